#pragma once

// Valid client messages and deterministic mutations of them: the fixed corpus every build
// runs through the parsers, and what the hostile-client test sends to a live server.

#include <random>
#include <vector>

#include "tds_builders.h"

namespace qts::tds::testing {

inline std::vector<std::vector<std::uint8_t>> seeds()
{
    using bytes = std::vector<std::uint8_t>;
    login7_fields utf8;
    utf8.feature_utf8 = true;
    login7_fields old;
    old.version = 0x71000001;
    const auto with_headers = [](bytes tail) {
        bytes b = build_batch("");
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    return {
        packetize(18, build_prelogin()),
        packetize(16, build_login7({})),
        packetize(16, build_login7(utf8), 100),
        packetize(16, build_login7(old)),
        packetize(1, build_batch("select 1; waitfor delay '00:00:01'")),
        packetize(1, build_batch("select * from generate_rows(20)")),
        packetize(14, with_headers({0x07, 0x00, 0x00, 0x01, 0x00, 0x00})),
        packetize(3, with_headers({0xFF, 0xFF, 0x0A, 0x00, 0x00, 0x00})),
        {6, 1, 0, 8, 0, 0, 1, 0},
    };
}

// One to four random edits: bit flips, truncation, length-sized overwrites, insertions.
inline std::vector<std::uint8_t> mutate(std::vector<std::uint8_t> b, std::mt19937 &rng)
{
    std::uniform_int_distribution<int> pick(0, 5);
    const int rounds = 1 + static_cast<int>(rng() % 4);
    for (int r = 0; r < rounds && !b.empty(); ++r) {
        const std::size_t at = std::uniform_int_distribution<std::size_t>(0, b.size() - 1)(rng);
        switch (pick(rng)) {
        case 0:
            b[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
            break;
        case 1:
            b.resize(at);
            break;
        case 2:
            b[at] = 0xFF;
            break;
        case 3:
            // Lengths and offsets are 2 or 4 bytes: make one huge.
            for (std::size_t k = at; k < std::min(b.size(), at + 4); ++k)
                b[k] = static_cast<std::uint8_t>(rng());
            break;
        case 4:
            b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(rng()));
            break;
        default:
            b[at] = 0x00;
            break;
        }
    }
    return b;
}

} // namespace qts::tds::testing
