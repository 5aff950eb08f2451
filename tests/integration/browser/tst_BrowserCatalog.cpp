// The catalogue loaders against the local test server through FreeTDS. They need the server's
// SQL Server 2000 catalogue; a server without sysobjects skips every case at run time.

#include <functional>
#include <memory>
#include <string>

#include <QStringList>
#include <QTest>

#include "TestServer.h"
#include "browser/CatalogLoaders.h"
#include "browser/ServerList.h"
#include "db/DbAccess.h"

namespace {

// Captions, Images and Nodes are filled in step, so index i in each list describes the same node;
// Find relies on this.
struct TLoaded
{
    QStringList Captions;
    QList<int> Images;
    std::vector<TCatalogNode> Nodes;
};

// Runs a loader with a sink that records every node it emits, copying out the caption and image
// before the node is moved into Nodes.
TLoaded Load(const std::function<void(const TNodeSink &)> &loader)
{
    TLoaded loaded;
    loader([&](TCatalogNode node) {
        loaded.Captions << QString::fromStdString(node.Caption);
        loaded.Images << node.Image;
        loaded.Nodes.push_back(std::move(node));
    });
    return loaded;
}

// Returns the first node with exactly this caption, or null. The pointer stays valid only while
// the TLoaded is unchanged.
const TCatalogNode *Find(const TLoaded &loaded, const QString &caption)
{
    const auto at = loaded.Captions.indexOf(caption);
    return at < 0 ? nullptr : &loaded.Nodes[at];
}

// The table name contains a space, a closing bracket, a quote and a non-ASCII character, so the
// loaders have to quote names. In the SQL below, the ] is doubled inside the [] quoting.
const std::string Table = "it ]'表";

} // namespace

class TBrowserCatalogTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void TableFolders();
    void ViewColumnsAndDependencies();
    void ProcedureParameters();
    void WalkEveryFolder();

private:
    std::unique_ptr<TestServer> FServer;
    TConnectionRef FConnection;
    std::string FDatabase;
    // Loaded once in initTestCase after the objects are created, then read by TableFolders.
    TLoaded FTables;
};

void TBrowserCatalogTest::initTestCase()
{
    FServer = std::make_unique<TestServer>();
    TServerInfo login{FServer->DataSource(), FServer->Login(), FServer->Password(), true, ""};
    FConnection = CreateConnection();
    FConnection->SetConnectionString(BrowserConnectionString(login));
    FConnection->Open();
    try {
        // Probes for the old catalogue. A QSKIP in initTestCase skips every case of the run.
        FConnection->Execute("select count(*) from sysobjects", 0);
    } catch (const EDbError &) {
        QSKIP("the test server has no SQL Server 2000 catalogue (sysobjects)");
    }
    FDatabase = FConnection->DefaultDatabase();
    // Creates one object of each kind that the loaders show: a user type, a table that uses it, an
    // index, statistics, a trigger, a view on the table and a procedure.
    for (const char *sql : {
             "exec sp_addtype N'it_phone', 'varchar(20)', 'NULL'",
             "create table [it ]]'表] (id int not null primary key, name varchar(50) null, "
             "wide nvarchar(50) null, amount decimal(18, 0) not null, phone it_phone null)",
             "create index ix_it_name on [it ]]'表] (name)",
             "create statistics st_it_amount on [it ]]'表] (amount)",
             "create trigger it_tr on [it ]]'表] for insert as select 1",
             "create view it_v as select id, wide from [it ]]'表]",
             "create procedure it_p @a int, @b nvarchar(20) output as select @a",
         }) {
        // adExecuteNoRecords is passed because these statements return no rows.
        FConnection->Execute(sql, adExecuteNoRecords);
    }
    FTables = Load([&](const TNodeSink &sink) { LoadUserTables(*FConnection, sink, FDatabase); });
}

void TBrowserCatalogTest::cleanupTestCase()
{
    // The connection is dropped before the server helper it is connected to.
    FConnection.reset();
    FServer.reset();
}

