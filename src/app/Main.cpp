/*
 * Builds the main window of a query tool: actions, menus and a toolbar around a splitter that
 * holds an object browser pane and an MDI area of TSqlQryFrm children. Handlers attached through
 * Bind run inside ReportErrors, with action states refreshed just before and after each run.
 * Enabled and checked states are recomputed by UpdateActions, at once on a shortcut key or queued
 * through ScheduleUpdate after input, clipboard changes, child switches and the custom query-form
 * events. The database combo box mirrors the active form's database, with its signals blocked
 * whenever the code sets it, so that only a user's choice reaches ChangeDatabase. Closing the
 * window asks each query form in turn and stops at the first refusal.
 */
#include "app/Main.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/About.h"
#include "app/ErrorBox.h"
#include "browser/ObjectsBrowser.h"
#include "connect/Login.h"
#include "db/AppInfo.h"
#include "query/QryFrmEvents.h"
#include "query/SqlQry.h"

namespace {

// Resolves a name in the Qt resource system, e.g. "find" gives ":/icons/find.svg".
QIcon Icon(const QString &name)
{
    return QIcon(QStringLiteral(":/icons/%1.svg").arg(name));
}

// Shows the hourglass for the whole program while it lives.
class TBusyCursor
{
public:
    // Qt keeps override cursors on a stack, so nested instances pop in reverse order; copying is
    // deleted so that one push is never popped twice.
    TBusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TBusyCursor() { QApplication::restoreOverrideCursor(); }
    TBusyCursor(const TBusyCursor &) = delete;
    TBusyCursor &operator=(const TBusyCursor &) = delete;
};

// Events after which the action states may be stale. MetaCall also covers queued calls; the queued
// UpdateActions arrives while FUpdatePending is still true, so it does not schedule itself again.
bool IsInputEvent(QEvent::Type type)
{
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::FocusIn:
    case QEvent::WindowActivate:
    case QEvent::MetaCall:
        return true;
    default:
        return false;
    }
}

} // namespace

// Emits DropDown before the list opens; the connection is direct, so CbxDatabasesDropDown refills
// the items before they are shown.
void TDatabaseListBox::showPopup()
{
    emit DropDown();
    QComboBox::showPopup();
}

// Misses found by FSearch are shown as a plain message box over this window.
TMainForm::TMainForm(TConnectionFactory createConnection, TPromptsFactory createPrompts)
    : FCreateConnection(std::move(createConnection))
    , FCreatePrompts(std::move(createPrompts))
    , FSearch([this](const QString &message) { ShowPlainMessage(this, message); })
{
    FormCreate();
}

// Drops the application-wide filter set in FormCreate, so that events sent while the window's
// parts are destroyed no longer reach eventFilter.
TMainForm::~TMainForm()
{
    qApp->removeEventFilter(this);
}

// Order matters: the actions must exist before the menus and toolbar add them, and FMdiArea,
// PnlObjectBrowser and CbxDatabases must exist before the connections and the first UpdateActions
// read them.
void TMainForm::FormCreate()
{
    setWindowTitle(QString::fromUtf8(ApplicationTitle));
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(12);
    setFont(font);
    // The window starts out covering the available area of its screen; CreateObjectBrowserPane
    // later sizes the splitter from this width.
    setGeometry(screen()->availableGeometry());

    CreateActions();
    CreateMenus();
    CreateToolBar();
    CreateObjectBrowserPane();
    statusBar()->setFixedHeight(19);

    // Both dialogs share FSearch, so F3 repeats whichever of them searched last.
    FFindDialog = new TSearchDialog(false, FSearch, this);
    FReplaceDialog = new TSearchDialog(true, FSearch, this);

    // A failure is shown in a box and leaves FADOVersion as it was; the About box shows this value
    // later.
    ReportErrors(this, [this] { FADOVersion = DataAccessVersion(); });

    // The filter sees every event of every object in the application, which is what lets
    // eventFilter keep the states current.
    qApp->installEventFilter(this);
    // Reading the clipboard may ask another program for it, so it is read once per change.
    const auto readClipboard = [this] {
        FClipboardHasText = !QApplication::clipboard()->text().isEmpty();
        ScheduleUpdate();
    };
    connect(QApplication::clipboard(), &QClipboard::dataChanged, this, readClipboard);
    // dataChanged only fires on later changes, so the current clipboard is read once by hand.
    readClipboard();
    // Switching children changes which form the query and file actions act on.
    connect(FMdiArea, &QMdiArea::subWindowActivated, this, &TMainForm::ScheduleUpdate);
    UpdateActions();
}

