/*
 * byte_reader walks a borrowed span with a cursor. Every read from u8 to u64le goes through take,
 * which checks the length against what is left. byte_builder appends integers in either byte order
 * to a vector it owns, and can overwrite values at earlier offsets. That lets a length field be
 * written first and filled in once the size is known.
 */
#pragma once

// Bounds-checked reading of a received payload and little helpers for building byte strings.
// Every length a client declares is checked against what actually arrived, so a hostile
// value can only end the session (protocol_error), never read or allocate past the data.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace qts::tds {

class protocol_error : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A take that fails throws protocol_error and leaves the position where it was.
class byte_reader
{
public:
    explicit byte_reader(std::span<const std::uint8_t> data)
        : data_(data)
    {}

    std::size_t position() const { return pos_; }
    std::size_t size() const { return data_.size(); }
    std::size_t remaining() const { return data_.size() - pos_; }
    std::span<const std::uint8_t> data() const { return data_; }

    // pos may equal size(), the end; from there, any non-empty take throws.
    void seek(std::size_t pos)
    {
        if (pos > data_.size())
            throw protocol_error("offset past the end of the message");
        pos_ = pos;
    }
    void skip(std::size_t n) { take(n); }

    // Example: with 10 bytes at position 8, take(2) returns the last two bytes and moves to 10,
    // while take(3) throws.
    std::span<const std::uint8_t> take(std::size_t n)
    {
        if (n > remaining())
            throw protocol_error("message truncated");
        auto part = data_.subspan(pos_, n);
        pos_ += n;
        return part;
    }

    std::uint8_t u8() { return take(1)[0]; }
    std::uint16_t u16le()
    {
        auto b = take(2);
        // Example: the bytes 0x34 0x12 give 0x1234.
        return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
    }
    std::uint16_t u16be()
    {
        auto b = take(2);
        return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
    }
    std::uint32_t u32le()
    {
        auto b = take(4);
        return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8)
               | (static_cast<std::uint32_t>(b[2]) << 16)
               | (static_cast<std::uint32_t>(b[3]) << 24);
    }
    std::uint64_t u64le()
    {
        // The low half is read in its own statement; two u32le calls in one expression would be
        // unsequenced and could read the halves in either order.
        const std::uint64_t low = u32le();
        return low | (static_cast<std::uint64_t>(u32le()) << 32);
    }

private:
    // Only a view; the caller must keep the payload alive.
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
};

// A byte string being built (small structures only; result rows go straight into packets).
class byte_builder
{
public:
    // Public, so callers take the finished bytes directly.
    std::vector<std::uint8_t> bytes;

    void u8(std::uint8_t v) { bytes.push_back(v); }
    void u16le(std::uint16_t v)
    {
        u8(static_cast<std::uint8_t>(v));
        u8(static_cast<std::uint8_t>(v >> 8));
    }
    void u16be(std::uint16_t v)
    {
        u8(static_cast<std::uint8_t>(v >> 8));
        u8(static_cast<std::uint8_t>(v));
    }
    // Example: 0x11223344 appends 44 33 22 11.
    void u32le(std::uint32_t v)
    {
        u16le(static_cast<std::uint16_t>(v));
        u16le(static_cast<std::uint16_t>(v >> 16));
    }
    void u32be(std::uint32_t v)
    {
        u16be(static_cast<std::uint16_t>(v >> 16));
        u16be(static_cast<std::uint16_t>(v));
    }
    void u64le(std::uint64_t v)
    {
        u32le(static_cast<std::uint32_t>(v));
        u32le(static_cast<std::uint32_t>(v >> 32));
    }
    void append(std::span<const std::uint8_t> data)
    {
        bytes.insert(bytes.end(), data.begin(), data.end());
    }
    void append(const std::string &data) { bytes.insert(bytes.end(), data.begin(), data.end()); }
    // Overwrites bytes already appended; at() throws std::out_of_range, not protocol_error, for an
    // offset past the end.
    void patch_u16le(std::size_t at, std::uint16_t v)
    {
        bytes.at(at) = static_cast<std::uint8_t>(v);
        bytes.at(at + 1) = static_cast<std::uint8_t>(v >> 8);
    }
    void patch_u16be(std::size_t at, std::uint16_t v)
    {
        bytes.at(at) = static_cast<std::uint8_t>(v >> 8);
        bytes.at(at + 1) = static_cast<std::uint8_t>(v);
    }
    void patch_u32le(std::size_t at, std::uint32_t v)
    {
        patch_u16le(at, static_cast<std::uint16_t>(v));
        patch_u16le(at + 2, static_cast<std::uint16_t>(v >> 16));
    }
};

} // namespace qts::tds
