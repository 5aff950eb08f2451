// The query window over the scripted fake connection: which page a run shows and what the
// message pane and status line say, cancelling, a run after a lost connection, the close
// questions with scripted answers, and script files.

#include <csignal>

#include <sys/resource.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStringEncoder>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include "FakeDb.h"
#include "ScriptedPrompts.h"
#include "query/QryFrmEvents.h"
#include "query/QueryWindowText.h"
#include "query/ScriptFile.h"
#include "query/SqlQry.h"
#include "results/DataGrid.h"

namespace {

// Stands in for the main window: records the notifications it is posted.
class TNotifyLog final : public QObject
{
public:
    // Holds the type of every user-range event delivered to this object, in arrival order. Tests
    // check whether a type is present and which one came last.
    QList<QEvent::Type> Types;

protected:
    bool event(QEvent *event) override
    {
        // Only events at or above QEvent::User are recorded and accepted. Every other event still
        // goes to QObject::event, so the object keeps its normal handling.
        if (event->type() >= QEvent::User) {
            Types.append(event->type());
            return true;
        }
        return QObject::event(event);
    }
};

// Builds one result with a single varchar column of width 128 and one row holding the value. An
// empty column name is used for the answers to the server-name and login-name queries.
TFakeResult OneValue(const std::string &column, const std::string &value)
{
    return TFakeResult::Set({TFakeResult::Column(column, adVarChar, 128)}, {{value}});
}

// Wraps a single result in a batch with every other field left at its default. This is the plain
// answer scripted for one statement.
TFakeBatch Answer(TFakeResult result)
{
    TFakeBatch batch;
    batch.Results.push_back(std::move(result));
    return batch;
}

// A file that cannot be opened reads as an empty array, so a missing file shows up as a failed
// comparison rather than stopping the test here.
QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An open failure is silently ignored; a later read or comparison then reveals it.
void WriteAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

// One window on a fake connection that knows the server's and the login's name.
struct TWindowFixture
{
    // Log and MainForm are declared before Window, so they are built first and destroyed after it.
    // The prompts object keeps a reference to Log, and the window posts notifications to MainForm,
    // including one when it is destroyed.
    TScriptedPrompts::TLog Log;
    TNotifyLog MainForm;
    // Shared with the window through SetConnection. The fixture keeps its own pointer to script
    // more answers and to read back the executed texts.
    std::shared_ptr<TFakeConnection> Connection = std::make_shared<TFakeConnection>();
    std::unique_ptr<TSqlQryFrm> Window;

    TWindowFixture()
    {
        // Both names are scripted before the connection is handed to the window. CaptionFollowsUse
        // expects "srv" and "sa" in the caption.
        Connection->Script(ServerNameQuery, Answer(OneValue("", "srv")));
        Connection->Script(LoginNameQuery, Answer(OneValue("", "sa")));
        // MainForm receives the window's notifications, and the window takes ownership of the
        // scripted prompts through the unique_ptr.
        Window = std::make_unique<TSqlQryFrm>(&MainForm,
                                              nullptr,
                                              std::make_unique<TScriptedPrompts>(Log));
        Window->SetConnection(Connection);
    }

    // The modified flag is set after the text is loaded, so the caller's value, not the loading,
    // decides whether the window counts as changed.
    void SetText(const QString &text, bool modified)
    {
        Window->Editor()->setPlainText(text);
        Window->Editor()->document()->setModified(modified);
    }

    // Starts the editor's script and waits for the run's completion handler.
    bool Run(const QString &text)
    {
        SetText(text, false);
        // wait returns false if no ExecutionFinished arrives within 20 seconds, and callers wrap
        // Run in QVERIFY.
        QSignalSpy finished(Window.get(), &TSqlQryFrm::ExecutionFinished);
        Window->ExecuteSql();
        return finished.wait(20000);
    }

