// Session statements that do not touch tables: USE, PRINT, variables, SET options,
// transactions, WAITFOR, RAISERROR, KILL, EXEC of the system procedures; the function host.

#include <cctype>
#include <utility>

#include <sqlite3.h>

#include "session_impl.h"

namespace qts {

namespace {

message info(int number, int state, std::string text, int line)
{
    message m;
    m.number = number;
    m.state = static_cast<std::uint8_t>(state);
    m.severity = number == 0 ? 0 : 10;
    m.text = std::move(text);
    m.line = line;
    return m;
}

column_info col(const char *name, sql_type t, int length = 0)
{
    column_info c;
    c.name = name;
    c.type = t;
    c.length = length;
    return c;
}

} // namespace

// USE checks that the database exists (911) before checking access (916), so an unknown name never
// reports a permission error. Only after both checks pass does the session switch database_.
void session_impl::exec_use(const statement &s)
{
    // The database name is the single token after USE.
    const std::string name = tokens_[s.range.first + 1].text;
    const auto db = engine_.find_database(name);
    if (!db)
        throw sql_error(911,
                        16,
                        1,
                        "Database '" + name
                            + "' does not exist. Make sure that the name is entered correctly.");
    if (!engine_.may_access(login_, db->name))
        throw sql_error(916,
                        14,
                        1,
                        "The server principal \"" + login_
                            + "\" is not able to access the database \"" + db->name
                            + "\" under the current security context.");
    // The old name is kept because the database-change notice carries both the old and the new
    // name.
    const std::string old = database_;
    database_ = db->name;
    // conn() runs after database_ holds the new name and before anything is reported to the
    // client.
    conn();
    out_.database_changed(old, database_);
    // Number 5701 makes info() give severity 10. The line is the statement's own.
    out_.msg(info(5701, 1, "Changed database context to '" + database_ + "'.", s.line));
    // counted is false, so the DONE carries no row count.
    statement_done(0, 0, false);
}

void session_impl::exec_print(const statement &s)
{
    // Everything after PRINT is one expression. A NULL or a number is turned into text by
    // cell_to_text before it becomes a severity-0 message.
    const cell v = eval({s.range.first + 1, s.range.last});
    out_.msg(info(0, 1, cell_to_text(v), s.line));
    statement_done(0, 0, false);
}

void session_impl::exec_declare(const statement &s)
{
    // Each comma-separated part has the form @name [AS] type [= expr]. For example, "DECLARE @a
    // int = 5, @b varchar(10)" yields two parts, and @b starts as NULL.
    auto tr = make_translator();
    for (const auto &part : tr.split_commas({s.range.first + 1, s.range.last})) {
        std::size_t k = part.first;
        // A part must start with a variable token; anything else is error 102 near that token.
        if (tokens_[k].kind != token_kind::variable)
            throw sql_error(102, 15, 1, "Incorrect syntax near '" + tokens_[k].text + "'.");
        const std::string name = tokens_[k].text;
        ++k;
        if (k < part.last && tokens_[k].is("AS"))
            ++k;
        if (k < part.last && (tokens_[k].is("TABLE") || tokens_[k].is("CURSOR")))
            throw sql_error(8180,
                            16,
                            1,
                            "Table variables and cursors are not supported by the test server.");
        // The = check below reads tokens_[k] after this call, so it relies on type_spec leaving k
        // just past the type.
        const std::string type_text = tr.type_spec(k, part.last);
        // The type text, resolved like a one-part object name, tells resolve_type where to look
        // for a user-defined type. An empty result means no base or user-defined type matched,
        // which is error 2715.
        const auto type = resolve_type(type_text, resolve_table({type_text}), nullptr);
        if (!type)
            throw sql_error(2715,
                            16,
                            3,
                            "Column, parameter, or variable #1: Cannot find data type " + type_text
                                + ".");
        // Names are stored upper-cased, so @X and @x collide (134). The type is checked first, so
        // an unknown type reports 2715 even when the name is a duplicate.
        if (variables_.count(to_upper_ascii(name)))
            throw sql_error(
                134,
                15,
                1,
                "The variable name '" + name
                    + "' has already been declared. Variable names must be unique within "
                      "a query batch or stored procedure.");
        // The variable exists with a NULL value before its initializer is evaluated, so an
        // initializer that names the variable itself sees NULL.
        variables_[to_upper_ascii(name)] = variable{*type, std::monostate{}};
        if (k < part.last && tokens_[k].is_op("="))
            assign(name, eval({k + 1, part.last}));
    }
}

void session_impl::exec_set_variable(const statement &s)
{
    // k is the variable token; the token after it is the assignment operator.
    const std::size_t k = s.range.first + 1;
    const std::string name = tokens_[k].text;
    const token &op = tokens_[k + 1];
    // An undeclared variable fails with 137 before the expression is looked at.
    if (!variables_.count(to_upper_ascii(name)))
        throw sql_error(137, 15, 1, "Must declare the scalar variable \"" + name + "\".");
    if (op.is_op("=")) {
        assign(name, eval({k + 2, s.range.last}));
        return;
    }
    // Compound forms are two-character operators ending in '='. The variable and the translated
    // right side become one SELECT; for example, "SET @n *= 2" runs "SELECT @N * (2)".
    if (op.kind == token_kind::op && op.text.size() == 2 && op.text[1] == '=') {
        // SET @x += 1 and friends.
        auto tr = make_translator();
        const std::string sql = "SELECT " + to_upper_ascii(name) + " " + op.text.substr(0, 1) + " ("
                                + tr.sql({k + 2, s.range.last}) + ")";
        // '+' goes through qts_add instead of SQLite's +, so "SET @s += 'x'" becomes "SELECT
        // qts_add(@S, ('x'))". Every other operator uses the plain SQL built above.
        const std::string rewritten = op.text[0] == '+'
                                          ? "SELECT qts_add(" + to_upper_ascii(name) + ", ("
                                                + tr.sql({k + 2, s.range.last}) + "))"
                                          : sql;
        prepared st = prepare(rewritten);
        // The result replaces the variable only when a row comes back; with no row the variable
        // keeps its value.
        if (step(st.get()) == SQLITE_ROW)
            assign(name, cell_from_column(st.get(), 0));
        return;
    }
    // Any other operator after the variable is a syntax error naming that operator.
    throw sql_error(102, 15, 1, "Incorrect syntax near '" + op.text + "'.");
}

void session_impl::exec_set_option(const statement &s)
{
    std::size_t k = s.range.first + 1;
    const std::size_t last = s.range.last;
    // A bare SET has nothing to act on and is error 102.
    if (k >= last)
        throw sql_error(102, 15, 1, "Incorrect syntax near 'SET'.");
    const std::string option = tokens_[k].upper;
    // ROWCOUNT takes any expression, such as SET ROWCOUNT @n. The value is converted to bigint and
    // kept in rowcount_limit_.
    if (option == "ROWCOUNT") {
        const cell v = eval({k + 1, last});
        rowcount_limit_ = std::get<std::int64_t>(convert_cell(v, col("", sql_type::bigint)));
        statement_done(0, 0, false);
        return;
    }
    // IDENTITY_INSERT is keyed by the upper-cased last name part only, so dbo.T and other.T share
    // one entry. name_parts moves k past the name, leaving it on ON or OFF.
    if (option == "IDENTITY_INSERT") {
        ++k;
        auto tr = make_translator();
        const auto parts = tr.name_parts(k, last);
        // Any word other than ON, or no word at all, turns the option off.
        const bool on = k < last && tokens_[k].is("ON");
        if (on)
            identity_insert_.insert(to_upper_ascii(parts.back()));
        else
            identity_insert_.erase(to_upper_ascii(parts.back()));
        statement_done(0, 0, false);
        return;
    }
    // These options are accepted but not acted on, and their arguments are not checked.
    static const char *accepted[] = {"ANSI_NULLS",
                                     "ANSI_NULL_DFLT_ON",
                                     "ANSI_NULL_DFLT_OFF",
                                     "ANSI_PADDING",
                                     "ANSI_WARNINGS",
                                     "ARITHABORT",
                                     "ARITHIGNORE",
                                     "CONCAT_NULL_YIELDS_NULL",
                                     "QUOTED_IDENTIFIER",
                                     "NUMERIC_ROUNDABORT",
                                     "XACT_ABORT",
                                     "IMPLICIT_TRANSACTIONS",
                                     "CURSOR_CLOSE_ON_COMMIT",
                                     "TEXTSIZE",
                                     "DATEFORMAT",
                                     "DATEFIRST",
                                     "LANGUAGE",
                                     "LOCK_TIMEOUT",
                                     "DEADLOCK_PRIORITY",
                                     "TRANSACTION",
                                     "STATISTICS",
                                     "NO_BROWSETABLE",
                                     "FORCEPLAN",
                                     "ANSI_DEFAULTS",
                                     "REMOTE_PROC_TRANSACTIONS",
                                     "QUERY_GOVERNOR_COST_LIMIT",
                                     "CONTEXT_INFO",
                                     "OFFSETS"};
    // SET a, b, c ON|OFF
    const bool on = tokens_[last - 1].is("ON");
    // The ON or OFF at the end applies to every flag named, so "SET NOCOUNT, FMTONLY ON" sets
    // both. The loop stops at the first option found in the accepted table, since its argument
    // follows, so flags named after it are not read. Unknown names raise 195.
    for (std::size_t i = k; i < last; ++i) {
        const token &t = tokens_[i];
        if (t.is_op(",") || t.is("ON") || t.is("OFF"))
            continue;
        const std::string &o = t.upper;
        if (o == "NOCOUNT")
            nocount_ = on;
        else if (o == "PARSEONLY")
            parseonly_ = on;
        else if (o == "NOEXEC")
            noexec_ = on;
        else if (o == "FMTONLY")
            fmtonly_ = on;
        else if (o == "SHOWPLAN_TEXT")
            showplan_text_ = on;
        else if (o == "SHOWPLAN_ALL")
            showplan_all_ = on;
        else if (std::find_if(std::begin(accepted),
                              std::end(accepted),
                              [&](const char *a) { return o == a; })
                 != std::end(accepted))
            break; // its argument follows
        else
            throw sql_error(195, 15, 5, "'" + t.text + "' is not a recognized SET option.");
    }
    // One DONE is sent for the whole SET, with no count.
    statement_done(0, 0, false);
}

// ---- transactions ----

void session_impl::begin_transaction()
{
    // Nested BEGINs only raise the count. The outermost BEGIN allocates the descriptor and reports
    // it.
    ++trancount_;
    if (trancount_ == 1) {
        // The spid fills the high 32 bits and a per-session counter fills the low bits. For
        // example, spid 52 with counter 3 gives (52 << 32) | 3 = 223338299395, so descriptors of
        // different sessions differ.
        descriptor_ = next_descriptor_++ | (static_cast<std::uint64_t>(spid_) << 32);
        conn();
        out_.transaction_changed(tran_change::begin, descriptor_);
    }
}

void session_impl::commit_transaction()
{
    // COMMIT with no open transaction is error 3902.
    if (trancount_ == 0)
        throw sql_error(3902,
                        16,
                        1,
                        "The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION.");
    // An inner COMMIT only lowers the count. The outermost COMMIT commits each per-database
    // connection marked as in a transaction.
    if (--trancount_ > 0)
        return;
    for (auto &[name, c] : connections_) {
        if (c.in_transaction) {
            // in_transaction is cleared after each COMMIT, whatever the call returns.
            sqlite3_exec(c.db, "COMMIT", nullptr, nullptr, nullptr);
            c.in_transaction = false;
        }
    }
    // The client is told the descriptor that ended, and transaction_descriptor reports 0 from then
    // on.
    const auto old = descriptor_;
    descriptor_ = 0;
    out_.transaction_changed(tran_change::commit, old);
}

void session_impl::rollback_transaction()
{
    if (trancount_ == 0)
        throw sql_error(3903,
                        16,
                        1,
                        "The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION.");
    // ROLLBACK ends every nesting level at once: after three BEGINs, one ROLLBACK leaves
    // @@TRANCOUNT at 0.
    trancount_ = 0;
    for (auto &[name, c] : connections_) {
        if (c.in_transaction) {
            sqlite3_exec(c.db, "ROLLBACK", nullptr, nullptr, nullptr);
            c.in_transaction = false;
        }
    }
    const auto old = descriptor_;
    descriptor_ = 0;
    out_.transaction_changed(tran_change::rollback, old);
}

void session_impl::exec_begin_tran(const statement &)
{
    // Any transaction name after BEGIN TRAN is not read.
    begin_transaction();
    statement_done(0, 0, false);
}

void session_impl::exec_commit(const statement &)
{
    commit_transaction();
    statement_done(0, 0, false);
}

void session_impl::exec_rollback(const statement &s)
{
    // This handles ROLLBACK [TRAN|TRANSACTION] [name]. When a name is given and a transaction is
    // open, a rollback to a savepoint of that name is tried first.
    std::size_t k = s.range.first + 1;
    if (k < s.range.last && (tokens_[k].is("TRAN") || tokens_[k].is("TRANSACTION")))
        ++k;
    if (k < s.range.last && trancount_ > 0) {
        // ROLLBACK TRAN savepoint_name keeps the transaction.
        const std::string name = tokens_[k].text;
        char *err = nullptr;
        // Savepoint names are upper-cased and prefixed with qts_, matching SAVE TRANSACTION, so
        // "SAVE TRAN p1" followed by "ROLLBACK TRAN P1" both use qts_P1.
        const std::string sql = "ROLLBACK TO " + translator::quote("qts_" + to_upper_ascii(name));
        // Success keeps the transaction and its count. The savepoint is tried only on the
        // connection conn() returns.
        if (sqlite3_exec(conn().db, sql.c_str(), nullptr, nullptr, &err) == SQLITE_OK) {
            statement_done(0, 0, false);
            return;
        }
        // A failed ROLLBACK TO falls through to a full rollback. This happens, for example, when
        // the name is the one given to BEGIN TRAN rather than a savepoint.
        sqlite3_free(err);
    }
    rollback_transaction();
    statement_done(0, 0, false);
}

void session_impl::exec_save(const statement &s)
{
    // SAVE TRANSACTION needs an open transaction (628).
    if (trancount_ == 0)
        throw sql_error(628,
                        16,
                        0,
                        "Cannot issue SAVE TRANSACTION when there is no active transaction.");
    std::size_t k = s.range.first + 1;
    if (tokens_[k].is("TRAN") || tokens_[k].is("TRANSACTION"))
        ++k;
    // The savepoint is created through exec_sql with no connection given.
    exec_sql("SAVEPOINT " + translator::quote("qts_" + to_upper_ascii(tokens_[k].text)));
    statement_done(0, 0, false);
}

void session_impl::tm_begin(result_sink &sink)
{
    // Transaction-manager requests arrive outside a batch, so each one binds the output to its
    // sink with start and closes it with finish.
    out_.start(sink);
    begin_transaction();
    out_.finish();
}

void session_impl::tm_commit(bool begin_new, result_sink &sink)
{
    out_.start(sink);
    try {
        // A transaction-manager commit ends all nesting: the count is forced to 1 so
        // commit_transaction really commits instead of only decrementing. With no transaction open
        // the count stays 0 and 3902 is reported.
        if (trancount_ > 0)
            trancount_ = 1;
        commit_transaction();
        // begin_new chains a fresh transaction, with a new descriptor, right after the commit.
        if (begin_new)
            begin_transaction();
    } catch (const sql_error &e) {
        // Errors are reported against the first line and followed by an error DONE with no count.
        report(e, 1);
        out_.done(done_error, 0);
    }
    out_.finish();
}

void session_impl::tm_rollback(bool begin_new, result_sink &sink)
{
    out_.start(sink);
    try {
        // rollback_transaction already clears every level, so no count adjustment is needed here.
        rollback_transaction();
        if (begin_new)
            begin_transaction();
    } catch (const sql_error &e) {
        report(e, 1);
        out_.done(done_error, 0);
    }
    out_.finish();
}

// ---- WAITFOR, RAISERROR, KILL, EXEC ----

void session_impl::exec_waitfor(const statement &s)
{
    std::size_t k = s.range.first + 1;
    // WAITFOR DELAY waits for a span of time and WAITFOR TIME waits until a time of day; any other
    // word is error 102.
    const bool delay = tokens_[k].is("DELAY");
    if (!delay && !tokens_[k].is("TIME"))
        throw sql_error(102, 15, 1, "Incorrect syntax near '" + tokens_[k].text + "'.");
    const std::string text = eval_text({k + 1, s.range.last});
    datetime_value when;
    // Only a time of day is accepted. Text that fails to parse, or that parses with a non-zero day
    // count, is error 148.
    if (!parse_datetime(text, when) || when.days != 0)
        throw sql_error(148,
                        15,
                        1,
                        "Incorrect time syntax in time string '" + text + "' used with WAITFOR.");
    // Ticks are 1/300 second, so ms = ticks * 10 / 3. For example, '00:00:01.5' is 450 ticks,
    // which gives 1500 ms.
    std::int64_t ms = static_cast<std::int64_t>(when.ticks) * 10 / 3;
    // For TIME the wait is the distance from now. A target already passed today gets a day added;
    // at 23:00, a target of 01:00 gives -22 h + 24 h = 2 h.
    if (!delay) {
        const datetime_value now = datetime_now();
        ms -= static_cast<std::int64_t>(now.ticks) * 10 / 3;
        if (ms < 0)
            ms += 86400000;
    }
    // The wait runs on the result sink. A false return is followed at once by a cancellation
    // check, and the check runs again after either result before the DONE.
    if (!out_.sink().wait(std::chrono::milliseconds(ms)))
        check_cancel();
    check_cancel();
    statement_done(0, 0, false);
}

void session_impl::exec_raiserror(const statement &s)
{
    auto tr = make_translator();
    // RAISERROR needs a parenthesised list of at least a message, a severity and a state; extra
    // arguments feed the format.
    std::size_t k = s.range.first + 1;
    if (!tokens_[k].is_op("("))
        throw sql_error(102, 15, 1, "Incorrect syntax near 'RAISERROR'.");
    const std::size_t close = tr.matching_paren(k);
    const auto args = tr.split_commas({k + 1, close});
    if (args.size() < 3)
        throw sql_error(102, 15, 1, "Incorrect syntax near ')'.");
    const cell first = eval(args[0]);
    int number = 50000;
    std::string format;
    // An integer first argument is an error number with no stored text, so the format becomes the
    // fixed "not found" text with %d for severity and state. A string first argument keeps number
    // 50000.
    if (std::holds_alternative<std::int64_t>(first)) {
        number = static_cast<int>(std::get<std::int64_t>(first));
        format = "Error " + std::to_string(number)
                 + ", severity %d, state %d was raised, but no message with that error number was "
                   "found in sys.messages.";
    } else {
        format = cell_to_text(first);
    }
    // Severity and state are converted to int before use.
    const auto severity
        = std::get<std::int64_t>(convert_cell(eval(args[1]), col("", sql_type::int_)));
    const auto state = std::get<std::int64_t>(convert_cell(eval(args[2]), col("", sql_type::int_)));
    // printf-style substitution of the remaining arguments.
    std::string text;
    // next indexes the argument that the next conversion takes, starting just after the state.
    std::size_t next = 3;
    for (std::size_t i = 0; i < format.size(); ++i) {
        // Plain characters, and a '%' at the very end of the format, are copied as they are.
        if (format[i] != '%' || i + 1 >= format.size()) {
            text += format[i];
            continue;
        }
        std::size_t j = i + 1;
        // "%%" yields a single '%'.
        if (format[j] == '%') {
            text += '%';
            i = j;
            continue;
        }
        // Flags, width, precision and size letters are skipped up to the conversion character. A
        // format that ends inside a specification stops there, and the rest is dropped.
        while (j < format.size()
               && std::string_view("-+ #0123456789.*lhI").find(format[j]) != std::string_view::npos)
            ++j;
        if (j >= format.size())
            break;
        const char conv = format[j];
        // In the numbered-error text, a %d that follows "severity" but comes before any "state"
        // gets the severity; every later one gets the state. For example, number 60000 with
        // severity 16 and state 1 gives "Error 60000, severity 16, state 1 was raised, ...".
        if (number != 50000 && next == 3) {
            text += std::to_string(conv == 'd' && text.find("severity") != std::string::npos
                                           && text.rfind("state") == std::string::npos
                                       ? severity
                                       : state);
            i = j;
            continue;
        }
        // Each conversion takes the next argument whatever its letter, so ('Row %d of %s', 16, 1,
        // 5, 'x') gives "Row 5 of x". Missing or NULL arguments print "(null)".
        if (next < args.size()) {
            const cell v = eval(args[next++]);
            text += std::holds_alternative<std::monostate>(v) ? std::string("(null)")
                                                              : cell_to_text(v);
        } else {
            text += "(null)";
        }
        (void)conv;
        i = j;
    }
    // At severity 10 or lower, a message with that severity is sent and the batch goes on.
    if (severity <= 10) {
        message m = info(number, static_cast<int>(state), text, s.line);
        m.severity = static_cast<std::uint8_t>(severity);
        out_.msg(m);
        statement_done(0, 0, false);
        return;
    }
    // Higher severities are raised as errors, with the severity capped at 25.
    throw sql_error(number,
                    static_cast<int>(std::min<std::int64_t>(severity, 25)),
                    static_cast<int>(state),
                    text);
}

void session_impl::exec_kill(const statement &s)
{
    // The target spid may be any expression; it is converted to int.
    const cell v = eval({s.range.first + 1, s.range.last});
    const auto target = std::get<std::int64_t>(convert_cell(v, col("", sql_type::int_)));
    // engine_.kill returns 0 on success, 6104 for the caller's own spid and 6107 for a non-user
    // process. Any other code is reported as error 6106.
    switch (engine_.kill(static_cast<int>(target), spid_)) {
    case 0:
        break;
    case 6104:
        throw sql_error(6104, 16, 1, "Cannot use KILL to kill your own process.");
    case 6107:
        throw sql_error(6107, 14, 1, "Only user processes can be killed.");
    default:
        throw sql_error(6106,
                        16,
                        2,
                        "Process ID " + std::to_string(target) + " is not an active process ID.");
    }
    statement_done(0, 0, false);
}

void session_impl::exec_exec(const statement &s)
{
    auto tr = make_translator();
    // The EXEC keyword is optional, so a statement that starts with the procedure name reaches
    // here with k already on the name.
    std::size_t k = s.range.first;
    if (tokens_[k].is("EXEC") || tokens_[k].is("EXECUTE"))
        ++k;
    std::string status_variable;
    // "EXEC @rc = proc" records @rc so that run_procedure can store the return status in it.
    if (tokens_[k].kind == token_kind::variable && tokens_[k + 1].is_op("=")) {
        status_variable = tokens_[k].text; // EXEC @rc = proc
        k += 2;
    }
    // EXEC ('text') evaluates the string and runs it as a batch of its own. variables_ is not
    // swapped, so the inner batch reads and changes this session's variables.
    if (tokens_[k].is_op("(")) {
        // EXEC ('batch'): runs as a batch of its own.
        const std::string text = eval_text({k + 1, tr.matching_paren(k)});
        // tokens_ and batch_text_ are swapped because statement ranges and source_text index into
        // them. The outer ones are restored on both the normal and the throwing path; otherwise
        // the outer batch's remaining statements would read the inner tokens.
        std::vector<token> saved = std::move(tokens_);
        std::string saved_text = std::exchange(batch_text_, text);
        std::optional<lex_error> lex;
        tokens_ = tokenize(text, lex);
        try {
            // Lex and parse errors in the inner text become severity-15 errors that keep their own
            // numbers.
            if (lex)
                throw sql_error(lex->number, 15, 1, lex->text);
            parsed_batch inner = parse_batch(tokens_);
            if (inner.error)
                throw sql_error(inner.error->number, 15, 1, inner.error->text);
            run_statements(inner.statements);
        } catch (...) {
            tokens_ = std::move(saved);
            batch_text_ = std::move(saved_text);
            throw;
        }
        tokens_ = std::move(saved);
        batch_text_ = std::move(saved_text);
        return;
    }
    // name_parts moves k past the procedure name, so the argument ranges below start at the first
    // argument. System procedures are matched on the upper-cased last name part.
    const auto parts = tr.name_parts(k, s.range.last);
    const std::string name = to_upper_ascii(parts.back());
    if (name == "SP_MSHASDBACCESS") {
        // sp_MShasdbaccess returns one row for each database the login may access, with fixed
        // owner, status and level values.
        std::vector<column_info> cols{col("dbname", sql_type::nvarchar, 128),
                                      col("owner", sql_type::nvarchar, 128),
                                      col("DBStatus", sql_type::int_),
                                      col("compatibility_level", sql_type::tinyint),
                                      col("category_status", sql_type::int_),
                                      col("version", sql_type::smallint)};
        out_.columns(cols);
        std::uint64_t rows = 0;
        for (const auto &db : engine_.databases()) {
            if (!engine_.may_access(login_, db->name))
                continue;
            out_.row({db->name,
                      std::string("sa"),
                      std::int64_t{0},
                      std::int64_t{80},
                      std::int64_t{0},
                      std::int64_t{539}});
            ++rows;
        }
        // The row count is kept for @@ROWCOUNT and is sent in the procedure end unless NOCOUNT is
        // on. done_inxact marks an open transaction.
        last_rowcount_ = static_cast<std::int64_t>(rows);
        out_.procedure_end(static_cast<std::uint16_t>((nocount_ ? 0 : done_count)
                                                      | (trancount_ > 0 ? done_inxact : 0)),
                           rows,
                           0);
        return;
    }
    if (name == "SP_ADDUSER" || name == "SP_GRANTDBACCESS") {
        auto args = tr.split_commas({k, s.range.last});
        // The first argument, the login, is required (201). An optional second argument names the
        // user and defaults to the login.
        if (args.empty())
            throw sql_error(201,
                            16,
                            4,
                            "Procedure '" + parts.back()
                                + "' expects parameter '@loginame', which was not supplied.");
        const std::string login = eval_text(args.front());
        add_user(args.size() > 1 ? eval_text(args[1]) : login);
        // This procedure end carries no count.
        out_.procedure_end(static_cast<std::uint16_t>(trancount_ > 0 ? done_inxact : 0), 0, 0);
        return;
    }
    if (name == "SP_ADDTYPE") {
        add_type({k, s.range.last});
        return;
    }
    if (name == "SP_SPROC_COLUMNS") {
        sproc_columns({k, s.range.last});
        return;
    }
    // Only routines of type P are run; a function with the same name falls through to 2812.
    if (const auto proc = find_routine(resolve_table(parts)); proc && proc->type == "P") {
        run_procedure(*proc, {k, s.range.last}, status_variable);
        return;
    }
    throw sql_error(2812, 16, 62, "Could not find stored procedure '" + parts.back() + "'.");
}

void session_impl::exec_showplan(const statement &s)
{
    // The statement itself is not run; the plan rows carry its text as written.
    const std::string text = source_text(s.range);
    // SHOWPLAN_ALL sends one nine-column row: ids 1 and 1, parent 0, NULL operator columns, and
    // Type set to the statement's first keyword in upper case.
    if (showplan_all_) {
        std::vector<column_info> cols{col("StmtText", sql_type::nvarchar, 4000),
                                      col("StmtId", sql_type::int_),
                                      col("NodeId", sql_type::int_),
                                      col("Parent", sql_type::int_),
                                      col("PhysicalOp", sql_type::nvarchar, 128),
                                      col("LogicalOp", sql_type::nvarchar, 128),
                                      col("Argument", sql_type::nvarchar, 4000),
                                      col("EstimateRows", sql_type::real),
                                      col("Type", sql_type::nvarchar, 30)};
        out_.columns(cols);
        out_.row({text,
                  std::int64_t{1},
                  std::int64_t{1},
                  std::int64_t{0},
                  std::monostate{},
                  std::monostate{},
                  std::monostate{},
                  std::monostate{},
                  std::string(to_upper_ascii(tokens_[s.range.first].text))});
        statement_done(0, 1, true);
        return;
    }
    // SHOWPLAN_TEXT sends two one-column result sets, the statement text and then a single
    // Constant Scan step, each with a count of 1.
    out_.columns({col("StmtText", sql_type::nvarchar, 4000)});
    out_.row({text});
    statement_done(0, 1, true);
    out_.columns({col("StmtText", sql_type::nvarchar, 4000)});
    out_.row({std::string("  |--Constant Scan")});
    statement_done(0, 1, true);
}

std::string session_impl::source_text(token_range r) const
{
    // The text runs from the first token's offset up to the start of the token at r.last, which is
    // not included.
    const std::size_t from = tokens_[r.first].offset;
    std::size_t to = tokens_[r.last].offset;
    // Offsets outside the batch text, or in reverse order, give an empty string.
    if (from >= batch_text_.size() || to > batch_text_.size() || to < from)
        return {};
    // Trailing whitespace is trimmed, so "PRINT 1  \n" followed by another statement yields "PRINT
    // 1".
    while (to > from && std::isspace(static_cast<unsigned char>(batch_text_[to - 1])))
        --to;
    return batch_text_.substr(from, to - from);
}

// ---- function host ----

cell session_impl::global_variable(const std::string &n)
{
    // The name arrives upper-cased. Counters come from session state; most other names return
    // fixed values.
    if (n == "@@SPID")
        return std::int64_t{spid_};
    if (n == "@@TRANCOUNT")
        return std::int64_t{trancount_};
    if (n == "@@ROWCOUNT")
        return last_rowcount_;
    if (n == "@@ERROR")
        return std::int64_t{last_error_};
    // @@IDENTITY is NULL until an identity value has been recorded.
    if (n == "@@IDENTITY")
        return last_identity_ ? cell(*last_identity_) : cell(std::monostate{});
    if (n == "@@SERVERNAME")
        return engine_.options().server_name;
    if (n == "@@SERVICENAME")
        return std::string("MSSQLSERVER");
    // The version text ends with SQLite's compile-time version.
    if (n == "@@VERSION")
        return std::string(
            "Microsoft SQL Server 2019 (RTM) - 15.0.2000.5 (X64) \n\tQorvane test server on "
            "SQLite " SQLITE_VERSION "\n");
    if (n == "@@LANGUAGE")
        return std::string("us_english");
    if (n == "@@LANGID")
        return std::int64_t{0};
    if (n == "@@DATEFIRST")
        return std::int64_t{7};
    if (n == "@@MAX_PRECISION")
        return std::int64_t{38};
    if (n == "@@NESTLEVEL" || n == "@@FETCH_STATUS" || n == "@@OPTIONS")
        return std::int64_t{0};
    if (n == "@@TEXTSIZE")
        return std::int64_t{2147483647};
    if (n == "@@LOCK_TIMEOUT")
        return std::int64_t{-1};
    // An unknown @@ name is error 137, state 2.
    throw sql_error(137, 15, 2, "Must declare the scalar variable \"" + n + "\".");
}

cell session_impl::db_name(std::optional<std::int64_t> id)
{
    // With no argument this returns the current database; an unknown id gives NULL.
    if (!id)
        return database_;
    const auto db = engine_.database_by_id(*id);
    return db ? cell(db->name) : cell(std::monostate{});
}

cell session_impl::db_id(std::optional<std::string> name)
{
    // Without a name the current database's id is returned; an unknown name gives NULL.
    const auto db = engine_.find_database(name ? *name : database_);
    return db ? cell(std::int64_t{db->id}) : cell(std::monostate{});
}

cell session_impl::server_property(const std::string &name)
{
    // Property names match case-insensitively, and names not listed give NULL.
    const std::string n = to_upper_ascii(name);
    if (n == "SERVERNAME" || n == "MACHINENAME")
        return engine_.options().server_name;
    if (n == "PRODUCTVERSION")
        return std::string("15.0.2000.5");
    if (n == "PRODUCTLEVEL")
        return std::string("RTM");
    if (n == "EDITION")
        return std::string("Developer Edition (64-bit)");
    if (n == "COLLATION")
        return engine_.options().collation;
    if (n == "ENGINEEDITION")
        return std::int64_t{3};
    if (n == "ISINTEGRATEDSECURITYONLY")
        return std::int64_t{0};
    return std::monostate{};
}

cell session_impl::object_id(const std::string &name)
{
    std::optional<lex_error> err;
    // The name is tokenized with lexing errors ignored, and identifier tokens become name parts.
    const auto toks = tokenize(name, err);
    std::vector<std::string> parts;
    // A dot right after another dot adds an empty part, so 'db..t' becomes {"db", "", "t"}.
    for (const auto &t : toks)
        if (t.kind == token_kind::identifier || t.kind == token_kind::quoted_identifier)
            parts.push_back(t.text);
        else if (t.is_op(".") && !parts.empty()
                 && toks[static_cast<std::size_t>(&t - toks.data()) - 1].is_op("."))
            parts.emplace_back();
    if (parts.empty())
        return std::monostate{};
    // The object must exist as a table, view or index, matched case-insensitively in its schema's
    // sqlite_master, or in main when the schema is empty. The id is then computed by object_id_of
    // from the table name alone.
    try {
        const table_ref t = resolve_table(parts);
        std::string sql
            = "SELECT 1 FROM "
              + (t.schema.empty() ? std::string("main") : translator::quote(t.schema))
              + ".sqlite_master WHERE upper(name) = upper(?) AND type IN ('table','view','index')";
        prepared st = prepare(sql);
        bind_cell(st.get(), 1, t.table);
        if (sqlite3_step(st.get()) != SQLITE_ROW)
            return std::monostate{};
        return std::int64_t{object_id_of(t.table)};
    } catch (const sql_error &) {
        // Any resolution or preparation error yields NULL rather than an error.
        return std::monostate{};
    }
}

cell session_impl::object_name(std::int64_t id)
{
    // Only tables and views in main are scanned, each name passed through object_id_of until one
    // gives the id. Indexes and other databases never match.
    prepared st = prepare("SELECT name FROM main.sqlite_master WHERE type IN ('table','view')");
    while (sqlite3_step(st.get()) == SQLITE_ROW) {
        const std::string n = reinterpret_cast<const char *>(sqlite3_column_text(st.get(), 0));
        if (object_id_of(n) == id)
            return n;
    }
    return std::monostate{};
}

cell session_impl::last_identity()
{
    // This returns the same value as @@IDENTITY.
    return last_identity_ ? cell(*last_identity_) : cell(std::monostate{});
}

} // namespace qts
