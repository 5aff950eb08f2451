#pragma once

// Turns everything the engine reports for one request into TDS tokens of the reply message.

#include <cstdint>
#include <string>
#include <vector>

#include "cancel_state.h"
#include "columns.h"
#include "engine_api.h"
#include "login7.h"
#include "packet.h"
#include "text.h"

namespace qts::net {

class session_sink final : public result_sink
{
public:
    // broken: set by the socket output when the client is gone, so the engine stops early.
    session_sink(tds::message_writer &writer,
                 const tds::tds_version &version,
                 const std::vector<std::uint8_t> &collation,
                 const std::string &varchar_charset,
                 std::string server_name,
                 cancel_state &cancel,
                 const bool &broken);

    // Before each request.
    void start_request() { complete_ = false; }
    // True once a final DONE or DONEPROC (one without DONE_MORE) has been written.
    bool complete() const { return complete_; }

    void columns(const std::vector<column_info> &cols) override;
    void row(const std::vector<value> &values) override;
    void msg(const message &m) override;
    void done(done_kind kind, std::uint16_t status, std::uint64_t count) override;
    void return_status(std::int32_t status) override;
    void database_changed(const std::string &old_db, const std::string &new_db) override;
    void transaction_changed(tran_change change, std::uint64_t descriptor) override;
    bool cancelled() override;
    bool wait(std::chrono::milliseconds d) override;

private:
    tds::message_writer &writer_;
    tds::tds_version version_;
    tds::codepage_encoder varchar_;
    tds::result_encoder encoder_;
    std::string server_name_;
    cancel_state &cancel_;
    const bool &broken_;
    bool complete_ = false;
};

} // namespace qts::net
