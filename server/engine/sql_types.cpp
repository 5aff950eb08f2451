/*
 * Maps a SQL dialect's column type names, value conversions, datetime text and GUID text onto
 * values stored in SQLite. A type name is parsed into a column_info: a base type plus length,
 * precision and scale. convert_cell then coerces a cell to that type and raises sql_error with the
 * dialect's error numbers on bad or oversized input; a cell is the variant of null, 64-bit
 * integer, double, text and blob that SQLite hands back. store_cell adds the length checks made
 * when writing a column, while cell_to_value and to_value turn stored cells into typed values and
 * map failures to null. Datetimes are held as days from a fixed base day plus ticks of 1/300
 * second.
 */
#include "sql_types.h"

#include <array>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include <sqlite3.h>

#include "tokenizer.h"

namespace qts {

namespace {

// One row of the name table: a lowercase spelling and the base type it resolves to. Several
// spellings share one type.
struct type_entry
{
    std::string_view name;
    sql_type type;
};

// Lookup table for parse_type. Names must be lowercase because the parsed name is lowered before
// comparison. Aliases such as sysname, timestamp and rowversion get their fixed lengths later, in
// parse_type.
constexpr std::array type_names{type_entry{"int", sql_type::int_},
                                type_entry{"integer", sql_type::int_},
                                type_entry{"bigint", sql_type::bigint},
                                type_entry{"smallint", sql_type::smallint},
                                type_entry{"tinyint", sql_type::tinyint},
                                type_entry{"bit", sql_type::bit},
                                type_entry{"float", sql_type::float_},
                                type_entry{"real", sql_type::real},
                                type_entry{"money", sql_type::money},
                                type_entry{"smallmoney", sql_type::smallmoney},
                                type_entry{"decimal", sql_type::decimal},
                                type_entry{"dec", sql_type::decimal},
                                type_entry{"numeric", sql_type::numeric},
                                type_entry{"datetime", sql_type::datetime},
                                type_entry{"datetime2", sql_type::datetime},
                                type_entry{"date", sql_type::datetime},
                                type_entry{"smalldatetime", sql_type::smalldatetime},
                                type_entry{"char", sql_type::char_},
                                type_entry{"character", sql_type::char_},
                                type_entry{"varchar", sql_type::varchar},
                                type_entry{"nchar", sql_type::nchar},
                                type_entry{"nvarchar", sql_type::nvarchar},
                                type_entry{"text", sql_type::text},
                                type_entry{"ntext", sql_type::ntext},
                                type_entry{"binary", sql_type::binary},
                                type_entry{"varbinary", sql_type::varbinary},
                                type_entry{"image", sql_type::image},
                                type_entry{"uniqueidentifier", sql_type::uniqueidentifier},
                                type_entry{"sysname", sql_type::nvarchar},
                                type_entry{"timestamp", sql_type::binary},
                                type_entry{"rowversion", sql_type::binary},
                                type_entry{"double", sql_type::float_},
                                type_entry{"num", sql_type::numeric}};

// Returns a lowercased copy, byte by byte. Each byte is cast to unsigned char first because
// tolower on a negative char value is undefined, and UTF-8 bytes above 0x7F are negative as char.
std::string lower(std::string_view s)
{
    std::string r(s);
    for (auto &c : r)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

// Narrows the view past leading and trailing whitespace without copying. The result refers to the
// caller's storage, so it must not outlive it.
std::string_view trim(std::string_view s)
{
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

// Parses a type name such as "VARCHAR(MAX)" or "decimal(10, 2)" into a column_info. It returns
// nullopt when the name is unknown or its arguments are out of range. default_length fills the
// length of sized types written without parentheses, so each caller chooses it.
std::optional<column_info> parse_type(std::string_view name, int default_length)
{
    // Lowercasing first makes every later comparison case-insensitive, including "max" and the
    // table lookup.
    std::string s = lower(trim(name));
    std::string args;
    // The argument text spans from the first '(' to the last ')'. A missing or misplaced ')'
    // rejects the name, and any text after the ')' is dropped.
    if (const auto p = s.find('('); p != std::string::npos) {
        const auto q = s.rfind(')');
        if (q == std::string::npos || q < p)
            return std::nullopt;
        args = s.substr(p + 1, q - p - 1);
        s = std::string(trim(s.substr(0, p)));
    }
    // Multi-word spellings are folded into single table names before the lookup, since the table
    // holds only single words.
    if (s == "double precision")
        s = "float";
    if (s.starts_with("national character varying") || s == "nchar varying")
        s = "nvarchar";
    if (s == "char varying" || s == "character varying")
        s = "varchar";
    column_info ci;
    bool found = false;
    // The loop does not stop at the first match, so a later entry with the same name would win.
    // The table has no duplicate names.
    for (const auto &e : type_names)
        if (e.name == s) {
            ci.type = e.type;
            found = true;
        }
    if (!found)
        return std::nullopt;
    // -2 means "argument absent" and -1 means "max", which lets the switch below tell "varchar"
    // from "varchar(max)". atoi yields 0 for non-numeric text, so "varchar(abc)" gets length 0.
    int a = -2;
    int b = -2;
    if (!args.empty()) {
        const auto comma = args.find(',');
        const std::string first(trim(args.substr(0, comma)));
        a = first == "max" ? -1 : std::atoi(first.c_str());
        if (comma != std::string::npos)
            b = std::atoi(std::string(trim(args.substr(comma + 1))).c_str());
    }
    switch (ci.type) {
    case sql_type::char_:
    case sql_type::varchar:
    case sql_type::nchar:
    case sql_type::nvarchar:
    case sql_type::binary:
    case sql_type::varbinary:
        // Example: "nvarchar(max)" gives a = -1, which is stored as length -1, while a plain
        // "varchar" takes default_length.
        ci.length = a == -2 ? default_length : a;
        // Fixed-width types have no max form, so "char(max)", "nchar(max)" and "binary(max)" are
        // rejected.
        if (a == -1
            && (ci.type == sql_type::char_ || ci.type == sql_type::nchar
                || ci.type == sql_type::binary))
            return std::nullopt;
        break;
    case sql_type::decimal:
    case sql_type::numeric:
        // A missing or non-positive precision becomes 18, and a missing scale becomes 0. So
        // "decimal" is decimal(18,0) and "numeric(10,2)" keeps 10 and 2, while "decimal(40)" and
        // "decimal(5,6)" fail the check below.
        ci.precision = a > 0 ? a : 18;
        ci.scale = b >= 0 ? b : 0;
        if (ci.precision > 38 || ci.scale > ci.precision)
            return std::nullopt;
        break;
    case sql_type::float_:
        // float(n) with n from 1 to 24 is stored as real. "float(53)" and a plain "float" stay
        // float_.
        if (a > 0 && a <= 24)
            ci.type = sql_type::real;
        break;
    default:
        break;
    }
    // These fixed sizes are applied after the switch, so they override any length the switch
    // assigned. For example, "sysname(10)" still ends with length 128.
    if (s == "sysname")
        ci.length = 128;
    if (s == "timestamp" || s == "rowversion")
        ci.length = 8;
    if (s == "text" || s == "ntext" || s == "image")
        ci.length = 2147483647;
    return ci;
}

// Canonical lowercase name of a base type, used by type_name and in error messages. The trailing
// return only runs for a value outside the enumeration.
const char *base_name(sql_type t)
{
    switch (t) {
    case sql_type::int_:
        return "int";
    case sql_type::bigint:
        return "bigint";
    case sql_type::smallint:
        return "smallint";
    case sql_type::tinyint:
        return "tinyint";
    case sql_type::bit:
        return "bit";
    case sql_type::float_:
        return "float";
    case sql_type::real:
        return "real";
    case sql_type::money:
        return "money";
    case sql_type::smallmoney:
        return "smallmoney";
    case sql_type::decimal:
        return "decimal";
    case sql_type::numeric:
        return "numeric";
    case sql_type::datetime:
        return "datetime";
    case sql_type::smalldatetime:
        return "smalldatetime";
    case sql_type::char_:
        return "char";
    case sql_type::varchar:
        return "varchar";
    case sql_type::nchar:
        return "nchar";
    case sql_type::nvarchar:
        return "nvarchar";
    case sql_type::text:
        return "text";
    case sql_type::ntext:
        return "ntext";
    case sql_type::binary:
        return "binary";
    case sql_type::varbinary:
        return "varbinary";
    case sql_type::image:
        return "image";
    case sql_type::uniqueidentifier:
        return "uniqueidentifier";
    }
    return "int";
}

// Builds the arithmetic-overflow error (8115) naming the target base type. Callers throw the
// returned object.
sql_error overflow(const column_info &t)
{
    if (is_exact_numeric(t.type) && !is_integer(t.type))
        return {8115,
                16,
                2,
                "Arithmetic overflow error converting expression to data type "
                    + std::string(base_name(t.type)) + "."};
    return {8115,
            16,
            2,
            "Arithmetic overflow error converting expression to data type "
                + std::string(base_name(t.type)) + "."};
}

// Names the source type in conversion messages, from the cell's variant index: 1 is the integer, 2
// the double and 4 the blob. Text and any other index report varchar.
std::string source_type_name(const cell &c)
{
    switch (c.index()) {
    case 1:
        return "int";
    case 2:
        return "float";
    case 4:
        return "varbinary";
    default:
        return "varchar";
    }
}

// Accepts only a whole base-10 integer after trimming: "12 " passes, while "12x", "1.0" and
// out-of-range values fail. errno is cleared first because strtoll sets it only on overflow. The
// string copy gives strtoll a terminated buffer.
bool parse_int(std::string_view s, std::int64_t &out)
{
    s = trim(s);
    if (s.empty())
        return false;
    errno = 0;
    const std::string tmp(s);
    char *end = nullptr;
    const long long v = std::strtoll(tmp.c_str(), &end, 10);
    if (*end != 0 || errno == ERANGE)
        return false;
    out = v;
    return true;
}

// Succeeds only when strtod consumes the whole trimmed text, so "1.5e3" passes and "1.5 kg" fails.
// out is written even when the parse fails.
bool parse_double(std::string_view s, double &out)
{
    s = trim(s);
    if (s.empty())
        return false;
    const std::string tmp(s);
    char *end = nullptr;
    out = std::strtod(tmp.c_str(), &end);
    return *end == 0;
}

// Number of UTF-8 characters.
std::size_t utf8_length(std::string_view s)
{
    // Counts every byte that is not a continuation byte (10xxxxxx), so each lead byte stands for
    // one character. For example, "héllo" is 6 bytes and 5 characters.
    std::size_t n = 0;
    for (const char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++n;
    return n;
}

// Returns the bytes before the lead byte of character number chars+1, so a multi-byte character is
// never cut. "héllo" with chars 2 gives "hé", and text that is already shorter comes back whole.
std::string utf8_prefix(std::string_view s, std::size_t chars)
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (n == chars)
                return std::string(s.substr(0, i));
            ++n;
        }
    }
    return std::string(s);
}

// Tries 15, 16 and then 17 significant digits, keeping the first text that reads back to the same
// double; 0.1 prints as "0.1" at 15 digits. If no precision matches, the 17-digit text is kept.
std::string format_double(double d)
{
    char buf[64];
    for (int prec = 15; prec <= 17; ++prec) {
        std::snprintf(buf, sizeof buf, "%.*g", prec, d);
        if (std::strtod(buf, nullptr) == d)
            break;
    }
    return buf;
}

// Accepts 36 characters in 8-4-4-4-12 form, optionally wrapped in braces, and writes an uppercase
// copy without braces to canonical. Any other length, a misplaced hyphen or a non-hex digit fails.
bool parse_guid(std::string_view s, std::string &canonical)
{
    s = trim(s);
    if (s.size() == 38 && s.front() == '{' && s.back() == '}')
        s = s.substr(1, 36);
    if (s.size() != 36)
        return false;
    canonical.clear();
    for (std::size_t i = 0; i < 36; ++i) {
        const char c = s[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return false;
        } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
        // Hyphens pass through toupper unchanged, so canonical keeps the grouping.
        canonical += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return true;
}

// Hex digit value for either case. It assumes c is a hex digit, which holds for the canonical text
// parse_guid produces.
int hexval(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    return std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

// Exact 10^n for small n, by repeated multiplication. An n of 0 or less gives 1.
long double pow10l_int(int n)
{
    long double r = 1;
    for (int i = 0; i < n; ++i)
        r *= 10;
    return r;
}

// 10^n in 128 bits. Values up to 10^38, the largest precision parse_type accepts, fit in the
// unsigned 128-bit range.
unsigned __int128 pow10_u128(int n)
{
    unsigned __int128 r = 1;
    for (int i = 0; i < n; ++i)
        r *= 10;
    return r;
}

// Exact decimal text -> scaled magnitude; false when not a number.
bool parse_decimal_text(std::string_view s, int scale, decimal_value &out)
{
    s = trim(s);
    if (s.empty())
        return false;
    bool neg = false;
    // The sign is removed before parsing so the magnitude stays unsigned. Rounding below works on
    // the magnitude, so negative halves also round away from zero.
    if (s.front() == '-' || s.front() == '+') {
        neg = s.front() == '-';
        s.remove_prefix(1);
    }
    // Exponent notation goes through a double, so such input keeps only double precision. d times
    // 10^scale is rounded to the nearest whole unit.
    if (s.find_first_of("eE") != std::string_view::npos) {
        double d = 0;
        if (!parse_double(s, d))
            return false;
        out.negative = neg;
        out.magnitude = static_cast<unsigned __int128>(std::llroundl(d * pow10l_int(scale)));
        return true;
    }
    unsigned __int128 mag = 0;
    // frac is -1 until the decimal point is seen, then counts the fractional digits kept.
    // round_digit holds the first digit beyond scale, and all digits after it are ignored.
    int frac = -1;
    bool digits = false;
    int round_digit = -1;
    // Example: "12.345" with scale 2 builds 1234, keeps 5 as round_digit and ends with 1235,
    // meaning 12.35.
    for (const char c : s) {
        if (c == '.') {
            if (frac >= 0)
                return false;
            frac = 0;
            continue;
        }
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
        digits = true;
        if (frac >= 0) {
            if (frac == scale) {
                if (round_digit < 0)
                    round_digit = c - '0';
                continue;
            }
            ++frac;
        }
        mag = mag * 10 + static_cast<unsigned>(c - '0');
    }
    if (!digits)
        return false;
    // Pads with zeros up to the requested scale, counting from 0 when there was no point. So "7"
    // at scale 2 gives 700, and "1.5" at scale 3 gives 1500.
    for (int f = frac < 0 ? 0 : frac; f < scale; ++f)
        mag *= 10;
    // Only the first dropped digit decides rounding: "0.125" at scale 2 becomes 13, while "0.1249"
    // becomes 12.
    if (round_digit >= 5)
        ++mag;
    // Clearing the sign on a zero magnitude keeps "-0.00" from coming back as negative.
    out.negative = neg && mag != 0;
    out.magnitude = mag;
    return true;
}

// Renders a scaled magnitude back as text with exactly scale fractional digits.
std::string decimal_to_text(const decimal_value &v, int scale)
{
    std::string digits;
    unsigned __int128 m = v.magnitude;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
        m /= 10;
    } while (m != 0);
    // Pads with leading zeros until at least one digit sits before the point. Magnitude 5 at scale
    // 2 becomes "005" and then "0.05".
    while (static_cast<int>(digits.size()) <= scale)
        digits.insert(digits.begin(), '0');
    if (scale > 0)
        digits.insert(digits.end() - scale, '.');
    if (v.negative)
        digits.insert(digits.begin(), '-');
    return digits;
}

// Multiplies by 10^scale in long double, rounds halves away from zero with roundl, then divides
// back. So 2.5 at scale 0 gives 3 and -2.5 gives -3, and the result is still a binary double.
double round_half_away(double d, int scale)
{
    const long double f = pow10l_int(scale);
    return static_cast<double>(std::roundl(static_cast<long double>(d) * f) / f);
}

} // namespace

// Type names in declarations default to length 1 when no length is written, so "varchar" becomes
// varchar(1).
std::optional<column_info> parse_type_name(std::string_view name)
{
    return parse_type(name, 1);
}

// CAST and CONVERT targets default to length 30 instead. An unknown name raises error 243 rather
// than returning empty.
column_info cast_target(std::string_view name)
{
    if (auto t = parse_type(name, 30))
        return *t;
    throw sql_error(243, 16, 2, "Type " + std::string(name) + " is not a defined system type.");
}

// Formats a column_info for display. Sized types get "(n)", or "(max)" for a negative length.
// decimal and numeric get "(precision,scale)", such as "decimal(10,2)", and other types show the
// bare name.
std::string type_name(const column_info &t)
{
    std::string s = base_name(t.type);
    switch (t.type) {
    case sql_type::char_:
    case sql_type::varchar:
    case sql_type::nchar:
    case sql_type::nvarchar:
    case sql_type::binary:
    case sql_type::varbinary:
        s += t.length < 0 ? "(max)" : "(" + std::to_string(t.length) + ")";
        break;
    case sql_type::decimal:
    case sql_type::numeric:
        s += "(" + std::to_string(t.precision) + "," + std::to_string(t.scale) + ")";
        break;
    default:
        break;
    }
    return s;
}

// text and ntext count as character types here, so callers applying length rules must exclude them
// separately, as convert_cell and store_cell do.
bool is_character(sql_type t)
{
    return t == sql_type::char_ || t == sql_type::varchar || t == sql_type::nchar
           || t == sql_type::nvarchar || t == sql_type::text || t == sql_type::ntext;
}

bool is_unicode(sql_type t)
{
    return t == sql_type::nchar || t == sql_type::nvarchar || t == sql_type::ntext;
}

bool is_binary(sql_type t)
{
    return t == sql_type::binary || t == sql_type::varbinary || t == sql_type::image;
}

// bit counts as an integer, so it takes the integer path in convert_cell and counts as exact
// numeric.
bool is_integer(sql_type t)
{
    return t == sql_type::int_ || t == sql_type::bigint || t == sql_type::smallint
           || t == sql_type::tinyint || t == sql_type::bit;
}

bool is_exact_numeric(sql_type t)
{
    return is_integer(t) || t == sql_type::decimal || t == sql_type::numeric || t == sql_type::money
           || t == sql_type::smallmoney;
}

// Copies a SQLite value into a cell according to its storage class. The cell owns its bytes, so it
// stays valid after the statement moves on.
cell cell_from_sqlite(sqlite3_value *v)
{
    switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
        return static_cast<std::int64_t>(sqlite3_value_int64(v));
    case SQLITE_FLOAT:
        return sqlite3_value_double(v);
    case SQLITE_TEXT:
        // The byte count from sqlite3_value_bytes is used rather than a terminator, so text with
        // embedded NUL bytes is kept whole.
        return std::string(reinterpret_cast<const char *>(sqlite3_value_text(v)),
                           static_cast<std::size_t>(sqlite3_value_bytes(v)));
    case SQLITE_BLOB: {
        const auto *p = static_cast<const char *>(sqlite3_value_blob(v));
        // A zero-length blob can come back as a null pointer, so p is replaced by an empty literal
        // before the zero-byte copy.
        return blob{std::string(p ? p : "", static_cast<std::size_t>(sqlite3_value_bytes(v)))};
    }
    default:
        return std::monostate{};
    }
}

cell cell_from_column(sqlite3_stmt *st, int col)
{
    return cell_from_sqlite(sqlite3_column_value(st, col));
}

// Binds a cell to a 1-based parameter index according to its variant alternative. SQLITE_TRANSIENT
// makes SQLite copy text and blob data, so the cell may be destroyed after the call. Null and any
// other alternative bind SQL NULL.
void bind_cell(sqlite3_stmt *st, int index, const cell &c)
{
    switch (c.index()) {
    case 1:
        sqlite3_bind_int64(st, index, std::get<1>(c));
        break;
    case 2:
        sqlite3_bind_double(st, index, std::get<2>(c));
        break;
    case 3: {
        const auto &s = std::get<3>(c);
        sqlite3_bind_text(st, index, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        break;
    }
    case 4: {
        const auto &b = std::get<4>(c).bytes;
        sqlite3_bind_blob(st, index, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
        break;
    }
    default:
        sqlite3_bind_null(st, index);
        break;
    }
}

// Same mapping as bind_cell, but for the result of a user function, again with text and blobs
// copied by SQLite.
void result_cell(sqlite3_context *ctx, const cell &c)
{
    switch (c.index()) {
    case 1:
        sqlite3_result_int64(ctx, std::get<1>(c));
        break;
    case 2:
        sqlite3_result_double(ctx, std::get<2>(c));
        break;
    case 3: {
        const auto &s = std::get<3>(c);
        sqlite3_result_text(ctx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        break;
    }
    case 4: {
        const auto &b = std::get<4>(c).bytes;
        sqlite3_result_blob(ctx, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
        break;
    }
    default:
        sqlite3_result_null(ctx);
        break;
    }
}

// Plain text form of a cell: integers in decimal, doubles through format_double, blobs as their
// raw bytes and null as an empty string.
std::string cell_to_text(const cell &c)
{
    switch (c.index()) {
    case 1:
        return std::to_string(std::get<1>(c));
    case 2:
        return format_double(std::get<2>(c));
    case 3:
        return std::get<3>(c);
    case 4:
        return std::get<4>(c).bytes;
    default:
        return {};
    }
}

// Infers a column type from a cell's storage. Integers inside the 32-bit range are int and larger
// ones bigint. Text and blobs get their usual sizes, or max when longer. Null is treated as int.
column_info type_of_cell(const cell &c)
{
    column_info t;
    switch (c.index()) {
    case 1: {
        const auto v = std::get<1>(c);
        t.type = v >= INT32_MIN && v <= INT32_MAX ? sql_type::int_ : sql_type::bigint;
        break;
    }
    case 2:
        t.type = sql_type::float_;
        break;
    case 3:
        t.type = sql_type::nvarchar;
        // Length is measured in characters, so 4001 characters of text give nvarchar(max) whatever
        // their byte size.
        t.length = utf8_length(std::get<3>(c)) > 4000 ? -1 : 4000;
        break;
    case 4:
        t.type = sql_type::varbinary;
        t.length = std::get<4>(c).bytes.size() > 8000 ? -1 : 8000;
        break;
    default:
        t.type = sql_type::int_;
        break;
    }
    return t;
}

// Coerces a cell to the target type, choosing a branch by target family and then by the source
// alternative. Integer targets return integers, and numeric targets return int64 or double, or
// text for very long decimals. Datetime and GUID targets return formatted text, binary targets
// blobs and character targets text. Null passes through unchanged, and style only affects
// character targets.
cell convert_cell(const cell &c, const column_info &type, int style)
{
    if (std::holds_alternative<std::monostate>(c))
        return c;
    const sql_type t = type.type;
    // Builds, but does not throw, the 245 error. The message quotes the source value as text.
    const auto conversion_failed = [&](std::string_view what) {
        return sql_error(245,
                         16,
                         1,
                         "Conversion failed when converting the " + source_type_name(c) + " value '"
                             + cell_to_text(c) + "' to data type " + std::string(what) + ".");
    };
    // Integer targets: every source is first widened into a 64-bit v, which is then range-checked
    // for the target width below.
    if (is_integer(t)) {
        std::int64_t v = 0;
        switch (c.index()) {
        case 1:
            v = std::get<1>(c);
            break;
        // Doubles are truncated toward zero, so 3.9 becomes 3 and -3.9 becomes -3. A NaN fails
        // both comparisons and is reported as an overflow.
        case 2: {
            const double d = std::get<2>(c);
            if (!(d > -9.3e18 && d < 9.3e18))
                throw overflow(type);
            v = static_cast<std::int64_t>(d);
            break;
        }
        case 3: {
            const auto &s = std::get<3>(c);
            // For bit only, "true" and "false" in any case are accepted before numeric parsing.
            // "yes" still fails with error 245.
            if (t == sql_type::bit) {
                const auto l = lower(trim(s));
                if (l == "true") {
                    v = 1;
                    break;
                }
                if (l == "false") {
                    v = 0;
                    break;
                }
            }
            if (!parse_int(s, v))
                throw conversion_failed(base_name(t));
            break;
        }
        // Blob bytes are read big-endian, so bytes 01 02 give 258.
        case 4: {
            for (const char b : std::get<4>(c).bytes)
                v = (v << 8) | static_cast<unsigned char>(b);
            break;
        }
        }
        // bit keeps only zero versus non-zero, so 5 becomes 1. bigint needs no check because v is
        // already 64-bit.
        switch (t) {
        case sql_type::bit:
            return static_cast<std::int64_t>(v != 0);
        case sql_type::tinyint:
            if (v < 0 || v > 255)
                throw overflow(type);
            break;
        case sql_type::smallint:
            if (v < INT16_MIN || v > INT16_MAX)
                throw overflow(type);
            break;
        case sql_type::int_:
            if (v < INT32_MIN || v > INT32_MAX)
                throw overflow(type);
            break;
        default:
            break;
        }
        return v;
    }
    // Approximate and exact numeric targets share one parse into a double d. The exact types then
    // take one of three paths below.
    if (t == sql_type::float_ || t == sql_type::real || t == sql_type::money
        || t == sql_type::smallmoney || t == sql_type::decimal || t == sql_type::numeric) {
        double d = 0;
        switch (c.index()) {
        case 1:
            d = static_cast<double>(std::get<1>(c));
            break;
        case 2:
            d = std::get<2>(c);
            break;
        case 3: {
            std::string s(trim(std::get<3>(c)));
            // A leading dollar sign is allowed only for money types, so "$12.50" converts to money
            // but fails for decimal.
            if ((t == sql_type::money || t == sql_type::smallmoney) && !s.empty()
                && s.front() == '$')
                s.erase(0, 1);
            if (!parse_double(s, d)) {
                const char *target
                    = t == sql_type::float_ || t == sql_type::real
                          ? "float"
                          : (t == sql_type::money || t == sql_type::smallmoney ? "money"
                                                                               : "numeric");
                throw sql_error(8114,
                                16,
                                5,
                                "Error converting data type varchar to " + std::string(target)
                                    + ".");
            }
            break;
        }
        default:
            throw sql_error(529,
                            16,
                            2,
                            "Explicit conversion from data type varbinary to "
                                + std::string(base_name(t)) + " is not allowed.");
        }
        // real passes through float to drop the extra precision, so 0.1 comes back as the nearest
        // single-precision value.
        if (t == sql_type::real)
            return static_cast<double>(static_cast<float>(d));
        if (t == sql_type::float_)
            return d;
        // money and smallmoney always use scale 4, with precision 19 and 10 respectively. decimal
        // and numeric use the column's own values.
        const int scale = t == sql_type::money || t == sql_type::smallmoney ? 4 : type.scale;
        const int precision
            = t == sql_type::money ? 19 : (t == sql_type::smallmoney ? 10 : type.precision);
        if (c.index() == 3) {
            // Text keeps every digit: a double holds only about 15.
            decimal_value exact;
            // The exact path runs only when the scaled magnitude reaches 10^15.
            // "12345678901234567.89" as numeric(38,2) has magnitude 1234567890123456789 and comes
            // back as that same text. Shorter numbers fall through to the double path.
            if (parse_decimal_text(std::get<3>(c), scale, exact)
                && exact.magnitude >= pow10_u128(15)) {
                if (exact.magnitude >= pow10_u128(precision))
                    throw sql_error(8115,
                                    16,
                                    2,
                                    "Arithmetic overflow error converting varchar to data type "
                                    "numeric.");
                return decimal_to_text(exact, scale);
            }
        }
        // An integer into a scale-0 column keeps its exact 64-bit value, but 12345 into
        // numeric(4,0) overflows because it reaches 10^4. With precision 19 or more no int64 can
        // overflow, so the check is skipped.
        if (c.index() == 1 && scale == 0) {
            const std::int64_t v = std::get<1>(c);
            if (precision < 19 && std::fabs(static_cast<double>(v)) >= std::pow(10.0, precision))
                throw sql_error(8115,
                                16,
                                2,
                                "Arithmetic overflow error converting int to data type numeric.");
            return v;
        }
        // Rounding happens before the range check, so a carry counts. 999.996 in numeric(5,2)
        // rounds to 1000.00, which reaches 10^3 and overflows.
        const double r = round_half_away(d, scale);
        if (std::fabs(r) >= std::pow(10.0, precision - scale))
            throw sql_error(8115,
                            16,
                            2,
                            "Arithmetic overflow error converting " + source_type_name(c)
                                + " to data type numeric.");
        // Whole results are returned as integers, so 12.00 is stored as 12. Values beyond about
        // ±9.2e18 stay doubles.
        if (scale == 0 || r == std::floor(r)) {
            if (std::fabs(r) < 9.2e18)
                return static_cast<std::int64_t>(r);
        }
        return r;
    }
    // Datetime targets: the source becomes a datetime_value, which is then returned as formatted
    // text.
    if (t == sql_type::datetime || t == sql_type::smalldatetime) {
        datetime_value dv;
        switch (c.index()) {
        case 1:
            // An integer counts whole days from the base day, with the time at midnight.
            dv.days = static_cast<std::int32_t>(std::get<1>(c));
            break;
        case 2: {
            const double d = std::get<2>(c);
            const double days = std::floor(d);
            dv.days = static_cast<std::int32_t>(days);
            // The fraction of a day becomes ticks at 300 per second, which is 25,920,000 per day.
            // So 1.5 gives day 1 and 12,960,000 ticks, which is noon.
            dv.ticks = static_cast<std::uint32_t>(std::llround((d - days) * 25920000.0));
            break;
        }
        case 3:
            if (!parse_datetime(std::get<3>(c), dv))
                throw sql_error(241,
                                16,
                                1,
                                "Conversion failed when converting date and/or time from "
                                "character string.");
            break;
        default:
            throw sql_error(529,
                            16,
                            2,
                            "Explicit conversion from data type varbinary to datetime is not "
                            "allowed.");
        }
        // smalldatetime rounds to the nearest minute of 18,000 ticks, with halves going up. At
        // 23:59:30, adding 9,000 ticks reaches 1,440 minutes, which rolls over to midnight of the
        // next day.
        if (t == sql_type::smalldatetime) {
            std::uint32_t minutes = (dv.ticks + 9000) / 18000;
            if (minutes >= 1440) {
                minutes = 0;
                ++dv.days;
            }
            dv.ticks = minutes * 18000;
        }
        return format_datetime(dv);
    }
    // A 16-byte blob is read as a GUID in its stored byte order. Blobs of other sizes and every
    // source that is not text fail with 8169.
    if (t == sql_type::uniqueidentifier) {
        std::string canonical;
        if (c.index() == 4 && std::get<4>(c).bytes.size() == 16) {
            const auto &b = std::get<4>(c).bytes;
            std::uint8_t textual[16];
            // Reverses the first four bytes and each of the next two pairs, keeping the last eight
            // in place, to turn stored order into display order. cell_to_value applies the same
            // table in the other direction.
            const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
            for (int i = 0; i < 16; ++i)
                textual[i] = static_cast<std::uint8_t>(b[static_cast<std::size_t>(order[i])]);
            return format_guid(textual);
        }
        if (c.index() != 3 || !parse_guid(std::get<3>(c), canonical))
            throw sql_error(8169,
                            16,
                            2,
                            "Conversion failed when converting from a character string to "
                            "uniqueidentifier.");
        return canonical;
    }
    // Binary targets: integers become four big-endian bytes of their low 32 bits, so 258 gives 00
    // 00 01 02. Text and blobs copy their bytes, and doubles are refused.
    if (is_binary(t)) {
        std::string bytes;
        switch (c.index()) {
        case 1: {
            const int width = 4;
            const auto v = static_cast<std::uint64_t>(std::get<1>(c));
            for (int i = width - 1; i >= 0; --i)
                bytes += static_cast<char>((v >> (8 * i)) & 0xFF);
            break;
        }
        case 3:
            bytes = std::get<3>(c);
            break;
        case 4:
            bytes = std::get<4>(c).bytes;
            break;
        default:
            throw sql_error(529,
                            16,
                            2,
                            "Explicit conversion from data type float to "
                                + std::string(base_name(t)) + " is not allowed.");
        }
        // Longer data is cut to the declared length, and binary(n) is also padded with zero bytes
        // to exactly n. A length of 0 or -1 (max) leaves the bytes as they are.
        if (type.length > 0 && bytes.size() > static_cast<std::size_t>(type.length))
            bytes.resize(static_cast<std::size_t>(type.length));
        if (t == sql_type::binary && type.length > 0)
            bytes.resize(static_cast<std::size_t>(type.length), '\0');
        return blob{std::move(bytes)};
    }
    // Character types.
    std::string s;
    if (c.index() == 3) {
        s = std::get<3>(c);
        datetime_value dv;
        // Restyling applies only to text of exactly 23 characters that parses as a datetime, which
        // is the length format_datetime produces. With style 0, or for any other text, the value
        // passes unchanged.
        if (style != 0 && parse_datetime(s, dv) && s.size() == 23) {
            std::int64_t y;
            unsigned m, d;
            civil_from_days(dv.days, y, m, d);
            char buf[40];
            // 101 gives mm/dd/yyyy and 103 gives dd/mm/yyyy. 102 and 111 put the year first, with
            // dots or slashes, and 112 gives eight digits. 108 gives the time, 20 and 120 the
            // first 19 characters, and 23 the date part. Other styles keep the whole text.
            switch (style) {
            case 101:
                std::snprintf(buf, sizeof buf, "%02u/%02u/%04lld", m, d, (long long)y);
                break;
            case 102:
                std::snprintf(buf, sizeof buf, "%04lld.%02u.%02u", (long long)y, m, d);
                break;
            case 103:
                std::snprintf(buf, sizeof buf, "%02u/%02u/%04lld", d, m, (long long)y);
                break;
            case 108:
                std::snprintf(buf, sizeof buf, "%s", s.substr(11, 8).c_str());
                break;
            case 111:
                std::snprintf(buf, sizeof buf, "%04lld/%02u/%02u", (long long)y, m, d);
                break;
            case 112:
                std::snprintf(buf, sizeof buf, "%04lld%02u%02u", (long long)y, m, d);
                break;
            case 20:
            case 120:
                std::snprintf(buf, sizeof buf, "%s", s.substr(0, 19).c_str());
                break;
            case 23:
                std::snprintf(buf, sizeof buf, "%s", s.substr(0, 10).c_str());
                break;
            default:
                std::snprintf(buf, sizeof buf, "%s", s.c_str());
                break;
            }
            s = buf;
        }
    } else if (c.index() == 4 && style != 1 && style != 2) {
        s = std::get<4>(c).bytes;
    } else if (c.index() == 4) {
        static const char *hex = "0123456789ABCDEF";
        s = style == 1 ? "0x" : "";
        for (const char b : std::get<4>(c).bytes) {
            s += hex[(static_cast<unsigned char>(b) >> 4) & 0xF];
            s += hex[static_cast<unsigned char>(b) & 0xF];
        }
    } else {
        s = cell_to_text(c);
    }
    // Lengths here count characters, not bytes. text and ntext are never cut, and char and nchar
    // are space-padded to their full length.
    if (type.length > 0 && t != sql_type::text && t != sql_type::ntext) {
        const auto n = static_cast<std::size_t>(type.length);
        if (utf8_length(s) > n)
            s = utf8_prefix(s, n);
        if (t == sql_type::char_ || t == sql_type::nchar) {
            const auto len = utf8_length(s);
            if (len < n)
                s.append(n - len, ' ');
        }
    }
    return s;
}

// Applies a column's declared length when a value is written. Unlike convert_cell, which truncates
// silently, too-long text or binary data raises 8152. Null passes through the convert_cell call at
// the end.
cell store_cell(const cell &c, const column_info &type)
{
    // Only text cells bound for character columns and blobs bound for binary columns are measured.
    // Other pairings leave len at 0 and pass the check.
    if (type.length > 0 && type.type != sql_type::text && type.type != sql_type::ntext
        && type.type != sql_type::image) {
        std::size_t len = 0;
        if (is_character(type.type) && c.index() == 3) {
            // Trailing blanks never make data too long.
            std::string_view s = std::get<3>(c);
            while (!s.empty() && s.back() == ' ')
                s.remove_suffix(1);
            len = utf8_length(s);
            // Unicode columns keep the character count from utf8_length.
            if (!is_unicode(type.type)) {
                // varchar lengths are bytes of the code page: a non-ASCII character takes two.
                len = 0;
                for (std::size_t i = 0; i < s.size();) {
                    const auto b = static_cast<unsigned char>(s[i]);
                    // w is the UTF-8 sequence width read from the lead byte and is used only to
                    // step over the character. For example, "abé" counts 1 + 1 + 2 = 4 bytes, so
                    // it does not fit varchar(3).
                    const std::size_t w = b < 0x80 ? 1 : (b < 0xE0 ? 2 : (b < 0xF0 ? 3 : 4));
                    len += b < 0x80 ? 1 : 2;
                    i += w;
                }
            }
        } else if (is_binary(type.type) && c.index() == 4) {
            len = std::get<4>(c).bytes.size();
        }
        if (len > static_cast<std::size_t>(type.length))
            throw sql_error(8152, 16, 14, "String or binary data would be truncated.");
    }
    // Non-Unicode text is converted with max length so that convert_cell's character-based
    // truncation and padding do not apply. char is then padded here by the same byte count.
    if (is_character(type.type) && !is_unicode(type.type) && c.index() == 3) {
        // Byte lengths were checked above; keep the text whole.
        column_info wide = type;
        wide.length = -1;
        cell r = convert_cell(c, wide);
        // Example: "é" into char(3) counts as 2 bytes and gets one trailing space.
        if (type.type == sql_type::char_ && type.length > 0) {
            auto &s = std::get<3>(r);
            std::size_t bytes = 0;
            for (std::size_t i = 0; i < s.size(); ++i)
                if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80)
                    bytes += static_cast<unsigned char>(s[i]) < 0x80 ? 1 : 2;
            if (bytes < static_cast<std::size_t>(type.length))
                s.append(static_cast<std::size_t>(type.length) - bytes, ' ');
        }
        return r;
    }
    return convert_cell(c, type);
}

// Converts a stored cell into the typed value callers receive for a column of the given type. Any
// sql_error raised along the way yields null instead of propagating.
value cell_to_value(const cell &c, const column_info &type)
{
    if (std::holds_alternative<std::monostate>(c))
        return std::monostate{};
    const sql_type t = type.type;
    try {
        // All integer types are read as bigint, so no narrower range check applies when reading.
        if (is_integer(t))
            return std::get<std::int64_t>(convert_cell(c, column_info{"", sql_type::bigint}));
        switch (t) {
        case sql_type::float_:
        case sql_type::real: {
            const cell d = convert_cell(c, column_info{"", sql_type::float_});
            return std::get<double>(d);
        }
        case sql_type::money:
        case sql_type::smallmoney: {
            // money is returned as an integer count of ten-thousandths, so 5 becomes 50000 and
            // "1.2345" becomes 12345.
            if (c.index() == 1)
                return std::get<1>(c) * 10000;
            decimal_value exact;
            // Text is parsed exactly at scale 4. A magnitude of exactly INT64_MAX + 1 is allowed
            // so that the most negative int64 can be represented, since that magnitude does not
            // fit as a positive int64.
            if (c.index() == 3 && parse_decimal_text(std::get<3>(c), 4, exact)
                && exact.magnitude <= static_cast<unsigned __int128>(INT64_MAX) + 1) {
                const auto m = exact.magnitude == static_cast<unsigned __int128>(INT64_MAX) + 1
                                   ? INT64_MIN
                                   : static_cast<std::int64_t>(exact.magnitude);
                return exact.negative && m != INT64_MIN ? -m : m;
            }
            double d = 0;
            if (c.index() == 2)
                d = std::get<2>(c);
            else if (!parse_double(cell_to_text(c), d))
                return std::monostate{};
            // Other sources go through a double and are rounded to the nearest ten-thousandth.
            // Unparsable text yields null.
            return static_cast<std::int64_t>(std::llroundl(static_cast<long double>(d) * 10000));
        }
        case sql_type::decimal:
        case sql_type::numeric: {
            decimal_value v;
            if (c.index() == 1) {
                const std::int64_t i = std::get<1>(c);
                v.negative = i < 0;
                // Negating i + 1 and then adding one takes the magnitude of INT64_MIN without
                // overflowing the negation. For example, -5 at scale 2 gives a negative value with
                // magnitude 500.
                const auto mag = i < 0 ? static_cast<unsigned __int128>(-(i + 1)) + 1
                                       : static_cast<unsigned __int128>(i);
                v.magnitude = mag * pow10_u128(type.scale);
            } else if (c.index() == 2) {
                const long double d = std::get<2>(c);
                v.negative = d < 0;
                // The double is scaled and rounded in long double, and a result that rounds to
                // zero loses its sign.
                v.magnitude = static_cast<unsigned __int128>(
                    std::llroundl(std::fabs(d) * pow10l_int(type.scale)));
                if (v.magnitude == 0)
                    v.negative = false;
            } else if (!parse_decimal_text(cell_to_text(c), type.scale, v)) {
                return std::monostate{};
            }
            return v;
        }
        case sql_type::datetime:
        case sql_type::smalldatetime: {
            datetime_value dv;
            // The cell is first normalised to datetime text by convert_cell and then parsed back
            // into days and ticks.
            const cell text = convert_cell(c, type);
            if (!parse_datetime(std::get<std::string>(text), dv))
                return std::monostate{};
            return dv;
        }
        case sql_type::uniqueidentifier: {
            const cell text = convert_cell(c, type);
            const auto &s = std::get<std::string>(text);
            std::vector<std::uint8_t> textual;
            // Reads hex pairs from the canonical text, skipping hyphens, to get 16 bytes in
            // display order. wire then holds them in stored order via the byte-swap table used in
            // convert_cell.
            for (std::size_t i = 0; i + 1 < s.size(); ++i) {
                if (s[i] == '-')
                    continue;
                textual.push_back(static_cast<std::uint8_t>(hexval(s[i]) * 16 + hexval(s[i + 1])));
                ++i;
            }
            const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
            std::vector<std::uint8_t> wire(16);
            for (int i = 0; i < 16; ++i)
                wire[static_cast<std::size_t>(i)] = textual[static_cast<std::size_t>(order[i])];
            return wire;
        }
        case sql_type::binary:
        case sql_type::varbinary:
        case sql_type::image: {
            // Blobs keep their bytes. Other cells are converted as varchar(max), which gives their
            // text form without truncation.
            const std::string &b = c.index() == 4
                                       ? std::get<4>(c).bytes
                                       : std::get<3>(convert_cell(c, {"", sql_type::varchar, -1}));
            return std::vector<std::uint8_t>(b.begin(), b.end());
        }
        default:
            return cell_to_text(c);
        }
    } catch (const sql_error &) {
        return std::monostate{};
    }
}

// Reads column col of the current row straight into out, skipping the cell step for common storage
// and type pairs. When out already holds a string, that string is reused to avoid an allocation.
void to_value(sqlite3_stmt *st, int col, const column_info &type, value &out)
{
    const int storage = sqlite3_column_type(st, col);
    if (storage == SQLITE_NULL) {
        out = std::monostate{};
        return;
    }
    // Fast paths for the common storage of each type; everything else goes through cells.
    if (is_integer(type.type) && storage == SQLITE_INTEGER) {
        out = static_cast<std::int64_t>(sqlite3_column_int64(st, col));
        return;
    }
    if (is_character(type.type) && storage == SQLITE_TEXT) {
        const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(st, col));
        const auto n = static_cast<std::size_t>(sqlite3_column_bytes(st, col));
        if (auto *s = std::get_if<std::string>(&out))
            s->assign(p, n);
        else
            out = std::string(p, n);
        if ((type.type == sql_type::char_ || type.type == sql_type::nchar) && type.length > 0) {
            // Fixed-length text always arrives at its full length.
            auto &s = std::get<std::string>(out);
            const std::size_t chars = utf8_length(s);
            if (chars < static_cast<std::size_t>(type.length))
                s.append(static_cast<std::size_t>(type.length) - chars, ' ');
        }
        return;
    }
    if ((type.type == sql_type::float_ || type.type == sql_type::real) && storage == SQLITE_FLOAT) {
        out = sqlite3_column_double(st, col);
        return;
    }
    // datetime stored as text is parsed directly. Text that fails to parse falls through to the
    // general path, which then yields null.
    if (type.type == sql_type::datetime && storage == SQLITE_TEXT) {
        datetime_value dv;
        const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(st, col));
        if (parse_datetime(std::string_view(p,
                                            static_cast<std::size_t>(sqlite3_column_bytes(st, col))),
                           dv)) {
            out = dv;
            return;
        }
    }
    // Null was handled above, so cell_to_value always sees a non-null cell here, and any
    // conversion failure inside it becomes null.
    out = cell_to_value(cell_from_column(st, col), type);
}

// Howard Hinnant's civil-date algorithms, with day 0 = 1900-01-01.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d)
{
    // Years are shifted so they begin in March, which puts the leap day at the end of the year.
    // The epoch constants make the returned day count 0 at the base day.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Checked on the base day: the era and day-of-era terms sum to 693,901, which equals 719,468 -
    // 25,567, so the result is 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468 + 25567;
}

// Inverse of days_from_civil. It shifts the day count to a March-based era, recovers the year of
// era, day of year and month, then moves January and February into the following calendar year.
void civil_from_days(std::int64_t z, std::int64_t &y, unsigned &m, unsigned &d)
{
    z += 719468 - 25567;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

// Parses date and time text into days and ticks. Accepted dates are eight digits (yyyymmdd),
// year-sep-month-sep-day with sep '-', '/' or '.', or month-sep-day-sep-year with a four-digit
// year. An optional hh:mm[:ss[.fff]] time with AM or PM may follow, and a time alone keeps the
// default date set below. Years must lie between 1753 and 9999, and the date must exist.
bool parse_datetime(std::string_view text, datetime_value &out)
{
    std::string_view s = trim(text);
    // Reads up to maxdigits decimal digits from position i, advancing i, and returns how many it
    // read, so callers can tell a missing field from a zero.
    auto num = [&](std::size_t &i, int maxdigits, int &v) {
        v = 0;
        int n = 0;
        while (i < s.size() && n < maxdigits && std::isdigit(static_cast<unsigned char>(s[i]))) {
            v = v * 10 + (s[i] - '0');
            ++i;
            ++n;
        }
        return n;
    };
    std::size_t i = 0;
    int y = 1900, mo = 1, d = 1, h = 0, mi = 0, sec = 0, ms = 0;
    bool has_date = false;
    int a = 0;
    // The first run of up to eight digits decides the date form, by its length and by the
    // character that follows it.
    const int na = num(i, 8, a);
    if (na == 8 && (i == s.size() || s[i] == ' ' || s[i] == 'T')) {
        y = a / 10000;
        mo = a / 100 % 100;
        d = a % 100;
        has_date = true;
    } else if (na == 4 && i < s.size() && (s[i] == '-' || s[i] == '/' || s[i] == '.')) {
        const char sep = s[i++];
        y = a;
        if (num(i, 2, mo) == 0 || i >= s.size() || s[i] != sep)
            return false;
        ++i;
        if (num(i, 2, d) == 0)
            return false;
        has_date = true;
    } else if (na >= 1 && na <= 2 && i < s.size() && (s[i] == '/' || s[i] == '-' || s[i] == '.')) {
        const char sep = s[i++];
        mo = a;
        if (num(i, 2, d) == 0 || i >= s.size() || s[i] != sep)
            return false;
        ++i;
        if (num(i, 4, y) != 4)
            return false;
        has_date = true;
    } else {
        // No date form matched, so parsing restarts at the beginning as a time; for example,
        // "14:05" reads two digits and then ':'.
        i = 0;
    }
    if (has_date) {
        if (i < s.size() && (s[i] == ' ' || s[i] == 'T'))
            ++i;
        while (i < s.size() && s[i] == ' ')
            ++i;
    }
    // Anything left after the date is read as a time. With no date and nothing left, the text is
    // rejected.
    if (i < s.size()) {
        if (num(i, 2, h) == 0 || i >= s.size() || s[i] != ':')
            return false;
        ++i;
        if (num(i, 2, mi) == 0)
            return false;
        if (i < s.size() && s[i] == ':') {
            ++i;
            if (num(i, 2, sec) == 0)
                return false;
            if (i < s.size() && s[i] == '.') {
                ++i;
                int frac = 0;
                // Fractions are scaled to milliseconds by their digit count, so ".5" gives 500 and
                // ".05" gives 50. Digits beyond the third are skipped, not rounded.
                const int nf = num(i, 3, frac);
                for (int k = nf; k < 3; ++k)
                    frac *= 10;
                ms = frac;
                while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])))
                    ++i;
            }
        }
        while (i < s.size() && s[i] == ' ')
            ++i;
        if (i + 1 < s.size() + 1 && i < s.size()) {
            // Trailing text, after to_upper_ascii, must be AM or PM. "12:30 AM" becomes 00:30 and
            // "13:00 PM" stays 13, while "1 PM" was already rejected because minutes are required.
            const auto rest = to_upper_ascii(s.substr(i));
            if (rest == "PM" && h < 12)
                h += 12;
            else if (rest == "AM" && h == 12)
                h = 0;
            else if (rest != "AM" && rest != "PM")
                return false;
        }
    } else if (!has_date) {
        return false;
    }
    // The table allows February 29 so that the leap-year test below can decide it.
    static const int mdays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1753 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > mdays[mo - 1] || h > 23 || mi > 59
        || sec > 59)
        return false;
    if (mo == 2 && d == 29 && !((y % 4 == 0 && y % 100 != 0) || y % 400 == 0))
        return false;
    out.days = static_cast<std::int32_t>(
        days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)));
    // Milliseconds are rounded to ticks at 3 ticks per 10 ms. 500 ms is 150 ticks, and 999 ms
    // rounds up to 300 ticks, a full second.
    std::uint32_t ticks = static_cast<std::uint32_t>((h * 3600 + mi * 60 + sec) * 300)
                          + static_cast<std::uint32_t>((ms * 3 + 5) / 10);
    // A time rounded up at the end of a day, such as 23:59:59.999, reaches 25,920,000 ticks and
    // moves to midnight of the next day.
    if (ticks >= 25920000) {
        ticks -= 25920000;
        ++out.days;
    }
    out.ticks = ticks;
    return true;
}

