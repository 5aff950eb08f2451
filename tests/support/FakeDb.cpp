/*
 * Implements a scripted in-memory database connection for tests. A command text is looked up in
 * the scripts, a copy of its batch is put behind a shared pointer, and a recordset walks that
 * batch's results one by one through NextRecordset. The connection's single mutex and condition
 * variable guard the pending messages, the open flag, every cancel flag and the blocked count, so
 * commands and recordsets reach all shared state through the connection. A command owns one cancel
 * state that each recordset it produces keeps, so Cancel from another thread reaches whichever
 * call is running. Messages are queued in the order the calls reach batches and results.
 */
#include "FakeDb.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "db/DbText.h"

// Gives an empty Text with CannotConvert set, so Value returns a default value for it and a
// binding stores status bsCannotConvert.
TFakeCell TFakeCell::Unconvertible()
{
    TFakeCell cell("");
    cell.CannotConvert = true;
    return cell;
}

// A nullable column gets adFldIsNullable in Attributes; a non-nullable one gets no attributes at
// all.
TDbField TFakeResult::Column(std::string name, int type, long definedSize, bool nullable)
{
    TDbField field;
    field.Name = std::move(name);
    field.Type = type;
    field.DefinedSize = definedSize;
    field.Attributes = nullable ? adFldIsNullable : 0;
    return field;
}

TFakeResult TFakeResult::Set(std::vector<TDbField> fields, std::vector<TFakeRow> rows)
{
    TFakeResult result;
    result.Fields = std::move(fields);
    result.Rows = std::move(rows);
    return result;
}

// Leaves Fields empty, so a recordset on this result reports IsOpen false and only the count
// matters.
TFakeResult TFakeResult::Count(long recordsAffected)
{
    TFakeResult result;
    result.RecordsAffected = recordsAffected;
    return result;
}

namespace {

bool IsBinaryType(int type)
{
    return type == adBinary || type == adVarBinary || type == adLongVarBinary;
}

// The four-iterator std::equal gives false for different lengths, so "ID" matches "id" but not
// "ids".
bool SameTextNoCase(const std::string &a, const std::string &b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x))
               == std::tolower(static_cast<unsigned char>(y));
    });
}

// One result of a running batch; moves on through the batch's later results.
class TFakeRecordset final : public TDbRecordset
{
public:
    TFakeRecordset(std::shared_ptr<TFakeConnection> connection,
                   std::shared_ptr<TFakeConnection::TCancelState> cancel,
                   std::shared_ptr<const TFakeBatch> batch,
                   std::size_t index)
        : FConnection(std::move(connection))
        , FCancel(std::move(cancel))
        , FBatch(std::move(batch))
        , FIndex(index)
    {}

    // A result without fields is treated as closed, as for a Count result.
    bool IsOpen() const override { return !Result().Fields.empty(); }
    int FieldCount() const override { return static_cast<int>(Result().Fields.size()); }
    const TDbField &Field(int index) const override { return Result().Fields.at(index); }
    // Returns the first case-insensitive match, or -1 when no field has that name.
    int FieldIndex(const std::string &name) const override
    {
        const auto &fields = Result().Fields;
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (SameTextNoCase(fields[i].Name, name))
                return static_cast<int>(i);
        return -1;
    }

    // FRow starts at 0, so the first row is current without a MoveNext; FEnded forces the end
    // after a cancel or a scripted failure even when rows remain.
    bool Eof() const override { return FEnded || FRow >= static_cast<int>(Result().Rows.size()); }

    void MoveNext() override
    {
        if (Eof())
            throw EDbError("No current row.");
        // The order matters. The block comes first, so a Cancel that releases it ends the rows
        // instead of reaching FailAtRow, and bindings are refilled only for a row actually
        // reached. Rows are checked after the increment, so BlockAtRow or FailAtRow 0 never
        // triggers.
        ++FRow;
        const TFakeResult &result = Result();
        // A recordset from ExecuteChecked has no cancel state, so BlockUntilCancelled returns at
        // once there.
        if (FRow == result.BlockAtRow)
            FConnection->BlockUntilCancelled(FCancel);
        if (FConnection->IsCancelled(FCancel)) {
            FEnded = true;
            return;
        }
        if (FRow == result.FailAtRow) {
            FEnded = true;
            throw EDbError(result.FailText);
        }
        FillBindings();
    }

