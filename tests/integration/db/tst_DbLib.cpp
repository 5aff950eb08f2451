// The DB-Library connection against the local test server: login, messages, results, the text
// of every type, cancellation and lost connections.

#include <atomic>
#include <csignal>
#include <thread>
#include <tuple>

#include <QtTest>

#include "TestServer.h"
#include "db/AppInfo.h"
#include "db/ConnectionString.h"
#include "db/DbAccess.h"
#include "db/DbText.h"
#include "db/Pub.h"

namespace {

// Drives a DB-Library connection against a TestServer process and checks login, server and library
// messages, the order of results and counts in a batch, and the text each SQL type reads as
// through both the per-value and the bound path. It also checks cancelling from another thread,
// and sessions lost to a kill or a crashed server. initTestCase starts one shared server, and init
// opens a fresh FConnection before every test. The helpers build connection strings, read a whole
// result through bound areas, and fetch the connection's provider message text with its status.
std::string ConnectionStringFor(const TestServer &server, const std::string &password)
{
    // The password is a separate argument so a test can pass a wrong one. ApplicationTitle becomes
    // the application name, and OpensAndCloses expects app_name() to read it back as "Qorvane".
    return SqlServerAuthConnectionString(password,
                                         server.Login(),
                                         server.DataSource(),
                                         ApplicationTitle);
}

// Uses the server's right password; WrongPasswordGivesTheServersText shows that Open throws
// EDbError when login fails, so callers make no further check.
TConnectionRef OpenConnection(const TestServer &server)
{
    TConnectionRef connection = CreateConnection();
    connection->SetConnectionString(ConnectionStringFor(server, server.Password()));
    connection->Open();
    return connection;
}

// One cell read through the bound path.
struct TCell
{
    // Holds exactly the number of bytes the binding reported, so the area's terminating NUL is not
    // part of the text.
    std::string Text;
    // The binding status that the tests compare against bsOk, bsNull and bsTruncated.
    std::uint32_t Status = 0;
};

// Reads every row of a result through bound areas of areaSize bytes.
std::vector<std::vector<TCell>> ReadBound(TDbRecordset &rs, std::size_t areaSize = 600)
{
    // One area, one length and one status per column, indexed from zero.
    const int count = rs.FieldCount();
    // Each area is areaSize bytes. BoundTextIsCutAtCharacterBoundaries passes 8 to force
    // truncation; the default of 600 leaves room for every value in ValuesReadAsText.
    std::vector<std::vector<char>> areas(count, std::vector<char>(areaSize));
    std::vector<std::uint32_t> lengths(count);
    std::vector<std::uint32_t> statuses(count);
    std::vector<TDbColumnBinding> bindings;
    // Binding ordinals count from one, so vector slot i binds column i + 1. None of these vectors
    // is resized after this point, so the pointers stored in the bindings stay valid until the
    // unbind below.
    for (int i = 0; i < count; ++i)
        bindings.push_back({i + 1, areas[i].data(), areaSize, &lengths[i], &statuses[i]});
    rs.Bind(bindings);
    std::vector<std::vector<TCell>> rows;
    // The areas hold only the current row, so each cell is copied into a std::string before
    // MoveNext moves on.
    while (!rs.Eof()) {
        std::vector<TCell> row;
        for (int i = 0; i < count; ++i)
            row.push_back({std::string(areas[i].data(), lengths[i]), statuses[i]});
        rows.push_back(std::move(row));
        rs.MoveNext();
    }
    // Unbinds before returning, because the areas, lengths and statuses are locals that die here
    // and rs would otherwise keep pointers into freed memory.
    rs.Bind({});
    return rows;
}

// GetProviderErrors fills text and returns a status such as esInfo, esError or esConnectionLost.
// The status is written only when the caller asks for it.
std::string Messages(TDbConnection &connection, TProviderErrorStatus *status = nullptr)
{
    std::string text;
    const TProviderErrorStatus got = GetProviderErrors(connection, text);
    if (status != nullptr)
        *status = got;
    return text;
}

// Reads the server session number of this connection so another connection can kill it.
int SessionId(TDbConnection &connection)
{
    auto rs = connection.Execute("select @@spid", adOptionUnspecified);
    // AsInteger yields a 64-bit value (the tests compare it with LL literals); it is narrowed here
    // to int.
    return static_cast<int>(rs->Value(0).AsInteger());
}

} // namespace

