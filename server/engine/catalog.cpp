#include "catalog.h"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <sqlite3.h>

#include "functions.h"
#include "sql_types.h"
#include "tokenizer.h"
#include "translator.h"

namespace qts {

namespace {

using row = std::vector<cell>;

// What the producers read of one database.
struct schema_reader
{
    // Not owned; it is the connection the virtual table or SQL function runs on.
    sqlite3 *db;
    std::string schema; // "main" or an attached database

    std::vector<std::vector<std::string>> query(const std::string &sql) const
    {
        // Every column is read as text, and a NULL becomes an empty string. A statement that fails
        // to prepare gives no rows, so a schema without a given __qts_ table reads as empty.
        // Stepping stops at the first result that is not a row.
        std::vector<std::vector<std::string>> out;
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            sqlite3_finalize(st);
            return out;
        }
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::vector<std::string> r;
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                const auto *p = sqlite3_column_text(st, c);
                r.emplace_back(p ? reinterpret_cast<const char *>(p) : "");
            }
            out.push_back(std::move(r));
        }
        sqlite3_finalize(st);
        return out;
    }
    // The schema name in double quotes, used as the prefix of every table queried.
    std::string q() const { return "\"" + schema + "\""; }
    std::vector<std::vector<std::string>> objects() const
    {
        // Tables and views sorted by name, without SQLite's internal tables or the __qts_
        // bookkeeping ones. The ESCAPE makes each underscore in the patterns literal.
        return query("SELECT type, name FROM " + q()
                     + ".sqlite_master WHERE type IN ('table','view') AND name NOT LIKE "
                       "'sqlite\\_%' ESCAPE '\\' AND name NOT LIKE '\\_\\_qts\\_%' ESCAPE '\\' "
                       "ORDER BY name");
    }
    // name, owner, type, parent, params, body
    std::vector<std::vector<std::string>> routines() const
    {
        // The query also returns returns at index 6 and schemabound at index 7, which other code
        // reads.
        return query("SELECT name, owner, type, ifnull(parent, ''), params, body, "
                     "ifnull(returns, ''), schemabound FROM "
                     + q() + ".__qts_routines ORDER BY rowid");
    }
    // A user's uid: dbo 1, the users added to the database from 5.
    std::int64_t uid_of(const std::string &user) const
    {
        // Names match case-insensitively. A stored user gets 4 plus its rowid, so the first added
        // user is 5; an empty name, DBO or an unknown user gets 1.
        if (user.empty() || to_upper_ascii(user) == "DBO")
            return 1;
        const auto found
            = query("SELECT rowid FROM " + q() + ".__qts_users WHERE upper(name) = upper("
                    + translator::literal(user) + ")");
        return found.empty() ? 1 : 4 + std::stoll(found.front()[0]);
    }
    std::vector<std::vector<std::string>> users() const
    {
        // Uses the same 4 + rowid rule as uid_of, so the uids in sysusers and sysobjects agree.
        return query("SELECT 4 + rowid, name FROM " + q() + ".__qts_users ORDER BY rowid");
    }
    // Views, procedures and functions created WITH SCHEMABINDING.
    std::vector<std::string> schemabound() const
    {
        // Joins the names in __qts_schemabound with the routines whose schemabound column is "1".
        std::vector<std::string> out;
        for (const auto &v : query("SELECT name FROM " + q() + ".__qts_schemabound"))
            out.push_back(v[0]);
        for (const auto &p : routines())
            if (p[7] == "1")
                out.push_back(p[0]);
        return out;
    }
    // name, status of the statistics, hypothetical indexes and view indexes of a table
    std::vector<std::vector<std::string>> statistics(const std::string &table) const
    {
        return query("SELECT name, status FROM " + q()
                     + ".__qts_statistics WHERE upper(table_name) = upper("
                     + translator::literal(table) + ") ORDER BY rowid");
    }
    // name, base, nullable, xusertype
    std::vector<std::vector<std::string>> types() const
    {
        // A user type's xusertype is 256 plus its rowid, so the first is 257, just above the 256
        // the fixed sysname row uses.
        return query("SELECT name, base, nullable, 256 + rowid FROM " + q()
                     + ".__qts_types ORDER BY rowid");
    }
    // A user-defined type by name: its base and xusertype.
    std::optional<std::pair<column_info, std::int64_t>> user_type(const std::string &name) const
    {
        // The name comparison ignores case. A type whose base parse_type_name cannot read is
        // skipped, and the search goes on to later types.
        for (const auto &t : types())
            if (to_upper_ascii(t[0]) == to_upper_ascii(name))
                if (const auto base = parse_type_name(t[1]))
                    return std::make_pair(*base, std::stoll(t[3]));
        return std::nullopt;
    }
    // The user-defined type a table's column was declared with, or empty.
    std::string column_type(const std::string &table, const std::string &column) const
    {
        // Looks the table and column up in __qts_typed_columns, ignoring case; only the first
        // match's type name is used.
        const auto found = query("SELECT type_name FROM " + q()
                                 + ".__qts_typed_columns WHERE upper(table_name) = upper("
                                 + translator::literal(table) + ") AND upper(column_name) = upper("
                                 + translator::literal(column) + ")");
        return found.empty() ? std::string() : found.front()[0];
    }
    std::vector<std::vector<std::string>> constraints() const
    {
        return query("SELECT table_name, name, kind, columns FROM " + q()
                     + ".__qts_constraints ORDER BY rowid");
    }
};

