#pragma once

// A thin horizontal bar the user drags up or down to resize the widget next to it; the owner
// decides what a move means.

#include <QWidget>

class TDragHandle final : public QWidget
{
    Q_OBJECT

public:
    TDragHandle(int thickness, QWidget *parent);

signals:
    // The mouse moved dy pixels down (negative: up) while the handle was held.
    void Dragged(int dy);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    bool FDragging = false;
    int FLastY = 0;
};
