/*
 * Fills the object browser's tree from catalogue queries. LoadFolder reads a folder node's item
 * record and, by its type and Kind, calls one loader. That loader sends USE for the record's
 * database, runs the matching query from CatalogQueries and hands each built node to the sink in
 * the server's row order. Database and object nodes come with their child folders already
 * attached, each folder holding the database, object and kind its own later LoadFolder call needs;
 * detail rows become leaves with no record set. Every statement first drops the connection's
 * pending messages, and nothing here catches an error, so a failed statement or a missing column
 * reaches the caller.
 */
#include "browser/CatalogLoaders.h"

#include <memory>
#include <utility>

#include "browser/CatalogQueries.h"
#include "browser/CatalogText.h"
#include "db/DbAccess.h"

namespace {

// One row of a catalogue result, read by column name under the lenient NULL rule.
class TCatalogRow
{
public:
    // Holds only a reference and reads whichever record the recordset is on. One TCatalogRow thus
    // serves every row while ForEachRow moves forward, and it must not outlive the recordset.
    explicit TCatalogRow(const TDbRecordset &recordset)
        : FRecordset(recordset)
    {}

    std::string Text(const char *column) const { return Value(column).AsString(); }
    std::int32_t Integer(const char *column) const
    {
        // The value is narrowed to 32 bits, the width of ObjectID in the item records.
        return static_cast<std::int32_t>(Value(column).AsInteger());
    }
    // For owner dbo and name Orders this gives dbo.Orders; the result must have both columns.
    std::string OwnerDotName() const { return Text("owner") + "." + Text("name"); }

private:
    TDbValue Value(const char *column) const
    {
        // The column is looked up by name on every read. A name missing from the result throws
        // EDbError with that name appended, rather than reading some other field.
        const int index = FRecordset.FieldIndex(column);
        if (index < 0) {
            throw EDbError(std::string("Item cannot be found in the collection corresponding to "
                                       "the requested name or ordinal: ")
                           + column);
        }
        return FRecordset.Value(index);
    }

