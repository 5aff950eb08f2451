// Batches through the engine without sockets, compared with what SQL Server sends.

#include <memory>

#include <gtest/gtest.h>

#include "recording_sink.h"

namespace {

class engine_test : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qts::engine_options o;
        o.logins = {{"tester", "pw"}};
        o.denied = {{"tester", "secret"}};
        engine_ = qts::make_engine(o);
        session_ = login();
    }

    std::unique_ptr<qts::session> login(const std::string &db = "")
    {
        std::vector<qts::message> msgs;
        return engine_->login({"tester", "pw", db, "test", "host"}, msgs);
    }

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
