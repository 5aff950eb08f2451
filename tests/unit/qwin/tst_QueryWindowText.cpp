// The query window's texts and statements, byte for byte, and the result pane's rounding.

#include <QtTest>

#include "query/QueryWindowText.h"

class TestQueryWindowText : public QObject
{
    Q_OBJECT

private slots:
    void Texts_data();
    void Texts();
    void UseStatement_data();
    void UseStatement();
    void PaneHeight_data();
    void PaneHeight();
};

void TestQueryWindowText::Texts_data()
{
    QTest::addColumn<QString>("actual");
    // Texts are compared as UTF-8 bytes, so the expected values pin down each character. Some
    // questions end in an ASCII "?" and one in a full-width "？", and line breaks are CR LF.
    QTest::addColumn<QByteArray>("expected");
    // The caption joins server, database and user with dots, so an empty server leaves a leading
    // dot.
    QTest::newRow("caption") << QueryCaption("srv", "demo", "sa", "无标题3")
                             << QByteArray("查询 -- srv.demo.sa -- 无标题3");
    // Fields that look like placeholders stay as they are.
    QTest::newRow("caption, no server name") << QueryCaption("", "%2", "u%1", "C:\\a%4.sql")
                                             << QByteArray("查询 -- .%2.u%1 -- C:\\a%4.sql");
    // The number follows the word with no separator.
    QTest::newRow("untitled") << UntitledName(12) << QByteArray("无标题12");
    QTest::newRow("cancel question") << CancelQueryQuestion() << QByteArray("是否要取消此次查询?");
    QTest::newRow("transaction question")
        << UncommittedTransactionsQuestion()
        << QByteArray("有未提交的事务。\r\n\r\n是否希望在关闭窗口之前提交这些事务？");
    QTest::newRow("save question")
        << SaveChangesQuestion("/tmp/a b.sql")
        << QByteArray("/tmp/a b.sql 中的文本已经修改\r\n\r\n是否保存更改?");
}

void TestQueryWindowText::Texts()
{
    QFETCH(QString, actual);
    QFETCH(QByteArray, expected);
    QCOMPARE(actual.toUtf8(), expected);
}

void TestQueryWindowText::UseStatement_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("statement");
    QTest::newRow("plain") << "demo"
                           << "use [demo]";
    // Every closing bracket is doubled inside the enclosing brackets: "a]b]]" becomes "a]]b]]]]",
    // then the closing "]" is added.
    QTest::newRow("closing bracket doubled") << "a]b]]"
                                             << "use [a]]b]]]]]";
    QTest::newRow("opening bracket and quote kept") << "x[y'z"
                                                    << "use [x[y'z]";
    QTest::newRow("chinese") << "数据库"
                             << "use [数据库]";
}

void TestQueryWindowText::UseStatement()
{
    QFETCH(QString, name);
    QFETCH(QString, statement);
    // The name passes through std::string as UTF-8 in both directions, so the Chinese case also
    // checks that multibyte bytes come back intact.
    QCOMPARE(QString::fromStdString(UseDatabaseStatement(name.toStdString())), statement);
}

void TestQueryWindowText::PaneHeight_data()
{
    QTest::addColumn<int>("mainHeight");
    QTest::addColumn<double>("ratio");
    QTest::addColumn<int>("height");
    // The product is rounded to the nearest integer, with halves going to the even neighbour. So
    // 150.5 gives 150 and 151.5 gives 152, while 33.3 gives 33 and 33.7 gives 34.
    QTest::newRow("half of odd rounds down to even") << 301 << 0.5 << 150;
    QTest::newRow("half of odd rounds up to even") << 303 << 0.5 << 152;
    QTest::newRow("below half") << 100 << 0.333 << 33;
    QTest::newRow("above half") << 100 << 0.337 << 34;
    QTest::newRow("empty") << 0 << 0.5 << 0;
}

void TestQueryWindowText::PaneHeight()
{
    QFETCH(int, mainHeight);
    QFETCH(double, ratio);
    QFETCH(int, height);
    QCOMPARE(ResultPaneHeight(mainHeight, ratio), height);
}

QTEST_APPLESS_MAIN(TestQueryWindowText)
#include "tst_QueryWindowText.moc"
