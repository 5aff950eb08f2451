/*
 * Serializes the server's reply tokens: LOGINACK, ENVCHANGE, the feature acknowledgement,
 * INFO/ERROR, DONE and RETURNSTATUS. Most bodies are built in a std::string with little-endian
 * helpers and length-prefixed UCS-2 strings. They are then passed to write_sized, which writes the
 * token byte and a 2-byte body length first. DONE, RETURNSTATUS and the feature acknowledgement go
 * straight to the writer.
 */
#include "tokens.h"

#include <algorithm>

#include "text.h"

namespace qts::tds {

namespace {

enum : std::uint8_t {
    token_return_status = 0x79,
    token_error = 0xAA,
    token_info = 0xAB,
    token_loginack = 0xAD,
    token_feature_ext_ack = 0xAE,
    token_envchange = 0xE3,
    token_done = 0xFD,
    token_done_proc = 0xFE,
    token_done_in_proc = 0xFF,
};

constexpr std::uint8_t interface_sql_tsql = 1;
constexpr std::uint8_t feature_utf8 = 0x0A;

// Appends a length-prefixed UCS-2 string, cut at max_units UTF-16 units.
void append_varchar(std::string &out, std::string_view utf8, std::size_t max_units, int prefix_bytes)
{
    std::string ucs2;
    utf8_to_ucs2le(utf8, ucs2);
    // The limit counts UTF-16 units; the whole string is converted first so that surrogate pairs
    // can be seen at the cut.
    std::size_t units = std::min(ucs2.size() / 2, max_units);
    // Never leave half of a surrogate pair at the cut.
    if (units > 0 && units < ucs2.size() / 2) {
        // Byte 2 × units − 1 is the high byte of the last kept unit. D8 to DB there means a high
        // surrogate whose low half would be cut off, so that unit is dropped too. A cut at 255
        // with a pair at units 255–256 keeps 254.
        const auto high = static_cast<unsigned char>(ucs2[2 * units - 1]);
        if (high >= 0xD8 && high <= 0xDB)
            --units;
    }
    // The prefix counts units, not bytes: one byte for B_VARCHAR, two little-endian bytes for
    // US_VARCHAR.
    out.push_back(static_cast<char>(units));
    if (prefix_bytes == 2)
        out.push_back(static_cast<char>(units >> 8));
    out.append(ucs2, 0, units * 2);
}

void put_u16(std::string &out, std::uint16_t v)
{
    out.push_back(static_cast<char>(v));
    out.push_back(static_cast<char>(v >> 8));
}

void put_u32(std::string &out, std::uint32_t v)
{
    put_u16(out, static_cast<std::uint16_t>(v));
    put_u16(out, static_cast<std::uint16_t>(v >> 16));
}

// A token made of a 2-byte length and a body.
void write_sized(message_writer &w, std::uint8_t token, const std::string &body)
{
    w.u8(token);
    // The length is cast to 16 bits, so a body must stay under 65536 bytes.
    w.u16le(static_cast<std::uint16_t>(body.size()));
    w.put(body.data(), body.size());
}

} // namespace

void append_b_varchar(std::string &out, std::string_view utf8)
{
    append_varchar(out, utf8, 0xFF, 1);
}

void append_us_varchar(std::string &out, std::string_view utf8, std::size_t max_units)
{
    append_varchar(out, utf8, std::min<std::size_t>(max_units, 0xFFFF), 2);
}

void write_loginack(message_writer &w, const tds_version &version)
{
    std::string body;
    body.push_back(static_cast<char>(interface_sql_tsql));
    for (int shift = 24; shift >= 0; shift -= 8)
        body.push_back(static_cast<char>(version.wire >> shift));
    append_b_varchar(body, "Microsoft SQL Server");
    // 15.0.2000: the version PRELOGIN announced.
    body.append({15, 0, 0x07, static_cast<char>(0xD0)});
    write_sized(w, token_loginack, body);
}

void write_env_text(message_writer &w,
                    env_type type,
                    std::string_view new_value,
                    std::string_view old_value)
{
    std::string body;
    body.push_back(static_cast<char>(type));
    append_b_varchar(body, new_value);
    append_b_varchar(body, old_value);
    write_sized(w, token_envchange, body);
}

void write_env_collation(message_writer &w, std::span<const std::uint8_t> collation)
{
    std::string body;
    body.push_back(static_cast<char>(env_type::collation));
    // One length byte and the collation bytes, then a zero length for the empty old value.
    body.push_back(static_cast<char>(collation.size()));
    body.append(collation.begin(), collation.end());
    body.push_back('\0');
    write_sized(w, token_envchange, body);
}

void write_env_transaction(message_writer &w, tran_change change, std::uint64_t descriptor)
{
    std::string body;
    std::string value;
    // The descriptor is sent as 8 little-endian bytes, so descriptor 1 becomes 01 followed by
    // seven zero bytes.
    put_u32(value, static_cast<std::uint32_t>(descriptor));
    put_u32(value, static_cast<std::uint32_t>(descriptor >> 32));
    switch (change) {
    case tran_change::begin:
        body.push_back(static_cast<char>(env_type::begin_transaction));
        body.push_back(8);
        body += value;
        // For begin, the 8-byte value is the new value and the old value is empty; commit and
        // rollback swap the two.
        body.push_back('\0');
        break;
    case tran_change::commit:
    case tran_change::rollback:
        body.push_back(static_cast<char>(change == tran_change::commit
                                             ? env_type::commit_transaction
                                             : env_type::rollback_transaction));
        body.push_back('\0');
        body.push_back(8);
        body += value;
        break;
    }
    write_sized(w, token_envchange, body);
}

void write_env_reset(message_writer &w)
{
    write_sized(w,
                token_envchange,
                std::string{static_cast<char>(env_type::reset_connection), 0, 0});
}

void write_feature_ext_ack_utf8(message_writer &w)
{
    // UTF-8 acknowledged as "not used": varchar data travels in the collation's code page.
    const std::uint8_t ack[] = {token_feature_ext_ack, feature_utf8, 1, 0, 0, 0, 0, 0xFF};
    w.put(ack, sizeof ack);
}

void write_message(message_writer &w,
                   const message &m,
                   const tds_version &version,
                   std::string_view server_name)
{
    // Severity 10 is still INFO, sent with class 0; severity 11 and above goes out as ERROR with
    // the severity as its class.
    const bool error = m.severity > 10;
    std::string body;
    put_u32(body, static_cast<std::uint32_t>(m.number));
    body.push_back(static_cast<char>(m.state));
    body.push_back(static_cast<char>(error ? m.severity : 0));
    // Leave room for the rest of the token inside its 2-byte length.
    append_us_varchar(body, m.text, 30000);
    append_b_varchar(body, server_name);
    append_b_varchar(body, m.procedure);
    // The line number takes 4 bytes when the version uses wide counts and 2 bytes otherwise, where
    // the cast truncates it.
    if (version.wide_counts())
        put_u32(body, static_cast<std::uint32_t>(m.line));
    else
        put_u16(body, static_cast<std::uint16_t>(m.line));
    write_sized(w, error ? token_error : token_info, body);
}

void write_done(message_writer &w,
                done_kind kind,
                std::uint16_t status,
                std::uint64_t count,
                const tds_version &version)
{
    // Any kind other than done and done_proc writes DONEINPROC.
    const std::uint8_t token = kind == done_kind::done        ? token_done
                               : kind == done_kind::done_proc ? token_done_proc
                                                              : token_done_in_proc;
    w.u8(token);
    w.u16le(status);
    w.u16le(0); // current command: clients ignore it
    // The row count takes 8 bytes in versions with wide counts and 4 otherwise.
    if (version.wide_counts())
        w.u64le(count);
    else
        w.u32le(static_cast<std::uint32_t>(count));
}

void write_return_status(message_writer &w, std::int32_t status)
{
    w.u8(token_return_status);
    // A negative status goes out as its two's-complement bits.
    w.u32le(static_cast<std::uint32_t>(status));
}

} // namespace qts::tds
