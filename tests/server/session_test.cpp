// The session layer over real sockets with a scripted engine: login, attention replies,
// cancel while rows stream, KILL, hostile input, packet sizes, many sessions through FreeTDS.

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <sybdb.h>
#include <sybfront.h>
#include <unistd.h>

#include "raw_tds_client.h"
#include "scripted_engine.h"
#include "server.h"

namespace qts::testing {
namespace {

using tds::testing::login7_fields;

// The network server with a scripted engine, on a free loopback port, for one test.
class in_process_server
{
public:
    in_process_server()
        : engine_(options())
        , listener_("127.0.0.1", 0)
        , server_(engine_, listener_)
    {
        if (::pipe(stop_) != 0)
            throw std::runtime_error("pipe failed");
        const std::string address = listener_.local_address();
        port_ = std::stoi(address.substr(address.rfind(':') + 1));
        thread_ = std::thread([this] { server_.run(stop_[0]); });
    }
    ~in_process_server()
    {
        const char b = 1;
        // One byte on the pipe tells run to return; the join comes before the pipe ends close.
        [[maybe_unused]] auto n = ::write(stop_[1], &b, 1);
        thread_.join();
        ::close(stop_[0]);
        ::close(stop_[1]);
    }

    int port() const { return port_; }
    scripted_engine &engine() { return engine_; }
    static constexpr const char *password = "Pw-session-test";

private:
    static engine_options options()
    {
        engine_options o;
        o.logins = {{"qtest", password}};
        return o;
    }

    scripted_engine engine_;
    net::listener listener_;
    net::server server_;
    int stop_[2] = {-1, -1};
    int port_ = 0;
    std::thread thread_;
};

login7_fields good_login(std::uint32_t packet_size = 4096)
{
    login7_fields f;
    f.password = in_process_server::password;
    f.packet_size = packet_size;
    return f;
}

class Session : public ::testing::Test
{
protected:
    in_process_server server;

    // Returns the client even if login failed, which is only recorded by the EXPECT on the
    // LOGINACK token 0xAD.
    std::unique_ptr<raw_tds_client> logged_in(std::uint32_t packet_size = 4096)
    {
        auto c = std::make_unique<raw_tds_client>(server.port());
        const auto reply = c->login(good_login(packet_size));
        EXPECT_TRUE(reply && reply->has_byte_sequence({0xAD}));
        return c;
    }
};

TEST_F(Session, LoginResponseInTheOrderClientsExpect)
{
    raw_tds_client c(server.port());
    const auto reply = c.login(good_login());
    ASSERT_TRUE(reply);
    EXPECT_GE(reply->spid, 51);
    const auto &p = reply->payload;
    // A missing sequence yields p.size(), which lands after every found offset and fails the
    // ordering checks.
    const auto find = [&](std::vector<std::uint8_t> seq) {
        return std::search(p.begin(), p.end(), seq.begin(), seq.end()) - p.begin();
    };
    // ENVCHANGE database, 5701, collation, language, 5703, packet size, LOGINACK, DONE.
    const auto env_db = find({0xE3});
    const auto info_db = find({0xAB});
    // Collation change: type 7, length 5, then the bytes scripted_engine::collation_bytes returns.
    const auto env_collation = find({0x07, 0x05, 0x04, 0x08, 0xD0, 0x00, 0x00});
    // Packet-size change: type 4 and a new value of four UTF-16LE characters spelling 4096.
    const auto env_packet = find({0x04, 0x04, '4', 0, '0', 0, '9', 0, '6', 0});
    const auto loginack = find({0xAD});
    EXPECT_EQ(env_db, 0);
    EXPECT_LT(env_db, info_db);
    EXPECT_LT(info_db, env_collation);
    EXPECT_LT(env_collation, env_packet);
    EXPECT_LT(env_packet, loginack);
    EXPECT_EQ(reply->final_done_status(), 0);
}

struct refused_login
{
    const char *name;
    login7_fields fields;
    std::int32_t number;
};

class LoginRefused : public Session, public ::testing::WithParamInterface<refused_login>
{};

// After the error token and a DONE with done_error, the server must drop the connection, so the
// next read gets nullopt.
TEST_P(LoginRefused, ErrorThenClosed)
{
    raw_tds_client c(server.port());
    const auto reply = c.login(GetParam().fields);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->has_token_message(GetParam().number));
    EXPECT_EQ(reply->final_done_status(), done_error);
    EXPECT_FALSE(c.read_reply()); // the server closed the connection
}

login7_fields wrong_password()
{
    login7_fields f;
    f.password = "not-the-password";
    return f;
}

login7_fields integrated()
{
    login7_fields f;
    f.flags2 = 0x83;
    f.user.clear();
    f.password.clear();
    return f;
}

// Each case is named from refused_login::name, e.g. LoginRefused.ErrorThenClosed/WrongPassword.
INSTANTIATE_TEST_SUITE_P(Cases,
                         LoginRefused,
                         ::testing::Values(refused_login{"WrongPassword", wrong_password(), 18456},
                                           refused_login{"IntegratedSecurity", integrated(), 18452}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Session, AttentionWithNothingRunningIsStillAcknowledged)
{
    auto c = logged_in();
    c->send_attention();
    const auto ack = c->read_reply();
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->final_done_status(), done_attn);
    // 13 bytes is exactly one DONE token, so the acknowledgement carries nothing else.
    EXPECT_EQ(ack->payload.size(), 13u);
    c->batch("select 1");
    EXPECT_EQ(c->read_reply()->final_done_status(), done_count);
}

TEST_F(Session, AttentionEndsWaitforWithReplyThenAcknowledgement)
{
    auto c = logged_in();
    c->batch("waitfor");
    // The pause lets the batch reach its 30-second wait before the attention arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    c->send_attention();
    const auto reply = c->read_reply();
    ASSERT_TRUE(reply);
    // The batch's own reply must lack the attention bit; only the next message acknowledges it.
    EXPECT_NE(reply->final_done_status() & done_attn, done_attn);
    const auto ack = c->read_reply();
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->payload.size(), 13u);
    EXPECT_EQ(ack->final_done_status(), done_attn);
    c->batch("select 1");
    EXPECT_EQ(c->read_reply()->final_done_status(), done_count);
}

