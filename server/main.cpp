// qorvane-testserver: a SQL Server-compatible TDS server over SQLite for tests and demos.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

#include "engine_api.h"
#include "server.h"
#include "socket.h"

namespace {

// Reads the command line into engine and listener settings, then starts a TDS server over the
// engine on the bound address until SIGTERM or SIGINT. Parsing runs first and exits with status 2
// on any bad option, and a non-loopback bind address needs --force-bind. Once parsing has copied
// the values, the login passwords in argv are masked. The signal handlers only write a byte to a
// self-pipe, and the pipe's read end goes to the server's run loop. The first line on stdout
// reports the actual address, which matters when port 0 is used.
struct options
{
    qts::engine_options engine;
    std::string bind = "127.0.0.1";
    int port = 1433;
    bool force_bind = false;
};

void usage(std::ostream &out)
{
    out << "usage: qorvane-testserver [options]\n"
           "  --port N             TCP port (default 1433; 0 picks a free port)\n"
           "  --bind ADDR          address to listen on (default 127.0.0.1; loopback only)\n"
           "  --force-bind         allow --bind with an address that is not loopback\n"
           "  --login NAME:PASSWORD  a login the server accepts (repeatable; none built in)\n"
           "  --deny LOGIN:DB      refuse LOGIN access to database DB (repeatable)\n"
           "  --demo               create the demo database\n"
           "  --data DIR           keep databases as files under DIR (default: in memory)\n"
           "  --collation NAME     server collation (default Chinese_PRC_CI_AS)\n"
           "  --server-name NAME   the name the server reports (default QORVANE)\n"
           "The first line printed is \"listening on ADDR:PORT\".\n";
}

[[noreturn]] void fail(const std::string &text)
{
    std::cerr << "qorvane-testserver: " << text << "\n";
    std::exit(2);
}

std::pair<std::string, std::string> split_pair(const std::string &option, const std::string &arg)
{
    const auto colon = arg.find(':');
    // A leading colon means an empty name and is rejected, but the value may be empty: "sa:" gives
    // {"sa", ""}.
    if (colon == std::string::npos || colon == 0)
        fail(option + " expects NAME:VALUE");
    return {arg.substr(0, colon), arg.substr(colon + 1)};
}

options parse(int argc, char **argv)
{
    options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        const auto value = [&]() -> std::string {
            // The lambda advances i, so the option's argument is used up and the loop never reads
            // it as another option.
            if (i + 1 >= argc)
                fail(std::string(a) + " needs a value");
            return argv[++i];
        };
        if (a == "--port") {
            const std::string v = value();
            char *end = nullptr;
            const long port = std::strtol(v.c_str(), &end, 10);
            // The empty check is needed because strtol on "" returns 0. The *end check rejects
            // trailing text such as "80x", and 0 is accepted.
            if (v.empty() || *end != '\0' || port < 0 || port > 65535)
                fail("invalid port " + v);
            o.port = static_cast<int>(port);
        } else if (a == "--bind") {
            o.bind = value();
        } else if (a == "--force-bind") {
            o.force_bind = true;
        } else if (a == "--login") {
            o.engine.logins.push_back(split_pair("--login", value()));
        } else if (a == "--deny") {
            o.engine.denied.push_back(split_pair("--deny", value()));
        } else if (a == "--demo") {
            o.engine.demo = true;
        } else if (a == "--data") {
            o.engine.data_dir = value();
        } else if (a == "--collation") {
            o.engine.collation = value();
        } else if (a == "--server-name") {
            o.engine.server_name = value();
        } else if (a == "--help" || a == "-h") {
            usage(std::cout);
            std::exit(0);
        } else {
            usage(std::cerr);
            fail("unknown option " + std::string(a));
        }
    }
    // This check runs after the loop, so --force-bind works wherever it appears.
    if (!o.force_bind && !qts::net::is_loopback_address(o.bind))
        fail(o.bind + " is not a loopback address; add --force-bind to listen on it anyway");
    return o;
}

int stop_pipe[2] = {-1, -1};

void on_stop_signal(int)
{
    // The handler does only a write(), which is async-signal-safe. Because the pipe is
    // non-blocking, a full pipe drops the byte instead of blocking inside the handler.
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(stop_pipe[1], &byte, 1);
}

void install_signals()
{
    if (::pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        fail("pipe failed");
    // With SIGPIPE ignored, writing to a socket the peer has closed returns an error instead of
    // killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction sa
    {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

} // namespace

namespace {

// Overwrites the passwords of --login NAME:PASSWORD in place, so that the process's command line
// (ps, /proc/PID/cmdline) no longer shows them once parsing is done.
void hide_passwords(int argc, char **argv)
{
    // The i + 1 < argc bound guarantees argv[++i] exists. A trailing "--login" with no value never
    // gets here because parse has already failed on it.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string_view(argv[i]) != "--login")
            continue;
        // Only the text after the first colon is overwritten, and its length stays the same:
        // "sa:pw" becomes "sa:**".
        char *colon = std::strchr(argv[++i], ':');
        if (colon != nullptr)
            std::memset(colon + 1, '*', std::strlen(colon + 1));
    }
}

} // namespace

int main(int argc, char **argv)
{
    const options o = parse(argc, argv);
    // This must follow parse, which copied the passwords into std::string values inside o.
    hide_passwords(argc, argv);
    install_signals();
    try {
        auto engine = qts::make_engine(o.engine);
        qts::net::listener listen(o.bind, static_cast<std::uint16_t>(o.port));
        std::printf("listening on %s\n", listen.local_address().c_str());
        // The flush is needed because stdout to a pipe is fully buffered, and a reader waiting for
        // the "listening on" line would otherwise block.
        std::fflush(stdout);
        if (o.engine.logins.empty())
            std::fprintf(stderr, "qorvane-testserver: no --login given; every login will fail\n");
        qts::net::server srv(*engine, listen);
        srv.run(stop_pipe[0]);
    } catch (const std::exception &e) {
        // Errors from building the engine, binding the listener or running the server all end with
        // exit status 2.
        fail(e.what());
    }
    return 0;
}
