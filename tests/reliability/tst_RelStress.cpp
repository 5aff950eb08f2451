// Load on the execution core without widgets: several connections run scripts at the same time,
// a few hundred runs in all, each cancelled after a random delay, left to finish, stopped by a
// small memory budget or cut off by a KILL of its session. Built also with AddressSanitizer +
// UBSan and with ThreadSanitizer; here it only has to end, every run within a bound, with
// outcomes that agree with what was done to the run.

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <QPointer>
#include <QTest>
#include <QTimer>

#include "RelSupport.h"
#include "TestServer.h"
#include "query/ExecuteThread.h"

namespace {
constexpr int LaneCount = 4;
constexpr int RunsPerLane = 75;
const std::string CancelledText = "用户已取消查询";

enum class TAct { Finish, Cancel, Budget, Kill };

struct TPlan
{
    std::string Script;
    int Rows = -1; // rows of the single result when the script is one generate_rows query
    TAct Act = TAct::Finish;
    int DelayMs = 0;
};

// One connection with its chain of runs; at most one run at a time, as in a query window.
struct TLane
{
    TConnectionRef Connection;
    int SessionId = 0;
    int RunsLeft = RunsPerLane;
    bool LostLastRun = false;
    // A KILL went out whose loss has not been seen yet (it may land just after its run ended
    // and show in the next one).
    bool KillSent = false;
    QPointer<TExecuteThread> Current;
    std::chrono::steady_clock::time_point Started;
};
} // namespace

class TestRelStress : public QObject
{
    Q_OBJECT

private slots:
    void manyRunsOnSeveralConnections();

private:
    TPlan NextPlan();
    void StartRun(TLane &lane);
    void CheckOutcome(TLane &lane, const TPlan &plan, TExecuteThread &thread);

    std::unique_ptr<TestServer> FServer;
    TConnectionRef FAdmin;
    std::mt19937 FRandom{4711};
    std::vector<std::unique_ptr<TLane>> FLanes;
    QStringList FFailures;
    int FRunsEnded = 0;
};

TPlan TestRelStress::NextPlan()
{
    TPlan plan;
    const int kind = std::uniform_int_distribution<int>(0, 3)(FRandom);
    switch (kind) {
    case 0:
        plan.Rows = std::uniform_int_distribution<int>(0, 20000)(FRandom);
        plan.Script = "select * from generate_rows(" + std::to_string(plan.Rows) + ")";
        break;
    case 1:
        plan.Script = "waitfor delay '00:00:00.150'\r\ngo\r\nselect 1 as a\r\n";
        break;
    case 2:
        plan.Script = "select 1 as a\r\ngo\r\nselect * from no_such_table\r\ngo\r\n"
                      "print 'p'\r\nselect * from generate_rows(500)\r\n";
        break;
    default:
        plan.Script = "raiserror('stress', 16, 1)\r\nselect 2 as b\r\n";
        break;
    }
    const int act = std::uniform_int_distribution<int>(0, 99)(FRandom);
    plan.Act = act < 45   ? TAct::Finish
               : act < 90 ? TAct::Cancel
               : act < 95 ? TAct::Budget
                          : TAct::Kill;
    plan.DelayMs = std::uniform_int_distribution<int>(0, 250)(FRandom);
    return plan;
}

void TestRelStress::StartRun(TLane &lane)
{
    if (lane.RunsLeft == 0)
        return;
    --lane.RunsLeft;
    TPlan plan = NextPlan();
    if (lane.LostLastRun) {
        // As the window does: the next run reopens a connection that the last one lost. That
        // run's session id is not known yet, so it is not KILLed.
        lane.Connection->Close();
        lane.LostLastRun = false;
        if (plan.Act == TAct::Kill)
            plan.Act = TAct::Cancel;
    }
    auto *thread = new TExecuteThread;
    thread->SetFreeOnTerminate(true);
    thread->SetOnTerminate([this, &lane, plan](TExecuteThread &finished) {
        CheckOutcome(lane, plan, finished);
        ++FRunsEnded;
        QTimer::singleShot(0, this, [this, &lane] { StartRun(lane); });
    });
    thread->SetConnection(lane.Connection);
    thread->SetScript(plan.Script);
    if (plan.Act == TAct::Budget)
        thread->SetMemoryBudget(64 * 1024);
    lane.Current = thread;
    lane.Started = std::chrono::steady_clock::now();
    thread->start();
    if (plan.Act == TAct::Cancel) {
        QTimer::singleShot(plan.DelayMs, thread, [thread] { thread->Cancel(); });
    } else if (plan.Act == TAct::Kill) {
        QTimer::singleShot(plan.DelayMs, thread, [this, thread, &lane, id = lane.SessionId] {
            if (thread->isFinished())
                return;
            lane.KillSent = true;
            try {
                KillSession(*FAdmin, id);
            } catch (const std::exception &error) {
                FFailures.append(QString::fromUtf8("KILL failed: ") + error.what());
            }
        });
    }
}

