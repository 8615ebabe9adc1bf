#pragma once
// The one shared record of explorer state. The explorer controls write it
// before they post a notification; the main window reads it when it handles
// the notification. Touched only on the user-interface thread.

#include <QString>

struct TGlobalParams {
    QString gSelectedPathW;     // the folder the file list shows, or "Computer"
    QString gExpandedPathW;     // the tree node most recently expanded
    QString gFullFileNameW;     // the file entry most recently selected in the list
    QString gOldFileNameW;      // the file last handed to the preview (main window only)
    QString gSelectedNodeTextW; // caption after a double click in the list
};

extern TGlobalParams GlobalParams;
