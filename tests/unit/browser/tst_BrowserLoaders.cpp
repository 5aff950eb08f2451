// The catalogue loaders over a scripted connection: which statements they send, in which order,
// and the nodes they make from the rows.

#include <memory>
#include <string>
#include <vector>

#include <QStringList>
#include <QTest>

#include "FakeDb.h"
#include "browser/CatalogLoaders.h"
#include "browser/CatalogQueries.h"

// Each test scripts exact statement texts and result batches on a fake connection, runs one loader
// with a TCollected sink, then compares the statements the fake recorded with the text lines the
// sink built. The two Describe overloads flatten each delivered node tree into indented lines, so
// one QStringList comparison checks captions, image pair, record payload and expand flag together.
// The data-driven tests pair a folder record with its statement text. The failure tests check
// which nodes stay delivered when a statement or row fails. Registering TNodeRecord here lets it
// be a QTest data column read back with QFETCH.
Q_DECLARE_METATYPE(TNodeRecord)

namespace {

// Overload set: inherits every lambda passed in and pulls in each operator(), so std::visit picks
// the lambda whose parameter matches the variant's active alternative.
template<class... Ts> struct TOverloaded : Ts...
{
    using Ts::operator()...;
};
// Spelled out for compilers without deduction for aggregates (clang before 17).
template<class... Ts> TOverloaded(Ts...) -> TOverloaded<Ts...>;

// Renders the record variant as one token: marker alternatives and the empty state give a bare
// tag, and the item infos list their fields in a fixed order, so the expected lines show which
// fields the loader filled.
QString Describe(const TNodeRecord &record)
{
    // Converts the records' std::string fields for QString::arg, so UTF-8 names such as the test
    // database keep their characters.
    const auto s = [](const std::string &text) { return QString::fromStdString(text); };
    return std::visit(TOverloaded{
                          [](std::monostate) { return QStringLiteral("-"); },
                          [](TDBNode) { return QStringLiteral("DBNode"); },
                          [](TTableNode) { return QStringLiteral("TableNode"); },
                          [](TViewNode) { return QStringLiteral("ViewNode"); },
                          [](TSPNode) { return QStringLiteral("SPNode"); },
                          [](TFuncNode) { return QStringLiteral("FuncNode"); },
                          [&](const TDBItemInfo &r) {
                              // Kind is the folder number the loader assigned, e.g. the database
                              // children carry 1 to 6 in caption order.
                              return QStringLiteral("DB(%1,%2)").arg(s(r.DBName)).arg(r.Kind);
                          },
                          [&](const TTableItemInfo &r) {
                              return QStringLiteral("Table(%1,%2,%3)")
                                  .arg(s(r.DBName))
                                  .arg(r.ObjectID)
                                  .arg(r.Kind);
                          },
                          [&](const TViewItemInfo &r) {
                              // Multi-argument arg fills %3 and %4 at once, so a view prints name
                              // before owner: ObjectName "x" and OwnerName "b" with id 7 give
                              // View(…,7,x,b,1). Procedures and functions print owner first.
                              return QStringLiteral("View(%1,%2,%3,%4,%5)")
                                  .arg(s(r.DBName))
                                  .arg(r.ObjectID)
                                  .arg(s(r.ObjectName), s(r.OwnerName))
                                  .arg(r.Kind);
                          },
                          [&](const TSPItemInfo &r) {
                              return QStringLiteral("SP(%1,%2,%3,%4,%5)")
                                  .arg(s(r.DBName), s(r.OwnerName), s(r.ObjectName))
                                  .arg(r.ObjectID)
                                  .arg(r.Kind);
                          },
                          [&](const TFuncItemInfo &r) {
                              return QStringLiteral("Func(%1,%2,%3,%4,%5)")
                                  .arg(s(r.DBName), s(r.OwnerName), s(r.ObjectName))
                                  .arg(r.ObjectID)
                                  .arg(r.Kind);
                          },
                      },
                      record);
}

// One line per node, "caption image/selected record", "+" for an expand button, children
// indented below their node.
void Describe(const TCatalogNode &node, const QString &indent, QStringList &lines)
{
    // arg(indent, caption) fills %1 and %2 in one pass, Image goes to %3, SelectedImage to %4,
    // then the record and the optional " +" fill %5 and %6. A database node with no indent and its
    // record gives "master 1/1 DBNode".
    lines << QStringLiteral("%1%2 %3/%4 %5%6")
                 .arg(indent, QString::fromStdString(node.Caption))
                 .arg(node.Image)
                 .arg(node.SelectedImage)
                 .arg(Describe(node.Record), node.Expandable ? QStringLiteral(" +") : QString());
    // Depth-first, each level adding two spaces, so a node's children follow it directly, before
    // the next top-level node's line.
    for (const TCatalogNode &child : node.Children) {
        Describe(child, indent + QStringLiteral("  "), lines);
    }
}

// Collects what a loader hands over.
struct TCollected
{
    // Every line of every delivered tree, children included.
    QStringList Lines;
    // Counts only the nodes passed to the sink, not their children: two databases give Count 2 but
    // fourteen Lines.
    int Count = 0;
    TNodeSink Sink()
    {
        // Captures this, so the TCollected must outlive every call of the returned sink and stay
        // where it is while the loader runs.
        return [this](TCatalogNode node) {
            ++Count;
            Describe(node, QString(), Lines);
        };
    }
};

TDbField Text(const char *name)
{
    // Text column descriptor: wide variable-length type with a declared size of 128.
    return TFakeResult::Column(name, adVarWChar, 128);
}

TDbField Int(const char *name)
{
    // Integer column descriptor with a 4-byte size.
    return TFakeResult::Column(name, adInteger, 4);
}

// Wraps one result set in a batch; tests that need extra settings change the returned batch, e.g.
// FailAtRow on Results[0] or ExecuteCode and Messages.
TFakeBatch Rows(std::vector<TDbField> fields, std::vector<TFakeRow> rows)
{
    TFakeBatch batch;
    batch.Results.push_back(TFakeResult::Set(std::move(fields), std::move(rows)));
    return batch;
}

// Builds the expected statement list as a vector of strings; a braced list with commas can't go
// straight into the QCOMPARE macro, whose arguments would split at each comma.
std::vector<std::string> Texts(std::initializer_list<std::string> texts)
{
    return texts;
}

// The name holds ']' and a single quote to check quoting. In Use only ']' is doubled inside the
// brackets, "]'" becoming "]]'", and the quote stays as it is.
const std::string Db = "销售]'库";
const std::string Use = "use [销售]]'库]";

} // namespace

