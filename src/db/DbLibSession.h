#pragma once

// The DB-Library session under a connection: one DBPROCESS, the process-wide library set-up,
// the message and error handlers that route to the owning connection's queue, and the
// cancellation of a blocked call from another thread. Only src/db includes this header.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <pthread.h>
#include <sybdb.h>
#include <sybfront.h>

#include "db/DbAccess.h"

// The pending messages of one connection, in arrival order. Filled by the library's handlers on
// the thread that uses the connection; taken by the same thread.
class TDbLibMessageQueue
{
public:
    void Push(TDbMessage message);
    std::vector<TDbMessage> Take();
    // The text that describes a failure best: the last server error (severity above 10), else
    // the last library error, else empty. The queue is left as it is.
    std::string FailureText() const;
    // Grows with every message; tells whether a call produced any.
    std::uint64_t Count() const;

private:
    mutable std::mutex FLock;
    std::vector<TDbMessage> FMessages;
    std::uint64_t FCount = 0;
};

// The cancel state of one command. Cancel may come from any thread; the worker marks the span of
// each library call so that only a thread inside DB-Library is woken by the signal.
class TDbLibCancelToken
{
public:
    bool IsCancelled() const { return FCancelled.load(std::memory_order_acquire); }
    void Cancel();
    void EnterCall();
    void LeaveCall();

private:
    std::atomic<bool> FCancelled{false};
    std::mutex FLock;
    bool FInCall = false;
    pthread_t FWorker{};
};

// One live DBPROCESS. Created by Open, owned by the connection; results share it so that a
// result left over from a closed connection sees the session gone instead of a dangling handle.
class TDbLibSession
{
public:
    // Logs in; throws EDbError with the server's or the library's reason. The messages of the
    // attempt go to the queue.
    TDbLibSession(LOGINREC *login,
                  const std::string &server,
                  std::shared_ptr<TDbLibMessageQueue> queue);
    ~TDbLibSession();
    TDbLibSession(const TDbLibSession &) = delete;
    TDbLibSession &operator=(const TDbLibSession &) = delete;

    // Logs out and releases the DBPROCESS; results that still refer to the session see it gone.
    void Close();

    DBPROCESS *Process() const { return FProcess; }
    TDbLibMessageQueue &Queue() { return *FQueue; }
    bool IsAlive() const;
    // Same, and a session found dead without the library having reported it (a read that met
    // the end of the stream) queues the lost-connection message once.
    bool CheckAlive();
    bool IsLost() const { return FLost; }

    // The command whose call is running now (null for the connection's own statements): the
    // interrupt check reads its flag.
    void SetActiveToken(TDbLibCancelToken *token) { FActiveToken.store(token); }
    bool IsCancelling() const;

    // A result is current until the next command starts; the generation tells stale results.
    std::uint64_t Generation() const { return FGeneration; }
    std::uint64_t NewGeneration() { return ++FGeneration; }
    bool ResultsPending() const { return FResultsPending; }
    void SetResultsPending(bool pending) { FResultsPending = pending; }

    // Counts conversion failures the library reported; the row fetch compares before and after.
    std::uint64_t ConversionFailures() const { return FConversionFailures; }

    // Called by the library's handlers.
    void OnServerMessage(TDbMessage message);
    int OnLibraryError(int dberr, const char *text);

private:
    std::shared_ptr<TDbLibMessageQueue> FQueue;
    DBPROCESS *FProcess = nullptr;
    bool FOpening = true;
    bool FLost = false;
    std::atomic<TDbLibCancelToken *> FActiveToken{nullptr};
    std::uint64_t FGeneration = 0;
    bool FResultsPending = false;
    std::uint64_t FConversionFailures = 0;
};

// Marks a command's library call: the interrupt check sees the command's flag and Cancel may
// wake this thread while the scope lasts.
class TDbLibCallScope
{
public:
    TDbLibCallScope(TDbLibSession &session, TDbLibCancelToken *token);
    ~TDbLibCallScope();
    TDbLibCallScope(const TDbLibCallScope &) = delete;
    TDbLibCallScope &operator=(const TDbLibCallScope &) = delete;

private:
    TDbLibSession &FSession;
    TDbLibCancelToken *FToken;
};

// dbinit, the handlers, the login timeout and the wake signal, once per process.
void InitDbLibrary();