// Lets std::string serve as a column type in QTest data tables and in QFETCH.
Q_DECLARE_METATYPE(std::string)

class TestDbLib : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void OpensAndCloses();
    void HostileValuesStayValues();
    void WrongPasswordGivesTheServersText();
    void UnreachableServerGivesTheLibrarysText();
    void ServerErrorsCarryTheirFields();
    void PrintIsInformational();
    void ResultsAndCountsComeInStatementOrder();
    void AFailedStatementDoesNotEndTheBatch();
    void ClosedConnectionRefusesWork();
    void UseChangesTheDefaultDatabase();
    void ValuesReadAsText_data();
    void ValuesReadAsText();
    void ColumnsAreDescribed();
    void BoundTextIsCutAtCharacterBoundaries();
    void UnreadResultsDoNotBlockTheNextCommand();
    void CancelEndsAWaitfor();
    void CancelBeforeTheBatchSendsNothing();
    void CancelEndsALargeStream();
    void KilledSessionIsALostConnection();
    void CrashedServerIsALostConnection();

private:
    // Created once in initTestCase and held by unique_ptr, so cleanupTestCase can stop the server
    // after the connection is gone.
    std::unique_ptr<TestServer> FServer;
    // Replaced by a freshly opened connection before every test, so tests are free to close it or
    // have it killed.
    TConnectionRef FConnection;
};

void TestDbLib::initTestCase()
{
    FServer = std::make_unique<TestServer>();
}

void TestDbLib::cleanupTestCase()
{
    // The connection is released before the server, so it closes while the server is still
    // running.
    FConnection.reset();
    FServer.reset();
}

void TestDbLib::init()
{
    FConnection = OpenConnection(*FServer);
    // Drains the messages produced by login, so that tests counting messages, such as the exact
    // count of one in ServerErrorsCarryTheirFields, see only their own.
    FConnection->TakePendingMessages();
}

void TestDbLib::OpensAndCloses()
{
    QVERIFY(FConnection->IsOpen());
    QVERIFY(IsConnectionOpen(*FConnection));
    QVERIFY(!FConnection->DefaultDatabase().empty());
    // rfind with a start position of 0 matches only at the beginning, which makes this a prefix
    // test.
    QVERIFY(FConnection->Version().rfind("freetds", 0) == 0);
    QCOMPARE(FConnection->Version(), DataAccessVersion());
    // Persist Security Info=True: the string read back still opens a second connection.
    const std::string reported = FConnection->GetConnectionString();
    // The string read back contains the password itself, not a masked form.
    QVERIFY(reported.find(FServer->Password()) != std::string::npos);
    FConnection->Close();
    QVERIFY(!FConnection->IsOpen());
    // Open is called without setting the string again, so it reuses the stored one.
    FConnection->Open();
    QVERIFY(FConnection->IsOpen());
    auto rs = FConnection->Execute("select app_name()", adOptionUnspecified);
    QCOMPARE(rs->Value(0).AsString(), std::string("Qorvane"));
}

// Starts a separate server whose login and password are passed to it by the --login argument,
// joined by a colon, so the shared server keeps its own credentials.
void TestDbLib::HostileValuesStayValues()
{
    // Characters that would end or add a key if the string were built without quoting.
    const std::string login = "o'brien;用户";
    const std::string password = " p;w\"=' 密码;Password=x ";
    TestServer server(TestServer::Options{true, {"--login", login + ":" + password}});
    TConnectionRef connection = CreateConnection();
    connection->SetConnectionString(
        SqlServerAuthConnectionString(password, login, server.DataSource(), BrowserApplicationName));
    connection->Open();
    auto rs = connection->Execute("select app_name(), suser_sname()", adOptionUnspecified);
    QCOMPARE(rs->Value(0).AsString(), std::string(BrowserApplicationName));
    // suser_sname() returns the login byte for byte, apostrophe, semicolon and Chinese characters
    // included, which shows the login arrived as a single value.
    QCOMPARE(rs->Value(1).AsString(), login);
}

