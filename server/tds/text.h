#pragma once

// Text conversions at the wire boundary: the engine speaks UTF-8, TDS speaks UCS-2LE for
// names, messages and n-types, and the collation's code page for varchar/char/text.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <iconv.h>

namespace qts::tds {

// Appends s as UCS-2LE (surrogate pairs above the BMP; invalid UTF-8 becomes U+FFFD).
void utf8_to_ucs2le(std::string_view s, std::string &out);
// Number of UTF-16 code units utf8_to_ucs2le would write.
std::size_t ucs2_length(std::string_view s);
// Appends UCS-2LE bytes as UTF-8 (an unpaired surrogate becomes U+FFFD).
void ucs2le_to_utf8(std::span<const std::uint8_t> bytes, std::string &out);
std::string ucs2le_to_utf8(std::span<const std::uint8_t> bytes);

// UTF-8 to one 8-bit or multi-byte code page via iconv. One per session: iconv state is not
// shareable between threads. Characters the code page lacks become '?'.
class codepage_encoder
{
public:
    explicit codepage_encoder(const std::string &charset);
    ~codepage_encoder();
    codepage_encoder(const codepage_encoder &) = delete;
    codepage_encoder &operator=(const codepage_encoder &) = delete;

    // Replaces out with the converted text.
    void convert(std::string_view utf8, std::string &out);

private:
    iconv_t cd_;
};

} // namespace qts::tds
