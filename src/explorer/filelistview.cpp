#include "explorer/filelistview.h"

#include "explorer/eventlog.h"
#include "explorer/explorerconst.h"
#include "explorer/explorerfunctions.h"
#include "explorer/explorerimagelist.h"
#include "explorer/filelistmodel.h"
#include "explorer/globalparams.h"
#include "explorer/notifications.h"
#include "explorer/tracememo.h"
#include "platform/dialogs.h"
#include "platform/folderwatcher.h"
#include "platform/ioservice.h"
#include "platform/nativepath.h"
#include "platform/shellinfo.h"
#include "platform/volumes.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QFocusEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

// One pass of a folder as a worker reads it: the rows in name order, their
// type indexes pointing into the pass's own table of type names, which the
// window's thread maps onto the model's.
struct TListedPass {
    bool Read = false; // the folder could be opened
    bool ShellFailed = false;
    int Watch = -1; // the folder's watch, when the worker was asked to add it
    QList<TListEntry> Rows;
    QStringList TypeNames;
};

namespace
{

void LogInfo(const QString &line)
{
    if (LocalEventLog)
        LocalEventLog->Info(line);
}

bool IsFilteredName(const QString &name, bool showHidden)
{
    if (name.isEmpty())
        return true;
    const QChar c = name.at(0);
    return (c == QLatin1Char('.') && !showHidden) || c == QLatin1Char('%') || c == QLatin1Char('{');
}

// The widest text the folder view's Size and Modified columns are made to
// hold without cutting it: sizes below 100 GiB, and a late date and time
// of every month in the user's locale.
constexpr qint64 cFittedSize = (qint64(100) << 30) - 1;

// Runs on a worker of the folder's volume: reads one pass of the folder, its
// entries stat'ed and typed by name. Rows are made as the entries are read,
// while the folder is still being read, and put in name order at the end.
// Types known from an earlier reading (by caption) are not asked again.
TListedPass ReadListedPass(const QString &nativeDir, bool folders, bool showHidden, int baseIndex, IShellInfo *shell,
                           const QHash<QString, QString> &knownTypes, TDirLeftovers *leftovers,
                           const TIoCancel &cancel)
{
    TListedPass pass;
    QHash<QString, int> typeIndex;
    const auto typeOf = [&](const QString &typeName) {
        auto it = typeIndex.constFind(typeName);
        if (it == typeIndex.cend()) {
            it = typeIndex.insert(typeName, int(pass.TypeNames.size()));
            pass.TypeNames.append(typeName);
        }
        return *it;
    };
    QList<TListEntry> read;
    std::vector<int> rowOf; // per entry read: its row in `read`, or -1 when left out
    std::vector<qsizetype> order;
    pass.Read = ReadNativeDirInReadOrder(
        nativeDir, folders ? TDirPass::Folders : TDirPass::Files,
        [&](const TDirEntry &d) {
            // Nobody waits for the answer any more: the rest is only read through.
            if (IsFilteredName(d.Name, showHidden) || cancel.Cancelled()) {
                rowOf.push_back(-1);
                return;
            }
            rowOf.push_back(int(read.size()));
            TListEntry e;
            e.Caption = NativeComponentToExplorer(d.Name);
            const auto known = knownTypes.constFind(e.Caption);
            if (known != knownTypes.cend()) {
                e.TypeIndex = typeOf(*known);
            } else {
                QString typeName;
                if (!shell->GetTypeName(nativeDir + d.Name, d.Mode, typeName)) {
                    typeName.clear();
                    pass.ShellFailed = true;
                }
                e.TypeIndex = typeOf(typeName);
            }
            e.Kind = d.IsDir ? TEntryKind::Dir : TEntryKind::File;
            e.ReadOnly = !d.OwnerCanWrite;
            e.Hidden = IsHiddenName(d.Name);
            e.Mode = d.Mode;
            e.Size = d.Size;
            e.MTimeMs = d.MTimeSec * 1000 + d.MTimeNsec / 1000000;
            e.BaseIndex = baseIndex;
            read.append(std::move(e));
        },
        order, leftovers);
    pass.Rows.reserve(read.size());
    for (const qsizetype i : order)
        if (const int row = rowOf[size_t(i)]; row >= 0)
            pass.Rows.append(std::move(read[row]));
    return pass;
}

// The native folder of an explorer folder path, ending in a slash; empty
// when the path maps to none.
QString NativeDirOf(const IVolumeService &volumes, const QString &path)
{
    QString nativeDir = volumes.ToNative(path);
    if (!nativeDir.isEmpty() && !nativeDir.endsWith(QLatin1Char('/')))
        nativeDir += QLatin1Char('/');
    return nativeDir;
}

} // namespace