class TBrowserLoadersTest : public QObject
{
    Q_OBJECT

private slots:
    void Databases();
    void ObjectLists_data();
    void ObjectLists();
    void Details_data();
    void Details();
    void ViewColumnsFromFieldDescriptions();
    void DependentsBeforeDependencies();
    void LenientNulls();
    void FailureKeepsEarlierNodes();
    void SecondDependencyQueryFailureKeepsDependents();
    void MissingColumnFails();
    void FailureTextIsTheStatementsOwn();
    void MarkersLoadNothing_data();
    void MarkersLoadNothing();
};

void TBrowserLoadersTest::Databases()
{
    const auto shared = std::make_shared<TFakeConnection>(); // the fake hands out weak refs
    TFakeConnection &connection = *shared;
    // Names are scripted raw; the "a]b" database must show unquoted in both its caption and its
    // records, since quoting belongs only in statement text.
    connection.Script(DatabasesSql(),
                      Rows({Text("dbname"), Int("mode")}, {{"master", "0"}, {"a]b", "0"}}));
    TCollected got;
    LoadDatabases(connection, got.Sink());

    // Listing databases needs no use statement, so the procedure call is the only text sent.
    QCOMPARE(connection.ExecutedTexts(), Texts({"exec sp_MShasdbaccess"}));
    QCOMPARE(got.Count, 2);
    // Each database node is followed by six expandable folders with kinds 1 to 6, each carrying
    // the database name for its later query.
    const QStringList expected = {
        "master 1/1 DBNode",
        "  用户表 2/3 DB(master,1) +",
        "  系统表 2/3 DB(master,2) +",
        "  视图 2/3 DB(master,3) +",
        "  存储过程 2/3 DB(master,4) +",
        "  函数 2/3 DB(master,5) +",
        "  用户定义的数据类型 2/3 DB(master,6) +",
        "a]b 1/1 DBNode",
        "  用户表 2/3 DB(a]b,1) +",
        "  系统表 2/3 DB(a]b,2) +",
        "  视图 2/3 DB(a]b,3) +",
        "  存储过程 2/3 DB(a]b,4) +",
        "  函数 2/3 DB(a]b,5) +",
        "  用户定义的数据类型 2/3 DB(a]b,6) +",
    };
    QCOMPARE(got.Lines, expected);
}

