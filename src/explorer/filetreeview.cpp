#include "explorer/filetreeview.h"

#include "explorer/eventlog.h"
#include "explorer/explorerconst.h"
#include "explorer/explorerfunctions.h"
#include "explorer/explorerimagelist.h"
#include "explorer/globalparams.h"
#include "explorer/notifications.h"
#include "explorer/tracememo.h"
#include "platform/folderwatcher.h"
#include "platform/nativepath.h"
#include "platform/shellinfo.h"
#include "platform/volumes.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QSet>
#include <QStyledItemDelegate>
#include <QTimer>

#include <exception>
#include <functional>

namespace
{

constexpr int cImageIndexRole = Qt::UserRole + 1;
constexpr int cMountPointRole = Qt::UserRole + 2; // what a drive node stood for when it was last read
constexpr int cDriveNameRole = Qt::UserRole + 3;  // and the name of its volume then

QString Quoted(const QString &s)
{
    return QLatin1Char('"') + s + QLatin1Char('"');
}

bool IsSkippedFolderName(const QString &name, bool showHidden)
{
    if (name.isEmpty())
        return true;
    const QChar c = name.at(0);
    return c == QLatin1Char('$') || c == QLatin1Char('{') || c == QLatin1Char('%') ||
           (c == QLatin1Char('.') && !showHidden);
}

// Shows an escaped backslash of a native name as the backslash it is.
class TNativeNameDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QString displayText(const QVariant &value, const QLocale &locale) const override
    {
        return DisplayNativeName(QStyledItemDelegate::displayText(value, locale));
    }
};

QChar DriveLetterOfText(const QString &text)
{
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    return colon > 0 ? text.at(colon - 1) : QChar();
}

} // namespace

TFileTreeView::TFileTreeView(const TServices &services, QWidget *owner)
    : QTreeWidget(owner), FServices(services), FWatcher(new TFolderWatcher(this)), FProbeTimer(new QTimer(this))
{
    FProbeTimer->setSingleShot(true);
    FProbeTimer->setInterval(0);
    connect(FProbeTimer, &QTimer::timeout, this, &TFileTreeView::ProbePendingChildren);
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
    setItemDelegate(new TNativeNameDelegate(this));
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem *node) { TreeViewExpanding(node); });
    connect(this, &QTreeWidget::itemCollapsed, this,
            [this](QTreeWidgetItem *node) { UnwatchBelow(GetFullPathNameFromNode(node)); });
    connect(FWatcher, &TFolderWatcher::FolderChanged, this, &TFileTreeView::FolderChanged);
    connect(FServices.Volumes->Events(), &TVolumeEvents::DrivesChanged, this, &TFileTreeView::UpdateDriveNodes);
    connect(FServices.Volumes->Events(), &TVolumeEvents::DriveInfoChanged, this, &TFileTreeView::UpdateDriveInfo);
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
    if (!node)
        return false;
    const QTreeWidgetItem::ChildIndicatorPolicy policy = node->childIndicatorPolicy();
    return policy == QTreeWidgetItem::ShowIndicator ||
           (policy == QTreeWidgetItem::DontShowIndicatorWhenChildless && node->childCount() > 0);
}

void TFileTreeView::InitTreeNew()
{
    clear();
    auto *root = new QTreeWidgetItem(this, QStringList{ROOT_NODE});
    root->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    for (const QChar letter : FServices.Volumes->DriveLetters())
        MakeDriveNode(letter, nullptr);
    root->setExpanded(true);
}

QTreeWidgetItem *TFileTreeView::MakeDriveNode(QChar letter, QTreeWidgetItem *before)
{
    QTreeWidgetItem *root = TopItem();
    const QString rootPath = QString(letter) + QStringLiteral(":\\");
    auto *drive = new QTreeWidgetItem(QStringList{DriveText(letter)});
    if (before)
        root->insertChild(root->indexOfChild(before), drive);
    else
        root->addChild(drive);
    drive->setData(0, cMountPointRole, FServices.Volumes->MountPoint(letter));
    drive->setData(0, cDriveNameRole, FServices.Volumes->DisplayName(letter));
    drive->setChildIndicatorPolicy(DriveHasChildren(letter) ? QTreeWidgetItem::ShowIndicator
                                                            : QTreeWidgetItem::DontShowIndicator);
    SetIcon(drive, GetIconImageAndIndex(FServices, rootPath, SmallImagesList, true));
    return drive;
}