TFileListView::TFileListView(const TServices &services, QWidget *owner)
    : QTreeView(owner), FServices(services), FModel(new TFileListModel(this)), FWatcher(new TFolderWatcher(this)),
      FIo(std::make_unique<TIoChannel>(this))
{
    CreateEventLog();
    setAccessibleName(QStringLiteral("Files"));
    sImageList = new TXplorerImageList(this);
    FModel->SetImageList(sImageList);
    setModel(FModel);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAllColumnsShowFocus(true);
    setIconSize(QSize(TXplorerImageList::cIconSize, TXplorerImageList::cIconSize));
    header()->setStretchLastSection(false);
    header()->setSectionsMovable(false);
    header()->setSectionsClickable(true);
    connect(header(), &QHeaderView::sectionClicked, this, &TFileListView::HeaderClicked);
    // A column the user sized keeps its width: spare room is then left alone.
    connect(header(), &QHeaderView::sectionResized, this, [this] {
        if (!FFittingColumns && header()->underMouse() && QApplication::mouseButtons() != Qt::NoButton)
            FColumnsSizedByUser = true;
    });
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &TFileListView::SelectionChanged);
    connect(FWatcher, &TFolderWatcher::FolderChanged, this, [this](const QString &dir) {
        if (dir == FWatchedFolder)
            Refresh();
    });
    // New figures of a drive show on the "Computer" rows at once.
    connect(FServices.Volumes->Events(), &TVolumeEvents::DriveInfoChanged, this, [this] {
        if (FRootDirectory == ROOT_NODE)
            Refresh();
    });
    // The user moving the view ends keeping an entry in view.
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, [this] { FRevealed = QPersistentModelIndex(); });
}

TFileListView::~TFileListView()
{
    ReleaseNotifications(this);
    disconnect(selectionModel(), nullptr, this, nullptr);
}

QString TFileListView::ReadingText()
{
    return QStringLiteral("Reading") + QChar(0x2026);
}

void TFileListView::paintEvent(QPaintEvent *event)
{
    QTreeView::paintEvent(event);
    // A folder still being read shows so, in place of rows (it is no entry
    // that could be selected).
    if (!FListing || FModel->Count() > 0)
        return;
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::Disabled, QPalette::Text));
    const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 4;
    painter.drawText(viewport()->rect().adjusted(margin, margin, -margin, -margin), Qt::AlignLeft | Qt::AlignTop,
                     ReadingText());
}

int TFileListView::ItemCount() const
{
    return FModel->Count();
}

QString TFileListView::ItemCaption(int i) const
{
    return i >= 0 && i < FModel->Count() ? FModel->Entry(i).Caption : QString();
}

QString TFileListView::ItemSubText(int i, int k) const
{
    return FModel->SubText(i, k);
}

std::optional<TEntryKind> TFileListView::ItemKind(int i) const
{
    if (i < 0 || i >= FModel->Count())
        return std::nullopt;
    return FModel->Entry(i).Kind;
}

QString TFileListView::ItemPath(int i) const
{
    return FModel->FullPath(i);
}

int TFileListView::ItemImageIndex(int i) const
{
    return i >= 0 && i < FModel->Count() ? FModel->Entry(i).ImageIndex : -1;
}

