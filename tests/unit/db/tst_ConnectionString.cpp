// The login dialog's connection strings: templates, quoting of typed values, the local-name rule
// and the reading back into login settings.

#include <QtTest>

#include "db/AppInfo.h"
#include "db/ConnectionString.h"
#include "db/DbAccess.h"

class TestConnectionString : public QObject
{
    Q_OBJECT

private slots:
    void Templates_data();
    void Templates();
    void TypedValuesRoundTrip_data();
    void TypedValuesRoundTrip();
    void ResolveServerName_data();
    void ResolveServerName();
    void FreeTdsServerName_data();
    void FreeTdsServerName();
    void ReportedStringKeepsPasswordOnlyWhenPersisted();
    void ParsesQuotedAndLooseForms();
    void RejectsBrokenStrings_data();
    void RejectsBrokenStrings();
};

// Rows compare a built string with a literal, so the key order, the fixed Provider value, the
// persist flag and the quoting are all pinned exactly. The Windows form writes Integrated
// Security=SSPI with Persist Security Info=False, and the login form writes Password first, then
// Persist Security Info=True and User ID.
void TestConnectionString::Templates_data()
{
    QTest::addColumn<QString>("built");
    QTest::addColumn<QString>("expected");

    QTest::newRow("windows")
        << QString::fromStdString(WindowsAuthConnectionString("srv", ApplicationTitle))
        << "Provider=SQLOLEDB.1;Integrated Security=SSPI;Persist Security Info=False;"
           "Data Source=srv;Application Name=Qorvane";
    QTest::newRow("sql server")
        << QString::fromStdString(
               SqlServerAuthConnectionString("pw", "sa", "srv,1433", ApplicationTitle))
        << "Provider=SQLOLEDB.1;Password=pw;Persist Security Info=True;User ID=sa;"
           "Data Source=srv,1433;Application Name=Qorvane";
    QTest::newRow("object browser")
        << QString::fromStdString(WindowsAuthConnectionString("srv", BrowserApplicationName))
        << "Provider=SQLOLEDB.1;Integrated Security=SSPI;Persist Security Info=False;"
           "Data Source=srv;Application Name=Qorvane-对象浏览器";
    // A value containing a semicolon or a double quote, or starting with a blank, is wrapped in
    // double quotes, and an inner double quote is doubled: x"y is written as "x""y".
    QTest::newRow("quoted values")
        << QString::fromStdString(
               SqlServerAuthConnectionString("a;b", "x\"y", " s", ApplicationTitle))
        << "Provider=SQLOLEDB.1;Password=\"a;b\";Persist Security Info=True;User ID=\"x\"\"y\";"
           "Data Source=\" s\";Application Name=Qorvane";
    // An empty password is written bare as Password= with nothing after the equals sign, not as a
    // pair of quotes.
    QTest::newRow("empty password")
        << QString::fromStdString(SqlServerAuthConnectionString("", "sa", "srv", ApplicationTitle))
        << "Provider=SQLOLEDB.1;Password=;Persist Security Info=True;User ID=sa;"
           "Data Source=srv;Application Name=Qorvane";
}

void TestConnectionString::Templates()
{
    QFETCH(QString, built);
    QFETCH(QString, expected);
    QCOMPARE(built, expected);
}

