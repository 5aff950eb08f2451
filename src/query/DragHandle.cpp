/*
 * Turns a left-button drag into vertical pixel deltas: press records the global y, each move emits
 * the change since that mark and moves it, and release ends the drag.
 */
#include "query/DragHandle.h"

#include <QMouseEvent>

TDragHandle::TDragHandle(int thickness, QWidget *parent)
    : QWidget(parent)
{
    setFixedHeight(thickness);
    setCursor(Qt::SizeVerCursor);
}

void TDragHandle::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    FDragging = true;
    FLastY = event->globalPosition().toPoint().y();
}

void TDragHandle::mouseMoveEvent(QMouseEvent *event)
{
    if (!FDragging)
        return;
    const int y = event->globalPosition().toPoint().y();
    // Moves with no vertical change emit nothing; going from y 100 to 103 emits 3.
    if (y != FLastY) {
        const int dy = y - FLastY;
        FLastY = y;
        emit Dragged(dy);
    }
}

void TDragHandle::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        FDragging = false;
}
