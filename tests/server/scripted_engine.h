#pragma once

// A stand-in for the SQL engine that understands a few fixed commands, so the session layer
// (login, attention, KILL, streaming, concurrency) is tested apart from SQL.
//   select 1      one int column, one row
//   rows N        N generated rows of five mixed columns, stopping at an attention
//   waitfor       waits up to 30 s, ended by an attention
//   kill N        asks the server to end session N
//   fail          an error of severity 16

#include <atomic>
#include <string>

#include "engine_api.h"

namespace qts::testing {

class scripted_engine final : public engine
{
public:
    explicit scripted_engine(engine_options options)
        : options_(std::move(options))
    {}

    std::unique_ptr<session> login(const login_request &req,
                                   std::vector<message> &messages) override;
    void set_kill_handler(std::function<bool(int)> handler) override { kill_ = std::move(handler); }
    const engine_options &options() const override { return options_; }
    std::vector<std::uint8_t> collation_bytes() const override
    {
        return {0x04, 0x08, 0xD0, 0x00, 0x00};
    }
    std::string varchar_charset() const override { return "GB18030"; }

    bool kill(int spid) { return kill_ && kill_(spid); }
    std::atomic<int> sessions_ended{0};

private:
    engine_options options_;
    std::function<bool(int)> kill_;
    std::atomic<int> next_spid_{51};
};

} // namespace qts::testing
