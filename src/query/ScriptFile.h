#pragma once

// Script files: read as UTF-8, or as GB18030 (the code page of Chinese Windows) when the bytes
// are not valid UTF-8, and written back in the encoding they were read in. The editor's text
// has CR LF line breaks; loading turns every break (CR LF, CR, LF) into CR LF, and saving
// writes the text exactly as given.

#include <stdexcept>

#include <QByteArray>
#include <QString>

enum class TScriptEncoding { Utf8, Utf8WithBom, Gb18030 };

struct TScript
{
    QString Text; // CR LF line breaks
    TScriptEncoding Encoding = TScriptEncoding::Utf8;
};

// A script file could not be read or written; the message names the file and the reason.
class EScriptFileError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Throws EScriptFileError for bytes that are neither UTF-8 nor GB18030 text.
TScript DecodeScript(const QByteArray &bytes);
QByteArray EncodeScript(const QString &text, TScriptEncoding encoding);
// Every line break as CR LF.
QString WithCrLf(const QString &text);

// Throws EScriptFileError.
TScript ReadScriptFile(const QString &path);
// Writes into a temporary file beside the target and renames it over the target only when
// every byte is on disk, so a failed save (disk full, permission lost) leaves the old file as
// it was. Throws EScriptFileError.
void WriteScriptFile(const QString &path, const QString &text, TScriptEncoding encoding);
