/*
 * Answers a few literal commands with canned result streams, so session handling is tested without
 * SQL. scripted_engine::login checks the credentials against options().logins and creates
 * scripted_session objects with SPIDs counted up from next_spid_. Each session holds a reference
 * to its engine, which it uses to forward kill requests and to count destroyed sessions. Results
 * reach result_sink as columns, rows, then done. Long commands check sink.cancelled() so they can
 * stop on an attention.
 */
#include "scripted_engine.h"

#include <cstdlib>

namespace qts::testing {

namespace {

class scripted_session final : public session
{
public:
    scripted_session(scripted_engine &eng, int spid)
        : engine_(eng)
        , spid_(spid)
    {}
    // Tests poll this counter to see that the server destroyed a session after a disconnect or
    // reset.
    ~scripted_session() override { ++engine_.sessions_ended; }

    int spid() const override { return spid_; }
    std::string current_database() const override { return "master"; }

    void execute_batch(const std::string &sql, result_sink &sink) override
    {
        if (sql == "select 1") {
            sink.columns({column_info{"", sql_type::int_}});
            sink.row({std::int64_t{1}});
            sink.done(done_kind::done, done_count, 1);
        } else if (sql.rfind("rows ", 0) == 0) {
            // strtoull reads the count after "rows "; text that is not a number gives 0 rows.
            stream_rows(std::strtoull(sql.c_str() + 5, nullptr, 10), sink);
        } else if (sql == "waitfor") {
            sink.wait(std::chrono::seconds(30));
            // A cancelled wait sends no DONE of its own.
            if (!sink.cancelled())
                sink.done(done_kind::done, 0, 0);
        } else if (sql.rfind("kill ", 0) == 0) {
            // kill is false when no handler is set or the handler refuses, e.g. kill 999 in the
            // tests, which yields message 6106.
            if (!engine_.kill(std::atoi(sql.c_str() + 5)))
                sink.msg({6106, 1, 16, "Process ID is not an active process ID.", "", 1});
            sink.done(done_kind::done, 0, 0);
        } else {
            // Any text not matched above, not only "fail", ends here with done_error in the DONE
            // status.
            sink.msg({50000, 1, 16, "failed on purpose", "", 2});
            sink.done(done_kind::done, done_error, 0);
        }
    }

    void tm_begin(result_sink &sink) override
    {
        descriptor_ = 1;
        sink.transaction_changed(tran_change::begin, descriptor_);
        sink.done(done_kind::done, 0, 0);
    }
    // Sends no DONE; rollback reuses this body, so it too reports tran_change::commit.
    void tm_commit(bool, result_sink &sink) override
    {
        sink.transaction_changed(tran_change::commit, descriptor_);
        descriptor_ = 0;
    }
    void tm_rollback(bool begin_new, result_sink &sink) override { tm_commit(begin_new, sink); }
    std::uint64_t transaction_descriptor() const override { return descriptor_; }

private:
    static void stream_rows(std::uint64_t n, result_sink &sink)
    {
        sink.columns({column_info{"id", sql_type::bigint},
                      column_info{"name", sql_type::nvarchar, 40},
                      column_info{"amount", sql_type::decimal, 0, 12, 2},
                      column_info{"created", sql_type::datetime},
                      column_info{"flag", sql_type::bit}});
        std::vector<value> row(5);
        std::uint64_t sent = 0;
        // An attention stops the loop, and the counted DONE goes out only when no cancel came.
        for (; sent < n && !sink.cancelled(); ++sent) {
            row[0] = static_cast<std::int64_t>(sent + 1);
            row[1] = std::string("name ") + std::to_string(sent % 1000);
            row[2] = decimal_value{false, sent * 7};
            row[3] = datetime_value{45000, static_cast<std::uint32_t>(sent % 25920000)};
            // Every tenth row (sent 0, 10, 20) has a NULL flag, the rest alternate 0 and 1; e.g.
            // sent 13 gives id 14, "name 13", flag 1.
            row[4] = sent % 10 == 0 ? value{} : value{static_cast<std::int64_t>(sent & 1)};
            sink.row(row);
        }
        if (!sink.cancelled())
            sink.done(done_kind::done, done_count, sent);
    }

    scripted_engine &engine_;
    int spid_;
    std::uint64_t descriptor_ = 0;
};

} // namespace

std::unique_ptr<session> scripted_engine::login(const login_request &req,
                                                std::vector<message> &messages)
{
    for (const auto &[name, password] : options_.logins) {
        if (name == req.user && password == req.password)
            return std::make_unique<scripted_session>(*this, next_spid_++);
    }
    // With no match, message 18456 at severity 14 and a null session refuse the login.
    messages.push_back({18456, 1, 14, "Login failed for user '" + req.user + "'.", "", 1});
    return nullptr;
}

} // namespace qts::testing
