#pragma once

// One run of a script on a query window's connection, away from the UI thread: the script is cut
// into batches, each batch is sent as one command, every result is walked, result sets become
// row lists, and server messages, row counts and each batch's elapsed time are collected for the
// window, which reads them in its completion handler.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QThread>

#include "db/DbAccess.h"
#include "results/RowData.h"

class TExecuteThread;

// The window side of a run. ReleaseThread is called once, on the thread that created the
// TExecuteThread, while the worker waits (a blocking queued call); the UI thread must therefore
// keep its event loop running while a run ends.
class TExecuteThreadOwner
{
public:
    virtual ~TExecuteThreadOwner() = default;
    virtual void ReleaseThread(TExecuteThread *thread) = 0;
};

// Configure in this order on the UI thread, then start(): SetFreeOnTerminate, SetOnTerminate,
// SetConnection, SetQueryForm, SetScript, SetParseOnly. When the body has returned, the
// completion handler runs on the thread that created this object (through QThread::finished),
// and afterwards the object deletes itself (deleteLater) when free-on-terminate is on.
// Nothing may touch the object after its completion handler has returned.
class TExecuteThread : public QThread
{
    Q_OBJECT

public:
    using TTerminateHandler = std::function<void(TExecuteThread &)>;

    explicit TExecuteThread(QObject *parent = nullptr);
    ~TExecuteThread() override;

    void SetFreeOnTerminate(bool value) { FFreeOnTerminate = value; }
    void SetOnTerminate(TTerminateHandler handler) { FOnTerminate = std::move(handler); }
    void SetConnection(TConnectionRef connection) { FConnection = std::move(connection); }
    void SetQueryForm(TExecuteThreadOwner *owner) { FQueryForm = owner; }
    void SetScript(std::string script) { FScript = std::move(script); }
    void SetParseOnly(bool value) { FParseOnly = value; }
    // A result set whose memory passes this many bytes stops its fetch, keeps its rows and
    // ends the run with a message. The default is a quarter of the physical memory.
    void SetMemoryBudget(std::size_t bytes) { FMemoryBudget = bytes; }

    // UI thread, at any moment of the run: stops the run as soon as the library lets go; the
    // connection stays usable.
    void Cancel();

    // Read by the completion handler (the worker no longer writes them then).
    const std::vector<std::string> &Messages() const { return FMessages; }
    const std::vector<std::uint32_t> &Times() const { return FTimes; }
    const std::vector<std::unique_ptr<TRowDataList>> &Results() const { return FResults; }
    // Hands the row lists over to their new owner.
    std::vector<std::unique_ptr<TRowDataList>> TakeResults() { return std::move(FResults); }
    // The number of row lists the run produced (also after TakeResults).
    std::size_t ResultCount() const { return FResultCount; }
    bool HasError() const { return FHasError; }
    // The run stopped for a cancel and says so in its messages; a cancel that came after the
    // run's last step does not count, so status and messages agree.
    bool Cancelled() const { return FCancelReported; }
    bool ConnectionLost() const { return FConnectionLost; }

    static std::size_t DefaultMemoryBudget();

protected:
    void run() override;

private slots:
    void HandleFinished();

private:
    void Execute();
    void RunBatch(const std::string &batch);
    void WalkResults(std::unique_ptr<TDbRecordset> recordset, long recordsAffected);
    void AddMessage(std::string text);
    void CollectErrors();
    void FetchResult(TDbRecordset &recordset);
    // False when the switch failed; its reasons are then in the messages.
    bool SetParseOnlyMode(bool on);
    void ReleaseCommand();
    bool Stopping() const;

    TConnectionRef FConnection;
    TExecuteThreadOwner *FQueryForm = nullptr;
    std::string FScript;
    bool FParseOnly = false;
    std::unique_ptr<TDbCommand> FCommand; // guarded by FLock between Cancel and release
    std::atomic<bool> FCancelled{false};
    bool FInfoMessage = false;
    bool FConnectionLost = false;
    bool FHasError = false;
    bool FOverBudget = false;
    bool FCancelReported = false;
    std::atomic<bool> FBodyDone{false}; // the worker's last write; read first by HandleFinished
    std::vector<std::uint32_t> FTimes;
    std::vector<std::string> FMessages;
    std::vector<std::unique_ptr<TRowDataList>> FResults;
    std::size_t FResultCount = 0;
    std::mutex FLock;

    std::size_t FMemoryBudget;
    bool FFreeOnTerminate = false;
    TTerminateHandler FOnTerminate;
};
