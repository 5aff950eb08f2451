/*
 * Pushes arbitrary bytes through the TDS request parsers in two passes. The first pass treats the
 * input as a packet stream fed to a message_assembler in two halves, so reassembly must carry
 * partial state across feeds. The second pass uses the first byte to pick a parser for the rest.
 * Every parse runs inside refusal_allowed.
 */
#include "parse_input.h"

#include <span>

#include "bytes.h"
#include "login7.h"
#include "packet.h"
#include "prelogin.h"
#include "requests.h"

namespace qts::tds::fuzzing {

namespace {

// Only protocol_error is swallowed, as an ordinary refusal; any other exception propagates so the
// fuzzer or the corpus test sees it.
template<typename F> void refusal_allowed(F &&parse)
{
    try {
        parse();
    } catch (const protocol_error &) {
    }
}

void parse_payload(packet_type type, std::span<const std::uint8_t> payload)
{
    // The version decides whether ALL_HEADERS comes first, so try both layouts.
    for (const std::uint32_t version : {0x71000001u, 0x74000004u}) {
        const auto v = tds_version::from_login(version);
        switch (type) {
        case packet_type::sql_batch:
            refusal_allowed([&] { parse_sql_batch(payload, v); });
            break;
        case packet_type::rpc:
            refusal_allowed([&] { parse_rpc(payload, v); });
            break;
        case packet_type::transaction_manager:
            refusal_allowed([&] { parse_tm_request(payload, v); });
            break;
        default:
            break;
        }
    }
    if (type == packet_type::prelogin)
        refusal_allowed([&] { parse_prelogin(payload); });
    // The requested version comes straight from client bytes, so it is also passed to
    // tds_version::from_login, which the request parsers above call only with fixed values.
    if (type == packet_type::login7)
        refusal_allowed([&] {
            const auto login = parse_login7(payload);
            tds_version::from_login(login.requested_version);
        });
}

} // namespace

void parse_input(const std::uint8_t *data, std::size_t size)
{
    const std::span<const std::uint8_t> input(data, size);
    // As a stream of packets, fed in two pieces to exercise "need more input".
    refusal_allowed([&] {
        message_assembler assembler(1u << 20);
        // An odd size puts the extra byte in the second feed, e.g. 9 bytes split 4 and 5.
        const std::size_t half = size / 2;
        assembler.feed(input.first(half));
        while (auto m = assembler.next())
            parse_payload(m->type, m->payload);
        assembler.feed(input.subspan(half));
        while (auto m = assembler.next())
            parse_payload(m->type, m->payload);
    });
    // As a bare payload, the first byte choosing the parser.
    if (size > 0) {
        static constexpr packet_type types[] = {packet_type::sql_batch,
                                                packet_type::rpc,
                                                packet_type::transaction_manager,
                                                packet_type::prelogin,
                                                packet_type::login7};
        // data[0] % 5 picks the parser, e.g. 0x07 gives index 2, the transaction manager; the
        // remaining bytes, possibly none, are the payload.
        parse_payload(types[data[0] % std::size(types)], input.subspan(1));
    }
}

} // namespace qts::tds::fuzzing
