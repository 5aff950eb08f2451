/*
 * Encodes result sets for the client. write_metadata turns each column_info into a wire_column
 * plan (type code, layout, size, precision, scale), writes the column header token with each
 * column's type description and name, and keeps the plans in columns_. write_row must follow it,
 * because it walks those stored plans and encodes each cell through write_value. write_value
 * dispatches on the planned kind and converts the engine value with the helpers below. Character
 * and binary cells are first rendered into scratch_ by bytes_of, then framed by write_var
 * according to the planned layout.
 */
#include "columns.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "text.h"
#include "tokens.h"

namespace qts::tds {

namespace {

enum : std::uint8_t {
    token_colmetadata = 0x81,
    token_row = 0xD1,
};

// Type codes chosen by plan; every fixed-size kind uses a code whose values carry a 1-byte length,
// which is how write_null can send a fixed cell as length 0.
enum : std::uint8_t {
    type_image = 0x22,
    type_text = 0x23,
    type_guid = 0x24,
    type_intn = 0x26,
    type_ntext = 0x63,
    type_bitn = 0x68,
    type_decimaln = 0x6A,
    type_numericn = 0x6C,
    type_fltn = 0x6D,
    type_moneyn = 0x6E,
    type_datetimn = 0x6F,
    type_bigvarbin = 0xA5,
    type_bigvarchr = 0xA7,
    type_bigbinary = 0xAD,
    type_bigchar = 0xAF,
    type_nvarchar = 0xE7,
    type_nchar = 0xEF,
};

constexpr std::uint16_t flag_nullable = 0x0001;
// Largest byte length a short-layout column may declare; plan clamps to it, so nchar types get at
// most 4000 characters.
constexpr std::uint32_t max_short_bytes = 8000;
// Declared length of max columns in PLP layout, and the length of a NULL short-layout cell.
constexpr std::uint16_t max_marker = 0xFFFF;
constexpr std::uint64_t plp_null = ~std::uint64_t{0};

// Computes 10^n by repeated multiplication; callers pass a column scale, which plan keeps within
// 0..38, and 10^38 fits in unsigned 128 bits.
unsigned __int128 pow10(int n)
{
    unsigned __int128 p = 1;
    for (int i = 0; i < n; ++i)
        p *= 10;
    return p;
}

std::uint8_t decimal_size(int precision)
{
    // Wire bytes of a decimal, sign byte included: precision 1-9 gives 5 (sign plus 4 magnitude
    // bytes), 10-19 gives 9, 20-28 gives 13 and 29-38 gives 17.
    return precision <= 9 ? 5 : precision <= 19 ? 9 : precision <= 28 ? 13 : 17;
}

// Cells normally arrive in the variant member matching their column; the conversions below
// cover expression results the engine typed from a neighbouring kind.
std::optional<decimal_value> to_decimal(const value &v, int scale)
{
    if (const auto *d = std::get_if<decimal_value>(&v))
        return *d;
    // Integers are scaled to the column scale: 12 at scale 2 becomes magnitude 1200. The magnitude
    // of a negative value is taken as -(i+1)+1 so INT64_MIN, whose plain negation overflows, still
    // yields 2^63.
    if (const auto *i = std::get_if<std::int64_t>(&v)) {
        const bool negative = *i < 0;
        const unsigned __int128 abs = negative ? static_cast<unsigned __int128>(-(*i + 1)) + 1
                                               : static_cast<unsigned __int128>(*i);
        return decimal_value{negative, abs * pow10(scale)};
    }
    // Doubles are scaled and rounded half away from zero: 2.5 at scale 1 gives 25, and -0.004 at
    // scale 2 gives magnitude 0 with the negative flag set. Non-finite results or results at or
    // above 1e38 make the cell NULL.
    if (const auto *f = std::get_if<double>(&v)) {
        const long double scaled = std::round(std::fabs(static_cast<long double>(*f))
                                              * static_cast<long double>(pow10(scale)));
        if (!std::isfinite(scaled) || scaled >= 1e38L)
            return std::nullopt;
        return decimal_value{*f < 0, static_cast<unsigned __int128>(scaled)};
    }
    // Strings and other alternatives are not parsed as decimals, so such a cell goes out as NULL.
    return std::nullopt;
}

std::optional<double> to_double(const value &v, int scale)
{
    if (const auto *f = std::get_if<double>(&v))
        return *f;
    if (const auto *i = std::get_if<std::int64_t>(&v))
        return static_cast<double>(*i);
    if (const auto *d = std::get_if<decimal_value>(&v)) {
        // Magnitude 1200 at scale 2 gives 12.0; very large magnitudes lose precision in the
        // conversion to double.
        const double m = static_cast<double>(d->magnitude) / static_cast<double>(pow10(scale));
        return d->negative ? -m : m;
    }
    if (const auto *s = std::get_if<std::string>(&v)) {
        double out = 0;
        // from_chars accepts a leading number and ignores what follows, so "3.5abc" gives 3.5; a
        // string with no leading number yields nothing.
        const auto r = std::from_chars(s->data(), s->data() + s->size(), out);
        if (r.ec == std::errc())
            return out;
    }
    return std::nullopt;
}

// Tries an exact integer, then an integer string, then anything to_double accepts, rounded half
// away from zero: decimal magnitude 250 at scale 2 gives 2.5, then 3. A string like "2.5" already
// succeeds as 2 in the integer parse, since from_chars stops at the point.
std::optional<std::int64_t> to_int(const value &v, int scale)
{
    if (const auto *i = std::get_if<std::int64_t>(&v))
        return *i;
    if (const auto *s = std::get_if<std::string>(&v)) {
        std::int64_t out = 0;
        const auto r = std::from_chars(s->data(), s->data() + s->size(), out);
        if (r.ec == std::errc())
            return out;
    }
    if (auto d = to_double(v, scale))
        return static_cast<std::int64_t>(std::llround(*d));
    return std::nullopt;
}

// Value of one hex digit in either case, or -1 for any other character.
int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "6F9619FF-8B86-D011-B42D-00C04FC964FF" to SQL Server's wire order (first three groups LE).
bool parse_guid(std::string_view s, std::uint8_t out[16])
{
    std::uint8_t plain[16];
    int n = 0;
    // Dashes and braces are skipped wherever they appear; any other non-hex character, a 33rd
    // digit, or fewer than 32 digits makes the parse fail.
    for (char c : s) {
        if (c == '-' || c == '{' || c == '}')
            continue;
        const int d = hex_digit(c);
        if (d < 0 || n >= 32)
            return false;
        // An even digit count starts a byte in its high nibble; the following odd count ORs into
        // the low nibble of that byte.
        plain[n / 2] = static_cast<std::uint8_t>(n % 2 == 0 ? d << 4 : plain[n / 2] | d);
        ++n;
    }
    if (n != 32)
        return false;
    // Reverses bytes 0-3 and swaps 4-5 and 6-7; the last eight bytes keep their order.
    const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    for (int i = 0; i < 16; ++i)
        out[i] = plain[order[i]];
    return true;
}

// Replaces out with the number as decimal text; alternatives that are not numbers leave out empty.
void append_number_text(const value &v, int scale, std::string &out)
{
    if (const auto *i = std::get_if<std::int64_t>(&v)) {
        out = std::to_string(*i);
    } else if (const auto *f = std::get_if<double>(&v)) {
        char buf[32];
        const auto r = std::to_chars(buf, buf + sizeof buf, *f);
        out.assign(buf, r.ptr);
    } else if (const auto *d = std::get_if<decimal_value>(&v)) {
        std::string digits;
        unsigned __int128 m = d->magnitude;
        do {
            digits.push_back(static_cast<char>('0' + static_cast<int>(m % 10)));
            m /= 10;
        } while (m != 0);
        // Pads to at least scale+1 digits so a leading zero precedes the point: magnitude 5 at
        // scale 2 gives "005" after reversing, then "0.05".
        while (static_cast<int>(digits.size()) <= scale)
            digits.push_back('0');
        std::reverse(digits.begin(), digits.end());
        if (scale > 0)
            digits.insert(digits.end() - scale, '.');
        out = (d->negative ? "-" : "") + digits;
    } else {
        out.clear();
    }
}

} // namespace

// The collation bytes and the version are copied, so only varchar must stay alive while the
// encoder is used.
result_encoder::result_encoder(const tds_version &version,
                               std::span<const std::uint8_t> collation,
                               codepage_encoder &varchar)
    : version_(version)
    , collation_(collation.begin(), collation.end())
    , varchar_(varchar)
{}

result_encoder::wire_column result_encoder::plan(const column_info &c) const
{
    wire_column w;
    // A negative declared length marks a max column.
    const bool max = c.length < 0;
    // A max column becomes PLP with the short type code when the version supports PLP, or the
    // legacy long type in textptr layout otherwise; a bounded column keeps the short type and a
    // byte maximum.
    const auto var
        = [&](kind k, std::uint8_t short_type, std::uint8_t long_type, std::uint32_t unit) {
              w.k = k;
              if (max && version_.has_plp()) {
                  w.l = layout::plp;
                  w.type = short_type;
              } else if (max) {
                  w.l = layout::textptr;
                  w.type = long_type;
              } else {
                  w.l = layout::short_;
                  w.type = short_type;
                  // The length counts units (characters for nchar types), clamped to 1..8000/unit:
                  // nvarchar(5000) becomes 4000 units, 8000 bytes; varchar(0) becomes 1 byte.
                  const std::uint32_t units = static_cast<std::uint32_t>(
                      std::clamp(c.length, 1, static_cast<int>(max_short_bytes / unit)));
                  w.max_bytes = units * unit;
              }
          };
    const auto fixed = [&](kind k, std::uint8_t type, std::uint8_t size) {
        w.k = k;
        w.l = layout::fixed;
        w.type = type;
        w.size = size;
    };
    switch (c.type) {
    case sql_type::int_:
        fixed(kind::integer, type_intn, 4);
        break;
    case sql_type::bigint:
        fixed(kind::integer, type_intn, 8);
        break;
    case sql_type::smallint:
        fixed(kind::integer, type_intn, 2);
        break;
    case sql_type::tinyint:
        fixed(kind::integer, type_intn, 1);
        break;
    case sql_type::bit:
        fixed(kind::bit, type_bitn, 1);
        break;
    case sql_type::float_:
        fixed(kind::floating, type_fltn, 8);
        break;
    case sql_type::real:
        fixed(kind::floating, type_fltn, 4);
        break;
    case sql_type::money:
        fixed(kind::money, type_moneyn, 8);
        break;
    case sql_type::smallmoney:
        fixed(kind::money, type_moneyn, 4);
        break;
    case sql_type::decimal:
    case sql_type::numeric:
        // Precision 0 means unspecified and becomes 18; scale is kept within 0..precision, so
        // decimal(5,7) is sent as (5,5).
        w.precision = std::clamp(c.precision == 0 ? 18 : c.precision, 1, 38);
        w.scale = std::clamp(c.scale, 0, w.precision);
        fixed(kind::decimal,
              c.type == sql_type::decimal ? type_decimaln : type_numericn,
              decimal_size(w.precision));
        break;
    case sql_type::datetime:
        fixed(kind::datetime, type_datetimn, 8);
        break;
    case sql_type::smalldatetime:
        fixed(kind::datetime, type_datetimn, 4);
        break;
    case sql_type::uniqueidentifier:
        fixed(kind::guid, type_guid, 16);
        break;
    case sql_type::char_:
        var(kind::chars, type_bigchar, type_text, 1);
        break;
    case sql_type::varchar:
        var(kind::chars, type_bigvarchr, type_text, 1);
        break;
    case sql_type::nchar:
        var(kind::nchars, type_nchar, type_ntext, 2);
        break;
    case sql_type::nvarchar:
        var(kind::nchars, type_nvarchar, type_ntext, 2);
        break;
    case sql_type::binary:
        var(kind::bytes, type_bigbinary, type_image, 1);
        break;
    case sql_type::varbinary:
        var(kind::bytes, type_bigvarbin, type_image, 1);
        break;
    case sql_type::text:
        // Legacy large types use textptr at every version; size and max_bytes stay zero.
        w = {kind::chars, layout::textptr, type_text};
        break;
    case sql_type::ntext:
        w = {kind::nchars, layout::textptr, type_ntext};
        break;
    case sql_type::image:
        w = {kind::bytes, layout::textptr, type_image};
        break;
    }
    return w;
}

void result_encoder::write_type_info(message_writer &w, const wire_column &c)
{
    w.u8(c.type);
    const bool character = c.k == kind::chars || c.k == kind::nchars;
    switch (c.l) {
    case layout::fixed:
        w.u8(c.size);
        if (c.k == kind::decimal) {
            w.u8(static_cast<std::uint8_t>(c.precision));
            w.u8(static_cast<std::uint8_t>(c.scale));
        }
        return;
    case layout::short_:
    case layout::plp:
        w.u16le(c.l == layout::plp ? max_marker : static_cast<std::uint16_t>(c.max_bytes));
        // The collation follows only for character kinds and only from 7.1 on.
        if (character && version_.has_collation())
            w.put(collation_.data(), collation_.size());
        return;
    case layout::textptr:
        w.u32le(c.k == kind::nchars ? 0x7FFFFFFE : 0x7FFFFFFF);
        if (character && version_.has_collation())
            w.put(collation_.data(), collation_.size());
        // Table name: no parts (7.2+) or an empty name (before).
        if (version_.has_plp())
            w.u8(0);
        else
            w.u16le(0);
        return;
    }
}

void result_encoder::write_metadata(message_writer &w, const std::vector<column_info> &columns)
{
    // Replaces the stored plans, so every later write_row follows this header; the column count
    // goes out as 16 bits.
    columns_.clear();
    w.u8(token_colmetadata);
    w.u16le(static_cast<std::uint16_t>(columns.size()));
    for (const auto &c : columns) {
        // The plan is stored before write_type_info reads it through columns_.back().
        columns_.push_back(plan(c));
        // User type is zero, 4 bytes wide from 7.2 and 2 bytes before.
        if (version_.wide_counts())
            w.u32le(0);
        else
            w.u16le(0);
        w.u16le(c.nullable ? flag_nullable : 0);
        write_type_info(w, columns_.back());
        // text_ doubles as scratch for the length-prefixed column name.
        text_.clear();
        append_b_varchar(text_, c.name);
        w.put(text_.data(), text_.size());
    }
}

void result_encoder::write_row(message_writer &w, const std::vector<value> &values)
{
    w.u8(token_row);
    static const value null_value;
    // Walks the planned columns, not the values: extra values are ignored and missing ones get a
    // default-constructed value.
    for (std::size_t i = 0; i < columns_.size(); ++i)
        write_value(w, columns_[i], i < values.size() ? values[i] : null_value);
}

void result_encoder::write_null(message_writer &w, const wire_column &c)
{
    // Each layout has its own NULL form: a zero 1-byte length for fixed and textptr, the 0xFFFF
    // length for short, and the all-ones total length for PLP.
    switch (c.l) {
    case layout::fixed:
        w.u8(0);
        break;
    case layout::short_:
        w.u16le(max_marker);
        break;
    case layout::plp:
        w.u64le(plp_null);
        break;
    case layout::textptr:
        w.u8(0);
        break;
    }
}

void result_encoder::write_value(message_writer &w, const wire_column &c, const value &v)
{
    if (std::holds_alternative<std::monostate>(v))
        return write_null(w, c);
    switch (c.k) {
    case kind::integer:
    case kind::bit:
    case kind::money: {
        std::optional<std::int64_t> i;
        // A double headed for a money column is scaled to ten-thousandths and rounded: 1.23456
        // becomes 12346. Other sources go through to_int unscaled.
        if (const auto *f = std::get_if<double>(&v); f && c.k == kind::money)
            i = std::llround(*f * 10000.0);
        else
            i = to_int(v, c.scale);
        if (!i)
            return write_null(w, c);
        std::int64_t n = *i;
        // Any non-zero value is sent as bit 1.
        if (c.k == kind::bit)
            n = n != 0;
        w.u8(c.size);
        // Eight-byte money sends the high 32 bits first, each half little-endian: 2^32 gives 01 00
        // 00 00 then 00 00 00 00.
        if (c.k == kind::money && c.size == 8) {
            w.u32le(static_cast<std::uint32_t>(static_cast<std::uint64_t>(n) >> 32));
            w.u32le(static_cast<std::uint32_t>(n));
            return;
        }
        // Other sizes take the low c.size bytes of n, least significant first.
        std::uint8_t b[8];
        for (int k = 0; k < 8; ++k)
            b[k] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(n) >> (8 * k));
        w.put(b, c.size);
        return;
    }
    case kind::floating: {
        const auto d = to_double(v, 0);
        if (!d)
            return write_null(w, c);
        w.u8(c.size);
        // float columns send the double's bits unchanged; real columns narrow to float first.
        if (c.size == 8) {
            std::uint64_t bits;
            std::memcpy(&bits, &*d, 8);
            w.u64le(bits);
        } else {
            const float f = static_cast<float>(*d);
            std::uint32_t bits;
            std::memcpy(&bits, &f, 4);
            w.u32le(bits);
        }
        return;
    }
    case kind::decimal: {
        const auto d = to_decimal(v, c.scale);
        if (!d)
            return write_null(w, c);
        w.u8(c.size);
        // Sign byte 1 means non-negative; a negative zero is sent as positive, so zero has one
        // encoding.
        w.u8(d->negative && d->magnitude != 0 ? 0 : 1);
        std::uint8_t b[16];
        unsigned __int128 m = d->magnitude;
        for (int k = 0; k < 16; ++k, m >>= 8)
            b[k] = static_cast<std::uint8_t>(m);
        // The magnitude goes out little-endian in size minus one bytes, e.g. 8 for precision 18.
        w.put(b, c.size - 1u);
        return;
    }
    case kind::datetime: {
        // Only a datetime_value is accepted; strings and numbers become NULL.
        const auto *dt = std::get_if<datetime_value>(&v);
        if (!dt)
            return write_null(w, c);
        w.u8(c.size);
        if (c.size == 8) {
            w.u32le(static_cast<std::uint32_t>(dt->days));
            w.u32le(dt->ticks);
        } else {
            // Minute precision, rounded to the nearest minute as smalldatetime does.
            std::uint32_t minutes = (dt->ticks + 9000) / 18000;
            std::int32_t days = dt->days;
            // 18000 ticks make a minute and 9000 is half of one, so ticks round to the nearest
            // minute; rounding up near midnight yields 1440, which rolls over to minute 0 of the
            // next day.
            if (minutes >= 1440) {
                minutes -= 1440;
                ++days;
            }
            w.u16le(static_cast<std::uint16_t>(days));
            w.u16le(static_cast<std::uint16_t>(minutes));
        }
        return;
    }
    case kind::guid: {
        std::uint8_t b[16];
        // A 16-byte vector is copied without reordering; a string is parsed and reordered;
        // anything else, or a string that fails to parse, is sent as NULL.
        if (const auto *bytes = std::get_if<std::vector<std::uint8_t>>(&v);
            bytes && bytes->size() == 16)
            std::memcpy(b, bytes->data(), 16);
        else if (const auto *s = std::get_if<std::string>(&v); !s || !parse_guid(*s, b))
            return write_null(w, c);
        w.u8(16);
        w.put(b, 16);
        return;
    }
    case kind::chars:
    case kind::nchars:
    case kind::bytes:
        if (!bytes_of(c, v))
            return write_null(w, c);
        write_var(w, c);
        return;
    }
}

