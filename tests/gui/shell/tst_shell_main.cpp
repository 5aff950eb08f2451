// The main window against the local test server: connecting through the login dialog, New,
// the database list, the actions' states, quitting and the About box.

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QWidgetAction>
#include <QtTest>

#include "ModalHelper.h"
#include "TestServer.h"
#include "app/About.h"
#include "app/Main.h"
#include "connect/ConnWait.h"
#include "connect/Login.h"
#include "query/SqlQry.h"

namespace {

// Answers every question of the query windows with one settable answer.
class TFixedPrompts final : public TQryFrmPrompts
{
public:
    // Keeps a pointer to the answer, not a copy, so assigning TestShellMain::FAnswer between steps
    // changes what later questions get; the pointee must outlive every prompt object made from it.
    explicit TFixedPrompts(const TAnswer *answer)
        : FAnswer(answer)
    {}

    // Each yes/no/cancel question returns whatever FAnswer points at when it is asked. The file
    // dialogs return an empty name and errors are dropped, so none of these prompts waits for a
    // user.
    TAnswer AskYesNoCancel(QWidget *, const QString &) override { return *FAnswer; }
    QString GetOpenFileName(QWidget *) override { return {}; }
    QString GetSaveFileName(QWidget *) override { return {}; }
    void ReportError(QWidget *, const QString &) override {}

private:
    // Not owned; it points at the test's FAnswer field.
    const TAnswer *FAnswer;
};

// Counts the wait window's appearances and disappearances.
class TWaitWindowWatch final : public QObject
{
public:
    // Read after the filter has been removed; one successful connect is expected to give 1 and 1.
    int Shown = 0;
    int Hidden = 0;

protected:
    // The filter is installed on the application, so it sees events for every object and counts
    // only those whose receiver is a TConnWaitFrm. Returning false passes each event on unchanged,
    // so watching does not alter what the window does.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (qobject_cast<TConnWaitFrm *>(watched) != nullptr) {
            Shown += event->type() == QEvent::Show ? 1 : 0;
            Hidden += event->type() == QEvent::Hide ? 1 : 0;
        }
        return false;
    }
};

// Finds a descendant by object name at any depth. A missing child stops the whole run through
// qFatal instead of failing one case, so callers dereference the result without checking.
template<typename T> T *Child(QObject *parent, const char *name)
{
    T *child = parent->findChild<T *>(QString::fromLatin1(name));
    if (child == nullptr)
        qFatal("no child %s", name);
    return child;
}

// Drops as many leading characters as the untitled prefix has and returns the rest. For example, a
// file name made of that prefix followed by "3" gives "3", which the caller turns into an int.
// Only the prefix's length is used; its text is not compared.
QString UntitledNumber(const TSqlQryFrm *form)
{
    return form->FileName().mid(QStringLiteral("无标题").size());
}

} // namespace

class TestShellMain : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // Each test slot starts from a fresh, shown main window built by init and torn down by
    // cleanup. A slot ending in _data supplies the rows for the slot of the same name without that
    // suffix.
    void startsEmpty();
    void menusAndToolbar_data();
    void menusAndToolbar();
    void actionCaptionsAndShortcuts();
    void connectWithSqlServerLogin();
    void wrongPasswordKeepsTheDialog();
    void cancelledLoginOpensNothing();
    void newOpensWindowInTheSameDatabase();
    void databaseListFollowsActiveWindow();
    void databaseListMatchesIgnoringCase();
    void databaseListFollowsUseInScript();
    void databaseListDropDownAndPick();
    void actionStates_data();
    void actionStates();
    void objectBrowserPaneHidesAndComesBack();
    void resultBoxFollowsActiveWindow();
    void editActionsFollowFocusedText();
    void quittingStopsAtRefusal();
    void aboutShowsLibraryVersion();

private:
    void Connect(const std::string &password);
    TSqlQryFrm *ConnectWindow();
    void RunAndWait(TSqlQryFrm *form, const QString &script);
    QString OtherDatabase(TSqlQryFrm *form);
    // These helpers look the widget up by object name on every call, so renaming it in the main
    // form ends the run in Child's qFatal.
    QAction *Action(const char *name) { return Child<QAction>(FMain.get(), name); }
    QComboBox *Databases() { return Child<QComboBox>(FMain.get(), "CbxDatabases"); }
    QMdiArea *Area() { return Child<QMdiArea>(FMain.get(), "MdiArea"); }

    // Created once in initTestCase and shared by every case; only the main window is rebuilt for
    // each case.
    std::unique_ptr<TestServer> FServer;
    std::unique_ptr<TMainForm> FMain;
    // The answer that every TFixedPrompts returns. It is reset to No in init and cleanup, so a
    // case that sets Cancel does not carry over into the next case or stop cleanup's close.
    TQryFrmPrompts::TAnswer FAnswer = TQryFrmPrompts::No;
};

