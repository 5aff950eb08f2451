#pragma once

// The notifications a query window posts to the main window (both carry no data; the receiver
// looks at its active window). Posted, never sent, so they arrive after the current handler.

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

// The active query window changed.
inline const QEvent::Type WM_QRYFRM_ACTIVATE = static_cast<QEvent::Type>(QEvent::User + 0x40A);
// A query window is being destroyed.
inline const QEvent::Type WM_QRYFRM_DESTROY = static_cast<QEvent::Type>(QEvent::User + 0x40B);
// A run has ended and the window read its current database again.
inline const QEvent::Type WM_QRYFRM_DBCHANGED = static_cast<QEvent::Type>(QEvent::User + 0x40C);

// Posts one of the notifications above; a null target (a window without a main window, as in
// tests) receives nothing.
inline void PostQryFrmEvent(QObject *target, QEvent::Type type)
{
    if (target != nullptr)
        QCoreApplication::postEvent(target, new QEvent(type));
}
