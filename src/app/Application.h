#pragma once

// The application object: named "Qorvane", and the last line of defence for errors thrown out
// of event handlers that do not report their own (they end in the standard error box).

#include <QApplication>

class TApplication final : public QApplication
{
    Q_OBJECT

public:
    TApplication(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;
};
