#pragma once
// The viewer's selection and the click sequence that makes it. Plain state:
// the control hands it file positions and times and carries out the answer
// (select a word or a line, clear, extend), so every rule here runs without
// a window.

#include "hexviewer/viewersource.h"

class TViewerSelection
{
public:
    qint64 Start() const { return FStart; }
    qint64 Length() const { return FLength; }
    bool Contains(qint64 pos) const { return FLength > 0 && pos >= FStart && pos < FStart + FLength; }

    // Stores a requested range as whole characters that end at the source's
    // last one. False, and nothing stored, for a start outside the source or
    // a negative length; `changed` tells whether the request differs from
    // what was selected.
    bool Set(const TViewerSource &source, qint64 start, qint64 length, bool &changed);
    // No selection and no click in progress, as after opening a file.
    void Reset();

    // The word (wordOnly) or the line around a position, the character at
    // the position itself not tested. False when the position is outside the
    // source or its buffer.
    static bool Around(const TViewerSource &source, qint64 pos, bool wordOnly, qint64 &start, qint64 &length);

    // What a press of the left button asks of the control.
    enum class TPressAction {
        Extend,     // shift-click: select Start/Length; the anchor stays
        SelectLine, // third quick press: the line around LinePos
        ArmLine,    // press after a word selection: the line is armed, the word stays
        SelectNone  // a plain press clears the selection
    };
    struct TPress {
        TPressAction Action = TPressAction::SelectNone;
        qint64 Start = 0;
        qint64 Length = 0;
        qint64 LinePos = -1;
    };
    // A press at a file position (-1 when no line is under the pointer) at
    // the time `now` in milliseconds; a line selection armed at most
    // `doubleClickMs` before completes.
    TPress Press(qint64 pos, bool shift, qint64 now, int doubleClickMs, int charSize);
    // The double click that follows a press: the position whose word is
    // selected, or -1 when there is none.
    qint64 DoubleClick();
    // The range from the press to the pointer while dragging; false when no
    // drag is under way or the pointer is over no line.
    bool DragTo(qint64 pos, qint64 &start, qint64 &length) const;
    void Release();
    bool Dragging() const { return FMouseDown; }
    // The last press completed a line selection: the double click that the
    // window system reports for it must not select a word.
    bool LineSelectedByLastPress() const { return FLineSelected; }

    // Where the pointer is while dragging, against the view's height: above
    // or below it the view scrolls by itself.
    enum class TDragZone { NotDragging, Above, Below, Inside };
    TDragZone Zone(int y, int clientHeight);
    bool ScrollUp() const { return FScrollUp; }

private:
    qint64 FStart = 0;
    qint64 FLength = 0;
    bool FMouseDown = false;
    qint64 FMouseStart = -1;      // press position while dragging
    qint64 FMouseStartShift = -1; // anchor of shift-click: the last plain press
    qint64 FMouseStartDbl = -1;   // the last plain press less one character
    bool FMouseDblClick = false;  // a word was just selected
    bool FMouseTriClick = false;  // the line selection is armed
    qint64 FMouseTriTime = 0;
    bool FScrollUp = false;
    bool FLineSelected = false;
};
