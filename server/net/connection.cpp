/*
 * Serves one client socket with two threads. read_loop runs on its own thread, reassembles TDS
 * messages and queues them under queue_mutex_. run, on the session thread, takes them with
 * next_message, performs the optional PRELOGIN and the LOGIN7 exchange, and then serves requests
 * one at a time through session_sink, with finish_reply ending every reply. The reader raises
 * cancel_ as soon as an attention arrives, so a running request can stop before its marker is
 * dequeued. kill works from any thread: it shuts the socket down, the reader closes the queue, and
 * run then unwinds and sets finished_.
 */
#include "connection.h"

#include <algorithm>
#include <cerrno>

#include <sys/socket.h>
#include <unistd.h>

#include "bytes.h"
#include "prelogin.h"
#include "requests.h"
#include "session_sink.h"
#include "tokens.h"

namespace qts::net {

namespace {

// Clients wait for each reply before the next request; only an attention may overtake.
// More than this many waiting messages is a client flooding the server.
constexpr std::size_t max_queued_messages = 16;
// All waiting payloads together may not exceed the largest single message the assembler accepts;
// with 16 messages already queued, a 17th ends the session in read_loop.
constexpr std::size_t max_queued_bytes = tds::message_assembler::default_max_message;
// recv reads at most this many bytes per call, and the assembler joins the pieces into messages.
constexpr std::size_t receive_chunk = 64 * 1024;

constexpr std::int32_t login_failed = 18456;
constexpr std::int32_t untrusted_domain = 18452;
constexpr std::int32_t unsupported_request = 50000;

// Builds an engine message with state 1; the caller chooses number, severity and text, and login
// changes state afterwards where needed.
message error_message(std::int32_t number, std::uint8_t severity, std::string text)
{
    message m;
    m.number = number;
    m.severity = severity;
    m.state = 1;
    m.text = std::move(text);
    return m;
}

// Compares byte by byte, ignoring case; because std::equal is given both ranges, names of
// different lengths never match. Example: "Master" and "master" match, while "db" and "db1" do
// not.
bool same_name(const std::string &a, const std::string &b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x))
               == std::tolower(static_cast<unsigned char>(y));
    });
}

} // namespace

// output_ and writer_ are declared after fd_, so they are built from the descriptor already moved
// in; writer_ sends through output_.
connection::connection(unique_fd fd, engine &eng, session_registry &registry)
    : fd_(std::move(fd))
    , engine_(eng)
    , registry_(registry)
    , output_(fd_.get())
    , writer_(output_)
{}

// reader_ is still joinable only when run never reached its final join, for example when run was
// never called. kill makes the reader's blocked recv return, so this join cannot wait forever.
connection::~connection()
{
    if (reader_.joinable()) {
        kill();
        reader_.join();
    }
}

// shutdown, unlike close, keeps fd_ valid for both threads while waking the reader's recv and
// failing later sends; raising cancel_ lets a running engine request stop.
void connection::kill()
{
    ::shutdown(fd_.get(), SHUT_RDWR);
    cancel_.raise();
}

void connection::run()
{
    // The reader must start before handshake, because handshake waits on the queue that the reader
    // fills.
    reader_ = std::thread([this] { read_loop(); });
    if (handshake()) {
        // Registered only after a successful login, so KILL can reach a connection only once it
        // has a SPID.
        registry_.add(session_->spid(), this);
        while (auto m = next_message()) {
            try {
                serve(*m);
            } catch (const tds::protocol_error &) {
                break;
            }
            // The loop ends on a failed send, or when reset_session could not log in again; in
            // that case refuse_login has already ended the reply.
            if (output_.broken() || !session_)
                break;
        }
        // session_ is null here when reset_session failed, and that path has already removed the
        // old SPID.
        if (session_)
            registry_.remove(session_->spid());
    }
    // Ending the engine session rolls back whatever transaction it left open.
    sink_.reset();
    session_.reset();
    // Stops the reader even when the loop ended for the session thread's own reasons, such as a
    // protocol error, so the join below returns.
    kill();
    reader_.join();
    // Set last, after the reader is joined, so the server joins this thread only once nothing here
    // is still running.
    finished_ = true;
}

