#pragma once
// The folder tree: "Computer", its drives, and below them folders read from
// disk each time their parent expands. Its selection decides which folder the
// file list shows: it says so through signals that the main window connects to
// the list, and is told in turn which folder the list shows.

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
    // the event loop runs before the walk goes on, so the walk may end after
    // this returns; ExpandingTree() tells.
    void ExpandTree(const QString &aPath, std::function<void()> then = {});
    bool ExpandingTree() const { return FExpandPending > 0; }
    QString GetFullPathNameFromNode(QTreeWidgetItem *node) const;
    void AddSubfolders(const QString &aPath, QTreeWidgetItem *node);
    void TreeViewExpanding(QTreeWidgetItem *node);
    // The file list's double click on a folder entry of the listed folder:
    // selects its node. Returns the path of the node selected before.
    QString FollowListFolder(const QString &caption);
    // The node of a folder path, expanding the nodes on the way when asked
    // to; none when a component has no node.
    QTreeWidgetItem *NodeOfPath(const QString &path, bool expand);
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
    // Whether some folder nodes still wait to be asked if they hold folders:
    // of a folder with many sub-folders, the first cProbeAtOnce are asked as
    // it expands, the rest while the event loop is idle.
    bool SubfolderProbesPending() const { return !FProbePending.isEmpty(); }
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
    void initViewItemOption(QStyleOptionViewItem *option) const override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    QTreeWidgetItem *LastSelectedNode = nullptr;

private:
    // The steps of ExpandTree after each return to the event loop.
    void ExpandTreeAtDrive(const QStringList &s, const QString &aPath, std::function<void()> then);
    void ExpandTreeBelow(const QPersistentModelIndex &at, const QStringList &s, const std::function<void()> &then);
    // Runs step from the event loop.
    void ContinueExpandTree(std::function<void()> step);
    void InitTreeNew();
    void SetIcon(QTreeWidgetItem *node, int icon);
    void ExpandNode(QTreeWidgetItem *node);
    QTreeWidgetItem *MakeDriveNode(QChar letter, QTreeWidgetItem *before);
    QTreeWidgetItem *DriveNode(QChar letter) const;
    QString DriveText(QChar letter) const;
    bool DriveHasChildren(QChar letter) const;
    QTreeWidgetItem *NewFolderNode(const QString &native, const QString &name, bool probe = true);
    void ProbePendingChildren();
    QStringList SubfolderNames(const QString &path, QString *native);
    void MergeSubfolders(QTreeWidgetItem *node);
    void WatchNode(QTreeWidgetItem *node);
    void UnwatchBelow(const QString &path);
    void FolderChanged(const QString &nativeDir);

    TServices FServices;
    QString FListedFolder;
    bool FProtectTreeViewExpanding = false;
    bool FHandlesCreated = false;
    bool FShowHidden = false;
    int FExpandPending = 0; // steps of walks still to run
    TFolderWatcher *FWatcher;
    QMultiHash<QString, QString> FWatched; // native folder -> path of its node
    // Sub-folders not yet asked whether they hold folders, by their parent's
    // path. Their buttons change together once all were asked: each change
    // lays out the whole tree again.
    struct TProbeQueue {
        QString Native;                          // the parent folder
        QList<QPair<QString, QString>> Children; // node text, native name
        qsizetype Next = 0;
        QStringList Leaves; // the texts of those without sub-folders
    };
    QHash<QString, TProbeQueue> FProbePending;
    QSet<QChar> FUnreadDrives; // opened while not answering
    void ApplyProbes(const QString &path, const TProbeQueue &queue);
    QTimer *FProbeTimer;
};
