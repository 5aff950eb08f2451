/*
 * A query window: an SQL editor above a tabbed pane of result grids and messages, split by a drag
 * handle, with a status bar below. SetConnection binds the window to a connection and fills the
 * caption. ExecuteSql hands the editor's script to a self-deleting TExecuteThread, and
 * ExecuteThreadTerminate fills the panes from the finished thread through PresentRun. FExecuting
 * and FExecuteThread track a run across these calls; cancelling, closing and the destructor all
 * check them or wait on them. Opening and saving go through the script-file functions and the
 * injected prompts, which default to dialogs.
 */
#include "query/SqlQry.h"

#include <algorithm>

#include <QClipboard>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

#include "db/Pub.h"
#include "query/DragHandle.h"
#include "query/QryFrmEvents.h"
#include "query/QueryWindowText.h"
#include "query/ResultStack.h"
#include "query/RunPresentation.h"
#include "query/SilentAbort.h"
#include "results/DataGrid.h"

namespace {

// Numbers the untitled windows across the process; never reused, so a closed window's number
// is not given again.
int UntitledCount = 1;

// Splitter height in pixels; LayoutMain and Splitter1Moved subtract it from the panel height.
constexpr int Splitter1Height = 3;
const QString CrLf = QStringLiteral("\r\n");

QFont EditorFont()
{
    // Uses Courier New when it is installed, otherwise the system fixed-width font; either way at
    // 12 points.
    const QString courier = QStringLiteral("Courier New");
    QFont font = QFontDatabase::families().contains(courier)
                     ? QFont(courier)
                     : QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(12);
    return font;
}

// The editor shows its selection in the same colours when another control has the focus.
void KeepSelectionVisible(QPlainTextEdit *editor)
{
    QPalette palette = editor->palette();
    // Copies the Active colours of both roles into the Inactive group.
    for (const auto role : {QPalette::Highlight, QPalette::HighlightedText})
        palette.setColor(QPalette::Inactive, role, palette.color(QPalette::Active, role));
    editor->setPalette(palette);
}

QString ToEditorBreaks(QString text)
{
    // The editor works with LF breaks, so CR LF pairs from files and messages become single breaks
    // before display.
    return text.replace(CrLf, QStringLiteral("\n"));
}

} // namespace

TSqlQryFrm::TSqlQryFrm(QObject *mainForm, QWidget *parent, std::unique_ptr<TQryFrmPrompts> prompts)
    : QWidget(parent)
    , FMainForm(mainForm)
    , FPrompts(prompts ? std::move(prompts) : std::make_unique<TDialogPrompts>())
{
    setWindowTitle(QStringLiteral("查询"));
    resize(579, 407);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    PnlMain = new QWidget(this);
    // PnlMain's children are placed by hand rather than by a layout, so the filter catches the
    // panel's resizes and re-runs PnlMainResize.
    PnlMain->installEventFilter(this);
    layout->addWidget(PnlMain, 1);

    SBar = new QStatusBar(this);
    FStatusLabel = new QLabel(SBar);
    SBar->addWidget(FStatusLabel, 1);
    layout->addWidget(SBar);

    MoSql = new QPlainTextEdit(PnlMain);
    MoSql->setFont(EditorFont());
    MoSql->setLineWrapMode(QPlainTextEdit::NoWrap);
    MoSql->setTabChangesFocus(false);
    KeepSelectionVisible(MoSql);

    Splitter1 = new TDragHandle(Splitter1Height, PnlMain);
    connect(Splitter1, &TDragHandle::Dragged, this, &TSqlQryFrm::Splitter1Moved);

    Pgc1 = new QTabWidget(PnlMain);
    Pgc1->setTabPosition(QTabWidget::South);
    SbxResult = new TResultStack(Pgc1);
    Pgc1->addTab(SbxResult, QStringLiteral("网格"));
    MoMsg = new QPlainTextEdit(Pgc1);
    MoMsg->setLineWrapMode(QPlainTextEdit::NoWrap);
    Pgc1->addTab(MoMsg, QStringLiteral("消息"));

    GridMenu = new QMenu(this);
    QAction *copy = GridMenu->addAction(QStringLiteral("复制"));
    connect(copy, &QAction::triggered, this, &TSqlQryFrm::MnCopyGridTextClick);

    setFocusProxy(MoSql);
    SetStatusText(QStringLiteral("就绪"));
    // Lays out with the default ratio before any connection is set.
    PnlMainResize();
}

