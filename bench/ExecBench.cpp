// Measures the execution path of a query window against a running server: the fetch of generated
// rows into row lists through TExecuteThread (rate, peak memory, the result set's bytes against
// the compactness bound) and the latency of Cancel while the server waits and while rows stream.
//
//   qorvane-bench-exec fetch N          one run of "select * from generate_rows(N)"
//   qorvane-bench-exec cancel-wait K    K runs of a long WAITFOR, each cancelled after 300 ms
//   qorvane-bench-exec cancel-stream K  K runs of 20,000,000 rows, each cancelled after 300 ms
//
// The server, login and password come from QORVANE_BENCH_SERVER ("host,port"),
// QORVANE_BENCH_LOGIN and QORVANE_PASSWORD. Each line printed is "key=value ...".

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include "db/AppInfo.h"
#include "db/ConnectionString.h"
#include "db/DbAccess.h"
#include "query/ExecuteThread.h"

namespace {
using TClock = std::chrono::steady_clock;

struct TRunResult
{
    std::vector<std::unique_ptr<TRowDataList>> Results;
    std::vector<std::string> Messages;
    double Seconds = 0;
    double CancelLatencyMs = 0; // from Cancel to the completion handler
    bool Cancelled = false;
    bool HasError = false;
};

std::string Environment(const char *name)
{
    const char *value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        std::fprintf(stderr, "qorvane-bench-exec: %s is not set\n", name);
        std::exit(2);
    }
    return value;
}

TConnectionRef Connect()
{
    TConnectionRef connection = CreateConnection();
    connection->SetConnectionString(
        SqlServerAuthConnectionString(Environment("QORVANE_PASSWORD"),
                                      Environment("QORVANE_BENCH_LOGIN"),
                                      Environment("QORVANE_BENCH_SERVER"),
                                      ApplicationTitle));
    connection->Open();
    return connection;
}

// One run as a query window makes it; cancelAfterMs set: Cancel that long after the start.
TRunResult Run(const TConnectionRef &connection,
               const std::string &script,
               std::optional<int> cancelAfterMs)
{
    TRunResult result;
    QEventLoop loop;
    auto *thread = new TExecuteThread;
    TClock::time_point started;
    TClock::time_point cancelledAt;
    bool finished = false;
    thread->SetFreeOnTerminate(true);
    thread->SetOnTerminate([&](TExecuteThread &t) {
        const TClock::time_point now = TClock::now();
        finished = true;
        result.Seconds = std::chrono::duration<double>(now - started).count();
        if (cancelAfterMs)
            result.CancelLatencyMs
                = std::chrono::duration<double, std::milli>(now - cancelledAt).count();
        result.Results = t.TakeResults();
        result.Messages = t.Messages();
        result.Cancelled = t.Cancelled();
        result.HasError = t.HasError();
        loop.quit();
    });
    thread->SetConnection(connection);
    thread->SetScript(script);
    if (cancelAfterMs) {
        QTimer::singleShot(*cancelAfterMs, &loop, [&] {
            if (finished)
                return;
            cancelledAt = TClock::now();
            thread->Cancel();
        });
    }
    started = TClock::now();
    thread->start();
    loop.exec();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return result;
}

long PeakRssKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int Fetch(long rows)
{
    const TConnectionRef connection = Connect();
    const long baseKb = PeakRssKb();
    TRunResult run
        = Run(connection, "select * from generate_rows(" + std::to_string(rows) + ")", std::nullopt);
    if (run.Results.size() != 1 || run.Results[0]->RowCount() != rows || run.HasError) {
        std::fprintf(stderr, "qorvane-bench-exec: the fetch did not return %ld rows\n", rows);
        for (const std::string &message : run.Messages)
            std::fprintf(stderr, "%s\n", message.c_str());
        return 1;
    }
    const TRowDataList &list = *run.Results[0];
    const double cells = double(list.RowCount()) * list.ColCount();
    const double bound = 1.2 * (double(list.TextBytes()) + 8 * cells + 32.0 * list.RowCount());
    std::printf("rows=%ld seconds=%.3f rows_per_s=%.0f peak_rss_mb=%.1f base_rss_mb=%.1f "
                "result_mb=%.1f text_mb=%.1f bound_mb=%.1f result_to_bound=%.3f\n",
                rows,
                run.Seconds,
                rows / run.Seconds,
                PeakRssKb() / 1024.0,
                baseKb / 1024.0,
                list.MemoryBytes() / 1048576.0,
                list.TextBytes() / 1048576.0,
                bound / 1048576.0,
                list.MemoryBytes() / bound);
    return 0;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int CancelLatency(const std::string &what, const std::string &script, int repeats)
{
    const TConnectionRef connection = Connect();
    std::vector<double> latencies;
    std::vector<double> ready;
    for (int i = 0; i < repeats; ++i) {
        const TRunResult run = Run(connection, script, 300);
        if (!run.Cancelled) {
            std::fprintf(stderr, "qorvane-bench-exec: run %d was not cancelled\n", i);
            return 1;
        }
        // The connection must serve the next run at once; that run also pays for discarding
        // whatever the server still sent for the cancelled one.
        const TRunResult check = Run(connection, "select 1", std::nullopt);
        if (check.HasError || check.Results.size() != 1) {
            std::fprintf(stderr, "qorvane-bench-exec: the connection failed after a cancel\n");
            return 1;
        }
        latencies.push_back(run.CancelLatencyMs);
        ready.push_back(run.CancelLatencyMs + check.Seconds * 1000);
    }
    std::printf("cancel=%s runs=%d median_ms=%.1f max_ms=%.1f "
                "median_ms_until_next_run_done=%.1f\n",
                what.c_str(),
                repeats,
                Median(latencies),
                *std::max_element(latencies.begin(), latencies.end()),
                Median(ready));
    return 0;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 2 && args[0] == "fetch")
            return Fetch(std::stol(args[1]));
        if (args.size() == 2 && args[0] == "cancel-wait")
            return CancelLatency("wait", "waitfor delay '00:01:00'", std::stoi(args[1]));
        if (args.size() == 2 && args[0] == "cancel-stream")
            return CancelLatency("stream",
                                 "select * from generate_rows(20000000)",
                                 std::stoi(args[1]));
    } catch (const std::exception &error) {
        std::fprintf(stderr, "qorvane-bench-exec: %s\n", error.what());
        return 1;
    }
    std::fprintf(stderr, "usage: qorvane-bench-exec fetch N | cancel-wait K | cancel-stream K\n");
    return 2;
}
