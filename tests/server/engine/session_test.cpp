// Logins, values of every type, cancellation, KILL and concurrent sessions.

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "recording_sink.h"

namespace {

// tester is denied the database demo, and other is not. demo=true also makes the demo database
// that the login and catalogue tests read.
std::unique_ptr<qts::engine> make(bool demo = false)
{
    qts::engine_options o;
    o.logins = {{"tester", "pw"}, {"other", "pw2"}};
    o.denied = {{"tester", "demo"}};
    o.demo = demo;
    return qts::make_engine(o);
}

// Returns null on failure. Login messages are discarded.
std::unique_ptr<qts::session> login(qts::engine &e,
                                    const std::string &user = "tester",
                                    const std::string &password = "pw",
                                    const std::string &db = "")
{
    std::vector<qts::message> msgs;
    return e.login({user, password, db, "test", "host"}, msgs);
}

// Returns the sink by value, so callers can read its events, results and messages.
recording_sink run(qts::session &s, const std::string &sql)
{
    recording_sink sink;
    s.execute_batch(sql, sink);
    return sink;
}

struct login_case
{
    const char *name;
    const char *user;
    const char *password;
    const char *database;
    // Message numbers in the order the login reports them.
    std::vector<int> numbers; // messages the login carries
    bool accepted;
};

class login_test : public ::testing::TestWithParam<login_case>
{};

TEST_P(login_test, messages_and_outcome)
{
    const auto &c = GetParam();
    auto e = make(true);
    std::vector<qts::message> msgs;
    auto s = e->login({c.user, c.password, c.database, "app", "host"}, msgs);
    EXPECT_EQ(s != nullptr, c.accepted);
    std::vector<int> numbers;
    for (const auto &m : msgs)
        numbers.push_back(m.number);
    EXPECT_EQ(numbers, c.numbers);
    if (s) {
        // spids start at 51. With no database given, the session lands in master.
        EXPECT_GE(s->spid(), 51);
        EXPECT_EQ(s->current_database(), *c.database ? c.database : "master");
    } else {
        // A failed login's last message names the user.
        EXPECT_EQ(msgs.back().text, std::string("Login failed for user '") + c.user + "'.");
    }
}

// A successful login carries 5701 and then 5703. A failure ends with 18456. When the database
// can't be opened, missing or denied alike, 4060 comes first.
const login_case login_cases[] = {
    {"default_database", "tester", "pw", "", {5701, 5703}, true},
    {"named_database", "other", "pw2", "demo", {5701, 5703}, true},
    {"wrong_password", "tester", "nope", "", {18456}, false},
    {"unknown_login", "nobody", "pw", "", {18456}, false},
    {"unknown_database", "tester", "pw", "nosuch", {4060, 18456}, false},
    {"denied_database", "tester", "pw", "demo", {4060, 18456}, false},
};

INSTANTIATE_TEST_SUITE_P(logins, login_test, ::testing::ValuesIn(login_cases), [](const auto &info) {
    return std::string(info.param.name);
});

// A login takes the lowest free spid from 51 upward. Once a is destroyed, 51 is free again.
TEST(session_test, spids_are_distinct_from_51)
{
    auto e = make();
    auto a = login(*e);
    auto b = login(*e);
    EXPECT_EQ(a->spid(), 51);
    EXPECT_EQ(b->spid(), 52);
    a.reset();
    EXPECT_EQ(login(*e)->spid(), 51);
}

struct typed_select_case
{
    const char *sql;
    qts::sql_type type;
    int length;
    std::string value;
};

class typed_select_test : public ::testing::TestWithParam<typed_select_case>
{};

// Each case builds the same table, one column per type with one row, and runs its select in the
// same batch. CREATE and INSERT open no result set, so results holds only the select's.
TEST_P(typed_select_test, type_and_value)
{
    const auto &c = GetParam();
    auto e = make();
    auto s = login(*e);
    const auto sink = run(*s,
                          "create table t (i int, bi bigint, si smallint, ti tinyint, b bit, "
                          "f float, r real, m money, d decimal(10,3), dt datetime, "
                          "sdt smalldatetime, ch char(4), vc varchar(10), vm varchar(max), "
                          "nc nchar(3), nv nvarchar(20), tx text, nt ntext, bn binary(3), "
                          "vb varbinary(8), im image, g uniqueidentifier)\n"
                          "insert t values (-7, 9000000000, -300, 255, 1, 1.5, 2.25, -12.3456, "
                          "-1234.5678, '1753-01-01 00:00:00.003', '2079-06-06 23:59', 'ab', "
                          "'中文', 'x', N'é', N'汉字', 'long', N'长', 0x0102, 0xCAFE, 0x00, "
                          "'6F9619FF-8B86-D011-B42D-00C04FC964FF')\n"
                              + std::string(c.sql));
    // On failure, prints the last event, usually the error's DONE.
    ASSERT_EQ(sink.results.size(), 1u) << sink.events.back();
    const auto &col = sink.results[0].columns.at(0);
    EXPECT_EQ(col.type, c.type);
    EXPECT_EQ(col.length, c.length);
    EXPECT_EQ(recording_sink::text(sink.results[0].rows.at(0).at(0)), c.value);
}

// Exact numbers print unscaled. Money -12.3456 gives "-123456", decimal(10,3) rounds -1234.5678 to
// "-1234568", and the cast to decimal(6,1) gives -12.3, that is "-123". Fixed lengths pad, so
// char(4) gives "ab  " and binary(3) gives "0x010200". For 23:59, smalldatetime holds 1439 × 60 ×
// 300 = 25902000 ticks. The GUID's first three groups come out byte-reversed. nv + N'!' widens the
// length to 21.
const typed_select_case typed_select_cases[] = {
    {"select i from t", qts::sql_type::int_, 0, "-7"},
    {"select bi from t", qts::sql_type::bigint, 0, "9000000000"},
    {"select si from t", qts::sql_type::smallint, 0, "-300"},
    {"select ti from t", qts::sql_type::tinyint, 0, "255"},
    {"select b from t", qts::sql_type::bit, 0, "1"},
    {"select f from t", qts::sql_type::float_, 0, "1.5"},
    {"select r from t", qts::sql_type::real, 0, "2.25"},
    {"select m from t", qts::sql_type::money, 0, "-123456"},
    {"select d from t", qts::sql_type::decimal, 0, "-1234568"},
    {"select dt from t", qts::sql_type::datetime, 0, "dt(-53690,1)"},
    {"select sdt from t", qts::sql_type::smalldatetime, 0, "dt(65535,25902000)"},
    {"select ch from t", qts::sql_type::char_, 4, "ab  "},
    {"select vc from t", qts::sql_type::varchar, 10, "中文"},
    {"select vm from t", qts::sql_type::varchar, -1, "x"},
    {"select nc from t", qts::sql_type::nchar, 3, "é  "},
    {"select nv from t", qts::sql_type::nvarchar, 20, "汉字"},
    {"select tx from t", qts::sql_type::text, 2147483647, "long"},
    {"select nt from t", qts::sql_type::ntext, 2147483647, "长"},
    {"select bn from t", qts::sql_type::binary, 3, "0x010200"},
    {"select vb from t", qts::sql_type::varbinary, 8, "0xCAFE"},
    {"select im from t", qts::sql_type::image, 2147483647, "0x00"},
    {"select g from t", qts::sql_type::uniqueidentifier, 0, "0xFF19966F868B11D0B42D00C04FC964FF"},
    {"select i * 2 + 1 from t", qts::sql_type::int_, 0, "-13"},
    {"select nv + N'!' from t", qts::sql_type::nvarchar, 21, "汉字!"},
    {"select isnull(vc, 'z') from t", qts::sql_type::varchar, 10, "中文"},
    {"select sum(d) from t", qts::sql_type::decimal, 0, "-1234568"},
    {"select count(*) from t", qts::sql_type::int_, 0, "1"},
    {"select getdate() - getdate() from t where 1 = 0 union all select dt from t",
     qts::sql_type::datetime,
     0,
     "dt(-53690,1)"},
    {"select cast(m as decimal(6,1)) from t", qts::sql_type::decimal, 0, "-123"},
    {"select convert(varchar(7), dt, 120) from t", qts::sql_type::varchar, 7, "1753-01"},
    {"select len(nv), datalength(vb) from t", qts::sql_type::int_, 0, "2"},
    {"select null", qts::sql_type::int_, 0, "NULL"},
};

INSTANTIATE_TEST_SUITE_P(types, typed_select_test, ::testing::ValuesIn(typed_select_cases));

// Cancels after a number of rows, like a client's attention during a stream.
TEST(session_test, attention_stops_a_stream_and_the_session_goes_on)
{
    auto e = make();
    auto s = login(*e);
    for (const char *sql : {"select * from generate_rows(1000000)",
                            "select id, name from generate_rows(1000000) where id > 0"}) {
        recording_sink sink;
        sink.cancel_after_rows = 1000;
        s->execute_batch(sql, sink);
        EXPECT_EQ(sink.rows_seen, 1000) << sql;
        EXPECT_EQ(sink.events.back(), "done 0x00 0") << sql;
    }
    EXPECT_EQ(run(*s, "select 5").events.at(1), "row 5");
}

// '00:01:02.500' is 60000 + 2000 + 500 = 62500 ms, handed to wait. In the second run, wait answers
// false and cancelled() is true from the start (0 >= 0), so print 'after' never runs.
TEST(session_test, waitfor_waits_through_the_sink_and_stops_on_attention)
{
    auto e = make();
    auto s = login(*e);
    recording_sink sink;
    s->execute_batch("waitfor delay '00:01:02.500'\nprint 'after'", sink);
    EXPECT_EQ(sink.waited, std::chrono::milliseconds(62500));
    recording_sink cancelled;
    cancelled.wait_result = false;
    cancelled.cancel_after_rows = 0;
    s->execute_batch("waitfor delay '00:00:05'\nprint 'after'", cancelled);
    EXPECT_TRUE(cancelled.messages.empty());
}

// KILL of another spid goes to the handler. When the handler returns true, the batch yields only
// its closing DONE.
TEST(session_test, kill_ends_another_session_through_the_handler)
{
    auto e = make();
    std::vector<int> killed;
    e->set_kill_handler([&](int spid) {
        killed.push_back(spid);
        return true;
    });
    auto a = login(*e);
    auto b = login(*e);
    const auto sink = run(*a, "kill " + std::to_string(b->spid()));
    EXPECT_EQ(sink.events, std::vector<std::string>{"done 0x00 0"});
    EXPECT_EQ(killed, std::vector<int>{b->spid()});
}

// Destroying session b must roll back its open transaction, so a counts no rows.
TEST(session_test, open_transaction_rolls_back_when_the_session_ends)
{
    auto e = make();
    auto a = login(*e);
    run(*a, "create table r (x int)");
    auto b = login(*e);
    run(*b, "begin tran insert r values (1)");
    b.reset();
    EXPECT_EQ(run(*a, "select count(*) from r").events.at(1), "row 0");
}

// The first rollback removes row 1. The reader thread starts while a holds row 2 uncommitted. It
// either waits for the commit or runs after it, but it must see exactly row 2.
TEST(session_test, reader_waits_for_a_writers_commit_and_rollback_undoes)
{
    auto e = make();
    auto a = login(*e);
    auto b = login(*e);
    run(*a, "create table r (x int)");
    run(*a, "begin tran insert r values (1)");
    run(*a, "rollback");
    run(*a, "begin tran insert r values (2)");
    // As under SQL Server's read committed, the reader sees the row once it is committed.
    std::string seen;
    std::thread reader([&] { seen = run(*b, "select x from r").events.at(1); });
    run(*a, "commit");
    reader.join();
    EXPECT_EQ(seen, "row 2");
}

// 20 threads each insert 20 rows, 400 in all. A count of 400, 20 distinct who values and max(id)
// 400 show that no row was lost and no identity value was skipped or repeated. errors counts
// messages above severity 10.
TEST(session_test, concurrent_sessions_insert_without_losing_rows)
{
    auto e = make();
    auto setup = login(*e);
    run(*setup, "create table c (id int identity primary key, who int)");
    std::atomic<int> errors{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 20; ++i)
        threads.emplace_back([&, i] {
            auto s = login(*e);
            for (int j = 0; j < 20; ++j)
                for (const auto &m :
                     run(*s,
                         "insert c (who) values (" + std::to_string(i) + ") select count(*) from c")
                         .messages)
                    errors += m.severity > 10;
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(run(*setup, "select count(*), count(distinct who), max(id) from c").events.at(1),
              "row 400|20|400");
}

// Even though tester is denied demo, sysdatabases lists master and demo in dbid order. For other,
// sp_MShasdbaccess returns one result with a dbname column and two rows.
TEST(session_test, database_list_follows_access_rules)
{
    auto e = make(true);
    auto s = login(*e);
    EXPECT_EQ(run(*s, "exec master.dbo.sp_MShasdbaccess").events.at(1).substr(0, 11), "row master|");
    EXPECT_EQ(run(*s, "select name from master.dbo.sysdatabases order by dbid").events,
              (std::vector<std::string>{"columns name:16", "row master", "row demo", "done 0x10 2"}));
    auto other = login(*e, "other", "pw2");
    const auto list = run(*other, "exec sp_MShasdbaccess");
    ASSERT_EQ(list.results.size(), 1u);
    EXPECT_EQ(list.results[0].columns[0].name, "dbname");
    EXPECT_EQ(list.results[0].rows.size(), 2u);
}

// Each select yields columns, row and DONE, so events 1, 4 and 7 are the three row lines.
// Inserting an unknown customer breaks the foreign key, so 547 is the first message.
TEST(session_test, demo_database_has_the_shop)
{
    auto e = make(true);
    auto s = login(*e, "other", "pw2", "demo");
    const auto sink = run(*s,
                          "select count(*) from customers\nselect count(*) from order_lines\n"
                          "select count(*) from order_totals\n"
                          "insert orders (customer_id) values (99999)");
    EXPECT_EQ(sink.events.at(1), "row 100");
    EXPECT_EQ(sink.events.at(4), "row 225");
    EXPECT_EQ(sink.events.at(7), "row 150");
    EXPECT_EQ(sink.messages.at(0).number, 547);
    EXPECT_EQ(sink.messages.at(0).text,
              "The INSERT statement conflicted with the FOREIGN KEY constraint "
              "\"FK_orders_customers\". The conflict occurred in database \"demo\", table "
              "\"dbo.customers\", column 'id'.");
}

// A default engine_options uses GB18030 for varchar. Setting the Latin1 collation changes both the
// collation bytes and the charset.
TEST(session_test, collation_bytes_and_charset_follow_the_option)
{
    qts::engine_options o;
    EXPECT_EQ(qts::make_engine(o)->collation_bytes(),
              (std::vector<std::uint8_t>{0x04, 0x08, 0xD0, 0x00, 0x00}));
    EXPECT_EQ(qts::make_engine(o)->varchar_charset(), "GB18030");
    o.collation = "SQL_Latin1_General_CP1_CI_AS";
    EXPECT_EQ(qts::make_engine(o)->collation_bytes(),
              (std::vector<std::uint8_t>{0x09, 0x04, 0xD0, 0x00, 0x34}));
    EXPECT_EQ(qts::make_engine(o)->varchar_charset(), "CP1252");
}

} // namespace

namespace {

// Only the row lines are compared, with the leading "row " removed.
struct catalog_case
{
    const char *name;
    const char *sql;
    std::vector<std::string> rows;
};

class catalog_test : public ::testing::TestWithParam<catalog_case>
{};

// The SQL Server 2000 catalogue of the demo database, read from another database.
TEST_P(catalog_test, rows_from_the_real_schema)
{
    // Logs in as other, who starts in master, so the demo catalogue is read through three-part and
    // db..name names.
    auto e = make(true);
    auto s = login(*e, "other", "pw2");
    const auto sink = run(*s, GetParam().sql);
    std::vector<std::string> rows;
    for (const auto &ev : sink.events)
        if (ev.starts_with("row "))
            rows.push_back(ev.substr(4));
    // On failure, prints the last event, usually the closing DONE or an error.
    EXPECT_EQ(rows, GetParam().rows) << sink.events.back();
}

// Object types are two characters, padded as "V ", "C " and "K ". syscolumns length is in bytes,
// so name has length 100 and prec 50. routines_of_two_owners switches to demo first, because
// user_name reads the current database's users. order_count 8 gives @c = 2 and a status of 2.
const catalog_case catalog_cases[] = {
    {"user_tables",
     "select user_name(uid), name from [demo].dbo.sysobjects where type = N'U' order by name",
     {"dbo|customers", "dbo|order_lines", "dbo|orders", "dbo|products", "dbo|客户 ]'备注"}},
    {"views",
     "select name, type from demo..sysobjects where type = N'V' order by name",
     {"order_totals|V ", "product_stock|V "}},
    {"constraints_of_a_table",
     "select o.name, o.type from demo.dbo.sysobjects o where o.parent_obj = "
     "(select id from demo.dbo.sysobjects where name = 'products') order by o.name",
     {"CK_products_price|C ", "DF_products_stock|D ", "PK_products|K ", "UQ_products_code|K "}},
    {"columns_in_bytes",
     "select c.name, c.length, c.prec, c.isnullable from demo.dbo.syscolumns c join "
     "demo.dbo.sysobjects o on o.id = c.id where o.name = 'customers' order by c.colorder",
     {"id|4|0|0", "name|100|50|0", "email|100|100|1", "city|60|30|1", "created|8|0|0"}},
    {"indexes_apart_from_constraints",
     "select i.indid, i.name from demo.dbo.sysindexes i join demo.dbo.sysobjects o on o.id = "
     "i.id where o.name = 'orders' order by i.indid",
     {"1|PK_orders", "2|IX_orders_customer", "3|ST_orders_status"}},
    {"dependencies_of_the_view",
     "select o.name from demo.dbo.sysdepends d join demo.dbo.sysobjects o on o.id = d.depid "
     "join demo.dbo.sysobjects v on v.id = d.id where v.name = 'order_totals' order by o.name",
     {"customers", "order_lines", "orders"}},
    {"routines_of_two_owners",
     // USER_NAME, as in SQL Server, names the users of the current database.
     "use demo select user_name(uid) + '.' + name + ':' + type from sysobjects where type in "
     "('P', 'FN', 'IF', 'TF', 'TR') order by type, name",
     {"dbo.line_total:FN",
      "dbo.customer_order_ids:IF",
      "sales.apply_discount:P",
      "dbo.customer_orders:P",
      "dbo.order_count:P",
      "dbo.报表 ]'汇总:P",
      "sales.city_customers:TF",
      "dbo.orders_status_change:TR",
      "dbo.备注 ]'触发器:TR"}},
    {"user_types",
     "select name, xusertype from demo.dbo.systypes where xusertype > 256 order by xusertype",
     {"phone_number|257", "amount|258"}},
    {"procedure_with_an_output_parameter_runs",
     "declare @c int, @rc int exec @rc = demo.dbo.order_count 8, @c output select @c, @rc",
     {"2|2"}},
};

INSTANTIATE_TEST_SUITE_P(catalogue,
                         catalog_test,
                         ::testing::ValuesIn(catalog_cases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