// Each row holds a typed password, login and server. Whatever they contain, the built string must
// split into exactly the six expected keys and give the same values back.
void TestConnectionString::TypedValuesRoundTrip_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("server");

    QTest::newRow("plain") << "secret"
                           << "sa"
                           << "db1";
    // The semicolon must stay inside the quoted password. If it split the string, Integrated
    // Security would appear as a seventh key and the key list comparison would fail.
    QTest::newRow("semicolon adds no key") << "x;Integrated Security=SSPI"
                                           << "sa"
                                           << "db1";
    QTest::newRow("equals") << "a=b"
                            << "u=v"
                            << "h=1";
    QTest::newRow("double quotes") << "\"quoted\""
                                   << "a\"b"
                                   << "\"";
    // The builder quotes with double quotes, so single quotes need no doubling and must pass
    // through unchanged.
    QTest::newRow("single quotes") << "'"
                                   << "o'brien"
                                   << "'srv'";
    // Outer blanks belong to the values, so reading back must not trim them from a quoted value.
    QTest::newRow("outer blanks") << "  pw  "
                                  << " sa"
                                  << "srv ";
    QTest::newRow("server injects a key") << "pw"
                                          << "sa"
                                          << "h;User ID=evil";
    QTest::newRow("Chinese") << "密码;=\""
                             << "用户"
                             << "服务器\\实例";
    // This row combines every special character: a password with leading, inner and doubled
    // quotes, and login and server made only of separators.
    QTest::newRow("everything") << "\";'=; \"\""
                                << ";;"
                                << "==";
}

void TestConnectionString::TypedValuesRoundTrip()
{
    QFETCH(QString, password);
    QFETCH(QString, login);
    QFETCH(QString, server);

    const std::string text = SqlServerAuthConnectionString(password.toStdString(),
                                                           login.toStdString(),
                                                           server.toStdString(),
                                                           ApplicationTitle);
    // SplitConnectionString keeps the pairs in order, so index 4 is Data Source. The server is
    // read from that raw pair because settings.Server holds the host:port form that
    // FreeTdsServerName produces.
    const auto pairs = SplitConnectionString(text);
    QStringList keys;
    for (const auto &pair : pairs)
        keys << QString::fromStdString(pair.first);
    QCOMPARE(keys,
             (QStringList{"Provider",
                          "Password",
                          "Persist Security Info",
                          "User ID",
                          "Data Source",
                          "Application Name"}));

    const TConnectionSettings settings = ParseConnectionString(text);
    QCOMPARE(QString::fromStdString(settings.Password), password);
    QCOMPARE(QString::fromStdString(settings.UserId), login);
    QCOMPARE(QString::fromStdString(pairs[4].second), server);
    // ApplicationTitle was passed as the builder's last argument, and it gives the same name the
    // Templates rows expect.
    QCOMPARE(settings.ApplicationName, std::string("Qorvane"));
    // Persist Security Info=True sets the flag, and the absence of an Integrated Security key
    // leaves that flag off.
    QVERIFY(settings.PersistSecurityInfo);
    QVERIFY(!settings.IntegratedSecurity);
}

// The local host name ("myhost" here) replaces the typed name only when it is empty, a single dot
// or (local) in any letter case. Anything else is returned exactly as typed.
void TestConnectionString::ResolveServerName_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("resolved");

    QTest::newRow("empty") << ""
                           << "myhost";
    QTest::newRow("dot") << "."
                         << "myhost";
    QTest::newRow("(local)") << "(local)"
                             << "myhost";
    QTest::newRow("(LOCAL)") << "(LOCAL)"
                             << "myhost";
    QTest::newRow("(LoCaL)") << "(LoCaL)"
                             << "myhost";
    // Nothing is trimmed, so " ." is not the bare dot and stays as it is.
    QTest::newRow("dot with a blank") << " ."
                                      << " .";
    QTest::newRow("dot then blank") << ". "
                                    << ". ";
    // A local named instance keeps its prefix, so .\sql is not rewritten to myhost\sql.
    QTest::newRow("dot instance") << ".\\sql"
                                  << ".\\sql";
    QTest::newRow("(local) instance") << "(local)\\sql"
                                      << "(local)\\sql";
    QTest::newRow("other") << "db1,1433"
                           << "db1,1433";
}

void TestConnectionString::ResolveServerName()
{
    QFETCH(QString, typed);
    QFETCH(QString, resolved);
    // The leading :: is needed because the slot is also named ResolveServerName and would hide the
    // free function.
    QCOMPARE(QString::fromStdString(::ResolveServerName(typed.toStdString(), "myhost")), resolved);
}

