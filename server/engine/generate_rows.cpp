/*
 * Produces deterministic benchmark rows from the row id alone, either through SQLite as the
 * table-valued function generate_rows(N), backed by the virtual-table module here, or directly
 * through generated_row. Both paths share the null rules and value helpers, though SQLite receives
 * amount as a double and created as text while generated_row stores decimal and datetime values.
 * SQLite drives the module: gen_best_index requires an equality on the hidden row_count column,
 * and gen_filter stores that count in the cursor. gen_next and gen_eof then walk id from 1 to the
 * count, while gen_column computes each value on demand.
 */
#include "generate_rows.h"

#include <cstring>
#include <string>

#include <sqlite3.h>

#include "sql_types.h"

namespace qts {

namespace {

// Fixed data shapes: a NULL every few rows in each nullable column, Chinese and ASCII names.
bool name_null(std::int64_t id)
{
    // Each nullable column uses a different modulus, so NULLs fall on different rows; id 221 (13 ×
    // 17) is the first with both name and amount NULL.
    return id % 13 == 0;
}
bool amount_null(std::int64_t id)
{
    return id % 17 == 0;
}
bool created_null(std::int64_t id)
{
    return id % 19 == 0;
}
bool flag_null(std::int64_t id)
{
    return id % 23 == 0;
}

// Writes the prefix, then the decimal digits, without a terminator, and returns the byte count for
// callers to pass on. Digits come out least significant first and are copied back reversed, so 123
// is built as 3, 2, 1. The result is at most 9 prefix bytes plus 20 digits, which fits the
// callers' 48-byte buffers.
std::size_t write_name(std::int64_t id, char *buf)
{
    // "客户 123" or "customer 123"
    const char *prefix = id % 2 == 0 ? "\xE5\xAE\xA2\xE6\x88\xB7 " : "customer ";
    const std::size_t plen = std::strlen(prefix);
    std::memcpy(buf, prefix, plen);
    char digits[24];
    int n = 0;
    std::uint64_t v = static_cast<std::uint64_t>(id);
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    for (int k = 0; k < n; ++k)
        buf[plen + static_cast<std::size_t>(k)] = digits[n - 1 - k];
    return plen + static_cast<std::size_t>(n);
}

// For non-negative ids the modulo lies in 0..1999999, so the result spans -500000..1499999 cents,
// inside decimal(12,2); id 1 gives 7919 - 500000 = -492081, that is -4920.81.
std::int64_t amount_cents(std::int64_t id)
{
    return (id * 7919) % 2000000 - 500000;
}

datetime_value created_at(std::int64_t id)
{
    datetime_value dv;
    dv.days = 36524 + static_cast<std::int32_t>(id % 9000); // from 2000-01-01
    dv.ticks = static_cast<std::uint32_t>((id * 997) % 25920000);
    return dv;
}

struct gen_vtab
{
    sqlite3_vtab base{};
};

struct gen_cursor
{
    sqlite3_vtab_cursor base{};
    std::int64_t id = 1;
    std::int64_t count = 0;
};

// row_count is HIDDEN, so it is the argument of generate_rows(N) rather than a result column.
int gen_connect(sqlite3 *db, void *, int, const char *const *, sqlite3_vtab **out, char **)
{
    const int rc = sqlite3_declare_vtab(
        db,
        "CREATE TABLE x(id bigint, name \"nvarchar(40)\", amount \"decimal(12,2)\", "
        "created datetime, flag bit, row_count HIDDEN)");
    if (rc != SQLITE_OK)
        return rc;
    auto *v = new gen_vtab;
    *out = &v->base;
    return SQLITE_OK;
}

int gen_disconnect(sqlite3_vtab *v)
{
    delete reinterpret_cast<gen_vtab *>(v);
    return SQLITE_OK;
}

// Column 5 is row_count. An unusable or non-equality constraint on it returns SQLITE_CONSTRAINT,
// so the planner rejects that plan. With no constraint at all, the plan is allowed at a
// prohibitive cost and yields no rows, because gen_filter sees idxNum 0. omit is set because
// gen_column returns NULL for row_count, so a recheck of row_count = N would discard every row.
int gen_best_index(sqlite3_vtab *, sqlite3_index_info *info)
{
    int arg = -1;
    for (int i = 0; i < info->nConstraint; ++i) {
        const auto &c = info->aConstraint[i];
        if (c.iColumn == 5) {
            if (!c.usable || c.op != SQLITE_INDEX_CONSTRAINT_EQ)
                return SQLITE_CONSTRAINT;
            arg = i;
        }
    }
    if (arg < 0) {
        info->idxNum = 0;
        info->estimatedCost = 1e12;
        return SQLITE_OK;
    }
    info->aConstraintUsage[arg].argvIndex = 1;
    info->aConstraintUsage[arg].omit = 1;
    info->idxNum = 1;
    info->estimatedCost = 1000;
    return SQLITE_OK;
}

int gen_open(sqlite3_vtab *, sqlite3_vtab_cursor **out)
{
    auto *c = new gen_cursor;
    *out = &c->base;
    return SQLITE_OK;
}

int gen_close(sqlite3_vtab_cursor *c)
{
    delete reinterpret_cast<gen_cursor *>(c);
    return SQLITE_OK;
}

// Resets id to 1 so the cursor can be rescanned. A count of zero or less makes gen_eof true at
// once, since 1 > count.
int gen_filter(sqlite3_vtab_cursor *cur, int idx, const char *, int argc, sqlite3_value **argv)
{
    auto *c = reinterpret_cast<gen_cursor *>(cur);
    c->id = 1;
    c->count = idx == 1 && argc > 0 ? sqlite3_value_int64(argv[0]) : 0;
    return SQLITE_OK;
}

int gen_next(sqlite3_vtab_cursor *cur)
{
    ++reinterpret_cast<gen_cursor *>(cur)->id;
    return SQLITE_OK;
}

int gen_eof(sqlite3_vtab_cursor *cur)
{
    auto *c = reinterpret_cast<gen_cursor *>(cur);
    return c->id > c->count;
}

int gen_column(sqlite3_vtab_cursor *cur, sqlite3_context *ctx, int col)
{
    const std::int64_t id = reinterpret_cast<gen_cursor *>(cur)->id;
    switch (col) {
    case 0:
        sqlite3_result_int64(ctx, id);
        break;
    case 1: {
        if (name_null(id)) {
            sqlite3_result_null(ctx);
            break;
        }
        char buf[48];
        const auto n = write_name(id, buf);
        // SQLITE_TRANSIENT makes SQLite copy buf, which dies when this function returns.
        sqlite3_result_text(ctx, buf, static_cast<int>(n), SQLITE_TRANSIENT);
        break;
    }
    case 2:
        if (amount_null(id))
            sqlite3_result_null(ctx);
        else
            sqlite3_result_double(ctx, static_cast<double>(amount_cents(id)) / 100.0);
        break;
    case 3: {
        if (created_null(id)) {
            sqlite3_result_null(ctx);
            break;
        }
        const std::string s = format_datetime(created_at(id));
        sqlite3_result_text(ctx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        break;
    }
    case 4:
        if (flag_null(id))
            sqlite3_result_null(ctx);
        else
            sqlite3_result_int(ctx, static_cast<int>(id % 3 == 0));
        break;
    default:
        sqlite3_result_null(ctx);
        break;
    }
    return SQLITE_OK;
}

int gen_rowid(sqlite3_vtab_cursor *cur, sqlite3_int64 *out)
{
    *out = reinterpret_cast<gen_cursor *>(cur)->id;
    return SQLITE_OK;
}

// xCreate stays null, which in SQLite makes generate_rows an eponymous-only virtual table, usable
// by name on every connection the module is registered on.
sqlite3_module make_module()
{
    sqlite3_module m{};
    m.iVersion = 0;
    m.xConnect = gen_connect;
    m.xBestIndex = gen_best_index;
    m.xDisconnect = gen_disconnect;
    m.xOpen = gen_open;
    m.xClose = gen_close;
    m.xFilter = gen_filter;
    m.xNext = gen_next;
    m.xEof = gen_eof;
    m.xColumn = gen_column;
    m.xRowid = gen_rowid;
    return m;
}

// Has static storage because SQLite keeps using the module pointer after registration.
const sqlite3_module module = make_module();

column_info col(const char *name,
                sql_type t,
                int length = 0,
                int precision = 0,
                int scale = 0,
                bool nullable = true)
{
    column_info c;
    c.name = name;
    c.type = t;
    c.length = length;
    c.precision = precision;
    c.scale = scale;
    c.nullable = nullable;
    return c;
}

} // namespace

void register_generate_rows(sqlite3 *db)
{
    sqlite3_create_module(db, "generate_rows", &module, nullptr);
}

const std::vector<column_info> &generated_columns()
{
    // Built once on first call; it mirrors gen_connect's schema without row_count, and only id is
    // non-nullable.
    static const std::vector<column_info> cols{col("id", sql_type::bigint, 0, 0, 0, false),
                                               col("name", sql_type::nvarchar, 40),
                                               col("amount", sql_type::decimal, 0, 12, 2),
                                               col("created", sql_type::datetime),
                                               col("flag", sql_type::bit)};
    return cols;
}

void generated_row(std::int64_t id, std::vector<value> &values)
{
    // When the caller reuses values across rows, a string already in slot 1 is reassigned in place
    // rather than replaced.
    values.resize(5);
    values[0] = id;
    if (name_null(id)) {
        values[1] = std::monostate{};
    } else {
        char buf[48];
        const auto n = write_name(id, buf);
        if (auto *s = std::get_if<std::string>(&values[1]))
            s->assign(buf, n);
        else
            values[1] = std::string(buf, n);
    }
    if (amount_null(id)) {
        values[2] = std::monostate{};
    } else {
        const std::int64_t cents = amount_cents(id);
        decimal_value d;
        d.negative = cents < 0;
        // The magnitude holds unscaled cents with the sign split out: -492081 gives negative true
        // and magnitude 492081.
        d.magnitude = static_cast<unsigned __int128>(cents < 0 ? -cents : cents);
        values[2] = d;
    }
    if (created_null(id))
        values[3] = std::monostate{};
    else
        values[3] = created_at(id);
    if (flag_null(id))
        values[4] = std::monostate{};
    else
        values[4] = static_cast<std::int64_t>(id % 3 == 0);
}

} // namespace qts
