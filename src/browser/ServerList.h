#pragma once

#include <memory>
#include <string>
#include <vector>

// One login known to the object browser, kept so that the browser can open its own connection
// to that server whenever the user picks it. The password stays in memory only.
struct TServerInfo
{
    std::string DataSource; // as it goes into a connection string's Data Source
    std::string UserName;   // used only with SQL Server authentication
    std::string Password;   // used only with SQL Server authentication
    bool SqlAuth = false;
    std::string ServerName; // the server's own name; caption of the tree's root
};

// The object browser's logins in the order added. Owns every record; records are never removed,
// so pointers handed out stay valid for the list's life.
class TServerList
{
public:
    // The record of an equal login (server, user name and password compared regardless of case,
    // same authentication), or null.
    const TServerInfo *Find(const std::string &dataSource,
                            const std::string &userName,
                            const std::string &password,
                            bool sqlAuth) const;
    const TServerInfo &Add(TServerInfo info);

    int Count() const { return static_cast<int>(FServers.size()); }
    const TServerInfo &At(int index) const { return *FServers.at(index); }

private:
    std::vector<std::unique_ptr<TServerInfo>> FServers;
};

// The browser's connection string for a login: the login dialog's template for its
// authentication, naming the application as the object browser.
std::string BrowserConnectionString(const TServerInfo &server);
