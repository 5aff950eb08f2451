// The query window against the local server through FreeTDS: which page a run shows, the
// message pane, the caption after USE, cancelling while the server waits and while rows
// stream, a run after the connection was killed, the database list and switching databases,
// and the transaction question on closing.

#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

#include "../../gui/qwin/ScriptedPrompts.h"
#include "TestServer.h"
#include "db/AppInfo.h"
#include "db/ConnectionString.h"
#include "query/QueryWindowText.h"
#include "query/SilentAbort.h"
#include "query/SqlQry.h"
#include "results/DataGrid.h"

namespace {

// Matches the end of the message pane: a blank line, the time label, then one or more lines that
// each hold a space and a number. The end anchor allows nothing after the last time line.
const QRegularExpression ElapsedLines(QStringLiteral("\n\n耗时: (\n \\d+)+$"));

} // namespace

// Each test gets a fresh window from init, with its own connection and a prompt log. Tests set
// answers through FLog.Answers and read back the questions asked through FLog.Questions. The
// server object lives across all tests.
class TestSqlQryServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void RunShowsPage_data();
    void RunShowsPage();
    void ElapsedLinePerBatch();
    void CaptionAfterUse();
    void Cancel_data();
    void Cancel();
    void RunAfterKilledConnectionReopens();
    void DatabaseListAfterOptionsLeftOn();
    void ChangeDatabase();
    void ChangeToMissingDatabaseKeepsCaption();
    void CloseCommitsOpenTransaction();

private:
    TConnectionRef Connect() const;
    bool Run(const QString &script);
    bool RunAndCancel(const QString &script, int cancelAfterMs);
    QString Messages() const { return FWindow->MessagePane()->toPlainText(); }

    std::unique_ptr<TestServer> FServer;
    TScriptedPrompts::TLog FLog;
    std::unique_ptr<TSqlQryFrm> FWindow;
};

void TestSqlQryServer::initTestCase()
{
    // One server serves the whole test case; Connect reads its login, password and data source for
    // every new connection.
    FServer = std::make_unique<TestServer>();
}

TConnectionRef TestSqlQryServer::Connect() const
{
    // Each call opens a separate session, so the connection used in the kill test is not the
    // window's own.
    TConnectionRef connection = CreateConnection();
    connection->SetConnectionString(SqlServerAuthConnectionString(FServer->Password(),
                                                                  FServer->Login(),
                                                                  FServer->DataSource(),
                                                                  ApplicationTitle));
    connection->Open();
    return connection;
}

void TestSqlQryServer::init()
{
    // The log is cleared first, so answers or questions left from a previous test cannot carry
    // into this one.
    FLog = {};
    FWindow
        = std::make_unique<TSqlQryFrm>(nullptr, nullptr, std::make_unique<TScriptedPrompts>(FLog));
    // The window starts out connected, so tests run scripts without opening anything themselves.
    FWindow->SetConnection(Connect());
}

void TestSqlQryServer::cleanup()
{
    FWindow.reset();
}

bool TestSqlQryServer::Run(const QString &script)
{
    // A negative delay means no cancel; RunAndCancel then only waits for the finished signal.
    return RunAndCancel(script, -1);
}

// With cancelAfterMs, the cancel comes that long after the start: a delay that puts it into
// the server's work, not a timing assertion.
bool TestSqlQryServer::RunAndCancel(const QString &script, int cancelAfterMs)
{
    FWindow->Editor()->setPlainText(script);
    // The spy exists before ExecuteSql, so a finish signalled from then on is recorded.
    QSignalSpy finished(FWindow.get(), &TSqlQryFrm::ExecutionFinished);
    FWindow->ExecuteSql();
    // If no run is in progress once ExecuteSql returns, the result is false without any wait.
    if (!FWindow->IsExecuting())
        return false;
    if (cancelAfterMs >= 0) {
        QTest::qWait(cancelAfterMs);
        if (FWindow->IsExecuting()) {
            FWindow->CancelExec();
            // The window's status must equal this fixed text at once after CancelExec; any other
            // status returns false without waiting for the end.
            if (FWindow->StatusText() != QString("正在取消批查询, 请等待..."))
                return false;
        }
    }
    // The result says only whether ExecutionFinished came within 120000 ms, not whether the
    // batches succeeded.
    return finished.wait(120000);
}

