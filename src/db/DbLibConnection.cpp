/*
 * Implements the data-access interface on DB-Library. TDbLibConnection logs in and holds one
 * TDbLibSession, TDbLibCommand adds a cancel token, and TDbLibRecordset reads one result of the
 * session's current command. Run sends a batch and gives the caller the first result with rows or
 * a count, which NextResult finds. The recordset fetches its first row lazily and, after each row
 * move, fills any areas the caller bound. Every run bumps the session's generation, so a recordset
 * of an earlier command stops being current: its row moves and Bind throw, and its NextRecordset
 * fails. Messages are read from one queue that the connection shares with each session it opens.
 */
#include "db/DbLibConnection.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

#include "db/AppInfo.h"
#include "db/ConnectionString.h"
#include "db/DbLibColumns.h"
#include "db/DbText.h"

namespace {

using TSessionRef = std::shared_ptr<TDbLibSession>;
using TTokenRef = std::shared_ptr<TDbLibCancelToken>;

// A run without a token, such as the connection's own Execute, can never be cancelled.
bool IsCancelled(const TTokenRef &token)
{
    return token != nullptr && token->IsCancelled();
}

// Ends whatever the server still sends for the current command, on the worker's own thread.
TDbResult CancelRun(TDbLibSession &session)
{
    // dbcancel is sent only to a live process. The pending flag is cleared either way, so the next
    // Run does not cancel again.
    if (session.IsAlive())
        dbcancel(session.Process());
    session.SetResultsPending(false);
    return DB_E_CANCELLED;
}

// Prefers the queued failure text, such as a server error, over the generic fallback.
std::string LostOrFailureText(TDbLibSession &session, const char *fallback)
{
    std::string text = session.Queue().FailureText();
    return text.empty() ? std::string(fallback) : text;
}

// Cuts the library's NUL-terminated text in an area back to its last whole UTF-8 character.
std::size_t CutToWholeCharacter(char *area, std::size_t length)
{
    std::size_t start = length;
    while (start > 0 && (static_cast<unsigned char>(area[start - 1]) & 0xC0) == 0x80)
        --start;
    // The text holds only continuation bytes, so there is no lead byte to judge by, and the length
    // stays.
    if (start == 0)
        return length;
    const auto lead = static_cast<unsigned char>(area[start - 1]);
    // Example: "a" C3 (length 2): start stays 2, and the lead C3 needs 2 bytes but only 1 remains,
    // so the C3 becomes the terminator and 1 is returned. "a" C3 A9 (length 3) holds both bytes
    // and keeps length 3.
    const std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (length - (start - 1) < need) {
        area[start - 1] = '\0';
        return start - 1;
    }
    return length;
}

// The session's current result. It keeps the session and the token alive by shared reference and
// records the generation at creation. Column descriptions are read once, in the constructor, while
// this result is the library's current one.
class TDbLibRecordset final : public TDbRecordset
{
public:
    // A result that returns rows when columns > 0; a count or an empty result otherwise.
    TDbLibRecordset(TSessionRef session, TTokenRef token, bool hasRows)
        : FSession(std::move(session))
        , FToken(std::move(token))
        , FGeneration(FSession->Generation())
    {
        // A result without rows has no columns, so IsOpen is false and Eof is true.
        if (!hasRows)
            return;
        DBPROCESS *process = FSession->Process();
        const int count = dbnumcols(process);
        FColumns.reserve(count);
        for (int column = 1; column <= count; ++column)
            FColumns.push_back(DescribeDbLibColumn(process, column));
        // One parking area per column, indexed like FColumns.
        FDetached.resize(FColumns.size());
    }

    // Parks any library bindings, so the library never writes into the caller's areas after this
    // result is gone.
    ~TDbLibRecordset() override { DetachLibraryBindings(); }

    bool IsOpen() const override { return !FColumns.empty(); }
    int FieldCount() const override { return static_cast<int>(FColumns.size()); }
    const TDbField &Field(int index) const override { return FColumns.at(index).Field; }

