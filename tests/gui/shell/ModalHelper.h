#pragma once

// Answers modal dialogs in GUI tests: a timer watches for the dialog to become the active modal
// widget and then hands it to the test's callback, inside the dialog's own modal loop.

#include <functional>

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>

template<typename TDialog> QTimer *WhenModal(std::function<void(TDialog *)> act)
{
    auto *timer = new QTimer(qApp);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act = std::move(act)] {
        auto *dialog = qobject_cast<TDialog *>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        act(dialog);
    });
    timer->start();
    return timer;
}

// Records the next message box's title, text and icon and closes it with OK.
struct TSeenMessageBox
{
    bool Seen = false;
    QString Title;
    QString Text;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    // Runs while the box is up, to look at the rest of the program at that moment.
    std::function<void()> WhileShown;
    QPointer<QTimer> Watch;

    TSeenMessageBox() { Expect(); }
    ~TSeenMessageBox() { delete Watch.data(); }
    TSeenMessageBox(const TSeenMessageBox &) = delete;
    TSeenMessageBox &operator=(const TSeenMessageBox &) = delete;

    void Expect()
    {
        Watch = WhenModal<QMessageBox>([this](QMessageBox *box) {
            Seen = true;
            Title = box->windowTitle();
            Text = box->text();
            Icon = box->icon();
            if (WhileShown)
                WhileShown();
            box->button(QMessageBox::Ok)->click();
        });
    }
};
