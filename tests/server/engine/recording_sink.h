#pragma once

// A result_sink that writes everything down as text lines, for comparing with expectations.

#include <atomic>
#include <string>
#include <vector>

#include "engine_api.h"

class recording_sink final : public qts::result_sink
{
public:
    struct result
    {
        std::vector<qts::column_info> columns;
        std::vector<std::vector<qts::value>> rows;
    };

    void columns(const std::vector<qts::column_info> &cols) override;
    void row(const std::vector<qts::value> &values) override;
    void msg(const qts::message &m) override;
    void done(qts::done_kind kind, std::uint16_t status, std::uint64_t count) override;
    void return_status(std::int32_t status) override;
    void database_changed(const std::string &old_db, const std::string &new_db) override;
    void transaction_changed(qts::tran_change change, std::uint64_t descriptor) override;
    bool cancelled() override { return cancel_after_rows >= 0 && rows_seen >= cancel_after_rows; }
    bool wait(std::chrono::milliseconds d) override;

    // Text of each value as the tests compare it.
    static std::string text(const qts::value &v);

    std::vector<std::string>
        events; // "columns a:int b:nvarchar(40)", "row 1|x", "msg 0 ...", "done 0x11 3"
    std::vector<result> results;
    std::vector<qts::message> messages;
    long cancel_after_rows = -1;
    long rows_seen = 0;
    std::chrono::milliseconds waited{0};
    bool wait_result = true;
};
