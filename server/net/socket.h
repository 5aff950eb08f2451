#pragma once

// The only code besides connection.cpp that touches sockets: an owned descriptor, the
// listening socket and a packet output that writes to a connected socket.

#include <cstdint>
#include <span>
#include <string>

#include "packet.h"

namespace qts::net {

class unique_fd
{
public:
    unique_fd() = default;
    explicit unique_fd(int fd)
        : fd_(fd)
    {}
    ~unique_fd() { reset(); }
    unique_fd(unique_fd &&other) noexcept
        : fd_(other.release())
    {}
    unique_fd &operator=(unique_fd &&other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    unique_fd(const unique_fd &) = delete;
    unique_fd &operator=(const unique_fd &) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// True for 127.0.0.0/8 and ::1.
bool is_loopback_address(const std::string &address);

// A listening TCP socket; port 0 picks a free port. Throws std::runtime_error.
class listener
{
public:
    listener(const std::string &address, std::uint16_t port);
    int fd() const { return fd_.get(); }
    // "ADDR:PORT" with the port actually bound.
    std::string local_address() const;
    // A new connection, or an empty descriptor when none was waiting.
    unique_fd accept_one();

private:
    unique_fd fd_;
    std::string address_;
};

// Writes packets to a connected socket. After the first failure (client gone, connection
// killed) it drops everything and reports broken(), so a long result stops early.
class socket_output final : public tds::packet_output
{
public:
    explicit socket_output(int fd)
        : fd_(fd)
    {}
    void send(std::span<const std::uint8_t> packet) override;
    const bool &broken() const { return broken_; }

private:
    int fd_;
    bool broken_ = false;
};

} // namespace qts::net
