#pragma once

// One client session: current database, variables, SET options, transactions; runs batches.
// Each session has its own SQLite connection per database it uses, so SQLite's locking keeps
// sessions apart and no engine lock is held while rows stream or WAITFOR waits.

#include <atomic>
#include <map>
#include <optional>
#include <set>

#include "batch.h"
#include "catalog.h"
#include "engine_impl.h"
#include "functions.h"
#include "sql_types.h"
#include "translator.h"

struct sqlite3;
struct sqlite3_stmt;

namespace qts {

// The result stream of one request: holds each statement's DONE back until the next output
// shows whether more follows (DONE_MORE) or the batch ended.
class output
{
public:
    void start(result_sink &sink)
    {
        sink_ = &sink;
        held_.reset();
    }
    result_sink &sink() { return *sink_; }
    void columns(const std::vector<column_info> &cols);
    void row(const std::vector<value> &values) { sink_->row(values); }
    void msg(const message &m);
    void done(std::uint16_t status, std::uint64_t count);
    // The end of a procedure: DONEINPROC with its count, RETURNSTATUS, then DONEPROC (held).
    void procedure_end(std::uint16_t status, std::uint64_t count, std::int32_t return_status);
    // A procedure's body: its statements end in DONEINPROC; leaving it sends RETURNSTATUS and
    // holds its DONEPROC.
    void enter_procedure() { ++depth_; }
    void leave_procedure(std::int32_t return_status, std::uint16_t status);
    void database_changed(const std::string &from, const std::string &to);
    void transaction_changed(tran_change change, std::uint64_t descriptor);
    void finish();

private:
    void flush();
    result_sink *sink_ = nullptr;
    std::optional<std::pair<std::uint16_t, std::uint64_t>> held_;
    done_kind held_kind_ = done_kind::done;
    int depth_ = 0;
};

// RETURN: unwinds to the end of the batch or the procedure.
struct return_signal
{};

struct variable
{
    column_info type;
    cell value;
};

// A prepared SQLite statement, finalized on scope exit.
class prepared
{
public:
    prepared() = default;
    explicit prepared(sqlite3_stmt *st)
        : st_(st)
    {}
    prepared(prepared &&o) noexcept
        : st_(o.st_)
    {
        o.st_ = nullptr;
    }
    prepared &operator=(prepared &&o) noexcept;
    ~prepared();
    sqlite3_stmt *get() const { return st_; }

private:
    sqlite3_stmt *st_ = nullptr;
};

class session_impl final : public session, public function_host
{
public:
    session_impl(engine_impl &engine, int spid, const login_request &req, std::string database);
    ~session_impl() override;

    int spid() const override { return spid_; }
    std::string current_database() const override { return database_; }
    void execute_batch(const std::string &sql, result_sink &sink) override;
    void tm_begin(result_sink &sink) override;
    void tm_commit(bool begin_new, result_sink &sink) override;
    void tm_rollback(bool begin_new, result_sink &sink) override;
    std::uint64_t transaction_descriptor() const override { return descriptor_; }

    const std::string &login_name_ref() const { return login_; }
    // From another thread (KILL): stop what runs and refuse further work.
    void interrupt();

    // function_host
    cell global_variable(const std::string &upper_name) override;
    cell db_name(std::optional<std::int64_t> id) override;
    cell db_id(std::optional<std::string> name) override;
    std::string login_name() override { return login_; }
    std::string app_name() override { return app_; }
    std::string host_name() override { return host_; }
    cell server_property(const std::string &name) override;
    cell object_id(const std::string &name) override;
    cell object_name(std::int64_t id) override;
    cell last_identity() override;

private:
    struct connection
    {
        sqlite3 *db = nullptr;
        std::set<std::string> attached;
        bool in_transaction = false;
    };
    struct select_item
    {
        token_range expr;
        std::string alias;
        bool has_alias = false;
        bool star = false;
        std::string target; // @variable of SELECT @v = expr
    };
    struct select_shape
    {
        std::size_t select_pos = 0;
        token_range prefix; // WITH ... SELECT [DISTINCT]
        std::optional<token_range> top;
        token_range list;
        std::vector<select_item> items;
        std::size_t into_pos = 0; // 0: none
        token_range rest;
    };
    struct table_column
    {
        std::string name;
        column_info type;
        bool not_null = false;
        bool has_default = false;
        int pk = 0;
    };
    struct table_ref
    {
        std::string schema; // SQLite schema name: "" = main, "temp", or another database
        std::string table;
        std::string database;
    };
    struct routine
    {
        std::string name;
        std::string owner;
        std::string type; // P, FN, IF, TF, TR
        std::vector<routine_parameter> params;
        std::string body;
        std::string returns; // a scalar function's type
    };

    // Batch execution.
    void run_statements(const std::vector<statement> &list);
    void run(const statement &s);
    void run_guarded(const statement &s);
    void check_syntax(const std::vector<statement> &list);
    void report(const sql_error &e, int line);
    void statement_done(std::uint16_t status, std::uint64_t count, bool counted);

