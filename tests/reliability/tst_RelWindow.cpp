// The widgets when the link breaks or never comes up: a query window whose session is KILLed or
// whose server dies at each moment of a run, the object browser after a KILL of its own
// session, and connecting to a server that refuses or never answers.

#include <csignal>
#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "../gui/qwin/ScriptedPrompts.h"
#include "ErrorBoxWatch.h"
#include "FaultProxy.h"
#include "RelSupport.h"
#include "TestServer.h"
#include "browser/ObjectsBrowser.h"
#include "connect/ConnWait.h"
#include "db/AppInfo.h"
#include "db/ConnectionString.h"
#include "query/SqlQry.h"
#include "results/DataGrid.h"

namespace {
// TMoment picks when the session is cut. BeforeRun kills it before Run starts, and BetweenBatches
// kills it through the proxy's hook before the second batch. ServerWorks and RowsStream share one
// timed kill and differ only in the script their data row supplies.
enum class TMoment { BeforeRun, ServerWorks, RowsStream, BetweenBatches };

// Milliseconds between ExecuteSql and the timed fault that Run schedules; only the ServerWorks and
// RowsStream rows and queryWindowAfterServerDied pass such a fault.
constexpr int FaultDelayMs = 400;
// The login timeout that the data access sets, and what a test may add to it.
constexpr int LoginTimeoutMs = 15000;
// connectToDeadServer allows the open at most 15000 + 10000 = 25000 ms, whether the port refuses
// or never answers.
constexpr int ConnectSlackMs = 10000;

// A loopback socket that either was closed (connecting is refused) or listens without ever
// accepting: the TCP handshake succeeds, but the login's first packet gets no answer.
class TDeadEndpoint
{
public:
    // The zeroed sockaddr_in leaves sin_port at 0, so bind lets the kernel pick a free loopback
    // port, and getsockname reads back the port it chose. In the refused case the socket is closed
    // only after the port is known, so nothing is bound or listening there when the client
    // connects.
    explicit TDeadEndpoint(bool listening)
    {
        FSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(FSocket, reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::getsockname(FSocket, reinterpret_cast<sockaddr *>(&address), &length);
        // Kept in host order for DataSource's text.
        FPort = ntohs(address.sin_port);
        // The socket listens but nothing ever calls accept, so the kernel completes handshakes
        // into the backlog and the client's login bytes are never read.
        if (listening) {
            ::listen(FSocket, 4);
        } else {
            ::close(FSocket);
            FSocket = -1;
        }
    }
    // Only the listening variant still holds a descriptor; the refused one set FSocket to -1.
    ~TDeadEndpoint()
    {
        if (FSocket >= 0)
            ::close(FSocket);
    }
    std::string DataSource() const { return "127.0.0.1," + std::to_string(FPort); }

private:
    int FSocket = -1;
    int FPort = 0;
};

// True when any visible top-level widget is a TConnWaitFrm. connectToDeadServer calls it after
// OpenInBackground has returned, so it checks that no wait window is left showing.
bool WaitWindowShown()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<TConnWaitFrm *>(widget) != nullptr && widget->isVisible())
            return true;
    }
    return false;
}
} // namespace

// Registering the enum is what lets QTest::addColumn<TMoment> and QFETCH carry it through the data
// rows.
Q_DECLARE_METATYPE(TMoment)

class TestRelWindow : public QObject
{
    Q_OBJECT

private slots:
    void queryWindowLosesLink_data();
    void queryWindowLosesLink();
    void queryWindowAfterServerDied();
    void browserReconnectsAfterKill();
    void connectToDeadServer_data();
    void connectToDeadServer();

private:
    // Runs the window's editor text; false when the run did not end within the bound.
    static bool Run(TSqlQryFrm &window,
                    const QString &script,
                    const std::function<void()> &fault = {});
};

bool TestRelWindow::Run(TSqlQryFrm &window,
                        const QString &script,
                        const std::function<void()> &fault)
{
    // The spy is created before ExecuteSql, so a finish signalled during that call is still
    // counted.
    QSignalSpy finished(&window, &TSqlQryFrm::ExecutionFinished);
    window.Editor()->setPlainText(script);
    window.ExecuteSql();
    // The fault is a single-shot timer with the window as its context. It can fire only while
    // finished.wait spins the event loop, and not at all if the run finishes first.
    if (fault)
        QTimer::singleShot(FaultDelayMs, &window, fault);
    // Returns false when ExecutionFinished did not arrive within RunBoundMs.
    return finished.wait(RunBoundMs);
}

