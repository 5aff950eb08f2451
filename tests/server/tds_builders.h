/*
 * Builds the bytes a TDS client sends: UCS-2 text, a LOGIN7 payload from a field struct, packet
 * framing, an SQL batch with a transaction header, and a fixed PRELOGIN payload. build_login7
 * writes the fixed part into a byte_builder and the variable strings into a separate string, so
 * each recorded offset is the fixed size plus the data written so far. At the end the two parts
 * are joined and the total length is patched in. packetize wraps any of these payloads in 8-byte
 * packet headers.
 */
#pragma once

// What a client would send, built byte by byte for the codec tests and the fuzz corpus.

#include <cstdint>
#include <string>
#include <vector>

#include "bytes.h"
#include "login7.h"
#include "text.h"

namespace qts::tds::testing {

// Converts UTF-8 through utf8_to_ucs2le and returns the result as a byte string with two bytes per
// code unit, little-endian.
inline std::string ucs2(const std::string &utf8)
{
    std::string out;
    utf8_to_ucs2le(utf8, out);
    return out;
}

// Inputs for build_login7; the defaults request 0x74000004 with a user and password set, no SSPI
// data and no feature block.
struct login7_fields
{
    std::uint32_t version = 0x74000004;
    std::uint32_t packet_size = 4096;
    std::uint8_t flags2 = 0x03;
    std::uint8_t flags3 = 0x00;
    std::string host = "client";
    std::string user = "qtest";
    std::string password = "secret";
    std::string app = "TSQL";
    std::string server = "127.0.0.1";
    std::string library = "TDS-Library";
    std::string language;
    std::string database = "master";
    std::vector<std::uint8_t> sspi;
    bool feature_utf8 = false;
};

// A LOGIN7 payload laid out as FreeTDS lays it out (fixed part of 94 bytes at 7.2+).
inline std::vector<std::uint8_t> build_login7(const login7_fields &f)
{
    // The top byte of version picks the layout. 0x74000004 gives 0x74 and a 94-byte fixed part,
    // 0x71000001 gives 0x71 and 86 bytes, and 0x08 also selects the 94-byte layout.
    const bool wide = (f.version >> 24) >= 0x72 || (f.version >> 24) == 0x08;
    const std::size_t fixed = wide ? 94 : 86;
    byte_builder head;
    std::string data;
    // Offsets are absolute within the payload and the first string lands at fixed. With the
    // defaults, host sits at 94 and user, after host's 12 bytes, sits at 106.
    const auto offset = [&] { return static_cast<std::uint16_t>(fixed + data.size()); };
    // Each text field adds an offset and a length counted in UCS-2 characters, not bytes. The
    // password is masked byte by byte after the UCS-2 conversion, so the masking covers the zero
    // high bytes too.
    const auto text_field = [&](const std::string &s, bool password = false) {
        std::string u = ucs2(s);
        if (password)
            for (auto &c : u)
                c = static_cast<char>(encode_password_byte(static_cast<std::uint8_t>(c)));
        head.u16le(offset());
        head.u16le(static_cast<std::uint16_t>(u.size() / 2));
        data += u;
    };
    head.u32le(0); // length, patched below
    head.u32le(f.version);
    head.u32le(f.packet_size);
    head.u32le(7);
    head.u32le(1234);
    head.u32le(0);
    head.u8(0xE0);
    head.u8(f.flags2);
    head.u8(0);
    // feature_utf8 sets bit 0x10 in the fourth flag byte, on top of whatever flags3 holds.
    head.u8(static_cast<std::uint8_t>(f.flags3 | (f.feature_utf8 ? 0x10 : 0)));
    head.u32le(0);
    head.u32le(0x0804);
    text_field(f.host);
    text_field(f.user);
    text_field(f.password, true);
    text_field(f.app);
    text_field(f.server);
    // Extension: a DWORD pointing at the feature block at the very end.
    std::size_t extension_at = 0;
    // The extension field points at a 4-byte placeholder in data. Its position is kept so the real
    // block offset can be written once all the other data is in place.
    if (f.feature_utf8) {
        head.u16le(offset());
        head.u16le(4);
        extension_at = data.size();
        data.append(4, '\0');
    } else {
        head.u16le(0);
        head.u16le(0);
    }
    text_field(f.library);
    text_field(f.language);
    text_field(f.database);
    for (int i = 0; i < 6; ++i)
        head.u8(0);
    // Unlike the text fields, the SSPI length is in bytes. With an empty blob, the offset still
    // points at the current end of data.
    head.u16le(offset());
    head.u16le(static_cast<std::uint16_t>(f.sspi.size()));
    data.append(f.sspi.begin(), f.sspi.end());
    head.u16le(offset()); // attach db file
    head.u16le(0);
    // Only the wide layout has the change-password field and the four extra bytes that bring the
    // fixed part from 86 to 94 bytes.
    if (wide) {
        head.u16le(offset()); // change password
        head.u16le(0);
        head.u32le(0);
    }
    if (f.feature_utf8) {
        // The block starts after every variable field, SSPI included, and its absolute offset is
        // stored little-endian into the placeholder.
        const std::uint32_t block = static_cast<std::uint32_t>(fixed + data.size());
        for (int k = 0; k < 4; ++k)
            data[extension_at + k] = static_cast<char>(block >> (8 * k));
        data += std::string("\x0A\x01\x00\x00\x00\x01\xFF", 7);
    }
    head.append(data);
    // The first four bytes receive the length of the whole payload, fixed part plus data.
    head.patch_u32le(0, static_cast<std::uint32_t>(head.bytes.size()));
    return head.bytes;
}

// The packets of one client message, split into bodies of at most chunk bytes.
inline std::vector<std::uint8_t> packetize(std::uint8_t type,
                                           const std::vector<std::uint8_t> &payload,
                                           std::size_t chunk = 4088,
                                           std::uint8_t last_status = 0x01)
{
    byte_builder out;
    std::size_t pos = 0;
    // A do-while loop, so an empty payload still yields one header-only packet of length 8, marked
    // last.
    do {
        // With 10000 bytes and chunk 4088 the bodies are 4088, 4088 and 1824. For a nonempty
        // payload chunk must be nonzero, or pos never advances.
        const std::size_t n = std::min(chunk, payload.size() - pos);
        const bool last = pos + n == payload.size();
        out.u8(type);
        out.u8(last ? last_status : 0);
        // The length field is big-endian and includes the 8-byte header. Every packet gets 1 in
        // the byte after the two zero bytes, whatever its position.
        out.u16be(static_cast<std::uint16_t>(n + 8));
        out.u16be(0);
        out.u8(1);
        out.u8(0);
        out.append(std::span(payload.data() + pos, n));
        pos += n;
    } while (pos < payload.size());
    return out.bytes;
}

// ALL_HEADERS with a transaction descriptor, then the text: a 7.2+ SQL batch.
inline std::vector<std::uint8_t> build_batch(const std::string &sql, std::uint64_t descriptor = 0)
{
    byte_builder b;
    // The ALL_HEADERS total of 22 is its own 4 bytes plus one 18-byte header: a 4-byte length, a
    // 2-byte type, the 8-byte descriptor and a final 4-byte word of 1. The UCS-2 text follows with
    // no length prefix.
    b.u32le(22);
    b.u32le(18);
    b.u16le(2);
    b.u64le(descriptor);
    b.u32le(1);
    b.append(ucs2(sql));
    return b.bytes;
}

// A fixed PRELOGIN payload, returned as a new vector on each call; the Prelogin tests check what
// it parses to.
inline std::vector<std::uint8_t> build_prelogin()
{
    return {0x00, 0x00, 0x1A, 0x00, 0x06, 0x01, 0x00, 0x20, 0x00, 0x01, 0x02, 0x00, 0x21,
            0x00, 0x0C, 0x03, 0x00, 0x2D, 0x00, 0x04, 0x04, 0x00, 0x31, 0x00, 0x01, 0xFF,
            0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 'M',  'S',  'S',  'Q',  'L',  'S',
            'e',  'r',  'v',  'e',  'r',  0x00, 0x01, 0x02, 0x03, 0x04, 0x00};
}

} // namespace qts::tds::testing
