// Runs of the execution thread over the scripted fake, and how a finished run is presented.

#include <QPointer>
#include <QTest>

#include "FakeDb.h"
#include "query/ExecuteThread.h"
#include "query/RunPresentation.h"

namespace {
// The last message of a cancelled run, compared against run.Messages.
const std::string Cancelled = "用户已取消查询";

// The row-count message the thread emits for n rows, with a CRLF on each side.
std::string Count(int n)
{
    return "\r\n（所影响的行数为 " + std::to_string(n) + " 行）\r\n";
}

// Builds a one-column integer set holding the values 0 to rows-1. BlockAtRow is passed through to
// the fake, so a test can pair it with WaitUntilBlocked and cancel mid-fetch.
TFakeResult RowsResult(int rows, int blockAtRow = -1)
{
    std::vector<TFakeRow> data;
    for (int i = 0; i < rows; ++i)
        data.push_back({std::to_string(i)});
    TFakeResult result = TFakeResult::Set({TFakeResult::Column("n", adInteger)}, data);
    result.BlockAtRow = blockAtRow;
    return result;
}

TFakeBatch Batch(std::vector<TFakeResult> results)
{
    TFakeBatch batch;
    batch.Results = std::move(results);
    return batch;
}

// Stands for the query window: counts ReleaseThread and checks it runs on the UI thread.
class TOwner final : public TExecuteThreadOwner
{
public:
    // Records how many times the thread hands itself back to its owner, and whether that call came
    // on the application's main thread.
    void ReleaseThread(TExecuteThread *) override
    {
        ++Releases;
        OnUiThread = QThread::currentThread() == qApp->thread();
    }
    int Releases = 0;
    bool OnUiThread = false;
};

// One run of a script on the fake connection; the outcome is copied in the completion handler.
struct TRun
{
    // The connection is shared with the thread, so a test can script it before Start and read
    // ExecutedTexts afterwards.
    std::shared_ptr<TFakeConnection> Connection = std::make_shared<TFakeConnection>();
    TOwner Owner;
    QPointer<TExecuteThread> Thread;
    bool Finished = false;
    std::vector<std::string> Messages;
    std::vector<std::uint32_t> Times;
    std::vector<std::unique_ptr<TRowDataList>> Results;
    bool HasError = false;
    bool WasCancelled = false;
    bool ConnectionLost = false;
    TRunPresentation Presentation;
    bool CancelBeforeStart = false;

    // The handler, connection, owner, script and parse-only flag are all set before start(). A
    // budget of 0 skips SetMemoryBudget. With CancelBeforeStart, the cancel is requested before
    // the thread runs.
    void Start(const std::string &script, bool parseOnly = false, std::size_t budget = 0)
    {
        auto *thread = new TExecuteThread;
        thread->SetFreeOnTerminate(true);
        // The handler copies every outcome and takes the row lists while the thread object still
        // exists. Free-on-terminate deletes the thread afterwards, which the QPointer observes by
        // becoming null.
        thread->SetOnTerminate([this](TExecuteThread &t) {
            Presentation = PresentRun(t);
            Messages = t.Messages();
            Times = t.Times();
            Results = t.TakeResults();
            HasError = t.HasError();
            WasCancelled = t.Cancelled();
            ConnectionLost = t.ConnectionLost();
            Finished = true;
        });
        thread->SetConnection(Connection);
        thread->SetQueryForm(&Owner);
        thread->SetScript(script);
        thread->SetParseOnly(parseOnly);
        if (budget != 0)
            thread->SetMemoryBudget(budget);
        Thread = thread;
        if (CancelBeforeStart)
            thread->Cancel();
        thread->start();
    }

    // Waits up to 20 s each for the handler and for the deletion. qWaitFor spins the event loop,
    // which the deferred delete needs in order to run.
    bool Wait()
    {
        // The thread deletes itself once the event loop has run its deferred delete.
        return QTest::qWaitFor([this] { return Finished; }, 20000)
               && QTest::qWaitFor([this] { return Thread.isNull(); }, 20000);
    }

    void Run(const std::string &script, bool parseOnly = false)
    {
        Start(script, parseOnly);
        QVERIFY(Wait());
    }
};
} // namespace

class TestExecThread : public QObject
{
    Q_OBJECT

private slots:
    void threeBatchesSecondFails();
    void resultCounts_data();
    void resultCounts();
    void failingNextResultKeepsItsMessages();
    void failedFetchIsReported();
    void cancelDuringExecute();
    void cancelDuringFetchKeepsRows();
    void cancelBeforeFirstBatch();
    void blankScript_data();
    void blankScript();
    void parseOnlyWrapsBatches();
    void lostConnectionStopsRun();
    void closedConnectionIsReopened();
    void failedReopenIsReported();
    void memoryBudgetStopsRun();

