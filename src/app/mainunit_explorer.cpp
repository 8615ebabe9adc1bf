// The folder tree and the file list inside the main window.
#include "app/alignpanel.h"
#include "app/appexception.h"
#include "app/mainunit.h"
#include "explorer/filelistview.h"
#include "explorer/filetreeview.h"
#include "platform/desktop.h"

#include <QAction>
#include <QCursor>
#include <QEvent>
#include <QMenu>

namespace
{

constexpr int cTreeMinWidth = 50;
constexpr int cListMinHeight = 60;
constexpr int cListHeight = 320;
constexpr int cSplitterWidth = 4;
constexpr int cListGap = 30;
constexpr int cWideDesktop = 1536;
constexpr int cWideTreeExtra = 100;
constexpr int cScreenHeightTaken = 160;

// The main panel gets its final height from the window's layout after the
// window's own resize event, so the list is fitted again when it changes.
class TPanelResizeWatcher : public QObject
{
public:
    TPanelResizeWatcher(TMainWindow *window, QObject *parent) : QObject(parent), FWindow(window) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Resize)
            FWindow->FormResize();
        return QObject::eventFilter(watched, event);
    }

private:
    TMainWindow *FWindow;
};

} // namespace

void TMainWindow::CreateExplorerControls()
{
    const int clientWidth = MainWindow ? MainWindow->width() : width();

    ExpTreeView = new TFileTreeView(FServices, MainPanel);
    ExpTreeView->setMinimumWidth(cTreeMinWidth);
    ExpTreeView->resize(clientWidth / 3, ExpTreeView->height());
    MainPanel->SetAlign(ExpTreeView, TAlign::alLeft);

    VerticalSplitter = new TSplitterBar(MainPanel);
    VerticalSplitter->SetMinSize(clientWidth / 8);
    VerticalSplitter->resize(cSplitterWidth, VerticalSplitter->height());
    VerticalSplitter->setCursor(Qt::SplitHCursor);
    VerticalSplitter->setAccessibleName(QStringLiteral("Splitter between folders and files"));
    MainPanel->SetAlign(VerticalSplitter, TAlign::alLeft);

    FilePanel = new TAlignPanel(MainPanel);
    FilePanel->setObjectName(QStringLiteral("FilePanel"));
    FilePanel->setAccessibleName(QStringLiteral("File panel"));
    MainPanel->SetAlign(FilePanel, TAlign::alClient);

    ExpListView = new TFileListView(FServices, FilePanel);
    ExpListView->setMinimumHeight(cListMinHeight);
    ExpListView->resize(ExpListView->width(), cListHeight);
    FilePanel->SetAlign(ExpListView, TAlign::alTop);

    LinkExplorerControls();

    connect(ExpListView, &TFileListView::MouseDown, this,
            [this](Qt::MouseButton button, Qt::KeyboardModifiers, const QPoint &pos) {
                if (button == Qt::RightButton)
                    FileListViewMouseDown(pos);
            });
    connect(ExpListView, &TFileListView::KeyboardMenuWanted, this, [this](const QPoint &globalPos) {
        PopupMenuListView->popup(globalPos);
        // Opened from the keyboard, it is used from the keyboard: Enter runs the first item.
        if (!PopupMenuListView->actions().isEmpty())
            PopupMenuListView->setActiveAction(PopupMenuListView->actions().first());
    });

    // Dot files, hidden at start, shown and hidden again with Ctrl+H for as
    // long as the window lives.
    ActionShowHidden = new QAction(QStringLiteral("Show Hidden Files"), this);
    ActionShowHidden->setCheckable(true);
    ActionShowHidden->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    ActionShowHidden->setShortcutContext(Qt::WindowShortcut);
    addAction(ActionShowHidden);
    connect(ActionShowHidden, &QAction::triggered, this, Guarded([this] {
                const bool show = ActionShowHidden->isChecked();
                // The tree first: when the folder shown goes, the tree moves the list.
                ExpTreeView->SetShowHidden(show);
                ExpListView->SetShowHidden(show);
            }));

    QFont font(QStringLiteral("Segoe UI"));
    font.setPointSize(9);
    font.setBold(false);
    ExpTreeView->setFont(font);
    ExpListView->setFont(font);

    MainPanel->installEventFilter(new TPanelResizeWatcher(this, this));
}

void TMainWindow::LinkExplorerControls()
{
    // The two controls know nothing of each other; every way one of them
    // moves the other runs through here.
    TFileTreeView *tree = ExpTreeView;
    TFileListView *list = ExpListView;
    connect(tree, &TFileTreeView::FolderSelected, list, &TFileListView::ListSetRootDirectory);
    connect(tree, &TFileTreeView::RootExpanding, list, &TFileListView::AddTopLevelDrives);
    connect(tree, &TFileTreeView::ListRefreshWanted, list, &TFileListView::Refresh);
    connect(list, &TFileListView::RootDirectoryChanged, tree, &TFileTreeView::SetListedFolder);
    connect(list, &TFileListView::FolderEntered, tree,
            [tree, list](const QString &caption) { list->SetLastSelectedNode(tree->FollowListFolder(caption)); });
    connect(list, &TFileListView::ParentFolderWanted, tree,
            [tree, list] { tree->SelectParentOf(list->RootDirectory()); });
    connect(list, &TFileListView::RefreshWanted, tree, [tree, list] { tree->RefreshNodeOf(list->RootDirectory()); });
}

void TMainWindow::PlaceExplorerControls()
{
    if (FServices.Desktop->DesktopRect().width() > cWideDesktop)
        ExpTreeView->resize(ExpTreeView->width() + cWideTreeExtra, ExpTreeView->height());
    ExpListView->resize(ExpListView->width(), FServices.Desktop->PrimaryScreenRect().height() - cScreenHeightTaken);
    FormResize();
}

void TMainWindow::FormResize()
{
    // Until the window is shown, the panel's height is not the laid-out one.
    if (!MainPanel || !ExpListView || !isVisible())
        return;
    // Only ever smaller: the list keeps the height the user gave it otherwise.
    const int room = MainPanel->height() - cListGap;
    if (room < ExpListView->height())
        ExpListView->resize(ExpListView->width(), room);
}

void TMainWindow::FileListViewMouseDown(const QPoint &)
{
    // Also over empty space, where there is no entry to act on.
    PopupMenuListView->popup(QCursor::pos());
}