TEST_F(Session, AttentionStopsAStreamAndTheSessionGoesOn)
{
    auto c = logged_in();
    c->batch("rows 100000000");
    c->send_attention();
    // Everything up to the reply's end, then the acknowledgement alone.
    std::optional<server_reply> m;
    int messages = 0;
    do {
        m = c->read_reply();
        ASSERT_TRUE(m);
        ++messages;
    } while (m->final_done_status() != done_attn);
    // Exactly two messages are expected: the cut-off row stream, then the acknowledgement.
    EXPECT_EQ(messages, 2);
    EXPECT_EQ(m->payload.size(), 13u);
    c->batch("select 1");
    EXPECT_EQ(c->read_reply()->final_done_status(), done_count);
}

TEST_F(Session, NegotiatedPacketSizeAppliesAfterLogin)
{
    auto c = logged_in(512);
    c->batch("rows 1000");
    const auto reply = c->read_reply();
    ASSERT_TRUE(reply);
    // With 512-byte packets, 1000 rows need more than two packets, and each one but the last must
    // be full.
    ASSERT_GT(reply->packet_sizes.size(), 2u);
    for (std::size_t i = 0; i + 1 < reply->packet_sizes.size(); ++i)
        EXPECT_EQ(reply->packet_sizes[i], 512u);
    EXPECT_EQ(reply->final_done_status(), done_count);
}

TEST_F(Session, EveryReplyCarriesTheSpid)
{
    auto c = logged_in();
    c->batch("rows 2000");
    const auto reply = c->read_reply();
    // read_reply keeps the last packet's SPID, so this checks a packet after the first.
    EXPECT_GE(reply->spid, 51);
}

TEST_F(Session, RpcIsRefusedAndTheSessionGoesOn)
{
    auto c = logged_in();
    auto rpc = tds::testing::build_batch("");
    rpc.insert(rpc.end(), {0xFF, 0xFF, 0x0A, 0x00, 0x00, 0x00});
    c->send(3, rpc);
    const auto reply = c->read_reply();
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->has_byte_sequence({0xAA}));
    // Besides the error token, the reply must hold a 0xFE token with status 0x0002.
    EXPECT_TRUE(reply->has_byte_sequence({0xFE, 0x02, 0x00}));
    c->batch("select 1");
    EXPECT_EQ(c->read_reply()->final_done_status(), done_count);
}