    // Compares byte by byte, folding each byte with tolower. With duplicate names, the first
    // column wins.
    int FieldIndex(const std::string &name) const override
    {
        for (std::size_t i = 0; i < FColumns.size(); ++i) {
            const std::string &field = FColumns[i].Field.Name;
            if (field.size() == name.size()
                && std::equal(field.begin(), field.end(), name.begin(), [](char a, char b) {
                       return std::tolower(static_cast<unsigned char>(a))
                              == std::tolower(static_cast<unsigned char>(b));
                   }))
                return static_cast<int>(i);
        }
        return -1;
    }

    // A result without rows is always at its end. Otherwise the first call to Eof, MoveNext or
    // Value triggers the first fetch.
    bool Eof() const override
    {
        if (!IsOpen())
            return true;
        EnsureFirstRow();
        return FState == rsEnd;
    }

    void MoveNext() override
    {
        // Moving past the end throws. A fetch failure inside Fetch also throws, after marking the
        // end.
        if (Eof())
            throw EDbError("There is no current row.");
        Fetch();
    }

    // index is 0-based while library columns are 1-based, hence index + 1. FColumns.at throws for
    // an index out of range.
    TDbValue Value(int index) const override
    {
        if (Eof())
            throw EDbError("There is no current row.");
        const TDbLibColumn &column = FColumns.at(index);
        DBPROCESS *process = FSession->Process();
        TDbValue value;
        if (column.IsBinary) {
            // The per-value path gives the bytes themselves.
            const BYTE *data = dbdata(process, index + 1);
            const DBINT length = dbdatlen(process, index + 1);
            // A NULL binary value stays vkNull.
            if (data == nullptr && length <= 0)
                return value;
            value.Kind = TDbValue::vkBinary;
            value.Data.assign(reinterpret_cast<const char *>(data),
                              static_cast<std::size_t>(std::max<DBINT>(length, 0)));
            return value;
        }
        bool converted = true;
        // False means NULL: the value stays vkNull and reads as empty text and as 0.
        if (!DbLibValueText(process, index + 1, column, value.Data, &converted))
            return value;
        if (!converted)
            throw EDbError("The value of column " + column.Field.Name + " cannot be converted.");
        value.Kind = TDbValue::vkText;
        return value;
    }

    // CheckCurrent comes first, so a result of an earlier command cannot rebind the columns of the
    // library's current result.
    void Bind(const std::vector<TDbColumnBinding> &bindings) override
    {
        CheckCurrent();
        DetachLibraryBindings();
        // FBound is sized before dbnullbind takes any element's address, so those addresses hold
        // until the next Bind or detach.
        FBound.assign(bindings.size(), TBound{});
        for (std::size_t i = 0; i < bindings.size(); ++i) {
            TBound &bound = FBound[i];
            bound.Binding = bindings[i];
            bound.Column = bindings[i].Ordinal - 1;
            const TDbLibColumn &column = FColumns.at(bound.Column);
            // Only library-form columns are bound in the library, and never with a zero-size area.
            // Dates, money and floats are written into the caller's area by StoreFromData after
            // each move.
            bound.ByLibrary = column.Form == tfLibrary || column.Form == tfUpperHex;
            if (!bound.ByLibrary || bound.Binding.ValueSize == 0)
                continue;
            // The library converts straight into the caller's area and reports NULL and
            // truncation in the indicator; the fetch completes length and status after it.
            dbbind(FSession->Process(),
                   bindings[i].Ordinal,
                   NTBSTRINGBIND,
                   static_cast<DBINT>(bound.Binding.ValueSize),
                   reinterpret_cast<BYTE *>(bound.Binding.Value));
            dbnullbind(FSession->Process(), bindings[i].Ordinal, &bound.Indicator);
        }
        // The current row was read before the binding existed: fill it by the per-value path.
        if (FState == rsOnRow)
            for (const TBound &bound : FBound)
                StoreFromData(bound);
    }

