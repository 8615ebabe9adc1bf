// Handling of the explorer's notifications.
#include "app/mainunit.h"

#include "explorer/globalparams.h"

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
    SetTrace(QStringLiteral("FLV_FILE_SELECTED - ") + GlobalParams.gFullFileNameW);
}

void TMainWindow::MSG_LISTVIEW_FILEDOUBLECLICKED()
{
    SetTrace(QStringLiteral("FLV_FILE_DOUBLECLICKED - ") + GlobalParams.gFullFileNameW);
}

void TMainWindow::MSG_LISTVIEW_UPDATE()
{
    SetTrace(QStringLiteral("FLV_UPDATELIST - ") + GlobalParams.gSelectedPathW);
}

void TMainWindow::MSG_LISTVIEW_INVALIDATEDRIVE()
{
}