void TestShellMain::initTestCase()
{
    // Registers the qorvane_app resource collection once for the whole run, before init builds any
    // main form.
    Q_INIT_RESOURCE(qorvane_app);
    FServer = std::make_unique<TestServer>();
}

void TestShellMain::init()
{
    FAnswer = TQryFrmPrompts::No;
    // The main form gets the real connection factory and a prompt factory. Every prompt it makes
    // reads FAnswer through a pointer, so a case steers later questions just by assigning FAnswer.
    FMain = std::make_unique<TMainForm>(&CreateConnection, [this] {
        return std::make_unique<TFixedPrompts>(&FAnswer);
    });
    FMain->show();
    // Waits until the window is actually on screen, because later checks on visibility, sizes and
    // focus depend on it.
    QVERIFY(QTest::qWaitForWindowExposed(FMain.get()));
}

void TestShellMain::cleanup()
{
    // Set back to No before closing, so a modified query window left by a case lets the close go
    // through instead of cancelling it.
    FAnswer = TQryFrmPrompts::No;
    FMain->close();
    // Dropping the form here means init builds a new one; apart from the shared server, nothing
    // carries over between cases.
    FMain.reset();
}

// The handler is registered before ActConnectExecute runs the login dialog. It fills in the test
// server's data source and login, chooses SQL Server authentication and clicks OK. The password is
// a parameter so a caller can pass a wrong one.
void TestShellMain::Connect(const std::string &password)
{
    WhenModal<TLoginFrm>([this, password](TLoginFrm *login) {
        Child<QComboBox>(login, "CbxServers")
            ->setEditText(QString::fromStdString(FServer->DataSource()));
        Child<QRadioButton>(login, "RbSqlAuth")->click();
        Child<QLineEdit>(login, "EdtUserName")->setText(QString::fromStdString(FServer->Login()));
        Child<QLineEdit>(login, "EdtPassword")->setText(QString::fromStdString(password));
        Child<QPushButton>(login, "BtnOK")->click();
    });
    FMain->ActConnectExecute();
}

TSqlQryFrm *TestShellMain::ConnectWindow()
{
    // Processes pending events so the sub-window opened by the connect is active before
    // ActiveQryFrm is read.
    Connect(FServer->Password());
    QCoreApplication::processEvents();
    return FMain->ActiveQryFrm();
}

void TestShellMain::RunAndWait(TSqlQryFrm *form, const QString &script)
{
    // The spy exists before execution starts, so a finish signal that arrives quickly is still
    // recorded.
    QSignalSpy finished(form, &TSqlQryFrm::ExecutionFinished);
    form->Editor()->setPlainText(script);
    // Runs through the main window's action, which works on the active window, so the caller's
    // form has to be the active one.
    Action("ActExecute")->trigger();
    // Waits up to 30000 ms for the signal; QVERIFY fails the case if the signal does not come.
    QVERIFY(finished.wait(30000));
    // Handles events queued around the finish before the caller's checks run.
    QCoreApplication::processEvents();
}

// Returns the first listed database whose name differs from the form's current one when case is
// ignored. It returns empty if the list cannot be read or has no other name. For example, with the
// list {Demo, master} and the current database DEMO, Demo is skipped and master is returned.
QString TestShellMain::OtherDatabase(TSqlQryFrm *form)
{
    const std::optional<QStringList> names = form->GetDatabases();
    if (!names)
        return {};
    for (const QString &name : *names) {
        if (name.compare(form->Database(), Qt::CaseInsensitive) != 0)
            return name;
    }
    return {};
}

