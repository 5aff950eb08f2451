#include "query/ExecuteThread.h"

#include <chrono>
#include <cstdio>
#include <exception>

#include <unistd.h>

#include <QMetaObject>

#include "db/Pub.h"

namespace {
std::string RowCountText(long count)
{
    char text[96];
    std::snprintf(text, sizeof text, "\r\n（所影响的行数为 %ld 行）\r\n", count);
    return text;
}

std::string BudgetText(int rows)
{
    char text[128];
    std::snprintf(text, sizeof text, "结果集过大，已停止读取（已读取 %d 行）", rows);
    return text;
}

constexpr const char *CancelledText = "用户已取消查询";
} // namespace

std::size_t TExecuteThread::DefaultMemoryBudget()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return TRowDataList::NoMemoryBudget;
    return static_cast<std::size_t>(pages) * static_cast<std::size_t>(pageSize) / 4;
}

TExecuteThread::TExecuteThread(QObject *parent)
    : QThread(parent)
    , FMemoryBudget(DefaultMemoryBudget())
{
    // This object lives on the thread that made it, so the slot runs there once the body ended.
    connect(this, &QThread::finished, this, &TExecuteThread::HandleFinished);
}

TExecuteThread::~TExecuteThread()
{
    // Cancel may still be inside its locked section on another thread.
    std::lock_guard<std::mutex> guard(FLock);
}

void TExecuteThread::HandleFinished()
{
    // Pairs with the store at the end of run(): everything the worker wrote is visible here.
    // Qt's own ordering of the finished signal would do, but tools that check threads cannot
    // see inside an uninstrumented Qt.
    FBodyDone.load(std::memory_order_acquire);
    if (FOnTerminate)
        FOnTerminate(*this);
    if (FFreeOnTerminate)
        deleteLater();
}

void TExecuteThread::Cancel()
{
    std::lock_guard<std::mutex> guard(FLock);
    FCancelled.store(true);
    if (FCommand)
        FCommand->Cancel();
}

void TExecuteThread::AddMessage(std::string text)
{
    FMessages.push_back(std::move(text));
}

void TExecuteThread::CollectErrors()
{
    std::string text;
    const TProviderErrorStatus status = GetProviderErrors(*FConnection, text);
    if (!text.empty())
        AddMessage(std::move(text));
    FInfoMessage = status == esInfo;
    // Once lost, a connection stays lost for the rest of the run, whatever a later reading says.
    FConnectionLost = FConnectionLost || status == esConnectionLost;
}

bool TExecuteThread::Stopping() const
{
    return FCancelled.load() || FConnectionLost || FOverBudget;
}

void TExecuteThread::run()
{
    try {
        Execute();
    } catch (const std::exception &error) {
        // A failure outside the guarded steps ends the run; it is reported, never shown as a
        // success.
        ReleaseCommand();
        AddMessage(error.what());
        FHasError = true;
    }
    FBodyDone.store(true, std::memory_order_release);
}

void TExecuteThread::Execute()
{
    if (FScript.empty())
        return;
    const std::vector<std::string> batches = SplitSqlBatches(FScript);

    if (!IsConnectionOpen(*FConnection)) {
        std::string failure;
        try {
            FConnection->Open();
        } catch (const EDbError &error) {
            failure = error.what();
        }
        const std::size_t before = FMessages.size();
        CollectErrors();
        if (!IsConnectionOpen(*FConnection)) {
            // The reasons normally arrive as queued messages; the library's own text stands in
            // when none came.
            if (FMessages.size() == before && !failure.empty())
                AddMessage(failure);
            FHasError = true;
            return;
        }
    }

    {
        std::unique_ptr<TDbCommand> command = FConnection->CreateCommand();
        std::lock_guard<std::mutex> guard(FLock);
        FCommand = std::move(command);
    }

    if (FParseOnly && !SetParseOnlyMode(true)) {
        ReleaseCommand();
        return;
    }

    for (const std::string &batch : batches) {
        if (Stopping())
            break;
        RunBatch(batch);
    }
    ReleaseCommand();

    if (FParseOnly && !SetParseOnlyMode(false))
        return;
    if (FCancelled.load()) {
        FCancelReported = true;
        AddMessage(CancelledText);
    }

    if (FQueryForm != nullptr) {
        // This object lives on the owner's thread, which runs the call while the worker waits.
        QMetaObject::invokeMethod(
            this, [this] { FQueryForm->ReleaseThread(this); }, Qt::BlockingQueuedConnection);
    }
}

