// Handling of the explorer's notifications: traces, preview and double clicks.
#include "app/mainunit.h"

#include "app/morestr.h"
#include "app/previewdispatch.h"
#include "app/systemutils.h"
#include "explorer/explorerconst.h"
#include "explorer/filelistview.h"
#include "explorer/filetreeview.h"
#include "explorer/globalparams.h"
#include "platform/dialogs.h"
#include "platform/documents.h"
#include "platform/volumes.h"

// Runs the window's reaction to each explorer message that DispatchNotification passes on. The
// handlers take no arguments: they read paths from GlobalParams, so they act on what it holds when
// the event is delivered. All but the drive invalidation first write the message name and path to
// the trace box. A file's upper-cased extension then picks the preview on selection, or the action
// on a double click.
void TMainWindow::MSG_TREEVIEW_SELECTIONCHANGED()
{
    SetTrace(QStringLiteral("TV_SELECTION_CHANGED - ") + GlobalParams.gExpandedPathW);
}

void TMainWindow::MSG_TREEVIEW_SELECTNODE()
{
    SetTrace(QStringLiteral("TV_SELECTNODE - ") + GlobalParams.gSelectedPathW);
}

void TMainWindow::MSG_TREEVIEW_EXPAND()
{
    SetTrace(QStringLiteral("TV_EXPANDNODE - ") + GlobalParams.gExpandedPathW);
}

void TMainWindow::MSG_LISTVIEW_FILESELECTED()
{
    const QString fileName = GlobalParams.gFullFileNameW;
    SetTrace(QStringLiteral("FLV_FILE_SELECTED - ") + fileName);
    // Selecting the same file again refreshes only the trace and leaves the preview alone. The
    // window's constructor clears the old name.
    if (fileName == GlobalParams.gOldFileNameW)
        return;
    // Remembered before the preview is built: a failed preview is not retried.
    GlobalParams.gOldFileNameW = fileName;
    const QString ext = UpperFileExt(fileName);

    if (LeftStr(fileName, 8) == ROOT_NODE) {
        // One past the first colon, or 0 without one. With the colon at index 10, p is 11 and the
        // root is built from the end of those 11 characters. The preview still follows the
        // message.
        const qsizetype p = fileName.indexOf(QLatin1Char(':')) + 1;
        const QString root = QString::fromUtf8(RightStr(fileName.left(p).toUtf8(), 2)) + QLatin1Char('\\');
        FServices.Dialogs->ShowMessage(QStringLiteral("GlobalParams.gFullFileNameW\r") + fileName
                                       + QStringLiteral("\r\rRootStr = ") + root + QStringLiteral("\r\rPosition = ")
                                       + QString::number(p));
    }

    const TPreviewKind kind = PreviewKindFor(ext);
    // The list gets a third of the tree's height, but never less than its own minimum: a tree 600
    // high gives 200.
    if (PreviewAdjustsListHeight(kind) && ExpListView && ExpTreeView)
        ExpListView->resize(ExpListView->width(), std::max(ExpListView->minimumHeight(), ExpTreeView->height() / 3));
    switch (kind) {
    case TPreviewKind::Memo:
        LoadIntoMemo(fileName);
        break;
    case TPreviewKind::Clear:
        ClearViewer();
        break;
    case TPreviewKind::Image:
        LoadIntoImage(fileName);
        break;
    case TPreviewKind::Wave:
        LoadIntoWavePanel(fileName);
        break;
    case TPreviewKind::Hex:
        LoadIntoHexView(fileName);
        break;
    }
}

void TMainWindow::MSG_LISTVIEW_FILEDOUBLECLICKED()
{
    const QString fileName = GlobalParams.gFullFileNameW;
    SetTrace(QStringLiteral("FLV_FILE_DOUBLECLICKED - ") + fileName);
    switch (DoubleClickActionFor(UpperFileExt(fileName))) {
    case TDoubleClickAction::Play:
        PlayAudioFile();
        break;
    case TDoubleClickAction::OpenDocument:
        (void)FServices.Documents->OpenDocument(FServices.Volumes->ToNative(fileName)); // a failure is ignored
        break;
    case TDoubleClickAction::AskAndStart:
        // Any answer but Yes starts nothing, and the result of a start is dropped.
        if (FServices.Dialogs->MessageDlg(ASK_IF_EXECUTE_PROGRAM + QStringLiteral("\r\r") + GlobalParams.gSelectedNodeTextW,
                                          TMsgDlgType::mtWarning, mbYes | mbNo)
            == mrYes)
            (void)StartProgram(FServices, FServices.Volumes->ToNative(fileName), DONT_WAIT_ON_TERMINATE);
        break;
    case TDoubleClickAction::Nothing:
        break;
    }
}

void TMainWindow::MSG_LISTVIEW_UPDATE()
{
    SetTrace(QStringLiteral("FLV_UPDATELIST - ") + GlobalParams.gSelectedPathW);
}

// The message ends here without effect, so the trace keeps its last text.
void TMainWindow::MSG_LISTVIEW_INVALIDATEDRIVE()
{
}
