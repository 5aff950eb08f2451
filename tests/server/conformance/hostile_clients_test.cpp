// The real server against clients sending mutated messages, before and after logging in:
// each such connection may end, the server and everyone else's sessions go on.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include "TestServer.h"
#include "mutations.h"
#include "raw_tds_client.h"

namespace {

using qts::testing::raw_tds_client;
using bytes = std::vector<std::uint8_t>;

bool server_alive(const TestServer &server)
{
    return ::waitpid(server.Pid(), nullptr, WNOHANG) == 0;
}

qts::tds::testing::login7_fields valid_login(const TestServer &server)
{
    qts::tds::testing::login7_fields f;
    f.user = server.Login();
    f.password = server.Password();
    return f;
}

TEST(HostileClients, MutatedMessagesEndOnlyTheirOwnSession)
{
    TestServer server;
    raw_tds_client bystander(server.Port());
    ASSERT_TRUE(bystander.login(valid_login(server)));

    std::mt19937 rng(7); // the same inputs on every run
    const auto seeds = qts::tds::testing::seeds();
    const bytes prelogin = seeds[0];
    for (int i = 0; i < 1000; ++i) {
        raw_tds_client c(server.Port());
        const bytes &seed = seeds[i % seeds.size()];
        // Login messages are mutated as the first thing sent; requests after a good login.
        const bool before_login = seed[0] == 16 || seed[0] == 18;
        if (!before_login)
            ASSERT_TRUE(c.login(valid_login(server))) << "login " << i;
        else if (seed[0] == 16)
            c.send_bytes(prelogin);
        c.send_bytes(qts::tds::testing::mutate(seed, rng));
        c.finish(1 << 20);
        ASSERT_TRUE(server_alive(server)) << "after input " << i;
    }

    bystander.batch("select 1");
    const auto reply = bystander.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->final_done_status() & 0x02, 0);
    raw_tds_client after(server.Port());
    EXPECT_TRUE(after.login(valid_login(server)));
}

} // namespace
