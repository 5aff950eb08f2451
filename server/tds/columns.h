#pragma once

// COLMETADATA and ROW for the engine's column types: how each sql_type travels (TYPE_INFO)
// and how each cell is encoded. Rows go straight into the packet buffer; the only memory
// used per row is a scratch string reused across rows.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine_api.h"
#include "login7.h"
#include "packet.h"

namespace qts::tds {

class codepage_encoder;

class result_encoder
{
public:
    // collation: the 5-byte value of every character column; varchar: converts UTF-8 to the
    // collation's code page. Both must outlive the encoder.
    result_encoder(const tds_version &version,
                   std::span<const std::uint8_t> collation,
                   codepage_encoder &varchar);

    // Starts a result set: writes COLMETADATA and remembers how to encode its rows.
    void write_metadata(message_writer &w, const std::vector<column_info> &columns);
    // Writes one ROW; missing trailing values are sent as NULL.
    void write_row(message_writer &w, const std::vector<value> &values);

    std::size_t column_count() const { return columns_.size(); }

private:
    enum class kind : std::uint8_t {
        integer,
        bit,
        floating,
        money,
        decimal,
        datetime,
        chars,
        nchars,
        bytes,
        guid
    };
    enum class layout : std::uint8_t {
        fixed,   // 1-byte length (0 = NULL) and the value
        short_,  // 2-byte length (0xFFFF = NULL)
        plp,     // partially length-prefixed (max types at 7.2+)
        textptr, // TEXT/NTEXT/IMAGE
    };
    struct wire_column
    {
        kind k = kind::integer;
        layout l = layout::fixed;
        std::uint8_t type = 0;
        std::uint8_t size = 0;       // fixed layouts: value bytes
        std::uint32_t max_bytes = 0; // short layout: declared maximum
        int precision = 0;
        int scale = 0;
    };

    wire_column plan(const column_info &c) const;
    void write_type_info(message_writer &w, const wire_column &c);
    void write_value(message_writer &w, const wire_column &c, const value &v);
    void write_null(message_writer &w, const wire_column &c);
    // Converts a character or binary value into scratch_; false when it is NULL.
    bool bytes_of(const wire_column &c, const value &v);
    void write_var(message_writer &w, const wire_column &c);

    tds_version version_;
    std::vector<std::uint8_t> collation_;
    codepage_encoder &varchar_;
    std::vector<wire_column> columns_;
    std::string scratch_;
    std::string text_;
};

} // namespace qts::tds