void TestShellMain::startsEmpty()
{
    QCOMPARE(FMain->windowTitle(), QStringLiteral("Qorvane"));
    QVERIFY(!FMain->isMaximized());
    QVERIFY(Area()->subWindowList().isEmpty());
    QVERIFY(Child<QWidget>(FMain.get(), "PnlObjectBrowser")->isVisible());
    QCOMPARE(Child<QWidget>(FMain.get(), "PnlObjectBrowser")->width(), 209);
    QCOMPARE(Databases()->width(), 125);
    QVERIFY(!Databases()->isEditable());
    QVERIFY(FMain->statusBar()->isVisible());
    // With no window there is no database to list, so the combo is empty and disabled.
    QCOMPARE(Databases()->count(), 0);
    QVERIFY(!Databases()->isEnabled());
    // A library version string is expected even before any connection exists.
    QVERIFY(!FMain->ADOVersion().empty());
}

// Each row names a menu by its exact caption, including the & marker, followed by its entries in
// order by object name. The row with an empty title checks the toolbar instead.
void TestShellMain::menusAndToolbar_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("entries"); // "-" is a separator

    QTest::newRow("file") << QStringLiteral("文件(&F)")
                          << QStringList{"ActConnect",
                                         "ActDisConnect",
                                         "ActAllDisConnect",
                                         "-",
                                         "ActNew",
                                         "ActOpen",
                                         "ActSave",
                                         "ActSaveAs",
                                         "-",
                                         "ActPrint",
                                         "-",
                                         "ActQuit"};
    QTest::newRow("edit") << QStringLiteral("编辑(&E)")
                          << QStringList{"EditUndo1",
                                         "-",
                                         "EditCut1",
                                         "EditCopy1",
                                         "EditPaste1",
                                         "EditSelectAll1",
                                         "-",
                                         "SearchFind1",
                                         "SearchFindNext1",
                                         "SearchReplace1"};
    QTest::newRow("query") << QStringLiteral("查询(&Q)")
                           << QStringList{"ActExecute", "ActCancelExec"};
    QTest::newRow("window") << QStringLiteral("窗口(&W)")
                            << QStringList{"ActObjBrowser",
                                           "ActResultBox",
                                           "-",
                                           "WindowCascade1",
                                           "WindowTileHorizontal1",
                                           "WindowTileVertical1",
                                           "-"};
    QTest::newRow("help") << QStringLiteral("帮助(&H)") << QStringList{"ActAbout"};
    // CbxDatabases is a widget on the toolbar, so it appears through a QWidgetAction and is listed
    // by the widget's object name.
    QTest::newRow("toolbar") << QString() << QStringList{"ActNew",
                                                         "ActOpen",
                                                         "ActSave",
                                                         "-",
                                                         "EditCut1",
                                                         "EditCopy1",
                                                         "EditPaste1",
                                                         "SearchFind1",
                                                         "-",
                                                         "EditUndo1",
                                                         "-",
                                                         "BtnGrid",
                                                         "ActParse",
                                                         "ActExecute",
                                                         "ActCancelExec",
                                                         "-",
                                                         "CbxDatabases",
                                                         "-",
                                                         "BtnTree",
                                                         "ActObjBrowser",
                                                         "BtnSearchPage",
                                                         "ActResultBox"};
}

void TestShellMain::menusAndToolbar()
{
    QFETCH(QString, title);
    QFETCH(QStringList, entries);

    QList<QAction *> actions;
    // An empty title selects the toolbar row.
    if (title.isEmpty()) {
        actions = Child<QToolBar>(FMain.get(), "ToolBar1")->actions();
    } else {
        const QList<QAction *> menus = FMain->menuBar()->actions();
        // The menu is matched on its exact caption text. If the caption changes, the QVERIFY below
        // fails instead of dereferencing end().
        const auto menu = std::find_if(menus.begin(), menus.end(), [&](QAction *a) {
            return a->text() == title;
        });
        QVERIFY(menu != menus.end());
        actions = (*menu)->menu()->actions();
    }
    QStringList names;
    for (QAction *action : actions) {
        // For a widget action, the embedded widget's object name is compared, which is how
        // CbxDatabases shows up in the list.
        if (action->isSeparator())
            names << "-";
        else if (auto *widgetAction = qobject_cast<QWidgetAction *>(action))
            names << widgetAction->defaultWidget()->objectName();
        else
            names << action->objectName();
    }
    // List comparison is order-sensitive, so a moved, missing or extra entry fails the case, and
    // so does a separator.
    QCOMPARE(names, entries);
}