// A comma before the port becomes a colon, blanks around the host and the port are dropped, and a
// backslash instance name is kept as it is.
void TestConnectionString::FreeTdsServerName_data()
{
    QTest::addColumn<QString>("dataSource");
    QTest::addColumn<QString>("server");

    QTest::newRow("host") << "db1"
                          << "db1";
    QTest::newRow("host and port") << "127.0.0.1,1433"
                                   << "127.0.0.1:1433";
    // " db1 , 2000 " trims to db1 and 2000, which are joined as db1:2000.
    QTest::newRow("blanks around the port") << " db1 , 2000 "
                                            << "db1:2000";
    QTest::newRow("instance") << "db1\\SQL2000"
                              << "db1\\SQL2000";
}

void TestConnectionString::FreeTdsServerName()
{
    QFETCH(QString, dataSource);
    QFETCH(QString, server);
    QCOMPARE(QString::fromStdString(::FreeTdsServerName(dataSource.toStdString())), server);
    // The parser must apply the same conversion when it fills Server, so each row is also built
    // into a full string and read back.
    const std::string text = WindowsAuthConnectionString(dataSource.toStdString(), "app");
    QCOMPARE(QString::fromStdString(ParseConnectionString(text).Server), server);
}

// ReportedConnectionString returns the string unchanged when Persist Security Info is True.
// Otherwise it drops the whole Password pair, key and value, and keeps the other pairs in their
// order.
void TestConnectionString::ReportedStringKeepsPasswordOnlyWhenPersisted()
{
    const std::string persisted = SqlServerAuthConnectionString("p;w", "sa", "h", "Qorvane");
    QCOMPARE(ReportedConnectionString(persisted), persisted);

    const std::string notPersisted = "Provider=SQLOLEDB.1;Password=\"p;w\";Persist Security "
                                     "Info=False;User ID=sa;Data Source=h";
    const std::string reported = ReportedConnectionString(notPersisted);
    // The quoted password contains a semicolon. Finding none of its text shows that the pair was
    // removed whole and not cut at the inner semicolon.
    QVERIFY(reported.find("p;w") == std::string::npos);
    QCOMPARE(reported,
             std::string(
                 "Provider=SQLOLEDB.1;Persist Security Info=False;User ID=sa;Data Source=h"));
}

// Keys match in any letter case with blanks around keys and values, and empty segments (;;) and a
// trailing semicolon are skipped. A value may be single quoted, with '' for one quote, or double
// quoted, with "" for one.
void TestConnectionString::ParsesQuotedAndLooseForms()
{
    const TConnectionSettings settings = ParseConnectionString(
        " provider = SQLOLEDB.1 ; integrated security = SSPI;Data Source='o''x,5';"
        "INITIAL CATALOG=pubs;;Application Name=\"a \"\"b\"\"\" ;");
    QVERIFY(settings.IntegratedSecurity);
    // 'o''x,5' unquotes to o'x,5, and the comma then becomes a colon.
    QCOMPARE(settings.Server, std::string("o'x:5"));
    QCOMPARE(settings.InitialCatalog, std::string("pubs"));
    QCOMPARE(settings.ApplicationName, std::string("a \"b\""));
    // Keys that are absent leave their fields empty or false.
    QVERIFY(settings.UserId.empty());
    QVERIFY(!settings.PersistSecurityInfo);
}

// Each row must make ParseConnectionString throw EDbError: a quote that never closes, text after a
// closing quote before the next semicolon, and a non-empty segment with no equals sign.
void TestConnectionString::RejectsBrokenStrings_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("unclosed quote") << "Password=\"abc;User ID=x";
    QTest::newRow("text after quote") << "Password=\"a\"b;User ID=x";
    QTest::newRow("no equals") << "Provider=x;junk;User ID=x";
}

void TestConnectionString::RejectsBrokenStrings()
{
    QFETCH(QString, text);
    QVERIFY_THROWS_EXCEPTION(EDbError, ParseConnectionString(text.toStdString()));
}

QTEST_GUILESS_MAIN(TestConnectionString)
#include "tst_ConnectionString.moc"