    // The outputs are reset first, so *next stays empty and the count stays -1 unless a new result
    // is found.
    TDbResult NextRecordset(std::unique_ptr<TDbRecordset> *next, long *recordsAffected) override
    {
        next->reset();
        if (recordsAffected != nullptr)
            *recordsAffected = -1;
        // FCancelled also catches a row move that was ended by a cancel.
        if (IsCancelled(FToken) || FCancelled)
            return CancelRun(*FSession);
        // A later command or a lost link makes this result stale.
        if (!IsCurrent())
            return DB_E_FAIL;
        // Nothing is pending after NO_MORE_RESULTS or a cancel: DB_OK with an empty *next marks
        // the last result.
        if (!FSession->ResultsPending())
            return DB_OK;
        // The bindings belong to this result's columns, so they are parked before the library
        // moves on.
        DetachLibraryBindings();
        // Unread rows are discarded with dbcanquery so that dbresults can reach the next result. A
        // count result, or one read to its end, needs nothing.
        if (IsOpen() && FState != rsEnd) {
            TDbLibCallScope scope(*FSession, FToken.get());
            dbcanquery(FSession->Process());
        }
        return NextResult(FSession, FToken, false, next, recordsAffected);
    }

    // Reads on to the command's next result that has rows or a count. hadFailure tells that the
    // statement before already failed (so that an end without result is a failure).
    static TDbResult NextResult(const TSessionRef &session,
                                const TTokenRef &token,
                                bool hadFailure,
                                std::unique_ptr<TDbRecordset> *next,
                                long *recordsAffected)
    {
        DBPROCESS *process = session->Process();
        // Example: a batch whose first statement fails with a queued message and whose second
        // returns rows goes FAIL, sets failed, then SUCCEED with columns, and returns DB_OK with
        // the rows. A batch holding only the failing statement ends in NO_MORE_RESULTS and returns
        // DB_E_FAIL.
        bool failed = hadFailure;
        for (;;) {
            if (IsCancelled(token))
                return CancelRun(*session);
            // Compared with the count after the call to tell whether a failure added any message.
            const std::uint64_t messagesBefore = session->Queue().Count();
            RETCODE code;
            {
                TDbLibCallScope scope(*session, token.get());
                code = dbresults(process);
            }
            // Checked again because the cancel may arrive while dbresults waits.
            if (IsCancelled(token))
                return CancelRun(*session);
            if (code == SUCCEED) {
                if (dbnumcols(process) > 0) {
                    *next = std::make_unique<TDbLibRecordset>(session, token, true);
                    return DB_OK;
                }
                // DBCOUNT is negative when the statement reported no count; such a result is
                // skipped. A count result gets a recordset without columns.
                const DBINT count = DBCOUNT(process);
                if (count < 0)
                    continue; // a statement without rows or count (SET, PRINT, USE)
                *next = std::make_unique<TDbLibRecordset>(session, token, false);
                if (recordsAffected != nullptr)
                    *recordsAffected = count;
                return DB_OK;
            }
            if (code == NO_MORE_RESULTS) {
                session->SetResultsPending(false);
                return failed ? DB_E_FAIL : DB_OK;
            }
            // A failed statement: its messages are queued and the batch may go on. A failure
            // that told nothing new means the library cannot go on with this command.
            if (!session->CheckAlive()) {
                session->SetResultsPending(false);
                return DB_E_FAIL;
            }
            if (session->Queue().Count() == messagesBefore) {
                dbcancel(process);
                session->SetResultsPending(false);
                return DB_E_FAIL;
            }
            failed = true;
        }
    }

private:
    // rsBeforeFirst lasts until the lazy first fetch. rsOnRow holds while dbnextrow's last row is
    // current. rsEnd follows the last row, a failure or a cancel.
    enum TRowState { rsBeforeFirst, rsOnRow, rsEnd };

