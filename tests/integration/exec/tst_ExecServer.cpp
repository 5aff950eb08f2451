// Runs of the execution thread against the local server through FreeTDS: value texts, messages,
// parse-only mode, and cancelling while the server waits and while rows stream, after which the
// connection must serve the next run.

#include <stdexcept>

#include <QPointer>
#include <QTest>
#include <QThread>

#include "TestServer.h"
#include "db/AppInfo.h"
#include "db/ConnectionString.h"
#include "query/ExecuteThread.h"
#include "query/RunPresentation.h"

namespace {
// Drives TExecuteThread runs on one shared connection to a TestServer and checks what each run
// collects: messages, per-batch times, result grids, and the error, cancelled and connection-lost
// flags. Run starts a thread that frees itself, copies everything out in its terminate callback,
// optionally cancels after a delay, and returns only after the callback has run and the thread
// object is gone. Each test then checks that a following run on the same connection still works
// after an error, parse-only mode, a cancel, a memory-budget stop or a killed session.
// CancelledText is the message expected last in a cancelled run.
const std::string CancelledText = "用户已取消查询";

struct TOutcome
{
    // Row counts appear here as the Count(n) text, next to server messages and printed text.
    std::vector<std::string> Messages;
    // Gets one entry per batch run. Batches are split by go lines, and the tests compare its size
    // with the number of batches that actually ran.
    std::vector<std::uint32_t> Times;
    // One grid per result set, in order.
    std::vector<std::unique_ptr<TRowDataList>> Results;
    bool HasError = false;
    bool Cancelled = false;
    bool ConnectionLost = false;
};

// One run as a query window makes it. With cancelAfterMs, Cancel comes that long after the
// start: a delay that puts the cancel into the server's work, not a timing assertion.
TOutcome Run(const TConnectionRef &connection,
             const std::string &script,
             bool parseOnly = false,
             int cancelAfterMs = -1,
             std::size_t memoryBudget = 0)
{
    TOutcome outcome;
    bool finished = false;
    // The thread deletes itself when it ends, so alive becomes null at that moment. The raw
    // pointer is used only while finished is still false.
    auto *thread = new TExecuteThread;
    QPointer<TExecuteThread> alive(thread);
    thread->SetFreeOnTerminate(true);
    // The callback captures outcome and finished by reference, which is valid because Run does not
    // return before the callback has run.
    thread->SetOnTerminate([&](TExecuteThread &t) {
        outcome.Messages = t.Messages();
        outcome.Times = t.Times();
        // The grids are moved out here, before the thread frees itself.
        outcome.Results = t.TakeResults();
        outcome.HasError = t.HasError();
        outcome.Cancelled = t.Cancelled();
        outcome.ConnectionLost = t.ConnectionLost();
        finished = true;
    });
    thread->SetConnection(connection);
    thread->SetScript(script);
    thread->SetParseOnly(parseOnly);
    if (memoryBudget != 0)
        thread->SetMemoryBudget(memoryBudget);
    thread->start();
    // A run that already ended before the delay is not cancelled.
    if (cancelAfterMs >= 0) {
        QTest::qWait(cancelAfterMs);
        if (!finished)
            thread->Cancel();
    }
    // Waits, processing Qt events, until the callback has run and the thread object is destroyed,
    // so two runs never overlap on the connection. After two minutes it throws instead.
    if (!QTest::qWaitFor([&] { return finished && alive.isNull(); }, 120000))
        throw std::runtime_error("the run did not end within two minutes");
    return outcome;
}

// The row-count message as the thread words it, with \r\n on both sides: Count(1) wraps the count
// 1 in the Chinese row-count text.
std::string Count(int n)
{
    return "\r\n（所影响的行数为 " + std::to_string(n) + " 行）\r\n";
}
} // namespace

class TestExecServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void valueTexts_data();
    void valueTexts();
    void batchesWithAnError();
    void messagesAndCounts();
    void parseOnly();
    void cancelWhileServerWaits();
    void cancelWhileRowsStream();
    void memoryBudgetWhileRowsStream();
    void lostConnectionIsReopened();

private:
    std::unique_ptr<TestServer> FServer;
    // Opened once in initTestCase and shared by every run, so each test also checks that the
    // connection survives the runs before it.
    TConnectionRef FConnection;
};

void TestExecServer::initTestCase()
{
    FServer = std::make_unique<TestServer>();
    FConnection = CreateConnection();
    FConnection->SetConnectionString(SqlServerAuthConnectionString(FServer->Password(),
                                                                   FServer->Login(),
                                                                   FServer->DataSource(),
                                                                   ApplicationTitle));
    FConnection->Open();
    QVERIFY(FConnection->IsOpen());
}