    const TDbRecordset &FRecordset;
};

// The browser shows no server messages. Those of earlier statements ("changed database context"
// after every USE, an earlier failure) are dropped, so that they neither pile up on the
// long-lived connection nor lend their text to the next statement's failure.
void DropEarlierMessages(TDbConnection &connection)
{
    connection.TakePendingMessages();
}

std::unique_ptr<TDbRecordset> OpenQuery(TDbConnection &connection, const std::string &sql)
{
    DropEarlierMessages(connection);
    // Options 0, unlike the adExecuteNoRecords of UseDatabase, since a row set is wanted here.
    return connection.Execute(sql, 0);
}

// Runs the query and calls onRow for every row in the server's order. A result without rows
// counts as no rows.
template<typename F> void ForEachRow(TDbConnection &connection, const std::string &sql, F onRow)
{
    const std::unique_ptr<TDbRecordset> recordset = OpenQuery(connection, sql);
    // A null recordset, or one that is not open because the statement gave no row set, ends here
    // with no call of onRow.
    if (!recordset || !recordset->IsOpen()) {
        return;
    }
    // Built once before the loop; the row handed to onRow is only meaningful during that call.
    const TCatalogRow row(*recordset);
    while (!recordset->Eof()) {
        onRow(row);
        // If onRow throws, the loop stops and the unique_ptr still frees the recordset.
        recordset->MoveNext();
    }
}

void UseDatabase(TDbConnection &connection, const std::string &dbName)
{
    DropEarlierMessages(connection);
    // Each loader sends this USE before its catalogue query, so the query runs in the folder's
    // database whatever database the connection was left in. The result of the USE is discarded.
    connection.Execute(UseDatabaseSql(dbName), adExecuteNoRecords);
}

TCatalogNode Leaf(std::string caption, int image)
{
    TCatalogNode node;
    node.Caption = std::move(caption);
    node.Image = image;
    // A leaf shows the same image whether selected or not.
    node.SelectedImage = image;
    return node;
}

TCatalogNode Folder(const char *caption, TNodeRecord record)
{
    TCatalogNode node;
    node.Caption = caption;
    node.Image = tiFolder;
    node.SelectedImage = tiFolderOpen;
    node.Record = std::move(record);
    // Folders are the only nodes marked Expandable here; their contents come later from LoadFolder
    // with this record.
    node.Expandable = true;
    return node;
}

TCatalogNode ObjectNode(std::string caption, int image, TNodeRecord marker)
{
    TCatalogNode node = Leaf(std::move(caption), image);
    // An object node looks like a leaf but carries a marker instead of an item record.
    node.Record = std::move(marker);
    return node;
}

// The object lists of a database: one query, one object node with its folders per row.
template<typename MakeNode>
void LoadObjects(TDbConnection &connection,
                 const TNodeSink &sink,
                 const std::string &dbName,
                 const std::string &sql,
                 MakeNode makeNode)
{
    // One USE covers the whole list. The query must return owner, name and id columns, which are
    // read for each row before makeNode builds the node.
    UseDatabase(connection, dbName);
    ForEachRow(connection, sql, [&](const TCatalogRow &row) {
        sink(makeNode(row.OwnerDotName(), row.Text("owner"), row.Text("name"), row.Integer("id")));
    });
}

void LoadTables(TDbConnection &connection,
                const TNodeSink &sink,
                const std::string &DBName,
                const std::string &sql)
{
    LoadObjects(connection,
                sink,
                DBName,
                sql,
                [&](std::string caption, const std::string &, const std::string &, std::int32_t id) {
                    // Table folders keep only the database and the id, so the owner and name
                    // arguments are ignored here.
                    TCatalogNode node = ObjectNode(std::move(caption), tiTable, TTableNode{});
                    node.Children = {
                        Folder("列", TTableItemInfo(DBName, id, tkColumns)),
                        Folder("索引", TTableItemInfo(DBName, id, tkIndexes)),
                        Folder("约束", TTableItemInfo(DBName, id, tkConstraints)),
                        Folder("相关性", TTableItemInfo(DBName, id, tkDependencies)),
                        Folder("触发器", TTableItemInfo(DBName, id, tkTriggers)),
                    };
                    return node;
                });
}

// Procedures and functions: the same two folders under a different image and marker.
template<typename ItemInfo, typename Marker>
void LoadRoutines(TDbConnection &connection,
                  const TNodeSink &sink,
                  const std::string &DBName,
                  const std::string &sql,
                  int image)
{
    LoadObjects(connection,
                sink,
                DBName,
                sql,
                [&](std::string caption,
                    const std::string &owner,
                    const std::string &name,
                    std::int32_t id) {
                    TCatalogNode node = ObjectNode(std::move(caption), image, Marker{});
                    // ItemInfo takes database, owner, name, id and kind in that order, matching
                    // TRoutineItemInfo's constructor, and both folders of a routine share these
                    // values.
                    node.Children = {
                        Folder("参数", ItemInfo(DBName, owner, name, id, rkParameters)),
                        Folder("相关性", ItemInfo(DBName, owner, name, id, rkDependencies)),
                    };
                    return node;
                });
}

// The detail folders: one leaf per row, captioned by caption(row).
template<typename Caption>
void LoadLeaves(TDbConnection &connection,
                const TNodeSink &sink,
                const std::string &sql,
                int image,
                Caption caption)
{
    // Rows become leaves one for one: caption chooses the text from the row, and image is the same
    // for every leaf.
    ForEachRow(connection, sql, [&](const TCatalogRow &row) { sink(Leaf(caption(row), image)); });
}

std::string NameColumn(const TCatalogRow &row)
{
    return row.Text("name");
}

std::string OwnerDotName(const TCatalogRow &row)
{
    return row.OwnerDotName();
}

// Joins the lambdas given to it into one visitor, whose overloads std::visit picks by the record's
// held type.
template<class... Ts> struct TOverloaded : Ts...
{
    using Ts::operator()...;
};
// Spelled out for compilers without deduction for aggregates (clang before 17).
template<class... Ts> TOverloaded(Ts...) -> TOverloaded<Ts...>;

} // namespace

void LoadDatabases(TDbConnection &connection, const TNodeSink &sink)
{
    // Sends no USE, so the database list runs in whichever database the connection is in. Each row
    // becomes a database node with six folders, one per TDBFolderKind.
    ForEachRow(connection, DatabasesSql(), [&](const TCatalogRow &row) {
        const std::string name = row.Text("dbname");
        // The database name is both the caption and the DBName of every folder, so later loaders
        // USE exactly this name.
        TCatalogNode node = ObjectNode(name, tiDatabase, TDBNode{});
        node.Children = {
            Folder("用户表", TDBItemInfo(name, dkUserTables)),
            Folder("系统表", TDBItemInfo(name, dkSystemTables)),
            Folder("视图", TDBItemInfo(name, dkViews)),
            Folder("存储过程", TDBItemInfo(name, dkProcedures)),
            Folder("函数", TDBItemInfo(name, dkFunctions)),
            Folder("用户定义的数据类型", TDBItemInfo(name, dkUserTypes)),
        };
        // Each database node goes to the sink as soon as its row is read, before the next row is
        // fetched.
        sink(std::move(node));
    });
}

