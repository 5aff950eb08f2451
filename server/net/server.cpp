/*
 * Runs the accept loop. poll waits on the listening socket and a stop descriptor, and each
 * accepted socket gets a connection object plus a thread running connection::run. Finished
 * connections are joined and dropped between polls, and the engine's KILL requests reach the
 * target connection through registry_.
 */
#include "server.h"

#include <poll.h>

namespace qts::net {

namespace {

// Each connection costs two threads; beyond this a client is turned away at once.
constexpr std::size_t max_connections = 512;
// Used as the poll timeout, so finished connections are reaped even while no client connects.
constexpr int reap_interval_ms = 500;

} // namespace

server::server(engine &eng, listener &listen)
    : engine_(eng)
    , listener_(listen)
{
    // The handler captures this, so the destructor replaces it before registry_ goes away.
    engine_.set_kill_handler([this](int spid) { return registry_.kill(spid); });
}

server::~server()
{
    stop_all();
    engine_.set_kill_handler([](int) { return false; });
}

void server::run(int stop_fd)
{
    for (;;) {
        pollfd fds[2] = {{listener_.fd(), POLLIN, 0}, {stop_fd, POLLIN, 0}};
        const int n = ::poll(fds, 2, reap_interval_ms);
        // Stop is checked first, so pending connections are not accepted once stopping.
        if (n > 0 && (fds[1].revents & (POLLIN | POLLHUP)))
            break;
        if (n > 0 && (fds[0].revents & POLLIN)) {
            // The listener is non-blocking, so this drains every waiting connection and stops at
            // the first empty descriptor.
            while (unique_fd fd = listener_.accept_one()) {
                reap_finished();
                // Reaping first frees the slots of connections that have already ended.
                if (clients_.size() >= max_connections)
                    continue; // closing the descriptor turns the client away
                auto conn = std::make_unique<connection>(std::move(fd), engine_, registry_);
                connection *raw = conn.get();
                // The thread gets a raw pointer; the list entry owns the connection and keeps it
                // alive until the thread is joined.
                clients_.push_back({std::move(conn), std::thread([raw] { raw->run(); })});
            }
        }
        reap_finished();
    }
    stop_all();
}

void server::reap_finished()
{
    for (auto it = clients_.begin(); it != clients_.end();) {
        if (it->conn->finished()) {
            // finished_ is set at the very end of run, so this join returns promptly.
            it->thread.join();
            it = clients_.erase(it);
        } else {
            ++it;
        }
    }
}

void server::stop_all()
{
    // Every connection is killed before any join, so they all shut down in parallel.
    for (auto &c : clients_)
        c.conn->kill();
    for (auto &c : clients_)
        c.thread.join();
    clients_.clear();
}

} // namespace qts::net
