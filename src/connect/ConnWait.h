#pragma once

// Opening a connection without freezing the program: a worker thread opens it while a small
// modal wait window animates in front of everything else.

#include <string>

#include <QDialog>
#include <QThread>

#include "db/DbAccess.h"

class QLabel;
class QTimer;

// The borderless "please wait" window. It ignores every request to close except the one the
// connecting worker sends through CloseAtWorkerRequest.
class TConnWaitFrm final : public QDialog
{
    Q_OBJECT

public:
    explicit TConnWaitFrm(QWidget *parent = nullptr);

    // Runs the modal loop until the worker asked to close; returns at once when it already has.
    void ShowUntilWorkerDone();

public slots:
    // Called on the UI thread on the worker's behalf.
    void CloseAtWorkerRequest();

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void ShowNextFrame();

    QLabel *Animate1;
    QTimer *FFrameTimer;
    int FFrame = 0;
    bool FWorkerDone = false;
};

// One connect attempt's worker: opens FConnection and asks the UI thread to close the wait
// window. Created and destroyed by OpenInBackground; its destruction waits for the thread.
class TConnectThread final : public QThread
{
    Q_OBJECT

public:
    TConnectThread(TConnectionRef connection, TConnWaitFrm *waitForm);
    ~TConnectThread() override;

    // Read on the UI thread after the wait window's modal loop ended.
    bool Connected() const { return FConnected; }
    const std::string &ErrorMessage() const { return FErrorMessage; }

protected:
    void run() override;

private:
    TConnectionRef FConnection;
    TConnWaitFrm *FWaitForm;
    bool FConnected = false;
    std::string FErrorMessage;
};

struct TOpenResult
{
    bool Connected = false;
    std::string ErrorMessage; // the library's text of a failed open, unaltered
};

// Opens a connection whose connection string is already set, on a worker thread behind the
// modal wait window (centred over `over`, if given). UI thread only. The worker has ended when
// this returns.
TOpenResult OpenInBackground(const TConnectionRef &connection, QWidget *over = nullptr);