void TestShellMain::actionCaptionsAndShortcuts()
{
    // Each triple is an object name, its caption and its primary shortcut; an empty QKeySequence
    // means no shortcut is expected.
    const QList<std::tuple<const char *, QString, QKeySequence>> expected = {
        {"ActConnect", QStringLiteral("连接(&T)..."), QKeySequence(QStringLiteral("Ctrl+Q"))},
        {"ActDisConnect", QStringLiteral("断开(&D)"), QKeySequence(QStringLiteral("Ctrl+F4"))},
        {"ActAllDisConnect", QStringLiteral("全部断开(&I)"), QKeySequence()},
        {"ActNew", QStringLiteral("新建(&N)..."), QKeySequence(QStringLiteral("Ctrl+N"))},
        {"ActOpen", QStringLiteral("打开(&O)"), QKeySequence()},
        {"ActSave", QStringLiteral("保存(&S)"), QKeySequence(QStringLiteral("Ctrl+S"))},
        {"ActSaveAs", QStringLiteral("另存为(&A)..."), QKeySequence()},
        {"ActPrint", QStringLiteral("打印(&P)..."), QKeySequence(QStringLiteral("Ctrl+P"))},
        {"ActQuit", QStringLiteral("退出"), QKeySequence()},
        {"EditUndo1", QStringLiteral("撤消(&U)"), QKeySequence(QStringLiteral("Ctrl+Z"))},
        {"EditCut1", QStringLiteral("剪切(&T)"), QKeySequence(QStringLiteral("Ctrl+X"))},
        {"EditCopy1", QStringLiteral("复制(&C)"), QKeySequence(QStringLiteral("Ctrl+C"))},
        {"EditPaste1", QStringLiteral("粘贴(&P)"), QKeySequence(QStringLiteral("Ctrl+V"))},
        {"EditSelectAll1", QStringLiteral("全选(&S)"), QKeySequence(QStringLiteral("Ctrl+A"))},
        {"SearchFind1", QStringLiteral("查找(&F)..."), QKeySequence(QStringLiteral("Ctrl+F"))},
        {"SearchFindNext1", QStringLiteral("重复上次查找(&N)"), QKeySequence(QStringLiteral("F3"))},
        {"SearchReplace1", QStringLiteral("替换(&R)"), QKeySequence(QStringLiteral("Ctrl+H"))},
        {"ActExecute", QStringLiteral("执行(&E)"), QKeySequence(QStringLiteral("F5"))},
        {"ActParse", QStringLiteral("分析"), QKeySequence()},
        {"ActCancelExec", QStringLiteral("取消执行(&N)"), QKeySequence()},
        {"ActObjBrowser", QStringLiteral("对象浏览器"), QKeySequence()},
        {"ActResultBox", QStringLiteral("结果窗格"), QKeySequence()},
        {"WindowCascade1", QStringLiteral("层叠(&C)"), QKeySequence()},
        {"WindowTileHorizontal1", QStringLiteral("横向平铺(&H)"), QKeySequence()},
        {"WindowTileVertical1", QStringLiteral("纵向平铺(&T)"), QKeySequence()},
        {"ActAbout", QStringLiteral("关于(&A)..."), QKeySequence()},
    };
    for (const auto &[name, caption, shortcut] : expected) {
        QAction *action = Action(name);
        QCOMPARE(action->text(), caption);
        QCOMPARE(action->shortcut(), shortcut);
        // Exactly these two actions must have no icon and every other listed action must have one,
        // so adding an icon to either of them fails.
        QCOMPARE(action->icon().isNull(),
                 QByteArray(name) == "ActQuit" || QByteArray(name) == "EditSelectAll1");
    }
    QVERIFY(Action("ActOpen")->shortcuts().contains(QKeySequence(QStringLiteral("Shift+Ctrl+P"))));
}

void TestShellMain::connectWithSqlServerLogin()
{
    // The filter lives on the stack and is removed before it goes out of scope. It watches the
    // whole application only while the connect runs.
    TWaitWindowWatch watch;
    qApp->installEventFilter(&watch);
    TSqlQryFrm *form = ConnectWindow();
    qApp->removeEventFilter(&watch);
    // One connect shows the wait window exactly once and hides it once.
    QCOMPARE(watch.Shown, 1);
    QCOMPARE(watch.Hidden, 1);
    QVERIFY(form != nullptr);
    QCOMPARE(Area()->subWindowList().size(), 1);
    QCOMPARE(form->UserName(), QString::fromStdString(FServer->Login()));
    QVERIFY(!form->Database().isEmpty());
    // QTRY_COMPARE polls while processing events, which gives queued updates time to fill the
    // combo.
    QTRY_COMPARE(Databases()->currentText(), form->Database());
}