TEST_F(Session, TransactionManagerBeginAnnouncesTheDescriptor)
{
    auto c = logged_in();
    auto begin = tds::testing::build_batch("");
    begin.insert(begin.end(), {0x05, 0x00, 0x00, 0x00});
    c->send(14, begin);
    const auto reply = c->read_reply();
    ASSERT_TRUE(reply);
    // Change type 8 with an 8-byte new value holding descriptor 1, as tm_begin sets it,
    // little-endian, and an empty old value.
    EXPECT_TRUE(reply->has_byte_sequence({0xE3, 0x0B, 0x00, 0x08, 0x08, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
    // A commit the engine ends without DONE still gets a complete reply.
    auto commit = tds::testing::build_batch("", 1);
    commit.insert(commit.end(), {0x07, 0x00, 0x00, 0x00});
    c->send(14, commit);
    // tm_commit sends no DONE, so this status shows the server ended the reply itself.
    EXPECT_EQ(c->read_reply()->final_done_status(), 0);
}

TEST_F(Session, ResetConnectionStartsAFreshSession)
{
    auto c = logged_in();
    c->send_bytes(tds::testing::packetize(1,
                                          tds::testing::build_batch("select 1"),
                                          4088,
                                          tds::status_eom | tds::status_reset_connection));
    const auto reply = c->read_reply();
    ASSERT_TRUE(reply);
    // A type 0x12 change with empty values answers the reset; the replaced session's destructor
    // made sessions_ended 1.
    EXPECT_TRUE(reply->has_byte_sequence({0xE3, 0x03, 0x00, 0x12, 0x00, 0x00}));
    EXPECT_EQ(reply->final_done_status(), done_count);
    EXPECT_EQ(server.engine().sessions_ended, 1);
}

TEST_F(Session, KillEndsTheVictimsConnection)
{
    auto victim = logged_in();
    victim->batch("waitfor");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto killer = logged_in();
    // The victim logged in first, so it has the lower SPID: 51.
    killer->batch("kill 51");
    EXPECT_EQ(killer->read_reply()->final_done_status(), 0);
    // The victim, still inside waitfor, gets its connection closed rather than a reply.
    EXPECT_FALSE(victim->read_reply());
    killer->batch("kill 999");
    // No session 999 exists, so the kill handler refuses and 6106 is reported.
    EXPECT_TRUE(killer->read_reply()->has_token_message(6106));
}

struct hostile_input
{
    const char *name;
    std::vector<std::uint8_t> bytes;
    bool refused_at_once; // else the server waits for the rest until the client goes
};

class Hostile : public Session, public ::testing::WithParamInterface<hostile_input>
{};

TEST_P(Hostile, EndsThatSessionOnly)
{
    auto bystander = logged_in();
    {
        // Scoped so the hostile client's destructor closes its socket before the checks, which is
        // what ends the UnfinishedMessage case.
        raw_tds_client c(server.port());
        c.send_bytes(GetParam().bytes);
        if (GetParam().refused_at_once) {
            EXPECT_FALSE(c.read_reply());
        }
    }
    auto after_login = logged_in();
    after_login->batch("select 1");
    EXPECT_EQ(after_login->read_reply()->final_done_status(), done_count);
    bystander->batch("select 1");
    EXPECT_EQ(bystander->read_reply()->final_done_status(), done_count);
}

std::vector<std::uint8_t> declared_huge_login()
{
    // A LOGIN7 packet claiming far more than it holds.
    auto payload = tds::testing::build_login7({});
    // Overwrites the payload's leading 4-byte length with 0x7FFFFFFF, little-endian.
    payload[0] = 0xFF;
    payload[1] = 0xFF;
    payload[2] = 0xFF;
    payload[3] = 0x7F;
    return tds::testing::packetize(16, payload);
}

// ShortLength declares a 3-byte packet, below the 8-byte header; UnfinishedMessage declares 16
// bytes without the end-of-message bit but sends 10.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    Hostile,
    ::testing::Values(
        hostile_input{"ShortLength", {18, 1, 0, 3, 0, 0, 0, 0, 1, 2, 3}, true},
        hostile_input{"LoginFirstGarbage",
                      tds::testing::packetize(16, std::vector<std::uint8_t>(40, 0xEE)),
                      true},
        hostile_input{"DeclaredHugeLogin", declared_huge_login(), true},
        hostile_input{"BatchBeforeLogin",
                      tds::testing::packetize(1, tds::testing::build_batch("select 1")),
                      true},
        hostile_input{"UnfinishedMessage", {1, 0, 0x10, 0x00, 0, 0, 1, 0, 1, 2}, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Session, EndedConnectionsDestroyTheirSessions)
{
    {
        auto c = logged_in();
        c->batch("select 1");
        c->read_reply();
    }
    // The session ends on the server thread after the close, so this polls up to 500 × 10 ms, five
    // seconds.
    for (int i = 0; i < 500 && server.engine().sessions_ended == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(server.engine().sessions_ended, 1);
}

// --- Through FreeTDS DB-Library -------------------------------------------------------

thread_local int last_message = 0;

// thread_local because TwentyConcurrentSessions runs DB-Library on many threads at once.
int on_message(DBPROCESS *, DBINT number, int, int, char *, char *, char *, int)
{
    last_message = number;
    return 0;
}

int on_error(DBPROCESS *, int, int, int, char *, char *)
{
    // INT_CANCEL makes the failing call return failure, so a refused open yields nullptr.
    return INT_CANCEL;
}

class DbLibrary : public Session
{
protected:
    // Runs once per suite, before any dbopen; the handlers are process-wide.
    static void SetUpTestSuite()
    {
        dbinit();
        dbmsghandle(on_message);
        dberrhandle(on_error);
    }

    DBPROCESS *open(const char *password)
    {
        LOGINREC *login = dblogin();
        DBSETLUSER(login, "qtest");
        DBSETLPWD(login, password);
        DBSETLAPP(login, "session_test");
        dbsetlversion(login, DBVERSION_74);
        const std::string address = "127.0.0.1:" + std::to_string(server.port());
        // dbopen takes "host:port" as the server name; the LOGINREC is freed after it returns.
        DBPROCESS *p = dbopen(login, address.c_str());
        dbloginfree(login);
        return p;
    }

    static int select_one(DBPROCESS *p)
    {
        // -1 marks any failed step; otherwise the first row's first column is read as a DBINT.
        if (dbcmd(p, "select 1") != SUCCEED || dbsqlexec(p) != SUCCEED || dbresults(p) != SUCCEED
            || dbnextrow(p) != REG_ROW)
            return -1;
        const int v = *reinterpret_cast<DBINT *>(dbdata(p, 1));
        // Draining the rows and result sets readies the connection for the next dbcmd.
        while (dbnextrow(p) != NO_MORE_ROWS) {
        }
        while (dbresults(p) != NO_MORE_RESULTS) {
        }
        return v;
    }
};

TEST_F(DbLibrary, LoginAndSpidFromThePacketHeader)
{
    DBPROCESS *p = open(in_process_server::password);
    ASSERT_NE(p, nullptr);
    EXPECT_GE(dbspid(p), 51);
    EXPECT_EQ(select_one(p), 1);
    dbclose(p);
    last_message = 0;
    EXPECT_EQ(open("wrong"), nullptr);
    // The refusal's 18456 from scripted_engine::login reaches on_message on this thread.
    EXPECT_EQ(last_message, 18456);
}

TEST_F(DbLibrary, TwentyConcurrentSessions)
{
    std::atomic<int> ok{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 20; ++i) {
        // Each thread opens its own connection and runs 20 queries; ok counts only threads where
        // all 20 returned 1.
        clients.emplace_back([&] {
            DBPROCESS *p = open(in_process_server::password);
            if (p == nullptr)
                return;
            int good = 0;
            for (int k = 0; k < 20; ++k)
                good += select_one(p) == 1;
            if (good == 20)
                ++ok;
            dbclose(p);
        });
    }
    for (auto &t : clients)
        t.join();
    EXPECT_EQ(ok, 20);
}

} // namespace
} // namespace qts::testing