void TBrowserLoadersTest::ObjectLists_data()
{
    QTest::addColumn<TNodeRecord>("folder");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("expected");
    const auto q = [](const std::string &sql) { return QString::fromStdString(sql); };

    // Kind 1 on a database record selects the user-table query. The rows from ObjectLists give
    // tables five folders each, with the object id, including the negative -9, carried into every
    // folder record.
    QTest::newRow("user tables") << TNodeRecord(TDBItemInfo(Db, 1)) << q(UserTablesSql(Db))
                                 << QStringList{
                                        "b.x 4/4 TableNode",
                                        "  列 2/3 Table(销售]'库,7,1) +",
                                        "  索引 2/3 Table(销售]'库,7,2) +",
                                        "  约束 2/3 Table(销售]'库,7,3) +",
                                        "  相关性 2/3 Table(销售]'库,7,4) +",
                                        "  触发器 2/3 Table(销售]'库,7,5) +",
                                        "a.y'] 4/4 TableNode",
                                        "  列 2/3 Table(销售]'库,-9,1) +",
                                        "  索引 2/3 Table(销售]'库,-9,2) +",
                                        "  约束 2/3 Table(销售]'库,-9,3) +",
                                        "  相关性 2/3 Table(销售]'库,-9,4) +",
                                        "  触发器 2/3 Table(销售]'库,-9,5) +",
                                    };
    QTest::newRow("system tables") << TNodeRecord(TDBItemInfo(Db, 2)) << q(SystemTablesSql(Db))
                                   << QStringList{
                                          "b.x 4/4 TableNode",
                                          "  列 2/3 Table(销售]'库,7,1) +",
                                          "  索引 2/3 Table(销售]'库,7,2) +",
                                          "  约束 2/3 Table(销售]'库,7,3) +",
                                          "  相关性 2/3 Table(销售]'库,7,4) +",
                                          "  触发器 2/3 Table(销售]'库,7,5) +",
                                          "a.y'] 4/4 TableNode",
                                          "  列 2/3 Table(销售]'库,-9,1) +",
                                          "  索引 2/3 Table(销售]'库,-9,2) +",
                                          "  约束 2/3 Table(销售]'库,-9,3) +",
                                          "  相关性 2/3 Table(销售]'库,-9,4) +",
                                          "  触发器 2/3 Table(销售]'库,-9,5) +",
                                      };
    // Views get four folders and keep the scripted name and owner ("y']" and "a") in their
    // records, so later view-column statements need no extra lookup.
    QTest::newRow("views") << TNodeRecord(TDBItemInfo(Db, 3)) << q(ViewsSql(Db))
                           << QStringList{
                                  "b.x 11/11 ViewNode",
                                  "  列 2/3 View(销售]'库,7,x,b,1) +",
                                  "  索引 2/3 View(销售]'库,7,x,b,2) +",
                                  "  相关性 2/3 View(销售]'库,7,x,b,3) +",
                                  "  触发器 2/3 View(销售]'库,7,x,b,4) +",
                                  "a.y'] 11/11 ViewNode",
                                  "  列 2/3 View(销售]'库,-9,y'],a,1) +",
                                  "  索引 2/3 View(销售]'库,-9,y'],a,2) +",
                                  "  相关性 2/3 View(销售]'库,-9,y'],a,3) +",
                                  "  触发器 2/3 View(销售]'库,-9,y'],a,4) +",
                              };
    // Procedures and functions get two folders each; their records hold owner then name, e.g.
    // SP(…,a,y'],-9,1).
    QTest::newRow("procedures") << TNodeRecord(TDBItemInfo(Db, 4)) << q(ProceduresSql(Db))
                                << QStringList{
                                       "b.x 12/12 SPNode",
                                       "  参数 2/3 SP(销售]'库,b,x,7,1) +",
                                       "  相关性 2/3 SP(销售]'库,b,x,7,2) +",
                                       "a.y'] 12/12 SPNode",
                                       "  参数 2/3 SP(销售]'库,a,y'],-9,1) +",
                                       "  相关性 2/3 SP(销售]'库,a,y'],-9,2) +",
                                   };
    QTest::newRow("functions") << TNodeRecord(TDBItemInfo(Db, 5)) << q(FunctionsSql(Db))
                               << QStringList{
                                      "b.x 14/14 FuncNode",
                                      "  参数 2/3 Func(销售]'库,b,x,7,1) +",
                                      "  相关性 2/3 Func(销售]'库,b,x,7,2) +",
                                      "a.y'] 14/14 FuncNode",
                                      "  参数 2/3 Func(销售]'库,a,y'],-9,1) +",
                                      "  相关性 2/3 Func(销售]'库,a,y'],-9,2) +",
                                  };
}