    TDbValue Value(int index) const override
    {
        const TFakeCell &cell = Cell(index);
        TDbValue value;
        // NULL and unconvertible cells both give a default-constructed value; only the binding
        // status tells them apart.
        if (cell.Null || cell.CannotConvert)
            return value;
        // Data holds the cell's raw bytes in both kinds; binary columns differ only in the kind.
        value.Kind = IsBinaryType(Field(index).Type) ? TDbValue::vkBinary : TDbValue::vkText;
        value.Data = cell.Text;
        return value;
    }

    // Fills the new bindings for the current row at once; MoveNext refills them for each later
    // row.
    void Bind(const std::vector<TDbColumnBinding> &bindings) override
    {
        FBindings = bindings;
        FillBindings();
    }

    TDbResult NextRecordset(std::unique_ptr<TDbRecordset> *next, long *recordsAffected) override
    {
        // Outputs are reset first, so every early return leaves no next recordset and -1 records
        // affected.
        next->reset();
        if (recordsAffected != nullptr)
            *recordsAffected = -1;
        if (FConnection->IsCancelled(FCancel))
            return DB_E_CANCELLED;
        // Returning DB_OK with a null next marks the end of the batch; for example, with three
        // results, the recordset at index 2 gives none.
        const std::size_t following = FIndex + 1;
        if (following >= FBatch->Results.size())
            return DB_OK;
        const TFakeResult &result = FBatch->Results[following];
        // The next result's messages are queued before its ArriveCode is checked, so a failing
        // arrival still leaves them for TakePendingMessages.
        FConnection->Queue(result.Messages);
        if (result.ArriveCode != DB_OK)
            return result.ArriveCode;
        if (recordsAffected != nullptr)
            *recordsAffected = result.RecordsAffected;
        *next = std::make_unique<TFakeRecordset>(FConnection, FCancel, FBatch, following);
        return DB_OK;
    }

private:
    const TFakeResult &Result() const { return FBatch->Results[FIndex]; }

    const TFakeCell &Cell(int index) const
    {
        if (Eof())
            throw EDbError("No current row.");
        // at() throws std::out_of_range for a column index the row does not have.
        return Result().Rows[FRow].at(index);
    }

    void FillBindings()
    {
        if (Eof())
            return;
        for (const TDbColumnBinding &binding : FBindings) {
            // Ordinals are 1-based: Ordinal 1 reads cell 0.
            const int index = binding.Ordinal - 1;
            const TFakeCell &cell = Cell(index);
            if (cell.Null) {
                StoreBoundEmpty(binding, bsNull);
            } else if (cell.CannotConvert) {
                StoreBoundEmpty(binding, bsCannotConvert);
            } else if (IsBinaryType(Field(index).Type)) {
                // Binary cells hold raw bytes, and their bound text is the upper-case hexadecimal
                // form instead.
                std::string hex;
                AppendHexUpper(hex,
                               reinterpret_cast<const unsigned char *>(cell.Text.data()),
                               cell.Text.size());
                StoreBoundText(binding, hex);
            } else {
                StoreBoundText(binding, cell.Text);
            }
        }
    }

    std::shared_ptr<TFakeConnection> FConnection;
    std::shared_ptr<TFakeConnection::TCancelState> FCancel;
    std::shared_ptr<const TFakeBatch> FBatch;
    // Position of this result within FBatch->Results.
    std::size_t FIndex;
    int FRow = 0;
    bool FEnded = false;
    std::vector<TDbColumnBinding> FBindings;
};

class TFakeCommand final : public TDbCommand
{
public:
    // Each command makes one cancel state for its lifetime, so after Cancel every later Execute of
    // the same command returns DB_E_CANCELLED.
    explicit TFakeCommand(std::shared_ptr<TFakeConnection> connection)
        : FConnection(std::move(connection))
        , FCancel(std::make_shared<TFakeConnection::TCancelState>())
    {}

    void SetCommandText(const std::string &text) override { FText = text; }

    TDbResult Execute(std::unique_ptr<TDbRecordset> *result, long *recordsAffected) override
    {
        // Runs the text last given to SetCommandText, under this command's cancel state.
        return FConnection->Run(FText, FCancel, result, recordsAffected);
    }

    void Cancel() override { FConnection->Cancel(FCancel); }

private:
    std::shared_ptr<TFakeConnection> FConnection;
    std::shared_ptr<TFakeConnection::TCancelState> FCancel;
    std::string FText;
};

} // namespace

TFakeConnection::TFakeConnection() = default;

// Texts match exactly, byte for byte; a second batch for the same text is appended to its queue
// rather than replacing the first.
void TFakeConnection::Script(const std::string &text, TFakeBatch batch)
{
    std::lock_guard lock(FLock);
    for (auto &entry : FScripts) {
        if (entry.first == text) {
            entry.second.push_back(std::move(batch));
            return;
        }
    }
    FScripts.push_back({text, {std::move(batch)}});
}

