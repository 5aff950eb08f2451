#pragma once

// The query window: an editor, a result pane with a page of result grids and a page of
// messages, and a status line, over one connection of its own. The main window creates it,
// puts it into a QMdiSubWindow, hands it an open connection with SetConnection and calls its
// operations on the user-interface thread. Closing it (close(), also through its sub-window)
// runs the close check; the window posts WM_QRYFRM_ACTIVATE itself when its sub-window
// becomes the active one.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "db/DbAccess.h"
#include "query/ExecuteThread.h"
#include "query/QryFrmPrompts.h"
#include "query/ScriptFile.h"

class QLabel;
class QMdiSubWindow;
class QMenu;
class QPlainTextEdit;
class QStatusBar;
class QTabWidget;
class TDataGrid;
class TDragHandle;
class TResultStack;

class TSqlQryFrm : public QWidget, private TExecuteThreadOwner
{
    Q_OBJECT

public:
    // mainForm receives the window's notifications (WM_QRYFRM_*); it may be null. prompts asks
    // the user; without one the window uses the real message boxes and file dialogs.
    explicit TSqlQryFrm(QObject *mainForm,
                        QWidget *parent = nullptr,
                        std::unique_ptr<TQryFrmPrompts> prompts = nullptr);
    // Cancels a run in progress and waits for its end, then posts WM_QRYFRM_DESTROY.
    ~TSqlQryFrm() override;

    // --- connection and database (never while executing) ---
    // Takes over an open connection and reads the server's name, the login and the current
    // database; names the window "无标题N". Throws on failure; the caller then frees the window.
    // The caller shows the window.
    void SetConnection(TConnectionRef connection);
    // The databases the login may use, or none when the listing returned no result set.
    // Throws EAbort (server message in the message pane) when a statement fails.
    std::optional<QStringList> GetDatabases();
    // Switches the connection to the database; on failure FDatabase and the caption stay.
    void ChangeDatabase(const QString &name);
    // The connection's string (it may carry the password: keep it in memory only), or "".
    std::string GetConnectionString() const;
    // The window's own statements: a failure puts the server's message into the message pane
    // and throws EAbort.
    long ExecCommand(const std::string &sql);
    std::unique_ptr<TDbRecordset> OpenRecordset(const std::string &sql);

    // --- running ---
    void ExecuteSql();
    void ParseSql();
    void CancelExec();
    void ToggleResultBox();
    bool GetResultBoxVisible() const;
    // Copies the focused grid's selection to the clipboard; does nothing elsewhere.
    void MnCopyGridTextClick();

    // --- files and closing ---
    // Modified text is offered for saving first. File errors throw EScriptFileError and leave
    // the window as it was; a save never destroys the old file.
    void OpenFile();
    // False when the user cancelled the save dialog; a successful save clears the modified mark.
    bool SaveFile();
    bool SaveFileAs();
    // The close check: the cancel, transaction and save questions. True: the window may close.
    bool FormCloseQuery();

    // --- state the main window reads ---
    bool IsExecuting() const { return FExecuting; }
    const QString &Database() const { return FDatabase; }
    const QString &ServerName() const { return FServerName; }
    const QString &UserName() const { return FUserName; }
    const QString &FileName() const { return FFileName; }
    bool IsModified() const;
    QPlainTextEdit *Editor() const { return MoSql; }
    QPlainTextEdit *MessagePane() const { return MoMsg; }
    QString StatusText() const;
    // True while the grids page, false while the messages page is in front.
    bool GridsPageShown() const;
    QList<TDataGrid *> ResultGrids() const;

signals:
    // A run's completion handler has finished (the window is idle again).
    void ExecutionFinished();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void ReleaseThread(TExecuteThread *thread) override;
    void FormActivate();
    void ExecuteThreadTerminate(TExecuteThread &thread);
    void ClearResults();
    void ShowResults(std::vector<std::unique_ptr<TRowDataList>> results);
    void RefreshDatabase();
    void UpdateCaption();
    void AddMessage(const QString &text);
    void SetStatusText(const QString &text);
    void CheckProviderError();
    void ResetConnectionOptions();
    void PnlMainResize();
    void Splitter1Moved(int delta);
    void LayoutMain();
    // The editor's text with CR LF breaks, as it is saved and run.
    QString EditorText() const;
    QString ScriptToRun() const;
    void WriteScript(const QString &path);
    // The save question for modified text; true when the caller may go on.
    bool SaveChangesFirst();
    QString FirstValue(const char *sql);
    void WaitForRunEnd();
    void HookSubWindowActivation();

    TConnectionRef FConnection;
    QString FDatabase;
    QString FFileName;
    bool FExecuting = false;
    TExecuteThread *FExecuteThread = nullptr;
    bool FParseOnly = false;
    bool FConnectionLost = false;
    QString FServerName;
    QString FUserName;
    double FResultRatio = 0.5;
    // Encoding the script was read in; written back the same way.
    TScriptEncoding FEncoding = TScriptEncoding::Utf8;
    bool FHasOwnFile = false;

    QObject *FMainForm;
    std::unique_ptr<TQryFrmPrompts> FPrompts;
    QStatusBar *SBar;
    QWidget *PnlMain;
    QPlainTextEdit *MoSql;
    TDragHandle *Splitter1;
    QTabWidget *Pgc1;
    TResultStack *SbxResult;
    QPlainTextEdit *MoMsg;
    QMenu *GridMenu;
    QLabel *FStatusLabel;
    int FPgc1Height = 0;
    QMdiSubWindow *FSubWindow = nullptr;
};
