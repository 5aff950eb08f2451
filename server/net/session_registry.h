#pragma once

// The logged-in connections by SPID, so KILL can end another session's connection.

#include <map>
#include <mutex>

namespace qts::net {

class connection;

class session_registry
{
public:
    void add(int spid, connection *c);
    void remove(int spid);
    // Shuts the victim's socket; false when no such session is connected.
    bool kill(int spid);

private:
    std::mutex mutex_;
    std::map<int, connection *> sessions_;
};

} // namespace qts::net