// The position here is the object id: id_of gives these tables ids 1 to 6 in this order.
constexpr std::array system_tables{"sysobjects",
                                   "syscolumns",
                                   "systypes",
                                   "sysindexes",
                                   "sysdepends",
                                   "sysusers"};

struct type_code
{
    // Each entry pairs a sql_type with the name, xtype and length the catalogue reports for it.
    sql_type type;
    const char *name;
    int xtype;
    int length;
};

// code_of falls back to the entry at index 5, so the int entry must stay in that position.
constexpr std::array type_codes{type_code{sql_type::image, "image", 34, 16},
                                type_code{sql_type::text, "text", 35, 16},
                                type_code{sql_type::uniqueidentifier, "uniqueidentifier", 36, 16},
                                type_code{sql_type::tinyint, "tinyint", 48, 1},
                                type_code{sql_type::smallint, "smallint", 52, 2},
                                type_code{sql_type::int_, "int", 56, 4},
                                type_code{sql_type::smalldatetime, "smalldatetime", 58, 4},
                                type_code{sql_type::real, "real", 59, 4},
                                type_code{sql_type::money, "money", 60, 8},
                                type_code{sql_type::datetime, "datetime", 61, 8},
                                type_code{sql_type::float_, "float", 62, 8},
                                type_code{sql_type::ntext, "ntext", 99, 16},
                                type_code{sql_type::bit, "bit", 104, 1},
                                type_code{sql_type::decimal, "decimal", 106, 17},
                                type_code{sql_type::numeric, "numeric", 108, 17},
                                type_code{sql_type::smallmoney, "smallmoney", 122, 4},
                                type_code{sql_type::bigint, "bigint", 127, 8},
                                type_code{sql_type::varbinary, "varbinary", 165, 8000},
                                type_code{sql_type::varchar, "varchar", 167, 8000},
                                type_code{sql_type::binary, "binary", 173, 8000},
                                type_code{sql_type::char_, "char", 175, 8000},
                                type_code{sql_type::nvarchar, "nvarchar", 231, 8000},
                                type_code{sql_type::nchar, "nchar", 239, 8000}};

const type_code &code_of(sql_type t)
{
    // A linear search; a type missing from the table is reported with int's codes.
    for (const auto &c : type_codes)
        if (c.type == t)
            return c;
    return type_codes[5];
}

int column_length(const column_info &t)
{
    // A negative length is reported as -1. Character and binary types report their declared
    // length, and the n-types twice that. Decimal and numeric report bytes by precision, e.g. 5
    // gives 5, 12 gives 9, 25 gives 13 and 30 gives 17. Every other type uses its fixed length
    // from type_codes.
    if (t.length < 0)
        return -1;
    switch (t.type) {
    case sql_type::char_:
    case sql_type::varchar:
    case sql_type::binary:
    case sql_type::varbinary:
        return t.length;
    case sql_type::nchar:
    case sql_type::nvarchar:
        return t.length * 2;
    case sql_type::decimal:
    case sql_type::numeric:
        return t.precision <= 9 ? 5 : t.precision <= 19 ? 9 : t.precision <= 28 ? 13 : 17;
    default:
        return code_of(t.type).length;
    }
}

std::int64_t id_of(const std::string &name)
{
    // The six system tables are matched ignoring case; every other name goes to object_id_of.
    for (std::size_t i = 0; i < system_tables.size(); ++i)
        if (to_upper_ascii(name) == to_upper_ascii(system_tables[i]))
            return static_cast<std::int64_t>(i) + 1;
    return object_id_of(name);
}

const char *crdate = "2024-01-01 00:00:00.000";

