#pragma once

// Writers of the server's tokens (everything except result columns and rows, which are in
// columns.h). Each writes into the message being built; the caller ends the message.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine_api.h"
#include "login7.h"
#include "packet.h"

namespace qts::tds {

enum class env_type : std::uint8_t {
    database = 1,
    language = 2,
    packet_size = 4,
    collation = 7,
    begin_transaction = 8,
    commit_transaction = 9,
    rollback_transaction = 10,
    reset_connection = 18,
};

// Appends s as B_VARCHAR (at most 255 UTF-16 units) or US_VARCHAR (at most max_units).
void append_b_varchar(std::string &out, std::string_view utf8);
void append_us_varchar(std::string &out, std::string_view utf8, std::size_t max_units = 0xFFFF);

void write_loginack(message_writer &w, const tds_version &version);
// Database, language and packet size changes carry text values.
void write_env_text(message_writer &w,
                    env_type type,
                    std::string_view new_value,
                    std::string_view old_value);
void write_env_collation(message_writer &w, std::span<const std::uint8_t> collation);
// 8 carries the new descriptor, 9/10 the old one.
void write_env_transaction(message_writer &w, tran_change change, std::uint64_t descriptor);
void write_env_reset(message_writer &w);
void write_feature_ext_ack_utf8(message_writer &w);

// INFO for severity <= 10 (sent with class 0), ERROR above.
void write_message(message_writer &w,
                   const message &m,
                   const tds_version &version,
                   std::string_view server_name);
void write_done(message_writer &w,
                done_kind kind,
                std::uint16_t status,
                std::uint64_t count,
                const tds_version &version);
void write_return_status(message_writer &w, std::int32_t status);

} // namespace qts::tds
