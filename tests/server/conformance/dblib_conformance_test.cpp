// Conformance of qorvane-testserver with FreeTDS DB-Library, the library the program uses:
// login, exact values, batches, messages, databases, transactions, cancel, KILL, sessions.

#include <atomic>
#include <cstring>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sybdb.h>
#include <sybfront.h>

#include "TestServer.h"

namespace {

// One message as on_message receives it; line is the batch line the server reports, counted from 1
// and including blank lines.
struct server_message
{
    int number;
    int state;
    int severity;
    std::string text;
    int line;
};

// What one connection has heard; reached from the process-wide handlers via dbsetuserdata.
struct connection_log
{
    std::vector<server_message> messages;
    // When set, on_error answers a query timeout with INT_TIMEOUT instead of INT_CANCEL.
    bool cancel_on_timeout = false;
};

// Holds the number of a message that arrives with no connection_log attached, as during a failed
// login before dbsetuserdata has run. It is thread_local so the concurrent test's threads each
// keep their own value.
thread_local int login_message = 0;

// Installed process-wide by dbmsghandle. It appends to the connection's log when user data is set,
// and otherwise records only the number in login_message.
int on_message(
    DBPROCESS *p, DBINT number, int state, int severity, char *text, char *, char *, int line)
{
    auto *log = p ? reinterpret_cast<connection_log *>(dbgetuserdata(p)) : nullptr;
    if (log)
        log->messages.push_back({number, state, severity, text, line});
    else
        login_message = number;
    return 0;
}

// Installed process-wide by dberrhandle. Every error other than a flagged timeout gets INT_CANCEL,
// so the failing call returns FAIL.
int on_error(DBPROCESS *p, int, int dberr, int, char *, char *)
{
    auto *log = p ? reinterpret_cast<connection_log *>(dbgetuserdata(p)) : nullptr;
    // A query timeout: send the attention and let the waiting call fail; the link stays.
    if (dberr == SYBETIME && log && log->cancel_on_timeout)
        return INT_TIMEOUT;
    return INT_CANCEL;
}

class connection
{
public:
    // Logs in with DBVERSION_74 and UTF-8 as the client charset. The LOGINREC is freed right after
    // dbopen, success or not. The user data is a pointer to this object's own log_, so the object
    // must stay at its address while open; open() keeps it on the heap for that reason.
    connection(const TestServer &server, const std::string &password, const char *database = nullptr)
    {
        LOGINREC *login = dblogin();
        DBSETLUSER(login, server.Login().c_str());
        DBSETLPWD(login, password.c_str());
        DBSETLAPP(login, "dblib_conformance");
        DBSETLCHARSET(login, "UTF-8");
        dbsetlversion(login, DBVERSION_74);
        if (database)
            DBSETLDBNAME(login, database);
        process_ = dbopen(login, server.HostColonPort().c_str());
        dbloginfree(login);
        if (process_)
            dbsetuserdata(process_, reinterpret_cast<BYTE *>(&log_));
    }
    ~connection()
    {
        if (process_)
            dbclose(process_);
    }

    DBPROCESS *get() const { return process_; }
    explicit operator bool() const { return process_ != nullptr; }
    connection_log &log() { return log_; }

    // Sends a batch; FAIL when the server refused it as a whole.
    RETCODE send(const std::string &sql)
    {
        // Clearing first leaves only this batch's messages in the log.
        log_.messages.clear();
        if (dbcmd(process_, sql.c_str()) != SUCCEED)
            return FAIL;
        return dbsqlexec(process_);
    }

    // Runs a batch and returns every result set as rows of text (NULL as "NULL").
    std::vector<std::vector<std::vector<std::string>>> results(const std::string &sql)
    {
        std::vector<std::vector<std::vector<std::string>>> sets;
        if (send(sql) != SUCCEED)
            return sets;
        // A statement that failed makes dbresults FAIL; the batch's later results follow.
        for (RETCODE rc; (rc = dbresults(process_)) != NO_MORE_RESULTS && !DBDEAD(process_);) {
            // Statements without columns, such as create or insert, produce no set.
            if (rc == FAIL || dbnumcols(process_) == 0)
                continue;
            auto &rows = sets.emplace_back();
            while (dbnextrow(process_) == REG_ROW) {
                auto &row = rows.emplace_back();
                // DB-Library numbers columns from 1.
                for (int c = 1; c <= dbnumcols(process_); ++c)
                    row.push_back(text(c));
            }
        }
        return sets;
    }

