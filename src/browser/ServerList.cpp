/*
 * Keeps the browser's logins and turns one into a connection string. Records sit behind
 * unique_ptr, so the reference Add returns stays valid as more are added.
 */
#include "browser/ServerList.h"

#include <utility>

#include <QString>

#include "db/AppInfo.h"
#include "db/ConnectionString.h"

namespace {

bool SameText(const std::string &a, const std::string &b)
{
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

} // namespace

const TServerInfo *TServerList::Find(const std::string &dataSource,
                                     const std::string &userName,
                                     const std::string &password,
                                     bool sqlAuth) const
{
    // A linear search in which case is ignored for server, user and password alike; the first
    // match wins.
    for (const auto &server : FServers) {
        if (SameText(server->DataSource, dataSource) && SameText(server->UserName, userName)
            && SameText(server->Password, password) && server->SqlAuth == sqlAuth) {
            return server.get();
        }
    }
    return nullptr;
}

const TServerInfo &TServerList::Add(TServerInfo info)
{
    FServers.push_back(std::make_unique<TServerInfo>(std::move(info)));
    return *FServers.back();
}

std::string BrowserConnectionString(const TServerInfo &server)
{
    // With Windows authentication only the data source goes in, and user name and password are
    // left out.
    return server.SqlAuth ? SqlServerAuthConnectionString(server.Password,
                                                          server.UserName,
                                                          server.DataSource,
                                                          BrowserApplicationName)
                          : WindowsAuthConnectionString(server.DataSource, BrowserApplicationName);
}
