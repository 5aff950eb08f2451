// The object browser's texts: quoting, the catalogue statements and the captions built from
// catalogue rows and result-column descriptions, and the login list's duplicate rule.

#include <string>

#include <QTest>

#include "browser/CatalogQueries.h"
#include "browser/CatalogText.h"
#include "browser/ServerList.h"
#include "db/DbAccess.h"

// Lets std::string be a QTest data column read back with QFETCH.
Q_DECLARE_METATYPE(std::string)

namespace {

// Each name mixes ']', single and double quotes, ';', blanks and CJK text, so one case checks that
// every part of a statement is quoted.
const std::string HostileDb = "a]b'c\"d;e 表 x";
const std::string HostileOwner = "o]'w";
const std::string HostileName = "v]i'e\"w; 视图";

} // namespace

class TBrowserTextTest : public QObject
{
    Q_OBJECT

private slots:
    void Quoting_data();
    void Quoting();
    void ObjectListQueries_data();
    void ObjectListQueries();
    void DetailQueries_data();
    void DetailQueries();
    void ColumnText_data();
    void ColumnText();
    void FieldTypeName_data();
    void FieldTypeName();
    void FieldColumnText_data();
    void FieldColumnText();
    void ParameterText_data();
    void ParameterText();
    void ServerListDuplicates();
    void BrowserConnectionStrings();
};

void TBrowserTextTest::Quoting_data()
{
    QTest::addColumn<std::string>("text");
    QTest::addColumn<std::string>("name");
    QTest::addColumn<std::string>("literal");
    // QuoteName wraps the text in brackets and doubles each ']'. QuoteLiteral wraps it in N'…' and
    // doubles each single quote. Each leaves every other character as it is.
    QTest::newRow("plain") << std::string("pubs") << std::string("[pubs]")
                           << std::string("N'pubs'");
    QTest::newRow("empty") << std::string() << std::string("[]") << std::string("N''");
    // Two closing brackets become four inside the brackets, and '[' is left alone: "a]]b[c" gives
    // "[a]]]]b[c]".
    QTest::newRow("brackets") << std::string("a]]b[c") << std::string("[a]]]]b[c]")
                              << std::string("N'a]]b[c'");
    QTest::newRow("quotes") << std::string("it's \"x\"") << std::string("[it's \"x\"]")
                            << std::string("N'it''s \"x\"'");
    // A ']' ends the bracketed name unless doubled, so the statement text stays inside one name or
    // literal.
    QTest::newRow("statement end")
        << std::string("x]; drop table t; --") << std::string("[x]]; drop table t; --]")
        << std::string("N'x]; drop table t; --'");
    // Leading and trailing blanks are kept, not trimmed.
    QTest::newRow("chinese and blanks")
        << std::string(" 销售 数据 ") << std::string("[ 销售 数据 ]")
        << std::string("N' 销售 数据 '");
}

void TBrowserTextTest::Quoting()
{
    QFETCH(std::string, text);
    QFETCH(std::string, name);
    QFETCH(std::string, literal);
    QCOMPARE(QuoteName(text), name);
    QCOMPARE(QuoteLiteral(text), literal);
}