void TestSqlQryServer::RunShowsPage_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<bool>("gridsPage");
    QTest::addColumn<int>("grids");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("message");
    // Each row gives the script, whether the grids page ends up shown, how many grids exist, the
    // final status, and a text the pane must contain.
    QTest::newRow("result set") << "select 1 as n" << true << 1 << "批查询已完成."
                                << "（所影响的行数为 1 行）";
    QTest::newRow("error") << "select * from no_such_table" << false << 0
                           << "批查询已完成, 但有错误."
                           << "服务器: 消息 208, 级别 16";
    QTest::newRow("messages only") << "print 'hello'" << false << 0 << "批查询已完成."
                                   << "hello";
    // Two batches split by go: the first batch's grid still exists (1 grid), yet the error leaves
    // the message page shown.
    QTest::newRow("result set, then an error")
        << "select 1 as n\r\ngo\r\nselect * from no_such_table" << false << 1
        << "批查询已完成, 但有错误."
        << "服务器: 消息 208";
}

void TestSqlQryServer::RunShowsPage()
{
    QFETCH(QString, script);
    QFETCH(QString, message);
    QVERIFY(Run(script));
    QTEST(FWindow->GridsPageShown(), "gridsPage");
    QTEST(static_cast<int>(FWindow->ResultGrids().size()), "grids");
    QTEST(FWindow->StatusText(), "status");
    QVERIFY2(Messages().contains(message), qPrintable(Messages()));
    // Every outcome, with errors or without, ends the pane with the elapsed-time lines.
    QVERIFY2(ElapsedLines.match(Messages()).hasMatch(), qPrintable(Messages()));
}

void TestSqlQryServer::ElapsedLinePerBatch()
{
    QVERIFY(Run("declare @a int\r\ngo\r\ndeclare @b int\r\ngo\r\ndeclare @c int"));
    // No message at all: the success line, then one time line per batch.
    const QStringList lines = Messages().split('\n');
    // The count traced: the success line, a blank line and the time label, then three time lines
    // (one per batch), give 6 pieces after splitting on newlines.
    QCOMPARE(lines.size(), 6);
    QCOMPARE(lines.mid(0, 3), QStringList({"命令执行成功.", "", "耗时: "}));
    for (const QString &line : lines.mid(3))
        QVERIFY2(QRegularExpression("^ \\d+$").match(line).hasMatch(), qPrintable(line));
}

void TestSqlQryServer::CaptionAfterUse()
{
    // Before any run, the user name equals the login that Connect used.
    QCOMPARE(FWindow->UserName(), QString::fromStdString(FServer->Login()));
    // The USE runs inside the script, so the window must learn the new database from the run and
    // rebuild its caption.
    QVERIFY(Run("use demo"));
    QCOMPARE(FWindow->Database(), QString("demo"));
    // The expected caption is built by the same QueryCaption with the window's own server, user
    // and file name, so only the database part is under test.
    QCOMPARE(FWindow->windowTitle(),
             QueryCaption(FWindow->ServerName(), "demo", FWindow->UserName(), FWindow->FileName()));
}

void TestSqlQryServer::Cancel_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("cancelAfterMs");
    QTest::addColumn<bool>("partialRows");
    // The one-minute wait keeps the server busy well past 300 ms, so the cancel lands before any
    // row. No grid may remain, which shows the second batch never ran.
    QTest::newRow("while the server waits")
        << "waitfor delay '00:01:00'\r\ngo\r\nselect 1" << 300 << false;
    // Long enough for the first rows to arrive, far too short for all of them.
    QTest::newRow("while rows stream") << "select * from generate_rows(50000000)" << 1500 << true;
}

void TestSqlQryServer::Cancel()
{
    QFETCH(QString, script);
    QFETCH(int, cancelAfterMs);
    QFETCH(bool, partialRows);
    QVERIFY(RunAndCancel(script, cancelAfterMs));
    QCOMPARE(FWindow->StatusText(), QString("批查询已取消."));
    QVERIFY2(Messages().contains("用户已取消查询"), qPrintable(Messages()));
    if (partialRows) {
        QCOMPARE(FWindow->ResultGrids().size(), 1);
        const int rows = FWindow->ResultGrids().front()->model()->rowCount();
        // The grid keeps the rows received before the cancel: at least one, and fewer than the
        // 50000000 asked for.
        QVERIFY(rows > 0 && rows < 50000000);
    } else {
        QVERIFY(FWindow->ResultGrids().isEmpty());
    }
    // The connection serves the next run.
    QVERIFY(Run("select 2 as n"));
    QCOMPARE(FWindow->StatusText(), QString("批查询已完成."));
    QCOMPARE(FWindow->ResultGrids().front()->GetCellText(0, 0), QString("2"));
}