    void presentation_data();
    void presentation();
};

void TestExecThread::threeBatchesSecondFails()
{
    TRun run;
    // Scripts are keyed by the batch text as sent. The run splits on go lines in either case and
    // sends each batch with CRLF line endings.
    run.Connection->Script("select 1\r\n", Batch({RowsResult(1)}));
    TFakeBatch failing;
    // The middle batch fails on execute, carrying a server message with number 208 and severity
    // 16.
    failing.ExecuteCode = DB_E_FAIL;
    failing.Messages.push_back(TFakeConnection::ServerMessage(208, 16, "Invalid object name 'x'."));
    run.Connection->Script("select * from x\r\n", failing);
    run.Connection->Script("select 3\r\n", Batch({RowsResult(2)}));

    run.Run("select 1\ngo\nselect * from x\nGO\nselect 3\n");

    QCOMPARE(run.Times.size(), std::size_t{3});
    QVERIFY(run.HasError);
    QCOMPARE(run.Results.size(), std::size_t{2});
    QCOMPARE(run.Results[1]->RowCount(), 2);
    const std::vector<std::string> expected
        = {Count(1),
           "服务器: 消息 208, 级别 16, 状态 1, 行 1\r\nInvalid object name 'x'.",
           Count(2)};
    QCOMPARE(run.Messages, expected);
    // The owner is released exactly once, on the UI thread. The error makes the messages page come
    // first.
    QCOMPARE(run.Owner.Releases, 1);
    QVERIFY(run.Owner.OnUiThread);
    QCOMPARE(run.Presentation.StatusText, std::string("批查询已完成, 但有错误."));
    QCOMPARE(run.Presentation.FirstPage, rpMessages);
}

// Row-count texts of the results of one batch.
void TestExecThread::resultCounts_data()
{
    QTest::addColumn<int>("affected"); // of a result without rows; -100 for an empty row set
    QTest::addColumn<bool>("infoRecord");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<int>("results");

    // An affected count of -1 yields no text. An empty row set yields a zero count and keeps its
    // one-column result. A severity-0 server message is reported as bare text in place of any
    // count.
    QTest::newRow("rows changed") << 3 << false << QStringList{QString::fromStdString(Count(3))}
                                  << 0;
    QTest::newRow("no count") << -1 << false << QStringList{} << 0;
    QTest::newRow("empty row set")
        << -100 << false << QStringList{QString::fromStdString(Count(0))} << 1;
    QTest::newRow("informational record")
        << 2 << true << QStringList{QString::fromUtf8("Changed language setting")} << 0;
}

void TestExecThread::resultCounts()
{
    QFETCH(int, affected);
    QFETCH(bool, infoRecord);
    QFETCH(QStringList, messages);
    QFETCH(int, results);

    TRun run;
    // The value -100 selects a zero-row set instead of a count result.
    TFakeResult result
        = affected == -100 ? RowsResult(0) : TFakeResult::Count(static_cast<long>(affected));
    if (infoRecord)
        result.Messages.push_back(TFakeConnection::ServerMessage(0, 0, "Changed language setting"));
    run.Connection->Script("stmt\r\n", Batch({result}));
    run.Run("stmt");

    QStringList actual;
    for (const std::string &m : run.Messages)
        actual << QString::fromStdString(m);
    QCOMPARE(actual, messages);
    QCOMPARE(int(run.Results.size()), results);
    QVERIFY(!run.HasError);
    if (results == 1)
        QCOMPARE(run.Results[0]->ColCount(), 1);
}

void TestExecThread::failingNextResultKeepsItsMessages()
{
    TRun run;
    TFakeResult second = TFakeResult::Count(1);
    // The second result fails as it arrives, but its server message is still collected after the
    // first result's count.
    second.ArriveCode = DB_E_FAIL;
    second.Messages.push_back(TFakeConnection::ServerMessage(2627, 14, "Violation of PRIMARY KEY."));
    run.Connection->Script("insert\r\n", Batch({TFakeResult::Count(1), second}));
    run.Run("insert");

    QVERIFY(run.HasError);
    QCOMPARE(run.Messages.size(), std::size_t{2});
    QCOMPARE(run.Messages[0], Count(1));
    QVERIFY(run.Messages[1].find("Violation of PRIMARY KEY.") != std::string::npos);
}

void TestExecThread::failedFetchIsReported()
{
    TRun run;
    TFakeResult broken = RowsResult(5);
    // The fetch fails at row 3 of 5. The partial list is dropped and a read error takes its place,
    // but the next result's count is still reported.
    broken.FailAtRow = 3;
    run.Connection->Script("select\r\n", Batch({broken, TFakeResult::Count(2)}));
    run.Run("select");

    QVERIFY(run.HasError);
    QVERIFY(run.Results.empty());
    const std::vector<std::string> expected = {"Read from the server failed.", Count(2)};
    QCOMPARE(run.Messages, expected);
}

