// Batches through the engine without sockets, compared with what SQL Server sends.

#include <memory>

#include <gtest/gtest.h>

#include "recording_sink.h"

namespace {

// One engine and one logged-in session for each test. The login tester is denied the database
// secret, which use_denied relies on.
class engine_test : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qts::engine_options o;
        o.logins = {{"tester", "pw"}};
        o.denied = {{"tester", "secret"}};
        engine_ = qts::make_engine(o);
        // Logs in with no database, so the session starts in master, as the "database master ->
        // other" event expects.
        session_ = login();
    }

    // Returns null when the login fails. Login messages are discarded.
    std::unique_ptr<qts::session> login(const std::string &db = "")
    {
        std::vector<qts::message> msgs;
        return engine_->login({"tester", "pw", db, "test", "host"}, msgs);
    }

    // Copies the sink into last_, so a test can read the typed columns and values after comparing
    // the event strings.
    std::vector<std::string> run(const std::string &sql)
    {
        recording_sink sink;
        session_->execute_batch(sql, sink);
        last_ = sink;
        return sink.events;
    }

    std::unique_ptr<qts::engine> engine_;
    std::unique_ptr<qts::session> session_;
    recording_sink last_;
};

TEST_F(engine_test, constant_select)
{
    // Three events: columns, row and DONE. 'yz' has no N prefix, so it is varchar, and as an
    // unaliased literal it has an empty name.
    const auto e = run("select 1 as a, N'x' b, 'yz'");
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[1], "row 1|x|yz");
    EXPECT_EQ(e[2], "done 0x10 1");
    const auto &cols = last_.results.at(0).columns;
    EXPECT_EQ(cols[0].type, qts::sql_type::int_);
    EXPECT_EQ(cols[1].type, qts::sql_type::nvarchar);
    EXPECT_EQ(cols[2].type, qts::sql_type::varchar);
    EXPECT_EQ(cols[2].name, "");
}

TEST_F(engine_test, statements_each_get_done)
{
    // Each print gets a DONE with no count, and the select counts its one row. The last
    // statement's DONE has status 0x00, while earlier ones show 0x01 or 0x11. The message line
    // numbers follow the newlines of the batch.
    const auto e = run("print 'hi'\nselect 2\nprint 'x' + 'y'");
    const std::vector<std::string> want{"msg 0 0 1 line 1: hi",
                                        "done 0x01 0",
                                        "columns :0",
                                        "row 2",
                                        "done 0x11 1",
                                        "msg 0 0 1 line 3: xy",
                                        "done 0x00 0"};
    EXPECT_EQ(e, want);
}

} // namespace

