// The object browser panel over a scripted connection: the login list, rebuilding the tree on a
// pick, lazy folders, Refresh, the context menu and F5.

#include <memory>
#include <string>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QMainWindow>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include "ErrorBoxProbe.h"
#include "FakeDb.h"
#include "browser/BrowserNode.h"
#include "browser/CatalogQueries.h"
#include "browser/ObjectsBrowser.h"

namespace {

// Wraps one result set as a fake batch, ready to be scripted as the answer to a query text.
TFakeBatch Rows(std::vector<TDbField> fields, std::vector<TFakeRow> rows)
{
    TFakeBatch batch;
    batch.Results.push_back(TFakeResult::Set(std::move(fields), std::move(rows)));
    return batch;
}

TDbField Text(const char *name)
{
    return TFakeResult::Column(name, adVarWChar, 128);
}

// The id, owner, name shape of object-list answers. The tests expect each row to show as
// "owner.name".
TFakeBatch Objects(std::vector<TFakeRow> rows)
{
    return Rows({TFakeResult::Column("id", adInteger, 4), Text("owner"), Text("name")},
                std::move(rows));
}

QStringList Captions(const QTreeWidgetItem *parent)
{
    QStringList captions;
    for (int i = 0; i < parent->childCount(); ++i) {
        captions << parent->child(i)->text(0);
    }
    return captions;
}

QTreeWidgetItem *Child(QTreeWidgetItem *parent, const QString &caption)
{
    for (int i = 0; i < parent->childCount(); ++i) {
        if (parent->child(i)->text(0) == caption) {
            return parent->child(i);
        }
    }
    return nullptr;
}

// An unloaded folder has no children yet and still shows the indicator, so either case counts as
// expandable.
bool ShowsExpandButton(const QTreeWidgetItem *item)
{
    return item->childCount() > 0 || item->childIndicatorPolicy() == QTreeWidgetItem::ShowIndicator;
}

} // namespace

// Qt Test runs init before and cleanup after every test slot, so each test starts from a fresh
// window, panel and connection.
class TBrowserPanelTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void AddServerListsEachLoginOnce();
    void PickBuildsTreeFromDatabaseList();
    void PickAgainRebuildsFromScratch();
    void FailedConnectKeepsPreviousTree();
    void ExpandCollapseExpandQueriesOnce();
    void EmptyFolderLosesExpandButtonUntilRefresh();
    void FailedLoaderLeavesFolderUnloaded();
    void RefreshOnObjectNodeEmptiesItsFolders();
    void RefreshOnFolderEmptiesOnlyIt();
    void ContextMenuSelectsAndEnablesRefresh_data();
    void ContextMenuSelectsAndEnablesRefresh();
    void F5RefreshesAndNeverReachesTheWindow();

private:
    void Pick(int entry);
    QTreeWidgetItem *Root() const { return FTree->topLevelItem(0); }
    QTreeWidgetItem *Folder(const char *database, const char *folder) const
    {
        return Child(Child(Root(), QString::fromUtf8(database)), QString::fromUtf8(folder));
    }
    int Runs(const std::string &text) const;
    void OpenMenuOn(QTreeWidgetItem *item);

    // The factory always returns this one connection, so open, close and execute counts add up
    // across picks; FConnectionsMade counts the factory calls.
    std::shared_ptr<TFakeConnection> FConnection;
    int FConnectionsMade = 0;
    std::unique_ptr<QMainWindow> FWindow;
    TObjectsBrowserPanel *FPanel = nullptr;
    QComboBox *FServerBox = nullptr;
    QTreeWidget *FTree = nullptr;
    QAction *FRefresh = nullptr;
};

