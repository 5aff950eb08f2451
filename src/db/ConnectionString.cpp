/*
 * Builds, parses and rewrites OLE DB style connection strings, which are key=value pairs joined by
 * semicolons. The builders and JoinConnectionString pass every value through QuoteConnectionValue,
 * and SplitConnectionString reads the same quoting back. ParseConnectionString maps those pairs
 * onto TConnectionSettings, comparing keys without regard to ASCII case. ReportedConnectionString
 * splits, filters and joins again, and ResolveServerName maps the local aliases onto the host
 * name.
 */
#include "db/ConnectionString.h"

#include <QString>
#include <QSysInfo>

#include "db/DbAccess.h"

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Only A to Z are folded, so keys compare case-insensitively in ASCII alone: DATA SOURCE matches
// Data Source.
bool SameKey(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// Any value other than true, yes or sspi, in any case, counts as false, and that includes 1 and an
// empty value.
bool IsTrueValue(std::string_view value)
{
    return SameKey(value, "true") || SameKey(value, "yes") || SameKey(value, "sspi");
}

std::string Pair(std::string_view key, std::string_view value)
{
    std::string text(key);
    text += '=';
    text += QuoteConnectionValue(value);
    return text;
}

} // namespace

std::string QuoteConnectionValue(std::string_view value)
{
    // Quotes are needed when the value holds a separator or either quote sign, or has a leading or
    // trailing blank that the parser would trim. Example: a;b becomes "a;b", and say "hi" becomes
    // "say ""hi""" because each double quote is doubled.
    const bool needsQuotes
        = value.find_first_of(";=\"'") != std::string_view::npos
          || (!value.empty() && (IsBlank(value.front()) || IsBlank(value.back())));
    if (!needsQuotes)
        return std::string(value);
    std::string quoted = "\"";
    for (char c : value) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string WindowsAuthConnectionString(const std::string &server,
                                        const std::string &applicationName)
{
    return "Provider=SQLOLEDB.1;Integrated Security=SSPI;Persist Security Info=False;"
           + Pair("Data Source", server) + ";" + Pair("Application Name", applicationName);
}

std::string SqlServerAuthConnectionString(const std::string &password,
                                          const std::string &login,
                                          const std::string &server,
                                          const std::string &applicationName)
{
    return "Provider=SQLOLEDB.1;" + Pair("Password", password) + ";Persist Security Info=True;"
           + Pair("User ID", login) + ";" + Pair("Data Source", server) + ";"
           + Pair("Application Name", applicationName);
}

std::string ResolveServerName(const std::string &typed, const std::string &localComputerName)
{
    const QString text = QString::fromStdString(typed);
    // An empty box, "." and "(local)" in any case all mean this computer; anything else passes
    // through unchanged and untrimmed.
    if (text.isEmpty() || text == QLatin1String(".")
        || text.compare(QLatin1String("(local)"), Qt::CaseInsensitive) == 0)
        return localComputerName;
    return typed;
}

std::string ResolveServerName(const std::string &typed)
{
    return ResolveServerName(typed, LocalComputerName());
}

std::string LocalComputerName()
{
    return QSysInfo::machineHostName().toStdString();
}

// Walks the text one part at a time: i marks the start of the current part, and each pass ends by
// stepping past the semicolon that closed it. Example: A=1; B = 'x;y'; gives (A, 1) and (B, x;y).
// An empty text gives no pairs.
std::vector<std::pair<std::string, std::string>> SplitConnectionString(std::string_view text)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t equals = text.find('=', i);
        const std::size_t semicolon = text.find(';', i);
        // A semicolon that comes before any equals sign closes a part with no key, so empty parts
        // such as ;; are skipped here.
        if (equals == std::string_view::npos || semicolon < equals) {
            // A part without "=": only blanks may stand there.
            const std::size_t end = semicolon == std::string_view::npos ? text.size() : semicolon;
            if (!Trimmed(text.substr(i, end - i)).empty())
                throw EDbError("Invalid connection string: a part has no \"=\".");
            i = end + 1;
            continue;
        }
        const std::string key(Trimmed(text.substr(i, equals - i)));
        std::size_t j = equals + 1;
        while (j < text.size() && IsBlank(text[j]))
            ++j;
        std::string value;
        // A value that starts with either quote sign runs to the matching quote, and a doubled
        // quote inside it stands for one: 'it''s' gives it's.
        if (j < text.size() && (text[j] == '"' || text[j] == '\'')) {
            const char quote = text[j++];
            for (;;) {
                if (j >= text.size())
                    throw EDbError("Invalid connection string: a quoted value is not closed.");
                if (text[j] == quote) {
                    if (j + 1 < text.size() && text[j + 1] == quote) {
                        value += quote;
                        j += 2;
                        continue;
                    }
                    ++j;
                    break;
                }
                value += text[j++];
            }
            while (j < text.size() && IsBlank(text[j]))
                ++j;
            if (j < text.size() && text[j] != ';')
                throw EDbError("Invalid connection string: text after a quoted value.");
        } else {
            const std::size_t end = text.find(';', j);
            const std::size_t stop = end == std::string_view::npos ? text.size() : end;
            // An unquoted value runs to the next semicolon, including any equals sign inside it,
            // and has its outer blanks trimmed: A=b=c gives the value b=c.
            value = std::string(Trimmed(text.substr(j, stop - j)));
            j = stop;
        }
        pairs.emplace_back(key, std::move(value));
        i = j + 1;
    }
    return pairs;
}

