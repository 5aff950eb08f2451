#pragma once

// What the query window shows and sends that can be decided without a widget: its caption,
// its questions, its own statements and the result pane's share of the window.

#include <array>
#include <string>

#include <QString>

// The caption "查询 -- server.database.login -- file".
QString QueryCaption(const QString &server,
                     const QString &database,
                     const QString &login,
                     const QString &fileName);
// The name of a window without a file of its own, numbered across the process.
QString UntitledName(int number);

QString CancelQueryQuestion();
QString UncommittedTransactionsQuestion();
QString SaveChangesQuestion(const QString &fileName);

// The window's own statements.
inline constexpr const char *ServerNameQuery
    = "select convert(sysname, serverproperty(N'servername'))";
inline constexpr const char *LoginNameQuery = "SELECT ISNULL(SUSER_SNAME(), SUSER_NAME())";
inline constexpr const char *TranCountQuery = "select @@trancount";
inline constexpr const char *CommitTranStatement = "commit tran";
inline constexpr const char *RollbackTranStatement = "rollback tran";
inline constexpr const char *DatabaseListQuery = "exec master.dbo.sp_MShasdbaccess";
inline constexpr const char *DatabaseListColumn = "dbname";
// Sent before the database list is read and before a change of database, so that options a
// script left on (show-plan, no-execute, parse-only, a row limit) cannot spoil either.
inline constexpr std::array<const char *, 3> OptionResetStatements = {
    "set showplan_text off",
    "set showplan_all off",
    "SET NOEXEC OFF SET PARSEONLY OFF SET ROWCOUNT 0",
};
// "use [name]" with every ] of the name doubled.
std::string UseDatabaseStatement(const std::string &database);

// Height of the result pane: the pane's share of the window's height, halves rounded to even.
int ResultPaneHeight(int mainHeight, double ratio);