void TBrowserLoadersTest::ObjectLists()
{
    QFETCH(TNodeRecord, folder);
    QFETCH(QString, query);
    QFETCH(QStringList, expected);
    // Owned by shared_ptr as in Databases, since the fake hands out weak references.
    const auto shared = std::make_shared<TFakeConnection>();
    TFakeConnection &connection = *shared;
    // The server's order (by name alone) stands, not the order of the captions.
    connection.Script(query.toStdString(),
                      Rows({Int("id"), Text("owner"), Text("name"), Int("status"), Text("type")},
                           {{"7", "b", "x", "0", "U"}, {"-9", "a", "y']", "0", "U"}}));
    TCollected got;
    LoadFolder(connection, folder, got.Sink());
    // Every folder load sends the use statement for its database before the folder's own query.
    QCOMPARE(connection.ExecutedTexts(), Texts({Use, query.toStdString()}));
    QCOMPARE(got.Lines, expected);
}

void TBrowserLoadersTest::Details_data()
{
    QTest::addColumn<TNodeRecord>("folder");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("expected");
    const auto q = [](const std::string &sql) { return QString::fromStdString(sql); };
    // Every detail row offers all the columns any loader reads.
    QTest::newRow("user types") << TNodeRecord(TDBItemInfo(Db, 6)) << q(UserTypesSql(Db))
                                << QStringList{"电话 15/15 -", "o]'x 15/15 -"};
    // Index names are shown bare; constraints and triggers below prefix the owner column, giving
    // "dbo.电话" and "o.o]'x".
    QTest::newRow("table indexes")
        << TNodeRecord(TTableItemInfo(Db, 77, 2)) << q(TableIndexesSql(Db, 77))
        << QStringList{"电话 6/6 -", "o]'x 6/6 -"};
    QTest::newRow("table constraints")
        << TNodeRecord(TTableItemInfo(Db, 77, 3)) << q(ConstraintsSql(Db, 77))
        << QStringList{"dbo.电话 7/7 -", "o.o]'x 7/7 -"};
    QTest::newRow("table triggers")
        << TNodeRecord(TTableItemInfo(Db, 77, 5)) << q(TriggersSql(Db, 77))
        << QStringList{"dbo.电话 10/10 -", "o.o]'x 10/10 -"};
    QTest::newRow("view indexes") << TNodeRecord(TViewItemInfo(Db, 78, "v", "dbo", 2))
                                  << q(ViewIndexesSql(Db, 78))
                                  << QStringList{"电话 6/6 -", "o]'x 6/6 -"};
    QTest::newRow("view triggers")
        << TNodeRecord(TViewItemInfo(Db, 78, "v", "dbo", 4)) << q(TriggersSql(Db, 78))
        << QStringList{"dbo.电话 10/10 -", "o.o]'x 10/10 -"};
    // Column captions come from typename, prec, scale, length and isnullable: nvarchar with length
    // 100 and isnullable 1 gives "nvarchar(100), Null", and decimal with prec 18, scale 0 and
    // isnullable 0 gives "decimal(18, 0), Not Null".
    QTest::newRow("table columns")
        << TNodeRecord(TTableItemInfo(Db, 77, 1)) << q(TableColumnsSql(Db, 77))
        << QStringList{"电话(nvarchar(100), Null) 5/5 -", "o]'x(decimal(18, 0), Not Null) 5/5 -"};
    // Parameter captions use COLUMN_NAME, TYPE_NAME and COLUMN_TYPE: type 5 and type 2 map to the
    // captions ParameterText expects for those numbers. Owner "o'w" and name "p]'" test the
    // literal quoting.
    QTest::newRow("procedure parameters")
        << TNodeRecord(TSPItemInfo(Db, "o'w", "p]'", 79, 1)) << q(ParametersSql(Db, "o'w", "p]'"))
        << QStringList{"@RETURN_VALUE(int, 返回值) 13/13 -", "@a(nvarchar, 输入/输出) 13/13 -"};
    QTest::newRow("function parameters")
        << TNodeRecord(TFuncItemInfo(Db, "dbo", "f", 80, 1)) << q(ParametersSql(Db, "dbo", "f"))
        << QStringList{"@RETURN_VALUE(int, 返回值) 13/13 -", "@a(nvarchar, 输入/输出) 13/13 -"};
}

