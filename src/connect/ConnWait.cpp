#include "connect/ConnWait.h"

#include <QCloseEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMetaObject>
#include <QPainter>
#include <QScreen>
#include <QSvgRenderer>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int WaitFrameCount = 30;
constexpr int WaitFramesPerSecond = 15;

QPixmap WaitFrame(int index)
{
    QSvgRenderer renderer(QStringLiteral(":/wait/frame%1.svg").arg(index, 2, 10, QLatin1Char('0')));
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    return pixmap;
}

} // namespace

TConnWaitFrm::TConnWaitFrm(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
    , Animate1(nullptr)
    , FFrameTimer(new QTimer(this))
{
    setModal(true);
    setFixedSize(327, 60);
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(12);
    setFont(font);

    auto *panel1 = new QFrame(this);
    panel1->setObjectName(QStringLiteral("Panel1"));
    panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel1->setLineWidth(2);
    panel1->setGeometry(0, 0, 327, 60);
    auto *caption = new QLabel(QStringLiteral("正在连接...请等待"), panel1);
    caption->setAlignment(Qt::AlignCenter);
    caption->setGeometry(panel1->rect());

    Animate1 = new QLabel(panel1);
    Animate1->setObjectName(QStringLiteral("Animate1"));
    Animate1->setGeometry(16, 14, 32, 32);
    ShowNextFrame();
    FFrameTimer->setInterval(1000 / WaitFramesPerSecond);
    connect(FFrameTimer, &QTimer::timeout, this, &TConnWaitFrm::ShowNextFrame);
    FFrameTimer->start();
}

void TConnWaitFrm::ShowNextFrame()
{
    Animate1->setPixmap(WaitFrame(FFrame));
    FFrame = (FFrame + 1) % WaitFrameCount;
}

void TConnWaitFrm::ShowUntilWorkerDone()
{
    // The worker's request may already be queued; exec() then carries it out at once. Only when
    // it was carried out before (nothing here handles events in between) is there no loop to run.
    if (!FWorkerDone)
        exec();
}

void TConnWaitFrm::CloseAtWorkerRequest()
{
    FWorkerDone = true;
    FFrameTimer->stop();
    done(QDialog::Rejected);
}

void TConnWaitFrm::closeEvent(QCloseEvent *event)
{
    if (!FWorkerDone)
        event->ignore();
}

void TConnWaitFrm::keyPressEvent(QKeyEvent *event)
{
    // Esc would reject the dialog; the user cannot cancel a connect.
    event->accept();
}

TConnectThread::TConnectThread(TConnectionRef connection, TConnWaitFrm *waitForm)
    : FConnection(std::move(connection))
    , FWaitForm(waitForm)
{}

TConnectThread::~TConnectThread()
{
    wait();
}

void TConnectThread::run()
{
    try {
        FConnection->Open();
        FConnected = true;
    } catch (const std::exception &error) {
        FErrorMessage = error.what();
        FConnected = false;
    }
    // Queued rather than blocking: the UI thread may still be on its way into the modal loop,
    // and if showing the wait window failed it waits for this thread without running events.
    // The wait window's loop carries the request out whenever it runs; the object outlives
    // this thread, so the pointer stays valid until the request is handled or discarded.
    if (FWaitForm != nullptr)
        QMetaObject::invokeMethod(FWaitForm,
                                  &TConnWaitFrm::CloseAtWorkerRequest,
                                  Qt::QueuedConnection);
}

TOpenResult OpenInBackground(const TConnectionRef &connection, QWidget *over)
{
    TConnWaitFrm waitForm;
    TConnectThread thread(connection, &waitForm);
    const QRect area = over != nullptr ? over->window()->frameGeometry()
                                       : waitForm.screen()->availableGeometry();
    waitForm.move(area.center() - waitForm.rect().center());

    // Should showing the window fail, unwinding destroys the thread object first, which waits
    // for the worker, and then the wait window.
    thread.start();
    waitForm.ShowUntilWorkerDone();
    thread.wait();
    return {thread.Connected(), thread.ErrorMessage()};
}