    // Statements.
    void exec_select(const statement &s);
    bool stream_generated(const select_shape &shape);
    void exec_insert(const statement &s);
    void exec_update(const statement &s);
    void exec_delete(const statement &s);
    void exec_create_table(const statement &s);
    void exec_create_index(const statement &s);
    void exec_create_view(const statement &s);
    void exec_create_database(const statement &s);
    void exec_drop(const statement &s);
    void exec_alter(const statement &s);
    void exec_truncate(const statement &s);
    void exec_use(const statement &s);
    void exec_print(const statement &s);
    void exec_declare(const statement &s);
    void exec_set_variable(const statement &s);
    void exec_set_option(const statement &s);
    void exec_begin_tran(const statement &s);
    void exec_commit(const statement &s);
    void exec_rollback(const statement &s);
    void exec_save(const statement &s);
    void exec_waitfor(const statement &s);
    void exec_raiserror(const statement &s);
    void exec_kill(const statement &s);
    void exec_exec(const statement &s);
    void exec_showplan(const statement &s);
    void exec_create_routine(const statement &s);

    // Procedures.
    void create_procedure(const statement &s);
    std::string routines_table(const table_ref &t);
    std::vector<routine_parameter> parse_parameters(std::size_t &k, std::size_t end);
    std::optional<routine> find_routine(const table_ref &t);
    void run_procedure(const routine &proc, token_range args, const std::string &status_variable);
    void sproc_columns(token_range args);
    cell evaluate_text(const std::string &text);

    // User-defined types: a name for a base type, kept per database.
    std::optional<column_info> resolve_type(const std::string &text,
                                            const table_ref &where,
                                            std::string *udt);
    void record_typed_columns(const table_ref &t,
                              const std::vector<std::pair<std::string, std::string>> &typed);
    void create_type(const std::vector<std::string> &parts, const std::string &base, bool nullable);
    void exec_create_type(const statement &s);
    void add_type(token_range args);

    // Statistics, hypothetical indexes and indexes on views: sysindexes rows of their own.
    void record_statistics(const table_ref &t,
                           const std::string &name,
                           const std::string &columns,
                           std::int64_t status);
    void exec_create_statistics(const statement &s);
    void create_trigger(const statement &s);
    void create_function(const statement &s);
    // A database user who may own objects (CREATE SCHEMA, sp_adduser).
    void add_user(const std::string &name);
    void drop_routine(const table_ref &t, const std::string &what, bool if_exists);

    // Transactions.
    void begin_transaction();
    void commit_transaction();
    void rollback_transaction();
    sqlite3 *write_connection();

    // SQL helpers.
    connection &conn();
    connection &conn_for(const std::string &database);
    translator make_translator(bool syntax_only = false);
    std::string resolve_name(const std::vector<std::string> &parts, bool syntax_only);
    std::string schema_for(const std::string &database);
    prepared prepare(const std::string &sql, sqlite3 *db = nullptr);
    void bind_variables(sqlite3_stmt *st);
    [[noreturn]] void raise_sqlite(sqlite3 *db, int rc);
    sql_error map_sqlite_error(const std::string &msg,
                               const table_ref *target = nullptr,
                               const char *verb = nullptr,
                               const std::vector<std::pair<std::string, cell>> *row = nullptr);
    int step(sqlite3_stmt *st);
    int write_step(sqlite3_stmt *st);
    void exec_sql(const std::string &sql, sqlite3 *db = nullptr);
    cell eval(token_range r);
    bool eval_condition(token_range r);
    std::string eval_text(token_range r);
    void stream(sqlite3_stmt *st, const std::vector<std::optional<column_info>> &hints);
    select_shape analyze_select(token_range r);
    std::string build_select(const select_shape &shape,
                             std::vector<std::optional<column_info>> *hints,
                             bool names);
    type_environment environment(token_range from_clause);
    std::vector<table_ref> from_tables(token_range r);
    table_ref resolve_table(const std::vector<std::string> &parts);
    std::vector<table_column> columns_of(const table_ref &t);
    bool table_exists(const table_ref &t, const char *type = nullptr);
    std::string qualified(const table_ref &t) const;
    // "schema." for a table outside the current database, else empty.
    static std::string prefix(const table_ref &t);
    static std::string meta_table(const table_ref &t, const char *name);
    void ensure_meta(const table_ref &t);
    void check_cancel();
    static int busy_wait(void *self, int attempt);
    void assign(const std::string &name, const cell &c);

    std::vector<token> tokens_;
    std::string batch_text_;
    // The statement's text as the batch wrote it.
    std::string source_text(token_range r) const;
    engine_impl &engine_;
    int spid_;
    std::string login_;
    std::string app_;
    std::string host_;
    std::string database_;
    std::map<std::string, connection> connections_;
    sqlite3 *scratch_ = nullptr;
    std::map<std::string, variable> variables_;
    std::set<std::string> identity_insert_;
    output out_;

    bool nocount_ = false;
    bool parseonly_ = false;
    bool noexec_ = false;
    bool fmtonly_ = false; // SELECTs describe their columns and return no rows
    bool showplan_text_ = false;
    bool showplan_all_ = false;
    std::int64_t rowcount_limit_ = 0;
    int trancount_ = 0;
    std::uint64_t descriptor_ = 0;
    std::uint64_t next_descriptor_ = 1;
    std::int64_t last_rowcount_ = 0;
    int last_error_ = 0;
    std::int32_t return_value_ = 0; // of the procedure that runs
    std::optional<std::int64_t> last_identity_;
    std::atomic<bool> killed_{false};
    std::mutex interrupt_mutex_;
};

} // namespace qts
