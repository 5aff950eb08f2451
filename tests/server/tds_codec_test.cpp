// The TDS codec without sockets: reassembly, splitting, the login records, requests and the
// exact bytes of tokens and column values.

#include <algorithm>
#include <numeric>

#include <gtest/gtest.h>

#include "columns.h"
#include "packet.h"
#include "prelogin.h"
#include "requests.h"
#include "tds_builders.h"
#include "tokens.h"

namespace qts::tds {
namespace {

using testing::build_batch;
using testing::build_login7;
using testing::build_prelogin;
using testing::login7_fields;
using testing::packetize;
using bytes = std::vector<std::uint8_t>;

// A packet_output that keeps a copy of every sent packet, so tests can check each header and,
// through payload(), the joined bodies.
class capture_output final : public packet_output
{
public:
    std::vector<bytes> packets;
    void send(std::span<const std::uint8_t> p) override
    {
        packets.emplace_back(p.begin(), p.end());
    }
    // The payload of every packet, headers removed.
    bytes payload() const
    {
        bytes out;
        // Each packet is taken to start with the full 8-byte header; the remaining bytes are
        // appended in send order.
        for (const auto &p : packets)
            out.insert(out.end(), p.begin() + 8, p.end());
        return out;
    }
};

// Produces bytes 0, 1, 2 and so on, wrapping after 255 because the counter is uint8_t, so a lost,
// doubled or reordered byte shows up in a comparison.
bytes sequence(std::size_t n)
{
    bytes b(n);
    std::iota(b.begin(), b.end(), std::uint8_t{0});
    return b;
}

// --- Reassembly -----------------------------------------------------------------------

struct split_case
{
    // Size of the batch message to frame.
    std::size_t payload_size;
    // Largest body packetize puts in one packet.
    std::size_t packet_body;
    // How many wire bytes each feed() call receives.
    std::size_t feed_chunk;
};

class AssemblerSplit : public ::testing::TestWithParam<split_case>
{};

TEST_P(AssemblerSplit, ReassemblesWhateverTheSplit)
{
    const auto c = GetParam();
    const bytes payload = sequence(c.payload_size);
    // A second, small message follows the first on the same wire, so the assembler must stop
    // exactly at the end of the first; type 14 must surface as transaction_manager.
    bytes wire = packetize(1, payload, c.packet_body);
    const bytes second = packetize(14, {5, 0, 0, 0});
    wire.insert(wire.end(), second.begin(), second.end());

    message_assembler assembler;
    std::vector<client_message> got;
    for (std::size_t pos = 0; pos < wire.size(); pos += c.feed_chunk) {
        const std::size_t n = std::min(c.feed_chunk, wire.size() - pos);
        assembler.feed(std::span(wire.data() + pos, n));
        // The queue is drained after every feed, since one chunk can complete zero, one or two
        // messages.
        while (auto m = assembler.next())
            got.push_back(std::move(*m));
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].type, packet_type::sql_batch);
    EXPECT_EQ(got[0].payload, payload);
    EXPECT_EQ(got[1].type, packet_type::transaction_manager);
    EXPECT_EQ(got[1].payload, (bytes{5, 0, 0, 0}));
    // Once both messages are out, nothing may remain buffered.
    EXPECT_EQ(assembler.pending(), 0u);
}

// The cases include an empty payload (one header-only packet fed byte by byte) and a 4088-byte
// body fed in 4096-byte chunks that end exactly on the first packet's boundary. They also include
// 70000 bytes in 32759-byte bodies: packets of 32767, 32767 and 4490 bytes, 70036 wire bytes with
// the second message, fed in two calls.
INSTANTIATE_TEST_SUITE_P(Splits,
                         AssemblerSplit,
                         ::testing::Values(split_case{0, 4088, 1},
                                           split_case{10, 4088, 1},
                                           split_case{10000, 4088, 3},
                                           split_case{10000, 504, 7},
                                           split_case{4088, 4088, 4096},
                                           split_case{70000, 32759, 65536},
                                           split_case{1, 1, 1}));

struct hostile_case
{
    // Becomes the test name suffix through the lambda at the end of the instantiation.
    const char *name;
    bytes wire;
};

class AssemblerHostile : public ::testing::TestWithParam<hostile_case>
{};

TEST_P(AssemblerHostile, RefusesWithoutReadingPastTheData)
{
    // The value 1000 given here is what MessageOverCap exceeds, with 1200 bytes sent in 500-byte
    // bodies.
    message_assembler assembler(1000);
    assembler.feed(GetParam().wire);
    // next() is called until it throws. If it returns an empty result first, the loop ends and the
    // expectation fails.
    EXPECT_THROW(while (assembler.next()){}, protocol_error);
}

// The first two cases give a length field of 7 and of 0, both under the 8-byte header. In the last
// case, index 508 is the type byte of the second packet, because the first packet is 8 + 500
// bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    AssemblerHostile,
    ::testing::Values(hostile_case{"LengthBelowHeader", {1, 1, 0, 7, 0, 0, 1, 0}},
                      hostile_case{"LengthZero", {1, 1, 0, 0, 0, 0, 1, 0}},
                      hostile_case{"MessageOverCap", packetize(1, bytes(1200), 500)},
                      hostile_case{"TypeChangesMidMessage",
                                   [] {
                                       bytes w = packetize(1, bytes(600), 500);
                                       w[8 + 500] = 3; // second packet claims to be RPC
                                       return w;
                                   }()}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Assembler, AttentionCutsIntoAnAbandonedRequest)
{
    // Keeps only the first 508-byte, non-final packet of a 600-byte batch, then adds a complete
    // 8-byte attention packet with the last-packet status. The assembler must return the attention
    // and drop the half-built batch.
    bytes wire = packetize(1, bytes(600), 500);
    wire.resize(508); // the first packet only
    const bytes attention = {6, 1, 0, 8, 0, 0, 1, 0};
    wire.insert(wire.end(), attention.begin(), attention.end());
    message_assembler assembler;
    assembler.feed(wire);
    auto m = assembler.next();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->type, packet_type::attention);
    // Nothing of the abandoned batch may come out afterwards.
    EXPECT_FALSE(assembler.next());
}

