// Statements that describe or define objects: FMTONLY, procedures and their catalogue rows.

#include <gtest/gtest.h>

#include "recording_sink.h"

namespace {

// One case of definition_test: a setup script, one batch to run after it, and the events that
// batch must give after filtering. The name becomes the gtest case suffix through each INSTANTIATE
// lambda.
struct batch_case
{
    // Used verbatim as the gtest parameter name, so it may hold only letters, digits and
    // underscores.
    const char *name;
    const char *setup; // batches split by "\ngo\n", run first in a fresh database
    const char *sql;
    // "columns name:sql_type ...", "row ...", "return n", "msg ...", and each DONE that
    // carries a count or an error
    std::vector<std::string> events;
};

// Every suite in this file shares this test body and supplies only its own array of batch_case.
class definition_test : public ::testing::TestWithParam<batch_case>
{};

TEST_P(definition_test, events_of_the_batch)
{
    // Each case gets a new engine, so tables and routines from one case's setup never reach
    // another. The only login is tester.
    qts::engine_options o;
    o.logins = {{"tester", "pw"}};
    auto e = qts::make_engine(o);
    std::vector<qts::message> msgs;
    auto s = e->login({"tester", "pw", "", "test", "host"}, msgs);
    ASSERT_NE(s, nullptr);
    recording_sink prep;
    // cat_db is the PROCEDURE_QUALIFIER that the expected sp_sproc_columns rows spell out, so the
    // name must match those strings.
    s->execute_batch("create database cat_db", prep);
    s->execute_batch("use cat_db", prep);
    // Batches apart as a script's "go" lines keep them: CREATE VIEW, PROCEDURE, FUNCTION and
    // TRIGGER take the rest of their batch.
    const std::string setup = GetParam().setup;
    // Splits the setup on "\ngo\n", and the <= bound lets the piece after the last separator run
    // too. For "a\ngo\nb" (size 7): go=1 runs "a" and sets from=5; no further match, so go=7 runs
    // "b" and from=11 ends the loop. An empty setup, or one ending in "\ngo\n", runs one empty
    // batch last.
    for (std::size_t from = 0; from <= setup.size();) {
        // npos is clamped to the string's size, so the last piece runs up to the end.
        const std::size_t go = std::min(setup.find("\ngo\n", from), setup.size());
        s->execute_batch(setup.substr(from, go - from), prep);
        // Steps over the four characters of the separator.
        from = go + 4;
    }
    // prep also holds the messages from CREATE DATABASE and USE. Only severity 10 or below may
    // appear, such as the notice of a changed database. Any error in setup fails the case and
    // prints its text.
    for (const auto &m : prep.messages)
        EXPECT_LE(m.severity, 10) << m.text;
    // A separate sink, so that only the batch under test is compared.
    recording_sink sink;
    s->execute_batch(GetParam().sql, sink);
    std::vector<std::string> events;
    // Keeps results, return statuses and messages, and drops database and transaction events. Of
    // the DONEs it drops only "done 0x01 0" and "done 0x00 0". A DONE with count 0 but another
    // status, such as "done 0x02 0", is kept.
    for (const auto &ev : sink.events)
        if (ev.starts_with("columns ") || ev.starts_with("row ") || ev.starts_with("return ")
            || ev.starts_with("msg ")
            || (ev.starts_with("done ") && ev != "done 0x01 0" && ev != "done 0x00 0"))
            events.push_back(ev);
    EXPECT_EQ(events, GetParam().events);
}

// With FMTONLY on, a batch gives only the columns event: no rows and no counted DONE. Data changes
// are skipped, as the count of 0 after the insert and delete in changes_are_not_made shows.
const batch_case fmtonly_cases[] = {
    {"select_describes_without_rows",
     "create table t (a int not null, b nvarchar(10)) insert t values (1, N'x')",
     "set fmtonly on select * from t set fmtonly off",
     {"columns a:0 b:16"}},
    {"generated_rows_describe_without_rows",
     "",
     "set fmtonly on select top 3 id from generate_rows(1000) set fmtonly off",
     {"columns id:1"}},
    {"changes_are_not_made",
     "create table t (a int)",
     "set fmtonly on insert t values (1) delete t set fmtonly off select count(*) from t",
     {"columns :0", "row 0", "done 0x10 1"}},
    {"off_returns_rows_again",
     "create table t (a int) insert t values (7)",
     "set fmtonly on set fmtonly off select a from t",
     {"columns a:0", "row 7", "done 0x10 1"}},
};

// The lambda turns each case's name into the gtest suffix, for example off_returns_rows_again.
INSTANTIATE_TEST_SUITE_P(fmtonly,
                         definition_test,
                         ::testing::ValuesIn(fmtonly_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Setup shared by the procedure cases. @b and @note have defaults, @sum and @note are output, and
// the body returns @a * 2. Called with 1, 2 and @n = N'hi', it sets @sum = 3 and @note = hi! and
// returns 2.
const char *const procedure
    = "create procedure dbo.p_add @a int, @b int = 10, @sum int output, @note nvarchar(20) = "
      "N'x' out as set @sum = @a + @b set @note = @note + N'!' select @a as a return @a * 2";

// In named_arguments_and_defaults, @b falls back to 10, so @sum = 5 + 10 = 15 and the status is 5
// * 2 = 10. The catalogue rows give @note, an nvarchar(20), a length of 40, which is two bytes a
// character. sp_sproc_columns puts a @RETURN_VALUE row at ordinal 0 before the parameters and
// names the routine "p_add;1". Output parameters show COLUMN_TYPE 2 and inputs show 1.
const batch_case procedure_cases[] = {
    {"runs_with_outputs_and_return_status",
     procedure,
     "declare @s int, @n nvarchar(20), @rc int set @n = N'hi' "
     "exec @rc = p_add 1, 2, @s output, @n output select @s, @n, @rc",
     {"columns a:0",
      "row 1",
      "done 0x11 1",
      "return 2",
      "columns :0 :16 :0",
      "row 3|hi!|2",
      "done 0x10 1"}},
    {"named_arguments_and_defaults",
     procedure,
     "declare @s int exec p_add @sum = @s output, @a = 5 select @s",
     {"columns a:0", "row 5", "done 0x11 1", "return 10", "columns :0", "row 15", "done 0x10 1"}},
    {"missing_parameter_is_an_error",
     procedure,
     "exec p_add @b = 1",
     {"msg 201 16 4 line 1: Procedure 'p_add' expects parameter '@a', which was not supplied.",
      "done 0x02 0"}},
    {"catalogue_rows",
     procedure,
     "select o.type, c.name, c.colid, c.isoutparam, c.length, c.number from sysobjects o join "
     "syscolumns c on c.id = o.id where o.name = 'p_add' order by c.colid",
     {"columns type:13 name:16 colid:2 isoutparam:0 length:2 number:2",
      "row P |@a|1|0|4|1",
      "row P |@b|2|0|4|1",
      "row P |@sum|3|1|4|1",
      "row P |@note|4|1|40|1",
      "done 0x10 4"}},
    {"sproc_columns_odbc3",
     procedure,
     "exec sp_sproc_columns @procedure_name = N'p_add', @ODBCVer = 3",
     {"columns PROCEDURE_QUALIFIER:16 PROCEDURE_OWNER:16 PROCEDURE_NAME:16 COLUMN_NAME:16 "
      "COLUMN_TYPE:2 DATA_TYPE:2 TYPE_NAME:16 PRECISION:0 LENGTH:0 SCALE:2 RADIX:2 NULLABLE:2 "
      "REMARKS:14 COLUMN_DEF:16 SQL_DATA_TYPE:2 SQL_DATETIME_SUB:2 CHAR_OCTET_LENGTH:0 "
      "ORDINAL_POSITION:0 IS_NULLABLE:14 SS_DATA_TYPE:3",
      "row cat_db|dbo|p_add;1|@RETURN_VALUE|5|4|int|10|4|0|10|0|NULL|NULL|4|NULL|NULL|0|NO|56",
      "row cat_db|dbo|p_add;1|@a|1|4|int|10|4|0|10|1|NULL|NULL|4|NULL|NULL|1|YES|38",
      "row cat_db|dbo|p_add;1|@b|1|4|int|10|4|0|10|1|NULL|NULL|4|NULL|NULL|2|YES|38",
      "row cat_db|dbo|p_add;1|@sum|2|4|int|10|4|0|10|1|NULL|NULL|4|NULL|NULL|3|YES|38",
      "row cat_db|dbo|p_add;1|@note|2|-9|nvarchar|20|40|NULL|NULL|1|NULL|NULL|-9|NULL|40|4|YES|39",
      "done 0x11 5",
      "return 0"}},
    {"sproc_columns_positional_with_column_filter",
     procedure,
     "exec sp_sproc_columns N'p_add', N'dbo', N'cat_db', N'@b', @ODBCVer = 3",
     {"columns PROCEDURE_QUALIFIER:16 PROCEDURE_OWNER:16 PROCEDURE_NAME:16 COLUMN_NAME:16 "
      "COLUMN_TYPE:2 DATA_TYPE:2 TYPE_NAME:16 PRECISION:0 LENGTH:0 SCALE:2 RADIX:2 NULLABLE:2 "
      "REMARKS:14 COLUMN_DEF:16 SQL_DATA_TYPE:2 SQL_DATETIME_SUB:2 CHAR_OCTET_LENGTH:0 "
      "ORDINAL_POSITION:0 IS_NULLABLE:14 SS_DATA_TYPE:3",
      "row cat_db|dbo|p_add;1|@b|1|4|int|10|4|0|10|1|NULL|NULL|4|NULL|NULL|2|YES|38",
      "done 0x11 1",
      "return 0"}},
    {"drop_removes_it",
     procedure,
     "drop procedure p_add select count(*) from sysobjects where name = 'p_add' "
     "drop procedure p_add",
     {"columns :0",
      "row 0",
      "done 0x11 1",
      "msg 3701 11 5 line 1: Cannot drop the procedure 'p_add', because it does not exist or you "
      "do not have permission.",
      "done 0x02 0"}},
    {"duplicate_name_is_refused",
     procedure,
     "create procedure p_add as select 1",
     {"msg 2714 16 5 line 1: There is already an object named 'p_add' in the database.",
      "done 0x02 0"}},
};

INSTANTIATE_TEST_SUITE_P(procedures,
                         definition_test,
                         ::testing::ValuesIn(procedure_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Two user types made in two ways, a table column of each, and a procedure whose output parameter
// uses amount. The type phone is NOT NULL, but the column p asks for null.
const char *const user_types = "exec sp_addtype N'phone', 'varchar(20)', 'NOT NULL' "
                               "create type dbo.amount from decimal(18, 2) null "
                               "create table t (id int, p phone null, a amount) "
                               "create procedure p_t @a amount output as set @a = @a + 1";

const batch_case user_type_cases[] = {
    {"systypes_rows_above_256",
     user_types,
     "select name, xtype, xusertype, length, prec, scale, allownulls from systypes where "
     "xusertype > 256 order by xusertype",
     {"columns name:16 xtype:3 xusertype:2 length:2 prec:2 scale:3 allownulls:4",
      "row phone|167|257|20|20|0|0",
      "row amount|106|258|9|18|2|1",
      "done 0x10 2"}},
    {"columns_keep_the_user_type",
     user_types,
     "select c.name, c.xtype, c.xusertype, c.length from syscolumns c join sysobjects o on o.id = "
     "c.id where o.name in ('t', 'p_t') order by o.name, c.colid",
     {"columns name:16 xtype:3 xusertype:2 length:2",
      "row @a|106|258|9",
      "row id|56|56|4",
      "row p|167|257|20",
      "row a|106|258|9",
      "done 0x10 4"}},
    {"values_behave_as_the_base_type",
     user_types,
     "insert t values (1, 'x', 1.5) declare @v amount set @v = 2.25 exec p_t @v output "
     "select p, a, @v from t",
     {"done 0x11 1", "return 0", "columns p:14 a:9 :9", "row x|150|325", "done 0x10 1"}},
    {"parameter_type_name_in_sproc_columns",
     user_types,
     "exec sp_sproc_columns @procedure_name = p_t, @column_name = '@a'",
     {"columns PROCEDURE_QUALIFIER:16 PROCEDURE_OWNER:16 PROCEDURE_NAME:16 COLUMN_NAME:16 "
      "COLUMN_TYPE:2 DATA_TYPE:2 TYPE_NAME:16 PRECISION:0 LENGTH:0 SCALE:2 RADIX:2 NULLABLE:2 "
      "REMARKS:14 COLUMN_DEF:16 SQL_DATA_TYPE:2 SQL_DATETIME_SUB:2 CHAR_OCTET_LENGTH:0 "
      "ORDINAL_POSITION:0 IS_NULLABLE:14 SS_DATA_TYPE:3",
      "row cat_db|dbo|p_t;1|@a|2|3|amount|18|20|2|10|1|NULL|NULL|3|NULL|NULL|1|YES|106",
      "done 0x11 1",
      "return 0"}},
    {"duplicate_type_is_refused",
     user_types,
     "create type phone from int",
     {"msg 15180 16 1 line 1: Type 'phone' already exists in the current database.", "done 0x02 0"}},
};

INSTANTIATE_TEST_SUITE_P(user_types,
                         definition_test,
                         ::testing::ValuesIn(user_type_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// A view described through FMTONLY must give the same column types as the table it selects from.
const batch_case view_cases[] = {
    {"view_columns_keep_types_and_nullability",
     "create table t (id int not null, wide nvarchar(50) null) "
     "create view v as select id, wide from t",
     "set fmtonly on select * from v set fmtonly off",
     {"columns id:0 wide:16"}},
};

INSTANTIATE_TEST_SUITE_P(views,
                         definition_test,
                         ::testing::ValuesIn(view_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Each CREATE VIEW, FUNCTION and TRIGGER ends its batch with "\ngo\n", because those statements
// take the rest of their batch. The table, its indexes and its statistics share the first batch.
// hx_b is statistics_only, cx_vb indexes the schema-bound view, and p_use refers to both f_twice
// and vp.
const char *const objects
    = "create table t (id int not null constraint pk_t primary key, a int, b nvarchar(10)) "
      "create index ix_a on t (a) "
      "create statistics st_b on t (b) "
      "create index hx_b on t (b) with statistics_only\ngo\n"
      "create view vb with schemabinding as select id, a from dbo.t\ngo\n"
      "create unique clustered index cx_vb on vb (id)\ngo\n"
      "create view vp as select id from t\ngo\n"
      "create function dbo.f_twice (@x int) returns int as begin return @x * 2 end\ngo\n"
      "create function f_rows (@n int) returns table as return (select id from t where id < "
      "@n)\ngo\n"
      "create function f_multi () returns @r table (k int) with schemabinding as begin "
      "insert @r select id from dbo.t return end\ngo\n"
      "create trigger tr_t on t for insert, update as select count(*) from t\ngo\n"
      "create procedure p_use as select dbo.f_twice(1) from vp";

// Procedure type is padded as "P ", and the trigger's parent is t. f_twice has a colid 0 row with
// isoutparam 1 for its result, besides @x. sp_sproc_columns names functions with ";0". An inline
// table function reports @TABLE_RETURN_VALUE with COLUMN_TYPE 3. sysdepends links each routine and
// view to what it reads, seven pairs in all.
const batch_case object_cases[] = {
    {"sysobjects_types_and_parents",
     objects,
     "select o.name, o.type, isnull(p.name, '') from sysobjects o left join sysobjects p on "
     "p.id = o.parent_obj where o.type in ('FN', 'IF', 'TF', 'TR', 'P') order by o.name",
     {"columns name:16 type:13 :16",
      "row f_multi|TF|",
      "row f_rows|IF|",
      "row f_twice|FN|",
      "row p_use|P |",
      "row tr_t|TR|t",
      "done 0x10 5"}},
    {"function_parameters_and_result_column",
     objects,
     "select o.name, c.name, c.colid, c.isoutparam, c.number from syscolumns c join sysobjects "
     "o on o.id = c.id where o.type in ('FN', 'IF') order by o.name, c.colid",
     {"columns name:16 name:16 colid:2 isoutparam:0 number:2",
      "row f_rows|@n|1|0|0",
      "row f_twice||0|1|0",
      "row f_twice|@x|1|0|0",
      "done 0x10 3"}},
    {"indexes_statistics_and_hypothetical",
     objects,
     "select o.name, i.name, indexproperty(i.id, i.name, N'IsStatistics'), "
     "indexproperty(i.id, i.name, N'IsHypothetical') from sysindexes i join sysobjects o on "
     "o.id = i.id where o.name in ('t', 'vb') order by o.name, i.indid",
     {"columns name:16 name:16 :0 :0",
      "row t|pk_t|0|0",
      "row t|ix_a|0|0",
      "row t|st_b|1|0",
      "row t|hx_b|0|1",
      "row vb|cx_vb|0|0",
      "done 0x10 5"}},
    {"schema_binding",
     objects,
     "select name, objectproperty(id, N'isschemabound') from sysobjects where name in ('vb', "
     "'vp', 'f_multi', 'f_rows') order by name",
     {"columns name:16 :0", "row f_multi|1", "row f_rows|0", "row vb|1", "row vp|0", "done 0x10 4"}},
    {"dependencies_of_routines_both_ways",
     objects,
     "select o.name, d.name from sysdepends x join sysobjects o on o.id = x.id join sysobjects d "
     "on d.id = x.depid order by o.name, d.name",
     {"columns name:16 name:16",
      "row f_multi|t",
      "row f_rows|t",
      "row p_use|f_twice",
      "row p_use|vp",
      "row tr_t|t",
      "row vb|t",
      "row vp|t",
      "done 0x10 7"}},
    {"sproc_columns_of_functions",
     objects,
     "exec sp_sproc_columns f_twice exec sp_sproc_columns f_rows",
     {"columns PROCEDURE_QUALIFIER:16 PROCEDURE_OWNER:16 PROCEDURE_NAME:16 COLUMN_NAME:16 "
      "COLUMN_TYPE:2 DATA_TYPE:2 TYPE_NAME:16 PRECISION:0 LENGTH:0 SCALE:2 RADIX:2 NULLABLE:2 "
      "REMARKS:14 COLUMN_DEF:16 SQL_DATA_TYPE:2 SQL_DATETIME_SUB:2 CHAR_OCTET_LENGTH:0 "
      "ORDINAL_POSITION:0 IS_NULLABLE:14 SS_DATA_TYPE:3",
      "row cat_db|dbo|f_twice;0|@RETURN_VALUE|5|4|int|10|4|0|10|1|NULL|NULL|4|NULL|NULL|0|YES|38",
      "row cat_db|dbo|f_twice;0|@x|1|4|int|10|4|0|10|1|NULL|NULL|4|NULL|NULL|1|YES|38",
      "done 0x11 2",
      "return 0",
      "columns PROCEDURE_QUALIFIER:16 PROCEDURE_OWNER:16 PROCEDURE_NAME:16 COLUMN_NAME:16 "
      "COLUMN_TYPE:2 DATA_TYPE:2 TYPE_NAME:16 PRECISION:0 LENGTH:0 SCALE:2 RADIX:2 NULLABLE:2 "
      "REMARKS:14 COLUMN_DEF:16 SQL_DATA_TYPE:2 SQL_DATETIME_SUB:2 CHAR_OCTET_LENGTH:0 "
      "ORDINAL_POSITION:0 IS_NULLABLE:14 SS_DATA_TYPE:3",
      "row "
      "cat_db|dbo|f_rows;0|@TABLE_RETURN_VALUE|3|4|table|10|4|0|10|0|NULL|NULL|4|NULL|NULL|0|NO|0",
      "row cat_db|dbo|f_rows;0|@n|1|4|int|10|4|0|10|1|NULL|NULL|4|NULL|NULL|1|YES|38",
      "done 0x11 2",
      "return 0"}},
};

INSTANTIATE_TEST_SUITE_P(objects,
                         definition_test,
                         ::testing::ValuesIn(object_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Makes sales a user and 报表 a schema. In "[p ]]'过程]" the "]]" unescapes to "]", which gives the
// name p ]'过程. This checks quoting and non-ASCII names through both CREATE and EXEC.
const char *const owners = "exec sp_adduser 'sales'\ngo\ncreate schema 报表\ngo\n"
                           "create procedure sales.[p ]]'过程] @v int as select @v\ngo\n"
                           "create function 报表.f () returns int as begin return 1 end";

// Users above uid 4 are the two made here, numbered 5 and 6 in order of creation. user_name(uid)
// on sysobjects then gives each routine's owner.
const batch_case owner_cases[] = {
    {"users_and_their_objects",
     owners,
     "select u.uid, u.name from sysusers u where u.uid > 4 order by u.uid "
     "select user_name(uid), name from sysobjects where type in ('P', 'FN') order by name",
     {"columns uid:2 name:16",
      "row 5|sales",
      "row 6|报表",
      "done 0x11 2",
      "columns :16 name:16",
      "row 报表|f",
      "row sales|p ]'过程",
      "done 0x10 2"}},
    {"procedure_with_an_awkward_name_runs",
     owners,
     "exec sales.[p ]]'过程] 7",
     {"columns :0", "row 7", "done 0x11 1", "return 0"}},
};

INSTANTIATE_TEST_SUITE_P(owners,
                         definition_test,
                         ::testing::ValuesIn(owner_cases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
