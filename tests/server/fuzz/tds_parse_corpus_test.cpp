// The fuzz target's parsers over a fixed, generated set of valid and mutated client
// messages, so every build exercises them without clang or libFuzzer.

#include <random>

#include <gtest/gtest.h>

#include "parse_input.h"
#include "tds_builders.h"

namespace qts::tds {
namespace {

using bytes = std::vector<std::uint8_t>;

std::vector<bytes> seeds()
{
    using namespace testing;
    login7_fields utf8;
    utf8.feature_utf8 = true;
    login7_fields old;
    old.version = 0x71000001;
    std::vector<bytes> s = {
        packetize(18, build_prelogin()),
        packetize(16, build_login7({})),
        packetize(16, build_login7(utf8), 100),
        packetize(16, build_login7(old)),
        packetize(1, build_batch("select 1; waitfor delay '00:00:01'")),
        packetize(14,
                  [] {
                      bytes b = build_batch("");
                      b.insert(b.end(), {0x07, 0x00, 0x00, 0x01, 0x00, 0x00});
                      return b;
                  }()),
        packetize(3,
                  [] {
                      bytes b = build_batch("");
                      b.insert(b.end(), {0xFF, 0xFF, 0x0A, 0x00, 0x00, 0x00});
                      return b;
                  }()),
        {6, 1, 0, 8, 0, 0, 1, 0},
    };
    return s;
}

bytes mutate(bytes b, std::mt19937 &rng)
{
    std::uniform_int_distribution<int> pick(0, 5);
    const auto at
        = [&] { return std::uniform_int_distribution<std::size_t>(0, b.size() - 1)(rng); };
    const int rounds = 1 + static_cast<int>(rng() % 4);
    for (int r = 0; r < rounds && !b.empty(); ++r) {
        switch (pick(rng)) {
        case 0:
            b[at()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
            break;
        case 1:
            b.resize(at());
            break;
        case 2:
            b[at()] = 0xFF;
            break;
        case 3: {
            // Lengths and offsets are 2 or 4 bytes: make one huge.
            const std::size_t i = at();
            for (std::size_t k = i; k < std::min(b.size(), i + 4); ++k)
                b[k] = static_cast<std::uint8_t>(rng());
            break;
        }
        case 4:
            b.insert(b.begin() + static_cast<std::ptrdiff_t>(at()),
                     static_cast<std::uint8_t>(rng()));
            break;
        default:
            b[at()] = 0x00;
            break;
        }
    }
    return b;
}

TEST(ParseCorpus, ValidAndMutatedInputsNeverCrash)
{
    std::mt19937 rng(20261214); // fixed: the same inputs on every run
    const auto s = seeds();
    int inputs = 0;
    for (const auto &seed : s) {
        fuzzing::parse_input(seed.data(), seed.size());
        for (int i = 0; i < 3000; ++i, ++inputs) {
            const bytes m = mutate(seed, rng);
            ASSERT_NO_THROW(fuzzing::parse_input(m.data(), m.size()));
        }
    }
    EXPECT_EQ(inputs, 3000 * static_cast<int>(s.size()));
}

} // namespace
} // namespace qts::tds
