// qorvane-cli against the local server: output format, exit statuses, Ctrl+C, and that the
// password never appears in anything the program prints.

#include <signal.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "TestServer.h"

namespace {
// Runs the program named by QORVANE_CLI as a child process against a TestServer. The script goes
// in on standard input and the password through QORVANE_PASSWORD, and the test checks the exit
// code, standard output and standard error. RunCli aborts the whole test process if the server's
// password appears in either stream. Table-driven cases cover the output of successful runs, with
// %T marking the varying elapsed-time lines, and startup failures that must exit with 3. A
// separate test sends SIGINT during a server wait and expects exit code 2 with the cancellation
// text.
struct TCliResult
{
    // Stays at -1 only if no result is assigned, since RunCli always fills it from the process.
    int ExitCode = -1;
    QString Out;
    QString Err;
};
} // namespace

class TestExecCli : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void runs_data();
    void runs();
    void failures_data();
    void failures();
    void interruptCancelsRun();

private:
    QProcessEnvironment Environment(const QString &password) const;
    TCliResult RunCli(const QStringList &args, const QByteArray &input, const QString &password);

    std::unique_ptr<TestServer> FServer;
    QString FCli;
    // Holds blank.sql for the "blank script" case; "missing.sql" is named in it but never created.
    QTemporaryDir FDir;
};

void TestExecCli::initTestCase()
{
    // The path of the program under test; the test case fails at once if the variable is unset.
    FCli = qEnvironmentVariable("QORVANE_CLI");
    QVERIFY2(!FCli.isEmpty(), "QORVANE_CLI is not set");
    FServer = std::make_unique<TestServer>();
    QVERIFY(FDir.isValid());
    QFile blank(FDir.filePath("blank.sql"));
    QVERIFY(blank.open(QIODevice::WriteOnly));
    // Only whitespace and a go separator, so the program sees a script without statements.
    blank.write("  \r\ngo\r\n");
}

QProcessEnvironment TestExecCli::Environment(const QString &password) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The password reaches the program only through the environment. No argument list in these
    // tests carries it.
    env.insert("QORVANE_PASSWORD", password);
    return env;
}

TCliResult TestExecCli::RunCli(const QStringList &args,
                               const QByteArray &input,
                               const QString &password)
{
    QProcess process;
    process.setProcessEnvironment(Environment(password));
    process.start(FCli, args);
    process.waitForStarted();
    process.write(input);
    // Closing standard input marks the end of the script, so the program stops reading and runs
    // it.
    process.closeWriteChannel();
    // Waits at most two minutes. The output is read whether or not the program finished in time.
    process.waitForFinished(120000);
    TCliResult result{process.exitCode(),
                      QString::fromUtf8(process.readAllStandardOutput()),
                      QString::fromUtf8(process.readAllStandardError())};
    const QString secret = QString::fromStdString(FServer->Password());
    // The check uses the shared server's password even when another password was passed;
    // failures() also checks the one actually passed. qFatal stops the whole test process, not
    // just this case.
    if (result.Out.contains(secret) || result.Err.contains(secret))
        qFatal("the password was printed");
    return result;
}

void TestExecCli::runs_data()
{
    QTest::addColumn<QStringList>("extraArgs");
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output"); // %T stands for the elapsed-time lines

    // The full output: tab-separated headers and rows, blank lines between results, a row-count
    // line per result, the printed text, and the elapsed-time label followed by the %T lines.
    QTest::newRow("two result sets and a message")
        << QStringList{} << QByteArray("select 1 as a, 'x' as b\r\nselect 2 as c\r\nprint 'hi'\r\n")
        << 0
        << QString::fromUtf8("a\tb\n1\tx\n\nc\n2\n\n\n（所影响的行数为 1 行）\n\n\n"
                             "（所影响的行数为 1 行）\n\nhi\n\n耗时: \n%T");
    QTest::newRow("results only") << QStringList{"--show", "results"} << QByteArray("select 1 as a")
                                  << 0 << QString("a\n1\n");
    // A failing statement exits with 1. Since "messages" is in the arguments, only a prefix is
    // compared.
    QTest::newRow("error") << QStringList{"--show", "messages"}
                           << QByteArray("select * from no_such_table") << 1
                           << QString::fromUtf8("服务器: 消息 208, 级别 16, 状态 1, 行 1\n");
    // In parse-only mode, a missing table is no error.
    QTest::newRow("parse only") << QStringList{"--parse"} << QByteArray("select * from nowhere")
                                << 0 << QString::fromUtf8("命令执行成功.\n\n耗时: \n%T");
    QTest::newRow("database") << QStringList{"-d", "demo", "--show", "results"}
                              << QByteArray("select db_name() as d") << 0 << QString("d\ndemo\n");
}

