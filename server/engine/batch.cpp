/*
 * Turns a batch's token vector into a tree of statements. The constructor pairs every parenthesis
 * first, so later scans can jump over a whole parenthesized group in one step. run then calls
 * parse_statement repeatedly; it chooses a form by the leading keyword. Most forms run up to the
 * next top-level statement keyword (scan_end); USE, BREAK and the transaction statements take
 * fixed tokens, and BEGIN..END and IF/WHILE recurse into their bodies. Every syntax_error thrown
 * on the way is caught in run, so a failed batch has an error and no statements. The token vector
 * must end with an end-kind token, because every loop stops on it.
 */
#include "batch.h"

#include <algorithm>
#include <array>

namespace qts {

namespace {

// Only plain identifiers count, matched by their upper-cased text, so a quoted identifier spelled
// like a keyword never ends a statement.
bool statement_keyword(const token &t)
{
    static constexpr std::array words{"SELECT",   "INSERT",  "UPDATE",    "DELETE",     "CREATE",
                                      "DROP",     "ALTER",   "TRUNCATE",  "USE",        "PRINT",
                                      "DECLARE",  "SET",     "BEGIN",     "COMMIT",     "ROLLBACK",
                                      "SAVE",     "WAITFOR", "RAISERROR", "KILL",       "EXEC",
                                      "EXECUTE",  "IF",      "ELSE",      "WHILE",      "BREAK",
                                      "CONTINUE", "RETURN",  "END",       "GOTO",       "GRANT",
                                      "REVOKE",   "DENY",    "DBCC",      "CHECKPOINT", "WITH"};
    return t.kind == token_kind::identifier
           && std::find(words.begin(), words.end(), t.upper) != words.end();
}

class parser
{
public:
    explicit parser(const std::vector<token> &toks)
        : toks_(toks)
        , match_(toks.size(), 0)
    {
        // match_ maps each "(" index to the index of its ")"; entries for other tokens stay 0.
        // Only the first imbalance is kept: a stray ")" stops the scan at once, and a "(" left
        // open points at the last token, which syntax_error_at walks back from to a real token.
        std::vector<std::size_t> stack;
        for (std::size_t i = 0; i < toks_.size(); ++i) {
            if (toks_[i].is_op("(")) {
                stack.push_back(i);
            } else if (toks_[i].is_op(")")) {
                if (stack.empty()) {
                    unbalanced_ = i;
                    break;
                }
                match_[stack.back()] = i;
                stack.pop_back();
            }
        }
        if (!stack.empty() && !unbalanced_)
            unbalanced_ = toks_.size() - 1;
    }

    parsed_batch run()
    {
        // Each statement is parsed from where the last one stopped, e.g. "select 1 select 2" gives
        // two statements. Only the first one may be an implicit EXEC.
        parsed_batch out;
        try {
            if (unbalanced_)
                throw syntax_error_at(toks_, *unbalanced_);
            std::size_t i = 0;
            while (true) {
                skip_semicolons(i);
                if (at_end(i))
                    break;
                // END or ELSE at the top level has no BEGIN or IF to close, so it is an error.
                if (toks_[i].is("END") || toks_[i].is("ELSE"))
                    throw syntax_error_at(toks_, i);
                out.statements.push_back(parse_statement(i, out.statements.empty()));
            }
        } catch (const syntax_error &e) {
            // Clearing the statements means a batch with any syntax error runs none of them.
            out.error = e;
            out.statements.clear();
        }
        return out;
    }

private:
    // The final end token makes this the bound for every scan, so an index never has to be checked
    // against the vector's size.
    bool at_end(std::size_t i) const { return toks_[i].kind == token_kind::end; }

    void skip_semicolons(std::size_t &i) const
    {
        while (toks_[i].is_op(";"))
            ++i;
    }

    statement make(stmt_kind kind, std::size_t first, std::size_t last) const
    {
        // range is half-open: last is the index of the first token not in the statement, which is
        // usually the keyword of the next statement or a ';'.
        statement s;
        s.kind = kind;
        s.range = {first, last};
        s.line = toks_[first].line;
        return s;
    }

