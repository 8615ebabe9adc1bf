#pragma once
// Which viewer previews a file and what a double click does, by extension.

#include <QString>

// The extension of a path: from the last "." after the last path delimiter or
// drive colon, dot included, upper-cased; empty when there is none.
QString UpperFileExt(const QString &path);

enum class TPreviewKind { Memo, Clear, Image, Wave, Hex };

// The first matching row of the preview table.
TPreviewKind PreviewKindFor(const QString &upperExt);
// Whether the list's height is first set to a third of the tree's.
bool PreviewAdjustsListHeight(TPreviewKind kind);

enum class TDoubleClickAction { Play, OpenDocument, AskAndStart, Nothing };
TDoubleClickAction DoubleClickActionFor(const QString &upperExt);
