#pragma once

// The SQL Server 2000 catalogue statements of the object browser. Names go in as delimited
// identifiers, texts as Unicode literals, ids as decimal numbers, and catalogue tables are named
// with three parts. The USE that runs before each query still matters: USER_NAME(),
// sp_sproc_columns and the unqualified sub-query of the index list work on the current database.

#include <cstdint>
#include <string>

std::string UseDatabaseSql(const std::string &dbName);
std::string DatabasesSql();

std::string UserTablesSql(const std::string &dbName);
std::string SystemTablesSql(const std::string &dbName);
std::string ViewsSql(const std::string &dbName);
std::string ProceduresSql(const std::string &dbName);
std::string FunctionsSql(const std::string &dbName);
std::string UserTypesSql(const std::string &dbName);

std::string TableColumnsSql(const std::string &dbName, std::int32_t objectId);
std::string ViewColumnsSql(const std::string &dbName,
                           const std::string &ownerName,
                           const std::string &objectName);
std::string TableIndexesSql(const std::string &dbName, std::int32_t objectId);
std::string ViewIndexesSql(const std::string &dbName, std::int32_t objectId);
std::string ConstraintsSql(const std::string &dbName, std::int32_t objectId);
std::string TriggersSql(const std::string &dbName, std::int32_t objectId);
// Objects whose definitions depend on the object.
std::string DependentsSql(const std::string &dbName, std::int32_t objectId);
// Objects the object's definition depends on.
std::string DependenciesSql(const std::string &dbName, std::int32_t objectId);
std::string ParametersSql(const std::string &dbName,
                          const std::string &ownerName,
                          const std::string &objectName);
