#include "db/DbLibSession.h"

#include <csignal>
#include <cstring>

namespace {

// The library's number for a lost connection is the server's: the message pane and the status
// handling treat both alike.
constexpr int ConnectionLostNumber = 11;
constexpr int LoginTimeoutSeconds = 15;

// The session whose login is running on this thread: during dbopen the handlers get a DBPROCESS
// without our user data yet.
thread_local TDbLibSession *tOpeningSession = nullptr;

// A real-time signal that nothing else in the program uses; its handler does nothing, it only
// makes the worker's network wait return with EINTR so that the interrupt check runs at once.
int WakeSignal()
{
    return SIGRTMIN + 4;
}

void IgnoreWake(int) {}

TDbLibSession *SessionOf(DBPROCESS *process)
{
    if (process != nullptr) {
        if (auto *session = reinterpret_cast<TDbLibSession *>(dbgetuserdata(process)))
            return session;
    }
    return tOpeningSession;
}

int HandleMessage(DBPROCESS *process,
                  DBINT number,
                  int state,
                  int severity,
                  char *text,
                  char *server,
                  char *procedure,
                  int line)
{
    TDbLibSession *session = SessionOf(process);
    if (session == nullptr)
        return 0;
    TDbMessage message;
    message.Number = number;
    message.Severity = severity;
    message.State = state;
    message.Procedure = procedure != nullptr ? procedure : "";
    message.Line = line;
    message.Server = server != nullptr ? server : "";
    message.Text = text != nullptr ? text : "";
    session->OnServerMessage(std::move(message));
    return 0;
}

int HandleError(
    DBPROCESS *process, int /*severity*/, int dberr, int /*oserr*/, char *text, char * /*ostext*/)
{
    TDbLibSession *session = SessionOf(process);
    if (session == nullptr)
        return dberr == SYBETIME ? INT_CONTINUE : INT_CANCEL;
    return session->OnLibraryError(dberr, text);
}

// DB-Library asks these while it waits on the network (once a second, and at once after a
// signal): a set cancel flag makes it report SYBETIME, which the error handler turns into an
// attention.
int CheckInterrupt(void *process)
{
    TDbLibSession *session = SessionOf(static_cast<DBPROCESS *>(process));
    return session != nullptr && session->IsCancelling() ? TRUE : FALSE;
}

int HandleInterrupt(void *)
{
    return INT_CANCEL;
}

bool IsLostConnectionError(int dberr)
{
    switch (dberr) {
    case SYBESEOF:
    case SYBEREAD:
    case SYBEWRIT:
    case SYBEVMS:
    case SYBEDDNE:
        return true;
    default:
        return false;
    }
}

bool IsConversionError(int dberr)
{
    switch (dberr) {
    case SYBECUFL:
    case SYBECOFL:
    case SYBECSYN:
    case SYBECLPR:
    case SYBECNOV:
    case SYBECDOMAIN:
        return true;
    default:
        return false;
    }
}

} // namespace

void TDbLibMessageQueue::Push(TDbMessage message)
{
    std::lock_guard lock(FLock);
    FMessages.push_back(std::move(message));
    ++FCount;
}

std::vector<TDbMessage> TDbLibMessageQueue::Take()
{
    std::lock_guard lock(FLock);
    std::vector<TDbMessage> taken;
    taken.swap(FMessages);
    return taken;
}

std::string TDbLibMessageQueue::FailureText() const
{
    std::lock_guard lock(FLock);
    std::string serverText;
    std::string libraryText;
    for (const TDbMessage &message : FMessages) {
        if (message.IsServerMessage && message.Severity > 10)
            serverText = message.Text;
        else if (!message.IsServerMessage)
            libraryText = message.Text;
    }
    return !serverText.empty() ? serverText : libraryText;
}

std::uint64_t TDbLibMessageQueue::Count() const
{
    std::lock_guard lock(FLock);
    return FCount;
}