    QString Messages() const { return Window->MessagePane()->toPlainText(); }
};

// Matches the end of the message pane: a blank line, the elapsed header, then one or more lines,
// each a space followed by digits, up to the end of the text.
const QRegularExpression ElapsedLines(QStringLiteral("\n\n耗时: (\n \\d+)+$"));

} // namespace

class TestSqlQry : public QObject
{
    Q_OBJECT

private slots:
    void RunShowsPage_data();
    void RunShowsPage();
    void ElapsedLinePerBatch();
    void SelectionRunsAlone();
    void ParseOnlyOnce();
    void ResultPaneKeepsItsShare();
    void SingleGridFillsPageStackedGridsDoNot();
    void CaptionFollowsUse();
    void UntitledNumbersGoUp();
    void Cancel_data();
    void Cancel();
    void RunAfterLostConnectionReopens();
    void DestroyedDuringRunCancelsAndWaits();
    void CloseQuestions_data();
    void CloseQuestions();
    void OpenFile_data();
    void OpenFile();
    void OpenIntoModifiedWindowAsksFirst_data();
    void OpenIntoModifiedWindowAsksFirst();
    void SaveClearsModified();
    void SaveUntitledCancelledKeepsName();
    void FailedSaveOnCloseKeepsOldFileAndWindow();
    void CopyOnlyFromGrid();
    void ActivateAndDestroyAreNotified();
};

// Each row gives what was scripted and the expected page, grid count and status. In "result set
// and error" one grid is still built, yet the grids page is not shown because the batch also
// failed.
void TestSqlQry::RunShowsPage_data()
{
    QTest::addColumn<bool>("rows");
    QTest::addColumn<bool>("error");
    QTest::addColumn<bool>("gridsPage");
    QTest::addColumn<int>("grids");
    QTest::addColumn<QString>("status");
    QTest::newRow("result set") << true << false << true << 1 << "批查询已完成.";
    QTest::newRow("error") << false << true << false << 0 << "批查询已完成, 但有错误.";
    QTest::newRow("no result") << false << false << false << 0 << "批查询已完成.";
    QTest::newRow("result set and error")
        << true << true << false << 1 << "批查询已完成, 但有错误.";
}

void TestSqlQry::RunShowsPage()
{
    QFETCH(bool, rows);
    QFETCH(bool, error);
    TWindowFixture f;
    if (rows)
        f.Connection->Script("rows\r\n", Answer(OneValue("n", "1")));
    if (error) {
        TFakeBatch failing;
        // The failing batch returns a failure code and also carries a server message, whose text
        // must reach the message pane.
        failing.ExecuteCode = DB_E_FAIL;
        failing.Messages.push_back(
            TFakeConnection::ServerMessage(208, 16, "对象名 'nowhere' 无效。"));
        f.Connection->Script("fail\r\n", failing);
    }
    // With both cases, "go" splits the script into two batches. With neither, "update nothing" has
    // no scripted answer, and the test expects the success message for it.
    QString script = rows ? "rows\r\n" : "";
    if (error)
        script += rows ? "go\r\nfail" : "fail";
    if (script.isEmpty())
        script = "update nothing";

    QVERIFY(f.Run(script));
    QTEST(f.Window->GridsPageShown(), "gridsPage");
    QTEST(static_cast<int>(f.Window->ResultGrids().size()), "grids");
    QTEST(f.Window->StatusText(), "status");
    // On failure, QVERIFY2 prints the whole pane, which makes a broken elapsed block easy to read.
    QVERIFY2(ElapsedLines.match(f.Messages()).hasMatch(), qPrintable(f.Messages()));
    if (error)
        QVERIFY(f.Messages().contains("对象名 'nowhere' 无效。"));
    // With no rows and no error, the pane must start with the success line, directly followed by
    // the elapsed block.
    if (!rows && !error)
        QVERIFY(f.Messages().startsWith("命令执行成功.\n\n耗时: "));
}