// Scripts the database list with two databases, the user tables and the columns of table 7 in the
// second database, and an empty function list for it.
void TBrowserPanelTest::init()
{
    FConnection = std::make_shared<TFakeConnection>();
    // The connection starts closed, so the first pick has to open it.
    FConnection->SetOpen(false);
    FConnection->Script(DatabasesSql(), Rows({Text("dbname")}, {{"master"}, {"销售]库"}}));
    FConnection->Script(UserTablesSql("销售]库"), Objects({{"7", "dbo", "客户"}, {"8", "b", "t"}}));
    FConnection->Script(TableColumnsSql("销售]库", 7),
                        Rows({Text("name"),
                              Text("typename"),
                              Text("prec"),
                              Text("scale"),
                              Text("length"),
                              Text("isnullable")},
                             {{"id", "int", "10", "0", "4", "0"}}));
    FConnection->Script(FunctionsSql("销售]库"), Objects({}));
    FConnectionsMade = 0;
    FWindow = std::make_unique<QMainWindow>();
    // The panel asks this factory for its connection.
    FPanel = new TObjectsBrowserPanel(FWindow.get(), [this] {
        ++FConnectionsMade;
        return FConnection;
    });
    FWindow->setCentralWidget(FPanel);
    FServerBox = FPanel->findChild<QComboBox *>();
    FTree = FPanel->findChild<QTreeWidget *>();
    QVERIFY(FServerBox && FTree);
    // The Refresh action is found by its caption, which a later test also checks.
    for (QAction *action : FPanel->findChildren<QAction *>()) {
        if (action->text() == QStringLiteral("刷新(&R)")) {
            FRefresh = action;
        }
    }
    QVERIFY(FRefresh);
    // This makes one server entry at index 0, which Pick(0) selects.
    FPanel->AddServer("127.0.0.1,1433", "sa", "pw", "SRV", "sa", true);
}

void TBrowserPanelTest::cleanup()
{
    FWindow.reset();
    // Every path, failures included, must restore any override cursor the panel set.
    QVERIFY(!QApplication::overrideCursor());
}

void TBrowserPanelTest::Pick(int entry)
{
    // setCurrentIndex alone does not emit activated. Emitting it by hand stands in for a user
    // choosing the entry, even the one already current.
    FServerBox->setCurrentIndex(entry);
    emit FServerBox->activated(entry);
}

int TBrowserPanelTest::Runs(const std::string &text) const
{
    // Counts exact matches of the query text among everything the connection executed.
    const auto texts = FConnection->ExecutedTexts();
    return static_cast<int>(std::count(texts.begin(), texts.end(), text));
}

void TBrowserPanelTest::OpenMenuOn(QTreeWidgetItem *item)
{
    // Scrolled into view so the item has a visible rectangle. The mouse context-menu event is then
    // sent at its centre, and the panel's menu is expected to be showing.
    FTree->scrollToItem(item);
    const QPoint pos = FTree->visualItemRect(item).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, FTree->viewport()->mapToGlobal(pos));
    QApplication::sendEvent(FTree->viewport(), &event);
    QMenu *menu = FPanel->findChild<QMenu *>();
    QVERIFY(menu && menu->isVisible());
    menu->hide();
}

void TBrowserPanelTest::AddServerListsEachLoginOnce()
{
    // The expected entries show that this login, differing only in case and caption, adds no
    // entry. A changed password still adds one, and an empty caption shows only "(login)".
    FPanel->AddServer("127.0.0.1,1433", "SA", "PW", "other", "x", true);       // same login
    FPanel->AddServer("127.0.0.1,1433", "sa", "pw", "SRV", "域\\用户", false); // Windows auth
    FPanel->AddServer("127.0.0.1,1433", "sa", "pw2", "SRV", "sa", true);
    FPanel->AddServer("db2", "", "", "", "域\\用户", false);
    QStringList entries;
    for (int i = 0; i < FServerBox->count(); ++i) {
        entries << FServerBox->itemText(i);
    }
    QCOMPARE(entries, (QStringList{"SRV(sa)", "SRV(域\\用户)", "SRV(sa)", "(域\\用户)"}));
    QVERIFY(!FServerBox->isEditable());
    QCOMPARE(FServerBox->currentIndex(), -1);
    QCOMPARE(FTree->topLevelItemCount(), 0);
    QCOMPARE(FConnectionsMade, 0);
}

