// The result grid's model and sizing rules, apart from the view: the placeholder row, row
// numbers, cell bounds, the copy text, and which rows decide a column's width.

#include <QtTest>

#include "MakeRowList.h"
#include "results/GridGeometry.h"
#include "results/RowDataModel.h"

namespace {

// Ten pixels per character, so widths can be worked out by hand.
int TenPerChar(const QString &text)
{
    return 10 * static_cast<int>(text.size());
}

} // namespace

class TestGridModel : public QObject
{
    Q_OBJECT

private slots:
    void PlaceholderRowWithoutNumber();
    void RowNumbersFromOne();
    void CellsOutsideTheListAreEmpty();
    void SelectionText_data();
    void SelectionText();
    void SampledRows_data();
    void SampledRows();
    void ColumnWidth_data();
    void ColumnWidth();
    void IndicatorWidth_data();
    void IndicatorWidth();
};

// With an empty row list the model still reports one row, so the grid shows a blank line under the
// headers. That row's vertical header is empty rather than "1", and its cells are empty, while the
// column names still come from the list.
void TestGridModel::PlaceholderRowWithoutNumber()
{
    TRowDataModel model;
    model.SetRowData(MakeRowList({"id", "name"}, {}));
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.columnCount(), 2);
    QCOMPARE(model.headerData(0, Qt::Vertical).toString(), QString());
    QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QString("name"));
    QCOMPARE(model.data(model.index(0, 1)).toString(), QString());
}

// Vertical header numbers start at one: row index 0 shows "1". Data indexes stay zero-based, so
// index 2 holds the third value, "z".
void TestGridModel::RowNumbersFromOne()
{
    TRowDataModel model;
    model.SetRowData(MakeRowList({"a"}, {{"x"}, {"y"}, {"z"}}));
    QCOMPARE(model.rowCount(), 3);
    QStringList numbers;
    for (int row = 0; row < model.rowCount(); ++row)
        numbers << model.headerData(row, Qt::Vertical).toString();
    QCOMPARE(numbers, QStringList({"1", "2", "3"}));
    QCOMPARE(model.data(model.index(2, 0)).toString(), QString("z"));
}

// GetCellText takes the column first, then the row, so (1, 0) is column "b" of the only row,
// giving "2". A column or row past the end, or a negative one, is expected to give an empty
// string.
void TestGridModel::CellsOutsideTheListAreEmpty()
{
    TRowDataModel model;
    model.SetRowData(MakeRowList({"a", "b"}, {{"1", "2"}}));
    QCOMPARE(model.GetCellText(1, 0), QString("2"));
    QCOMPARE(model.GetCellText(2, 0), QString());
    QCOMPARE(model.GetCellText(0, 1), QString());
    QCOMPARE(model.GetCellText(-1, 0), QString());
    QCOMPARE(model.GetCellText(0, -1), QString());
}

void TestGridModel::SelectionText_data()
{
    // Both QRect corners are inclusive, so QRect(QPoint(1, 0), QPoint(1, 0)) is one cell, with
    // right() equal to left(). Cells in a row are joined by tabs, and every row ends with CR LF,
    // the last one included.
    QTest::addColumn<QRect>("cells"); // list columns x..right, rows y..bottom
    QTest::addColumn<QString>("text");
    QTest::newRow("one cell") << QRect(QPoint(1, 0), QPoint(1, 0)) << "b1\r\n";
    QTest::newRow("2 by 2") << QRect(QPoint(0, 0), QPoint(1, 1)) << "a1\tb1\r\na2\tb2\r\n";
    QTest::newRow("one column, three rows")
        << QRect(QPoint(2, 0), QPoint(2, 2)) << "c1\r\nc2\r\nc3\r\n";
    // Row 3 of columns b..c is "" then "c3", so the text starts with the tab that follows the
    // empty cell.
    QTest::newRow("empty cell keeps its tab") << QRect(QPoint(1, 2), QPoint(2, 2)) << "\tc3\r\n";
}

