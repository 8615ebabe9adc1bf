#pragma once
// Where things stand in the viewer: lines per screen, bytes per row, the
// width of the offset column, the cells of a hex row, the scroll-bar steps,
// and the lines of the last drawing that turn a point into a file position
// and back. Plain arithmetic over the view's size and font cell; no widget.

#include "hexviewer/strpositions.h"
#include "hexviewer/viewersource.h"
#include "hexviewer/viewerstrproc.h"

#include <array>

class TViewerLayout
{
public:
    // The view: client size in pixels, and the font's cell width (of "0")
    // and line height.
    void SetView(int clientWidth, int clientHeight, int cellWidth, int fontHeight);
    int ClientWidth() const { return FClientWidth; }
    int ClientHeight() const { return FClientHeight; }
    int CellWidth() const { return FCellWidth; }
    int FontHeight() const { return FFontHeight; }

    // The source's mode and longest line, which bound the fitted widths.
    void SetMode(THexViewerMode mode) { FMode = mode; }
    THexViewerMode Mode() const { return FMode; }
    void SetMaxLength(int value) { FMaxLength = value; }

    // Bytes per row in binary and hex mode, kept within [2, the mode's
    // longest line]; hex rows hold whole groups of four.
    int TextWidth() const { return FTextWidth; }
    void SetTextWidth(int value, int maxLength);
    int TextWidthHex() const { return FTextWidthHex; }
    void SetTextWidthHex(int value, int maxLength);

    // Hex digits of the offset column for a source of the given size: 0 for
    // an empty one, else at least 8 and even.
    void SetFileSize(qint64 fileSize) { FHexOffsetLen = ::HexOffsetLen(fileSize); }
    int HexOffsetLen() const { return FHexOffsetLen; }

    int LinesNum() const;
    // Bytes per row; 10 characters in the text modes.
    qint64 ColsNum() const;
    // Widths that fill the view: characters per binary row, bytes per hex row.
    int ColsNumFit() const;
    int ColsNumHexFit() const;
    // The start of the row that holds a position, and the view position of
    // the last page of a source, in the row modes.
    qint64 RowStart(qint64 pos) const;
    qint64 PosMax(qint64 fileSize) const;

    // Pixels of a hex row, from the left edge of the unscrolled layout: the
    // byte cells, the background of the digits, the text column and the
    // three separator lines.
    int HexByteX(int byteIndex) const;
    int HexBackX() const;
    int HexBackWidth() const;
    int HexTextX() const;
    // The text column's cell, counted from the left margin.
    int HexTextCell() const { return FHexOffsetLen + 1 + 4 + 3 * FTextWidthHex; }
    std::array<int, 3> HexSeparatorsX() const;

    // The vertical bar's steps for a view, and the position a step stands for.
    TScrollInfo VScroll(qint64 fileSize, qint64 viewPos, qint64 pageSize, bool fileOk) const;
    qint64 ThumbToPos(qint64 fileSize, int thumb) const;

    // The lines of the last drawing: the file position under a point, the
    // point of a position, the right edge of the widest line.
    TStrPositions &Lines() { return FLines; }
    const TStrPositions &Lines() const { return FLines; }
    qint64 PositionAt(const TTextMeasure &m, int x, int y, int tabSize, bool ansiDecode) const;
    bool PointOf(const TTextMeasure &m, qint64 pos, int tabSize, bool ansiDecode, int &x, int &y) const;
    int LinesWidth(const TTextMeasure &m, int tabSize, bool ansiDecode) const;

private:
    THexViewerMode FMode = vbmodeText;
    int FMaxLength = 0;
    int FClientWidth = 0;
    int FClientHeight = 0;
    int FCellWidth = 1;
    int FFontHeight = 1;
    int FTextWidth = 80;
    int FTextWidthHex = 16;
    int FHexOffsetLen = 8;
    TStrPositions FLines;
};
