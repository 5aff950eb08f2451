/*
 * Builds the text of every catalogue statement the browser runs, one function per folder kind.
 * Database and object names pass through QuoteName, procedure arguments through QuoteLiteral and
 * ids through std::to_string. The object lists share one shape, built by ObjectListSql over
 * sysobjects, and the index list of a table extends the index list of a view.
 */
#include "browser/CatalogQueries.h"

#include "browser/CatalogText.h"

namespace {

// "[db].dbo.table"
std::string CatalogTable(const std::string &dbName, const char *table)
{
    return QuoteName(dbName) + ".dbo." + table;
}

// The types argument carries its own operator after the word type: UserTablesSql("Sales") yields
// select id, USER_NAME(uid) as owner, name, status from [Sales].dbo.sysobjects where type = N'U'
// order by name.
std::string ObjectListSql(const std::string &dbName, const char *columns, const char *types)
{
    return std::string("select ") + columns + " from " + CatalogTable(dbName, "sysobjects")
           + " where type " + types + " order by name";
}

} // namespace

std::string UseDatabaseSql(const std::string &dbName)
{
    return "use " + QuoteName(dbName);
}

std::string DatabasesSql()
{
    return "exec sp_MShasdbaccess";
}

std::string UserTablesSql(const std::string &dbName)
{
    return ObjectListSql(dbName, "id, USER_NAME(uid) as owner, name, status", "= N'U'");
}

std::string SystemTablesSql(const std::string &dbName)
{
    return ObjectListSql(dbName, "id, USER_NAME(uid) as owner, name, status", "= N'S'");
}

std::string ViewsSql(const std::string &dbName)
{
    return ObjectListSql(dbName,
                         "id, USER_NAME(uid) as owner, name, status, "
                         "OBJECTPROPERTY(id, N'isschemabound') as isschemabound",
                         "= N'V'");
}

std::string ProceduresSql(const std::string &dbName)
{
    return ObjectListSql(dbName, "id, USER_NAME(uid) as owner, name, status", "= N'P'");
}

std::string FunctionsSql(const std::string &dbName)
{
    // TF, IF and FN are the table-valued, inline and scalar function types, and the type column
    // comes back so each row still tells which.
    return ObjectListSql(dbName,
                         "id, USER_NAME(uid) as owner, name, type",
                         "in (N'TF', N'IF', N'FN')");
}

std::string UserTypesSql(const std::string &dbName)
{
    // Keeps only rows whose xusertype is above 256, ordered by the base type code rather than by
    // name.
    return "select xtype, xusertype, type, name from " + CatalogTable(dbName, "systypes")
           + " where xusertype > 256 order by xtype";
}

std::string TableColumnsSql(const std::string &dbName, std::int32_t objectId)
{
    // The join on xusertype gives each column its declared type name, a user-defined one included,
    // and colorder keeps the table's own column order.
    return "select C.name, C.type, C.xtype, C.xusertype, C.length, C.prec, C.scale, "
           "C.isnullable, T.name as typename from "
           + CatalogTable(dbName, "syscolumns") + " C inner join "
           + CatalogTable(dbName, "systypes") + " T on C.xusertype = T.xusertype where C.id = "
           + std::to_string(objectId) + " order by C.colorder";
}

std::string ViewColumnsSql(const std::string &dbName,
                           const std::string &ownerName,
                           const std::string &objectName)
{
    return "select * from " + QuoteName(dbName) + "." + QuoteName(ownerName) + "."
           + QuoteName(objectName);
}

std::string TableIndexesSql(const std::string &dbName, std::int32_t objectId)
{
    // The sub-query names sysobjects with one part: it reads the current database, which the
    // USE before it has made the table's.
    return ViewIndexesSql(dbName, objectId)
           + " and INDEXPROPERTY(I.id, I.name, N'IsStatistics') = 0"
             " and INDEXPROPERTY(I.id, I.name, N'IsHypothetical') = 0"
             " and I.name not in (select O.name from sysobjects O where O.parent_obj = I.id"
             " and OBJECTPROPERTY(O.id, N'isConstraint') = 1)";
}

std::string ViewIndexesSql(const std::string &dbName, std::int32_t objectId)
{
    // Index ids 0 and 255 are the heap row and the text/image row of sysindexes, so only real
    // indexes remain. The statement ends inside its where clause, which TableIndexesSql relies on
    // to append more conditions with and.
    return "select I.name, I.status from " + CatalogTable(dbName, "sysindexes")
           + " I where I.id = " + std::to_string(objectId) + " and I.indid > 0 and I.indid < 255";
}

std::string ConstraintsSql(const std::string &dbName, std::int32_t objectId)
{
    // C, D, F and K are the object's check, default, foreign-key and primary- or unique-key
    // constraints.
    return "select id, USER_NAME(uid) as owner, name, type, info, xtype from "
           + CatalogTable(dbName, "sysobjects") + " where parent_obj = " + std::to_string(objectId)
           + " and type in (N'C', N'D', N'F', N'K')";
}

std::string TriggersSql(const std::string &dbName, std::int32_t objectId)
{
    return "select name, USER_NAME(uid) as owner from " + CatalogTable(dbName, "sysobjects")
           + " where type = N'TR' and parent_obj = " + std::to_string(objectId);
}

std::string DependentsSql(const std::string &dbName, std::int32_t objectId)
{
    // In sysdepends, id is the dependent object and depid the one it uses. Here the object is the
    // used one, and distinct folds the repeated rows one pair of objects can have.
    return "select distinct USER_NAME(o.uid) as owner, o.name, o.type, d.id from "
           + CatalogTable(dbName, "sysdepends") + " d, " + CatalogTable(dbName, "sysobjects")
           + " o where d.depid = " + std::to_string(objectId) + " and d.id = o.id";
}

std::string DependenciesSql(const std::string &dbName, std::int32_t objectId)
{
    // The reverse of DependentsSql: the object is the dependent one, and the join runs from depid
    // to the objects it uses.
    return "select distinct USER_NAME(o.uid) as owner, o.name, o.type, o.id from "
           + CatalogTable(dbName, "sysobjects") + " o, " + CatalogTable(dbName, "sysdepends")
           + " d where d.id = " + std::to_string(objectId) + " and o.id = d.depid";
}

std::string ParametersSql(const std::string &dbName,
                          const std::string &ownerName,
                          const std::string &objectName)
{
    // Arguments go by position as procedure name, owner and qualifier, then NULL as the
    // column-name pattern so that every column is listed. The database goes in as a literal here,
    // not as a bracketed name.
    return "exec sp_sproc_columns " + QuoteLiteral(objectName) + ", " + QuoteLiteral(ownerName)
           + ", " + QuoteLiteral(dbName) + ", NULL, @ODBCVer = 3";
}