TEST(Assembler, NeedsMoreInputUntilThePacketIsComplete)
{
    // A 100-byte body makes a 108-byte packet. next() must stay empty through the first 107 bytes
    // and yield a message on the 108th.
    const bytes wire = packetize(1, bytes(100));
    message_assembler assembler;
    for (std::size_t i = 0; i + 1 < wire.size(); ++i) {
        assembler.feed(std::span(wire.data() + i, 1));
        EXPECT_FALSE(assembler.next()) << "after byte " << i;
    }
    assembler.feed(std::span(wire.data() + wire.size() - 1, 1));
    EXPECT_TRUE(assembler.next());
}

// --- Splitting --------------------------------------------------------------------------

class WriterSplit : public ::testing::TestWithParam<std::pair<std::size_t, std::size_t>>
{};

TEST_P(WriterSplit, EveryPacketButTheLastIsFull)
{
    // packet_size includes the 8-byte header, so every full packet carries packet_size - 8 body
    // bytes.
    const auto [packet_size, total] = GetParam();
    capture_output out;
    message_writer w(out, packet_size);
    w.set_spid(51);
    const bytes data = sequence(total);
    // Mixed write sizes, as rows of varying width produce.
    for (std::size_t pos = 0; pos < data.size();) {
        // Each write is 1 to 37 bytes depending on position, so packet boundaries fall inside
        // writes rather than between them.
        const std::size_t n = std::min<std::size_t>(1 + pos % 37, data.size() - pos);
        w.put(data.data() + pos, n);
        pos += n;
    }
    w.end_message();
    ASSERT_FALSE(out.packets.empty());
    for (std::size_t i = 0; i < out.packets.size(); ++i) {
        const auto &p = out.packets[i];
        const bool last = i + 1 == out.packets.size();
        // The header checks are type 4, the last-packet status, a big-endian length equal to the
        // packet's size, spid 51 big-endian, and packet ids counting up from 1.
        EXPECT_EQ(p[0], 4);
        EXPECT_EQ(p[1], last ? 1 : 0);
        EXPECT_EQ((p[2] << 8) | p[3], static_cast<int>(p.size()));
        EXPECT_EQ((p[4] << 8) | p[5], 51);
        // The id is compared as uint8_t, so it would wrap after 255 packets; the largest case here
        // writes 25.
        EXPECT_EQ(p[6], static_cast<std::uint8_t>(i + 1));
        if (!last)
            EXPECT_EQ(p.size(), packet_size);
        else
            EXPECT_LE(p.size(), packet_size);
    }
    EXPECT_EQ(out.payload(), data);
}

// {512, 0} must still produce one packet, and 504 bytes fill exactly one 512-byte packet. 505
// bytes spill one byte into a 9-byte second packet. 100000 bytes at 4096 give 24 full packets and
// a last packet of 1896 bytes.
INSTANTIATE_TEST_SUITE_P(Sizes,
                         WriterSplit,
                         ::testing::Values(std::pair<std::size_t, std::size_t>{512, 0},
                                           std::pair<std::size_t, std::size_t>{512, 504},
                                           std::pair<std::size_t, std::size_t>{512, 505},
                                           std::pair<std::size_t, std::size_t>{4096, 100000},
                                           std::pair<std::size_t, std::size_t>{32767, 200000}));

