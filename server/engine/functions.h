#pragma once

// The T-SQL functions the translator maps to, registered on every SQLite connection.
// Errors travel through SQLite as "QTS#number#severity#state#text" (see decode_error).

#include <optional>
#include <string>

#include "sql_types.h"

struct sqlite3;

namespace qts {

// What session-dependent functions (@@SPID, DB_NAME(), ...) ask of their session.
class function_host
{
public:
    virtual ~function_host() = default;
    virtual cell global_variable(const std::string &upper_name) = 0;
    virtual cell db_name(std::optional<std::int64_t> id) = 0;
    virtual cell db_id(std::optional<std::string> name) = 0;
    virtual std::string login_name() = 0;
    virtual std::string app_name() = 0;
    virtual std::string host_name() = 0;
    virtual cell server_property(const std::string &name) = 0;
    virtual cell object_id(const std::string &name) = 0;
    virtual cell object_name(std::int64_t id) = 0;
    virtual cell last_identity() = 0;
};

void register_functions(sqlite3 *db, function_host *host);

std::string encode_error(const sql_error &e);
std::optional<sql_error> decode_error(const std::string &message);

// Stable object id of a name within a database (positive, 31 bits).
std::int32_t object_id_of(const std::string &name);

// SQL Server's LIKE: % _ [set] [^set] [a-z], case-insensitive for ASCII.
bool like_match(std::string_view text, std::string_view pattern, int escape);

} // namespace qts
