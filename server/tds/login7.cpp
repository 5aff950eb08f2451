#include "login7.h"

#include "bytes.h"
#include "text.h"

namespace qts::tds {

namespace {

constexpr std::size_t fixed_part_70 = 86;
constexpr std::uint8_t flag2_int_security = 0x80;
constexpr std::uint8_t flag3_extension = 0x10;
constexpr std::uint8_t feature_utf8 = 0x0A;
constexpr std::uint8_t feature_terminator = 0xFF;
// Bounds the feature scan so a list without a terminator ends in protocol_error instead of reading
// on.
constexpr int max_features = 256;

std::uint8_t swap_nibbles(std::uint8_t b)
{
    return static_cast<std::uint8_t>((b << 4) | (b >> 4));
}

struct field
{
    std::size_t offset;
    std::size_t length;
};

field read_field(byte_reader &r)
{
    // Offset and length are 16-bit little-endian each; for text fields the length counts
    // characters, hence unit 2 below.
    const std::size_t offset = r.u16le();
    const std::size_t length = r.u16le();
    return {offset, length};
}

// A field's bytes; a zero length means empty whatever the offset says.
std::span<const std::uint8_t> field_bytes(std::span<const std::uint8_t> payload,
                                          field f,
                                          std::size_t unit)
{
    // Zero-length fields return empty before seeking, so their offset is never used.
    if (f.length == 0)
        return {};
    byte_reader r(payload);
    r.seek(f.offset);
    return r.take(f.length * unit);
}

bool parse_feature_ext(std::span<const std::uint8_t> payload, std::size_t pointer_offset)
{
    // The extension field's offset points at a 4-byte pointer giving where the feature list
    // starts; each entry is an id byte, a 4-byte length and that many bytes. Returns whether the
    // UTF-8 feature appeared anywhere before the terminator.
    byte_reader pointer(payload);
    pointer.seek(pointer_offset);
    byte_reader r(payload);
    r.seek(pointer.u32le());
    bool utf8 = false;
    for (int count = 0; count < max_features; ++count) {
        const std::uint8_t id = r.u8();
        if (id == feature_terminator)
            return utf8;
        const std::size_t length = r.u32le();
        r.skip(length);
        if (id == feature_utf8)
            utf8 = true;
    }
    throw protocol_error("LOGIN7 feature list has no end");
}

} // namespace

tds_version tds_version::from_login(std::uint32_t requested)
{
    // 7.0 and 7.1 are recognised by an exact value or by major byte; an exact 7.3 request is
    // echoed and other 7.3 majors get one fixed value; majors 0x08-0x6F and 0x74 up become 7.4. So
    // 0x07020000 (major 0x07, no exact match) throws.
    const std::uint8_t major = static_cast<std::uint8_t>(requested >> 24);
    if (requested == 0x07000000 || major == 0x70)
        return {70, 0x07000000};
    if (requested == 0x07010000 || major == 0x71)
        return {71, 0x71000001};
    if (major == 0x72)
        return {72, 0x72090002};
    if (requested == 0x730A0003 || requested == 0x730B0003)
        return {73, requested};
    if (major == 0x73)
        return {73, 0x730B0003};
    if (major >= 0x74 || (major >= 0x08 && major < 0x70))
        return {74, 0x74000004};
    throw protocol_error("TDS version below 7.0 is not supported");
}

std::uint8_t encode_password_byte(std::uint8_t b)
{
    return static_cast<std::uint8_t>(swap_nibbles(b) ^ 0xA5);
}

std::string decode_password(std::span<const std::uint8_t> bytes)
{
    // Inverts encode_password_byte byte by byte, XOR first and nibble swap second; the bytes are
    // UCS-2LE and come back as UTF-8.
    std::string plain(bytes.size(), '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        plain[i] = static_cast<char>(swap_nibbles(static_cast<std::uint8_t>(bytes[i] ^ 0xA5)));
    return ucs2le_to_utf8(
        std::span(reinterpret_cast<const std::uint8_t *>(plain.data()), plain.size()));
}

login7 parse_login7(std::span<const std::uint8_t> payload)
{
    byte_reader r(payload);
    const std::size_t declared = r.u32le();
    // The payload must cover its declared length and at least the fixed part.
    if (declared > payload.size() || payload.size() < fixed_part_70)
        throw protocol_error("LOGIN7 record truncated");
    login7 login;
    login.requested_version = r.u32le();
    login.packet_size = r.u32le();
    r.skip(12); // client program version, process id, connection id
    login.option_flags1 = r.u8();
    login.option_flags2 = r.u8();
    login.type_flags = r.u8();
    login.option_flags3 = r.u8();
    r.skip(8); // time zone, LCID
    const field host = read_field(r);
    const field user = read_field(r);
    const field password = read_field(r);
    const field app = read_field(r);
    const field server = read_field(r);
    const field extension = read_field(r);
    const field library = read_field(r);
    const field language = read_field(r);
    const field database = read_field(r);
    r.skip(6); // client id
    const field sspi = read_field(r);

    const auto text = [&](field f) { return ucs2le_to_utf8(field_bytes(payload, f, 2)); };
    login.host_name = text(host);
    login.user_name = text(user);
    login.password = decode_password(field_bytes(payload, password, 2));
    login.app_name = text(app);
    login.server_name = text(server);
    login.library_name = text(library);
    login.language = text(language);
    login.database = text(database);
    const auto sspi_blob = field_bytes(payload, sspi, 1);
    // On when the flag bit is set or an SSPI blob is present.
    login.integrated_security
        = (login.option_flags2 & flag2_int_security) != 0 || !sspi_blob.empty();
    // The extension field holds a 4-byte pointer, so shorter lengths are ignored.
    if ((login.option_flags3 & flag3_extension) && extension.length >= 4)
        login.utf8_requested = parse_feature_ext(payload, extension.offset);
    return login;
}

} // namespace qts::tds