    // End of a statement that runs until the next statement keyword at the top level.
    std::size_t scan_end(std::size_t first, stmt_kind kind) const
    {
        // Scanning starts after the leading keyword so that keyword never ends its own statement.
        // The returned index is excluded from the range, and a ';' is left for run or a block to
        // skip. CASE..END depth is counted so that the END of a CASE is not taken for a block's
        // END.
        std::size_t i = first + 1;
        int case_depth = 0;
        bool values_seen = false;
        bool select_seen = kind == stmt_kind::select;
        bool set_seen = false;
        bool with_prefix = toks_[first].is("WITH");
        for (; !at_end(i); ++i) {
            const token &t = toks_[i];
            if (t.is_op("(")) {
                // Jumps to the matching ")"; the loop's increment then moves past it, so nothing
                // inside the parentheses can end the statement.
                i = match_[i];
                continue;
            }
            if (t.is_op(";"))
                break;
            if (t.is("CASE")) {
                ++case_depth;
                continue;
            }
            if (t.is("END") && case_depth > 0) {
                --case_depth;
                continue;
            }
            if (t.is("VALUES"))
                values_seen = true;
            if (!statement_keyword(t) || case_depth > 0)
                continue;
            const token &prev = toks_[i - 1];
            // A WITH never ends a statement. When a statement opens with WITH, the first SELECT,
            // INSERT, UPDATE or DELETE after it is that statement's own body, not a new statement.
            if (t.is("WITH"))
                continue;
            if (with_prefix
                && (t.is("SELECT") || t.is("INSERT") || t.is("UPDATE") || t.is("DELETE"))) {
                with_prefix = false;
                select_seen = t.is("SELECT");
                set_seen = false;
                continue;
            }
            // A SELECT after UNION, ALL, EXCEPT or INTERSECT continues the same query.
            if (t.is("SELECT")
                && (prev.is("UNION") || prev.is("ALL") || prev.is("EXCEPT") || prev.is("INTERSECT")))
                continue;
            // The first SELECT, EXEC or EXECUTE before any VALUES is the row source of an INSERT.
            // A later one starts a new statement, e.g. "insert t select 1 select 2" ends at the
            // second SELECT.
            if (kind == stmt_kind::insert && !values_seen && !select_seen
                && (t.is("SELECT") || t.is("EXEC") || t.is("EXECUTE"))) {
                select_seen = true;
                continue;
            }
            // An UPDATE's first SET is its own clause; a second SET starts a new statement.
            if (kind == stmt_kind::update && t.is("SET") && !set_seen) {
                set_seen = true;
                continue;
            }
            // DELETE or UPDATE after ON, and SET after those, as in "on delete set null", belong
            // to a referential action and do not end the statement.
            if ((t.is("DELETE") || t.is("UPDATE")) && prev.is("ON"))
                continue;
            if (t.is("SET") && (prev.is("DELETE") || prev.is("UPDATE")))
                continue;
            if (t.is("DEFAULT") || t.is("NULL"))
                continue;
            break;
        }
        return i;
    }

    statement simple(std::size_t &i, stmt_kind kind)
    {
        const std::size_t first = i;
        i = scan_end(first, kind);
        return make(kind, first, i);
    }

    // COMMIT / ROLLBACK [TRAN | TRANSACTION | WORK] [name]
    statement transaction_statement(std::size_t &i, stmt_kind kind)
    {
        // Consumes the keyword, then an optional TRAN/TRANSACTION/WORK. A name is taken only when
        // it is a variable, a quoted identifier, or an identifier that is neither a statement
        // keyword nor reserved, so "commit select 1" keeps SELECT for the next statement.
        const std::size_t first = i++;
        if (toks_[i].is("TRAN") || toks_[i].is("TRANSACTION") || toks_[i].is("WORK"))
            ++i;
        if ((toks_[i].kind == token_kind::identifier && !statement_keyword(toks_[i])
             && !is_reserved_keyword(toks_[i].upper))
            || toks_[i].kind == token_kind::quoted_identifier
            || toks_[i].kind == token_kind::variable)
            ++i;
        return make(kind, first, i);
    }

