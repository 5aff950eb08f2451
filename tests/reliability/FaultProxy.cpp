/*
 * Relays TCP on loopback between the program and an upstream server, and can run an armed action
 * just before a chosen SQL batch is forwarded. The constructor binds an ephemeral loopback port
 * and starts AcceptLoop, which gives each accepted client its own Relay thread that dials the
 * current upstream port. Client-to-server bytes are buffered until a whole TDS packet is present,
 * so the first packet of each message can be checked for the batch type; server-to-client bytes
 * pass through unchanged. BeforeBatch and TakeArmedAction share the countdown and action under
 * FLock. Closing the stop pipe's write end wakes every poll, so all threads return before the
 * sockets close.
 */
#include "FaultProxy.h"

#include <cstdint>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// TDS packet header: byte 0 is the packet type (1 for a SQL batch), the low bit of byte 1 marks
// the last packet of a message, and bytes 2 and 3 hold the big-endian packet length, header
// included.
constexpr std::uint8_t SqlBatchPacket = 0x01;
constexpr std::uint8_t EndOfMessage = 0x01;
constexpr std::size_t HeaderSize = 8;

int ConnectLoopback(int port)
{
    // Any failure gives -1; Relay then skips its loop and closes the client at once.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// A peer that went away must not kill the test with SIGPIPE.
bool SendAll(int fd, const std::uint8_t *data, std::size_t size)
{
    while (size > 0) {
        // send may write fewer bytes than asked, so the loop advances past what went and sends the
        // rest; an error or a zero count gives false, and the caller ends that relay.
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}
} // namespace

TFaultProxy::TFaultProxy(int upstreamPort)
    : FUpstreamPort(upstreamPort)
{
    FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Port 0 in the zeroed address lets the system pick a free port; getsockname then writes the
    // chosen one back into address for FPort.
    if (FListen < 0 || ::bind(FListen, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(FListen, 16) != 0
        || ::getsockname(FListen, reinterpret_cast<sockaddr *>(&address), &length) != 0
        || ::pipe2(FStopPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("the fault proxy cannot listen");
    FPort = ntohs(address.sin_port);
    // The acceptor starts only once the listening socket and the stop pipe both exist, since
    // AcceptLoop polls both.
    FAcceptor = std::thread([this] { AcceptLoop(); });
}

TFaultProxy::~TFaultProxy()
{
    ::close(FStopPipe[1]); // every loop sees the pipe's end and leaves
    // The acceptor is joined first because only it adds to FRelays; after that the vector no
    // longer changes while the relays are joined.
    FAcceptor.join();
    for (std::thread &relay : FRelays)
        relay.join();
    ::close(FStopPipe[0]);
    ::close(FListen);
}

std::string TFaultProxy::DataSource() const
{
    return "127.0.0.1," + std::to_string(FPort);
}

void TFaultProxy::SetUpstream(int port)
{
    // Only connections accepted after this see the new port, since each Relay loads it once at its
    // start.
    FUpstreamPort.store(port);
}

void TFaultProxy::BeforeBatch(int n, std::function<void()> action)
{
    std::lock_guard<std::mutex> guard(FLock);
    // A new call replaces any countdown and action that are still armed.
    FBatchesToGo = n;
    FAction = std::move(action);
}

int TFaultProxy::ActionsRun()
{
    std::lock_guard<std::mutex> guard(FLock);
    return FActionsRun;
}

bool TFaultProxy::TakeArmedAction(std::function<void()> &action)
{
    std::lock_guard<std::mutex> guard(FLock);
    // Example: BeforeBatch(2, a) sets the count to 2. The first batch start takes it to 1 and
    // returns false, and the second takes it to 0 and hands over a. At 0 or below nothing is
    // armed, so each arming fires at most once.
    if (FBatchesToGo <= 0 || --FBatchesToGo > 0)
        return false;
    action = std::move(FAction);
    // A moved-from std::function is valid but unspecified, so nulling it makes the disarmed state
    // definite.
    FAction = nullptr;
    return true;
}

void TFaultProxy::AcceptLoop()
{
    for (;;) {
        pollfd fds[2] = {{FListen, POLLIN, 0}, {FStopPipe[0], POLLIN, 0}};
        // A failed poll, such as an interrupted call, is simply retried.
        if (::poll(fds, 2, -1) < 0)
            continue;
        // The stop pipe is checked before accept, so a stopping proxy takes no further clients.
        if (fds[1].revents != 0)
            return;
        const int client = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0)
            FRelays.emplace_back([this, client] { Relay(client); });
    }
}

void TFaultProxy::Relay(int client)
{
    // The upstream port is read once, when the connection begins.
    const int server = ConnectLoopback(FUpstreamPort.load());
    std::vector<std::uint8_t> pending; // client bytes not yet forming a whole packet
    bool messageStart = true;
    std::uint8_t buffer[65536];
    bool open = server >= 0;
    while (open) {
        pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {FStopPipe[0], POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0)
            continue;
        // A stop takes priority over any data ready on either socket in the same wakeup.
        if (fds[2].revents != 0)
            break;
        if (fds[1].revents != 0) {
            // Server bytes go straight to the client; end of stream or a failed send ends the
            // relay.
            const ssize_t got = ::recv(server, buffer, sizeof buffer, 0);
            open = got > 0 && SendAll(client, buffer, static_cast<std::size_t>(got));
        }
        if (open && fds[0].revents != 0) {
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            open = got > 0;
            if (open)
                pending.insert(pending.end(), buffer, buffer + got);
            // Whole packets only, so the start of each request is seen before it is passed on.
            while (open && pending.size() >= HeaderSize) {
                // Example: bytes 2 and 3 holding 0x00 and 0x10 give a 16-byte packet, header
                // included. A length below 8 stops parsing, and a short buffer waits for the next
                // recv.
                const std::size_t size = (std::size_t{pending[2]} << 8) | pending[3];
                if (size < HeaderSize || pending.size() < size)
                    break;
                std::function<void()> action;
                // Only the first packet of a message is checked, so a batch spread over several
                // packets counts once, and continuation packets are never taken as batch starts.
                if (messageStart && pending[0] == SqlBatchPacket && TakeArmedAction(action)) {
                    // The action runs on this relay thread before the packet is forwarded, so the
                    // server sees nothing of this batch until the action returns. The count is
                    // raised afterwards, under the lock, so ActionsRun reports only finished
                    // actions.
                    action();
                    std::lock_guard<std::mutex> guard(FLock);
                    ++FActionsRun;
                }
                // The next packet starts a new message only if this one carried the end-of-message
                // bit.
                messageStart = (pending[1] & EndOfMessage) != 0;
                open = SendAll(server, pending.data(), size);
                // Only the forwarded packet is dropped; bytes already received for the next packet
                // stay for the next pass.
                pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(size));
            }
        }
    }
    // The client sees the server's end as its own: a closed socket.
    if (server >= 0)
        ::close(server);
    ::close(client);
}
