#pragma once

// The result grid's sizing rules, apart from any widget: fixed row height, automatic column
// widths sampled from the rows on screen, and a row-number column that fits the largest
// number on screen. Widths are pixel widths of texts, measured by the caller's font.

#include <functional>

#include <QString>

namespace DataGridMetrics {
inline constexpr int RowHeight = 18; // header and data rows
inline constexpr int IndicatorMinWidth = 25;
inline constexpr int MaxColWidth = 400;    // cap on widths sampled from cell texts
inline constexpr int TextMargin = 5;       // added to every measured text
inline constexpr int SampleExtraRows = 11; // rows sampled beyond the fully visible ones
inline constexpr int TextIndent = 3;       // left padding of a cell's text
} // namespace DataGridMetrics

// List rows sampled for column widths: from the top row shown (0-based list row), as many as
// are fully visible + 11, no further than the list's last row.
struct TSampledRows
{
    int First = 0;
    int Count = 0;
};
TSampledRows SampledRows(int topListRow, int fullyVisibleRows, int rowCount);

// The column's width: the larger of its name's width and the widest sampled cell, each + 5;
// a cell wider than the cap makes the data width the cap and ends the sampling, so only the
// name can make a column wider than the cap.
int AutoColumnWidth(int nameTextWidth,
                    TSampledRows rows,
                    const std::function<int(int listRow)> &cellTextWidth,
                    int maxColWidth = DataGridMetrics::MaxColWidth);

// The largest row number that can be on screen: the 1-based number of the top data row plus
// the number of fully visible rows (one more than the last fully visible row).
QString LargestShownRowNumber(int topRowNumber, int fullyVisibleRows);
// The row-number column's width for that number's text width; never below 25.
int IndicatorWidth(int numberTextWidth);
