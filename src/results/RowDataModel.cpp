/*
 * Presents an owned TRowDataList to Qt views as a flat table, converting the stored UTF-8 text of
 * a cell to a QString on each request. SetRowData swaps in a new list between beginResetModel and
 * endResetModel, so the views re-read everything. An empty list still reports one row; GetCellText
 * and headerData give empty text for it. GridSelectionText reads cells through GetCellText.
 */
#include "results/RowDataModel.h"

TRowDataModel::TRowDataModel(QObject *parent)
    : QAbstractTableModel(parent)
    , FRowData(std::make_unique<TRowDataList>())
{}

TRowDataModel::~TRowDataModel() = default;

void TRowDataModel::SetRowData(std::unique_ptr<TRowDataList> list)
{
    beginResetModel();
    FRowData = std::move(list);
    endResetModel();
}

QString TRowDataModel::GetCellText(int col, int row) const
{
    // CellText has no range check. This guard is what keeps the placeholder row of an empty list
    // from reaching it.
    if (row < 0 || row >= FRowData->RowCount() || col < 0 || col >= FRowData->ColCount())
        return {};
    const std::string_view text = FRowData->CellText(row, col);
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

int TRowDataModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    // The placeholder row under the header of a list without rows.
    return std::max(1, FRowData->RowCount());
}

int TRowDataModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : FRowData->ColCount();
}

QVariant TRowDataModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return GetCellText(index.column(), index.row());
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    default:
        return {};
    }
}

QVariant TRowDataModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    if (role != Qt::DisplayRole || section < 0)
        return {};
    if (orientation == Qt::Horizontal) {
        if (section >= FRowData->ColCount())
            return {};
        return QString::fromStdString(FRowData->GetColName(section));
    }
    // The placeholder row of an empty list gets an empty number instead of "1".
    if (section >= FRowData->RowCount())
        return QString();
    return QString::number(section + 1);
}

Qt::ItemFlags TRowDataModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

// Example: a 2 x 2 selection holding a, b, c and d gives "a\tb\r\nc\td\r\n". Cells outside the
// list come out empty but still get their tab.
QString GridSelectionText(const TRowDataModel &model, int left, int top, int right, int bottom)
{
    QString text;
    for (int row = top; row <= bottom; ++row) {
        for (int col = left; col <= right; ++col) {
            if (col > left)
                text += u'\t';
            text += model.GetCellText(col, row);
        }
        text += QStringLiteral("\r\n");
    }
    return text;
}
