// Stored procedures: CREATE PROCEDURE keeps the header's parameters and the body's text;
// EXEC runs the body as a nested batch with the parameters bound as its variables.

#include <sqlite3.h>

#include "catalog.h"
#include "session_impl.h"

namespace qts {

// Lets a stored piece of source text, such as a parameter's default, be evaluated by eval, which
// reads a range of tokens_. The text is tokenized, swapped into tokens_ for the evaluation, and
// the caller's tokens are swapped back both on return and when eval throws.
cell session_impl::evaluate_text(const std::string &text)
{
    std::optional<lex_error> lex;
    std::vector<token> expr = tokenize(text, lex);
    // A lexing error becomes an SQL error with the lexer's own number and message before tokens_
    // is touched.
    if (lex)
        throw sql_error(lex->number, 15, 1, lex->text);
    std::swap(tokens_, expr);
    try {
        cell v = eval({0, tokens_.size()});
        std::swap(tokens_, expr);
        return v;
    } catch (...) {
        std::swap(tokens_, expr);
        throw;
    }
}

// Creates the per-schema routines catalogue table on first use and returns its name; procedures,
// functions and triggers all insert rows into it, and find_routine and drop_routine read and
// delete them.
std::string session_impl::routines_table(const table_ref &t)
{
    const std::string name = meta_table(t, "__qts_routines");
    exec_sql("CREATE TABLE IF NOT EXISTS " + name
             + " (name TEXT, owner TEXT, type TEXT, parent TEXT, params TEXT, body TEXT, "
               "definition TEXT, schemabound INTEGER, returns TEXT)");
    return name;
}

// Reads a parameter list starting at tokens_[k] and leaves k just past it, with or without
// parentheses. For "(@a int = 5 OUTPUT, @b varchar(10))" it yields @a of type int with default
// text "5" and output set, then @b with no default, and k ends after the ")".
std::vector<routine_parameter> session_impl::parse_parameters(std::size_t &k, std::size_t end)
{
    auto tr = make_translator();
    std::vector<routine_parameter> params;
    const bool parenthesised = tokens_[k].is_op("(");
    // Without parentheses the list may run up to end, which is how a procedure header is read;
    // with them, only up to the matching ")".
    const std::size_t close = parenthesised ? tr.matching_paren(k) : end;
    if (parenthesised)
        ++k;
    // The loop stops at the first token that is not a variable, such as AS or RETURNS, so an empty
    // list or a header with no parameters yields an empty vector.
    while (k < close && tokens_[k].kind == token_kind::variable) {
        routine_parameter p;
        p.name = tokens_[k++].text;
        if (tokens_[k].is("AS"))
            ++k;
        p.type = tr.type_spec(k, close);
        if (k < close && tokens_[k].is_op("=")) {
            const std::size_t from = ++k;
            // The default's text runs up to the next comma or one of these keywords, so an
            // expression default is kept as source text and evaluated only when a call leaves the
            // argument out.
            while (k < close && !tokens_[k].is_op(",") && !tokens_[k].is("OUTPUT")
                   && !tokens_[k].is("OUT") && !tokens_[k].is("AS") && !tokens_[k].is("WITH"))
                ++k;
            p.default_text = source_text({from, k});
        }
        if (k < close && (tokens_[k].is("OUTPUT") || tokens_[k].is("OUT"))) {
            p.output = true;
            ++k;
        }
        // READONLY is accepted and dropped; it sets nothing on the parameter.
        if (k < close && tokens_[k].is("READONLY"))
            ++k;
        params.push_back(std::move(p));
        if (k < close && tokens_[k].is_op(","))
            ++k;
    }
    if (parenthesised) {
        // With parentheses, anything left before the ")" that did not parse as a parameter is a
        // syntax error naming that token.
        if (k != close)
            throw sql_error(102, 15, 1, "Incorrect syntax near '" + tokens_[k].text + "'.");
        k = close + 1;
    }
    return params;
}

void session_impl::exec_create_routine(const statement &s)
{
    // The token after CREATE picks the handler, and each handler parses the statement again from
    // its own start; a keyword not listed here raises error 156 naming that token.
    const token &what = tokens_[s.range.first + 1];
    if (what.is("PROC") || what.is("PROCEDURE")) {
        create_procedure(s);
        return;
    }
    if (what.is("TYPE")) {
        exec_create_type(s);
        return;
    }
    if (what.is("STATISTICS")) {
        exec_create_statistics(s);
        return;
    }
    if (what.is("TRIGGER")) {
        create_trigger(s);
        return;
    }
    if (what.is("FUNCTION")) {
        create_function(s);
        return;
    }
    if (what.is("SCHEMA")) {
        // CREATE SCHEMA name [AUTHORIZATION owner]: a second owner for objects.
        add_user(tokens_[s.range.first + 2].text);
        statement_done(0, 0, false);
        return;
    }
    throw sql_error(156, 15, 1, "Incorrect syntax near the keyword '" + what.text + "'.");
}

// Parses CREATE PROC[EDURE] name [;number] params [options] AS body and stores one row of type
// 'P'. The owner is the part before the name, or dbo when that part is missing or empty.
void session_impl::create_procedure(const statement &s)
{
    write_connection();
    auto tr = make_translator();
    std::size_t k = s.range.first + 2;
    const auto parts = tr.name_parts(k, s.range.last);
    const table_ref t = resolve_table(parts);
    const std::string owner
        = parts.size() >= 2 && !parts[parts.size() - 2].empty() ? parts[parts.size() - 2] : "dbo";
    // The group number of a numbered procedure is skipped and not stored, so name;2 is kept under
    // the plain name.
    if (tokens_[k].is_op(";") && tokens_[k + 1].kind == token_kind::number)
        k += 2; // a numbered procedure's group number
    const auto params = parse_parameters(k, s.range.last);
    // Option words between the parameters and AS are passed over without being recorded.
    while (k < s.range.last && !tokens_[k].is("AS"))
        ++k; // WITH RECOMPILE | ENCRYPTION, FOR REPLICATION
    if (k >= s.range.last)
        throw sql_error(102, 15, 1, "Incorrect syntax near '" + tokens_[k - 1].text + "'.");
    // The catalogue table is created before the clash check so that find_routine can see it.
    const std::string table = routines_table(t);
    // A table or any routine of the same name blocks the create, since procedures, functions and
    // triggers share the routines table.
    if (table_exists(t) || find_routine(t))
        throw sql_error(2714,
                        16,
                        5,
                        "There is already an object named '" + t.table + "' in the database.");
    prepared st = prepare("INSERT INTO " + table
                          + " (name, owner, type, parent, params, body, definition, schemabound) "
                            "VALUES (?, ?, 'P', NULL, ?, ?, ?, 0)");
    bind_cell(st.get(), 1, t.table);
    bind_cell(st.get(), 2, owner);
    bind_cell(st.get(), 3, encode_parameters(params));
    // The body is the source text after AS up to the end of the statement; the definition column
    // holds the whole statement's text.
    bind_cell(st.get(), 4, source_text({k + 1, s.range.last}));
    bind_cell(st.get(), 5, source_text(s.range));
    write_step(st.get());
    statement_done(0, 0, false);
}

// Looks a routine up by name, ignoring case, in the schema named by t, or in main when t has none.
// The sqlite_master probe returns nothing when the catalogue table was never created, instead of
// querying a table that does not exist.
std::optional<session_impl::routine> session_impl::find_routine(const table_ref &t)
{
    const std::string schema = t.schema.empty() ? std::string("main") : translator::quote(t.schema);
    prepared probe
        = prepare("SELECT 1 FROM " + schema + ".sqlite_master WHERE name = '__qts_routines'");
    if (step(probe.get()) != SQLITE_ROW)
        return std::nullopt;
    prepared st = prepare("SELECT name, owner, type, params, body, returns FROM "
                          + meta_table(t, "__qts_routines") + " WHERE upper(name) = upper(?)");
    bind_cell(st.get(), 1, t.table);
    if (step(st.get()) != SQLITE_ROW)
        return std::nullopt;
    auto text = [&](int c) {
        const auto *p = sqlite3_column_text(st.get(), c);
        // NULL columns read as empty strings, such as returns for procedures and triggers.
        return std::string(p ? reinterpret_cast<const char *>(p) : "");
    };
    return routine{text(0), text(1), text(2), decode_parameters(text(3)), text(4), text(5)};
}

// Calls a stored procedure: binds the arguments in args to its parameters, runs the body as a
// nested batch in a scope holding only those parameters, writes OUTPUT values back, and puts the
// RETURN value in status_variable when one is given.
void session_impl::run_procedure(const routine &proc,
                                 token_range args,
                                 const std::string &status_variable)
{
    auto tr = make_translator();
    // Bind the arguments: by position, or by name once a name is used.
    struct binding
    {
        cell value;
        // Set only when the caller marked the argument OUTPUT; it names a variable of the caller's
        // scope.
        std::string out_variable; // the caller's variable an OUTPUT argument writes back to
        // False when the argument was left out or passed as DEFAULT, which makes the parameter's
        // default apply.
        bool given = false;
    };
    std::vector<binding> bound(proc.params.size());
    std::size_t position = 0;
    // An empty argument range gives no arguments at all instead of one empty argument.
    for (const auto &arg :
         args.first < args.last ? tr.split_commas(args) : std::vector<token_range>{}) {
        std::size_t first = arg.first;
        std::size_t last = arg.last;
        bool output = false;
        // A trailing OUTPUT or OUT is removed before the value is evaluated.
        if (last > first && (tokens_[last - 1].is("OUTPUT") || tokens_[last - 1].is("OUT"))) {
            output = true;
            --last;
        }
        // The position advances for every argument, named or not, so in "1, @b = 2, 3" the third
        // argument binds to the third parameter.
        std::size_t index = position++;
        // The named form needs at least three tokens, "@name = value"; the name is compared with
        // parameter names ignoring ASCII case.
        if (last - first >= 3 && tokens_[first].kind == token_kind::variable
            && tokens_[first + 1].is_op("=")) {
            const std::string name = to_upper_ascii(tokens_[first].text);
            index = 0;
            while (index < proc.params.size() && to_upper_ascii(proc.params[index].name) != name)
                ++index;
            if (index == proc.params.size())
                throw sql_error(8145,
                                16,
                                2,
                                tokens_[first].text + " is not a parameter for procedure "
                                    + proc.name + ".");
            first += 2;
        }
        // A positional argument past the last parameter fails with error 8144.
        if (index >= proc.params.size())
            throw sql_error(8144,
                            16,
                            2,
                            "Procedure or function " + proc.name
                                + " has too many arguments specified.");
        auto &b = bound[index];
        b.given = true;
        // A lone DEFAULT keyword counts as not given, so the declared default or NULL is used.
        if (last - first == 1 && tokens_[first].is("DEFAULT"))
            b.given = false;
        else
            b.value = eval({first, last});
        if (output) {
            // OUTPUT needs the argument to be exactly one variable token; a constant or an
            // expression fails with error 179.
            if (last - first != 1 || tokens_[first].kind != token_kind::variable)
                throw sql_error(179,
                                15,
                                1,
                                "Cannot use the OUTPUT option when passing a constant to a "
                                "stored procedure.");
            b.out_variable = tokens_[first].text;
        }
    }

    // The procedure's own scope: its parameters are its only variables.
    std::map<std::string, variable> locals;
    for (std::size_t i = 0; i < proc.params.size(); ++i) {
        const auto &p = proc.params[i];
        // The type text is resolved against a table_ref built from the type name alone, so a
        // user-defined type is looked up by that name.
        const auto type = resolve_type(p.type, resolve_table({p.type}), nullptr);
        if (!type)
            throw sql_error(2715,
                            16,
                            3,
                            "Column, parameter, or variable #" + std::to_string(i + 1)
                                + ": Cannot find data type " + p.type + ".");
        cell value = bound[i].value;
        if (!bound[i].given) {
            // A missing argument fails with error 201 only when the parameter has neither a
            // default nor OUTPUT; an OUTPUT parameter without a default starts as NULL.
            if (p.default_text.empty() && !p.output)
                throw sql_error(201,
                                16,
                                4,
                                "Procedure '" + proc.name + "' expects parameter '" + p.name
                                    + "', which was not supplied.");
            // The default text is evaluated now, while the caller's tokens and variables are still
            // in place.
            value = p.default_text.empty() ? cell(std::monostate{}) : evaluate_text(p.default_text);
        }
        // Keys are upper-cased, and each value is converted to the parameter's declared type
        // before the body runs.
        locals[to_upper_ascii(p.name)] = variable{*type, convert_cell(value, *type)};
    }

    std::optional<lex_error> lex;
    // The body is tokenized and parsed before any session state is swapped, so a syntax error
    // leaves the caller's state untouched.
    std::vector<token> body = tokenize(proc.body, lex);
    if (lex)
        throw sql_error(lex->number, 15, 1, lex->text);
    parsed_batch inner = parse_batch(body);
    if (inner.error)
        throw sql_error(inner.error->number, 15, 1, inner.error->text);

    // A copy, because proc.body stays as it is and the swap below needs a string it can exchange.
    std::string text = proc.body;
    // After these three swaps, body, text and locals hold the caller's tokens, batch text and
    // variables, and the restore guard swaps them back.
    std::swap(tokens_, body);
    std::swap(batch_text_, text);
    std::swap(variables_, locals);
    // A body that ends without RETURN reports status 0.
    return_value_ = 0;
    // Paired with leave_procedure below, which receives the return value.
    out_.enter_procedure();
    // Whatever way the body ends, the caller's tokens and variables come back.
    struct restore
    {
        session_impl &self;
        std::vector<token> &body;
        std::string &text;
        std::map<std::string, variable> &locals;
        ~restore()
        {
            std::swap(self.tokens_, body);
            std::swap(self.batch_text_, text);
            std::swap(self.variables_, locals);
        }
    };
    {
        restore guard{*this, body, text, locals};
        try {
            // RETURN in the body arrives as a return_signal and ends the body normally; any other
            // exception leaves through the guard.
            run_statements(inner.statements);
        } catch (const return_signal &) {
        }
    }
    // locals now holds the procedure's variables again.
    for (std::size_t i = 0; i < proc.params.size(); ++i)
        if (!bound[i].out_variable.empty() && proc.params[i].output)
            assign(bound[i].out_variable, locals[to_upper_ascii(proc.params[i].name)].value);
    // The status variable of "EXEC @status = proc" gets the RETURN value, or 0 when the body had
    // none.
    if (!status_variable.empty())
        assign(status_variable, std::int64_t{return_value_});
    // done_inxact is set in the completion status while a transaction is open.
    out_.leave_procedure(return_value_, trancount_ > 0 ? done_inxact : 0);
}

} // namespace qts