void TFakeConnection::FailOpen(std::string errorText, std::vector<TDbMessage> messages)
{
    std::lock_guard lock(FLock);
    // Each later Open then counts itself, queues a fresh copy of these messages and throws this
    // text.
    FOpenFails = true;
    FOpenError = std::move(errorText);
    FOpenMessages = std::move(messages);
}

void TFakeConnection::SetDefaultDatabase(std::string name)
{
    std::lock_guard lock(FLock);
    FDatabase = std::move(name);
}

void TFakeConnection::QueueMessage(TDbMessage message)
{
    std::lock_guard lock(FLock);
    FPending.push_back(std::move(message));
}

void TFakeConnection::SetOpen(bool open)
{
    std::lock_guard lock(FLock);
    FOpen = open;
}

TDbMessage TFakeConnection::ServerMessage(
    int number, int severity, std::string text, int line, std::string procedure, int state)
{
    TDbMessage message;
    message.Number = number;
    message.Severity = severity;
    message.State = state;
    message.Procedure = std::move(procedure);
    message.Line = line;
    // Server is always "FAKE" for scripted server messages.
    message.Server = "FAKE";
    message.Text = std::move(text);
    return message;
}

TDbMessage TFakeConnection::LibraryMessage(std::string text, int number)
{
    TDbMessage message;
    // Marked as not from the server, so Execute uses its text as a failure reason whatever its
    // severity.
    message.IsServerMessage = false;
    message.Number = number;
    message.Text = std::move(text);
    return message;
}

std::vector<std::string> TFakeConnection::ExecutedTexts() const
{
    std::lock_guard lock(FLock);
    return FExecuted;
}

int TFakeConnection::OpenCount() const
{
    std::lock_guard lock(FLock);
    return FOpenCount;
}

int TFakeConnection::CloseCount() const
{
    std::lock_guard lock(FLock);
    return FCloseCount;
}

void TFakeConnection::WaitUntilBlocked()
{
    std::unique_lock lock(FLock);
    // Returns at once if a call is already blocked; BlockUntilCancelled notifies after raising
    // FBlocked.
    FChanged.wait(lock, [this] { return FBlocked > 0; });
}

void TFakeConnection::SetConnectionString(const std::string &text)
{
    std::lock_guard lock(FLock);
    FConnectionString = text;
}

std::string TFakeConnection::GetConnectionString() const
{
    std::lock_guard lock(FLock);
    return FConnectionString;
}

void TFakeConnection::Open()
{
    std::lock_guard lock(FLock);
    ++FOpenCount;
    // Open is counted even when it fails, and the open messages are queued again on each failing
    // call.
    if (FOpenFails) {
        FPending.insert(FPending.end(), FOpenMessages.begin(), FOpenMessages.end());
        FOpen = false;
        throw EDbError(FOpenError);
    }
    FOpen = true;
}

bool TFakeConnection::IsOpen() const
{
    std::lock_guard lock(FLock);
    return FOpen;
}

void TFakeConnection::Close()
{
    std::lock_guard lock(FLock);
    ++FCloseCount;
    FOpen = false;
}

std::unique_ptr<TDbRecordset> TFakeConnection::Execute(const std::string &text,
                                                       int options,
                                                       long *recordsAffected)
{
    std::unique_ptr<TDbRecordset> result;
    const TDbResult code = ExecuteChecked(text, options, &result, recordsAffected);
    if (code != DB_OK) {
        std::string reason = "The command failed.";
        // The lock is taken only here, after ExecuteChecked, because Run and Queue take FLock
        // themselves and std::mutex is not recursive. The reason is the last pending library
        // message or server message above severity 10; for example, messages of severity 10 and 16
        // give the 16's text. The messages stay pending.
        std::lock_guard lock(FLock);
        for (const TDbMessage &message : FPending)
            if (!message.IsServerMessage || message.Severity > 10)
                reason = message.Text;
        throw EDbError(reason);
    }
    return result;
}

TDbResult TFakeConnection::ExecuteChecked(const std::string &text,
                                          int options,
                                          std::unique_ptr<TDbRecordset> *result,
                                          long *recordsAffected)
{
    std::unique_ptr<TDbRecordset> first;
    // No cancel state is passed, so these calls cannot be cancelled, and a scripted BlockInExecute
    // returns DB_E_CANCELLED at once.
    const TDbResult code = Run(text, nullptr, &first, recordsAffected);
    // With adExecuteNoRecords the first recordset is discarded, but recordsAffected is still
    // reported.
    if (result != nullptr && options != adExecuteNoRecords)
        *result = std::move(first);
    return code;
}

