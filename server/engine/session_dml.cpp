// Data definition and modification: CREATE/DROP/ALTER, INSERT, UPDATE, DELETE, TRUNCATE.

#include <atomic>
#include <thread>

#include <sqlite3.h>

#include "session_impl.h"

namespace qts {

namespace {

// Compares two names without regard to ASCII letter case by upper-casing both copies; every column
// and table-name match in this file goes through it, so "Qty" and "QTY" name the same column.
bool ieq(const std::string &a, const std::string &b)
{
    return to_upper_ascii(a) == to_upper_ascii(b);
}

// The column type as written into SQLite, read back by decltype: "(max)" becomes "(-1)"
// because SQLite's type names take numbers only.
std::string storage_type(const column_info &t)
{
    std::string s = type_name(t);
    // Only the first "(max)" is replaced: for example nvarchar(max) is written as nvarchar(-1),
    // and a type without it passes through unchanged.
    if (const auto p = s.find("(max)"); p != std::string::npos)
        s.replace(p, 5, "(-1)");
    return s;
}

// Builds a name for a constraint written without one: the prefix, the first 8 characters of the
// table, the first 5 of the column when one is given, then 16 upper-case hex digits. For prefix
// CK, table Orders and column Quantity the result is CK__Orders__Quant__ followed by the hex
// digits.
std::string generated_name(const char *prefix, const std::string &table, const std::string &column)
{
    // The counter is static and atomic, so it is shared by all calls and sessions; two calls for
    // the same table and column start from different values and get different suffixes.
    static std::atomic<std::uint64_t> counter{0x5A3C};
    // The start value mixes in the incremented counter; each byte of "table/column" is then folded
    // in by xor and multiply, so the hex part depends on both the call order and the names.
    std::uint64_t h = 1469598103934665603ull ^ (++counter * 0x9E3779B97F4A7C15ull);
    for (const char c : table + "/" + column) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    // The buffer holds 16 hex digits plus the terminating null.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llX", static_cast<unsigned long long>(h));
    std::string name = std::string(prefix) + "__" + table.substr(0, 8) + "__";
    if (!column.empty())
        name += column.substr(0, 5) + "__";
    return name + hex;
}

// Undoes a statement's partial work when it fails, as SQL Server's statements are atomic.
// Outside a transaction the write lock is taken first (BEGIN IMMEDIATE): SQLite refuses at once,
// without waiting, a reader that wants to become a writer while another connection writes.
class statement_scope
{
public:
    // own_ records whether the connection was in autocommit mode, i.e. no transaction was open;
    // only then does the scope start and later end a transaction itself.
    explicit statement_scope(sqlite3 *db)
        : db_(db)
        , own_(sqlite3_get_autocommit(db) != 0)
    {
        // Inside a user transaction a named savepoint is used instead, so a failing statement
        // undoes only its own work and the enclosing transaction stays open.
        const int rc = sqlite3_exec(db_,
                                    own_ ? "BEGIN IMMEDIATE" : "SAVEPOINT qts_statement",
                                    nullptr,
                                    nullptr,
                                    nullptr);
        // Any failure to open the transaction or savepoint is reported as the lock time-out error.
        if (rc != SQLITE_OK) {
            committed_ = true;
            throw sql_error(1222, 16, 56, "Lock request time out period exceeded.");
        }
    }
    // Runs on every exit path, including exceptions thrown between construction and commit, so
    // whatever was written after the scope opened is undone unless commit succeeded.
    ~statement_scope()
    {
        if (committed_)
            return;
        if (own_) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        } else {
            // ROLLBACK TO undoes the changes but leaves the savepoint on SQLite's stack; the
            // RELEASE after it removes the savepoint, so repeated statements do not pile
            // savepoints up.
            sqlite3_exec(db_, "ROLLBACK TO qts_statement", nullptr, nullptr, nullptr);
            sqlite3_exec(db_, "RELEASE qts_statement", nullptr, nullptr, nullptr);
        }
    }
    void commit()
    {
        // For an owned transaction COMMIT ends it; otherwise RELEASE folds the savepoint into the
        // enclosing transaction, which still decides the outcome. If this fails, committed_ stays
        // false and the destructor rolls back.
        if (sqlite3_exec(db_, own_ ? "COMMIT" : "RELEASE qts_statement", nullptr, nullptr, nullptr)
            != SQLITE_OK)
            throw sql_error(1222, 16, 56, "Lock request time out period exceeded.");
        committed_ = true;
    }

private:
    sqlite3 *db_;
    bool own_;
    // Set only after a successful commit; the destructor's rollback depends on it still being
    // false.
    bool committed_ = false;
};

// One row of the __qts_constraints catalogue table as written by exec_create_table; columns and
// ref_columns hold comma-joined unquoted names, and definition holds the clause text for CK and DF
// rows and is empty for the others.
struct constraint_record
{
    std::string name;
    std::string kind; // PK UQ FK CK DF
    std::string columns;
    std::string ref_table;
    std::string ref_columns;
    std::string definition;
};

// Accepts a token that can name a column: any quoted identifier, or an identifier that is not a
// reserved keyword. CHECK parsing uses it to skip keywords and operators when picking the
// constrained column.
bool is_name(const token &t)
{
    return t.kind == token_kind::quoted_identifier
           || (t.kind == token_kind::identifier && !is_reserved_keyword(t.upper));
}

} // namespace

// Creates the two catalogue tables in the table's schema, or in main when none is given, if they
// are not there yet. Callers run it before reading or writing these tables, so a schema that never
// had constraints or identities still answers their queries, with no rows.
void session_impl::ensure_meta(const table_ref &t)
{
    const std::string schema
        = (t.schema.empty() ? std::string("main") : translator::quote(t.schema)) + ".";
    exec_sql("CREATE TABLE IF NOT EXISTS " + schema
             + "__qts_constraints (table_name TEXT, name TEXT, kind TEXT, columns TEXT, ref_table "
               "TEXT, ref_columns TEXT, definition TEXT)");
    // table_name is the primary key, so a table has at most one identity row, and INSERT OR
    // REPLACE in exec_create_table overwrites any stale one. current NULL means no identity value
    // has been issued yet.
    exec_sql("CREATE TABLE IF NOT EXISTS " + schema
             + "__qts_identity (table_name TEXT PRIMARY KEY, column_name TEXT, seed INTEGER, "
               "increment INTEGER, current INTEGER)");
}