void TestGridModel::SelectionText()
{
    QFETCH(QRect, cells);
    QFETCH(QString, text);
    TRowDataModel model;
    model.SetRowData(
        MakeRowList({"a", "b", "c"}, {{"a1", "b1", "c1"}, {"a2", "b2", "c2"}, {"a3", "", "c3"}}));
    QCOMPARE(GridSelectionText(model, cells.left(), cells.top(), cells.right(), cells.bottom()),
             text);
}

// The rows show that sampling starts at the top row and takes the visible rows plus 11, cut off at
// the row count. For example, 5 visible rows from row 0 of a million gives 16 rows. With 3 rows
// only 3 are sampled, and zero visible rows still samples 11.
void TestGridModel::SampledRows_data()
{
    QTest::addColumn<int>("top");
    QTest::addColumn<int>("visible");
    QTest::addColumn<int>("rowCount");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("count");
    QTest::newRow("visible + 11") << 0 << 5 << 1000000 << 0 << 16;
    QTest::newRow("from the top row") << 500 << 5 << 1000000 << 500 << 16;
    QTest::newRow("stops at the last row") << 0 << 5 << 3 << 0 << 3;
    QTest::newRow("no rows") << 0 << 5 << 0 << 0 << 0;
    QTest::newRow("nothing visible") << 0 << 0 << 100 << 0 << 11;
}

void TestGridModel::SampledRows()
{
    QFETCH(int, top);
    QFETCH(int, visible);
    QFETCH(int, rowCount);
    const TSampledRows rows = ::SampledRows(top, visible, rowCount);
    QTEST(rows.First, "first");
    QTEST(rows.Count, "count");
}

void TestGridModel::ColumnWidth_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("cells");
    QTest::addColumn<int>("width");
    // The width is the wider of the name and the widest cell, plus 5. For example, cells "12345"
    // (50) against "id" (20) give 55. Width driven by cells stops at 400, so 60 characters give
    // 400 while 39 give 395. Width driven by the name is not capped, so 50 characters give 505.
    QTest::newRow("widest cell + 5") << "id" << QStringList{"1", "12345", "12"} << 55;
    QTest::newRow("name wider than cells") << "quantity" << QStringList{"1"} << 85;
    QTest::newRow("long name may pass the cap") << QString(50, 'n') << QStringList{"1"} << 505;
    QTest::newRow("long cells stop at the cap") << "x" << QStringList{"1", QString(60, 'w')} << 400;
    QTest::newRow("cell just under the cap") << "x" << QStringList{QString(39, 'w')} << 395;
    QTest::newRow("no rows, empty name") << "" << QStringList{} << 5;
}

void TestGridModel::ColumnWidth()
{
    QFETCH(QString, name);
    QFETCH(QStringList, cells);
    // The range starts at row 0 and uses the cell count. The lambda uses cells.at, so the width
    // function may ask only for rows inside it.
    const int width = AutoColumnWidth(TenPerChar(name),
                                      {0, static_cast<int>(cells.size())},
                                      [&](int row) { return TenPerChar(cells.at(row)); });
    QTEST(width, "width");
}

void TestGridModel::IndicatorWidth_data()
{
    QTest::addColumn<int>("topRow");
    QTest::addColumn<int>("visible");
    QTest::addColumn<QString>("number");
    QTest::addColumn<int>("width");
    // Row 1000 as the last fully visible row: the next number decides.
    QTest::newRow("row 1000 last visible") << 996 << 5 << "1001" << 45;
    QTest::newRow("top of the grid stays at 25") << 1 << 5 << "6" << 25;
    QTest::newRow("two digits need 25") << 5 << 10 << "15" << 25;
}

void TestGridModel::IndicatorWidth()
{
    QFETCH(int, topRow);
    QFETCH(int, visible);
    QFETCH(QString, number);
    // The number is checked as text first, and its width is then measured at ten pixels per
    // character.
    QCOMPARE(LargestShownRowNumber(topRow, visible), number);
    QTEST(::IndicatorWidth(TenPerChar(number)), "width");
}

// Runs without a QApplication, so the model and the sizing helpers are tested with no widgets.
QTEST_APPLESS_MAIN(TestGridModel)
#include "tst_GridModel.moc"