void TestSqlQry::ElapsedLinePerBatch()
{
    TWindowFixture f;
    // Three batches separated by "go", none of them scripted.
    QVERIFY(f.Run("a\r\ngo\r\nb\r\ngo\r\nc"));
    const QString text = f.Messages();
    // Cuts from the elapsed header and splits at newlines, giving the header plus one line per
    // batch. For example, "耗时: \n 12\n 3\n 5" gives 4 pieces.
    const QStringList lines = text.mid(text.indexOf("耗时: ")).split('\n');
    QCOMPARE(lines.size(), 4);
    for (int i = 1; i < 4; ++i)
        QVERIFY(QRegularExpression("^ \\d+$").match(lines.at(i)).hasMatch());
}

void TestSqlQry::SelectionRunsAlone()
{
    TWindowFixture f;
    f.SetText("first\nsecond\nthird", false);
    QTextCursor cursor = f.Window->Editor()->textCursor();
    // "first\n" is 6 characters long and the whole text is 18, so positions 6 to 18 select
    // "second\nthird".
    cursor.setPosition(6);
    cursor.setPosition(18, QTextCursor::KeepAnchor); // "second\nthird"
    f.Window->Editor()->setTextCursor(cursor);
    QSignalSpy finished(f.Window.get(), &TSqlQryFrm::ExecutionFinished);
    f.Window->ExecuteSql();
    QVERIFY(finished.wait(20000));
    // Only the selection is sent, with its newline turned into CRLF and a CRLF appended.
    QCOMPARE(f.Connection->ExecutedTexts().back(), std::string("second\r\nthird\r\n"));
}

void TestSqlQry::ParseOnlyOnce()
{
    TWindowFixture f;
    f.SetText("check me", false);
    QSignalSpy finished(f.Window.get(), &TSqlQryFrm::ExecutionFinished);
    // The same spy serves both runs; each wait needs a fresh ExecutionFinished.
    f.Window->ParseSql();
    QVERIFY(finished.wait(20000));
    f.Window->ExecuteSql();
    QVERIFY(finished.wait(20000));
    std::vector<std::string> texts = f.Connection->ExecutedTexts();
    // Keeps only the last four executed texts. Parsing must wrap the text in parseonly on/off, and
    // the following execute must send the bare text, showing that parse mode does not carry over.
    texts.erase(texts.begin(), texts.end() - 4);
    QCOMPARE(texts,
             std::vector<std::string>(
                 {"set parseonly on", "check me\r\n", "set parseonly off", "check me\r\n"}));
}

void TestSqlQry::ResultPaneKeepsItsShare()
{
    TWindowFixture f;
    // A fixed size makes the pane's height comparable with ResultPaneHeight at a share of 0.5.
    f.Window->resize(579, 407);
    f.Window->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.Window.get()));
    const QWidget *main = f.Window->Editor()->parentWidget();
    const QWidget *pane = f.Window->findChild<QTabWidget *>();
    QVERIFY(pane != nullptr);
    QCOMPARE(pane->height(), ResultPaneHeight(main->height(), 0.5));

    f.Window->resize(579, 600);
    // Lets pending layout work run after the resize before the heights are read again.
    QCoreApplication::processEvents();
    QCOMPARE(pane->height(), ResultPaneHeight(main->height(), 0.5));

    // Hidden, the editor takes the whole panel; shown again, the same share.
    f.Window->ToggleResultBox();
    QVERIFY(!f.Window->GetResultBoxVisible());
    QCOMPARE(f.Window->Editor()->height(), main->height());
    f.Window->ToggleResultBox();
    QVERIFY(f.Window->GetResultBoxVisible());
    QCOMPARE(pane->height(), ResultPaneHeight(main->height(), 0.5));
    // The editor, a 3-pixel gap and the pane must add up exactly to the panel's height.
    QCOMPARE(f.Window->Editor()->height() + 3 + pane->height(), main->height());
}

