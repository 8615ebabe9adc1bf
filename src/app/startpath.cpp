#include "app/commandline.h"

#include "app/mainunit.h"
#include "explorer/explorerfunctions.h"
#include "explorer/filelistview.h"
#include "explorer/filetreeview.h"
#include "explorer/globalparams.h"
#include "platform/fileio.h"
#include "platform/ioservice.h"
#include "platform/nativepath.h"
#include "platform/volumes.h"

#include <QTreeWidgetItem>

namespace
{

void ShowStartPath(TMainWindow &window, const QString &nativePath, const TFileInfo &info)
{
    if (info.Kind == TFileKind::Missing)
        return;
    const bool isFolder = info.Kind == TFileKind::Directory;
    const QString folder = isFolder ? nativePath : ParentFolder(nativePath);
    const QString fileName = isFolder ? QString() : NativeComponentToExplorer(nativePath.mid(folder.size() + 1));

    QString explorerFolder = window.Services().Volumes->FromNative(folder);
    if (explorerFolder.isEmpty())
        return;
    if (!explorerFolder.endsWith(QLatin1Char('\\')))
        explorerFolder += QLatin1Char('\\');

    TFileTreeView *tree = window.ExpTreeView;
    TFileListView *list = window.ExpListView;
    // Each node on the way is opened once its parent's folders were read.
    tree->OpenNodeOfPath(explorerFolder, [tree, list, explorerFolder, fileName](QTreeWidgetItem *node, bool whole) {
        if (!node)
            return;
        tree->SetSelected(node); // and held in view as the window settles
        // The tree leaves out some folders (hidden ones, "$..."): the list shows them all the same.
        if (!whole) {
            GlobalParams.gSelectedPathW = explorerFolder;
            list->ListSetRootDirectory(explorerFolder);
        }
        if (fileName.isEmpty())
            return;
        const auto reveal = [list, fileName] {
            for (int i = 0; i < list->ItemCount(); ++i) {
                if (list->ItemCaption(i) == fileName) {
                    // In view also after the window has settled its size.
                    list->RevealItem(i);
                    list->setFocus();
                    break;
                }
            }
        };
        if (!list->ListingPending()) {
            reveal();
            return;
        }
        // The folder is still being read: the file is looked for once its rows
        // are there, if the list still shows that folder then.
        QObject::connect(
            list, &TFileListView::ListingArrived, list,
            [list, explorerFolder, reveal] {
                if (IncludeTrailingBackslash(list->RootDirectory()) == explorerFolder)
                    reveal();
            },
            Qt::SingleShotConnection);
    });
}

} // namespace

void OpenAtStartPath(TMainWindow &window, const QString &nativePath)
{
    if (nativePath.isEmpty())
        return;
    // What the path is, a worker of its volume finds out: a volume that
    // does not answer holds up nothing but this.
    window.StartIo().Request<TFileInfo>(
        nativePath, [nativePath](const TIoCancel &) { return StatPath(nativePath); },
        [&window, nativePath](TFileInfo info) { ShowStartPath(window, nativePath, info); });
}