    // Column is 0-based. Indicator receives dbnullbind's word, which CompleteBoundRow reads as -1
    // for NULL and positive for a cut value.
    struct TBound
    {
        TDbColumnBinding Binding;
        int Column = 0;
        bool ByLibrary = false;
        DBINT Indicator = 0;
    };

    // Where a column that is no longer bound points, so the library never writes into an area
    // the caller has released.
    struct TDetached
    {
        char Area[1] = {};
        DBINT Indicator = 0;
    };

    // The result is current only while no later Run has started and the session is alive.
    bool IsCurrent() const { return FGeneration == FSession->Generation() && FSession->IsAlive(); }

    void CheckCurrent() const
    {
        if (!IsCurrent())
            throw EDbError("The result is no longer current.");
    }

    void EnsureFirstRow() const
    {
        if (FState == rsBeforeFirst)
            Fetch();
    }

    void Fetch() const
    {
        if (IsCancelled(FToken)) {
            EndByCancel();
            return;
        }
        CheckCurrent();
        DBPROCESS *process = FSession->Process();
        // Compared after the row is read, to tell whether the library failed to convert anything
        // in that row.
        const std::uint64_t conversionsBefore = FSession->ConversionFailures();
        for (;;) {
            STATUS status;
            {
                TDbLibCallScope scope(*FSession, FToken.get());
                status = dbnextrow(process);
            }
            if (IsCancelled(FToken)) {
                EndByCancel();
                return;
            }
            if (status == REG_ROW) {
                FState = rsOnRow;
                CompleteBoundRow(FSession->ConversionFailures() != conversionsBefore);
                return;
            }
            if (status == NO_MORE_ROWS) {
                FState = rsEnd;
                return;
            }
            // Both outcomes end the rows and throw. A dead session also drops its pending flag, so
            // Run does not send dbcancel to it.
            if (status == FAIL || status == BUF_FULL) {
                FState = rsEnd;
                if (!FSession->CheckAlive())
                    FSession->SetResultsPending(false);
                throw EDbError(LostOrFailureText(*FSession, "Reading the rows failed."));
            }
            // A COMPUTE row: not part of the result's columns; read on.
        }
    }

    // FCancelled makes the following NextRecordset report the cancellation, since the row move
    // itself throws nothing.
    void EndByCancel() const
    {
        FState = rsEnd;
        FCancelled = true;
    }

    // Runs after each dbnextrow, once the library has written the bound columns, and fills length
    // and status from the indicator and the text.
    void CompleteBoundRow(bool conversionFailed) const
    {
        for (const TBound &bound : FBound) {
            if (!bound.ByLibrary) {
                StoreFromData(bound);
                continue;
            }
            const TDbColumnBinding &binding = bound.Binding;
            // With no area the value cannot be stored: a value with bytes counts as truncated, an
            // empty one as ok.
            if (binding.ValueSize == 0) {
                StoreBoundEmpty(binding,
                                dbdatlen(FSession->Process(), bound.Column + 1) > 0 ? bsTruncated
                                                                                    : bsOk);
                continue;
            }
            if (bound.Indicator == -1) {
                StoreBoundEmpty(binding, bsNull);
                continue;
            }
            std::size_t length = std::strlen(binding.Value);
            // The conversion flag covers the whole row, so only an empty text for a value that has
            // bytes is taken as this column's failure.
            if (conversionFailed && length == 0
                && dbdatlen(FSession->Process(), bound.Column + 1) > 0) {
                StoreBoundEmpty(binding, bsCannotConvert);
                continue;
            }
            // The same upper-casing as the per-value path, done in place in the caller's area.
            if (FColumns[bound.Column].Form == tfUpperHex)
                for (std::size_t i = 0; i < length; ++i)
                    if (binding.Value[i] >= 'a' && binding.Value[i] <= 'f')
                        binding.Value[i] = static_cast<char>(binding.Value[i] - 'a' + 'A');
            // A positive indicator means the library cut the text to fit and may have split a
            // character. Example: "aé" in a 3-byte area holds "a" and the first byte of é; the cut
            // leaves "a" with length 1 and status truncated.
            if (bound.Indicator > 0)
                length = CutToWholeCharacter(binding.Value, length);
            *binding.Length = static_cast<std::uint32_t>(length);
            *binding.Status = bound.Indicator > 0 ? bsTruncated : bsOk;
        }
    }

