/*
 * Implements T-SQL built-in functions as SQLite scalar functions named qts_*, together with the
 * LIKE matcher, the error encoding shared with the engine and the object id hash.
 * register_functions installs every entry of the functions table on a connection. Only entries
 * marked session receive the function_host as user data, and those reach session state (variables,
 * database names, login, identity) through host_of. A C++ exception cannot travel through SQLite,
 * so each function catches sql_error and passes it to sqlite3_result_error as text made by
 * encode_error; decode_error turns that text back into number, severity, state and message. Text
 * travels as UTF-8 and is decoded to code points wherever lengths or positions count characters.
 */
#include "functions.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <random>

#include <sqlite3.h>

#include "tokenizer.h"

namespace qts {

namespace {

// Decodes UTF-8 without validating it. The lead byte picks the length, and each following byte
// adds its low six bits: C3 A9 gives (0x03 << 6) | 0x29 = U+00E9. A sequence cut short at the end
// keeps the bits read so far, and a stray continuation byte passes through as its own value.
std::u32string to_u32(std::string_view s)
{
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        char32_t cp = b;
        std::size_t n = 1;
        if (b >= 0xF0 && i + 3 < s.size() + 0) {
            cp = b & 0x07;
            n = 4;
        } else if (b >= 0xE0) {
            cp = b & 0x0F;
            n = 3;
        } else if (b >= 0xC0) {
            cp = b & 0x1F;
            n = 2;
        }
        for (std::size_t k = 1; k < n && i + k < s.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(cp);
        i += n;
    }
    return out;
}

// Encodes each code point in 1, 2, 3 or 4 bytes, depending on its range.
std::string from_u32(std::u32string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (const char32_t cp : s) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// Lowers only ASCII letters and compares other code points exactly, so matching ignores case for
// ASCII alone.
char32_t fold(char32_t c)
{
    return c < 0x80 ? static_cast<char32_t>(std::tolower(static_cast<int>(c))) : c;
}

bool is_null(sqlite3_value *v)
{
    return sqlite3_value_type(v) == SQLITE_NULL;
}

// NULL becomes an empty string, so a caller that must tell NULL from '' tests is_null first. The
// length comes from sqlite3_value_bytes, so embedded zero bytes are kept.
std::string text_arg(sqlite3_value *v)
{
    const auto *p = sqlite3_value_text(v);
    return p ? std::string(reinterpret_cast<const char *>(p),
                           static_cast<std::size_t>(sqlite3_value_bytes(v)))
             : std::string();
}

void fail(sqlite3_context *ctx, const sql_error &e)
{
    const std::string m = encode_error(e);
    sqlite3_result_error(ctx, m.c_str(), static_cast<int>(m.size()));
}

void result_text(sqlite3_context *ctx, const std::string &s)
{
    sqlite3_result_text(ctx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

// Only usable from functions registered with session set. All others get null user data.
function_host *host_of(sqlite3_context *ctx)
{
    return static_cast<function_host *>(sqlite3_user_data(ctx));
}

// A number from a value, the way T-SQL converts a string operand of arithmetic.
std::optional<cell> numeric_operand(sqlite3_value *v)
{
    switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
        return cell(static_cast<std::int64_t>(sqlite3_value_int64(v)));
    case SQLITE_FLOAT:
        return cell(sqlite3_value_double(v));
    default:
        break;
    }
    // Text, blobs and NULL are parsed as strings. The whole string must be a base-10 integer in
    // range to give an integer; otherwise strtod must consume all of it to give a double. Leading
    // whitespace is accepted and trailing whitespace is not: " 12" gives 12, while "12 " gives
    // nothing. An integer too large for int64 sets errno and comes back as a double.
    const std::string s = text_arg(v);
    char *end = nullptr;
    errno = 0;
    const long long i = std::strtoll(s.c_str(), &end, 10);
    if (!s.empty() && *end == 0 && errno == 0)
        return cell(static_cast<std::int64_t>(i));
    const double d = std::strtod(s.c_str(), &end);
    if (!s.empty() && *end == 0)
        return cell(d);
    return std::nullopt;
}

// T-SQL '+' is decided in this order: a NULL operand gives NULL, two texts concatenate, two blobs
// concatenate, datetime text with a number adds days, and anything else is numeric addition.
void fn_add(sqlite3_context *ctx, int, sqlite3_value **a)
{
    if (is_null(a[0]) || is_null(a[1])) {
        sqlite3_result_null(ctx);
        return;
    }
    const int ta = sqlite3_value_type(a[0]);
    const int tb = sqlite3_value_type(a[1]);
    if (ta == SQLITE_TEXT && tb == SQLITE_TEXT) {
        result_text(ctx, text_arg(a[0]) + text_arg(a[1]));
        return;
    }
    if (ta == SQLITE_BLOB && tb == SQLITE_BLOB) {
        std::string b(static_cast<const char *>(sqlite3_value_blob(a[0])),
                      static_cast<std::size_t>(sqlite3_value_bytes(a[0])));
        b.append(static_cast<const char *>(sqlite3_value_blob(a[1])),
                 static_cast<std::size_t>(sqlite3_value_bytes(a[1])));
        sqlite3_result_blob(ctx, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
        return;
    }
    // datetime + number adds days.
    for (int k = 0; k < 2; ++k) {
        // Either operand may be the datetime, as long as it is text that parses and has at least
        // 10 characters. For example, '2024-01-01 00:00:00.000' + 1.5 adds one day and 0.5 ×
        // 25920000 = 12960000 ticks (one day of 1/300 s ticks), giving noon. Adding -0.25 floors
        // to -1 day and then adds 0.75 of a day.
        datetime_value dv;
        if (sqlite3_value_type(a[k]) == SQLITE_TEXT && parse_datetime(text_arg(a[k]), dv)
            && text_arg(a[k]).size() >= 10) {
            const auto n = numeric_operand(a[1 - k]);
            if (n) {
                const double days
                    = n->index() == 1 ? static_cast<double>(std::get<1>(*n)) : std::get<2>(*n);
                const double whole = std::floor(days);
                dv.days += static_cast<std::int32_t>(whole);
                dv.ticks += static_cast<std::uint32_t>(std::llround((days - whole) * 25920000.0));
                // Rounding the fraction can produce exactly one full day of ticks, and that day is
                // carried into days.
                if (dv.ticks >= 25920000) {
                    dv.ticks -= 25920000;
                    ++dv.days;
                }
                result_text(ctx, format_datetime(dv));
                return;
            }
        }
    }
    const auto x = numeric_operand(a[0]);
    const auto y = numeric_operand(a[1]);
    if (!x || !y) {
        // When both operands fail to convert, the message names the first one.
        sqlite3_value *bad = x ? a[1] : a[0];
        fail(ctx,
             sql_error(245,
                       16,
                       1,
                       "Conversion failed when converting the varchar value '" + text_arg(bad)
                           + "' to data type int."));
        return;
    }
    // Two integers are added with an overflow check, so they raise 8115 instead of wrapping. Any
    // other mix is added as doubles.
    if (x->index() == 1 && y->index() == 1) {
        std::int64_t r = 0;
        if (__builtin_add_overflow(std::get<1>(*x), std::get<1>(*y), &r)) {
            fail(ctx,
                 sql_error(8115,
                           16,
                           2,
                           "Arithmetic overflow error converting expression to data type "
                           "bigint."));
            return;
        }
        sqlite3_result_int64(ctx, r);
        return;
    }
    const double dx = x->index() == 1 ? static_cast<double>(std::get<1>(*x)) : std::get<2>(*x);
    const double dy = y->index() == 1 ? static_cast<double>(std::get<1>(*y)) : std::get<2>(*y);
    sqlite3_result_double(ctx, dx + dy);
}

// Returns its argument unchanged unless it is a numeric zero, which raises 8134. Text such as '0'
// is not checked.
void fn_nz(sqlite3_context *ctx, int, sqlite3_value **a)
{
    const int t = sqlite3_value_type(a[0]);
    if ((t == SQLITE_INTEGER && sqlite3_value_int64(a[0]) == 0)
        || (t == SQLITE_FLOAT && sqlite3_value_double(a[0]) == 0.0)) {
        fail(ctx, sql_error(8134, 16, 1, "Divide by zero error encountered."));
        return;
    }
    sqlite3_result_value(ctx, a[0]);
}

void fn_like(sqlite3_context *ctx, int n, sqlite3_value **a)
{
    if (is_null(a[0]) || is_null(a[1])) {
        sqlite3_result_null(ctx);
        return;
    }
    int escape = -1;
    // The escape is the first code point of the third argument. A NULL or empty escape means none,
    // passed as -1.
    if (n > 2 && !is_null(a[2])) {
        const auto e = to_u32(text_arg(a[2]));
        if (!e.empty())
            escape = static_cast<int>(e[0]);
    }
    sqlite3_result_int(ctx, like_match(text_arg(a[0]), text_arg(a[1]), escape) ? 1 : 0);
}

void convert_impl(sqlite3_context *ctx, int n, sqlite3_value **a, bool lenient)
{
    // The target type name in argument 0 is parsed once and kept as aux data. SQLite keeps it
    // while that argument stays constant and frees it with the given deleter.
    auto *type = static_cast<column_info *>(sqlite3_get_auxdata(ctx, 0));
    if (!type) {
        try {
            auto *parsed = new column_info(cast_target(text_arg(a[0])));
            sqlite3_set_auxdata(ctx, 0, parsed, [](void *p) {
                delete static_cast<column_info *>(p);
            });
            type = static_cast<column_info *>(sqlite3_get_auxdata(ctx, 0));
            if (!type) {
                // SQLite may drop aux data at once; convert with a local copy then.
                thread_local column_info local;
                local = cast_target(text_arg(a[0]));
                type = &local;
            }
        } catch (const sql_error &e) {
            fail(ctx, e);
            return;
        }
    }
    // The optional third argument is the style, with 0 as the default.
    const int style = n > 2 && !is_null(a[2]) ? sqlite3_value_int(a[2]) : 0;
    try {
        result_cell(ctx, convert_cell(cell_from_sqlite(a[1]), *type, style));
    } catch (const sql_error &e) {
        // Only conversion errors are softened by TRY_CONVERT. A target type that cannot be parsed
        // was already reported above, even in lenient mode.
        if (lenient)
            sqlite3_result_null(ctx);
        else
            fail(ctx, e);
    }
}

void fn_convert(sqlite3_context *ctx, int n, sqlite3_value **a)
{
    convert_impl(ctx, n, a, false);
}

void fn_try_convert(sqlite3_context *ctx, int n, sqlite3_value **a)
{
    convert_impl(ctx, n, a, true);
}

std::u32string rtrim_spaces(std::u32string s)
{
    while (!s.empty() && s.back() == U' ')
        s.pop_back();
    return s;
}

// Coerces a value to a declared column type. An unrecognised type name returns the value
// unchanged.
void fn_store(sqlite3_context *ctx, int, sqlite3_value **a)
{
    try {
        const auto type = parse_type_name(text_arg(a[0]));
        result_cell(ctx, type ? store_cell(cell_from_sqlite(a[1]), *type) : cell_from_sqlite(a[1]));
    } catch (const sql_error &e) {
        fail(ctx, e);
    }
}

void fn_len(sqlite3_context *ctx, int, sqlite3_value **a)
{
    // Counts code points after removing trailing spaces only. 'ab  ' gives 2, and leading spaces
    // still count.
    if (is_null(a[0])) {
        sqlite3_result_null(ctx);
        return;
    }
    sqlite3_result_int64(ctx,
                         static_cast<std::int64_t>(rtrim_spaces(to_u32(text_arg(a[0]))).size()));
}

// Integers report 4 bytes whatever their size, floats 8 and blobs their byte count. Text that is
// all ASCII counts one byte per character, and other text two per code point: 'abc' gives 3, 'aé'
// gives 4.
void fn_datalength(sqlite3_context *ctx, int, sqlite3_value **a)
{
    switch (sqlite3_value_type(a[0])) {
    case SQLITE_NULL:
        sqlite3_result_null(ctx);
        return;
    case SQLITE_INTEGER:
        sqlite3_result_int(ctx, 4);
        return;
    case SQLITE_FLOAT:
        sqlite3_result_int(ctx, 8);
        return;
    case SQLITE_BLOB:
        sqlite3_result_int(ctx, sqlite3_value_bytes(a[0]));
        return;
    default: {
        const auto u = to_u32(text_arg(a[0]));
        bool ascii = true;
        for (const auto c : u)
            ascii = ascii && c < 0x80;
        sqlite3_result_int64(ctx, static_cast<std::int64_t>(ascii ? u.size() : u.size() * 2));
    }
    }
}

void fn_substring(sqlite3_context *ctx, int, sqlite3_value **a)
{
    if (is_null(a[0]) || is_null(a[1]) || is_null(a[2])) {
        sqlite3_result_null(ctx);
        return;
    }
    std::int64_t start = sqlite3_value_int64(a[1]);
    std::int64_t len = sqlite3_value_int64(a[2]);
    if (len < 0) {
        fail(ctx,
             sql_error(537,
                       16,
                       3,
                       "Invalid length parameter passed to the LEFT or SUBSTRING function."));
        return;
    }
    // end is computed from the original start before it is raised to 1, so a start below 1
    // shortens the result: SUBSTRING('abc', 0, 2) has end 2 and start 1, giving 'a'. Clamping from
    // and to yields an empty result when start lies past the end.
    std::int64_t end = start + len; // exclusive, 1-based
    if (start < 1)
        start = 1;
    // Blobs are cut by bytes, and text by code points.
    if (sqlite3_value_type(a[0]) == SQLITE_BLOB) {
        const std::string b(static_cast<const char *>(sqlite3_value_blob(a[0])),
                            static_cast<std::size_t>(sqlite3_value_bytes(a[0])));
        const auto size = static_cast<std::int64_t>(b.size());
        const std::int64_t from = std::min(start - 1, size);
        const std::int64_t to = std::max(from, std::min(end - 1, size));
        sqlite3_result_blob(ctx, b.data() + from, static_cast<int>(to - from), SQLITE_TRANSIENT);
        return;
    }
    const auto u = to_u32(text_arg(a[0]));
    const auto size = static_cast<std::int64_t>(u.size());
    const std::int64_t from = std::min(start - 1, size);
    const std::int64_t to = std::max(from, std::min(end - 1, size));
    result_text(ctx,
                from_u32(std::u32string_view(u).substr(static_cast<std::size_t>(from),
                                                       static_cast<std::size_t>(to - from))));
}

// An empty needle is never found. The comparison folds ASCII case only.
std::size_t find_folded(const std::u32string &hay, const std::u32string &needle, std::size_t from)
{
    if (needle.empty())
        return std::u32string::npos;
    for (std::size_t i = from; i + needle.size() <= hay.size(); ++i) {
        bool ok = true;
        for (std::size_t k = 0; k < needle.size() && ok; ++k)
            ok = fold(hay[i + k]) == fold(needle[k]);
        if (ok)
            return i;
    }
    return std::u32string::npos;
}

void fn_charindex(sqlite3_context *ctx, int n, sqlite3_value **a)
{
    if (is_null(a[0]) || is_null(a[1])) {
        sqlite3_result_null(ctx);
        return;
    }
    // Arguments are needle, haystack and an optional start; a start below 1 counts as 1. The
    // result is 1-based, and 0 means not found: CHARINDEX('B', 'abc') gives 2.
    std::int64_t start = n > 2 && !is_null(a[2]) ? sqlite3_value_int64(a[2]) : 1;
    if (start < 1)
        start = 1;
    const auto pos = find_folded(to_u32(text_arg(a[1])),
                                 to_u32(text_arg(a[0])),
                                 static_cast<std::size_t>(start - 1));
    sqlite3_result_int64(ctx, pos == std::u32string::npos ? 0 : static_cast<std::int64_t>(pos) + 1);
}

void fn_patindex(sqlite3_context *ctx, int, sqlite3_value **a)
{
    if (is_null(a[0]) || is_null(a[1])) {
        sqlite3_result_null(ctx);
        return;
    }
    std::string pattern = text_arg(a[0]);
    const auto text = to_u32(text_arg(a[1]));
    // PATINDEX patterns normally start and end with %: try each start position.
    if (!pattern.empty() && pattern.front() == '%')
        pattern.erase(0, 1);
    // The rest of the pattern must still match through to the end of each suffix. For example,
    // '%b%' on 'abc' becomes 'b%', which fails on 'abc' and matches 'bc', giving 2. i runs up to
    // the text size, so the empty suffix is tried as well.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (like_match(from_u32(std::u32string_view(text).substr(i)), pattern, -1)) {
            sqlite3_result_int64(ctx, static_cast<std::int64_t>(i) + 1);
            return;
        }
    }
    sqlite3_result_int(ctx, 0);
}

void fn_left_right(sqlite3_context *ctx, sqlite3_value **a, bool left)
{
    if (is_null(a[0]) || is_null(a[1])) {
        sqlite3_result_null(ctx);
        return;
    }
    // A negative count raises 537. A count beyond the length is clamped, so LEFT('abc', 5) gives
    // 'abc', and RIGHT takes the last k code points.
    const std::int64_t n = sqlite3_value_int64(a[1]);
    if (n < 0) {
        fail(ctx,
             sql_error(537,
                       16,
                       2,
                       std::string("Invalid length parameter passed to the ")
                           + (left ? "LEFT" : "RIGHT") + " or SUBSTRING function."));
        return;
    }
    const auto u = to_u32(text_arg(a[0]));
    const auto k
        = static_cast<std::size_t>(std::min<std::int64_t>(n, static_cast<std::int64_t>(u.size())));
    result_text(ctx,
                from_u32(left ? std::u32string_view(u).substr(0, k)
                              : std::u32string_view(u).substr(u.size() - k)));
}

void fn_replicate(sqlite3_context *ctx, int, sqlite3_value **a)
{
    // A NULL or negative count gives NULL. A result over 100 million bytes raises SQLite's too-big
    // error instead of being built.
    if (is_null(a[0]) || is_null(a[1]) || sqlite3_value_int64(a[1]) < 0) {
        sqlite3_result_null(ctx);
        return;
    }
    const std::string s = text_arg(a[0]);
    const std::int64_t n = sqlite3_value_int64(a[1]);
    if (static_cast<std::int64_t>(s.size()) * n > 100000000) {
        sqlite3_result_error_toobig(ctx);
        return;
    }
    std::string r;
    r.reserve(s.size() * static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i)
        r += s;
    result_text(ctx, r);
}

void fn_space(sqlite3_context *ctx, int, sqlite3_value **a)
{
    if (is_null(a[0]) || sqlite3_value_int64(a[0]) < 0) {
        sqlite3_result_null(ctx);
        return;
    }
    // Negative or NULL gives NULL, and the result is capped at 8000 spaces.
    result_text(ctx,
                std::string(static_cast<std::size_t>(
                                std::min<std::int64_t>(sqlite3_value_int64(a[0]), 8000)),
                            ' '));
}

void fn_reverse(sqlite3_context *ctx, int, sqlite3_value **a)
{
    if (is_null(a[0])) {
        sqlite3_result_null(ctx);
        return;
    }
    // Reverses code points, so multibyte characters stay intact.
    auto u = to_u32(text_arg(a[0]));
    std::reverse(u.begin(), u.end());
    result_text(ctx, from_u32(u));
}

void fn_stuff(sqlite3_context *ctx, int, sqlite3_value **a)
{
    if (is_null(a[0]) || is_null(a[1]) || is_null(a[2])) {
        sqlite3_result_null(ctx);
        return;
    }
    auto u = to_u32(text_arg(a[0]));
    const std::int64_t start = sqlite3_value_int64(a[1]);
    const std::int64_t len = sqlite3_value_int64(a[2]);
    // A start outside the string, or a negative length, gives NULL. A length running past the end
    // deletes to the end, and a NULL replacement only deletes: STUFF('abcdef', 2, 3, 'X') gives
    // 'aXef'.
    if (start < 1 || start > static_cast<std::int64_t>(u.size()) || len < 0) {
        sqlite3_result_null(ctx);
        return;
    }
    const auto from = static_cast<std::size_t>(start - 1);
    const auto count = std::min(static_cast<std::size_t>(len), u.size() - from);
    u.replace(from, count, to_u32(is_null(a[3]) ? std::string() : text_arg(a[3])));
    result_text(ctx, from_u32(u));
}

void fn_str(sqlite3_context *ctx, int n, sqlite3_value **a)
{
    if (is_null(a[0])) {
        sqlite3_result_null(ctx);
        return;
    }
    const int len = n > 1 ? sqlite3_value_int(a[1]) : 10;
    const int dec = n > 2 ? sqlite3_value_int(a[2]) : 0;
    char buf[128];
    // Formats right-aligned to len characters with dec decimals, defaulting to 10 and 0. A number
    // that needs more than len characters becomes len asterisks: STR(123456, 3) gives '***'.
    std::snprintf(buf, sizeof buf, "%*.*f", len, dec, sqlite3_value_double(a[0]));
    std::string s = buf;
    if (static_cast<int>(s.size()) > len)
        s = std::string(static_cast<std::size_t>(std::max(len, 0)), '*');
    result_text(ctx, s);
}

void fn_char(sqlite3_context *ctx, int, sqlite3_value **a)
{
    if (is_null(a[0])) {
        sqlite3_result_null(ctx);
        return;
    }
    const auto c = sqlite3_value_int64(a[0]);
    // Values outside the Unicode range give NULL. Any other value gives the UTF-8 encoding of that
    // code point.
    if (c < 0 || c > 0x10FFFF) {
        sqlite3_result_null(ctx);
        return;
    }
    result_text(ctx, from_u32(std::u32string(1, static_cast<char32_t>(c))));
}

void fn_replace(sqlite3_context *ctx, int, sqlite3_value **a)
{
    if (is_null(a[0]) || is_null(a[1]) || is_null(a[2])) {
        sqlite3_result_null(ctx);
        return;
    }
    const auto s = to_u32(text_arg(a[0]));
    const auto what = to_u32(text_arg(a[1]));
    const auto with = to_u32(text_arg(a[2]));
    // An empty search string returns the input as it is. Matches are found with ASCII case
    // folding, left to right, and replaced text is never rescanned: REPLACE('aAa', 'a', 'b') gives
    // 'bbb'.
    if (what.empty()) {
        result_text(ctx, text_arg(a[0]));
        return;
    }
    std::u32string r;
    std::size_t i = 0;
    while (true) {
        const auto p = find_folded(s, what, i);
        if (p == std::u32string::npos)
            break;
        r.append(s, i, p - i);
        r += with;
        i = p + what.size();
    }
    r.append(s, i, std::u32string::npos);
    result_text(ctx, from_u32(r));
}

void fn_quotename(sqlite3_context *ctx, int n, sqlite3_value **a)
{
    if (is_null(a[0])) {
        sqlite3_result_null(ctx);
        return;
    }
    // The quote character defaults to '['. Only '[', '(' and '<' get a different closer; any other
    // character also closes. Each closer inside the name is doubled, so QUOTENAME('a]b') gives
    // '[a]]b]'. The work is done on bytes.
    const std::string q = n > 1 ? text_arg(a[1]) : "[";
    const char open = q.empty() ? '[' : q[0];
    const char close = open == '[' ? ']' : (open == '(' ? ')' : (open == '<' ? '>' : open));
    std::string r(1, open);
    for (const char c : text_arg(a[0])) {
        r += c;
        if (c == close)
            r += c;
    }
    r += close;
    result_text(ctx, r);
}

void fn_concat(sqlite3_context *ctx, int n, sqlite3_value **a)
{
    // NULL arguments are skipped, so all-NULL input gives an empty string.
    std::string r;
    for (int i = 0; i < n; ++i)
        if (!is_null(a[i]))
            r += cell_to_text(cell_from_sqlite(a[i]));
    result_text(ctx, r);
}

// Scales by 10^digits in long double, rounds half away from zero or truncates, then scales back.
// ROUND(1250, -2) turns 12.5 into 13 and returns 1300.
double round_to(double v, int digits, bool truncate)
{
    const long double f = std::pow(10.0L, digits);
    const long double x = static_cast<long double>(v) * f;
    return static_cast<double>((truncate ? std::truncl(x) : std::roundl(x)) / f);
}

void fn_round(sqlite3_context *ctx, int n, sqlite3_value **a)
{
    if (is_null(a[0]) || is_null(a[1])) {
        sqlite3_result_null(ctx);
        return;
    }
    const int digits = sqlite3_value_int(a[1]);
    const bool truncate = n > 2 && !is_null(a[2]) && sqlite3_value_int(a[2]) != 0;
    // An integer with digits of zero or more comes back unchanged. Negative digits round through a
    // double and return an integer.
    if (sqlite3_value_type(a[0]) == SQLITE_INTEGER) {
        const std::int64_t v = sqlite3_value_int64(a[0]);
        if (digits >= 0) {
            sqlite3_result_int64(ctx, v);
            return;
        }
        sqlite3_result_int64(ctx,
                             static_cast<std::int64_t>(
                                 round_to(static_cast<double>(v), digits, truncate)));
        return;
    }
    sqlite3_result_double(ctx, round_to(sqlite3_value_double(a[0]), digits, truncate));
}

// Always returns a double computed from the argument read as a double.
template<double (*F)(double)> void fn_math(sqlite3_context *ctx, int, sqlite3_value **a)
{
    if (is_null(a[0])) {
        sqlite3_result_null(ctx);
        return;
    }
    sqlite3_result_double(ctx, F(sqlite3_value_double(a[0])));
}

// FLOOR and CEILING return integers unchanged. Other results become integers when their magnitude
// is below 9e18, which stays inside the int64 range of about 9.22e18; larger results stay doubles.
template<double (*F)(double)> void fn_integral(sqlite3_context *ctx, int, sqlite3_value **a)
{
    if (is_null(a[0])) {
        sqlite3_result_null(ctx);
        return;
    }
    if (sqlite3_value_type(a[0]) == SQLITE_INTEGER) {
        sqlite3_result_int64(ctx, sqlite3_value_int64(a[0]));
        return;
    }
    const double r = F(sqlite3_value_double(a[0]));
    if (std::fabs(r) < 9e18)
        sqlite3_result_int64(ctx, static_cast<std::int64_t>(r));
    else
        sqlite3_result_double(ctx, r);
}

double square(double x)
{
    return x * x;
}

void fn_power(sqlite3_context *ctx, int, sqlite3_value **a)
{
    if (is_null(a[0]) || is_null(a[1])) {
        sqlite3_result_null(ctx);
        return;
    }
    // An integer base with a result in range gives an integer with any fraction truncated:
    // POWER(2, 10) gives 1024, and POWER(2, -1) gives 0.
    const double r = std::pow(sqlite3_value_double(a[0]), sqlite3_value_double(a[1]));
    if (sqlite3_value_type(a[0]) == SQLITE_INTEGER && std::fabs(r) < 9e18)
        sqlite3_result_int64(ctx, static_cast<std::int64_t>(r));
    else
        sqlite3_result_double(ctx, r);
}

void fn_sign(sqlite3_context *ctx, int, sqlite3_value **a)
{
    if (is_null(a[0])) {
        sqlite3_result_null(ctx);
        return;
    }
    // Reads the value as a double and returns the integer -1, 0 or 1.
    const double v = sqlite3_value_double(a[0]);
    sqlite3_result_int(ctx, v > 0 ? 1 : (v < 0 ? -1 : 0));
}

void fn_pi(sqlite3_context *ctx, int, sqlite3_value **)
{
    sqlite3_result_double(ctx, 3.14159265358979323846);
}

void fn_rand(sqlite3_context *ctx, int n, sqlite3_value **a)
{
    // Each thread has one generator seeded from random_device. A seed argument reseeds before the
    // draw, so equal seeds return equal values. Both forms are registered as non-deterministic so
    // every call draws again.
    thread_local std::mt19937_64 rng{std::random_device{}()};
    if (n > 0 && !is_null(a[0]))
        rng.seed(static_cast<std::uint64_t>(sqlite3_value_int64(a[0])));
    sqlite3_result_double(ctx, std::uniform_real_distribution<double>(0.0, 1.0)(rng));
}

void fn_newid(sqlite3_context *ctx, int, sqlite3_value **)
{
    result_text(ctx, new_guid_text());
}

void fn_isnumeric(sqlite3_context *ctx, int, sqlite3_value **a)
{
    if (is_null(a[0])) {
        sqlite3_result_int(ctx, 0);
        return;
    }
    // NULL gives 0. Otherwise the result is 1 exactly when numeric_operand accepts the value.
    sqlite3_result_int(ctx, numeric_operand(a[0]) ? 1 : 0);
}

void fn_isdate(sqlite3_context *ctx, int, sqlite3_value **a)
{
    datetime_value dv;
    // Only text values can be dates, so numbers give 0.
    sqlite3_result_int(ctx,
                       sqlite3_value_type(a[0]) == SQLITE_TEXT
                           && parse_datetime(text_arg(a[0]), dv));
}

// Returns NULL whatever the number of arguments.
void fn_null(sqlite3_context *ctx, int, sqlite3_value **)
{
    sqlite3_result_null(ctx);
}

void fn_getdate(sqlite3_context *ctx, int, sqlite3_value **)
{
    result_text(ctx, format_datetime(datetime_now()));
}

void fn_getutcdate(sqlite3_context *ctx, int, sqlite3_value **)
{
    // Splits Unix-epoch milliseconds into whole days and a remainder. Adding 25567 moves the day
    // count from 1970-01-01 to 1900-01-01, the origin of datetime_value. The remainder times 0.3
    // gives 1/300 s ticks, so 500 ms gives 150 ticks, with partial ticks truncated.
    const auto now = std::chrono::system_clock::now();
    const auto ms
        = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    datetime_value v;
    const std::int64_t day_ms = 86400000;
    v.days = static_cast<std::int32_t>(ms / day_ms + 25567);
    v.ticks = static_cast<std::uint32_t>((ms % day_ms) * 3 / 10);
    result_text(ctx, format_datetime(v));
}

enum class datepart {
    year,
    quarter,
    month,
    dayofyear,
    day,
    week,
    weekday,
    hour,
    minute,
    second,
    millisecond,
    invalid
};

datepart parse_datepart(std::string p)
{
    // Full names and abbreviations are accepted in any case. Anything else is invalid, and the
    // caller raises 155.
    p = to_upper_ascii(p);
    if (p == "YEAR" || p == "YY" || p == "YYYY")
        return datepart::year;
    if (p == "QUARTER" || p == "QQ" || p == "Q")
        return datepart::quarter;
    if (p == "MONTH" || p == "MM" || p == "M")
        return datepart::month;
    if (p == "DAYOFYEAR" || p == "DY" || p == "Y")
        return datepart::dayofyear;
    if (p == "DAY" || p == "DD" || p == "D")
        return datepart::day;
    if (p == "WEEK" || p == "WK" || p == "WW")
        return datepart::week;
    if (p == "WEEKDAY" || p == "DW" || p == "W")
        return datepart::weekday;
    if (p == "HOUR" || p == "HH")
        return datepart::hour;
    if (p == "MINUTE" || p == "MI" || p == "N")
        return datepart::minute;
    if (p == "SECOND" || p == "SS" || p == "S")
        return datepart::second;
    if (p == "MILLISECOND" || p == "MS")
        return datepart::millisecond;
    return datepart::invalid;
}

bool datetime_arg(sqlite3_context *ctx, sqlite3_value *v, datetime_value &out)
{
    try {
        // Any argument goes through the datetime conversion, and the formatted text is parsed
        // back. On a conversion error the error is set and false is returned, so callers must
        // return without setting another result.
        const cell c = convert_cell(cell_from_sqlite(v), column_info{"", sql_type::datetime});
        return parse_datetime(std::get<std::string>(c), out);
    } catch (const sql_error &e) {
        fail(ctx, e);
        return false;
    }
}

bool check_part(sqlite3_context *ctx, datepart p, const std::string &name, const char *fn)
{
    if (p != datepart::invalid)
        return true;
    // Error 155 with severity 15 names both the part and the calling function.
    fail(ctx, sql_error(155, 15, 1, "'" + name + "' is not a recognized " + fn + " option."));
    return false;
}

void fn_dateadd(sqlite3_context *ctx, int, sqlite3_value **a)
{
    const std::string name = text_arg(a[0]);
    const datepart p = parse_datepart(name);
    // The part is checked before the NULL test, so an unknown part fails even when the date is
    // NULL.
    if (!check_part(ctx, p, name, "dateadd"))
        return;
    if (is_null(a[1]) || is_null(a[2])) {
        sqlite3_result_null(ctx);
        return;
    }
    datetime_value dv;
    if (!datetime_arg(ctx, a[2], dv))
        return;
    const std::int64_t n = sqlite3_value_int64(a[1]);
    std::int64_t y;
    unsigned m, d;
    civil_from_days(dv.days, y, m, d);
    // Works on a running month count and clamps the day to the last day of the target month,
    // allowing for leap years: DATEADD(month, 1, '2024-01-31') gives 2024-02-29. The time of day
    // is kept.
    auto add_months = [&](std::int64_t months) {
        std::int64_t total = y * 12 + (m - 1) + months;
        y = total / 12;
        m = static_cast<unsigned>(total % 12) + 1;
        static const unsigned mdays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        unsigned last = mdays[m - 1];
        if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0))
            last = 29;
        d = std::min(d, last);
        dv.days = static_cast<std::int32_t>(days_from_civil(y, m, d));
    };
    std::int64_t ticks = dv.ticks;
    switch (p) {
    case datepart::year:
        add_months(n * 12);
        break;
    case datepart::quarter:
        add_months(n * 3);
        break;
    case datepart::month:
        add_months(n);
        break;
    case datepart::dayofyear:
    case datepart::day:
    case datepart::weekday:
        dv.days += static_cast<std::int32_t>(n);
        break;
    case datepart::week:
        dv.days += static_cast<std::int32_t>(n * 7);
        break;
    case datepart::hour:
        // One hour is 3600 × 300 = 1080000 ticks, one minute 18000 and one second 300.
        ticks += n * 1080000;
        break;
    case datepart::minute:
        ticks += n * 18000;
        break;
    case datepart::second:
        ticks += n * 300;
        break;
    case datepart::millisecond:
        // Milliseconds times 0.3 are rounded half away from zero: 2 ms gives (6 + 5) / 10 = 1
        // tick, 1 ms gives 0, and -2 ms gives -1.
        ticks += (n * 3 + (n >= 0 ? 5 : -5)) / 10;
        break;
    default:
        break;
    }
    const std::int64_t day_ticks = 25920000;
    // Floor division moves tick overflow or underflow into whole days. -300 ticks gives extra = -1
    // and ticks 25919700, i.e. 23:59:59 on the previous day.
    std::int64_t extra = ticks >= 0 ? ticks / day_ticks : -((-ticks + day_ticks - 1) / day_ticks);
    dv.days += static_cast<std::int32_t>(extra);
    dv.ticks = static_cast<std::uint32_t>(ticks - extra * day_ticks);
    result_text(ctx, format_datetime(dv));
}

std::int64_t part_of(const datetime_value &dv, datepart p)
{
    std::int64_t y;
    unsigned m, d;
    civil_from_days(dv.days, y, m, d);
    // Day 0 was a Monday, and the formula maps Sunday to 1 through Saturday to 7: day 6,
    // 1900-01-07, gives (6 + 8) % 7 + 1 = 1.
    const std::int64_t weekday
        = ((dv.days % 7) + 7 + 1) % 7 + 1; // 1900-01-01 was a Monday; Sunday = 1
    switch (p) {
    case datepart::year:
        return y;
    case datepart::quarter:
        return (m - 1) / 3 + 1;
    case datepart::month:
        return m;
    case datepart::dayofyear:
        return dv.days - days_from_civil(y, 1, 1) + 1;
    case datepart::day:
        return d;
    // Week 1 contains January 1, and weeks start on Sunday. The count is shifted by January 1's
    // weekday (0 for Sunday) before dividing by 7, so 1900-01-07, a Sunday, gives (6 + 1) / 7 + 1
    // = 2.
    case datepart::week: {
        const std::int64_t jan1 = days_from_civil(y, 1, 1);
        const std::int64_t jan1_weekday = ((jan1 % 7) + 7 + 1) % 7; // 0 = Sunday
        return (dv.days - jan1 + jan1_weekday) / 7 + 1;
    }
    case datepart::weekday:
        return weekday;
    case datepart::hour:
        return dv.ticks / 1080000;
    case datepart::minute:
        return dv.ticks / 18000 % 60;
    case datepart::second:
        return dv.ticks / 300 % 60;
    case datepart::millisecond:
        // Converts ticks to rounded milliseconds: tick 1 gives 3, tick 2 gives 7, and tick 300
        // gives 1000 % 1000 = 0.
        return (static_cast<std::int64_t>(dv.ticks) * 10 + 1) / 3 % 1000;
    default:
        return 0;
    }
}

void fn_datepart(sqlite3_context *ctx, int, sqlite3_value **a)
{
    const std::string name = text_arg(a[0]);
    const datepart p = parse_datepart(name);
    if (!check_part(ctx, p, name, "datepart"))
        return;
    if (is_null(a[1])) {
        sqlite3_result_null(ctx);
        return;
    }
    datetime_value dv;
    if (!datetime_arg(ctx, a[1], dv))
        return;
    sqlite3_result_int64(ctx, part_of(dv, p));
}

void fn_datename(sqlite3_context *ctx, int, sqlite3_value **a)
{
    static const char *months[] = {"January",
                                   "February",
                                   "March",
                                   "April",
                                   "May",
                                   "June",
                                   "July",
                                   "August",
                                   "September",
                                   "October",
                                   "November",
                                   "December"};
    static const char *days[]
        = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    const std::string name = text_arg(a[0]);
    const datepart p = parse_datepart(name);
    if (!check_part(ctx, p, name, "datename"))
        return;
    if (is_null(a[1])) {
        sqlite3_result_null(ctx);
        return;
    }
    datetime_value dv;
    if (!datetime_arg(ctx, a[1], dv))
        return;
    const std::int64_t v = part_of(dv, p);
    // Month and weekday are 1-based indexes into the name tables. Every other part comes back as
    // decimal text.
    if (p == datepart::month)
        result_text(ctx, months[v - 1]);
    else if (p == datepart::weekday)
        result_text(ctx, days[v - 1]);
    else
        result_text(ctx, std::to_string(v));
}

void fn_datediff(sqlite3_context *ctx, int, sqlite3_value **a)
{
    const std::string name = text_arg(a[0]);
    const datepart p = parse_datepart(name);
    if (!check_part(ctx, p, name, "datediff"))
        return;
    if (is_null(a[1]) || is_null(a[2])) {
        sqlite3_result_null(ctx);
        return;
    }
    datetime_value x, y;
    if (!datetime_arg(ctx, a[1], x) || !datetime_arg(ctx, a[2], y))
        return;
    // Absolute tick counts since 1900-01-01 serve the time-of-day parts.
    const std::int64_t tx = static_cast<std::int64_t>(x.days) * 25920000 + x.ticks;
    const std::int64_t ty = static_cast<std::int64_t>(y.days) * 25920000 + y.ticks;
    std::int64_t r = 0;
    // Counts boundaries crossed, not elapsed spans. Years compare calendar years only, so
    // 2023-12-31 to 2024-01-01 is 1. Quarters and months use the linear indexes year*4+quarter and
    // year*12+month.
    switch (p) {
    case datepart::year:
        r = part_of(y, p) - part_of(x, p);
        break;
    case datepart::quarter:
        r = (part_of(y, datepart::year) * 4 + part_of(y, p))
            - (part_of(x, datepart::year) * 4 + part_of(x, p));
        break;
    case datepart::month:
        r = (part_of(y, datepart::year) * 12 + part_of(y, p))
            - (part_of(x, datepart::year) * 12 + part_of(x, p));
        break;
    case datepart::dayofyear:
    case datepart::day:
    case datepart::weekday:
        r = y.days - x.days;
        break;
    case datepart::week: {
        // Numbers the weeks so each Sunday starts a new one, with day -1 (1899-12-31) as index 0.
        // Saturday 1900-01-06 (day 5) gives 0 and Sunday 1900-01-07 gives 1, so those two days are
        // one week apart.
        auto sunday_index = [](std::int64_t days) {
            const std::int64_t shifted = days + 1; // 1899-12-31 was a Sunday
            return shifted >= 0 ? shifted / 7 : -((-shifted + 6) / 7);
        };
        r = sunday_index(y.days) - sunday_index(x.days);
        break;
    }
    case datepart::hour:
        r = ty / 1080000 - tx / 1080000;
        break;
    case datepart::minute:
        r = ty / 18000 - tx / 18000;
        break;
    case datepart::second:
        r = ty / 300 - tx / 300;
        break;
    case datepart::millisecond:
        // Uses the same tick-to-millisecond rounding as DATEPART.
        r = (ty * 10 + 1) / 3 - (tx * 10 + 1) / 3;
        break;
    default:
        break;
    }
    // The difference is computed in 64 bits, but anything outside the int32 range raises 535.
    if (r > INT32_MAX || r < INT32_MIN) {
        fail(ctx,
             sql_error(535,
                       16,
                       0,
                       "The datediff function resulted in an overflow. The number of dateparts "
                       "separating two date/time instances is too large. Try to use datediff "
                       "with a less precise datepart."));
        return;
    }
    sqlite3_result_int64(ctx, r);
}

// Session-dependent functions.
void fn_global(sqlite3_context *ctx, int, sqlite3_value **a)
{
    // The name is upper-cased before the lookup, so variable names match without regard to case.
    result_cell(ctx, host_of(ctx)->global_variable(to_upper_ascii(text_arg(a[0]))));
}

void fn_db_name(sqlite3_context *ctx, int n, sqlite3_value **a)
{
    // With no argument id stays empty and the host answers for the current database. An explicit
    // NULL gives NULL.
    std::optional<std::int64_t> id;
    if (n > 0) {
        if (is_null(a[0])) {
            sqlite3_result_null(ctx);
            return;
        }
        id = sqlite3_value_int64(a[0]);
    }
    result_cell(ctx, host_of(ctx)->db_name(id));
}

void fn_db_id(sqlite3_context *ctx, int n, sqlite3_value **a)
{
    std::optional<std::string> name;
    if (n > 0) {
        if (is_null(a[0])) {
            sqlite3_result_null(ctx);
            return;
        }
        name = text_arg(a[0]);
    }
    result_cell(ctx, host_of(ctx)->db_id(name));
}

void fn_login_name(sqlite3_context *ctx, int, sqlite3_value **)
{
    result_text(ctx, host_of(ctx)->login_name());
}

void fn_user_name(sqlite3_context *ctx, int n, sqlite3_value **a)
{
    // No argument, a NULL or uid 1 gives dbo. Uids 2 to 4 give NULL. From uid 5, row uid - 4 of
    // __qts_users in the connection's main database is looked up, so uid 5 reads the first row. If
    // that table is absent, prepare fails and the result is NULL.
    const std::int64_t uid = n > 0 && !is_null(a[0]) ? sqlite3_value_int64(a[0]) : 1;
    if (uid == 1) {
        result_text(ctx, "dbo");
        return;
    }
    // Users added to the current database (CREATE SCHEMA, sp_adduser) follow the built-in
    // ones from uid 5, as SQL Server 2000 numbers them.
    sqlite3_stmt *st = nullptr;
    if (uid >= 5
        && sqlite3_prepare_v2(sqlite3_context_db_handle(ctx),
                              "SELECT name FROM main.__qts_users WHERE rowid = ?",
                              -1,
                              &st,
                              nullptr)
               == SQLITE_OK) {
        sqlite3_bind_int64(st, 1, uid - 4);
        if (sqlite3_step(st) == SQLITE_ROW) {
            result_text(ctx, reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
            sqlite3_finalize(st);
            return;
        }
    }
    // Finalizing a null statement is a no-op in SQLite, so this one call serves both a failed
    // prepare and a missing row.
    sqlite3_finalize(st);
    sqlite3_result_null(ctx);
}

void fn_app_name(sqlite3_context *ctx, int, sqlite3_value **)
{
    result_text(ctx, host_of(ctx)->app_name());
}

void fn_host_name(sqlite3_context *ctx, int, sqlite3_value **)
{
    result_text(ctx, host_of(ctx)->host_name());
}

void fn_serverproperty(sqlite3_context *ctx, int, sqlite3_value **a)
{
    result_cell(ctx, host_of(ctx)->server_property(text_arg(a[0])));
}

void fn_object_id(sqlite3_context *ctx, int, sqlite3_value **a)
{
    if (is_null(a[0])) {
        sqlite3_result_null(ctx);
        return;
    }
    result_cell(ctx, host_of(ctx)->object_id(text_arg(a[0])));
}

void fn_object_name(sqlite3_context *ctx, int, sqlite3_value **a)
{
    if (is_null(a[0])) {
        sqlite3_result_null(ctx);
        return;
    }
    result_cell(ctx, host_of(ctx)->object_name(sqlite3_value_int64(a[0])));
}

void fn_identity(sqlite3_context *ctx, int, sqlite3_value **)
{
    result_cell(ctx, host_of(ctx)->last_identity());
}

// args of -1 means any number of arguments. deterministic adds SQLITE_DETERMINISTIC, and session
// passes the function_host as user data.
struct function_def
{
    const char *name;
    int args;
    void (*fn)(sqlite3_context *, int, sqlite3_value **);
    bool deterministic;
    bool session;
};

// A name listed with several argument counts is registered once per count, and SQLite picks the
// entry by the count at the call. Entries whose result depends on time, randomness or the session
// are not marked deterministic.
const function_def functions[] = {
    {"qts_add", 2, fn_add, true, false},
    {"qts_nz", 1, fn_nz, true, false},
    {"qts_like", 2, fn_like, true, false},
    {"qts_like", 3, fn_like, true, false},
    {"qts_convert", 2, fn_convert, true, false},
    {"qts_convert", 3, fn_convert, true, false},
    {"qts_try_convert", 2, fn_try_convert, true, false},
    {"qts_try_convert", 3, fn_try_convert, true, false},
    {"qts_store", 2, fn_store, true, false},
    {"qts_len", 1, fn_len, true, false},
    {"qts_datalength", 1, fn_datalength, true, false},
    {"qts_substring", 3, fn_substring, true, false},
    {"qts_charindex", 2, fn_charindex, true, false},
    {"qts_charindex", 3, fn_charindex, true, false},
    {"qts_patindex", 2, fn_patindex, true, false},
    {"qts_left",
     2,
     [](sqlite3_context *c, int, sqlite3_value **a) { fn_left_right(c, a, true); },
     true,
     false},
    {"qts_right",
     2,
     [](sqlite3_context *c, int, sqlite3_value **a) { fn_left_right(c, a, false); },
     true,
     false},
    {"qts_replicate", 2, fn_replicate, true, false},
    {"qts_space", 1, fn_space, true, false},
    {"qts_reverse", 1, fn_reverse, true, false},
    {"qts_stuff", 4, fn_stuff, true, false},
    {"qts_str", 1, fn_str, true, false},
    {"qts_str", 2, fn_str, true, false},
    {"qts_str", 3, fn_str, true, false},
    {"qts_char", 1, fn_char, true, false},
    {"qts_replace", 3, fn_replace, true, false},
    {"qts_quotename", 1, fn_quotename, true, false},
    {"qts_quotename", 2, fn_quotename, true, false},
    {"qts_concat", -1, fn_concat, true, false},
    {"qts_round", 2, fn_round, true, false},
    {"qts_round", 3, fn_round, true, false},
    {"qts_floor", 1, fn_integral<std::floor>, true, false},
    {"qts_ceiling", 1, fn_integral<std::ceil>, true, false},
    {"qts_power", 2, fn_power, true, false},
    {"qts_sqrt", 1, fn_math<std::sqrt>, true, false},
    {"qts_square", 1, fn_math<square>, true, false},
    {"qts_exp", 1, fn_math<std::exp>, true, false},
    {"qts_log", 1, fn_math<std::log>, true, false},
    {"qts_log10", 1, fn_math<std::log10>, true, false},
    {"qts_sign", 1, fn_sign, true, false},
    {"qts_pi", 0, fn_pi, true, false},
    {"qts_rand", 0, fn_rand, false, false},
    {"qts_rand", 1, fn_rand, false, false},
    {"qts_newid", 0, fn_newid, false, false},
    {"qts_isnumeric", 1, fn_isnumeric, true, false},
    {"qts_isdate", 1, fn_isdate, true, false},
    {"qts_null", -1, fn_null, true, false},
    {"qts_getdate", 0, fn_getdate, false, false},
    {"qts_getutcdate", 0, fn_getutcdate, false, false},
    {"qts_dateadd", 3, fn_dateadd, true, false},
    {"qts_datediff", 3, fn_datediff, true, false},
    {"qts_datepart", 2, fn_datepart, true, false},
    {"qts_datename", 2, fn_datename, true, false},
    {"qts_global", 1, fn_global, false, true},
    {"qts_db_name", 0, fn_db_name, false, true},
    {"qts_db_name", 1, fn_db_name, false, true},
    {"qts_db_id", 0, fn_db_id, false, true},
    {"qts_db_id", 1, fn_db_id, false, true},
    {"qts_login_name", 0, fn_login_name, false, true},
    {"qts_login_name", 1, fn_login_name, false, true},
    {"qts_user_name", 0, fn_user_name, false, true},
    {"qts_user_name", 1, fn_user_name, false, true},
    {"qts_app_name", 0, fn_app_name, false, true},
    {"qts_host_name", 0, fn_host_name, false, true},
    {"qts_serverproperty", 1, fn_serverproperty, false, true},
    {"qts_object_id", 1, fn_object_id, false, true},
    {"qts_object_id", 2, fn_object_id, false, true},
    {"qts_object_name", 1, fn_object_name, false, true},
    {"qts_object_name", 2, fn_object_name, false, true},
    {"qts_identity", 0, fn_identity, false, true},
    {"qts_ident_current", 1, fn_identity, false, true},
};

char32_t next_cp(const std::u32string &s, std::size_t &i)
{
    // Returns the code point at i and advances i past it.
    return s[i++];
}

bool like_impl(
    const std::u32string &t, std::size_t ti, const std::u32string &p, std::size_t pi, int escape)
{
    // Walks the pattern and the text together, with t[ti] against p[pi]. A % tries every remaining
    // text position recursively after a run of % is collapsed. An escape character makes the next
    // pattern character literal; an escape as the last pattern character is compared as itself.
    while (pi < p.size()) {
        const char32_t c = p[pi];
        if (escape >= 0 && c == static_cast<char32_t>(escape) && pi + 1 < p.size()) {
            if (ti >= t.size() || fold(t[ti]) != fold(p[pi + 1]))
                return false;
            ++ti;
            pi += 2;
            continue;
        }
        if (c == U'%') {
            while (pi < p.size() && p[pi] == U'%')
                ++pi;
            if (pi == p.size())
                return true;
            for (std::size_t k = ti; k <= t.size(); ++k)
                if (like_impl(t, k, p, pi, escape))
                    return true;
            return false;
        }
        if (ti >= t.size())
            return false;
        if (c == U'_') {
            ++ti;
            ++pi;
            continue;
        }
        // A '[' with no later ']' is matched literally. Inside the brackets a leading '^' negates,
        // 'a-c' is a range between folded ends, and a '-' just before ']' is literal.
        if (c == U'[') {
            const auto close = p.find(U']', pi + 1);
            if (close != std::u32string::npos) {
                std::size_t k = pi + 1;
                bool negate = false;
                if (k < close && p[k] == U'^') {
                    negate = true;
                    ++k;
                }
                bool found = false;
                const char32_t x = fold(t[ti]);
                while (k < close) {
                    const char32_t lo = fold(next_cp(p, k));
                    if (k + 1 < close && p[k] == U'-') {
                        ++k;
                        const char32_t hi = fold(next_cp(p, k));
                        found = found || (x >= lo && x <= hi);
                    } else {
                        found = found || x == lo;
                    }
                }
                if (found == negate)
                    return false;
                ++ti;
                pi = close + 1;
                continue;
            }
        }
        if (fold(t[ti]) != fold(c))
            return false;
        ++ti;
        ++pi;
    }
    // Trailing blanks of the value do not matter to LIKE against a pattern without them.
    while (ti < t.size() && t[ti] == U' ')
        ++ti;
    // The trailing-space rule makes 'abc  ' LIKE 'abc' true, while 'abc' LIKE 'abc ' is false
    // because the pattern's space needs a character.
    return ti == t.size();
}

} // namespace

bool like_match(std::string_view text, std::string_view pattern, int escape)
{
    // Both text and pattern are decoded to code points before matching.
    return like_impl(to_u32(text), 0, to_u32(pattern), 0, escape);
}

std::string encode_error(const sql_error &e)
{
    // Produces text such as "QTS#245#16#1#Conversion failed ...", which decode_error reads back.
    return "QTS#" + std::to_string(e.number) + "#" + std::to_string(e.severity) + "#"
           + std::to_string(e.state) + "#" + e.what();
}

std::optional<sql_error> decode_error(const std::string &m)
{
    // Messages without the prefix give nullopt, so they stay plain SQLite errors. Three
    // '#'-terminated numbers follow the prefix, and the rest, which may itself contain '#', is the
    // message. A field that is not numeric reads as 0.
    if (!m.starts_with("QTS#"))
        return std::nullopt;
    std::size_t p = 4;
    int fields[3] = {0, 0, 0};
    for (int &f : fields) {
        const auto q = m.find('#', p);
        if (q == std::string::npos)
            return std::nullopt;
        f = std::atoi(m.substr(p, q - p).c_str());
        p = q + 1;
    }
    return sql_error(fields[0], fields[1], fields[2], m.substr(p));
}

std::int32_t object_id_of(const std::string &name)
{
    // 32-bit FNV-1a over the upper-cased name, so ids ignore case. Masking to 30 bits and then
    // setting bit 24 keeps every id positive and at least 16777216. Different names can still
    // share an id.
    std::uint32_t h = 2166136261u;
    for (const char c : to_upper_ascii(name)) {
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    return static_cast<std::int32_t>((h & 0x3FFFFFFF) | 0x01000000);
}

void register_functions(sqlite3 *db, function_host *host)
{
    // Runs once per connection. Only session entries get the host pointer, and every other
    // function sees null user data.
    for (const auto &f : functions) {
        int flags = SQLITE_UTF8;
        if (f.deterministic)
            flags |= SQLITE_DETERMINISTIC;
        sqlite3_create_function_v2(db,
                                   f.name,
                                   f.args,
                                   flags,
                                   f.session ? host : nullptr,
                                   f.fn,
                                   nullptr,
                                   nullptr,
                                   nullptr);
    }
}

} // namespace qts
