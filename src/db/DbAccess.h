#pragma once

// The data-access interface: everything the program asks of a SQL Server connection.
// The DB-Library implementation (DbLibConnection) is the only code that includes sybdb.h;
// unit tests of the logic above it may use a fake of these classes.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// ADO DataTypeEnum values, kept as the program's vocabulary of column types.
enum TAdoDataType : int {
    adEmpty = 0,
    adSmallInt = 2,
    adInteger = 3,
    adSingle = 4,
    adDouble = 5,
    adCurrency = 6,
    adDate = 7,
    adBSTR = 8,
    adIDispatch = 9,
    adError = 10,
    adBoolean = 11,
    adVariant = 12,
    adIUnknown = 13,
    adDecimal = 14,
    adTinyInt = 16,
    adUnsignedTinyInt = 17,
    adUnsignedSmallInt = 18,
    adUnsignedInt = 19,
    adBigInt = 20,
    adUnsignedBigInt = 21,
    adFileTime = 64,
    adGUID = 72,
    adBinary = 128,
    adChar = 129,
    adWChar = 130,
    adNumeric = 131,
    adUserDefined = 132,
    adDBDate = 133,
    adDBTime = 134,
    adDBTimeStamp = 135,
    adChapter = 136,
    adPropVariant = 138,
    adVarNumeric = 139,
    adVarChar = 200,
    adLongVarChar = 201,
    adVarWChar = 202,
    adLongVarWChar = 203,
    adVarBinary = 204,
    adLongVarBinary = 205,
};

// ADO option and state values the program passes or tests.
inline constexpr int adStateOpen = 1;
inline constexpr int adExecuteNoRecords = 128;
inline constexpr int adOptionUnspecified = -1;
inline constexpr int adFldIsNullable = 0x20;

// Result codes of the calls whose code the callers test themselves. Zero is success, a negative
// value a failure; a code whose low 16 bits are 3712 is a cancellation.
using TDbResult = std::int32_t;
inline constexpr TDbResult DB_OK = 0;
inline constexpr TDbResult DB_E_FAIL = static_cast<TDbResult>(0x80004005u);
inline constexpr TDbResult DB_E_CANCELLED = static_cast<TDbResult>(0x800A0E80u);
inline constexpr bool IsCancelledResult(TDbResult code)
{
    return (static_cast<std::uint32_t>(code) & 0xFFFFu) == 3712u;
}

// A failing data-access call; the message is the library's or the server's description.
class EDbError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// One entry of a connection's queue of pending messages, in arrival order.
struct TDbMessage
{
    // A server message carries its number, severity, state, procedure and line; an error of the
    // library itself (lost connection, conversion failure) carries only Text, with Number 0
    // and IsServerMessage false, except that a lost connection is reported as Number 11.
    bool IsServerMessage = true;
    int Number = 0;
    int Severity = 0;
    int State = 0;
    std::string Procedure;
    int Line = 0;
    std::string Server;
    std::string Text;
};

// The description of one result column.
struct TDbField
{
    std::string Name;
    int Type = adEmpty; // TAdoDataType
    long DefinedSize = 0;
    int Precision = 0;
    int NumericScale = 0;
    int Attributes = 0; // adFldIsNullable when the column allows NULL
};

// One value read through the per-value path. Binary values arrive as their bytes.
struct TDbValue
{
    enum TKind { vkNull, vkText, vkBinary };
    TKind Kind = vkNull;
    std::string Data; // UTF-8 text, or the raw bytes of a binary value

    bool IsNull() const { return Kind == vkNull; }
    // The lenient NULL rule: NULL reads as the empty text and as 0.
    std::string AsString() const { return Kind == vkNull ? std::string() : Data; }
    long long AsInteger() const;
};

// Where the fetch wants one column's converted text after every row move: the value area
// receives the text (NUL-terminated, at most ValueSize bytes including the NUL), the length word
// its length in bytes and the status word 0 (ok), 2 (cannot convert), 3 (null) or 4 (truncated).
// A text longer than the area is cut at the last whole UTF-8 character that fits (a character
// is never split) and reported as truncated; the length word then holds the bytes stored.
// A NULL or unconvertible value leaves the area empty and the length 0.
struct TDbColumnBinding
{
    int Ordinal = 0; // 1-based column number
    char *Value = nullptr;
    std::size_t ValueSize = 0;
    std::uint32_t *Length = nullptr;
    std::uint32_t *Status = nullptr;
};

