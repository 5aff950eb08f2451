/*
 * Sets the application's name and its window icon at 16 and 32 pixels, and reports exceptions that
 * escape event delivery.
 */
#include "app/Application.h"

#include <QIcon>

#include "app/ErrorBox.h"
#include "db/AppInfo.h"

TApplication::TApplication(int &argc, char **argv)
    : QApplication(argc, argv)
{
    setApplicationName(QString::fromUtf8(ApplicationTitle));
    QIcon icon;
    icon.addFile(QStringLiteral(":/icons/app16.svg"), QSize(16, 16));
    icon.addFile(QStringLiteral(":/icons/app32.svg"), QSize(32, 32));
    setWindowIcon(icon);
}

bool TApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ReportError(activeWindow(), std::current_exception());
        // The error is shown over the active window, and the event counts as not handled.
        return false;
    }
}
