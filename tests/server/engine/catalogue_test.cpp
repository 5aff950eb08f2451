// Statements that describe or define objects: FMTONLY, procedures and their catalogue rows.

#include <gtest/gtest.h>

#include "recording_sink.h"

namespace {

struct batch_case
{
    const char *name;
    const char *setup; // run first in a fresh database, its output ignored
    const char *sql;
    std::vector<std::string> events; // "columns name:sql_type ...", "row ...", "return n", "msg ..."
};

class definition_test : public ::testing::TestWithParam<batch_case>
{};

TEST_P(definition_test, events_of_the_batch)
{
    qts::engine_options o;
    o.logins = {{"tester", "pw"}};
    auto e = qts::make_engine(o);
    std::vector<qts::message> msgs;
    auto s = e->login({"tester", "pw", "", "test", "host"}, msgs);
    ASSERT_NE(s, nullptr);
    recording_sink prep;
    s->execute_batch("create database cat_db", prep);
    s->execute_batch("use cat_db", prep);
    s->execute_batch(GetParam().setup, prep);
    for (const auto &m : prep.messages)
        EXPECT_LE(m.severity, 10) << m.text;
    recording_sink sink;
    s->execute_batch(GetParam().sql, sink);
    std::vector<std::string> events;
    for (const auto &ev : sink.events)
        if (ev.starts_with("columns ") || ev.starts_with("row ") || ev.starts_with("return ")
            || ev.starts_with("msg "))
            events.push_back(ev);
    EXPECT_EQ(events, GetParam().events);
}

const batch_case fmtonly_cases[] = {
    {"select_describes_without_rows",
     "create table t (a int not null, b nvarchar(10)) insert t values (1, N'x')",
     "set fmtonly on select * from t set fmtonly off",
     {"columns a:0 b:16"}},
    {"generated_rows_describe_without_rows",
     "",
     "set fmtonly on select top 3 id from generate_rows(1000) set fmtonly off",
     {"columns id:1"}},
    {"changes_are_not_made",
     "create table t (a int)",
     "set fmtonly on insert t values (1) delete t set fmtonly off select count(*) from t",
     {"columns :0", "row 0"}},
    {"off_returns_rows_again",
     "create table t (a int) insert t values (7)",
     "set fmtonly on set fmtonly off select a from t",
     {"columns a:0", "row 7"}},
};

INSTANTIATE_TEST_SUITE_P(fmtonly,
                         definition_test,
                         ::testing::ValuesIn(fmtonly_cases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