QString TFileTreeView::DriveText(QChar letter) const
{
    const QString rootPath = QString(letter) + QStringLiteral(":\\");
    return DriveDisplayName(*FServices.Volumes, letter) + GetDriveFileSystem(*FServices.Volumes, rootPath);
}

bool TFileTreeView::DriveHasChildren(QChar letter) const
{
    // A network volume is not looked into before the user opens it: a server
    // that does not answer must not hold up the other drives.
    if (FServices.Volumes->DriveKind(letter) == TDriveKind::Remote)
        return !FServices.Volumes->MountPoint(letter).isEmpty();
    return HasSubfolders(FServices, QString(letter) + QStringLiteral(":\\"), FShowHidden);
}

QTreeWidgetItem *TFileTreeView::DriveNode(QChar letter) const
{
    QTreeWidgetItem *root = TopItem();
    for (int i = 0; root && i < root->childCount(); ++i)
        if (DriveLetterOfText(root->child(i)->text(0)) == letter)
            return root->child(i);
    return nullptr;
}

void TFileTreeView::UpdateDriveInfo()
{
    QTreeWidgetItem *root = TopItem();
    for (int i = 0; root && i < root->childCount(); ++i) {
        QTreeWidgetItem *node = root->child(i);
        const QChar letter = DriveLetterOfText(node->text(0));
        const QString text = DriveText(letter);
        if (node->text(0) != text)
            node->setText(0, text);
        const TDriveAnswer answer = FServices.Volumes->Answer(letter);
        if (FUnreadDrives.contains(letter) && answer != TDriveAnswer::NotAnswering) {
            // Opened while it did not answer: read now that it does.
            FUnreadDrives.remove(letter);
            if (node->isExpanded()) {
                node->setExpanded(false);
                node->setExpanded(true);
                continue;
            }
        }
        if (!node->isExpanded() && node->childCount() == 0)
            node->setChildIndicatorPolicy(DriveHasChildren(letter) ? QTreeWidgetItem::ShowIndicator
                                                                   : QTreeWidgetItem::DontShowIndicator);
    }
}