    // The per-value path into a bound area. It serves the formatted forms, and the row already
    // current when Bind is called.
    void StoreFromData(const TBound &bound) const
    {
        std::string text;
        bool converted = true;
        if (!DbLibValueText(FSession->Process(),
                            bound.Column + 1,
                            FColumns[bound.Column],
                            text,
                            &converted))
            StoreBoundEmpty(bound.Binding, bsNull);
        else if (!converted)
            StoreBoundEmpty(bound.Binding, bsCannotConvert);
        else
            StoreBoundText(bound.Binding, text);
    }

    // Only a current result rebinds. Each library-bound column is pointed at its one-byte parking
    // area, so later dbnextrow calls on this result write nowhere the caller owns. FBound is
    // emptied in every case, so no later row fills an area.
    void DetachLibraryBindings()
    {
        if (FBound.empty())
            return;
        if (IsCurrent()) {
            for (const TBound &bound : FBound) {
                if (!bound.ByLibrary || bound.Binding.ValueSize == 0)
                    continue;
                TDetached &detached = FDetached[bound.Column];
                dbbind(FSession->Process(),
                       bound.Column + 1,
                       NTBSTRINGBIND,
                       sizeof detached.Area,
                       reinterpret_cast<BYTE *>(detached.Area));
                dbnullbind(FSession->Process(), bound.Column + 1, &detached.Indicator);
            }
        }
        FBound.clear();
    }

    TSessionRef FSession;
    TTokenRef FToken;
    // The session's generation at creation, compared by IsCurrent.
    std::uint64_t FGeneration;
    std::vector<TDbLibColumn> FColumns;
    std::vector<TBound> FBound;
    std::vector<TDetached> FDetached;
    // Mutable because Eof and Value, which are const, fetch the first row lazily.
    mutable TRowState FState = rsBeforeFirst;
    mutable bool FCancelled = false;
};

// Holds the connection by shared reference and owns one cancel token, so a Cancel from another
// thread reaches only runs started by this command's Execute.
class TDbLibCommand final : public TDbCommand
{
public:
    explicit TDbLibCommand(std::shared_ptr<TDbLibConnection> connection)
        : FConnection(std::move(connection))
        , FToken(std::make_shared<TDbLibCancelToken>())
    {}

    void SetCommandText(const std::string &text) override { FText = text; }

    TDbResult Execute(std::unique_ptr<TDbRecordset> *result, long *recordsAffected) override
    {
        return FConnection->Run(FText, FToken, result, recordsAffected);
    }

    void Cancel() override { FToken->Cancel(); }

private:
    std::shared_ptr<TDbLibConnection> FConnection;
    std::shared_ptr<TDbLibCancelToken> FToken;
    std::string FText;
};

// Deletes a LOGINREC on every path.
struct TLoginDeleter
{
    void operator()(LOGINREC *login) const { dbloginfree(login); }
};

} // namespace

// The queue is created once and handed to every session that Open makes, so TakePendingMessages
// reads it across reopenings.
TDbLibConnection::TDbLibConnection()
    : FQueue(std::make_shared<TDbLibMessageQueue>())
{
    InitDbLibrary();
}

TDbLibConnection::~TDbLibConnection() = default;

void TDbLibConnection::SetConnectionString(const std::string &text)
{
    FConnectionString = text;
}