void TestRelWindow::queryWindowLosesLink_data()
{
    QTest::addColumn<TMoment>("moment");
    QTest::addColumn<QString>("script");
    // The ServerWorks script waits one minute in its first batch, RowsStream asks for 5,000,000
    // rows, and BetweenBatches splits two selects with go so the proxy can count batches.
    QTest::newRow("before a run") << TMoment::BeforeRun << "select 1 as a";
    QTest::newRow("while the server works")
        << TMoment::ServerWorks << "waitfor delay '00:01:00'\ngo\nselect 2 as b";
    QTest::newRow("while rows stream")
        << TMoment::RowsStream << "select * from generate_rows(5000000)";
    QTest::newRow("between two batches")
        << TMoment::BetweenBatches << "select 1 as a\ngo\nselect 2 as b";
}

void TestRelWindow::queryWindowLosesLink()
{
    QFETCH(TMoment, moment);
    QFETCH(QString, script);
    TestServer server;
    TFaultProxy proxy(server.Port());
    // The admin connection goes straight to the server and is the one that issues KILL. The
    // window's connection goes through the proxy, which gives the BetweenBatches row its batch
    // hook.
    const TConnectionRef admin
        = OpenConnection(server.DataSource(), server.Login(), server.Password());
    const TConnectionRef connection
        = OpenConnection(proxy.DataSource(), server.Login(), server.Password());
    // Read before any fault, while the session is alive, because it is the KILL target.
    const int victim = SessionId(*connection);
    TScriptedPrompts::TLog log;
    TSqlQryFrm window(nullptr, nullptr, std::make_unique<TScriptedPrompts>(log));
    window.SetConnection(connection);
    window.show();

    // Captures admin and victim by reference; the lambda is called either right away, by the
    // proxy, or by Run's timer, all while this function's locals are still alive.
    const auto kill = [&] { KillSession(*admin, victim); };
    std::function<void()> timedFault;
    if (moment == TMoment::BeforeRun)
        kill();
    else if (moment == TMoment::BetweenBatches)
        proxy.BeforeBatch(2, kill);
    else
        timedFault = kill;

    QVERIFY2(Run(window, script, timedFault), "the run did not end");
    QVERIFY(!window.IsExecuting());
    QCOMPARE(window.StatusText(), QStringLiteral("批查询已完成, 但有错误."));
    const QString pane = window.MessagePane()->toPlainText();
    QVERIFY2(SaysConnectionLost(pane.toStdString()), qPrintable(pane));
    QVERIFY(!window.GridsPageShown());
    // Only the hooked case can show a partial result: the hook must have fired exactly once, and
    // the first batch's grid must have survived with its value 1.
    if (moment == TMoment::BetweenBatches) {
        QCOMPARE(proxy.ActionsRun(), 1);
        QCOMPARE(window.ResultGrids().size(), 1);
        QCOMPARE(window.ResultGrids().front()->GetCellText(0, 0), QStringLiteral("1"));
    }

    // The window stays usable and its next run reopens the connection.
    QVERIFY2(Run(window, "select @@spid as spid"), "the next run did not end");
    // A status without the error suffix, plus a positive spid, shows that a fresh session
    // answered.
    QCOMPARE(window.StatusText(), QStringLiteral("批查询已完成."));
    QCOMPARE(window.ResultGrids().size(), 1);
    const QString spid = window.ResultGrids().front()->GetCellText(0, 0);
    QVERIFY(spid.toInt() > 0);
}

void TestRelWindow::queryWindowAfterServerDied()
{
    // The server gets an extra login, faults, with a random password, and the window connects with
    // it through the proxy.
    const std::string password = TestServer::RandomPassword();
    TestServer::Options options;
    options.ExtraArgs = {"--login", "faults:" + password};
    auto server = std::make_unique<TestServer>(options);
    TFaultProxy proxy(server->Port());
    TScriptedPrompts::TLog log;
    TSqlQryFrm window(nullptr, nullptr, std::make_unique<TScriptedPrompts>(log));
    window.SetConnection(OpenConnection(proxy.DataSource(), "faults", password));
    window.show();

    QVERIFY2(Run(window, "select * from generate_rows(5000000)", [&] { server->Signal(SIGKILL); }),
             "the run did not end");
    // SIGKILL is fired by Run's timer during the 5,000,000-row stream. Stop then cleans up the
    // killed server before the window is used again.
    server->Stop();
    QCOMPARE(window.StatusText(), QStringLiteral("批查询已完成, 但有错误."));
    QVERIFY2(SaysConnectionLost(window.MessagePane()->toPlainText().toStdString()),
             qPrintable(window.MessagePane()->toPlainText()));

    // While the server is down, a run ends with the library's reason and nothing else.
    QVERIFY2(Run(window, "select 1 as a"), "the run without a server did not end");
    QCOMPARE(window.StatusText(), QStringLiteral("批查询已完成, 但有错误."));
    QVERIFY(!window.MessagePane()->toPlainText().isEmpty());
    // Some message must appear, and the pane must not open with the success text.
    QVERIFY(!window.MessagePane()->toPlainText().startsWith(QStringLiteral("命令执行成功.")));

    // A new server under the same address: the next run reaches it.
    server = std::make_unique<TestServer>(options);
    // The window still points at the proxy's address; only the proxy's upstream moves to the new
    // server's port.
    proxy.SetUpstream(server->Port());
    QVERIFY2(Run(window, "select 5 as n"), "the run after the restart did not end");
    QCOMPARE(window.StatusText(), QStringLiteral("批查询已完成."));
    QCOMPARE(window.ResultGrids().size(), 1);
    QCOMPARE(window.ResultGrids().front()->GetCellText(0, 0), QStringLiteral("5"));
}

