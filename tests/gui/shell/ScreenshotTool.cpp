// Takes the README's screenshot: starts a private test server with the demo database, connects
// the main window to it, runs a query with two result sets and saves the main window's picture.
// Usage (under Xvfb, so that the real window system and fonts are used):
//   QORVANE_TESTSERVER=build/server/qorvane-testserver
//   xvfb-run -s "-screen 0 1280x800x24" build/tests/gui/shell_screenshot docs/screenshot.png

#include <cstdio>

#include <QComboBox>
#include <QEventLoop>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include "ModalHelper.h"
#include "TestServer.h"
#include "app/Application.h"
#include "app/Main.h"
#include "browser/ObjectsBrowser.h"
#include "connect/Login.h"
#include "query/SqlQry.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: shell_screenshot OUTPUT.png\n");
        return 2;
    }
    Q_INIT_RESOURCE(qorvane_app);
    TApplication application(argc, argv);
    TestServer server;
    TMainForm mainForm;
    mainForm.show();

    WhenModal<TLoginFrm>([&server](TLoginFrm *login) {
        login->findChild<QComboBox *>(QStringLiteral("CbxServers"))
            ->setEditText(QString::fromStdString(server.DataSource()));
        login->findChild<QRadioButton *>(QStringLiteral("RbSqlAuth"))->click();
        login->findChild<QLineEdit *>(QStringLiteral("EdtUserName"))
            ->setText(QString::fromStdString(server.Login()));
        login->findChild<QLineEdit *>(QStringLiteral("EdtPassword"))
            ->setText(QString::fromStdString(server.Password()));
        login->findChild<QPushButton *>(QStringLiteral("BtnOK"))->click();
    });
    mainForm.ActConnectExecute();
    TSqlQryFrm *form = mainForm.ActiveQryFrm();
    if (form == nullptr)
        return 1;
    QMdiArea *area = mainForm.findChild<QMdiArea *>(QStringLiteral("MdiArea"));
    area->currentSubWindow()->setGeometry(area->viewport()->rect().adjusted(8, 8, -8, -8));

    // Pick the new login in the object browser so that its tree shows too.
    if (auto *logins = mainForm.findChild<TObjectsBrowserPanel *>()->findChild<QComboBox *>()) {
        logins->setCurrentIndex(0);
        emit logins->activated(0);
    }

    QEventLoop finished;
    QObject::connect(form, &TSqlQryFrm::ExecutionFinished, &finished, &QEventLoop::quit);
    form->Editor()->setPlainText(QStringLiteral(
        "USE demo\r\n"
        "SET NOCOUNT ON\r\n"
        "INSERT INTO customers (name, email, city) VALUES (N'王芳', 'wang.fang@example.com', "
        "N'上海')\r\n"
        "INSERT INTO customers (name, email, city) VALUES (N'Anna Berg', 'anna@example.com', "
        "N'Oslo')\r\n"
        "INSERT INTO customers (name, email, city) VALUES (N'李雷', NULL, N'北京')\r\n"
        "INSERT INTO products (name, category, price, stock) VALUES (N'机械键盘', N'外设', 399, "
        "25)\r\n"
        "INSERT INTO products (name, category, price, stock) VALUES (N'USB-C Hub', N'Accessories', "
        "45.5, 120)\r\n"
        "INSERT INTO products (name, category, price, stock) VALUES (N'27-inch monitor', "
        "N'Displays', 1899, 7)\r\n"
        "\r\n"
        "SELECT id, name, email, city FROM customers\r\n"
        "SELECT name, category, price, stock FROM products ORDER BY price DESC\r\n"));
    mainForm.UpdateActions();
    mainForm.findChild<QAction *>(QStringLiteral("ActExecute"))->trigger();
    finished.exec();

    // Let the grids lay themselves out and the database list catch up before the picture.
    QTimer::singleShot(500, &finished, &QEventLoop::quit);
    finished.exec();
    return mainForm.grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