// sysobjects(name, id, xtype, uid, info, status, parent_obj, crdate, type, category)
std::vector<row> sysobjects_rows(const schema_reader &r)
{
    std::vector<row> rows;
    // type fills both the xtype and type columns. Only system tables get category 2, and uid
    // defaults to 1.
    auto add = [&](const std::string &name,
                   const std::string &type,
                   std::int64_t parent,
                   std::int64_t status,
                   std::int64_t uid = 1) {
        // Stored without SQL Server's trailing blank so that type = N'U' compares equal here;
        // the char(2) column pads it again on the way out.
        rows.push_back({name,
                        id_of(name),
                        type,
                        uid,
                        std::int64_t{0},
                        status,
                        parent,
                        std::string(crdate),
                        type,
                        std::int64_t{type == "S" ? 2 : 0}});
    };
    // System tables come first, so their rows lead every scan of sysobjects.
    for (const auto *s : system_tables)
        add(s, "S", 0, -1073741823);
    for (const auto &o : r.objects())
        add(o[1], o[0] == "view" ? "V" : "U", 0, o[0] == "view" ? 1610612736 : 1);
    for (const auto &p : r.routines())
        add(p[0], p[2], p[3].empty() ? 0 : id_of(p[3]), p[2] == "P" ? 1610612736 : 0, r.uid_of(p[1]));
    for (const auto &c : r.constraints()) {
        // Constraint kinds become type codes: PK and UQ give K, FK gives F, CK gives C, and any
        // other kind gives D. Each has its table as parent.
        const std::string type = c[2] == "PK" || c[2] == "UQ" ? "K"
                                 : c[2] == "FK"               ? "F"
                                 : c[2] == "CK"               ? "C"
                                                              : "D";
        add(c[1], type, id_of(c[0]), 0);
    }
    return rows;
}

// syscolumns(name, id, xtype, xusertype, length, xprec, xscale, colid, colorder, type,
// usertype, prec, scale, isnullable, iscomputed, isoutparam, cdefault, domain, number)
row column_row(const std::string &name,
               std::int64_t id,
               const column_info &t,
               std::int64_t colid,
               bool nullable,
               bool output,
               std::int64_t number,
               std::int64_t xusertype)
{
    const auto &code = code_of(t.type);
    const bool exact = t.type == sql_type::decimal || t.type == sql_type::numeric;
    // prec is the precision for decimal and numeric, the declared length for character and binary
    // types, and 0 otherwise. The scale column is NULL except for the exact types.
    const std::int64_t prec = exact                                       ? t.precision
                              : is_character(t.type) || is_binary(t.type) ? t.length
                                                                          : 0;
    // An xusertype of 0 means no user type, and the built-in xtype is used instead. colid is also
    // written as colorder.
    return {name,
            id,
            std::int64_t{code.xtype},
            xusertype ? xusertype : std::int64_t{code.xtype},
            std::int64_t{column_length(t)},
            std::int64_t{exact ? t.precision : 0},
            std::int64_t{exact ? t.scale : 0},
            colid,
            colid,
            std::int64_t{code.xtype},
            std::int64_t{0},
            prec,
            exact ? cell(std::int64_t{t.scale}) : cell(std::monostate{}),
            std::int64_t{nullable ? 1 : 0},
            std::int64_t{0},
            std::int64_t{output ? 1 : 0},
            std::int64_t{0},
            std::int64_t{0},
            number};
}

std::vector<row> syscolumns_rows(const schema_reader &r)
{
    std::vector<row> rows;
    for (const auto &o : r.objects()) {
        const auto cols
            = r.query("SELECT name, type, \"notnull\" FROM pragma_table_info("
                      + translator::literal(o[1]) + ", " + translator::literal(r.schema) + ")");
        std::int64_t colid = 0;
        for (const auto &c : cols) {
            ++colid;
            // A declared type parse_type_name cannot read falls back to an nvarchar column_info. A
            // column is nullable unless notnull is "1", and a column declared with a user type
            // reports that type's xusertype.
            const column_info t
                = parse_type_name(c[1]).value_or(column_info{"", sql_type::nvarchar, 4000});
            const std::string udt = r.column_type(o[1], c[0]);
            const auto user = udt.empty() ? std::nullopt : r.user_type(udt);
            rows.push_back(column_row(
                c[0], id_of(o[1]), t, colid, c[2] != "1", false, 0, user ? user->second : 0));
        }
    }
    // A procedure's parameters are its columns, numbered as its group member 1; a
    // function's are group 0.
    for (const auto &p : r.routines()) {
        std::int64_t colid = 0;
        // A return type or parameter type is first looked up as a user type, then parsed, and
        // falls back to int.
        if (p[2] == "FN") {
            // A scalar function's result is its column 0, without a name.
            const auto user = r.user_type(p[6]);
            const column_info t
                = user ? user->first
                       : parse_type_name(p[6]).value_or(column_info{"", sql_type::int_});
            rows.push_back(
                column_row("", id_of(p[0]), t, 0, true, true, 0, user ? user->second : 0));
        }
        // Parameters are numbered from colid 1, after the function result's colid 0. number is 1
        // for a procedure's parameters and 0 for anything else.
        for (const auto &param : decode_parameters(p[4])) {
            const auto user = r.user_type(param.type);
            const column_info t
                = user ? user->first
                       : parse_type_name(param.type).value_or(column_info{"", sql_type::int_});
            rows.push_back(column_row(param.name,
                                      id_of(p[0]),
                                      t,
                                      ++colid,
                                      true,
                                      param.output,
                                      p[2] == "P" ? 1 : 0,
                                      user ? user->second : 0));
        }
    }
    return rows;
}