void TestShellMain::wrongPasswordKeepsTheDialog()
{
    // The handler runs inside the modal dialog, so it only records what it sees; the assertions
    // run after ActConnectExecute returns.
    bool stayedOpen = false;
    bool entriesKept = false;
    TSeenMessageBox box;
    WhenModal<TLoginFrm>([&](TLoginFrm *login) {
        Child<QComboBox>(login, "CbxServers")
            ->setEditText(QString::fromStdString(FServer->DataSource()));
        Child<QRadioButton>(login, "RbSqlAuth")->click();
        Child<QLineEdit>(login, "EdtUserName")->setText(QString::fromStdString(FServer->Login()));
        Child<QLineEdit>(login, "EdtPassword")->setText(QStringLiteral("not-the-password"));
        Child<QPushButton>(login, "BtnOK")->click();
        // Read right after OK: after a failed login the dialog must still be showing, with every
        // entry unchanged.
        stayedOpen = login->isVisible();
        entriesKept = login->GetServerName() == FServer->DataSource()
                      && login->GetUserName() == FServer->Login()
                      && login->GetPassword() == "not-the-password" && login->IsSqlServerAuth();
        // Rejecting ends the dialog so that ActConnectExecute returns without opening a window.
        login->reject();
    });
    FMain->ActConnectExecute();
    QVERIFY(box.Seen);
    QCOMPARE(box.Title, QStringLiteral("Qorvane"));
    QVERIFY2(box.Text.contains(QStringLiteral("Login failed")), qPrintable(box.Text));
    // The error text must not repeat the password that was typed.
    QVERIFY(!box.Text.contains(QStringLiteral("not-the-password")));
    QVERIFY(stayedOpen);
    QVERIFY(entriesKept);
    QVERIFY(Area()->subWindowList().isEmpty());
}

void TestShellMain::cancelledLoginOpensNothing()
{
    // Rejecting at once is the cancel path, and no sub-window may appear afterwards.
    WhenModal<TLoginFrm>([](TLoginFrm *login) { login->reject(); });
    FMain->ActConnectExecute();
    QVERIFY(Area()->subWindowList().isEmpty());
}

void TestShellMain::newOpensWindowInTheSameDatabase()
{
    TSqlQryFrm *first = ConnectWindow();
    QVERIFY(first != nullptr);
    const QString other = OtherDatabase(first);
    // Fails with a message if the server offers no second database, because this case needs two
    // different ones.
    QVERIFY2(!other.isEmpty(), "the demo server lists only one database");
    first->ChangeDatabase(other);
    QCOMPARE(first->Database(), other);

    // New takes over the active window's server and user, and its current database rather than the
    // server default, as the checks below show.
    Action("ActNew")->trigger();
    TSqlQryFrm *second = FMain->ActiveQryFrm();
    QVERIFY(second != nullptr && second != first);
    QCOMPARE(Area()->subWindowList().size(), 2);
    QCOMPARE(second->Database(), other);
    QCOMPARE(second->ServerName(), first->ServerName());
    QCOMPARE(second->UserName(), first->UserName());
    // Untitled windows are numbered upward: if the first is number 1, the second must be 2.
    QCOMPARE(UntitledNumber(second).toInt(), UntitledNumber(first).toInt() + 1);

    // The window menu lists both, the active one ticked; picking the other activates it.
    QMenu *windowMenu = nullptr;
    for (QAction *menu : FMain->menuBar()->actions()) {
        if (menu->text() == QStringLiteral("窗口(&W)"))
            windowMenu = menu->menu();
    }
    // Emitting aboutToShow by hand runs whatever fills the window list on showing, without popping
    // the menu up.
    emit windowMenu->aboutToShow();
    // The first 7 entries are the fixed ones from menusAndToolbar_data: two pane actions, a
    // separator, three tilings and a separator. The remaining entries belong to the windows.
    const QList<QAction *> entries = windowMenu->actions().mid(7);
    QCOMPARE(entries.size(), 2);
    QVERIFY(entries[0]->text().contains(first->FileName()));
    // New made the second window active, so its entry is the checked one.
    QVERIFY(entries[1]->isChecked());
    entries[0]->trigger();
    QCOMPARE(FMain->ActiveQryFrm(), first);
}

