#pragma once

// T-SQL types as the engine keeps them in SQLite, and the conversions between SQLite's storage,
// T-SQL's CAST/CONVERT rules and the values handed to the result sink.
//
// Storage in SQLite: integers and bit as INTEGER, float/real/money/decimal as REAL (or INTEGER
// when whole), datetime as TEXT "yyyy-mm-dd hh:mm:ss.mmm", uniqueidentifier as upper-case TEXT,
// binary types as BLOB, character types as UTF-8 TEXT. A table column's declared type is kept
// verbatim as SQLite's column type, so sqlite3_column_decltype() gives it back.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include "engine_api.h"

struct sqlite3_value;
struct sqlite3_stmt;
struct sqlite3_context;

namespace qts {

// A SQL Server error raised while running a statement.
struct sql_error : std::runtime_error
{
    sql_error(int number, int severity, int state, std::string text)
        : std::runtime_error(text)
        , number(number)
        , severity(severity)
        , state(state)
    {}
    int number;
    int severity;
    int state;
};

struct blob
{
    std::string bytes;
};

// A value as SQLite holds it.
using cell = std::variant<std::monostate, std::int64_t, double, std::string, blob>;

// "nvarchar(40)", "decimal(12,2)", "sysname", "int" ...; nullopt for an unknown type name.
std::optional<column_info> parse_type_name(std::string_view name);
// The declared form of a type, e.g. "nvarchar(max)".
std::string type_name(const column_info &type);
// The length the type has when CAST names it without one (varchar -> 30).
column_info cast_target(std::string_view name);

bool is_character(sql_type t);
bool is_unicode(sql_type t);
bool is_binary(sql_type t);
bool is_integer(sql_type t);
bool is_exact_numeric(sql_type t);

cell cell_from_sqlite(sqlite3_value *v);
cell cell_from_column(sqlite3_stmt *st, int col);
void bind_cell(sqlite3_stmt *st, int index, const cell &c);
void result_cell(sqlite3_context *ctx, const cell &c);

// CAST/CONVERT of c to type; style as CONVERT's third argument. Throws sql_error (245, 241,
// 8114, 8115) as SQL Server does.
cell convert_cell(const cell &c, const column_info &type, int style = 0);
// As convert_cell, and also raises 8152 when character or binary data does not fit: what an
// INSERT or UPDATE into a column of that type does.
cell store_cell(const cell &c, const column_info &type);

// The value the sink gets for a stored cell of a column of the given type.
void to_value(sqlite3_stmt *st, int col, const column_info &type, value &out);
value cell_to_value(const cell &c, const column_info &type);

// The type of a value without a declared type, as SQL Server types a literal.
column_info type_of_cell(const cell &c);

std::string cell_to_text(const cell &c);

// Date and time helpers; text form "yyyy-mm-dd hh:mm:ss.mmm".
bool parse_datetime(std::string_view text, datetime_value &out);
std::string format_datetime(const datetime_value &v);
datetime_value datetime_now();
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d);
void civil_from_days(std::int64_t z, std::int64_t &y, unsigned &m, unsigned &d);

std::string format_guid(const std::uint8_t (&bytes)[16]); // bytes in textual order
std::string new_guid_text();

} // namespace qts
