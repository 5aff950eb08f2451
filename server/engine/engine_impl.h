#pragma once

// Server-wide state behind engine_api.h: the databases (one SQLite database each), the logins
// and the registry of live sessions that KILL works on.

#include <map>
#include <memory>
#include <mutex>

#include "engine_api.h"

struct sqlite3;

namespace qts {

class session_impl;

struct database
{
    std::string name;
    int id = 0;
    std::string uri;           // what sqlite3_open_v2 / ATTACH take
    sqlite3 *keeper = nullptr; // keeps an in-memory database alive
    std::string created;       // datetime text
};

class engine_impl final : public engine
{
public:
    explicit engine_impl(const engine_options &options);
    ~engine_impl() override;

    std::unique_ptr<session> login(const login_request &req,
                                   std::vector<message> &messages) override;
    void set_kill_handler(std::function<bool(int spid)> handler) override;
    const engine_options &options() const override { return options_; }
    std::vector<std::uint8_t> collation_bytes() const override;
    std::string varchar_charset() const override;

    std::shared_ptr<database> find_database(const std::string &name) const;
    std::shared_ptr<database> database_by_id(std::int64_t id) const;
    std::vector<std::shared_ptr<database>> databases() const;
    // Throws sql_error 1801 when it exists.
    std::shared_ptr<database> create_database(const std::string &name);
    bool may_access(const std::string &login, const std::string &db) const;

    // Opens a connection to db with the engine's pragmas; the caller owns it.
    sqlite3 *open(const database &db) const;

    void register_session(session_impl *s);
    void unregister_session(int spid);
    // KILL: 0 when done, else the error number (6104 own, 6106 unknown, 6107 system).
    int kill(int spid, int requester);

    // Runs T-SQL at start-up (the demo database); failures are fatal.
    void run_script(const std::string &db, const std::string &sql);

private:
    std::shared_ptr<database> add_database(const std::string &name);
    void record_database(const database &db);

    engine_options options_;
    int instance_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<database>> databases_;
    int next_db_id_ = 1;
    std::map<int, session_impl *> sessions_;
    std::function<bool(int)> kill_handler_;
};

} // namespace qts
