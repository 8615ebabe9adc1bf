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
#include <QScrollBar>
#include <QSet>
#include <QStyledItemDelegate>
#include <QTimer>

#include <sys/stat.h>

#include <exception>
#include <functional>

namespace
{

constexpr int cImageIndexRole = Qt::UserRole + 1;
constexpr int cMountPointRole = Qt::UserRole + 2; // what a drive node stood for when it was last read
constexpr int cDriveNameRole = Qt::UserRole + 3;  // and the name of its volume then
constexpr int cAnswerRole = Qt::UserRole + 4;     // whether its volume answered, when last asked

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

// The folders followed are known without their trailing slash.
QString WatchKey(const QString &native)
{
    return native.size() > 1 && native.endsWith(QLatin1Char('/')) ? native.chopped(1) : native;
}

// While a node's folder is read, its button stays and it says so.
const QString cReadingText = QStringLiteral("Reading\u2026");

void MarkReading(QTreeWidgetItem *node, bool reading)
{
    const QString text = reading ? cReadingText : QString();
    if (node->toolTip(0) == text)
        return;
    node->setToolTip(0, text);
    node->setData(0, Qt::AccessibleDescriptionRole, text);
}

} // namespace

TFileTreeView::TFileTreeView(const TServices &services, QWidget *owner)
    : QTreeWidget(owner), FServices(services), FWatcher(new TFolderWatcher(this)), FIo(this)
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
    setItemDelegate(new TNativeNameDelegate(this));
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem *node) { TreeViewExpanding(node); });
    connect(this, &QTreeWidget::itemCollapsed, this,
            [this](QTreeWidgetItem *node) { UnwatchBelow(GetFullPathNameFromNode(node)); });
    connect(FWatcher, &TFolderWatcher::FolderChanged, this, &TFileTreeView::FolderChanged);
    connect(FServices.Volumes->Events(), &TVolumeEvents::DrivesChanged, this, &TFileTreeView::UpdateDriveNodes);
    connect(FServices.Volumes->Events(), &TVolumeEvents::DriveInfoChanged, this, &TFileTreeView::UpdateDriveInfo);
    connect(this, &QTreeWidget::itemSelectionChanged, this, [this] { DoSelectionChanged(); });
    // Its one column is as wide as the view, or wider (FitColumn).
    header()->setStretchLastSection(false);
    // The user scrolled: the tree no longer holds the selection in view.
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, [this] { StopRevealing(); });
    connect(horizontalScrollBar(), &QScrollBar::actionTriggered, this, [this] { StopRevealing(); });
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
    node->setIcon(0, SmallImagesList->Icon(icon));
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
    drive->setData(0, cAnswerRole, int(FServices.Volumes->Answer(letter)));
    // A drive's root is a folder: its icon needs no look at the volume.
    SetIcon(drive, GetNativeIconImageAndIndexOfMode(FServices, FServices.Volumes->ToNative(rootPath), S_IFDIR,
                                                    SmallImagesList, true));
    ProbeDrive(drive, letter);
    return drive;
}

QString TFileTreeView::DriveText(QChar letter) const
{
    const QString rootPath = QString(letter) + QStringLiteral(":\\");
    return DriveDisplayName(*FServices.Volumes, letter) + GetDriveFileSystem(*FServices.Volumes, rootPath);
}

