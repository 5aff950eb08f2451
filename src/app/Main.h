#pragma once

// The main window: the frame of the query windows, the object browser pane, the menus and the
// toolbar with the database list. Its actions dispatch to the active query window and follow
// its state; its own logic is connecting, opening a further window on the active login, the
// database list and the object browser pane.

#include <functional>
#include <memory>
#include <string>

#include <QComboBox>
#include <QMainWindow>
#include <QPointer>

#include "app/FindReplace.h"
#include "db/DbAccess.h"
#include "query/QryFrmPrompts.h"

class QAction;
class QMdiArea;
class QMenu;
class TObjectsBrowserPanel;
class TSqlQryFrm;

// The toolbar's database list; it says when the user is about to open it.
class TDatabaseListBox final : public QComboBox
{
    Q_OBJECT

public:
    using QComboBox::QComboBox;

    void showPopup() override;

signals:
    void DropDown();
};

class TMainForm final : public QMainWindow
{
    Q_OBJECT

public:
    using TConnectionFactory = std::function<TConnectionRef()>;
    using TPromptsFactory = std::function<std::unique_ptr<TQryFrmPrompts>()>;

    // `createConnection` makes every connection object of the program (login dialog, New,
    // object browser); `createPrompts` gives each new query window its way of asking the user
    // (empty: the real message boxes and file dialogs).
    explicit TMainForm(TConnectionFactory createConnection = &CreateConnection,
                       TPromptsFactory createPrompts = {});
    ~TMainForm() override;

    const std::string &ADOVersion() const { return FADOVersion; }
    // The active query window, or null.
    TSqlQryFrm *ActiveQryFrm() const;
    // Works out every action's enabled and ticked state; runs when the program becomes idle
    // after input and before an action runs.
    void UpdateActions();

    void ActConnectExecute();
    void ActNewExecute();
    void ActObjBrowserExecute();
    void ActResultBoxExecute();
    void ActAboutExecute();

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void FormCreate();
    void CreateActions();
    void CreateMenus();
    void CreateToolBar();
    void CreateObjectBrowserPane();
    QAction *NewAction(const char *name,
                       const QString &caption,
                       const QString &icon = {},
                       const QKeySequence &shortcut = {});
    // Runs `handler` when `action` triggers, after the states were worked out again, and only
    // if the action is still enabled; errors go to the standard error box.
    void Bind(QAction *action, std::function<void()> handler);
    void ScheduleUpdate();

    // Opens a query window on an open connection and brings it to the front; a failure frees
    // the window again and goes on to the caller.
    TSqlQryFrm *OpenQryFrm(const TConnectionRef &connection,
                           const std::function<void(TSqlQryFrm *)> &prepare);
    bool IsActiveQueryIdle() const;
    void TileSubWindows(Qt::Orientation orientation);
    void FillWindowMenu();

    void ActNewUpdate();
    void ActExecuteUpdate();
    void ActCancelExecUpdate();
    void ActObjBrowserUpdate();
    void ActResultBoxUpdate();
    void EditActionsUpdate();
    void BtnHideObjectBrowserClick();

    void CbxDatabasesDropDown();
    void CbxDatabasesChange(int index);
    void WMQryFrmActivate();
    void WMQryFrmDestroy();
    void WMQryFrmDBChanged();
    // Selects the entry matching `name` (case-insensitive, whole entry), adding it if missing.
    void SelectDatabase(const QString &name);

    TConnectionFactory FCreateConnection;
    TPromptsFactory FCreatePrompts;
    std::string FADOVersion;
    TObjectsBrowserPanel *FObjectsBrowser = nullptr;
    QPointer<TSqlQryFrm> FLastSyncedQryFrm;
    bool FUpdatePending = false;
    bool FClipboardHasText = false;
    TTextSearch FSearch;
    TSearchDialog *FFindDialog = nullptr;
    TSearchDialog *FReplaceDialog = nullptr;

    QMdiArea *FMdiArea = nullptr;
    QWidget *PnlObjectBrowser = nullptr;
    TDatabaseListBox *CbxDatabases = nullptr;
    QMenu *FWindowMenu = nullptr;
    QAction *FWindowListStart = nullptr;

    QAction *ActConnect = nullptr;
    QAction *ActDisConnect = nullptr;
    QAction *ActAllDisConnect = nullptr;
    QAction *ActNew = nullptr;
    QAction *ActOpen = nullptr;
    QAction *ActSave = nullptr;
    QAction *ActSaveAs = nullptr;
    QAction *ActPrint = nullptr;
    QAction *ActQuit = nullptr;
    QAction *EditUndo1 = nullptr;
    QAction *EditCut1 = nullptr;
    QAction *EditCopy1 = nullptr;
    QAction *EditPaste1 = nullptr;
    QAction *EditSelectAll1 = nullptr;
    QAction *SearchFind1 = nullptr;
    QAction *SearchFindNext1 = nullptr;
    QAction *SearchReplace1 = nullptr;
    QAction *ActExecute = nullptr;
    QAction *ActParse = nullptr;
    QAction *ActCancelExec = nullptr;
    QAction *ActObjBrowser = nullptr;
    QAction *ActResultBox = nullptr;
    QAction *WindowCascade1 = nullptr;
    QAction *WindowTileHorizontal1 = nullptr;
    QAction *WindowTileVertical1 = nullptr;
    QAction *ActAbout = nullptr;
};