    std::string scalar(const std::string &sql)
    {
        const auto sets = results(sql);
        return sets.empty() || sets[0].empty() ? "<none>" : sets[0][0][0];
    }

    std::string text(int column)
    {
        // dbdata gives a null pointer for a NULL value, and NULL is rendered as the text NULL.
        BYTE *data = dbdata(process_, column);
        if (data == nullptr)
            return "NULL";
        const int type = dbcoltype(process_, column);
        const DBINT length = dbdatlen(process_, column);
        // Character types are copied with their exact byte length, so char(4) 'ab' keeps its
        // padding as "ab  ".
        if (type == SYBVARCHAR || type == SYBCHAR || type == SYBTEXT)
            return std::string(reinterpret_cast<char *>(data), static_cast<std::size_t>(length));
        // Three bytes of room per input byte, plus 64, covers hex output, for example 3 bytes of
        // varbinary becoming "0102ff" in a 73-byte buffer. dbconvert returns the byte count
        // written or a negative value on failure.
        std::vector<char> out(static_cast<std::size_t>(length) * 3 + 64);
        const DBINT n = dbconvert(process_,
                                  type,
                                  data,
                                  length,
                                  SYBCHAR,
                                  reinterpret_cast<BYTE *>(out.data()),
                                  static_cast<DBINT>(out.size()));
        return n < 0 ? "<conversion failed>" : std::string(out.data(), static_cast<std::size_t>(n));
    }

private:
    DBPROCESS *process_ = nullptr;
    connection_log log_;
};

class DbLibConformance : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // dbinit must run before the handlers are installed and before any login. The handlers and
        // the server are shared by every test in the suite, so each test uses its own table names.
        dbinit();
        dbmsghandle(on_message);
        dberrhandle(on_error);
        server = new TestServer();
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }

    std::unique_ptr<connection> open(const char *database = nullptr)
    {
        // Opens with the server's real password, optionally straight into database; the EXPECT
        // records a failed login without stopping the test.
        auto c = std::make_unique<connection>(*server, server->Password(), database);
        EXPECT_TRUE(*c);
        return c;
    }

    static TestServer *server;
};

TestServer *DbLibConformance::server = nullptr;

TEST_F(DbLibConformance, LoginWithRightAndWrongPassword)
{
    auto c = open();
    ASSERT_TRUE(*c);
    EXPECT_GE(dbspid(c->get()), 51);
    EXPECT_STREQ(dbname(c->get()), "master");
    // Reset so a number left from an earlier login on this thread cannot satisfy the check below.
    login_message = 0;
    connection wrong(*server, server->Password() + "x");
    EXPECT_FALSE(wrong);
    EXPECT_EQ(login_message, 18456);
}

struct value_case
{
    const char *expression;
    const char *text; // as DB-Library converts it to text
};

class DbLibValues : public DbLibConformance, public ::testing::WithParamInterface<value_case>
{};