void TFileTreeView::ProbeDrive(QTreeWidgetItem *node, QChar letter)
{
    const QString mountPoint = FServices.Volumes->MountPoint(letter);
    const bool present = !mountPoint.isEmpty() && IsDiskInDrive(FServices, letter, 0);
    node->setChildIndicatorPolicy(present ? QTreeWidgetItem::ShowIndicator : QTreeWidgetItem::DontShowIndicator);
    // A network volume is not looked into before the user opens it.
    if (!present || FServices.Volumes->DriveKind(letter) == TDriveKind::Remote)
        return;
    Probe(ROOT_NODE, {TProbe{node->text(0), FServices.Volumes->ToNative(QString(letter) + QStringLiteral(":\\"))}});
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
        // A drive that answers again, or no longer, is asked anew whether it
        // holds folders; an open one reads its folders itself.
        const int answer = int(FServices.Volumes->Answer(letter));
        if (node->data(0, cAnswerRole).toInt() == answer)
            continue;
        node->setData(0, cAnswerRole, answer);
        if (!node->isExpanded() && node->childCount() == 0)
            ProbeDrive(node, letter);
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
        UnwatchBelow(QString(letter) + QLatin1Char(':'));
        bool holdsSelection = false;
        for (QTreeWidgetItem *n = Selected(); n; n = n->parent())
            holdsSelection = holdsSelection || n == node;
        const bool wasExpanded = node->isExpanded();
        ProbeDrive(node, letter);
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
    if (node) {
        setCurrentItem(node, 0, QItemSelectionModel::ClearAndSelect);
        FReveal = QPersistentModelIndex(indexFromItem(node));
        RevealLater();
    } else {
        clearSelection();
    }
}

void TFileTreeView::RevealLater()
{
    if (FRevealPosted || !FReveal.isValid())
        return;
    FRevealPosted = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            FRevealPosted = false;
            Reveal();
        },
        Qt::QueuedConnection);
}

void TFileTreeView::Reveal()
{
    QTreeWidgetItem *node = FReveal.isValid() ? itemFromIndex(FReveal) : nullptr;
    if (!node || !isVisible())
        return;
    FitColumn();
    scrollToItem(node, QAbstractItemView::EnsureVisible);
    // Sideways too: the node's icon and name rather than the indentation of
    // its ancestors.
    const QRect rect = visualItemRect(node);
    const int width = viewport()->width();
    int shift = 0;
    if (rect.right() >= width)
        shift = std::min(rect.right() - width + 1, rect.left());
    else if (rect.left() < 0)
        shift = rect.left();
    if (shift != 0)
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() + shift);
}

void TFileTreeView::FitColumn()
{
    // The column fills the view, and is wider where the node held in view
    // needs it: a deep folder's name is not cut off by its indentation.
    int needed = viewport()->width();
    if (QTreeWidgetItem *node = FReveal.isValid() ? itemFromIndex(FReveal) : nullptr) {
        const QModelIndex index = indexFromItem(node);
        needed = std::max(needed,
                          visualRect(index).left() + horizontalScrollBar()->value() + sizeHintForIndex(index).width());
    }
    if (header()->sectionSize(0) != needed)
        header()->resizeSection(0, needed);
}

void TFileTreeView::mousePressEvent(QMouseEvent *event)
{
    StopRevealing();
    QTreeWidget::mousePressEvent(event);
}

void TFileTreeView::wheelEvent(QWheelEvent *event)
{
    StopRevealing();
    QTreeWidget::wheelEvent(event);
}

void TFileTreeView::resizeEvent(QResizeEvent *event)
{
    QTreeWidget::resizeEvent(event);
    if (FReveal.isValid())
        RevealLater(); // also when a scroll bar came or went
    else if (header()->sectionSize(0) < viewport()->width())
        header()->resizeSection(0, viewport()->width());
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
        // Its folders arrive from the volume's worker; the node is watched
        // from then on.
        AddSubfolders(GlobalParams.gExpandedPathW, node);
        TraceLine(QStringLiteral("+ AddSubfolders = ") + GlobalParams.gExpandedPathW);
        if (!IsReading(node))
            node->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
    }
    TraceLine(QStringLiteral("- Node.Text = ") + node->text(0));
}

void TFileTreeView::AddSubfolders(const QString &aPath, QTreeWidgetItem *node)
{
    TraceLine(QString());
    TraceLine(QStringLiteral("++ TFileTreeView.AddSubfolders() - aPath = ") + aPath);
    const QString path = IncludeTrailingBackslash(aPath);
    TraceLine(QStringLiteral("++ TFileTreeView.AddSubfolders() - Path = ") + path);
    if (!node || path.isEmpty() || !IsDiskInDrive(FServices, path.at(0), 0))
        return;
    const QString native = NativeFolderOf(path);
    if (!native.isEmpty())
        ReadFolder(GetFullPathNameFromNode(node), native);
}