namespace qts {

namespace {

// What ODBC 3 calls each type, as SQL Server's catalogue procedures report it.
struct odbc_type
{
    // The built-in type this row describes.
    sql_type type;
    // Reported in the DATA_TYPE column.
    int data_type;
    // Reported in the SQL_DATA_TYPE column; it differs from data_type only for the datetime rows.
    int sql_data_type;
    int ss_data_type; // the nullable TDS type of a parameter
};

// Maps each built-in type to its catalogue codes; odbc_of falls back to the first row, int, for
// any type not listed here.
constexpr odbc_type odbc_types[] = {{sql_type::int_, 4, 4, 38},
                                    {sql_type::bigint, -5, -5, 38},
                                    {sql_type::smallint, 5, 5, 38},
                                    {sql_type::tinyint, -6, -6, 38},
                                    {sql_type::bit, -7, -7, 50},
                                    {sql_type::float_, 6, 6, 109},
                                    {sql_type::real, 7, 7, 109},
                                    {sql_type::money, 3, 3, 110},
                                    {sql_type::smallmoney, 3, 3, 110},
                                    {sql_type::decimal, 3, 3, 106},
                                    {sql_type::numeric, 2, 2, 108},
                                    {sql_type::datetime, 11, 9, 111},
                                    {sql_type::smalldatetime, 11, 9, 111},
                                    {sql_type::char_, 1, 1, 47},
                                    {sql_type::varchar, 12, 12, 39},
                                    {sql_type::nchar, -8, -8, 47},
                                    {sql_type::nvarchar, -9, -9, 39},
                                    {sql_type::text, -1, -1, 35},
                                    {sql_type::ntext, -10, -10, 35},
                                    {sql_type::binary, -2, -2, 45},
                                    {sql_type::varbinary, -3, -3, 37},
                                    {sql_type::image, -4, -4, 34},
                                    {sql_type::uniqueidentifier, -11, -11, 0}};

// Linear search over odbc_types; an unlisted type gets the int row rather than an error.
const odbc_type &odbc_of(sql_type t)
{
    for (const auto &o : odbc_types)
        if (o.type == t)
            return o;
    return odbc_types[0];
}

// PRECISION and LENGTH of sp_sproc_columns: characters and bytes.
std::pair<std::int64_t, std::int64_t> odbc_size(const column_info &t)
{
    // Returns PRECISION then LENGTH. For decimal(10,2) that is {10, 12}; for nvarchar(50) it is
    // {50, 100}, two bytes per character; char, varchar, binary and varbinary fall to the default
    // and report their length for both.
    switch (t.type) {
    case sql_type::int_:
        return {10, 4};
    case sql_type::bigint:
        return {19, 8};
    case sql_type::smallint:
        return {5, 2};
    case sql_type::tinyint:
        return {3, 1};
    case sql_type::bit:
        return {1, 1};
    case sql_type::float_:
        return {15, 8};
    case sql_type::real:
        return {7, 4};
    case sql_type::money:
        return {19, 21};
    case sql_type::smallmoney:
        return {10, 12};
    case sql_type::decimal:
    case sql_type::numeric:
        // Two bytes are added to the precision for the LENGTH of exact numerics, so precision 18
        // gives a length of 20.
        return {t.precision, t.precision + 2};
    case sql_type::datetime:
        return {23, 16};
    case sql_type::smalldatetime:
        return {16, 16};
    case sql_type::text:
    case sql_type::image:
        return {2147483647, 2147483647};
    case sql_type::ntext:
        return {1073741823, 2147483646};
    case sql_type::uniqueidentifier:
        return {36, 16};
    case sql_type::nchar:
    case sql_type::nvarchar:
        return {t.length, t.length * 2};
    default:
        return {t.length, t.length};
    }
}

// Everything that is not character, binary, date, uniqueidentifier or a large text or image type
// counts as numeric, which includes bit and the money types; it decides whether SCALE and RADIX
// are filled in.
bool numeric_type(sql_type t)
{
    return !is_character(t) && !is_binary(t) && t != sql_type::datetime
           && t != sql_type::smalldatetime && t != sql_type::uniqueidentifier && t != sql_type::text
           && t != sql_type::ntext && t != sql_type::image;
}

// Builds a column description with only name, type and length set; precision and scale keep
// column_info's defaults.
column_info named(const char *name, sql_type t, int length = 0)
{
    column_info c;
    c.name = name;
    c.type = t;
    c.length = length;
    return c;
}

} // namespace

// Emulates sp_sproc_columns: reads up to six arguments by position or by @name, finds the routine,
// and emits one result row for its return value and one per parameter, in the column layout below.
void session_impl::sproc_columns(token_range args)
{
    auto tr = make_translator();
    // procedure_name, procedure_owner, procedure_qualifier, column_name, ODBCVer, fUsePattern
    static constexpr const char *names[] = {"@PROCEDURE_NAME",
                                            "@PROCEDURE_OWNER",
                                            "@PROCEDURE_QUALIFIER",
                                            "@COLUMN_NAME",
                                            "@ODBCVER",
                                            "@FUSEPATTERN"};
    // One slot per named argument; a slot left empty or holding a non-string reads as "" through
    // text().
    std::vector<cell> given(std::size(names));
    std::size_t position = 0;
    for (const auto &arg :
         args.first < args.last ? tr.split_commas(args) : std::vector<token_range>{}) {
        std::size_t first = arg.first;
        std::size_t index = position++;
        if (arg.last - first >= 3 && tokens_[first].kind == token_kind::variable
            && tokens_[first + 1].is_op("=")) {
            const std::string name = to_upper_ascii(tokens_[first].text);
            index = 0;
            // Named arguments are matched against the upper-case names in the table above after
            // upper-casing the given name, so @procedure_name and @PROCEDURE_NAME both match.
            while (index < given.size() && name != names[index])
                ++index;
            if (index == given.size())
                throw sql_error(8145,
                                16,
                                2,
                                tokens_[first].text
                                    + " is not a parameter for procedure sp_sproc_columns.");
            first += 2;
        }
        // Positional arguments beyond the sixth are evaluated by no one and silently ignored.
        if (index < given.size())
            given[index] = eval({first, arg.last});
    }
    auto text = [&](std::size_t i) {
        return std::holds_alternative<std::string>(given[i]) ? std::get<std::string>(given[i])
                                                             : std::string();
    };
    // Without a non-empty string procedure name the call fails with error 201.
    if (text(0).empty())
        throw sql_error(201,
                        16,
                        4,
                        "Procedure 'sp_sproc_columns' expects parameter '@procedure_name', which "
                        "was not supplied.");
    // The qualifier defaults to the session's current database and is echoed in
    // PROCEDURE_QUALIFIER.
    const std::string qualifier = text(2).empty() ? database_ : text(2);
    const table_ref t = resolve_table({qualifier, text(1), text(0)});
    const auto proc = find_routine(t);
    // Upper-cased so it can be compared whole, ignoring case, with each parameter name in add.
    const std::string column_filter = to_upper_ascii(text(3));

    // Twenty result columns; the values in each out_.row call must follow this order exactly.
    const std::vector<column_info> cols{named("PROCEDURE_QUALIFIER", sql_type::nvarchar, 128),
                                        named("PROCEDURE_OWNER", sql_type::nvarchar, 128),
                                        named("PROCEDURE_NAME", sql_type::nvarchar, 134),
                                        named("COLUMN_NAME", sql_type::nvarchar, 128),
                                        named("COLUMN_TYPE", sql_type::smallint),
                                        named("DATA_TYPE", sql_type::smallint),
                                        named("TYPE_NAME", sql_type::nvarchar, 128),
                                        named("PRECISION", sql_type::int_),
                                        named("LENGTH", sql_type::int_),
                                        named("SCALE", sql_type::smallint),
                                        named("RADIX", sql_type::smallint),
                                        named("NULLABLE", sql_type::smallint),
                                        named("REMARKS", sql_type::varchar, 254),
                                        named("COLUMN_DEF", sql_type::nvarchar, 4000),
                                        named("SQL_DATA_TYPE", sql_type::smallint),
                                        named("SQL_DATETIME_SUB", sql_type::smallint),
                                        named("CHAR_OCTET_LENGTH", sql_type::int_),
                                        named("ORDINAL_POSITION", sql_type::int_),
                                        named("IS_NULLABLE", sql_type::varchar, 254),
                                        named("SS_DATA_TYPE", sql_type::tinyint)};
    out_.columns(cols);
    std::uint64_t rows = 0;
    // An owner argument that does not match the routine's owner, ignoring case, yields the column
    // metadata with zero rows.
    if (proc && (text(1).empty() || to_upper_ascii(text(1)) == to_upper_ascii(proc->owner))) {
        // Procedures are shown with ";1" and functions with ";0", so a procedure named GetX
        // appears as "GetX;1".
        const std::string shown = proc->name + (proc->type == "P" ? ";1" : ";0");
        auto add = [&](const std::string &name,
                       std::int64_t column_type,
                       const column_info &type,
                       const std::string &type_text,
                       std::int64_t ordinal,
                       bool nullable,
                       std::int64_t ss_type) {
            // The filter drops rows whose name differs, including the return-value row unless the
            // filter names it.
            if (!column_filter.empty() && to_upper_ascii(name) != column_filter)
                return;
            const auto &o = odbc_of(type.type);
            const auto [precision, length] = odbc_size(type);
            const bool exact = type.type == sql_type::decimal || type.type == sql_type::numeric;
            const bool dated
                = type.type == sql_type::datetime || type.type == sql_type::smalldatetime;
            const value none = std::monostate{};
            // For an nvarchar(20) parameter this row carries precision 20, length 40, no scale or
            // radix, and a CHAR_OCTET_LENGTH of 40.
            out_.row({qualifier,
                      proc->owner,
                      shown,
                      name,
                      column_type,
                      std::int64_t{o.data_type},
                      type_text,
                      precision,
                      length,
                      exact   ? value(std::int64_t{type.scale})
                      : dated ? value(std::int64_t{type.type == sql_type::datetime ? 3 : 0})
                      : numeric_type(type.type) ? value(std::int64_t{0})
                                                : none,
                      numeric_type(type.type) ? value(std::int64_t{10}) : none,
                      std::int64_t{nullable ? 1 : 0},
                      none,
                      none,
                      std::int64_t{o.sql_data_type},
                      dated ? value(std::int64_t{3}) : none,
                      is_character(type.type) || is_binary(type.type) ? value(length) : none,
                      ordinal,
                      std::string(nullable ? "YES" : "NO"),
                      ss_type});
            ++rows;
        };
        // Every procedure reports a non-nullable int return value at ordinal 0 ahead of its
        // parameters.
        if (proc->type == "P")
            add("@RETURN_VALUE", 5, named("", sql_type::int_), "int", 0, false, 56);
        else if (proc->type == "FN") {
            std::string udt;
            const column_info type
                = resolve_type(proc->returns, t, &udt).value_or(named("", sql_type::int_));
            add("@RETURN_VALUE",
                5,
                type,
                udt.empty() ? type_name(type).substr(0, type_name(type).find('(')) : udt,
                0,
                true,
                odbc_of(type.type).ss_data_type);
        } else if (proc->type == "IF" || proc->type == "TF")
            // A table's result: SQL_RESULT_COL, described as SQL Server's "table" type.
            add("@TABLE_RETURN_VALUE", 3, named("", sql_type::int_), "table", 0, false, 0);
        // Parameters are numbered from 1 in declaration order; the counter also advances for rows
        // the column filter drops.
        std::int64_t ordinal = 0;
        for (const auto &p : proc->params) {
            std::string udt;
            const column_info type
                = resolve_type(p.type, t, &udt).value_or(named("", sql_type::int_));
            add(p.name,
                p.output ? 2 : 1,
                type,
                udt.empty() ? type_name(type).substr(0, type_name(type).find('(')) : udt,
                ++ordinal,
                true,
                odbc_of(type.type).ss_data_type);
        }
    }
    // The number of rows sent becomes the session's last row count.
    last_rowcount_ = static_cast<std::int64_t>(rows);
    // done_count is left out under SET NOCOUNT ON, and done_inxact is added while a transaction is
    // open.
    out_.procedure_end(static_cast<std::uint16_t>((nocount_ ? 0 : done_count)
                                                  | (trancount_ > 0 ? done_inxact : 0)),
                       rows,
                       0);
}

} // namespace qts