// Produces "yyyy-mm-dd hh:mm:ss.mmm", which is 23 characters for four-digit years, the shape
// convert_cell's style handling tests for.
std::string format_datetime(const datetime_value &v)
{
    std::int64_t y;
    unsigned m, d;
    civil_from_days(v.days, y, m, d);
    // Converts ticks back to milliseconds, rounding to nearest: 1 tick is 3 ms, 2 ticks 7 ms and
    // 150 ticks 500 ms.
    const std::uint32_t ms_total = (v.ticks * 10 + 1) / 3;
    const unsigned ms = ms_total % 1000;
    const unsigned secs = ms_total / 1000;
    char buf[32];
    std::snprintf(buf,
                  sizeof buf,
                  "%04lld-%02u-%02u %02u:%02u:%02u.%03u",
                  static_cast<long long>(y),
                  m,
                  d,
                  secs / 3600,
                  secs / 60 % 60,
                  secs % 60,
                  ms);
    return buf;
}

// Current local time as days and ticks. The milliseconds come from the same clock reading as the
// seconds and are rounded to ticks with the same rule and day rollover as parse_datetime.
datetime_value datetime_now()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t tt = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    // localtime_r fills a tm owned by the caller, unlike localtime's shared buffer, so concurrent
    // calls do not interfere.
    localtime_r(&tt, &local);
    const auto ms
        = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count()
          % 1000;
    datetime_value v;
    v.days = static_cast<std::int32_t>(days_from_civil(local.tm_year + 1900,
                                                       static_cast<unsigned>(local.tm_mon + 1),
                                                       static_cast<unsigned>(local.tm_mday)));
    v.ticks = static_cast<std::uint32_t>((local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec)
                                         * 300)
              + static_cast<std::uint32_t>((ms * 3 + 5) / 10);
    if (v.ticks >= 25920000) {
        v.ticks -= 25920000;
        ++v.days;
    }
    return v;
}

// Prints the 16 bytes as uppercase hex in 8-4-4-4-12 groups, in the order given.
std::string format_guid(const std::uint8_t (&b)[16])
{
    char buf[40];
    std::snprintf(buf,
                  sizeof buf,
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  b[0],
                  b[1],
                  b[2],
                  b[3],
                  b[4],
                  b[5],
                  b[6],
                  b[7],
                  b[8],
                  b[9],
                  b[10],
                  b[11],
                  b[12],
                  b[13],
                  b[14],
                  b[15]);
    return buf;
}

std::string new_guid_text()
{
    // One generator per thread, seeded once from random_device, so threads never share generator
    // state. Two 64-bit draws fill the 16 bytes.
    thread_local std::mt19937_64 rng{std::random_device{}()};
    std::uint8_t b[16];
    for (int i = 0; i < 16; i += 8) {
        const auto r = rng();
        std::memcpy(b + i, &r, 8);
    }
    // Forces the high nibble of byte 6 to 4 and the top two bits of byte 8 to 10, the layout of a
    // random (version 4) GUID.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    return format_guid(b);
}

} // namespace qts
