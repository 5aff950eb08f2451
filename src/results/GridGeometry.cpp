/*
 * Computes the grid's sizes from text widths that the caller has measured.
 */
#include "results/GridGeometry.h"

#include <algorithm>

TSampledRows SampledRows(int topListRow, int fullyVisibleRows, int rowCount)
{
    // The top row is clamped into the list; an empty list gives First 0 and Count 0.
    const int first = std::clamp(topListRow, 0, rowCount);
    const int wanted = std::max(0, fullyVisibleRows) + DataGridMetrics::SampleExtraRows;
    // For example, top row 90, 20 visible rows and 100 rows: 31 are wanted but only 10 are left.
    return {first, std::min(wanted, rowCount - first)};
}

int AutoColumnWidth(int nameTextWidth,
                    TSampledRows rows,
                    const std::function<int(int listRow)> &cellTextWidth,
                    int maxColWidth)
{
    int dataWidth = 0;
    for (int row = rows.First; row < rows.First + rows.Count; ++row) {
        const int width = cellTextWidth(row) + DataGridMetrics::TextMargin;
        // One cell over the cap ends the sampling, since no other cell can raise the data width
        // further.
        if (width > maxColWidth) {
            dataWidth = maxColWidth;
            break;
        }
        dataWidth = std::max(dataWidth, width);
    }
    return std::max(nameTextWidth + DataGridMetrics::TextMargin, dataWidth);
}

QString LargestShownRowNumber(int topRowNumber, int fullyVisibleRows)
{
    // For example, top row 1 with 20 visible rows gives "21".
    return QString::number(topRowNumber + fullyVisibleRows);
}

int IndicatorWidth(int numberTextWidth)
{
    return std::max(DataGridMetrics::IndicatorMinWidth,
                    numberTextWidth + DataGridMetrics::TextMargin);
}