TEST_P(DbLibValues, ArriveExactly)
{
    auto c = open();
    ASSERT_TRUE(*c);
    // scalar returns DB-Library's text form of the first cell. Each value_case below pairs an
    // expression with that text, for example varbinary 0x0102ff arriving as lowercase hex without
    // a prefix.
    EXPECT_EQ(c->scalar(std::string("select ") + GetParam().expression), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Types,
    DbLibValues,
    ::testing::Values(value_case{"cast(-2147483648 as int)", "-2147483648"},
                      value_case{"cast(-9223372036854775807 as bigint)", "-9223372036854775807"},
                      value_case{"cast(255 as tinyint)", "255"},
                      value_case{"cast(1 as bit)", "1"},
                      value_case{"cast(-123.45 as decimal(12,2))", "-123.45"},
                      value_case{"cast(-0.5 as numeric(3,2))", "-0.50"},
                      value_case{"cast(null as int)", "NULL"},
                      value_case{"cast(null as nvarchar(10))", "NULL"},
                      value_case{"cast('中文' as varchar(10))", "中文"},
                      value_case{"cast(N'中文' as nvarchar(10))", "中文"},
                      value_case{"cast(N'中文' as ntext)", "中文"},
                      value_case{"cast('ab' as char(4))", "ab  "},
                      value_case{"cast(0x0102ff as varbinary(10))", "0102ff"},
                      value_case{"cast('6F9619FF-8B86-D011-B42D-00C04FC964FF' as uniqueidentifier)",
                                 "6F9619FF-8B86-D011-B42D-00C04FC964FF"}));

TEST_F(DbLibConformance, FixedValuesBitForBit)
{
    auto c = open();
    ASSERT_EQ(c->send("select cast(-922337203685477.5808 as money), "
                      "cast('9999-12-31T23:59:59.997' as datetime), "
                      "cast('1753-01-01T00:00:00' as datetime), "
                      "cast('2079-06-06T23:59:00' as smalldatetime), cast(-1.5 as float), "
                      "cast(replicate('x', 8000) as varchar(8000))"),
              SUCCEED);
    ASSERT_EQ(dbresults(c->get()), SUCCEED);
    ASSERT_EQ(dbnextrow(c->get()), REG_ROW);
    DBMONEY money;
    // Raw bytes are compared, not text. The smallest money value, -922337203685477.5808, is -2^63
    // ten-thousandths, so the high half is 0x80000000 and the low half is 0.
    std::memcpy(&money, dbdata(c->get(), 1), sizeof money);
    EXPECT_EQ(money.mnyhigh, static_cast<DBINT>(0x80000000));
    EXPECT_EQ(money.mnylow, 0u);
    DBDATETIME high, low;
    std::memcpy(&high, dbdata(c->get(), 2), sizeof high);
    std::memcpy(&low, dbdata(c->get(), 3), sizeof low);
    // DBDATETIME counts days from 1900-01-01 and time in 1/300 s. 23:59:59.997 is 86399.997 s ×
    // 300 = 25919999 ticks, one short of a full day, and 1753-01-01 lies 53690 days before 1900.
    EXPECT_EQ(high.dtdays, 2958463);
    EXPECT_EQ(high.dttime, 25919999);
    EXPECT_EQ(low.dtdays, -53690);
    EXPECT_EQ(low.dttime, 0);
    DBDATETIME4 small;
    std::memcpy(&small, dbdata(c->get(), 4), sizeof small);
    // smalldatetime keeps 16-bit days and minutes since midnight: 23:59 is 23 × 60 + 59 = 1439.
    EXPECT_EQ(small.days, 65535);
    EXPECT_EQ(small.minutes, 1439);
    DBFLT8 f;
    std::memcpy(&f, dbdata(c->get(), 5), sizeof f);
    EXPECT_EQ(f, -1.5);
    EXPECT_EQ(dbdatlen(c->get(), 6), 8000);
    // Draining the rows and the remaining results leaves the process idle before the connection is
    // closed.
    while (dbnextrow(c->get()) != NO_MORE_ROWS) {
    }
    while (dbresults(c->get()) != NO_MORE_RESULTS) {
    }
}

TEST_F(DbLibConformance, SeveralResultsAndRowCounts)
{
    auto c = open();
    ASSERT_EQ(c->send("create table dbo.rc (i int)\n"
                      "insert into dbo.rc values (1), (2), (3)\n"
                      "select i from dbo.rc order by i\n"
                      "update dbo.rc set i = 0 where i > 1\n"
                      "select count(*) from dbo.rc where i = 0"),
              SUCCEED);
    std::vector<int> counts;
    std::vector<int> rows_per_result;
    RETCODE rc;
    while ((rc = dbresults(c->get())) != NO_MORE_RESULTS) {
        ASSERT_EQ(rc, SUCCEED);
        int rows = 0;
        while (dbnextrow(c->get()) == REG_ROW)
            ++rows;
        if (dbnumcols(c->get()) > 0)
            rows_per_result.push_back(rows);
        counts.push_back(DBCOUNT(c->get()));
    }
    // Per statement: create reports -1, insert 3, the select 3 rows, the update 2 (values 2 and 3
    // exceed 1), and the count select 1 row. Only the two selects have columns, giving
    // rows_per_result {3, 1}.
    EXPECT_EQ(counts, (std::vector<int>{-1, 3, 3, 2, 1}));
    EXPECT_EQ(rows_per_result, (std::vector<int>{3, 1}));
}

TEST_F(DbLibConformance, MessagesCarryNumberSeverityStateAndLine)
{
    auto c = open();
    c->results("print 'first'\n"
               "\n"
               "raiserror('second', 16, 7)\n"
               "select 1/0\n"
               "select 1");
    const auto &m = c->log().messages;
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0].number, 0);
    EXPECT_EQ(m[0].text, "first");
    EXPECT_EQ(m[0].severity, 0);
    EXPECT_EQ(m[1].number, 50000);
    EXPECT_EQ(m[1].severity, 16);
    EXPECT_EQ(m[1].state, 7);
    EXPECT_EQ(m[1].line, 3);
    EXPECT_EQ(m[2].number, 8134);
    EXPECT_EQ(m[2].severity, 16);
    EXPECT_EQ(m[2].line, 4);
    EXPECT_EQ(m[2].text, "Divide by zero error encountered.");
}