std::unique_ptr<TDbCommand> TFakeConnection::CreateCommand()
{
    // shared_from_this requires this connection to be owned by a std::shared_ptr; commands and
    // recordsets keep it alive through that pointer.
    return std::make_unique<TFakeCommand>(shared_from_this());
}

std::string TFakeConnection::DefaultDatabase() const
{
    std::lock_guard lock(FLock);
    return FDatabase;
}

std::string TFakeConnection::Version() const
{
    return "fake v1.0";
}

std::vector<TDbMessage> TFakeConnection::TakePendingMessages()
{
    std::lock_guard lock(FLock);
    // Hands over all pending messages in queue order and leaves the queue empty.
    return std::exchange(FPending, {});
}

TDbResult TFakeConnection::Run(const std::string &text,
                               const std::shared_ptr<TCancelState> &cancel,
                               std::unique_ptr<TDbRecordset> *result,
                               long *recordsAffected)
{
    // As in NextRecordset, outputs are cleared first, so every failing return leaves no recordset
    // and -1 records affected.
    if (result != nullptr)
        result->reset();
    if (recordsAffected != nullptr)
        *recordsAffected = -1;
    if (IsCancelled(cancel))
        return DB_E_CANCELLED;

    // The batch is copied, so recordsets read a fixed snapshot that later Script calls or queue
    // advances cannot change.
    auto batch = std::make_shared<TFakeBatch>();
    {
        std::lock_guard lock(FLock);
        // A closed connection throws before the text is recorded in ExecutedTexts.
        if (!FOpen)
            throw EDbError("The connection is closed.");
        FExecuted.push_back(text);
        for (auto &entry : FScripts) {
            if (entry.first == text) {
                *batch = entry.second.front();
                // The last scripted batch is kept, so it repeats: with batches A then B, runs give
                // A, B, B and so on.
                if (entry.second.size() > 1)
                    entry.second.erase(entry.second.begin());
                break;
            }
        }
        // An unscripted text, or a scripted batch without results, gets one empty result so
        // front() below is valid. Failing batches stay empty because they return before that
        // point.
        if (batch->Results.empty() && batch->ExecuteCode == DB_OK && !batch->LoseConnection)
            batch->Results.push_back(TFakeResult{});
        // The current database changes even if the batch then fails or blocks.
        if (!batch->UseDatabase.empty())
            FDatabase = batch->UseDatabase;
    }

    // Called after the lock is released, since Queue locks FLock itself.
    Queue(batch->Messages);
    // Always ends as cancelled; without a cancel state it returns at once.
    if (batch->BlockInExecute) {
        BlockUntilCancelled(cancel);
        return DB_E_CANCELLED;
    }
    if (batch->LoseConnection) {
        std::lock_guard lock(FLock);
        FOpen = false;
        FPending.push_back(LibraryMessage("Unexpected EOF from the server.", 11));
        return DB_E_FAIL;
    }
    if (batch->ExecuteCode != DB_OK)
        return batch->ExecuteCode;

    const TFakeResult &first = batch->Results.front();
    Queue(first.Messages);
    if (recordsAffected != nullptr)
        *recordsAffected = first.RecordsAffected;
    if (result != nullptr)
        *result = std::make_unique<TFakeRecordset>(shared_from_this(), cancel, batch, 0);
    return DB_OK;
}

void TFakeConnection::Queue(const std::vector<TDbMessage> &messages)
{
    std::lock_guard lock(FLock);
    FPending.insert(FPending.end(), messages.begin(), messages.end());
}

bool TFakeConnection::IsCancelled(const std::shared_ptr<TCancelState> &cancel) const
{
    std::lock_guard lock(FLock);
    return cancel != nullptr && cancel->Cancelled;
}

void TFakeConnection::Cancel(const std::shared_ptr<TCancelState> &cancel)
{
    std::lock_guard lock(FLock);
    // notify_all wakes both the calls in BlockUntilCancelled and any WaitUntilBlocked, which share
    // FChanged.
    cancel->Cancelled = true;
    FChanged.notify_all();
}

void TFakeConnection::BlockUntilCancelled(const std::shared_ptr<TCancelState> &cancel)
{
    if (cancel == nullptr)
        return;
    std::unique_lock lock(FLock);
    // FBlocked counts the calls currently waiting; raising it and notifying lets WaitUntilBlocked
    // return.
    ++FBlocked;
    FChanged.notify_all();
    FChanged.wait(lock, [&] { return cancel->Cancelled; });
    --FBlocked;
}