void TFileTreeView::UpdateDriveNodes()
{
    QTreeWidgetItem *root = TopItem();
    if (!root)
        return;
    const QString shown = FListedFolder;
    bool listAffected = shown == ROOT_NODE;
    for (const QChar letter : FServices.Volumes->DriveLetters()) {
        QTreeWidgetItem *node = DriveNode(letter);
        if (!node) {
            // In letter order among the others; no other drive changes.
            QTreeWidgetItem *before = nullptr;
            for (int i = 0; i < root->childCount() && !before; ++i)
                if (DriveLetterOfText(root->child(i)->text(0)) > letter)
                    before = root->child(i);
            MakeDriveNode(letter, before);
            continue;
        }
        const QString mountPoint = FServices.Volumes->MountPoint(letter);
        const QString name = FServices.Volumes->DisplayName(letter);
        if (node->data(0, cMountPointRole).toString() == mountPoint && node->data(0, cDriveNameRole).toString() == name) {
            if (node->text(0) != DriveText(letter))
                node->setText(0, DriveText(letter));
            continue;
        }
        // The volume behind this letter went away or came back.
        node->setData(0, cMountPointRole, mountPoint);
        node->setData(0, cDriveNameRole, name);
        node->setText(0, DriveText(letter));
        FUnreadDrives.remove(letter);
        UnwatchBelow(QString(letter) + QLatin1Char(':'));
        bool holdsSelection = false;
        for (QTreeWidgetItem *n = Selected(); n; n = n->parent())
            holdsSelection = holdsSelection || n == node;
        const bool wasExpanded = node->isExpanded();
        node->setChildIndicatorPolicy(DriveHasChildren(letter) ? QTreeWidgetItem::ShowIndicator
                                                               : QTreeWidgetItem::DontShowIndicator);
        node->setExpanded(false);
        if (holdsSelection && Selected() != node) {
            // Its folders went with the volume: the drive is shown, read anew
            // by the expansion that its selection brings.
            SetSelected(node);
        } else {
            qDeleteAll(node->takeChildren());
            if (wasExpanded || holdsSelection)
                node->setExpanded(true); // read anew
        }
        if (shown.startsWith(QString(letter) + QLatin1Char(':')))
            listAffected = true;
    }
    if (listAffected) {
        // The list shows what the drives hold now, as after a selection.
        Q_EMIT ListRefreshWanted();
        PostNotification(TV_SELECTION_CHANGED);
    }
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
        Q_EMIT RootExpanding();
    } else {
        GlobalParams.gExpandedPathW = GetFullPathNameFromNode(node);
        TraceLine(QStringLiteral("+ SetRootDirectory = ") + GlobalParams.gExpandedPathW);
        const QList<QTreeWidgetItem *> old = node->takeChildren();
        qDeleteAll(old);
        AddSubfolders(GlobalParams.gExpandedPathW, node);
        TraceLine(QStringLiteral("+ AddSubfolders = ") + GlobalParams.gExpandedPathW);
        // Opened before it was asked whether it holds folders, or emptied
        // since: no button while it has nothing to show, one again as soon
        // as a folder appears in it.
        if (node->childCount() == 0)
            node->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
        WatchNode(node);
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
    TProbeQueue later;
    // A drive that does not answer is read once it does again: the tree
    // reads on this thread.
    const bool answering =
        path.isEmpty() || FServices.Volumes->Answer(path.at(0).toUpper()) != TDriveAnswer::NotAnswering;
    if (!answering)
        FUnreadDrives.insert(path.at(0).toUpper());
    if (answering && !path.isEmpty() && IsDiskInDrive(FServices, path.at(0), 0)) {
        QString native = FServices.Volumes->ToNative(path);
        if (!native.isEmpty()) {
            if (!native.endsWith(QLatin1Char('/')))
                native += QLatin1Char('/');
            later.Native = native;
            // The shell is asked once per type name, from the mode the
            // listing read; later folders of a type copy the icon's index.
            QHash<QString, int> known;
            auto iconOf = [&](const TDirEntry &d) {
                QString typeName;
                const QString full = native + d.Name;
                if (!FServices.Shell->GetTypeName(full, d.Mode, typeName))
                    return -1;
                auto it = known.constFind(typeName);
                if (it == known.cend())
                    it = known.insert(typeName, GetNativeIconImageAndIndex(FServices, full, SmallImagesList, true));
                return *it;
            };
            ReadNativeDir(native, TDirPass::Folders, [&](const TDirEntry &d) {
                if (!IsSkippedFolderName(d.Name, FShowHidden)) {
                    // Icons go on before the nodes join the tree: an item in
                    // the tree tells the view of every change, one by one.
                    const bool probe = children.size() < cProbeAtOnce;
                    QTreeWidgetItem *child = NewFolderNode(native, d.Name, probe);
                    if (!probe)
                        later.Children.append({child->text(0), d.Name});
                    SetIcon(child, iconOf(d));
                    children.append(child);
                }
            });
        }
    }
    if (node) {
        node->addChildren(children);
        if (!later.Children.isEmpty()) {
            FProbePending.insert(path, later);
            FProbeTimer->start();
        } else {
            FProbePending.remove(path);
        }
    } else {
        qDeleteAll(children);
    }
    setEnabled(true);
}

QTreeWidgetItem *TFileTreeView::NewFolderNode(const QString &native, const QString &name, bool probe)
{
    auto *child = new QTreeWidgetItem(QStringList{NativeComponentToExplorer(name)});
    // Not asked yet: expandable until it is, a button that goes is better
    // than none.
    child->setChildIndicatorPolicy(!probe || NativeDirHasSubfolder(native + name, FShowHidden)
                                       ? QTreeWidgetItem::ShowIndicator
                                       : QTreeWidgetItem::DontShowIndicator);
    return child;
}