void LoadUserTables(TDbConnection &connection, const TNodeSink &sink, const std::string &DBName)
{
    LoadTables(connection, sink, DBName, UserTablesSql(DBName));
}

void LoadSystemTables(TDbConnection &connection, const TNodeSink &sink, const std::string &DBName)
{
    LoadTables(connection, sink, DBName, SystemTablesSql(DBName));
}

void LoadViews(TDbConnection &connection, const TNodeSink &sink, const std::string &DBName)
{
    LoadObjects(connection,
                sink,
                DBName,
                ViewsSql(DBName),
                [&](std::string caption,
                    const std::string &owner,
                    const std::string &name,
                    std::int32_t id) {
                    // View folders keep the name and owner besides the id, because the column
                    // folder selects the view by name.
                    TCatalogNode node = ObjectNode(std::move(caption), tiView, TViewNode{});
                    node.Children = {
                        Folder("列", TViewItemInfo(DBName, id, name, owner, vkColumns)),
                        Folder("索引", TViewItemInfo(DBName, id, name, owner, vkIndexes)),
                        Folder("相关性", TViewItemInfo(DBName, id, name, owner, vkDependencies)),
                        Folder("触发器", TViewItemInfo(DBName, id, name, owner, vkTriggers)),
                    };
                    return node;
                });
}

void LoadProcedures(TDbConnection &connection, const TNodeSink &sink, const std::string &DBName)
{
    LoadRoutines<TSPItemInfo, TSPNode>(connection, sink, DBName, ProceduresSql(DBName), tiProcedure);
}

void LoadFunctions(TDbConnection &connection, const TNodeSink &sink, const std::string &DBName)
{
    LoadRoutines<TFuncItemInfo, TFuncNode>(connection,
                                           sink,
                                           DBName,
                                           FunctionsSql(DBName),
                                           tiFunction);
}

void LoadUserTypes(TDbConnection &connection, const TNodeSink &sink, const std::string &DBName)
{
    UseDatabase(connection, DBName);
    // User types are captioned by name alone, without the owner.
    LoadLeaves(connection, sink, UserTypesSql(DBName), tiUserType, NameColumn);
}

void LoadTableColumns(TDbConnection &connection,
                      const TNodeSink &sink,
                      const std::string &DBName,
                      std::int32_t ObjectID)
{
    UseDatabase(connection, DBName);
    LoadLeaves(connection,
               sink,
               TableColumnsSql(DBName, ObjectID),
               tiColumn,
               [](const TCatalogRow &row) {
                   // Any nonzero isnullable counts as nullable; precision, scale and length go to
                   // ColumnText as 32-bit integers.
                   return ColumnText(row.Text("name"),
                                     row.Text("typename"),
                                     row.Integer("isnullable") != 0,
                                     row.Integer("prec"),
                                     row.Integer("scale"),
                                     row.Integer("length"));
               });
}

void LoadViewColumns(TDbConnection &connection,
                     const TNodeSink &sink,
                     const std::string &DBName,
                     const std::string &OwnerName,
                     const std::string &ObjectName)
{
    UseDatabase(connection, DBName);
    const std::unique_ptr<TDbRecordset> recordset
        = OpenQuery(connection, ViewColumnsSql(DBName, OwnerName, ObjectName));
    // A null recordset adds no leaf.
    if (!recordset) {
        return;
    }
    // The view's columns come from the fields of the result set, not from its rows. This gives one
    // leaf per field, so a view with no rows still lists all its columns.
    for (int i = 0; i < recordset->FieldCount(); ++i) {
        sink(Leaf(FieldColumnText(recordset->Field(i)), tiColumn));
    }
}

void LoadTableIndexes(TDbConnection &connection,
                      const TNodeSink &sink,
                      const std::string &DBName,
                      std::int32_t ObjectID)
{
    UseDatabase(connection, DBName);
    // Table and view indexes use different queries but the same image and name captions.
    LoadLeaves(connection, sink, TableIndexesSql(DBName, ObjectID), tiIndex, NameColumn);
}

void LoadViewIndexes(TDbConnection &connection,
                     const TNodeSink &sink,
                     const std::string &DBName,
                     std::int32_t ObjectID)
{
    UseDatabase(connection, DBName);
    LoadLeaves(connection, sink, ViewIndexesSql(DBName, ObjectID), tiIndex, NameColumn);
}

void LoadConstraints(TDbConnection &connection,
                     const TNodeSink &sink,
                     const std::string &DBName,
                     std::int32_t ObjectID)
{
    UseDatabase(connection, DBName);
    LoadLeaves(connection, sink, ConstraintsSql(DBName, ObjectID), tiConstraint, OwnerDotName);
}

