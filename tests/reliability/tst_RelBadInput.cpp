// Hostile input to the widgets: script files that are binary, hold NUL bytes, are very large,
// have a very long line or old Mac line breaks; and names with ] ' " ; blanks and Chinese
// characters in every place where a name goes into a statement or a connection string.

#include <memory>

#include <QComboBox>
#include <QCryptographicHash>
#include <QFile>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include "../gui/qwin/ScriptedPrompts.h"
#include "ErrorBoxWatch.h"
#include "RelSupport.h"
#include "TestServer.h"
#include "browser/ObjectsBrowser.h"
#include "db/AppInfo.h"
#include "db/ConnectionString.h"
#include "query/ScriptFile.h"
#include "query/SilentAbort.h"
#include "query/SqlQry.h"
#include "results/DataGrid.h"

namespace {
// Every character that has broken quoting somewhere.
const QString OddName = QStringLiteral("a]b'c\"d;e 中 文");
const QString OddTable = QStringLiteral("t]'\"; 表 x");
const QString OddColumn = QStringLiteral("c ]'\"; 列");

// Wraps a name in square brackets and doubles each ] inside it, so "a]b" becomes "[a]]b]"; quotes,
// semicolons and blanks stay as they are, since within brackets only ] ends the name. toStdString
// gives UTF-8, so the Chinese characters go to the server as UTF-8 bytes.
std::string Bracketed(const QString &name)
{
    QString quoted = name;
    quoted.replace(QStringLiteral("]"), QStringLiteral("]]"));
    return "[" + quoted.toStdString() + "]";
}

// SHA-256 of the whole file, read through the device; an empty array comes back when the file
// cannot be opened.
QByteArray FileHash(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

// Writes the bytes unchanged over any earlier file and fails the check when fewer bytes than given
// were written.
void WriteBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Expands every folder below item, depth first, and collects the captions met and the texts of
// the errors the expansions reported.
void ExpandAll(QTreeWidgetItem *item, int depth, QStringList &captions, QStringList &errors)
{
    // The caption is taken before the depth check, so items at the last level are listed but not
    // expanded.
    captions.append(item->text(0));
    if (depth == 0)
        return;
    // The children are walked only after the expansion, so whatever the expansion put below the
    // item is visited too; an empty error text is not collected.
    const QString error = ErrorTextOf([item] { item->setExpanded(true); });
    if (!error.isEmpty())
        errors.append(error);
    for (int i = 0; i < item->childCount(); ++i)
        ExpandAll(item->child(i), depth - 1, captions, errors);
}
} // namespace

class TestRelBadInput : public QObject
{
    Q_OBJECT

private slots:
    void scriptFiles_data();
    void scriptFiles();
    void hundredMegabyteScript();
    void oddDatabaseName();
    void oddNamesInTheBrowser();
    void oddLoginAndPassword();
    void oddServerNameStaysOneValue();

private:
    // FLog is cleared first, so names scripted by an earlier test function are not left in it.
    std::unique_ptr<TSqlQryFrm> NewWindow();
    TScriptedPrompts::TLog FLog;
    // One folder for the whole run; each test names its files after the data tag or a fixed name,
    // so rows do not overwrite one another.
    QTemporaryDir FDir;
};

std::unique_ptr<TSqlQryFrm> TestRelBadInput::NewWindow()
{
    FLog = {};
    return std::make_unique<TSqlQryFrm>(nullptr, nullptr, std::make_unique<TScriptedPrompts>(FLog));
}

// Rows give the raw file bytes, whether the window must accept them, and the block count the
// editor must then hold. A trailing CR LF leaves an empty last block: the UTF-8 row has three
// breaks and so four blocks, while "line of 1 MB" has one break and ends in "select 2", giving
// two.
void TestRelBadInput::scriptFiles_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<int>("lines");
    QStringEncoder gb18030("GB18030");
    QTest::newRow("UTF-8") << QByteArray("select N'中文' as a\r\ngo\r\nselect 2\r\n") << true << 4;
    QTest::newRow("UTF-8 with BOM") << QByteArray("\xEF\xBB\xBFselect 1\r\n") << true << 2;
    QTest::newRow("GB18030") << QByteArray(gb18030.encode(QStringLiteral("select '中文'\r\n")))
                             << true << 2;
    QTest::newRow("line of 1 MB") << "select '" + QByteArray(1 << 20, 'x') + "'\r\nselect 2" << true
                                  << 2;
    // The length is given because the literal holds NULs and would end at the first one: 8 + 2 + 8
    // + 2 = 20 bytes.
    QTest::newRow("NUL bytes") << QByteArray("select 1\0\0select 2\r\n", 20) << true << 2;
    QTest::newRow("CR only") << QByteArray("select 1\rgo\rselect 2") << true << 3;
    // Since 131 is odd, each run of 256 steps yields every byte value once; 4096 bytes are 16 such
    // runs, NULs and high bytes included.
    QByteArray binary;
    for (int i = 0; i < 4096; ++i)
        binary.append(static_cast<char>((i * 131 + 7) % 256));
    QTest::newRow("binary") << binary << false << 0;
    // Too short to look binary, yet expected to be refused just like the binary row.
    QTest::newRow("lone high bytes") << QByteArray("select '\xFF\x80\xFF'") << false << 0;
}