QString TFileTreeView::NativeFolderOf(const QString &path) const
{
    QString native = FServices.Volumes->ToNative(IncludeTrailingBackslash(path));
    if (!native.isEmpty() && !native.endsWith(QLatin1Char('/')))
        native += QLatin1Char('/');
    return native;
}

bool TFileTreeView::IsReading(QTreeWidgetItem *node) const
{
    return node && FReading.contains(GetFullPathNameFromNode(node));
}

void TFileTreeView::ReadFolder(const QString &path, const QString &native)
{
    const quint64 serial = ++FReadSerial;
    FReading.insert(path, serial);
    if (QTreeWidgetItem *node = NodeOfPath(path, false))
        MarkReading(node, true);
    // Watched before it is read, so that a change made while it is read is
    // told afterwards.
    std::function<int()> watch = FWatcher->WatchLater(native);
    const bool showHidden = FShowHidden;
    FIo.Request<TFolderRead>(
        native,
        [native, showHidden, watch = std::move(watch)](const TIoCancel &) {
            TFolderRead read;
            read.Watch = watch();
            ReadNativeFolders(native, [&](const TDirEntry &d) {
                if (!IsSkippedFolderName(d.Name, showHidden))
                    read.Folders.push_back(TSubfolder{d.Name, d.Mode});
            });
            return read;
        },
        [this, path, native, serial](TFolderRead read) { FolderRead(path, native, serial, std::move(read)); });
}

void TFileTreeView::FolderRead(const QString &path, const QString &native, quint64 serial, TFolderRead read)
{
    QTreeWidgetItem *node = NodeOfPath(path, false);
    const bool shown = node && node->isExpanded();
    FWatcher->Adopt(native, read.Watch);
    if (shown)
        WatchNode(node, native, read.Watch);
    else if (read.Watch >= 0 && !FWatched.contains(WatchKey(native)))
        FWatcher->Unwatch(native); // closed meanwhile: nothing to follow
    if (FReading.value(path) != serial)
        return; // a newer read of the folder is on its way
    FReading.remove(path);
    if (node) {
        MarkReading(node, false);
        // Nothing else opens meanwhile: a node opened while its parent's
        // children change would be read into a node that may go.
        FProtectTreeViewExpanding = true;
        if (node->childCount() == 0)
            FillNode(node, native, read);
        else
            MergeNode(node, native, read);
        FProtectTreeViewExpanding = false;
        // Opened before it was asked whether it holds folders, or emptied
        // since: no button while it has nothing to show, one again as soon
        // as a folder appears in it.
        if (node->childCount() == 0)
            node->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
    }
    const QList<std::function<void()>> after = FAfterRead.take(path);
    for (const std::function<void()> &step : after)
        step();
    RevealLater(); // rows came or went, perhaps above it
}

QTreeWidgetItem *TFileTreeView::NewFolderNode(const QString &name, quint32 mode, QHash<QString, int> &iconOfType)
{
    auto *child = new QTreeWidgetItem(QStringList{NativeComponentToExplorer(name)});
    // Not asked yet: expandable until it is, a button that goes is better
    // than none.
    child->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    // The shell is asked once per type name, from the mode the listing read;
    // later folders of a type copy the icon's index.
    QString typeName;
    if (FServices.Shell->GetTypeName(name, mode, typeName)) {
        auto it = iconOfType.constFind(typeName);
        if (it == iconOfType.cend())
            it = iconOfType.insert(typeName,
                                   GetNativeIconImageAndIndexOfMode(FServices, name, mode, SmallImagesList, true));
        SetIcon(child, *it);
    }
    return child;
}

void TFileTreeView::FillNode(QTreeWidgetItem *node, const QString &native, const TFolderRead &read)
{
    QList<QTreeWidgetItem *> children;
    QList<TProbe> probes;
    QHash<QString, int> iconOfType;
    children.reserve(qsizetype(read.Folders.size()));
    for (const TSubfolder &folder : read.Folders) {
        // Icons go on before the nodes join the tree: an item in the tree
        // tells the view of every change, one by one.
        QTreeWidgetItem *child = NewFolderNode(folder.Name, folder.Mode, iconOfType);
        probes.append(TProbe{child->text(0), native + folder.Name});
        children.append(child);
    }
    node->addChildren(children);
    const QString path = GetFullPathNameFromNode(node);
    ++FProbeRounds[path];
    Probe(path, std::move(probes));
}