void TestSqlQryServer::RunAfterKilledConnectionReopens()
{
    QVERIFY(Run("select @@spid as spid"));
    // The window's own session id, read from its grid, lets the second connection kill exactly
    // that session.
    const QString spid = FWindow->ResultGrids().front()->GetCellText(0, 0);
    QVERIFY(spid.toInt() > 0);
    const TConnectionRef other = Connect();
    // The KILL goes over a separate connection, since a session cannot kill itself.
    other->Execute("kill " + spid.toStdString(), adExecuteNoRecords);

    // The first run after the kill finds the connection lost.
    QVERIFY(Run("select 1 as n"));
    QCOMPARE(FWindow->StatusText(), QString("批查询已完成, 但有错误."));
    // The lost batch yields no result set, so the message page stays shown.
    QVERIFY(!FWindow->GridsPageShown());
    // The pane must give the reason, not claim success.
    QVERIFY2(!Messages().startsWith("命令执行成功."), qPrintable(Messages()));
    // The next one reopens it and runs.
    QVERIFY(Run("select 3 as n"));
    QCOMPARE(FWindow->StatusText(), QString("批查询已完成."));
    QCOMPARE(FWindow->ResultGrids().size(), 1);
    QCOMPARE(FWindow->ResultGrids().front()->GetCellText(0, 0), QString("3"));
}

void TestSqlQryServer::DatabaseListAfterOptionsLeftOn()
{
    // With noexec left on, later statements on that session are compiled but not run. The database
    // list must still come back with both databases.
    QVERIFY(Run("set noexec on"));
    const std::optional<QStringList> databases = FWindow->GetDatabases();
    QVERIFY(databases.has_value());
    QVERIFY2(databases->contains("master") && databases->contains("demo"),
             qPrintable(databases->join(',')));
}

void TestSqlQryServer::ChangeDatabase()
{
    // The switch is made without a run; database and caption must update straight away.
    FWindow->ChangeDatabase("demo");
    QCOMPARE(FWindow->Database(), QString("demo"));
    QVERIFY(FWindow->windowTitle().contains(".demo."));
    // The server session itself must now be in demo, not only the window's record of it.
    QVERIFY(Run("select db_name() as name"));
    QCOMPARE(FWindow->ResultGrids().front()->GetCellText(0, 0), QString("demo"));
}

void TestSqlQryServer::ChangeToMissingDatabaseKeepsCaption()
{
    const QString caption = FWindow->windowTitle();
    const QString database = FWindow->Database();
    // The name does not exist and holds a closing bracket. ChangeDatabase must throw EAbort and
    // leave the database and caption as they were.
    QVERIFY_THROWS_EXCEPTION(EAbort, FWindow->ChangeDatabase("no]such"));
    QCOMPARE(FWindow->Database(), database);
    QCOMPARE(FWindow->windowTitle(), caption);
    // The server's message names the database as given, its bracket intact.
    QVERIFY2(Messages().contains("no]such"), qPrintable(Messages()));
}

void TestSqlQryServer::CloseCommitsOpenTransaction()
{
    // The transaction is begun but never committed, so it is still open on the window's session
    // when the run ends.
    QVERIFY(Run("create table #t (n int)\r\nbegin tran\r\ninsert into #t values (1)"));
    FLog.Answers = {TQryFrmPrompts::Yes};
    QVERIFY(FWindow->FormCloseQuery());
    // Exactly one question is asked on closing, and it is the uncommitted-transactions one.
    QCOMPARE(FLog.Questions, QStringList{UncommittedTransactionsQuestion()});
    // The query runs on the window's session after closing was allowed. A count of 0 shows that
    // the Yes answer left no transaction open.
    const std::unique_ptr<TDbRecordset> count = FWindow->OpenRecordset("select @@trancount");
    QVERIFY(count && count->IsOpen() && !count->Eof());
    QCOMPARE(count->Value(0).AsInteger(), 0);
}

QTEST_MAIN(TestSqlQryServer)
#include "tst_SqlQryServer.moc"
