// The command line of qorvane-cli and the text it prints for a run.

#include <QTest>

#include "FakeDb.h"
#include "cli/CliOptions.h"
#include "cli/CliOutput.h"

namespace {
// Converts the Qt list into the std::string vector that ParseCliArguments takes, one element per
// argument in the same order.
std::vector<std::string> Args(const QStringList &list)
{
    std::vector<std::string> args;
    for (const QString &arg : list)
        args.push_back(arg.toStdString());
    return args;
}

// Builds a row list from one result set. A fresh connection is scripted to answer the text "q"
// with a single batch holding that set, then executed, then read with no cancel flag. Each call
// starts from a new connection, so no script carries over between calls.
std::unique_ptr<TRowDataList> Fetch(std::vector<TDbField> fields, std::vector<TFakeRow> rows)
{
    auto connection = std::make_shared<TFakeConnection>();
    TFakeBatch batch;
    batch.Results.push_back(TFakeResult::Set(std::move(fields), std::move(rows)));
    connection->Script("q", batch);
    auto recordset = connection->Execute("q", 0);
    auto list = std::make_unique<TRowDataList>();
    list->LoadFromRecordset(recordset.get(), nullptr);
    return list;
}
} // namespace

class TestExecCliText : public QObject
{
    Q_OBJECT

private slots:
    void options_data();
    void options();
    void badOptions_data();
    void badOptions();
    void output_data();
    void output();
};

void TestExecCliText::options_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("login"); // "-" for none
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("parse");
    QTest::addColumn<int>("show");

    // With only -S given, the login stays unset, which options() shows as "-". The database and
    // input file stay empty, parse-only is off, and the show mode falls back to All.
    QTest::newRow("server only") << QStringList{"-S", "."} << "."
                                 << "-"
                                 << ""
                                 << "" << false << int(TCliShow::All);
    // The server value "h,1433" is kept verbatim, comma and port included. The flags --parse and
    // --show are accepted before and after the valued options.
    QTest::newRow("everything") << QStringList{"--parse",
                                               "-S",
                                               "h,1433",
                                               "-U",
                                               "sa",
                                               "-d",
                                               "pubs",
                                               "-i",
                                               "a.sql",
                                               "--show",
                                               "messages"}
                                << "h,1433"
                                << "sa"
                                << "pubs"
                                << "a.sql" << true << int(TCliShow::Messages);
    QTest::newRow("results only") << QStringList{"-S", "h", "--show", "results"} << "h"
                                  << "-"
                                  << ""
                                  << "" << false << int(TCliShow::Results);
}

void TestExecCliText::options()
{
    QFETCH(QStringList, args);
    QFETCH(QString, server);
    QFETCH(QString, login);
    QFETCH(QString, database);
    QFETCH(QString, file);
    QFETCH(bool, parse);
    QFETCH(int, show);
    const TCliOptions options = ParseCliArguments(Args(args));
    QCOMPARE(QString::fromStdString(options.Server), server);
    // An unset optional login is compared as "-", so an empty login string would still differ from
    // no login at all.
    QCOMPARE(options.Login ? QString::fromStdString(*options.Login) : QString("-"), login);
    QCOMPARE(QString::fromStdString(options.Database), database);
    QCOMPARE(QString::fromStdString(options.InputFile), file);
    QCOMPARE(options.ParseOnly, parse);
    QCOMPARE(int(options.Show), show);
}

void TestExecCliText::badOptions_data()
{
    QTest::addColumn<QStringList>("args");
    // Each row must make ParseCliArguments throw ECliUsage: no -S, an option the parser rejects,
    // -i as the last argument with no value, and a --show word it does not accept.
    QTest::newRow("no server") << QStringList{"-U", "sa"};
    QTest::newRow("unknown option") << QStringList{"-S", "h", "-P", "secret"};
    QTest::newRow("missing value") << QStringList{"-S", "h", "-i"};
    QTest::newRow("bad show") << QStringList{"-S", "h", "--show", "grids"};
}

void TestExecCliText::badOptions()
{
    QFETCH(QStringList, args);
    QVERIFY_THROWS_EXCEPTION(ECliUsage, ParseCliArguments(Args(args)));
}

void TestExecCliText::output_data()
{
    QTest::addColumn<int>("show");
    QTest::addColumn<QString>("expected");
    // Expected text for the two sets. Names and cells are tab-separated, one line per row. A tab,
    // CR, LF or backslash inside a cell is written as \t, \r, \n or \\, so each row stays on one
    // line. A NULL cell prints as NULL, a blank line separates the sets, and the empty set x
    // prints only its header.
    const QString sets = "id\tname\n1\ta\\tb\\r\\nc\\\\\n2\tNULL\n\nx\n";
    // The CRLF around the row-count entry becomes LF. A blank line precedes the elapsed-time
    // header, each batch time follows on its own line with a leading space, and the text ends with
    // a newline.
    const QString messages = "\n（所影响的行数为 2 行）\n\n\n耗时: \n 4\n";
    // All prints the sets part, one more newline, then the messages part.
    QTest::newRow("all") << int(TCliShow::All) << sets + "\n" + messages;
    QTest::newRow("results") << int(TCliShow::Results) << sets;
    QTest::newRow("messages") << int(TCliShow::Messages) << messages;
}

void TestExecCliText::output()
{
    QFETCH(int, show);
    QFETCH(QString, expected);
    std::vector<std::unique_ptr<TRowDataList>> results;
    // The first name holds a tab, a CRLF and a trailing backslash to exercise escaping; the second
    // row's name is NULL.
    results.push_back(
        Fetch({TFakeResult::Column("id", adInteger), TFakeResult::Column("name", adVarChar)},
              {{"1", "a\tb\r\nc\\"}, {"2", nullptr}}));
    results.push_back(Fetch({TFakeResult::Column("x", adInteger)}, {}));
    // One message entry, one batch time of 4, no error, not cancelled, and two result sets.
    const TRunPresentation presentation
        = PresentRun({"\r\n（所影响的行数为 2 行）\r\n"}, {4}, false, false, results.size());
    QCOMPARE(QString::fromStdString(FormatRunOutput(results, presentation, TCliShow(show))),
             expected);
    // RunExitStatus is pinned for three argument pairs: (false, false) gives 0, (true, true) gives
    // 1, and (false, true) gives 2.
    QCOMPARE(RunExitStatus(false, false), 0);
    QCOMPARE(RunExitStatus(true, true), 1);
    QCOMPARE(RunExitStatus(false, true), 2);
}

QTEST_GUILESS_MAIN(TestExecCliText)
#include "tst_ExecCliText.moc"