// Each action is owned by the window. An empty icon name or shortcut leaves that property unset,
// as for ActQuit.
QAction *TMainForm::NewAction(const char *name,
                              const QString &caption,
                              const QString &icon,
                              const QKeySequence &shortcut)
{
    auto *action = new QAction(caption, this);
    action->setObjectName(QString::fromLatin1(name));
    if (!icon.isEmpty())
        action->setIcon(Icon(icon));
    if (!shortcut.isEmpty())
        action->setShortcut(shortcut);
    return action;
}

// The first UpdateActions makes the enabled state current, so that a shortcut or menu fired on a
// stale state does not run a disabled handler; the second reflects what the handler changed, such
// as a new child window.
void TMainForm::Bind(QAction *action, std::function<void()> handler)
{
    connect(action, &QAction::triggered, this, [this, action, handler = std::move(handler)] {
        UpdateActions();
        if (action->isEnabled())
            ReportErrors(this, handler);
        UpdateActions();
    });
}

void TMainForm::CreateActions()
{
    // Wraps a TSqlQryFrm member so that it runs on the form active at trigger time, and does
    // nothing when there is none.
    const auto withActive = [this](void (TSqlQryFrm::*operation)()) {
        return [this, operation] {
            if (TSqlQryFrm *form = ActiveQryFrm())
                (form->*operation)();
        };
    };
    // The focused widget is looked up each time the action fires, not when the handler is made.
    const auto onFocusedText = [](void (TTextControl::*operation)()) {
        return [operation] {
            TTextControl control(QApplication::focusWidget());
            (control.*operation)();
        };
    };

    ActConnect = NewAction("ActConnect",
                           QStringLiteral("连接(&T)..."),
                           QStringLiteral("connect"),
                           QKeySequence(Qt::CTRL | Qt::Key_Q));
    Bind(ActConnect, [this] { ActConnectExecute(); });
    ActDisConnect = NewAction("ActDisConnect",
                              QStringLiteral("断开(&D)"),
                              QStringLiteral("disconnect"),
                              QKeySequence(Qt::CTRL | Qt::Key_F4));
    ActAllDisConnect = NewAction("ActAllDisConnect",
                                 QStringLiteral("全部断开(&I)"),
                                 QStringLiteral("disconnect-all"));
    ActNew = NewAction("ActNew",
                       QStringLiteral("新建(&N)..."),
                       QStringLiteral("new"),
                       QKeySequence(Qt::CTRL | Qt::Key_N));
    Bind(ActNew, [this] { ActNewExecute(); });
    ActOpen = NewAction("ActOpen", QStringLiteral("打开(&O)"), QStringLiteral("open"));
    // Only a second shortcut: the menu shows none.
    ActOpen->setShortcuts({QKeySequence(), QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_P)});
    Bind(ActOpen, withActive(&TSqlQryFrm::OpenFile));
    ActSave = NewAction("ActSave",
                        QStringLiteral("保存(&S)"),
                        QStringLiteral("save"),
                        QKeySequence(Qt::CTRL | Qt::Key_S));
    Bind(ActSave, [this] {
        if (TSqlQryFrm *form = ActiveQryFrm())
            form->SaveFile();
    });
    ActSaveAs = NewAction("ActSaveAs", QStringLiteral("另存为(&A)..."), QStringLiteral("save-as"));
    Bind(ActSaveAs, [this] {
        if (TSqlQryFrm *form = ActiveQryFrm())
            form->SaveFileAs();
    });
    ActPrint = NewAction("ActPrint",
                         QStringLiteral("打印(&P)..."),
                         QStringLiteral("print"),
                         QKeySequence(Qt::CTRL | Qt::Key_P));
    // Goes through closeEvent, so each query form can still refuse.
    ActQuit = NewAction("ActQuit", QStringLiteral("退出"));
    Bind(ActQuit, [this] { close(); });

    EditUndo1 = NewAction("EditUndo1",
                          QStringLiteral("撤消(&U)"),
                          QStringLiteral("undo"),
                          QKeySequence(Qt::CTRL | Qt::Key_Z));
    Bind(EditUndo1, onFocusedText(&TTextControl::Undo));
    EditCut1 = NewAction("EditCut1",
                         QStringLiteral("剪切(&T)"),
                         QStringLiteral("cut"),
                         QKeySequence(Qt::CTRL | Qt::Key_X));
    Bind(EditCut1, onFocusedText(&TTextControl::Cut));
    EditCopy1 = NewAction("EditCopy1",
                          QStringLiteral("复制(&C)"),
                          QStringLiteral("copy"),
                          QKeySequence(Qt::CTRL | Qt::Key_C));
    Bind(EditCopy1, onFocusedText(&TTextControl::Copy));
    EditPaste1 = NewAction("EditPaste1",
                           QStringLiteral("粘贴(&P)"),
                           QStringLiteral("paste"),
                           QKeySequence(Qt::CTRL | Qt::Key_V));
    Bind(EditPaste1, onFocusedText(&TTextControl::Paste));
    EditSelectAll1 = NewAction("EditSelectAll1",
                               QStringLiteral("全选(&S)"),
                               {},
                               QKeySequence(Qt::CTRL | Qt::Key_A));
    Bind(EditSelectAll1, onFocusedText(&TTextControl::SelectAll));
    SearchFind1 = NewAction("SearchFind1",
                            QStringLiteral("查找(&F)..."),
                            QStringLiteral("find"),
                            QKeySequence(Qt::CTRL | Qt::Key_F));
    // The dialog keeps the control that had focus when it was opened as its target.
    Bind(SearchFind1, [this] { FFindDialog->OpenFor(TTextControl(QApplication::focusWidget())); });
    SearchFindNext1 = NewAction("SearchFindNext1",
                                QStringLiteral("重复上次查找(&N)"),
                                QStringLiteral("find-next"),
                                QKeySequence(Qt::Key_F3));
    // Unlike the dialogs, F3 works on whatever has the focus now.
    Bind(SearchFindNext1, [this] {
        TTextControl control(QApplication::focusWidget());
        FSearch.RepeatLast(control);
    });
    SearchReplace1 = NewAction("SearchReplace1",
                               QStringLiteral("替换(&R)"),
                               QStringLiteral("replace"),
                               QKeySequence(Qt::CTRL | Qt::Key_H));
    Bind(SearchReplace1,
         [this] { FReplaceDialog->OpenFor(TTextControl(QApplication::focusWidget())); });

    ActExecute = NewAction("ActExecute",
                           QStringLiteral("执行(&E)"),
                           QStringLiteral("execute"),
                           QKeySequence(Qt::Key_F5));
    Bind(ActExecute, withActive(&TSqlQryFrm::ExecuteSql));
    ActParse = NewAction("ActParse", QStringLiteral("分析"), QStringLiteral("parse"));
    Bind(ActParse, withActive(&TSqlQryFrm::ParseSql));
    ActCancelExec
        = NewAction("ActCancelExec", QStringLiteral("取消执行(&N)"), QStringLiteral("cancel"));
    Bind(ActCancelExec, withActive(&TSqlQryFrm::CancelExec));

    ActObjBrowser
        = NewAction("ActObjBrowser", QStringLiteral("对象浏览器"), QStringLiteral("objbrowser"));
    ActObjBrowser->setCheckable(true);
    Bind(ActObjBrowser, [this] { ActObjBrowserExecute(); });
    ActResultBox
        = NewAction("ActResultBox", QStringLiteral("结果窗格"), QStringLiteral("resultbox"));
    ActResultBox->setCheckable(true);
    Bind(ActResultBox, [this] { ActResultBoxExecute(); });
    WindowCascade1
        = NewAction("WindowCascade1", QStringLiteral("层叠(&C)"), QStringLiteral("cascade"));
    Bind(WindowCascade1, [this] { FMdiArea->cascadeSubWindows(); });
    WindowTileHorizontal1 = NewAction("WindowTileHorizontal1",
                                      QStringLiteral("横向平铺(&H)"),
                                      QStringLiteral("tile-horizontal"));
    // The horizontal tile passes Qt::Vertical, which in TileSubWindows stacks the windows as
    // full-width rows; the vertical tile makes side-by-side columns.
    Bind(WindowTileHorizontal1, [this] { TileSubWindows(Qt::Vertical); });
    WindowTileVertical1 = NewAction("WindowTileVertical1",
                                    QStringLiteral("纵向平铺(&T)"),
                                    QStringLiteral("tile-vertical"));
    Bind(WindowTileVertical1, [this] { TileSubWindows(Qt::Horizontal); });
    ActAbout = NewAction("ActAbout", QStringLiteral("关于(&A)..."), QStringLiteral("about"));
    Bind(ActAbout, [this] { ActAboutExecute(); });

    // Checkable actions flip their own tick when triggered; the Update handlers own it.
    for (QAction *action : {ActObjBrowser, ActResultBox})
        connect(action, &QAction::toggled, this, &TMainForm::ScheduleUpdate);
}

