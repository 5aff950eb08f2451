// The message texts of the message pane and the cutting of scripts into batches.

#include <QtTest>

#include "FakeDb.h"
#include "db/Pub.h"

Q_DECLARE_METATYPE(std::vector<TDbMessage>)
Q_DECLARE_METATYPE(TProviderErrorStatus)

namespace {

// The parameters are taken in the order the message header prints them (number, severity, state,
// line) and passed on in the order the fake's helper takes them.
TDbMessage Server(
    int number, int severity, int state, int line, std::string text, std::string procedure = {})
{
    return TFakeConnection::ServerMessage(number,
                                          severity,
                                          std::move(text),
                                          line,
                                          std::move(procedure),
                                          state);
}

QStringList ToList(const std::vector<std::string> &batches)
{
    QStringList list;
    for (const std::string &batch : batches)
        list << QString::fromStdString(batch);
    return list;
}

} // namespace

class TestPub : public QObject
{
    Q_OBJECT

private slots:
    void GetProviderErrors_data();
    void GetProviderErrors();
    void FormatServerErrorSkipsLibraryRecords();
    void SplitSqlBatches_data();
    void SplitSqlBatches();
};

// GetProviderErrors takes every queued message, joins their texts with CR LF and returns one
// status. A server error gets a header line with number, level, state, an optional procedure and
// line. A print (number 0) is its text alone. Number 5701 adds no text but marks info. Number 11,
// from the server or the library, marks a lost connection.
void TestPub::GetProviderErrors_data()
{
    QTest::addColumn<std::vector<TDbMessage>>("records");
    QTest::addColumn<QString>("text");
    QTest::addColumn<TProviderErrorStatus>("status");

    QTest::newRow("nothing pending") << std::vector<TDbMessage>{} << "" << esNone;
    QTest::newRow("error without procedure")
        << std::vector<TDbMessage>{Server(208, 16, 1, 1, "对象名 't' 无效。")}
        << "服务器: 消息 208, 级别 16, 状态 1, 行 1\r\n对象名 't' 无效。" << esError;
    QTest::newRow("error in a procedure")
        << std::vector<TDbMessage>{Server(50000, 16, 3, 7, "boom", "dbo.p")}
        << "服务器: 消息 50000, 级别 16, 状态 3, 过程 dbo.p, 行 7\r\nboom" << esError;
    QTest::newRow("print is the text alone")
        << std::vector<TDbMessage>{Server(0, 0, 1, 1, "hello")} << "hello" << esInfo;
    QTest::newRow("database change shows nothing")
        << std::vector<TDbMessage>{Server(5701, 10, 1, 1, "已将数据库上下文改为 'x'。")} << ""
        << esInfo;
    QTest::newRow("lost connection from the server")
        << std::vector<TDbMessage>{Server(11, 16, 1, 0, "General network error.")}
        << "服务器: 消息 11, 级别 16, 状态 1, 行 0\r\nGeneral network error." << esConnectionLost;
    // A library record shows only its description, with no header line.
    QTest::newRow("lost connection from the library")
        << std::vector<TDbMessage>{TFakeConnection::LibraryMessage("Unexpected EOF", 11)}
        << "Unexpected EOF" << esConnectionLost;
    QTest::newRow("library error is its description")
        << std::vector<TDbMessage>{TFakeConnection::LibraryMessage("Login timeout")}
        << "Login timeout" << esError;
    QTest::newRow("all records in order")
        << std::vector<TDbMessage>{Server(207, 16, 1, 2, "a"), Server(208, 16, 1, 3, "b")}
        << "服务器: 消息 207, 级别 16, 状态 1, 行 2\r\na\r\n"
           "服务器: 消息 208, 级别 16, 状态 1, 行 3\r\nb"
        << esError;
    // Once an info message is seen the status is esInfo, even after an error, and the error's text
    // is still kept.
    QTest::newRow("closing database notice keeps the error")
        << std::vector<TDbMessage>{Server(208, 16, 1, 1, "b"), Server(5701, 10, 1, 1, "db")}
        << "服务器: 消息 208, 级别 16, 状态 1, 行 1\r\nb" << esInfo;
    // Info also outranks a lost connection, and the texts of both records are kept in their order.
    QTest::newRow("information wins over a lost connection")
        << std::vector<TDbMessage>{Server(0, 0, 1, 1, "p"),
                                   TFakeConnection::LibraryMessage("EOF", 11)}
        << "p\r\nEOF" << esInfo;
}

void TestPub::GetProviderErrors()
{
    QFETCH(std::vector<TDbMessage>, records);
    QFETCH(QString, text);
    QFETCH(TProviderErrorStatus, status);

    // Each row gets a fresh connection filled through QueueMessage, so it sees only its own
    // records.
    TFakeConnection connection;
    for (const TDbMessage &record : records)
        connection.QueueMessage(record);
    std::string got;
    QCOMPARE(::GetProviderErrors(connection, got), status);
    QCOMPARE(QString::fromStdString(got), text);
    // Reading takes the messages: a second reading finds nothing.
    std::string again;
    QCOMPARE(::GetProviderErrors(connection, again), esNone);
    QVERIFY(again.empty());
}