void TFileTreeView::ProbePendingChildren()
{
    int budget = cProbeAtOnce;
    while (budget > 0 && !FProbePending.isEmpty()) {
        const auto it = FProbePending.begin();
        TProbeQueue &queue = it.value();
        for (; budget > 0 && queue.Next < queue.Children.size(); --budget, ++queue.Next) {
            const QPair<QString, QString> &child = queue.Children.at(queue.Next);
            if (!NativeDirHasSubfolder(queue.Native + child.second, FShowHidden))
                queue.Leaves.append(child.first);
        }
        if (queue.Next == queue.Children.size()) {
            const QString path = it.key();
            const TProbeQueue done = std::move(queue);
            FProbePending.erase(it);
            ApplyProbes(path, done);
        }
    }
    if (!FProbePending.isEmpty())
        FProbeTimer->start();
}

void TFileTreeView::ApplyProbes(const QString &path, const TProbeQueue &queue)
{
    QTreeWidgetItem *node = NodeOfPath(path, false);
    if (!node || queue.Leaves.isEmpty()) // the node went meanwhile, or all hold folders
        return;
    const QSet<QString> leaves(queue.Leaves.begin(), queue.Leaves.end());
    for (int i = 0; i < node->childCount(); ++i) {
        QTreeWidgetItem *child = node->child(i);
        // One that was opened meanwhile knows its children itself.
        if (!child->isExpanded() && leaves.contains(child->text(0)))
            child->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
    }
}

void TFileTreeView::DoSelectionChanged()
{
    TraceLine(QString());
    TraceLine(QStringLiteral("++ TFileTreeView.DoSelectionChanged() - initial action ++++++++++++++++"));
    QTreeWidgetItem *selected = Selected();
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
    Q_EMIT FolderSelected(GlobalParams.gSelectedPathW);
    PostNotification(TV_SELECTION_CHANGED);
}

void TFileTreeView::ExpandNode(QTreeWidgetItem *node)
{
    if (node && !node->isExpanded())
        node->setExpanded(true);
}

void TFileTreeView::ExpandTree(const QString &aPath, std::function<void()> then)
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
    if (!node) {
        if (then)
            then();
        return;
    }
    if (!node->isExpanded()) {
        TraceLine(QStringLiteral("- expanding Node ") + Quoted(node->text(0)) + QStringLiteral("  ") + s.last());
        ExpandNode(node);
        ContinueExpandTree([this, s, aPath, then = std::move(then)] { ExpandTreeAtDrive(s, aPath, then); });
        return;
    }
    ExpandTreeAtDrive(s, aPath, std::move(then));
}

void TFileTreeView::ContinueExpandTree(std::function<void()> step)
{
    ++FExpandPending;
    QMetaObject::invokeMethod(
        this,
        [this, step = std::move(step)] {
            --FExpandPending;
            step();
        },
        Qt::QueuedConnection);
}

void TFileTreeView::ExpandTreeAtDrive(const QStringList &s, const QString &aPath, std::function<void()> then)
{
    QTreeWidgetItem *node = TopItem();
    if (!node) {
        if (then)
            then();
        return;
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
                // The drive's node may be replaced meanwhile (drives come and
                // go): it is found again by its place in the model.
                const QPersistentModelIndex at(indexFromItem(node));
                ContinueExpandTree([this, at, s, then = std::move(then)] { ExpandTreeBelow(at, s, then); });
                return;
            }
            break;
        }
    }
    ExpandTreeBelow(QPersistentModelIndex(indexFromItem(node)), s, std::move(then));
}

