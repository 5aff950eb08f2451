// The command-line front end with input it cannot run, and where the password could leak: its
// output, its own command line and those of anything it starts, and files it could write. Also
// what the local server promises: loopback only unless told otherwise, and no built-in account.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "RelSupport.h"
#include "TestServer.h"

namespace {
struct TCliResult
{
    // Stays -1 until a run fills it in.
    int ExitCode = -1;
    QByteArray Out;
    QByteArray Err;
};

// Reads a file of /proc for the given process, for instance cmdline with its NUL-separated
// arguments; a process that is gone gives an empty array.
QByteArray ProcessFile(qint64 pid, const char *name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The process and every process below it, by /proc's children lists.
QList<qint64> ProcessTree(qint64 pid)
{
    // The list grows while it is read, so an index loop visits each child and then its own
    // children, breadth first.
    QList<qint64> tree{pid};
    for (int i = 0; i < tree.size(); ++i) {
        // Each thread of a process keeps its own children file, so every thread folder is read.
        QDirIterator tasks(QStringLiteral("/proc/%1/task").arg(tree[i]),
                           QDir::Dirs | QDir::NoDotAndDotDot);
        while (tasks.hasNext()) {
            QFile children(tasks.next() + QStringLiteral("/children"));
            if (!children.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray &child : children.readAll().split(' ')) {
                // Entries are space-separated; trimming drops the closing newline, and empty
                // pieces are skipped.
                if (!child.trimmed().isEmpty())
                    tree.append(child.trimmed().toLongLong());
            }
        }
    }
    return tree;
}

bool AnyFileContains(const QString &dir, const QByteArray &secret)
{
    // Hidden files and every subfolder are searched; files that cannot be opened are passed over.
    QDirIterator files(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(secret))
            return true;
    }
    return false;
}
} // namespace

class TestRelCli : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void scriptsItCannotRun_data();
    void scriptsItCannotRun();
    void passwordLeavesNoTrace();
    void serverListensOnLoopbackOnly();
    void serverHidesPasswordsFromItsCommandLine();
    void serverHasNoBuiltInAccount_data();
    void serverHasNoBuiltInAccount();

private:
    QProcess *StartCli(const QStringList &args, QProcess &process);
    TCliResult RunCli(const QStringList &args, const QByteArray &input);

    // One server for all the tests, started in initTestCase.
    std::unique_ptr<TestServer> FServer;
    QString FCli;
    // Used as HOME and working folder of every CLI run, so files it writes land here and get
    // scanned.
    QTemporaryDir FHome;
};

void TestRelCli::initTestCase()
{
    // Path of the command-line program; the tests cannot run without it.
    FCli = qEnvironmentVariable("QORVANE_CLI");
    QVERIFY2(!FCli.isEmpty(), "QORVANE_CLI is not set");
    QVERIFY(FHome.isValid());
    FServer = std::make_unique<TestServer>();
}

QProcess *TestRelCli::StartCli(const QStringList &args, QProcess &process)
{
    // A home and working folder of its own, so that any file the program writes is found.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The password goes in through the environment, not the arguments, so any appearance on a
    // command line came from the program.
    env.insert(QStringLiteral("QORVANE_PASSWORD"), QString::fromStdString(FServer->Password()));
    env.insert(QStringLiteral("HOME"), FHome.path());
    // Removing TDSDUMP keeps FreeTDS from writing its protocol dump, which would be one more file
    // that could hold the password.
    env.remove(QStringLiteral("TDSDUMP"));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(FHome.path());
    const QStringList login = {QStringLiteral("-S"),
                               QString::fromStdString(FServer->DataSource()),
                               QStringLiteral("-U"),
                               QString::fromStdString(FServer->Login())};
    // The server and login options come ahead of the arguments the test adds.
    process.start(FCli, login + args);
    process.waitForStarted();
    return &process;
}

TCliResult TestRelCli::RunCli(const QStringList &args, const QByteArray &input)
{
    QProcess process;
    StartCli(args, process);
    process.write(input);
    // Closing stdin gives the program end of input once the written script is read.
    process.closeWriteChannel();
    process.waitForFinished(RunBoundMs);
    return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

void TestRelCli::scriptsItCannotRun_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("file");
    // A piece of text the error output must contain; "%F" in args stands for the script file the
    // test writes.
    QTest::addColumn<QString>("reason");
    const QString dir = FHome.path();
    QTest::newRow("missing file") << QStringList{"-i", dir + "/missing.sql"} << QByteArray()
                                  << "missing.sql";
    QTest::newRow("file that is a folder") << QStringList{"-i", dir} << QByteArray() << dir;
    QTest::newRow("unknown option")
        << QStringList{"--frobnicate"} << QByteArray() << "--frobnicate";
    QTest::newRow("empty script") << QStringList{"-i", "%F"} << QByteArray() << "empty";
    QTest::newRow("only blanks and GO")
        << QStringList{"-i", "%F"} << QByteArray(" \r\ngo\r\n\r\n") << "empty";
    QTest::newRow("binary script")
        << QStringList{"-i", "%F"} << QByteArray("\xFF\xFE\x80\x00\xFF", 5) << "GB18030";
}

