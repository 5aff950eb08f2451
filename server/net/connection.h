#pragma once

// One client connection: a reader thread that assembles messages from the socket (and
// raises the cancel flag the moment an attention arrives), and the session thread that
// runs run(): PRELOGIN, LOGIN7, then requests in order until the client goes.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "cancel_state.h"
#include "engine_api.h"
#include "login7.h"
#include "packet.h"
#include "session_registry.h"
#include "socket.h"

namespace qts::net {

class session_sink;

class connection
{
public:
    connection(unique_fd fd, engine &eng, session_registry &registry);
    ~connection();
    connection(const connection &) = delete;
    connection &operator=(const connection &) = delete;

    // The session thread's body; returns when the connection is over.
    void run();
    // From any thread: ends the connection at once (KILL, server shutdown).
    void kill();
    bool finished() const { return finished_; }

private:
    void read_loop();
    // The next client message; nullopt once the connection is gone.
    std::optional<tds::client_message> next_message();
    // Removes the attention marker that belongs to a raised cancel flag; true if there was one.
    bool take_attention();

    bool handshake();
    bool login(const tds::client_message &m);
    void refuse_login(const std::vector<message> &messages);
    // RESETCONNECTION: replaces the engine session by a new one for the same login.
    bool reset_session();
    void serve(const tds::client_message &m);
    void run_batch(const tds::client_message &m);
    void run_rpc(const tds::client_message &m);
    void run_tm(const tds::client_message &m);
    void refuse(int number, const std::string &text, done_kind kind);
    // Ends the reply (adding a final DONE if the engine left the message open) and sends
    // the attention acknowledgement when the request was cancelled.
    void finish_reply();
    void send_attention_ack();

    unique_fd fd_;
    engine &engine_;
    session_registry &registry_;
    socket_output output_;
    tds::message_writer writer_;
    cancel_state cancel_;
    tds::tds_version version_;
    login_request login_;
    std::unique_ptr<session> session_;
    std::unique_ptr<session_sink> sink_;

    std::mutex queue_mutex_;
    std::condition_variable queue_ready_;
    std::deque<tds::client_message> queue_;
    std::size_t queued_bytes_ = 0;
    bool closed_ = false;
    std::thread reader_;
    std::atomic<bool> finished_{false};
};

} // namespace qts::net
