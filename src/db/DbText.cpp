/*
 * Turns database values into text. Utf8FitLength cuts a UTF-8 string to a byte limit without
 * splitting a character, and the two Store functions fill a caller's column binding (value buffer,
 * length and status) with it. The Format functions write date-times, floating values and money
 * amounts, and AppendHexUpper writes bytes as hex.
 */
#include "db/DbText.h"

#include <charconv>
#include <cstdio>
#include <cstring>

std::size_t Utf8FitLength(std::string_view text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text.size();
    // The index cut equals maxBytes, which is below text.size() here, so it is valid. For "aé" (61
    // C3 A9) with maxBytes 2, text[2] is the continuation byte A9, so cut steps back to 1 and only
    // "a" is kept.
    std::size_t cut = maxBytes;
    // Step back over continuation bytes to the start of the character that does not fit.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return cut;
}

void StoreBoundText(const TDbColumnBinding &binding, std::string_view text)
{
    // One byte of the buffer is kept for the terminator. A ValueSize of 0 gives no room, so Value
    // is never written and the status reports truncation for any non-empty text.
    const std::size_t room = binding.ValueSize > 0 ? binding.ValueSize - 1 : 0;
    const std::size_t kept = Utf8FitLength(text, room);
    if (binding.ValueSize > 0) {
        std::memcpy(binding.Value, text.data(), kept);
        binding.Value[kept] = '\0';
    }
    *binding.Length = static_cast<std::uint32_t>(kept);
    *binding.Status = kept < text.size() ? bsTruncated : bsOk;
}

void StoreBoundEmpty(const TDbColumnBinding &binding, std::uint32_t status)
{
    if (binding.ValueSize > 0)
        binding.Value[0] = '\0';
    *binding.Length = 0;
    *binding.Status = status;
}

std::string FormatDbDateTime(
    int year, int month, int day, int hour, int minute, int second, int millisecond)
{
    // Called for every date cell of a fetch, so the digits are written directly: formatting
    // through snprintf cost more than the rest of the row's conversion.
    const auto inRange = [](int value, int limit) { return value >= 0 && value < limit; };
    // The fast path below writes into fixed-width fields. A negative value or one wider than its
    // field would not fit there, so those values go through snprintf instead.
    if (!inRange(year, 10000) || !inRange(month, 100) || !inRange(day, 100) || !inRange(hour, 100)
        || !inRange(minute, 100) || !inRange(second, 100) || !inRange(millisecond, 1000)) {
        char text[96];
        std::snprintf(text,
                      sizeof text,
                      "%04d-%02d-%02d %02d:%02d:%02d.%03d",
                      year,
                      month,
                      day,
                      hour,
                      minute,
                      second,
                      millisecond);
        return text;
    }
    std::string text = "0000-00-00 00:00:00.000";
    // put writes the digits from right to left, ending at index end. For example, millisecond 7 at
    // end 22 fills indices 20 to 22 with "007".
    const auto put = [&text](std::size_t end, int value, int digits) {
        for (int i = 0; i < digits; ++i, value /= 10)
            text[end - i] = static_cast<char>('0' + value % 10);
    };
    put(3, year, 4);
    put(6, month, 2);
    put(9, day, 2);
    put(12, hour, 2);
    put(15, minute, 2);
    put(18, second, 2);
    put(22, millisecond, 3);
    return text;
}

namespace {

template<typename T> std::string ShortestText(T value)
{
    char text[64];
    // Without a precision, to_chars gives the shortest text that reads back to the same value.
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

} // namespace

std::string FormatDbDouble(double value)
{
    return ShortestText(value);
}

std::string FormatDbReal(float value)
{
    return ShortestText(value);
}

std::string FormatDbMoney(std::int64_t tenThousandths)
{
    // Work on the magnitude as unsigned so that the most negative value does not overflow.
    const bool negative = tenThousandths < 0;
    // -12345 gives a magnitude of 12345 and the text "-1.2345".
    const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(tenThousandths)
                                             : static_cast<std::uint64_t>(tenThousandths);
    char text[40];
    std::snprintf(text,
                  sizeof text,
                  "%s%llu.%04llu",
                  negative ? "-" : "",
                  static_cast<unsigned long long>(magnitude / 10000),
                  static_cast<unsigned long long>(magnitude % 10000));
    return text;
}

void AppendHexUpper(std::string &out, const unsigned char *bytes, std::size_t count)
{
    static const char digits[] = "0123456789ABCDEF";
    const std::size_t start = out.size();
    out.resize(start + 2 * count);
    for (std::size_t i = 0; i < count; ++i) {
        // The high nibble comes first, so byte 0x3A appends "3A".
        out[start + 2 * i] = digits[bytes[i] >> 4];
        out[start + 2 * i + 1] = digits[bytes[i] & 0x0F];
    }
}
