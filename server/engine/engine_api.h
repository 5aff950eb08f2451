#pragma once

// The contract between the TDS session layer (net/, tds/) and the SQL engine (engine/).
// The session decodes requests and encodes every callback of result_sink into TDS tokens;
// the engine runs T-SQL on SQLite and knows nothing of the wire.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qts {

enum class sql_type {
    int_,
    bigint,
    smallint,
    tinyint,
    bit,
    float_,
    real,
    money,
    smallmoney,
    decimal,
    numeric,
    datetime,
    smalldatetime,
    char_,
    varchar,
    nchar,
    nvarchar,
    text,
    ntext,
    binary,
    varbinary,
    image,
    uniqueidentifier
};

struct column_info
{
    std::string name; // UTF-8; empty for an unnamed expression
    sql_type type = sql_type::int_;
    int length = 0;    // char/binary: bytes; nchar/nvarchar: characters; -1 = (max)
    int precision = 0; // decimal/numeric
    int scale = 0;
    bool nullable = true;
};

struct decimal_value
{
    bool negative = false;
    unsigned __int128 magnitude = 0; // value * 10^scale, scale from the column
};

struct datetime_value
{
    std::int32_t days = 0;   // since 1900-01-01
    std::uint32_t ticks = 0; // 1/300 s since midnight
};

// A cell. Text is UTF-8 (the session converts to UCS-2 or the collation's code page);
// money is the value * 10000; uniqueidentifier is 16 bytes in SQL Server's wire order.
using value = std::variant<std::monostate,
                           std::int64_t,
                           double,
                           std::string,
                           std::vector<std::uint8_t>,
                           decimal_value,
                           datetime_value>;

struct message
{
    std::int32_t number = 0;
    std::uint8_t state = 1;
    std::uint8_t severity = 0; // <= 10: INFO token (class 0 on the wire), else ERROR
    std::string text;
    std::string procedure;
    std::int32_t line = 1;
};

// DONE status bits as on the wire.
inline constexpr std::uint16_t done_more = 0x01;
inline constexpr std::uint16_t done_error = 0x02;
inline constexpr std::uint16_t done_inxact = 0x04;
inline constexpr std::uint16_t done_count = 0x10;
inline constexpr std::uint16_t done_attn = 0x20;
inline constexpr std::uint16_t done_srverror = 0x100;

enum class done_kind { done, done_proc, done_in_proc };
enum class tran_change { begin, commit, rollback };

// Implemented by the session: everything a batch produces, in order.
class result_sink
{
public:
    virtual ~result_sink() = default;
    virtual void columns(const std::vector<column_info> &cols) = 0;
    virtual void row(const std::vector<value> &values) = 0;
    virtual void msg(const message &m) = 0;
    virtual void done(done_kind kind, std::uint16_t status, std::uint64_t count) = 0;
    virtual void return_status(std::int32_t status) = 0;
    virtual void database_changed(const std::string &old_db, const std::string &new_db) = 0;
    virtual void transaction_changed(tran_change change, std::uint64_t descriptor) = 0;

    // True once the client sent an attention; the engine stops at the next check (between
    // rows and statements) and returns; the session then sends DONE with done_attn.
    virtual bool cancelled() = 0;
    // Waits up to d (WAITFOR); returns false at once when an attention arrives.
    virtual bool wait(std::chrono::milliseconds d) = 0;
};

struct login_request
{
    std::string user;
    std::string password;
    std::string database; // may be empty: the login's default
    std::string app_name;
    std::string host_name;
};

class engine;

// One client session's engine state: current database, variables, SET options, transactions.
class session
{
public:
    virtual ~session() = default;
    virtual int spid() const = 0;
    virtual std::string current_database() const = 0;
    // Runs one SQL batch (UTF-8 text) and reports everything to sink, ending with a final
    // DONE without done_more (the session adds done_attn handling itself when cancelled()).
    virtual void execute_batch(const std::string &sql, result_sink &sink) = 0;
    // Transaction-manager requests (packet type 14).
    virtual void tm_begin(result_sink &sink) = 0;
    virtual void tm_commit(bool begin_new, result_sink &sink) = 0;
    virtual void tm_rollback(bool begin_new, result_sink &sink) = 0;
    virtual std::uint64_t transaction_descriptor() const = 0; // 0 when none
};

struct engine_options
{
    bool demo = false;
    std::string data_dir;                                    // empty: databases in memory
    std::vector<std::pair<std::string, std::string>> logins; // name, password
    std::vector<std::pair<std::string, std::string>> denied; // login, database
    std::string collation = "Chinese_PRC_CI_AS";
    std::string server_name = "QORVANE";
};

// Server-wide state: databases, logins, the session registry (for KILL).
class engine
{
public:
    virtual ~engine() = default;

    // Checks a login. On success returns a new session (its spid from 51 up) and fills
    // messages with what the login response carries (5701 etc.); on failure returns nullptr
    // and fills messages with the error(s) to send (18456, or 4060 then 18456).
    virtual std::unique_ptr<session> login(const login_request &req, std::vector<message> &messages)
        = 0;

    // The session layer registers how to end a session's connection; KILL calls it.
    virtual void set_kill_handler(std::function<bool(int spid)> handler) = 0;

    virtual const engine_options &options() const = 0;
    // 5-byte collation value for ENVCHANGE 7 and character columns.
    virtual std::vector<std::uint8_t> collation_bytes() const = 0;
    // The code page varchar data travels in ("GB18030" / "CP1252"), for iconv.
    virtual std::string varchar_charset() const = 0;
};

std::unique_ptr<engine> make_engine(const engine_options &options);

} // namespace qts