namespace qts {

// ---- user-defined types ----

std::optional<column_info> session_impl::resolve_type(const std::string &text,
                                                      const table_ref &where,
                                                      std::string *udt)
{
    // A built-in type name resolves directly; only names that do not parse as built-ins are looked
    // up in the user-defined types table of the schema in where.
    if (auto t = parse_type_name(text))
        return t;
    const std::string schema
        = where.schema.empty() ? std::string("main") : translator::quote(where.schema);
    prepared probe
        = prepare("SELECT 1 FROM " + schema + ".sqlite_master WHERE name = '__qts_types'");
    // No types table in that schema means no user-defined types there.
    if (step(probe.get()) != SQLITE_ROW)
        return std::nullopt;
    prepared st = prepare("SELECT name, base FROM " + meta_table(where, "__qts_types")
                          + " WHERE upper(name) = upper(?)");
    bind_cell(st.get(), 1, text);
    if (step(st.get()) != SQLITE_ROW)
        return std::nullopt;
    // The stored alias name is reported through udt when the caller asks for it.
    if (udt)
        *udt = reinterpret_cast<const char *>(sqlite3_column_text(st.get(), 0));
    // The stored base text is parsed again, so an alias always resolves to a built-in type.
    return parse_type_name(reinterpret_cast<const char *>(sqlite3_column_text(st.get(), 1)));
}

// Records which columns of table t were declared with a user-defined type, one row per (column,
// type name) pair; an empty list touches no table at all.
void session_impl::record_typed_columns(
    const table_ref &t, const std::vector<std::pair<std::string, std::string>> &typed)
{
    if (typed.empty())
        return;
    const std::string table = meta_table(t, "__qts_typed_columns");
    exec_sql("CREATE TABLE IF NOT EXISTS " + table
             + " (table_name TEXT, column_name TEXT, type_name TEXT)");
    for (const auto &[column, udt] : typed) {
        // Each pair is inserted separately; existing rows for the table are not checked or
        // replaced.
        prepared st = prepare("INSERT INTO " + table + " VALUES (?, ?, ?)");
        bind_cell(st.get(), 1, t.table);
        bind_cell(st.get(), 2, column);
        bind_cell(st.get(), 3, udt);
        write_step(st.get());
    }
}

// Stores a user-defined type alias. The base must parse as a built-in type, so an alias of an
// alias fails with error 2715.
void session_impl::create_type(const std::vector<std::string> &parts,
                               const std::string &base,
                               bool nullable)
{
    write_connection();
    const table_ref t = resolve_table(parts);
    const auto type = parse_type_name(base);
    if (!type)
        throw sql_error(2715,
                        16,
                        7,
                        "Column, parameter, or variable #1: Cannot find data type " + base + ".");
    // resolve_type also succeeds for built-in names, so an alias named like a built-in type is
    // rejected with error 15180 as well as a repeated alias.
    if (resolve_type(t.table, t, nullptr))
        throw sql_error(15180,
                        16,
                        1,
                        "Type '" + t.table + "' already exists in the current database.");
    const std::string table = meta_table(t, "__qts_types");
    exec_sql("CREATE TABLE IF NOT EXISTS " + table
             + " (name TEXT, base TEXT, nullable INTEGER, owner TEXT)");
    prepared st = prepare("INSERT INTO " + table + " VALUES (?, ?, ?, ?)");
    bind_cell(st.get(), 1, t.table);
    // The parsed base is stored in its normalised spelling, which resolve_type parses again on
    // each lookup.
    bind_cell(st.get(), 2, type_name(*type));
    bind_cell(st.get(), 3, std::int64_t{nullable ? 1 : 0});
    // The owner is the name part before the type name, or dbo when there is none.
    bind_cell(st.get(),
              4,
              parts.size() >= 2 && !parts[parts.size() - 2].empty() ? parts[parts.size() - 2]
                                                                    : std::string("dbo"));
    write_step(st.get());
}

// CREATE TYPE name FROM base [NULL | NOT NULL]
void session_impl::exec_create_type(const statement &s)
{
    // Parses CREATE TYPE name FROM base and hands the parts to create_type.
    auto tr = make_translator();
    std::size_t k = s.range.first + 2;
    const auto parts = tr.name_parts(k, s.range.last);
    // A missing FROM reports the token where it was expected, or the last token when the statement
    // ends first.
    if (k >= s.range.last || !tokens_[k].is("FROM"))
        throw sql_error(102,
                        15,
                        1,
                        "Incorrect syntax near '" + tokens_[std::min(k, s.range.last - 1)].text
                            + "'.");
    ++k;
    const std::string base = tr.type_spec(k, s.range.last);
    // The type is nullable unless NOT comes right after the base type; NULL or nothing there both
    // give a nullable type.
    const bool nullable = !(k < s.range.last && tokens_[k].is("NOT"));
    create_type(parts, base, nullable);
    statement_done(0, 0, false);
}

// sp_addtype name, 'base' [, 'NULL' | 'NOT NULL' | 'NONULL']
void session_impl::add_type(token_range args)
{
    // Emulates sp_addtype: the first argument is the name, the second the base type text, the
    // optional third the nullability.
    auto tr = make_translator();
    const auto list = args.first < args.last ? tr.split_commas(args) : std::vector<token_range>{};
    // Fewer than two arguments fail with error 201.
    if (list.size() < 2)
        throw sql_error(201,
                        16,
                        4,
                        "Procedure 'sp_addtype' expects parameter '@phystype', which was not "
                        "supplied.");
    std::vector<std::string> values;
    for (const auto &a : list) {
        std::size_t first = a.first;
        // A leading "@name =" is skipped; the arguments are used in the order given, whatever
        // names they carry.
        if (a.last - first >= 3 && tokens_[first].kind == token_kind::variable
            && tokens_[first + 1].is_op("="))
            first += 2;
        // The name may come as a bare identifier, as SQL Server allows for procedure arguments.
        if (a.last - first == 1
            && (tokens_[first].kind == token_kind::identifier
                || tokens_[first].kind == token_kind::quoted_identifier))
            values.push_back(tokens_[first].text);
        else
            values.push_back(eval_text({first, a.last}));
    }
    // A missing third argument means NULL, that is nullable.
    const std::string null_type = values.size() < 3 ? "NULL" : to_upper_ascii(values[2]);
    // "NOT NULL" contains NOT and "NONULL" matches exactly, so both give false; "NULL" gives true.
    const bool nullable = null_type.find("NOT") == std::string::npos && null_type != "NONULL";
    create_type({values[0]}, values[1], nullable);
    // Finishes as a procedure call, not a statement, with no row count.
    out_.procedure_end(static_cast<std::uint16_t>(trancount_ > 0 ? done_inxact : 0), 0, 0);
}

} // namespace qts