// systypes(name, xtype, status, xusertype, length, xprec, xscale, usertype, variable,
// allownulls, type, prec, scale, uid)
std::vector<row> systypes_rows(const schema_reader &r)
{
    std::vector<row> rows;
    // One row per built-in type; decimal and numeric report 38 as prec and xprec. Only varchar,
    // nvarchar and varbinary are marked variable.
    for (const auto &c : type_codes) {
        const bool exact = c.type == sql_type::decimal || c.type == sql_type::numeric;
        const bool variable = c.type == sql_type::varchar || c.type == sql_type::nvarchar
                              || c.type == sql_type::varbinary;
        rows.push_back({std::string(c.name),
                        std::int64_t{c.xtype},
                        std::int64_t{0},
                        std::int64_t{c.xtype},
                        std::int64_t{c.length},
                        std::int64_t{exact ? 38 : 0},
                        std::int64_t{0},
                        std::int64_t{0},
                        std::int64_t{variable ? 1 : 0},
                        std::int64_t{1},
                        std::int64_t{c.xtype},
                        std::int64_t{exact ? 38 : 0},
                        std::int64_t{0},
                        std::int64_t{4}});
    }
    // sysname is a fixed extra row; its xusertype 256 is below every user type's, so the two
    // cannot collide.
    rows.push_back({std::string("sysname"),
                    std::int64_t{231},
                    std::int64_t{0},
                    std::int64_t{256},
                    std::int64_t{256},
                    std::int64_t{0},
                    std::int64_t{0},
                    std::int64_t{18},
                    std::int64_t{1},
                    std::int64_t{0},
                    std::int64_t{39},
                    std::int64_t{128},
                    std::int64_t{0},
                    std::int64_t{4}});
    // A base that does not parse gives a default column_info. xusertype is also written as
    // usertype, allownulls follows the stored nullable flag, and uid is 1.
    for (const auto &u : r.types()) {
        const column_info t = parse_type_name(u[1]).value_or(column_info{});
        const auto &code = code_of(t.type);
        const bool exact = t.type == sql_type::decimal || t.type == sql_type::numeric;
        const std::int64_t xusertype = std::stoll(u[3]);
        rows.push_back({u[0],
                        std::int64_t{code.xtype},
                        std::int64_t{0},
                        xusertype,
                        std::int64_t{column_length(t)},
                        std::int64_t{exact ? t.precision : 0},
                        std::int64_t{exact ? t.scale : 0},
                        xusertype,
                        std::int64_t{t.type == sql_type::varchar || t.type == sql_type::nvarchar
                                     || t.type == sql_type::varbinary},
                        std::int64_t{u[2] == "1"},
                        std::int64_t{code.xtype},
                        std::int64_t{exact                                       ? t.precision
                                     : is_character(t.type) || is_binary(t.type) ? t.length
                                                                                 : 0},
                        std::int64_t{exact ? t.scale : 0},
                        std::int64_t{1}});
    }
    return rows;
}

