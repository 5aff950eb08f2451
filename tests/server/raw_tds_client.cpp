/*
 * A blocking loopback TDS client built on a POSIX socket. send wraps a payload into packets and
 * send_bytes writes them out. read_reply reads packets through read_exact until one carries the
 * end-of-message bit, and concatenates their payloads into a server_reply. Every wait for input is
 * a 60-second poll that throws, so a silent server fails a test instead of hanging it. The
 * server_reply helpers search raw payload bytes for tokens.
 */
#include "raw_tds_client.h"

#include <algorithm>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qts::testing {

int server_reply::final_done_status() const
{
    // A 7.2+ DONE token is 13 bytes (0xFD, 2-byte status, 2-byte command, 8-byte row count), so it
    // must start exactly 13 bytes from the end. The status is little-endian, e.g. trailing FD 10
    // 00 gives 0x0010; -1 means no DONE ends the payload.
    if (payload.size() < 13 || payload[payload.size() - 13] != 0xFD)
        return -1;
    return payload[payload.size() - 12] | (payload[payload.size() - 11] << 8);
}

bool server_reply::has_token_message(std::int32_t number) const
{
    // Tries each offset as an error (0xAA) or info (0xAB) token, whose number is the little-endian
    // int32 after the 2-byte length; i + 7 keeps all four bytes in range.
    for (std::size_t i = 0; i + 7 <= payload.size(); ++i) {
        if ((payload[i] == 0xAA || payload[i] == 0xAB)
            && (payload[i + 3] | (payload[i + 4] << 8) | (payload[i + 5] << 16)
                | (payload[i + 6] << 24))
                   == number)
            return true;
    }
    return false;
}

bool server_reply::has_byte_sequence(const std::vector<std::uint8_t> &seq) const
{
    return std::search(payload.begin(), payload.end(), seq.begin(), seq.end()) != payload.end();
}

raw_tds_client::raw_tds_client(int port)
{
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
        throw std::runtime_error("connect failed");
}

raw_tds_client::~raw_tds_client()
{
    ::close(fd_);
}

void raw_tds_client::send(std::uint8_t type,
                          const std::vector<std::uint8_t> &payload,
                          std::size_t chunk)
{
    send_bytes(tds::testing::packetize(type, payload, chunk));
}

void raw_tds_client::send_bytes(const std::vector<std::uint8_t> &bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return; // the server may already have closed; the next read tells
        done += static_cast<std::size_t>(n);
    }
}

bool raw_tds_client::read_exact(std::uint8_t *p, std::size_t n)
{
    while (n > 0) {
        // A generous bound so a broken server fails the test instead of hanging it.
        pollfd pfd{fd_, POLLIN, 0};
        if (::poll(&pfd, 1, 60000) <= 0)
            throw std::runtime_error("no reply from the server");
        const ssize_t got = ::recv(fd_, p, n, 0);
        // Zero is the peer closing and negative a receive error; both return false, which
        // read_reply turns into nullopt.
        if (got <= 0)
            return false;
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

std::optional<server_reply> raw_tds_client::read_reply()
{
    server_reply reply;
    for (;;) {
        std::uint8_t h[8];
        if (!read_exact(h, 8))
            return std::nullopt;
        // The big-endian length counts the 8 header bytes, e.g. 02 00 is a 512-byte packet with
        // 504 payload bytes; below 8, length - 8 would underflow.
        const std::size_t length = (h[2] << 8) | h[3];
        if (length < 8)
            throw std::runtime_error("bad packet from the server");
        const std::size_t old = reply.payload.size();
        reply.payload.resize(old + length - 8);
        if (!read_exact(reply.payload.data() + old, length - 8))
            return std::nullopt;
        reply.packet_sizes.push_back(length);
        // Overwritten for each packet, so the reply keeps the last packet's SPID.
        reply.spid = static_cast<std::uint16_t>((h[4] << 8) | h[5]);
        // Status bit 0x01 marks the message's last packet; until then payloads keep appending.
        if (h[1] & 0x01)
            return reply;
    }
}

void raw_tds_client::finish(std::size_t limit)
{
    ::shutdown(fd_, SHUT_WR);
    std::uint8_t buffer[4096];
    for (std::size_t total = 0; total < limit;) {
        pollfd pfd{fd_, POLLIN, 0};
        if (::poll(&pfd, 1, 60000) <= 0)
            throw std::runtime_error("the server neither answered nor closed");
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        total += static_cast<std::size_t>(n);
    }
}

std::optional<server_reply> raw_tds_client::login(const tds::testing::login7_fields &fields)
{
    send(18, tds::testing::build_prelogin());
    if (!read_reply())
        return std::nullopt;
    send(16, tds::testing::build_login7(fields));
    return read_reply();
}

} // namespace qts::testing