void TestSqlQry::SingleGridFillsPageStackedGridsDoNot()
{
    TWindowFixture f;
    f.Window->resize(579, 407);
    f.Window->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.Window.get()));
    // Two results in one batch give two stacked grids, each 120 high, with the second starting at
    // y 122.
    TFakeBatch two;
    two.Results.push_back(OneValue("a", "1"));
    two.Results.push_back(OneValue("b", "2"));
    f.Connection->Script("two\r\n", two);
    QVERIFY(f.Run("two"));
    const QList<TDataGrid *> grids = f.Window->ResultGrids();
    QCOMPARE(grids.size(), 2);
    QCOMPARE(grids[0]->height(), 120);
    QCOMPARE(grids[1]->height(), 120);
    QCOMPARE(grids[1]->y(), 122);

    // A second run on the same window replaces the grids. A lone grid must then cover its parent's
    // whole rect.
    f.Connection->Script("one\r\n", Answer(OneValue("a", "1")));
    QVERIFY(f.Run("one"));
    const TDataGrid *single = f.Window->ResultGrids().front();
    QCOMPARE(single->geometry(), single->parentWidget()->rect());
    QVERIFY(single->height() > 120);
}

void TestSqlQry::CaptionFollowsUse()
{
    TWindowFixture f;
    TFakeBatch use;
    // UseDatabase makes the fake switch the current database. The caption then becomes "查询 --
    // server.database.login -- file name".
    use.UseDatabase = "demo";
    f.Connection->Script("use demo\r\n", use);
    // Earlier notifications are cleared so the check below sees only what this run posted.
    f.MainForm.Types.clear();
    QVERIFY(f.Run("use demo"));
    QCOMPARE(f.Window->Database(), QString("demo"));
    QCOMPARE(f.Window->windowTitle(), "查询 -- srv.demo.sa -- " + f.Window->FileName());
    // The notification is a posted event, so pending events are processed before its type is
    // looked up.
    QCoreApplication::processEvents();
    QVERIFY(f.MainForm.Types.contains(WM_QRYFRM_DBCHANGED));
}

void TestSqlQry::UntitledNumbersGoUp()
{
    // Untitled names are "无标题" followed by a number; mid(3) skips those three prefix characters.
    // Any other name maps to -1.
    auto number = [](const TSqlQryFrm &window) {
        const QString name = window.FileName();
        return name.startsWith("无标题") ? name.mid(3).toInt() : -1;
    };
    // The inner scope destroys the first window before the second is built. The counter must still
    // move on, for example from 无标题4 to 无标题5.
    int first = 0;
    {
        TWindowFixture f;
        first = number(*f.Window);
        QVERIFY(first > 0);
    }
    // Also after the first window has closed.
    TWindowFixture next;
    QCOMPARE(number(*next.Window), first + 1);
}

void TestSqlQry::Cancel_data()
{
    QTest::addColumn<bool>("whileFetching");
    QTest::newRow("while the server works") << false;
    QTest::newRow("while rows stream") << true;
}

void TestSqlQry::Cancel()
{
    QFETCH(bool, whileFetching);
    TWindowFixture f;
    TFakeBatch slow;
    // The run blocks in one of two places: while fetching, after two of four rows, or inside
    // execute before any row.
    if (whileFetching) {
        TFakeResult rows
            = TFakeResult::Set({TFakeResult::Column("n", adInteger)}, {{"1"}, {"2"}, {"3"}, {"4"}});
        rows.BlockAtRow = 2;
        slow.Results.push_back(rows);
    } else {
        slow.BlockInExecute = true;
    }
    f.Connection->Script("slow\r\n", slow);
    // The batch after "go" must never run; the last executed text is checked to be "slow\r\n".
    f.SetText("slow\r\ngo\r\nnever", false);
    QSignalSpy finished(f.Window.get(), &TSqlQryFrm::ExecutionFinished);
    f.Window->ExecuteSql();
    QVERIFY(f.Window->IsExecuting());
    // Waiting until the fake is parked makes the cancel land mid-run rather than before execution
    // has begun.
    f.Connection->WaitUntilBlocked();
    f.Window->CancelExec();
    // The cancelling status shows at once, before the run has actually ended.
    QCOMPARE(f.Window->StatusText(), QString("正在取消批查询, 请等待..."));
    QVERIFY(finished.wait(20000));

    QCOMPARE(f.Window->StatusText(), QString("批查询已取消."));
    QVERIFY(f.Messages().contains("用户已取消查询"));
    QVERIFY(!f.Connection->ExecutedTexts().empty());
    QCOMPARE(f.Connection->ExecutedTexts().back(), std::string("slow\r\n"));
    if (whileFetching) {
        // The rows read before the cancel are shown.
        QCOMPARE(f.Window->ResultGrids().size(), 1);
        // With BlockAtRow = 2, the two rows read before the block stay in the grid.
        QCOMPARE(f.Window->ResultGrids().front()->model()->rowCount(), 2);
    }
}