void TestDbLib::WrongPasswordGivesTheServersText()
{
    TConnectionRef connection = CreateConnection();
    connection->SetConnectionString(ConnectionStringFor(*FServer, FServer->Password() + "x"));
    try {
        connection->Open();
        QFAIL("a wrong password opened the connection");
    } catch (const EDbError &error) {
        // The exception text is the server's own message for the failed login.
        QCOMPARE(std::string(error.what()), "Login failed for user '" + FServer->Login() + "'.");
    }
    // A failed Open leaves the connection closed.
    QVERIFY(!connection->IsOpen());
    const auto messages = connection->TakePendingMessages();
    // any_of lets other messages sit in the list beside the server's login failure, which is
    // identified by its number and severity.
    QVERIFY(std::any_of(messages.begin(), messages.end(), [](const TDbMessage &message) {
        return message.IsServerMessage && message.Number == 18456 && message.Severity == 14;
    }));
}

void TestDbLib::UnreachableServerGivesTheLibrarysText()
{
    // The server is destroyed when this inner scope ends, so its data source names an address
    // where no server answers.
    std::string dataSource;
    {
        TestServer gone;
        dataSource = gone.DataSource();
    }
    TConnectionRef connection = CreateConnection();
    connection->SetConnectionString(
        SqlServerAuthConnectionString("pw", "qtest", dataSource, ApplicationTitle));
    QVERIFY_THROWS_EXCEPTION(EDbError, connection->Open());
    QVERIFY(!connection->IsOpen());
    const auto messages = connection->TakePendingMessages();
    QVERIFY(!messages.empty());
    // The last message comes from the library, not the server, and carries text.
    QVERIFY(!messages.back().IsServerMessage);
    QVERIFY(!messages.back().Text.empty());
}

void TestDbLib::ServerErrorsCarryTheirFields()
{
    // The error of the second statement arrives while the batch is read to its end.
    std::unique_ptr<TDbRecordset> rs;
    // ExecuteChecked reports failure as a negative result instead of throwing. The raiserror is on
    // the second line of the batch, so Line is 2.
    QVERIFY(
        FConnection->ExecuteChecked("select 1\r\nraiserror('boom', 16, 3)", adExecuteNoRecords, &rs)
        < 0);
    const auto messages = FConnection->TakePendingMessages();
    // Exactly one message arrives: "select 1" adds none.
    QCOMPARE(messages.size(), std::size_t(1));
    QCOMPARE(messages[0].Number, 50000);
    QCOMPARE(messages[0].Severity, 16);
    QCOMPARE(messages[0].State, 3);
    QCOMPARE(messages[0].Line, 2);
    QCOMPARE(messages[0].Text, std::string("boom"));

    QVERIFY(FConnection->ExecuteChecked("select * from no_such_table", 0, &rs) < 0);
    TProviderErrorStatus status = esNone;
    const std::string text = Messages(*FConnection, &status);
    QCOMPARE(status, esError);
    // Messages formats a server message with a header giving its number, level, state and line,
    // followed by \r\n and the message text. Only the header is compared, as a prefix.
    QVERIFY2(text.rfind("服务器: 消息 208, 级别 16, 状态 1, 行 1\r\n", 0) == 0, text.c_str());
    // Execute throws EDbError for the same failure that ExecuteChecked reports with a negative
    // code.
    QVERIFY_THROWS_EXCEPTION(EDbError, FConnection->Execute("select * from no_such_table", 0));
}

// Print output comes back as informational text: Execute still returns DB_OK and the status is
// esInfo, not esError.
void TestDbLib::PrintIsInformational()
{
    auto command = FConnection->CreateCommand();
    command->SetCommandText("print 'hello'\r\nprint N'你好'");
    std::unique_ptr<TDbRecordset> rs;
    QCOMPARE(command->Execute(&rs, nullptr), DB_OK);
    TProviderErrorStatus status = esNone;
    // Two prints join with \r\n and no trailing separator, and the N'' text arrives intact as
    // UTF-8.
    QCOMPARE(Messages(*FConnection, &status), std::string("hello\r\n你好"));
    QCOMPARE(status, esInfo);
}

