/*
 * Stacks a run's result grids in a scroll area. The constructor creates an inner panel. AddGrid
 * parents each grid, and a new drag handle for it, to that panel. Every change ends in Layout:
 * adding, clearing, a resize of the area, or a grid resizing itself. Layout places the items top
 * to bottom and sizes the panel, which sets the scroll range. After FillWithSingleGrid, the
 * single-grid flag makes Layout stretch the one grid over the whole viewport instead; only Clear
 * drops that flag again.
 */
#include "query/ResultStack.h"

#include <algorithm>

#include <QResizeEvent>
#include <QScopedValueRollback>
#include <QScrollBar>

#include "query/DragHandle.h"
#include "results/DataGrid.h"

TResultStack::TResultStack(QWidget *parent)
    : QScrollArea(parent)
    , PnlResult(new QWidget)
{
    setFrameShape(QFrame::NoFrame);
    // The panel's size is set by Layout, not by the scroll area, so the panel can be taller than
    // the viewport and give the scroll range.
    setWidgetResizable(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    verticalScrollBar()->setTracking(true);
    setWidget(PnlResult);
    Layout();
}

void TResultStack::AddGrid(TDataGrid *grid)
{
    auto *handle = new TDragHandle(HandleHeight, PnlResult);
    grid->setParent(PnlResult);
    grid->resize(grid->width(), GridHeight);
    FItems.append({grid, handle});
    // A drag of dy pixels grows or shrinks the grid above the handle, but never below
    // MinGridHeight: a 50-pixel grid dragged by -45 stays at 10.
    connect(handle, &TDragHandle::Dragged, grid, [grid](int dy) {
        grid->resize(grid->width(), std::max(MinGridHeight, grid->height() + dy));
    });
    // Every grid resize re-runs the layout, which moves all the grids and handles below it.
    connect(grid, &TDataGrid::Resized, this, &TResultStack::ArrangeResults);
    grid->show();
    handle->show();
    Layout();
}

void TResultStack::Clear()
{
    while (!FItems.isEmpty()) {
        const TItem item = FItems.takeLast();
        delete item.Handle;
        delete item.Grid;
    }
    FSingle = false;
    verticalScrollBar()->setValue(0);
    Layout();
}

void TResultStack::ArrangeResults()
{
    if (FItems.size() == 1)
        return;
    Layout();
}

void TResultStack::FillWithSingleGrid()
{
    if (FItems.size() != 1)
        return;
    // The flag stays set until Clear, so every later Layout, including one from a resize of the
    // area, keeps the grid filling the page.
    FSingle = true;
    FItems.front().Handle->hide();
    Layout();
}

QList<TDataGrid *> TResultStack::Grids() const
{
    QList<TDataGrid *> grids;
    for (const TItem &item : FItems)
        grids.append(item.Grid);
    return grids;
}

void TResultStack::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    Layout();
}

void TResultStack::Layout()
{
    // Moving the grids resizes them, and a resized grid asks for this layout again.
    if (FLayingOut)
        return;
    // The guard puts FLayingOut back to false on each of the two return paths.
    const QScopedValueRollback<bool> guard(FLayingOut, true);
    const QSize page = maximumViewportSize();
    if (FSingle) {
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        PnlResult->setGeometry(0, 0, page.width(), page.height());
        FItems.front().Grid->setGeometry(0, 0, page.width(), page.height());
        return;
    }
    int total = 0;
    for (const TItem &item : FItems)
        total += item.Grid->height() + item.Handle->height();
    // The scroll bar shows only when the grids do not fit; the panel then takes its width.
    const bool scrolls = total + BottomRoom > page.height();
    setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    const int width
        = scrolls ? page.width() - verticalScrollBar()->sizeHint().width() : page.width();
    int y = 0;
    for (const TItem &item : FItems) {
        item.Grid->setGeometry(0, y, width, item.Grid->height());
        y += item.Grid->height();
        item.Handle->setGeometry(0, y, width, item.Handle->height());
        y += item.Handle->height();
    }
    // When nothing scrolls, the panel is still at least one page tall; when it scrolls, it is
    // exactly the content plus BottomRoom.
    PnlResult->resize(width, std::max(total + BottomRoom, scrolls ? 0 : page.height()));
}