// sysindexes(id, indid, name, status, keycnt, rowcnt, rows, groupid, OrigFillFactor)
std::vector<row> sysindexes_rows(const schema_reader &r)
{
    std::vector<row> rows;
    for (const auto &o : r.objects()) {
        const std::int64_t id = id_of(o[1]);
        // Views get only their statistics, numbered from 1.
        if (o[0] != "table") {
            std::int64_t next = 1;
            for (const auto &st : r.statistics(o[1]))
                rows.push_back({id,
                                next++,
                                st[0],
                                std::int64_t{std::stoll(st[1])},
                                std::int64_t{1},
                                std::int64_t{0},
                                std::int64_t{0},
                                std::int64_t{1},
                                std::int64_t{0}});
            continue;
        }
        // In a table, the first PK constraint takes indid 1, and every later PK or UQ constraint
        // takes the next number from 2 in constraint order. The status bits make INDEXPROPERTY
        // read a PK row as clustered and unique, and a UQ row as unique.
        bool clustered = false;
        std::int64_t next = 2;
        for (const auto &c : r.constraints()) {
            if (c[0] != o[1] || (c[2] != "PK" && c[2] != "UQ"))
                continue;
            const bool pk = c[2] == "PK";
            const std::int64_t indid = pk && !clustered ? 1 : next++;
            clustered = clustered || pk;
            rows.push_back({id,
                            indid,
                            c[1],
                            std::int64_t{pk ? 2048 + 2 + 16 : 4096 + 2},
                            std::int64_t{1},
                            std::int64_t{0},
                            std::int64_t{0},
                            std::int64_t{1},
                            std::int64_t{0}});
        }
        // Without a PK, an indid 0 row named after the table is added instead.
        if (!clustered)
            rows.push_back({id,
                            std::int64_t{0},
                            o[1],
                            std::int64_t{0},
                            std::int64_t{0},
                            std::int64_t{0},
                            std::int64_t{0},
                            std::int64_t{1},
                            std::int64_t{0}});
        // Only indexes with SQL text are listed, so indexes SQLite creates by itself are left out.
        // An index is unique when its text starts with CREATE UNIQUE. E.g. a PK, a UQ and one
        // index give indids 1, 2 and 3.
        for (const auto &ix : r.query("SELECT name, sql FROM " + r.q()
                                      + ".sqlite_master WHERE type = 'index' AND sql IS NOT NULL "
                                        "AND tbl_name = "
                                      + translator::literal(o[1]) + " ORDER BY name")) {
            const bool unique = to_upper_ascii(ix[1]).starts_with("CREATE UNIQUE");
            rows.push_back({id,
                            next++,
                            ix[0],
                            std::int64_t{unique ? 2 : 0},
                            std::int64_t{1},
                            std::int64_t{0},
                            std::int64_t{0},
                            std::int64_t{1},
                            std::int64_t{0}});
        }
        // Statistics are numbered after the indexes, sharing the same counter.
        for (const auto &st : r.statistics(o[1]))
            rows.push_back({id,
                            next++,
                            st[0],
                            std::int64_t{std::stoll(st[1])},
                            std::int64_t{1},
                            std::int64_t{0},
                            std::int64_t{0},
                            std::int64_t{1},
                            std::int64_t{0}});
    }
    return rows;
}

// sysdepends(id, depid, number, depnumber, status, deptype, resultobj, readobj, selall):
// the objects each view's, procedure's, function's and trigger's definition names.
std::vector<row> sysdepends_rows(const schema_reader &r)
{
    std::vector<row> rows;
    // Triggers are not added as names; their definitions are still scanned for the names of other
    // objects.
    std::vector<std::string> names; // everything a definition may name
    for (const auto &o : r.objects())
        names.push_back(o[1]);
    const auto routines = r.routines();
    for (const auto &p : routines)
        if (p[2] != "TR")
            names.push_back(p[0]);
    // Each definition is tokenized once, and a name matches only a whole identifier token,
    // ignoring case. The break keeps one row per pair: a view over "t join t2" gives rows for t
    // and t2, and t never matches inside t2. An object is never listed as depending on itself.
    auto depends = [&](const std::string &object, const std::string &definition) {
        std::optional<lex_error> err;
        const auto toks = tokenize(definition, err);
        for (const auto &name : names) {
            if (name == object)
                continue;
            for (const auto &t : toks) {
                if ((t.kind == token_kind::identifier || t.kind == token_kind::quoted_identifier)
                    && to_upper_ascii(t.text) == to_upper_ascii(name)) {
                    rows.push_back({id_of(object),
                                    id_of(name),
                                    std::int64_t{0},
                                    std::int64_t{0},
                                    std::int64_t{1},
                                    std::int64_t{1},
                                    std::int64_t{0},
                                    std::int64_t{1},
                                    std::int64_t{0}});
                    break;
                }
            }
        }
    };
    // View definitions come from sqlite_master's sql column; routine definitions come from the
    // body column.
    for (const auto &v :
         r.query("SELECT name, sql FROM " + r.q() + ".sqlite_master WHERE type = 'view'"))
        depends(v[0], v[1]);
    for (const auto &p : routines)
        depends(p[0], p[5]);
    return rows;
}

// sysusers(uid, status, name, hasdbaccess, islogin, issqluser, issqlrole, gid)
std::vector<row> sysusers_rows(const schema_reader &r)
{
    // public, dbo and guest are fixed rows with uids 0, 1 and 2. Added users follow with uids from
    // 5, from users().
    std::vector<row> rows{{std::int64_t{0},
                           std::int64_t{0},
                           std::string("public"),
                           std::int64_t{0},
                           std::int64_t{0},
                           std::int64_t{0},
                           std::int64_t{1},
                           std::int64_t{0}},
                          {std::int64_t{1},
                           std::int64_t{2},
                           std::string("dbo"),
                           std::int64_t{1},
                           std::int64_t{1},
                           std::int64_t{1},
                           std::int64_t{0},
                           std::int64_t{0}},
                          {std::int64_t{2},
                           std::int64_t{0},
                           std::string("guest"),
                           std::int64_t{0},
                           std::int64_t{1},
                           std::int64_t{1},
                           std::int64_t{0},
                           std::int64_t{0}}};
    for (const auto &u : r.users())
        rows.push_back({std::int64_t{std::stoll(u[0])},
                        std::int64_t{0},
                        u[1],
                        std::int64_t{1},
                        std::int64_t{1},
                        std::int64_t{1},
                        std::int64_t{0},
                        std::int64_t{0}});
    return rows;
}

