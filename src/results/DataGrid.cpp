/*
 * Builds the result grid on a table view. A delegate paints the data cells, one header class
 * paints both the column-name row and the row-number column, and a proxy style colours the grid
 * lines. SetRowData passes the list to the model, resets the row-number column, sizes the columns
 * from the sampled rows and makes the first cell current. Scrolling re-measures the row-number
 * column through UpdateIndicatorWidth. The copy key is caught in the grid itself and formats the
 * selection through GridSelectionText.
 */
#include "results/DataGrid.h"

#include <algorithm>

#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include "results/GridGeometry.h"
#include "results/RowData.h"
#include "results/RowDataModel.h"

namespace {

const QColor DataGridLineColor(192, 192, 192);

// One line, left-aligned, vertically centred, 3 pixels in, clipped; "&x" underlines x and "&&"
// draws one ampersand.
void DrawCellText(QPainter *painter, const QRect &cellRect, const QString &text, const QColor &color)
{
    // Empty text draws nothing at all.
    if (text.isEmpty())
        return;
    const QRect textRect = cellRect.adjusted(DataGridMetrics::TextIndent, 0, 0, 0);
    painter->save();
    // The clip joins any clip already set, so text never spills past the cell; restore undoes both
    // the clip and the pen.
    painter->setClipRect(textRect, Qt::IntersectClip);
    painter->setPen(color);
    painter->drawText(textRect,
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextShowMnemonic,
                      text);
    painter->restore();
}

// Data cells: background or selection colours, the stored text, and the focus mark.
class TDataGridDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter,
               const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        const bool selected = option.state.testFlag(QStyle::State_Selected);
        const QPalette &palette = option.palette;
        painter->fillRect(option.rect,
                          palette.color(QPalette::Active,
                                        selected ? QPalette::Highlight : QPalette::Base));
        DrawCellText(painter,
                     option.rect,
                     index.data(Qt::DisplayRole).toString(),
                     palette.color(QPalette::Active,
                                   selected ? QPalette::HighlightedText : QPalette::Text));
        if (option.state.testFlag(QStyle::State_HasFocus)) {
            QStyleOptionFocusRect focus;
            // Copying only the base option gives the focus frame the cell's rect, state and
            // palette.
            focus.QStyleOption::operator=(option);
            focus.backgroundColor = palette.color(QPalette::Highlight);
            const QWidget *widget = option.widget;
            QStyle *style = widget != nullptr ? widget->style() : nullptr;
            // With no widget there is no style to draw with, and the focus mark is left out.
            if (style != nullptr)
                style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, widget);
        }
    }
};

// The fixed row and column: button-face cells with a raised inner edge (its dark side only
// without the flat look), their grid lines black or, flat, in the button-shadow colour, and the
// text drawn like a cell's.
class TDataGridHeader final : public QHeaderView
{
public:
    TDataGridHeader(Qt::Orientation orientation, TDataGrid *grid)
        : QHeaderView(orientation, grid)
        , FGrid(grid)
    {}

protected:
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override
    {
        const QPalette &colors = palette();
        const bool flat = FGrid->Flat();
        // For a 64 by 18 section the cell is 63 by 17; the grid line is drawn at x 63 and y 17.
        const QRect cell = rect.adjusted(0, 0, -1, -1); // the grid line takes the last pixel
        painter->save();
        painter->fillRect(rect, colors.color(QPalette::Button));
        painter->setPen(colors.color(QPalette::Light));
        painter->drawLine(cell.topLeft(), cell.topRight());
        painter->drawLine(cell.topLeft(), cell.bottomLeft());
        // In the flat look only the light top and left edges are drawn.
        if (!flat) {
            painter->setPen(colors.color(QPalette::Dark));
            painter->drawLine(cell.topRight(), cell.bottomRight());
            painter->drawLine(cell.bottomLeft(), cell.bottomRight());
        }
        painter->setPen(flat ? colors.color(QPalette::Dark) : QColor(Qt::black));
        painter->drawLine(rect.topRight(), rect.bottomRight());
        painter->drawLine(rect.bottomLeft(), rect.bottomRight());
        painter->restore();
        // The text is clipped to the inset cell, not the whole section.
        DrawCellText(painter,
                     cell,
                     model()->headerData(logicalIndex, orientation()).toString(),
                     colors.color(QPalette::ButtonText));
    }

private:
    const TDataGrid *FGrid;
};

