#pragma once

// LOGIN7: the client's login record, its TDS version and what the server answers with.

#include <cstdint>
#include <span>
#include <string>

namespace qts::tds {

// The protocol level a session speaks, from the version the client asked for.
struct tds_version
{
    int level = 74;                  // 70, 71, 72, 73, 74
    std::uint32_t wire = 0x74000004; // the value LOGINACK carries (big-endian on the wire)

    // Maps the LOGIN7 TDSVersion field; throws protocol_error below 7.0.
    static tds_version from_login(std::uint32_t requested);

    bool has_collation() const { return level >= 71; }
    bool has_all_headers() const { return level >= 72; }
    bool has_plp() const { return level >= 72; }
    bool wide_counts() const { return level >= 72; } // 8-byte row counts, 4-byte user type
};

struct login7
{
    std::uint32_t requested_version = 0;
    std::uint32_t packet_size = 0;
    std::uint8_t option_flags1 = 0;
    std::uint8_t option_flags2 = 0;
    std::uint8_t type_flags = 0;
    std::uint8_t option_flags3 = 0;
    std::string host_name;
    std::string user_name;
    std::string password;
    std::string app_name;
    std::string server_name;
    std::string library_name;
    std::string language;
    std::string database;
    bool integrated_security = false; // fIntSecurity or an SSPI blob
    bool utf8_requested = false;      // FeatureExt UTF8_SUPPORT
};

// Undoes the password obfuscation of LOGIN7 (each byte: XOR 0xA5, then swap nibbles).
std::string decode_password(std::span<const std::uint8_t> bytes);
// The obfuscation a client applies (for tests and the fuzzer's generated logins).
std::uint8_t encode_password_byte(std::uint8_t b);

// Throws protocol_error on a record that is truncated or points outside itself.
login7 parse_login7(std::span<const std::uint8_t> payload);

} // namespace qts::tds