void TestRelCli::scriptsItCannotRun()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, file);
    QFETCH(QString, reason);
    const QString path = FHome.filePath(QString::fromLatin1(QTest::currentDataTag()) + ".sql");
    // Only rows using "%F" get a file; the missing-file row's path is never created.
    if (args.contains(QStringLiteral("%F"))) {
        QFile script(path);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(file);
        args.replaceInStrings(QStringLiteral("%F"), path);
    }
    const TCliResult result = RunCli(args, QByteArray());
    // A refused script must fail with a nonzero exit, print nothing on stdout, say why on stderr
    // and never echo the password.
    QVERIFY(result.ExitCode != 0);
    QVERIFY(result.Out.isEmpty());
    QVERIFY2(QString::fromUtf8(result.Err).contains(reason), result.Err.constData());
    QVERIFY(!result.Err.contains(QByteArray::fromStdString(FServer->Password())));
}

void TestRelCli::passwordLeavesNoTrace()
{
    const QByteArray secret = QByteArray::fromStdString(FServer->Password());
    QProcess process;
    StartCli({}, process);
    // The two-second wait keeps the program and its children alive while their command lines are
    // read 700 ms in.
    process.write("select 1 as a\r\nwaitfor delay '00:00:02'\r\nprint 'done'\r\n");
    process.closeWriteChannel();
    // While the run waits on the server, look at every process of the program.
    QTest::qWait(700);
    const QList<qint64> tree = ProcessTree(process.processId());
    for (const qint64 pid : tree) {
        QVERIFY2(!ProcessFile(pid, "cmdline").contains(secret),
                 qPrintable(QStringLiteral("the command line of process %1").arg(pid)));
    }
    QVERIFY(process.waitForFinished(RunBoundMs));
    QCOMPARE(process.exitCode(), 0);
    const QByteArray out = process.readAllStandardOutput();
    QVERIFY(out.contains("done"));
    QVERIFY(!out.contains(secret));
    QVERIFY(!process.readAllStandardError().contains(secret));
    // Finally no file the program wrote below its home may contain the password.
    QVERIFY(!AnyFileContains(FHome.path(), secret));
}

void TestRelCli::serverListensOnLoopbackOnly()
{
    const QString server = qEnvironmentVariable("QORVANE_TESTSERVER");
    QProcess defaults;
    // Port 0 with only a login must announce loopback on the first line of its output; the server
    // is then killed.
    defaults.start(server, {"--port", "0", "--login", "a:b"});
    QVERIFY(defaults.waitForReadyRead(20000));
    QVERIFY(defaults.readLine().startsWith("listening on 127.0.0.1:"));
    defaults.kill();
    defaults.waitForFinished();

    QProcess everywhere;
    // Binding every address without --force-bind must be refused: nonzero exit, no output, and an
    // error naming that option.
    everywhere.start(server, {"--port", "0", "--bind", "0.0.0.0", "--login", "a:b"});
    QVERIFY(everywhere.waitForFinished(20000));
    QVERIFY(everywhere.exitCode() != 0);
    QVERIFY(everywhere.readAllStandardOutput().isEmpty());
    QVERIFY(everywhere.readAllStandardError().contains("--force-bind"));
}

void TestRelCli::serverHidesPasswordsFromItsCommandLine()
{
    const QByteArray cmdline = ProcessFile(FServer->Pid(), "cmdline");
    QVERIFY(cmdline.contains("--login"));
    // The login option stays visible, but its password must not appear in the server's command
    // line.
    QVERIFY(!cmdline.contains(QByteArray::fromStdString(FServer->Password())));
}

void TestRelCli::serverHasNoBuiltInAccount_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    // Well-known default accounts and empty passwords; each must be turned away with EDbError.
    QTest::newRow("sa without password") << "sa"
                                         << "";
    QTest::newRow("sa") << "sa"
                        << "sa";
    QTest::newRow("the demo login") << "demo"
                                    << "demo";
    QTest::newRow("guest") << "guest"
                           << "";
}

void TestRelCli::serverHasNoBuiltInAccount()
{
    QFETCH(QString, login);
    QFETCH(QString, password);
    // The test's server knows one login, made up for it; nothing else may get in.
    QVERIFY_THROWS_EXCEPTION(EDbError,
                             OpenConnection(FServer->DataSource(),
                                            login.toStdString(),
                                            password.toStdString()));
}

QTEST_GUILESS_MAIN(TestRelCli)
#include "tst_RelCli.moc"