void TestSqlQry::RunAfterLostConnectionReopens()
{
    TWindowFixture f;
    TFakeBatch lost;
    lost.LoseConnection = true;
    f.Connection->Script("lost\r\n", lost);
    QVERIFY(f.Run("lost"));
    // A batch that loses the connection does not reopen it. The next run must reopen it exactly
    // once and then succeed normally.
    QCOMPARE(f.Connection->OpenCount(), 0);
    f.Connection->Script("again\r\n", Answer(OneValue("n", "1")));
    QVERIFY(f.Run("again"));
    QCOMPARE(f.Connection->OpenCount(), 1);
    QCOMPARE(f.Window->ResultGrids().size(), 1);
    QCOMPARE(f.Window->StatusText(), QString("批查询已完成."));
}

void TestSqlQry::DestroyedDuringRunCancelsAndWaits()
{
    TWindowFixture f;
    TFakeBatch slow;
    slow.BlockInExecute = true;
    f.Connection->Script("slow\r\n", slow);
    f.SetText("slow", false);
    f.Window->ExecuteSql();
    f.Connection->WaitUntilBlocked();
    // Destroys the window while the run is parked in execute. The destroy notification must still
    // come last once pending events have run.
    f.Window.reset();
    // The run has ended: its thread is gone, and later events reach no dead window.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    QCOMPARE(f.MainForm.Types.back(), WM_QRYFRM_DESTROY);
}

void TestSqlQry::CloseQuestions_data()
{
    QTest::addColumn<bool>("running");
    QTest::addColumn<int>("tranCount");
    QTest::addColumn<bool>("modified");
    QTest::addColumn<bool>("broken");
    QTest::addColumn<QList<TQryFrmPrompts::TAnswer>>("answers");
    QTest::addColumn<bool>("mayClose");
    QTest::addColumn<QStringList>("asked"); // c: cancel, t: transaction, s: save
    QTest::addColumn<QString>("sent");      // the transaction statement sent, if any

    using A = TQryFrmPrompts;
    using L = QList<TQryFrmPrompts::TAnswer>;
    // Answers are consumed in order. In "running, Yes cancels and goes on", Yes answers the cancel
    // question and No the save question, so the keys are c then s and the window may close.
    QTest::newRow("running, No keeps it running")
        << true << 0 << false << false << L{A::No} << false << QStringList{"c"} << "";
    QTest::newRow("running, Cancel")
        << true << 0 << false << false << L{A::Cancel} << false << QStringList{"c"} << "";
    QTest::newRow("running, Yes cancels and goes on")
        << true << 0 << true << false << L{A::Yes, A::No} << true << QStringList{"c", "s"} << "";
    // Any transaction count above zero triggers the question; here, a count of 2 with Yes sends
    // the commit statement.
    QTest::newRow("transaction, Yes commits")
        << false << 2 << false << false << L{A::Yes} << true << QStringList{"t"} << "commit tran";
    QTest::newRow("transaction, No rolls back")
        << false << 1 << false << false << L{A::No} << true << QStringList{"t"} << "rollback tran";
    // Cancel at the transaction question ends the questions: the save question is not asked,
    // although the text is modified.
    QTest::newRow("transaction, Cancel asks no more")
        << false << 1 << true << false << L{A::Cancel} << false << QStringList{"t"} << "";
    QTest::newRow("modified, No") << false << 0 << true << false << L{A::No} << true
                                  << QStringList{"s"} << "";
    QTest::newRow("modified, Cancel")
        << false << 0 << true << false << L{A::Cancel} << false << QStringList{"s"} << "";
    // With the connection marked closed, the open transaction is not asked about, and only the
    // save question comes.
    QTest::newRow("broken connection skips the transaction")
        << false << 1 << true << true << L{A::No} << true << QStringList{"s"} << "";
    QTest::newRow("nothing to ask")
        << false << 0 << false << false << L{} << true << QStringList{} << "";
}