void TestExecCli::runs()
{
    QFETCH(QStringList, extraArgs);
    QFETCH(QByteArray, script);
    QFETCH(int, exitCode);
    QFETCH(QString, output);

    const QStringList args = QStringList{"-S",
                                         QString::fromStdString(FServer->DataSource()),
                                         "-U",
                                         QString::fromStdString(FServer->Login())}
                             + extraArgs;
    const TCliResult result = RunCli(args, script, QString::fromStdString(FServer->Password()));
    QCOMPARE(result.ExitCode, exitCode);
    // The scripts use \r\n, but the program must print plain \n.
    QVERIFY(!result.Out.contains('\r'));
    const int times = output.indexOf("%T");
    // With no %T marker, the output is compared whole, except for message output, which is
    // compared only by its beginning.
    if (times < 0) {
        // Messages end in the time lines, which vary: compare the stable beginning.
        if (extraArgs.contains("messages"))
            QVERIFY2(result.Out.startsWith(output), qPrintable(result.Out));
        else
            QCOMPARE(result.Out, output);
        return;
    }
    // Everything before %T must match exactly. The rest must be one or more lines of a space and
    // digits, such as " 12\n 3\n".
    QVERIFY2(result.Out.startsWith(output.left(times)), qPrintable(result.Out));
    const QString tail = result.Out.mid(times);
    QVERIFY2(QRegularExpression("^( \\d+\\n)+$").match(tail).hasMatch(), qPrintable(tail));
}

void TestExecCli::failures_data()
{
    QTest::addColumn<QStringList>("args"); // %S server, %U login, %F a missing, %E a blank file
    QTest::addColumn<bool>("rightPassword");
    QTest::addColumn<QString>("error");

    // The wrong password must surface the server's login-failure number on standard error.
    QTest::newRow("wrong password") << QStringList{"-S", "%S", "-U", "%U"} << false << "18456";
    QTest::newRow("missing file") << QStringList{"-S", "%S", "-U", "%U", "-i", "%F"} << true
                                  << "missing.sql";
    // -P is not an accepted option, so no password can be passed on the command line.
    QTest::newRow("unknown option") << QStringList{"-S", "%S", "-P", "x"} << true << "-P";
    QTest::newRow("no server") << QStringList{"-U", "%U"} << true << "-S";
    QTest::newRow("blank script") << QStringList{"-S", "%S", "-U", "%U", "-i", "%E"} << true
                                  << "empty";
}

void TestExecCli::failures()
{
    QFETCH(QStringList, args);
    QFETCH(bool, rightPassword);
    QFETCH(QString, error);
    for (QString &arg : args) {
        arg.replace("%S", QString::fromStdString(FServer->DataSource()));
        arg.replace("%U", QString::fromStdString(FServer->Login()));
        arg.replace("%F", FDir.filePath("missing.sql"));
        arg.replace("%E", FDir.filePath("blank.sql"));
    }
    const QString password = rightPassword ? QString::fromStdString(FServer->Password())
                                           : QString::fromStdString(TestServer::RandomPassword());
    const TCliResult result = RunCli(args, "select 1", password);
    // Every failure exits with 3 and prints nothing to standard output.
    QCOMPARE(result.ExitCode, 3);
    QVERIFY(result.Out.isEmpty());
    QVERIFY2(result.Err.contains(error), qPrintable(result.Err));
    // An empty password is skipped, because every string contains the empty string.
    QVERIFY(!result.Err.contains(password) || password.isEmpty());
}

void TestExecCli::interruptCancelsRun()
{
    QProcess process;
    process.setProcessEnvironment(Environment(QString::fromStdString(FServer->Password())));
    process.start(FCli,
                  {"-S",
                   QString::fromStdString(FServer->DataSource()),
                   "-U",
                   QString::fromStdString(FServer->Login())});
    QVERIFY(process.waitForStarted());
    // The go line makes the five-minute wait its own batch, ahead of the select.
    process.write("waitfor delay '00:05:00'\r\ngo\r\nselect 1\r\n");
    process.closeWriteChannel();
    // Give it the time to connect and send the batch; the interrupt then meets the server's wait.
    QTest::qWait(1500);
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    QVERIFY(process.waitForFinished(60000));
    // An interrupted run exits with 2.
    QCOMPARE(process.exitCode(), 2);
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    // Output starts with the cancellation text, then the elapsed-time label.
    QVERIFY2(out.startsWith(QString::fromUtf8("用户已取消查询\n\n耗时: \n")), qPrintable(out));
}

QTEST_GUILESS_MAIN(TestExecCli)
#include "tst_ExecCli.moc"
