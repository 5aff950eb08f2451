/*
 * Reads the encryption and MARS choices out of a client's PRELOGIN option table and builds the
 * server's fixed reply. Both sides use the same layout: five-byte entries (token, big-endian
 * offset, big-endian length), a terminator, then the option data.
 */
#include "prelogin.h"

#include "bytes.h"

namespace qts::tds {

namespace {

enum : std::uint8_t {
    opt_version = 0,
    opt_encryption = 1,
    opt_instopt = 2,
    opt_threadid = 3,
    opt_mars = 4,
    opt_terminator = 0xFF,
};

// The client table has at most a handful of entries; anything longer is not a PRELOGIN.
constexpr int max_options = 64;

} // namespace

prelogin_request parse_prelogin(std::span<const std::uint8_t> payload)
{
    prelogin_request request;
    byte_reader table(payload);
    for (int count = 0;; ++count) {
        if (count > max_options)
            throw protocol_error("PRELOGIN option table has no end");
        const std::uint8_t token = table.u8();
        if (token == opt_terminator)
            break;
        const std::size_t offset = table.u16be();
        const std::size_t length = table.u16be();
        // Offsets count from the start of the payload, not from the entry, so each value is read
        // by a fresh reader over the whole payload.
        byte_reader data(payload);
        data.seek(offset);
        auto value = data.take(length);
        // Other tokens and empty values are read past and ignored; an empty encryption value
        // leaves the field unset.
        if (token == opt_encryption && length >= 1)
            request.encryption = value[0];
        else if (token == opt_mars && length >= 1)
            request.mars = value[0] != 0;
    }
    return request;
}

std::vector<std::uint8_t> prelogin_reply()
{
    struct option
    {
        std::uint8_t token;
        std::vector<std::uint8_t> data;
    };
    // Version 15.0.2000 (SQL Server 2019), as LOGINACK announces.
    const option options[] = {
        {opt_version, {15, 0, 0x07, 0xD0, 0, 0}},
        {opt_encryption, {encrypt_not_sup}},
        {opt_instopt, {0}},
        {opt_threadid, {}},
        {opt_mars, {0}},
    };
    byte_builder b;
    // Data starts after five bytes per entry plus the terminator, 5 × 5 + 1 = 26. So VERSION sits
    // at 26..31, ENCRYPTION at 32, INSTOPT at 33, and THREADID and MARS both at 34, since THREADID
    // has length 0.
    std::size_t offset = std::size(options) * 5 + 1;
    for (const auto &o : options) {
        b.u8(o.token);
        b.u16be(static_cast<std::uint16_t>(offset));
        b.u16be(static_cast<std::uint16_t>(o.data.size()));
        offset += o.data.size();
    }
    b.u8(opt_terminator);
    for (const auto &o : options)
        b.append(o.data);
    return std::move(b.bytes);
}

} // namespace qts::tds
