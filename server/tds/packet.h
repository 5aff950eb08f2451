#pragma once

// TDS packets: reassembling client messages from a byte stream, and splitting server messages
// into packets of the negotiated size. Neither touches a socket.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <span>
#include <vector>

namespace qts::tds {

enum class packet_type : std::uint8_t {
    sql_batch = 1,
    pre7_login = 2,
    rpc = 3,
    reply = 4,
    attention = 6,
    bulk_load = 7,
    transaction_manager = 14,
    login7 = 16,
    sspi = 17,
    prelogin = 18,
};

inline constexpr std::uint8_t status_eom = 0x01;
inline constexpr std::uint8_t status_ignore = 0x02;
inline constexpr std::uint8_t status_reset_connection = 0x08;
inline constexpr std::uint8_t status_reset_connection_skip_tran = 0x10;

inline constexpr std::size_t packet_header_size = 8;
inline constexpr std::size_t min_packet_size = 512;
inline constexpr std::size_t max_packet_size = 32767;
inline constexpr std::size_t default_packet_size = 4096;

struct client_message
{
    packet_type type = packet_type::sql_batch;
    std::uint8_t status = 0; // status of the last packet (EOM and flags)
    std::uint8_t first_status = 0;
    std::vector<std::uint8_t> payload;
};

// Turns received bytes into whole client messages. feed() takes whatever recv returned;
// next() yields complete messages in order and std::nullopt while more input is needed.
// Throws protocol_error on a malformed header or a message larger than the cap.
class message_assembler
{
public:
    static constexpr std::size_t default_max_message = 64u << 20;

    explicit message_assembler(std::size_t max_message = default_max_message)
        : max_message_(max_message)
    {}

    void feed(std::span<const std::uint8_t> bytes);
    std::optional<client_message> next();
    // Bytes received but not yet part of a returned message.
    std::size_t pending() const { return buffer_.size() - consumed_ + current_.payload.size(); }

private:
    std::size_t max_message_;
    std::vector<std::uint8_t> buffer_;
    std::size_t consumed_ = 0;
    client_message current_;
    bool in_message_ = false;
};

// Where finished packets go (a socket, or a byte vector in tests).
class packet_output
{
public:
    virtual ~packet_output() = default;
    virtual void send(std::span<const std::uint8_t> packet) = 0;
};

// Writes one server message at a time straight into a reused packet buffer; a full packet
// goes out as soon as more data follows, the last one carries EOM. No allocation per write.
class message_writer
{
public:
    explicit message_writer(packet_output &out, std::size_t packet_size = default_packet_size);

    void set_spid(std::uint16_t spid) { spid_ = spid; }
    // Takes effect from the next message.
    void set_packet_size(std::size_t size);
    std::size_t packet_size() const { return next_size_; }

    bool in_message() const { return in_message_; }
    // Sends the message written so far as the final packet (an empty message is one header).
    void end_message();

    void put(const void *data, std::size_t n)
    {
        begin();
        if (n <= buffer_.size() - used_) {
            std::memcpy(buffer_.data() + used_, data, n);
            used_ += n;
            return;
        }
        put_slow(static_cast<const std::uint8_t *>(data), n);
    }
    void put(std::span<const std::uint8_t> data) { put(data.data(), data.size()); }
    void u8(std::uint8_t v) { put(&v, 1); }
    void u16le(std::uint16_t v)
    {
        const std::uint8_t b[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
        put(b, 2);
    }
    void u32le(std::uint32_t v)
    {
        const std::uint8_t b[4] = {static_cast<std::uint8_t>(v),
                                   static_cast<std::uint8_t>(v >> 8),
                                   static_cast<std::uint8_t>(v >> 16),
                                   static_cast<std::uint8_t>(v >> 24)};
        put(b, 4);
    }
    void u64le(std::uint64_t v)
    {
        u32le(static_cast<std::uint32_t>(v));
        u32le(static_cast<std::uint32_t>(v >> 32));
    }

private:
    void begin()
    {
        if (!in_message_) {
            in_message_ = true;
            packet_id_ = 1;
            if (buffer_.size() != next_size_)
                buffer_.assign(next_size_, 0);
            used_ = packet_header_size;
        }
    }
    void put_slow(const std::uint8_t *data, std::size_t n);
    void flush(bool last);

    packet_output &out_;
    std::vector<std::uint8_t> buffer_;
    std::size_t used_ = packet_header_size;
    std::size_t next_size_;
    std::uint16_t spid_ = 0;
    std::uint8_t packet_id_ = 1;
    bool in_message_ = false;
};

} // namespace qts::tds
