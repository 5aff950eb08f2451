#pragma once

// What the reliability tests share: connections to a test server, a session's id and its KILL
// from a second connection, and one run of the execution thread as a query window makes it,
// with the outcome the window would read in its completion handler.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/DbAccess.h"
#include "query/RunPresentation.h"
#include "results/RowData.h"

class TExecuteThread;

// An open connection with the program's connection string for a SQL Server login.
TConnectionRef OpenConnection(const std::string &dataSource,
                              const std::string &login,
                              const std::string &password);
// The session's id on the server (@@spid).
int SessionId(TDbConnection &connection);
// KILLs the session from the admin connection.
void KillSession(TDbConnection &admin, int sessionId);

struct TRunOutcome
{
    bool Ended = false; // false: the run did not end within the bound
    std::vector<std::string> Messages;
    std::vector<std::uint32_t> Times;
    std::vector<std::unique_ptr<TRowDataList>> Results;
    bool HasError = false;
    bool Cancelled = false;
    bool ConnectionLost = false;
    TRunPresentation Presentation;

    // The message pane's text, lines joined by "\n".
    std::string PaneText() const { return Presentation.MessageText("\n"); }
};

// How long any run may take before the tests call it a hang.
inline constexpr int RunBoundMs = 90000;

// Runs script on connection as a query window starts a run. during, when given, is called on
// this thread afterMs milliseconds after the start, while the run may still be going. A window
// closes a connection that its last run lost before the next run; callers do the same.
TRunOutcome RunScript(const TConnectionRef &connection,
                      const std::string &script,
                      int afterMs = -1,
                      const std::function<void(TExecuteThread &)> &during = {});

// The message pane says the link broke (the library's or the program's words for it).
bool SaysConnectionLost(const std::string &paneText);
