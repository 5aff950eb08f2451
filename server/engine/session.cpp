/*
 * Runs T-SQL batches for one client session on top of SQLite. execute_batch tokenizes and parses
 * the text and prepares every statement on a scratch in-memory connection, so syntax errors are
 * caught before anything runs. It then runs the statements one by one through run_guarded, which
 * reports each failure and decides whether the batch continues. Each database touched gets its own
 * SQLite connection, opened on first use by conn_for, and other databases' names are reached by
 * attaching them to the current connection. Results leave through output, which holds back each
 * DONE token until it knows whether more follows, and SQLite's error texts are mapped back to SQL
 * Server numbers and messages.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <sqlite3.h>

#include "catalog.h"
#include "generate_rows.h"
#include "session_impl.h"

namespace qts {

namespace {

// Thrown after the error has already been reported, to skip the rest of the batch; execute_batch
// catches it, and only the final DONE follows.
struct batch_abort
{};
// Raised on KILL, on a client attention, or on an interrupted SQLite call; execute_batch catches
// it and ends the batch quietly.
struct cancelled_signal
{};
// Represents BREAK (is_break true) or CONTINUE and is caught by the WHILE loop in run; one raised
// outside any loop reaches execute_batch and ends the batch.
struct loop_signal
{
    bool is_break;
};

// Errors that end the whole batch in run_guarded; any other error ends only its own statement, and
// the next statement runs.
bool aborts_batch(int number)
{
    return number == 208 || number == 207 || number == 137 || number == 4104 || number == 2812
           || number == 195 || number == 102 || number == 156 || number == 1205;
}

// Errors that report follows with the informational message 3621.
bool terminates_with_3621(int number)
{
    return number == 2627 || number == 2601 || number == 547 || number == 515 || number == 8152
           || number == 544;
}

std::string upper(const std::string &s)
{
    return to_upper_ascii(s);
}

bool ieq(const std::string &a, const std::string &b)
{
    return upper(a) == upper(b);
}

} // namespace

// ---- output ----

void output::flush()
{
    // A held DONE is sent with done_more, because this call means something else follows it; only
    // finish sends the last one without that flag.
    if (held_) {
        sink_->done(held_kind_, static_cast<std::uint16_t>(held_->first | done_more), held_->second);
        held_.reset();
    }
}

void output::columns(const std::vector<column_info> &cols)
{
    flush();
    sink_->columns(cols);
}

void output::msg(const message &m)
{
    flush();
    sink_->msg(m);
}

// The DONE is not sent yet: it is held so that the next output marks it done_more, or so that
// finish sends it as the batch's final token. For two SELECTs, the first DONE leaves with MORE
// when the second one's columns arrive.
void output::done(std::uint16_t status, std::uint64_t count)
{
    flush();
    held_ = std::make_pair(status, count);
    held_kind_ = depth_ > 0 ? done_kind::done_in_proc : done_kind::done;
}

// Sends the procedure's last DONEINPROC and its return status at once. It then holds the
// procedure's own DONE, with the count bit cleared and a zero count.
void output::procedure_end(std::uint16_t status, std::uint64_t count, std::int32_t return_status)
{
    flush();
    sink_->done(done_kind::done_in_proc, static_cast<std::uint16_t>(status | done_more), count);
    sink_->return_status(return_status);
    held_ = std::make_pair(static_cast<std::uint16_t>(status & ~done_count), std::uint64_t{0});
    held_kind_ = depth_ > 0 ? done_kind::done_in_proc : done_kind::done_proc;
}

void output::leave_procedure(std::int32_t return_status, std::uint16_t status)
{
    // depth_ drops before held_kind_ is chosen, so leaving the outermost procedure holds a
    // DONEPROC and leaving a nested one holds a DONEINPROC.
    --depth_;
    flush();
    sink_->return_status(return_status);
    held_ = std::make_pair(status, std::uint64_t{0});
    held_kind_ = depth_ > 0 ? done_kind::done_in_proc : done_kind::done_proc;
}

void output::database_changed(const std::string &from, const std::string &to)
{
    flush();
    sink_->database_changed(from, to);
}

void output::transaction_changed(tran_change change, std::uint64_t descriptor)
{
    flush();
    sink_->transaction_changed(change, descriptor);
}

// Ends the batch: the held DONE goes out without done_more, or a bare DONE if nothing was held.
// depth_ returns to 0 so the next batch starts at top level.
void output::finish()
{
    if (held_)
        sink_->done(held_kind_, held_->first, held_->second);
    else
        sink_->done(done_kind::done, 0, 0);
    held_.reset();
    depth_ = 0;
}

// ---- prepared ----

prepared &prepared::operator=(prepared &&o) noexcept
{
    // The self-move check stops a statement from being finalized and then kept; finalizing a null
    // handle does nothing in SQLite.
    if (this != &o) {
        sqlite3_finalize(st_);
        st_ = o.st_;
        o.st_ = nullptr;
    }
    return *this;
}

prepared::~prepared()
{
    sqlite3_finalize(st_);
}

// ---- session ----

session_impl::session_impl(engine_impl &engine,
                           int spid,
                           const login_request &req,
                           std::string database)
    : engine_(engine)
    , spid_(spid)
    , login_(req.user)
    , app_(req.app_name)
    , host_(req.host_name)
    , database_(std::move(database))
{
    // scratch_ is an in-memory connection with no user tables, which check_syntax uses to prepare
    // statements without touching data. It gets the same functions, generator and catalogue as
    // database connections, so translated text that calls them can be prepared there.
    sqlite3_open_v2(":memory:", &scratch_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    register_functions(scratch_, this);
    register_generate_rows(scratch_);
    register_catalog(scratch_);
}

session_impl::~session_impl()
{
    // Unregisters first, then holds interrupt_mutex_ while closing, so a concurrent interrupt()
    // does not call sqlite3_interrupt on a connection being closed.
    engine_.unregister_session(spid_);
    std::lock_guard lock(interrupt_mutex_);
    // Closing a connection rolls back whatever transaction it still has open.
    for (auto &[name, c] : connections_)
        sqlite3_close_v2(c.db);
    sqlite3_close_v2(scratch_);
}

int session_impl::busy_wait(void *p, int attempt)
{
    // Waiting for another session's lock, as SQL Server blocks; an attention or KILL ends it.
    auto *self = static_cast<session_impl *>(p);
    // A session whose own transaction holds another database's write lock may be waiting for
    // itself (SQLite locks per connection): give up soon rather than never.
    const bool own_lock = std::any_of(self->connections_.begin(),
                                      self->connections_.end(),
                                      [](const auto &c) { return c.second.in_transaction; });
    // Returning 0 ends the wait, and the statement fails with SQLITE_BUSY, which map_sqlite_error
    // reports as 1222. Sleeping 1 ms for the first 10 attempts and 2 ms after that gives a limit
    // of roughly 10 s at 5000 attempts, or about 1 s at 500.
    if (self->killed_.load() || self->out_.sink().cancelled() || attempt > (own_lock ? 500 : 5000))
        return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(attempt < 10 ? 1 : 2));
    return 1;
}

void session_impl::interrupt()
{
    // killed_ is set before the lock is taken, so the progress handler, the busy handler and
    // check_cancel see it even while the lock is held elsewhere. sqlite3_interrupt makes a running
    // statement fail with "interrupted", which map_sqlite_error turns into cancelled_signal.
    killed_ = true;
    std::lock_guard lock(interrupt_mutex_);
    for (auto &[name, c] : connections_)
        sqlite3_interrupt(c.db);
}

void session_impl::check_cancel()
{
    if (killed_.load() || out_.sink().cancelled())
        throw cancelled_signal{};
}

session_impl::connection &session_impl::conn_for(const std::string &database)
{
    // Connections are keyed by the upper-cased name, so 'Sales' and 'SALES' share one connection.
    const std::string key = upper(database);
    auto it = connections_.find(key);
    if (it == connections_.end()) {
        const auto db = engine_.find_database(database);
        if (!db)
            throw sql_error(
                911,
                16,
                1,
                "Database '" + database
                    + "' does not exist. Make sure that the name is entered correctly.");
        // Each new connection gets the session's functions, the generator and the catalogue. It
        // also gets a busy handler that waits for other sessions' locks, and a progress handler
        // that runs roughly every 20000 virtual-machine instructions and aborts the statement once
        // the session is killed or cancelled.
        connection c;
        c.db = engine_.open(*db);
        register_functions(c.db, this);
        register_generate_rows(c.db);
        register_catalog(c.db);
        sqlite3_busy_handler(c.db, &session_impl::busy_wait, this);
        sqlite3_progress_handler(
            c.db,
            20000,
            [](void *p) -> int {
                auto *self = static_cast<session_impl *>(p);
                return self->killed_.load() || self->out_.sink().cancelled() ? 1 : 0;
            },
            this);
        // Only the insertion takes interrupt_mutex_, since it changes the map that interrupt() and
        // the destructor walk under that lock.
        std::lock_guard lock(interrupt_mutex_);
        it = connections_.emplace(key, std::move(c)).first;
    }
    return it->second;
}

session_impl::connection &session_impl::conn()
{
    return conn_for(database_);
}

sqlite3 *session_impl::write_connection()
{
    // Reads inside a transaction see committed data statement by statement (read committed);
    // the first write takes the database's write lock until COMMIT or ROLLBACK, waiting for
    // another writer rather than failing.
    connection &c = conn();
    // The transaction starts lazily, on the current database's connection only. A failed BEGIN
    // IMMEDIATE, such as one after busy_wait gives up, is reported as 1222.
    if (trancount_ > 0 && !c.in_transaction) {
        if (sqlite3_exec(c.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
            throw sql_error(1222, 16, 56, "Lock request time out period exceeded.");
        c.in_transaction = true;
    }
    return c.db;
}

// Returns the prefix that reaches a database's tables from the current connection. It is empty for
// the current database; otherwise it is the quoted canonical name plus a dot, and that database's
// file is attached on first use. attached remembers upper-cased names, so each database is
// attached once per connection. An unknown name raises 911, and a failed ATTACH raises 8180.
std::string session_impl::schema_for(const std::string &database)
{
    if (ieq(database, database_))
        return "";
    auto db = engine_.find_database(database);
    if (!db)
        throw sql_error(911,
                        16,
                        1,
                        "Database '" + database
                            + "' does not exist. Make sure that the name is entered correctly.");
    connection &c = conn();
    const std::string schema = db->name;
    if (!c.attached.count(upper(schema))) {
        const std::string sql = "ATTACH DATABASE " + translator::literal(db->uri) + " AS "
                                + translator::quote(schema);
        char *err = nullptr;
        if (sqlite3_exec(c.db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
            const std::string m = err ? err : "attach failed";
            sqlite3_free(err);
            throw sql_error(8180, 16, 1, "Database '" + database + "' cannot be reached here: " + m);
        }
        c.attached.insert(upper(schema));
    }
    return translator::quote(schema) + ".";
}

std::string session_impl::resolve_name(const std::vector<std::string> &parts, bool syntax_only)
{
    // Turns a T-SQL multi-part name into SQLite text. Empty parts, dbo, sys and INFORMATION_SCHEMA
    // count as owners and are dropped, and outside syntax_only a leading server name on a
    // four-part name is removed. Catalogue tables become table-valued calls naming their database,
    // for example sys.tables becomes tables('main'). Otherwise a.b keeps both parts, db.dbo.t
    // becomes the database's prefix plus t, dbo.t.c becomes t.c, and a four-part name keeps the
    // database prefix, the third part and the last part. Under syntax_only, schema() yields
    // nothing, so checking attaches nothing and raises no 911.
    auto owner = [](const std::string &p) {
        const auto u = upper(p);
        return p.empty() || u == "DBO" || u == "SYS" || u == "INFORMATION_SCHEMA";
    };
    auto schema
        = [&](const std::string &db) { return syntax_only ? std::string() : schema_for(db); };
    std::vector<std::string> p = parts;
    if (p.size() == 4 && (!syntax_only && ieq(p[0], engine_.options().server_name)))
        p.erase(p.begin());
    // The catalogue tables are functions of the database they describe.
    if (is_catalog_table(p.back())
        && (p.size() == 1 || (p.size() == 2 && owner(p[0])) || (p.size() == 3 && owner(p[1])))) {
        std::string db = "main";
        if (p.size() == 3 && !p[0].empty() && !syntax_only && !ieq(p[0], database_)) {
            schema_for(p[0]);
            db = engine_.find_database(p[0])->name;
        }
        return p.back() + "(" + translator::literal(db) + ")";
    }
    switch (p.size()) {
    case 1:
        return translator::quote(p[0]);
    case 2:
        if (owner(p[0]))
            return translator::quote(p[1]);
        return translator::quote(p[0]) + "." + translator::quote(p[1]);
    case 3:
        // p[0] is taken as a database unless it is itself an owner name with no such database:
        // dbo.dbo.t falls through and becomes "dbo"."t".
        if (owner(p[1]) && !(owner(p[0]) && !p[0].empty() && !engine_.find_database(p[0])))
            return schema(p[0]) + translator::quote(p[2]);
        if (owner(p[0]))
            return translator::quote(p[1]) + "." + translator::quote(p[2]);
        return translator::quote(p[0]) + "." + translator::quote(p[1]) + "."
               + translator::quote(p[2]);
    default:
        return schema(p[0]) + translator::quote(p[2]) + "." + translator::quote(p.back());
    }
}

translator session_impl::make_translator(bool syntax_only)
{
    // The resolver captures this, so a translator must not outlive its session; syntax_only
    // translators never attach databases.
    return translator(tokens_, [this, syntax_only](const std::vector<std::string> &parts) {
        return resolve_name(parts, syntax_only);
    });
}

sql_error session_impl::map_sqlite_error(const std::string &msg,
                                         const table_ref *target,
                                         const char *verb,
                                         const std::vector<std::pair<std::string, cell>> *row)
{
    // Maps a SQLite error message to a SQL Server error. Messages encoded by the session's own
    // functions decode unchanged; the rest are matched by their SQLite prefix. target names the
    // table being changed, and verb is the statement word used in messages (INSERT when null). row
    // holds the column values being written and is used to quote the duplicate key and to find the
    // failing foreign key.
    if (auto e = decode_error(msg))
        return *e;
    auto after = [&](const char *prefix) -> std::optional<std::string> {
        if (msg.starts_with(prefix))
            return msg.substr(std::strlen(prefix));
        return std::nullopt;
    };
    const std::string db = target ? target->database : database_;
    const std::string table = target ? target->table : std::string();
    if (auto name = after("no such table: ")) {
        // 'no such table: main.t' is reported as 't'.
        if (name->starts_with("main."))
            name->erase(0, 5);
        return {208, 16, 1, "Invalid object name '" + *name + "'."};
    }
    if (auto name = after("no such column: ")) {
        // A dotted name such as t.c was a qualified reference, so it gives 4104 rather than 207.
        if (name->find('.') != std::string::npos)
            return {4104, 16, 1, "The multi-part identifier \"" + *name + "\" could not be bound."};
        return {207, 16, 1, "Invalid column name '" + *name + "'."};
    }
    if (auto name = after("no such function: "))
        return {195, 15, 10, "'" + *name + "' is not a recognized built-in function name."};
    if (auto name = after("table ")) {
        const auto p = name->find(" already exists");
        if (p != std::string::npos)
            return {2714,
                    16,
                    6,
                    "There is already an object named '" + name->substr(0, p)
                        + "' in the database."};
    }
    if (auto name = after("view ")) {
        const auto p = name->find(" already exists");
        if (p != std::string::npos)
            return {2714,
                    16,
                    6,
                    "There is already an object named '" + name->substr(0, p)
                        + "' in the database."};
    }
    if (auto name = after("index ")) {
        const auto p = name->find(" already exists");
        if (p != std::string::npos)
            return {1913,
                    16,
                    1,
                    "The operation failed because an index or statistics with name '"
                        + name->substr(0, p) + "' already exists on table '" + table + "'."};
    }
    const std::string statement = verb ? verb : "INSERT";
    if (auto cols = after("NOT NULL constraint failed: ")) {
        const auto dot = cols->find('.');
        const std::string t = dot == std::string::npos ? table : cols->substr(0, dot);
        const std::string c = dot == std::string::npos ? *cols : cols->substr(dot + 1);
        return {515,
                16,
                2,
                "Cannot insert the value NULL into column '" + c + "', table '" + db + ".dbo." + t
                    + "'; column does not allow nulls. " + statement + " fails."};
    }
    if (auto cols = after("UNIQUE constraint failed: ")) {
        // "t.a, t.b" -> the constraint on those columns.
        std::vector<std::string> names;
        // Parsing 'a.x, a.y' leaves t as 'a' and names as x, y; joined becomes 'X,Y' and is
        // compared with the stored columns text upper-cased, so only comma-separated text without
        // spaces matches.
        std::string t = table;
        std::size_t p = 0;
        while (p < cols->size()) {
            auto q = cols->find(", ", p);
            if (q == std::string::npos)
                q = cols->size();
            std::string part = cols->substr(p, q - p);
            const auto dot = part.find('.');
            if (dot != std::string::npos) {
                t = part.substr(0, dot);
                part = part.substr(dot + 1);
            }
            names.push_back(part);
            p = q + 2;
        }
        std::string joined;
        for (const auto &n : names)
            joined += (joined.empty() ? "" : ",") + upper(n);
        std::string name = "PK__" + t;
        std::string kind = "PK";
        bool found = false;
        if (target) {
            prepared st = prepare("SELECT name, kind, columns FROM "
                                  + meta_table(*target, "__qts_constraints")
                                  + " WHERE upper(table_name) = upper(?) AND kind IN ('PK','UQ')");
            bind_cell(st.get(), 1, t);
            while (sqlite3_step(st.get()) == SQLITE_ROW) {
                const std::string c
                    = reinterpret_cast<const char *>(sqlite3_column_text(st.get(), 2));
                if (upper(c) == joined) {
                    name = reinterpret_cast<const char *>(sqlite3_column_text(st.get(), 0));
                    kind = reinterpret_cast<const char *>(sqlite3_column_text(st.get(), 1));
                    found = true;
                    break;
                }
            }
            if (!found) {
                // A unique index rather than a constraint.
                prepared ix = prepare(
                    "SELECT il.name FROM pragma_index_list(" + translator::literal(t) + ", "
                    + translator::literal(target->schema.empty() ? "main" : target->schema)
                    + ") il WHERE il.\"unique\" = 1 AND il.origin = 'c'");
                // Takes the first unique index created by CREATE INDEX (origin 'c'); with none,
                // name stays PK__t.
                if (sqlite3_step(ix.get()) == SQLITE_ROW)
                    name = reinterpret_cast<const char *>(sqlite3_column_text(ix.get(), 0));
            }
        }
        std::string key;
        // The key lists values in constraint-column order, with NULL shown as <NULL>: for names x,
        // y and a row with X = 5, Y = NULL, it reads (5, <NULL>).
        if (row) {
            for (const auto &n : names)
                for (const auto &[col, v] : *row)
                    if (ieq(col, n))
                        key += (key.empty() ? "" : ", ")
                               + (std::holds_alternative<std::monostate>(v) ? std::string("<NULL>")
                                                                            : cell_to_text(v));
        }
        const std::string tail = row ? " The duplicate key value is (" + key + ")." : "";
        // With no target, the default PK name is reported as 2627. A target with no matching
        // constraint row means a unique index, reported as 2601.
        if (target && !found)
            return {2601,
                    14,
                    1,
                    "Cannot insert duplicate key row in object 'dbo." + t + "' with unique index '"
                        + name + "'." + tail};
        return {2627,
                14,
                1,
                "Violation of " + std::string(kind == "PK" ? "PRIMARY KEY" : "UNIQUE KEY")
                    + " constraint '" + name + "'. Cannot insert duplicate key in object 'dbo." + t
                    + "'." + tail};
    }
    if (auto name = after("CHECK constraint failed: ")) {
        std::string column;
        if (target) {
            // The column is looked up by constraint name and is left out of the message if it is
            // not found.
            prepared st = prepare("SELECT columns FROM " + meta_table(*target, "__qts_constraints")
                                  + " WHERE upper(name) = upper(?)");
            bind_cell(st.get(), 1, *name);
            if (sqlite3_step(st.get()) == SQLITE_ROW && sqlite3_column_text(st.get(), 0))
                column = reinterpret_cast<const char *>(sqlite3_column_text(st.get(), 0));
        }
        return {547,
                16,
                0,
                "The " + statement + " statement conflicted with the CHECK constraint \"" + *name
                    + "\". The conflict occurred in database \"" + db + "\", table \"dbo." + table
                    + "\"" + (column.empty() ? "" : ", column '" + column + "'") + "."};
    }
    if (msg.starts_with("FOREIGN KEY constraint failed")) {
        // SQLite's message names no constraint, so candidates come from the metadata: for DELETE,
        // the foreign keys referencing this table; otherwise, this table's own. For writes with a
        // row, a key whose value is NULL or whose referenced row exists is skipped, and the first
        // remaining key is reported. If every candidate is skipped, the name, table and column of
        // the last one read remain.
        std::string name = "FK";
        std::string other = table;
        std::string column;
        if (target) {
            const bool deleting = statement == "DELETE";
            prepared st = prepare("SELECT name, table_name, columns, ref_table, ref_columns FROM "
                                  + meta_table(*target, "__qts_constraints")
                                  + " WHERE kind = 'FK' AND upper("
                                  + (deleting ? "ref_table" : "table_name") + ") = upper(?)");
            bind_cell(st.get(), 1, table);
            while (sqlite3_step(st.get()) == SQLITE_ROW) {
                auto text = [&](int i) {
                    const auto *p = sqlite3_column_text(st.get(), i);
                    return p ? std::string(reinterpret_cast<const char *>(p)) : std::string();
                };
                name = text(0);
                other = deleting ? text(1) : text(3);
                column = deleting ? text(2) : text(4);
                if (!deleting && row) {
                    // The first key whose referenced row is missing.
                    const std::string col = text(2);
                    cell v;
                    for (const auto &[c, val] : *row)
                        if (ieq(c, col))
                            v = val;
                    if (std::holds_alternative<std::monostate>(v))
                        continue;
                    prepared probe
                        = prepare("SELECT 1 FROM " + prefix(*target) + translator::quote(other)
                                  + " WHERE " + translator::quote(column) + " = ?");
                    bind_cell(probe.get(), 1, v);
                    if (sqlite3_step(probe.get()) == SQLITE_ROW)
                        continue;
                }
                break;
            }
        }
        return {547,
                16,
                0,
                "The " + statement + " statement conflicted with the "
                    + (statement == "DELETE" ? "REFERENCE" : "FOREIGN KEY") + " constraint \""
                    + name + "\". The conflict occurred in database \"" + db + "\", table \"dbo."
                    + other + "\"" + (column.empty() ? "" : ", column '" + column + "'") + "."};
    }
    // Produced by sqlite3_interrupt, from interrupt() or from the progress handler.
    if (msg == "interrupted")
        throw cancelled_signal{};
    // A lock wait that ended in failure is reported as a lock timeout.
    if (msg.starts_with("database is locked") || msg.starts_with("database table is locked"))
        return {1222, 16, 56, "Lock request time out period exceeded."};
    if (msg.find("syntax error") != std::string::npos
        || msg.find("incomplete input") != std::string::npos)
        return {102, 15, 1, "Incorrect syntax: " + msg};
    return {8180, 16, 1, "Statement could not be run: " + msg};
}

void session_impl::raise_sqlite(sqlite3 *db, int rc)
{
    (void)rc;
    throw map_sqlite_error(sqlite3_errmsg(db));
}

prepared session_impl::prepare(const std::string &sql, sqlite3 *db)
{
    // A null db means the current database's connection.
    if (!db)
        db = conn().db;
    sqlite3_stmt *st = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(st);
        raise_sqlite(db, rc);
    }
    // The statement is wrapped before variables are bound, so the 137 thrown for an undeclared
    // variable still finalizes it through ~prepared.
    prepared p(st);
    bind_variables(st);
    return p;
}

void session_impl::bind_variables(sqlite3_stmt *st)
{
    // SQLite returns each name with its prefix character, and it is looked up upper-cased. Unnamed
    // ? parameters are skipped and left to callers that bind them by position.
    const int n = sqlite3_bind_parameter_count(st);
    for (int i = 1; i <= n; ++i) {
        const char *name = sqlite3_bind_parameter_name(st, i);
        if (!name)
            continue;
        const auto it = variables_.find(upper(name));
        if (it == variables_.end())
            throw sql_error(137,
                            15,
                            2,
                            "Must declare the scalar variable \"" + std::string(name) + "\".");
        bind_cell(st, i, it->second.value);
    }
}

int session_impl::step(sqlite3_stmt *st)
{
    const int rc = sqlite3_step(st);
    // Any result other than a row or completion becomes the mapped sql_error, or a
    // cancelled_signal for an interruption.
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        throw map_sqlite_error(sqlite3_errmsg(sqlite3_db_handle(st)));
    return rc;
}

void session_impl::exec_sql(const std::string &sql, sqlite3 *db)
{
    prepared st = prepare(sql, db);
    // Steps to completion and discards any rows.
    while (step(st.get()) == SQLITE_ROW) {
    }
}

cell session_impl::eval(token_range r)
{
    auto tr = make_translator();
    prepared st = prepare("SELECT " + tr.sql(r));
    if (step(st.get()) != SQLITE_ROW)
        return std::monostate{};
    // Only the first column of the first row is returned.
    return cell_from_column(st.get(), 0);
}

bool session_impl::eval_condition(token_range r)
{
    auto tr = make_translator();
    // CASE WHEN turns both false and NULL into 0, so an unknown condition counts as false: with @x
    // NULL, IF @x = 1 takes the ELSE branch.
    prepared st = prepare("SELECT CASE WHEN (" + tr.sql(r) + ") THEN 1 ELSE 0 END");
    return step(st.get()) == SQLITE_ROW && sqlite3_column_int(st.get(), 0) == 1;
}

std::string session_impl::eval_text(token_range r)
{
    return cell_to_text(eval(r));
}

void session_impl::assign(const std::string &name, const cell &c)
{
    const auto it = variables_.find(upper(name));
    if (it == variables_.end())
        throw sql_error(137, 15, 1, "Must declare the scalar variable \"" + name + "\".");
    // The value is converted to the variable's declared type on every assignment.
    it->second.value = convert_cell(c, it->second.type);
}

void session_impl::report(const sql_error &e, int line)
{
    message m;
    m.number = e.number;
    m.severity = static_cast<std::uint8_t>(e.severity);
    m.state = static_cast<std::uint8_t>(e.state);
    m.text = e.what();
    m.line = line;
    out_.msg(m);
    // Errors listed in terminates_with_3621 are followed by 3621 at the same line.
    if (terminates_with_3621(e.number)) {
        message t;
        t.number = 3621;
        t.severity = 10;
        t.state = 0;
        t.text = "The statement has been terminated.";
        t.line = line;
        out_.msg(t);
    }
}

void session_impl::statement_done(std::uint16_t status, std::uint64_t count, bool counted)
{
    // last_rowcount_ is updated for every counted statement, even under NOCOUNT, which only keeps
    // the count out of the DONE; the count sent is 0 whenever done_count is clear.
    if (counted) {
        last_rowcount_ = static_cast<std::int64_t>(count);
        if (!nocount_)
            status |= done_count;
    }
    if (trancount_ > 0)
        status |= done_inxact;
    out_.done(status, (status & done_count) ? count : 0);
}

// ---- batches ----

void session_impl::execute_batch(const std::string &sql, result_sink &sink)
{
    // out_ is started first so that even lexer and parser errors reach the sink. tokens_ stays set
    // for the whole batch, because statements refer to token ranges inside it.
    out_.start(sink);
    batch_text_ = sql;
    std::optional<lex_error> lex;
    tokens_ = tokenize(sql, lex);
    try {
        if (lex) {
            report(sql_error(lex->number, 15, 1, lex->text), lex->line);
            out_.done(done_error, 0);
        } else {
            parsed_batch batch = parse_batch(tokens_);
            if (batch.error) {
                report(sql_error(batch.error->number, 15, 1, batch.error->text), batch.error->line);
                out_.done(done_error, 0);
            } else {
                check_syntax(batch.statements);
                run_statements(batch.statements);
            }
        }
    } catch (const batch_abort &) {
    } catch (const cancelled_signal &) {
    } catch (const return_signal &) {
    } catch (const loop_signal &) {
    } catch (const sql_error &e) {
        // A syntax error found while compiling: nothing ran.
        report(e, 1);
        out_.done(done_error, 0);
    }
    // Runs on every caught path, sending the final DONE without done_more.
    out_.finish();
}

void session_impl::check_syntax(const std::vector<statement> &list)
{
    // Prepares each statement's translated text on scratch_ before anything in the batch runs.
    // scratch_ has no user tables, so only syntax and incomplete-input errors count and every
    // other failure is ignored. The first syntax error is reported and aborts the batch. Bodies of
    // IF, WHILE and blocks are checked first, and statement kinds other than those in the switch
    // are not checked.
    for (const auto &s : list) {
        check_syntax(s.body);
        token_range r = s.range;
        std::string sql;
        auto tr = make_translator(true);
        switch (s.kind) {
        case stmt_kind::select:
        case stmt_kind::insert:
        case stmt_kind::update:
        case stmt_kind::delete_:
            sql = tr.sql(r);
            break;
        case stmt_kind::if_:
        case stmt_kind::while_:
            sql = "SELECT CASE WHEN (" + tr.sql(s.condition) + ") THEN 1 END";
            break;
        case stmt_kind::print:
            // PRINT's keyword is skipped, and its expression is checked as a SELECT.
            sql = "SELECT " + tr.sql({r.first + 1, r.last});
            break;
        default:
            continue;
        }
        if (s.kind == stmt_kind::select) {
            // SELECT ... INTO t and SELECT @v = x are not SQLite syntax; check the rest.
            select_shape shape = analyze_select(r);
            sql = build_select(shape, nullptr, false);
            // For SELECT ... INTO, the list and target name give way to 1, so SELECT a INTO t FROM
            // x is checked as SELECT 1 FROM x.
            if (shape.into_pos)
                sql = tr.sql(shape.prefix) + " 1 " + tr.sql(shape.rest);
        }
        // T-SQL lets INSERT omit INTO and DELETE omit FROM; SQLite does not, so the keyword is
        // added.
        if (s.kind == stmt_kind::insert && !tokens_[r.first + 1].is("INTO"))
            sql = "INSERT INTO " + tr.sql({r.first + 1, r.last});
        // INSERT ... EXEC has no SQLite form, so it is skipped.
        if (s.kind == stmt_kind::insert && tokens_[r.first + 1].is("INTO")
            && sql.find(" EXEC") != std::string::npos)
            continue;
        if (s.kind == stmt_kind::delete_ && !tokens_[r.first + 1].is("FROM"))
            sql = "DELETE FROM " + tr.sql({r.first + 1, r.last});
        sqlite3_stmt *st = nullptr;
        const int rc = sqlite3_prepare_v2(scratch_, sql.c_str(), -1, &st, nullptr);
        sqlite3_finalize(st);
        if (rc == SQLITE_OK)
            continue;
        const std::string msg = sqlite3_errmsg(scratch_);
        const bool syntax = msg.find("syntax error") != std::string::npos
                            || msg.find("incomplete input") != std::string::npos;
        if (!syntax)
            continue;
        // Find the offending token: SQLite quotes it as near "x".
        std::size_t at = r.last > r.first ? r.last - 1 : r.first;
        const auto q1 = msg.find("near \"");
        if (q1 != std::string::npos) {
            const auto q2 = msg.find("\": syntax error", q1 + 6);
            const std::string near = msg.substr(q1 + 6, q2 == std::string::npos ? 0 : q2 - q1 - 6);
            for (std::size_t i = r.first; i < r.last; ++i)
                if (ieq(tokens_[i].text, near) || ieq("\"" + tokens_[i].text + "\"", near)
                    || ieq("'" + tokens_[i].text + "'", near)) {
                    at = i;
                    break;
                }
        }
        const syntax_error e = syntax_error_at(tokens_, at);
        report(sql_error(e.number, 15, 1, e.text), e.line);
        out_.done(done_error, 0);
        throw batch_abort{};
    }
}

void session_impl::run_statements(const std::vector<statement> &list)
{
    for (const auto &s : list)
        run_guarded(s);
}

void session_impl::run_guarded(const statement &s)
{
    // check_cancel runs before each statement, so an attention is seen between statements even
    // when none of them touches SQLite. A successful statement clears last_error_, except IF,
    // WHILE and blocks, which keep the value their last inner statement set. On an sql_error, the
    // message carries the statement's line and a DONE with done_error follows. The batch then goes
    // on unless aborts_batch says otherwise; other exceptions pass through.
    check_cancel();
    try {
        run(s);
        if (s.kind != stmt_kind::if_ && s.kind != stmt_kind::while_ && s.kind != stmt_kind::block)
            last_error_ = 0;
    } catch (const sql_error &e) {
        last_error_ = e.number;
        report(e, s.line);
        out_.done(done_error | (trancount_ > 0 ? done_inxact : 0), 0);
        if (aborts_batch(e.number))
            throw batch_abort{};
    }
}

void session_impl::run(const statement &s)
{
    const bool is_set = s.kind == stmt_kind::set_option;
    // SET statements still run under PARSEONLY and NOEXEC, so the option can be switched off
    // again.
    if ((parseonly_ || noexec_) && !is_set)
        return;
    // Under FMTONLY, SQL Server describes results but changes nothing.
    if (fmtonly_
        && (s.kind == stmt_kind::insert || s.kind == stmt_kind::update
            || s.kind == stmt_kind::delete_)) {
        statement_done(0, 0, false);
        return;
    }
    if ((showplan_text_ || showplan_all_) && !is_set) {
        exec_showplan(s);
        return;
    }
    switch (s.kind) {
    case stmt_kind::select:
        exec_select(s);
        break;
    case stmt_kind::insert:
        exec_insert(s);
        break;
    case stmt_kind::update:
        exec_update(s);
        break;
    case stmt_kind::delete_:
        exec_delete(s);
        break;
    case stmt_kind::create_table:
        exec_create_table(s);
        break;
    case stmt_kind::create_index:
        exec_create_index(s);
        break;
    case stmt_kind::create_view:
        exec_create_view(s);
        break;
    case stmt_kind::create_database:
        exec_create_database(s);
        break;
    case stmt_kind::create_routine:
        exec_create_routine(s);
        break;
    case stmt_kind::drop:
        exec_drop(s);
        break;
    case stmt_kind::alter_table:
        exec_alter(s);
        break;
    case stmt_kind::truncate:
        exec_truncate(s);
        break;
    case stmt_kind::use:
        exec_use(s);
        break;
    case stmt_kind::print:
        exec_print(s);
        break;
    case stmt_kind::declare:
        exec_declare(s);
        break;
    case stmt_kind::set_variable:
        exec_set_variable(s);
        break;
    case stmt_kind::set_option:
        exec_set_option(s);
        break;
    case stmt_kind::begin_tran:
        exec_begin_tran(s);
        break;
    case stmt_kind::commit:
        exec_commit(s);
        break;
    case stmt_kind::rollback:
        exec_rollback(s);
        break;
    case stmt_kind::save_tran:
        exec_save(s);
        break;
    case stmt_kind::waitfor:
        exec_waitfor(s);
        break;
    case stmt_kind::raiserror:
        exec_raiserror(s);
        break;
    case stmt_kind::kill:
        exec_kill(s);
        break;
    case stmt_kind::exec:
        exec_exec(s);
        break;
    case stmt_kind::if_: {
        bool cond = false;
        try {
            cond = eval_condition(s.condition);
        } catch (const sql_error &) {
            throw;
        }
        // Branches run through run_guarded, so an error inside reports its own line and, unless it
        // aborts the batch, does not stop the statements after the IF.
        if (cond)
            run_guarded(s.body[0]);
        else if (s.body.size() > 1)
            run_guarded(s.body[1]);
        break;
    }
    case stmt_kind::while_:
        // The condition is tested again before each pass. CONTINUE is caught and just leads to the
        // next test, and BREAK leaves the loop; body errors are handled inside run_guarded and the
        // loop goes on.
        while (eval_condition(s.condition)) {
            check_cancel();
            try {
                run_guarded(s.body[0]);
            } catch (const loop_signal &l) {
                if (l.is_break)
                    break;
            }
        }
        break;
    case stmt_kind::block:
        run_statements(s.body);
        break;
    case stmt_kind::break_:
        throw loop_signal{true};
    case stmt_kind::continue_:
        throw loop_signal{false};
    case stmt_kind::return_:
        // A value after RETURN is converted to int before return_signal unwinds; in a plain batch,
        // execute_batch catches it and the batch ends.
        if (s.range.last > s.range.first + 1)
            return_value_ = static_cast<std::int32_t>(
                std::get<std::int64_t>(convert_cell(eval({s.range.first + 1, s.range.last}),
                                                    column_info{"", sql_type::int_})));
        throw return_signal{};
    }
}

// ---- SELECT ----

session_impl::select_shape session_impl::analyze_select(token_range r)
{
    // Splits a SELECT into its prefix (anything before SELECT, plus SELECT with DISTINCT or ALL),
    // an optional TOP, the select list, an optional INTO and the rest, then splits the list into
    // items. Parenthesised groups are stepped over, so the SELECT found is the outer one, even
    // after a CTE.
    select_shape shape;
    auto tr = make_translator(true);
    std::size_t i = r.first;
    for (; i < r.last; ++i) {
        if (tokens_[i].is_op("("))
            i = tr.matching_paren(i);
        else if (tokens_[i].is("SELECT"))
            break;
    }
    shape.select_pos = i;
    std::size_t k = i + 1;
    if (k < r.last && (tokens_[k].is("DISTINCT") || tokens_[k].is("ALL")))
        ++k;
    shape.prefix = {r.first, k};
    // TOP takes one token or a parenthesised expression; PERCENT and WITH TIES are stepped over so
    // the list starts after them.
    if (k < r.last && tokens_[k].is("TOP")) {
        const std::size_t start = k + 1;
        std::size_t end = start + 1;
        if (start < r.last && tokens_[start].is_op("("))
            end = tr.matching_paren(start) + 1;
        shape.top = token_range{start, end};
        k = end;
        if (k < r.last && tokens_[k].is("PERCENT"))
            ++k;
        if (k + 1 < r.last && tokens_[k].is("WITH") && tokens_[k + 1].is("TIES"))
            k += 2;
    }
    std::size_t end = k;
    for (; end < r.last; ++end) {
        const token &t = tokens_[end];
        if (t.is_op("(")) {
            end = tr.matching_paren(end);
            continue;
        }
        // The list ends at the first clause keyword, or at an unmatched ')', outside parentheses.
        if (t.is("FROM") || t.is("INTO") || t.is("WHERE") || t.is("GROUP") || t.is("HAVING")
            || t.is("ORDER") || t.is("UNION") || t.is("EXCEPT") || t.is("INTERSECT")
            || t.is("OPTION") || t.is("FOR") || t.is_op(")"))
            break;
    }
    shape.list = {k, end};
    shape.rest = {end, r.last};
    if (end < r.last && tokens_[end].is("INTO")) {
        shape.into_pos = end;
        std::size_t n = end + 1;
        if (n < r.last)
            tr.name_parts(n, r.last);
        shape.rest = {n, r.last};
    }
    for (const auto &part : tr.split_commas(shape.list)) {
        select_item item;
        item.expr = part;
        const std::size_t len = part.last - part.first;
        const token &first = tokens_[part.first];
        // @v = expr makes an assignment target and name = expr makes an alias; a trailing * (also
        // t.*) marks a star item.
        if (len >= 2 && tokens_[part.first + 1].is_op("=")) {
            if (first.kind == token_kind::variable) {
                item.target = first.text;
                item.expr = {part.first + 2, part.last};
            } else if (first.kind == token_kind::identifier
                       || first.kind == token_kind::quoted_identifier
                       || first.kind == token_kind::string) {
                item.alias = first.text;
                item.has_alias = true;
                item.expr = {part.first + 2, part.last};
            }
        } else if (len >= 1 && tokens_[part.last - 1].is_op("*")) {
            item.star = true;
        } else if (len >= 2) {
            const token &last = tokens_[part.last - 1];
            const token &before = tokens_[part.last - 2];
            // A trailing name is an alias after AS, or directly after the end of an expression: 'a
            // b' and 'CASE ... END total' get aliases, while 't.c' (after '.') and 'a + b' (after
            // an operator) do not.
            const bool name_like
                = last.kind == token_kind::quoted_identifier || last.kind == token_kind::string
                  || (last.kind == token_kind::identifier && !is_reserved_keyword(last.upper));
            if (name_like && before.is("AS")) {
                item.alias = last.text;
                item.has_alias = true;
                item.expr = {part.first, part.last - 2};
            } else if (name_like && !before.is_op(".")
                       && !(before.kind == token_kind::op && !before.is_op(")"))
                       && !(before.kind == token_kind::identifier
                            && is_reserved_keyword(before.upper) && !before.is("END")
                            && !before.is("NULL"))) {
                item.alias = last.text;
                item.has_alias = true;
                item.expr = {part.first, part.last - 1};
            }
        }
        shape.items.push_back(item);
    }
    return shape;
}

std::string session_impl::build_select(const select_shape &shape,
                                       std::vector<std::optional<column_info>> *hints,
                                       bool names)
{
    // The translator is syntax-only just for the checking call, where neither names nor hints are
    // asked for.
    auto tr = make_translator(!names && hints == nullptr);
    std::string sql = tr.sql(shape.prefix);
    type_environment env;
    if (hints)
        env = environment(shape.rest);
    bool star_seen = false;
    bool first = true;
    for (const auto &item : shape.items) {
        if (!first)
            sql += ",";
        first = false;
        sql += " " + tr.sql(item.expr);
        if (item.has_alias)
            sql += " AS " + translator::quote(item.alias);
        else if (names && !item.star && item.target.empty()
                 && !is_column_reference(tokens_, item.expr))
            sql += " AS \"\"";
        if (item.star)
            star_seen = true;
        // Hints stop at the first star, since the columns after it no longer line up with the
        // items.
        if (hints && !star_seen)
            hints->push_back(infer_type(tr, item.expr, env));
    }
    sql += " " + tr.sql(shape.rest);
    // TOP becomes a LIMIT after the rest: SELECT TOP 5 a FROM t gives SELECT a FROM t LIMIT 5.
    if (shape.top)
        sql += " LIMIT " + tr.sql(*shape.top);
    return sql;
}

std::vector<session_impl::table_ref> session_impl::from_tables(token_range r)
{
    // Collects the tables named in the FROM clause, with their aliases, for typing columns.
    // Parenthesised groups such as derived tables are skipped, and tokens between a table and the
    // next comma or JOIN, such as ON conditions, are ignored. The walk stops at WHERE, GROUP,
    // ORDER, HAVING, UNION or OPTION.
    std::vector<table_ref> out;
    auto tr = make_translator(true);
    std::size_t i = tr.find_keyword(r, "FROM");
    if (i >= r.last)
        return out;
    ++i;
    bool expect_table = true;
    for (; i < r.last; ++i) {
        const token &t = tokens_[i];
        if (t.is("WHERE") || t.is("GROUP") || t.is("ORDER") || t.is("HAVING") || t.is("UNION")
            || t.is("OPTION"))
            break;
        if (t.is_op("(")) {
            i = tr.matching_paren(i);
            expect_table = false;
            continue;
        }
        if (t.is_op(",") || t.is("JOIN")) {
            expect_table = true;
            continue;
        }
        if (expect_table
            && (t.kind == token_kind::quoted_identifier
                || (t.kind == token_kind::identifier && !is_reserved_keyword(t.upper)))) {
            std::size_t k = i;
            auto parts = tr.name_parts(k, r.last);
            table_ref ref;
            // A table-valued call such as generate_rows(10) keeps its bare name and skips its
            // arguments; a name that cannot be resolved also keeps just its last part.
            if (k < r.last && tokens_[k].is_op("(")) {
                ref.table = parts.back();
                k = tr.matching_paren(k) + 1;
            } else {
                try {
                    ref = resolve_table(parts);
                } catch (const sql_error &) {
                    ref.table = parts.back();
                }
            }
            std::string alias = ref.table;
            if (k < r.last && tokens_[k].is("AS"))
                ++k;
            if (k < r.last
                && (tokens_[k].kind == token_kind::quoted_identifier
                    || (tokens_[k].kind == token_kind::identifier
                        && !is_reserved_keyword(tokens_[k].upper)))) {
                alias = tokens_[k].text;
                ++k;
            }
            ref.database = alias; // reused as the alias for lookups below
            out.push_back(ref);
            i = k - 1;
            expect_table = false;
        }
    }
    return out;
}

type_environment session_impl::environment(token_range from_clause)
{
    type_environment env;
    // Supplies types for expression inference: variables by their declared type, and columns by
    // searching the FROM tables.
    env.variable = [this](const std::string &name) -> std::optional<column_info> {
        const auto it = variables_.find(name);
        if (it == variables_.end())
            return std::nullopt;
        return it->second.type;
    };
    std::vector<table_ref> tables;
    // A FROM clause that cannot be read just leaves no tables to search.
    try {
        tables = from_tables(from_clause);
    } catch (const sql_error &) {
    }
    env.column
        = [this, tables](const std::vector<std::string> &parts) -> std::optional<column_info> {
        const std::string &col = parts.back();
        for (const auto &t : tables) {
            // A qualifier must equal a table's alias or name. The first table with a matching
            // column wins, and tables whose columns cannot be read are skipped.
            if (parts.size() >= 2 && !ieq(parts[parts.size() - 2], t.database)
                && !ieq(parts[parts.size() - 2], t.table))
                continue;
            // generate_rows is typed from generated_columns without querying SQLite.
            if (ieq(t.table, "generate_rows")) {
                for (const auto &c : generated_columns())
                    if (ieq(c.name, col))
                        return c;
                continue;
            }
            try {
                table_ref real = t;
                for (const auto &c : columns_of(real))
                    if (ieq(c.name, col))
                        return c.type;
            } catch (const sql_error &) {
            }
        }
        return std::nullopt;
    };
    return env;
}

void session_impl::stream(sqlite3_stmt *st, const std::vector<std::optional<column_info>> &hints)
{
    // Sends one statement's result. A statement with no result columns runs to the end and reports
    // sqlite3_changes. Otherwise the first row is fetched before the column metadata is built, so
    // a column with neither a declared type nor a hint takes its type from the first value, or a
    // default column_info when there are no rows.
    const int n = sqlite3_column_count(st);
    if (n == 0) {
        while (step(st) == SQLITE_ROW) {
        }
        statement_done(0, static_cast<std::uint64_t>(sqlite3_changes(sqlite3_db_handle(st))), true);
        return;
    }
    int rc = step(st);
    std::vector<column_info> cols(static_cast<std::size_t>(n));
    for (int c = 0; c < n; ++c) {
        auto &ci = cols[static_cast<std::size_t>(c)];
        std::optional<column_info> t;
        if (const char *decl = sqlite3_column_decltype(st, c))
            t = parse_type_name(decl);
        if (!t && static_cast<std::size_t>(c) < hints.size() && hints[static_cast<std::size_t>(c)])
            t = hints[static_cast<std::size_t>(c)];
        if (!t)
            t = rc == SQLITE_ROW ? type_of_cell(cell_from_column(st, c)) : column_info{};
        ci = *t;
        const char *name = sqlite3_column_name(st, c);
        ci.name = name ? name : "";
        // Nullable unless the column traces back to a table column declared NOT NULL.
        ci.nullable = true;
        const char *table = sqlite3_column_table_name(st, c);
        const char *origin = sqlite3_column_origin_name(st, c);
        const char *dbname = sqlite3_column_database_name(st, c);
        if (table && origin) {
            int not_null = 0, pk = 0, autoinc = 0;
            if (sqlite3_table_column_metadata(sqlite3_db_handle(st),
                                              dbname,
                                              table,
                                              origin,
                                              nullptr,
                                              nullptr,
                                              &not_null,
                                              &pk,
                                              &autoinc)
                == SQLITE_OK)
                ci.nullable = not_null == 0;
        }
    }
    out_.columns(cols);
    if (fmtonly_) {
        statement_done(0, 0, false);
        return;
    }
    std::uint64_t rows = 0;
    std::vector<value> values(static_cast<std::size_t>(n));
    result_sink &sink = out_.sink();
    // values is reused for each row. With a rowcount_limit_ of 10, the loop stops after the tenth
    // row without stepping further.
    while (rc == SQLITE_ROW) {
        if (killed_.load(std::memory_order_relaxed) || sink.cancelled())
            throw cancelled_signal{};
        for (int c = 0; c < n; ++c)
            to_value(st, c, cols[static_cast<std::size_t>(c)], values[static_cast<std::size_t>(c)]);
        sink.row(values);
        ++rows;
        if (rowcount_limit_ > 0 && rows >= static_cast<std::uint64_t>(rowcount_limit_))
            break;
        rc = step(st);
    }
    statement_done(0, rows, true);
}

void session_impl::exec_select(const statement &s)
{
    // Takes one of four paths: SELECT ... INTO creates and fills a table, an assigning SELECT
    // stores values into variables, the generator fast path serves generate_rows, and anything
    // else is streamed normally.
    select_shape shape = analyze_select(s.range);
    bool assigning = false;
    for (const auto &item : shape.items)
        assigning = assigning || !item.target.empty();
    if (shape.into_pos) {
        // SELECT ... INTO t: a new table typed like the result.
        std::size_t k = shape.into_pos + 1;
        auto tr = make_translator();
        const auto parts = tr.name_parts(k, s.range.last);
        const table_ref target = resolve_table(parts);
        // An existing table or view with that name gives 2714 before anything is created.
        if (table_exists(target))
            throw sql_error(2714,
                            16,
                            6,
                            "There is already an object named '" + target.table
                                + "' in the database.");
        std::vector<std::optional<column_info>> hints;
        const std::string query = build_select(shape, &hints, true);
        prepared st = prepare(query);
        const int n = sqlite3_column_count(st.get());
        std::string ddl = "CREATE TABLE " + qualified(target) + " (";
        for (int c = 0; c < n; ++c) {
            std::optional<column_info> t;
            if (const char *decl = sqlite3_column_decltype(st.get(), c))
                t = parse_type_name(decl);
            if (!t && static_cast<std::size_t>(c) < hints.size())
                t = hints[static_cast<std::size_t>(c)];
            // The column type comes from the declared type, then from the inferred hint, and
            // otherwise is nvarchar(4000); a negative length, written by type_name as (max),
            // becomes (-1).
            if (!t)
                t = column_info{"", sql_type::nvarchar, 4000};
            column_info ti = *t;
            ddl += std::string(c ? ", " : "") + translator::quote(sqlite3_column_name(st.get(), c))
                   + " "
                   + (ti.length < 0 ? type_name(ti).replace(type_name(ti).find("(max)"), 5, "(-1)")
                                    : type_name(ti));
        }
        ddl += ")";
        // Only this statement's metadata was needed; the query runs again inside the INSERT below.
        st = prepared();
        // Starts the open transaction, if there is one, before the table is created.
        write_connection();
        exec_sql(ddl);
        prepared ins = prepare("INSERT INTO " + qualified(target) + " " + query);
        step(ins.get());
        statement_done(0, static_cast<std::uint64_t>(sqlite3_changes(conn().db)), true);
        return;
    }
    if (assigning) {
        const std::string query = build_select(shape, nullptr, false);
        prepared st = prepare(query);
        std::uint64_t rows = 0;
        // Every row assigns, so the variables end with the last row's values and keep their old
        // ones when no row comes back. c counts every item, because each item has a column.
        while (step(st.get()) == SQLITE_ROW) {
            ++rows;
            int c = 0;
            for (const auto &item : shape.items) {
                if (!item.target.empty())
                    assign(item.target, cell_from_column(st.get(), c));
                ++c;
            }
        }
        statement_done(0, rows, true);
        return;
    }
    if (stream_generated(shape))
        return;
    std::vector<std::optional<column_info>> hints;
    const std::string query = build_select(shape, &hints, true);
    prepared st = prepare(query);
    stream(st.get(), hints);
}

bool session_impl::stream_generated(const select_shape &shape)
{
    // SELECT [TOP n] * | columns FROM generate_rows(N) [[AS] x]: rows straight from the
    // generator, without SQLite in between, so benchmarks measure the client.
    const token_range r = shape.rest;
    // Returns false, leaving the statement to SQLite, unless the rest is exactly FROM
    // generate_rows(<number>) with an optional alias, the prefix is just SELECT, and every item is
    // a star, alias.*, or a plain or alias-qualified generated column. The row count is the
    // smallest of N, a numeric TOP and rowcount_limit_: generate_rows(1000) with TOP 10 and a
    // limit of 5 sends 5 rows.
    if (r.last - r.first < 5 || !tokens_[r.first].is("FROM")
        || !tokens_[r.first + 1].is("GENERATE_ROWS") || !tokens_[r.first + 2].is_op("(")
        || tokens_[r.first + 3].kind != token_kind::number || !tokens_[r.first + 4].is_op(")")
        || shape.prefix.last - shape.prefix.first != 1)
        return false;
    std::size_t k = r.first + 5;
    std::string alias = "generate_rows";
    if (k < r.last && tokens_[k].is("AS"))
        ++k;
    if (k < r.last && tokens_[k].kind == token_kind::identifier
        && !is_reserved_keyword(tokens_[k].upper))
        alias = tokens_[k++].text;
    if (k != r.last)
        return false;
    // Which generated column each select item is.
    const auto &all = generated_columns();
    std::vector<std::size_t> picks;
    std::vector<column_info> cols;
    for (const auto &item : shape.items) {
        const std::size_t len = item.expr.last - item.expr.first;
        if (!item.target.empty())
            return false;
        if (item.star) {
            if (len != 1 && !(len == 3 && ieq(tokens_[item.expr.first].text, alias)))
                return false;
            for (std::size_t c = 0; c < all.size(); ++c) {
                picks.push_back(c);
                cols.push_back(all[c]);
            }
            continue;
        }
        if (!is_column_reference(tokens_, item.expr) || len > 3
            || (len == 3 && !ieq(tokens_[item.expr.first].text, alias)))
            return false;
        const std::string &name = tokens_[item.expr.last - 1].text;
        std::size_t c = 0;
        while (c < all.size() && !ieq(all[c].name, name))
            ++c;
        if (c == all.size())
            return false;
        picks.push_back(c);
        cols.push_back(all[c]);
        if (item.has_alias)
            cols.back().name = item.alias;
    }
    std::int64_t count = std::atoll(tokens_[r.first + 3].text.c_str());
    if (shape.top) {
        if (shape.top->last - shape.top->first != 1
            || tokens_[shape.top->first].kind != token_kind::number)
            return false;
        count = std::min<std::int64_t>(count, std::atoll(tokens_[shape.top->first].text.c_str()));
    }
    if (rowcount_limit_ > 0)
        count = std::min(count, rowcount_limit_);
    out_.columns(cols);
    if (fmtonly_) {
        statement_done(0, 0, false);
        return true;
    }
    std::vector<value> generated;
    std::vector<value> values(picks.size());
    // When the picks are all five columns in order, the generated row is sent as is instead of
    // being copied.
    const bool identity = picks.size() == all.size() && std::is_sorted(picks.begin(), picks.end());
    result_sink &sink = out_.sink();
    for (std::int64_t id = 1; id <= count; ++id) {
        if (killed_.load(std::memory_order_relaxed) || sink.cancelled())
            throw cancelled_signal{};
        generated_row(id, generated);
        if (identity) {
            sink.row(generated);
            continue;
        }
        for (std::size_t c = 0; c < picks.size(); ++c)
            values[c] = generated[picks[c]];
        sink.row(values);
    }
    // A negative N reports a count of 0.
    statement_done(0, static_cast<std::uint64_t>(std::max<std::int64_t>(count, 0)), true);
    return true;
}

// ---- tables ----

session_impl::table_ref session_impl::resolve_table(const std::vector<std::string> &parts)
{
    // Maps a name to a table_ref. # names go to SQLite's temp schema. A three- or four-part name
    // for another database attaches it and uses its canonical name as both schema and database.
    // Anything else stays in the current database with an empty schema, and owners are ignored. An
    // unknown database raises 911.
    table_ref t;
    t.table = parts.back();
    t.database = database_;
    if (t.table.starts_with("#")) {
        t.schema = "temp";
        return t;
    }
    if (parts.size() >= 3 && !parts[parts.size() - 3].empty()) {
        const std::string db = parts[parts.size() - 3];
        const auto entry = engine_.find_database(db);
        if (!entry)
            throw sql_error(
                911,
                16,
                1,
                "Database '" + db
                    + "' does not exist. Make sure that the name is entered correctly.");
        if (!ieq(db, database_)) {
            schema_for(db);
            t.schema = entry->name;
            t.database = entry->name;
        }
    }
    return t;
}

std::string session_impl::prefix(const table_ref &t)
{
    return t.schema.empty() ? std::string() : translator::quote(t.schema) + ".";
}

std::string session_impl::meta_table(const table_ref &t, const char *name)
{
    // Reads from the target's own schema, or from main when the schema is empty.
    return (t.schema.empty() ? std::string("main") : translator::quote(t.schema)) + "."
           + translator::quote(name);
}

std::string session_impl::qualified(const table_ref &t) const
{
    return prefix(t) + translator::quote(t.table);
}

bool session_impl::table_exists(const table_ref &t, const char *type)
{
    // Names match case-insensitively, and by default both tables and views count.
    const std::string schema = t.schema.empty() ? std::string("main") : translator::quote(t.schema);
    std::string sql = "SELECT 1 FROM " + schema + ".sqlite_master WHERE upper(name) = upper(?)";
    if (type)
        sql += std::string(" AND type = '") + type + "'";
    else
        sql += " AND type IN ('table','view')";
    prepared st = prepare(sql);
    bind_cell(st.get(), 1, t.table);
    return sqlite3_step(st.get()) == SQLITE_ROW;
}

std::vector<session_impl::table_column> session_impl::columns_of(const table_ref &t)
{
    std::vector<table_column> cols;
    prepared st = prepare("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info("
                          + translator::literal(t.table) + ", "
                          + translator::literal(t.schema.empty() ? "main" : t.schema) + ")");
    while (step(st.get()) == SQLITE_ROW) {
        table_column c;
        c.name = reinterpret_cast<const char *>(sqlite3_column_text(st.get(), 0));
        const auto *type = sqlite3_column_text(st.get(), 1);
        c.type = parse_type_name(type ? reinterpret_cast<const char *>(type) : "")
                     .value_or(column_info{"", sql_type::nvarchar, 4000});
        c.type.name = c.name;
        c.not_null = sqlite3_column_int(st.get(), 2) != 0;
        c.type.nullable = !c.not_null;
        c.has_default = sqlite3_column_type(st.get(), 3) != SQLITE_NULL;
        c.pk = sqlite3_column_int(st.get(), 4);
        cols.push_back(c);
    }
    if (cols.empty())
        throw sql_error(208, 16, 1, "Invalid object name '" + t.table + "'.");
    return cols;
}

} // namespace qts
