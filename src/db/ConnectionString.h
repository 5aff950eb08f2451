#pragma once

// Connection strings: the login dialog's two forms, the local-name rule of its server box, and
// the reading of a string into the settings a DB-Library login needs. Values are quoted so that
// no typed text (server, login, password) can add or change a key.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// "Provider=SQLOLEDB.1;Integrated Security=SSPI;Persist Security Info=False;Data Source=…;
// Application Name=…"
std::string WindowsAuthConnectionString(const std::string &server,
                                        const std::string &applicationName);
// "Provider=SQLOLEDB.1;Password=…;Persist Security Info=True;User ID=…;Data Source=…;
// Application Name=…"
std::string SqlServerAuthConnectionString(const std::string &password,
                                          const std::string &login,
                                          const std::string &server,
                                          const std::string &applicationName);

// A value as it goes into a connection string: enclosed in double quotes (inner ones doubled)
// when it holds ; = " ' or starts or ends with a blank, else unchanged.
std::string QuoteConnectionValue(std::string_view value);

// The server box's local-name rule: an empty text, "." or "(local)" in any letter case stands
// for this machine's host name; anything else (also ".\inst" or " . ") is returned unchanged.
std::string ResolveServerName(const std::string &typed, const std::string &localComputerName);
std::string ResolveServerName(const std::string &typed);
// The machine's host name, or empty.
std::string LocalComputerName();

// The key/value pairs of a string in order, keys and unquoted values trimmed of blanks, quoted
// values unquoted. Throws EDbError on an unterminated quote or a part without "=".
std::vector<std::pair<std::string, std::string>> SplitConnectionString(std::string_view text);
// The pairs joined back into a string, values quoted as needed.
std::string JoinConnectionString(const std::vector<std::pair<std::string, std::string>> &pairs);
// The string as a connection reports it: the password left out unless the string says
// "Persist Security Info=True".
std::string ReportedConnectionString(const std::string &text);

// What a DB-Library login takes from a connection string. Keys are matched without regard to
// case; the last of repeated keys wins; unknown keys (Provider) are ignored.
struct TConnectionSettings
{
    std::string Server; // FreeTDS form: "host", "host:port" or "host\instance"
    std::string UserId;
    std::string Password;
    bool IntegratedSecurity = false;
    std::string ApplicationName;
    bool PersistSecurityInfo = false;
    std::string InitialCatalog;
};
TConnectionSettings ParseConnectionString(const std::string &text);
// "host,port" -> "host:port"; other forms unchanged (blanks around the parts removed).
std::string FreeTdsServerName(std::string_view dataSource);
