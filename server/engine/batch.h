#pragma once

// Splits a batch's tokens into T-SQL statements (T-SQL needs no separators) and the control
// flow between them. Statement bodies are checked later by SQLite's own parser.

#include <optional>
#include <vector>

#include "tokenizer.h"
#include "translator.h"

namespace qts {

enum class stmt_kind {
    select,
    insert,
    update,
    delete_,
    create_table,
    create_index,
    create_view,
    create_database,
    create_routine,
    drop,
    alter_table,
    truncate,
    use,
    print,
    declare,
    set_variable,
    set_option,
    begin_tran,
    commit,
    rollback,
    save_tran,
    waitfor,
    raiserror,
    kill,
    exec,
    if_,
    while_,
    block,
    break_,
    continue_,
    return_
};

struct statement
{
    stmt_kind kind = stmt_kind::select;
    token_range range;           // the statement's tokens, without a closing ';'
    int line = 1;                // line of its first token
    token_range condition;       // IF / WHILE
    std::vector<statement> body; // IF: then [, else]; WHILE: body; BEGIN..END: statements
};

struct syntax_error
{
    int number = 102;
    std::string text;
    int line = 1;
};

struct parsed_batch
{
    std::vector<statement> statements;
    std::optional<syntax_error> error;
};

parsed_batch parse_batch(const std::vector<token> &tokens);

// 102 "Incorrect syntax near 'x'." or 156 for a keyword, for the token at i.
syntax_error syntax_error_at(const std::vector<token> &tokens, std::size_t i);

} // namespace qts
