#pragma once

// The DB-Library implementation of the data-access interface. Only src/db includes this header.

#include <memory>
#include <string>

#include "db/DbAccess.h"
#include "db/DbLibSession.h"

// A connection over FreeTDS DB-Library. Used by one thread at a time; its commands may be
// cancelled from another. Messages of the server and errors of the library gather in its queue.
class TDbLibConnection final : public TDbConnection,
                               public std::enable_shared_from_this<TDbLibConnection>
{
public:
    TDbLibConnection();
    ~TDbLibConnection() override;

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

    // Sends text and moves to its first result (shared by the connection's own statements and
    // by commands, which pass their cancel token).
    TDbResult Run(const std::string &text,
                  const std::shared_ptr<TDbLibCancelToken> &token,
                  std::unique_ptr<TDbRecordset> *result,
                  long *recordsAffected);

private:
    std::string FConnectionString;
    std::shared_ptr<TDbLibMessageQueue> FQueue;
    std::shared_ptr<TDbLibSession> FSession;
};