// Silver lines between the data cells.
class TDataGridStyle final : public QProxyStyle
{
public:
    int styleHint(StyleHint hint,
                  const QStyleOption *option,
                  const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        // Qt reads this hint's integer as an RGBA colour.
        if (hint == SH_Table_GridLineColor)
            return static_cast<int>(DataGridLineColor.rgba());
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

TDataGrid::TDataGrid(QWidget *parent)
    : QTableView(parent)
    , FModel(new TRowDataModel(this))
{
    // setStyle does not take ownership, so parenting the style to the grid deletes it with the
    // grid.
    auto *gridStyle = new TDataGridStyle;
    gridStyle->setParent(this);
    setStyle(gridStyle);

    auto *columns = new TDataGridHeader(Qt::Horizontal, this);
    columns->setSectionsClickable(false);
    columns->setHighlightSections(false);
    columns->setSectionResizeMode(QHeaderView::Interactive);
    // A minimum of 0 lets the user drag a column down to nothing.
    columns->setMinimumSectionSize(0);
    columns->setDefaultSectionSize(64);
    columns->setFixedHeight(DataGridMetrics::RowHeight);
    setHorizontalHeader(columns);

    // Every row has the same fixed height, so the view never asks the model for row sizes.
    auto *rows = new TDataGridHeader(Qt::Vertical, this);
    rows->setSectionsClickable(false);
    rows->setHighlightSections(false);
    rows->setMinimumSectionSize(1);
    rows->setDefaultSectionSize(DataGridMetrics::RowHeight);
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setFixedWidth(DataGridMetrics::IndicatorMinWidth);
    setVerticalHeader(rows);

    setItemDelegate(new TDataGridDelegate(this));
    setModel(FModel);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The user can select only one rectangle, which GridSelectionText depends on.
    setSelectionMode(QAbstractItemView::ContiguousSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    // Tab leaves the grid instead of moving from cell to cell.
    setTabKeyNavigation(false);
    setWordWrap(false);
    setTextElideMode(Qt::ElideNone);
    setCornerButtonEnabled(false);
    // Scrolling by whole rows keeps a whole row at the top, so rowAt(0) gives the top list row
    // used for sampling.
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerItem);

    // Horizontal scrolling keeps the top row, so UpdateIndicatorWidth leaves the column alone.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &TDataGrid::UpdateIndicatorWidth);
    connect(horizontalScrollBar(),
            &QScrollBar::valueChanged,
            this,
            &TDataGrid::UpdateIndicatorWidth);
}

TDataGrid::~TDataGrid() = default;

void TDataGrid::SetRowData(std::unique_ptr<TRowDataList> list)
{
    FModel->SetRowData(std::move(list));
    // Resets the row-number column to its minimum before the new list is measured.
    verticalHeader()->setFixedWidth(DataGridMetrics::IndicatorMinWidth);
    // Applies the new header sizes so that rowAt and the viewport match the new list before the
    // columns are sized.
    updateGeometries();
    // Columns are sized only here, from the rows on screen at that moment; later scrolling does
    // not resize them.
    AutoSizeColumns();
    const QModelIndex first = FModel->index(0, 0);
    // An empty list gives an invalid index and leaves no current cell.
    if (first.isValid())
        setCurrentIndex(first);
}

QString TDataGrid::GetCellText(int col, int row) const
{
    return FModel->GetCellText(col, row);
}

void TDataGrid::SetFlat(bool flat)
{
    // Setting the current look again changes nothing.
    if (flat == FFlat)
        return;
    FFlat = flat;
    if (flat) {
        // The headers read Flat() while painting, so they change with the frame.
        setFrameStyle(QFrame::Panel | QFrame::Sunken);
        setLineWidth(1);
    } else {
        setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    }
}

void TDataGrid::AutoSizeColumns()
{
    for (int col = 0; col < FModel->columnCount(); ++col)
        AutoSizeColumn(col);
}

void TDataGrid::AutoSizeColumn(int col)
{
    const TRowDataList &list = FModel->RowData();
    // A column outside the list is ignored.
    if (col < 0 || col >= list.ColCount())
        return;
    const QFontMetrics metrics = fontMetrics();
    // rowAt returns -1 when no row is at the top, as with an empty list, so the sampling starts at
    // 0.
    const int topRow = std::max(0, rowAt(0));
    const int width
        = AutoColumnWidth(metrics.horizontalAdvance(QString::fromStdString(list.GetColName(col))),
                          SampledRows(topRow, FullyVisibleRows(), list.RowCount()),
                          [&](int row) {
                              return metrics.horizontalAdvance(FModel->GetCellText(col, row));
                          });
    horizontalHeader()->resizeSection(col, width);
}

void TDataGrid::UpdateIndicatorWidth()
{
    // The 1-based number of the top row, always at least 1, so the first call always measures
    // because FLastTopRow starts at 0.
    const int topRow = std::max(0, rowAt(0)) + 1;
    if (topRow == FLastTopRow)
        return;
    FLastTopRow = topRow;
    // For example, top row 95 with 20 fully visible rows measures "115". At 7 pixels a digit that
    // is 21 + 5 = 26, one more than the minimum of 25.
    const QString number = LargestShownRowNumber(topRow, FullyVisibleRows());
    const int width = ::IndicatorWidth(fontMetrics().horizontalAdvance(number));
    // Resizes only on a real change, and updateGeometries then moves the viewport beside the new
    // column.
    if (width != verticalHeader()->width()) {
        verticalHeader()->setFixedWidth(width);
        updateGeometries();
    }
}

int TDataGrid::IndicatorWidth() const
{
    return verticalHeader()->width();
}

int TDataGrid::FullyVisibleRows() const
{
    // Before the grid is first shown its viewport has not been laid out yet, so the data area
    // is worked out from the grid's own height.
    const int dataHeight = isVisible() ? viewport()->height()
                                       : height() - 2 * frameWidth() - DataGridMetrics::RowHeight;
    // Integer division drops a partly shown row, so a 100-pixel viewport gives 5 rows.
    return std::max(0, dataHeight / DataGridMetrics::RowHeight);
}

void TDataGrid::resizeEvent(QResizeEvent *event)
{
    QTableView::resizeEvent(event);
    // Emitted after the base class has laid the view out again.
    emit Resized();
}

bool TDataGrid::event(QEvent *event)
{
    // Accepting the override makes Qt deliver the copy key to this grid as a key press instead of
    // firing a window-wide copy shortcut.
    if (event->type() == QEvent::ShortcutOverride
        && static_cast<QKeyEvent *>(event)->matches(QKeySequence::Copy)) {
        event->accept();
        return true;
    }
    return QTableView::event(event);
}

void TDataGrid::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        QGuiApplication::clipboard()->setText(GridSelectionText(*this));
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

QString GridSelectionText(const TDataGrid &grid)
{
    const QItemSelectionModel *selection = grid.selectionModel();
    // A grid with no selection model yields no text.
    if (selection == nullptr)
        return {};
    // The view selects one rectangle of cells; its bounds are the selection.
    int left = -1;
    int top = -1;
    int right = -1;
    int bottom = -1;
    // Takes the bounding box of every range. With contiguous selection there is only one range.
    for (const QItemSelectionRange &range : selection->selection()) {
        left = left < 0 ? range.left() : std::min(left, range.left());
        top = top < 0 ? range.top() : std::min(top, range.top());
        right = std::max(right, range.right());
        bottom = std::max(bottom, range.bottom());
    }
    // With nothing selected the current cell alone is copied, and with no current cell nothing is.
    if (left < 0) {
        const QModelIndex current = selection->currentIndex();
        if (!current.isValid())
            return {};
        left = right = current.column();
        top = bottom = current.row();
    }
    return GridSelectionText(grid.Model(), left, top, right, bottom);
}
