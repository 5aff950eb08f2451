#pragma once

// The read-only result grid: a table view over the TRowDataList it owns, with a header row of
// column names, a row-number column, cells drawn as single clipped lines with mnemonic
// ampersands, column widths sampled from the rows on screen when the list is given, and a
// row-number column that widens as the user scrolls down. UI thread only.

#include <memory>

#include <QString>
#include <QTableView>

class TRowDataList;
class TRowDataModel;

class TDataGrid : public QTableView
{
    Q_OBJECT

public:
    explicit TDataGrid(QWidget *parent = nullptr);
    ~TDataGrid() override;

    // Takes ownership of the list (not null), shapes the grid to it and sizes the columns once.
    void SetRowData(std::unique_ptr<TRowDataList> list);
    const TRowDataModel &Model() const { return *FModel; }
    // The stored text of a list cell (0-based column and row); empty outside the list.
    QString GetCellText(int col, int row) const;

    // The flat look: a one-pixel sunken edge instead of the styled frame.
    bool Flat() const { return FFlat; }
    void SetFlat(bool flat);

    void AutoSizeColumns();
    // Sizes one list column from its name and the rows on screen.
    void AutoSizeColumn(int col);
    // Re-measures the row-number column when the top row has changed.
    void UpdateIndicatorWidth();
    int IndicatorWidth() const;
    // Data rows that fit entirely in the grid's data area.
    int FullyVisibleRows() const;

signals:
    void Resized();

protected:
    void resizeEvent(QResizeEvent *event) override;
    // The copy key copies the whole selection in the grid's copy format, like its menu, also
    // where a window-wide copy shortcut exists.
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    TRowDataModel *FModel;
    bool FFlat = false;
    int FLastTopRow = 0;
};

// The grid's selection as text: a tab between cells, CR LF after every row, no header.
QString GridSelectionText(const TDataGrid &grid);
