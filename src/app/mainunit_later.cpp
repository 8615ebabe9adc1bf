// Handlers whose work arrives with the preview, launching and file-list
// features; they exist so that the menus and buttons are wired from the start.
#include "app/mainunit.h"

void TMainWindow::MenuItem1Click() {}
void TMainWindow::StartExe() {}
void TMainWindow::PopupMenuItemStartProgramClick() {}
void TMainWindow::PlayAudioFile() {}
void TMainWindow::ActionPlayAllWavFilesExecute() {}
void TMainWindow::ShowFileListForm() {}
void TMainWindow::PopupMenuItem_ListView_ShowFileListClick() {}
