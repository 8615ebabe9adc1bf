// The file-list window of the main window.
#include "app/infotextform.h"
#include "app/mainunit.h"
#include "explorer/filelistview.h"
#include "explorer/globalparams.h"

void TMainWindow::ShowFileListForm()
{
    if (!TextInfoWin)
        TextInfoWin = new TTextInfoWin(FServices.Dialogs, this);
    // Only a hidden window can be shown modally.
    TextInfoWin->setVisible(false);
    QStringList captions;
    for (int i = 0; i < ExpListView->ItemCount(); ++i)
        captions << ExpListView->ItemCaption(i);
    TextInfoWin->FillFileList(GlobalParams.gSelectedPathW, captions);
    TextInfoWin->exec();
}

void TMainWindow::MenuItem1Click()
{
    ShowFileListForm();
}

void TMainWindow::PopupMenuItem_ListView_ShowFileListClick()
{
    ShowFileListForm();
}