TSqlQryFrm::~TSqlQryFrm()
{
    // The run's last calls come into this window, so the window outlives the run, also when
    // the application is quitting (the close check's wait then gives up early).
    if (FExecuting) {
        // Cancels the run, then pumps events until ExecuteThreadTerminate clears FExecuting;
        // WaitForMoreEvents keeps this loop from spinning idle.
        CancelExec();
        while (FExecuting)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    PostQryFrmEvent(FMainForm, WM_QRYFRM_DESTROY);
}

// ---------------------------------------------------------------- connection and database

void TSqlQryFrm::SetConnection(TConnectionRef connection)
{
    FConnection = std::move(connection);
    // A failure in either name query throws EAbort out of SetConnection before the caption is set.
    FDatabase = QString::fromStdString(FConnection->DefaultDatabase());
    FServerName = FirstValue(ServerNameQuery);
    FUserName = FirstValue(LoginNameQuery);
    // The window takes the current untitled number and then advances the counter, so successive
    // windows get 1, 2, 3 and so on.
    FFileName = UntitledName(UntitledCount);
    UpdateCaption();
    ++UntitledCount;
    FResultRatio = 0.5;
    PnlMainResize();
}

QString TSqlQryFrm::FirstValue(const char *sql)
{
    const std::unique_ptr<TDbRecordset> recordset = OpenRecordset(sql);
    // A missing, closed or empty recordset, or one without columns, gives an empty string, and so
    // does a NULL first value.
    if (!recordset || !recordset->IsOpen() || recordset->Eof() || recordset->FieldCount() == 0)
        return {};
    const TDbValue value = recordset->Value(0);
    return value.IsNull() ? QString() : QString::fromStdString(value.AsString());
}

long TSqlQryFrm::ExecCommand(const std::string &sql)
{
    if (!FConnection)
        throw EDbError("没有连接");
    // Stays -1 unless ExecuteChecked fills it in.
    long recordsAffected = -1;
    std::unique_ptr<TDbRecordset> dropped;
    // A negative result means the provider reported an error; CheckProviderError then throws.
    if (FConnection->ExecuteChecked(sql, adExecuteNoRecords, &dropped, &recordsAffected) < 0)
        CheckProviderError();
    return recordsAffected;
}

std::unique_ptr<TDbRecordset> TSqlQryFrm::OpenRecordset(const std::string &sql)
{
    if (!FConnection)
        throw EDbError("没有连接");
    std::unique_ptr<TDbRecordset> recordset;
    if (FConnection->ExecuteChecked(sql, adOptionUnspecified, &recordset) < 0)
        CheckProviderError();
    return recordset;
}

void TSqlQryFrm::CheckProviderError()
{
    std::string text;
    // The provider's errors go to the message pane as text. The lost-connection status is kept so
    // the next ExecuteSql closes the connection first.
    const TProviderErrorStatus status = GetProviderErrors(*FConnection, text);
    if (!text.empty())
        AddMessage(QString::fromStdString(text));
    FConnectionLost = status == esConnectionLost;
    // Always throws EAbort, because the reason already stands in the message pane.
    throw EAbort();
}

void TSqlQryFrm::ResetConnectionOptions()
{
    for (const char *statement : OptionResetStatements)
        ExecCommand(statement);
}

std::optional<QStringList> TSqlQryFrm::GetDatabases()
{
    // Resets the options first, because options left on by a script would otherwise spoil the list
    // query.
    ResetConnectionOptions();
    const std::unique_ptr<TDbRecordset> recordset = OpenRecordset(DatabaseListQuery);
    if (!recordset || !recordset->IsOpen())
        return std::nullopt;
    const int column = recordset->FieldIndex(DatabaseListColumn);
    // A recordset without a dbname column is an error here, not an empty list.
    if (column < 0)
        throw EDbError(std::string("Column not found: ") + DatabaseListColumn);
    QStringList names;
    while (!recordset->Eof()) {
        names.append(QString::fromStdString(recordset->Value(column).AsString()));
        recordset->MoveNext();
    }
    return names;
}

void TSqlQryFrm::ChangeDatabase(const QString &name)
{
    ResetConnectionOptions();
    // FDatabase and the caption change only if the statement succeeds, since ExecCommand throws
    // otherwise.
    ExecCommand(UseDatabaseStatement(name.toStdString()));
    FDatabase = name;
    UpdateCaption();
}

std::string TSqlQryFrm::GetConnectionString() const
{
    return FConnection ? FConnection->GetConnectionString() : std::string();
}

// ---------------------------------------------------------------- running

QString TSqlQryFrm::EditorText() const
{
    // Block by block, so that the text is exactly what the editor holds (no blank or other
    // character is replaced on the way).
    QString text;
    for (QTextBlock block = MoSql->document()->begin(); block.isValid(); block = block.next()) {
        // Puts CR LF before every block except the first, so N blocks get N-1 breaks; a document
        // ending in an empty block therefore ends in CR LF.
        if (block != MoSql->document()->begin())
            text += CrLf;
        text += block.text();
    }
    return text;
}

QString TSqlQryFrm::ScriptToRun() const
{
    const QTextCursor cursor = MoSql->textCursor();
    if (!cursor.hasSelection())
        return EditorText();
    // selectedText marks line breaks with U+2029; these become CR LF, matching EditorText.
    return cursor.selectedText().replace(QChar::ParagraphSeparator, CrLf);
}

void TSqlQryFrm::ExecuteSql()
{
    // Nothing starts while a run is active, without a connection, or with an empty editor.
    if (FExecuting || !FConnection || MoSql->document()->isEmpty())
        return;
    const QString script = ScriptToRun();
    ClearResults();
    // A connection that was lost but still reports itself open is closed before the run. This
    // close may throw, which ParseSql catches.
    if (FConnectionLost && FConnection && IsConnectionOpen(*FConnection)) {
        FConnection->Close();
        FConnectionLost = false;
    }
    SetStatusText(QStringLiteral("正在执行批查询..."));

    auto *thread = new TExecuteThread;
    FExecuteThread = thread;
    // The thread deletes itself when it is done. The terminate callback clears FExecuteThread, so
    // the pointer is never kept past that point.
    thread->SetFreeOnTerminate(true);
    thread->SetOnTerminate([this](TExecuteThread &finished) { ExecuteThreadTerminate(finished); });
    thread->SetConnection(FConnection);
    thread->SetQueryForm(this);
    thread->SetScript(script.toStdString());
    thread->SetParseOnly(FParseOnly);
    // The flag is set before start, so it is already on whenever the thread can finish and clear
    // it.
    FExecuting = true;
    thread->start();
}

void TSqlQryFrm::ParseSql()
{
    if (FExecuting)
        return;
    // ExecuteSql reads FParseOnly only while setting up the thread, so the flag is needed just for
    // this call and is reset right after.
    FParseOnly = true;
    try {
        ExecuteSql();
    } catch (const std::exception &) {
        // A lost connection that cannot be closed: parsing just does not start.
    }
    FParseOnly = false;
}

void TSqlQryFrm::CancelExec()
{
    // Without a thread, either nothing is running or the run has already finished, so there is
    // nothing to cancel.
    if (FExecuteThread == nullptr)
        return;
    FExecuteThread->Cancel();
    SetStatusText(QStringLiteral("正在取消批查询, 请等待..."));
}

void TSqlQryFrm::ReleaseThread(TExecuteThread *)
{
    FExecuteThread = nullptr;
}

void TSqlQryFrm::ExecuteThreadTerminate(TExecuteThread &thread)
{
    // Clearing FExecuting ends the destructor's wait directly. WaitForRunEnd's wait ends through
    // the ExecutionFinished signal emitted at the end of this method.
    FExecuting = false;
    FExecuteThread = nullptr;
    FConnectionLost = thread.ConnectionLost();
    // The script may have switched databases, so the caption takes the connection's current one.
    RefreshDatabase();
    UpdateCaption();

    const TRunPresentation presentation = PresentRun(thread);
    MoMsg->setPlainText(QString::fromStdString(presentation.MessageText("\n")));
    ShowResults(thread.TakeResults());
    SetStatusText(QString::fromStdString(presentation.StatusText));
    // With exactly one grid, ArrangeResults does nothing; FillWithSingleGrid below lays that grid
    // out instead.
    SbxResult->ArrangeResults();

    // ControlCount counts each grid together with its handle, so 0 means no grids and 2 means
    // exactly one grid.
    if (SbxResult->ControlCount() == 0 || presentation.FirstPage == rpMessages)
        Pgc1->setCurrentWidget(MoMsg);
    else
        Pgc1->setCurrentWidget(SbxResult);
    if (SbxResult->ControlCount() == 2)
        SbxResult->FillWithSingleGrid();
    emit ExecutionFinished();
}

void TSqlQryFrm::ClearResults()
{
    Pgc1->setCurrentWidget(SbxResult);
    SbxResult->Clear();
    MoMsg->clear();
}

void TSqlQryFrm::ShowResults(std::vector<std::unique_ptr<TRowDataList>> results)
{
    // Each grid starts at the visible width and the default height; the stack then gives it its
    // final geometry.
    const int width = SbxResult->maximumViewportSize().width();
    for (std::unique_ptr<TRowDataList> &list : results) {
        auto *grid = new TDataGrid;
        grid->resize(width, TResultStack::GridHeight);
        grid->SetFlat(true);
        grid->setContextMenuPolicy(Qt::CustomContextMenu);
        // The menu pops up at the click point in the grid's viewport, mapped to global
        // coordinates.
        connect(grid, &QWidget::customContextMenuRequested, this, [this, grid](const QPoint &pos) {
            GridMenu->popup(grid->viewport()->mapToGlobal(pos));
        });
        grid->SetRowData(std::move(list));
        SbxResult->AddGrid(grid);
    }
}

void TSqlQryFrm::RefreshDatabase()
{
    // Without an open connection this returns early, leaving the database name as it was.
    if (!FConnection || !IsConnectionOpen(*FConnection))
        return;
    FDatabase = QString::fromStdString(FConnection->DefaultDatabase());
    PostQryFrmEvent(FMainForm, WM_QRYFRM_DBCHANGED);
}

void TSqlQryFrm::UpdateCaption()
{
    setWindowTitle(QueryCaption(FServerName, FDatabase, FUserName, FFileName));
}

void TSqlQryFrm::AddMessage(const QString &text)
{
    MoMsg->appendPlainText(ToEditorBreaks(text));
}

void TSqlQryFrm::SetStatusText(const QString &text)
{
    FStatusLabel->setText(text);
}

QString TSqlQryFrm::StatusText() const
{
    return FStatusLabel->text();
}

bool TSqlQryFrm::GridsPageShown() const
{
    return Pgc1->currentWidget() == SbxResult;
}

QList<TDataGrid *> TSqlQryFrm::ResultGrids() const
{
    return SbxResult->Grids();
}

// ---------------------------------------------------------------- result pane

void TSqlQryFrm::PnlMainResize()
{
    // A zero ratio falls back to half; a ratio is zero after the pane has been dragged to nothing.
    if (FResultRatio == 0)
        FResultRatio = 0.5;
    // The pane keeps its share of the panel: a ratio of 0.5 in a 407-pixel panel gives 203.5,
    // which is rounded to the even 204.
    FPgc1Height = ResultPaneHeight(PnlMain->height(), FResultRatio);
    LayoutMain();
}

void TSqlQryFrm::Splitter1Moved(int delta)
{
    const int height = PnlMain->height();
    // Dragging down (a positive delta) shrinks the pane, which stays between 0 and the panel
    // height minus the splitter. For example, a 200-pixel pane in a 400-pixel panel dragged by 250
    // clamps to 0.
    FPgc1Height = std::clamp(FPgc1Height - delta, 0, std::max(0, height - Splitter1Height));
    LayoutMain();
    if (height > 0)
        FResultRatio = static_cast<double>(FPgc1Height) / height;
}

void TSqlQryFrm::LayoutMain()
{
    const int width = PnlMain->width();
    const int height = PnlMain->height();
    if (Pgc1->isHidden()) {
        MoSql->setGeometry(0, 0, width, height);
        return;
    }
    // Clamped again here, because the panel may have shrunk since FPgc1Height was set.
    const int pane = std::clamp(FPgc1Height, 0, std::max(0, height - Splitter1Height));
    // The pane sits at the bottom, the splitter just above it, and the editor takes the rest at
    // the top.
    Pgc1->setGeometry(0, height - pane, width, pane);
    Splitter1->setGeometry(0, height - pane - Splitter1Height, width, Splitter1Height);
    MoSql->setGeometry(0, 0, width, std::max(0, height - pane - Splitter1Height));
}

void TSqlQryFrm::ToggleResultBox()
{
    const bool visible = Pgc1->isHidden();
    Pgc1->setVisible(visible);
    Splitter1->setVisible(visible);
    LayoutMain();
}

bool TSqlQryFrm::GetResultBoxVisible() const
{
    return !Pgc1->isHidden();
}

void TSqlQryFrm::MnCopyGridTextClick()
{
    // Uses the focused widget, so nothing is copied unless a grid has the focus.
    const auto *grid = qobject_cast<const TDataGrid *>(focusWidget());
    if (grid != nullptr)
        QGuiApplication::clipboard()->setText(GridSelectionText(*grid));
}

// ---------------------------------------------------------------- files and closing

bool TSqlQryFrm::IsModified() const
{
    return MoSql->document()->isModified();
}

void TSqlQryFrm::OpenFile()
{
    // Choosing Cancel, or a save that fails, stops the open.
    if (!SaveChangesFirst())
        return;
    const QString path = FPrompts->GetOpenFileName(this);
    if (path.isEmpty())
        return;
    // Throws EScriptFileError on failure, leaving the editor and file name unchanged.
    const TScript script = ReadScriptFile(path);
    MoSql->setPlainText(ToEditorBreaks(script.Text));
    // Setting the text marks the document modified, so the flag is cleared to treat the loaded
    // file as unchanged.
    MoSql->document()->setModified(false);
    // The encoding is kept so a later save writes the file back in the same encoding.
    FEncoding = script.Encoding;
    FFileName = path;
    FHasOwnFile = true;
    UpdateCaption();
}

bool TSqlQryFrm::SaveFile()
{
    // An untitled window, or one whose file has since been deleted, asks for a new name.
    if (!FHasOwnFile || !QFileInfo::exists(FFileName))
        return SaveFileAs();
    if (IsModified())
        WriteScript(FFileName);
    return true;
}

bool TSqlQryFrm::SaveFileAs()
{
    const QString path = FPrompts->GetSaveFileName(this);
    if (path.isEmpty())
        return false;
    WriteScript(path);
    // The name and caption change only after the write has succeeded, since WriteScript throws
    // otherwise.
    FFileName = path;
    FHasOwnFile = true;
    UpdateCaption();
    return true;
}

void TSqlQryFrm::WriteScript(const QString &path)
{
    // Writes the editor text with CR LF breaks, in the encoding the file was read in (UTF-8 for a
    // new window).
    WriteScriptFile(path, EditorText(), FEncoding);
    MoSql->document()->setModified(false);
}

bool TSqlQryFrm::SaveChangesFirst()
{
    if (!IsModified())
        return true;
    // Yes saves, possibly through Save As, where choosing no name also cancels; No discards the
    // changes; Cancel keeps the window as it is.
    switch (FPrompts->AskYesNoCancel(this, SaveChangesQuestion(FFileName))) {
    case TQryFrmPrompts::Yes:
        return SaveFile();
    case TQryFrmPrompts::No:
        return true;
    case TQryFrmPrompts::Cancel:
        break;
    }
    return false;
}

void TSqlQryFrm::WaitForRunEnd()
{
    // The worker's last act is a blocking call into this thread, so the wait must keep
    // dispatching events. Quitting the application ends every event loop, this one too.
    QEventLoop loop;
    // Connected before exec; the signal can only arrive through this loop's event processing, so
    // it cannot be missed.
    connect(this, &TSqlQryFrm::ExecutionFinished, &loop, &QEventLoop::quit);
    // No wait while the application is closing down.
    if (FExecuting && !QCoreApplication::closingDown())
        loop.exec();
}

bool TSqlQryFrm::FormCloseQuery()
{
    if (FExecuting) {
        // Any answer but Yes keeps the window open and the run going.
        if (FPrompts->AskYesNoCancel(this, CancelQueryQuestion()) != TQryFrmPrompts::Yes)
            return false;
        CancelExec();
        WaitForRunEnd();
    }

    // Never on a connection that a run still uses (the application quit during the wait).
    if (!FExecuting && FConnection) {
        try {
            int tranCount = 0;
            {
                // Scoped so the recordset is released before the commit or rollback runs on the
                // same connection.
                const std::unique_ptr<TDbRecordset> recordset = OpenRecordset(TranCountQuery);
                if (recordset && recordset->IsOpen() && !recordset->Eof())
                    tranCount = static_cast<int>(recordset->Value(0).AsInteger());
            }
            if (tranCount > 0) {
                // Yes commits, No rolls back, and Cancel keeps the window open.
                switch (FPrompts->AskYesNoCancel(this, UncommittedTransactionsQuestion())) {
                case TQryFrmPrompts::Yes:
                    ExecCommand(CommitTranStatement);
                    break;
                case TQryFrmPrompts::No:
                    ExecCommand(RollbackTranStatement);
                    break;
                case TQryFrmPrompts::Cancel:
                    return false;
                }
            }
        } catch (const std::exception &) {
            // A closed or broken connection, or a failed commit or rollback: the server's
            // reason is in the message pane and closing goes on.
        }
    }

    // Unsaved editor changes are asked about last, after the transactions.
    return SaveChangesFirst();
}

void TSqlQryFrm::closeEvent(QCloseEvent *event)
{
    bool mayClose = false;
    try {
        // EAbort is swallowed silently because its reason is already in the message pane. Any
        // other exception is reported. Either way the window stays open.
        mayClose = FormCloseQuery();
    } catch (const EAbort &) {
    } catch (const std::exception &error) {
        FPrompts->ReportError(this, QString::fromUtf8(error.what()));
    }
    if (mayClose)
        event->accept();
    else
        event->ignore();
}

// ---------------------------------------------------------------- activation

void TSqlQryFrm::FormActivate()
{
    PostQryFrmEvent(FMainForm, WM_QRYFRM_ACTIVATE);
}

void TSqlQryFrm::HookSubWindowActivation()
{
    auto *subWindow = qobject_cast<QMdiSubWindow *>(parentWidget());
    // Runs on every parent change and does nothing when the sub-window is unchanged.
    if (subWindow == FSubWindow)
        return;
    if (FSubWindow != nullptr)
        disconnect(FSubWindow, nullptr, this, nullptr);
    FSubWindow = subWindow;
    if (subWindow == nullptr)
        return;
    connect(subWindow,
            &QMdiSubWindow::windowStateChanged,
            this,
            [this](Qt::WindowStates before, Qt::WindowStates now) {
                // Only a change into the active state counts, not every state change while the
                // window is already active.
                if (now.testFlag(Qt::WindowActive) && !before.testFlag(Qt::WindowActive))
                    FormActivate();
            });
    // Forgets a destroyed sub-window so it is never disconnected later.
    connect(subWindow, &QObject::destroyed, this, [this] { FSubWindow = nullptr; });
}

bool TSqlQryFrm::event(QEvent *event)
{
    if (event->type() == QEvent::ParentChange)
        HookSubWindowActivation();
    return QWidget::event(event);
}

bool TSqlQryFrm::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == PnlMain && event->type() == QEvent::Resize)
        PnlMainResize();
    return QWidget::eventFilter(watched, event);
}
