/*
 * Implements the packet layer. message_assembler buffers received bytes, cuts packets out by the
 * length in each 8-byte header and joins their bodies until one carries EOM. message_writer fills
 * a packet-sized buffer, sending it with a reply header whenever it is full, and once more, marked
 * EOM, at end_message. Their position counters (consumed_, used_) must stay in step with their
 * buffers between calls.
 */
#include "packet.h"

#include <algorithm>

#include "bytes.h"

namespace qts::tds {

void message_assembler::feed(std::span<const std::uint8_t> bytes)
{
    // A fully consumed buffer is cleared; past 64 KiB consumed the front is erased, so the buffer
    // does not grow with total traffic.
    if (consumed_ > 0 && consumed_ == buffer_.size()) {
        buffer_.clear();
        consumed_ = 0;
    } else if (consumed_ > (1u << 16)) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(consumed_));
        consumed_ = 0;
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

std::optional<client_message> message_assembler::next()
{
    for (;;) {
        const std::size_t available = buffer_.size() - consumed_;
        if (available < packet_header_size)
            return std::nullopt;
        const std::uint8_t *h = buffer_.data() + consumed_;
        // The length is big-endian in bytes 2-3 and includes the header.
        const std::size_t length = static_cast<std::size_t>((h[2] << 8) | h[3]);
        if (length < packet_header_size)
            throw protocol_error("packet length below the header size");
        if (available < length)
            return std::nullopt;
        const auto type = static_cast<packet_type>(h[0]);
        const std::uint8_t status = h[1];
        if (!in_message_) {
            current_ = client_message{type, status, status, {}};
            in_message_ = true;
        } else if (type != current_.type) {
            // An attention may cut into a request the client gave up sending.
            if (type != packet_type::attention)
                throw protocol_error("packet type changed inside a message");
            // The attention packet is consumed and the partial request discarded.
            consumed_ += length;
            in_message_ = false;
            current_ = client_message{};
            return client_message{packet_type::attention, status, status, {}};
        }
        const std::size_t body = length - packet_header_size;
        // The cap applies to the joined payload, not to single packets.
        if (current_.payload.size() + body > max_message_)
            throw protocol_error("message larger than the server accepts");
        current_.payload.insert(current_.payload.end(), h + packet_header_size, h + length);
        // status ends as the last packet's, while first_status keeps the first one's.
        current_.status = status;
        consumed_ += length;
        if (status & status_eom) {
            in_message_ = false;
            return std::move(current_);
        }
    }
}

message_writer::message_writer(packet_output &out, std::size_t packet_size)
    : out_(out)
    , next_size_(packet_size)
{}

void message_writer::set_packet_size(std::size_t size)
{
    // Clamped to 512..32767; begin() resizes the buffer only when a message starts.
    next_size_ = std::clamp(size, min_packet_size, max_packet_size);
}

void message_writer::put_slow(const std::uint8_t *data, std::size_t n)
{
    while (n > 0) {
        // A full buffer goes out as a non-final packet before more data is copied, so EOM only
        // comes from end_message.
        if (used_ == buffer_.size())
            flush(false);
        const std::size_t k = std::min(n, buffer_.size() - used_);
        std::memcpy(buffer_.data() + used_, data, k);
        used_ += k;
        data += k;
        n -= k;
    }
}

void message_writer::end_message()
{
    // begin() lets a message with nothing written still send one header-only packet.
    begin();
    flush(true);
    in_message_ = false;
}

void message_writer::flush(bool last)
{
    std::uint8_t *h = buffer_.data();
    h[0] = static_cast<std::uint8_t>(packet_type::reply);
    h[1] = last ? status_eom : 0;
    h[2] = static_cast<std::uint8_t>(used_ >> 8);
    h[3] = static_cast<std::uint8_t>(used_);
    h[4] = static_cast<std::uint8_t>(spid_ >> 8);
    h[5] = static_cast<std::uint8_t>(spid_);
    // Ids restart at 1 for each message and wrap to 0 after 255.
    h[6] = packet_id_++;
    h[7] = 0;
    out_.send(std::span<const std::uint8_t>(buffer_.data(), used_));
    used_ = packet_header_size;
}

} // namespace qts::tds
