#pragma once

// Shared helpers of the core: the text of a connection's pending server messages, the test of a
// connection's state, and the cutting of a script into batches. None of them keeps state.

#include <string>
#include <string_view>
#include <vector>

#include "db/DbAccess.h"

// What reading the pending messages found.
enum TProviderErrorStatus : int {
    esNone = 0,          // nothing was pending
    esError = 1,         // text produced; nothing informational, no lost connection
    esInfo = 2,          // some record had the number 0 or 5701 (this wins over a lost connection)
    esConnectionLost = 3 // some record had the number 11, none had 0 or 5701
};

// The marks that formatting a record sets; gathered over all records of one reading.
struct TServerErrorMarks
{
    bool Info = false;
    bool ConnectionLost = false;
};

// Takes the connection's pending messages and appends their texts to text (the caller passes it
// empty), each record formatted in arrival order and the records' texts separated by CR LF, so
// that several errors of one batch are all shown in one message entry. Records whose text is
// empty (the change-of-database notice) add nothing. Called by the thread that uses the
// connection.
TProviderErrorStatus GetProviderErrors(TDbConnection &connection, std::string &text);

// Turns one server message into its text: "服务器: 消息 n, 级别 n, 状态 n[, 过程 name], 行 n"
// CR LF and the message; the message alone for number 0; nothing for 5701. Returns false and
// leaves text alone when the record is not a server message (an error of the library).
bool FormatServerError(const TDbMessage &record, std::string &text, TServerErrorMarks &marks);

// The description of a record that is not a server message.
std::string GetErrorDescription(const TDbMessage &record);

// True when the connection has a live session with the server.
bool IsConnectionOpen(const TDbConnection &connection);

// Cuts a script (UTF-8) into batches at lines that hold only the word GO (any case, blanks and
// control characters around it). Every batch ends with CR LF and uses CR LF between its lines;
// blank batches are dropped; text after a NUL is ignored.
std::vector<std::string> SplitSqlBatches(std::string_view script);