void TestRelWindow::browserReconnectsAfterKill()
{
    TestServer server;
    const TConnectionRef admin
        = OpenConnection(server.DataSource(), server.Login(), server.Password());
    TConnectionRef browserConnection;
    // The factory stores each connection it makes in browserConnection, so SessionId always reads
    // the panel's latest session, including the one made on reconnect.
    TObjectsBrowserPanel panel(nullptr, [&] {
        browserConnection = CreateConnection();
        return browserConnection;
    });
    const QString login = QString::fromStdString(server.Login());
    panel.AddServer(QString::fromStdString(server.DataSource()),
                    login,
                    QString::fromStdString(server.Password()),
                    QStringLiteral("本地"),
                    login,
                    true);
    auto *box = panel.findChild<QComboBox *>();
    auto *tree = panel.findChild<QTreeWidget *>();
    box->setCurrentIndex(0);
    // Activating entry 0 connects and fills the tree. An empty ErrorTextOf means no error box was
    // raised.
    QCOMPARE(ErrorTextOf([box] { emit box->activated(0); }), QString());
    QCOMPARE(tree->topLevelItemCount(), 1);
    const int databases = tree->topLevelItem(0)->childCount();
    QVERIFY(databases > 0);
    const int victim = SessionId(*browserConnection);

    KillSession(*admin, victim);
    // A folder opened now fails with the library's reason, for the error box ...
    QTreeWidgetItem *folder = tree->topLevelItem(0)->child(0)->child(0);
    const QString error = ErrorTextOf([folder] { folder->setExpanded(true); });
    QVERIFY2(SaysConnectionLost(error.toStdString()), qPrintable(error));

    // ... and the next pick of the server reconnects and rebuilds the tree.
    QCOMPARE(ErrorTextOf([box] { emit box->activated(0); }), QString());
    QCOMPARE(tree->topLevelItemCount(), 1);
    // After the reconnect the server node must list the same number of databases as it did before
    // the KILL.
    QCOMPARE(tree->topLevelItem(0)->childCount(), databases);
    QVERIFY(SessionId(*browserConnection) > 0);
}

void TestRelWindow::connectToDeadServer_data()
{
    QTest::addColumn<bool>("listening");
    // false closes the socket so the connection is refused; true listens without accepting so the
    // login hangs.
    QTest::newRow("refused") << false;
    QTest::newRow("never answers") << true;
}

void TestRelWindow::connectToDeadServer()
{
    QFETCH(bool, listening);
    const TDeadEndpoint endpoint(listening);
    const std::string password = TestServer::RandomPassword();
    const TConnectionRef connection = CreateConnection();
    connection->SetConnectionString(
        SqlServerAuthConnectionString(password, "nobody", endpoint.DataSource(), ApplicationTitle));

    QElapsedTimer clock;
    clock.start();
    // The clock brackets only OpenInBackground, so elapsed measures how long the failed open
    // blocked.
    const TOpenResult result = OpenInBackground(connection);
    const qint64 elapsed = clock.elapsed();
    QVERIFY(!result.Connected);
    QVERIFY(!WaitWindowShown());
    QVERIFY(!result.ErrorMessage.empty());
    // The error text shown to the user must not contain the password from the connection string.
    QVERIFY(result.ErrorMessage.find(password) == std::string::npos);
    QVERIFY2(elapsed < LoginTimeoutMs + ConnectSlackMs, qPrintable(QString::number(elapsed)));
}

QTEST_MAIN(TestRelWindow)
#include "tst_RelWindow.moc"