TEST(Writer, NewPacketSizeAppliesFromTheNextMessage)
{
    capture_output out;
    message_writer w(out, 4096);
    w.put(bytes(5000));
    // A size change mid-message must not alter how the rest of that message is split. The first
    // message must end up as packets 0 and 1, so its remaining 922 bytes go out in one packet
    // despite the new 512 limit.
    w.set_packet_size(512);
    w.put(bytes(10));
    w.end_message();
    EXPECT_EQ(out.packets[0].size(), 4096u);
    // The next message must use 512, so 600 bytes start with a full 512-byte packet.
    w.put(bytes(600));
    w.end_message();
    EXPECT_EQ(out.packets[2].size(), 512u);
    // A size above max_packet_size is clamped, not refused.
    w.set_packet_size(100000);
    EXPECT_EQ(w.packet_size(), max_packet_size);
}

// --- PRELOGIN -----------------------------------------------------------------------------

TEST(Prelogin, ReadsTheClientsEncryptionChoice)
{
    // parse_prelogin exposes encryption as an optional value, which must be present for these
    // bytes; mars must come back false.
    const auto request = parse_prelogin(build_prelogin());
    ASSERT_TRUE(request.encryption);
    EXPECT_EQ(*request.encryption, encrypt_off);
    EXPECT_FALSE(request.mars);
}

TEST(Prelogin, ReplyRefusesEncryptionInOneShape)
{
    const bytes expected = {0x00, 0x00, 0x1A, 0x00, 0x06, 0x01, 0x00, 0x20, 0x00, 0x01, 0x02, 0x00,
                            0x21, 0x00, 0x01, 0x03, 0x00, 0x22, 0x00, 0x00, 0x04, 0x00, 0x22, 0x00,
                            0x01, 0xFF, 0x0F, 0x00, 0x07, 0xD0, 0x00, 0x00, 0x02, 0x00, 0x00};
    // The reply takes no input, so it must match these bytes exactly every time.
    EXPECT_EQ(prelogin_reply(), expected);
}

TEST(Prelogin, RefusesOptionsOutsideThePayload)
{
    // Each input is cut short, unterminated or empty, and each must throw protocol_error rather
    // than read past the buffer.
    EXPECT_THROW(parse_prelogin(bytes{0x00, 0x00, 0x06, 0x00, 0x06, 0xFF}), protocol_error);
    EXPECT_THROW(parse_prelogin(bytes{0x00, 0x00, 0x05}), protocol_error);
    EXPECT_THROW(parse_prelogin(bytes(400, 0x01)), protocol_error); // no terminator
    EXPECT_THROW(parse_prelogin(bytes{}), protocol_error);
}

// --- LOGIN7 -------------------------------------------------------------------------------

TEST(Login7, ReadsEveryFieldAndDecodesThePassword)
{
    login7_fields f;
    f.password = "s3cr\xC3\xA9t-\xE4\xB8\xAD"; // non-ASCII survives the obfuscation
    f.database = "demo";
    f.feature_utf8 = true;
    // A round trip with the feature block on: every string goes out as UCS-2 with the password
    // masked, and each must come back as UTF-8 equal to its input.
    const login7 l = parse_login7(build_login7(f));
    EXPECT_EQ(l.requested_version, 0x74000004u);
    EXPECT_EQ(l.packet_size, 4096u);
    EXPECT_EQ(l.user_name, "qtest");
    EXPECT_EQ(l.password, f.password);
    EXPECT_EQ(l.database, "demo");
    EXPECT_EQ(l.app_name, "TSQL");
    EXPECT_EQ(l.host_name, "client");
    EXPECT_EQ(l.library_name, "TDS-Library");
    // The default flags2 of 0x03 with an empty SSPI blob must not count as integrated security.
    EXPECT_FALSE(l.integrated_security);
    EXPECT_TRUE(l.utf8_requested);
}

TEST(Login7, DecodesTheMeasuredObfuscation)
{
    // "secret" as every measured client sends it.
    std::string wire;
    // Masks each byte of the UCS-2 text the way build_login7 does. The second byte is the zero
    // high byte of 's', which must become 0xA5.
    for (char c : testing::ucs2("secret"))
        wire.push_back(static_cast<char>(encode_password_byte(static_cast<std::uint8_t>(c))));
    EXPECT_EQ(static_cast<std::uint8_t>(wire[0]), 0x92); // 's' = 0x73 -> 0x37 ^ 0xA5
    EXPECT_EQ(static_cast<std::uint8_t>(wire[1]), 0xA5);
    EXPECT_EQ(decode_password(
                  std::span(reinterpret_cast<const std::uint8_t *>(wire.data()), wire.size())),
              "secret");
}

