#pragma once

// An in-memory stand-in for a server connection, for unit tests of the logic above the
// data-access interface (execution thread, query window, object browser). Nothing is parsed:
// the test scripts, per command text, what the "server" answers.
//
//   auto conn = std::make_shared<TFakeConnection>();          // open, database "master"
//   TFakeBatch batch;
//   batch.Results.push_back(TFakeResult::Set({TFakeResult::Column("id", adInteger)},
//                                             {{"1"}, {nullptr}}));      // one set, 2 rows
//   batch.Results.push_back(TFakeResult::Count(3));            // then "3 rows affected"
//   batch.Messages.push_back(TFakeConnection::ServerMessage(208, 16, "Invalid object"));
//   conn->Script("select 1\r\n", batch);                        // exact text, CR LF included
//
// Behaviour, matching the DB-Library connection where the tests rely on it:
// - A text without a script answers one result without rows and -1 records affected.
// - Execute/ExecuteChecked/TDbCommand::Execute queue the batch's Messages, then the first
//   result's Messages; NextRecordset queues the next result's Messages. TakePendingMessages
//   takes them in that order.
// - Cancel is sticky for its command: every later call of that command returns
//   DB_E_CANCELLED at once (MoveNext ends the rows instead). A batch or a row can be scripted to
//   block until Cancel (BlockInExecute, BlockAtRow); WaitUntilBlocked lets the test thread wait
//   for that moment, so cancellation tests need no sleeps.
// - LoseConnection closes the connection during Execute and queues a library message with
//   Number 11; Open() reopens it (unless FailOpen was called).
// - Bound values follow the real rules: NULL -> status 3, a text longer than the area cut at a
//   UTF-8 character boundary -> 4, TFakeCell::Unconvertible() -> 2, else 0.
// - Binary columns (adBinary, adVarBinary, adLongVarBinary) give their cell's bytes through
//   Value() as vkBinary; scripted cells of such columns hold the raw bytes, and their bound text
//   is the upper-case hexadecimal form, as the real connection gives it.
// - GetConnectionString returns the string exactly as set (the real connection leaves the
//   password out unless the string says "Persist Security Info=True").
// Thread use: script before the worker starts; Cancel and WaitUntilBlocked may come from any
// thread while a worker runs; read the observations after the worker has finished.

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "db/DbAccess.h"

// One value of a scripted row: text, NULL (nullptr) or a value the library cannot convert.
struct TFakeCell
{
    TFakeCell(std::nullptr_t)
        : Null(true)
    {}
    TFakeCell(const char *text)
        : Text(text)
    {}
    TFakeCell(std::string text)
        : Text(std::move(text))
    {}
    static TFakeCell Unconvertible();

    bool Null = false;
    bool CannotConvert = false;
    std::string Text;
};

using TFakeRow = std::vector<TFakeCell>;

// One result of a scripted batch.
struct TFakeResult
{
    std::vector<TDbField> Fields; // none: the result returns no rows (IsOpen false)
    std::vector<TFakeRow> Rows;
    long RecordsAffected = -1;        // reported by the call that moves to this result
    std::vector<TDbMessage> Messages; // queued when a call moves to this result
    TDbResult ArriveCode = DB_OK;     // NextRecordset to this result returns this code instead
    int BlockAtRow = -1;              // MoveNext onto this row index waits for Cancel
    int FailAtRow = -1;               // MoveNext onto this row index throws EDbError(FailText)
    std::string FailText = "Read from the server failed.";

    static TDbField Column(std::string name, int type, long definedSize = 0, bool nullable = true);
    static TFakeResult Set(std::vector<TDbField> fields, std::vector<TFakeRow> rows);
    static TFakeResult Count(long recordsAffected);
};

// What the "server" does with one command text.
struct TFakeBatch
{
    std::vector<TFakeResult> Results; // the first comes back from Execute
    std::vector<TDbMessage> Messages; // queued by Execute, before the first result's
    TDbResult ExecuteCode = DB_OK;    // a failure: Execute returns it (Messages queued), no result
    bool BlockInExecute = false;      // Execute waits for Cancel, then returns DB_E_CANCELLED
    bool LoseConnection = false;      // Execute fails, the connection closes, Number 11 queued
    std::string UseDatabase;          // not empty: the current database after Execute
};

class TFakeConnection final : public TDbConnection,
                              public std::enable_shared_from_this<TFakeConnection>
{
public:
    TFakeConnection();

    // Scripting. Texts scripted more than once answer in order; the last answer then repeats.
    void Script(const std::string &text, TFakeBatch batch);
    void FailOpen(std::string errorText, std::vector<TDbMessage> messages = {});
    void SetDefaultDatabase(std::string name);
    void QueueMessage(TDbMessage message);
    void SetOpen(bool open);
    static TDbMessage ServerMessage(int number,
                                    int severity,
                                    std::string text,
                                    int line = 1,
                                    std::string procedure = {},
                                    int state = 1);
    static TDbMessage LibraryMessage(std::string text, int number = 0);

    // Observation.
    std::vector<std::string> ExecutedTexts() const; // every text sent, in order
    int OpenCount() const;
    int CloseCount() const;
    // Waits until some call blocks as scripted (BlockInExecute, BlockAtRow) and waits for Cancel.
    void WaitUntilBlocked();

    // TDbConnection
    void SetConnectionString(const std::string &text) override;
    std::string GetConnectionString() const override;
    void Open() override;
    bool IsOpen() const override;
    void Close() override;
    std::unique_ptr<TDbRecordset> Execute(const std::string &text,
                                          int options,
                                          long *recordsAffected = nullptr) override;
    TDbResult ExecuteChecked(const std::string &text,
                             int options,
                             std::unique_ptr<TDbRecordset> *result,
                             long *recordsAffected = nullptr) override;
    std::unique_ptr<TDbCommand> CreateCommand() override;
    std::string DefaultDatabase() const override;
    std::string Version() const override;
    std::vector<TDbMessage> TakePendingMessages() override;

    // Used by the fake's command and recordset.
    struct TCancelState
    {
        bool Cancelled = false;
    };
    TDbResult Run(const std::string &text,
                  const std::shared_ptr<TCancelState> &cancel,
                  std::unique_ptr<TDbRecordset> *result,
                  long *recordsAffected);
    void Queue(const std::vector<TDbMessage> &messages);
    bool IsCancelled(const std::shared_ptr<TCancelState> &cancel) const;
    void Cancel(const std::shared_ptr<TCancelState> &cancel);
    // Waits for the cancel of that state; returns at once when there is none to wait for.
    void BlockUntilCancelled(const std::shared_ptr<TCancelState> &cancel);

private:
    mutable std::mutex FLock;
    std::condition_variable FChanged;
    std::vector<std::pair<std::string, std::vector<TFakeBatch>>> FScripts;
    std::vector<std::string> FExecuted;
    std::vector<TDbMessage> FPending;
    std::string FConnectionString;
    std::string FDatabase = "master";
    bool FOpen = true;
    bool FOpenFails = false;
    std::string FOpenError;
    std::vector<TDbMessage> FOpenMessages;
    int FOpenCount = 0;
    int FCloseCount = 0;
    int FBlocked = 0;
};