// One result of an executed command. With DB-Library this is the connection's current result;
// it must not outlive the connection, and only one is current at a time.
class TDbRecordset
{
public:
    virtual ~TDbRecordset() = default;

    // True when the result returns rows (ADO's adStateOpen).
    virtual bool IsOpen() const = 0;
    virtual int FieldCount() const = 0;
    virtual const TDbField &Field(int index) const = 0;
    // The 0-based index of the column of that name (case-insensitive), or -1.
    virtual int FieldIndex(const std::string &name) const = 0;

    virtual bool Eof() const = 0;
    // Moves to the next row; throws EDbError when the library fails (for example a lost link).
    // After the command was cancelled the move ends the rows (Eof becomes true) without
    // throwing, and the following NextRecordset returns the cancellation code.
    virtual void MoveNext() = 0;

    // The per-value path: the current row's value of a column.
    virtual TDbValue Value(int index) const = 0;
    // The bound path: from now on every row move (including the current row) fills the given
    // areas. An empty list detaches the binding.
    virtual void Bind(const std::vector<TDbColumnBinding> &bindings) = 0;

    // Moves on to the command's next result. Returns DB_OK with *next set (or empty after the
    // last result), a cancellation code when the user cancelled, or a failure code; messages
    // stay queued on the connection. *recordsAffected is the count of the statement that
    // produced the next result, or -1.
    virtual TDbResult NextRecordset(std::unique_ptr<TDbRecordset> *next, long *recordsAffected) = 0;
};

// A command object: one text executed on a connection; Cancel may come from another thread.
class TDbCommand
{
public:
    virtual ~TDbCommand() = default;
    virtual void SetCommandText(const std::string &text) = 0;
    // Runs the text. Returns DB_OK with the first result in *result, or a failure or
    // cancellation code (messages stay queued on the connection).
    virtual TDbResult Execute(std::unique_ptr<TDbRecordset> *result, long *recordsAffected) = 0;
    // Thread-safe: makes a running Execute, NextRecordset or row move return as cancelled.
    virtual void Cancel() = 0;
};

// A server connection. Used by one thread at a time; shared by reference counting.
class TDbConnection
{
public:
    virtual ~TDbConnection() = default;

    virtual void SetConnectionString(const std::string &text) = 0;
    // The string as set; without "Persist Security Info=True" the password is left out.
    virtual std::string GetConnectionString() const = 0;

    // Opens with the stored connection string. Throws EDbError with the library's or the
    // server's text on failure; the messages of the attempt also stay queued.
    virtual void Open() = 0;
    virtual bool IsOpen() const = 0;
    virtual void Close() = 0;

    // Runs text directly on the connection (options adExecuteNoRecords, 0 or -1). Returns the
    // first result, or nothing with adExecuteNoRecords. Throws EDbError on failure.
    virtual std::unique_ptr<TDbRecordset> Execute(const std::string &text,
                                                  int options,
                                                  long *recordsAffected = nullptr)
        = 0;
    // Same, but reports the result code instead of throwing (the query window's own statements).
    virtual TDbResult ExecuteChecked(const std::string &text,
                                     int options,
                                     std::unique_ptr<TDbRecordset> *result,
                                     long *recordsAffected = nullptr)
        = 0;

    virtual std::unique_ptr<TDbCommand> CreateCommand() = 0;

    // The current database (follows USE).
    virtual std::string DefaultDatabase() const = 0;
    // The data-access library's version text.
    virtual std::string Version() const = 0;

    // Takes and clears the queue of pending messages ("reading the pending error object").
    virtual std::vector<TDbMessage> TakePendingMessages() = 0;
};

using TConnectionRef = std::shared_ptr<TDbConnection>;

// Makes a new, closed DB-Library connection.
TConnectionRef CreateConnection();
// The data-access library's version text, e.g. "freetds v1.3.17".
std::string DataAccessVersion();
