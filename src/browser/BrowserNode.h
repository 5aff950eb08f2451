#pragma once

#include <QTreeWidgetItem>

#include "browser/CatalogItems.h"

// A node of the object browser's tree. It holds its record by value, so deleting the node
// (one node, a node's children, or the whole tree) destroys the record with it exactly once.
class TBrowserNode final : public QTreeWidgetItem
{
public:
    // The picture numbers of the node, kept beside its icon.
    enum TRole : int {
        nrImage = Qt::UserRole,
        nrSelectedImage,
    };

    explicit TBrowserNode(TNodeRecord record)
        : QTreeWidgetItem(UserType)
        , Record(std::move(record))
    {}

    const TNodeRecord Record;
};