void TestExecServer::valueTexts_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QString>("expected");
    QTest::newRow("int") << "cast(42 as int)"
                         << "42";
    // A null value reads as NULL in the grid.
    QTest::newRow("null") << "cast(null as int)"
                          << "NULL";
    QTest::newRow("varchar") << "cast('abc' as varchar(10))"
                             << "abc";
    QTest::newRow("nvarchar CJK") << "N'中文'" << QString::fromUtf8("中文");
    // Cell text keeps at most 256 characters: the 600 x's come back as 256.
    QTest::newRow("long text keeps 256") << "replicate('x', 600)" << QString(256, QLatin1Char('x'));
    // Grid text of binary data carries a 0x prefix and uppercase hex digits.
    QTest::newRow("binary") << "cast(0x0aff as varbinary(4))"
                            << "0x0AFF";
    QTest::newRow("datetime") << "cast('2024-02-29 13:14:15.123' as datetime)"
                              << "2024-02-29 13:14:15.123";
    QTest::newRow("money") << "cast(12.34 as money)"
                           << "12.3400";
    QTest::newRow("float") << "cast(1.5 as float)"
                           << "1.5";
    QTest::newRow("bit") << "cast(1 as bit)"
                         << "1";
}

void TestExecServer::valueTexts()
{
    QFETCH(QString, expression);
    QFETCH(QString, expected);
    TOutcome outcome = Run(FConnection, "select " + expression.toStdString() + " as v");
    // The failure message is the first collected message, if there is one.
    QVERIFY2(!outcome.HasError, outcome.Messages.empty() ? "" : outcome.Messages[0].c_str());
    QCOMPARE(outcome.Results.size(), std::size_t{1});
    QCOMPARE(outcome.Results[0]->GetColName(0), std::string("v"));
    QCOMPARE(QString::fromStdString(std::string(outcome.Results[0]->CellText(0, 0))), expected);
}

void TestExecServer::batchesWithAnError()
{
    TOutcome outcome
        = Run(FConnection, "select 1 as a\ngo\nselect * from no_such_table\ngo\nselect 3 as c\n");
    // The failing middle batch does not stop the third, so all three are timed. Only two grids
    // arrive, so Results[1] belongs to the third batch.
    QCOMPARE(outcome.Times.size(), std::size_t{3});
    QVERIFY(outcome.HasError);
    QCOMPARE(outcome.Results.size(), std::size_t{2});
    QCOMPARE(outcome.Results[1]->CellText(0, 0), std::string_view("3"));
    QCOMPARE(outcome.Messages.size(), std::size_t{3});
    QCOMPARE(outcome.Messages[0], Count(1));
    QVERIFY2(outcome.Messages[1].rfind("服务器: 消息 208, 级别 16, 状态 1, 行 1\r\n", 0) == 0,
             outcome.Messages[1].c_str());
    QCOMPARE(outcome.Messages[2], Count(1));
}

void TestExecServer::messagesAndCounts()
{
    TOutcome outcome = Run(FConnection,
                           "create table #t (a int)\r\ninsert into #t values (1)\r\n"
                           "insert into #t select a from #t\r\nprint 'done'\r\n"
                           "select a from #t where a > 5\r\n");
    QVERIFY(!outcome.HasError);
    // The create table gives no count. The insert gives 1, and the insert-select copies that one
    // row, giving 1. The print appears as plain text, and the select with no matching row gives 0
    // and an empty grid.
    const std::vector<std::string> expected = {Count(1), Count(1), "done", Count(0)};
    QCOMPARE(outcome.Messages, expected);
    QCOMPARE(outcome.Results.size(), std::size_t{1});
    QCOMPARE(outcome.Results[0]->RowCount(), 0);
    const TRunPresentation presentation
        = PresentRun(outcome.Messages, outcome.Times, outcome.HasError, outcome.Cancelled, 1);
    QCOMPARE(presentation.StatusText, std::string("批查询已完成."));
}

void TestExecServer::parseOnly()
{
    // In parse-only mode, a missing table raises no error, and nothing runs, so no grid is
    // collected.
    TOutcome parsed = Run(FConnection, "select * from no_such_table", true);
    QVERIFY(!parsed.HasError);
    QVERIFY(parsed.Results.empty());
    // The switch was turned off again: the next run executes.
    TOutcome executed = Run(FConnection, "select 7 as n");
    QCOMPARE(executed.Results.size(), std::size_t{1});
    QCOMPARE(executed.Results[0]->CellText(0, 0), std::string_view("7"));
}