void TestExecThread::cancelDuringExecute()
{
    TRun run;
    TFakeBatch waiting;
    // The fake blocks inside Execute, and WaitUntilBlocked makes sure the cancel lands while it is
    // blocked there.
    waiting.BlockInExecute = true;
    run.Connection->Script("waitfor delay '1:00:00'\r\n", waiting);
    run.Start("waitfor delay '1:00:00'\ngo\nselect 2\n");
    run.Connection->WaitUntilBlocked();
    run.Thread->Cancel();
    QVERIFY(run.Wait());

    // A cancel is not an error. The second batch is never sent, and only the blocked batch is
    // timed.
    QVERIFY(!run.HasError);
    QVERIFY(run.WasCancelled);
    QCOMPARE(run.Times.size(), std::size_t{1});
    QCOMPARE(run.Connection->ExecutedTexts(),
             std::vector<std::string>{"waitfor delay '1:00:00'\r\n"});
    QCOMPARE(run.Messages.back(), Cancelled);
    QCOMPARE(run.Presentation.StatusText, std::string("批查询已取消."));
}

void TestExecThread::cancelDuringFetchKeepsRows()
{
    TRun run;
    // The fetch blocks at row 4 of 10. The four rows already read are kept, and the following
    // count result is never reached, so no count text appears and the grids come first.
    run.Connection->Script("select big\r\n", Batch({RowsResult(10, 4), TFakeResult::Count(5)}));
    run.Start("select big");
    run.Connection->WaitUntilBlocked();
    run.Thread->Cancel();
    QVERIFY(run.Wait());

    QCOMPARE(run.Results.size(), std::size_t{1});
    QCOMPARE(run.Results[0]->RowCount(), 4);
    QCOMPARE(run.Messages, std::vector<std::string>{Cancelled}); // no row-count text
    QVERIFY(!run.HasError);
    QCOMPARE(run.Presentation.FirstPage, rpGrids);
}

void TestExecThread::cancelBeforeFirstBatch()
{
    TRun run;
    // When cancelled before start, nothing is sent and nothing is timed. Only the cancel text
    // remains, and the owner is still released once.
    run.CancelBeforeStart = true;
    run.Run("select 1\ngo\nselect 2\n");
    QVERIFY(run.Connection->ExecutedTexts().empty());
    QVERIFY(run.Times.empty());
    QCOMPARE(run.Messages, std::vector<std::string>{Cancelled});
    QCOMPARE(run.Owner.Releases, 1);
}

void TestExecThread::blankScript_data()
{
    QTest::addColumn<bool>("parseOnly");
    QTest::addColumn<QStringList>("sent");
    QTest::newRow("normal") << false << QStringList{};
    // Blank batches are skipped, but parse-only still wraps the empty run in the on and off
    // statements.
    QTest::newRow("parse only") << true << QStringList{"set parseonly on", "set parseonly off"};
}

void TestExecThread::blankScript()
{
    QFETCH(bool, parseOnly);
    QFETCH(QStringList, sent);
    TRun run;
    run.Run("  \r\ngo\r\n\t\r\n", parseOnly);
    QStringList actual;
    for (const std::string &text : run.Connection->ExecutedTexts())
        actual << QString::fromStdString(text);
    QCOMPARE(actual, sent);
    QVERIFY(run.Times.empty());
    // With no message entries, the presentation supplies the success text.
    QCOMPARE(run.Presentation.MessageEntries, std::vector<std::string>{"命令执行成功."});
}

void TestExecThread::parseOnlyWrapsBatches()
{
    TRun run;
    run.Run("select 1\ngo\nselect 2", true);
    // The on and off statements are sent without CRLF and are not timed, so two batches give two
    // times.
    const std::vector<std::string> expected
        = {"set parseonly on", "select 1\r\n", "select 2\r\n", "set parseonly off"};
    QCOMPARE(run.Connection->ExecutedTexts(), expected);
    QCOMPARE(run.Times.size(), std::size_t{2});
}

void TestExecThread::lostConnectionStopsRun()
{
    TRun run;
    TFakeBatch lost;
    // Losing the connection in the first batch flags the run and stops it before the second batch.
    lost.LoseConnection = true;
    run.Connection->Script("select 1\r\n", lost);
    run.Run("select 1\ngo\nselect 2\n");

    QVERIFY(run.ConnectionLost);
    QVERIFY(run.HasError);
    QCOMPARE(run.Connection->ExecutedTexts(), std::vector<std::string>{"select 1\r\n"});
    QCOMPARE(run.Times.size(), std::size_t{1});
}