    // IF / WHILE: the condition runs until the statement it guards.
    token_range condition(std::size_t &i)
    {
        // The condition runs to the first top-level statement keyword other than WITH; parentheses
        // and CASE..END are skipped whole. An empty condition, or one that reaches the end with no
        // statement to guard, reports the token before the end.
        const std::size_t first = i;
        int case_depth = 0;
        for (; !at_end(i); ++i) {
            const token &t = toks_[i];
            if (t.is_op("(")) {
                i = match_[i];
                continue;
            }
            if (t.is("CASE"))
                ++case_depth;
            else if (t.is("END") && case_depth > 0)
                --case_depth;
            else if (case_depth == 0 && statement_keyword(t) && !t.is("WITH"))
                break;
        }
        if (i == first || at_end(i))
            throw syntax_error_at(toks_, i == first ? i : i - 1);
        return {first, i};
    }

    statement parse_statement(std::size_t &i, bool first_in_batch)
    {
        // A leading "(" is read as a query, like SELECT and WITH.
        skip_semicolons(i);
        if (at_end(i))
            throw syntax_error_at(toks_, i > 0 ? i - 1 : i);
        const std::size_t first = i;
        const token &t = toks_[i];
        if (t.is("SELECT") || t.is("WITH") || t.is_op("("))
            return simple(i, stmt_kind::select);
        if (t.is("INSERT"))
            return simple(i, stmt_kind::insert);
        if (t.is("UPDATE"))
            return simple(i, stmt_kind::update);
        if (t.is("DELETE"))
            return simple(i, stmt_kind::delete_);
        if (t.is("TRUNCATE"))
            return simple(i, stmt_kind::truncate);
        if (t.is("DROP"))
            return simple(i, stmt_kind::drop);
        if (t.is("ALTER"))
            return simple(i, stmt_kind::alter_table);
        if (t.is("CREATE")) {
            // UNIQUE, CLUSTERED and NONCLUSTERED are skipped to find the object kind, e.g. "create
            // unique clustered index" becomes create_index.
            std::size_t k = i + 1;
            while (toks_[k].is("UNIQUE") || toks_[k].is("CLUSTERED") || toks_[k].is("NONCLUSTERED"))
                ++k;
            const token &what = toks_[k];
            if (what.is("TABLE"))
                return simple(i, stmt_kind::create_table);
            if (what.is("INDEX"))
                return simple(i, stmt_kind::create_index);
            if (what.is("DATABASE"))
                return simple(i, stmt_kind::create_database);
            // These definitions take every token up to the end of the batch, so nothing after them
            // in the batch becomes a separate statement.
            if (what.is("VIEW") || what.is("PROC") || what.is("PROCEDURE") || what.is("FUNCTION")
                || what.is("TRIGGER") || what.is("DEFAULT") || what.is("RULE")) {
                // These take the rest of the batch.
                std::size_t end = i;
                while (!at_end(end))
                    ++end;
                i = end;
                return make(what.is("VIEW") ? stmt_kind::create_view : stmt_kind::create_routine,
                            first,
                            end);
            }
            if (what.is("TYPE") || what.is("STATISTICS") || what.is("SCHEMA"))
                return simple(i, stmt_kind::create_routine);
            throw syntax_error_at(toks_, k);
        }
        // USE takes exactly one name token, plain or quoted; anything else is an error at that
        // token.
        if (t.is("USE")) {
            ++i;
            if (toks_[i].kind != token_kind::identifier
                && toks_[i].kind != token_kind::quoted_identifier)
                throw syntax_error_at(toks_, i);
            ++i;
            return make(stmt_kind::use, first, i);
        }
        if (t.is("PRINT"))
            return simple(i, stmt_kind::print);
        if (t.is("DECLARE"))
            return simple(i, stmt_kind::declare);
        // SET followed by a variable assigns to it; any other SET is an option.
        if (t.is("SET")) {
            if (toks_[i + 1].kind == token_kind::variable)
                return simple(i, stmt_kind::set_variable);
            return simple(i, stmt_kind::set_option);
        }
        if (t.is("BEGIN")) {
            // BEGIN DISTRIBUTED TRAN is parsed like BEGIN TRAN once DISTRIBUTED is stepped over.
            if (toks_[i + 1].is("TRAN") || toks_[i + 1].is("TRANSACTION")
                || toks_[i + 1].is("DISTRIBUTED")) {
                if (toks_[i + 1].is("DISTRIBUTED"))
                    ++i;
                return transaction_statement(i, stmt_kind::begin_tran);
            }
            // TRY and CATCH blocks are rejected with an error at that word.
            if (toks_[i + 1].is("TRY") || toks_[i + 1].is("CATCH"))
                throw syntax_error_at(toks_, i + 1);
            // A block collects statements until its END. Reaching the end of the batch first is an
            // error at the last real token, and an ELSE directly inside the block is an error. The
            // range grows to include END.
            ++i;
            statement block = make(stmt_kind::block, first, first + 1);
            while (true) {
                skip_semicolons(i);
                if (at_end(i))
                    throw syntax_error_at(toks_, i - 1);
                if (toks_[i].is("END"))
                    break;
                if (toks_[i].is("ELSE"))
                    throw syntax_error_at(toks_, i);
                block.body.push_back(parse_statement(i, false));
            }
            ++i;
            block.range.last = i;
            return block;
        }
        if (t.is("COMMIT"))
            return transaction_statement(i, stmt_kind::commit);
        if (t.is("ROLLBACK"))
            return transaction_statement(i, stmt_kind::rollback);
        if (t.is("SAVE"))
            return transaction_statement(i, stmt_kind::save_tran);
        if (t.is("WAITFOR"))
            return simple(i, stmt_kind::waitfor);
        if (t.is("RAISERROR"))
            return simple(i, stmt_kind::raiserror);
        if (t.is("KILL"))
            return simple(i, stmt_kind::kill);
        if (t.is("EXEC") || t.is("EXECUTE"))
            return simple(i, stmt_kind::exec);
        if (t.is("IF") || t.is("WHILE")) {
            const bool is_if = t.is("IF");
            ++i;
            statement s = make(is_if ? stmt_kind::if_ : stmt_kind::while_, first, first + 1);
            s.condition = condition(i);
            // The guarded statement is a single statement; a body of several needs BEGIN..END.
            s.body.push_back(parse_statement(i, false));
            if (is_if) {
                // ELSE is looked for past semicolons using a copy of the index, so when there is
                // no ELSE the semicolons are left for the caller to skip. The range then ends
                // after the else branch.
                std::size_t k = i;
                skip_semicolons(k);
                if (toks_[k].is("ELSE")) {
                    i = k + 1;
                    s.body.push_back(parse_statement(i, false));
                }
            }
            s.range.last = i;
            return s;
        }
        // BREAK and CONTINUE are a single token each.
        if (t.is("BREAK") || t.is("CONTINUE")) {
            ++i;
            return make(t.is("BREAK") ? stmt_kind::break_ : stmt_kind::continue_, first, i);
        }
        if (t.is("RETURN"))
            return simple(i, stmt_kind::return_);
        // The implicit EXEC applies only to the first statement, e.g. a batch that is just "sp_who
        // 1"; later it is a syntax error.
        if (first_in_batch
            && (t.kind == token_kind::quoted_identifier
                || (t.kind == token_kind::identifier && !is_reserved_keyword(t.upper)))) {
            // A batch may start with a procedure name and its arguments: an implicit EXEC.
            return simple(i, stmt_kind::exec);
        }
        throw syntax_error_at(toks_, i);
    }