void connection::read_loop()
{
    std::vector<std::uint8_t> buffer(receive_chunk);
    tds::message_assembler assembler;
    try {
        for (;;) {
            // Blocks until data arrives, the client closes (0) or kill shuts the socket down.
            // Interrupted calls are retried; any other failure ends the loop.
            const ssize_t n = ::recv(fd_.get(), buffer.data(), buffer.size(), 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            assembler.feed(std::span(buffer.data(), static_cast<std::size_t>(n)));
            // One recv may complete several messages or none, so every finished message is drained
            // before the next read.
            while (auto m = assembler.next()) {
                std::lock_guard lock(queue_mutex_);
                // Checked before queueing and under the lock, so the queue never exceeds either
                // limit. Throwing here releases the lock and ends the connection.
                if (queue_.size() >= max_queued_messages
                    || queued_bytes_ + m->payload.size() > max_queued_bytes)
                    throw tds::protocol_error("too many requests waiting");
                // The flag is raised at once so the running request sees it through
                // session_sink::cancelled. Flag and marker change under the same lock, so
                // take_attention always sees both.
                if (m->type == tds::packet_type::attention)
                    cancel_.raise();
                queued_bytes_ += m->payload.size();
                queue_.push_back(std::move(*m));
                queue_ready_.notify_one();
            }
        }
    } catch (const tds::protocol_error &) {
        // A malformed stream ends this session only.
    }
    {
        // Set under the lock so that next_message cannot miss it between checking its predicate
        // and waiting.
        std::lock_guard lock(queue_mutex_);
        closed_ = true;
    }
    queue_ready_.notify_all();
    // Shutting the socket also fails the session thread's sends, so a reply in progress stops
    // early.
    kill();
}

std::optional<tds::client_message> connection::next_message()
{
    std::unique_lock lock(queue_mutex_);
    // Wakes on either a new message or the reader closing.
    queue_ready_.wait(lock, [this] { return closed_ || !queue_.empty(); });
    // closed_ is checked before the queue, so messages still waiting when the reader stops are
    // never served.
    if (closed_)
        return std::nullopt;
    auto m = std::move(queue_.front());
    queue_.pop_front();
    // Keeps queued_bytes_ equal to the sum of the queued payload sizes, which read_loop's limit
    // depends on.
    queued_bytes_ -= m.payload.size();
    return m;
}

bool connection::take_attention()
{
    std::lock_guard lock(queue_mutex_);
    // With no cancel pending, or the connection closing, there is nothing to acknowledge.
    if (!cancel_.raised() || closed_)
        return false;
    cancel_.clear();
    // Drops the first queued attention marker so that serve does not acknowledge the same
    // attention a second time; if none is queued, only the flag is cleared.
    const auto it = std::find_if(queue_.begin(), queue_.end(), [](const auto &m) {
        return m.type == tds::packet_type::attention;
    });
    if (it != queue_.end())
        queue_.erase(it);
    return true;
}

bool connection::handshake()
{
    auto m = next_message();
    try {
        // PRELOGIN is optional; a client may send LOGIN7 straight away.
        if (m && m->type == tds::packet_type::prelogin) {
            tds::parse_prelogin(m->payload);
            writer_.put(tds::prelogin_reply());
            writer_.end_message();
            m = next_message();
        }
        // Any other message, or the connection closing, ends the session without a reply.
        if (!m || m->type != tds::packet_type::login7)
            return false;
        // A login reply that could not be sent counts as a failure, so run never registers a
        // session whose client is gone.
        return login(*m) && !output_.broken();
    } catch (const tds::protocol_error &) {
        return false;
    }
}

bool connection::login(const tds::client_message &m)
{
    const tds::login7 request = tds::parse_login7(m.payload);
    // Set before any reply is written, refusals included, because every token writer below takes
    // version_.
    version_ = tds::tds_version::from_login(request.requested_version);
    // Integrated authentication is refused outright, before the engine sees the login.
    if (request.integrated_security) {
        refuse_login({error_message(untrusted_domain,
                                    14,
                                    "Login failed. The login is from an untrusted domain and "
                                    "cannot be used with Integrated authentication.")});
        return false;
    }
    std::vector<message> messages;
    // Stored for reset_session, which logs in again with the same values.
    login_ = {request.user_name,
              request.password,
              request.database,
              request.app_name,
              request.host_name};
    session_ = engine_.login(login_, messages);
    if (!session_) {
        // The engine may fail without giving a reason; the client then still gets a login-failed
        // message naming the user.
        if (messages.empty())
            messages.push_back(error_message(login_failed,
                                             14,
                                             "Login failed for user '" + request.user_name + "'."));
        refuse_login(messages);
        return false;
    }
    const std::string server_name = engine_.options().server_name;
    const auto collation = engine_.collation_bytes();
    // From here on the packet headers carry the new session's SPID.
    writer_.set_spid(static_cast<std::uint16_t>(session_->spid()));
    // The sink keeps a reference to output_'s broken flag, so engine code notices a dead client at
    // once.
    sink_ = std::make_unique<session_sink>(writer_,
                                           version_,
                                           collation,
                                           engine_.varchar_charset(),
                                           server_name,
                                           cancel_,
                                           output_.broken());

    // pytds compares this value with the database it asked for, so echo its spelling.
    std::string database = session_->current_database();
    // Example: if the engine reports "master" and the client asked for "MASTER", then "MASTER" is
    // sent back; names that differ beyond case keep the engine's spelling.
    if (same_name(database, request.database))
        database = request.database;
    // Sends the engine's own messages with this number. If there are none, it sends a severity-10
    // message with the given state and text, so every environment change gets exactly one notice
    // of its own.
    const auto write_numbered = [&](std::int32_t number, std::uint8_t state, std::string text) {
        bool any = false;
        for (const auto &msg : messages) {
            if (msg.number == number) {
                tds::write_message(writer_, msg, version_, server_name);
                any = true;
            }
        }
        if (!any) {
            message own = error_message(number, 10, std::move(text));
            own.state = state;
            tds::write_message(writer_, own, version_, server_name);
        }
    };
    // Zero means the client left the size to the server, so it becomes tds::default_packet_size.
    // Other values are clamped to the min and max limits. The env change reports the result as the
    // new value and the requested size as the old one.
    const std::size_t requested_size
        = request.packet_size == 0 ? tds::default_packet_size : request.packet_size;
    const std::size_t packet_size
        = std::clamp(requested_size, tds::min_packet_size, tds::max_packet_size);

    tds::write_env_text(writer_, tds::env_type::database, database, "master");
    write_numbered(5701, 2, "Changed database context to '" + database + "'.");
    if (version_.has_collation())
        tds::write_env_collation(writer_, collation);
    tds::write_env_text(writer_, tds::env_type::language, "us_english", "");
    write_numbered(5703, 1, "Changed language setting to us_english.");
    // The remaining engine messages follow the two notices; those numbered 5701 and 5703 were
    // already sent by write_numbered.
    for (const auto &msg : messages) {
        if (msg.number != 5701 && msg.number != 5703)
            tds::write_message(writer_, msg, version_, server_name);
    }
    tds::write_env_text(writer_,
                        tds::env_type::packet_size,
                        std::to_string(packet_size),
                        std::to_string(requested_size));
    tds::write_loginack(writer_, version_);
    // The UTF-8 feature is acknowledged only when the client asked for it.
    if (request.utf8_requested)
        tds::write_feature_ext_ack_utf8(writer_);
    tds::write_done(writer_, done_kind::done, 0, 0, version_);
    writer_.end_message();
    // Changed only after end_message, so the login reply itself still goes out in packets of the
    // previous size.
    writer_.set_packet_size(packet_size);
    return true;
}

bool connection::reset_session()
{
    // A fresh engine session is the reset state: the old one's end rolls back its
    // transaction, as a pooled connection's reset does.
    registry_.remove(session_->spid());
    session_.reset();
    std::vector<message> messages;
    session_ = engine_.login(login_, messages);
    // On failure session_ stays null and refuse_login ends the reply; serve then returns without
    // finish_reply, and run leaves its loop.
    if (!session_) {
        refuse_login(messages);
        return false;
    }
    registry_.add(session_->spid(), this);
    writer_.set_spid(static_cast<std::uint16_t>(session_->spid()));
    // The reset acknowledgement goes into the current reply, ahead of the request's own results.
    tds::write_env_reset(writer_);
    return true;
}

// Writes the messages, then a DONE with the error flag, and ends the message; with no messages,
// the client sees only the failed DONE.
void connection::refuse_login(const std::vector<message> &messages)
{
    const std::string server_name = engine_.options().server_name;
    for (const auto &msg : messages)
        tds::write_message(writer_, msg, version_, server_name);
    tds::write_done(writer_, done_kind::done, done_error, 0, version_);
    writer_.end_message();
}

void connection::serve(const tds::client_message &m)
{
    // An attention that reached the queue while no request was running.
    if (m.type == tds::packet_type::attention) {
        // Nothing was running (or its reply was already sent): acknowledge all the same.
        cancel_.clear();
        send_attention_ack();
        return;
    }
    // Clears the completion mark left by the previous reply.
    sink_->start_request();
    if (m.status & tds::status_ignore) {
        // The client abandoned a half-sent request.
        finish_reply();
        return;
    }
    try {
        // The reset flags are read from the status of the request's first packet, and the reset
        // happens before the request runs, so the request runs in the new session.
        if (m.first_status
            & (tds::status_reset_connection | tds::status_reset_connection_skip_tran)) {
            if (!reset_session())
                return;
        }
        switch (m.type) {
        case tds::packet_type::sql_batch:
            run_batch(m);
            break;
        case tds::packet_type::rpc:
            run_rpc(m);
            break;
        case tds::packet_type::transaction_manager:
            run_tm(m);
            break;
        default:
            refuse(unsupported_request,
                   "This server does not support requests of packet type "
                       + std::to_string(static_cast<int>(m.type)) + ".",
                   done_kind::done);
            break;
        }
    } catch (const tds::protocol_error &) {
        throw;
    } catch (const std::exception &e) {
        refuse(unsupported_request,
               std::string("Internal error of the test server: ") + e.what(),
               done_kind::done);
    }
    finish_reply();
}

void connection::run_batch(const tds::client_message &m)
{
    // The whole batch text goes to the engine, which streams its results into the sink.
    const auto batch = tds::parse_sql_batch(m.payload, version_);
    session_->execute_batch(batch.text, *sink_);
}

void connection::run_rpc(const tds::client_message &m)
{
    // The request is parsed only to name the procedure in the error, and a DONEPROC ends the
    // reply.
    const auto rpc = tds::parse_rpc(m.payload, version_);
    refuse(unsupported_request,
           "Remote procedure calls are not supported by this server (procedure '" + rpc.procedure
               + "'); send the statement as a SQL batch.",
           done_kind::done_proc);
}

void connection::run_tm(const tds::client_message &m)
{
    const auto tm = tds::parse_tm_request(m.payload, version_);
    switch (tm.kind) {
    case tds::tm_kind::begin:
        session_->tm_begin(*sink_);
        break;
    case tds::tm_kind::commit:
        session_->tm_commit(tm.begin_new, *sink_);
        break;
    case tds::tm_kind::rollback:
        session_->tm_rollback(tm.begin_new, *sink_);
        break;
    default:
        refuse(unsupported_request,
               "Transaction manager request " + std::to_string(static_cast<int>(tm.kind))
                   + " is not supported by this server.",
               done_kind::done);
        break;
    }
}

void connection::refuse(int number, const std::string &text, done_kind kind)
{
    // Severity 16 marks a request error. The DONE carries done_error and no DONE_MORE, so the sink
    // counts the reply as complete and finish_reply adds nothing.
    message m = error_message(number, 16, text);
    sink_->msg(m);
    sink_->done(kind, done_error, 0);
}

void connection::finish_reply()
{
    // The engine may stop without a final DONE, for example after a DONEINPROC or a DONE with
    // DONE_MORE, and the client needs one before the message ends.
    if (!sink_->complete())
        tds::write_done(writer_, done_kind::done, 0, 0, version_);
    writer_.end_message();
    // A cancel raised during the request is acknowledged in a separate message after this reply.
    if (take_attention())
        send_attention_ack();
}

void connection::send_attention_ack()
{
    tds::write_done(writer_, done_kind::done, done_attn, 0, version_);
    writer_.end_message();
}

} // namespace qts::net