TEST(Login7, SeesIntegratedSecurity)
{
    login7_fields flag;
    // Either signal is enough on its own: bit 0x80 added to the default flags2 with empty
    // credentials, or a nonempty SSPI blob with the default flags.
    flag.flags2 = 0x83;
    flag.user.clear();
    flag.password.clear();
    EXPECT_TRUE(parse_login7(build_login7(flag)).integrated_security);
    login7_fields blob;
    blob.sspi = {0x4E, 0x54, 0x4C, 0x4D};
    EXPECT_TRUE(parse_login7(build_login7(blob)).integrated_security);
}

TEST(Login7, SeventyOneLayoutHasNoChangePasswordField)
{
    login7_fields f;
    // 0x71000001 makes build_login7 use the 86-byte layout, so the parser must find the user name
    // without a change-password field.
    f.version = 0x71000001;
    const login7 l = parse_login7(build_login7(f));
    EXPECT_EQ(l.user_name, "qtest");
    EXPECT_EQ(tds_version::from_login(l.requested_version).level, 71);
}

TEST(Login7, EveryTruncationIsRefused)
{
    // Every proper prefix of a default login must be refused, down to zero bytes.
    const bytes full = build_login7({});
    for (std::size_t n = 0; n < full.size(); ++n) {
        const bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_THROW(parse_login7(cut), protocol_error) << "cut at " << n;
    }
}

struct field_case
{
    const char *name;
    std::size_t at; // offset of the 2-byte value to overwrite
    std::uint16_t value;
};

class Login7Hostile : public ::testing::TestWithParam<field_case>
{};

TEST_P(Login7Hostile, FieldsPointingOutsideAreRefused)
{
    bytes b = build_login7({});
    const auto c = GetParam();
    // Overwrites one offset or length word, little-endian.
    b[c.at] = static_cast<std::uint8_t>(c.value);
    b[c.at + 1] = static_cast<std::uint8_t>(c.value >> 8);
    EXPECT_THROW(parse_login7(b), protocol_error);
}