void TBrowserPanelTest::PickBuildsTreeFromDatabaseList()
{
    // One open, and only the database-list query. Folders are expected to stay empty but
    // expandable until they are opened, with images 2 and 3 for unselected and selected.
    Pick(0);
    QCOMPARE(FConnection->GetConnectionString(),
             std::string("Provider=SQLOLEDB.1;Password=pw;Persist Security Info=True;User ID=sa;"
                         "Data Source=127.0.0.1,1433;Application Name=Qorvane-对象浏览器"));
    QCOMPARE(FConnection->OpenCount(), 1);
    QCOMPARE(FConnection->ExecutedTexts(), std::vector<std::string>{"exec sp_MShasdbaccess"});

    QCOMPARE(FTree->topLevelItemCount(), 1);
    QCOMPARE(Root()->text(0), QStringLiteral("SRV"));
    QCOMPARE(Root()->data(0, TBrowserNode::nrImage).toInt(), 0);
    QVERIFY(Root()->isExpanded());
    QCOMPARE(Captions(Root()), (QStringList{"master", "销售]库"}));
    QTreeWidgetItem *database = Root()->child(1);
    QVERIFY(!database->isExpanded());
    QCOMPARE(database->data(0, TBrowserNode::nrImage).toInt(), 1);
    QCOMPARE(Captions(database),
             (QStringList{"用户表", "系统表", "视图", "存储过程", "函数", "用户定义的数据类型"}));
    for (int i = 0; i < database->childCount(); ++i) {
        QTreeWidgetItem *folder = database->child(i);
        QCOMPARE(folder->childCount(), 0);
        QVERIFY(ShowsExpandButton(folder));
        QCOMPARE(folder->data(0, TBrowserNode::nrImage).toInt(), 2);
        QCOMPARE(folder->data(0, TBrowserNode::nrSelectedImage).toInt(), 3);
    }
}

void TBrowserPanelTest::PickAgainRebuildsFromScratch()
{
    FPanel->AddServer("db2", "", "", "第二", "域\\用户", false);
    Pick(0);
    QTreeWidgetItem *tables = Folder("销售]库", "用户表");
    tables->setExpanded(true);
    QCOMPARE(Captions(tables), (QStringList{"dbo.客户", "b.t"}));

    // The factory is not called again: the same connection is closed and reopened with the new
    // login, and the new tree starts with unloaded folders.
    Pick(1);
    QCOMPARE(FConnectionsMade, 1);
    QCOMPARE(FConnection->CloseCount(), 1);
    QCOMPARE(FConnection->OpenCount(), 2);
    QCOMPARE(FConnection->GetConnectionString(),
             std::string("Provider=SQLOLEDB.1;Integrated Security=SSPI;Persist Security Info=False;"
                         "Data Source=db2;Application Name=Qorvane-对象浏览器"));
    QCOMPARE(FTree->topLevelItemCount(), 1);
    QCOMPARE(Root()->text(0), QStringLiteral("第二"));
    QCOMPARE(Folder("销售]库", "用户表")->childCount(), 0);

    // Picking the same entry again is a pick too.
    Pick(1);
    QCOMPARE(FConnection->OpenCount(), 3);
    QCOMPARE(Runs(DatabasesSql()), 3);
}

void TBrowserPanelTest::FailedConnectKeepsPreviousTree()
{
    FPanel->AddServer("down", "sa", "x", "DOWN", "sa", true);
    Pick(0);
    Folder("销售]库", "用户表")->setExpanded(true);
    // The next open fails with this text. The error box shows it with a trailing full stop, and
    // the tree of the earlier server stays in place.
    FConnection->FailOpen("Unable to connect: Adaptive Server is unavailable or does not exist");

    QCOMPARE(ErrorBoxOf([&] { Pick(1); }),
             "Unable to connect: Adaptive Server is unavailable or does not exist.");
    QVERIFY(!QApplication::overrideCursor());
    QCOMPARE(Root()->text(0), QStringLiteral("SRV"));
    QCOMPARE(Folder("销售]库", "用户表")->childCount(), 2);
    QVERIFY(!FConnection->IsOpen());

    // The old tree's unloaded folders now fail the same way.
    QTreeWidgetItem *views = Folder("销售]库", "视图");
    // The connection stays closed, so loading an unloaded folder of the kept tree also reports an
    // error and leaves the folder expandable.
    QVERIFY(!ErrorBoxOf([&] { views->setExpanded(true); }).isEmpty());
    QCOMPARE(views->childCount(), 0);
    QVERIFY(ShowsExpandButton(views));
}

void TBrowserPanelTest::ExpandCollapseExpandQueriesOnce()
{
    Pick(0);
    QTreeWidgetItem *tables = Folder("销售]库", "用户表");
    tables->setExpanded(true);
    tables->setExpanded(false);
    tables->setExpanded(true);
    // Collapsing and expanding again reuses the loaded children without a second query.
    QCOMPARE(Runs(UserTablesSql("销售]库")), 1);

    QTreeWidgetItem *table = Child(tables, "dbo.客户");
    QCOMPARE(Captions(table), (QStringList{"列", "索引", "约束", "相关性", "触发器"}));
    table->setExpanded(true); // an object node's folders exist already
    QCOMPARE(Runs(UserTablesSql("销售]库")), 1);
    QTreeWidgetItem *columns = Child(table, "列");
    columns->setExpanded(true);
    QCOMPARE(Captions(columns), QStringList{"id(int, Not Null)"});
    // A column node is a leaf with image 5 and no expand indicator.
    QCOMPARE(columns->child(0)->data(0, TBrowserNode::nrImage).toInt(), 5);
    QVERIFY(!ShowsExpandButton(columns->child(0)));

    FTree->setCurrentItem(tables);
    FRefresh->trigger();
    tables->setExpanded(true);
    // Refresh empties the folder, so the next expansion queries again.
    QCOMPARE(Runs(UserTablesSql("销售]库")), 2);
}