int TFileListView::ItemIndex() const
{
    const QModelIndexList rows = selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void TFileListView::SetItemIndex(int i)
{
    if (i < 0 || i >= FModel->Count()) {
        selectionModel()->clearSelection();
        return;
    }
    selectionModel()->setCurrentIndex(FModel->index(i, 0),
                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

int TFileListView::ColumnCount() const
{
    return FModel->columnCount();
}

QString TFileListView::ColumnCaption(int column) const
{
    return FModel->ColumnCaption(column);
}

int TFileListView::ColumnWidth(int column) const
{
    return columnWidth(column);
}

Qt::Alignment TFileListView::ColumnAlignment(int column) const
{
    return FModel->ColumnAlignment(column) & Qt::AlignHorizontal_Mask;
}

void TFileListView::SetColumn(int column, const QString &caption, int width, Qt::Alignment alignment)
{
    if (alignment)
        FModel->SetColumn(column, caption, alignment);
    else
        FModel->SetColumn(column, caption, FModel->ColumnAlignment(column) & Qt::AlignHorizontal_Mask);
    if (width > 0)
        setColumnWidth(column, width);
}

int TFileListView::FittedWidth(int column, int width, qint64 largest) const
{
    QStringList texts;
    if (column == 1) {
        texts << FileSizeText(std::max(cFittedSize, largest));
    } else if (column == 3) {
        for (int month = 1; month <= 12; ++month)
            texts << DateTimeText(QDateTime(QDate(2028, month, 28), QTime(22, 58), Qt::UTC));
    }
    // The style keeps a margin on either side of a cell's text.
    const int margins = 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1);
    const QFontMetricsF metrics(font());
    for (const QString &text : texts)
        width = std::max(width, int(std::ceil(metrics.horizontalAdvance(text))) + margins + 1);
    return width;
}

void TFileListView::FitSizeColumn(const QList<TListEntry> &rows)
{
    // A size beyond what the column was made for widens it.
    qint64 largest = 0;
    for (const TListEntry &e : rows)
        largest = std::max(largest, e.Size);
    if (largest <= cFittedSize)
        return;
    FFittingColumns = true;
    setColumnWidth(1, FittedWidth(1, columnWidth(1), largest));
    FFittingColumns = false;
    if (FFolderWidths.size() > 1)
        FFolderWidths[1] = columnWidth(1);
    FitColumnsToWidth();
}

void TFileListView::SetShowHidden(bool show)
{
    if (show == FShowHidden)
        return;
    FShowHidden = show;
    if (!FRootDirectory.isEmpty() && FRootDirectory != ROOT_NODE)
        Refresh();
}

void TFileListView::RevealItem(int i)
{
    SetItemIndex(i);
    FRevealed = i >= 0 && i < FModel->Count() ? QPersistentModelIndex(FModel->index(i, 0)) : QPersistentModelIndex();
    if (FRevealed.isValid())
        scrollTo(FRevealed, QAbstractItemView::PositionAtCenter);
}

void TFileListView::FitColumnsToWidth()
{
    if (FColumnsSizedByUser || FFolderWidths.isEmpty() || FRootDirectory == ROOT_NODE)
        return;
    // Room beyond the columns' own widths goes to Type, as far as its
    // longest text on view needs, and the rest to Name.
    int base = 0;
    for (const int w : std::as_const(FFolderWidths))
        base += w;
    const int spare = std::max(0, viewport()->width() - base);
    const int typeWanted = std::max(0, sizeHintForColumn(2) - FFolderWidths.at(2));
    const int typeExtra = std::min(spare, typeWanted);
    FFittingColumns = true;
    setColumnWidth(0, FFolderWidths.at(0) + spare - typeExtra);
    setColumnWidth(2, FFolderWidths.at(2) + typeExtra);
    FFittingColumns = false;
}

void TFileListView::resizeEvent(QResizeEvent *event)
{
    QTreeView::resizeEvent(event);
    FitColumnsToWidth();
    // The window gets its final size (and the list its height) only after
    // its frame is known, which may be after an entry was asked to show.
    if (FRevealed.isValid())
        scrollTo(FRevealed, QAbstractItemView::PositionAtCenter);
}

void TFileListView::wheelEvent(QWheelEvent *event)
{
    FRevealed = QPersistentModelIndex();
    QTreeView::wheelEvent(event);
}

QPoint TFileListView::KeyboardMenuPos()
{
    int row = ItemIndex();
    if (row < 0)
        row = currentIndex().row();
    QPoint at(0, 0);
    if (row >= 0) {
        const QModelIndex index = FModel->index(row, 0);
        scrollTo(index);
        const QRect r = visualRect(index);
        // Below the entry, past its icon, so that the menu leaves it readable.
        at = QPoint(r.left() + iconSize().width(), r.bottom());
    }
    return viewport()->mapToGlobal(at);
}

void TFileListView::initViewItemOption(QStyleOptionViewItem *option) const
{
    QTreeView::initViewItemOption(option);
    SelectionColoursByFocus(*this, *option);
}

void TFileListView::focusInEvent(QFocusEvent *event)
{
    QTreeView::focusInEvent(event);
    viewport()->update();
}

void TFileListView::focusOutEvent(QFocusEvent *event)
{
    QTreeView::focusOutEvent(event);
    viewport()->update();
}

void TFileListView::contextMenuEvent(QContextMenuEvent *event)
{
    // The mouse opens the menu on its press; the keyboard's request may come
    // as this event, depending on the platform.
    if (event->reason() != QContextMenuEvent::Keyboard) {
        event->ignore();
        return;
    }
    event->accept();
    Q_EMIT KeyboardMenuWanted(KeyboardMenuPos());
}

void TFileListView::ListSetRootDirectory(const QString &aValue)
{
    if (aValue == FRootDirectory)
        return;
    LogInfo(QString());
    LogInfo(QStringLiteral("++ TFileListView.SetRootDirectory()"));
    LogInfo(QStringLiteral("- fRootDirectory = ") + FRootDirectory);
    LogInfo(QStringLiteral("- aValue = ") + aValue);
    FCameFrom = CameFrom(FRootDirectory, aValue);
    FRootDirectory = aValue;
    Q_EMIT RootDirectoryChanged(aValue);

    // What the folder shown before still had to read is not wanted any more.
    FIo->NewGeneration();
    FListing = FRefreshing = false;
    FPassesPending = 0;
    ReleaseNotifications(this);
    FModel->Clear();
    if (aValue == ROOT_NODE) {
        WatchShownFolder();
        AddTopLevelDrives();
        LogInfo(QStringLiteral("+ Action:  AddTopLevelDrives"));
        ListingDone();
    } else {
        StartFolderListing();
        LogInfo(QStringLiteral("+ Action:  AddListItems"));
    }
}

void TFileListView::StartFolderListing()
{
    SetFolderColumns();
    const QString path = IncludeTrailingBackslash(GlobalParams.gSelectedPathW);
    // The folders pass keeps what the files pass needs, so that the folder
    // is read once; the folders show while the files are still being read.
    auto files = std::make_shared<TDirLeftovers>();
    FListing = true;
    // What is told about the folder shown (its selection in the tree) is
    // told once its rows are there.
    HoldNotifications(this);
    viewport()->update();
    // Watched before it is read, so that a change made while it is read
    // brings a refresh.
    const bool asked = RequestPass(
        path, true, files,
        [this, path, files] {
            if (!RequestPass(path, false, files, [this] { ListingDone(); }))
                ListingDone();
        },
        WatchShownFolder());
    if (!asked)
        ListingDone();
}

QString TFileListView::CameFrom(const QString &from, const QString &to)
{
    // "C:\a\b\" to "C:\a\" came from "b"; a drive's root to "Computer"
    // came from the drive.
    const QString folder = from.endsWith(QLatin1Char('\\')) ? from.chopped(1) : from;
    const qsizetype slash = folder.lastIndexOf(QLatin1Char('\\'));
    if (to == ROOT_NODE)
        return slash < 0 && folder.size() == 2 && folder.at(1) == QLatin1Char(':') ? folder + QLatin1Char('\\')
                                                                                   : QString();
    if (slash < 0 || IncludeTrailingBackslash(to) != folder.left(slash + 1))
        return QString();
    return folder.mid(slash + 1);
}

void TFileListView::SelectCameFrom()
{
    const QString cameFrom = std::exchange(FCameFrom, QString());
    if (cameFrom.isEmpty() || ItemIndex() >= 0)
        return;
    for (int i = 0; i < FModel->Count(); ++i) {
        const TListEntry &e = FModel->Entry(i);
        const bool match = e.Kind == TEntryKind::Drive ? e.DriveTexts.value(4) == cameFrom
                                                         : e.Kind == TEntryKind::Dir && e.Caption == cameFrom;
        if (match) {
            SetItemIndex(i);
            scrollTo(FModel->index(i, 0));
            return;
        }
    }
}

void TFileListView::ListingDone()
{
    FListing = false;
    if (FModel->SortColumn() >= 0)
        FModel->SetSortOrder(FModel->SortColumn(), FModel->SortOrder());
    // Gone up a level: the folder come from is selected, so that Enter goes
    // back down.
    SelectCameFrom();
    FitColumnsToWidth();
    viewport()->update();
    Q_EMIT ListingArrived();
    ReleaseNotifications(this);
}

std::function<int()> TFileListView::WatchShownFolder()
{
    QString native;
    if (FRootDirectory != ROOT_NODE)
        native = FServices.Volumes->ToNative(IncludeTrailingBackslash(FRootDirectory));
    if (native.size() > 1 && native.endsWith(QLatin1Char('/')))
        native.chop(1);
    if (native == FWatchedFolder && FWatcher->IsWatched(native))
        return {};
    if (!FWatchedFolder.isEmpty() && FWatchedFolder != native)
        FWatcher->Unwatch(FWatchedFolder);
    FWatchedFolder = native;
    if (native.isEmpty())
        return {};
    return FWatcher->WatchLater(native);
}

void TFileListView::AdoptWatch(int wd)
{
    if (wd >= 0 && !FWatchedFolder.isEmpty())
        FWatcher->Adopt(FWatchedFolder, wd);
}

void TFileListView::Refresh()
{
    if (FRootDirectory.isEmpty())
        return;
    if (FRootDirectory == ROOT_NODE) {
        WatchShownFolder();
        QElapsedTimer took;
        took.start();
        ApplyRefresh(DriveRows(), took.elapsed());
        return;
    }
    FIo->NewGeneration();
    FRefreshing = false;
    FPassesPending = 0;
    if (FListing) {
        // Not shown yet: read from the start.
        FModel->Clear();
        StartFolderListing();
        return;
    }
    FRefreshTook.start();
    const QString path = IncludeTrailingBackslash(FRootDirectory);
    const QString nativeDir = NativeDirOf(*FServices.Volumes, path);
    if (nativeDir.isEmpty()) {
        ApplyRefresh({}, FRefreshTook.elapsed());
        return;
    }
    // The type of a name is known from the last reading: the shell is
    // asked only about new names, which keeps a burst of changes cheap.
    QHash<QString, QString> knownTypes;
    knownTypes.reserve(FModel->Count());
    for (int i = 0; i < FModel->Count(); ++i)
        if (FModel->Entry(i).Kind != TEntryKind::Drive && FModel->Entry(i).TypeIndex >= 0)
            knownTypes.insert(FModel->Entry(i).Caption, FModel->TypeName(i));
    const int baseIndex = FModel->BaseIndexOf(path);
    const bool showHidden = FShowHidden;
    IShellInfo *shell = FServices.Shell;
    FRefreshing = true;
    // A folder that went and came back is watched again.
    std::function<int()> watch = WatchShownFolder();
    FIo->Request<std::pair<TListedPass, TListedPass>>(
        nativeDir,
        [nativeDir, showHidden, baseIndex, shell, knownTypes = std::move(knownTypes),
         watch = std::move(watch)](const TIoCancel &cancel) {
            const int wd = watch ? watch() : -1;
            TDirLeftovers files;
            TListedPass folders =
                ReadListedPass(nativeDir, true, showHidden, baseIndex, shell, knownTypes, &files, cancel);
            folders.Watch = wd;
            return std::make_pair(std::move(folders), ReadListedPass(nativeDir, false, showHidden, baseIndex, shell,
                                                                     knownTypes, &files, cancel));
        },
        [this](std::pair<TListedPass, TListedPass> passes) {
            FRefreshing = false;
            AdoptWatch(passes.first.Watch);
            QList<TListEntry> rows = TakeRows(passes.first);
            rows.append(TakeRows(passes.second));
            ApplyRefresh(std::move(rows), FRefreshTook.elapsed());
        });
}

void TFileListView::ApplyRefresh(QList<TListEntry> rows, qint64 tookMs)
{
    FModel->SortRows(rows);
    if (FRootDirectory != ROOT_NODE)
        FitSizeColumn(rows);
    // The entry at the top stays at the top, unless the view is at its start.
    const bool atStart = verticalScrollBar()->value() == 0;
    const QPersistentModelIndex top = indexAt(QPoint(1, 1));
    FModel->Replace(std::move(rows));
    if (FRootDirectory != ROOT_NODE)
        IconPass(IncludeTrailingBackslash(FRootDirectory));
    FModel->ImagesChanged(0, FModel->Count() - 1);
    if (FModel->Count() > 0)
        Q_EMIT FModel->dataChanged(FModel->index(0, 0),
                                   FModel->index(FModel->Count() - 1, TFileListModel::cColumnCount - 1));
    if (!atStart && top.isValid())
        scrollTo(top, QAbstractItemView::PositionAtTop);
    // A large folder is read again less often, so that a long burst of
    // changes leaves the window most of its time.
    FWatcher->SetDelay(int(std::clamp<qint64>(tookMs * 3, 50, 1000)));
    Q_EMIT ListingArrived();
}

void TFileListView::SortByColumn(int column, Qt::SortOrder order)
{
    FModel->SetSortOrder(column, order);
    header()->setSortIndicatorShown(column >= 0);
    if (column >= 0)
        header()->setSortIndicator(column, order);
}

void TFileListView::HeaderClicked(int column)
{
    // The same column again turns the order round.
    const bool again = FModel->SortColumn() == column;
    const Qt::SortOrder order =
        again && FModel->SortOrder() == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    SortByColumn(column, order);
    const QModelIndex current = currentIndex();
    if (current.isValid())
        scrollTo(current);
}

void TFileListView::AddTopLevelDrives()
{
    const Qt::Alignment left = Qt::AlignLeft, right = Qt::AlignRight;
    SetColumn(0, LISTVIEW_NAME, 300, Qt::Alignment());
    SetColumn(1, LISTVIEW_TYPE, 120, left);
    SetColumn(2, QStringLiteral("Disk Size"), 80, right);
    SetColumn(3, QStringLiteral("Free Space"), 85, right);
    SetColumn(4, QStringLiteral("-"), 0, Qt::AlignHCenter);
    FModel->SetImageList(sImageList);
    FModel->Append(DriveRows());
}

QList<TListEntry> TFileListView::DriveRows()
{
    QList<TListEntry> rows;
    for (const QChar letter : FServices.Volumes->DriveLetters()) {
        const QString driveName = QString(letter) + QLatin1Char(':');
        const QString root = driveName + QLatin1Char('\\');
        try {
            TListEntry e;
            e.Kind = TEntryKind::Drive;
            const QString displayName = DriveDisplayName(*FServices.Volumes, letter);
            const int icon = GetIconImageAndIndex(FServices, root, sImageList, true);
            if (icon >= 0)
                e.ImageIndex = icon;
            e.Caption = displayName;
            const TDiskInfo info = SysGetDiskInfo(*FServices.Volumes, driveName);
            // Figures a drive told before it stopped answering are not shown.
            const bool present =
                info.Capacity != 0 && FServices.Volumes->Answer(letter) != TDriveAnswer::NotAnswering;
            e.DriveTexts =
                QStringList{SysGetMediaTypeStr(info.MediaType), present ? DiskSizeText(info.Capacity) : QString(),
                            present ? DiskSizeText(info.FreeSpace) : QString(), QString(), root};
            e.Size = present ? info.Capacity : 0;
            e.FreeSpace = present ? info.FreeSpace : 0;
            rows.append(e);
        } catch (const std::exception &) {
            if (LocalEventLog)
                LocalEventLog->Error(QStringLiteral("Exception in  TExplorerListView.AddDrives()"));
            FServices.Dialogs->ShowMessage(QStringLiteral("DEBUG:  Exception in  TExplorerListView.AddDrives"));
        }
    }
    return rows;
}

void TFileListView::SetFolderColumns()
{
    FFittingColumns = true;
    SetColumn(0, LISTVIEW_NAME, 250, Qt::Alignment());
    SetColumn(1, LISTVIEW_SIZE, FittedWidth(1, 70), Qt::AlignRight);
    SetColumn(2, LISTVIEW_TYPE, 100, Qt::Alignment());
    SetColumn(3, LISTVIEW_MODIFIED_DATETIME, FittedWidth(3, 140), Qt::Alignment());
    SetColumn(4, LISTVIEW_ATTRIBUTES, 80, Qt::Alignment());
    FFittingColumns = false;
    FFolderWidths.clear();
    for (int column = 0; column < 5; ++column)
        FFolderWidths << columnWidth(column);
}

bool TFileListView::AddListItems(QString path, quint32 attributes)
{
    SetFolderColumns();
    return RequestPass(IncludeTrailingBackslash(path), (attributes & faDirectory) != 0, nullptr, {});
}

bool TFileListView::RequestPass(const QString &path, bool folders, std::shared_ptr<TDirLeftovers> leftovers,
                                std::function<void()> then, std::function<int()> watch)
{
    // The working directory stays where it is: a listed folder must not keep
    // its volume busy.
    const QString nativeDir = NativeDirOf(*FServices.Volumes, path);
    if (nativeDir.isEmpty())
        return false;
    const int baseIndex = FModel->BaseIndexOf(path);
    const bool showHidden = FShowHidden;
    IShellInfo *shell = FServices.Shell;
    ++FPassesPending;
    FIo->Request<TListedPass>(
        nativeDir,
        [nativeDir, folders, showHidden, baseIndex, shell, leftovers, watch = std::move(watch)](const TIoCancel &cancel) {
            const int wd = watch ? watch() : -1;
            TListedPass pass =
                ReadListedPass(nativeDir, folders, showHidden, baseIndex, shell, {}, leftovers.get(), cancel);
            pass.Watch = wd;
            return pass;
        },
        [this, path, then = std::move(then)](TListedPass pass) {
            --FPassesPending;
            AdoptWatch(pass.Watch);
            if (pass.ShellFailed)
                FServices.Dialogs->ShowMessage(QStringLiteral("ERROR in SHGetFileInfo"));
            QList<TListEntry> rows = TakeRows(pass);
            FitSizeColumn(rows);
            FModel->Append(std::move(rows));
            if (pass.Read)
                IconPass(path);
            if (then)
                then();
        });
    return true;
}

QList<TListEntry> TFileListView::TakeRows(TListedPass &pass)
{
    std::vector<int> typeIndex;
    typeIndex.reserve(size_t(pass.TypeNames.size()));
    for (const QString &typeName : std::as_const(pass.TypeNames))
        typeIndex.push_back(FModel->TypeIndexOf(typeName));
    for (TListEntry &e : pass.Rows)
        if (e.TypeIndex >= 0)
            e.TypeIndex = typeIndex[size_t(e.TypeIndex)];
    return std::move(pass.Rows);
}

void TFileListView::IconPass(const QString &path)
{
    // The shell is asked once per type name, from the mode the listing read
    // (the folder's volume is not asked again); later entries of a type copy
    // the index.
    const QString nativeDir = NativeDirOf(*FServices.Volumes, path);
    if (nativeDir.isEmpty())
        return;
    QHash<QString, int> known;
    int first = -1, last = -1;
    for (int i = 0; i < FModel->Count(); ++i) {
        const TListEntry &entry = FModel->Entry(i);
        if (entry.ImageIndex >= 0 || entry.Kind == TEntryKind::Drive)
            continue;
        const QString typeName = FModel->TypeName(i);
        auto it = known.constFind(typeName);
        int icon;
        if (it != known.cend()) {
            icon = *it;
        } else {
            icon = GetNativeIconImageAndIndexOfMode(FServices, nativeDir + ExplorerComponentToNative(entry.Caption),
                                                    entry.Mode, sImageList, true);
            if (icon < 0)
                continue;
            known.insert(typeName, icon);
        }
        FModel->SetImageIndex(i, icon);
        if (first < 0)
            first = i;
        last = i;
    }
    FModel->ImagesChanged(first, last);
}

void TFileListView::SelectionChanged(const QItemSelection &selected, const QItemSelection &deselected)
{
    for (const QModelIndex &index : deselected.indexes())
        if (index.column() == 0)
            DoSelectItem(index.row(), false);
    for (const QModelIndex &index : selected.indexes())
        if (index.column() == 0)
            DoSelectItem(index.row(), true);
}

void TFileListView::DoSelectItem(int index, bool selected)
{
    Q_EMIT ItemSelected(index, selected);
    if (!selected || ItemKind(index) != TEntryKind::File)
        return;
    // The entry's own path: the folder this list shows, whatever the tree's
    // selection went through meanwhile.
    GlobalParams.gFullFileNameW = ItemPath(index);
    PostNotification(FLV_FILE_SELECTED);
}

void TFileListView::DblClick()
{
    TraceLine(QString());
    TraceLine(QStringLiteral("++ TFileListView.DblClick() - initial action ++++++++++++++++"));
    const int i = ItemIndex();
    if (i < 0) {
        TraceLine(QStringLiteral("- Selected = NIL"));
        return;
    }
    const TEntryKind kind = FModel->Entry(i).Kind;
    const QString caption = FModel->Entry(i).Caption;
    if (kind == TEntryKind::Dir || kind == TEntryKind::Drive) {
        TraceLine(QStringLiteral("- OBJECT_TYPE_DIR or OBJECT_TYPE_DRIVE"));
        GlobalParams.gSelectedPathW = IncludeTrailingBackslash(ItemPath(i));
        if (kind == TEntryKind::Drive)
            return;
        TraceLine(QStringLiteral("- OBJECT_TYPE_DIR"));
        Q_EMIT FolderEntered(caption);
        return;
    }
    GlobalParams.gSelectedNodeTextW = caption;
    PostNotification(FLV_FILE_DOUBLECLICKED);
}

void TFileListView::mousePressEvent(QMouseEvent *event)
{
    FRevealed = QPersistentModelIndex();
    QTreeView::mousePressEvent(event);
    Q_EMIT MouseDown(event->button(), event->modifiers(), event->position().toPoint());
}

void TFileListView::keyPressEvent(QKeyEvent *event)
{
    FRevealed = QPersistentModelIndex();
    const bool shiftF10 = event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier;
    if (event->key() == Qt::Key_Menu || shiftF10) {
        Q_EMIT KeyboardMenuWanted(KeyboardMenuPos());
        return;
    }
    const bool altUp = event->key() == Qt::Key_Up && event->modifiers() == Qt::AltModifier;
    if (event->key() == Qt::Key_Backspace || altUp) {
        Q_EMIT ParentFolderWanted();
        return;
    }
    if (event->key() == Qt::Key_F5) {
        Q_EMIT RefreshWanted();
        Refresh();
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        if (ItemIndex() >= 0)
            DblClick();
        return;
    }
    QTreeView::keyPressEvent(event);
}

void TFileListView::mouseDoubleClickEvent(QMouseEvent *event)
{
    QTreeView::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton)
        DblClick();
}
