#pragma once
// Constants shared by the explorer controls and the main window.

#include <QString>

inline const QString ROOT_NODE = QStringLiteral("Computer");

inline const QString LISTVIEW_NAME = QStringLiteral("Name");
inline const QString LISTVIEW_SIZE = QStringLiteral("Size");
inline const QString LISTVIEW_TYPE = QStringLiteral("Type");
inline const QString LISTVIEW_MODIFIED_DATETIME = QStringLiteral("Modified");
inline const QString LISTVIEW_ATTRIBUTES = QStringLiteral("Attributes");

inline const QString ASK_IF_EXECUTE_PROGRAM = QStringLiteral("Do You want to execute this program:");

// Object types of list entries (sub-text 5 of an entry).
inline const QString OBJECT_TYPE_DRIVE = QStringLiteral("drv");
inline const QString OBJECT_TYPE_DIR = QStringLiteral("dir");
inline const QString OBJECT_TYPE_FILE = QStringLiteral("file");

constexpr int TV_GOTO_CHILD = 0;
constexpr int TV_GOTO_PARENT = 1;
constexpr int LM_ANYTHING = 2024;

// Notification numbers: the tree's block, then the file list's block.
constexpr int TV_SELECTION_CHANGED = 1224;
constexpr int TV_SELECTNODE = 1225;
constexpr int TV_EXPANDNODE = 1226;

constexpr int FLV_GOTO_SUBDIR = 1324;
constexpr int FLV_FILE_SELECTED = 1325;
constexpr int FLV_FILE_DOUBLECLICKED = 1326;
constexpr int FLV_UPDATELIST = 1327;
constexpr int FLV_INVALIDATEDRIVE = 1328;