// The offsets come from the 94-byte layout: user offset at 40 and length at 42, password length at
// 46, database offset at 68, SSPI length at 80.
INSTANTIATE_TEST_SUITE_P(Cases,
                         Login7Hostile,
                         ::testing::Values(field_case{"UserOffset", 40, 0xFFF0},
                                           field_case{"UserLength", 42, 0x7FFF},
                                           field_case{"PasswordLength", 46, 0xFFFF},
                                           field_case{"DatabaseOffset", 68, 0xFFFF},
                                           field_case{"SspiLength", 80, 0x1000}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Login7, FeatureBlockPointingOutsideIsRefused)
{
    login7_fields f;
    f.feature_utf8 = true;
    bytes b = build_login7(f);
    // Bytes 56 and 57 hold the extension field's offset, which points at the 4-byte block pointer.
    // The pointer's high bytes are zero for a payload this small, so writing 0xFFF0 into the low
    // two bytes aims the block at 65520, past the end.
    const std::size_t pointer = b[56] | (b[57] << 8);
    b[pointer] = 0xF0;
    b[pointer + 1] = 0xFF;
    EXPECT_THROW(parse_login7(b), protocol_error);
}

struct version_case
{
    std::uint32_t requested;
    int level;
    std::uint32_t answered;
};

class Versions : public ::testing::TestWithParam<version_case>
{};

TEST_P(Versions, AnswerAsTheClientsExpect)
{
    // from_login yields both a level and the version word to answer with; the table fixes that
    // mapping.
    const auto v = tds_version::from_login(GetParam().requested);
    EXPECT_EQ(v.level, GetParam().level);
    EXPECT_EQ(v.wire, GetParam().answered);
}

// 0x07010000 and 0x08000000 are answered with words different from those sent, 0x71000001 and
// 0x74000004, and 0x70000000 is answered as 0x07000000.
INSTANTIATE_TEST_SUITE_P(Table,
                         Versions,
                         ::testing::Values(version_case{0x70000000, 70, 0x07000000},
                                           version_case{0x71000001, 71, 0x71000001},
                                           version_case{0x07010000, 71, 0x71000001},
                                           version_case{0x72090002, 72, 0x72090002},
                                           version_case{0x730A0003, 73, 0x730A0003},
                                           version_case{0x730B0003, 73, 0x730B0003},
                                           version_case{0x74000004, 74, 0x74000004},
                                           version_case{0x08000000, 74, 0x74000004}));

TEST(Versions, BelowSevenIsRefused)
{
    // 0x05000000 must throw rather than map to any level.
    EXPECT_THROW(tds_version::from_login(0x05000000), protocol_error);
}

// --- Requests -----------------------------------------------------------------------------

const tds_version v74 = tds_version::from_login(0x74000004);
// Shared by the request and token tests: v74 expects ALL_HEADERS on requests and 8-byte DONE
// counts, v71 expects neither.
const tds_version v71 = tds_version::from_login(0x71000001);

TEST(Requests, BatchWithHeadersAndChineseText)
{
    // Descriptor 7 travels in ALL_HEADERS, and the text, converted to UCS-2 by the builder, must
    // decode back to the same UTF-8.
    const auto batch = parse_sql_batch(build_batch("select N'\xE4\xB8\xAD\xE6\x96\x87'", 7), v74);
    EXPECT_EQ(batch.text, "select N'\xE4\xB8\xAD\xE6\x96\x87'");
    EXPECT_EQ(batch.headers.transaction_descriptor, 7u);
}

TEST(Requests, BatchBeforeSevenTwoHasNoHeaders)
{
    const std::string text = testing::ucs2("select 1");
    // At 7.1 the payload is bare UCS-2 text with no header block in front.
    const auto batch = parse_sql_batch(bytes(text.begin(), text.end()), v71);
    EXPECT_EQ(batch.text, "select 1");
}

TEST(Requests, MalformedHeadersAreRefused)
{
    const std::vector<bytes> cases = {
        {0x03, 0, 0, 0},                                  // total below its own size
        {0xFF, 0xFF, 0, 0},                               // total past the end
        {0x0A, 0, 0, 0, 0x02, 0, 0, 0, 0x02, 0},          // header length below 6
        {0x0A, 0, 0, 0, 0x10, 0, 0, 0, 0x02, 0},          // header longer than the block
        {0x16, 0, 0, 0, 0x12, 0, 0, 0, 0x02, 0, 1, 2, 3}, // truncated
    };
    for (const auto &c : cases)
        EXPECT_THROW(parse_sql_batch(c, v74), protocol_error);
    // A well-formed empty header block of 4 bytes followed by a single text byte is refused,
    // because UCS-2 text must have an even length.
    EXPECT_THROW(parse_sql_batch(bytes{0x04, 0, 0, 0, 0x41}, v74), protocol_error); // odd text
}

TEST(Requests, RpcByNameAndById)
{
    byte_builder by_id;
    by_id.append(build_batch(""));
    // 0xFFFF in the name-length slot switches to a procedure id, and id 10 must come back as
    // sp_executesql; two zero bytes follow the id.
    by_id.u16le(0xFFFF);
    by_id.u16le(10);
    by_id.u16le(0);
    EXPECT_EQ(parse_rpc(by_id.bytes, v74).procedure, "sp_executesql");

    byte_builder by_name;
    by_name.append(build_batch(""));
    // By name: a length of 7 UCS-2 characters, the 14 name bytes, then two zero bytes.
    by_name.u16le(7);
    by_name.append(testing::ucs2("sp_help"));
    by_name.u16le(0);
    EXPECT_EQ(parse_rpc(by_name.bytes, v74).procedure, "sp_help");

    // Dropping 6 bytes removes the trailing two bytes and the last two characters of the name, so
    // the declared length runs past the data.
    by_name.bytes.resize(by_name.bytes.size() - 6);
    EXPECT_THROW(parse_rpc(by_name.bytes, v74), protocol_error);
}

TEST(Requests, TransactionManagerAsPytdsSendsIt)
{
    byte_builder begin;
    begin.append(build_batch(""));
    begin.append(bytes{0x05, 0x00, 0x00, 0x00});
    const auto b = parse_tm_request(begin.bytes, v74);
    EXPECT_EQ(b.kind, tm_kind::begin);

    byte_builder commit;
    commit.append(build_batch("", 1));
    // build_batch("", 1) puts descriptor 1 in the headers, which the parsed commit must report
    // along with begin_new.
    commit.append(bytes{0x07, 0x00, 0x00, 0x01, 0x00, 0x00});
    const auto c = parse_tm_request(commit.bytes, v74);
    EXPECT_EQ(c.kind, tm_kind::commit);
    EXPECT_TRUE(c.begin_new);
    EXPECT_EQ(c.headers.transaction_descriptor, 1u);

    // With its last byte removed, the commit request is short and must throw.
    commit.bytes.pop_back();
    EXPECT_THROW(parse_tm_request(commit.bytes, v74), protocol_error);
}

// --- Tokens -------------------------------------------------------------------------------

template<typename F> bytes written(F &&f)
{
    // Runs f against a writer with 32767-byte packets and returns only the bodies, so token bytes
    // can be compared without packet headers.
    capture_output out;
    message_writer w(out, 32767);
    f(w);
    w.end_message();
    return out.payload();
}

TEST(Tokens, DoneCountWidthFollowsTheVersion)
{
    // At 7.4 the row count takes 8 bytes and the token 13; at 7.1 the count takes 4 bytes and the
    // token 9. The token byte also changes with done_kind.
    EXPECT_EQ(written([](auto &w) { write_done(w, done_kind::done, done_count, 3, v74); }),
              (bytes{0xFD, 0x10, 0x00, 0x00, 0x00, 3, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(written([](auto &w) { write_done(w, done_kind::done_proc, done_attn, 0, v71); }),
              (bytes{0xFE, 0x20, 0x00, 0x00, 0x00, 0, 0, 0, 0}));
}

TEST(Tokens, ErrorAndInfo)
{
    message m;
    m.number = 50000;
    m.state = 2;
    m.severity = 16;
    m.text = "x";
    m.line = 3;
    // At 7.4 the token is 21 bytes. It holds the number 50000 (0xC350) little-endian, state 2,
    // class 16, a counted UCS-2 text and server name, an empty procedure name and a 4-byte line
    // number.
    EXPECT_EQ(written([&](auto &w) { write_message(w, m, v74, "S"); }),
              (bytes{0xAA, 0x12, 0x00, 0x50, 0xC3, 0x00, 0x00, 0x02, 0x10, 0x01, 0x00,
                     'x',  0,    0x01, 'S',  0,    0x00, 0x03, 0,    0,    0}));
    m.severity = 10; // sent as INFO with class 0
    const bytes info = written([&](auto &w) { write_message(w, m, v71, "S"); });
    EXPECT_EQ(info[0], 0xAB);
    EXPECT_EQ(info[8], 0x00);
    EXPECT_EQ(info.size(), 19u); // 2-byte line number before 7.2
}

TEST(Tokens, TransactionEnvChanges)
{
    // Both tokens are 14 bytes and carry descriptor 1 as an 8-byte little-endian value. Begin
    // sends it as the new value before an empty old one; rollback sends it after an empty new
    // value.
    EXPECT_EQ(written([](auto &w) { write_env_transaction(w, tran_change::begin, 1); }),
              (bytes{0xE3, 0x0B, 0x00, 0x08, 0x08, 1, 0, 0, 0, 0, 0, 0, 0, 0x00}));
    EXPECT_EQ(written([](auto &w) { write_env_transaction(w, tran_change::rollback, 1); }),
              (bytes{0xE3, 0x0B, 0x00, 0x0A, 0x00, 0x08, 1, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(Tokens, LoginAckCarriesTheVersionBigEndian)
{
    const bytes b = written([](auto &w) { write_loginack(w, v71); });
    const bytes head = {0xAD, 0x32, 0x00, 0x01, 0x71, 0x00, 0x00, 0x01, 20};
    EXPECT_TRUE(std::equal(head.begin(), head.end(), b.begin()));
    // The declared length 0x32 makes 53 bytes in all; only the first 9 are compared exactly.
    EXPECT_EQ(b.size(), 3u + 0x32);
}

// --- Columns and values -------------------------------------------------------------------

const bytes chinese_collation = {0x04, 0x08, 0xD0, 0x00, 0x00};

struct column_case
{
    const char *name;
    column_info column;
    value cell;
    bytes type_info; // after UserType and Flags, before the name
    bytes cell_bytes;
    int version = 74;
};

column_info col(sql_type t, int length = 0, int precision = 0, int scale = 0)
{
    column_info c;
    c.type = t;
    c.length = length;
    c.precision = precision;
    c.scale = scale;
    return c;
}

class ColumnEncoding : public ::testing::TestWithParam<column_case>
{};

TEST_P(ColumnEncoding, TypeInfoAndValueAreByteExact)
{
    const auto &c = GetParam();
    // Only 74 and 71 appear in the cases; any other value would select 0x71000001.
    const tds_version version = tds_version::from_login(c.version == 74 ? 0x74000004 : 0x71000001);
    codepage_encoder gb("GB18030");
    // Character columns carry chinese_collation, and varchar text is converted to GB18030 through
    // gb.
    result_encoder enc(version, chinese_collation, gb);
    const bytes meta = written([&](auto &w) { enc.write_metadata(w, {c.column}); });
    const std::size_t head = version.wide_counts() ? 9 : 7; // token, count, user type, flags
    ASSERT_GT(meta.size(), head);
    // The last metadata byte is dropped: col() leaves the name empty, so that byte is the zero
    // name length.
    EXPECT_EQ(bytes(meta.begin() + static_cast<std::ptrdiff_t>(head), meta.end() - 1), c.type_info);
    const bytes row = written([&](auto &w) { enc.write_row(w, {c.cell}); });
    EXPECT_EQ(row[0], 0xD1);
    // After the 0xD1 row token there must be exactly one cell.
    EXPECT_EQ(bytes(row.begin() + 1, row.end()), c.cell_bytes);
}

// Appends the 5-byte collation that character types carry after their maximum length.
bytes with_collation(bytes head)
{
    head.insert(head.end(), chinese_collation.begin(), chinese_collation.end());
    return head;
}

bytes concat(bytes a, const bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const bytes text_pointer(25, 0x00);

// Money -10000 is 0xFFFFFFFFFFFFD8F0, sent as the high then the low 32-bit half, each
// little-endian. Decimal -3 at scale 2 becomes 300 (0x012C) after a sign byte, in 5 bytes for
// precision 5. Smalldatetime rounds 18000-tick minutes, so 18000*61+8999 stays at 61 and one tick
// short of a day rolls to day 2. Max nvarchar sends an 8-byte total, 4-byte chunk lengths and a
// zero terminator. Varchar lengths count GB18030 bytes.
INSTANTIATE_TEST_SUITE_P(
    Types,
    ColumnEncoding,
    ::testing::Values(
        column_case{"Int", col(sql_type::int_), std::int64_t{42}, {0x26, 4}, {4, 42, 0, 0, 0}},
        column_case{"IntNull", col(sql_type::int_), std::monostate{}, {0x26, 4}, {0}},
        column_case{"BigintNegative",
                    col(sql_type::bigint),
                    std::int64_t{-2},
                    {0x26, 8},
                    {8, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        column_case{"Smallint",
                    col(sql_type::smallint),
                    std::int64_t{-32768},
                    {0x26, 2},
                    {2, 0x00, 0x80}},
        column_case{"Tinyint", col(sql_type::tinyint), std::int64_t{255}, {0x26, 1}, {1, 0xFF}},
        column_case{"Bit", col(sql_type::bit), std::int64_t{1}, {0x68, 1}, {1, 1}},
        column_case{"Float", col(sql_type::float_), 1.5, {0x6D, 8}, {8, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}},
        column_case{"Real", col(sql_type::real), 1.5, {0x6D, 4}, {4, 0, 0, 0xC0, 0x3F}},
        column_case{"MoneyNegative",
                    col(sql_type::money),
                    std::int64_t{-10000},
                    {0x6E, 8},
                    {8, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0, 0xD8, 0xFF, 0xFF}},
        column_case{"MoneyLarge",
                    col(sql_type::money),
                    std::int64_t{922337203685477},
                    {0x6E, 8},
                    {8, 0xDC, 0x46, 0x03, 0x00, 0x65, 0x88, 0x63, 0x5D}},
        column_case{"Smallmoney",
                    col(sql_type::smallmoney),
                    std::int64_t{10000},
                    {0x6E, 4},
                    {4, 0x10, 0x27, 0, 0}},
        column_case{"DecimalNegative",
                    col(sql_type::decimal, 0, 12, 2),
                    decimal_value{true, 12345},
                    {0x6A, 9, 12, 2},
                    {9, 0, 0x39, 0x30, 0, 0, 0, 0, 0, 0}},
        column_case{"NumericWide",
                    col(sql_type::numeric, 0, 38, 0),
                    decimal_value{false, 1},
                    {0x6C, 17, 38, 0},
                    {17, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        column_case{"DecimalFromInteger",
                    col(sql_type::decimal, 0, 5, 2),
                    std::int64_t{-3},
                    {0x6A, 5, 5, 2},
                    {5, 0, 0x2C, 0x01, 0, 0}},
        column_case{"Datetime",
                    col(sql_type::datetime),
                    datetime_value{-53690, 1},
                    {0x6F, 8},
                    {8, 0x46, 0x2E, 0xFF, 0xFF, 1, 0, 0, 0}},
        column_case{"Smalldatetime",
                    col(sql_type::smalldatetime),
                    datetime_value{1, 18000 * 61 + 8999},
                    {0x6F, 4},
                    {4, 1, 0, 61, 0}},
        column_case{"SmalldatetimeRoundsUp",
                    col(sql_type::smalldatetime),
                    datetime_value{1, 18000 * 1440 - 1},
                    {0x6F, 4},
                    {4, 2, 0, 0, 0}},
        column_case{"Varchar",
                    col(sql_type::varchar, 10),
                    std::string("abc"),
                    with_collation({0xA7, 10, 0}),
                    {3, 0, 'a', 'b', 'c'}},
        column_case{"VarcharChinese",
                    col(sql_type::varchar, 10),
                    std::string("\xE4\xB8\xAD"),
                    with_collation({0xA7, 10, 0}),
                    {2, 0, 0xD6, 0xD0}},
        column_case{"Char",
                    col(sql_type::char_, 3),
                    std::string("ab "),
                    with_collation({0xAF, 3, 0}),
                    {3, 0, 'a', 'b', ' '}},
        column_case{"VarcharNull",
                    col(sql_type::varchar, 10),
                    std::monostate{},
                    with_collation({0xA7, 10, 0}),
                    {0xFF, 0xFF}},
        column_case{"Varchar8000",
                    col(sql_type::varchar, 8000),
                    std::string(8000, 'x'),
                    with_collation({0xA7, 0x40, 0x1F}),
                    concat({0x40, 0x1F}, bytes(8000, 'x'))},
        column_case{"Nvarchar",
                    col(sql_type::nvarchar, 5),
                    std::string("\xE4\xB8\xAD"
                                "a"),
                    with_collation({0xE7, 10, 0}),
                    {4, 0, 0x2D, 0x4E, 'a', 0}},
        column_case{"Nchar",
                    col(sql_type::nchar, 2),
                    std::string("ab"),
                    with_collation({0xEF, 4, 0}),
                    {4, 0, 'a', 0, 'b', 0}},
        column_case{"NvarcharMaxPlp",
                    col(sql_type::nvarchar, -1),
                    std::string("ab"),
                    with_collation({0xE7, 0xFF, 0xFF}),
                    {4, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 'a', 0, 'b', 0, 0, 0, 0, 0}},
        column_case{"NvarcharMaxEmpty",
                    col(sql_type::nvarchar, -1),
                    std::string(),
                    with_collation({0xE7, 0xFF, 0xFF}),
                    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        column_case{"VarbinaryMaxNull",
                    col(sql_type::varbinary, -1),
                    std::monostate{},
                    {0xA5, 0xFF, 0xFF},
                    bytes(8, 0xFF)},
        column_case{"NvarcharMaxAsNtextAt71",
                    col(sql_type::nvarchar, -1),
                    std::string("a"),
                    concat(with_collation({0x63, 0xFE, 0xFF, 0xFF, 0x7F}), {0, 0}),
                    concat(concat({0x10}, bytes(24, 0)), {2, 0, 0, 0, 'a', 0}),
                    71},
        column_case{"Text",
                    col(sql_type::text),
                    std::string("a"),
                    concat(with_collation({0x23, 0xFF, 0xFF, 0xFF, 0x7F}), {0}),
                    concat(concat({0x10}, bytes(24, 0)), {1, 0, 0, 0, 'a'})},
        column_case{"ImageNull",
                    col(sql_type::image),
                    std::monostate{},
                    {0x22, 0xFF, 0xFF, 0xFF, 0x7F, 0},
                    {0}},
        column_case{"Varbinary",
                    col(sql_type::varbinary, 4),
                    std::vector<std::uint8_t>{1, 2},
                    {0xA5, 4, 0},
                    {2, 0, 1, 2}},
        column_case{"Binary",
                    col(sql_type::binary, 2),
                    std::vector<std::uint8_t>{0, 0xFF},
                    {0xAD, 2, 0},
                    {2, 0, 0, 0xFF}},
        column_case{"GuidFromText",
                    col(sql_type::uniqueidentifier),
                    std::string("6F9619FF-8B86-D011-B42D-00C04FC964FF"),
                    {0x24, 16},
                    {16,
                     0xFF,
                     0x19,
                     0x96,
                     0x6F,
                     0x86,
                     0x8B,
                     0x11,
                     0xD0,
                     0xB4,
                     0x2D,
                     0x00,
                     0xC0,
                     0x4F,
                     0xC9,
                     0x64,
                     0xFF}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ColumnEncoding, NamesAndNullabilityInMetadata)
{
    codepage_encoder gb("GB18030");
    result_encoder enc(v74, chinese_collation, gb);
    column_info a = col(sql_type::int_);
    a.name = "\xE5\x90\x8D"; // 名
    a.nullable = false;
    column_info b = col(sql_type::bit);
    const bytes meta = written([&](auto &w) { enc.write_metadata(w, {a, b}); });
    // Column a is not nullable, so its flags are 0x00 0x00, and its one-character name goes out as
    // length 1 plus two UCS-2 bytes. Column b keeps the default, nullable with flags 0x01 0x00,
    // and has an empty name; user types are 4 zero bytes at 7.4.
    EXPECT_EQ(meta, (bytes{0x81, 2,    0, 0, 0, 0, 0,    0x00, 0x00, 0x26, 4, 1,
                           0x0D, 0x54, 0, 0, 0, 0, 0x01, 0x00, 0x68, 1,    0}));
}

TEST(ColumnEncoding, Latin1VarcharUsesCp1252)
{
    codepage_encoder latin("CP1252");
    std::string out;
    latin.convert("caf\xC3\xA9 \xE4\xB8\xAD", out); // é is 0xE9; 中 does not exist there
    // A character that does not exist in the code page becomes '?'.
    EXPECT_EQ(out, "caf\xE9 ?");
}

} // namespace
} // namespace qts::tds