// Keys are written as they are and only values are quoted. An empty list of pairs gives an empty
// string.
std::string JoinConnectionString(const std::vector<std::pair<std::string, std::string>> &pairs)
{
    std::string text;
    for (const auto &[key, value] : pairs) {
        if (!text.empty())
            text += ';';
        text += Pair(key, value);
    }
    return text;
}

std::string ReportedConnectionString(const std::string &text)
{
    // When Persist Security Info is true the text comes back unchanged. Otherwise the Password and
    // Pwd pairs are dropped and the rest is joined again, so quoting and spacing may differ from
    // the input.
    if (ParseConnectionString(text).PersistSecurityInfo)
        return text;
    auto pairs = SplitConnectionString(text);
    std::erase_if(pairs, [](const auto &pair) {
        return SameKey(pair.first, "Password") || SameKey(pair.first, "Pwd");
    });
    return JoinConnectionString(pairs);
}

// Turns the host,port form into host:port, splitting at the last comma and trimming each side: "
// host , 1433" gives host:1433. Without a comma the trimmed text is returned.
std::string FreeTdsServerName(std::string_view dataSource)
{
    const std::string_view source = Trimmed(dataSource);
    const std::size_t comma = source.rfind(',');
    if (comma == std::string_view::npos)
        return std::string(source);
    return std::string(Trimmed(source.substr(0, comma))) + ":"
           + std::string(Trimmed(source.substr(comma + 1)));
}

TConnectionSettings ParseConnectionString(const std::string &text)
{
    TConnectionSettings settings;
    // Pairs are handled in order, so a key given twice keeps its later value; keys that match
    // nothing are ignored.
    for (const auto &[key, value] : SplitConnectionString(text)) {
        if (SameKey(key, "Data Source") || SameKey(key, "Server"))
            settings.Server = FreeTdsServerName(value);
        else if (SameKey(key, "User ID") || SameKey(key, "UID"))
            settings.UserId = value;
        else if (SameKey(key, "Password") || SameKey(key, "Pwd"))
            settings.Password = value;
        else if (SameKey(key, "Integrated Security") || SameKey(key, "Trusted_Connection"))
            settings.IntegratedSecurity = IsTrueValue(value);
        else if (SameKey(key, "Application Name"))
            settings.ApplicationName = value;
        else if (SameKey(key, "Persist Security Info"))
            settings.PersistSecurityInfo = IsTrueValue(value);
        else if (SameKey(key, "Initial Catalog") || SameKey(key, "Database"))
            settings.InitialCatalog = value;
    }
    return settings;
}