void TestExecServer::cancelWhileServerWaits()
{
    TOutcome outcome
        = Run(FConnection, "waitfor delay '00:05:00'\ngo\nselect 2 as b\n", false, 300);
    QVERIFY(outcome.Cancelled);
    // Cancellation is not counted as an error.
    QVERIFY(!outcome.HasError);
    QCOMPARE(outcome.Times.size(), std::size_t{1});
    QCOMPARE(outcome.Messages.back(), CancelledText);

    TOutcome next = Run(FConnection, "select 5 as n");
    QVERIFY(!next.HasError);
    QCOMPARE(next.Results.size(), std::size_t{1});
    QCOMPARE(next.Results[0]->CellText(0, 0), std::string_view("5"));
}

void TestExecServer::cancelWhileRowsStream()
{
    TOutcome outcome = Run(FConnection, "select * from generate_rows(1000000)", false, 300);
    QVERIFY(outcome.Cancelled);
    QVERIFY(!outcome.HasError);
    // A stream cut short adds no row count, and at most one partial grid remains.
    QCOMPARE(outcome.Messages, std::vector<std::string>{CancelledText}); // no row count
    QVERIFY(outcome.Results.size() <= 1);
    if (!outcome.Results.empty())
        QVERIFY(outcome.Results[0]->RowCount() < 1000000);

    TOutcome next = Run(FConnection, "select 6 as n");
    QVERIFY(!next.HasError);
    QCOMPARE(next.Results.size(), std::size_t{1});
    QCOMPARE(next.Results[0]->CellText(0, 0), std::string_view("6"));
}

void TestExecServer::memoryBudgetWhileRowsStream()
{
    TOutcome outcome = Run(FConnection,
                           "select * from generate_rows(1000000)\ngo\nselect 1\n",
                           false,
                           -1,
                           4 << 20);
    // Reaching the budget ends the run as an error, not a cancel. The second batch is not run, so
    // there is one grid and one time.
    QVERIFY(outcome.HasError);
    QVERIFY(!outcome.Cancelled);
    QCOMPARE(outcome.Results.size(), std::size_t{1});
    const int rows = outcome.Results[0]->RowCount();
    QVERIFY(rows > 0 && rows < 1000000);
    // The single message reports how many rows were kept, which is the same number as the partial
    // grid's RowCount.
    QCOMPARE(outcome.Messages,
             std::vector<std::string>{"结果集过大，已停止读取（已读取 " + std::to_string(rows)
                                      + " 行）"});
    QCOMPARE(outcome.Times.size(), std::size_t{1});

    TOutcome next = Run(FConnection, "select 8 as n");
    QVERIFY(!next.HasError);
    QCOMPARE(next.Results[0]->CellText(0, 0), std::string_view("8"));
}

void TestExecServer::lostConnectionIsReopened()
{
    TOutcome spid = Run(FConnection, "select @@spid as s");
    QCOMPARE(spid.Results.size(), std::size_t{1});
    TConnectionRef other = CreateConnection();
    other->SetConnectionString(SqlServerAuthConnectionString(FServer->Password(),
                                                             FServer->Login(),
                                                             FServer->DataSource(),
                                                             ApplicationTitle));
    other->Open();
    // The session number is taken from the first run's cell text and killed from a second
    // connection.
    other->Execute("kill " + std::string(spid.Results[0]->CellText(0, 0)), adExecuteNoRecords);

    TOutcome lost = Run(FConnection, "select 1 as a\ngo\nselect 2 as b\n");
    // The first batch fails with the lost connection, which counts both as connection lost and as
    // an error.
    QVERIFY(lost.ConnectionLost);
    QVERIFY(lost.HasError);
    QCOMPARE(lost.Times.size(), std::size_t{1}); // the second batch is not sent
    QVERIFY(!lost.Messages.empty());             // the reason reaches the message pane

    // As the window does before its next run: close, and let the run reopen it.
    FConnection->Close();
    // The run receives a closed connection and still returns 9, so it opened the connection
    // itself.
    TOutcome reopened = Run(FConnection, "select 9 as n");
    QVERIFY(!reopened.HasError);
    QCOMPARE(reopened.Results.size(), std::size_t{1});
    QCOMPARE(reopened.Results[0]->CellText(0, 0), std::string_view("9"));
}

QTEST_GUILESS_MAIN(TestExecServer)
#include "tst_ExecServer.moc"