void TBrowserPanelTest::EmptyFolderLosesExpandButtonUntilRefresh()
{
    Pick(0);
    QTreeWidgetItem *functions = Folder("销售]库", "函数");
    functions->setExpanded(true);
    // An empty answer removes the indicator and leaves the folder collapsed.
    QCOMPARE(functions->childCount(), 0);
    QVERIFY(!ShowsExpandButton(functions));
    QVERIFY(!functions->isExpanded());

    FTree->setCurrentItem(functions);
    FRefresh->trigger();
    QVERIFY(ShowsExpandButton(functions));
    // Refresh only restores the indicator; the query runs again only on the next expansion.
    QCOMPARE(Runs(FunctionsSql("销售]库")), 1);
    functions->setExpanded(true);
    QCOMPARE(Runs(FunctionsSql("销售]库")), 2);
}

void TBrowserPanelTest::FailedLoaderLeavesFolderUnloaded()
{
    Pick(0);
    TFakeBatch denied;
    denied.ExecuteCode = DB_E_FAIL;
    denied.Messages.push_back(TFakeConnection::ServerMessage(229, 14, "拒绝了对对象的权限"));
    // Two batches for the same text: the test expects the first expansion to get the failure and
    // the second to get the rows.
    FConnection->Script(ProceduresSql("销售]库"), denied);
    FConnection->Script(ProceduresSql("销售]库"), Objects({{"5", "dbo", "p"}}));

    QTreeWidgetItem *procedures = Folder("销售]库", "存储过程");
    QVERIFY(ErrorBoxOf([&] { procedures->setExpanded(true); }).contains("拒绝了对对象的权限"));
    QVERIFY(!QApplication::overrideCursor());
    QCOMPARE(procedures->childCount(), 0);
    // After the failure the folder stays collapsed, empty and expandable, so the second expansion
    // loads it.
    QVERIFY(!procedures->isExpanded());
    QVERIFY(ShowsExpandButton(procedures));

    procedures->setExpanded(true);
    QCOMPARE(Captions(procedures), QStringList{"dbo.p"});
    QCOMPARE(Captions(procedures->child(0)), (QStringList{"参数", "相关性"}));
}

void TBrowserPanelTest::RefreshOnObjectNodeEmptiesItsFolders()
{
    Pick(0);
    QTreeWidgetItem *tables = Folder("销售]库", "用户表");
    tables->setExpanded(true);
    Child(Child(tables, "dbo.客户"), "列")->setExpanded(true);
    QTreeWidgetItem *functions = Folder("销售]库", "函数");
    functions->setExpanded(true);

    QTreeWidgetItem *database = Child(Root(), "销售]库");
    FTree->setCurrentItem(database);
    FRefresh->trigger();
    // Refreshing a database rebuilds its six folders as unloaded, dropping the tables and
    // functions loaded before.
    QCOMPARE(database->childCount(), 6);
    for (int i = 0; i < database->childCount(); ++i) {
        QCOMPARE(database->child(i)->childCount(), 0);
        QVERIFY(ShowsExpandButton(database->child(i)));
    }
    QCOMPARE(FConnection->ExecutedTexts().size(), std::size_t(7)); // Refresh runs no query
}

void TBrowserPanelTest::RefreshOnFolderEmptiesOnlyIt()
{
    Pick(0);
    QTreeWidgetItem *tables = Folder("销售]库", "用户表");
    tables->setExpanded(true);
    QTreeWidgetItem *table = Child(tables, "dbo.客户");
    QTreeWidgetItem *columns = Child(table, "列");
    columns->setExpanded(true);

    FTree->setCurrentItem(columns);
    FRefresh->trigger();
    // Refreshing a sub-folder empties just that folder; the table list above it keeps both tables.
    QCOMPARE(columns->childCount(), 0);
    QCOMPARE(Captions(tables), (QStringList{"dbo.客户", "b.t"}));

    FTree->setCurrentItem(table);
    FRefresh->trigger();
    QCOMPARE(Captions(tables), (QStringList{"dbo.客户", "b.t"}));
    // Refreshing a table node rebuilds its five folders and leaves its sibling tables alone.
    QCOMPARE(table->childCount(), 5);
}