bool result_encoder::bytes_of(const wire_column &c, const value &v)
{
    // Byte vectors are copied verbatim for every kind, so a char column receives them without code
    // page conversion.
    if (const auto *bytes = std::get_if<std::vector<std::uint8_t>>(&v)) {
        scratch_.assign(bytes->begin(), bytes->end());
        return true;
    }
    const std::string *s = std::get_if<std::string>(&v);
    // Non-string values become number text at scale 0, so a decimal shows its magnitude without a
    // point, and a datetime becomes an empty string.
    if (s == nullptr) {
        append_number_text(v, 0, text_);
        s = &text_;
    }
    // Strings are UTF-8: char columns go through the code page converter, nchar columns become
    // UCS-2LE, binary columns take the UTF-8 bytes unchanged.
    switch (c.k) {
    case kind::chars:
        varchar_.convert(*s, scratch_);
        break;
    case kind::nchars:
        scratch_.clear();
        utf8_to_ucs2le(*s, scratch_);
        break;
    default:
        scratch_.assign(*s);
        break;
    }
    return true;
}

void result_encoder::write_var(message_writer &w, const wire_column &c)
{
    switch (c.l) {
    case layout::short_: {
        // Longer values are cut to the declared maximum; for nchar columns the count is then
        // rounded down to even so no half code unit is sent.
        std::size_t n = std::min<std::size_t>(scratch_.size(), c.max_bytes);
        if (c.k == kind::nchars)
            n &= ~std::size_t{1};
        w.u16le(static_cast<std::uint16_t>(n));
        w.put(scratch_.data(), n);
        return;
    }
    case layout::plp:
        // The whole value goes as its total length, one chunk holding all bytes, and a zero chunk
        // length that ends it; an empty value sends total 0 and only the terminator.
        w.u64le(scratch_.size());
        if (!scratch_.empty()) {
            w.u32le(static_cast<std::uint32_t>(scratch_.size()));
            w.put(scratch_.data(), scratch_.size());
        }
        w.u32le(0);
        return;
    case layout::textptr: {
        // A textptr cell is the pointer length 16, 16 zero pointer bytes and 8 zero timestamp
        // bytes (24 in all), then a 4-byte length and the data.
        static const std::uint8_t pointer_and_timestamp[24] = {};
        w.u8(16);
        w.put(pointer_and_timestamp, sizeof pointer_and_timestamp);
        w.u32le(static_cast<std::uint32_t>(scratch_.size()));
        w.put(scratch_.data(), scratch_.size());
        return;
    }
    case layout::fixed:
        // Only character and binary kinds call write_var, and plan never gives them a fixed
        // layout.
        return;
    }
}

} // namespace qts::tds