void TestDbLib::ResultsAndCountsComeInStatementOrder()
{
    auto command = FConnection->CreateCommand();
    command->SetCommandText("create table #t (a int)\r\n"
                            "insert into #t values (1)\r\n"
                            "insert into #t select 2 union all select 3\r\n"
                            "select a from #t order by a\r\n"
                            "update #t set a = a + 10\r\n"
                            "select count(*) as n from #t\r\n");
    std::unique_ptr<TDbRecordset> rs;
    long affected = 0;
    // Execute returns the first result, and affected holds its count when that result has no rows.
    QCOMPARE(command->Execute(&rs, &affected), DB_OK);
    QStringList seen;
    // Walks every result of the batch in order. A result that is not open carries only a row
    // count, in affected. The create table adds no entry at all. The two inserts give 1 and 2, the
    // select gives rows 1 2 3, the update of those three gives 3, and the count query gives n = 3.
    while (rs) {
        if (rs->IsOpen()) {
            QString rows;
            for (const auto &row : ReadBound(*rs))
                rows += QString::fromStdString(row[0].Text) + " ";
            seen << QString::fromStdString(rs->Field(0).Name) + ": " + rows.trimmed();
        } else {
            seen << QString("count %1").arg(affected);
        }
        std::unique_ptr<TDbRecordset> next;
        // NextRecordset sets next to null after the last result, which ends the loop, and it
        // refreshes affected for the following result.
        QCOMPARE(rs->NextRecordset(&next, &affected), DB_OK);
        rs = std::move(next);
    }
    QCOMPARE(seen, (QStringList{"count 1", "count 2", "a: 1 2 3", "count 3", "n: 3"}));
}

void TestDbLib::AFailedStatementDoesNotEndTheBatch()
{
    auto command = FConnection->CreateCommand();
    command->SetCommandText("select 1 as a\r\nselect 1/0 as b\r\nselect 2 as c");
    std::unique_ptr<TDbRecordset> rs;
    QCOMPARE(command->Execute(&rs, nullptr), DB_OK);
    QCOMPARE(rs->Field(0).Name, std::string("a"));
    // The failing second statement is not reported while the first result is current.
    QVERIFY(FConnection->TakePendingMessages().empty());
    std::unique_ptr<TDbRecordset> next;
    QCOMPARE(rs->NextRecordset(&next, nullptr), DB_OK);
    QVERIFY(next && next->IsOpen());
    QCOMPARE(next->Field(0).Name, std::string("c"));
    QCOMPARE(next->Value(0).AsInteger(), 2LL);
    const auto messages = FConnection->TakePendingMessages();
    QCOMPARE(messages.size(), std::size_t(1));
    QCOMPARE(messages[0].Number, 8134);
    QCOMPARE(messages[0].Line, 2);
    std::unique_ptr<TDbRecordset> end;
    // Past the last result, NextRecordset still returns DB_OK but leaves end empty.
    QCOMPARE(next->NextRecordset(&end, nullptr), DB_OK);
    QVERIFY(!end);
}

void TestDbLib::ClosedConnectionRefusesWork()
{
    FConnection->Close();
    std::unique_ptr<TDbRecordset> rs;
    // Once the connection is closed, ExecuteChecked fails, Execute throws, and no default database
    // is reported.
    QVERIFY(FConnection->ExecuteChecked("select 1", 0, &rs) < 0);
    QVERIFY_THROWS_EXCEPTION(EDbError, FConnection->Execute("select 1", 0));
    QVERIFY(FConnection->DefaultDatabase().empty());
}

void TestDbLib::UseChangesTheDefaultDatabase()
{
    FConnection->Execute("use demo", adExecuteNoRecords);
    QCOMPARE(FConnection->DefaultDatabase(), std::string("demo"));
    TProviderErrorStatus status = esNone;
    // The database change yields esInfo with no text, so a use statement adds nothing to the
    // message pane.
    QCOMPARE(Messages(*FConnection, &status), std::string());
    QCOMPARE(status, esInfo);
    FConnection->Execute("use master", adExecuteNoRecords);
    QCOMPARE(FConnection->DefaultDatabase(), std::string("master"));
}

