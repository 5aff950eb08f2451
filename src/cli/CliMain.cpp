// qorvane-cli: runs one script through the same execution thread as a query window, on a Qt core
// event loop without a display, and prints what the window would show.

#include <atomic>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include "cli/CliOptions.h"
#include "cli/CliOutput.h"
#include "db/AppInfo.h"
#include "db/ConnectionString.h"
#include "db/DbAccess.h"
#include "db/Pub.h"
#include "query/ExecuteThread.h"
#include "query/RunPresentation.h"
#include "query/ScriptFile.h"

namespace {
constexpr int ExitFailure = 3;
constexpr int ExitCancelled = 2;

int InterruptPipe[2] = {-1, -1};
std::atomic<int> Interrupts{0};

// The first Ctrl+C is passed on to the event loop, which cancels the run; a second one ends
// the program at once.
void OnInterrupt(int)
{
    if (Interrupts.fetch_add(1) > 0)
        ::_exit(ExitCancelled);
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(InterruptPipe[1], &byte, 1);
}

void Fail(const std::string &reason)
{
    std::cerr << "qorvane-cli: " << reason << '\n';
}

// The password of a SQL Server login: QORVANE_PASSWORD, or a prompt without echo on the
// terminal (also when the script comes from standard input).
std::optional<std::string> ReadPassword()
{
    if (const char *fromEnvironment = std::getenv("QORVANE_PASSWORD"))
        return std::string(fromEnvironment);
    const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (tty < 0)
        return std::nullopt;
    termios saved{};
    const bool isTerminal = ::tcgetattr(tty, &saved) == 0;
    if (isTerminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(tty, TCSAFLUSH, &quiet);
    }
    static const char prompt[] = "Password: ";
    [[maybe_unused]] ssize_t io = ::write(tty, prompt, sizeof prompt - 1);
    std::string password;
    char c = 0;
    while (::read(tty, &c, 1) == 1 && c != '\n')
        password += c;
    if (isTerminal)
        ::tcsetattr(tty, TCSAFLUSH, &saved);
    io = ::write(tty, "\n", 1);
    ::close(tty);
    return password;
}

std::string ReadScript(const TCliOptions &options)
{
    if (!options.InputFile.empty())
        return ReadScriptFile(QString::fromLocal8Bit(options.InputFile.c_str())).Text.toStdString();
    const std::string bytes(std::istreambuf_iterator<char>(std::cin), {});
    if (std::cin.bad())
        throw EScriptFileError("cannot read the script from standard input");
    return DecodeScript(QByteArray::fromStdString(bytes)).Text.toStdString();
}

std::string BuildConnectionString(const TCliOptions &options, const std::string *password)
{
    const std::string server = ResolveServerName(options.Server);
    std::string text
        = password == nullptr
              ? WindowsAuthConnectionString(server, ApplicationTitle)
              : SqlServerAuthConnectionString(*password, *options.Login, server, ApplicationTitle);
    if (!options.Database.empty())
        text += ";Initial Catalog=" + QuoteConnectionValue(options.Database);
    return text;
}

// Stands where the query window stands for a run: starts it, cancels it on Ctrl+C, prints the
// outcome when it has ended and leaves the event loop with the exit status.
class TCliRun final : public QObject, public TExecuteThreadOwner
{
public:
    TCliRun(TConnectionRef connection, const TCliOptions &options, std::string script)
    {
        FThread = new TExecuteThread;
        FThread->SetFreeOnTerminate(true);
        FThread->SetOnTerminate(
            [this, show = options.Show](TExecuteThread &thread) { Finish(thread, show); });
        FThread->SetConnection(std::move(connection));
        FThread->SetQueryForm(this);
        FThread->SetScript(std::move(script));
        FThread->SetParseOnly(options.ParseOnly);

        FNotifier = new QSocketNotifier(InterruptPipe[0], QSocketNotifier::Read, this);
        connect(FNotifier, &QSocketNotifier::activated, this, [this] {
            char byte = 0;
            [[maybe_unused]] const ssize_t got = ::read(InterruptPipe[0], &byte, 1);
            if (FThread != nullptr)
                FThread->Cancel();
        });
    }

    void Start() { FThread->start(); }

    void ReleaseThread(TExecuteThread *) override { FThread = nullptr; }

private:
    void Finish(TExecuteThread &thread, TCliShow show)
    {
        FThread = nullptr;
        const TRunPresentation presentation = PresentRun(thread);
        const std::vector<std::unique_ptr<TRowDataList>> results = thread.TakeResults();
        const std::string output = FormatRunOutput(results, presentation, show);
        std::fwrite(output.data(), 1, output.size(), stdout);
        std::fflush(stdout);
        QCoreApplication::exit(RunExitStatus(thread.HasError(), thread.Cancelled()));
    }

    TExecuteThread *FThread = nullptr;
    QSocketNotifier *FNotifier = nullptr;
};

int RunCli(const TCliOptions &options)
{
    std::string script;
    try {
        script = ReadScript(options);
    } catch (const std::exception &error) {
        Fail(error.what());
        return ExitFailure;
    }
    if (SplitSqlBatches(script).empty()) {
        // Nothing would be sent; a success would hide a wrong or truncated file.
        Fail("the script is empty");
        return ExitFailure;
    }

    std::optional<std::string> password;
    if (options.Login) {
        password = ReadPassword();
        if (!password) {
            Fail("no password: set QORVANE_PASSWORD or run on a terminal");
            return ExitFailure;
        }
    }

    TConnectionRef connection = CreateConnection();
    connection->SetConnectionString(BuildConnectionString(options, password ? &*password : nullptr));
    try {
        connection->Open();
    } catch (const EDbError &error) {
        std::string reasons;
        GetProviderErrors(*connection, reasons);
        Fail(reasons.empty() ? std::string(error.what()) : reasons);
        return ExitFailure;
    }

    if (::pipe2(InterruptPipe, O_CLOEXEC) != 0) {
        Fail("cannot set up the interrupt handling");
        return ExitFailure;
    }
    struct sigaction action
    {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);

    TCliRun run(connection, options, std::move(script));
    run.Start();
    const int status = QCoreApplication::exec();
    // The thread asked to be deleted as the loop ended; let that happen before the connection
    // goes.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return status;
}
} // namespace

int main(int argc, char *argv[])
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    QCoreApplication app(argc, argv);

    TCliOptions options;
    try {
        options = ParseCliArguments(args);
    } catch (const ECliUsage &error) {
        Fail(error.what());
        std::cerr << CliUsage();
        return ExitFailure;
    }
    if (options.Help) {
        std::cout << CliUsage();
        return 0;
    }
    try {
        return RunCli(options);
    } catch (const std::exception &error) {
        Fail(error.what());
        return ExitFailure;
    }
}