void TestSqlQry::CloseQuestions()
{
    QFETCH(bool, running);
    QFETCH(int, tranCount);
    QFETCH(bool, modified);
    QFETCH(bool, broken);
    QFETCH(QList<TQryFrmPrompts::TAnswer>, answers);
    QFETCH(QStringList, asked);
    QFETCH(QString, sent);

    TWindowFixture f;
    // Answers the transaction-count query with a single integer row holding the row's count.
    f.Connection->Script(TranCountQuery,
                         Answer(TFakeResult::Set({TFakeResult::Column("", adInteger)},
                                                 {{std::to_string(tranCount)}})));
    QSignalSpy finished(f.Window.get(), &TSqlQryFrm::ExecutionFinished);
    if (running) {
        TFakeBatch slow;
        slow.BlockInExecute = true;
        f.Connection->Script("slow\r\n", slow);
        f.SetText("slow", false);
        f.Window->ExecuteSql();
        f.Connection->WaitUntilBlocked();
    }
    // Set after any run is started, because SetText in the running branch clears the flag.
    f.Window->Editor()->document()->setModified(modified);
    if (broken)
        f.Connection->SetOpen(false);
    f.Log.Answers = answers;

    QTEST(f.Window->FormCloseQuery(), "mayClose");

    // Each logged question becomes a key by its position in this list, so the order of asking is
    // compared as a string list.
    const QStringList questions = {CancelQueryQuestion(),
                                   UncommittedTransactionsQuestion(),
                                   SaveChangesQuestion(f.Window->FileName())};
    QStringList keys;
    for (const QString &question : f.Log.Questions)
        keys << QStringList{"c", "t", "s"}.at(questions.indexOf(question));
    QCOMPARE(keys, asked);
    const std::vector<std::string> texts = f.Connection->ExecutedTexts();
    // Checks both statements: only the expected one may have been sent, and neither when sent is
    // empty.
    for (const char *statement : {CommitTranStatement, RollbackTranStatement}) {
        const bool wasSent = std::find(texts.begin(), texts.end(), statement) != texts.end();
        QCOMPARE(wasSent, sent == statement);
    }
    // In rows where the user kept the run, it is still blocked, so it is cancelled here and waited
    // for before the fixture is torn down.
    if (running && f.Window->IsExecuting()) {
        // A run the user kept: still going until it is cancelled here.
        f.Window->CancelExec();
        QVERIFY(finished.wait(20000));
    }
}

void TestSqlQry::OpenFile_data()
{
    // Encodes a file in GB18030 so that a non-UTF-8 script is read and written back in the same
    // encoding.
    QStringEncoder gb18030("GB18030");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");    // the editor's lines
    QTest::addColumn<QByteArray>("saved"); // after appending "!" and saving
    // Bytes saved with CRLF show as LF in the editor. Saving writes CRLF again in the file's own
    // encoding, as "LF only" shows by coming back with CRLF.
    QTest::newRow("utf-8") << QString("select N'客户'\r\nselect 2").toUtf8()
                           << "select N'客户'\nselect 2"
                           << QString("select N'客户'\r\nselect 2!").toUtf8();
    QTest::newRow("gb18030") << QByteArray(gb18030.encode(QString("select '订单'\r\n")))
                             << "select '订单'\n"
                             << QByteArray(gb18030.encode(QString("select '订单'\r\n!")));
    QTest::newRow("LF only") << QByteArray("a\nb\n") << "a\nb\n" << QByteArray("a\r\nb\r\n!");
}