std::string TDbLibConnection::GetConnectionString() const
{
    try {
        return ReportedConnectionString(FConnectionString);
    } catch (const EDbError &) {
        // A string that does not parse cannot be shown without the risk of showing a password.
        return std::string();
    }
}

void TDbLibConnection::Open()
{
    // Closing first means a failed Open leaves the connection closed rather than on the old
    // session.
    Close();
    // A malformed string throws EDbError here, before any login is allocated.
    const TConnectionSettings settings = ParseConnectionString(FConnectionString);
    std::unique_ptr<LOGINREC, TLoginDeleter> login(dblogin());
    if (!login)
        throw EDbError("DB-Library could not allocate a login.");
    // Integrated security sends no user or password; otherwise both go into the login as given.
    if (settings.IntegratedSecurity) {
        DBSETLNETWORKAUTH(login.get(), TRUE);
    } else {
        DBSETLUSER(login.get(), settings.UserId.c_str());
        DBSETLPWD(login.get(), settings.Password.c_str());
    }
    // An empty Application Name falls back to ApplicationTitle.
    DBSETLAPP(login.get(),
              settings.ApplicationName.empty() ? ApplicationTitle
                                               : settings.ApplicationName.c_str());
    const std::string host = LocalComputerName();
    DBSETLHOST(login.get(), host.c_str());
    // The UTF-8 client character set is why character values are copied as they come and why bound
    // text is cut only at UTF-8 character boundaries.
    DBSETLCHARSET(login.get(), "UTF-8");
    // FreeTDS's automatic version choice can hang against some servers; ask for 7.4 outright.
    DBSETLVERSION(login.get(), DBVERSION_74);
    if (!settings.InitialCatalog.empty())
        DBSETLDBNAME(login.get(), settings.InitialCatalog.c_str());

    // FSession is assigned only after the session is built, so if construction throws, the
    // connection stays closed.
    auto session = std::make_shared<TDbLibSession>(login.get(), settings.Server, FQueue);
    // The login's notices (database and language changed) are not the user's business.
    FQueue->Take();
    FSession = std::move(session);
}

// A session whose link has died counts as closed.
bool TDbLibConnection::IsOpen() const
{
    return FSession != nullptr && FSession->IsAlive();
}

void TDbLibConnection::Close()
{
    if (FSession != nullptr)
        FSession->Close();
    FSession.reset();
}

// Throws with the queued failure text, or a generic text when the queue has none. A direct run has
// no token, so it cannot be cancelled.
std::unique_ptr<TDbRecordset> TDbLibConnection::Execute(const std::string &text,
                                                        int options,
                                                        long *recordsAffected)
{
    std::unique_ptr<TDbRecordset> result;
    const TDbResult code = ExecuteChecked(text, options, &result, recordsAffected);
    if (code != DB_OK) {
        const std::string reason = FQueue->FailureText();
        throw EDbError(reason.empty() ? "The command failed." : reason);
    }
    return result;
}

TDbResult TDbLibConnection::ExecuteChecked(const std::string &text,
                                           int options,
                                           std::unique_ptr<TDbRecordset> *result,
                                           long *recordsAffected)
{
    std::unique_ptr<TDbRecordset> first;
    // Runs with no token, so the connection's own statements cannot be cancelled through a
    // TDbCommand.
    TDbResult code = Run(text, nullptr, &first, recordsAffected);
    if (code != DB_OK || options != adExecuteNoRecords) {
        if (result != nullptr)
            *result = std::move(first);
        return code;
    }
    // No records wanted: every statement still runs; a failure of any of them counts.
    long ignored = -1;
    // Example: "UPDATE ...; SELECT ..." first gives the count result. Its NextRecordset yields the
    // rows result, whose NextRecordset discards the rows and returns an empty next, which ends the
    // loop with DB_OK.
    while (first) {
        std::unique_ptr<TDbRecordset> next;
        code = first->NextRecordset(&next, &ignored);
        if (code != DB_OK)
            return code;
        first = std::move(next);
    }
    return DB_OK;
}