    // The parser holds a reference, so the vector must outlive it; parse_batch creates and uses
    // the parser in one expression.
    const std::vector<token> &toks_;
    std::vector<std::size_t> match_;
    std::optional<std::size_t> unbalanced_;
};

} // namespace

syntax_error syntax_error_at(const std::vector<token> &tokens, std::size_t i)
{
    // An index past the vector is clamped to the last token. The loop then steps back over end
    // tokens so the message names real text, unless the end token is the only token.
    if (i >= tokens.size())
        i = tokens.size() - 1;
    while (i > 0 && tokens[i].kind == token_kind::end)
        --i;
    const token *t = &tokens[i];
    syntax_error e;
    e.line = t->line;
    // Reserved keywords get 156 and the "the keyword" wording; every other token gets 102 with its
    // text.
    if (t->kind == token_kind::identifier && is_reserved_keyword(t->upper)) {
        e.number = 156;
        e.text = "Incorrect syntax near the keyword '" + t->text + "'.";
    } else {
        std::string shown = t->text;
        if (t->kind == token_kind::string)
            shown = t->text;
        e.number = 102;
        e.text = "Incorrect syntax near '" + shown + "'.";
    }
    return e;
}

parsed_batch parse_batch(const std::vector<token> &tokens)
{
    return parser(tokens).run();
}

} // namespace qts
