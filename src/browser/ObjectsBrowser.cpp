/*
 * Shows a login list above a tree of the picked login's catalogue, and fills the tree only as
 * folders are expanded. Picking a login opens the panel's single connection on that server and
 * loads its databases. Expanding an empty folder that has an item record runs LoadFolder, whose
 * nodes AddNode appends one by one. Refresh empties folders again, so their next expansion queries
 * anew. Each handler that may query runs inside ReportErrors.
 */
#include "browser/ObjectsBrowser.h"

#include <utility>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QMenu>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/ErrorBox.h"
#include "browser/BrowserNode.h"
#include "browser/CatalogLoaders.h"
#include "browser/TreePictures.h"

namespace {

// The hourglass for the duration of a blocking catalogue call, restored on every path.
class TWaitCursor
{
public:
    TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
    TWaitCursor(const TWaitCursor &) = delete;
    TWaitCursor &operator=(const TWaitCursor &) = delete;
};

// An expansion that brought no children is undone, so that the folder's next expansion loads
// again (after a failure) or follows a Refresh (after an empty result).
class TCollapseIfEmpty
{
public:
    explicit TCollapseIfEmpty(QTreeWidgetItem *folder)
        : FFolder(folder)
    {}
    // Runs on every exit from TreeExpanding, after a throw too. With no child loaded, the folder
    // collapses, so its next expansion emits itemExpanded again.
    ~TCollapseIfEmpty()
    {
        if (FFolder->childCount() == 0) {
            FFolder->setExpanded(false);
        }
    }
    TCollapseIfEmpty(const TCollapseIfEmpty &) = delete;
    TCollapseIfEmpty &operator=(const TCollapseIfEmpty &) = delete;

private:
    QTreeWidgetItem *FFolder;
};

TBrowserNode *AsNode(QTreeWidgetItem *item)
{
    return static_cast<TBrowserNode *>(item);
}

bool IsRefreshKey(const QEvent *event)
{
    const auto *key = static_cast<const QKeyEvent *>(event);
    // Matches F5 alone, or F5 reported with the keypad flag; Shift, Ctrl or Alt held with it do
    // not count.
    return key->key() == Qt::Key_F5 && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

// Unloaded again: no children, collapsed, with its expand button.
void ResetFolder(QTreeWidgetItem *folder)
{
    // Collapsing first matters: itemExpanded fires only on a change of state, so a folder left
    // expanded would never load again. takeChildren detaches the children before they are deleted.
    folder->setExpanded(false);
    qDeleteAll(folder->takeChildren());
    folder->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
}

} // namespace

// An empty factory falls back to CreateConnection, so the default argument still yields a working
// factory.
TObjectsBrowserPanel::TObjectsBrowserPanel(QWidget *parent, TConnectionFactory connectionFactory)
    : QWidget(parent)
    , FConnectionFactory(connectionFactory ? std::move(connectionFactory)
                                           : TConnectionFactory(&CreateConnection))
{
    FServerBox = new QComboBox(this);
    FServerBox->setEditable(false);

    FTreeView = new QTreeWidget(this);
    FTreeView->setHeaderHidden(true);
    FTreeView->setColumnCount(1);
    FTreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FTreeView->setSortingEnabled(false);
    FTreeView->setContextMenuPolicy(Qt::CustomContextMenu);
    // Inactive selection colours copy the active ones, so the selected node stays highlighted
    // while focus is elsewhere.
    QPalette palette = FTreeView->palette();
    for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText}) {
        palette.setColor(QPalette::Inactive, role, palette.color(QPalette::Active, role));
    }
    FTreeView->setPalette(palette);

    FPopupMenu = new QMenu(this);
    FRefreshItem = FPopupMenu->addAction(QStringLiteral("刷新(&R)"));
    // Shown in the menu and active while it is open; in the tree the key is handled by
    // eventFilter, so that it never reaches the main window's own F5.
    FRefreshItem->setShortcut(QKeySequence(Qt::Key_F5));
    FRefreshItem->setShortcutContext(Qt::WidgetShortcut);
    connect(FRefreshItem, &QAction::triggered, this, [this] {
        ReportErrors(this, [this] { RefreshClick(); });
    });

    FImages = LoadTreePictures();
    FTreeView->setIconSize(FImages.front().size());

    connect(FServerBox, &QComboBox::activated, this, [this](int index) {
        ReportErrors(this, [this, index] { ServerSelect(index); });
    });
    connect(FTreeView, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem *item) {
        ReportErrors(this, [this, item] { TreeExpanding(item); });
    });
    connect(FTreeView,
            &QWidget::customContextMenuRequested,
            this,
            &TObjectsBrowserPanel::PopupMenuPopup);
    FTreeView->installEventFilter(this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(FServerBox);
    layout->addWidget(FTreeView);
}

TObjectsBrowserPanel::~TObjectsBrowserPanel() = default;

void TObjectsBrowserPanel::AddServer(const QString &DataSource,
                                     const QString &UserName,
                                     const QString &Password,
                                     const QString &ServerName,
                                     const QString &LoginName,
                                     bool SqlAuth)
{
    TServerInfo info;
    info.DataSource = DataSource.toStdString();
    info.UserName = UserName.toStdString();
    info.Password = Password.toStdString();
    info.SqlAuth = SqlAuth;
    info.ServerName = ServerName.toStdString();
    if (FServers.Find(info.DataSource, info.UserName, info.Password, info.SqlAuth)) {
        return;
    }
    // The record's index in FServers, taken before Add, is stored as the entry's data, and
    // ConnectServer maps the entry back to its record through it.
    const int index = FServers.Count();
    FServers.Add(std::move(info));
    // A list box picks its first entry by itself; the browser keeps showing what was picked.
    const int current = FServerBox->currentIndex();
    FServerBox->addItem(ServerName + QLatin1Char('(') + LoginName + QLatin1Char(')'), index);
    // When the box was empty, current is -1, so this clears the pick addItem made. setCurrentIndex
    // does not emit activated, so no connection is opened.
    FServerBox->setCurrentIndex(current);
}