void TestRelStress::CheckOutcome(TLane &lane, const TPlan &plan, TExecuteThread &thread)
{
    const auto fail = [&](const char *what) {
        FFailures.append(QString::fromStdString(plan.Script) + ": " + what + " | "
                         + QString::fromStdString(PresentRun(thread).MessageText("\n")));
    };
    if (thread.ConnectionLost() && !lane.KillSent)
        fail("connection lost without a KILL");
    if (thread.Cancelled() && plan.Act != TAct::Cancel)
        fail("cancelled without a Cancel");
    if (thread.Cancelled() && !thread.ConnectionLost()
        && (thread.Messages().empty() || thread.Messages().back() != CancelledText))
        fail("a cancelled run without the cancel message");
    if (plan.Act == TAct::Finish && plan.Rows >= 0) {
        if (thread.HasError() || thread.Results().size() != 1
            || thread.Results()[0]->RowCount() != plan.Rows)
            fail("a plain query did not bring all its rows");
    }
    lane.LostLastRun = thread.ConnectionLost();
    if (lane.LostLastRun)
        lane.KillSent = false;
    if (!lane.LostLastRun && lane.Connection->IsOpen()) {
        // The session id changes when a run reopened the connection.
        try {
            lane.SessionId = SessionId(*lane.Connection);
        } catch (const std::exception &error) {
            // A KILL that landed just after the run's end.
            if (!lane.KillSent)
                fail(error.what());
            lane.LostLastRun = true;
            lane.KillSent = false;
        }
    }
}

void TestRelStress::manyRunsOnSeveralConnections()
{
    FServer = std::make_unique<TestServer>();
    FAdmin = OpenConnection(FServer->DataSource(), FServer->Login(), FServer->Password());
    for (int i = 0; i < LaneCount; ++i) {
        auto lane = std::make_unique<TLane>();
        lane->Connection
            = OpenConnection(FServer->DataSource(), FServer->Login(), FServer->Password());
        lane->SessionId = SessionId(*lane->Connection);
        FLanes.push_back(std::move(lane));
    }
    for (const auto &lane : FLanes)
        StartRun(*lane);

    QString hung;
    const auto settled = [&] {
        const auto now = std::chrono::steady_clock::now();
        for (const auto &lane : FLanes) {
            if (!lane->Current.isNull()
                && now - lane->Started > std::chrono::milliseconds(RunBoundMs)) {
                hung = QString::fromStdString("a run of session " + std::to_string(lane->SessionId)
                                              + " did not end");
                return true;
            }
        }
        return FRunsEnded == LaneCount * RunsPerLane;
    };
    // The overall wait is only a backstop; the per-run bound above decides.
    QVERIFY(QTest::qWaitFor(settled, LaneCount * RunsPerLane * RunBoundMs));
    QVERIFY2(hung.isEmpty(), qPrintable(hung));
    QVERIFY2(FFailures.isEmpty(), qPrintable(FFailures.join("\n")));
    QCOMPARE(FRunsEnded, LaneCount * RunsPerLane);
    // Let the last threads delete themselves before the connections go.
    QVERIFY(QTest::qWaitFor([&] {
        for (const auto &lane : FLanes) {
            if (!lane->Current.isNull())
                return false;
        }
        return true;
    }));
    FLanes.clear();
}

QTEST_GUILESS_MAIN(TestRelStress)
#include "tst_RelStress.moc"
