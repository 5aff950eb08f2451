#pragma once

// Accepts connections and gives each its own session thread until told to stop.

#include <list>
#include <memory>
#include <thread>

#include "connection.h"
#include "engine_api.h"
#include "session_registry.h"
#include "socket.h"

namespace qts::net {

class server
{
public:
    // Registers the KILL handler with the engine.
    server(engine &eng, listener &listen);
    ~server();
    server(const server &) = delete;
    server &operator=(const server &) = delete;

    // Serves until stop_fd becomes readable; then ends every connection and returns.
    void run(int stop_fd);

private:
    struct client
    {
        std::unique_ptr<connection> conn;
        std::thread thread;
    };
    void reap_finished();
    void stop_all();

    engine &engine_;
    listener &listener_;
    session_registry registry_;
    std::list<client> clients_;
};

} // namespace qts::net