void TestDbLib::ValuesReadAsText_data()
{
    QTest::addColumn<std::string>("expression");
    QTest::addColumn<std::string>("text");
    QTest::addColumn<int>("type");
    // status is the bound-path status expected for the value: bsOk by default, bsNull for the null
    // row.
    QTest::addColumn<uint>("status");

    // FreeTDS 1.3 does not tell Unicode from 8-bit columns, nor (for nullable columns) fixed
    // from varying ones: character results read as varchar, binary ones as varbinary.
    const auto row = [](const char *name,
                        const char *expression,
                        const char *text,
                        int type,
                        std::uint32_t status = bsOk) {
        QTest::newRow(name) << std::string(expression) << std::string(text) << type << uint(status);
    };
    row("int", "cast(-42 as int)", "-42", adInteger);
    row("bigint", "cast(9223372036854775807 as bigint)", "9223372036854775807", adBigInt);
    row("smallint", "cast(-7 as smallint)", "-7", adSmallInt);
    row("tinyint", "cast(255 as tinyint)", "255", adUnsignedTinyInt);
    row("bit", "cast(1 as bit)", "1", adBoolean);
    row("datetime",
        "cast('2020-01-02T03:04:05.007' as datetime)",
        "2020-01-02 03:04:05.007",
        adDBTimeStamp);
    // The milliseconds .997 are kept as written.
    row("datetime rounding",
        "cast('1999-12-31T23:59:59.997' as datetime)",
        "1999-12-31 23:59:59.997",
        adDBTimeStamp);
    // smalldatetime also reads with three fraction digits, which are always zero here.
    row("smalldatetime",
        "cast('2020-01-02T03:04:00' as smalldatetime)",
        "2020-01-02 03:04:00.000",
        adDBTimeStamp);
    // Money reads with four decimals: 12.34 becomes "12.3400".
    row("money", "cast(12.34 as money)", "12.3400", adCurrency);
    row("negative money", "cast(-0.5 as money)", "-0.5000", adCurrency);
    row("smallmoney", "cast(7 as smallmoney)", "7.0000", adCurrency);
    row("decimal", "cast(123.45 as decimal(10,2))", "123.45", adNumeric);
    row("float", "cast(1.5 as float)", "1.5", adDouble);
    // A third reads as 0. followed by sixteen 3s.
    row("float third", "cast(1 as float) / 3", "0.3333333333333333", adDouble);
    row("real", "cast(0.1 as real)", "0.1", adSingle);
    // The bound text of binary data is uppercase hexadecimal with no 0x prefix: 0x01abCD becomes
    // "01ABCD".
    row("varbinary", "cast(0x01abCD as varbinary(8))", "01ABCD", adVarBinary);
    // binary(2) pads the single byte with a zero byte, so 0xff reads "FF00".
    row("binary", "cast(0xff as binary(2))", "FF00", adVarBinary);
    row("guid",
        "cast('6f9619ff-8b86-d011-b42d-00c04fc964ff' as uniqueidentifier)",
        "6F9619FF-8B86-D011-B42D-00C04FC964FF",
        adGUID);
    row("null", "cast(null as int)", "", adInteger, bsNull);
    row("nvarchar Chinese", "N'中文字'", "中文字", adVarChar);
    // nchar(2) holding one character gains one trailing space, as char(3) does below for two
    // characters.
    row("nchar", "cast(N'表' as nchar(2))", "表 ", adVarChar);
    row("varchar", "cast('abc' as varchar(10))", "abc", adVarChar);
    row("char", "cast('ab' as char(3))", "ab ", adVarChar);
    row("varchar Chinese", "cast(N'中文' as varchar(10))", "中文", adVarChar);
}

void TestDbLib::ValuesReadAsText()
{
    QFETCH(std::string, expression);
    QFETCH(std::string, text);
    QFETCH(int, type);
    QFETCH(uint, status);

    // One value is checked through both paths of the same recordset: first Value(0), then a bound
    // read of the same current row.
    auto rs = FConnection->Execute("select " + expression + " as v", adOptionUnspecified);
    QVERIFY(rs->IsOpen());
    QCOMPARE(rs->Field(0).Type, type);
    QCOMPARE(rs->Field(0).Name, std::string("v"));
    const TDbValue value = rs->Value(0);
    QCOMPARE(value.IsNull(), status == bsNull);
    // Text values are compared directly and binary values through their hex form. Other kinds,
    // such as numbers and dates, are checked only through the bound text below.
    if (value.Kind == TDbValue::vkText) {
        QCOMPARE(value.Data, text);
    } else if (value.Kind == TDbValue::vkBinary) {
        // The per-value path gives the bytes; their hexadecimal form is the bound text.
        std::string hex;
        AppendHexUpper(hex,
                       reinterpret_cast<const unsigned char *>(value.Data.data()),
                       value.Data.size());
        QCOMPARE(hex, text);
    }
    // Exactly one row comes back, and its bound text and status match the table.
    const auto rows = ReadBound(*rs);
    QCOMPARE(rows.size(), std::size_t(1));
    QCOMPARE(rows[0][0].Text, text);
    QCOMPARE(uint(rows[0][0].Status), status);
}

