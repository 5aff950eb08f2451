/*
 * Wraps the POSIX socket calls the server needs. unique_fd closes the descriptor it owns, and
 * listener binds a numeric IPv4 or IPv6 address and accepts without blocking. socket_output writes
 * whole packets until its first failure and stays broken after that.
 */
#include "socket.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qts::net {

namespace {

struct socket_address
{
    sockaddr_storage storage{};
    socklen_t length = 0;
};

// Accepts numeric addresses only, trying IPv4 first and then IPv6; host names throw. length tells
// bind how much of storage is in use.
socket_address parse_address(const std::string &address, std::uint16_t port)
{
    socket_address a;
    auto *v4 = reinterpret_cast<sockaddr_in *>(&a.storage);
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&a.storage);
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        a.length = sizeof(sockaddr_in);
    } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        a.length = sizeof(sockaddr_in6);
    } else {
        throw std::runtime_error("not an IP address: " + address);
    }
    return a;
}

} // namespace

void unique_fd::reset(int fd)
{
    // Closes the old descriptor before taking the new one; reset() with no argument just closes.
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

bool is_loopback_address(const std::string &address)
{
    in_addr v4{};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, address.c_str(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

listener::listener(const std::string &address, std::uint16_t port)
    : address_(address)
{
    const socket_address a = parse_address(address, port);
    fd_.reset(::socket(a.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd_)
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    const int on = 1;
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd_.get(), reinterpret_cast<const sockaddr *>(&a.storage), a.length) != 0)
        throw std::runtime_error("cannot bind " + address + ":" + std::to_string(port) + ": "
                                 + std::strerror(errno));
    // 128 is the backlog of pending connections. The socket is then made non-blocking, so
    // accept_one returns when nothing is waiting.
    if (::listen(fd_.get(), 128) != 0)
        throw std::runtime_error(std::string("listen: ") + std::strerror(errno));
    ::fcntl(fd_.get(), F_SETFL, ::fcntl(fd_.get(), F_GETFL) | O_NONBLOCK);
}

std::string listener::local_address() const
{
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    ::getsockname(fd_.get(), reinterpret_cast<sockaddr *>(&storage), &length);
    // getsockname reports the port actually bound, which differs from the requested one when that
    // was 0.
    const std::uint16_t port = storage.ss_family == AF_INET6
                                   ? ntohs(reinterpret_cast<sockaddr_in6 *>(&storage)->sin6_port)
                                   : ntohs(reinterpret_cast<sockaddr_in *>(&storage)->sin_port);
    return address_ + ":" + std::to_string(port);
}

unique_fd listener::accept_one()
{
    // Because the listener is non-blocking, accept4 fails when no connection is waiting, and the
    // result converts to false.
    unique_fd client(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (client) {
        // Disables Nagle's algorithm so small reply packets go out at once.
        const int on = 1;
        ::setsockopt(client.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    return client;
}

void socket_output::send(std::span<const std::uint8_t> packet)
{
    const std::uint8_t *p = packet.data();
    std::size_t left = packet.size();
    // Loops because send may write only part of the packet; once broken_ is set, every later call
    // returns without writing.
    while (left > 0 && !broken_) {
        // MSG_NOSIGNAL makes a write to a closed peer fail with an error instead of raising
        // SIGPIPE.
        const ssize_t n = ::send(fd_, p, left, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        // A zero or failed send, including one after kill's shutdown, marks the output broken, and
        // the rest of the packet is dropped.
        if (n <= 0) {
            broken_ = true;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

} // namespace qts::net