void TestSqlQry::OpenFile()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    QFETCH(QByteArray, saved);
    QTemporaryDir dir;
    const QString path = dir.filePath("script.sql");
    WriteAll(path, bytes);
    TWindowFixture f;
    f.Log.OpenNames = {path};
    f.Window->OpenFile();
    QCOMPARE(f.Window->Editor()->toPlainText(), shown);
    // A freshly opened file leaves the window unmodified, named after the path, with a caption
    // ending in " -- " and the path.
    QVERIFY(!f.Window->IsModified());
    QCOMPARE(f.Window->FileName(), path);
    QVERIFY(f.Window->windowTitle().endsWith(" -- " + path));

    f.Window->Editor()->moveCursor(QTextCursor::End);
    f.Window->Editor()->insertPlainText("!");
    QVERIFY(f.Window->IsModified());
    // Saving goes straight to the opened path: no save name is scripted, and no question is
    // logged.
    QVERIFY(f.Window->SaveFile());
    QCOMPARE(ReadAll(path), saved);
    QVERIFY(f.Log.Questions.isEmpty());
}

void TestSqlQry::OpenIntoModifiedWindowAsksFirst_data()
{
    QTest::addColumn<TQryFrmPrompts::TAnswer>("answer");
    QTest::addColumn<bool>("opened");
    QTest::newRow("No discards") << TQryFrmPrompts::No << true;
    QTest::newRow("Cancel keeps the window") << TQryFrmPrompts::Cancel << false;
}

void TestSqlQry::OpenIntoModifiedWindowAsksFirst()
{
    QFETCH(TQryFrmPrompts::TAnswer, answer);
    QFETCH(bool, opened);
    QTemporaryDir dir;
    const QString path = dir.filePath("other.sql");
    WriteAll(path, "other");
    TWindowFixture f;
    // Modified untitled text means that opening must first ask the save question about the
    // untitled name. No discards the text and opens the file; Cancel keeps everything as it was.
    f.SetText("unsaved work", true);
    const QString untitled = f.Window->FileName();
    f.Log.Answers = {answer};
    f.Log.OpenNames = {path};
    f.Window->OpenFile();
    QCOMPARE(f.Log.Questions, QStringList{SaveChangesQuestion(untitled)});
    QCOMPARE(f.Window->Editor()->toPlainText(), opened ? QString("other") : QString("unsaved work"));
    QCOMPARE(f.Window->FileName(), opened ? path : untitled);
    QCOMPARE(f.Window->IsModified(), !opened);
}

void TestSqlQry::SaveClearsModified()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("new.sql");
    TWindowFixture f;
    f.SetText("select 1\nselect 2", true);
    f.Log.SaveNames = {path};
    QVERIFY(f.Window->SaveFile());
    // The editor's "\n" is written as "\r\n", and no line end is added after the last line.
    QCOMPARE(ReadAll(path), QByteArray("select 1\r\nselect 2"));
    QCOMPARE(f.Window->FileName(), path);
    QVERIFY(!f.Window->IsModified());
    // Closing asks nothing now; a later edit makes it ask again.
    QVERIFY(f.Window->FormCloseQuery());
    QVERIFY(f.Log.Questions.isEmpty());
    f.Window->Editor()->insertPlainText("x");
    f.Log.Answers = {TQryFrmPrompts::Cancel};
    // Cancel at the save question refuses the close.
    QVERIFY(!f.Window->FormCloseQuery());
    QCOMPARE(f.Log.Questions, QStringList{SaveChangesQuestion(path)});

    // An unchanged window with a file writes nothing.
    f.Window->Editor()->document()->setModified(false);
    // The file is changed behind the window's back. It must survive untouched, showing that saving
    // an unmodified window writes nothing yet still reports success.
    WriteAll(path, "changed elsewhere");
    QVERIFY(f.Window->SaveFile());
    QCOMPARE(ReadAll(path), QByteArray("changed elsewhere"));
}