void TBrowserCatalogTest::TableFolders()
{
    const TCatalogNode *table = Find(FTables, QString::fromStdString("dbo." + Table));
    QVERIFY(table);
    QCOMPARE(table->Image, int(tiTable));
    // The table's first child carries the record with the object id that the per-table loaders
    // take.
    const auto &record = std::get<TTableItemInfo>(table->Children.at(0).Record);
    const std::int32_t id = record.ObjectID;
    QVERIFY(id != 0);

    const TLoaded columns
        = Load([&](const TNodeSink &sink) { LoadTableColumns(*FConnection, sink, FDatabase, id); });
    // wide, declared nvarchar(50), is listed as nvarchar(100) because the catalogue stores lengths
    // in bytes, two per Unicode character.
    QCOMPARE(columns.Captions,
             (QStringList{"id(int, Not Null)",
                          "name(varchar(50), Null)",
                          "wide(nvarchar(100), Null)",
                          "amount(decimal(18, 0), Not Null)",
                          "phone(it_phone, Null)"}));

    // The primary key's index stands under the constraints only, statistics nowhere.
    const TLoaded indexes
        = Load([&](const TNodeSink &sink) { LoadTableIndexes(*FConnection, sink, FDatabase, id); });
    QCOMPARE(indexes.Captions, QStringList{"ix_it_name"});
    const TLoaded constraints
        = Load([&](const TNodeSink &sink) { LoadConstraints(*FConnection, sink, FDatabase, id); });
    QCOMPARE(constraints.Captions.size(), 1);
    // The primary key constraint's name begins with dbo.PK, and the server generates the rest.
    QVERIFY(constraints.Captions.front().startsWith("dbo.PK"));

    const TLoaded dependencies
        = Load([&](const TNodeSink &sink) { LoadDependencies(*FConnection, sink, FDatabase, id); });
    // The table's dependents are the view built on it, shown with the dependent image.
    QCOMPARE(dependencies.Captions, QStringList{"dbo.it_v"});
    QCOMPARE(dependencies.Images, QList<int>{tiDependent});

    const TLoaded triggers
        = Load([&](const TNodeSink &sink) { LoadTriggers(*FConnection, sink, FDatabase, id); });
    QCOMPARE(triggers.Captions, QStringList{"dbo.it_tr"});

    const TLoaded types
        = Load([&](const TNodeSink &sink) { LoadUserTypes(*FConnection, sink, FDatabase); });
    QVERIFY(types.Captions.contains("it_phone"));
}

void TBrowserCatalogTest::ViewColumnsAndDependencies()
{
    const TLoaded views
        = Load([&](const TNodeSink &sink) { LoadViews(*FConnection, sink, FDatabase); });
    const TCatalogNode *view = Find(views, "dbo.it_v");
    QVERIFY(view);
    const auto &record = std::get<TViewItemInfo>(view->Children.at(0).Record);

    const TLoaded columns = Load([&](const TNodeSink &sink) {
        LoadViewColumns(*FConnection, sink, FDatabase, record.OwnerName, record.ObjectName);
    });
    // The server describes wide as nvarchar(50); DB-Library hands Unicode columns over as
    // 8-bit ones, so varchar(50) is the closest a result set's fields can tell.
    QCOMPARE(columns.Captions, (QStringList{"id(int, Not Null)", "wide(varchar(50), Null)"}));

    const TLoaded dependencies = Load([&](const TNodeSink &sink) {
        LoadDependencies(*FConnection, sink, FDatabase, record.ObjectID);
    });
    // The view's only dependency is the table, shown with the dependency image; this is the
    // reverse of the table's list.
    QCOMPARE(dependencies.Captions, QStringList{QString::fromStdString("dbo." + Table)});
    QCOMPARE(dependencies.Images, QList<int>{tiDependency});
}

void TBrowserCatalogTest::ProcedureParameters()
{
    const TLoaded procedures
        = Load([&](const TNodeSink &sink) { LoadProcedures(*FConnection, sink, FDatabase); });
    QVERIFY(Find(procedures, "dbo.it_p"));
    const TLoaded parameters = Load([&](const TNodeSink &sink) {
        LoadParameters(*FConnection, sink, FDatabase, "it_p", "dbo");
    });
    // The return value comes first, then the parameters in declaration order, each with its type
    // and direction text.
    QCOMPARE(parameters.Captions,
             (QStringList{"@RETURN_VALUE(int, 返回值)", "@a(int, 输入)", "@b(nvarchar, 输入/输出)"}));
}

void TBrowserCatalogTest::WalkEveryFolder()
{
    // Every folder of every database loads, and every object's folders load too.
    const TLoaded databases
        = Load([&](const TNodeSink &sink) { LoadDatabases(*FConnection, sink); });
    QVERIFY(databases.Captions.contains(QString::fromStdString(FDatabase)));
    int folders = 0;
    // Recursive walk: a child whose record is an item record is a folder. It is loaded and
    // counted, and each object it yields is walked in turn, so the objects' own folders load too.
    const std::function<void(const TCatalogNode &)> walk = [&](const TCatalogNode &node) {
        for (const TCatalogNode &child : node.Children) {
            if (IsItemRecord(child.Record)) {
                ++folders;
                const TLoaded loaded = Load(
                    [&](const TNodeSink &sink) { LoadFolder(*FConnection, child.Record, sink); });
                for (const TCatalogNode &object : loaded.Nodes) {
                    walk(object);
                }
            }
        }
    };
    for (const TCatalogNode &database : databases.Nodes) {
        walk(database);
    }
    QVERIFY(folders > 6);
}

// QTEST_APPLESS_MAIN runs the cases without creating an application object, since they use no
// widgets.
QTEST_APPLESS_MAIN(TBrowserCatalogTest)
#include "tst_BrowserCatalog.moc"
