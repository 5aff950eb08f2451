/*
 * Helpers for reliability tests: opening a connection with the program's connection string,
 * reading and killing a session id, running one script on a TExecuteThread and collecting its
 * outcome, and recognising connection-loss texts. RunScript starts the thread and can schedule a
 * callback on the caller's event loop. It then spins that loop until the completion handler has
 * filled the outcome and the thread object is gone, or until the bound expires.
 */
#include "RelSupport.h"

#include <QPointer>
#include <QTest>
#include <QTimer>

#include "db/AppInfo.h"
#include "db/ConnectionString.h"
#include "query/ExecuteThread.h"

TConnectionRef OpenConnection(const std::string &dataSource,
                              const std::string &login,
                              const std::string &password)
{
    TConnectionRef connection = CreateConnection();
    connection->SetConnectionString(
        SqlServerAuthConnectionString(password, login, dataSource, ApplicationTitle));
    connection->Open();
    return connection;
}

int SessionId(TDbConnection &connection)
{
    // Option 0 returns a recordset, and the id is the first column of its first row.
    const std::unique_ptr<TDbRecordset> recordset = connection.Execute("select @@spid as spid", 0);
    return static_cast<int>(recordset->Value(0).AsInteger());
}

void KillSession(TDbConnection &admin, int sessionId)
{
    admin.Execute("kill " + std::to_string(sessionId), adExecuteNoRecords);
}

TRunOutcome RunScript(const TConnectionRef &connection,
                      const std::string &script,
                      int afterMs,
                      const std::function<void(TExecuteThread &)> &during)
{
    TRunOutcome outcome;
    // The thread deletes itself after it ends because of SetFreeOnTerminate; the QPointer turns
    // null on that deletion, which is how the wait sees it.
    auto *thread = new TExecuteThread;
    QPointer<TExecuteThread> alive(thread);
    thread->SetFreeOnTerminate(true);
    // The handler copies every field and sets Ended last. It holds outcome by reference, so it
    // must not run after RunScript returns; this is why the hung case below detaches it.
    thread->SetOnTerminate([&outcome](TExecuteThread &finished) {
        outcome.Messages = finished.Messages();
        outcome.Times = finished.Times();
        outcome.Presentation = PresentRun(finished);
        outcome.Results = finished.TakeResults();
        outcome.HasError = finished.HasError();
        outcome.Cancelled = finished.Cancelled();
        outcome.ConnectionLost = finished.ConnectionLost();
        outcome.Ended = true;
    });
    thread->SetConnection(connection);
    thread->SetScript(script);
    thread->start();
    if (during) {
        // The thread object lives until its completion handler has run on this thread, which
        // cannot happen while this timer's slot runs.
        QTimer::singleShot(std::max(afterMs, 0), thread, [thread, &during] { during(*thread); });
    }
    // Success needs both conditions: the handler has run and the object has been deleted. Waiting
    // for the deletion keeps a late self-delete from following the return.
    if (!QTest::qWaitFor([&] { return outcome.Ended && alive.isNull(); }, RunBoundMs)
        && !alive.isNull()) {
        // A hung run: leave it to the process's end rather than touch a thread that may still
        // write into outcome.
        alive->SetOnTerminate({});
        alive->SetFreeOnTerminate(false);
    }
    return outcome;
}

bool SaysConnectionLost(const std::string &paneText)
{
    // Each text is matched as a substring anywhere in the pane, and any one of them is enough.
    static const char *const texts[] = {
        "The connection to the server was lost.",
        "Unexpected EOF from the server",
        "Read from the server failed",
        "Write to the server failed",
        "DBPROCESS is dead or not enabled",
    };
    for (const char *text : texts) {
        if (paneText.find(text) != std::string::npos)
            return true;
    }
    return false;
}