void TestShellMain::databaseListFollowsActiveWindow()
{
    TSqlQryFrm *first = ConnectWindow();
    const QString firstDb = first->Database();
    const QString other = OtherDatabase(first);
    Action("ActNew")->trigger();
    TSqlQryFrm *second = FMain->ActiveQryFrm();
    // The second window is moved to another database so the two windows show different ones.
    second->ChangeDatabase(other);
    QCOMPARE(second->Database(), other);

    const QList<QMdiSubWindow *> windows = Area()->subWindowList();
    Area()->setActiveSubWindow(windows[0]);
    QTRY_COMPARE(Databases()->currentText(), firstDb);
    Area()->setActiveSubWindow(windows[1]);
    QTRY_COMPARE(Databases()->currentText(), other);
    QCOMPARE(Databases()->count(), 2);

    // Closing every window empties the list.
    for (QMdiSubWindow *sub : windows)
        QVERIFY(sub->close());
    QTRY_COMPARE(Databases()->count(), 0);
    // An index of -1 means no current item remains after the last window goes.
    QCOMPARE(Databases()->currentIndex(), -1);
}

void TestShellMain::databaseListMatchesIgnoringCase()
{
    TSqlQryFrm *form = ConnectWindow();
    QTRY_COMPARE(Databases()->currentText(), form->Database());
    const QString upper = form->Database().toUpper();
    // The list is replaced by hand with a decoy and, at index 1, the current name in upper case.
    Databases()->clear();
    Databases()->addItems({QStringLiteral("zzz"), upper});
    // A posted event of this custom type is what makes the main form line the list up with the
    // active window again; posting it queues the work instead of running it at once.
    QCoreApplication::postEvent(FMain.get(),
                                new QEvent(static_cast<QEvent::Type>(QEvent::User + 0x40C)));
    // The upper-cased entry has to be chosen even if its case differs from the form's database,
    // and the count stays at 2, so no entry is added.
    QTRY_COMPARE(Databases()->currentIndex(), 1);
    QCOMPARE(Databases()->count(), 2);
    QCOMPARE(Databases()->currentText(), upper);
}

void TestShellMain::databaseListFollowsUseInScript()
{
    TSqlQryFrm *form = ConnectWindow();
    const QString other = OtherDatabase(form);
    // The brackets quote the name so it runs as a single identifier; the form is expected to pick
    // up the database that the script switched to.
    RunAndWait(form, QStringLiteral("USE [%1]").arg(other));
    QCOMPARE(form->Database(), other);
    QTRY_COMPARE(Databases()->currentText(), other);
}

void TestShellMain::databaseListDropDownAndPick()
{
    TSqlQryFrm *form = ConnectWindow();
    const QString before = form->Database();
    const std::optional<QStringList> names = form->GetDatabases();
    QVERIFY(names && names->size() >= 2);
    // A stale item is planted so the test can tell that opening the drop-down reloads the list
    // from the server.
    Databases()->clear();
    Databases()->addItem(QStringLiteral("stale"));

    // After opening, the combo must hold exactly the server's list and show the form's current
    // database again.
    Databases()->showPopup();
    QStringList shown;
    for (int i = 0; i < Databases()->count(); ++i)
        shown << Databases()->itemText(i);
    QCOMPARE(shown, *names);
    QCOMPARE(Databases()->currentText(), before);
    QCOMPARE(form->Database(), before); // filling and selecting is no change by the user
    Databases()->hidePopup();

    const QString other = OtherDatabase(form);
    // Choosing an entry by index counts as a user change and switches the form's database.
    Databases()->setCurrentIndex(Databases()->findText(other));
    QCOMPARE(form->Database(), other);
}