void TestSqlQry::SaveUntitledCancelledKeepsName()
{
    TWindowFixture f;
    f.SetText("x", true);
    const QString untitled = f.Window->FileName();
    // With no save name scripted, the dialog returns an empty string as if cancelled. The save
    // fails, and both the name and the modified flag stay.
    QVERIFY(!f.Window->SaveFile());
    QCOMPARE(f.Window->FileName(), untitled);
    QVERIFY(f.Window->IsModified());
}

void TestSqlQry::FailedSaveOnCloseKeepsOldFileAndWindow()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("script.sql");
    WriteAll(path, "select 'old'");
    TWindowFixture f;
    f.Log.OpenNames = {path};
    f.Window->OpenFile();
    // 200000 characters is more than the 64 KiB file-size limit set below, so the save stops
    // part-way.
    f.SetText(QString(200000, u'y'), true);
    f.Log.Answers = {TQryFrmPrompts::Yes};
    bool closed = true;
    {
        // The disk "fills up" part-way through the write.
        rlimit old{};
        // RLIMIT_FSIZE makes writes beyond 64 KiB fail. SIGXFSZ, which by default ends the
        // process, is ignored so the write returns an error instead. Both the limit and the
        // handler are restored right after the close.
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit small = old;
        small.rlim_cur = 64 * 1024;
        const auto handler = std::signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &small);
        // Closing asks the save question, which is answered Yes; the failed save must refuse the
        // close and report one error naming the path.
        closed = f.Window->close();
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, handler);
    }
    QVERIFY(!closed);
    QCOMPARE(f.Log.Errors.size(), 1);
    QVERIFY(f.Log.Errors.front().contains(path));
    // The old content survives and the directory holds only the original file, so the failed write
    // leaves neither a partial file nor a leftover temporary file.
    QCOMPARE(ReadAll(path), QByteArray("select 'old'"));
    QVERIFY(f.Window->IsModified());
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"script.sql"});
}

void TestSqlQry::CopyOnlyFromGrid()
{
    TWindowFixture f;
    f.Window->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.Window.get()));
    f.Connection->Script("one\r\n", Answer(OneValue("a", "cell")));
    QVERIFY(f.Run("one"));
    // A known clipboard value reveals whether the copy command wrote anything.
    QGuiApplication::clipboard()->setText("before");
    f.Window->Editor()->setFocus();
    // With the editor focused, copying does nothing. With the grid focused, the cell text plus
    // CRLF is copied.
    f.Window->MnCopyGridTextClick();
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("before"));
    f.Window->ResultGrids().front()->setFocus();
    f.Window->MnCopyGridTextClick();
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("cell\r\n"));
}

void TestSqlQry::ActivateAndDestroyAreNotified()
{
    TWindowFixture f;
    QMdiArea area;
    // release hands the window to the MDI area, which wraps it in a subwindow. The area is
    // declared after f, so it is destroyed before MainForm.
    area.addSubWindow(f.Window.release());
    area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area));
    QCoreApplication::processEvents();
    QVERIFY(f.MainForm.Types.contains(WM_QRYFRM_ACTIVATE));
    // Closing the subwindows deletes the window once deferred deletes are flushed; the destroy
    // notification must then be the last type logged.
    area.closeAllSubWindows();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    QVERIFY(area.subWindowList().isEmpty());
    QCOMPARE(f.MainForm.Types.back(), WM_QRYFRM_DESTROY);
}

// QTEST_MAIN builds the application object and runs every private slot. The moc include is needed
// because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(TestSqlQry)
#include "tst_SqlQry.moc"