void TFileTreeView::Probe(const QString &parentPath, QList<TProbe> probes)
{
    // Each folder is asked on its own volume's queue: a sub-folder may be
    // where a volume that does not answer is mounted. A few at a time per
    // request, the next once the last answered.
    QStringList natives;
    natives.reserve(probes.size());
    for (const TProbe &probe : std::as_const(probes))
        natives.append(probe.Native);
    const QStringList queues = FIo.Service().QueuesOf(natives);
    QHash<QString, QList<TProbe>> byQueue;
    for (qsizetype i = 0; i < probes.size(); ++i)
        byQueue[queues.at(i)].append(std::move(probes[i]));
    const bool showHidden = FShowHidden;
    const quint64 round = FProbeRounds.value(parentPath);
    for (auto it = byQueue.begin(); it != byQueue.end(); ++it) {
        auto rest = std::make_shared<QList<TProbe>>(std::move(it.value()));
        const QString queue = it.key();
        auto next = std::make_shared<std::function<void()>>();
        *next = [this, parentPath, rest, queue, showHidden, round, weakNext = std::weak_ptr(next)] {
            if (FProbeRounds.value(parentPath) != round)
                return; // its children were made anew and asked again
            const QList<TProbe> batch = rest->mid(0, cProbeAtOnce);
            rest->remove(0, batch.size());
            ++FProbesInFlight;
            FIo.RequestOn<QList<bool>>(
                queue,
                [batch, showHidden](const TIoCancel &cancel) {
                    QList<bool> holds;
                    for (const TProbe &probe : batch) {
                        if (cancel.Cancelled())
                            break;
                        holds.append(NativeDirHasSubfolder(probe.Native, showHidden));
                    }
                    return holds;
                },
                [this, parentPath, batch, rest, next = weakNext.lock()](QList<bool> holds) {
                    --FProbesInFlight;
                    ProbeAnswered(parentPath, batch, holds);
                    if (!rest->isEmpty() && next)
                        (*next)();
                });
        };
        (*next)();
    }
}

void TFileTreeView::ProbeAnswered(const QString &parentPath, const QList<TProbe> &probes, const QList<bool> &holds)
{
    QTreeWidgetItem *parent = NodeOfPath(parentPath, false);
    if (!parent)
        return; // the node went meanwhile
    const bool drives = parent == TopItem();
    for (qsizetype i = 0; i < probes.size() && i < holds.size(); ++i) {
        if (holds.at(i))
            continue;
        QTreeWidgetItem *child = drives ? DriveNode(DriveLetterOfText(probes.at(i).Text))
                                        : ChildOfText(parent, probes.at(i).Text);
        // One that was opened meanwhile knows its children itself.
        if (child && !child->isExpanded() && child->childCount() == 0)
            child->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
    }
}

QTreeWidgetItem *TFileTreeView::ChildOfText(QTreeWidgetItem *parent, const QString &text) const
{
    // Children are in name order: a large folder's answers are found
    // without a walk over all its children.
    int low = 0;
    int high = parent->childCount();
    while (low < high) {
        const int mid = low + (high - low) / 2;
        if (CompareNames(parent->child(mid)->text(0), text) < 0)
            low = mid + 1;
        else
            high = mid;
    }
    if (low < parent->childCount() && parent->child(low)->text(0) == text)
        return parent->child(low);
    for (int i = 0; i < parent->childCount(); ++i)
        if (parent->child(i)->text(0) == text)
            return parent->child(i);
    return nullptr;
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
    const quint64 walk = ++FWalks;

    QTreeWidgetItem *node = TopItem();
    if (!node) {
        if (then)
            then();
        return;
    }
    if (!node->isExpanded()) {
        TraceLine(QStringLiteral("- expanding Node ") + Quoted(node->text(0)) + QStringLiteral("  ") + s.last());
        ExpandNode(node);
        ContinueExpandTree(node, [this, s, aPath, walk, then = std::move(then)] {
            ExpandTreeAtDrive(s, aPath, walk, then);
        });
        return;
    }
    ExpandTreeAtDrive(s, aPath, walk, std::move(then));
}

