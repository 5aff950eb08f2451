#pragma once

// Splits T-SQL text into tokens with their line numbers: [x] and "x" identifiers, N'..'
// literals, 0x.. binary literals, @variables, @@globals; comments are dropped.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qts {

enum class token_kind {
    identifier,
    quoted_identifier,
    variable,
    global_variable,
    number,
    string,
    binary,
    op,
    end
};

struct token
{
    token_kind kind = token_kind::end;
    std::string text;     // identifiers and strings unescaped; everything else as written
    std::string upper;    // plain identifiers and @@globals in upper case
    bool unicode = false; // N'...'
    int line = 1;
    std::size_t offset = 0;

    // A plain (unquoted) identifier spelled kw, ignoring case; kw is upper case.
    bool is(std::string_view kw) const { return kind == token_kind::identifier && upper == kw; }
    bool is_op(std::string_view o) const { return kind == token_kind::op && text == o; }
};

struct lex_error
{
    int number = 0;
    std::string text;
    int line = 1;
};

// The tokens end with tokens of kind end (their line is the text's last line), several of
// them so that a look-ahead of a few tokens past the last never leaves the vector.
std::vector<token> tokenize(std::string_view sql, std::optional<lex_error> &error);

bool is_reserved_keyword(std::string_view upper);
std::string to_upper_ascii(std::string_view s);

} // namespace qts
