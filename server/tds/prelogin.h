#pragma once

// PRELOGIN: the client's option table and the server's reply (no TLS: ENCRYPT_NOT_SUP).

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qts::tds {

struct prelogin_request
{
    std::optional<std::uint8_t> encryption;
    bool mars = false;
};

inline constexpr std::uint8_t encrypt_off = 0;
inline constexpr std::uint8_t encrypt_on = 1;
inline constexpr std::uint8_t encrypt_not_sup = 2;
inline constexpr std::uint8_t encrypt_req = 3;

// Throws protocol_error when an option points outside the payload or the table has no end.
prelogin_request parse_prelogin(std::span<const std::uint8_t> payload);

// Payload of the reply: VERSION, ENCRYPTION = NOT_SUP, INSTOPT 0, THREADID empty, MARS 0.
std::vector<std::uint8_t> prelogin_reply();

} // namespace qts::tds
