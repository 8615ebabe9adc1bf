/*
 * Holds the rows of a file or drive list for a Qt view and makes their texts on request. Rows
 * refer to type names and folders by index into tables kept here, so those indices must come from
 * TypeIndexOf and BaseIndexOf of the same model and end with Clear. Append adds rows at the end as
 * they come, while SetSortOrder sorts a copy and hands it to Replace, which moves the persistent
 * indexes along with their rows. RowLess holds the column order that SortRows applies.
 */
#include "explorer/filelistmodel.h"

#include "explorer/explorerconst.h"
#include "explorer/explorerfunctions.h"
#include "explorer/explorerimagelist.h"

#include "platform/nativepath.h"

#include <QIcon>

#include <algorithm>

TFileListModel::TFileListModel(QObject *parent) : QAbstractTableModel(parent)
{
    for (Qt::Alignment &a : FAlignments)
        a = Qt::AlignLeft | Qt::AlignVCenter;
}

void TFileListModel::Clear()
{
    // The tables go together with the rows that index into them. The sort column, captions and
    // alignments stay, so the next listing is shown in the same order.
    beginResetModel();
    FEntries.clear();
    FTypeNames.clear();
    FTypeIndex.clear();
    FBases.clear();
    endResetModel();
}

void TFileListModel::Append(QList<TListEntry> entries)
{
    if (entries.isEmpty())
        return;
    // Qt wants the first and the last new row, both inclusive: 2 entries added to 3 rows are
    // announced as 3 to 4. An empty list would give a last row before the first, hence the return
    // above.
    beginInsertRows(QModelIndex(), int(FEntries.size()), int(FEntries.size() + entries.size() - 1));
    if (FEntries.isEmpty())
        FEntries = std::move(entries);
    else
        FEntries.append(std::move(entries));
    endInsertRows();
}

// The list turns an index into a name, the hash a name into its index, so a lookup per row needs
// no scan of the names.
int TFileListModel::TypeIndexOf(const QString &typeName)
{
    const auto it = FTypeIndex.constFind(typeName);
    if (it != FTypeIndex.cend())
        return *it;
    FTypeNames.append(typeName);
    FTypeIndex.insert(typeName, int(FTypeNames.size()) - 1);
    return int(FTypeNames.size()) - 1;
}

// The folder must end with its separator, as FullPath joins it and the caption with nothing
// between.
int TFileListModel::BaseIndexOf(const QString &folder)
{
    const qsizetype i = FBases.indexOf(folder);
    if (i >= 0)
        return int(i);
    FBases.append(folder);
    return int(FBases.size()) - 1;
}

// Tells the view nothing, so that many rows can be set first and announced by one call of
// ImagesChanged. The row must exist.
void TFileListModel::SetImageIndex(int row, int index)
{
    FEntries[row].ImageIndex = index;
}

void TFileListModel::ImagesChanged(int firstRow, int lastRow)
{
    // Icons are shown in column 0 only, so just that column and role are announced. An empty
    // range, with the last row before the first, is ignored.
    if (firstRow <= lastRow)
        Q_EMIT dataChanged(index(firstRow, 0), index(lastRow, 0), {Qt::DecorationRole});
}

namespace
{

// What a row stands for across readings: its name, or for a drive, whose
// name tells whether it answers, its root.
QString RowKey(const TListEntry &e)
{
    return e.Kind == TEntryKind::Drive ? e.DriveTexts.value(4) : e.Caption;
}

} // namespace