// FWindowListStart marks where FillWindowMenu begins its list of windows. Every menu refreshes the
// states just before it shows.
void TMainForm::CreateMenus()
{
    QMenuBar *bar = menuBar();
    QMenu *file = bar->addMenu(QStringLiteral("文件(&F)"));
    file->addActions({ActConnect, ActDisConnect, ActAllDisConnect});
    file->addSeparator();
    file->addActions({ActNew, ActOpen, ActSave, ActSaveAs});
    file->addSeparator();
    file->addAction(ActPrint);
    file->addSeparator();
    file->addAction(ActQuit);

    QMenu *edit = bar->addMenu(QStringLiteral("编辑(&E)"));
    edit->addAction(EditUndo1);
    edit->addSeparator();
    edit->addActions({EditCut1, EditCopy1, EditPaste1, EditSelectAll1});
    edit->addSeparator();
    edit->addActions({SearchFind1, SearchFindNext1, SearchReplace1});

    QMenu *query = bar->addMenu(QStringLiteral("查询(&Q)"));
    query->addActions({ActExecute, ActCancelExec});

    FWindowMenu = bar->addMenu(QStringLiteral("窗口(&W)"));
    FWindowMenu->addActions({ActObjBrowser, ActResultBox});
    FWindowMenu->addSeparator();
    FWindowMenu->addActions({WindowCascade1, WindowTileHorizontal1, WindowTileVertical1});
    FWindowListStart = FWindowMenu->addSeparator();
    connect(FWindowMenu, &QMenu::aboutToShow, this, &TMainForm::FillWindowMenu);

    QMenu *help = bar->addMenu(QStringLiteral("帮助(&H)"));
    help->addAction(ActAbout);

    for (QMenu *menu : {file, edit, query, FWindowMenu, help})
        connect(menu, &QMenu::aboutToShow, this, &TMainForm::UpdateActions);
}

