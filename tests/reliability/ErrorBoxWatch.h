#pragma once

// Runs a user action whose failure reaches the user as the standard error box (a modal message
// box) or as an exception for it, and gives back the text the user would read, or "".

#include <exception>
#include <functional>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

inline QString ErrorTextOf(const std::function<void()> &action)
{
    QString text;
    QTimer closer;
    closer.setInterval(20);
    QObject::connect(&closer, &QTimer::timeout, [&text] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            text = box->text();
            box->done(QMessageBox::Ok);
        }
    });
    closer.start();
    try {
        action();
    } catch (const std::exception &error) {
        text = QString::fromUtf8(error.what());
    }
    return text;
}
