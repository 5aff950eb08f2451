// The object browser panel against the local test server: a pick opens the browser's own
// connection with the login's string and lists the server's databases.

#include <memory>

#include <QComboBox>
#include <QTest>
#include <QTreeWidget>

#include "ErrorBoxProbe.h"
#include "TestServer.h"
#include "browser/ObjectsBrowser.h"

class TBrowserPanelServerTest : public QObject
{
    Q_OBJECT

private slots:
    void PickListsDatabases();
    void WrongPasswordKeepsTreeAndReports();
};

// The pick is made by setting index 0 and then emitting activated(0) by hand. The test expects one
// top-level item captioned with the name given to AddServer, already expanded, with at least one
// child. Each child must have exactly six children.
void TBrowserPanelServerTest::PickListsDatabases()
{
    TestServer server;
    TObjectsBrowserPanel panel(nullptr);
    const QString dataSource = QString::fromStdString(server.DataSource());
    const QString login = QString::fromStdString(server.Login());
    // The fourth argument, "本地", is the caption that the root item is compared with below.
    panel.AddServer(dataSource,
                    login,
                    QString::fromStdString(server.Password()),
                    "本地",
                    login,
                    true);
    auto *box = panel.findChild<QComboBox *>();
    auto *tree = panel.findChild<QTreeWidget *>();
    box->setCurrentIndex(0);
    // QComboBox emits activated only on a user choice, not on setCurrentIndex, so the test emits
    // it itself to reach the panel's handler.
    emit box->activated(0);
    QCOMPARE(tree->topLevelItemCount(), 1);
    QTreeWidgetItem *root = tree->topLevelItem(0);
    QCOMPARE(root->text(0), QStringLiteral("本地"));
    QVERIFY(root->isExpanded());
    QVERIFY(root->childCount() > 0);
    for (int i = 0; i < root->childCount(); ++i) {
        QCOMPARE(root->child(i)->childCount(), 6);
    }
}

// An "x" is appended to the server's real password so the login fails. The error box must carry
// the server's login-failed text for that login, and the tree must stay empty.
void TBrowserPanelServerTest::WrongPasswordKeepsTreeAndReports()
{
    TestServer server;
    TObjectsBrowserPanel panel(nullptr);
    panel.AddServer(QString::fromStdString(server.DataSource()),
                    QString::fromStdString(server.Login()),
                    QString::fromStdString(server.Password() + "x"),
                    "本地",
                    "x",
                    true);
    auto *box = panel.findChild<QComboBox *>();
    box->setCurrentIndex(0);
    // The lambda fires the pick inside ErrorBoxOf, and its result is compared with the expected
    // message text.
    QCOMPARE(ErrorBoxOf([&] { emit box->activated(0); }),
             QStringLiteral("Login failed for user '%1'.")
                 .arg(QString::fromStdString(server.Login())));
    QCOMPARE(panel.findChild<QTreeWidget *>()->topLevelItemCount(), 0);
}

QTEST_MAIN(TBrowserPanelServerTest)
#include "tst_BrowserPanelServer.moc"