// Hiding the toggle action and turning off the window's context menu leave the user no way to hide
// the toolbar.
void TMainForm::CreateToolBar()
{
    QToolBar *toolBar1 = addToolBar(QStringLiteral("ToolBar1"));
    toolBar1->setObjectName(QStringLiteral("ToolBar1"));
    toolBar1->setMovable(false);
    toolBar1->setFloatable(false);
    toolBar1->setIconSize(QSize(16, 15));
    toolBar1->toggleViewAction()->setVisible(false);
    setContextMenuPolicy(Qt::NoContextMenu);

    // Pictures without a function, as the toolbar has always shown them.
    const auto idleButton = [this](const char *name, const QString &icon) {
        // No handler is connected and the caption is empty, so these buttons only show an icon.
        auto *action = new QAction(Icon(icon), QString(), this);
        action->setObjectName(QString::fromLatin1(name));
        return action;
    };

    toolBar1->addActions({ActNew, ActOpen, ActSave});
    toolBar1->addSeparator();
    toolBar1->addActions({EditCut1, EditCopy1, EditPaste1, SearchFind1});
    toolBar1->addSeparator();
    toolBar1->addAction(EditUndo1);
    toolBar1->addSeparator();
    toolBar1->addAction(idleButton("BtnGrid", QStringLiteral("grid")));
    toolBar1->addActions({ActParse, ActExecute, ActCancelExec});
    toolBar1->addSeparator();

    // Takes focus only by a click, so keyboard focus stays in the editor.
    CbxDatabases = new TDatabaseListBox(toolBar1);
    CbxDatabases->setObjectName(QStringLiteral("CbxDatabases"));
    CbxDatabases->setEditable(false);
    CbxDatabases->setFixedWidth(125);
    CbxDatabases->setFocusPolicy(Qt::ClickFocus);
    toolBar1->addWidget(CbxDatabases);
    connect(CbxDatabases, &TDatabaseListBox::DropDown, this, [this] {
        ReportErrors(this, [this] { CbxDatabasesDropDown(); });
    });
    // Also fires on changes made in code; those places hold a QSignalBlocker, so only a user's
    // choice reaches CbxDatabasesChange.
    connect(CbxDatabases, &QComboBox::currentIndexChanged, this, [this](int index) {
        ReportErrors(this, [this, index] { CbxDatabasesChange(index); });
    });

    toolBar1->addSeparator();
    toolBar1->addAction(idleButton("BtnTree", QStringLiteral("tree")));
    toolBar1->addAction(ActObjBrowser);
    toolBar1->addAction(idleButton("BtnSearchPage", QStringLiteral("search-page")));
    toolBar1->addAction(ActResultBox);
}

