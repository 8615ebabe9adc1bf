/*
 * Keeps a selected range and turns presses, double clicks and drags into ranges for the caller to
 * apply. Press and DoubleClick only update click state and return an answer; the stored range
 * changes through Set and Reset. A double click marks the next press as arming the line, and a
 * press soon after that completes it. Release ends a drag but keeps the shift anchor, so a later
 * shift-click still extends from it.
 */
#include "hexviewer/viewerselection.h"

#include <algorithm>
#include <cstdlib>

namespace {

// What ends a word: space, the ASCII punctuation but the underscore, DEL, CR, LF and tab.
bool IsWordSeparator(char16_t c)
{
    // The gap at 0x5F keeps the underscore inside words, and everything above 0x7F counts as a
    // word character.
    return (c >= 0x20 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x5E) || c == 0x60 ||
           (c >= 0x7B && c <= 0x7F) || c == 0x0D || c == 0x0A || c == 0x09;
}

bool IsLineSeparator(char16_t c)
{
    return c == 0x0D || c == 0x0A;
}

// The farthest position from `pos` in a direction before a separator.
qint64 PosBefore(const TViewerSource &source, qint64 pos, THexViewerDirection dir, bool wordOnly)
{
    qint64 r = source.NormalizedPos(pos);
    qint64 p = r;
    // The step limit bounds the walk when no separator turns up.
    for (int i = 0; i < source.MaxLength(); ++i) {
        source.NextPos(p, dir);
        if (source.PosBad(p))
            break;
        const char16_t c = source.GetChar(p);
        if (wordOnly ? IsWordSeparator(c) : IsLineSeparator(c))
            break;
        // Advances only past an accepted character, so the result never lands on a separator or a
        // bad position.
        r = p;
    }
    return r;
}

} // namespace

bool TViewerSelection::Set(const TViewerSource &source, qint64 start, qint64 length, bool &changed)
{
    changed = false;
    if (start < 0 || start > source.PosLast() || length < 0)
        return false;
    changed = start != FStart || length != FLength;
    if (changed) {
        FStart = source.NormalizedPos(start);
        FLength = source.NormalizedPos(length);
        // Cuts the range at the end of the last character: with one-byte characters, last position
        // 99 and start 90, a length of 20 becomes 10.
        FLength = std::min(FLength, source.PosLast() - FStart + source.CharSize());
    }
    return true;
}

void TViewerSelection::Reset()
{
    *this = TViewerSelection();
}

bool TViewerSelection::Around(const TViewerSource &source, qint64 pos, bool wordOnly, qint64 &start, qint64 &length)
{
    if (source.PosBad(source.NormalizedPos(pos)))
        return false;
    start = PosBefore(source, pos, vdirUp, wordOnly);
    const qint64 end = PosBefore(source, pos, vdirDown, wordOnly);
    // `end` is where the last character begins, so its size is added: one-byte characters 10 to 14
    // give 5.
    length = end - start + source.CharSize();
    return true;
}

TViewerSelection::TPress TViewerSelection::Press(qint64 pos, bool shift, qint64 now, int doubleClickMs, int charSize)
{
    TPress press;
    // Returns before any click state changes, so repeated shift-clicks share one anchor: anchor 40
    // and position 25 give start 25, length 15.
    if (shift) {
        press.Action = TPressAction::Extend;
        press.Start = std::max<qint64>(0, std::min(FMouseStartShift, pos));
        press.Length = std::abs(pos - FMouseStartShift);
        return press;
    }
    FLineSelected = false;
    if (FMouseTriClick && now - FMouseTriTime <= doubleClickMs) {
        FLineSelected = true;
        FMouseTriClick = false;
        FMouseTriTime = 0;
        press.Action = TPressAction::SelectLine;
        // Must be read before it is overwritten below; it still belongs to the arming press.
        press.LinePos = FMouseStartDbl;
    } else if (FMouseDblClick) {
        FMouseTriClick = true;
        FMouseTriTime = now;
        press.Action = TPressAction::ArmLine;
    } else {
        FMouseTriClick = false;
        press.Action = TPressAction::SelectNone;
    }
    FMouseDown = true;
    FMouseStart = pos;
    FMouseStartShift = pos;
    FMouseStartDbl = pos - charSize;
    FMouseDblClick = false;
    return press;
}

qint64 TViewerSelection::DoubleClick()
{
    if (FMouseStartDbl < 0)
        return -1;
    FMouseDblClick = true;
    FMouseTriClick = false;
    FMouseTriTime = 0;
    return FMouseStartDbl;
}

bool TViewerSelection::DragTo(qint64 pos, qint64 &start, qint64 &length) const
{
    if (FMouseStart < 0 || pos < 0)
        return false;
    start = std::min(FMouseStart, pos);
    // The far end is excluded: dragging from 10 to 14 gives length 4.
    length = std::max(FMouseStart, pos) - start;
    return true;
}

void TViewerSelection::Release()
{
    FMouseDown = false;
    FMouseStart = -1;
}

TViewerSelection::TDragZone TViewerSelection::Zone(int y, int clientHeight)
{
    if (!FMouseDown)
        return TDragZone::NotDragging;
    if (y < 0) {
        FScrollUp = true;
        return TDragZone::Above;
    }
    if (y > clientHeight) {
        FScrollUp = false;
        return TDragZone::Below;
    }
    // FScrollUp keeps its last direction here; y equal to clientHeight is still inside.
    return TDragZone::Inside;
}