void TestExecThread::closedConnectionIsReopened()
{
    TRun run;
    // A closed connection is opened once before the batch is sent, and the run succeeds.
    run.Connection->SetOpen(false);
    run.Run("select 1");
    QCOMPARE(run.Connection->OpenCount(), 1);
    QCOMPARE(run.Connection->ExecutedTexts(), std::vector<std::string>{"select 1\r\n"});
    QVERIFY(!run.HasError);
}

void TestExecThread::failedReopenIsReported()
{
    TRun run;
    run.Connection->SetOpen(false);
    // When reopening fails, nothing is sent, the open error is the only message, and the owner is
    // not released.
    run.Connection->FailOpen("Unable to connect: server is unavailable or does not exist.");
    run.Run("select 1");
    QVERIFY(run.Connection->ExecutedTexts().empty());
    QVERIFY(run.HasError);
    QCOMPARE(run.Owner.Releases, 0);
    QCOMPARE(run.Messages,
             std::vector<std::string>{
                 "Unable to connect: server is unavailable or does not exist."});
}

void TestExecThread::memoryBudgetStopsRun()
{
    TRun run;
    run.Connection->Script("select big\r\n", Batch({RowsResult(100)}));
    // With a budget of 1, the first row is kept and the run stops with a message giving the rows
    // read. The second batch is never sent, and the stop counts as an error, not a cancel.
    run.Start("select big\ngo\nselect 2\n", false, 1);
    QVERIFY(run.Wait());

    QCOMPARE(run.Results.size(), std::size_t{1});
    QCOMPARE(run.Results[0]->RowCount(), 1);
    QCOMPARE(run.Messages, std::vector<std::string>{"结果集过大，已停止读取（已读取 1 行）"});
    QCOMPARE(run.Connection->ExecutedTexts(), std::vector<std::string>{"select big\r\n"});
    QVERIFY(run.HasError);
    QVERIFY(!run.WasCancelled);
}

void TestExecThread::presentation_data()
{
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QList<int>>("times");
    QTest::addColumn<bool>("hasError");
    QTest::addColumn<bool>("cancelled");
    QTest::addColumn<int>("results");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("gridsFirst");

    // MessageText joins the entries (or the success text when there are none), then adds a blank
    // line, a time header and one line per batch time with a leading space; with no times there is
    // no time section. Grids come first only with results and no error, and the error status wins
    // over the cancelled one.
    QTest::newRow("no message, three batches")
        << QStringList{} << QList<int>{5, 0, 12} << false << false << 0
        << QString::fromUtf8("命令执行成功.\r\n\r\n耗时: \r\n 5\r\n 0\r\n 12")
        << QString::fromUtf8("批查询已完成.") << false;
    QTest::newRow("results, no error")
        << QStringList{QString::fromStdString(Count(1))} << QList<int>{3} << false << false << 1
        << QString::fromUtf8("\r\n（所影响的行数为 1 行）\r\n\r\n\r\n耗时: \r\n 3")
        << QString::fromUtf8("批查询已完成.") << true;
    QTest::newRow("results with error") << QStringList{"boom"} << QList<int>{1} << true << true << 2
                                        << QString::fromUtf8("boom\r\n\r\n耗时: \r\n 1")
                                        << QString::fromUtf8("批查询已完成, 但有错误.") << false;
    QTest::newRow("cancelled before any batch")
        << QStringList{QString::fromStdString(Cancelled)} << QList<int>{} << false << true << 0
        << QString::fromStdString(Cancelled) << QString::fromUtf8("批查询已取消.") << false;
}

void TestExecThread::presentation()
{
    QFETCH(QStringList, messages);
    QFETCH(QList<int>, times);
    QFETCH(bool, hasError);
    QFETCH(bool, cancelled);
    QFETCH(int, results);
    QFETCH(QString, text);
    QFETCH(QString, status);
    QFETCH(bool, gridsFirst);

    std::vector<std::string> entries;
    for (const QString &m : messages)
        entries.push_back(m.toStdString());
    std::vector<std::uint32_t> elapsed(times.begin(), times.end());
    const TRunPresentation p
        = PresentRun(entries, elapsed, hasError, cancelled, static_cast<std::size_t>(results));
    QCOMPARE(QString::fromStdString(p.MessageText()), text);
    // Passing "\n" as the separator also turns the CRLF inside the entries into LF, as the replace
    // on the expected text shows.
    QCOMPARE(QString::fromStdString(p.MessageText("\n")), QString(text).replace("\r\n", "\n"));
    QCOMPARE(QString::fromStdString(p.StatusText), status);
    QCOMPARE(p.FirstPage == rpGrids, gridsFirst);
}

QTEST_GUILESS_MAIN(TestExecThread)
#include "tst_ExecThread.moc"