void TMainForm::CreateObjectBrowserPane()
{
    auto *splitter1 = new QSplitter(Qt::Horizontal, this);
    splitter1->setObjectName(QStringLiteral("Splitter1"));
    splitter1->setChildrenCollapsible(false);

    PnlObjectBrowser = new QWidget(splitter1);
    PnlObjectBrowser->setObjectName(QStringLiteral("PnlObjectBrowser"));
    auto *pane = new QVBoxLayout(PnlObjectBrowser);
    pane->setContentsMargins(0, 0, 0, 0);
    pane->setSpacing(0);

    auto *panel2 = new QWidget(PnlObjectBrowser);
    panel2->setObjectName(QStringLiteral("Panel2"));
    panel2->setFixedHeight(18);
    auto *strip = new QHBoxLayout(panel2);
    strip->setContentsMargins(8, 0, 1, 0);
    strip->addWidget(new QLabel(QStringLiteral("对象浏览器"), panel2));
    strip->addStretch();
    auto *btnHide = new QToolButton(panel2);
    btnHide->setObjectName(QStringLiteral("BtnHideObjectBrowser"));
    btnHide->setAutoRaise(true);
    btnHide->setFixedSize(17, 17);
    btnHide->setIconSize(QSize(10, 9));
    btnHide->setIcon(Icon(QStringLiteral("close-cross")));
    // The cross goes through the action (BtnHideObjectBrowserClick), so the pane and the action's
    // tick stay in step.
    connect(btnHide, &QToolButton::clicked, this, &TMainForm::BtnHideObjectBrowserClick);
    strip->addWidget(btnHide);
    pane->addWidget(panel2);

    FObjectsBrowser = new TObjectsBrowserPanel(PnlObjectBrowser, FCreateConnection);
    pane->addWidget(FObjectsBrowser, 1);

    FMdiArea = new QMdiArea(splitter1);
    FMdiArea->setObjectName(QStringLiteral("MdiArea"));
    FMdiArea->setBackground(palette().brush(QPalette::Dark));
    splitter1->addWidget(PnlObjectBrowser);
    splitter1->addWidget(FMdiArea);
    // On resize only the MDI area grows or shrinks; the browser keeps its width.
    splitter1->setStretchFactor(1, 1);
    // The browser starts 209 pixels wide and the MDI area takes the rest, e.g. a width of 1920
    // gives {209, 1711}; qMax keeps the second size at least 1.
    splitter1->setSizes({209, qMax(1, width() - 209)});
    setCentralWidget(splitter1);
}

TSqlQryFrm *TMainForm::ActiveQryFrm() const
{
    // The current child, also while a dialog or another program has the focus.
    QMdiSubWindow *sub = FMdiArea->currentSubWindow();
    // qobject_cast yields null when the child is not a TSqlQryFrm.
    return sub != nullptr ? qobject_cast<TSqlQryFrm *>(sub->widget()) : nullptr;
}

// False both with no active form and while the active form is executing.
bool TMainForm::IsActiveQueryIdle() const
{
    const TSqlQryFrm *form = ActiveQryFrm();
    return form != nullptr && !form->IsExecuting();
}