void TBrowserTextTest::ObjectListQueries_data()
{
    QTest::addColumn<std::string>("actual");
    QTest::addColumn<std::string>("expected");
    // Object lists read the database's own sysobjects through its quoted name, so no use statement
    // is needed for the query itself.
    const std::string objects = "[a]]b'c\"d;e 表 x].dbo.sysobjects";
    QTest::newRow("use") << UseDatabaseSql(HostileDb) << std::string("use [a]]b'c\"d;e 表 x]");
    QTest::newRow("databases") << DatabasesSql() << std::string("exec sp_MShasdbaccess");
    QTest::newRow("user tables") << UserTablesSql(HostileDb)
                                 << "select id, USER_NAME(uid) as owner, name, status from "
                                        + objects + " where type = N'U' order by name";
    QTest::newRow("system tables") << SystemTablesSql(HostileDb)
                                   << "select id, USER_NAME(uid) as owner, name, status from "
                                          + objects + " where type = N'S' order by name";
    // Views add a schema-binding property column. Functions select type in place of status and
    // match three type codes.
    QTest::newRow("views") << ViewsSql(HostileDb)
                           << "select id, USER_NAME(uid) as owner, name, status, "
                              "OBJECTPROPERTY(id, N'isschemabound') as isschemabound from "
                                  + objects + " where type = N'V' order by name";
    QTest::newRow("procedures") << ProceduresSql(HostileDb)
                                << "select id, USER_NAME(uid) as owner, name, status from "
                                       + objects + " where type = N'P' order by name";
    QTest::newRow("functions") << FunctionsSql(HostileDb)
                               << "select id, USER_NAME(uid) as owner, name, type from " + objects
                                      + " where type in (N'TF', N'IF', N'FN') order by name";
    // User types are those with xusertype above 256, ordered by xtype rather than name.
    QTest::newRow("user types") << UserTypesSql(HostileDb)
                                << std::string("select xtype, xusertype, type, name from "
                                               "[a]]b'c\"d;e 表 x].dbo.systypes "
                                               "where xusertype > 256 order by xtype");
}

void TBrowserTextTest::ObjectListQueries()
{
    QFETCH(std::string, actual);
    QFETCH(std::string, expected);
    QCOMPARE(actual, expected);
}

void TBrowserTextTest::DetailQueries_data()
{
    QTest::addColumn<std::string>("actual");
    QTest::addColumn<std::string>("expected");
    const std::string db = "[a]]b'c\"d;e 表 x]";
    // Object ids are written into the text as plain decimals: 1977058079 here, -7 for table
    // indexes.
    QTest::newRow("table columns")
        << TableColumnsSql(HostileDb, 1977058079)
        << "select C.name, C.type, C.xtype, C.xusertype, C.length, C.prec, C.scale, "
           "C.isnullable, T.name as typename from "
               + db + ".dbo.syscolumns C inner join " + db
               + ".dbo.systypes T on C.xusertype = T.xusertype where C.id = 1977058079 "
                 "order by C.colorder";
    // Owner and view name are each quoted as names: "o]'w" gives "[o]]'w]".
    QTest::newRow("view columns") << ViewColumnsSql(HostileDb, HostileOwner, HostileName)
                                  << "select * from " + db + ".[o]]'w].[v]]i'e\"w; 视图]";
    QTest::newRow("view indexes")
        << ViewIndexesSql(HostileDb, 5)
        << "select I.name, I.status from " + db
               + ".dbo.sysindexes I where I.id = 5 and I.indid > 0 and I.indid < 255";
    // Table indexes add filters that view indexes don't: no statistics, no hypothetical indexes,
    // and no indexes named after the table's constraints.
    QTest::newRow("table indexes")
        << TableIndexesSql(HostileDb, -7)
        << "select I.name, I.status from " + db
               + ".dbo.sysindexes I where I.id = -7 and I.indid > 0 and I.indid < 255"
                 " and INDEXPROPERTY(I.id, I.name, N'IsStatistics') = 0"
                 " and INDEXPROPERTY(I.id, I.name, N'IsHypothetical') = 0"
                 " and I.name not in (select O.name from sysobjects O where O.parent_obj = I.id"
                 " and OBJECTPROPERTY(O.id, N'isConstraint') = 1)";
    QTest::newRow("constraints")
        << ConstraintsSql(HostileDb, 42)
        << "select id, USER_NAME(uid) as owner, name, type, info, xtype from " + db
               + ".dbo.sysobjects where parent_obj = 42 and type in (N'C', N'D', N'F', N'K')";
    QTest::newRow("triggers") << TriggersSql(HostileDb, 42)
                              << "select name, USER_NAME(uid) as owner from " + db
                                     + ".dbo.sysobjects where type = N'TR' and parent_obj = 42";
    // The two statements join in opposite directions. Dependents match d.depid to the id and
    // return d.id; dependencies match d.id and return the object found through d.depid.
    QTest::newRow("dependents")
        << DependentsSql(HostileDb, 42)
        << "select distinct USER_NAME(o.uid) as owner, o.name, o.type, d.id from " + db
               + ".dbo.sysdepends d, " + db
               + ".dbo.sysobjects o where d.depid = 42 and d.id = o.id";
    QTest::newRow("dependencies")
        << DependenciesSql(HostileDb, 42)
        << "select distinct USER_NAME(o.uid) as owner, o.name, o.type, o.id from " + db
               + ".dbo.sysobjects o, " + db
               + ".dbo.sysdepends d where d.id = 42 and o.id = d.depid";
    // Name, owner and database go to the procedure as N'…' literals in that order, with only
    // single quotes doubled, so ']' stays single.
    QTest::newRow("parameters")
        << ParametersSql(HostileDb, HostileOwner, HostileName)
        << std::string("exec sp_sproc_columns N'v]i''e\"w; 视图', N'o]''w', N'a]b''c\"d;e 表 x', "
                       "NULL, @ODBCVer = 3");
}

