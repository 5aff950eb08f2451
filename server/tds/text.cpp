/*
 * Converts text between the engine's UTF-8 and the wire's UCS-2LE, and from UTF-8 to a code page
 * through iconv. One decoder, next_code_point, reads a single UTF-8 sequence and turns anything
 * malformed into U+FFFD. Because utf8_to_ucs2le and ucs2_length both use it, they agree unit for
 * unit. convert uses it to skip a sequence that iconv refused.
 */
#include "text.h"

#include <cerrno>
#include <stdexcept>

namespace qts::tds {

namespace {

constexpr char32_t replacement = 0xFFFD;

// Decodes one code point at s[i], advancing i; malformed input yields U+FFFD and one byte.
char32_t next_code_point(std::string_view s, std::size_t &i)
{
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int extra = 0;
    char32_t cp = 0;
    char32_t min = 0;
    // The lead byte's high bits give the number of continuation bytes and its own payload bits.
    // min is the smallest code point that needs that many bytes, and is used below to refuse
    // overlong forms.
    if ((b0 & 0xE0) == 0xC0) {
        extra = 1;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        ++i;
        return replacement;
    }
    // The sequence needs extra more bytes after s[i]; when fewer remain, only the lead byte is
    // consumed.
    if (i + static_cast<std::size_t>(extra) >= s.size()) {
        ++i;
        return replacement;
    }
    for (int k = 1; k <= extra; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            // Advancing by one lets the next call resynchronise on the byte that broke the
            // sequence.
            ++i;
            return replacement;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    i += static_cast<std::size_t>(extra) + 1;
    // This check comes after advancing, so the whole sequence is replaced as one character.
    // Examples are an overlong form such as C0 80, which decodes to 0 and is below min 0x80, and
    // an encoded surrogate.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return replacement;
    return cp;
}

void put_unit(std::string &out, char16_t u)
{
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
}

void put_utf8(std::string &out, char32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

} // namespace

void utf8_to_ucs2le(std::string_view s, std::string &out)
{
    std::size_t i = 0;
    while (i < s.size()) {
        // ASCII runs are the common case in result data.
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            out.push_back('\0');
            ++i;
            continue;
        }
        const char32_t cp = next_code_point(s, i);
        if (cp >= 0x10000) {
            // Example: U+1F600 gives v = 0xF600, so the pair is 0xD83D (0xD800 + 0x3D) then 0xDE00
            // (0xDC00 + 0x200).
            const char32_t v = cp - 0x10000;
            put_unit(out, static_cast<char16_t>(0xD800 + (v >> 10)));
            put_unit(out, static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            put_unit(out, static_cast<char16_t>(cp));
        }
    }
}

// Walks the input exactly as utf8_to_ucs2le does, so its count matches the units written: two for
// code points above U+FFFF, one otherwise.
std::size_t ucs2_length(std::string_view s)
{
    std::size_t units = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            ++units;
            continue;
        }
        units += next_code_point(s, i) >= 0x10000 ? 2 : 1;
    }
    return units;
}

void ucs2le_to_utf8(std::span<const std::uint8_t> bytes, std::string &out)
{
    const std::size_t n = bytes.size() / 2;
    for (std::size_t k = 0; k < n; ++k) {
        char32_t u = bytes[2 * k] | (bytes[2 * k + 1] << 8);
        // A high surrogate combines only with a following low one; otherwise it becomes U+FFFD and
        // the next unit is decoded on its own. A lone low surrogate, or a high one in the last
        // unit, also becomes U+FFFD. An odd trailing byte is ignored.
        if (u >= 0xD800 && u <= 0xDBFF && k + 1 < n) {
            const char32_t low = bytes[2 * k + 2] | (bytes[2 * k + 3] << 8);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                ++k;
            } else {
                u = replacement;
            }
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            u = replacement;
        }
        put_utf8(out, u);
    }
}

std::string ucs2le_to_utf8(std::span<const std::uint8_t> bytes)
{
    std::string out;
    // One output byte per input byte is a first guess: ASCII needs half of it, and BMP text above
    // U+07FF needs 1.5 times.
    out.reserve(bytes.size());
    ucs2le_to_utf8(bytes, out);
    return out;
}

codepage_encoder::codepage_encoder(const std::string &charset)
    : cd_(iconv_open(charset.c_str(), "UTF-8"))
{
    // iconv_open reports failure as (iconv_t)-1. Throwing here means the destructor always has a
    // descriptor to close.
    if (cd_ == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error("no conversion from UTF-8 to " + charset);
}

codepage_encoder::~codepage_encoder()
{
    iconv_close(cd_);
}

void codepage_encoder::convert(std::string_view utf8, std::string &out)
{
    out.clear();
    bool ascii = true;
    for (char c : utf8) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    // Pure ASCII is copied as it is, without calling iconv.
    if (ascii) {
        out.assign(utf8);
        return;
    }
    // Resets iconv's shift state so that nothing left from an earlier call affects this one.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    out.resize(utf8.size() * 2 + 8);
    char *in = const_cast<char *>(utf8.data());
    std::size_t inLeft = utf8.size();
    std::size_t written = 0;
    while (inLeft > 0) {
        char *dst = out.data() + written;
        std::size_t outLeft = out.size() - written;
        const std::size_t rc = iconv(cd_, &in, &inLeft, &dst, &outLeft);
        // iconv advances in, inLeft, dst and outLeft itself, so written is rebuilt after each call
        // from the room left in the buffer. On E2BIG the buffer doubles and the loop resumes where
        // iconv stopped.
        written = out.size() - outLeft;
        // Any result other than -1 means the whole remaining input was converted.
        if (rc != static_cast<std::size_t>(-1))
            break;
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
        } else {
            // Unrepresentable or malformed: one '?' for the whole UTF-8 sequence.
            std::string_view rest(in, inLeft);
            std::size_t i = 0;
            next_code_point(rest, i);
            in += i;
            inLeft -= i;
            // The '?' needs one byte of room even when iconv filled the buffer.
            if (written == out.size())
                out.resize(out.size() * 2);
            out[written++] = '?';
        }
    }
    out.resize(written);
}

} // namespace qts::tds
