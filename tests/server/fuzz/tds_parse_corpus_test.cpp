// The fuzz target's parsers over a fixed, generated set of valid and mutated client
// messages, so every build exercises them without clang or libFuzzer.

#include <gtest/gtest.h>

#include "mutations.h"
#include "parse_input.h"

namespace qts::tds {
namespace {

using testing::mutate;
using testing::seeds;
using bytes = std::vector<std::uint8_t>;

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