void TFileTreeView::ContinueExpandTree(QTreeWidgetItem *node, std::function<void()> step)
{
    ++FExpandPending;
    auto run = [this, step = std::move(step)] {
        --FExpandPending;
        step();
    };
    const QString path = GetFullPathNameFromNode(node);
    if (node && FReading.contains(path))
        FAfterRead[path].append(std::move(run));
    else
        QMetaObject::invokeMethod(this, std::move(run), Qt::QueuedConnection);
}

void TFileTreeView::ExpandTreeAtDrive(const QStringList &s, const QString &aPath, quint64 walk,
                                      std::function<void()> then)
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
                ContinueExpandTree(node, [this, at, s, walk, then = std::move(then)] {
                    ExpandTreeBelow(at, s, walk, then);
                });
                return;
            }
            break;
        }
    }
    ExpandTreeBelow(QPersistentModelIndex(indexFromItem(node)), s, walk, std::move(then));
}

void TFileTreeView::ExpandTreeBelow(const QPersistentModelIndex &at, const QStringList &s, quint64 walk,
                                    const std::function<void()> &then)
{
    QTreeWidgetItem *node = at.isValid() ? itemFromIndex(at) : nullptr;
    if (!node) {
        if (then)
            then();
        return;
    }
    ExpandNode(node);
    if (IsReading(node)) {
        // Its folders are on their way: the walk goes on with them.
        ContinueExpandTree(node, [this, at, s, walk, then] { ExpandTreeBelow(at, s, walk, then); });
        return;
    }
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
    // Folders arrive in their own time: a walk that a later one overtook
    // leaves the end to it.
    if (walk < FLastWalkEnded)
        return;
    FLastWalkEnded = walk;
    TraceLine(QStringLiteral("- finally:  ") + QStringLiteral("\r\r") + QStringLiteral("Node.Text = ") + node->text(0));
    // The focus mark only; the selection stays.
    selectionModel()->setCurrentIndex(indexFromItem(node), QItemSelectionModel::NoUpdate);
    if (!then)
        return;
    if (IsReading(node)) {
        // What follows looks at its folders.
        ContinueExpandTree(node, [this, walk, then] {
            if (walk >= FLastWalkEnded)
                then();
        });
    } else {
        then();
    }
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
        if (!listFolder.isEmpty() && (!parent || GetFullPathNameFromNode(parent) != listFolder)) {
            OpenNodeOfPath(listFolder, [this, caption, listFolder, previousText](QTreeWidgetItem *node, bool whole) {
                SelectListFolderChild(whole ? node : nullptr, caption, listFolder, previousText);
            });
            return;
        }
        SelectListFolderChild(parent, caption, listFolder, previousText);
    });
    return previousPath;
}

void TFileTreeView::OpenNodeOfPath(const QString &path, std::function<void(QTreeWidgetItem *, bool)> then)
{
    const QStringList parts = path.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    if (parts.isEmpty()) {
        then(nullptr, false);
        return;
    }
    OpenNodeBelow(parts, 1, std::move(then));
}

void TFileTreeView::OpenNodeBelow(const QStringList &parts, qsizetype depth,
                                  std::function<void(QTreeWidgetItem *, bool)> then)
{
    QTreeWidgetItem *node = NodeOfPath(parts.mid(0, depth).join(QLatin1Char('\\')) + QLatin1Char('\\'), false);
    for (; node && depth < parts.size(); ++depth) {
        ExpandNode(node);
        if (IsReading(node)) {
            ContinueExpandTree(node, [this, parts, depth, then = std::move(then)]() mutable {
                OpenNodeBelow(parts, depth, std::move(then));
            });
            return;
        }
        QTreeWidgetItem *child = FindChild(node, parts.at(depth));
        if (!child)
            break;
        node = child;
    }
    then(node, node && depth == parts.size());
}

