#pragma once

// The grids page of a query window: the result grids of a run stacked in a scrollable panel,
// each followed by a drag handle that resizes it. A single grid instead fills the page and
// scrolls by itself.

#include <QList>
#include <QScrollArea>

class TDataGrid;
class TDragHandle;

class TResultStack final : public QScrollArea
{
    Q_OBJECT

public:
    static constexpr int GridHeight = 120;
    static constexpr int HandleHeight = 2;
    static constexpr int MinGridHeight = 10;
    // Room left below the last grid in the scroll range.
    static constexpr int BottomRoom = 20;

    explicit TResultStack(QWidget *parent = nullptr);

    // Puts a grid (already given its list) below the others, followed by its handle; the
    // stack owns it from now on.
    void AddGrid(TDataGrid *grid);
    // Destroys every grid and handle, last first.
    void Clear();
    // Lays the stacked grids out and sets the scroll range; a single grid is left alone.
    void ArrangeResults();
    // A single grid takes the whole page, its handle hidden.
    void FillWithSingleGrid();
    QList<TDataGrid *> Grids() const;
    // Grids and handles in the panel.
    int ControlCount() const { return 2 * static_cast<int>(FItems.size()); }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    struct TItem
    {
        TDataGrid *Grid;
        TDragHandle *Handle;
    };

    void Layout();

    QWidget *PnlResult;
    QList<TItem> FItems;
    bool FSingle = false;
    bool FLayingOut = false;
};
