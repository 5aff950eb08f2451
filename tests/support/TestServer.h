#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

// A private qorvane-testserver process for one test: started on a free loopback port with a
// login whose password is made up for this run, stopped when the object goes. The server's
// path comes from the QORVANE_TESTSERVER environment variable that CTest sets.
class TestServer
{
public:
    struct Options
    {
        bool Demo = true;
        std::vector<std::string> ExtraArgs; // e.g. {"--deny", "qtest:demo"}
    };

    TestServer();
    explicit TestServer(Options options);
    ~TestServer();
    TestServer(const TestServer &) = delete;
    TestServer &operator=(const TestServer &) = delete;

    const std::string &Host() const { return FHost; }
    int Port() const { return FPort; }
    // "127.0.0.1,PORT": the form the login dialog's server box takes.
    std::string DataSource() const;
    // "127.0.0.1:PORT": the form FreeTDS and python-tds take.
    std::string HostColonPort() const;
    const std::string &Login() const { return FLogin; }
    const std::string &Password() const { return FPassword; }
    pid_t Pid() const { return FPid; }

    // Sends a signal to the server (SIGKILL to simulate a crash); Stop waits for it to end.
    void Signal(int sig) const;
    void Stop();

    static std::string RandomPassword();

private:
    void Start(const Options &options);

    std::string FHost = "127.0.0.1";
    int FPort = 0;
    std::string FLogin = "qtest";
    std::string FPassword;
    pid_t FPid = -1;
};
