#include "tokenizer.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace qts {

namespace {

// Listed in upper case because lookups compare against text already passed through to_upper_ascii.
// The order here does not matter, since is_reserved_keyword sorts its own copy before searching.
constexpr std::array reserved_words{"ADD",
                                    "ALL",
                                    "ALTER",
                                    "AND",
                                    "ANY",
                                    "AS",
                                    "ASC",
                                    "AUTHORIZATION",
                                    "BACKUP",
                                    "BEGIN",
                                    "BETWEEN",
                                    "BREAK",
                                    "BROWSE",
                                    "BULK",
                                    "BY",
                                    "CASCADE",
                                    "CASE",
                                    "CHECK",
                                    "CHECKPOINT",
                                    "CLOSE",
                                    "CLUSTERED",
                                    "COALESCE",
                                    "COLLATE",
                                    "COLUMN",
                                    "COMMIT",
                                    "COMPUTE",
                                    "CONSTRAINT",
                                    "CONTAINS",
                                    "CONTAINSTABLE",
                                    "CONTINUE",
                                    "CONVERT",
                                    "CREATE",
                                    "CROSS",
                                    "CURRENT",
                                    "CURRENT_DATE",
                                    "CURRENT_TIME",
                                    "CURRENT_TIMESTAMP",
                                    "CURRENT_USER",
                                    "CURSOR",
                                    "DATABASE",
                                    "DBCC",
                                    "DEALLOCATE",
                                    "DECLARE",
                                    "DEFAULT",
                                    "DELETE",
                                    "DENY",
                                    "DESC",
                                    "DISK",
                                    "DISTINCT",
                                    "DISTRIBUTED",
                                    "DOUBLE",
                                    "DROP",
                                    "DUMP",
                                    "ELSE",
                                    "END",
                                    "ERRLVL",
                                    "ESCAPE",
                                    "EXCEPT",
                                    "EXEC",
                                    "EXECUTE",
                                    "EXISTS",
                                    "EXIT",
                                    "EXTERNAL",
                                    "FETCH",
                                    "FILE",
                                    "FILLFACTOR",
                                    "FOR",
                                    "FOREIGN",
                                    "FREETEXT",
                                    "FREETEXTTABLE",
                                    "FROM",
                                    "FULL",
                                    "FUNCTION",
                                    "GOTO",
                                    "GRANT",
                                    "GROUP",
                                    "HAVING",
                                    "HOLDLOCK",
                                    "IDENTITY",
                                    "IDENTITY_INSERT",
                                    "IDENTITYCOL",
                                    "IF",
                                    "IN",
                                    "INDEX",
                                    "INNER",
                                    "INSERT",
                                    "INTERSECT",
                                    "INTO",
                                    "IS",
                                    "JOIN",
                                    "KEY",
                                    "KILL",
                                    "LEFT",
                                    "LIKE",
                                    "LINENO",
                                    "LOAD",
                                    "MERGE",
                                    "NATIONAL",
                                    "NOCHECK",
                                    "NONCLUSTERED",
                                    "NOT",
                                    "NULL",
                                    "NULLIF",
                                    "OF",
                                    "OFF",
                                    "OFFSETS",
                                    "ON",
                                    "OPEN",
                                    "OPENDATASOURCE",
                                    "OPENQUERY",
                                    "OPENROWSET",
                                    "OPENXML",
                                    "OPTION",
                                    "OR",
                                    "ORDER",
                                    "OUTER",
                                    "OVER",
                                    "PERCENT",
                                    "PIVOT",
                                    "PLAN",
                                    "PRECISION",
                                    "PRIMARY",
                                    "PRINT",
                                    "PROC",
                                    "PROCEDURE",
                                    "PUBLIC",
                                    "RAISERROR",
                                    "READ",
                                    "READTEXT",
                                    "RECONFIGURE",
                                    "REFERENCES",
                                    "REPLICATION",
                                    "RESTORE",
                                    "RESTRICT",
                                    "RETURN",
                                    "REVERT",
                                    "REVOKE",
                                    "RIGHT",
                                    "ROLLBACK",
                                    "ROWCOUNT",
                                    "ROWGUIDCOL",
                                    "RULE",
                                    "SAVE",
                                    "SCHEMA",
                                    "SELECT",
                                    "SESSION_USER",
                                    "SET",
                                    "SETUSER",
                                    "SHUTDOWN",
                                    "SOME",
                                    "STATISTICS",
                                    "SYSTEM_USER",
                                    "TABLE",
                                    "TABLESAMPLE",
                                    "TEXTSIZE",
                                    "THEN",
                                    "TO",
                                    "TOP",
                                    "TRAN",
                                    "TRANSACTION",
                                    "TRIGGER",
                                    "TRUNCATE",
                                    "TSEQUAL",
                                    "UNION",
                                    "UNIQUE",
                                    "UNPIVOT",
                                    "UPDATE",
                                    "UPDATETEXT",
                                    "USE",
                                    "USER",
                                    "VALUES",
                                    "VARYING",
                                    "VIEW",
                                    "WAITFOR",
                                    "WHEN",
                                    "WHERE",
                                    "WHILE",
                                    "WITH",
                                    "WRITETEXT"};

bool ident_start(unsigned char c)
{
    // Bytes from 0x80 up are accepted so that a UTF-8 encoded name stays one token, and '#' lets
    // temporary-table names such as #t start an identifier. Digits and '@' are not starts because
    // tokenize() sends those to the number and variable branches first.
    return std::isalpha(c) || c == '_' || c == '#' || c >= 0x80;
}

bool ident_part(unsigned char c)
{
    // Inside a name, digits, '@' and '$' are also allowed, so a0, a@b and a$b each scan as a
    // single token.
    return std::isalnum(c) || c == '_' || c == '#' || c == '@' || c == '$' || c >= 0x80;
}

} // namespace