void TFileListModel::Replace(QList<TListEntry> rows)
{
    // This signal must come before the persistent indexes are read: views and selection models use
    // it to save what they hold as such indexes.
    Q_EMIT layoutAboutToBeChanged();
    const QModelIndexList before = persistentIndexList();
    // Where each row that something holds on to is now, found by its name.
    QHash<QString, int> wanted;
    // Only rows that an index refers to are looked up; -1 marks a key not yet found in the new
    // rows.
    for (const QModelIndex &i : before)
        if (i.row() < FEntries.size())
            wanted.insert(RowKey(FEntries.at(i.row())), -1);
    for (int r = 0; r < rows.size() && !wanted.isEmpty(); ++r) {
        const auto it = wanted.find(RowKey(rows.at(r)));
        // Should a key occur twice, its first row wins.
        if (it != wanted.end() && *it < 0)
            *it = r;
    }
    // Must match the old indexes one for one. If b.txt moves from row 5 to row 2, its index
    // becomes row 2 in the same column; a row that is gone gets an invalid index, which drops it
    // from the selection.
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex &i : before) {
        const int row = i.row() < FEntries.size() ? wanted.value(RowKey(FEntries.at(i.row())), -1) : -1;
        after.append(row >= 0 ? createIndex(row, i.column()) : QModelIndex());
    }
    // The old rows are given up only now, as their keys were needed for the mapping above.
    FEntries = std::move(rows);
    changePersistentIndexList(before, after);
    Q_EMIT layoutChanged();
}

// A strict order for std::stable_sort: equal rows are not less in either direction. Only a is
// asked whether it is a drive, so a list must not mix drives with folder entries.
bool TFileListModel::RowLess(const TListEntry &a, const TListEntry &b) const
{
    // Folders stay before files whatever the order.
    if ((a.Kind == TEntryKind::Dir) != (b.Kind == TEntryKind::Dir))
        return a.Kind == TEntryKind::Dir;
    int c = 0;
    const bool drives = a.Kind == TEntryKind::Drive;
    const auto cmp = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
    // Column n shows sub-text n - 1, but sizes and times compare by their raw figures, not by the
    // texts. Column 0 and the listing's own order (-1) fall through to the name comparison below.
    switch (FSortColumn) {
    case 1:
        c = drives ? CompareNames(a.DriveTexts.value(0), b.DriveTexts.value(0)) : cmp(a.Size, b.Size);
        break;
    case 2:
        c = drives ? cmp(a.Size, b.Size)
                   : CompareNames(a.TypeIndex >= 0 ? FTypeNames.at(a.TypeIndex) : QString(),
                                  b.TypeIndex >= 0 ? FTypeNames.at(b.TypeIndex) : QString());
        break;
    case 3:
        c = drives ? cmp(a.FreeSpace, b.FreeSpace) : cmp(a.MTimeMs, b.MTimeMs);
        break;
    case 4:
        c = cmp(a.ReadOnly, b.ReadOnly);
        break;
    default:
        break;
    }
    // Ties fall back on the name, or on the root for a drive. Descending order turns this round as
    // well, so equal sizes then run from z to a.
    if (c == 0)
        c = drives ? cmp(a.DriveTexts.value(4), b.DriveTexts.value(4)) : CompareNames(a.Caption, b.Caption);
    return FSortColumn >= 0 && FSortOrder == Qt::DescendingOrder ? c > 0 : c < 0;
}

// The rows need not be in the model yet, but their TypeIndex must already point into its type
// names, which the type column compares.
void TFileListModel::SortRows(QList<TListEntry> &rows) const
{
    if (FSortColumn < 0)
        return; // the listing's order already
    std::stable_sort(rows.begin(), rows.end(), [this](const TListEntry &a, const TListEntry &b) { return RowLess(a, b); });
}

void TFileListModel::SetSortOrder(int column, Qt::SortOrder order)
{
    // Set before sorting, because SortRows and RowLess read them.
    FSortColumn = column;
    FSortOrder = order;
    // A copy is sorted, since Replace still needs the current rows to find out which row each
    // index stood for.
    QList<TListEntry> rows = FEntries;
    if (column >= 0) {
        SortRows(rows);
    } else {
        // Back to the listing's order: folders, then files, each by name.
        std::stable_sort(rows.begin(), rows.end(), [](const TListEntry &a, const TListEntry &b) {
            if ((a.Kind == TEntryKind::Dir) != (b.Kind == TEntryKind::Dir))
                return a.Kind == TEntryKind::Dir;
            if (a.Kind == TEntryKind::Drive)
                return a.DriveTexts.value(4) < b.DriveTexts.value(4);
            return CompareNames(a.Caption, b.Caption) < 0;
        });
    }
    Replace(std::move(rows));
}

