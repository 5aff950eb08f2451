#pragma once

// The SQL Server 2000 catalogue (sysobjects, syscolumns, systypes, sysindexes, sysdepends,
// sysusers) as SQLite table-valued functions computed from the real schema of a database:
// the translator turns [db].dbo.sysobjects into sysobjects('db').

#include <string>
#include <string_view>

struct sqlite3;

namespace qts {

bool is_catalog_table(std::string_view name);
void register_catalog(sqlite3 *db);

} // namespace qts