namespace {

struct batch_case
{
    const char *name;
    const char *setup; // run first, output ignored
    const char *sql;
    std::vector<std::string> events;
};

// Parameterized form of engine_test, so each case gets its own engine and session from SetUp.
class batch_test : public engine_test, public ::testing::WithParamInterface<batch_case>
{};

TEST_P(batch_test, events_match)
{
    const auto &c = GetParam();
    // An empty setup is skipped. Setup events are discarded, and the case's own run then
    // overwrites last_.
    if (*c.setup)
        run(c.setup);
    EXPECT_EQ(run(c.sql), c.events);
}

// A syntax error stops the whole batch before anything runs, so print 'a' never shows. An invalid
// object name ends the batch after earlier statements have run. Divide by zero ends only its
// statement, so the next print still runs. Under NOCOUNT each DONE drops its count.
const batch_case batch_cases[] = {
    {"syntax_error_runs_nothing",
     "",
     "print 'a'\n\nselect * from",
     {"msg 156 15 1 line 3: Incorrect syntax near the keyword 'from'.", "done 0x02 0"}},
    {"keyword_syntax_error",
     "",
     "select 1\nselect from where",
     {"msg 156 15 1 line 2: Incorrect syntax near the keyword 'from'.", "done 0x02 0"}},
    {"invalid_object_ends_batch",
     "",
     "print 'a'\nselect * from nosuch\nprint 'b'",
     {"msg 0 0 1 line 1: a",
      "done 0x01 0",
      "msg 208 16 1 line 2: Invalid object name 'nosuch'.",
      "done 0x02 0"}},
    {"divide_by_zero_ends_statement",
     "",
     "select 1/0\nprint 'b'",
     {"msg 8134 16 1 line 1: Divide by zero error encountered.",
      "done 0x03 0",
      "msg 0 0 1 line 2: b",
      "done 0x00 0"}},
    {"duplicate_key",
     "create table k (id int constraint PK_k primary key)\ninsert k values (1)",
     "insert k values (1)",
     {"msg 2627 14 1 line 1: Violation of PRIMARY KEY constraint 'PK_k'. Cannot insert duplicate "
      "key in object 'dbo.k'. The duplicate key value is (1).",
      "msg 3621 10 0 line 1: The statement has been terminated.",
      "done 0x02 0"}},
    {"commit_without_begin",
     "",
     "commit",
     {"msg 3902 16 1 line 1: The COMMIT TRANSACTION request has no corresponding BEGIN "
      "TRANSACTION.",
      "done 0x02 0"}},
    {"transaction_nesting",
     "",
     "begin tran\nbegin tran\nselect @@trancount\ncommit\ncommit",
     {"tran begin nonzero",
      "done 0x05 0",
      "done 0x05 0",
      "columns :0",
      "row 2",
      "done 0x15 1",
      "done 0x05 0",
      "tran commit nonzero",
      "done 0x00 0"}},
    {"use_changes_database",
     "create database other",
     "use [other]",
     {"database master -> other",
      "msg 5701 10 1 line 1: Changed database context to 'other'.",
      "done 0x00 0"}},
    {"use_denied",
     "create database secret",
     "use secret",
     {"msg 916 14 1 line 1: The server principal \"tester\" is not able to access the database "
      "\"secret\" under the current security context.",
      "done 0x02 0"}},
    {"nocount_hides_counts",
     "create table n (a int)",
     "set nocount on\ninsert n values (1)\nselect a from n",
     {"done 0x01 0", "done 0x01 0", "columns a:0", "row 1", "done 0x00 0"}},
    {"variables",
     "",
     "declare @a int = 2, @b nvarchar(10)\nset @b = N'x'\nselect @a * 3, @b + 'y'",
     {"columns :0 :16", "row 6|xy", "done 0x10 1"}},
    {"raiserror_info_and_error",
     "",
     "raiserror('note %d', 10, 2, 5)\nraiserror('bad', 16, 3)",
     {"msg 50000 10 2 line 1: note 5", "done 0x01 0", "msg 50000 16 3 line 2: bad", "done 0x02 0"}},
    {"kill_own_spid",
     "",
     "kill @@spid",
     {"msg 6104 16 1 line 1: Cannot use KILL to kill your own process.", "done 0x02 0"}},
    {"datetime_compares_by_value",
     "create table d (x datetime)\ninsert d values ('2024-01-02')",
     "select count(*) from d where x = '2024-01-02'\nselect count(*) from d where x > '20240101'",
     {"columns :0", "row 1", "done 0x11 1", "columns :0", "row 1", "done 0x10 1"}},
    {"generated_rows_top",
     "",
     "select top 2 * from generate_rows(5)",
     {"columns id:1 name:16 amount:9 created:11 flag:4",
      "row 1|customer 1|-492081|dt(36525,997)|0",
      "row 2|客户 2|-484162|dt(36526,1994)|0",
      "done 0x10 2"}},
};

// Gives the case's name as the gtest suffix for INSTANTIATE_TEST_SUITE_P.
std::string case_name(const ::testing::TestParamInfo<batch_case> &info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(batches, batch_test, ::testing::ValuesIn(batch_cases), case_name);

} // namespace