void TDbLibCancelToken::Cancel()
{
    FCancelled.store(true, std::memory_order_release);
    std::lock_guard lock(FLock);
    if (FInCall)
        pthread_kill(FWorker, WakeSignal());
}

void TDbLibCancelToken::EnterCall()
{
    std::lock_guard lock(FLock);
    FWorker = pthread_self();
    FInCall = true;
}

void TDbLibCancelToken::LeaveCall()
{
    std::lock_guard lock(FLock);
    FInCall = false;
}

TDbLibCallScope::TDbLibCallScope(TDbLibSession &session, TDbLibCancelToken *token)
    : FSession(session)
    , FToken(token)
{
    FSession.SetActiveToken(FToken);
    if (FToken != nullptr)
        FToken->EnterCall();
}

TDbLibCallScope::~TDbLibCallScope()
{
    if (FToken != nullptr)
        FToken->LeaveCall();
    FSession.SetActiveToken(nullptr);
}

void InitDbLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (dbinit() == FAIL)
            throw EDbError("DB-Library could not be initialised.");
        dberrhandle(HandleError);
        dbmsghandle(HandleMessage);
        dbsetlogintime(LoginTimeoutSeconds);

        // No SA_RESTART: the wait must return with EINTR for the interrupt check to run.
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = IgnoreWake;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(WakeSignal(), &action, nullptr);
    });
}

TDbLibSession::TDbLibSession(LOGINREC *login,
                             const std::string &server,
                             std::shared_ptr<TDbLibMessageQueue> queue)
    : FQueue(std::move(queue))
{
    tOpeningSession = this;
    FProcess = dbopen(login, server.c_str());
    tOpeningSession = nullptr;
    FOpening = false;
    if (FProcess == nullptr) {
        std::string reason = FQueue->FailureText();
        throw EDbError(reason.empty() ? "Unable to connect to the server." : reason);
    }
    dbsetuserdata(FProcess, reinterpret_cast<BYTE *>(this));
    dbsetinterrupt(FProcess, CheckInterrupt, HandleInterrupt);
}

TDbLibSession::~TDbLibSession()
{
    Close();
}

void TDbLibSession::Close()
{
    if (FProcess == nullptr)
        return;
    dbsetuserdata(FProcess, nullptr);
    dbclose(FProcess);
    FProcess = nullptr;
    FResultsPending = false;
}

bool TDbLibSession::IsAlive() const
{
    return FProcess != nullptr && !FLost && !dbdead(FProcess);
}

bool TDbLibSession::CheckAlive()
{
    if (IsAlive())
        return true;
    if (FProcess != nullptr && !FLost) {
        FLost = true;
        TDbMessage message;
        message.IsServerMessage = false;
        message.Number = ConnectionLostNumber;
        message.Text = "The connection to the server was lost.";
        FQueue->Push(std::move(message));
    }
    return false;
}

bool TDbLibSession::IsCancelling() const
{
    const TDbLibCancelToken *token = FActiveToken.load();
    return token != nullptr && token->IsCancelled();
}

void TDbLibSession::OnServerMessage(TDbMessage message)
{
    FQueue->Push(std::move(message));
}

int TDbLibSession::OnLibraryError(int dberr, const char *text)
{
    if (dberr == SYBETIME) {
        // A login that times out gives up; a wait interrupted by Cancel sends the attention and
        // keeps the connection; any other timeout (none is set) waits on.
        if (FOpening)
            return INT_CANCEL;
        return IsCancelling() ? INT_TIMEOUT : INT_CONTINUE;
    }
    // Repeats what the server's own messages already said.
    if (dberr == SYBESMSG)
        return INT_CANCEL;

    TDbMessage message;
    message.IsServerMessage = false;
    message.Text = text != nullptr ? text : "";
    if (IsLostConnectionError(dberr) && !FOpening) {
        if (FLost)
            return INT_CANCEL;
        FLost = true;
        message.Number = ConnectionLostNumber;
    }
    if (IsConversionError(dberr))
        ++FConversionFailures;
    FQueue->Push(std::move(message));
    return INT_CANCEL;
}