void TestDbLib::ColumnsAreDescribed()
{
    FConnection->Execute("create table #d (c char(3) not null, b binary(2) not null, "
                         "v varchar(5) null, n decimal(9,3) not null, i int null)",
                         adExecuteNoRecords);
    // The temporary table is empty, so the result is open and already at Eof, but its columns are
    // still described.
    auto rs = FConnection->Execute("select * from #d", 0);
    QVERIFY(rs->IsOpen());
    QVERIFY(rs->Eof());
    QCOMPARE(rs->FieldCount(), 5);
    // FieldIndex matches regardless of case, so "V" finds column v at index 2. An unknown name
    // gives -1.
    QCOMPARE(rs->FieldIndex("V"), 2);
    QCOMPARE(rs->FieldIndex("missing"), -1);
    // Each tuple is the type, the DefinedSize and the nullable flag. Columns described from a
    // table do keep char apart from varchar and binary apart from varbinary.
    const std::vector<std::tuple<int, long, int>> expected = {{adChar, 3, 0},
                                                              {adBinary, 2, 0},
                                                              {adVarChar, 5, adFldIsNullable},
                                                              {adNumeric, 17, 0},
                                                              {adInteger, 4, adFldIsNullable}};
    for (int i = 0; i < 5; ++i) {
        const TDbField &field = rs->Field(i);
        QCOMPARE(field.Type, std::get<0>(expected[i]));
        // DefinedSize is not compared for the numeric column, so its 17 in the list is never
        // checked. Precision and scale are checked instead.
        if (field.Type != adNumeric)
            QCOMPARE(field.DefinedSize, std::get<1>(expected[i]));
        QCOMPARE(field.Attributes & adFldIsNullable, std::get<2>(expected[i]));
    }
    QCOMPARE(rs->Field(3).Precision, 9);
    QCOMPARE(rs->Field(3).NumericScale, 3);
}

void TestDbLib::BoundTextIsCutAtCharacterBoundaries()
{
    // Eight bytes of room: seven for text and the NUL; the third Chinese character would need
    // bytes 7 to 9.
    auto rs = FConnection->Execute("select N'中文字' as a, 'abcdefghij' as b", 0);
    const auto rows = ReadBound(*rs, 8);
    // Each of these characters takes three UTF-8 bytes, so six bytes are kept rather than a split
    // third character.
    QCOMPARE(rows[0][0].Text, std::string("中文"));
    QCOMPARE(uint(rows[0][0].Status), uint(bsTruncated));
    // Ten ASCII bytes are cut to the seven that fit before the NUL.
    QCOMPARE(rows[0][1].Text, std::string("abcdefg"));
    QCOMPARE(uint(rows[0][1].Status), uint(bsTruncated));
}

void TestDbLib::UnreadResultsDoNotBlockTheNextCommand()
{
    {
        // The first result has thousands of rows, and a second select follows. Only the first row
        // is checked, and rs is destroyed at the end of this scope with the rest unread.
        auto rs = FConnection->Execute("select * from generate_rows(5000); select 2", 0);
        QVERIFY(!rs->Eof());
    }
    // The next command on the same connection still runs and returns its own value.
    auto rs = FConnection->Execute("select 7", 0);
    QCOMPARE(rs->Value(0).AsInteger(), 7LL);
}

void TestDbLib::CancelEndsAWaitfor()
{
    auto command = FConnection->CreateCommand();
    command->SetCommandText("waitfor delay '00:01:00'\r\nselect 1");
    TDbResult code = DB_OK;
    // The worker sets this flag so the main thread knows the thread is running before it starts
    // the delay.
    std::atomic<bool> started = false;
    std::thread worker([&] {
        started = true;
        std::unique_ptr<TDbRecordset> rs;
        // code is a plain variable; it is read only after join, which orders the read after this
        // write.
        code = command->Execute(&rs, nullptr);
    });
    while (!started)
        std::this_thread::yield();
    // Give the batch a moment to reach the server; the cancel works at any moment regardless.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Cancel is called from the main thread while the worker is blocked in Execute.
    command->Cancel();
    worker.join();
    QVERIFY(IsCancelledResult(code));
    // A cancelled batch leaves the connection open, and the next command runs.
    QVERIFY(FConnection->IsOpen());
    auto rs = FConnection->Execute("select 5", 0);
    QCOMPARE(rs->Value(0).AsInteger(), 5LL);
}