TDbResult TDbLibConnection::Run(const std::string &text,
                                const std::shared_ptr<TDbLibCancelToken> &token,
                                std::unique_ptr<TDbRecordset> *result,
                                long *recordsAffected)
{
    // The outputs are reset first, so a failure leaves no stale result behind.
    if (result != nullptr)
        result->reset();
    if (recordsAffected != nullptr)
        *recordsAffected = -1;
    // A command cancelled before it starts sends nothing to the server.
    if (token != nullptr && token->IsCancelled())
        return DB_E_CANCELLED;
    if (!IsOpen()) {
        // This queued text is what Execute's EDbError carries.
        FQueue->Push(TDbMessage{false, 0, 0, 0, {}, 0, {}, "The connection is not open."});
        return DB_E_FAIL;
    }
    TDbLibSession &session = *FSession;
    DBPROCESS *process = session.Process();
    // A result the caller left unread must not stand in the way of the next command.
    if (session.ResultsPending()) {
        dbcancel(process);
        session.SetResultsPending(false);
    }
    // The generation changes before the new batch goes out, so from here on every recordset of an
    // earlier command stops being current.
    session.NewGeneration();
    if (dbcmd(process, text.c_str()) == FAIL)
        return DB_E_FAIL;

    RETCODE sent;
    RETCODE accepted = FAIL;
    {
        TDbLibCallScope scope(session, token.get());
        sent = dbsqlsend(process);
        // The pending flag is set as soon as the batch is sent, so a later cancel or an unread
        // result clears it with dbcancel.
        if (sent == SUCCEED) {
            session.SetResultsPending(true);
            accepted = dbsqlok(process);
        }
    }
    if (token != nullptr && token->IsCancelled())
        return CancelRun(session);
    // A lost link or an unsent batch fails the run. A FAIL from dbsqlok alone does not end the
    // run; it is passed on as hadFailure.
    if (!session.CheckAlive() || sent == FAIL) {
        session.SetResultsPending(false);
        return DB_E_FAIL;
    }

    std::unique_ptr<TDbRecordset> first;
    const TDbResult code
        = TDbLibRecordset::NextResult(FSession, token, accepted == FAIL, &first, recordsAffected);
    // A batch made only of statements without rows or count, such as SET NOCOUNT ON, still yields
    // a result object, whose IsOpen is false.
    if (code == DB_OK && !first)
        first = std::make_unique<TDbLibRecordset>(FSession, token, false);
    if (result != nullptr)
        *result = std::move(first);
    return code;
}

// shared_from_this requires the connection to be owned by a shared_ptr, as CreateConnection makes
// it.
std::unique_ptr<TDbCommand> TDbLibConnection::CreateCommand()
{
    return std::make_unique<TDbLibCommand>(shared_from_this());
}

// Asks the library on each call, so a USE in any batch is reflected.
std::string TDbLibConnection::DefaultDatabase() const
{
    if (!IsOpen())
        return std::string();
    const char *name = dbname(FSession->Process());
    return name != nullptr ? name : "";
}

std::string TDbLibConnection::Version() const
{
    return DataAccessVersion();
}

std::vector<TDbMessage> TDbLibConnection::TakePendingMessages()
{
    return FQueue->Take();
}

TConnectionRef CreateConnection()
{
    return std::make_shared<TDbLibConnection>();
}

std::string DataAccessVersion()
{
    const char *version = dbversion();
    return version != nullptr ? version : "";
}

// Spaces and tabs around the text are ignored. What remains must be a whole number that from_chars
// consumes entirely, so " 42 " gives 42 while "12.5" or "+5" throws.
long long TDbValue::AsInteger() const
{
    if (Kind == vkNull)
        return 0;
    std::string_view text = Data;
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        throw EDbError("The value \"" + Data + "\" is not a whole number.");
    return value;
}