void TBrowserPanelTest::ContextMenuSelectsAndEnablesRefresh_data()
{
    QTest::addColumn<QStringList>("path");
    QTest::addColumn<bool>("enabled");
    // The path goes from the server root, and the flag says whether Refresh should be enabled.
    // Only the root and the column leaf expect it disabled.
    QTest::newRow("server root") << QStringList{} << false;
    QTest::newRow("database") << QStringList{"销售]库"} << true;
    QTest::newRow("folder") << QStringList{"销售]库", "用户表"} << true;
    QTest::newRow("table") << QStringList{"销售]库", "用户表", "b.t"} << true;
    QTest::newRow("sub-folder") << QStringList{"销售]库", "用户表", "dbo.客户", "列"} << true;
    QTest::newRow("column")
        << QStringList{"销售]库", "用户表", "dbo.客户", "列", "id(int, Not Null)"} << false;
}

void TBrowserPanelTest::ContextMenuSelectsAndEnablesRefresh()
{
    QFETCH(QStringList, path);
    QFETCH(bool, enabled);
    // Shown tall enough for every node on the deepest path to have a visible rectangle for the
    // right click.
    FWindow->resize(400, 1200);
    FWindow->show();
    Pick(0);
    QTreeWidgetItem *item = Root();
    for (const QString &caption : path) {
        item->setExpanded(true);
        item = Child(item, caption);
        QVERIFY(item);
    }
    QAction *refresh = FRefresh;
    // Preset to the opposite value, and the current item set elsewhere, so the test proves that
    // opening the menu both sets the state and selects the item.
    refresh->setEnabled(!enabled);
    FTree->setCurrentItem(Root()->child(0));

    OpenMenuOn(item);
    QCOMPARE(FTree->currentItem(), item);
    QCOMPARE(refresh->isEnabled(), enabled);
    QCOMPARE(refresh->text(), QStringLiteral("刷新(&R)"));
    QCOMPARE(refresh->shortcut(), QKeySequence(Qt::Key_F5));
}

void TBrowserPanelTest::F5RefreshesAndNeverReachesTheWindow()
{
    // A window-wide F5 action stands in for another F5 user; F5 inside the tree must not trigger
    // it.
    auto *execute = new QAction(FWindow.get());
    execute->setShortcut(QKeySequence(Qt::Key_F5));
    FWindow->addAction(execute);
    QSignalSpy executed(execute, &QAction::triggered);
    FWindow->resize(400, 800);
    FWindow->show();
    QVERIFY(QTest::qWaitForWindowActive(FWindow.get()));
    Pick(0);
    QTreeWidgetItem *tables = Folder("销售]库", "用户表");
    tables->setExpanded(true);
    FTree->setFocus();

    // Enabled by the last opening of the menu: F5 refreshes the selected node.
    OpenMenuOn(tables);
    QTest::keyClick(FTree, Qt::Key_F5);
    QCOMPARE(executed.count(), 0);
    // F5 refreshed the selected tables folder and emptied it.
    QCOMPARE(tables->childCount(), 0);

    // After the menu was opened on a leaf, F5 does nothing, and still not the window's F5.
    tables->setExpanded(true);
    QTreeWidgetItem *columns = Child(Child(tables, "dbo.客户"), "列");
    columns->parent()->setExpanded(true);
    columns->setExpanded(true);
    OpenMenuOn(columns->child(0));
    FTree->setCurrentItem(tables);
    QTest::keyClick(FTree, Qt::Key_F5);
    // The menu last opened on a leaf left Refresh disabled, so F5 on the tables folder leaves its
    // two children.
    QCOMPARE(tables->childCount(), 2);
    QCOMPARE(executed.count(), 0);

    // Outside the tree the window's F5 works as before.
    FServerBox->setFocus();
    QTest::keyClick(FServerBox, Qt::Key_F5);
    // With the focus outside the tree, F5 reaches the window action once.
    QCOMPARE(executed.count(), 1);
}

// Creates the application object and runs every private slot of the test class.
QTEST_MAIN(TBrowserPanelTest)
#include "tst_BrowserPanel.moc"