namespace qts {

// ---- statistics and triggers ----

void session_impl::record_statistics(const table_ref &t,
                                     const std::string &name,
                                     const std::string &columns,
                                     std::int64_t status)
{
    // Adds one named statistics entry for table t; the name must be new for that table, ignoring
    // case, or error 1913 is raised.
    write_connection();
    const std::string table = meta_table(t, "__qts_statistics");
    exec_sql("CREATE TABLE IF NOT EXISTS " + table
             + " (table_name TEXT, name TEXT, columns TEXT, status INTEGER)");
    prepared dup = prepare("SELECT 1 FROM " + table
                           + " WHERE upper(table_name) = upper(?) AND upper(name) = upper(?)");
    bind_cell(dup.get(), 1, t.table);
    bind_cell(dup.get(), 2, name);
    if (step(dup.get()) == SQLITE_ROW)
        throw sql_error(1913,
                        16,
                        1,
                        "There is already an index on table '" + t.table + "' named '" + name
                            + "'.");
    prepared st = prepare("INSERT INTO " + table + " VALUES (?, ?, ?, ?)");
    bind_cell(st.get(), 1, t.table);
    bind_cell(st.get(), 2, name);
    bind_cell(st.get(), 3, columns);
    bind_cell(st.get(), 4, status);
    write_step(st.get());
}

// CREATE STATISTICS name ON table (columns) [WITH ...]
void session_impl::exec_create_statistics(const statement &s)
{
    // Parses CREATE STATISTICS name ON table (columns) and records the text between the
    // parentheses as the column list.
    auto tr = make_translator();
    std::size_t k = s.range.first + 2;
    const std::string name = tokens_[k++].text;
    if (k >= s.range.last || !tokens_[k].is("ON"))
        throw sql_error(102, 15, 1, "Incorrect syntax near '" + name + "'.");
    ++k;
    const auto parts = tr.name_parts(k, s.range.last);
    const table_ref t = resolve_table(parts);
    // The target table must exist; otherwise error 208 names it.
    if (!table_exists(t))
        throw sql_error(208, 16, 1, "Invalid object name '" + t.table + "'.");
    if (k >= s.range.last || !tokens_[k].is_op("("))
        throw sql_error(102, 15, 1, "Incorrect syntax near '" + t.table + "'.");
    const std::size_t close = tr.matching_paren(k);
    // Anything after the closing parenthesis, such as a WITH clause, is neither parsed nor stored.
    record_statistics(t, name, source_text({k + 1, close}), 64);
    statement_done(0, 0, false);
}

// CREATE TRIGGER name ON table {FOR | AFTER | INSTEAD OF} events AS body: kept for the
// catalogue; the test server does not fire it.
void session_impl::create_trigger(const statement &s)
{
    // Parses CREATE TRIGGER name ON table ... AS body and stores a 'TR' row with the target table
    // as its parent, no parameters, and the text after AS as its body.
    write_connection();
    auto tr = make_translator();
    std::size_t k = s.range.first + 2;
    const auto parts = tr.name_parts(k, s.range.last);
    const table_ref t = resolve_table(parts);
    // The owner comes from the trigger's own name, not from the table's.
    const std::string owner
        = parts.size() >= 2 && !parts[parts.size() - 2].empty() ? parts[parts.size() - 2] : "dbo";
    if (k >= s.range.last || !tokens_[k].is("ON"))
        throw sql_error(102, 15, 1, "Incorrect syntax near '" + t.table + "'.");
    ++k;
    const auto target_parts = tr.name_parts(k, s.range.last);
    const table_ref target = resolve_table(target_parts);
    if (!table_exists(target))
        throw sql_error(208, 16, 1, "Invalid object name '" + target.table + "'.");
    // The event list between the table name and AS is skipped without being checked or stored.
    const std::size_t as = tr.find_keyword({k, s.range.last}, "AS");
    if (as >= s.range.last)
        throw sql_error(102,
                        15,
                        1,
                        "Incorrect syntax near '" + tokens_[s.range.last - 1].text + "'.");
    const std::string table = routines_table(t);
    // Triggers share the routines namespace, so a table, procedure or function of the same name
    // blocks the create.
    if (table_exists(t) || find_routine(t))
        throw sql_error(2714,
                        16,
                        5,
                        "There is already an object named '" + t.table + "' in the database.");
    prepared st = prepare("INSERT INTO " + table
                          + " (name, owner, type, parent, params, body, definition, schemabound) "
                            "VALUES (?, ?, 'TR', ?, '', ?, ?, 0)");
    bind_cell(st.get(), 1, t.table);
    bind_cell(st.get(), 2, owner);
    bind_cell(st.get(), 3, target.table);
    bind_cell(st.get(), 4, source_text({as + 1, s.range.last}));
    bind_cell(st.get(), 5, source_text(s.range));
    write_step(st.get());
    statement_done(0, 0, false);
}

} // namespace qts

