// libFuzzer entry for the request parsers (built with -DQORVANE_FUZZ=ON and clang).

#include <cstddef>
#include <cstdint>

#include "parse_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    qts::tds::fuzzing::parse_input(data, size);
    return 0;
}
