#pragma once

// The SQL Server 2000 catalogue (sysobjects, syscolumns, systypes, sysindexes, sysdepends,
// sysusers) as SQLite table-valued functions computed from the real schema of a database:
// the translator turns [db].dbo.sysobjects into sysobjects('db').

#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace qts {

bool is_catalog_table(std::string_view name);

// A procedure's or function's parameter as its header declares it.
struct routine_parameter
{
    std::string name;         // with its @
    std::string type;         // as written: nvarchar(20), or a user-defined type's name
    std::string default_text; // empty: none
    bool output = false;
};

// How parameters are kept in a database's __qts_routines table.
std::string encode_parameters(const std::vector<routine_parameter> &params);
std::vector<routine_parameter> decode_parameters(const std::string &text);

void register_catalog(sqlite3 *db);

} // namespace qts