std::string to_upper_ascii(std::string_view s)
{
    // Each byte goes through unsigned char before std::toupper, since passing a negative char
    // value to it is undefined behaviour.
    std::string r(s);
    for (auto &c : r)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return r;
}

bool is_reserved_keyword(std::string_view upper)
{
    // Built once, on the first call, from the unsorted word list. std::binary_search needs
    // ascending order, and string_view compares byte by byte.
    static const std::vector<std::string_view> sorted = [] {
        std::vector<std::string_view> v(reserved_words.begin(), reserved_words.end());
        std::sort(v.begin(), v.end());
        return v;
    }();
    // The argument must already be upper case: "select" is not found, but "SELECT" is.
    return std::binary_search(sorted.begin(), sorted.end(), upper);
}

// error is only written when scanning fails; on success it is left as the caller passed it, so a
// caller should pass an empty optional to tell the two cases apart.
std::vector<token> tokenize(std::string_view sql, std::optional<lex_error> &error)
{
    std::vector<token> out;
    std::size_t i = 0;
    int line = 1;
    const std::size_t n = sql.size();
    // Comments, strings and delimited identifiers are scanned without watching for newlines. This
    // adds the newlines they crossed afterwards, so later tokens get the right line.
    auto count_lines = [&](std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to; ++k)
            if (sql[k] == '\n')
                ++line;
    };
    while (i < n) {
        const auto c = static_cast<unsigned char>(sql[i]);
        // Handled before std::isspace, which also matches '\n', so that every newline raises the
        // line count.
        if (c == '\n') {
            ++line;
            ++i;
            continue;
        }
        if (std::isspace(c)) {
            ++i;
            continue;
        }
        // The newline that ends the comment is left unconsumed, so the newline branch above still
        // counts it.
        if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
            while (i < n && sql[i] != '\n')
                ++i;
            continue;
        }
        if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            // T-SQL block comments nest.
            const std::size_t start = i;
            int depth = 0;
            while (i < n) {
                if (sql[i] == '/' && i + 1 < n && sql[i + 1] == '*') {
                    ++depth;
                    i += 2;
                } else if (sql[i] == '*' && i + 1 < n && sql[i + 1] == '/') {
                    i += 2;
                    if (--depth == 0)
                        break;
                } else {
                    ++i;
                }
            }
            // Counted before the check, so an unclosed comment reports the text's last line.
            count_lines(start, i);
            // Only reached when the text ran out with comments still open. break ends the scan,
            // and the end tokens are still appended.
            if (depth > 0) {
                error = lex_error{113, "Missing end comment mark '*/'.", line};
                break;
            }
            continue;
        }
        token t;
        // Line and offset are those of the token's first character, which for N'..' is the N.
        t.line = line;
        t.offset = i;
        const std::size_t start = i;
        // An N or n is a Unicode prefix only when a quote follows at once; otherwise it falls
        // through to the identifier branch, as in Name.
        if ((c == 'N' || c == 'n') && i + 1 < n && sql[i + 1] == '\'') {
            t.unicode = true;
            ++i;
        }
        // Two quotes in a row stand for one quote and the literal goes on, so 'it''s' gives the
        // text it's. A single quote closes the literal.
        if (sql[i] == '\'') {
            ++i;
            std::string v;
            bool closed = false;
            while (i < n) {
                if (sql[i] == '\'') {
                    if (i + 1 < n && sql[i + 1] == '\'') {
                        v += '\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                v += sql[i++];
            }
            // Counted from start, so the token keeps the line it opened on while later tokens move
            // past any newlines inside it.
            count_lines(start, i);
            if (!closed) {
                error = lex_error{105,
                                  "Unclosed quotation mark after the character string '" + v + "'.",
                                  line};
                break;
            }
            t.kind = token_kind::string;
            t.text = std::move(v);
        } else if (c == '[' || c == '"') {
            // [name] closes at ] and "name" closes at ". A doubled closer is an escaped one, so
            // [a]]b] gives a]b. An unclosed one reports the same 105 error as an unclosed string.
            const char close = c == '[' ? ']' : '"';
            ++i;
            std::string v;
            bool closed = false;
            while (i < n) {
                if (sql[i] == close) {
                    if (i + 1 < n && sql[i + 1] == close) {
                        v += close;
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                v += sql[i++];
            }
            count_lines(start, i);
            if (!closed) {
                error = lex_error{105,
                                  "Unclosed quotation mark after the character string '" + v + "'.",
                                  line};
                break;
            }
            t.kind = token_kind::quoted_identifier;
            t.text = std::move(v);
        } else if (c == '0' && i + 1 < n && (sql[i + 1] == 'x' || sql[i + 1] == 'X')) {
            i += 2;
            while (i < n && std::isxdigit(static_cast<unsigned char>(sql[i])))
                ++i;
            t.kind = token_kind::binary;
            t.text = std::string(sql.substr(start, i - start));
        } else if (std::isdigit(c)
                   || (c == '.' && i + 1 < n
                       && std::isdigit(static_cast<unsigned char>(sql[i + 1])))) {
            // Reads an integer part, an optional fraction and an exponent, so 12, 12., .5 and
            // 1.5e-3 each form one number. A number starting with '.' needs a digit right after
            // the dot; a lone '.' becomes an operator.
            while (i < n && std::isdigit(static_cast<unsigned char>(sql[i])))
                ++i;
            if (i < n && sql[i] == '.') {
                ++i;
                while (i < n && std::isdigit(static_cast<unsigned char>(sql[i])))
                    ++i;
            }
            // The exponent is taken only when a digit follows the e and its optional sign. In 1e
            // or 1e+ the e stays behind and starts an identifier, leaving the number as 1.
            if (i < n && (sql[i] == 'e' || sql[i] == 'E')) {
                std::size_t k = i + 1;
                if (k < n && (sql[k] == '+' || sql[k] == '-'))
                    ++k;
                if (k < n && std::isdigit(static_cast<unsigned char>(sql[k]))) {
                    i = k;
                    while (i < n && std::isdigit(static_cast<unsigned char>(sql[i])))
                        ++i;
                }
            }
            t.kind = token_kind::number;
            t.text = std::string(sql.substr(start, i - start));
        } else if (c == '@') {
            // @@ starts a global and @ starts a local variable. A lone @ with no name still
            // becomes a variable token whose text is "@". Variables get their upper-case form too.
            const bool global = i + 1 < n && sql[i + 1] == '@';
            i += global ? 2 : 1;
            while (i < n && ident_part(static_cast<unsigned char>(sql[i])))
                ++i;
            t.kind = global ? token_kind::global_variable : token_kind::variable;
            t.text = std::string(sql.substr(start, i - start));
            t.upper = to_upper_ascii(t.text);
        } else if (ident_start(c)) {
            while (i < n && ident_part(static_cast<unsigned char>(sql[i])))
                ++i;
            t.kind = token_kind::identifier;
            t.text = std::string(sql.substr(start, i - start));
            t.upper = to_upper_ascii(t.text);
        } else {
            // Two-character operators are tried first, and everything else becomes a one-character
            // operator, including any byte no other branch accepts. So <> is one token and < > is
            // two.
            static constexpr std::array two{
                "<=", ">=", "<>", "!=", "!<", "!>", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "::"};
            t.kind = token_kind::op;
            t.text = std::string(1, static_cast<char>(c));
            if (i + 1 < n) {
                const std::string pair(sql.substr(i, 2));
                if (std::find(two.begin(), two.end(), pair) != two.end())
                    t.text = pair;
            }
            // Moves past one or two bytes, matching the length of the operator that was taken.
            i += t.text.size();
        }
        out.push_back(std::move(t));
    }
    // A default token already has kind end, so only its line and offset are set; offset n points
    // just past the text.
    token end;
    end.line = line;
    end.offset = n;
    // Several end tokens: statement code looks a few tokens ahead without checking the size.
    out.insert(out.end(), 8, end);
    return out;
}

} // namespace qts
