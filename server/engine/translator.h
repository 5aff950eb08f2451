#pragma once

// Turns T-SQL expressions and statement fragments into SQLite SQL: [names], N'..', TOP n,
// string + string, division by zero, LIKE with [..] classes, CAST/CONVERT and the T-SQL
// functions (mapped to functions the engine registers on every connection), three-part names.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine_api.h"
#include "tokenizer.h"

namespace qts {

struct token_range
{
    std::size_t first = 0;
    std::size_t last = 0; // one past
    bool empty() const { return first >= last; }
};

// Resolves a multi-part object or column name to SQLite's form (it may attach a database).
using name_resolver = std::function<std::string(const std::vector<std::string> &parts)>;

class translator
{
public:
    translator(const std::vector<token> &tokens, name_resolver resolver);

    // A sequence of tokens as SQLite text (a statement, a clause or an expression).
    std::string sql(token_range r);

    std::size_t matching_paren(std::size_t open) const { return match_[open]; }
    // Comma-separated parts at the top level of r.
    std::vector<token_range> split_commas(token_range r) const;
    // Index of the first token in r at parenthesis depth 0 that is the keyword kw, or r.last.
    std::size_t find_keyword(token_range r, std::string_view kw) const;
    const std::vector<token> &tokens() const { return toks_; }
    // The text of a type specification such as nvarchar(40) starting at i; i moves past it.
    std::string type_spec(std::size_t &i, std::size_t end) const;
    // The parts of a dotted name starting at i (empty parts for "a..b"); i moves past it.
    std::vector<std::string> name_parts(std::size_t &i, std::size_t end) const;
    static std::string quote(const std::string &identifier);
    static std::string literal(const std::string &text);

private:
    bool operand_start(std::size_t i, std::size_t end) const;
    std::string additive(std::size_t &i, std::size_t end);
    std::string multiplicative(std::size_t &i, std::size_t end);
    std::string unary(std::size_t &i, std::size_t end);
    static std::string number_literal(const token &t, bool negative);
    std::string primary(std::size_t &i, std::size_t end);
    std::string call(const std::string &name, std::size_t open);
    std::string args(std::size_t open);

    const std::vector<token> &toks_;
    name_resolver resolve_;
    std::vector<std::size_t> match_;
};

// Static type of an expression where T-SQL fixes it; nullopt where only the value can tell.
struct type_environment
{
    std::function<std::optional<column_info>(const std::string &variable)> variable;
    std::function<std::optional<column_info>(const std::vector<std::string> &name)> column;
};
std::optional<column_info> infer_type(const translator &t,
                                      token_range r,
                                      const type_environment &env);

// True when r is a plain column reference (a dotted name).
bool is_column_reference(const std::vector<token> &toks, token_range r);

} // namespace qts
