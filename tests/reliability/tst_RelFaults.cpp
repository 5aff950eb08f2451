// The execution core when the link breaks: the server process dies, or the session is KILLed
// from a second connection, before a run, while the server works, while rows stream and between
// two batches. Every run must end, say that the connection was lost, and the next run must
// reopen the connection by itself. Also: a slow server cancelled at random moments.

#include <csignal>
#include <memory>
#include <random>

#include <QTest>

#include "FaultProxy.h"
#include "RelSupport.h"
#include "TestServer.h"
#include "query/ExecuteThread.h"

namespace {
enum class TFault { Kill, Crash };
enum class TMoment { BeforeRun, ServerWorks, RowsStream, BetweenBatches };

// A login of the test's own, given to every server it starts, so that a connection string made
// for the first server also logs in to its successor.
const std::string FaultLogin = "faults";

TestServer::Options ServerOptions(const std::string &password)
{
    TestServer::Options options;
    options.ExtraArgs = {"--login", FaultLogin + ":" + password};
    return options;
}

// How far into a run the timed faults land: long enough for the request to reach the server,
// far shorter than the work the script asks for.
constexpr int FaultDelayMs = 400;
} // namespace

Q_DECLARE_METATYPE(TFault)
Q_DECLARE_METATYPE(TMoment)

class TestRelFaults : public QObject
{
    Q_OBJECT

private slots:
    void linkBreaks_data();
    void linkBreaks();
    void slowServerCancelledAtRandom();
};

void TestRelFaults::linkBreaks_data()
{
    QTest::addColumn<TFault>("fault");
    QTest::addColumn<TMoment>("moment");
    for (const auto &[fault, faultName] :
         {std::pair{TFault::Kill, "KILL"}, std::pair{TFault::Crash, "server killed"}}) {
        for (const auto &[moment, momentName] :
             {std::pair{TMoment::BeforeRun, "before a run"},
              std::pair{TMoment::ServerWorks, "while the server works"},
              std::pair{TMoment::RowsStream, "while rows stream"},
              std::pair{TMoment::BetweenBatches, "between two batches"}}) {
            QTest::addRow("%s %s", faultName, momentName) << fault << moment;
        }
    }
}

void TestRelFaults::linkBreaks()
{
    QFETCH(TFault, fault);
    QFETCH(TMoment, moment);

    const std::string password = TestServer::RandomPassword();
    auto server = std::make_unique<TestServer>(ServerOptions(password));
    TFaultProxy proxy(server->Port());
    const TConnectionRef connection = OpenConnection(proxy.DataSource(), FaultLogin, password);
    const TConnectionRef admin
        = OpenConnection(server->DataSource(), server->Login(), server->Password());
    const int victim = SessionId(*connection);

    const auto breakLink = [&] {
        if (fault == TFault::Kill) {
            KillSession(*admin, victim);
        } else {
            server->Signal(SIGKILL);
            server->Stop();
        }
    };

    std::string script;
    int afterMs = -1;
    std::function<void(TExecuteThread &)> during;
    switch (moment) {
    case TMoment::BeforeRun:
        breakLink();
        script = "select 1 as a";
        break;
    case TMoment::ServerWorks:
        script = "waitfor delay '00:01:00'\r\ngo\r\nselect 2 as b\r\n";
        afterMs = FaultDelayMs;
        during = [&](TExecuteThread &) { breakLink(); };
        break;
    case TMoment::RowsStream:
        script = "select * from generate_rows(5000000)";
        afterMs = FaultDelayMs;
        during = [&](TExecuteThread &) { breakLink(); };
        break;
    case TMoment::BetweenBatches:
        script = "select 1 as a\r\ngo\r\nselect 2 as b\r\n";
        proxy.BeforeBatch(2, breakLink);
        break;
    }

    TRunOutcome broken = RunScript(connection, script, afterMs, during);
    QVERIFY2(broken.Ended, "the run did not end");
    if (moment == TMoment::BetweenBatches)
        QCOMPARE(proxy.ActionsRun(), 1);
    QVERIFY(broken.ConnectionLost);
    QVERIFY(broken.HasError);
    QVERIFY(!broken.Cancelled);
    QCOMPARE(broken.Presentation.StatusText, std::string("批查询已完成, 但有错误."));
    QVERIFY2(SaysConnectionLost(broken.PaneText()), broken.PaneText().c_str());
    if (moment == TMoment::BetweenBatches) {
        // The first batch's result stands; the second never ran.
        QCOMPARE(broken.Results.size(), std::size_t{1});
        QCOMPARE(broken.Results[0]->CellText(0, 0), std::string_view("1"));
    }
    if (moment == TMoment::RowsStream && !broken.Results.empty())
        QVERIFY(broken.Results[0]->RowCount() < 5000000);

    if (fault == TFault::Crash) {
        server = std::make_unique<TestServer>(ServerOptions(password));
        proxy.SetUpstream(server->Port());
    }
    // As the window does before the next run.
    connection->Close();
    TRunOutcome next = RunScript(connection, "select 5 as n");
    QVERIFY2(next.Ended, "the run after the fault did not end");
    QVERIFY2(!next.HasError, next.PaneText().c_str());
    QCOMPARE(next.Results.size(), std::size_t{1});
    QCOMPARE(next.Results[0]->CellText(0, 0), std::string_view("5"));
}

void TestRelFaults::slowServerCancelledAtRandom()
{
    TestServer server;
    const TConnectionRef connection
        = OpenConnection(server.DataSource(), server.Login(), server.Password());
    // Two large results with the server's wait between them, in one batch, and a second batch.
    const std::string script = "select * from generate_rows(30000)\r\n"
                               "waitfor delay '00:00:00.600'\r\n"
                               "select * from generate_rows(30000)\r\n"
                               "go\r\nselect 3 as c\r\n";
    std::mt19937 random(20261214);
    std::uniform_int_distribution<int> moment(0, 1500);
    for (int round = 0; round < 16; ++round) {
        const int cancelAfterMs = moment(random);
        TRunOutcome outcome
            = RunScript(connection, script, cancelAfterMs, [](TExecuteThread &t) { t.Cancel(); });
        const QByteArray where = "cancel after " + QByteArray::number(cancelAfterMs) + " ms";
        QVERIFY2(outcome.Ended, where);
        QVERIFY2(!outcome.HasError, (where + ": " + outcome.PaneText().c_str()).constData());
        QVERIFY2(!outcome.ConnectionLost, where);
        if (outcome.Cancelled) {
            QCOMPARE(outcome.Messages.back(), std::string("用户已取消查询"));
            QCOMPARE(outcome.Presentation.StatusText, std::string("批查询已取消."));
        } else {
            QCOMPARE(outcome.Results.size(), std::size_t{3});
        }
        TRunOutcome after = RunScript(connection, "select 9 as n");
        QVERIFY2(after.Ended && !after.HasError, where);
        QCOMPARE(after.Results.size(), std::size_t{1});
        QCOMPARE(after.Results[0]->CellText(0, 0), std::string_view("9"));
    }
}

QTEST_GUILESS_MAIN(TestRelFaults)
#include "tst_RelFaults.moc"
