#pragma once

#include <cstddef>
#include <cstdint>

namespace qts::tds::fuzzing {

// Runs one input through every request parser the server exposes to a client: as a byte
// stream through packet reassembly, and as the payload of each message type. A parser may
// refuse (protocol_error); anything else escaping, or a crash, is a bug.
void parse_input(const std::uint8_t *data, std::size_t size);

} // namespace qts::tds::fuzzing