namespace qts {

// ---- functions ----

// CREATE FUNCTION name ([params]) RETURNS {type | TABLE | @v TABLE (...)} [WITH ...] AS body:
// scalar (FN), inline (IF) and multi-statement table-valued (TF) functions, kept for the
// catalogue.
void session_impl::create_function(const statement &s)
{
    // Parses CREATE FUNCTION and stores one row whose type is FN, IF or TF, depending on the form
    // of RETURNS.
    write_connection();
    auto tr = make_translator();
    std::size_t k = s.range.first + 2;
    const auto parts = tr.name_parts(k, s.range.last);
    const table_ref t = resolve_table(parts);
    const std::string owner
        = parts.size() >= 2 && !parts[parts.size() - 2].empty() ? parts[parts.size() - 2] : "dbo";
    // A function needs a parenthesised parameter list, even an empty "()".
    if (k >= s.range.last || !tokens_[k].is_op("("))
        throw sql_error(102, 15, 1, "Incorrect syntax near '" + t.table + "'.");
    const auto params = parse_parameters(k, s.range.last);
    if (k >= s.range.last || !tokens_[k].is("RETURNS"))
        throw sql_error(102, 15, 1, "Incorrect syntax near '" + tokens_[k - 1].text + "'.");
    ++k;
    std::string type;
    std::string returns;
    // RETURNS TABLE makes an inline function with no return text; RETURNS @v TABLE (...) makes a
    // multi-statement one whose column list text goes into returns; anything else is a scalar type
    // spec.
    if (tokens_[k].is("TABLE")) {
        type = "IF";
        ++k;
    } else if (tokens_[k].kind == token_kind::variable && tokens_[k + 1].is("TABLE")) {
        type = "TF";
        k += 2;
        if (tokens_[k].is_op("(")) {
            returns = source_text({k + 1, tr.matching_paren(k)});
            k = tr.matching_paren(k) + 1;
        }
    } else {
        type = "FN";
        returns = tr.type_spec(k, s.range.last);
    }
    bool schemabound = false;
    // Option words up to AS are scanned, and only SCHEMABINDING is recorded.
    for (; k < s.range.last && !tokens_[k].is("AS"); ++k)
        schemabound = schemabound || tokens_[k].is("SCHEMABINDING");
    if (k >= s.range.last)
        throw sql_error(102, 15, 1, "Incorrect syntax near '" + tokens_[k - 1].text + "'.");
    const std::string table = routines_table(t);
    if (table_exists(t) || find_routine(t))
        throw sql_error(2714,
                        16,
                        5,
                        "There is already an object named '" + t.table + "' in the database.");
    prepared st = prepare("INSERT INTO " + table
                          + " (name, owner, type, parent, params, body, definition, schemabound, "
                            "returns) VALUES (?, ?, ?, NULL, ?, ?, ?, ?, ?)");
    bind_cell(st.get(), 1, t.table);
    bind_cell(st.get(), 2, owner);
    bind_cell(st.get(), 3, type);
    bind_cell(st.get(), 4, encode_parameters(params));
    // The body is the text after AS; for an inline function that is its RETURN query.
    bind_cell(st.get(), 5, source_text({k + 1, s.range.last}));
    bind_cell(st.get(), 6, source_text(s.range));
    bind_cell(st.get(), 7, std::int64_t{schemabound ? 1 : 0});
    bind_cell(st.get(), 8, returns);
    write_step(st.get());
    statement_done(0, 0, false);
}

} // namespace qts