void LoadTriggers(TDbConnection &connection,
                  const TNodeSink &sink,
                  const std::string &DBName,
                  std::int32_t ObjectID)
{
    UseDatabase(connection, DBName);
    LoadLeaves(connection, sink, TriggersSql(DBName, ObjectID), tiTrigger, OwnerDotName);
}

void LoadDependencies(TDbConnection &connection,
                      const TNodeSink &sink,
                      const std::string &DBName,
                      std::int32_t ObjectID)
{
    UseDatabase(connection, DBName);
    // Both queries fill the same folder: first the rows of DependentsSql, then those of
    // DependenciesSql, each set with its own image and not sorted across the two.
    LoadLeaves(connection, sink, DependentsSql(DBName, ObjectID), tiDependent, OwnerDotName);
    LoadLeaves(connection, sink, DependenciesSql(DBName, ObjectID), tiDependency, OwnerDotName);
}

void LoadParameters(TDbConnection &connection,
                    const TNodeSink &sink,
                    const std::string &DBName,
                    const std::string &ObjectName,
                    const std::string &OwnerName)
{
    // Takes the name before the owner, the opposite of ParametersSql's order; LoadFolder passes
    // them in this function's order.
    UseDatabase(connection, DBName);
    LoadLeaves(connection,
               sink,
               ParametersSql(DBName, OwnerName, ObjectName),
               tiParameter,
               [](const TCatalogRow &row) {
                   // These column names are upper case, unlike the lower-case names read by the
                   // other loaders; COLUMN_TYPE goes to ParameterText as a number.
                   return ParameterText(row.Text("COLUMN_NAME"),
                                        row.Text("TYPE_NAME"),
                                        row.Integer("COLUMN_TYPE"));
               });
}

void LoadFolder(TDbConnection &connection, const TNodeRecord &folder, const TNodeSink &sink)
{
    // Procedures and functions have distinct record types but the same kinds, so this generic
    // lambda serves both.
    const auto routine = [&](const auto &info) {
        switch (info.Kind) {
        case rkParameters:
            return LoadParameters(connection, sink, info.DBName, info.ObjectName, info.OwnerName);
        case rkDependencies:
            return LoadDependencies(connection, sink, info.DBName, info.ObjectID);
        // An unknown kind adds no node.
        default:
            return;
        }
    };
    // std::visit calls the overload matching the held type; each item record type has its own
    // lambda.
    std::visit(TOverloaded{
                   [&](const TDBItemInfo &info) {
                       switch (info.Kind) {
                       case dkUserTables:
                           return LoadUserTables(connection, sink, info.DBName);
                       case dkSystemTables:
                           return LoadSystemTables(connection, sink, info.DBName);
                       case dkViews:
                           return LoadViews(connection, sink, info.DBName);
                       case dkProcedures:
                           return LoadProcedures(connection, sink, info.DBName);
                       case dkFunctions:
                           return LoadFunctions(connection, sink, info.DBName);
                       case dkUserTypes:
                           return LoadUserTypes(connection, sink, info.DBName);
                       default:
                           return;
                       }
                   },
                   [&](const TTableItemInfo &info) {
                       switch (info.Kind) {
                       case tkColumns:
                           return LoadTableColumns(connection, sink, info.DBName, info.ObjectID);
                       case tkIndexes:
                           return LoadTableIndexes(connection, sink, info.DBName, info.ObjectID);
                       case tkConstraints:
                           return LoadConstraints(connection, sink, info.DBName, info.ObjectID);
                       case tkDependencies:
                           return LoadDependencies(connection, sink, info.DBName, info.ObjectID);
                       case tkTriggers:
                           return LoadTriggers(connection, sink, info.DBName, info.ObjectID);
                       default:
                           return;
                       }
                   },
                   [&](const TViewItemInfo &info) {
                       switch (info.Kind) {
                       case vkColumns:
                           // Only the column folder of a view selects by owner and name; its other
                           // folders select by id.
                           return LoadViewColumns(connection,
                                                  sink,
                                                  info.DBName,
                                                  info.OwnerName,
                                                  info.ObjectName);
                       case vkIndexes:
                           return LoadViewIndexes(connection, sink, info.DBName, info.ObjectID);
                       case vkDependencies:
                           return LoadDependencies(connection, sink, info.DBName, info.ObjectID);
                       case vkTriggers:
                           return LoadTriggers(connection, sink, info.DBName, info.ObjectID);
                       default:
                           return;
                       }
                   },
                   [&](const TSPItemInfo &info) { routine(info); },
                   [&](const TFuncItemInfo &info) { routine(info); },
                   [](const auto &) {},
               },
               folder);
}
