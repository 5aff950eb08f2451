#include "browser/TreePictures.h"

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

namespace {

constexpr int PictureCount = 21;
constexpr int PictureSize = 16;

} // namespace

// The pictures are compiled into the widget library, a static library: its resources register
// only when something references them. Outside any namespace, as the macro requires.
static void InitTreeResources()
{
    Q_INIT_RESOURCE(tree);
}

QList<QPixmap> LoadTreePictures()
{
    InitTreeResources();
    QList<QPixmap> pictures;
    for (int n = 0; n < PictureCount; ++n) {
        QSvgRenderer renderer(QStringLiteral(":/tree/B%1.svg").arg(n));
        QImage image(PictureSize, PictureSize, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        renderer.render(&painter);
        painter.end();
        pictures.append(QPixmap::fromImage(image));
    }
    return pictures;
}