struct catalog_def
{
    // columns is written straight into the virtual table's declaration, and rows must return cells
    // in that column order.
    const char *name;
    const char *columns;
    std::vector<row> (*rows)(const schema_reader &);
};

// cat_best_index counts commas to find the hidden column, so each column list may contain no comma
// other than the separators.
const catalog_def catalogs[] = {
    {"sysobjects",
     "name nvarchar(128), id int, xtype char(2), uid smallint, info smallint, status int, "
     "parent_obj int, crdate datetime, type char(2), category int",
     sysobjects_rows},
    {"syscolumns",
     "name nvarchar(128), id int, xtype tinyint, xusertype smallint, length smallint, xprec "
     "tinyint, xscale tinyint, colid smallint, colorder smallint, type tinyint, usertype smallint, "
     "prec smallint, scale int, isnullable int, iscomputed int, isoutparam int, cdefault int, "
     "domain int, number smallint",
     syscolumns_rows},
    {"systypes",
     "name nvarchar(128), xtype tinyint, status tinyint, xusertype smallint, length smallint, "
     "xprec tinyint, xscale tinyint, usertype smallint, variable bit, allownulls bit, type "
     "tinyint, prec smallint, scale tinyint, uid smallint",
     systypes_rows},
    {"sysindexes",
     "id int, indid smallint, name nvarchar(128), status int, keycnt smallint, rowcnt bigint, "
     "rows int, groupid smallint, OrigFillFactor tinyint",
     sysindexes_rows},
    {"sysdepends",
     "id int, depid int, number smallint, depnumber smallint, status smallint, deptype tinyint, "
     "resultobj bit, readobj bit, selall bit",
     sysdepends_rows},
    {"sysusers",
     "uid smallint, status smallint, name nvarchar(128), hasdbaccess int, islogin int, issqluser "
     "int, issqlrole int, gid smallint",
     sysusers_rows},
};

struct catalog_vtab
{
    // base must be the first member so the sqlite3_vtab pointer SQLite hands back can be cast to
    // catalog_vtab.
    sqlite3_vtab base{};
    const catalog_def *def = nullptr;
    sqlite3 *db = nullptr;
};

struct catalog_cursor
{
    // base comes first for the same cast. rows is filled by cat_filter, and at is both the
    // position and the rowid.
    sqlite3_vtab_cursor base{};
    std::vector<row> rows;
    std::size_t at = 0;
};

int cat_connect(sqlite3 *db, void *aux, int, const char *const *, sqlite3_vtab **out, char **)
{
    // aux is the catalog_def given at registration. database_name is appended as a hidden column,
    // so it can be used as a filter but is not part of the table's columns.
    const auto *def = static_cast<const catalog_def *>(aux);
    const int rc = sqlite3_declare_vtab(db,
                                        (std::string("CREATE TABLE x(") + def->columns
                                         + ", database_name HIDDEN)")
                                            .c_str());
    if (rc != SQLITE_OK)
        return rc;
    auto *v = new catalog_vtab;
    v->def = def;
    v->db = db;
    *out = &v->base;
    return SQLITE_OK;
}

int cat_disconnect(sqlite3_vtab *v)
{
    delete reinterpret_cast<catalog_vtab *>(v);
    return SQLITE_OK;
}

int cat_best_index(sqlite3_vtab *v, sqlite3_index_info *info)
{
    const auto *vt = reinterpret_cast<catalog_vtab *>(v);
    // The hidden column's index equals the number of declared columns: commas plus one. E.g.
    // sysobjects has 9 commas, so database_name is column 10.
    int hidden = 0;
    for (const char *p = vt->def->columns; *p; ++p)
        hidden += *p == ',';
    ++hidden; // index of database_name
    info->idxNum = 0;
    for (int i = 0; i < info->nConstraint; ++i) {
        const auto &c = info->aConstraint[i];
        // An equality on database_name is passed as argv[0] and marked omit, since the rows are
        // already built for that schema; idxNum 1 tells cat_filter to read it. If that equality
        // cannot be used in this plan, SQLITE_CONSTRAINT makes SQLite reject the plan.
        if (c.iColumn == hidden && c.op == SQLITE_INDEX_CONSTRAINT_EQ) {
            if (!c.usable)
                return SQLITE_CONSTRAINT;
            info->aConstraintUsage[i].argvIndex = 1;
            info->aConstraintUsage[i].omit = 1;
            info->idxNum = 1;
        }
    }
    // Every plan gets the same cost.
    info->estimatedCost = 1000;
    return SQLITE_OK;
}

int cat_open(sqlite3_vtab *, sqlite3_vtab_cursor **out)
{
    *out = &(new catalog_cursor)->base;
    return SQLITE_OK;
}