TEST_F(DbLibConformance, UseFollowsTheCurrentDatabase)
{
    auto c = open();
    c->results("use demo");
    EXPECT_STREQ(dbname(c->get()), "demo");
    ASSERT_FALSE(c->log().messages.empty());
    // use must both update dbname and deliver the context-change message as the first message of
    // the batch.
    EXPECT_EQ(c->log().messages[0].number, 5701);
    EXPECT_EQ(c->log().messages[0].text, "Changed database context to 'demo'.");
    EXPECT_EQ(c->scalar("select db_name()"), "demo");
    auto direct = open("demo");
    EXPECT_STREQ(dbname(direct->get()), "demo");
}

TEST_F(DbLibConformance, TransactionsNestAndRollBack)
{
    auto c = open();
    c->results("create table dbo.tr (i int)");
    EXPECT_EQ(c->scalar(
                  "begin tran\nbegin tran\ninsert into dbo.tr values (1)\nselect @@trancount"),
              "2");
    // A single rollback undoes both nested begins, so the count drops from 2 to 0 and the insert
    // is gone.
    EXPECT_EQ(c->scalar("rollback\nselect @@trancount"), "0");
    EXPECT_EQ(c->scalar("select count(*) from dbo.tr"), "0");
    // With no transaction open, the commit must raise a message numbered 3902.
    c->results("commit");
    ASSERT_FALSE(c->log().messages.empty());
    EXPECT_EQ(c->log().messages[0].number, 3902);
}

TEST_F(DbLibConformance, TimeoutCancelsWaitforAndTheSessionGoesOn)
{
    auto c = open();
    c->log().cancel_on_timeout = true;
    // dbsettime is process-wide, so the one-second timeout is reset to 0 right after the send,
    // before it can affect later calls.
    dbsettime(1);
    EXPECT_EQ(c->send("waitfor delay '00:00:30'"), FAIL);
    dbsettime(0);
    c->log().cancel_on_timeout = false;
    EXPECT_FALSE(DBDEAD(c->get()));
    EXPECT_EQ(c->scalar("select 42"), "42");
}

TEST_F(DbLibConformance, CancelOfAMillionRowStream)
{
    auto c = open();
    ASSERT_EQ(c->send("select * from generate_rows(1000000)"), SUCCEED);
    ASSERT_EQ(dbresults(c->get()), SUCCEED);
    // Only 100 of the million rows are read before dbcancel; the session must then still run a new
    // query.
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(dbnextrow(c->get()), REG_ROW);
    EXPECT_EQ(dbcancel(c->get()), SUCCEED);
    EXPECT_FALSE(DBDEAD(c->get()));
    EXPECT_EQ(c->scalar("select count(*) from generate_rows(10)"), "10");
}

TEST_F(DbLibConformance, KillEndsTheOtherConnection)
{
    auto victim = open();
    auto killer = open();
    const int spid = dbspid(victim->get());
    killer->results("kill " + std::to_string(spid));
    // Killing another session may succeed silently or with an informational message (severity 10
    // or lower), while killing one's own session must fail with severity above 10.
    EXPECT_TRUE(killer->log().messages.empty() || killer->log().messages[0].severity <= 10);
    // The victim's next batch yields no set, and its process must be marked dead.
    EXPECT_EQ(victim->scalar("select 1"), "<none>");
    EXPECT_TRUE(DBDEAD(victim->get()));
    killer->results("kill " + std::to_string(dbspid(killer->get())));
    ASSERT_FALSE(killer->log().messages.empty());
    EXPECT_GT(killer->log().messages[0].severity, 10);
}

TEST_F(DbLibConformance, TwentyConcurrentSessions)
{
    std::atomic<int> good{0};
    std::latch all_open(20); // twenty sessions connected at the same time
    std::vector<std::thread> threads;
    for (int i = 0; i < 20; ++i) {
        threads.emplace_back([&] {
            connection c(*server, server->Password());
            // Each thread arrives even when its login failed, so a failed thread cannot leave the
            // others blocked at the latch; a session counts only when all 10 of its queries
            // returned 500.
            all_open.arrive_and_wait();
            if (!c)
                return;
            int ok = 0;
            for (int k = 0; k < 10; ++k)
                ok += c.scalar("select count(*) from generate_rows(500)") == "500";
            if (ok == 10)
                ++good;
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(good, 20);
}

} // namespace