void TBrowserLoadersTest::Details()
{
    QFETCH(TNodeRecord, folder);
    QFETCH(QString, query);
    QFETCH(QStringList, expected);
    const auto shared = std::make_shared<TFakeConnection>();
    TFakeConnection &connection = *shared;
    // The same two rows serve every case, and each loader reads only the columns it needs.
    connection
        .Script(query.toStdString(),
                Rows({Text("name"),
                      Text("owner"),
                      Text("typename"),
                      Int("prec"),
                      Int("scale"),
                      Int("length"),
                      Int("isnullable"),
                      Text("COLUMN_NAME"),
                      Text("TYPE_NAME"),
                      Int("COLUMN_TYPE")},
                     {{"电话", "dbo", "nvarchar", "0", "0", "100", "1", "@RETURN_VALUE", "int", "5"},
                      {"o]'x", "o", "decimal", "18", "0", "9", "0", "@a", "nvarchar", "2"}}));
    TCollected got;
    LoadFolder(connection, folder, got.Sink());
    QCOMPARE(connection.ExecutedTexts(), Texts({Use, query.toStdString()}));
    QCOMPARE(got.Lines, expected);
}

void TBrowserLoadersTest::ViewColumnsFromFieldDescriptions()
{
    const auto shared = std::make_shared<TFakeConnection>();
    TFakeConnection &connection = *shared;
    // View columns aren't read from catalogue rows. The loader selects from the view itself and
    // turns each field description into a node.
    const std::string query = ViewColumnsSql(Db, "o]", "v'");
    // The last Column argument sets the nullability the caption shows: true gives Null and false
    // gives Not Null. The single data row adds no nodes; two fields give two lines.
    connection.Script(query,
                      Rows({TFakeResult::Column("名", adVarWChar, 50, true),
                            TFakeResult::Column("id", adInteger, 4, false)},
                           {{"x", "1"}}));
    TCollected got;
    LoadFolder(connection, TViewItemInfo(Db, 5, "v'", "o]", 1), got.Sink());
    // Owner "o]" becomes "[o]]]" and name "v'" becomes "[v']"; the record's object id 5 isn't used
    // in this statement.
    QCOMPARE(connection.ExecutedTexts(), Texts({Use, "select * from [销售]]'库].[o]]].[v']"}));
    QCOMPARE(got.Lines, (QStringList{"名(nvarchar(50), Null) 5/5 -", "id(int, Not Null) 5/5 -"}));
}