// Collapses a burst of events into one queued UpdateActions, e.g. a mouse move and a click in the
// same pass; UpdateActions clears the flag.
void TMainForm::ScheduleUpdate()
{
    if (FUpdatePending)
        return;
    FUpdatePending = true;
    QMetaObject::invokeMethod(this, &TMainForm::UpdateActions, Qt::QueuedConnection);
}

bool TMainForm::eventFilter(QObject *watched, QEvent *event)
{
    // A key may be a shortcut that runs an action within this very event: the states must be
    // current before Qt looks at them.
    // It goes to the focused widget first and then up its parents; one update is enough.
    QWidget *focused = QApplication::focusWidget();
    // With no focus widget every ShortcutOverride causes an update.
    if (event->type() == QEvent::ShortcutOverride && (focused == nullptr || watched == focused))
        UpdateActions();
    else if (IsInputEvent(event->type()))
        ScheduleUpdate();
    // The event is always passed on; the filter never consumes one.
    return QMainWindow::eventFilter(watched, event);
}

// The flag is cleared first, so a change made during this pass can schedule a new one. Each state
// is computed afresh and never depends on the previous pass.
void TMainForm::UpdateActions()
{
    FUpdatePending = false;
    ActNewUpdate();
    ActExecuteUpdate();
    ActCancelExecUpdate();
    ActObjBrowserUpdate();
    ActResultBoxUpdate();
    EditActionsUpdate();
    const bool anyChild = !FMdiArea->subWindowList().isEmpty();
    for (QAction *action : {WindowCascade1, WindowTileHorizontal1, WindowTileVertical1})
        action->setEnabled(anyChild);
    for (QAction *action : {ActDisConnect, ActAllDisConnect, ActPrint})
        action->setEnabled(false);
}

// Governs the four file actions, all of which need an active query form.
void TMainForm::ActNewUpdate()
{
    const bool active = ActiveQryFrm() != nullptr;
    for (QAction *action : {ActNew, ActOpen, ActSave, ActSaveAs})
        action->setEnabled(active);
}

// The database box is locked too, so the database cannot change while a query runs.
void TMainForm::ActExecuteUpdate()
{
    const bool idle = IsActiveQueryIdle();
    ActExecute->setEnabled(idle);
    ActParse->setEnabled(idle);
    CbxDatabases->setEnabled(idle);
}

// The null check matters: IsActiveQueryIdle is also false with no form, which alone would enable
// Cancel.
void TMainForm::ActCancelExecUpdate()
{
    ActCancelExec->setEnabled(ActiveQryFrm() != nullptr && !IsActiveQueryIdle());
}

// isHidden is used rather than isVisible, which is false for every child until the main window is
// shown.
void TMainForm::ActObjBrowserUpdate()
{
    ActObjBrowser->setChecked(!PnlObjectBrowser->isHidden());
}

// Unchecked when no query form is active.
void TMainForm::ActResultBoxUpdate()
{
    const TSqlQryFrm *form = ActiveQryFrm();
    ActResultBox->setChecked(form != nullptr && form->GetResultBoxVisible());
}

// With focus outside a text control, valid is false and every edit action is disabled. Copy needs
// only a selection, while cut and paste also need a writable control; paste uses the cached
// clipboard flag rather than reading the clipboard.
void TMainForm::EditActionsUpdate()
{
    const TTextControl control(QApplication::focusWidget());
    const bool valid = control.IsValid();
    const bool writable = valid && !control.IsReadOnly();
    const bool hasText = valid && control.HasText();
    const bool hasSelection = valid && control.HasSelection();
    EditUndo1->setEnabled(valid && control.CanUndo());
    EditCut1->setEnabled(writable && hasSelection);
    EditCopy1->setEnabled(hasSelection);
    EditPaste1->setEnabled(writable && FClipboardHasText);
    EditSelectAll1->setEnabled(hasText);
    SearchFind1->setEnabled(hasText);
    SearchReplace1->setEnabled(hasText);
    SearchFindNext1->setEnabled(hasText && FSearch.HasLastSearch());
}

