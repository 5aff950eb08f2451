/*
 * Builds and owns the server-wide engine state: one SQLite database per T-SQL database, a master
 * database whose sysdatabases table lists them, the login check and the registry of live sessions
 * that KILL works on. The constructor creates master first, then its sysdatabases table, then
 * records master itself. Only after that, and only when the demo option is set, does it create the
 * demo database and fill it through run_script, which runs a batch in a session that is never
 * registered. One non-recursive mutex guards the database list, the session map and the kill
 * handler.
 */
#include <atomic>
#include <stdexcept>

#include <sqlite3.h>

#include "demo_database.h"
#include "engine_impl.h"
#include "session_impl.h"
#include "sql_types.h"

namespace qts {

namespace {

// Counts engines created in this process. Each engine's number goes into the names of its
// in-memory databases, so two engines in one process get different names.
std::atomic<int> instances{0};

// Compares both names after to_upper_ascii, so logins, denials and database names match without
// regard to case.
bool ieq(const std::string &a, const std::string &b)
{
    return to_upper_ascii(a) == to_upper_ascii(b);
}

// Severity and state are narrowed to single bytes, so a value above 255 would wrap.
message error(int number, int severity, int state, std::string text)
{
    message m;
    m.number = number;
    m.severity = static_cast<std::uint8_t>(severity);
    m.state = static_cast<std::uint8_t>(state);
    m.text = std::move(text);
    return m;
}

// Collects a start-up script's messages; any error stops the server's start.
class script_sink final : public result_sink
{
public:
    void columns(const std::vector<column_info> &) override {}
    void row(const std::vector<value> &) override {}
    void msg(const message &m) override
    {
        if (m.severity > 10 && error_.empty())
            error_ = "line " + std::to_string(m.line) + ": " + m.text;
    }
    void done(done_kind, std::uint16_t, std::uint64_t) override {}
    void return_status(std::int32_t) override {}
    void database_changed(const std::string &, const std::string &) override {}
    void transaction_changed(tran_change, std::uint64_t) override {}
    // Nothing can cancel a start-up script, and wait returns true at once, so a WAITFOR in the
    // script does not delay start-up.
    bool cancelled() override { return false; }
    bool wait(std::chrono::milliseconds) override { return true; }
    const std::string &error() const { return error_; }

private:
    std::string error_;
};

} // namespace

engine_impl::engine_impl(const engine_options &options)
    : options_(options)
    , instance_(++instances)
{
    // Master must be added first: record_database always writes into databases_.front(), and
    // master takes id 1.
    add_database("master");
    const auto master = find_database("master");
    char *err = nullptr;
    // The table goes on master's keeper before master is recorded, because record_database inserts
    // into it. The error text is freed and otherwise ignored.
    sqlite3_exec(master->keeper,
                 "CREATE TABLE sysdatabases (name nvarchar(128) NOT NULL, dbid smallint NOT NULL, "
                 "sid varbinary(85), mode smallint, status int, status2 int, crdate datetime, "
                 "reserved datetime, category int, cmptlevel tinyint, filename nvarchar(260), "
                 "version smallint)",
                 nullptr,
                 nullptr,
                 &err);
    sqlite3_free(err);
    record_database(*master);
    // The demo database goes through create_database, so it is also recorded in sysdatabases. A
    // failing script throws out of the constructor.
    if (options_.demo) {
        create_database("demo");
        run_script("demo", demo_database_script());
    }
}

engine_impl::~engine_impl()
{
    // The keepers are the connections that hold in-memory databases alive, so closing them here
    // releases those databases.
    for (auto &db : databases_)
        sqlite3_close_v2(db->keeper);
}

std::shared_ptr<database> engine_impl::add_database(const std::string &name)
{
    auto db = std::make_shared<database>();
    db->name = name;
    // Ids count up from 1 in creation order and are never handed out twice.
    db->id = next_db_id_++;
    // Without a data directory the URI names a database in SQLite's memdb VFS. A name starting
    // with "/" there is shared by every connection in the process that opens it. For example, the
    // second database of the first engine is "file:/qts1_2?vfs=memdb". With a directory the file
    // is "<data_dir>/<name>.sqlite".
    if (options_.data_dir.empty())
        db->uri
            = "file:/qts" + std::to_string(instance_) + "_" + std::to_string(db->id) + "?vfs=memdb";
    else
        db->uri = "file:" + options_.data_dir + "/" + name + ".sqlite";
    db->created = format_datetime(datetime_now());
    // This keeper stays open for the engine's life. If open throws, the database is never pushed
    // into databases_.
    db->keeper = open(*db);
    char *err = nullptr;
    // Every database, master included, gets the constraint and identity side tables. IF NOT EXISTS
    // lets an existing file database be opened again without error.
    sqlite3_exec(db->keeper,
                 "CREATE TABLE IF NOT EXISTS __qts_constraints (table_name TEXT, name TEXT, kind "
                 "TEXT, columns TEXT, ref_table TEXT, ref_columns TEXT, definition TEXT);"
                 "CREATE TABLE IF NOT EXISTS __qts_identity (table_name TEXT PRIMARY KEY, "
                 "column_name TEXT, seed INTEGER, increment INTEGER, current INTEGER)",
                 nullptr,
                 nullptr,
                 &err);
    sqlite3_free(err);
    // add_database takes no lock itself. create_database holds mutex_ around it, and the
    // constructor runs before the engine is shared.
    databases_.push_back(db);
    return db;
}

sqlite3 *engine_impl::open(const database &db) const
{
    sqlite3 *handle = nullptr;
    // SQLITE_OPEN_URI is required so that the "file:" form and its vfs parameter are honoured.
    const int rc = sqlite3_open_v2(db.uri.c_str(),
                                   &handle,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI,
                                   nullptr);
    if (rc != SQLITE_OK) {
        // On failure SQLite may still hand back a handle that carries the message and must be
        // closed. A null handle means none could be allocated.
        const std::string m = handle ? sqlite3_errmsg(handle) : "out of memory";
        sqlite3_close_v2(handle);
        throw std::runtime_error("cannot open database " + db.name + ": " + m);
    }
    // SQLite leaves foreign keys off per connection by default, so every connection made here
    // switches them on.
    sqlite3_exec(handle, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
    // datetime columns compare by value, so '2024-01-02' equals the stored
    // '2024-01-02 00:00:00.000' as it does in SQL Server.
    sqlite3_create_collation(handle,
                             "qts_datetime",
                             SQLITE_UTF8,
                             nullptr,
                             [](void *, int n1, const void *a, int n2, const void *b) {
                                 const std::string_view x(static_cast<const char *>(a),
                                                          static_cast<std::size_t>(n1));
                                 const std::string_view y(static_cast<const char *>(b),
                                                          static_cast<std::size_t>(n2));
                                 datetime_value dx, dy;
                                 // Two texts that both parse compare by day, then by 1/300 s tick.
                                 // If either side fails to parse, they compare bytewise, so
                                 // non-datetime text in such a column still has a consistent
                                 // order.
                                 if (parse_datetime(x, dx) && parse_datetime(y, dy)) {
                                     if (dx.days != dy.days)
                                         return dx.days < dy.days ? -1 : 1;
                                     if (dx.ticks != dy.ticks)
                                         return dx.ticks < dy.ticks ? -1 : 1;
                                     return 0;
                                 }
                                 return x.compare(y) < 0 ? -1 : (x == y ? 0 : 1);
                             });
    // WAL is only set for file databases.
    if (!options_.data_dir.empty())
        sqlite3_exec(handle, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
    return handle;
}

void engine_impl::record_database(const database &db)
{
    // Always inserts into the first database, which is master. The four bound values are the name,
    // the id, the creation text and the file.
    const auto master = databases_.front();
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(master->keeper,
                       "INSERT INTO sysdatabases (name, dbid, sid, mode, status, status2, crdate, "
                       "reserved, category, cmptlevel, filename, version) VALUES (?, ?, X'01', 0, "
                       "24, 1090519040, ?, '1900-01-01 00:00:00.000', 0, 80, ?, 539)",
                       -1,
                       &st,
                       nullptr);
    sqlite3_bind_text(st, 1, db.name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 2, db.id);
    sqlite3_bind_text(st, 3, db.created.c_str(), -1, SQLITE_TRANSIENT);
    // Strips the five-character "file:" prefix, so "file:/srv/data/demo.sqlite" becomes
    // "/srv/data/demo.sqlite". In-memory databases show "(memory)".
    const std::string file = options_.data_dir.empty() ? "(memory)" : db.uri.substr(5);
    sqlite3_bind_text(st, 4, file.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(st);
    sqlite3_finalize(st);
}

std::shared_ptr<database> engine_impl::find_database(const std::string &name) const
{
    std::lock_guard lock(mutex_);
    for (const auto &db : databases_)
        if (ieq(db->name, name))
            return db;
    return nullptr;
}

std::shared_ptr<database> engine_impl::database_by_id(std::int64_t id) const
{
    std::lock_guard lock(mutex_);
    for (const auto &db : databases_)
        if (db->id == id)
            return db;
    return nullptr;
}

std::vector<std::shared_ptr<database>> engine_impl::databases() const
{
    std::lock_guard lock(mutex_);
    // Returning a copy lets callers iterate without holding mutex_.
    return databases_;
}

std::shared_ptr<database> engine_impl::create_database(const std::string &name)
{
    // The existence check runs before mutex_ is taken, because find_database locks the same
    // non-recursive mutex. The name matches in any case.
    if (find_database(name))
        throw sql_error(1801,
                        16,
                        3,
                        "Database '" + name + "' already exists. Choose a different database name.");
    std::lock_guard lock(mutex_);
    auto db = add_database(name);
    record_database(*db);
    return db;
}

bool engine_impl::may_access(const std::string &login, const std::string &db) const
{
    // Only listed pairs of login and database are refused, and both parts compare without case.
    // Everything else is allowed.
    for (const auto &[l, d] : options_.denied)
        if (ieq(l, login) && ieq(d, db))
            return false;
    return true;
}

std::unique_ptr<session> engine_impl::login(const login_request &req, std::vector<message> &messages)
{
    bool ok = false;
    std::string login_name = req.user;
    // There is no break, so if several configured names match, the last one wins. The name matches
    // in any case, but the password must match exactly. login_name then takes the configured
    // spelling.
    for (const auto &[name, password] : options_.logins)
        if (ieq(name, req.user) && password == req.password) {
            ok = true;
            login_name = name;
        }
    if (!ok) {
        messages.push_back(error(18456, 14, 1, "Login failed for user '" + req.user + "'."));
        return nullptr;
    }
    // An empty database request means master.
    const std::string wanted = req.database.empty() ? "master" : req.database;
    const auto db = find_database(wanted);
    // An unknown database and a denied one give the same pair of messages, 4060 and then 18456.
    if (!db || !may_access(login_name, db->name)) {
        messages.push_back(error(4060,
                                 11,
                                 1,
                                 "Cannot open database \"" + wanted
                                     + "\" requested by the login. The login failed."));
        messages.push_back(error(18456, 14, 1, "Login failed for user '" + req.user + "'."));
        return nullptr;
    }
    // The client compares the database it asked for with the one announced: echo its spelling.
    const std::string current = req.database.empty() ? db->name : req.database;
    // Spids start at 51 and the lowest free number is taken, so numbers freed by
    // unregister_session are reused. The nullptr placeholder is written under the lock, so two
    // concurrent logins cannot claim the same spid before the session exists. kill reports such a
    // placeholder as unknown.
    int spid = 51;
    {
        std::lock_guard lock(mutex_);
        while (sessions_.count(spid))
            ++spid;
        sessions_[spid] = nullptr;
    }
    login_request r = req;
    r.user = login_name;
    auto s = std::make_unique<session_impl>(*this, spid, r, current);
    register_session(s.get());
    // Both login messages carry severity 10, which makes them informational. The second one reuses
    // m and so keeps that severity.
    message m;
    m.number = 5701;
    m.state = 2;
    m.severity = 10;
    m.text = "Changed database context to '" + current + "'.";
    messages.push_back(m);
    m.number = 5703;
    m.state = 1;
    m.text = "Changed language setting to us_english.";
    messages.push_back(m);
    return s;
}

void engine_impl::set_kill_handler(std::function<bool(int)> handler)
{
    std::lock_guard lock(mutex_);
    kill_handler_ = std::move(handler);
}

void engine_impl::register_session(session_impl *s)
{
    std::lock_guard lock(mutex_);
    sessions_[s->spid()] = s;
}

void engine_impl::unregister_session(int spid)
{
    std::lock_guard lock(mutex_);
    sessions_.erase(spid);
}

int engine_impl::kill(int spid, int requester)
{
    // Checks run in this order: own session gives 6104, a spid below 51 gives 6107, and a missing
    // or merely reserved entry gives 6106.
    if (spid == requester)
        return 6104;
    if (spid < 51)
        return 6107;
    std::function<bool(int)> handler;
    {
        std::lock_guard lock(mutex_);
        const auto it = sessions_.find(spid);
        if (it == sessions_.end() || !it->second)
            return 6106;
        // interrupt runs under the lock, so the entry cannot be erased meanwhile. The handler is
        // copied and called only after the lock is released, so it may call methods that take
        // mutex_.
        it->second->interrupt();
        handler = kill_handler_;
    }
    if (handler)
        handler(spid);
    return 0;
}

std::vector<std::uint8_t> engine_impl::collation_bytes() const
{
    // The configured collation matches in any case. Any other name, including the default
    // Chinese_PRC_CI_AS, gets the last value.
    const std::string c = to_upper_ascii(options_.collation);
    if (c == "SQL_LATIN1_GENERAL_CP1_CI_AS")
        return {0x09, 0x04, 0xD0, 0x00, 0x34};
    if (c == "LATIN1_GENERAL_CI_AS")
        return {0x09, 0x04, 0xD0, 0x00, 0x00};
    return {0x04, 0x08, 0xD0, 0x00, 0x00};
}

std::string engine_impl::varchar_charset() const
{
    const std::string c = to_upper_ascii(options_.collation);
    // The default collation starts with Chinese_PRC, so GB18030 applies unless another collation
    // is configured.
    if (c.starts_with("CHINESE_PRC"))
        return "GB18030";
    return "CP1252";
}

void engine_impl::run_script(const std::string &db, const std::string &sql)
{
    login_request req;
    req.user = "sa";
    req.database = db;
    req.app_name = "qorvane-testserver";
    // The script session has spid 0 and is never registered, so KILL cannot reach it. It runs as
    // sa in the target database.
    session_impl s(*this, 0, req, db);
    script_sink sink;
    s.execute_batch(sql, sink);
    // A script error aborts start-up by throwing, and it names only the first error.
    if (!sink.error().empty())
        throw std::runtime_error("start-up script for " + db + " failed at " + sink.error());
}

std::unique_ptr<engine> make_engine(const engine_options &options)
{
    return std::make_unique<engine_impl>(options);
}

} // namespace qts