QString TFileListModel::TypeName(int row) const
{
    const TListEntry &e = FEntries.at(row);
    if (e.Kind == TEntryKind::Drive)
        return e.DriveTexts.value(1);
    return e.TypeIndex >= 0 ? FTypeNames.at(e.TypeIndex) : QString();
}

QString TFileListModel::SubText(int row, int k) const
{
    if (row < 0 || row >= FEntries.size())
        return QString();
    const TListEntry &e = FEntries.at(row);
    // Handled before the drive branch, as the full path is found in the same way for each kind of
    // row.
    if (k == 4)
        return FullPath(row);
    if (e.Kind == TEntryKind::Drive) {
        if (k == 5)
            return OBJECT_TYPE_DRIVE;
        return e.DriveTexts.value(k);
    }
    switch (k) {
    case 0:
        return e.Kind == TEntryKind::Dir ? QStringLiteral(" ") : FileSizeText(e.Size);
    case 1:
        return TypeName(row);
    case 2:
        return DateTimeText(QDateTime::fromMSecsSinceEpoch(e.MTimeMs, Qt::UTC));
    // A hidden file that is read-only gives "RH".
    case 3:
        // Archive and system do not exist here; hidden names show only when asked for.
        return QString(e.ReadOnly ? QStringLiteral("R") : QString()) + (e.Hidden ? QStringLiteral("H") : QString());
    case 5:
        return e.Kind == TEntryKind::Dir ? OBJECT_TYPE_DIR : OBJECT_TYPE_FILE;
    default:
        return QString();
    }
}

QString TFileListModel::FullPath(int row) const
{
    if (row < 0 || row >= FEntries.size())
        return QString();
    const TListEntry &e = FEntries.at(row);
    if (e.Kind == TEntryKind::Drive)
        return e.DriveTexts.value(4);
    // An entry without a folder index gives its bare caption.
    return e.BaseIndex >= 0 ? FBases.at(e.BaseIndex) + e.Caption : e.Caption;
}

void TFileListModel::SetColumn(int column, const QString &caption, Qt::Alignment alignment)
{
    // The column must lie in 0 to 4, as it is not checked. Callers give the horizontal part of the
    // alignment; vertical centring is added here.
    FCaptions[column] = caption;
    FAlignments[column] = alignment | Qt::AlignVCenter;
    Q_EMIT headerDataChanged(Qt::Horizontal, column, column);
}

void TFileListModel::SetColumnAlignment(int column, Qt::Alignment alignment)
{
    FAlignments[column] = alignment | Qt::AlignVCenter;
    Q_EMIT headerDataChanged(Qt::Horizontal, column, column);
}

int TFileListModel::rowCount(const QModelIndex &parent) const
{
    // The rows form a flat table: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : int(FEntries.size());
}

int TFileListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : cColumnCount;
}

QVariant TFileListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= FEntries.size())
        return QVariant();
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        // The name is converted for display only; sorting and FullPath work on the caption as
        // stored. The other columns take the sub-text one below their number, so column 1 shows
        // sub-text 0.
        return column == 0 ? DisplayNativeName(FEntries.at(index.row()).Caption) : SubText(index.row(), column - 1);
    case Qt::DecorationRole:
        if (column == 0 && FImages) {
            const QPixmap image = FImages->Image(FEntries.at(index.row()).ImageIndex);
            if (!image.isNull())
                return image;
            // A row without an icon (a FIFO, a broken link) keeps its name in
            // line with the others.
            static const QPixmap blank = [] {
                QPixmap p(TXplorerImageList::cIconSize, TXplorerImageList::cIconSize);
                p.fill(Qt::transparent);
                return p;
            }();
            return blank;
        }
        return QVariant();
    case Qt::TextAlignmentRole:
        return FAlignments[column].toInt();
    default:
        return QVariant();
    }
}

QVariant TFileListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= cColumnCount)
        return QVariant();
    if (role == Qt::DisplayRole)
        return FCaptions[section];
    if (role == Qt::TextAlignmentRole)
        return FAlignments[section].toInt();
    return QVariant();
}