// Steps a write statement and retries while SQLite answers SQLITE_BUSY; any other result,
// SQLITE_ROW, SQLITE_DONE or an error, goes back to the caller.
int session_impl::write_step(sqlite3_stmt *st)
{
    // Inside a transaction that has read already, SQLite refuses the write lock at once when
    // another connection writes; wait for it here. Two such transactions are a deadlock, and
    // one of them is rolled back as SQL Server does with its victim.
    for (int attempt = 0;; ++attempt) {
        const int rc = sqlite3_step(st);
        if (rc != SQLITE_BUSY)
            return rc;
        // The statement must be reset before it can be stepped again after BUSY.
        sqlite3_reset(st);
        // Checking for cancellation on each retry lets a waiting session be stopped instead of
        // staying in the loop.
        check_cancel();
        // The victim is chosen on the attempt numbered 2501, after 2501 sleeps of 2 ms, so after
        // roughly five seconds of waiting plus the time of the steps themselves.
        if (attempt > 2500) {
            // The whole transaction is rolled back before the error is raised, so the session ends
            // up outside any transaction, as the error text tells the client.
            rollback_transaction();
            throw sql_error(1205,
                            13,
                            51,
                            "Transaction (Process ID " + std::to_string(spid_)
                                + ") was deadlocked on lock resources with another process and has "
                                  "been chosen as the deadlock victim. Rerun the transaction.");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Parses CREATE TABLE into column definitions, table constraints, catalogue records, an optional
// identity column and user-defined type uses, then writes the SQLite table and all its catalogue
// rows in one statement_scope, so either all of them exist or none does.
void session_impl::exec_create_table(const statement &s)
{
    auto tr = make_translator();
    const std::size_t last = s.range.last;
    // first + 2 skips CREATE TABLE; name_parts moves i past the table name, so i then sits on the
    // opening parenthesis.
    std::size_t i = s.range.first + 2;
    const auto parts = tr.name_parts(i, last);
    const table_ref t = resolve_table(parts);
    // Existence is checked before the body is parsed, so a duplicate name fails with this error
    // even when the column list has errors too.
    if (table_exists(t))
        throw sql_error(2714,
                        16,
                        6,
                        "There is already an object named '" + t.table + "' in the database.");
    if (i >= last || !tokens_[i].is_op("("))
        throw sql_error(102, 15, 1, "Incorrect syntax near '" + t.table + "'.");
    // close bounds the body; split_commas below cuts it into elements at top-level commas.
    const std::size_t close = tr.matching_paren(i);
    std::vector<std::string> defs;
    std::vector<std::string> table_constraints;
    std::vector<constraint_record> records;
    std::vector<std::pair<std::string, std::string>> typed; // column, user-defined type
    struct identity_spec
    {
        std::string column;
        std::int64_t seed = 1;
        std::int64_t increment = 1;
    };
    // At most one identity column is kept; a second IDENTITY clause replaces the first.
    std::optional<identity_spec> identity;

    // Returns the first token's text of each comma-separated item inside the parenthesis at open,
    // skipping empty items; for (a, b DESC) it gives a and b, since ASC or DESC come after the
    // first token.
    auto column_list = [&](std::size_t open) {
        std::vector<std::string> cols;
        for (const auto &p : tr.split_commas({open + 1, tr.matching_paren(open)}))
            if (!p.empty())
                cols.push_back(tokens_[p.first].text);
        return cols;
    };
    // Joins names with ", " and quotes them when building SQL, or with a bare "," and no quotes
    // for catalogue text; a and b give "a", "b" in SQL and a,b in the catalogue.
    auto joined = [](const std::vector<std::string> &cols, bool quoted) {
        std::string r;
        for (const auto &c : cols)
            r += (r.empty() ? "" : (quoted ? ", " : ",")) + (quoted ? translator::quote(c) : c);
        return r;
    };
    // A constraint clause at k (after an optional CONSTRAINT name); column is set for
    // column constraints. Returns the position after it.
    auto constraint = [&](std::size_t k,
                          std::size_t end,
                          std::string name,
                          const std::string &column) -> std::size_t {
        // Each branch builds one catalogue record and one table-level SQL constraint, so column
        // constraints also end up as table constraints in the final DDL.
        const token &kw = tokens_[k];
        constraint_record rec;
        if (kw.is("PRIMARY") || kw.is("UNIQUE")) {
            const bool pk = kw.is("PRIMARY");
            // PRIMARY KEY is two tokens and UNIQUE one; CLUSTERED or NONCLUSTERED after them has
            // no SQLite counterpart and is skipped.
            k += pk ? 2 : 1;
            while (k < end && (tokens_[k].is("CLUSTERED") || tokens_[k].is("NONCLUSTERED")))
                ++k;
            // A column constraint defaults to its own column; an explicit list, as in table
            // constraints, replaces it.
            std::vector<std::string> cols{column};
            if (k < end && tokens_[k].is_op("(")) {
                cols = column_list(k);
                k = tr.matching_paren(k) + 1;
            }
            // A sort direction after the list is skipped, since the generated constraint carries
            // none.
            while (k < end && (tokens_[k].is("ASC") || tokens_[k].is("DESC")))
                ++k;
            if (name.empty())
                name = generated_name(pk ? "PK" : "UQ", t.table, "");
            rec = {name, pk ? "PK" : "UQ", joined(cols, false), "", "", ""};
            table_constraints.push_back("CONSTRAINT " + translator::quote(name)
                                        + (pk ? " PRIMARY KEY (" : " UNIQUE (") + joined(cols, true)
                                        + ")");
        } else if (kw.is("CHECK")) {
            ++k;
            // Skips NOT FOR REPLICATION as three tokens when at least three remain.
            if (k < end && tokens_[k].is("NOT") && k + 2 < end)
                k += 3; // NOT FOR REPLICATION
            if (k >= end || !tokens_[k].is_op("("))
                throw sql_error(102, 15, 1, "Incorrect syntax near 'CHECK'.");
            const std::size_t c = tr.matching_paren(k);
            if (name.empty())
                name = generated_name("CK", t.table, column);
            // A table-level CHECK has no column of its own, so the first name token inside the
            // parentheses is recorded; for CHECK (Qty > 0 AND Price > 0) the record names Qty.
            std::string cols = column;
            if (cols.empty())
                for (std::size_t x = k + 1; x < c; ++x)
                    if (is_name(tokens_[x])) {
                        cols = tokens_[x].text;
                        break;
                    }
            // The catalogue keeps the source tokens joined without spaces, parentheses included,
            // while the DDL gets the translated expression from tr.sql.
            std::string text;
            for (std::size_t x = k; x <= c; ++x)
                text += tokens_[x].text;
            rec = {name, "CK", cols, "", "", text};
            table_constraints.push_back("CONSTRAINT " + translator::quote(name) + " CHECK ("
                                        + tr.sql({k + 1, c}) + ")");
            k = c + 1;
        } else if (kw.is("FOREIGN") || kw.is("REFERENCES")) {
            // FOREIGN KEY (cols) REFERENCES is the table form; a bare REFERENCES is the column
            // form and uses the current column.
            std::vector<std::string> cols{column};
            if (kw.is("FOREIGN")) {
                k += 2;
                if (k < end && tokens_[k].is_op("(")) {
                    cols = column_list(k);
                    k = tr.matching_paren(k) + 1;
                }
            }
            if (k >= end || !tokens_[k].is("REFERENCES"))
                throw sql_error(102, 15, 1, "Incorrect syntax near 'FOREIGN'.");
            ++k;
            // name_parts leaves k after the referenced name; only its last part is kept, so the
            // referenced table is taken in t's schema and database.
            const auto ref_parts = tr.name_parts(k, end);
            const std::string ref_table = ref_parts.back();
            std::vector<std::string> ref_cols;
            if (k < end && tokens_[k].is_op("(")) {
                ref_cols = column_list(k);
                k = tr.matching_paren(k) + 1;
            } else {
                table_ref rt = t;
                rt.table = ref_table;
                for (const auto &c : columns_of(rt))
                    if (c.pk)
                        ref_cols.push_back(c.name);
            }
            std::string actions;
            // Each ON DELETE or ON UPDATE clause is copied with its action: CASCADE, NO ACTION, or
            // SET and one more word such as NULL. ON DELETE CASCADE ON UPDATE NO ACTION yields the
            // suffix " ON DELETE CASCADE ON UPDATE NO ACTION".
            while (k + 1 < end && tokens_[k].is("ON")) {
                actions += " ON " + tokens_[k + 1].upper;
                k += 2;
                if (k < end && tokens_[k].is("CASCADE")) {
                    actions += " CASCADE";
                    ++k;
                } else if (k + 1 < end && tokens_[k].is("NO")) {
                    actions += " NO ACTION";
                    k += 2;
                } else if (k + 1 < end && tokens_[k].is("SET")) {
                    actions += " SET " + tokens_[k + 1].upper;
                    k += 2;
                }
            }
            if (k + 2 < end && tokens_[k].is("NOT") && tokens_[k + 1].is("FOR"))
                k += 3;
            // The generated FK name uses the first local column.
            if (name.empty())
                name = generated_name("FK", t.table, cols.front());
            rec = {name, "FK", joined(cols, false), ref_table, joined(ref_cols, false), ""};
            table_constraints.push_back("CONSTRAINT " + translator::quote(name) + " FOREIGN KEY ("
                                        + joined(cols, true) + ") REFERENCES "
                                        + translator::quote(ref_table) + " ("
                                        + joined(ref_cols, true) + ")" + actions);
        } else {
            throw sql_error(102, 15, 1, "Incorrect syntax near '" + kw.text + "'.");
        }
        // records keeps constraints in source order; each column's DEFAULT record is appended when
        // that column finishes.
        records.push_back(rec);
        return k;
    };

    // Each comma-separated element is either a table constraint or a column definition; an empty
    // element, as left by a trailing comma, is a syntax error.
    for (const auto &el : tr.split_commas({i + 1, close})) {
        if (el.empty())
            throw sql_error(102, 15, 1, "Incorrect syntax near ')'.");
        std::size_t k = el.first;
        const token &first = tokens_[k];
        if (first.is("CONSTRAINT") || first.is("PRIMARY") || first.is("UNIQUE")
            || first.is("FOREIGN") || first.is("CHECK")) {
            std::string name;
            // CONSTRAINT takes the next token as the name and leaves k on the constraint keyword.
            if (first.is("CONSTRAINT")) {
                name = tokens_[k + 1].text;
                k += 2;
            }
            constraint(k, el.last, name, "");
            continue;
        }
        const std::string column = first.text;
        ++k;
        // type_spec moves k past the type, so the option loop starts right after it.
        const std::string type_text = tr.type_spec(k, el.last);
        std::string udt;
        // resolve_type reports a user-defined type name through udt; those column and type pairs
        // are stored by record_typed_columns once the table exists.
        const auto type = resolve_type(type_text, t, &udt);
        if (!udt.empty())
            typed.emplace_back(column, udt);
        // The number in the message counts column definitions only, not table constraints: a bad
        // type on the third column reports #3.
        if (!type)
            throw sql_error(2715,
                            16,
                            6,
                            "Column, parameter, or variable #" + std::to_string(defs.size() + 1)
                                + ": Cannot find data type " + type_text + ".");
        bool not_null = false;
        std::string default_sql;
        std::string default_text;
        std::string default_name;
        bool collate_binary = false;
        while (k < el.last) {
            const token &o = tokens_[k];
            std::string cname;
            // A CONSTRAINT name applies to the clause right after it: a DEFAULT takes it as its
            // default name, and other constraints take it as theirs.
            if (o.is("CONSTRAINT")) {
                cname = tokens_[k + 1].text;
                k += 2;
                if (k >= el.last)
                    break;
            }
            const token &c = tokens_[k];
            if (c.is("IDENTITY")) {
                identity_spec id{column};
                ++k;
                // IDENTITY without arguments keeps seed 1 and increment 1; with exactly two
                // arguments each is evaluated and converted to bigint, so IDENTITY(100, 5) gives
                // 100, 105, 110 on insert.
                if (k < el.last && tokens_[k].is_op("(")) {
                    const auto args = tr.split_commas({k + 1, tr.matching_paren(k)});
                    if (args.size() == 2) {
                        id.seed = std::get<std::int64_t>(
                            convert_cell(eval(args[0]), {"", sql_type::bigint}));
                        id.increment = std::get<std::int64_t>(
                            convert_cell(eval(args[1]), {"", sql_type::bigint}));
                    }
                    k = tr.matching_paren(k) + 1;
                }
                identity = id;
                // An identity column is always NOT NULL.
                not_null = true;
            } else if (c.is("NOT") && k + 1 < el.last && tokens_[k + 1].is("NULL")) {
                not_null = true;
                k += 2;
            } else if (c.is("NULL")) {
                ++k;
            } else if (c.is("DEFAULT")) {
                ++k;
                // A default is a parenthesized expression, or an optional sign, one token and an
                // optional parenthesized group; DEFAULT -1 takes two tokens and DEFAULT getdate()
                // takes three.
                const std::size_t start = k;
                if (k < el.last && tokens_[k].is_op("("))
                    k = tr.matching_paren(k) + 1;
                else {
                    if (k < el.last && (tokens_[k].is_op("-") || tokens_[k].is_op("+")))
                        ++k;
                    ++k;
                    if (k < el.last && tokens_[k].is_op("("))
                        k = tr.matching_paren(k) + 1;
                }
                default_sql = tr.sql({start, k});
                // default_text re-quotes string tokens with translator::literal, so the catalogue
                // holds the source form of the default while default_sql holds the translated form
                // used in the DDL.
                for (std::size_t x = start; x < k; ++x)
                    default_text += tokens_[x].kind == token_kind::string
                                        ? translator::literal(tokens_[x].text)
                                        : tokens_[x].text;
                // A name is generated for each DEFAULT written without a CONSTRAINT name, with the
                // column as part of it.
                default_name = cname.empty() ? generated_name("DF", t.table, column) : cname;
            } else if (c.is("COLLATE")) {
                const std::string name = to_upper_ascii(tokens_[k + 1].text);
                // Collation names containing _CS or _BIN map to BINARY; any other collation, or
                // none, gives character columns NOCASE below.
                collate_binary = name.find("_CS") != std::string::npos
                                 || name.find("_BIN") != std::string::npos;
                k += 2;
            } else if (c.is("PRIMARY") || c.is("UNIQUE") || c.is("CHECK") || c.is("REFERENCES")
                       || c.is("FOREIGN")) {
                // A column primary key implies NOT NULL on that column.
                if (c.is("PRIMARY"))
                    not_null = true;
                k = constraint(k, el.last, cname, column);
            } else if (c.is("ROWGUIDCOL") || c.is("SPARSE") || c.is("CLUSTERED")
                       || c.is("NONCLUSTERED")) {
                ++k;
            } else {
                throw sql_error(102, 15, 1, "Incorrect syntax near '" + c.text + "'.");
            }
        }
        // The column definition holds only name, type, nullability, collation and default; key,
        // unique, check and foreign-key clauses all go into table_constraints.
        std::string def = translator::quote(column) + " " + storage_type(*type);
        if (not_null)
            def += " NOT NULL";
        if (is_character(type->type))
            def += collate_binary ? " COLLATE BINARY" : " COLLATE NOCASE";
        // datetime and smalldatetime columns get the collation named qts_datetime.
        if (type->type == sql_type::datetime || type->type == sql_type::smalldatetime)
            def += " COLLATE qts_datetime";
        if (!default_sql.empty()) {
            def += " DEFAULT (" + default_sql + ")";
            // The DF catalogue row is written only when a default was given, with the column as
            // its columns field.
            records.push_back({default_name, "DF", column, "", "", default_text});
        }
        defs.push_back(def);
    }
    // Column definitions come first and table constraints after them, as SQLite's CREATE TABLE
    // grammar requires.
    std::string ddl = "CREATE TABLE " + qualified(t) + " (";
    bool first = true;
    for (const auto &d : defs) {
        ddl += (first ? "" : ", ") + d;
        first = false;
    }
    for (const auto &c : table_constraints)
        ddl += ", " + c;
    ddl += ")";
    // The scope is taken only after parsing, so syntax errors never open a transaction; from here
    // the DDL, catalogue rows and type records succeed or fail together.
    statement_scope scope(write_connection());
    exec_sql(ddl);
    // ensure_meta runs inside the scope, so newly created catalogue tables belong to the same
    // transaction.
    ensure_meta(t);
    for (const auto &r : records) {
        prepared st = prepare("INSERT INTO " + meta_table(t, "__qts_constraints")
                              + " VALUES (?, ?, ?, ?, ?, ?, ?)");
        bind_cell(st.get(), 1, t.table);
        bind_cell(st.get(), 2, r.name);
        bind_cell(st.get(), 3, r.kind);
        bind_cell(st.get(), 4, r.columns);
        bind_cell(st.get(), 5, r.ref_table);
        bind_cell(st.get(), 6, r.ref_columns);
        bind_cell(st.get(), 7, r.definition);
        step(st.get());
    }
    // current is written as NULL so the first INSERT uses the seed.
    if (identity) {
        prepared st = prepare("INSERT OR REPLACE INTO " + meta_table(t, "__qts_identity")
                              + " VALUES (?, ?, ?, ?, NULL)");
        bind_cell(st.get(), 1, t.table);
        bind_cell(st.get(), 2, identity->column);
        bind_cell(st.get(), 3, identity->seed);
        bind_cell(st.get(), 4, identity->increment);
        step(st.get());
    }
    // Typed-column records go in before commit, so they roll back together with the table.
    record_typed_columns(t, typed);
    scope.commit();
    statement_done(0, 0, false);
}

// Creates a SQLite index, or only records one through record_statistics when the target is a view
// or the index is STATISTICS_ONLY.
void session_impl::exec_create_index(const statement &s)
{
    write_connection();
    auto tr = make_translator();
    std::size_t k = s.range.first + 1;
    bool unique = false;
    // Options before INDEX may come in any order and number; UNIQUE anywhere among them makes the
    // index unique, and CLUSTERED and NONCLUSTERED are dropped.
    while (tokens_[k].is("UNIQUE") || tokens_[k].is("CLUSTERED") || tokens_[k].is("NONCLUSTERED")) {
        unique = unique || tokens_[k].is("UNIQUE");
        ++k;
    }
    // After the loop k is on INDEX; the index name follows it.
    ++k; // INDEX
    const std::string name = tokens_[k++].text;
    if (!tokens_[k].is("ON"))
        throw sql_error(102, 15, 1, "Incorrect syntax near '" + tokens_[k].text + "'.");
    ++k;
    const auto parts = tr.name_parts(k, s.range.last);
    const table_ref t = resolve_table(parts);
    if (k >= s.range.last || !tokens_[k].is_op("("))
        throw sql_error(102, 15, 1, "Incorrect syntax near '" + t.table + "'.");
    const std::size_t close = tr.matching_paren(k);
    // SQLite indexes no views, and a hypothetical index has statistics only: both are
    // catalogue entries alone.
    const bool hypothetical
        = tr.find_keyword({close + 1, s.range.last}, "STATISTICS_ONLY") < s.range.last;
    // record_statistics gets the table, the index name, the source text of the column list and a
    // flags value that differs between the two cases.
    if (hypothetical || table_exists(t, "view")) {
        record_statistics(t, name, source_text({k + 1, close}), hypothetical ? 32 : 2 | 16);
        statement_done(0, 0, false);
        return;
    }
    // SQLite takes the schema on the index name and the table unqualified, so prefix(t) goes
    // before the index name and the index lives in the table's schema.
    exec_sql(std::string("CREATE ") + (unique ? "UNIQUE " : "") + "INDEX " + prefix(t)
             + translator::quote(name) + " ON " + translator::quote(t.table) + " ("
             + tr.sql({k + 1, close}) + ")");
    statement_done(0, 0, false);
}

// Creates a view from the translated body after AS, and lists SCHEMABINDING views in a per-schema
// table.
void session_impl::exec_create_view(const statement &s)
{
    write_connection();
    auto tr = make_translator();
    std::size_t k = s.range.first + 2;
    const auto parts = tr.name_parts(k, s.range.last);
    const table_ref t = resolve_table(parts);
    if (table_exists(t))
        throw sql_error(2714,
                        16,
                        3,
                        "There is already an object named '" + t.table + "' in the database.");
    // An optional column list right after the name is carried over as the view's column names.
    std::string columns;
    if (tokens_[k].is_op("(")) {
        const std::size_t c = tr.matching_paren(k);
        columns = " (" + tr.sql({k + 1, c}) + ")";
        k = c + 1;
    }
    // AS is searched for only after the column list; WITH options between the name and AS are left
    // out of the SQL.
    const std::size_t as = tr.find_keyword({k, s.range.last}, "AS");
    if (as >= s.range.last)
        throw sql_error(102, 15, 1, "Incorrect syntax near '" + t.table + "'.");
    exec_sql("CREATE VIEW " + qualified(t) + columns + " AS " + tr.sql({as + 1, s.range.last}));
    // SCHEMABINDING is looked for only between the name and AS; its list table is created on first
    // use and gets one row per bound view.
    if (tr.find_keyword({k, as}, "SCHEMABINDING") < as) {
        const std::string bound = meta_table(t, "__qts_schemabound");
        exec_sql("CREATE TABLE IF NOT EXISTS " + bound + " (name TEXT)");
        prepared st = prepare("INSERT INTO " + bound + " VALUES (?)");
        bind_cell(st.get(), 1, t.table);
        // write_step waits for the write lock, as this insert runs outside any statement_scope.
        write_step(st.get());
    }
    statement_done(0, 0, false);
}

// The name is the single token after CREATE DATABASE; nothing after it is read, and engine_
// creates the database.
void session_impl::exec_create_database(const statement &s)
{
    std::size_t k = s.range.first + 2;
    const std::string name = tokens_[k].text;
    engine_.create_database(name);
    statement_done(0, 0, false);
}

// Drops tables, views, indexes or routines named in a comma-separated list, one at a time; with IF
// EXISTS a missing object is skipped instead of raising an error.
void session_impl::exec_drop(const statement &s)
{
    auto tr = make_translator();
    std::size_t k = s.range.first + 1;
    // what is the upper-cased object kind after DROP and picks the branch for every name in the
    // list.
    const std::string what = tokens_[k].upper;
    ++k;
    bool if_exists = false;
    if (tokens_[k].is("IF") && tokens_[k + 1].is("EXISTS")) {
        if_exists = true;
        k += 2;
    }
    // Dropping a database is refused whatever the name.
    if (what == "DATABASE")
        throw sql_error(3702,
                        16,
                        4,
                        "Cannot drop database \"" + tokens_[k].text
                            + "\" because it is currently in use.");
    // Each list item is handled and, for tables and views, committed on its own, so when a later
    // item fails the earlier ones stay dropped.
    for (const auto &part : tr.split_commas({k, s.range.last})) {
        std::size_t p = part.first;
        auto parts = tr.name_parts(p, part.last);
        if (what == "INDEX") {
            // DROP INDEX t.ix, or DROP INDEX ix ON t.
            std::string index = parts.back();
            // Every part but the last forms the table name; for dbo.t.ix that is dbo and t, and
            // for a bare ix it is empty.
            std::vector<std::string> table_parts(parts.begin(), parts.end() - 1);
            // The ON form replaces that with the name read after ON.
            if (p < part.last && tokens_[p].is("ON")) {
                ++p;
                table_parts = tr.name_parts(p, part.last);
            }
            // With no table given, the schema is empty and the index is looked up in the current
            // database.
            const table_ref t
                = table_parts.empty() ? table_ref{"", "", database_} : resolve_table(table_parts);
            // The index is looked up as an object of type index whose name is the index name, in
            // the table's schema and database.
            if (!table_exists({t.schema, index, t.database}, "index")) {
                if (if_exists)
                    continue;
                throw sql_error(
                    3701,
                    11,
                    7,
                    "Cannot drop the index '" + (t.table.empty() ? index : t.table + "." + index)
                        + "', because it does not exist or you do not have permission.");
            }
            exec_sql("DROP INDEX " + prefix(t) + translator::quote(index));
            continue;
        }
        const table_ref t = resolve_table(parts);
        // Procedures, functions and triggers go to drop_routine, which gets if_exists and decides
        // about missing objects itself.
        if (what == "PROC" || what == "PROCEDURE" || what == "FUNCTION" || what == "TRIGGER") {
            drop_routine(t, what, if_exists);
            continue;
        }
        const bool view = what == "VIEW";
        // Any other kind gets the not-exists error with its own name in the message.
        if (what != "TABLE" && what != "VIEW")
            throw sql_error(3701,
                            11,
                            5,
                            "Cannot drop the " + to_upper_ascii(what) + " '" + t.table
                                + "', because it does not exist or you do not have permission.");
        if (!table_exists(t, view ? "view" : "table")) {
            if (if_exists)
                continue;
            throw sql_error(3701,
                            11,
                            5,
                            std::string("Cannot drop the ") + (view ? "view" : "table") + " '"
                                + t.table
                                + "', because it does not exist or you do not have permission.");
        }
        if (!view) {
            // SQL Server refuses to drop a table that a foreign key references.
            table_ref meta = t;
            {
                // The catalogue tables are created if missing, so the check below can run in a
                // schema that never had constraints.
                ensure_meta(t);
                // Only foreign keys from other tables count, so a table whose key references
                // itself can still be dropped; names compare case-insensitively through upper(),
                // and only the catalogue of t's own schema is searched.
                prepared st = prepare("SELECT name, table_name FROM "
                                      + meta_table(meta, "__qts_constraints")
                                      + " WHERE kind = 'FK' AND upper(ref_table) = upper(?) AND "
                                        "upper(table_name) <> upper(?)");
                bind_cell(st.get(), 1, t.table);
                bind_cell(st.get(), 2, t.table);
                if (step(st.get()) == SQLITE_ROW)
                    throw sql_error(
                        3726,
                        16,
                        1,
                        "Could not drop object '" + t.table
                            + "' because it is referenced by a FOREIGN KEY constraint.");
            }
        }
        // The drop and the removal of its catalogue rows share one scope, so a failed drop leaves
        // the catalogue as it was.
        statement_scope scope(write_connection());
        exec_sql(std::string("DROP ") + (view ? "VIEW " : "TABLE ") + qualified(t));
        if (!view) {
            // Only tables have constraint and identity rows removed; views have none.
            for (const char *m : {"__qts_constraints", "__qts_identity"}) {
                prepared st = prepare("DELETE FROM " + meta_table(t, m)
                                      + " WHERE upper(table_name) = upper(?)");
                bind_cell(st.get(), 1, t.table);
                step(st.get());
            }
        }
        scope.commit();
    }
    statement_done(0, 0, false);
}

// Supports ALTER TABLE ADD with column definitions and ALTER TABLE DROP COLUMN; every other form,
// adding constraints included, ends in the refusal at the bottom.
void session_impl::exec_alter(const statement &s)
{
    write_connection();
    auto tr = make_translator();
    std::size_t k = s.range.first + 1;
    if (!tokens_[k].is("TABLE"))
        throw sql_error(156, 15, 1, "Incorrect syntax near the keyword '" + tokens_[k].text + "'.");
    ++k;
    const auto parts = tr.name_parts(k, s.range.last);
    const table_ref t = resolve_table(parts);
    if (!table_exists(t))
        throw sql_error(4902,
                        16,
                        1,
                        "Cannot find the object \"" + t.table
                            + "\" because it does not exist or you do not have permissions.");
    // ADD followed by CONSTRAINT, PRIMARY, FOREIGN, UNIQUE or CHECK adds a constraint, which falls
    // through to the refusal.
    if (tokens_[k].is("ADD") && !tokens_[k + 1].is("CONSTRAINT") && !tokens_[k + 1].is("PRIMARY")
        && !tokens_[k + 1].is("FOREIGN") && !tokens_[k + 1].is("UNIQUE")
        && !tokens_[k + 1].is("CHECK")) {
        ++k;
        if (tokens_[k].is("COLUMN"))
            ++k;
        // Each column is added by its own ALTER TABLE with no statement_scope, so columns added
        // before an error stay added.
        for (const auto &el : tr.split_commas({k, s.range.last})) {
            std::size_t x = el.first;
            const std::string column = tokens_[x++].text;
            const std::string type_text = tr.type_spec(x, el.last);
            std::string udt;
            const auto type = resolve_type(type_text, t, &udt);
            // A user-defined type is recorded as soon as it is seen, before the type is checked.
            if (!udt.empty())
                record_typed_columns(t, {{column, udt}});
            // The message always reports #1, whatever the column's place in the list.
            if (!type)
                throw sql_error(2715,
                                16,
                                6,
                                "Column, parameter, or variable #1: Cannot find data type "
                                    + type_text + ".");
            std::string def = translator::quote(column) + " " + storage_type(*type);
            // NOT NULL and DEFAULT are copied; NULL and any other token are skipped one at a time,
            // so IDENTITY, COLLATE and constraint clauses leave no trace in the definition.
            while (x < el.last) {
                if (tokens_[x].is("NOT") && x + 1 < el.last && tokens_[x + 1].is("NULL")) {
                    def += " NOT NULL";
                    x += 2;
                } else if (tokens_[x].is("NULL")) {
                    ++x;
                } else if (tokens_[x].is("DEFAULT")) {
                    // The default is a parenthesized expression or exactly one token.
                    std::size_t start = ++x;
                    if (x < el.last && tokens_[x].is_op("("))
                        x = tr.matching_paren(x) + 1;
                    else
                        ++x;
                    def += " DEFAULT (" + tr.sql({start, x}) + ")";
                } else {
                    ++x;
                }
            }
            // Character columns always get NOCASE here.
            if (is_character(type->type))
                def += " COLLATE NOCASE";
            exec_sql("ALTER TABLE " + qualified(t) + " ADD COLUMN " + def);
        }
        statement_done(0, 0, false);
        return;
    }
    if (tokens_[k].is("DROP") && tokens_[k + 1].is("COLUMN")) {
        // The first token of each comma-separated item is the column to drop; each is dropped by
        // its own ALTER TABLE.
        for (const auto &el : tr.split_commas({k + 2, s.range.last}))
            exec_sql("ALTER TABLE " + qualified(t) + " DROP COLUMN "
                     + translator::quote(tokens_[el.first].text));
        statement_done(0, 0, false);
        return;
    }
    throw sql_error(
        8180,
        16,
        1,
        "This ALTER TABLE form is not supported by the test server; recreate the table instead.");
}

// Removes all rows of a base table and resets its identity, so numbering starts again from the
// seed.
void session_impl::exec_truncate(const statement &s)
{
    auto tr = make_translator();
    std::size_t k = s.range.first + 1;
    // TRUNCATE TABLE t and TRUNCATE t are both accepted.
    if (tokens_[k].is("TABLE"))
        ++k;
    const table_ref t = resolve_table(tr.name_parts(k, s.range.last));
    // Only a base table passes; a view name gets the not-found error.
    if (!table_exists(t, "table"))
        throw sql_error(4701,
                        16,
                        1,
                        "Cannot find the object \"" + t.table
                            + "\" because it does not exist or you do not have permissions.");
    statement_scope scope(write_connection());
    // A DELETE without WHERE; it and the identity reset share one scope.
    exec_sql("DELETE FROM " + qualified(t));
    {
        ensure_meta(t);
        // Setting current to NULL makes the next generated value the seed: with seed 100,
        // increment 5 and current 130, the next insert gets 100 again. A table without an identity
        // row is left unchanged.
        prepared st = prepare("UPDATE " + meta_table(t, "__qts_identity")
                              + " SET current = NULL WHERE upper(table_name) = upper(?)");
        bind_cell(st.get(), 1, t.table);
        step(st.get());
    }
    scope.commit();
    statement_done(0, 0, false);
}

// Inserts rows from VALUES, a SELECT or DEFAULT VALUES, generates identity values where needed and
// writes the new current value back, all under one statement_scope.
void session_impl::exec_insert(const statement &s)
{
    auto tr = make_translator();
    const std::size_t last = s.range.last;
    std::size_t k = s.range.first + 1;
    if (tokens_[k].is("INTO"))
        ++k;
    const auto parts = tr.name_parts(k, last);
    const table_ref t = resolve_table(parts);
    if (!table_exists(t))
        throw sql_error(208, 16, 1, "Invalid object name '" + t.table + "'.");
    const auto columns = columns_of(t);
    struct identity_info
    {
        std::string column;
        std::int64_t seed = 1, increment = 1;
        // current stays empty until a value has been issued, generated or given explicitly.
        std::optional<std::int64_t> current;
    };
    std::optional<identity_info> identity;
    // ensure_meta runs before the scope, so the identity query below always finds its table.
    ensure_meta(t);
    // From here on the statement holds the write lock: identity values stay unique.
    statement_scope scope(write_connection());
    {
        prepared st
            = prepare("SELECT column_name, seed, increment, current FROM "
                      + meta_table(t, "__qts_identity") + " WHERE upper(table_name) = upper(?)");
        bind_cell(st.get(), 1, t.table);
        // The identity row is read inside the scope, so the current value cannot change under this
        // statement before it writes back.
        if (step(st.get()) == SQLITE_ROW) {
            identity_info id;
            // A table without an identity row leaves identity empty and no values are generated.
            id.column = reinterpret_cast<const char *>(sqlite3_column_text(st.get(), 0));
            id.seed = sqlite3_column_int64(st.get(), 1);
            id.increment = sqlite3_column_int64(st.get(), 2);
            if (sqlite3_column_type(st.get(), 3) != SQLITE_NULL)
                id.current = sqlite3_column_int64(st.get(), 3);
            identity = id;
        }
    }
    // Target columns.
    std::vector<const table_column *> targets;
    // A parenthesis followed by SELECT is a parenthesized source query, not a column list.
    if (tokens_[k].is_op("(") && !tokens_[k + 1].is("SELECT")) {
        const std::size_t close = tr.matching_paren(k);
        for (const auto &p : tr.split_commas({k + 1, close})) {
            std::size_t x = p.first;
            // Only the last part of a qualified column name is matched against the table's
            // columns.
            const std::string name = tr.name_parts(x, p.last).back();
            const table_column *found = nullptr;
            for (const auto &c : columns)
                if (ieq(c.name, name))
                    found = &c;
            if (!found)
                throw sql_error(207, 16, 1, "Invalid column name '" + name + "'.");
            targets.push_back(found);
        }
        k = close + 1;
    } else {
        // Without a column list every column but the identity is a target, in table order.
        for (const auto &c : columns)
            if (!identity || !ieq(c.name, identity->column))
                targets.push_back(&c);
    }
    const bool explicit_identity
        = identity && std::any_of(targets.begin(), targets.end(), [&](const table_column *c) {
              return ieq(c->name, identity->column);
          });
    // identity_insert_ is keyed by upper-cased table name; without an entry for this table an
    // explicit identity value is refused.
    if (explicit_identity && !identity_insert_.count(to_upper_ascii(t.table)))
        throw sql_error(544,
                        16,
                        1,
                        "Cannot insert explicit value for identity column in table '" + t.table
                            + "' when IDENTITY_INSERT is set to OFF.");
    // Source rows.
    std::string source;
    const bool values = tokens_[k].is("VALUES");
    // DEFAULT VALUES clears the targets; its source text is never run, since the prepare below
    // uses SELECT 1 instead.
    if (tokens_[k].is("DEFAULT") && tokens_[k + 1].is("VALUES")) {
        source = "SELECT 1 WHERE 0";
        targets.clear();
    } else if (values) {
        source = "VALUES " + tr.sql({k + 1, last});
    } else if (tokens_[k].is("SELECT") || tokens_[k].is("WITH") || tokens_[k].is_op("(")) {
        // A SELECT-shaped source is analyzed and rebuilt as SQLite SQL by build_select.
        select_shape shape = analyze_select({k, last});
        source = build_select(shape, nullptr, false);
    } else if (tokens_[k].is("EXEC") || tokens_[k].is("EXECUTE")) {
        throw sql_error(8180, 16, 1, "INSERT ... EXEC is not supported by the test server.");
    } else {
        throw sql_error(102, 15, 1, "Incorrect syntax near '" + tokens_[k].text + "'.");
    }
    // default_values is true exactly when there are no targets; the source is then SELECT 1, which
    // yields one row and binds nothing.
    const bool default_values = targets.empty();
    prepared src = prepare(default_values ? "SELECT 1" : source);
    // n is known once the source is prepared, so a count mismatch is reported before anything is
    // inserted.
    const int n = sqlite3_column_count(src.get());
    if (!default_values && n != static_cast<int>(targets.size())) {
        // VALUES and SELECT sources report a mismatch with different errors; in both, too few
        // source columns gives the first error and too many the second.
        if (values)
            throw sql_error(n < static_cast<int>(targets.size()) ? 109 : 110,
                            15,
                            1,
                            n < static_cast<int>(targets.size())
                                ? "There are more columns in the INSERT statement than values "
                                  "specified in the VALUES clause. The number of values in the "
                                  "VALUES clause must match the number of columns specified in "
                                  "the INSERT statement."
                                : "There are fewer columns in the INSERT statement than values "
                                  "specified in the VALUES clause. The number of values in the "
                                  "VALUES clause must match the number of columns specified in "
                                  "the INSERT statement.");
        throw sql_error(n < static_cast<int>(targets.size()) ? 120 : 121,
                        15,
                        1,
                        n < static_cast<int>(targets.size())
                            ? "The select list for the INSERT statement contains fewer items than "
                              "the insert list. The number of SELECT values must match the number "
                              "of INSERT columns."
                            : "The select list for the INSERT statement contains more items than "
                              "the insert list. The number of SELECT values must match the number "
                              "of INSERT columns.");
    }
    std::string sql = "INSERT INTO " + qualified(t);
    std::string cols;
    std::string marks;
    for (const auto *c : targets) {
        cols += (cols.empty() ? "" : ", ") + translator::quote(c->name);
        marks += marks.empty() ? "?" : ", ?";
    }
    // When the identity is not supplied, its column becomes the last placeholder and is filled
    // with generated values.
    const bool generate = identity && !explicit_identity;
    if (generate) {
        cols += (cols.empty() ? "" : ", ") + translator::quote(identity->column);
        marks += marks.empty() ? "?" : ", ?";
    }
    // With no targets and no generated identity the statement becomes INSERT ... DEFAULT VALUES,
    // so every column takes its default.
    sql += cols.empty() ? " DEFAULT VALUES" : " (" + cols + ") VALUES (" + marks + ")";

    // When the source reads the target, read it whole first, as SQL Server does.
    bool reads_target = false;
    // Any identifier token in the source equal to the table name, case aside, counts as reading
    // the target; the test is by name alone.
    for (std::size_t x = k; x < last; ++x)
        reads_target = reads_target
                       || ((tokens_[x].kind == token_kind::identifier
                            || tokens_[x].kind == token_kind::quoted_identifier)
                           && ieq(tokens_[x].text, t.table));
    std::vector<std::vector<cell>> buffered;
    // Buffered rows are read in full before the first insert, so rows inserted by this statement
    // never feed its own source: INSERT INTO t SELECT * FROM t doubles t once.
    if (reads_target) {
        while (step(src.get()) == SQLITE_ROW) {
            std::vector<cell> r;
            for (int c = 0; c < n; ++c)
                r.push_back(cell_from_column(src.get(), c));
            buffered.push_back(std::move(r));
        }
    }
    prepared ins = prepare(sql);
    std::uint64_t rows = 0;
    bool have_current = identity && identity->current.has_value();
    // current starts at the stored value, or at 0 when none exists, in which case the first
    // generated value is the seed.
    std::int64_t current = have_current ? *identity->current : 0;
    std::size_t next_buffered = 0;
    std::vector<std::pair<std::string, cell>> row;
    while (true) {
        // Cancellation is checked once per row.
        check_cancel();
        std::vector<cell> in;
        if (reads_target) {
            if (next_buffered >= buffered.size())
                break;
            in = buffered[next_buffered++];
        } else {
            if (step(src.get()) != SQLITE_ROW)
                break;
            if (!default_values)
                for (int c = 0; c < n; ++c)
                    in.push_back(cell_from_column(src.get(), c));
        }
        row.clear();
        // The insert statement is reset and rebound for each row instead of being prepared again.
        sqlite3_reset(ins.get());
        int index = 1;
        for (std::size_t c = 0; c < targets.size(); ++c) {
            // store_cell converts each source value to the target column's type before binding.
            const cell v = store_cell(in[c], targets[c]->type);
            // An explicit integer identity value raises current only when larger, so later
            // generated values continue after the largest: inserting 10 when current is 3 makes
            // the next generated value 11 with increment 1.
            if (explicit_identity && ieq(targets[c]->name, identity->column)
                && std::holds_alternative<std::int64_t>(v)) {
                const auto id = std::get<std::int64_t>(v);
                if (!have_current || id > current)
                    current = id;
                have_current = true;
            }
            row.emplace_back(targets[c]->name, v);
            bind_cell(ins.get(), index++, v);
        }
        if (generate) {
            // The first generated value is the seed and each later one the previous plus
            // increment: seed 1, increment 1 and no current give 1, 2, 3 for three rows.
            const std::int64_t id = have_current ? current + identity->increment : identity->seed;
            current = id;
            have_current = true;
            // last_identity_ ends up holding the last value generated by the statement.
            last_identity_ = id;
            // row keeps the bound names and values so map_sqlite_error can describe the failing
            // row.
            row.emplace_back(identity->column, id);
            bind_cell(ins.get(), index++, id);
        }
        if (write_step(ins.get()) != SQLITE_DONE)
            throw map_sqlite_error(sqlite3_errmsg(conn().db), &t, "INSERT", &row);
        ++rows;
        // DEFAULT VALUES inserts exactly one row.
        if (default_values)
            break;
    }
    // The stored current is rewritten only when it moved, and inside the same scope, so it rolls
    // back together with the rows.
    if (identity && have_current && current != identity->current) {
        prepared st = prepare("UPDATE " + meta_table(t, "__qts_identity")
                              + " SET current = ? WHERE upper(table_name) = upper(?)");
        bind_cell(st.get(), 1, current);
        bind_cell(st.get(), 2, t.table);
        step(st.get());
    }
    scope.commit();
    statement_done(0, rows, true);
}

// Turns UPDATE ... SET into one SQLite UPDATE in which each assigned value passes through
// qts_store with its column's storage type, and reports the number of changed rows.
void session_impl::exec_update(const statement &s)
{
    auto tr = make_translator();
    const std::size_t last = s.range.last;
    std::size_t k = s.range.first + 1;
    if (tokens_[k].is("TOP"))
        throw sql_error(8180, 16, 1, "UPDATE TOP is not supported by the test server.");
    const auto parts = tr.name_parts(k, last);
    const table_ref t = resolve_table(parts);
    if (!table_exists(t))
        throw sql_error(208, 16, 1, "Invalid object name '" + t.table + "'.");
    // Table hints in WITH (...) after the table name are skipped.
    if (tokens_[k].is("WITH") && tokens_[k + 1].is_op("("))
        k = tr.matching_paren(k + 1) + 1;
    if (!tokens_[k].is("SET"))
        throw sql_error(102, 15, 1, "Incorrect syntax near '" + tokens_[k].text + "'.");
    ++k;
    // end is where the SET list stops: the first FROM, WHERE or OPTION outside parentheses, since
    // a parenthesized group is jumped over whole; for SET a = (SELECT x FROM y) WHERE id = 1 it
    // stops at WHERE.
    std::size_t end = k;
    for (; end < last; ++end) {
        if (tokens_[end].is_op("("))
            end = tr.matching_paren(end);
        else if (tokens_[end].is("FROM") || tokens_[end].is("WHERE") || tokens_[end].is("OPTION"))
            break;
    }
    const auto columns = columns_of(t);
    std::string sets;
    for (const auto &a : tr.split_commas({k, end})) {
        std::size_t x = a.first;
        if (tokens_[x].kind == token_kind::variable)
            throw sql_error(8180,
                            16,
                            1,
                            "UPDATE ... SET @variable is not supported by the test server.");
        // The target is the last part of a possibly qualified name, and name_parts leaves x on the
        // = sign.
        const std::string name = tr.name_parts(x, a.last).back();
        const table_column *col = nullptr;
        for (const auto &c : columns)
            if (ieq(c.name, name))
                col = &c;
        if (!col)
            throw sql_error(207, 16, 1, "Invalid column name '" + name + "'.");
        if (x >= a.last || !tokens_[x].is_op("="))
            throw sql_error(102, 15, 1, "Incorrect syntax near '" + name + "'.");
        std::string value;
        // DEFAULT as the whole value is refused; DEFAULT inside a longer expression is not
        // detected here.
        if (x + 2 == a.last && tokens_[x + 1].is("DEFAULT"))
            throw sql_error(8180,
                            16,
                            1,
                            "SET column = DEFAULT is not supported by the test server.");
        // Each value becomes qts_store('type', expr) with the column's storage type as a string
        // literal; for an nvarchar(max) column the literal reads nvarchar(-1).
        value = "qts_store(" + translator::literal(storage_type(col->type)) + ", "
                + tr.sql({x + 1, a.last}) + ")";
        sets += (sets.empty() ? "" : ", ") + translator::quote(col->name) + " = " + value;
    }
    statement_scope scope(write_connection());
    // Everything from end to the statement's end, such as FROM or WHERE, is translated and
    // appended.
    prepared st = prepare("UPDATE " + qualified(t) + " SET " + sets + " " + tr.sql({end, last}));
    if (write_step(st.get()) != SQLITE_DONE)
        throw map_sqlite_error(sqlite3_errmsg(conn().db), &t, "UPDATE");
    // sqlite3_changes gives the rows changed by the most recent statement on the connection conn()
    // returns, read before the commit.
    const auto changed = static_cast<std::uint64_t>(sqlite3_changes(conn().db));
    scope.commit();
    statement_done(0, changed, true);
}

// Turns DELETE into one SQLite DELETE on the resolved table with the remaining clauses appended,
// and reports how many rows it removed.
void session_impl::exec_delete(const statement &s)
{
    auto tr = make_translator();
    const std::size_t last = s.range.last;
    std::size_t k = s.range.first + 1;
    // DELETE FROM t and DELETE t are both accepted.
    if (tokens_[k].is("FROM"))
        ++k;
    const auto parts = tr.name_parts(k, last);
    const table_ref t = resolve_table(parts);
    if (!table_exists(t))
        throw sql_error(208, 16, 1, "Invalid object name '" + t.table + "'.");
    statement_scope scope(write_connection());
    // The rest after the table name, usually a WHERE, is translated and appended; when nothing is
    // left every row is deleted.
    prepared st = prepare("DELETE FROM " + qualified(t) + " " + tr.sql({k, last}));
    if (write_step(st.get()) != SQLITE_DONE)
        throw map_sqlite_error(sqlite3_errmsg(conn().db), &t, "DELETE");
    const auto changed = static_cast<std::uint64_t>(sqlite3_changes(conn().db));
    scope.commit();
    statement_done(0, changed, true);
}

} // namespace qts
