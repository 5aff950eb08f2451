/*
 * Converts script files between bytes and editor text. DecodeScript detects the encoding and
 * normalises line breaks. EncodeScript turns text back into bytes for a given TScriptEncoding. The
 * read and write functions wrap these two with QFile and QSaveFile, and turn each failure into an
 * EScriptFileError naming the path and the reason.
 */
#include "query/ScriptFile.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>

namespace {

constexpr char Utf8Bom[] = "\xEF\xBB\xBF";

// Puts the path into %1 and the reason into %2, then throws; this function never returns.
[[noreturn]] void Fail(const char *what, const QString &path, const QString &reason)
{
    throw EScriptFileError(QString::fromUtf8(what).arg(path, reason).toStdString());
}

} // namespace

QString WithCrLf(const QString &text)
{
    QString result;
    // The extra sixteenth is room for the CR that each bare LF gains.
    result.reserve(text.size() + text.size() / 16);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text.at(i);
        if (ch == u'\r') {
            // A CR followed by LF counts as one break: the LF is skipped, so "a\r\nb" gives a
            // single CR LF, not two.
            if (i + 1 < text.size() && text.at(i + 1) == u'\n')
                ++i;
            result += QStringLiteral("\r\n");
        } else if (ch == u'\n') {
            result += QStringLiteral("\r\n");
        } else {
            result += ch;
        }
    }
    return result;
}

TScript DecodeScript(const QByteArray &bytes)
{
    TScript script;
    QByteArrayView body(bytes);
    if (bytes.startsWith(Utf8Bom)) {
        script.Encoding = TScriptEncoding::Utf8WithBom;
        body = body.sliced(3);
    }
    // Stateless decoding of the whole body in one call, so hasError reports any invalid sequence
    // anywhere in the file.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = utf8.decode(body);
    if (utf8.hasError()) {
        QStringDecoder gb18030("GB18030");
        // The fallback decodes the whole buffer, including any leading BOM bytes.
        text = gb18030.decode(bytes);
        script.Encoding = TScriptEncoding::Gb18030;
        // Bytes that are no GB18030 either would be replaced on the way in and lost on the next
        // save: such a file is refused instead of shown.
        if (EncodeScript(text, script.Encoding) != bytes)
            throw EScriptFileError("内容既不是 UTF-8 也不是 GB18030 文本");
    }
    // Breaks are normalised after either decoding, so a GB18030 file with bare LFs also ends up
    // with CR LF.
    script.Text = WithCrLf(text);
    return script;
}

QByteArray EncodeScript(const QString &text, TScriptEncoding encoding)
{
    switch (encoding) {
    case TScriptEncoding::Gb18030: {
        QStringEncoder gb18030("GB18030");
        return gb18030.encode(text);
    }
    case TScriptEncoding::Utf8WithBom:
        return QByteArray(Utf8Bom) + text.toUtf8();
    // Plain UTF-8 falls through to the return below.
    case TScriptEncoding::Utf8:
        break;
    }
    return text.toUtf8();
}

TScript ReadScriptFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        Fail("无法打开文件 \"%1\": %2", path, file.errorString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        Fail("无法读取文件 \"%1\": %2", path, file.errorString());
    try {
        // A decoding failure gets the path added here, with DecodeScript's message as the reason.
        return DecodeScript(bytes);
    } catch (const EScriptFileError &error) {
        Fail("无法打开文件 \"%1\": %2", path, QString::fromUtf8(error.what()));
    }
}

void WriteScriptFile(const QString &path, const QString &text, TScriptEncoding encoding)
{
    const QByteArray bytes = EncodeScript(text, encoding);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        Fail("无法保存文件 \"%1\": %2", path, file.errorString());
    // After a short write, saving is cancelled so commit never renames a partial file over the
    // target. The reason is read before cancelWriting runs.
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        Fail("无法保存文件 \"%1\": %2", path, reason);
    }
    if (!file.commit())
        Fail("无法保存文件 \"%1\": %2", path, file.errorString());
}