void TestShellMain::actionStates_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QStringList>("enabled");
    QTest::addColumn<QStringList>("disabled");

    // The actions are grouped by when they must be enabled: in every situation here, in none of
    // them, only with a window, or only while no query runs.
    const QStringList always
        = {"ActConnect", "ActQuit", "ActObjBrowser", "ActResultBox", "ActAbout"};
    const QStringList never = {"ActDisConnect", "ActAllDisConnect", "ActPrint"};
    const QStringList windowOnly = {"ActNew",
                                    "ActOpen",
                                    "ActSave",
                                    "ActSaveAs",
                                    "WindowCascade1",
                                    "WindowTileHorizontal1",
                                    "WindowTileVertical1"};
    const QStringList idleOnly = {"ActExecute", "ActParse"};

    // Each row gives the actions that must be enabled and those that must be disabled.
    // ActCancelExec is enabled only in the running row.
    QTest::newRow("no window") << "none" << always
                               << never + windowOnly + idleOnly + QStringList{"ActCancelExec"};
    QTest::newRow("idle window") << "idle" << always + windowOnly + idleOnly
                                 << never + QStringList{"ActCancelExec"};
    QTest::newRow("running window")
        << "running" << always + windowOnly + QStringList{"ActCancelExec"} << never + idleOnly;
}

void TestShellMain::actionStates()
{
    QFETCH(QString, situation);
    QFETCH(QStringList, enabled);
    QFETCH(QStringList, disabled);

    // The "none" row keeps form null; the other rows connect one window.
    TSqlQryFrm *form = situation == "none" ? nullptr : ConnectWindow();
    std::unique_ptr<QSignalSpy> finished;
    if (situation == "running") {
        finished = std::make_unique<QSignalSpy>(form, &TSqlQryFrm::ExecutionFinished);
        // A one-minute wait keeps the query running during the checks. It is cancelled at the end
        // rather than waited out.
        form->Editor()->setPlainText(QStringLiteral("WAITFOR DELAY '00:01:00'"));
        Action("ActExecute")->trigger();
        // The trigger must already have started execution before any event processing.
        QVERIFY(form->IsExecuting());
    }
    // UpdateActions is called directly so that the states are checked without relying on an update
    // happening later.
    FMain->UpdateActions();
    for (const QString &name : enabled)
        QVERIFY2(Action(qPrintable(name))->isEnabled(), qPrintable(name));
    for (const QString &name : disabled)
        QVERIFY2(!Action(qPrintable(name))->isEnabled(), qPrintable(name));
    // The database list is usable only with an idle window; it is disabled when there is no window
    // or a query is running.
    QCOMPARE(Databases()->isEnabled(), situation == "idle");
    QVERIFY(Action("ActObjBrowser")->isChecked());
    // The result-pane action's check mark follows the active window, so with no window it is
    // unchecked.
    QCOMPARE(Action("ActResultBox")->isChecked(), form != nullptr);

    // Cancels the running query and waits for it to finish, then checks that Execute and Cancel
    // have swapped back.
    if (finished) {
        Action("ActCancelExec")->trigger();
        QVERIFY(finished->wait(30000));
        FMain->UpdateActions();
        QVERIFY(Action("ActExecute")->isEnabled());
        QVERIFY(!Action("ActCancelExec")->isEnabled());
    }
}

void TestShellMain::objectBrowserPaneHidesAndComesBack()
{
    // The width is remembered to check that showing the pane again restores it.
    auto *pane = Child<QWidget>(FMain.get(), "PnlObjectBrowser");
    const int width = pane->width();
    // The pane's own hide button hides it. The menu action's check mark follows only after
    // UpdateActions.
    Child<QToolButton>(FMain.get(), "BtnHideObjectBrowser")->click();
    QVERIFY(pane->isHidden());
    FMain->UpdateActions();
    QVERIFY(!Action("ActObjBrowser")->isChecked());

    Action("ActObjBrowser")->trigger();
    QVERIFY(!pane->isHidden());
    QCOMPARE(pane->width(), width);
    FMain->UpdateActions();
    QVERIFY(Action("ActObjBrowser")->isChecked());
}

void TestShellMain::resultBoxFollowsActiveWindow()
{
    // With no window the action has nothing to toggle, so it stays unchecked.
    Action("ActResultBox")->trigger(); // no window: nothing happens
    QVERIFY(!Action("ActResultBox")->isChecked());

    TSqlQryFrm *form = ConnectWindow();
    FMain->UpdateActions();
    QVERIFY(Action("ActResultBox")->isChecked());
    // With a window, triggering hides that window's result pane and clears the check mark without
    // an UpdateActions call.
    Action("ActResultBox")->trigger();
    QVERIFY(!form->GetResultBoxVisible());
    QVERIFY(!Action("ActResultBox")->isChecked());
}

