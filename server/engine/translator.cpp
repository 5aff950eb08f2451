/*
 * Rewrites T-SQL expressions and statement fragments, given as token ranges, into SQLite SQL text,
 * and separately works out the T-SQL type an expression would have. The constructor pairs every
 * parenthesis once, and all later steps jump over groups through that table. sql() walks a range
 * piece by piece: it removes TOP, table hints and COLLATE names, turns LIKE into a function call,
 * and hands each operand to additive(), multiplicative(), unary() and primary(), which recurse
 * back into sql() for groups, CASE bodies and call arguments. Names go to the resolver callback,
 * and T-SQL functions are renamed through function_map(). infer_type() reads the same tokens, with
 * a type_environment supplying variable and column types.
 */
#include "translator.h"

#include <algorithm>
#include <array>
#include <map>

#include "sql_types.h"

namespace qts {

namespace {

// Words T-SQL does not reserve that SQLite's grammar needs to see unquoted.
bool soft_keyword(std::string_view upper)
{
    // When one of these appears as a bare word, primary() writes it in upper case instead of
    // resolving it. operand_start() treats it as an operand only when a ( follows, so ROWS in a
    // window frame passes through as a keyword while REPLACE(...) still becomes a call.
    static constexpr std::array words{"PARTITION", "ROWS",      "RANGE",    "UNBOUNDED",
                                      "PRECEDING", "FOLLOWING", "ROW",      "NO",
                                      "ACTION",    "FIRST",     "LAST",     "NULLS",
                                      "OFFSET",    "NEXT",      "ONLY",     "TIES",
                                      "ISNULL",    "NOTNULL",   "CONFLICT", "REPLACE",
                                      "ABORT",     "FAIL",      "IGNORE",   "AUTOINCREMENT",
                                      "FILTER",    "GROUPS",    "EXCLUDE",  "OTHERS",
                                      "WITHOUT",   "ROWID"};
    return std::find(words.begin(), words.end(), upper) != words.end();
}

bool function_keyword(std::string_view upper)
{
    // Keyword-like names that are also function names. operand_start() and primary() treat them as
    // calls only when a ( follows, so LEFT JOIN stays a keyword while LEFT(s, 2) becomes a call.
    return upper == "LEFT" || upper == "RIGHT" || upper == "CONVERT" || upper == "COALESCE"
           || upper == "NULLIF" || upper == "USER_NAME";
}

bool table_hint(std::string_view upper)
{
    // Names that sql() drops, together with their parentheses, when they open a WITH (...) group
    // or stand alone in parentheses after a table.
    return upper == "NOLOCK" || upper == "READUNCOMMITTED" || upper == "UPDLOCK"
           || upper == "ROWLOCK" || upper == "HOLDLOCK" || upper == "TABLOCK" || upper == "TABLOCKX"
           || upper == "READPAST" || upper == "XLOCK" || upper == "PAGLOCK" || upper == "INDEX"
           || upper == "NOEXPAND" || upper == "SERIALIZABLE" || upper == "READCOMMITTED"
           || upper == "REPEATABLEREAD";
}

// Maps an upper-case T-SQL function name to the name written into the SQLite SQL. The qts_ names
// are functions the SQLite connection has to provide. A name missing from this map is written
// unchanged by call().
const std::map<std::string, std::string, std::less<>> &function_map()
{
    static const std::map<std::string, std::string, std::less<>>
        m{{"ISNULL", "ifnull"},
          {"LEN", "qts_len"},
          {"DATALENGTH", "qts_datalength"},
          {"SUBSTRING", "qts_substring"},
          {"CHARINDEX", "qts_charindex"},
          {"PATINDEX", "qts_patindex"},
          {"LEFT", "qts_left"},
          {"RIGHT", "qts_right"},
          {"REPLICATE", "qts_replicate"},
          {"SPACE", "qts_space"},
          {"REVERSE", "qts_reverse"},
          {"STUFF", "qts_stuff"},
          {"STR", "qts_str"},
          {"CHAR", "qts_char"},
          {"NCHAR", "qts_char"},
          {"ASCII", "unicode"},
          {"UNICODE", "unicode"},
          {"LTRIM", "ltrim"},
          {"RTRIM", "rtrim"},
          {"UPPER", "upper"},
          {"LOWER", "lower"},
          {"REPLACE", "qts_replace"},
          {"QUOTENAME", "qts_quotename"},
          {"GETDATE", "qts_getdate"},
          {"SYSDATETIME", "qts_getdate"},
          {"GETUTCDATE", "qts_getutcdate"},
          {"SYSUTCDATETIME", "qts_getutcdate"},
          {"ABS", "abs"},
          {"ROUND", "qts_round"},
          {"FLOOR", "qts_floor"},
          {"CEILING", "qts_ceiling"},
          {"POWER", "qts_power"},
          {"SQRT", "qts_sqrt"},
          {"SQUARE", "qts_square"},
          {"SIGN", "qts_sign"},
          {"PI", "qts_pi"},
          {"RAND", "qts_rand"},
          {"EXP", "qts_exp"},
          {"LOG", "qts_log"},
          {"LOG10", "qts_log10"},
          {"NEWID", "qts_newid"},
          {"DB_NAME", "qts_db_name"},
          {"DB_ID", "qts_db_id"},
          {"SUSER_SNAME", "qts_login_name"},
          {"SUSER_NAME", "qts_login_name"},
          {"USER_NAME", "qts_user_name"},
          {"APP_NAME", "qts_app_name"},
          {"HOST_NAME", "qts_host_name"},
          {"SERVERPROPERTY", "qts_serverproperty"},
          {"OBJECT_ID", "qts_object_id"},
          {"OBJECT_NAME", "qts_object_name"},
          {"SCOPE_IDENTITY", "qts_identity"},
          {"IDENT_CURRENT", "qts_ident_current"},
          {"ISNUMERIC", "qts_isnumeric"},
          {"ISDATE", "qts_isdate"},
          {"COUNT_BIG", "count"},
          {"CONCAT", "qts_concat"},
          {"IIF", "iif"},
          {"OBJECTPROPERTY", "qts_objectproperty"},
          {"INDEXPROPERTY", "qts_indexproperty"},
          {"ERROR_MESSAGE", "qts_null"},
          {"ERROR_NUMBER", "qts_null"}};
    return m;
}

} // namespace

// match_ pairs each ( with its ) and back in one stack pass; for ( a ( b ) ) at 0..5 it pairs 2
// with 4 and 0 with 5. Entries start at the last index, so a jump from an unclosed ( lands on the
// last token, and a ) with no opener keeps that default.
translator::translator(const std::vector<token> &tokens, name_resolver resolver)
    : toks_(tokens)
    , resolve_(std::move(resolver))
    , match_(tokens.size(), tokens.empty() ? 0 : tokens.size() - 1)
{
    std::vector<std::size_t> stack;
    for (std::size_t i = 0; i < toks_.size(); ++i) {
        if (toks_[i].is_op("(")) {
            stack.push_back(i);
        } else if (toks_[i].is_op(")") && !stack.empty()) {
            match_[stack.back()] = i;
            match_[i] = stack.back();
            stack.pop_back();
        }
    }
}

// Doubles every embedded double quote, so a"b becomes "a""b".
std::string translator::quote(const std::string &identifier)
{
    std::string r = "\"";
    for (const char c : identifier) {
        if (c == '"')
            r += '"';
        r += c;
    }
    return r + "\"";
}

// Doubles every single quote, so it's becomes 'it''s'.
std::string translator::literal(const std::string &text)
{
    std::string r = "'";
    for (const char c : text) {
        if (c == '\'')
            r += '\'';
        r += c;
    }
    return r + "'";
}

// Splits at commas outside parentheses, jumping over each group through match_, clamped to the
// range end. An empty range gives no parts, "a" gives one, and "a ," gives two, the last one
// empty. So f() has no arguments, while f(a, g(b, c)) has two.
std::vector<token_range> translator::split_commas(token_range r) const
{
    std::vector<token_range> parts;
    std::size_t start = r.first;
    for (std::size_t i = r.first; i < r.last; ++i) {
        if (toks_[i].is_op("(")) {
            i = std::min(match_[i], r.last);
        } else if (toks_[i].is_op(",")) {
            parts.push_back({start, i});
            start = i + 1;
        }
    }
    if (start < r.last || !parts.empty())
        parts.push_back({start, r.last});
    return parts;
}

// Returns the index of the first plain identifier equal to kw outside parentheses, or r.last when
// there is none, so callers must compare the result against r.last. kw must be upper case.
std::size_t translator::find_keyword(token_range r, std::string_view kw) const
{
    for (std::size_t i = r.first; i < r.last; ++i) {
        if (toks_[i].is_op("("))
            i = std::min(match_[i], r.last);
        else if (toks_[i].is(kw))
            return i;
    }
    return r.last;
}

// Reads one type name starting at i and moves i past it. It takes the first token's text, then any
// PRECISION, VARYING or CHARACTER words after it joined with spaces, then a parenthesised argument
// list copied token by token without spaces, so decimal ( 12 , 2 ) gives decimal(12,2). The text
// keeps its written case; at or past end the result is empty.
std::string translator::type_spec(std::size_t &i, std::size_t end) const
{
    if (i >= end)
        return {};
    std::string s = toks_[i].text;
    ++i;
    while (i < end && toks_[i].kind == token_kind::identifier
           && (toks_[i].upper == "PRECISION" || toks_[i].upper == "VARYING"
               || toks_[i].upper == "CHARACTER"))
        s += " " + toks_[i++].text;
    if (i < end && toks_[i].is_op("(")) {
        const std::size_t c = match_[i];
        s += "(";
        for (std::size_t k = i + 1; k < c; ++k)
            s += toks_[k].text;
        s += ")";
        i = c + 1;
    }
    return s;
}

// Reads a dotted name starting at i, whatever the first token is. An omitted part gives an empty
// string, so a..b reads as a, empty, b. A trailing .* adds "*" and ends the name.
std::vector<std::string> translator::name_parts(std::size_t &i, std::size_t end) const
{
    std::vector<std::string> parts;
    parts.push_back(toks_[i].text);
    ++i;
    while (i < end && toks_[i].is_op(".")) {
        ++i;
        if (i < end && toks_[i].is_op(".")) {
            parts.emplace_back();
            continue;
        }
        if (i < end && toks_[i].is_op("*")) {
            parts.emplace_back("*");
            ++i;
            break;
        }
        if (i < end
            && (toks_[i].kind == token_kind::identifier
                || toks_[i].kind == token_kind::quoted_identifier)) {
            parts.push_back(toks_[i].text);
            ++i;
            continue;
        }
        break;
    }
    return parts;
}

// Decides whether the token at i can begin an operand, so sql() hands it to additive(); additive()
// and multiplicative() also use it to see whether an operator has a right side. Non-reserved
// identifiers count unless they are soft keywords without a following (. Among reserved words,
// only NULL, CASE, the niladic user and time words, and function keywords before ( count.
bool translator::operand_start(std::size_t i, std::size_t end) const
{
    if (i >= end)
        return false;
    const token &t = toks_[i];
    switch (t.kind) {
    case token_kind::number:
    case token_kind::string:
    case token_kind::binary:
    case token_kind::variable:
    case token_kind::global_variable:
    case token_kind::quoted_identifier:
        return true;
    case token_kind::identifier:
        if (!is_reserved_keyword(t.upper))
            return !soft_keyword(t.upper) || (i + 1 < end && toks_[i + 1].is_op("("));
        if (t.upper == "NULL" || t.upper == "CASE" || t.upper == "CURRENT_TIMESTAMP"
            || t.upper == "CURRENT_USER" || t.upper == "SESSION_USER" || t.upper == "SYSTEM_USER"
            || t.upper == "USER")
            return true;
        return function_keyword(t.upper) && i + 1 < end && toks_[i + 1].is_op("(");
    case token_kind::op:
        return t.text == "(" || t.text == "-" || t.text == "+" || t.text == "~";
    default:
        return false;
    }
}

// Walks the range left to right, collecting pieces that are joined with single spaces, and stops
// early at an end token. Operands are parsed whole by additive(); other operators and keywords are
// copied one token at a time, keywords in upper case.
std::string translator::sql(token_range r)
{
    std::vector<std::string> pieces;
    std::optional<std::string> limit;
    std::size_t i = r.first;
    while (i < r.last && toks_[i].kind != token_kind::end) {
        const token &t = toks_[i];
        // TOP n is removed where it stands and written as LIMIT n at the end of this range's text,
        // so SELECT TOP 5 * FROM t gives SELECT * FROM t LIMIT 5, with t as the resolver writes
        // it. PERCENT and WITH TIES are dropped, and a second TOP in the same range replaces the
        // first one's count.
        if (t.is("TOP")) {
            ++i;
            std::string n;
            if (i < r.last && toks_[i].is_op("(")) {
                const std::size_t c = match_[i];
                n = "(" + sql({i + 1, c}) + ")";
                i = c + 1;
            } else if (i < r.last) {
                // A variable count is upper-cased the same way primary() writes variables, so both
                // spellings name the same thing.
                n = toks_[i].kind == token_kind::variable ? toks_[i].upper : toks_[i].text;
                ++i;
            }
            if (i < r.last && toks_[i].is("PERCENT"))
                ++i;
            if (i + 1 < r.last && toks_[i].is("WITH") && toks_[i + 1].is("TIES"))
                i += 2;
            limit = n;
            continue;
        }
        // A collation name containing _CS or _BIN, in any case, becomes COLLATE BINARY, and any
        // other becomes COLLATE NOCASE; SQL_Latin1_General_CP1_CI_AS, for example, gives NOCASE.
        if (t.is("COLLATE") && i + 1 < r.last) {
            const std::string name = to_upper_ascii(toks_[i + 1].text);
            pieces.emplace_back(name.find("_CS") != std::string::npos
                                        || name.find("_BIN") != std::string::npos
                                    ? "COLLATE BINARY"
                                    : "COLLATE NOCASE");
            i += 2;
            continue;
        }
        // WITH (NOLOCK) and similar groups are skipped whole, judged only by the first word inside
        // the parentheses.
        if (t.is("WITH") && i + 2 < r.last && toks_[i + 1].is_op("(")
            && table_hint(toks_[i + 2].upper)) {
            i = match_[i + 1] + 1;
            continue;
        }
        // A bare hint such as (NOLOCK) after a table is dropped only when it is a single
        // identifier alone in its parentheses and something has already been emitted. A group like
        // (NOLOCK, INDEX(x)) does not match here.
        if (t.is_op("(") && i + 1 < r.last && table_hint(toks_[i + 1].upper) && !pieces.empty()
            && toks_[i + 1].kind == token_kind::identifier
            && toks_[match_[i] - 1].kind == token_kind::identifier && match_[i] == i + 2) {
            i = match_[i] + 1;
            continue;
        }
        // LIKE becomes qts_like(left, pattern) or qts_like(left, pattern, escape), with NOT in
        // front for NOT LIKE. The left side is the last piece already emitted, which is the whole
        // operand additive() built. The pattern is read with additive() too, so name LIKE 'A' + @s
        // takes the whole concatenation as the pattern. Nothing before LIKE gives an empty left
        // argument.
        if (t.is("LIKE") || (t.is("NOT") && i + 1 < r.last && toks_[i + 1].is("LIKE"))) {
            const bool negate = t.is("NOT");
            i += negate ? 2 : 1;
            std::string pattern = additive(i, r.last);
            std::string escape;
            if (i < r.last && toks_[i].is("ESCAPE")) {
                ++i;
                escape = ", " + additive(i, r.last);
            }
            std::string lhs;
            if (!pieces.empty()) {
                lhs = std::move(pieces.back());
                pieces.pop_back();
            }
            pieces.push_back(std::string(negate ? "NOT " : "") + "qts_like(" + lhs + ", " + pattern
                             + escape + ")");
            continue;
        }
        // An operand is consumed together with any arithmetic that follows it, so 1 + 2 * 3
        // becomes one piece.
        if (operand_start(i, r.last)) {
            pieces.push_back(additive(i, r.last));
            continue;
        }
        if (t.kind == token_kind::op) {
            // !< and !> are rewritten as >= and <=; every other operator, such as = or <>, is
            // copied as written.
            if (t.text == "!<")
                pieces.emplace_back(">=");
            else if (t.text == "!>")
                pieces.emplace_back("<=");
            else
                pieces.push_back(t.text);
        } else if (t.kind == token_kind::identifier) {
            pieces.push_back(t.upper);
        } else {
            pieces.push_back(t.text);
        }
        ++i;
    }
    std::string out;
    for (const auto &p : pieces) {
        if (!out.empty())
            out += ' ';
        out += p;
    }
    // Appended after everything else in this range, so a TOP inside a parenthesised subquery stays
    // with the text sql() built for that group.
    if (limit)
        out += " LIMIT " + *limit;
    return out;
}

// Builds a left-associative chain of + and - over multiplicative() operands. + becomes a qts_add
// call while - stays SQLite's operator, so 1 + 2 - 3 gives qts_add(1, 2) - 3 and 1 + 2 + 3 gives
// qts_add(qts_add(1, 2), 3). When no operand follows the operator, the operator is emitted bare
// and the rest of the range is left to sql().
std::string translator::additive(std::size_t &i, std::size_t end)
{
    std::string s = multiplicative(i, end);
    while (i < end && (toks_[i].is_op("+") || toks_[i].is_op("-"))) {
        const bool plus = toks_[i].is_op("+");
        ++i;
        if (!operand_start(i, end))
            return s + (plus ? " +" : " -");
        const std::string rhs = multiplicative(i, end);
        s = plus ? "qts_add(" + s + ", " + rhs + ")" : s + " - " + rhs;
    }
    return s;
}

// Binds tighter than + and - because additive() calls it for each operand. * stays native, while /
// and % wrap the right operand in qts_nz, so 6 / 2 gives 6 / qts_nz(2) and a * b / c gives a * b /
// qts_nz(c).
std::string translator::multiplicative(std::size_t &i, std::size_t end)
{
    std::string s = unary(i, end);
    while (i < end && (toks_[i].is_op("*") || toks_[i].is_op("/") || toks_[i].is_op("%"))) {
        const std::string op = toks_[i].text;
        ++i;
        if (!operand_start(i, end))
            return s + " " + op;
        const std::string rhs = unary(i, end);
        s = op == "*" ? s + " * " + rhs : s + " " + op + " qts_nz(" + rhs + ")";
    }
    return s;
}

std::string translator::number_literal(const token &t, bool negative)
{
    // Beyond a double's 15 digits an exact literal travels as text; CAST and CONVERT to
    // decimal and money read it digit by digit.
    std::size_t digits = 0;
    // Counts digits from the first non-zero one onward, fraction included: 0.000123 has 3, and
    // 12345678901234567 has 17, so it is sent as the text '12345678901234567'. A number with an
    // exponent is never quoted.
    bool significant = false;
    for (const char c : t.text) {
        significant = significant || (c >= '1' && c <= '9');
        digits += significant && c >= '0' && c <= '9';
    }
    const std::string text = (negative ? "-" : "") + t.text;
    if (digits > 15 && t.text.find_first_of("eE") == std::string::npos)
        return literal(text);
    // A negative literal is parenthesised, so unary() writing a minus right before it gives -(-5)
    // and never --, which SQLite reads as the start of a comment.
    return negative ? "(" + text + ")" : text;
}

std::string translator::unary(std::size_t &i, std::size_t end)
{
    // A minus right before a number folds into one negative literal, so the digit count and
    // quoting in number_literal() see the sign.
    if (toks_[i].is_op("-") && i + 1 < end && toks_[i + 1].kind == token_kind::number) {
        i += 2;
        return number_literal(toks_[i - 1], true);
    }
    // Other prefix operators apply to the unary expression after them; at the end of the range the
    // operator alone is returned.
    if (toks_[i].is_op("-") || toks_[i].is_op("+") || toks_[i].is_op("~")) {
        const std::string op = toks_[i].text;
        ++i;
        if (i >= end)
            return op;
        return op + unary(i, end);
    }
    return primary(i, end);
}

// Emits one operand and moves i past it: a literal, a variable, a parenthesised group, a keyword,
// a CASE expression, a call, or a name passed to the resolver.
std::string translator::primary(std::size_t &i, std::size_t end)
{
    const token &t = toks_[i];
    switch (t.kind) {
    case token_kind::number:
        ++i;
        return number_literal(t, false);
    case token_kind::string:
        ++i;
        return literal(t.text);
    case token_kind::binary: {
        ++i;
        // The 0x prefix is dropped and an odd digit count gets a leading zero, since SQLite's
        // X'..' needs whole bytes: 0xABC gives X'0ABC', and 0x alone gives X''.
        std::string hex = t.text.substr(2);
        if (hex.size() % 2 != 0)
            hex.insert(hex.begin(), '0');
        return "X'" + hex + "'";
    }
    case token_kind::variable:
        ++i;
        // Variables are written upper-cased under their @ name, so @Total and @TOTAL come out the
        // same.
        return to_upper_ascii(t.text);
    case token_kind::global_variable:
        ++i;
        // Globals become a qts_global call with the upper-case name, for example
        // qts_global('@@ROWCOUNT').
        return "qts_global('" + t.upper + "')";
    case token_kind::op:
        if (t.is_op("(")) {
            const std::size_t c = match_[i];
            i = c + 1;
            // i has already moved past the group, so the group's start is recovered from t's
            // address. The inside is translated by sql() on its own, with its own TOP and LIKE
            // handling.
            return "(" + sql({static_cast<std::size_t>(&t - toks_.data()) + 1, c}) + ")";
        }
        ++i;
        return t.text;
    default:
        break;
    }
    // Handles a reserved word that is not a function keyword followed by (: CASE, the niladic
    // names, or any other keyword, which is written in upper case, such as NULL.
    if (t.kind == token_kind::identifier && is_reserved_keyword(t.upper)
        && !(function_keyword(t.upper) && i + 1 < end && toks_[i + 1].is_op("("))) {
        ++i;
        if (t.upper == "CASE") {
            const std::size_t start = i;
            int depth = 1;
            std::size_t j = i;
            // Finds the END that closes this CASE, counting nested CASE words and jumping over
            // parenthesised groups. Without one, j reaches end and the whole rest of the range
            // becomes the body.
            for (; j < end; ++j) {
                if (toks_[j].is_op("("))
                    j = match_[j];
                else if (toks_[j].is("CASE"))
                    ++depth;
                else if (toks_[j].is("END") && --depth == 0)
                    break;
            }
            i = std::min(j + 1, end);
            return "CASE " + sql({start, j}) + " END";
        }
        // CURRENT_TIMESTAMP becomes qts_getdate(), SYSTEM_USER becomes qts_login_name(), and
        // CURRENT_USER, SESSION_USER and USER become qts_user_name().
        if (t.upper == "CURRENT_TIMESTAMP")
            return "qts_getdate()";
        if (t.upper == "SYSTEM_USER")
            return "qts_login_name()";
        if (t.upper == "CURRENT_USER" || t.upper == "SESSION_USER" || t.upper == "USER")
            return "qts_user_name()";
        return t.upper;
    }
    const std::size_t start = i;
    auto parts = name_parts(i, end);
    // A one-part name before ( is a built-in or mapped call. A plain identifier is looked up
    // upper-cased; a quoted one is looked up by its text as written.
    if (parts.size() == 1 && i < end && toks_[i].is_op("(")) {
        const std::size_t open = i;
        i = match_[open] + 1;
        return call(t.kind == token_kind::identifier ? t.upper : parts[0], open);
    }
    // A multi-part name before (, such as dbo.f(x), is written by the resolver, with its arguments
    // translated one by one.
    if (i < end && toks_[i].is_op("(")) {
        const std::size_t open = i;
        i = match_[open] + 1;
        return resolve_(parts) + "(" + args(open) + ")";
    }
    (void)start;
    // t.* keeps the star after the resolved qualifier.
    if (parts.back() == "*") {
        parts.pop_back();
        return resolve_(parts) + ".*";
    }
    // A lone soft keyword that reaches here is written as the keyword rather than passed to the
    // resolver.
    if (parts.size() == 1 && t.kind == token_kind::identifier && soft_keyword(t.upper))
        return t.upper;
    return resolve_(parts);
}

std::string translator::args(std::size_t open)
{
    std::string s;
    // Each comma-separated argument is translated separately, and the results are joined with ",
    // ".
    for (const auto &a : split_commas({open + 1, match_[open]})) {
        if (!s.empty())
            s += ", ";
        s += sql(a);
    }
    return s;
}

std::string translator::call(const std::string &name, std::size_t open)
{
    const std::size_t close = match_[open];
    const auto parts = split_commas({open + 1, close});
    // CAST(x AS type) becomes qts_convert('type', x), and TRY_CAST uses qts_try_convert; CAST(a AS
    // decimal(12,2)) gives qts_convert('decimal(12,2)', a) with a as resolved. The value is
    // everything before the top-level AS.
    if (name == "CAST" || name == "TRY_CAST") {
        const std::size_t as = find_keyword({open + 1, close}, "AS");
        std::size_t k = as + 1;
        const std::string type = type_spec(k, close);
        return std::string(name == "CAST" ? "qts_convert(" : "qts_try_convert(") + literal(type)
               + ", " + sql({open + 1, as}) + ")";
    }
    // CONVERT(type, x, style) puts the type text first as a string and translates the remaining
    // arguments in order, so the style stays third.
    if ((name == "CONVERT" || name == "TRY_CONVERT") && !parts.empty()) {
        std::size_t k = parts[0].first;
        const std::string type = type_spec(k, parts[0].last);
        std::string s
            = std::string(name == "CONVERT" ? "qts_convert(" : "qts_try_convert(") + literal(type);
        for (std::size_t p = 1; p < parts.size(); ++p)
            s += ", " + sql(parts[p]);
        return s + ")";
    }
    // The first argument is a date part word and is passed as its text in quotes, not translated:
    // DATEADD(day, 1, d) gives qts_dateadd('day', 1, d).
    if ((name == "DATEADD" || name == "DATEDIFF" || name == "DATEPART" || name == "DATENAME")
        && !parts.empty()) {
        std::string s = "qts_" + to_upper_ascii(name) + "(";
        // The prefix and the name are lower-cased together, giving qts_dateadd, qts_datediff,
        // qts_datepart and qts_datename.
        for (auto &c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        s += literal(toks_[parts[0].first].text);
        for (std::size_t p = 1; p < parts.size(); ++p)
            s += ", " + sql(parts[p]);
        return s + ")";
    }
    // YEAR(d), MONTH(d) and DAY(d) reuse the date part function with the name as its part, for
    // example qts_datepart('YEAR', d).
    if (name == "YEAR" || name == "MONTH" || name == "DAY")
        return "qts_datepart(" + literal(name) + ", " + args(open) + ")";
    const auto &m = function_map();
    if (const auto it = m.find(name); it != m.end())
        return it->second + "(" + args(open) + ")";
    // Unmapped names such as COUNT, SUM or MAX pass through in upper case; SQLite matches function
    // names without regard to case.
    return name + "(" + args(open) + ")";
}

// True for name, name.name and longer chains where names sit at even offsets and dots at odd ones.
// a.b passes, while a., a..b and a reserved word like SELECT do not.
bool is_column_reference(const std::vector<token> &toks, token_range r)
{
    if (r.empty())
        return false;
    for (std::size_t i = r.first; i < r.last; ++i) {
        const bool name_pos = (i - r.first) % 2 == 0;
        const token &t = toks[i];
        if (name_pos) {
            if (t.kind == token_kind::quoted_identifier)
                continue;
            if (t.kind == token_kind::identifier && !is_reserved_keyword(t.upper))
                continue;
            return false;
        }
        if (!t.is_op("."))
            return false;
    }
    // An odd length means the range ends on a name and not on a dot.
    return (r.last - r.first) % 2 == 1;
}

namespace {

// Ranks numeric and date types for arithmetic; the higher-ranked operand gives the result type,
// and every other type ranks 0.
int numeric_rank(sql_type t)
{
    switch (t) {
    case sql_type::bit:
        return 1;
    case sql_type::tinyint:
        return 2;
    case sql_type::smallint:
        return 3;
    case sql_type::int_:
        return 4;
    case sql_type::bigint:
        return 5;
    case sql_type::decimal:
    case sql_type::numeric:
        return 6;
    case sql_type::smallmoney:
        return 7;
    case sql_type::money:
        return 8;
    case sql_type::real:
        return 9;
    case sql_type::float_:
        return 10;
    case sql_type::smalldatetime:
        return 11;
    case sql_type::datetime:
        return 12;
    default:
        return 0;
    }
}

// Fills only type, length, precision and scale; everything else in column_info keeps its default.
column_info make(sql_type t, int length = 0, int precision = 0, int scale = 0)
{
    column_info c;
    c.type = t;
    c.length = length;
    c.precision = precision;
    c.scale = scale;
    return c;
}

std::optional<column_info> literal_type(const token &t)
{
    switch (t.kind) {
    case token_kind::number: {
        // A number with an exponent is float; one without a dot is int when it fits, and numeric
        // otherwise.
        if (t.text.find_first_of("eE") != std::string::npos)
            return make(sql_type::float_);
        const auto dot = t.text.find('.');
        if (dot == std::string::npos) {
            // Ten-digit text is compared to 2147483647 as a string, which matches numeric order
            // for equal lengths: 2147483647 is int, while 2147483648 and 3000000000 become
            // numeric(10,0).
            if (t.text.size() <= 9 || (t.text.size() == 10 && t.text <= "2147483647"))
                return make(sql_type::int_);
            const int digits = static_cast<int>(t.text.size());
            return make(sql_type::numeric, 0, std::min(38, digits), 0);
        }
        // Scale is the number of digits after the dot, and precision is all digits minus leading
        // zeros before the dot, but at least the scale and at least 1. So 12.34 gives
        // numeric(4,2), and 0.5 and .5 give numeric(1,1).
        const int scale = static_cast<int>(t.text.size() - dot - 1);
        int precision = static_cast<int>(dot) + scale;
        std::size_t lead = 0;
        while (lead < dot && t.text[lead] == '0') {
            ++lead;
            --precision;
        }
        return make(sql_type::numeric, 0, std::max(precision, std::max(scale, 1)), scale);
    }
    case token_kind::string: {
        // Counts characters by skipping UTF-8 continuation bytes. In a plain string a non-ASCII
        // character counts 2, and in an N'..' string it counts 1. So 'héllo' gives varchar(6),
        // N'héllo' gives nvarchar(5), and '' gives varchar(1).
        int n = 0;
        for (const char c : t.text)
            if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
                n += t.unicode ? 1 : (static_cast<unsigned char>(c) < 0x80 ? 1 : 2);
        return make(t.unicode ? sql_type::nvarchar : sql_type::varchar, std::max(n, 1));
    }
    case token_kind::binary:
        // The text still holds 0x, so (size - 1) / 2 rounds an odd digit count up: 0xAB gives
        // varbinary(1), 0xABC gives varbinary(2), and 0x alone gives varbinary(1).
        return make(sql_type::varbinary, std::max<int>(1, static_cast<int>(t.text.size() - 1) / 2));
    default:
        return std::nullopt;
    }
}

std::optional<column_info> global_type(const std::string &upper)
{
    if (upper == "@@VERSION")
        return make(sql_type::nvarchar, 300);
    if (upper == "@@SERVERNAME" || upper == "@@SERVICENAME" || upper == "@@LANGUAGE")
        return make(sql_type::nvarchar, 128);
    if (upper == "@@SPID" || upper == "@@LANGID")
        return make(sql_type::smallint);
    if (upper == "@@IDENTITY")
        return make(sql_type::numeric, 0, 38, 0);
    if (upper == "@@DATEFIRST" || upper == "@@MAX_PRECISION" || upper == "@@NESTLEVEL")
        return make(sql_type::tinyint);
    // Any @@ name not listed above is typed int.
    return make(sql_type::int_);
}

// SUM and AVG widen small integers to int, decimals to precision 38 (AVG with a scale of at least
// 6), smallmoney to money, and real to float. Other argument types, and every other function, keep
// the argument's type.
column_info aggregate_of(const column_info &arg, const std::string &fn)
{
    if (fn == "SUM" || fn == "AVG") {
        switch (arg.type) {
        case sql_type::bit:
        case sql_type::tinyint:
        case sql_type::smallint:
        case sql_type::int_:
            return make(sql_type::int_);
        case sql_type::decimal:
        case sql_type::numeric:
            return make(arg.type, 0, 38, fn == "AVG" ? std::max(arg.scale, 6) : arg.scale);
        case sql_type::smallmoney:
            return make(sql_type::money);
        case sql_type::real:
            return make(sql_type::float_);
        default:
            return arg;
        }
    }
    return arg;
}

} // namespace

std::optional<column_info> infer_type(const translator &tr,
                                      token_range r,
                                      const type_environment &env)
{
    // Returns nullopt whenever the type cannot be told, and every recursive call passes that
    // result up.
    const auto &toks = tr.tokens();
    if (r.empty())
        return std::nullopt;
    // Whole range in parentheses.
    if (toks[r.first].is_op("(") && tr.matching_paren(r.first) == r.last - 1)
        return infer_type(tr, {r.first + 1, r.last - 1}, env);
    // Binary arithmetic at the top level: split at the last + or - , else * / %.
    auto operand_end = [&](std::size_t k) {
        // An operator splits the range only when the token before it can end an operand. In a * -b
        // the minus follows *, so the range is split at *, and -b is typed as a signed operand.
        const token &p = toks[k];
        return p.kind == token_kind::number || p.kind == token_kind::string
               || p.kind == token_kind::variable || p.kind == token_kind::global_variable
               || p.kind == token_kind::quoted_identifier || p.kind == token_kind::binary
               || p.is_op(")") || p.is("END") || p.is("NULL")
               || (p.kind == token_kind::identifier && !is_reserved_keyword(p.upper));
    };
    // + and - are tried before * / %, and the split is made at the last operator found at top
    // level. So a - b - c splits into (a - b) and c, and a * b + c splits at +.
    for (const char *ops : {"+-", "*/%"}) {
        std::size_t split = r.last;
        for (std::size_t i = r.first; i < r.last; ++i) {
            if (toks[i].is_op("(")) {
                i = tr.matching_paren(i);
                continue;
            }
            // A CASE ... END is skipped whole so that operators inside it do not split the range.
            // The inner loop leaves i one past END, and --i puts it back for the outer increment.
            if (toks[i].is("CASE")) {
                int depth = 1;
                for (++i; i < r.last && depth > 0; ++i) {
                    if (toks[i].is("CASE"))
                        ++depth;
                    else if (toks[i].is("END"))
                        --depth;
                }
                --i;
                continue;
            }
            if (toks[i].kind == token_kind::op && toks[i].text.size() == 1
                && std::string_view(ops).find(toks[i].text[0]) != std::string_view::npos
                && i > r.first && operand_end(i - 1))
                split = i;
        }
        if (split == r.last)
            continue;
        const auto a = infer_type(tr, {r.first, split}, env);
        const auto b = infer_type(tr, {split + 1, r.last}, env);
        if (!a || !b)
            return std::nullopt;
        const char op = toks[split].text[0];
        // When one side is character data, a mixed pair takes the non-character side's type. Two
        // character sides give nvarchar if either is Unicode and varchar otherwise, with the
        // lengths added and capped at 4000 or 8000, or -1 when either length is -1. varchar(10) +
        // nvarchar(20) gives nvarchar(30).
        if (is_character(a->type) || is_character(b->type)) {
            if (!(is_character(a->type) && is_character(b->type)))
                return is_character(a->type) ? b : a;
            const bool wide = is_unicode(a->type) || is_unicode(b->type);
            const int limit = wide ? 4000 : 8000;
            int len = (a->length < 0 || b->length < 0) ? -1 : a->length + b->length;
            if (len > limit)
                len = limit;
            return make(wide ? sql_type::nvarchar : sql_type::varchar, len);
        }
        // Otherwise the higher-ranked operand wins, and the left one wins a tie.
        const column_info &hi = numeric_rank(a->type) >= numeric_rank(b->type) ? *a : *b;
        // Decimal results always have precision 38 and take their scale only from decimal
        // operands: the larger scale for + - %, the sum for *, and the left scale plus 6, but at
        // least 6, for /. numeric(4,2) * numeric(5,3) gives numeric(38,5), and numeric(4,2) / int
        // gives scale 8.
        if ((hi.type == sql_type::decimal || hi.type == sql_type::numeric)) {
            const int sa
                = (a->type == sql_type::decimal || a->type == sql_type::numeric) ? a->scale : 0;
            const int sb
                = (b->type == sql_type::decimal || b->type == sql_type::numeric) ? b->scale : 0;
            int scale = std::max(sa, sb);
            if (op == '*')
                scale = sa + sb;
            else if (op == '/')
                scale = std::max(6, sa + 6);
            return make(sql_type::numeric, 0, 38, std::min(scale, 38));
        }
        // Types for which is_integer holds, other than bigint, give int; otherwise the
        // higher-ranked type itself is returned.
        if (is_integer(hi.type) && hi.type != sql_type::bigint)
            return make(sql_type::int_);
        return hi;
    }
    const token &t = toks[r.first];
    if (r.last - r.first == 1) {
        // A variable's type comes from env.variable, keyed by the upper-cased name with its @;
        // without that callback the type is unknown.
        if (t.kind == token_kind::variable)
            return env.variable ? env.variable(to_upper_ascii(t.text)) : std::nullopt;
        if (t.kind == token_kind::global_variable)
            return global_type(t.upper);
        // A bare NULL is typed int.
        if (t.is("NULL"))
            return make(sql_type::int_);
        if (t.is("CURRENT_TIMESTAMP"))
            return make(sql_type::datetime);
        if (t.is("USER") || t.is("CURRENT_USER") || t.is("SYSTEM_USER") || t.is("SESSION_USER"))
            return make(sql_type::nvarchar, 128);
        if (auto lt = literal_type(t))
            return lt;
    }
    // A leading sign takes the type of what follows it.
    if ((t.is_op("-") || t.is_op("+")) && r.last - r.first >= 2)
        return infer_type(tr, {r.first + 1, r.last}, env);
    // A plain or dotted column name goes to env.column as its name parts, for example {t, a} for
    // t.a.
    if (is_column_reference(toks, r)) {
        if (!env.column)
            return std::nullopt;
        std::vector<std::string> parts;
        for (std::size_t i = r.first; i < r.last; i += 2)
            parts.push_back(toks[i].text);
        return env.column(parts);
    }
    // A CASE takes the type of its first THEN result, which ends at the next WHEN, ELSE or closing
    // END at its own depth. So CASE WHEN x THEN 1 ELSE 'a' END is int.
    if (t.is("CASE")) {
        const std::size_t then = tr.find_keyword({r.first + 1, r.last}, "THEN");
        if (then < r.last) {
            std::size_t stop = then + 1;
            int depth = 0;
            for (; stop < r.last; ++stop) {
                if (toks[stop].is_op("("))
                    stop = tr.matching_paren(stop);
                else if (toks[stop].is("CASE"))
                    ++depth;
                else if (toks[stop].is("END") && depth-- == 0)
                    break;
                else if (depth == 0 && (toks[stop].is("WHEN") || toks[stop].is("ELSE")))
                    break;
            }
            return infer_type(tr, {then + 1, stop}, env);
        }
        return std::nullopt;
    }
    // A function call covering the whole range.
    if ((t.kind == token_kind::identifier) && r.last - r.first >= 3 && toks[r.first + 1].is_op("(")
        && tr.matching_paren(r.first + 1) == r.last - 1) {
        const std::string &fn = t.upper;
        const std::size_t open = r.first + 1;
        const auto args = tr.split_commas({open + 1, r.last - 1});
        auto arg = [&](std::size_t n) -> std::optional<column_info> {
            if (n >= args.size())
                return std::nullopt;
            return infer_type(tr, args[n], env);
        };
        // CAST and CONVERT take the type named in the call, with CAST's default lengths coming
        // from cast_target; if that throws sql_error, the type is unknown.
        if (fn == "CAST" || fn == "TRY_CAST") {
            const std::size_t as = tr.find_keyword({open + 1, r.last - 1}, "AS");
            std::size_t k = as + 1;
            try {
                return cast_target(tr.type_spec(k, r.last - 1));
            } catch (const sql_error &) {
                return std::nullopt;
            }
        }
        if ((fn == "CONVERT" || fn == "TRY_CONVERT") && !args.empty()) {
            std::size_t k = args[0].first;
            try {
                return cast_target(tr.type_spec(k, args[0].last));
            } catch (const sql_error &) {
                return std::nullopt;
            }
        }
        // Functions whose result type does not depend on their arguments; the keys are upper case,
        // as t.upper is.
        static const std::map<std::string, column_info, std::less<>>
            fixed{{"GETDATE", make(sql_type::datetime)},
                  {"GETUTCDATE", make(sql_type::datetime)},
                  {"SYSDATETIME", make(sql_type::datetime)},
                  {"DATEADD", make(sql_type::datetime)},
                  {"LEN", make(sql_type::int_)},
                  {"DATALENGTH", make(sql_type::int_)},
                  {"DATEDIFF", make(sql_type::int_)},
                  {"DATEPART", make(sql_type::int_)},
                  {"YEAR", make(sql_type::int_)},
                  {"MONTH", make(sql_type::int_)},
                  {"DAY", make(sql_type::int_)},
                  {"CHARINDEX", make(sql_type::int_)},
                  {"PATINDEX", make(sql_type::int_)},
                  {"ASCII", make(sql_type::int_)},
                  {"UNICODE", make(sql_type::int_)},
                  {"COUNT", make(sql_type::int_)},
                  {"ISNUMERIC", make(sql_type::int_)},
                  {"ISDATE", make(sql_type::int_)},
                  {"DB_ID", make(sql_type::smallint)},
                  {"OBJECT_ID", make(sql_type::int_)},
                  {"COUNT_BIG", make(sql_type::bigint)},
                  {"NEWID", make(sql_type::uniqueidentifier)},
                  {"DB_NAME", make(sql_type::nvarchar, 128)},
                  {"SUSER_SNAME", make(sql_type::nvarchar, 128)},
                  {"SUSER_NAME", make(sql_type::nvarchar, 128)},
                  {"USER_NAME", make(sql_type::nvarchar, 128)},
                  {"APP_NAME", make(sql_type::nvarchar, 128)},
                  {"HOST_NAME", make(sql_type::nvarchar, 128)},
                  {"OBJECT_NAME", make(sql_type::nvarchar, 128)},
                  {"SERVERPROPERTY", make(sql_type::nvarchar, 128)},
                  {"QUOTENAME", make(sql_type::nvarchar, 258)},
                  {"DATENAME", make(sql_type::nvarchar, 30)},
                  {"SCOPE_IDENTITY", make(sql_type::numeric, 0, 38, 0)},
                  {"IDENT_CURRENT", make(sql_type::numeric, 0, 38, 0)},
                  {"SQRT", make(sql_type::float_)},
                  {"EXP", make(sql_type::float_)},
                  {"LOG", make(sql_type::float_)},
                  {"LOG10", make(sql_type::float_)},
                  {"PI", make(sql_type::float_)},
                  {"RAND", make(sql_type::float_)},
                  {"SQUARE", make(sql_type::float_)},
                  {"SPACE", make(sql_type::varchar, 8000)},
                  {"STR", make(sql_type::varchar, 10)},
                  {"CHAR", make(sql_type::char_, 1)},
                  {"NCHAR", make(sql_type::nchar, 1)}};
        if (const auto it = fixed.find(fn); it != fixed.end())
            return it->second;
        // These take their type from the first argument, adjusted below; an unknown first argument
        // makes the whole call unknown.
        if (fn == "UPPER" || fn == "LOWER" || fn == "LTRIM" || fn == "RTRIM" || fn == "REVERSE"
            || fn == "ISNULL" || fn == "ABS" || fn == "ROUND" || fn == "FLOOR" || fn == "CEILING"
            || fn == "POWER" || fn == "SIGN" || fn == "MIN" || fn == "MAX" || fn == "SUM"
            || fn == "AVG" || fn == "SUBSTRING" || fn == "LEFT" || fn == "RIGHT" || fn == "REPLACE"
            || fn == "REPLICATE" || fn == "STUFF" || fn == "NULLIF") {
            auto a = arg(0);
            if (!a)
                return std::nullopt;
            if (fn == "SUM" || fn == "AVG")
                return aggregate_of(*a, fn);
            // FLOOR and CEILING of a decimal drop its scale while ROUND keeps it, and any of the
            // three on a character argument gives float.
            if (fn == "ROUND" || fn == "FLOOR" || fn == "CEILING") {
                if (a->type == sql_type::numeric || a->type == sql_type::decimal) {
                    if (fn != "ROUND")
                        a->scale = 0;
                }
                if (is_character(a->type))
                    return make(sql_type::float_);
            }
            // On a character argument these give the widest non-max length of the same kind:
            // nvarchar(4000) or varchar(8000).
            if (fn == "REPLACE" || fn == "REPLICATE" || fn == "STUFF") {
                if (is_character(a->type))
                    return make(is_unicode(a->type) ? sql_type::nvarchar : sql_type::varchar,
                                is_unicode(a->type) ? 4000 : 8000);
            }
            // SUBSTRING, LEFT and RIGHT turn fixed-length char and nchar into varchar and nvarchar
            // of the same length, and turn text and ntext into varchar(8000) and nvarchar(4000).
            if ((fn == "SUBSTRING" || fn == "LEFT" || fn == "RIGHT") && a->type == sql_type::char_)
                a->type = sql_type::varchar;
            if ((fn == "SUBSTRING" || fn == "LEFT" || fn == "RIGHT") && a->type == sql_type::nchar)
                a->type = sql_type::nvarchar;
            if ((fn == "SUBSTRING" || fn == "LEFT" || fn == "RIGHT") && a->type == sql_type::text)
                a->type = sql_type::varchar, a->length = 8000;
            if ((fn == "SUBSTRING" || fn == "LEFT" || fn == "RIGHT") && a->type == sql_type::ntext)
                a->type = sql_type::nvarchar, a->length = 4000;
            // The name is cleared so that the result does not carry the argument column's name.
            a->name.clear();
            return a;
        }
        // COALESCE takes the type of its first argument that is not a bare NULL, and IIF does the
        // same starting after its condition, so COALESCE(NULL, @x, 1) is typed as @x. If every
        // argument is NULL, the type stays unknown.
        if (fn == "COALESCE" || fn == "IIF") {
            for (std::size_t n = fn == "IIF" ? 1 : 0; n < args.size(); ++n) {
                if (args[n].last - args[n].first == 1 && toks[args[n].first].is("NULL"))
                    continue;
                return arg(n);
            }
        }
    }
    // Any other expression, including unlisted functions and comparisons, is of unknown type.
    return std::nullopt;
}

} // namespace qts
