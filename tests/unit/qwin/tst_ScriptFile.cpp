// Script files: which encoding a file is read in, CR LF on loading, writing back in the same
// encoding, and a save that fails part-way leaving the old file.

#include <csignal>

#include <sys/resource.h>

#include <QDir>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtTest>

#include "query/ScriptFile.h"

Q_DECLARE_METATYPE(TScriptEncoding)

namespace {

QByteArray Gb18030(const QString &text)
{
    QStringEncoder encoder("GB18030");
    return encoder.encode(text);
}

QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty bytes, so the comparison with the expected bytes
    // fails rather than the helper.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // A failed check here returns from this helper only. The calling test keeps running, but it is
    // already marked failed.
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Lowers the largest file this process may write, so that a write fails part-way as on a full
// disk (also for root, unlike permissions).
class TFileSizeLimit
{
public:
    // SIGXFSZ is ignored before the limit is lowered. Then a write past the limit returns an error
    // instead of ending the process. Only the soft limit changes, and the hard limit is kept as
    // read.
    explicit TFileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &FOld);
        FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = FOld;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Restores the saved limit and then the saved handler, undoing the constructor.
    ~TFileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &FOld);
        std::signal(SIGXFSZ, FOldHandler);
    }

private:
    rlimit FOld{};
    void (*FOldHandler)(int) = nullptr;
};

} // namespace

class TestScriptFile : public QObject
{
    Q_OBJECT

private slots:
    void Decode_data();
    void Decode();
    void WriteBackInEncodingRead_data();
    void WriteBackInEncodingRead();
    void WriteReplacesWholeFile();
    void FailedWriteKeepsOldFile();
    void MissingFileFails();
};

void TestScriptFile::Decode_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::addColumn<TScriptEncoding>("encoding");
    // On loading, CR LF stays, and each bare LF or bare CR becomes CR LF. So "a\r\n\nb\r" becomes
    // "a\r\n", "\r\n", "b\r\n".
    QTest::newRow("utf-8, CR LF") << QByteArray("select 1\r\ngo\r\n") << "select 1\r\ngo\r\n"
                                  << TScriptEncoding::Utf8;
    QTest::newRow("LF only") << QByteArray("a\nb\n") << "a\r\nb\r\n" << TScriptEncoding::Utf8;
    QTest::newRow("CR only") << QByteArray("a\rb") << "a\r\nb" << TScriptEncoding::Utf8;
    QTest::newRow("mixed breaks") << QByteArray("a\r\n\nb\r") << "a\r\n\r\nb\r\n"
                                  << TScriptEncoding::Utf8;
    QTest::newRow("utf-8 chinese") << QString("select N'客户'\n").toUtf8() << "select N'客户'\r\n"
                                   << TScriptEncoding::Utf8;
    // The byte order mark is dropped from the text but kept as the encoding, so it can be written
    // back.
    QTest::newRow("utf-8 with BOM")
        << QByteArray("\xEF\xBB\xBFselect 1") << "select 1" << TScriptEncoding::Utf8WithBom;
    QTest::newRow("gb18030") << Gb18030("select '订单'\n-- 注释\r\n")
                             << "select '订单'\r\n-- 注释\r\n"
                             << TScriptEncoding::Gb18030;
    // Empty input is expected to count as UTF-8 without a mark.
    QTest::newRow("empty") << QByteArray() << "" << TScriptEncoding::Utf8;
}

void TestScriptFile::Decode()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QFETCH(TScriptEncoding, encoding);
    const TScript script = DecodeScript(bytes);
    QCOMPARE(script.Text, text);
    QCOMPARE(script.Encoding, encoding);
}

void TestScriptFile::WriteBackInEncodingRead_data()
{
    QTest::addColumn<QByteArray>("original");
    // The originals already use CR LF only, so loading changes nothing in their text. Writing in
    // the encoding that was read must then give back the same bytes, including the mark and a
    // missing final line break.
    QTest::newRow("utf-8") << QString("select N'客户'\r\nselect 2").toUtf8();
    QTest::newRow("utf-8 with BOM") << QByteArray("\xEF\xBB\xBF") + QString("-- 注释\r\n").toUtf8();
    QTest::newRow("gb18030") << Gb18030("select '订单'\r\n-- 注释");
}

void TestScriptFile::WriteBackInEncodingRead()
{
    QFETCH(QByteArray, original);
    QTemporaryDir dir;
    const QString path = dir.filePath("script.sql");
    WriteAll(path, original);
    const TScript script = ReadScriptFile(path);
    const QString copy = dir.filePath("copy.sql");
    WriteScriptFile(copy, script.Text, script.Encoding);
    QCOMPARE(ReadAll(copy), original);
}

void TestScriptFile::WriteReplacesWholeFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("script.sql");
    WriteAll(path, QByteArray(1000, 'x'));
    // A thousand bytes are replaced by "go", so the written file must not keep the old tail.
    WriteScriptFile(path, "go", TScriptEncoding::Utf8);
    QCOMPARE(ReadAll(path), QByteArray("go"));
}

void TestScriptFile::FailedWriteKeepsOldFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("script.sql");
    const QByteArray old = "select 'old'\r\n";
    WriteAll(path, old);
    // Two hundred thousand 'y' characters are as many UTF-8 bytes, well over the 65536-byte limit
    // below, so the write cannot finish.
    const QString big(200000, u'y');
    {
        // The limit is scoped to this block, so it is lifted again before the file and the
        // directory are checked.
        const TFileSizeLimit limit(64 * 1024);
        QVERIFY_THROWS_EXCEPTION(EScriptFileError,
                                 WriteScriptFile(path, big, TScriptEncoding::Utf8));
    }
    QCOMPARE(ReadAll(path), old);
    // Nothing half-written is left beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"script.sql"});
}

void TestScriptFile::MissingFileFails()
{
    QTemporaryDir dir;
    try {
        ReadScriptFile(dir.filePath("none.sql"));
        // Reached only if reading a missing file returns normally. The error text must name the
        // file.
        QFAIL("no error");
    } catch (const EScriptFileError &error) {
        QVERIFY(QString::fromUtf8(error.what()).contains("none.sql"));
    }
}

QTEST_APPLESS_MAIN(TestScriptFile)
#include "tst_ScriptFile.moc"
