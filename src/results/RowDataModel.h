#pragma once

// The table model of a result grid: reads the TRowDataList it owns. Column names are the
// horizontal header, row numbers (from 1) the vertical header. A list without rows shows one
// blank placeholder row without a number. Every text comes from the list as stored; nothing
// is converted per row, so the size of the list does not matter to the model.

#include <memory>

#include <QAbstractTableModel>
#include <QString>

#include "results/RowData.h"

class TRowDataModel final : public QAbstractTableModel
{
    Q_OBJECT

public:
    // Starts with an empty list.
    explicit TRowDataModel(QObject *parent = nullptr);
    ~TRowDataModel() override;

    // Takes ownership of the list (not null) and shows it; the former list is destroyed.
    void SetRowData(std::unique_ptr<TRowDataList> list);
    const TRowDataList &RowData() const { return *FRowData; }
    // The stored text of a list cell; empty outside the list's rows and columns.
    QString GetCellText(int col, int row) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section,
                        Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    std::unique_ptr<TRowDataList> FRowData;
};

// The cells of a selection rectangle (list columns left..right, rows top..bottom, inclusive)
// as text: a tab between the cells of a row, CR LF after every row including the last, no
// header.
QString GridSelectionText(const TRowDataModel &model, int left, int top, int right, int bottom);
