#pragma once
// The rows of the file list. Entries keep their raw figures and are turned
// into texts only when a row is shown or asked for, so that a folder of
// 100,000 files fills in the time it takes to read it.

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QStringList>

class TXplorerImageList;

enum class TEntryKind : quint8 { Drive, Dir, File };

struct TListEntry {
    QString Caption;
    TEntryKind Kind = TEntryKind::File;
    bool ReadOnly = false;
    bool Hidden = false; // its name begins with "."
    int ImageIndex = -1;
    int TypeIndex = -1; // into the model's type names; folder view only
    int BaseIndex = -1; // into the model's folders; folder view only
    qint64 Size = 0;
    qint64 MTimeMs = 0;
    qint64 FreeSpace = 0;   // drive rows: Size holds the capacity
    quint32 Mode = 0;       // st_mode as the folder was read; folder view only
    QStringList DriveTexts; // sub-texts 0..4 of a drive row
};
// Its members move by their bytes, so a growing list of rows moves as one block.
Q_DECLARE_TYPEINFO(TListEntry, Q_RELOCATABLE_TYPE);

class TFileListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    static constexpr int cColumnCount = 5;
    static constexpr int cSubTextCount = 6;

    explicit TFileListModel(QObject *parent = nullptr);

    void SetImageList(TXplorerImageList *images) { FImages = images; }
    void Clear();
    // Appends rows in one step, so the view updates once.
    void Append(QList<TListEntry> entries);
    int TypeIndexOf(const QString &typeName);
    int BaseIndexOf(const QString &folder);
    void SetImageIndex(int row, int index);
    // Puts rows in place of the current ones, in the order the list is sorted
    // in; a row that is still there keeps the selection and the current mark.
    void Replace(QList<TListEntry> rows);

    // The order chosen by a click on a column header; column -1 is the
    // listing's own order (folders first, then files, each by name).
    void SetSortOrder(int column, Qt::SortOrder order);
    int SortColumn() const { return FSortColumn; }
    Qt::SortOrder SortOrder() const { return FSortOrder; }
    // Sorts rows as the list shows them.
    void SortRows(QList<TListEntry> &rows) const;
    bool RowLess(const TListEntry &a, const TListEntry &b) const;
    void ImagesChanged(int firstRow, int lastRow);

    int Count() const { return int(FEntries.size()); }
    const TListEntry &Entry(int row) const { return FEntries.at(row); }
    QString SubText(int row, int k) const;
    // The entry's full path: the listed folder and its name, or a drive's root.
    QString FullPath(int row) const;
    QString TypeName(int row) const;

    void SetColumn(int column, const QString &caption, Qt::Alignment alignment);
    void SetColumnAlignment(int column, Qt::Alignment alignment);
    QString ColumnCaption(int column) const { return FCaptions[column]; }
    Qt::Alignment ColumnAlignment(int column) const { return FAlignments[column]; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QList<TListEntry> FEntries;
    QStringList FTypeNames;
    QHash<QString, int> FTypeIndex;
    QStringList FBases;
    QString FCaptions[cColumnCount];
    Qt::Alignment FAlignments[cColumnCount];
    TXplorerImageList *FImages = nullptr;
    int FSortColumn = -1;
    Qt::SortOrder FSortOrder = Qt::AscendingOrder;
};
