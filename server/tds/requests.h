#pragma once

// Client requests after login: SQL batch, RPC (parsed only far enough to refuse it by
// name) and transaction-manager requests.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "bytes.h"
#include "login7.h"

namespace qts::tds {

struct all_headers
{
    std::optional<std::uint64_t> transaction_descriptor;
};

// Reads ALL_HEADERS (7.2+) and leaves r after it.
all_headers parse_all_headers(byte_reader &r);

struct sql_batch
{
    all_headers headers;
    std::string text; // UTF-8
};
sql_batch parse_sql_batch(std::span<const std::uint8_t> payload, const tds_version &version);

struct rpc_request
{
    all_headers headers;
    std::string procedure; // the name, or the well-known name of a procedure id
    std::uint16_t procedure_id = 0;
};
rpc_request parse_rpc(std::span<const std::uint8_t> payload, const tds_version &version);

enum class tm_kind : std::uint16_t {
    get_dtc_address = 0,
    propagate = 1,
    begin = 5,
    promote = 6,
    commit = 7,
    rollback = 8,
    save = 9,
};

struct tm_request
{
    all_headers headers;
    tm_kind kind = tm_kind::begin;
    std::uint8_t isolation = 0;
    std::string name;
    bool begin_new = false; // commit/rollback: start a new transaction afterwards
};
tm_request parse_tm_request(std::span<const std::uint8_t> payload, const tds_version &version);

} // namespace qts::tds
