#pragma once
// The folder tree: "Computer", its drives, and below them folders read from
// disk each time their parent expands. Its selection decides which folder the
// file list shows: it says so through signals that the main window connects to
// the list, and is told in turn which folder the list shows.

#include "platform/ioservice.h"
#include "platform/services.h"

#include <QHash>
#include <QMultiHash>
#include <QSet>
#include <QPersistentModelIndex>
#include <QTreeWidget>

#include <functional>

class QTimer;
class TFolderWatcher;
class TXplorerImageList;

class TFileTreeView : public QTreeWidget
{
    Q_OBJECT
public:
    TFileTreeView(const TServices &services, QWidget *owner);
    ~TFileTreeView() override;

    // The folder the file list shows, as it tells it ("Computer" for the drives).
    void SetListedFolder(const QString &path) { FListedFolder = path; }
    QString ListedFolder() const { return FListedFolder; }

    // Opens the nodes on the way to a folder path and puts the focus mark on
    // the deepest one found; then runs then. Where a node had to be opened,
    // the walk goes on once its folders were read, from the event loop, so
    // the walk may end after this returns; ExpandingTree() tells.
    void ExpandTree(const QString &aPath, std::function<void()> then = {});
    bool ExpandingTree() const { return FExpandPending > 0; }
    QString GetFullPathNameFromNode(QTreeWidgetItem *node) const;
    void AddSubfolders(const QString &aPath, QTreeWidgetItem *node);
    void TreeViewExpanding(QTreeWidgetItem *node);
    // The file list's double click on a folder entry of the listed folder:
    // selects its node. Returns the path of the node selected before.
    QString FollowListFolder(const QString &caption);
    // The node of a folder path, expanding the nodes on the way when asked
    // to; none when a component has no node (also one whose parent's folders
    // are still being read).
    QTreeWidgetItem *NodeOfPath(const QString &path, bool expand);
    // The node of a folder path, each node on the way opened and its folders
    // read first. then gets the deepest node found on the way (none when not
    // even the drive is there) and whether it is the path's own.
    void OpenNodeOfPath(const QString &path, std::function<void(QTreeWidgetItem *, bool)> then);
    // Selects the parent of a folder's node ("Computer" for a drive).
    void SelectParentOf(const QString &folder);
    // Reads the sub-folders of an expanded folder's node again, keeping the
    // nodes that are still there as they are.
    void RefreshNodeOf(const QString &folder);
    // Brings the drive nodes in line with the volumes now mounted.
    void UpdateDriveNodes();
    // Brings the drive nodes' names and buttons in line with what their
    // volumes last told (figures, not answering).
    void UpdateDriveInfo();
    TFolderWatcher *Watcher() const { return FWatcher; }
    // Whether folders whose names begin with "." are shown; open folders
    // are read again when this changes.
    void SetShowHidden(bool show);
    bool ShowHidden() const { return FShowHidden; }

    QTreeWidgetItem *TopItem() const { return topLevelItem(0); }
    QTreeWidgetItem *Selected() const;
    void SetSelected(QTreeWidgetItem *node);
    // Labels are never edited: they are the names the paths are built of.
    bool IsReadOnly() const { return true; }
    bool HasChildrenFlag(QTreeWidgetItem *node) const;
    // Folders are read away from this thread: an opened node fills in when
    // its folder's answer arrives (its button stays meanwhile).
    bool ReadingFolders() const { return !FReading.isEmpty(); }
    bool IsReading(QTreeWidgetItem *node) const;
    // Whether some folder nodes still wait for the answer to whether they
    // hold folders; their buttons stay until it comes. They are asked
    // cProbeAtOnce at a time, so that the reads of a folder the user opens
    // meanwhile do not wait for all of them.
    bool SubfolderProbesPending() const { return FProbesInFlight > 0; }
    static constexpr int cProbeAtOnce = 256;
    QTreeWidgetItem *FindChild(QTreeWidgetItem *parent, const QString &text) const;