void TestDbLib::CancelBeforeTheBatchSendsNothing()
{
    auto command = FConnection->CreateCommand();
    // Cancel comes before there is any text. Execute then returns a cancelled result and leaves rs
    // empty.
    command->Cancel();
    command->SetCommandText("create table #never (a int)");
    std::unique_ptr<TDbRecordset> rs;
    QVERIFY(IsCancelledResult(command->Execute(&rs, nullptr)));
    QVERIFY(!rs);
    // The table was never made: the batch did not reach the server.
    QVERIFY(FConnection->ExecuteChecked("select * from #never", 0, &rs) < 0);
}

void TestDbLib::CancelEndsALargeStream()
{
    auto command = FConnection->CreateCommand();
    command->SetCommandText("select * from generate_rows(1000000)");
    std::atomic<long> rowsRead = 0;
    TDbResult nextCode = DB_OK;
    // The main thread polls this while the worker writes it, so it is atomic. nextCode is read
    // only after join.
    std::atomic<TDbResult> code = DB_OK;
    std::thread worker([&] {
        std::unique_ptr<TDbRecordset> rs;
        code = command->Execute(&rs, nullptr);
        if (code != DB_OK)
            return;
        while (!rs->Eof()) {
            ++rowsRead;
            rs->MoveNext();
        }
        std::unique_ptr<TDbRecordset> next;
        nextCode = rs->NextRecordset(&next, nullptr);
    });
    // Waits until at least 1000 rows have been read. Stopping also when Execute did not return
    // DB_OK keeps the wait from spinning forever if the batch fails early.
    while (rowsRead < 1000 && code == DB_OK)
        std::this_thread::yield();
    command->Cancel();
    worker.join();
    // Execute itself succeeded. The cancel lands while rows are read, MoveNext reaches Eof early,
    // and NextRecordset reports the cancellation.
    QCOMPARE(code.load(), DB_OK);
    QVERIFY(rowsRead < 1000000);
    QVERIFY(IsCancelledResult(nextCode));
    auto rs = FConnection->Execute("select 6", 0);
    QCOMPARE(rs->Value(0).AsInteger(), 6LL);
}

void TestDbLib::KilledSessionIsALostConnection()
{
    // A second session on the same server kills the session of FConnection.
    TConnectionRef killer = OpenConnection(*FServer);
    killer->Execute("kill " + std::to_string(SessionId(*FConnection)), adExecuteNoRecords);

    std::unique_ptr<TDbRecordset> rs;
    // The failure here is only required to differ from DB_OK, not to be negative.
    QVERIFY(FConnection->ExecuteChecked("select 1", 0, &rs) != DB_OK);
    TProviderErrorStatus status = esNone;
    const std::string text = Messages(*FConnection, &status);
    QCOMPARE(status, esConnectionLost);
    QVERIFY(!text.empty());
    // After a lost connection, the connection reports itself closed.
    QVERIFY(!FConnection->IsOpen());
    // Reopening makes a new session from the stored string.
    FConnection->Open();
    QCOMPARE(FConnection->Execute("select 3", 0)->Value(0).AsInteger(), 3LL);
}

void TestDbLib::CrashedServerIsALostConnection()
{
    // A separate server is used, so killing it leaves the shared server running for other tests.
    TestServer server;
    TConnectionRef connection = OpenConnection(server);
    connection->TakePendingMessages();
    // SIGKILL gives the server no chance to close the session, and Stop then ends this TestServer.
    server.Signal(SIGKILL);
    server.Stop();
    std::unique_ptr<TDbRecordset> rs;
    QVERIFY(connection->ExecuteChecked("select 1", 0, &rs) != DB_OK);
    TProviderErrorStatus status = esNone;
    // Only the status matters here; the message text is not checked.
    Messages(*connection, &status);
    QCOMPARE(status, esConnectionLost);
    QVERIFY(!connection->IsOpen());
}

QTEST_GUILESS_MAIN(TestDbLib)
#include "tst_DbLib.moc"
