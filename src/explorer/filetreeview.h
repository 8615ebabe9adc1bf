#pragma once
// The folder tree: "Computer", its drives, and below them folders read from
// disk each time their parent expands. Its selection decides which folder the
// file list shows.

#include "platform/services.h"

#include <QTreeWidget>

class TFileListView;
class TXplorerImageList;

class TFileTreeView : public QTreeWidget
{
    Q_OBJECT
public:
    TFileTreeView(const TServices &services, QWidget *owner);
    ~TFileTreeView() override;

    void SetFileListView(TFileListView *aValue) { FFileListView = aValue; }
    TFileListView *FileListView() const { return FFileListView; }

    void ExpandTree(const QString &aPath);
    QString GetFullPathNameFromNode(QTreeWidgetItem *node) const;
    void AddSubfolders(const QString &aPath, QTreeWidgetItem *node);
    void TreeViewExpanding(QTreeWidgetItem *node);
    // The file list's double click on a folder entry: select its node.
    void FollowListFolder(TFileListView *list, const QString &caption);

    QTreeWidgetItem *TopItem() const { return topLevelItem(0); }
    QTreeWidgetItem *Selected() const;
    void SetSelected(QTreeWidgetItem *node);
    // Whether labels may be edited (not while the root is selected).
    bool IsReadOnly() const { return FReadOnly; }
    bool HasChildrenFlag(QTreeWidgetItem *node) const;
    QTreeWidgetItem *FindChild(QTreeWidgetItem *parent, const QString &text) const;

    TXplorerImageList *SmallImagesList = nullptr;

protected:
    virtual void ChildHandlesCreated();
    virtual void DoSelectionChanged();
    QTreeWidgetItem *LastSelectedNode = nullptr;

private:
    void InitTreeNew();
    void SetIcon(QTreeWidgetItem *node, int icon);
    void SetReadOnly(bool readOnly);
    void ExpandNode(QTreeWidgetItem *node);

    TServices FServices;
    TFileListView *FFileListView = nullptr;
    bool FProtectTreeViewExpanding = false;
    bool FReadOnly = true;
    bool FHandlesCreated = false;
};