void TBrowserTextTest::DetailQueries()
{
    QFETCH(std::string, actual);
    QFETCH(std::string, expected);
    QCOMPARE(actual, expected);
}

void TBrowserTextTest::ColumnText_data()
{
    QTest::addColumn<std::string>("name");
    QTest::addColumn<std::string>("type");
    QTest::addColumn<bool>("nullable");
    QTest::addColumn<int>("precision");
    QTest::addColumn<int>("scale");
    QTest::addColumn<int>("length");
    QTest::addColumn<std::string>("text");
    // Precision and scale are shown for numeric and decimal in any case; length is shown for the
    // char and binary families; other types show the bare name.
    QTest::newRow("numeric") << std::string("price") << std::string("numeric") << true << 10 << 2
                             << 9 << std::string("price(numeric(10, 2), Null)");
    QTest::newRow("decimal any case") << std::string("d") << std::string("DeCimal") << false << 18
                                      << 0 << 9 << std::string("d(DeCimal(18, 0), Not Null)");
    QTest::newRow("int") << std::string("id") << std::string("int") << false << 10 << 0 << 4
                         << std::string("id(int, Not Null)");
    QTest::newRow("varchar") << std::string("name") << std::string("varchar") << true << 0 << 0
                             << 50 << std::string("name(varchar(50), Null)");
    // A length of 100 for nvarchar is shown as 100, not halved.
    QTest::newRow("nvarchar bytes") << std::string("n") << std::string("nvarchar") << true << 0 << 0
                                    << 100 << std::string("n(nvarchar(100), Null)");
    QTest::newRow("upper char") << std::string("c") << std::string("CHAR") << true << 0 << 0 << 1
                                << std::string("c(CHAR(1), Null)");
    QTest::newRow("nchar") << std::string("c") << std::string("nchar") << true << 0 << 0 << 20
                           << std::string("c(nchar(20), Null)");
    QTest::newRow("binary") << std::string("b") << std::string("binary") << true << 0 << 0 << 8
                            << std::string("b(binary(8), Null)");
    QTest::newRow("varbinary") << std::string("b") << std::string("varbinary") << true << 0 << 0
                               << 16 << std::string("b(varbinary(16), Null)");
    QTest::newRow("user type") << std::string("电话") << std::string("phone_t") << true << 0 << 0
                               << 20 << std::string("电话(phone_t, Null)");
    QTest::newRow("text has no size") << std::string("t") << std::string("text") << true << 0 << 0
                                      << 16 << std::string("t(text, Null)");
    // The type must match as a whole word: "varchar2" gets no size even though it starts with
    // "varchar".
    QTest::newRow("type name prefix") << std::string("x") << std::string("varchar2") << true << 0
                                      << 0 << 5 << std::string("x(varchar2, Null)");
    // An empty name still gives the type part, "(int, Null)".
    QTest::newRow("empty name") << std::string() << std::string("int") << true << 0 << 0 << 4
                                << std::string("(int, Null)");
}

