#pragma once
// The file list: the drives of the computer, or the folders and then the
// files of one folder, in five columns. It tells the main window about
// selected and double-clicked files through the shared record and posted
// notifications. What it wants of the folder tree (follow a folder, show
// the parent, read again) it asks for through signals that the main window
// connects.

#include "explorer/filelistmodel.h"
#include "platform/services.h"

#include <QElapsedTimer>
#include <QHash>
#include <QTreeView>

#include <functional>
#include <memory>
#include <optional>

struct TDirLeftovers;
struct TListedPass;

class TFolderWatcher;
class TIoChannel;
class TXplorerImageList;

class TFileListView : public QTreeView
{
    Q_OBJECT
public:
    TFileListView(const TServices &services, QWidget *owner);
    ~TFileListView() override;

    // File attribute masks of a listing pass.
    static constexpr quint32 faDirectory = 16;
    static constexpr quint32 faNormal = 128;
    static constexpr quint32 faHidden = 2;
    static constexpr quint32 faSysFile = 4;

    // Shows a folder (or the drives for "Computer"). A folder is read on a
    // worker of its volume's queue: the view says "Reading…" until its
    // folders arrive, they show, and then its files; ListingArrived() tells
    // when all of it is there. Moving on meanwhile drops what is still read.
    void ListSetRootDirectory(const QString &aValue);
    void AddTopLevelDrives();
    // Asks for one pass of a folder (its folders or its files), appended
    // when it has been read. False when the path stands for no folder of a
    // present volume, and nothing is asked.
    bool AddListItems(QString path, quint32 attributes);
    QString RootDirectory() const { return FRootDirectory; }
    // Reads the shown folder (or the drives) again, keeping the selected
    // entry selected and the entry at the top of the view at the top; the
    // rows are replaced when the new reading arrives.
    void Refresh();
    // Whether the rows of the shown folder are still awaited (the view then
    // shows ReadingText()), and whether any reading is (a refresh too).
    bool Reading() const { return FListing; }
    bool ListingPending() const { return FListing || FRefreshing || FPassesPending > 0; }
    static QString ReadingText();
    // Sorts by a column as a click on its header does; -1 is the listing's order.
    void SortByColumn(int column, Qt::SortOrder order);
    TFolderWatcher *Watcher() const { return FWatcher; }
    // Whether names that begin with "." are listed; the view reads its
    // folder again when this changes.
    void SetShowHidden(bool show);
    bool ShowHidden() const { return FShowHidden; }
    // Selects an entry and keeps it in view while the window settles its
    // size, until the user moves in the list.
    void RevealItem(int i);
    // Where a pop-up menu asked for from the keyboard opens: at the
    // selected entry, in global coordinates.
    QPoint KeyboardMenuPos();

    // The path of the tree node that was selected when a folder entry was
    // last double-clicked; kept for inspection only. A path and not the node:
    // the tree deletes its nodes whenever it reads a folder again.
    QString LastSelectedNode() const { return FLastSelectedNode; }
    void SetLastSelectedNode(const QString &path) { FLastSelectedNode = path; }

    TXplorerImageList *sImageList = nullptr;

    int ItemCount() const;
    QString ItemCaption(int i) const;
    // k 0..5: the four shown columns after the name, the full path, the object type.
    QString ItemSubText(int i, int k) const;
    // What an entry is and where it is; none and empty for a row that is not there.
    std::optional<TEntryKind> ItemKind(int i) const;
    QString ItemPath(int i) const;
    int ItemImageIndex(int i) const;
    int ItemIndex() const;
    // Selects as a click would, so the selection processing runs.
    void SetItemIndex(int i);

    int ColumnCount() const;
    QString ColumnCaption(int column) const;
    int ColumnWidth(int column) const;
    Qt::Alignment ColumnAlignment(int column) const;

    virtual void DblClick();

Q_SIGNALS:
    void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, const QPoint &pos);
    void ItemSelected(int index, bool selected);
    // The list shows another folder (or "Computer" for the drives).
    void RootDirectoryChanged(const QString &path);
    // A folder entry was double-clicked: the tree is to select that folder.
    void FolderEntered(const QString &caption);
    // Backspace or Alt+Up: the parent of the shown folder is wanted.
    void ParentFolderWanted();
    // F5, before the list reads its folder again.
    void RefreshWanted();
    // The rows of the folder shown (or of its new reading) have arrived.
    void ListingArrived();
    // Shift+F10 or the Menu key: the pop-up menu is wanted at this global point.
    void KeyboardMenuWanted(const QPoint &globalPos);

protected:
    virtual void DoSelectItem(int index, bool selected);
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void initViewItemOption(QStyleOptionViewItem *option) const override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void SelectionChanged(const QItemSelection &selected, const QItemSelection &deselected);
    void SetColumn(int column, const QString &caption, int width, Qt::Alignment alignment);
    void IconPass(const QString &path);
    void SetFolderColumns();
    // Gives the room the folder's columns leave over to Type and Name.
    void FitColumnsToWidth();
    // Asks for one pass of the folder path; then runs with the answer's
    // rows appended. False when the path maps to no native folder.
    bool RequestPass(const QString &path, bool folders, std::shared_ptr<TDirLeftovers> leftovers,
                     std::function<void()> then, std::function<int()> watch = {});
    // The answer's rows with the model's type indexes.
    QList<TListEntry> TakeRows(TListedPass &pass);
    void StartFolderListing();
    void ListingDone();
    void ApplyRefresh(QList<TListEntry> rows, qint64 tookMs);
    QList<TListEntry> DriveRows();
    // Leaves the watch of the folder shown before; returns what adds the
    // watch of the one shown now (run on a worker of its volume, as a
    // folder of a volume that stops answering cannot be watched from the
    // window's thread), or nothing when it is watched already.
    std::function<int()> WatchShownFolder();
    void AdoptWatch(int wd);
    void HeaderClicked(int column);
    // The folder view's column width: the given one, or wider where the
    // font needs more for a long size (up to the largest listed) or date.
    int FittedWidth(int column, int width, qint64 largest = 0) const;
    void FitSizeColumn(const QList<TListEntry> &rows);

    TServices FServices;
    TFileListModel *FModel;
    QString FRootDirectory;
    QString FLastSelectedNode;
    TFolderWatcher *FWatcher;
    QString FWatchedFolder; // native
    bool FShowHidden = false;
    QPersistentModelIndex FRevealed;
    QList<int> FFolderWidths; // the folder columns' own widths
    bool FFittingColumns = false;
    bool FColumnsSizedByUser = false;
    QString FCameFrom; // the folder (or drive root) shown before going up, to select
    static QString CameFrom(const QString &from, const QString &to);
    void SelectCameFrom();
    std::unique_ptr<TIoChannel> FIo;
    bool FListing = false;    // the shown folder's rows are awaited
    bool FRefreshing = false; // a new reading of the shown folder is awaited
    int FPassesPending = 0;   // passes asked for and not yet arrived
    QElapsedTimer FRefreshTook;
};
