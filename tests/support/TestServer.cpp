/*
 * Starts a test server executable as a child process with a fresh random login password and a port
 * of its own choosing. It learns the port from the first line the child prints and stops the child
 * when the object is destroyed. Start forks and execs, then reads the child's standard output
 * through a pipe. Stop and Signal act on the stored process id, which Stop resets to -1 so that
 * later calls do nothing.
 */
#include "TestServer.h"

#include <chrono>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <thread>

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

TestServer::TestServer() : TestServer(Options{}) {}

TestServer::TestServer(Options options) : FPassword(RandomPassword())
{
    Start(options);
}

TestServer::~TestServer()
{
    Stop();
}

std::string TestServer::RandomPassword()
{
    static const char alphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::random_device device;
    // sizeof counts the terminating NUL, so the top index is sizeof - 2, the last letter.
    std::uniform_int_distribution<int> pick(0, sizeof(alphabet) - 2);
    std::string text = "Pw-";
    for (int i = 0; i < 16; ++i)
        text += alphabet[pick(device)];
    return text;
}

std::string TestServer::DataSource() const
{
    return FHost + "," + std::to_string(FPort);
}

std::string TestServer::HostColonPort() const
{
    return FHost + ":" + std::to_string(FPort);
}

void TestServer::Start(const Options &options)
{
    const char *path = std::getenv("QORVANE_TESTSERVER");
    if (path == nullptr || *path == '\0')
        throw std::runtime_error("QORVANE_TESTSERVER is not set");

    // Port 0 lets the server choose a free port, which is read back below.
    std::vector<std::string> args = {path, "--port", "0", "--bind", FHost, "--login",
                                     FLogin + ":" + FPassword};
    if (options.Demo)
        args.emplace_back("--demo");
    args.insert(args.end(), options.ExtraArgs.begin(), options.ExtraArgs.end());

    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t testPid = getpid();
    FPid = fork();
    if (FPid < 0)
        throw std::runtime_error("fork failed");
    if (FPid == 0) {
        // A test that crashes must not leave its server running: CTest would wait for the
        // server's end of the output pipe until the test's timeout.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, the death signal would never come, so the
        // child exits instead.
        if (getppid() != testPid)
            _exit(127);
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(pipeFds[1]);

    // The first line the server prints is "listening on ADDR:PORT".
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (line.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd pfd{pipeFds[0], POLLIN, 0};
        // Stops on the 20-second deadline, a poll timeout or error, or end of output; a partial
        // line then fails the check below.
        if (left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
            break;
        char buffer[256];
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        line.append(buffer, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    const auto colon = line.rfind(':', line.find('\n'));
    if (line.rfind("listening on ", 0) != 0 || colon == std::string::npos) {
        // Stop is called here because a throw from the constructor skips the destructor.
        Stop();
        throw std::runtime_error("test server did not start: " + line);
    }
    FPort = std::atoi(line.c_str() + colon + 1);
}

void TestServer::Signal(int sig) const
{
    // Only positive ids are signalled; kill with 0 or -1 would reach a whole process group or
    // every process.
    if (FPid > 0)
        ::kill(FPid, sig);
}

void TestServer::Stop()
{
    if (FPid <= 0)
        return;
    ::kill(FPid, SIGTERM);
    // Waits up to 100 polls of 50 ms, five seconds in all, for a graceful exit before SIGKILL.
    for (int i = 0; i < 100; ++i) {
        int status = 0;
        if (waitpid(FPid, &status, WNOHANG) == FPid) {
            FPid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(FPid, SIGKILL);
    waitpid(FPid, nullptr, 0);
    FPid = -1;
}
