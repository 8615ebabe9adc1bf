#include "explorer/filetreeview.h"

#include "explorer/eventlog.h"
#include "explorer/explorerconst.h"
#include "explorer/explorerfunctions.h"
#include "explorer/explorerimagelist.h"
#include "explorer/filelistview.h"
#include "explorer/globalparams.h"
#include "explorer/notifications.h"
#include "explorer/tracememo.h"
#include "platform/nativepath.h"
#include "platform/volumes.h"

#include <QCoreApplication>
#include <QHeaderView>

#include <exception>

namespace
{

constexpr int cImageIndexRole = Qt::UserRole + 1;

QString Quoted(const QString &s)
{
    return QLatin1Char('"') + s + QLatin1Char('"');
}

bool IsSkippedFolderName(const QString &name)
{
    if (name.isEmpty())
        return true;
    const QChar c = name.at(0);
    return c == QLatin1Char('$') || c == QLatin1Char('{') || c == QLatin1Char('%') || c == QLatin1Char('.');
}

} // namespace

TFileTreeView::TFileTreeView(const TServices &services, QWidget *owner) : QTreeWidget(owner), FServices(services)
{
    CreateEventLog();
    setAccessibleName(QStringLiteral("Folders"));
    SmallImagesList = new TXplorerImageList(this);
    setColumnCount(1);
    setHeaderHidden(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setIconSize(QSize(TXplorerImageList::cIconSize, TXplorerImageList::cIconSize));
    setAutoExpandDelay(-1);
    setExpandsOnDoubleClick(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    resize(width(), 300);
    connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem *node) { TreeViewExpanding(node); });
    connect(this, &QTreeWidget::itemSelectionChanged, this, [this] { DoSelectionChanged(); });
    InitTreeNew();
    // The first drive is selected once the event loop runs, when the window
    // that receives the notifications exists.
    QMetaObject::invokeMethod(
        this, [this] { ChildHandlesCreated(); }, Qt::QueuedConnection);
}

TFileTreeView::~TFileTreeView()
{
    // The base class still removes items after this point; their selection
    // changes must not reach a half-destroyed tree or a list that is gone.
    disconnect(this, nullptr, this, nullptr);
    disconnect(selectionModel(), nullptr, this, nullptr);
    FFileListView = nullptr;
}

void TFileTreeView::SetIcon(QTreeWidgetItem *node, int icon)
{
    if (icon < 0)
        return;
    node->setData(0, cImageIndexRole, icon);
    node->setIcon(0, QIcon(SmallImagesList->Image(icon)));
}

bool TFileTreeView::HasChildrenFlag(QTreeWidgetItem *node) const
{
    return node && node->childIndicatorPolicy() == QTreeWidgetItem::ShowIndicator;
}

void TFileTreeView::InitTreeNew()
{
    clear();
    auto *root = new QTreeWidgetItem(this, QStringList{ROOT_NODE});
    root->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    for (const QChar letter : FServices.Volumes->DriveLetters()) {
        const QString rootPath = QString(letter) + QStringLiteral(":\\");
        const QString displayName = FServices.Volumes->DisplayName(letter);
        auto *drive =
            new QTreeWidgetItem(root, QStringList{displayName + GetDriveFileSystem(*FServices.Volumes, rootPath)});
        drive->setFlags(drive->flags() | Qt::ItemIsEditable);
        drive->setChildIndicatorPolicy(HasSubfolders(FServices, rootPath) ? QTreeWidgetItem::ShowIndicator
                                                                          : QTreeWidgetItem::DontShowIndicator);
        SetIcon(drive, GetIconImageAndIndex(FServices, rootPath, SmallImagesList, true));
    }
    root->setExpanded(true);
}

QTreeWidgetItem *TFileTreeView::Selected() const
{
    const QList<QTreeWidgetItem *> items = selectedItems();
    return items.isEmpty() ? nullptr : items.first();
}

void TFileTreeView::SetSelected(QTreeWidgetItem *node)
{
    if (node)
        setCurrentItem(node, 0, QItemSelectionModel::ClearAndSelect);
    else
        clearSelection();
}

QTreeWidgetItem *TFileTreeView::FindChild(QTreeWidgetItem *parent, const QString &text) const
{
    if (!parent)
        return nullptr;
    for (int i = 0; i < parent->childCount(); ++i)
        if (parent->child(i)->text(0) == text)
            return parent->child(i);
    return nullptr;
}