// If SetConnection or prepare throws, deleting the sub-window also deletes the form it holds, and
// the exception goes on to the caller, so no half-set window stays in the area. The prompts
// factory is optional; without one the form gets null.
TSqlQryFrm *TMainForm::OpenQryFrm(const TConnectionRef &connection,
                                  const std::function<void(TSqlQryFrm *)> &prepare)
{
    auto *form = new TSqlQryFrm(this, nullptr, FCreatePrompts ? FCreatePrompts() : nullptr);
    QMdiSubWindow *sub = FMdiArea->addSubWindow(form);
    try {
        form->SetConnection(connection);
        if (prepare)
            prepare(form);
    } catch (...) {
        delete sub;
        throw;
    }
    sub->show();
    FMdiArea->setActiveSubWindow(sub);
    form->Editor()->setFocus();
    return form;
}

// A cancelled login does nothing. The browser entry gets the typed login values together with the
// names the new form reports.
void TMainForm::ActConnectExecute()
{
    TLoginFrm login(FCreateConnection);
    if (login.exec() != QDialog::Accepted)
        return;
    TSqlQryFrm *form = OpenQryFrm(login.GetConnection(), {});
    FObjectsBrowser->AddServer(QString::fromStdString(login.GetServerName()),
                               QString::fromStdString(login.GetUserName()),
                               QString::fromStdString(login.GetPassword()),
                               form->ServerName(),
                               form->UserName(),
                               login.IsSqlServerAuth());
}

// Opens a second connection with the active form's connection string; a failed Open throws before
// any window is made. The database is captured by reference, which holds because prepare runs
// inside OpenQryFrm.
void TMainForm::ActNewExecute()
{
    TSqlQryFrm *active = ActiveQryFrm();
    if (active == nullptr)
        return;
    TConnectionRef connection = FCreateConnection();
    connection->SetConnectionString(active->GetConnectionString());
    connection->Open();
    const QString database = active->Database();
    OpenQryFrm(connection, [&database](TSqlQryFrm *form) { form->ChangeDatabase(database); });
}

void TMainForm::ActObjBrowserExecute()
{
    // Toggles the pane; ActObjBrowserUpdate then sets the tick from the result.
    PnlObjectBrowser->setVisible(PnlObjectBrowser->isHidden());
}

void TMainForm::BtnHideObjectBrowserClick()
{
    ActObjBrowser->trigger();
}

void TMainForm::ActResultBoxExecute()
{
    if (TSqlQryFrm *form = ActiveQryFrm())
        form->ToggleResultBox();
}

void TMainForm::ActAboutExecute()
{
    TAboutBox about(FADOVersion);
    about.exec();
}

// Minimized windows keep their place. The bounds use integer division, so the pieces meet with no
// gap and the last one ends at the edge: three windows in a height of 100 get tops 0, 33 and 66
// and heights 33, 33 and 34. showNormal first undoes a maximized state so that the geometry
// applies.
void TMainForm::TileSubWindows(Qt::Orientation orientation)
{
    QList<QMdiSubWindow *> windows;
    for (QMdiSubWindow *sub : FMdiArea->subWindowList()) {
        if (!sub->isMinimized())
            windows.append(sub);
    }
    if (windows.isEmpty())
        return;
    const QRect area = FMdiArea->viewport()->rect();
    const int count = static_cast<int>(windows.size());
    for (int i = 0; i < count; ++i) {
        QMdiSubWindow *sub = windows[i];
        sub->showNormal();
        if (orientation == Qt::Vertical) {
            const int top = area.height() * i / count;
            sub->setGeometry(0, top, area.width(), area.height() * (i + 1) / count - top);
        } else {
            const int left = area.width() * i / count;
            sub->setGeometry(left, 0, area.width() * (i + 1) / count - left, area.height());
        }
    }
}

