// The text forms every connection gives its values in.

#include <limits>

#include <QtTest>

#include "db/DbText.h"

class TestDbText : public QObject
{
    Q_OBJECT

private slots:
    void Utf8FitLength_data();
    void Utf8FitLength();
    void StoreBoundText_data();
    void StoreBoundText();
    void Numbers_data();
    void Numbers();
};

// Utf8FitLength counts the leading bytes that fit in the room without cutting a UTF-8 character.
// "a" followed by a 3-byte character needs 4 bytes, so room 3 gives 1. Room 5 over "ab" followed
// by a 4-byte character gives 2.
void TestDbText::Utf8FitLength_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("room");
    QTest::addColumn<int>("fit");

    QTest::newRow("fits") << QByteArray("abc") << 3 << 3;
    QTest::newRow("ascii cut") << QByteArray("abcdef") << 4 << 4;
    QTest::newRow("before a 3-byte character") << QByteArray("a中") << 3 << 1;
    // With room exactly 4, "a" and the 3-byte character fit whole, and only the trailing b is cut.
    QTest::newRow("after a 3-byte character") << QByteArray("a中b") << 4 << 4;
    QTest::newRow("inside a 4-byte character") << QByteArray("ab\xF0\x9F\x98\x80") << 5 << 2;
    QTest::newRow("no room") << QByteArray("中") << 0 << 0;
}

void TestDbText::Utf8FitLength()
{
    QFETCH(QByteArray, text);
    QFETCH(int, room);
    QFETCH(int, fit);
    QCOMPARE(int(::Utf8FitLength(std::string_view(text.constData(), text.size()), room)), fit);
}

// The area holds the text plus a terminating NUL, so n text bytes need n+1 bytes. Status is bsOk
// when everything fits and bsTruncated otherwise. The length is the number of bytes written, not
// counting the NUL.
void TestDbText::StoreBoundText_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("areaSize");
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<uint>("status");

    QTest::newRow("fits with its NUL") << QByteArray("abc") << 4 << QByteArray("abc") << uint(bsOk);
    QTest::newRow("one byte short")
        << QByteArray("abcd") << 4 << QByteArray("abc") << uint(bsTruncated);
    // Two 3-byte characters need 7 bytes with the NUL. An area of 6 leaves room for 5 text bytes,
    // and only the first whole character, 3 bytes, is kept.
    QTest::newRow("never half a character")
        << QByteArray("中文") << 6 << QByteArray("中") << uint(bsTruncated);
    // A one-byte area has room only for the NUL, so nothing is stored and the status still reports
    // the cut.
    QTest::newRow("room for the NUL only")
        << QByteArray("x") << 1 << QByteArray() << uint(bsTruncated);
    QTest::newRow("empty text") << QByteArray() << 4 << QByteArray() << uint(bsOk);
}

void TestDbText::StoreBoundText()
{
    QFETCH(QByteArray, text);
    QFETCH(int, areaSize);
    QFETCH(QByteArray, stored);
    QFETCH(uint, status);

    // The area starts as # bytes, and length and status start at 99, so the checks see only what
    // StoreBoundText wrote. QByteArray(area.data()) relies on the NUL it must place.
    std::vector<char> area(areaSize, '#');
    std::uint32_t length = 99;
    std::uint32_t boundStatus = 99;
    ::StoreBoundText({1, area.data(), area.size(), &length, &boundStatus},
                     std::string_view(text.constData(), text.size()));
    QCOMPARE(QByteArray(area.data()), stored);
    QCOMPARE(int(length), stored.size());
    QCOMPARE(uint(boundStatus), status);

    // StoreBoundEmpty writes an empty string with length 0 and reports whichever status it is
    // given, here bsNull.
    StoreBoundEmpty({1, area.data(), area.size(), &length, &boundStatus}, bsNull);
    QCOMPARE(area[0], '\0');
    QCOMPARE(length, 0u);
    QCOMPARE(uint(boundStatus), uint(bsNull));
}

// Money is an integer scaled by 10000 and printed with four decimals: 123400 gives 12.3400 and -5
// gives -0.0005. The lowest int64, whose negation does not fit in int64, must still print all its
// digits. Dates are zero-padded with three-digit milliseconds, and years below 1000 are padded to
// four digits.
void TestDbText::Numbers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("money") << QString::fromStdString(FormatDbMoney(123400)) << "12.3400";
    QTest::newRow("small negative money") << QString::fromStdString(FormatDbMoney(-5)) << "-0.0005";
    QTest::newRow("lowest money") << QString::fromStdString(
        FormatDbMoney(std::numeric_limits<std::int64_t>::min()))
                                  << "-922337203685477.5808";
    // Doubles and floats show 0.1 as 0.1, without trailing binary error digits, and show large
    // values in exponent form such as 1e+300.
    QTest::newRow("float 1.5") << QString::fromStdString(FormatDbDouble(1.5)) << "1.5";
    QTest::newRow("float 0.1") << QString::fromStdString(FormatDbDouble(0.1)) << "0.1";
    QTest::newRow("float large") << QString::fromStdString(FormatDbDouble(1e300)) << "1e+300";
    QTest::newRow("real 0.1") << QString::fromStdString(FormatDbReal(0.1f)) << "0.1";
    QTest::newRow("date and time")
        << QString::fromStdString(FormatDbDateTime(1753, 1, 1, 0, 0, 0, 3))
        << "1753-01-01 00:00:00.003";
    QTest::newRow("last date and time")
        << QString::fromStdString(FormatDbDateTime(9999, 12, 31, 23, 59, 59, 997))
        << "9999-12-31 23:59:59.997";
    QTest::newRow("year below 1000")
        << QString::fromStdString(FormatDbDateTime(1, 2, 3, 4, 5, 6, 70))
        << "0001-02-03 04:05:06.070";
}

void TestDbText::Numbers()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(text, expected);
}

QTEST_GUILESS_MAIN(TestDbText)
#include "tst_DbText.moc"