void TFileTreeView::SetReadOnly(bool readOnly)
{
    FReadOnly = readOnly;
    setEditTriggers(readOnly ? QAbstractItemView::NoEditTriggers
                             : QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
}

void TFileTreeView::ChildHandlesCreated()
{
    if (FHandlesCreated)
        return;
    FHandlesCreated = true;
    TraceLine(QString());
    TraceLine(QStringLiteral("++ TFileTreeView.ChildHandlesCreated() +++++++++++++++"));
    QTreeWidgetItem *top = TopItem();
    if (!top || top->childCount() == 0)
        return;
    SetSelected(top->child(0));
    LastSelectedNode = Selected();
}

QString TFileTreeView::GetFullPathNameFromNode(QTreeWidgetItem *node) const
{
    if (!node)
        return QString();
    // The root is known by identity: a folder may well be called "Computer".
    if (node == TopItem())
        return ROOT_NODE;
    QString result;
    for (QTreeWidgetItem *cur = node; cur && cur->parent(); cur = cur->parent()) {
        const QString text = cur->text(0);
        QString component = text;
        // Only a drive's text names its letter; a folder name may hold a colon.
        if (!cur->parent()->parent()) {
            const qsizetype colon = text.indexOf(QLatin1Char(':'));
            if (colon > 0)
                component = text.at(colon - 1) + QStringLiteral(":");
        }
        result = component + QLatin1Char('\\') + result;
    }
    return result;
}

void TFileTreeView::TreeViewExpanding(QTreeWidgetItem *node)
{
    if (FProtectTreeViewExpanding) {
        if (LocalEventLog)
            LocalEventLog->Error(QStringLiteral("TFileTreeView.TreeViewExpanding() called twice (or more often ?)"));
        return;
    }
    TraceLine(QString());
    TraceLine(QStringLiteral("++ TFileTreeView.TreeViewExpanding() +++++++++++++++"));
    if (node == LastSelectedNode)
        TraceLine(QStringLiteral("- Node = LastSelectedNode"));
    if (!node) {
        TraceLine(QStringLiteral("- Node = NIL"));
        return;
    }
    FProtectTreeViewExpanding = true;
    const bool hadFocus = hasFocus();
    setEnabled(false);
    LastSelectedNode = node;
    struct TRestore {
        TFileTreeView *Tree;
        bool HadFocus;
        ~TRestore()
        {
            Tree->setEnabled(true);
            if (HadFocus)
                Tree->setFocus();
            Tree->FProtectTreeViewExpanding = false;
        }
    } restore{this, hadFocus};

    if (node == TopItem()) {
        if (FFileListView)
            FFileListView->AddTopLevelDrives();
    } else {
        GlobalParams.gExpandedPathW = GetFullPathNameFromNode(node);
        TraceLine(QStringLiteral("+ SetRootDirectory = ") + GlobalParams.gExpandedPathW);
        const QList<QTreeWidgetItem *> old = node->takeChildren();
        qDeleteAll(old);
        AddSubfolders(GlobalParams.gExpandedPathW, node);
        TraceLine(QStringLiteral("+ AddSubfolders = ") + GlobalParams.gExpandedPathW);
    }
    TraceLine(QStringLiteral("- Node.Text = ") + node->text(0));
}

void TFileTreeView::AddSubfolders(const QString &aPath, QTreeWidgetItem *node)
{
    TraceLine(QString());
    TraceLine(QStringLiteral("++ TFileTreeView.AddSubfolders() - aPath = ") + aPath);
    setEnabled(false);
    const QString path = IncludeTrailingBackslash(aPath);
    TraceLine(QStringLiteral("++ TFileTreeView.AddSubfolders() - Path = ") + path);
    QList<QTreeWidgetItem *> children;
    if (!path.isEmpty() && IsDiskInDrive(FServices, path.at(0), 0)) {
        QString native = FServices.Volumes->ToNative(path);
        if (!native.isEmpty()) {
            if (!native.endsWith(QLatin1Char('/')))
                native += QLatin1Char('/');
            ReadNativeDir(native, TDirPass::Folders, [&](const TDirEntry &d) {
                if (IsSkippedFolderName(d.Name))
                    return;
                auto *child = new QTreeWidgetItem(QStringList{NativeComponentToExplorer(d.Name)});
                child->setFlags(child->flags() | Qt::ItemIsEditable);
                child->setChildIndicatorPolicy(NativeDirHasSubfolder(native + d.Name)
                                                   ? QTreeWidgetItem::ShowIndicator
                                                   : QTreeWidgetItem::DontShowIndicator);
                children.append(child);
            });
        }
    }
    if (node)
        node->addChildren(children);
    else
        qDeleteAll(children);
    if (node) {
        for (int i = 0; i < node->childCount(); ++i) {
            QTreeWidgetItem *child = node->child(i);
            SetIcon(child, GetIconImageAndIndex(FServices, path + child->text(0), SmallImagesList, true));
        }
    }
    setEnabled(true);
}

void TFileTreeView::DoSelectionChanged()
{
    TraceLine(QString());
    TraceLine(QStringLiteral("++ TFileTreeView.DoSelectionChanged() - initial action ++++++++++++++++"));
    QTreeWidgetItem *selected = Selected();
    SetReadOnly(selected && selected == TopItem());
    if (!selected) {
        TraceLine(QStringLiteral("- ERROR ???  Self.Selected = NIL"));
        TraceLine(QStringLiteral("- Selected = NIL !!!"));
        TraceLine(QStringLiteral("- gSelectedPath = ") + GlobalParams.gSelectedPathW);
        TraceLine(QStringLiteral("- gSelectedNodeTextW in TListView was = ") + GlobalParams.gSelectedNodeTextW);
        ExpandTree(GlobalParams.gSelectedPathW);
        // Nothing is selected still: the list keeps what it shows.
        return;
    }
    TraceLine(QStringLiteral("- Self.Selected.Text = ") + selected->text(0));
    GlobalParams.gSelectedPathW = GetFullPathNameFromNode(selected);
    if (!selected->isExpanded())
        selected->setExpanded(true);
    if (FFileListView)
        FFileListView->ListSetRootDirectory(GlobalParams.gSelectedPathW);
    PostNotification(TV_SELECTION_CHANGED);
}

void TFileTreeView::ExpandNode(QTreeWidgetItem *node)
{
    if (node && !node->isExpanded())
        node->setExpanded(true);
}

void TFileTreeView::ExpandTree(const QString &aPath)
{
    TraceLine(QString());
    TraceLine(QStringLiteral("++ TFileTreeView.ExpandTree() - ") + aPath);
    QStringList s;
    qsizetype start = 0;
    do {
        const qsizetype slash = aPath.indexOf(QLatin1Char('\\'), start);
        if (slash < 0) {
            s << aPath.mid(start);
            break;
        }
        s << aPath.mid(start, slash - start);
        start = slash + 1;
    } while (start < aPath.size());
    TraceLine(QStringLiteral("- TFileTreeView.ExpandTree() - ") + aPath);
    for (qsizetype i = 0; i < s.size(); ++i)
        TraceLine(QStringLiteral("s[") + QString::number(i) + QStringLiteral("] =  ") + s.at(i));
    TraceLine(QStringLiteral("Path = ") + aPath);

    QTreeWidgetItem *node = TopItem();
    if (!node)
        return;
    if (!node->isExpanded()) {
        TraceLine(QStringLiteral("- expanding Node ") + Quoted(node->text(0)) + QStringLiteral("  ") + s.last());
        ExpandNode(node);
        QCoreApplication::processEvents();
    }

    const QString first = s.first();
    QChar letter;
    const qsizetype colon = first.indexOf(QLatin1Char(':'));
    if (colon > 0)
        letter = first.at(colon - 1);
    else if (colon < 0 && !first.isEmpty())
        letter = first.at(0);
    if (!letter.isNull()) {
        const QString found = letter + QStringLiteral(":");
        for (int i = 0; i < node->childCount(); ++i) {
            QTreeWidgetItem *drive = node->child(i);
            if (!drive->text(0).contains(found))
                continue;
            node = drive;
            if (!node->isExpanded()) {
                TraceLine(QStringLiteral("- NOT Node.Expanded :  ") + node->text(0));
                TraceLine(QStringLiteral("- Path = ") + aPath);
                TraceLine(QStringLiteral("- found String = ") + found);
                TraceLine(QStringLiteral("- expanding Node ") + Quoted(node->text(0)));
                QCoreApplication::processEvents();
            }
            break;
        }
    }
    ExpandNode(node);
    TraceLine(QString());

    bool matched = false;
    for (int i = 0; i < node->childCount() && !matched; ++i) {
        QTreeWidgetItem *child = node->child(i);
        for (const QString &component : s) {
            if (child->text(0) != component)
                continue;
            TraceLine(QStringLiteral("- success on getting correct sub node:  ") + QString::number(i) +
                      QStringLiteral(" = ") + child->text(0));
            node = child;
            TraceLine(QStringLiteral("- THIS is our next valid Node:  ") + node->text(0));
            if (!node->isExpanded()) {
                TraceLine(QStringLiteral("- NOT sub-Node.Expanded:  ") + node->text(0));
                try {
                    ExpandNode(node);
                } catch (const std::exception &) {
                    TraceLine(QStringLiteral("- Exception in ExpandTree()"));
                }
            }
            matched = true;
            break;
        }
    }
    TraceLine(QStringLiteral("- finally:  ") + QStringLiteral("\r\r") + QStringLiteral("Node.Text = ") + node->text(0));
    // The focus mark only; the selection stays.
    selectionModel()->setCurrentIndex(indexFromItem(node), QItemSelectionModel::NoUpdate);
}

void TFileTreeView::FollowListFolder(TFileListView *list, const QString &caption)
{
    QTreeWidgetItem *previous = Selected();
    const QString previousText = previous ? previous->text(0) : QString();
    if (list)
        list->LastSelectedNode = previous;
    ExpandTree(GlobalParams.gSelectedPathW);
    QTreeWidgetItem *selected = Selected();
    QTreeWidgetItem *child = FindChild(selected, caption);
    if (child) {
        SetSelected(child);
    } else if (selected) {
        // The tree leaves out some folders the list shows ("$..."): stay where we are.
        GlobalParams.gSelectedPathW = GetFullPathNameFromNode(selected);
    }
    GlobalParams.gSelectedNodeTextW = previousText;
    TraceLine(QStringLiteral("- SelectedNode.Text = ") + previousText);
}