void TestShellMain::editActionsFollowFocusedText()
{
    TSqlQryFrm *form = ConnectWindow();
    // The main window has to be active for setFocus to give the editor real focus.
    QApplication::setActiveWindow(FMain.get());
    QVERIFY(QTest::qWaitForWindowActive(FMain.get()));
    QPlainTextEdit *editor = form->Editor();
    editor->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), editor);

    // Text without a selection: copy and cut are off, select all and find are on, and find next is
    // expected to be off.
    editor->setPlainText(QStringLiteral("select 1"));
    FMain->UpdateActions();
    QVERIFY(!Action("EditCopy1")->isEnabled());
    QVERIFY(!Action("EditCut1")->isEnabled());
    QVERIFY(Action("EditSelectAll1")->isEnabled());
    QVERIFY(Action("SearchFind1")->isEnabled());
    QVERIFY(!Action("SearchFindNext1")->isEnabled());

    Action("EditSelectAll1")->trigger();
    FMain->UpdateActions();
    QVERIFY(Action("EditCopy1")->isEnabled());
    QVERIFY(Action("EditCut1")->isEnabled());
    // Cutting everything empties the editor, so find turns off; undo turns on because there is an
    // edit to undo, and paste turns on because the clipboard now holds the text.
    Action("EditCut1")->trigger();
    QVERIFY(editor->toPlainText().isEmpty());
    FMain->UpdateActions();
    QVERIFY(Action("EditUndo1")->isEnabled());
    QVERIFY(Action("EditPaste1")->isEnabled());
    QVERIFY(!Action("SearchFind1")->isEnabled());

    // A read-only text control: copying yes, cutting and pasting no.
    editor->setPlainText(QStringLiteral("(1 row affected)"));
    editor->selectAll();
    editor->setReadOnly(true);
    FMain->UpdateActions();
    QVERIFY(Action("EditCopy1")->isEnabled());
    QVERIFY(!Action("EditCut1")->isEnabled());
    QVERIFY(!Action("EditPaste1")->isEnabled());
    QVERIFY(!Action("EditUndo1")->isEnabled());
    // Made editable again before focus moves elsewhere.
    editor->setReadOnly(false);

    // No text control at all.
    Databases()->setFocus();
    // Focus has to reach the combo before the update, or the editor would still count as the
    // focused text control.
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(Databases()));
    FMain->UpdateActions();
    for (const char *name : {"EditUndo1",
                             "EditCut1",
                             "EditCopy1",
                             "EditPaste1",
                             "EditSelectAll1",
                             "SearchFind1",
                             "SearchReplace1"})
        QVERIFY2(!Action(name)->isEnabled(), name);
}

void TestShellMain::quittingStopsAtRefusal()
{
    TSqlQryFrm *first = ConnectWindow();
    Action("ActNew")->trigger();
    QCOMPARE(Area()->subWindowList().size(), 2);
    // Only the first window is marked modified, so only that window asks a question when the main
    // window closes.
    first->Editor()->setPlainText(QStringLiteral("select 1"));
    first->Editor()->document()->setModified(true);

    // Cancel on that question stops the whole close: close returns false, the form stays visible
    // and both windows remain.
    FAnswer = TQryFrmPrompts::Cancel;
    QVERIFY(!FMain->close());
    QVERIFY(FMain->isVisible());
    QCOMPARE(Area()->subWindowList().size(), 2);

    // No discards the change and lets the close go through; cleanup then closes a form that is
    // already closed.
    FAnswer = TQryFrmPrompts::No;
    QVERIFY(FMain->close());
}

void TestShellMain::aboutShowsLibraryVersion()
{
    QString version;
    // Reads the version label from the modal About box and accepts the box so that the trigger
    // returns.
    WhenModal<TAboutBox>([&version](TAboutBox *about) {
        version = Child<QLabel>(about, "LblADOVer")->text();
        about->accept();
    });
    Action("ActAbout")->trigger();
    // The label must match the form's ADOVersion, and that must equal DataAccessVersion().
    QCOMPARE(version, QString::fromStdString(FMain->ADOVersion()));
    QCOMPARE(version, QString::fromStdString(DataAccessVersion()));
}

QTEST_MAIN(TestShellMain)
#include "tst_shell_main.moc"