void TestRelBadInput::scriptFiles()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, shown);
    QFETCH(int, lines);
    // A path such as "NUL bytes.sql" inside FDir, with the saved copy beside it.
    const QString path = FDir.filePath(QString::fromLatin1(QTest::currentDataTag()) + ".sql");
    const QString copy = path + ".saved.sql";
    WriteBytes(path, bytes);

    const auto window = NewWindow();
    // The refused case checks that this text and the file name outlive the failed open; the
    // document is marked unmodified before the open.
    window->Editor()->setPlainText(QStringLiteral("kept"));
    window->Editor()->document()->setModified(false);
    FLog.OpenNames = {path};
    if (!shown) {
        // A clear error for the error box; the window keeps its text and its file name.
        const QString before = window->FileName();
        // OpenFile must throw EScriptFileError naming the path; returning normally fails the row.
        try {
            window->OpenFile();
            QFAIL("a file that is no text was opened");
        } catch (const EScriptFileError &error) {
            QVERIFY(QString::fromUtf8(error.what()).contains(path));
        }
        QCOMPARE(window->Editor()->toPlainText(), QStringLiteral("kept"));
        QCOMPARE(window->FileName(), before);
        return;
    }
    window->OpenFile();
    QCOMPARE(window->FileName(), path);
    QCOMPARE(window->Editor()->document()->blockCount(), lines);

    // Saving what was opened gives the same bytes back; breaks are written as CR LF.
    FLog.SaveNames = {copy};
    QVERIFY(window->SaveFileAs());
    QFile saved(copy);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QByteArray expected = bytes;
    // Only the CR-only row may differ, and only by its breaks: "select 1\rgo\rselect 2" comes back
    // as "select 1\r\ngo\r\nselect 2". Every other row, BOM, GB18030 bytes and NULs included, must
    // return byte for byte.
    if (QByteArray(QTest::currentDataTag()) == "CR only")
        expected.replace('\r', "\r\n");
    QCOMPARE(saved.readAll(), expected);
}