void TBrowserTextTest::ColumnText()
{
    QFETCH(std::string, name);
    QFETCH(std::string, type);
    QFETCH(bool, nullable);
    QFETCH(int, precision);
    QFETCH(int, scale);
    QFETCH(int, length);
    QFETCH(std::string, text);
    QCOMPARE(::ColumnText(name, type, nullable, precision, scale, length), text);
}

void TBrowserTextTest::FieldTypeName_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<std::string>("name");
    // Several type codes fold to one SQL name: unsigned to signed, every date and time code to
    // datetime, adVarBinary to binary. Unlisted codes, including -1 and 100000, give "unknown".
    const struct
    {
        int Type;
        const char *Name;
    } table[] = {
        {adTinyInt, "tinyint"},
        {adUnsignedTinyInt, "tinyint"},
        {adSmallInt, "smallint"},
        {adUnsignedSmallInt, "smallint"},
        {adInteger, "int"},
        {adUnsignedInt, "int"},
        {adBigInt, "bigint"},
        {adUnsignedBigInt, "bigint"},
        {adSingle, "real"},
        {adDouble, "float"},
        {adCurrency, "money"},
        {adDecimal, "decimal"},
        {adNumeric, "numeric"},
        {adVarNumeric, "numeric"},
        {adBoolean, "bit"},
        {adVariant, "sql_variant"},
        {adGUID, "uniqueidentifier"},
        {adDate, "datetime"},
        {adFileTime, "datetime"},
        {adDBDate, "datetime"},
        {adDBTime, "datetime"},
        {adDBTimeStamp, "datetime"},
        {137, "datetime"},
        {adBSTR, "varchar"},
        {adVarChar, "varchar"},
        {adChar, "char"},
        {adWChar, "nchar"},
        {adVarWChar, "nvarchar"},
        {adLongVarChar, "text"},
        {adLongVarWChar, "ntext"},
        {adBinary, "binary"},
        {adVarBinary, "binary"},
        {adLongVarBinary, "image"},
        {adEmpty, "unknown"},
        {adUserDefined, "unknown"},
        {adChapter, "unknown"},
        {-1, "unknown"},
        {100000, "unknown"},
    };
    for (const auto &row : table) {
        // Rows are named by the code number so a failure points to the code.
        QTest::addRow("%d", row.Type) << row.Type << std::string(row.Name);
    }
}

void TBrowserTextTest::FieldTypeName()
{
    QFETCH(int, type);
    QFETCH(std::string, name);
    QCOMPARE(::FieldTypeName(type), name);
}

void TBrowserTextTest::FieldColumnText_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<long>("size");
    QTest::addColumn<int>("precision");
    QTest::addColumn<int>("scale");
    QTest::addColumn<int>("attributes");
    QTest::addColumn<std::string>("text");
    QTest::newRow("nvarchar in characters")
        << int(adVarWChar) << 50L << 255 << 255 << adFldIsNullable
        << std::string("c(nvarchar(50), Null)");
    QTest::newRow("not nullable int")
        << int(adInteger) << 4L << 10 << 255 << 0x10 << std::string("c(int, Not Null)");
    QTest::newRow("numeric") << int(adNumeric) << 19L << 18 << 0 << (adFldIsNullable | 0x10)
                             << std::string("c(numeric(18, 0), Null)");
    // Only the low byte of precision and scale counts: 0x10A gives 10 and 0x102 gives 2, hence
    // "numeric(10, 2)".
    QTest::newRow("precision is one byte") << int(adNumeric) << 19L << 0x10A << 0x102 << 0
                                           << std::string("c(numeric(10, 2), Not Null)");
    // Precision and scale of 255 are ignored for non-numeric types; variable binary shows as
    // binary with its size.
    QTest::newRow("varbinary shows binary")
        << int(adVarBinary) << 16L << 255 << 255 << 0 << std::string("c(binary(16), Not Null)");
    QTest::newRow("unknown type") << int(adUserDefined) << 8L << 0 << 0 << adFldIsNullable
                                  << std::string("c(unknown, Null)");
}