// FormatServerError handles only server records. Given a library record, it returns false and
// leaves the text and both marks untouched.
void TestPub::FormatServerErrorSkipsLibraryRecords()
{
    std::string text = "unchanged";
    TServerErrorMarks marks;
    QVERIFY(!FormatServerError(TFakeConnection::LibraryMessage("x", 11), text, marks));
    QCOMPARE(text, std::string("unchanged"));
    QVERIFY(!marks.Info && !marks.ConnectionLost);
}

// A line is a separator when, after blanks and control characters are dropped from both ends, it
// is GO in any letter case and nothing else. Separator lines are removed, each kept line ends in
// CR LF, and batches made only of blank lines are dropped.
void TestPub::SplitSqlBatches_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QStringList>("batches");

    QTest::newRow("empty") << QByteArray() << QStringList();
    // A last line without a break still gets CR LF.
    QTest::newRow("one line without break")
        << QByteArray("select 1") << QStringList{"select 1\r\n"};
    QTest::newRow("two statements") << QByteArray("select 1\r\nGO\r\nselect 2\r\n")
                                    << QStringList{"select 1\r\n", "select 2\r\n"};
    QTest::newRow("lower case with blanks around")
        << QByteArray("a\n \tgo \t\nb") << QStringList{"a\r\n", "b\r\n"};
    QTest::newRow("mixed case and control characters")
        << QByteArray("a\r\n\x01gO\x1f\r\nb") << QStringList{"a\r\n", "b\r\n"};
    QTest::newRow("go with a count is text")
        << QByteArray("a\r\nGO 2\r\nb") << QStringList{"a\r\nGO 2\r\nb\r\n"};
    QTest::newRow("digit after go is text")
        << QByteArray("a\nGO2\nb") << QStringList{"a\r\nGO2\r\nb\r\n"};
    QTest::newRow("blank inside go is text")
        << QByteArray("a\nG O\nb") << QStringList{"a\r\nG O\r\nb\r\n"};
    QTest::newRow("semicolon after go is text")
        << QByteArray("a\nGO;\n") << QStringList{"a\r\nGO;\r\n"};
    QTest::newRow("full-width letters are text")
        << QByteArray("a\nＧＯ\nb") << QStringList{"a\r\nＧＯ\r\nb\r\n"};
    // Separators at the start, twice in a row or at the end produce no empty batches.
    QTest::newRow("separators first, doubled and last")
        << QByteArray("GO\na\nGO\nGO\nb\nGO\n") << QStringList{"a\r\n", "b\r\n"};
    QTest::newRow("blank lines and separators only")
        << QByteArray("\r\n  \r\ngo\r\n\t\r\nGO") << QStringList();
    // Blank lines at the start of a batch that has text are kept as they are.
    QTest::newRow("leading blank lines stay")
        << QByteArray("a\nGO\n\n  \nselect 2") << QStringList{"a\r\n", "\r\n  \r\nselect 2\r\n"};
    // LF followed by CR counts as two line breaks, unlike CR LF, and a lone CR also ends a line.
    QTest::newRow("LF CR is two breaks") << QByteArray("a\n\rb") << QStringList{"a\r\n\r\nb\r\n"};
    QTest::newRow("lone CR breaks") << QByteArray("a\rGO\rb\r") << QStringList{"a\r\n", "b\r\n"};
    // The length 13 keeps the NUL and what follows it in the array. Splitting stops at the NUL, so
    // the last GO and c never count.
    QTest::newRow("text after NUL is ignored")
        << QByteArray("a\nGO\nb\0\nGO\nc", 13) << QStringList{"a\r\n", "b\r\n"};
    QTest::newRow("Chinese text is kept whole")
        << QByteArray("print '中文'\nGo\nselect N'表'")
        << QStringList{"print '中文'\r\n", "select N'表'\r\n"};
    // Separators are found line by line with no regard to comments or strings, so a GO line inside
    // a block comment still splits.
    QTest::newRow("go inside a comment still splits")
        << QByteArray("/* a\nGO\n*/") << QStringList{"/* a\r\n", "*/\r\n"};
}

void TestPub::SplitSqlBatches()
{
    QFETCH(QByteArray, script);
    QFETCH(QStringList, batches);
    // The script is passed as a view with an explicit size so that embedded NUL bytes reach the
    // splitter.
    QCOMPARE(ToList(::SplitSqlBatches(std::string_view(script.constData(), script.size()))),
             batches);
}

QTEST_GUILESS_MAIN(TestPub)
#include "tst_Pub.moc"
