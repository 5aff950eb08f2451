/*
 * Forwards engine results to the message writer as TDS tokens and tracks whether the reply already
 * ends with a final DONE. Every method that writes a token other than a row clears complete_, and
 * only done can set it. The connection resets the mark before each request and reads it in
 * finish_reply. cancelled and wait let the engine poll for an attention or a dead client.
 */
#include "session_sink.h"

#include "tokens.h"

namespace qts::net {

session_sink::session_sink(tds::message_writer &writer,
                           const tds::tds_version &version,
                           const std::vector<std::uint8_t> &collation,
                           const std::string &varchar_charset,
                           std::string server_name,
                           cancel_state &cancel,
                           const bool &broken)
    : writer_(writer)
    , version_(version)
    , varchar_(varchar_charset)
    , encoder_(version, collation, varchar_)
    , server_name_(std::move(server_name))
    , cancel_(cancel)
    , broken_(broken)
{}

void session_sink::columns(const std::vector<column_info> &cols)
{
    complete_ = false;
    encoder_.write_metadata(writer_, cols);
}

void session_sink::row(const std::vector<value> &values)
{
    encoder_.write_row(writer_, values);
}

void session_sink::msg(const message &m)
{
    complete_ = false;
    tds::write_message(writer_, m, version_, server_name_);
}

void session_sink::done(done_kind kind, std::uint16_t status, std::uint64_t count)
{
    // The attention acknowledgement is a message of its own, sent by the connection; a
    // DONE_ATTN inside the reply would end the client's discarding too early.
    status &= static_cast<std::uint16_t>(~done_attn);
    tds::write_done(writer_, kind, status, count, version_);
    // Example: a DONE with DONE_MORE, or any DONEINPROC, leaves complete_ false, while a plain
    // DONE or DONEPROC without DONE_MORE sets it.
    complete_ = kind != done_kind::done_in_proc && (status & done_more) == 0;
}

void session_sink::return_status(std::int32_t status)
{
    complete_ = false;
    tds::write_return_status(writer_, status);
}

void session_sink::database_changed(const std::string &old_db, const std::string &new_db)
{
    complete_ = false;
    tds::write_env_text(writer_, tds::env_type::database, new_db, old_db);
}

void session_sink::transaction_changed(tran_change change, std::uint64_t descriptor)
{
    complete_ = false;
    tds::write_env_transaction(writer_, change, descriptor);
}

bool session_sink::cancelled()
{
    // Polled by the engine; a dead client counts as a cancel, so long results stop early.
    return cancel_.raised() || broken_;
}

bool session_sink::wait(std::chrono::milliseconds d)
{
    // With a dead client this returns false at once instead of waiting out d; otherwise the result
    // is cancel_.wait's.
    return !broken_ && cancel_.wait(d);
}

} // namespace qts::net