// Deleting an action also removes it from the menu, so the previous list after the separator is
// dropped before it is rebuilt. Entries read "&1 A", "&2 B" and so on, with the current window
// ticked; the QPointer skips a window closed while its entry still exists.
void TMainForm::FillWindowMenu()
{
    const QList<QAction *> entries = FWindowMenu->actions();
    for (qsizetype i = entries.indexOf(FWindowListStart) + 1; i < entries.size(); ++i)
        delete entries[i];
    const QList<QMdiSubWindow *> windows = FMdiArea->subWindowList();
    FWindowListStart->setVisible(!windows.isEmpty());
    for (int i = 0; i < windows.size(); ++i) {
        QMdiSubWindow *sub = windows[i];
        QAction *entry
            = FWindowMenu->addAction(QStringLiteral("&%1 %2").arg(i + 1).arg(sub->windowTitle()));
        entry->setCheckable(true);
        entry->setChecked(sub == FMdiArea->currentSubWindow());
        connect(entry, &QAction::triggered, this, [this, sub = QPointer<QMdiSubWindow>(sub)] {
            if (sub)
                FMdiArea->setActiveSubWindow(sub);
        });
    }
}

// The busy cursor covers the call to the server. Signals are blocked so refilling does not change
// the form's database. A nullopt keeps the old list. The form's database is matched ignoring case,
// and index -1 clears the selection.
void TMainForm::CbxDatabasesDropDown()
{
    TSqlQryFrm *form = ActiveQryFrm();
    if (form == nullptr)
        return;
    TBusyCursor busy;
    const std::optional<QStringList> databases = form->GetDatabases();
    const QSignalBlocker quiet(CbxDatabases);
    if (databases) {
        CbxDatabases->clear();
        CbxDatabases->addItems(*databases);
    }
    CbxDatabases->setCurrentIndex(CbxDatabases->findText(form->Database(), Qt::MatchFixedString));
}

// Index -1 comes from clearing the box and is ignored.
void TMainForm::CbxDatabasesChange(int index)
{
    TSqlQryFrm *form = ActiveQryFrm();
    if (form != nullptr && index >= 0)
        form->ChangeDatabase(CbxDatabases->itemText(index));
}

// An unknown name is appended so the box can show it even before the list has been loaded. Signals
// are blocked to avoid calling ChangeDatabase back on the form.
void TMainForm::SelectDatabase(const QString &name)
{
    const QSignalBlocker quiet(CbxDatabases);
    int index = CbxDatabases->findText(name, Qt::MatchFixedString);
    if (index < 0) {
        CbxDatabases->addItem(name);
        index = CbxDatabases->count() - 1;
    }
    CbxDatabases->setCurrentIndex(index);
}

// FLastSyncedQryFrm skips the work when the same form is activated again.
void TMainForm::WMQryFrmActivate()
{
    TSqlQryFrm *form = ActiveQryFrm();
    if (form == nullptr || form == FLastSyncedQryFrm)
        return;
    SelectDatabase(form->Database());
    FLastSyncedQryFrm = form;
}

void TMainForm::WMQryFrmDBChanged()
{
    if (TSqlQryFrm *form = ActiveQryFrm())
        SelectDatabase(form->Database());
}

// The box is cleared only when no query form remains active.
void TMainForm::WMQryFrmDestroy()
{
    if (ActiveQryFrm() != nullptr)
        return;
    const QSignalBlocker quiet(CbxDatabases);
    CbxDatabases->clear();
}

// The three custom query-form events are consumed here: their handler runs inside ReportErrors,
// and a refresh is queued because the active form or its database may have changed.
bool TMainForm::event(QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type == WM_QRYFRM_ACTIVATE || type == WM_QRYFRM_DESTROY || type == WM_QRYFRM_DBCHANGED) {
        ReportErrors(this, [this, type] {
            if (type == WM_QRYFRM_ACTIVATE)
                WMQryFrmActivate();
            else if (type == WM_QRYFRM_DESTROY)
                WMQryFrmDestroy();
            else
                WMQryFrmDBChanged();
        });
        ScheduleUpdate();
        return true;
    }
    return QMainWindow::event(event);
}

// Forms are asked in the area's order; the first refusal ignores the close, leaving later forms
// unasked and earlier ones open.
void TMainForm::closeEvent(QCloseEvent *event)
{
    for (QMdiSubWindow *sub : FMdiArea->subWindowList()) {
        auto *form = qobject_cast<TSqlQryFrm *>(sub->widget());
        // A close check that fails (a save that raised) counts as a refusal.
        bool mayClose = false;
        ReportErrors(this, [&] { mayClose = form == nullptr || form->FormCloseQuery(); });
        if (!mayClose) {
            event->ignore();
            return;
        }
    }
    event->accept();
}
