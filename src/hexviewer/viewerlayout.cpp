/*
 * Works out rows, columns and pixel places from the view's size and font cell. SetView, SetMode,
 * SetMaxLength and SetFileSize supply the values the other methods use, so they have to be current
 * before a result is asked for. Questions about points and positions go to FLines, which answers
 * for the lines stored there.
 */
#include "hexviewer/viewerlayout.h"

#include <algorithm>

void TViewerLayout::SetView(int clientWidth, int clientHeight, int cellWidth, int fontHeight)
{
    FClientWidth = clientWidth;
    FClientHeight = clientHeight;
    FCellWidth = cellWidth;
    FFontHeight = fontHeight;
}

void TViewerLayout::SetTextWidth(int value, int maxLength)
{
    // The inner max keeps the upper bound from falling below the lower one, for which std::clamp
    // is undefined.
    FTextWidth = std::clamp(value, cMinLength, std::max(cMinLength, maxLength));
}

void TViewerLayout::SetTextWidthHex(int value, int maxLength)
{
    value = std::clamp(value, cMinLength, std::max(cMinLength, maxLength));
    // Rounds down to whole groups of four: 18 becomes 16. A value of 3 would become 0 and is
    // raised to cMinLength.
    FTextWidthHex = std::max(value / 4 * 4, cMinLength);
}

int TViewerLayout::LinesNum() const
{
    // Four pixels are kept off the height: 604 pixels with 20-pixel lines give 30 rows.
    return std::clamp((FClientHeight - 4) / std::max(1, FFontHeight), 0, cMaxLines);
}

qint64 TViewerLayout::ColsNum() const
{
    switch (FMode) {
    case vbmodeBinary:
        return FTextWidth;
    case vbmodeHex:
        return FTextWidthHex;
    default:
        return 10 * Sizes[FMode];
    }
}

int TViewerLayout::ColsNumFit() const
{
    return std::clamp((FClientWidth - 4) / std::max(1, FCellWidth), cMinLength, std::max(cMinLength, FMaxLength));
}

int TViewerLayout::ColsNumHexFit() const
{
    // A byte takes four cells, three among the digits and one in the text column. With 8 offset
    // digits and 77 cells, (77 - 13) / 4 = 16 bytes.
    return std::clamp((ColsNumFit() - (FHexOffsetLen + 1 + 4)) / 4, cMinLength, std::max(cMinLength, FMaxLength));
}

qint64 TViewerLayout::RowStart(qint64 pos) const
{
    const qint64 cols = ColsNum();
    return pos / cols * cols;
}

qint64 TViewerLayout::PosMax(qint64 fileSize) const
{
    const qint64 cols = ColsNum();
    qint64 r = fileSize / cols * cols;
    // A file that ends on a row boundary has no row starting at its end. With 16 columns and 3
    // lines, 96 bytes give 80 - 32 = 48, and 100 bytes give 96 - 32 = 64.
    if (r == fileSize)
        r -= cols;
    r -= qint64(LinesNum() - 1) * cols;
    return std::max<qint64>(r, 0);
}

int TViewerLayout::HexByteX(int byteIndex) const
{
    // Offset digits, ":", two blank cells; one more blank before the second half.
    const int gap = byteIndex >= FTextWidthHex / 2 ? 1 : 0;
    // With 8 offset digits and 16 bytes, byte 0 stands at cell 11 and byte 8 at cell 36.
    return cPositionX0 + FCellWidth * (FHexOffsetLen + 3 + 3 * byteIndex + gap);
}

int TViewerLayout::HexBackX() const
{
    return cPositionX0 + FCellWidth * (FHexOffsetLen + 2);
}

int TViewerLayout::HexBackWidth() const
{
    // For 16 bytes this is 50 cells, so a background from cell 10 ends at cell 60, where the last
    // separator stands.
    return FCellWidth * (3 * FTextWidthHex + 2);
}

int TViewerLayout::HexTextX() const
{
    return FCellWidth * HexTextCell() + cPositionX0;
}

std::array<int, 3> TViewerLayout::HexSeparatorsX() const
{
    // For 8 offset digits and 16 bytes the lines stand at cells 10, 35 and 60: before the digits,
    // in the gap between the halves, and just before the text at cell 61.
    return {FCellWidth * (FHexOffsetLen + 2) + cPositionX0,
            FCellWidth * (FHexOffsetLen + 3 + 3 * (FTextWidthHex / 2)) + cPositionX0,
            FCellWidth * (FHexOffsetLen + 4 + 3 * FTextWidthHex) + cPositionX0};
}

TScrollInfo TViewerLayout::VScroll(qint64 fileSize, qint64 viewPos, qint64 pageSize, bool fileOk) const
{
    return VScrollInfo(fileSize, ColsNum(), viewPos, pageSize, fileOk);
}

qint64 TViewerLayout::ThumbToPos(qint64 fileSize, int thumb) const
{
    // Must use the same ColsNum() as VScroll, or a thumb step would stand for another position
    // than the one shown.
    return VScrollThumbToPos(fileSize, ColsNum(), thumb);
}

qint64 TViewerLayout::PositionAt(const TTextMeasure &m, int x, int y, int tabSize, bool ansiDecode) const
{
    return FLines.GetPosFromCoord(m, x, y, tabSize, ansiDecode);
}

bool TViewerLayout::PointOf(const TTextMeasure &m, qint64 pos, int tabSize, bool ansiDecode, int &x, int &y) const
{
    return FLines.GetCoordFromPos(m, pos, tabSize, ansiDecode, x, y);
}

int TViewerLayout::LinesWidth(const TTextMeasure &m, int tabSize, bool ansiDecode) const
{
    return FLines.GetScreenWidth(m, tabSize, ansiDecode);
}