    TXplorerImageList *SmallImagesList = nullptr;

Q_SIGNALS:
    // The selection changed to this folder ("Computer" for the root): the
    // list is to show it. Emitted before the notification is posted.
    void FolderSelected(const QString &path);
    // The root node expands: the list appends a row for each drive.
    void RootExpanding();
    // What the list shows changed on disk (a drive came or went, F5).
    void ListRefreshWanted();

protected:
    virtual void ChildHandlesCreated();
    virtual void DoSelectionChanged();
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void initViewItemOption(QStyleOptionViewItem *option) const override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    QTreeWidgetItem *LastSelectedNode = nullptr;

private:
    // The steps of ExpandTree after each return to the event loop.
    // Each walk has its number; one that ends after a later one did is
    // dropped.
    void ExpandTreeAtDrive(const QStringList &s, const QString &aPath, quint64 walk, std::function<void()> then);
    void ExpandTreeBelow(const QPersistentModelIndex &at, const QStringList &s, quint64 walk,
                         const std::function<void()> &then);
    void OpenNodeBelow(const QStringList &parts, qsizetype depth, std::function<void(QTreeWidgetItem *, bool)> then);
    void SelectListFolderChild(QTreeWidgetItem *parent, const QString &caption, const QString &listFolder,
                               const QString &previousText);
    // Runs step from the event loop, once node's folder has been read.
    void ContinueExpandTree(QTreeWidgetItem *node, std::function<void()> step);
    void InitTreeNew();
    void SetIcon(QTreeWidgetItem *node, int icon);
    void ExpandNode(QTreeWidgetItem *node);
    QTreeWidgetItem *MakeDriveNode(QChar letter, QTreeWidgetItem *before);
    QTreeWidgetItem *DriveNode(QChar letter) const;
    QString DriveText(QChar letter) const;
    // Gives a drive node its button: kept while it is asked whether it holds
    // folders, taken when the answer is no.
    void ProbeDrive(QTreeWidgetItem *node, QChar letter);
    QTreeWidgetItem *NewFolderNode(const QString &name, quint32 mode, QHash<QString, int> &iconOfType);

    struct TSubfolder {
        QString Name; // native
        quint32 Mode = 0;
    };
    struct TFolderRead {
        std::vector<TSubfolder> Folders; // in name order
        int Watch = -1;                  // the folder's watch, added before it was read
    };
    // Reads the sub-folders of the node of path (as GetFullPathNameFromNode
    // gives it) on a worker of the folder's volume, and hands them to
    // FolderRead. A newer read of the same folder drops an older one's answer.
    void ReadFolder(const QString &path, const QString &native);
    void FolderRead(const QString &path, const QString &native, quint64 serial, TFolderRead read);
    void FillNode(QTreeWidgetItem *node, const QString &native, const TFolderRead &read);
    void MergeNode(QTreeWidgetItem *node, const QString &native, const TFolderRead &read);
    void RemoveChildAt(QTreeWidgetItem *node, int at);
    void MergeSubfolders(QTreeWidgetItem *node);
    QString NativeFolderOf(const QString &path) const;

    // Whether folders hold folders, asked of each folder's own volume.
    struct TProbe {
        QString Text;   // the child's node text
        QString Native; // the folder asked
    };
    void Probe(const QString &parentPath, QList<TProbe> probes);
    void ProbeAnswered(const QString &parentPath, const QList<TProbe> &probes, const QList<bool> &holds);
    QTreeWidgetItem *ChildOfText(QTreeWidgetItem *parent, const QString &text) const;

    void WatchNode(QTreeWidgetItem *node, const QString &native, int wd);
    void UnwatchBelow(const QString &path);
    void FolderChanged(const QString &nativeDir);

    TServices FServices;
    QString FListedFolder;
    bool FProtectTreeViewExpanding = false;
    bool FHandlesCreated = false;
    // The node the program selected last, kept wholly in view (sideways too)
    // as the view's size and rows settle, until the user scrolls or clicks.
    void RevealLater();
    void Reveal();
    void FitColumn();
    void StopRevealing() { FReveal = QPersistentModelIndex(); }
    QPersistentModelIndex FReveal;
    bool FRevealPosted = false;
    bool FShowHidden = false;
    int FExpandPending = 0; // steps of walks still to run
    quint64 FWalks = 0;
    quint64 FLastWalkEnded = 0;
    TFolderWatcher *FWatcher;
    QMultiHash<QString, QString> FWatched; // native folder -> path of its node
    TIoChannel FIo;
    quint64 FReadSerial = 0;
    QHash<QString, quint64> FReading;                       // node path -> its read in flight
    QHash<QString, QList<std::function<void()>>> FAfterRead; // steps waiting for a node's read
    int FProbesInFlight = 0;
    // Per parent path: bumped when its children are made anew, which ends
    // the asking for the children that went.
    QHash<QString, quint64> FProbeRounds;
};
