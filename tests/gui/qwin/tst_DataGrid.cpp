// The result grid on screen: fixed row heights, the row-number column following the scroll
// position, column widths sampled from the rows on screen only, and the copy text.

#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QtTest>

#include "../../unit/qwin/MakeRowList.h"
#include "results/DataGrid.h"
#include "results/RowDataModel.h"

namespace {

std::unique_ptr<TRowDataList> NumberedRows(int count, int wideRow = -1)
{
    std::vector<std::vector<std::string>> rows;
    for (int row = 0; row < count; ++row)
        rows.push_back({row == wideRow ? std::string(100, 'W') : "x"});
    return MakeRowList({"c"}, rows);
}

int TextWidth(const QWidget &widget, const QString &text)
{
    return widget.fontMetrics().horizontalAdvance(text);
}

} // namespace

class TestDataGrid : public QObject
{
    Q_OBJECT

private slots:
    void FixedRowHeights();
    void IndicatorFollowsTopRow();
    void WidthsSampleOnlyRowsOnScreen_data();
    void WidthsSampleOnlyRowsOnScreen();
    void CopiesSelectedCells();
    void PlaceholderRowCopiesEmpty();
};

void TestDataGrid::FixedRowHeights()
{
    TDataGrid grid;
    grid.resize(300, 200);
    grid.SetRowData(NumberedRows(3));
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    QCOMPARE(grid.horizontalHeader()->height(), 18);
    for (int row = 0; row < 3; ++row)
        QCOMPARE(grid.rowHeight(row), 18);
    QCOMPARE(grid.IndicatorWidth(), 25);
}

void TestDataGrid::IndicatorFollowsTopRow()
{
    TDataGrid grid;
    grid.resize(300, 200);
    grid.SetRowData(NumberedRows(5000));
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    const int visible = grid.FullyVisibleRows();
    QVERIFY(visible > 0);

    // Row 1000 as the last fully visible row: the width of the next number, 1001.
    grid.verticalScrollBar()->setValue(1000 - visible);
    QCOMPARE(grid.rowAt(0), 1000 - visible);
    QCOMPARE(grid.IndicatorWidth(), std::max(25, TextWidth(grid, "1001") + 5));

    // Back at the top it narrows again, never below 25.
    grid.verticalScrollBar()->setValue(0);
    QCOMPARE(grid.IndicatorWidth(), std::max(25, TextWidth(grid, QString::number(1 + visible)) + 5));

    // Horizontal scrolling leaves it alone.
    const int width = grid.IndicatorWidth();
    grid.horizontalScrollBar()->setValue(grid.horizontalScrollBar()->maximum());
    QCOMPARE(grid.IndicatorWidth(), width);
}

void TestDataGrid::WidthsSampleOnlyRowsOnScreen_data()
{
    QTest::addColumn<int>("rowsPastVisible"); // where the wide text stands
    QTest::addColumn<bool>("sampled");
    QTest::newRow("last sampled row") << 10 << true;
    QTest::newRow("first row not sampled") << 11 << false;
}

void TestDataGrid::WidthsSampleOnlyRowsOnScreen()
{
    QFETCH(int, rowsPastVisible);
    QFETCH(bool, sampled);
    TDataGrid grid;
    grid.resize(300, 120);
    const int wideRow = grid.FullyVisibleRows() + rowsPastVisible;
    grid.SetRowData(NumberedRows(1000, wideRow));
    const int narrow = std::max(TextWidth(grid, "c"), TextWidth(grid, "x")) + 5;
    QCOMPARE(grid.columnWidth(0), sampled ? 400 : narrow);
}

void TestDataGrid::CopiesSelectedCells()
{
    TDataGrid grid;
    grid.SetRowData(MakeRowList({"a", "b", "c"}, {{"1", "2", "3"}, {"4", "5", "6"}}));
    const QAbstractItemModel *model = grid.model();
    grid.selectionModel()->select(QItemSelection(model->index(0, 1), model->index(1, 2)),
                                  QItemSelectionModel::ClearAndSelect);
    QCOMPARE(GridSelectionText(grid), QString("2\t3\r\n5\t6\r\n"));
    // The copy key puts the same text on the clipboard.
    QTest::keySequence(&grid, QKeySequence::Copy);
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("2\t3\r\n5\t6\r\n"));
}

void TestDataGrid::PlaceholderRowCopiesEmpty()
{
    TDataGrid grid;
    grid.SetRowData(MakeRowList({"only"}, {}));
    QCOMPARE(grid.model()->rowCount(), 1);
    // The grid starts with its first cell current and selected.
    QCOMPARE(GridSelectionText(grid), QString("\r\n"));
}

QTEST_MAIN(TestDataGrid)
#include "tst_DataGrid.moc"