int cat_close(sqlite3_vtab_cursor *c)
{
    delete reinterpret_cast<catalog_cursor *>(c);
    return SQLITE_OK;
}

int cat_filter(sqlite3_vtab_cursor *cur, int idx, const char *, int argc, sqlite3_value **argv)
{
    auto *c = reinterpret_cast<catalog_cursor *>(cur);
    const auto *vt = reinterpret_cast<catalog_vtab *>(cur->pVtab);
    schema_reader r{vt->db, "main"};
    // Only a text argument selects a schema; otherwise rows come from "main". The rows are built
    // anew on every filter, so each scan sees the schema as it is then.
    if (idx == 1 && argc > 0 && sqlite3_value_type(argv[0]) == SQLITE_TEXT)
        r.schema = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
    c->rows = vt->def->rows(r);
    c->at = 0;
    return SQLITE_OK;
}

int cat_next(sqlite3_vtab_cursor *cur)
{
    ++reinterpret_cast<catalog_cursor *>(cur)->at;
    return SQLITE_OK;
}

int cat_eof(sqlite3_vtab_cursor *cur)
{
    const auto *c = reinterpret_cast<catalog_cursor *>(cur);
    return c->at >= c->rows.size();
}

int cat_column(sqlite3_vtab_cursor *cur, sqlite3_context *ctx, int col)
{
    const auto *c = reinterpret_cast<catalog_cursor *>(cur);
    const auto &r = c->rows[c->at];
    // Columns past the row's end, including the hidden database_name, read as NULL.
    if (static_cast<std::size_t>(col) < r.size())
        result_cell(ctx, r[static_cast<std::size_t>(col)]);
    else
        sqlite3_result_null(ctx);
    return SQLITE_OK;
}

int cat_rowid(sqlite3_vtab_cursor *cur, sqlite3_int64 *out)
{
    *out = static_cast<sqlite3_int64>(reinterpret_cast<catalog_cursor *>(cur)->at);
    return SQLITE_OK;
}

const sqlite3_module catalog_module = [] {
    // Built once at start-up. xCreate stays unset, so SQLite offers each table only under its
    // module's own name, with no CREATE VIRTUAL TABLE.
    sqlite3_module m{};
    m.xConnect = cat_connect;
    m.xBestIndex = cat_best_index;
    m.xDisconnect = cat_disconnect;
    m.xOpen = cat_open;
    m.xClose = cat_close;
    m.xFilter = cat_filter;
    m.xNext = cat_next;
    m.xEof = cat_eof;
    m.xColumn = cat_column;
    m.xRowid = cat_rowid;
    return m;
}();

