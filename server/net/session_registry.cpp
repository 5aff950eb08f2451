/*
 * Maps SPIDs to connections under one mutex; add overwrites any entry already there for that SPID.
 */
#include "session_registry.h"

#include "connection.h"

namespace qts::net {

void session_registry::add(int spid, connection *c)
{
    std::lock_guard lock(mutex_);
    sessions_[spid] = c;
}

void session_registry::remove(int spid)
{
    std::lock_guard lock(mutex_);
    sessions_.erase(spid);
}

bool session_registry::kill(int spid)
{
    std::lock_guard lock(mutex_);
    const auto it = sessions_.find(spid);
    if (it == sessions_.end())
        return false;
    // mutex_ is held here, so a connection's remove, which it calls before finishing, waits until
    // this kill returns.
    it->second->kill();
    return true;
}

} // namespace qts::net
