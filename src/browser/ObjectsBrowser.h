#pragma once

#include <functional>
#include <memory>

#include <QList>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include "browser/ServerList.h"
#include "db/DbAccess.h"

class QAction;
class QComboBox;
class QMenu;
class QTreeWidget;
class QTreeWidgetItem;
class TBrowserNode;
struct TCatalogNode;

// The object browser: a list of the logins made so far and a lazily filled tree of the picked
// server's catalogue, read over a connection of the browser's own. It only displays; it tells
// nobody anything.
//
// Everything runs on the UI thread; catalogue queries block it behind the hourglass cursor.
// A failing pick, folder load or Refresh (EDbError from the data access, std::exception
// otherwise) is shown in the standard error box by the handler that ran it, after the cursor is
// restored: an exception must never travel through Qt's signal delivery, which is built without
// exception support.
class TObjectsBrowserPanel : public QWidget
{
    Q_OBJECT

public:
    // Makes a new, closed connection of the data-access library.
    using TConnectionFactory = std::function<TConnectionRef()>;

    // The factory is called once, on the first pick of a login; tests pass a fake.
    explicit TObjectsBrowserPanel(QWidget *parent, TConnectionFactory connectionFactory = {});
    ~TObjectsBrowserPanel() override;

    // Registers a login after a successful connect: the login dialog's server, user name,
    // password and authentication, and the server's own name and the login name as the new query
    // window read them. A login already listed (server, user and password equal regardless of
    // case, same authentication) is ignored. The new entry is not picked; the tree is unchanged.
    void AddServer(const QString &DataSource,
                   const QString &UserName,
                   const QString &Password,
                   const QString &ServerName,
                   const QString &LoginName,
                   bool SqlAuth);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void ServerSelect(int index);
    void ConnectServer();
    void TreeExpanding(QTreeWidgetItem *item);
    void PopupMenuPopup(const QPoint &pos);
    void RefreshClick();

    TBrowserNode *AddNode(QTreeWidgetItem *parent, TCatalogNode node);
    void LoadDatabases(TBrowserNode *root);
    void LoadFolder(TBrowserNode *folder);

    TConnectionFactory FConnectionFactory;
    QComboBox *FServerBox = nullptr;
    QTreeWidget *FTreeView = nullptr;
    QMenu *FPopupMenu = nullptr;
    QAction *FRefreshItem = nullptr;
    QList<QPixmap> FImages;
    TConnectionRef FConnection;
    TServerList FServers;
};