void TFileTreeView::SelectListFolderChild(QTreeWidgetItem *parent, const QString &caption, const QString &listFolder,
                                          const QString &previousText)
{
    ExpandNode(parent);
    if (IsReading(parent)) {
        const QPersistentModelIndex at(indexFromItem(parent));
        ContinueExpandTree(parent, [this, at, caption, listFolder, previousText] {
            SelectListFolderChild(at.isValid() ? itemFromIndex(at) : nullptr, caption, listFolder, previousText);
        });
        return;
    }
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

void TFileTreeView::MergeSubfolders(QTreeWidgetItem *node)
{
    if (FProtectTreeViewExpanding || !node || node == TopItem())
        return;
    const QString path = GetFullPathNameFromNode(node);
    const QString native = NativeFolderOf(path);
    if (!native.isEmpty())
        ReadFolder(path, native);
}

void TFileTreeView::RemoveChildAt(QTreeWidgetItem *node, int at)
{
    QTreeWidgetItem *gone = node->child(at);
    bool selectionBelow = false;
    for (QTreeWidgetItem *n = Selected(); n; n = n->parent())
        selectionBelow = selectionBelow || n == gone;
    if (selectionBelow)
        SetSelected(node); // the folder shown went away: show its parent
    UnwatchBelow(GetFullPathNameFromNode(gone));
    delete node->takeChild(at);
}

void TFileTreeView::MergeNode(QTreeWidgetItem *node, const QString &native, const TFolderRead &read)
{
    // Both sides are in name order: walk them together, keeping the nodes
    // that are still there as they are.
    QHash<QString, int> iconOfType;
    QList<TProbe> probes;
    int at = 0;
    for (const TSubfolder &folder : read.Folders) {
        const QString text = NativeComponentToExplorer(folder.Name);
        while (at < node->childCount() && CompareNames(node->child(at)->text(0), text) < 0)
            RemoveChildAt(node, at);
        if (at < node->childCount() && node->child(at)->text(0) == text) {
            ++at;
            continue;
        }
        QTreeWidgetItem *child = NewFolderNode(folder.Name, folder.Mode, iconOfType);
        probes.append(TProbe{child->text(0), native + folder.Name});
        node->insertChild(at++, child);
    }
    while (at < node->childCount())
        RemoveChildAt(node, at);
    if (!probes.isEmpty())
        Probe(GetFullPathNameFromNode(node), std::move(probes));
}

void TFileTreeView::WatchNode(QTreeWidgetItem *node, const QString &nativeFolder, int wd)
{
    if (wd < 0)
        return;
    const QString native = WatchKey(nativeFolder);
    const QString path = GetFullPathNameFromNode(node);
    if (!FWatched.contains(native, path))
        FWatched.insert(native, path);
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
        // Read again, which watches it again when it went away and came back.
        QTreeWidgetItem *node = NodeOfPath(path, false);
        if (node && node->isExpanded())
            MergeSubfolders(node);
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
    // closed ones only learn whether they now hold folders, asked together
    // with their siblings.
    const std::function<void(QTreeWidgetItem *)> update = [&](QTreeWidgetItem *node) {
        MergeSubfolders(node);
        QList<TProbe> probes;
        for (int i = 0; i < node->childCount(); ++i) {
            QTreeWidgetItem *child = node->child(i);
            if (child->isExpanded()) {
                update(child);
                continue;
            }
            const QString native = FServices.Volumes->ToNative(GetFullPathNameFromNode(child));
            if (native.isEmpty())
                continue;
            // Expandable until it is known that it holds nothing.
            child->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
            probes.append(TProbe{child->text(0), native});
        }
        if (!probes.isEmpty())
            Probe(GetFullPathNameFromNode(node), std::move(probes));
    };
    for (int i = 0; i < root->childCount(); ++i) {
        QTreeWidgetItem *drive = root->child(i);
        if (drive->isExpanded())
            update(drive);
        else
            ProbeDrive(drive, DriveLetterOfText(drive->text(0)));
    }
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
    StopRevealing();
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