void TFileTreeView::ExpandTreeBelow(const QPersistentModelIndex &at, const QStringList &s,
                                    const std::function<void()> &then)
{
    QTreeWidgetItem *node = at.isValid() ? itemFromIndex(at) : nullptr;
    if (!node) {
        if (then)
            then();
        return;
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
    if (then)
        then();
}

QString TFileTreeView::FollowListFolder(const QString &caption)
{
    QTreeWidgetItem *previous = Selected();
    const QString previousText = previous ? previous->text(0) : QString();
    const QString previousPath = GetFullPathNameFromNode(previous);
    // The list's own folder is the truth: the tree's selection may have been
    // lost or moved (an ancestor read again deletes the selected node) while
    // the list kept its folder, also during the expansion below.
    const QString listFolder = FListedFolder;
    // The rest once the walk has opened the nodes on the way to the path,
    // which may be after the event loop has run.
    ExpandTree(GlobalParams.gSelectedPathW, [this, caption, listFolder, previousText] {
        QTreeWidgetItem *parent = Selected();
        if (!listFolder.isEmpty() && (!parent || GetFullPathNameFromNode(parent) != listFolder))
            parent = NodeOfPath(listFolder, true);
        ExpandNode(parent);
        QTreeWidgetItem *child = FindChild(parent, caption);
        if (child) {
            SetSelected(child);
        } else {
            // The tree leaves out some folders the list shows ("$..."): the list
            // stays, and so does the path of what it shows.
            if (!listFolder.isEmpty())
                GlobalParams.gSelectedPathW = listFolder;
            else if (parent)
                GlobalParams.gSelectedPathW = GetFullPathNameFromNode(parent);
        }
        GlobalParams.gSelectedNodeTextW = previousText;
        TraceLine(QStringLiteral("- SelectedNode.Text = ") + previousText);
    });
    return previousPath;
}

QTreeWidgetItem *TFileTreeView::NodeOfPath(const QString &path, bool expand)
{
    if (path == ROOT_NODE)
        return TopItem();
    const QStringList parts = path.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    if (parts.isEmpty() || parts.first().size() != 2 || parts.first().at(1) != QLatin1Char(':'))
        return nullptr;
    QTreeWidgetItem *node = DriveNode(parts.first().at(0).toUpper());
    for (qsizetype i = 1; node && i < parts.size(); ++i) {
        if (expand)
            ExpandNode(node);
        node = FindChild(node, parts.at(i));
    }
    return node;
}

void TFileTreeView::SelectParentOf(const QString &folder)
{
    QTreeWidgetItem *node = Selected();
    if (!node || GetFullPathNameFromNode(node) != folder)
        node = NodeOfPath(folder, true);
    if (node && node->parent())
        SetSelected(node->parent());
}

void TFileTreeView::RefreshNodeOf(const QString &folder)
{
    QTreeWidgetItem *node = NodeOfPath(folder, false);
    if (node && node != TopItem() && node->isExpanded())
        MergeSubfolders(node);
}

QStringList TFileTreeView::SubfolderNames(const QString &path, QString *native)
{
    QStringList names;
    *native = FServices.Volumes->ToNative(IncludeTrailingBackslash(path));
    if (native->isEmpty())
        return names;
    if (!native->endsWith(QLatin1Char('/')))
        *native += QLatin1Char('/');
    ReadNativeDir(*native, TDirPass::Folders, [&](const TDirEntry &d) {
        if (!IsSkippedFolderName(d.Name, FShowHidden))
            names.append(d.Name);
    });
    return names;
}

void TFileTreeView::MergeSubfolders(QTreeWidgetItem *node)
{
    if (FProtectTreeViewExpanding)
        return;
    const QString path = GetFullPathNameFromNode(node);
    QString native;
    const QStringList names = SubfolderNames(path, &native); // in name order
    // Both sides are in name order: walk them together.
    int at = 0;
    for (const QString &name : names) {
        const QString text = NativeComponentToExplorer(name);
        while (at < node->childCount() && CompareNames(node->child(at)->text(0), text) < 0) {
            QTreeWidgetItem *gone = node->child(at);
            bool selectionBelow = false;
            for (QTreeWidgetItem *n = Selected(); n; n = n->parent())
                selectionBelow = selectionBelow || n == gone;
            if (selectionBelow)
                SetSelected(node); // the folder shown went away: show its parent
            UnwatchBelow(GetFullPathNameFromNode(gone));
            delete node->takeChild(at);
        }
        if (at < node->childCount() && node->child(at)->text(0) == text) {
            ++at;
            continue;
        }
        QTreeWidgetItem *child = NewFolderNode(native, name);
        SetIcon(child, GetNativeIconImageAndIndex(FServices, native + name, SmallImagesList, true));
        node->insertChild(at++, child);
    }
    while (at < node->childCount()) {
        QTreeWidgetItem *gone = node->child(at);
        bool selectionBelow = false;
        for (QTreeWidgetItem *n = Selected(); n; n = n->parent())
            selectionBelow = selectionBelow || n == gone;
        if (selectionBelow)
            SetSelected(node);
        UnwatchBelow(GetFullPathNameFromNode(gone));
        delete node->takeChild(at);
    }
}

void TFileTreeView::WatchNode(QTreeWidgetItem *node)
{
    const QString path = GetFullPathNameFromNode(node);
    QString native = FServices.Volumes->ToNative(path);
    if (native.isEmpty())
        return;
    if (native.size() > 1 && native.endsWith(QLatin1Char('/')))
        native.chop(1);
    if (!FWatched.contains(native, path))
        FWatched.insert(native, path);
    FWatcher->Watch(native);
}

void TFileTreeView::UnwatchBelow(const QString &path)
{
    for (auto it = FWatched.begin(); it != FWatched.end();) {
        if (it.value().startsWith(path)) {
            const QString native = it.key();
            it = FWatched.erase(it);
            if (!FWatched.contains(native))
                FWatcher->Unwatch(native);
        } else {
            ++it;
        }
    }
}

void TFileTreeView::FolderChanged(const QString &nativeDir)
{
    const QStringList paths = FWatched.values(nativeDir);
    for (const QString &path : paths) {
        QTreeWidgetItem *node = NodeOfPath(path, false);
        if (node && node->isExpanded())
            MergeSubfolders(node);
        // A folder that went away is watched again if it comes back.
        if (node && !FWatcher->IsWatched(nativeDir))
            WatchNode(node);
    }
}

void TFileTreeView::SetShowHidden(bool show)
{
    if (show == FShowHidden)
        return;
    FShowHidden = show;
    QTreeWidgetItem *root = TopItem();
    if (!root)
        return;
    // Open folders are read again, keeping what is still there as it is;
    // closed ones only learn whether they now hold folders.
    const std::function<void(QTreeWidgetItem *)> update = [&](QTreeWidgetItem *node) {
        if (node->isExpanded()) {
            MergeSubfolders(node);
            for (int i = 0; i < node->childCount(); ++i)
                update(node->child(i));
            return;
        }
        bool holds = false;
        if (node->parent() == root) {
            holds = DriveHasChildren(DriveLetterOfText(node->text(0)));
        } else {
            const QString native = FServices.Volumes->ToNative(GetFullPathNameFromNode(node));
            holds = !native.isEmpty() && NativeDirHasSubfolder(native, FShowHidden);
        }
        node->setChildIndicatorPolicy(holds ? QTreeWidgetItem::ShowIndicator : QTreeWidgetItem::DontShowIndicator);
    };
    for (int i = 0; i < root->childCount(); ++i)
        update(root->child(i));
}

void TFileTreeView::initViewItemOption(QStyleOptionViewItem *option) const
{
    QTreeWidget::initViewItemOption(option);
    SelectionColoursByFocus(*this, *option);
}

void TFileTreeView::focusInEvent(QFocusEvent *event)
{
    QTreeWidget::focusInEvent(event);
    viewport()->update();
}

void TFileTreeView::focusOutEvent(QFocusEvent *event)
{
    QTreeWidget::focusOutEvent(event);
    viewport()->update();
}

void TFileTreeView::keyPressEvent(QKeyEvent *event)
{
    const bool altUp = event->key() == Qt::Key_Up && event->modifiers() == Qt::AltModifier;
    QTreeWidgetItem *selected = Selected();
    if (event->key() == Qt::Key_Backspace || altUp) {
        if (selected && selected->parent())
            SetSelected(selected->parent());
        return;
    }
    if (event->key() == Qt::Key_F5) {
        if (selected && selected != TopItem() && selected->isExpanded())
            MergeSubfolders(selected);
        Q_EMIT ListRefreshWanted();
        return;
    }
    QTreeWidget::keyPressEvent(event);
}