void TBrowserLoadersTest::DependentsBeforeDependencies()
{
    // The dependency folder has a different kind for each parent (4 for tables, 3 for views, 2 for
    // procedures and functions), and each must run the same two statements.
    for (const TNodeRecord &folder : {TNodeRecord(TTableItemInfo(Db, 9, 4)),
                                      TNodeRecord(TViewItemInfo(Db, 9, "v", "dbo", 3)),
                                      TNodeRecord(TSPItemInfo(Db, "dbo", "p", 9, 2)),
                                      TNodeRecord(TFuncItemInfo(Db, "dbo", "f", 9, 2))}) {
        // A new connection for each pass, so scripts and recorded texts don't carry over between
        // passes.
        const auto shared = std::make_shared<TFakeConnection>();
        TFakeConnection &connection = *shared;
        const std::vector<TDbField> fields = {Text("owner"), Text("name"), Text("type"), Int("id")};
        connection.Script(DependentsSql(Db, 9),
                          Rows(fields, {{"dbo", "v1", "V", "1"}, {"b", "p1", "P", "2"}}));
        connection.Script(DependenciesSql(Db, 9), Rows(fields, {{"dbo", "t1", "U", "3"}}));
        TCollected got;
        LoadFolder(connection, folder, got.Sink());
        QCOMPARE(connection.ExecutedTexts(),
                 Texts({Use, DependentsSql(Db, 9), DependenciesSql(Db, 9)}));
        // Dependents come first with image 8, then dependencies with image 9, each captioned
        // owner.name.
        QCOMPARE(got.Lines, (QStringList{"dbo.v1 8/8 -", "b.p1 8/8 -", "dbo.t1 9/9 -"}));
    }
}

void TBrowserLoadersTest::LenientNulls()
{
    const auto shared = std::make_shared<TFakeConnection>();
    TFakeConnection &connection = *shared;
    // The rows lack a type column and the table loader still works, so it doesn't read one. A null
    // id becomes 0, and a null owner becomes empty, giving ".t".
    connection.Script(UserTablesSql("d"),
                      Rows({Int("id"), Text("owner"), Text("name"), Int("status")},
                           {{nullptr, nullptr, "t", nullptr}}));
    TCollected got;
    LoadUserTables(connection, got.Sink(), "d");
    QCOMPARE(got.Lines.value(0), QStringLiteral(".t 4/4 TableNode"));
    QCOMPARE(got.Lines.value(1), QStringLiteral("  列 2/3 Table(d,0,1) +"));

    // Same connection, scripted again for the columns statement; null precision, scale and length
    // give "numeric(0, 0)", and a null isnullable reads as Not Null.
    connection.Script(TableColumnsSql("d", 1),
                      Rows({Text("name"),
                            Text("typename"),
                            Int("prec"),
                            Int("scale"),
                            Int("length"),
                            Int("isnullable")},
                           {{"c", "numeric", nullptr, nullptr, nullptr, nullptr}}));
    TCollected columns;
    LoadTableColumns(connection, columns.Sink(), "d", 1);
    QCOMPARE(columns.Lines, QStringList{"c(numeric(0, 0), Not Null) 5/5 -"});
}

void TBrowserLoadersTest::FailureKeepsEarlierNodes()
{
    const auto shared = std::make_shared<TFakeConnection>();
    TFakeConnection &connection = *shared;
    TFakeBatch batch = Rows({Int("id"), Text("owner"), Text("name")},
                            {{"1", "dbo", "a"}, {"2", "dbo", "b"}, {"3", "dbo", "c"}});
    // The batch fails on reaching its third row, after two rows have become nodes, so the loader
    // throws EDbError.
    batch.Results[0].FailAtRow = 2;
    connection.Script(ProceduresSql("d"), batch);
    TCollected got;
    QVERIFY_THROWS_EXCEPTION(EDbError, LoadProcedures(connection, got.Sink(), "d"));
    QCOMPARE(got.Count, 2);
    // Each procedure node makes three lines (itself and two folders), so index 3 is the second
    // node's first line, which shows that node was delivered before the throw.
    QCOMPARE(got.Lines.value(3), QStringLiteral("dbo.b 12/12 SPNode"));
}