namespace qts {

// ---- users ----

void session_impl::add_user(const std::string &name)
{
    // Records a user name in the main catalogue, since the table_ref is resolved from the bare
    // name; repeats ignoring case and the names DBO, GUEST and PUBLIC fail with error 15023.
    write_connection();
    const table_ref t = resolve_table({name});
    const std::string table = meta_table(t, "__qts_users");
    exec_sql("CREATE TABLE IF NOT EXISTS " + table + " (name TEXT)");
    prepared dup = prepare("SELECT 1 FROM " + table + " WHERE upper(name) = upper(?)");
    bind_cell(dup.get(), 1, name);
    if (step(dup.get()) == SQLITE_ROW || to_upper_ascii(name) == "DBO"
        || to_upper_ascii(name) == "GUEST" || to_upper_ascii(name) == "PUBLIC")
        throw sql_error(15023,
                        16,
                        1,
                        "User or role '" + name + "' already exists in the current database.");
    prepared st = prepare("INSERT INTO " + table + " VALUES (?)");
    bind_cell(st.get(), 1, name);
    write_step(st.get());
}

} // namespace qts

namespace qts {

// DROP PROCEDURE | FUNCTION | TRIGGER name
void session_impl::drop_routine(const table_ref &t, const std::string &what, bool if_exists)
{
    // The routine must exist and its stored type must match the DROP keyword: FN, IF or TF for
    // FUNCTION, TR for TRIGGER, and P otherwise. With IF EXISTS a mismatch returns quietly;
    // without it error 3701 is raised.
    const auto found = find_routine(t);
    const bool kind_matches
        = found
          && (what == "FUNCTION" ? found->type == "FN" || found->type == "IF" || found->type == "TF"
              : what == "TRIGGER" ? found->type == "TR"
                                  : found->type == "P");
    if (!kind_matches) {
        if (if_exists)
            return;
        const std::string noun = what == "FUNCTION"  ? "function"
                                 : what == "TRIGGER" ? "trigger"
                                                     : "procedure";
        throw sql_error(3701,
                        11,
                        5,
                        "Cannot drop the " + noun + " '" + t.table
                            + "', because it does not exist or you do not have permission.");
    }
    write_connection();
    // Every row with this name, ignoring case, is deleted from the schema's routines table.
    prepared st = prepare("DELETE FROM " + meta_table(t, "__qts_routines")
                          + " WHERE upper(name) = upper(?)");
    bind_cell(st.get(), 1, t.table);
    write_step(st.get());
}

} // namespace qts