bool TObjectsBrowserPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == FTreeView
        && (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress)) {
        if (IsRefreshKey(event)) {
            // Accepting the ShortcutOverride keeps F5 from being matched as some other shortcut,
            // so it arrives here as a KeyPress. Both events are consumed, but only the KeyPress
            // triggers Refresh, and only while the action is enabled.
            event->accept();
            if (event->type() == QEvent::KeyPress && FRefreshItem->isEnabled()) {
                FRefreshItem->trigger();
            }
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TObjectsBrowserPanel::ServerSelect(int /*index*/)
{
    const TWaitCursor wait;
    ConnectServer();
}

void TObjectsBrowserPanel::ConnectServer()
{
    const int entry = FServerBox->currentIndex();
    if (entry < 0) {
        return;
    }
    const TServerInfo &server = FServers.At(FServerBox->itemData(entry).toInt());
    if (!FConnection) {
        FConnection = FConnectionFactory();
    }
    if (FConnection->IsOpen()) {
        FConnection->Close();
    }
    FConnection->SetConnectionString(BrowserConnectionString(server));
    // Messages of the previous server must not lend their text to a failure of this open.
    FConnection->TakePendingMessages();
    // Open comes before clear, so a failed open throws and leaves the tree as it was.
    FConnection->Open();

    FTreeView->clear();
    TCatalogNode root;
    root.Caption = server.ServerName;
    root.Image = tiServer;
    root.SelectedImage = tiServer;
    LoadDatabases(AddNode(nullptr, std::move(root)));
}

void TObjectsBrowserPanel::TreeExpanding(QTreeWidgetItem *item)
{
    TBrowserNode *node = AsNode(item);
    // Only nodes with an item record load, and only while they are empty, so expanding a loaded
    // folder again runs no query.
    if (!IsItemRecord(node->Record) || node->childCount() > 0) {
        return;
    }
    // Declared before collapse, the cursor is restored last, after the folder may have been
    // collapsed.
    const TWaitCursor wait;
    const TCollapseIfEmpty collapse(node);
    LoadFolder(node);
    if (node->childCount() == 0) {
        // An empty result hides the expand button, and RefreshClick's ResetFolder shows it again.
        node->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
    }
}

void TObjectsBrowserPanel::PopupMenuPopup(const QPoint &pos)
{
    QTreeWidgetItem *node = FTreeView->itemAt(pos);
    // A right-click on a node makes it current so that Refresh acts on it. On empty space the
    // current node stays, and with no node at all the action keeps its last enabled state.
    if (node) {
        FTreeView->setCurrentItem(node);
    } else {
        node = FTreeView->currentItem();
    }
    if (node) {
        FRefreshItem->setEnabled(HasRecord(AsNode(node)->Record));
    }
    FPopupMenu->popup(FTreeView->viewport()->mapToGlobal(pos));
}

void TObjectsBrowserPanel::RefreshClick()
{
    TBrowserNode *node = AsNode(FTreeView->currentItem());
    if (!node || !HasRecord(node->Record)) {
        return;
    }
    // A marker resets each of its child folders, not itself, while any other record resets its own
    // node. Nothing loads here: the next expansion runs TreeExpanding.
    if (IsMarker(node->Record)) {
        for (int i = 0; i < node->childCount(); ++i) {
            ResetFolder(node->child(i));
        }
    } else {
        ResetFolder(node);
    }
}

TBrowserNode *TObjectsBrowserPanel::AddNode(QTreeWidgetItem *parent, TCatalogNode node)
{
    auto *item = new TBrowserNode(std::move(node.Record));
    item->setText(0, QString::fromStdString(node.Caption));
    item->setData(0, TBrowserNode::nrImage, node.Image);
    item->setData(0, TBrowserNode::nrSelectedImage, node.SelectedImage);
    QIcon icon(FImages.at(node.Image));
    icon.addPixmap(FImages.at(node.SelectedImage), QIcon::Selected);
    item->setIcon(0, icon);
    // The button shows before there are children, which lets a collapsed folder be expanded to
    // trigger its load.
    if (node.Expandable) {
        item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    }
    if (parent) {
        parent->addChild(item);
    } else {
        FTreeView->addTopLevelItem(item);
    }
    // Children go in after their parent is attached, depth first, in the order given.
    for (TCatalogNode &child : node.Children) {
        AddNode(item, std::move(child));
    }
    return item;
}

void TObjectsBrowserPanel::LoadDatabases(TBrowserNode *root)
{
    ::LoadDatabases(*FConnection, [&](TCatalogNode node) { AddNode(root, std::move(node)); });
    // Expanded only after loading, and not at all if the loader throws; rows read before a failure
    // still stay under the root.
    root->setExpanded(true);
}

void TObjectsBrowserPanel::LoadFolder(TBrowserNode *folder)
{
    ::LoadFolder(*FConnection, folder->Record, [&](TCatalogNode node) {
        AddNode(folder, std::move(node));
    });
}
