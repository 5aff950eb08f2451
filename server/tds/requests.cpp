/*
 * Decodes the bodies of SQL batch, RPC and transaction-manager requests, each from a byte_reader
 * over the payload. Each parser first reads the ALL_HEADERS block when the negotiated version
 * carries one, keeping only a transaction descriptor, and then reads its own fields. Names and
 * text arrive as UCS-2LE and are returned as UTF-8.
 */
#include "requests.h"

#include "bytes.h"
#include "text.h"

namespace qts::tds {

namespace {

constexpr std::uint16_t header_transaction_descriptor = 2;
constexpr int max_headers = 64;

// The length byte counts UTF-16 units, so 3 means 6 bytes.
std::string b_varchar(byte_reader &r)
{
    const std::size_t chars = r.u8();
    return ucs2le_to_utf8(r.take(chars * 2));
}

all_headers headers_if_present(byte_reader &r, const tds_version &version)
{
    // Versions without the block give empty headers and leave the reader where it was.
    return version.has_all_headers() ? parse_all_headers(r) : all_headers{};
}

// Ids 1 to 15 map to fixed names; any other id gives null, and parse_rpc then names the procedure
// by its number.
const char *procedure_name(std::uint16_t id)
{
    switch (id) {
    case 1:
        return "sp_cursor";
    case 2:
        return "sp_cursoropen";
    case 3:
        return "sp_cursorprepare";
    case 4:
        return "sp_cursorexecute";
    case 5:
        return "sp_cursorprepexec";
    case 6:
        return "sp_cursorunprepare";
    case 7:
        return "sp_cursorfetch";
    case 8:
        return "sp_cursoroption";
    case 9:
        return "sp_cursorclose";
    case 10:
        return "sp_executesql";
    case 11:
        return "sp_prepare";
    case 12:
        return "sp_execute";
    case 13:
        return "sp_prepexec";
    case 14:
        return "sp_prepexecrpc";
    case 15:
        return "sp_unprepare";
    default:
        return nullptr;
    }
}

} // namespace

all_headers parse_all_headers(byte_reader &r)
{
    all_headers headers;
    const std::size_t start = r.position();
    // The total counts its own four bytes, so a total of 22 holds 18 bytes of headers. Each
    // header's length likewise counts its 4-byte length and 2-byte type, hence the minimum of 6.
    const std::size_t total = r.u32le();
    if (total < 4)
        throw protocol_error("ALL_HEADERS length too small");
    byte_reader block(r.take(total - 4));
    for (int count = 0; block.remaining() > 0; ++count) {
        if (count >= max_headers)
            throw protocol_error("too many request headers");
        const std::size_t length = block.u32le();
        if (length < 6)
            throw protocol_error("request header length too small");
        const std::uint16_t type = block.u16le();
        byte_reader data(block.take(length - 6));
        // Only the first 8 bytes of this header's data are read; a header of length 18 leaves 12,
        // and the rest is ignored. Headers of other types are skipped whole.
        if (type == header_transaction_descriptor)
            headers.transaction_descriptor = data.u64le();
    }
    r.seek(start + total);
    return headers;
}

sql_batch parse_sql_batch(std::span<const std::uint8_t> payload, const tds_version &version)
{
    byte_reader r(payload);
    sql_batch batch;
    batch.headers = headers_if_present(r, version);
    // Each UCS-2 unit is two bytes; with an odd count the decoder would drop the last byte.
    if (r.remaining() % 2 != 0)
        throw protocol_error("SQL batch text has an odd number of bytes");
    batch.text = ucs2le_to_utf8(r.take(r.remaining()));
    return batch;
}

rpc_request parse_rpc(std::span<const std::uint8_t> payload, const tds_version &version)
{
    byte_reader r(payload);
    rpc_request rpc;
    rpc.headers = headers_if_present(r, version);
    const std::uint16_t length = r.u16le();
    // 0xFFFF in place of a name length marks a numeric procedure id.
    if (length == 0xFFFF) {
        rpc.procedure_id = r.u16le();
        const char *name = procedure_name(rpc.procedure_id);
        rpc.procedure = name ? name : "procedure id " + std::to_string(rpc.procedure_id);
    } else {
        rpc.procedure = ucs2le_to_utf8(r.take(std::size_t{length} * 2));
    }
    r.u16le(); // option flags
    return rpc;
}

tm_request parse_tm_request(std::span<const std::uint8_t> payload, const tds_version &version)
{
    byte_reader r(payload);
    tm_request tm;
    tm.headers = headers_if_present(r, version);
    // Kinds without a case below, such as promote, read nothing more and keep the defaults.
    tm.kind = static_cast<tm_kind>(r.u16le());
    switch (tm.kind) {
    case tm_kind::begin:
        tm.isolation = r.u8();
        tm.name = b_varchar(r);
        break;
    case tm_kind::commit:
    case tm_kind::rollback:
        tm.name = b_varchar(r);
        // Bit 0 of the flag byte asks for a new transaction; only then do an isolation level and a
        // name follow.
        tm.begin_new = (r.u8() & 0x01) != 0;
        if (tm.begin_new) {
            tm.isolation = r.u8();
            b_varchar(r); // the new transaction's name
        }
        break;
    case tm_kind::save:
        tm.name = b_varchar(r);
        break;
    default:
        break;
    }
    return tm;
}

} // namespace qts::tds