bool TExecuteThread::SetParseOnlyMode(bool on)
{
    try {
        FConnection->Execute(on ? "set parseonly on" : "set parseonly off", adExecuteNoRecords);
        return true;
    } catch (const EDbError &error) {
        // A failed switch is reported: a connection silently left parse-only would ignore
        // every later statement.
        const std::size_t before = FMessages.size();
        CollectErrors();
        if (FMessages.size() == before)
            AddMessage(error.what());
        FHasError = true;
        return false;
    }
}

void TExecuteThread::ReleaseCommand()
{
    std::unique_ptr<TDbCommand> command;
    {
        std::lock_guard<std::mutex> guard(FLock);
        command = std::move(FCommand);
    }
}

void TExecuteThread::RunBatch(const std::string &batch)
{
    std::unique_ptr<TDbRecordset> recordset;
    long recordsAffected = -1;
    TDbResult code = DB_OK;
    const auto start = std::chrono::steady_clock::now();
    try {
        FCommand->SetCommandText(batch);
        code = FCommand->Execute(&recordset, &recordsAffected);
    } catch (const std::exception &error) {
        FTimes.push_back(
            static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - start)
                                           .count()));
        CollectErrors();
        AddMessage(error.what());
        FHasError = true;
        return;
    }
    FTimes.push_back(
        static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - start)
                                       .count()));

    if (code != DB_OK) {
        if (!IsCancelledResult(code))
            FHasError = true;
        CollectErrors();
        return;
    }
    WalkResults(std::move(recordset), recordsAffected);
}

void TExecuteThread::WalkResults(std::unique_ptr<TDbRecordset> recordset, long recordsAffected)
{
    while (recordset && !Stopping()) {
        CollectErrors();
        if (recordset->IsOpen())
            FetchResult(*recordset);
        else if (!FInfoMessage && recordsAffected >= 0)
            AddMessage(RowCountText(recordsAffected));
        if (FCancelled.load() || FOverBudget)
            break;

        std::unique_ptr<TDbRecordset> next;
        recordsAffected = -1;
        const TDbResult code = recordset->NextRecordset(&next, &recordsAffected);
        if (code != DB_OK && !IsCancelledResult(code))
            FHasError = true;
        recordset = std::move(next);
    }
    // Messages that came with the failing step, or after the last result (a closing PRINT
    // yields no result of its own), are read here so none waits for a later batch.
    CollectErrors();
}

void TExecuteThread::FetchResult(TDbRecordset &recordset)
{
    auto list = std::make_unique<TRowDataList>();
    bool complete = false;
    try {
        complete = list->LoadFromRecordset(&recordset, &FCancelled, FMemoryBudget);
    } catch (const std::exception &error) {
        // The result is lost; the run must not read as a clean success.
        AddMessage(error.what());
        FHasError = true;
        return;
    }
    if (!complete && list->StoppedByBudget()) {
        // Rows beyond the budget would exhaust the machine: the run stops as a cancelled one
        // does, keeps what it read and says why.
        FOverBudget = true;
        FHasError = true;
        {
            std::lock_guard<std::mutex> guard(FLock);
            if (FCommand)
                FCommand->Cancel();
        }
        AddMessage(BudgetText(list->RowCount()));
    }
    if (!complete && list->RowCount() == 0)
        return;
    const int rows = list->RowCount();
    FResults.push_back(std::move(list));
    ++FResultCount;
    if (complete)
        AddMessage(RowCountText(rows));
}