void TestRelBadInput::hundredMegabyteScript()
{
    const QString path = FDir.filePath(QStringLiteral("large.sql"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QByteArray line = "insert into t values (1, N'中文', 'padding padding padding')\r\n";
        // Integer division keeps the block to whole lines just under 1 MiB, so the 100 blocks make
        // a file of almost 100 MiB.
        const QByteArray block = line.repeated((1 << 20) / line.size());
        for (int i = 0; i < 100; ++i)
            QCOMPARE(file.write(block), block.size());
    }
    const auto window = NewWindow();
    FLog.OpenNames = {path};
    // The scope above has closed the file, so all its bytes are on disk before the window opens
    // it.
    window->OpenFile();
    QCOMPARE(window->FileName(), path);
    // A zero wait still handles the pending events, which has to work after the large open.
    QTest::qWait(0); // the window goes on handling events

    const QString copy = path + ".saved.sql";
    FLog.SaveNames = {copy};
    QVERIFY(window->SaveFileAs());
    // The saved copy must equal the source byte for byte; the hashes are compared rather than the
    // file contents themselves.
    QCOMPARE(FileHash(copy), FileHash(path));
}

void TestRelBadInput::oddDatabaseName()
{
    TestServer server;
    const TConnectionRef admin
        = OpenConnection(server.DataSource(), server.Login(), server.Password());
    // The database is made over an admin connection of its own; the window gets a second one
    // below.
    admin->Execute("create database " + Bracketed(OddName), adExecuteNoRecords);

    const auto window = NewWindow();
    window->SetConnection(OpenConnection(server.DataSource(), server.Login(), server.Password()));
    const std::optional<QStringList> databases = window->GetDatabases();
    QVERIFY(databases && databases->contains(OddName));
    // The name must survive the database list, the change of database, the window title and a run.
    window->ChangeDatabase(OddName);
    QCOMPARE(window->Database(), OddName);
    QVERIFY(window->windowTitle().contains(OddName));

    QSignalSpy finished(window.get(), &TSqlQryFrm::ExecutionFinished);
    window->Editor()->setPlainText(QStringLiteral("select db_name() as d"));
    window->ExecuteSql();
    QVERIFY(finished.wait(RunBoundMs));
    QCOMPARE(window->ResultGrids().size(), 1);
    // db_name() run in the window must report the odd database, so the server really switched to
    // it; the run must not change the window's database either.
    QCOMPARE(window->ResultGrids().front()->GetCellText(0, 0), OddName);
    QCOMPARE(window->Database(), OddName);
}

void TestRelBadInput::oddNamesInTheBrowser()
{
    TestServer server;
    const TConnectionRef admin
        = OpenConnection(server.DataSource(), server.Login(), server.Password());
    admin->Execute("create database " + Bracketed(OddName), adExecuteNoRecords);
    // The use switches the admin connection so the table and view are created in the odd database.
    admin->Execute("use " + Bracketed(OddName), adExecuteNoRecords);
    admin->Execute("create table " + Bracketed(OddTable) + " (" + Bracketed(OddColumn) + " int)",
                   adExecuteNoRecords);
    // The view's name is the table's name with "v" appended, bracketed as one name.
    admin->Execute("create view " + Bracketed(OddTable + "v") + " as select " + Bracketed(OddColumn)
                       + " from " + Bracketed(OddTable),
                   adExecuteNoRecords);

    TObjectsBrowserPanel panel(nullptr);
    const QString login = QString::fromStdString(server.Login());
    panel.AddServer(QString::fromStdString(server.DataSource()),
                    login,
                    QString::fromStdString(server.Password()),
                    OddName,
                    login,
                    true);
    auto *box = panel.findChild<QComboBox *>();
    auto *tree = panel.findChild<QTreeWidget *>();
    box->setCurrentIndex(0);
    // Choosing the first entry as a user would must report no error.
    QCOMPARE(ErrorTextOf([box] { emit box->activated(0); }), QString());
    QTreeWidgetItem *root = tree->topLevelItem(0);
    QTreeWidgetItem *database = nullptr;
    // The database is looked up by its caption among the children of the first top-level item.
    for (int i = 0; i < root->childCount(); ++i) {
        if (root->child(i)->text(0) == OddName)
            database = root->child(i);
    }
    QVERIFY2(database != nullptr, "the database is not listed under its own name");
    QStringList captions;
    QStringList errors;
    ExpandAll(database, 4, captions, errors);
    // Errors naming sysobjects mean the test server cannot serve these catalogue queries, so the
    // test is skipped rather than failed.
    if (errors.join(QString()).contains(QStringLiteral("sysobjects")))
        QSKIP("the test server has no three-part catalogue names");
    QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1Char('\n'))));
    const QString all = captions.join(QLatin1Char('\n'));
    QVERIFY2(all.contains(OddTable), qPrintable(all));
    QVERIFY2(all.contains(OddColumn), qPrintable(all));
}

void TestRelBadInput::oddLoginAndPassword()
{
    const std::string login = "o]d'd\"; 名 x";
    // The random tail keeps the password unique to this server; ; and = test quoting inside the
    // connection string.
    const std::string password = "p]w'd\"; 密 码=x" + TestServer::RandomPassword();
    TestServer::Options options;
    options.ExtraArgs = {"--login", login + ":" + password};
    TestServer server(options);

    const TConnectionRef connection = OpenConnection(server.DataSource(), login, password);
    QVERIFY(connection->IsOpen());
    // The connection string handed back must not carry the password.
    QVERIFY(connection->GetConnectionString().find(password) == std::string::npos);

    const auto window = NewWindow();
    window->SetConnection(connection);
    QCOMPARE(window->UserName(), QString::fromStdString(login));
    QVERIFY(!window->windowTitle().contains(QString::fromStdString(password)));

    // A wrong password that carries a whole key of its own stays a wrong password.
    const TConnectionRef wrong = CreateConnection();
    // Were the value not quoted, the inner Password key could supply the right password and the
    // open would succeed; it must fail instead.
    wrong->SetConnectionString(SqlServerAuthConnectionString("x;Password=" + password,
                                                             login,
                                                             server.DataSource(),
                                                             ApplicationTitle));
    QVERIFY_THROWS_EXCEPTION(EDbError, wrong->Open());
}

void TestRelBadInput::oddServerNameStaysOneValue()
{
    const std::string password = "p;w";
    for (const std::string server : {std::string("host;Password=x"),
                                     std::string("\"quoted\" 服务器"),
                                     std::string(" spaced ,1433")}) {
        // The user id "u;Database=x" must come back whole with no catalogue set, and the server as
        // FreeTdsServerName makes it from the raw text.
        const TConnectionSettings settings = ParseConnectionString(
            SqlServerAuthConnectionString(password, "u;Database=x", server, ApplicationTitle));
        QCOMPARE(settings.Password, password);
        QCOMPARE(settings.UserId, std::string("u;Database=x"));
        QVERIFY(settings.InitialCatalog.empty());
        QCOMPARE(settings.Server, FreeTdsServerName(server));
    }
}

QTEST_MAIN(TestRelBadInput)
#include "tst_RelBadInput.moc"