// OBJECTPROPERTY(id, property) for the properties the object browser asks.
void fn_objectproperty(sqlite3_context *ctx, int, sqlite3_value **a)
{
    // A NULL id gives NULL, and a NULL property becomes an empty string. Only the main schema is
    // consulted.
    if (sqlite3_value_type(a[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const std::int64_t id = sqlite3_value_int64(a[0]);
    const std::string prop = to_upper_ascii(reinterpret_cast<const char *>(
        sqlite3_value_text(a[1]) ? sqlite3_value_text(a[1]) : (const unsigned char *)""));
    sqlite3 *db = sqlite3_context_db_handle(ctx);
    schema_reader r{db, "main"};
    // ISSCHEMABOUND is decided by comparing ids alone, without looking up the object's type.
    if (prop == "ISSCHEMABOUND") {
        const auto bound = r.schemabound();
        sqlite3_result_int(ctx,
                           std::any_of(bound.begin(), bound.end(), [&](const std::string &name) {
                               return id_of(name) == id;
                           }));
        return;
    }
    std::string type;
    // The type gets a trailing blank so that comparisons use the padded two-character codes. If
    // several rows share the id, the last one's type is kept.
    for (const auto &o : sysobjects_rows(r))
        if (std::get<std::int64_t>(o[1]) == id)
            type = std::get<std::string>(o[2]) + " ";
    // An id that matches no object gives NULL. An unknown property on a known object gives 0.
    if (type.empty()) {
        sqlite3_result_null(ctx);
        return;
    }
    int v = 0;
    if (prop == "ISCONSTRAINT")
        v = type == "K " || type == "F " || type == "C " || type == "D ";
    else if (prop == "ISUSERTABLE")
        v = type == "U ";
    else if (prop == "ISSYSTEMTABLE")
        v = type == "S ";
    else if (prop == "ISVIEW")
        v = type == "V ";
    else if (prop == "ISTABLE")
        v = type == "U " || type == "S ";
    else if (prop == "ISPRIMARYKEY")
        v = type == "K ";
    else if (prop == "ISMSSHIPPED")
        v = type == "S ";
    sqlite3_result_int(ctx, v);
}

// INDEXPROPERTY(id, name, property) for the properties the object browser asks, from the
// status bits the catalogue gives statistics (64), hypothetical indexes (32) and
// auto-created statistics (8388608).
void fn_indexproperty(sqlite3_context *ctx, int, sqlite3_value **a)
{
    const auto text = [](sqlite3_value *v) {
        const auto *p = sqlite3_value_text(v);
        return std::string(p ? reinterpret_cast<const char *>(p) : "");
    };
    // The property is read before the NULL check, and an absent text becomes an empty string.
    const std::string prop = to_upper_ascii(text(a[2]));
    if (sqlite3_value_type(a[0]) == SQLITE_NULL || sqlite3_value_type(a[1]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const std::int64_t id = sqlite3_value_int64(a[0]);
    const std::string name = to_upper_ascii(text(a[1]));
    schema_reader r{sqlite3_context_db_handle(ctx), "main"};
    std::optional<std::int64_t> status;
    // The index is found by its table id and its name, ignoring case. If several rows match, the
    // last one's status is used.
    for (const auto &ix : sysindexes_rows(r))
        if (std::get<std::int64_t>(ix[0]) == id
            && to_upper_ascii(std::get<std::string>(ix[2])) == name)
            status = std::get<std::int64_t>(ix[3]);
    // An unknown index gives NULL, and so does an unknown property.
    if (!status) {
        sqlite3_result_null(ctx);
        return;
    }
    if (prop == "ISSTATISTICS")
        sqlite3_result_int(ctx, (*status & 64) != 0);
    else if (prop == "ISHYPOTHETICAL")
        sqlite3_result_int(ctx, (*status & 32) != 0);
    else if (prop == "ISAUTOSTATISTICS")
        sqlite3_result_int(ctx, (*status & 8388608) != 0);
    else if (prop == "ISCLUSTERED")
        sqlite3_result_int(ctx, (*status & 16) != 0);
    else if (prop == "ISUNIQUE")
        sqlite3_result_int(ctx, (*status & 2) != 0);
    else if (prop == "ISFULLTEXTKEY" || prop == "ISPADINDEX")
        sqlite3_result_int(ctx, 0);
    else
        sqlite3_result_null(ctx);
}

} // namespace

namespace {

// How parameters are kept in __qts_routines.params: fields split by a unit separator,
// parameters by a record separator (neither can appear in a T-SQL header's tokens).
constexpr char field_sep = '\x1f';
constexpr char record_sep = '\x1e';

std::vector<std::string> split(const std::string &s, char sep)
{
    // An empty string gives no fields. Otherwise n separators give n + 1 fields, empty ones
    // included, e.g. "a,,b" split on ',' gives "a", "" and "b".
    std::vector<std::string> out;
    if (s.empty())
        return out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = s.find(sep, from);
        out.push_back(s.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos)
            return out;
        from = at + 1;
    }
}

} // namespace

std::vector<routine_parameter> decode_parameters(const std::string &text)
{
    std::vector<routine_parameter> out;
    // A record with any field count other than four is dropped; the fourth field is true only when
    // it is "1".
    for (const auto &record : split(text, record_sep)) {
        const auto f = split(record, field_sep);
        if (f.size() == 4)
            out.push_back({f[0], f[1], f[2], f[3] == "1"});
    }
    return out;
}

std::string encode_parameters(const std::vector<routine_parameter> &params)
{
    // Writes name, type, default text and the output flag in the order decode_parameters reads
    // them. An empty list gives an empty string, which decodes to no parameters.
    std::string out;
    for (const auto &p : params) {
        if (!out.empty())
            out += record_sep;
        out += p.name + field_sep + p.type + field_sep + p.default_text + field_sep
               + (p.output ? "1" : "0");
    }
    return out;
}

bool is_catalog_table(std::string_view name)
{
    // Matches the six catalogue names, ignoring case.
    const std::string u = to_upper_ascii(name);
    for (const auto &c : catalogs)
        if (u == to_upper_ascii(c.name))
            return true;
    return false;
}

void register_catalog(sqlite3 *db)
{
    // Each catalogue is registered as a module under its own name, with its def as aux. The def is
    // only read back, as const, in cat_connect.
    for (const auto &c : catalogs)
        sqlite3_create_module(db, c.name, &catalog_module, const_cast<catalog_def *>(&c));
    // Both functions are registered on this connection with fixed argument counts of 2 and 3 and
    // UTF-8 text.
    sqlite3_create_function_v2(db,
                               "qts_objectproperty",
                               2,
                               SQLITE_UTF8,
                               nullptr,
                               fn_objectproperty,
                               nullptr,
                               nullptr,
                               nullptr);
    sqlite3_create_function_v2(db,
                               "qts_indexproperty",
                               3,
                               SQLITE_UTF8,
                               nullptr,
                               fn_indexproperty,
                               nullptr,
                               nullptr,
                               nullptr);
}

} // namespace qts
