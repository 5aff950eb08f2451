#pragma once

#include <QList>
#include <QPixmap>

// The tree's 21 pictures "B0" to "B20", 16 x 16 with transparency, in their order.
QList<QPixmap> LoadTreePictures();