void TBrowserTextTest::FieldColumnText()
{
    QFETCH(int, type);
    QFETCH(long, size);
    QFETCH(int, precision);
    QFETCH(int, scale);
    QFETCH(int, attributes);
    QFETCH(std::string, text);
    TDbField field;
    field.Name = "c";
    field.Type = type;
    field.DefinedSize = size;
    field.Precision = precision;
    field.NumericScale = scale;
    field.Attributes = attributes;
    QCOMPARE(::FieldColumnText(field), text);
}

void TBrowserTextTest::ParameterText_data()
{
    QTest::addColumn<int>("columnType");
    QTest::addColumn<std::string>("text");
    // Column types 0 to 5 each have a caption, with 3 and 5 sharing one. Anything outside that
    // range, 6 or -1, falls back to the caption for 0.
    QTest::newRow("unknown") << 0 << std::string("@id(int, 未知)");
    QTest::newRow("input") << 1 << std::string("@id(int, 输入)");
    QTest::newRow("input/output") << 2 << std::string("@id(int, 输入/输出)");
    QTest::newRow("result column") << 3 << std::string("@id(int, 返回值)");
    QTest::newRow("output") << 4 << std::string("@id(int, 输出)");
    QTest::newRow("return value") << 5 << std::string("@id(int, 返回值)");
    QTest::newRow("out of range") << 6 << std::string("@id(int, 未知)");
    QTest::newRow("negative") << -1 << std::string("@id(int, 未知)");
}

void TBrowserTextTest::ParameterText()
{
    QFETCH(int, columnType);
    QFETCH(std::string, text);
    QCOMPARE(::ParameterText("@id", "int", columnType), text);
}

void TBrowserTextTest::ServerListDuplicates()
{
    TServerList list;
    const TServerInfo &first = list.Add({"Srv,1433", "Sa", "PäSS", true, "SRV"});
    // Find ignores case in server, login and password (including the non-ASCII "ä") but needs an
    // exact flag match. "Srv" doesn't match "Srv,1433", so the port part counts.
    QCOMPARE(list.Find("srv,1433", "SA", "päss", true), &first);
    QCOMPARE(list.Find("Srv,1433", "Sa", "PäSS", false), nullptr);
    QCOMPARE(list.Find("Srv,1433", "Sa", "PäSS2", true), nullptr);
    QCOMPARE(list.Find("Srv", "Sa", "PäSS", true), nullptr);
    QCOMPARE(list.Find("Srv,1433", "Sb", "PäSS", true), nullptr);
    // Same server with the flag clear and empty credentials is a separate entry, not a duplicate
    // of the first.
    const TServerInfo &second = list.Add({"Srv,1433", "", "", false, "SRV"});
    QCOMPARE(list.Find("SRV,1433", "", "", false), &second);
    QCOMPARE(list.Count(), 2);
    // The reference from the first Add still points to entry 0 after a second Add, so held
    // references stay valid across Add.
    QCOMPARE(&list.At(0), &first);
}

void TBrowserTextTest::BrowserConnectionStrings()
{
    // A password with ';' is wrapped in double quotes. With the flag set, the string carries user
    // and password and Persist Security Info=True; the last field doesn't appear in either string.
    QCOMPARE(BrowserConnectionString({"srv\\inst", "sa", "p;w", true, "SRV"}),
             std::string("Provider=SQLOLEDB.1;Password=\"p;w\";Persist Security Info=True;"
                         "User ID=sa;Data Source=srv\\inst;Application Name=Qorvane-对象浏览器"));
    // With the flag clear the string uses SSPI, leaves out user and password, and sets Persist
    // Security Info=False.
    QCOMPARE(BrowserConnectionString({"srv,1433", "sa", "secret", false, "SRV"}),
             std::string("Provider=SQLOLEDB.1;Integrated Security=SSPI;Persist Security Info=False;"
                         "Data Source=srv,1433;Application Name=Qorvane-对象浏览器"));
}

// No Qt application object is created; these tests only build and compare text.
QTEST_APPLESS_MAIN(TBrowserTextTest)
#include "tst_BrowserText.moc"