void TBrowserLoadersTest::SecondDependencyQueryFailureKeepsDependents()
{
    const auto shared = std::make_shared<TFakeConnection>();
    TFakeConnection &connection = *shared;
    const std::vector<TDbField> fields = {Text("owner"), Text("name")};
    connection.Script(DependentsSql("d", 3), Rows(fields, {{"dbo", "v"}}));
    TFakeBatch failing;
    // A failing execute with a server message attached; the dependents query before it succeeds.
    failing.ExecuteCode = DB_E_FAIL;
    failing.Messages.push_back(TFakeConnection::ServerMessage(229, 14, "权限被拒绝"));
    connection.Script(DependenciesSql("d", 3), failing);
    TCollected got;
    QVERIFY_THROWS_EXCEPTION(EDbError, LoadDependencies(connection, got.Sink(), "d", 3));
    // The dependents node reached the sink before the second statement failed, and it stays.
    QCOMPARE(got.Lines, QStringList{"dbo.v 8/8 -"});
}

void TBrowserLoadersTest::MissingColumnFails()
{
    const auto shared = std::make_shared<TFakeConnection>();
    TFakeConnection &connection = *shared;
    // Trigger captions need an owner column, and its absence raises EDbError before any node is
    // delivered.
    connection.Script(TriggersSql("d", 3), Rows({Text("name")}, {{"tr"}}));
    TCollected got;
    QVERIFY_THROWS_EXCEPTION(EDbError, LoadTriggers(connection, got.Sink(), "d", 3));
    QCOMPARE(got.Count, 0);
}

void TBrowserLoadersTest::FailureTextIsTheStatementsOwn()
{
    const auto shared = std::make_shared<TFakeConnection>();
    TFakeConnection &connection = *shared;
    TFakeBatch denied;
    denied.ExecuteCode = DB_E_FAIL;
    // The first statement fails with a server message; the second below fails with none.
    denied.Messages.push_back(TFakeConnection::ServerMessage(229, 14, "旧的错误"));
    connection.Script(ViewsSql("d"), denied);
    TFakeBatch failing;
    failing.ExecuteCode = DB_E_FAIL;
    connection.Script(FunctionsSql("d"), failing);
    TCollected got;
    QVERIFY_THROWS_EXCEPTION(EDbError, LoadViews(connection, got.Sink(), "d"));
    // Checked by hand because the error text must be read. The second failure must carry the
    // generic text, not the message left by the earlier failed statement.
    try {
        LoadFunctions(connection, got.Sink(), "d");
        QFAIL("the failing query must raise");
    } catch (const EDbError &error) {
        QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("The command failed."));
    }
}

void TBrowserLoadersTest::MarkersLoadNothing_data()
{
    QTest::addColumn<TNodeRecord>("record");
    // The empty variant and the node markers have no folder to load, so no statement is sent and
    // nothing reaches the sink.
    QTest::newRow("none") << TNodeRecord();
    QTest::newRow("database") << TNodeRecord(TDBNode{});
    QTest::newRow("table") << TNodeRecord(TTableNode{});
    QTest::newRow("view") << TNodeRecord(TViewNode{});
    QTest::newRow("procedure") << TNodeRecord(TSPNode{});
    QTest::newRow("function") << TNodeRecord(TFuncNode{});
}

void TBrowserLoadersTest::MarkersLoadNothing()
{
    QFETCH(TNodeRecord, record);
    const auto shared = std::make_shared<TFakeConnection>();
    TFakeConnection &connection = *shared;
    TCollected got;
    LoadFolder(connection, record, got.Sink());
    QVERIFY(connection.ExecutedTexts().empty());
    QCOMPARE(got.Count, 0);
}

// Runs the slots without creating a Qt application object, since none of these tests needs one.
QTEST_APPLESS_MAIN(TBrowserLoadersTest)
#include "tst_BrowserLoaders.moc"
