// Lines, moving the view and the scroll-bar codes.
#include "hexviewer/hexviewer.h"

#include "hexviewer/viewerstrproc.h"

#include <QScrollBar>
#include <QWheelEvent>

// Where a line breaks depends on the wrap setup, so it is brought up to date from the current
// measure before the source looks for a line start.
qint64 THexViewer::FindLinePos(qint64 startPos, THexViewerDirection dir, QString &line)
{
    UpdateWrapSetup(Measure());
    return FSource.FindLinePos(startPos, dir, line);
}

// Steps line by line from startPos and makes the offset it ends on the new top of the view. When
// the needed bytes are not read yet, FViewPos stays as it is and the same call is stored to run
// again later.
void THexViewer::PosNextLineFrom(qint64 startPos, int lines, THexViewerDirection dir, bool redraw)
{
    if (!SourceAssigned() || FSource.FileIsEmpty())
        return;
    UpdateWrapSetup(Measure());
    if (!FSource.PlaceForLines(startPos, lines, dir))
        MsgReadError();
    if (FSource.PlacePending()) {
        // Lines are found in bytes: the move is made once they are read. A
        // newer move replaces it.
        FDeferredMove = [this, startPos, lines, dir, redraw] { PosNextLineFrom(startPos, lines, dir, redraw); };
        RequestBlocks();
        return;
    }
    // This move can be made now, so an older one still waiting for its bytes is dropped; run
    // later, it would pull the view back.
    FDeferredMove = nullptr;
    QString line;
    qint64 p = FSource.NormalizedPos(startPos);
    for (int i = 0; i < lines && p >= 0; ++i)
        p = FSource.FindLinePos(p, dir, line);
    // A negative p means the lines ran out. Going down, the view then stops at the start of the
    // last line, found one step up from the file end; going up, it stops at 0.
    if (p < 0)
        p = dir == vdirDown ? std::max<qint64>(0, FSource.FindLinePos(FSource.FileSize(), vdirUp, line)) : 0;
    FViewPos = p;
    if (redraw)
        Redraw(true);
}

void THexViewer::PosNextLine(int lines, THexViewerDirection dir)
{
    if (FViewAtEnd && dir == vdirDown)
        return;
    PosNextLineFrom(FViewPos, lines, dir, true);
}

void THexViewer::PosAt(qint64 pos, bool redraw)
{
    if (pos == FViewPos || pos < 0 || !SourceAssigned())
        return;
    // Callers may overshoot: the target is capped at PosLast before RowStart aligns it.
    FViewPos = FLayout.RowStart(std::min(pos, FSource.PosLast()));
    FDeferredMove = nullptr;
    if (!FSource.PlaceForView(FViewPos))
        MsgReadError();
    RequestBlocks();
    if (redraw)
        Redraw(true);
}

// PosAt ignores negative targets, so a step past the start goes to PosBegin instead: from offset
// 10, a step of 16 would give -6.
void THexViewer::PosDec(qint64 n)
{
    if (FViewPos - n >= 0)
        PosAt(FViewPos - n, true);
    else
        PosBegin(true);
}

// PosMax only decides whether there is room to move; the target itself is capped in PosAt.
void THexViewer::PosInc(qint64 n)
{
    if (PosMax() > FViewPos)
        PosAt(FViewPos + n, true);
}

// Lines in these modes vary in length and have to be searched for. In the other modes a row is
// ColsNum bytes, so moves are plain arithmetic: 3 rows of 16 are 48 bytes.
static bool IsTextMode(THexViewerMode mode)
{
    return mode == vbmodeText || mode == vbmodeUnicode;
}

void THexViewer::PosLineUp(int n)
{
    if (IsTextMode(FSource.Mode()))
        PosNextLine(n, vdirUp);
    else
        PosDec(ColsNum() * n);
}

void THexViewer::PosLineDown(int n)
{
    if (IsTextMode(FSource.Mode()))
        PosNextLine(n, vdirDown);
    else
        PosInc(ColsNum() * n);
}

void THexViewer::PosPageUp()
{
    PosLineUp(LinesNum());
}

void THexViewer::PosPageDown()
{
    PosLineDown(LinesNum());
}

void THexViewer::PosBegin(bool redraw)
{
    HPosAt(0, false);
    PosAt(0, redraw);
}

void THexViewer::PosEnd(bool redraw)
{
    HPosAt(0, false);
    // Text goes back a screenful of lines from the file end, so that the last page fills the view.
    if (IsTextMode(FSource.Mode()))
        PosNextLineFrom(FSource.FileSize(), LinesNum(), vdirUp, redraw);
    else
        PosAt(PosMax(), redraw);
}

void THexViewer::SetPosOffset(qint64 pos, bool redraw)
{
    if (pos <= 0)
        PosBegin(redraw);
    else if (pos > FSource.PosLast())
        PosEnd(redraw);
    else if (IsTextMode(FSource.Mode()))
        PosNextLineFrom(pos, 1, vdirUp, redraw);
    else
        PosAt(pos, redraw);
}

int THexViewer::HPosWidth() const
{
    // The scroll offset is added back to get the full width: 700 measured at offset 100 gives 800,
    // and a 500 pixel client area then leaves HPosMax at 300.
    return FLayout.LinesWidth(Measure(), FTabSize, FSource.AnsiDecode()) + FHViewPos;
}

int THexViewer::HPosMax() const
{
    return std::max(0, HPosWidth() - ClientWidth());
}

void THexViewer::HPosAt(int pos, bool redraw)
{
    // Callers can pass any value, even a negative one. HPosMax is never below 0, which keeps the
    // clamp bounds in order.
    pos = std::clamp(pos, 0, HPosMax());
    if (pos == FHViewPos)
        return;
    FHViewPos = pos;
    if (redraw)
        Redraw(true);
}

void THexViewer::HPosPageLeft()
{
    HPosDec(ClientWidth());
}

void THexViewer::HPosPageRight()
{
    HPosInc(ClientWidth());
}

// Brings pos into view with indentVert lines above it. The redraw flag governs only the sideways
// move; SetSelection passes false because it redraws afterwards itself.
void THexViewer::Scroll(qint64 pos, int indentVert, int indentHorz, bool redraw)
{
    if (IsTextMode(FSource.Mode())) {
        // The extra line up is the one that holds pos.
        PosNextLineFrom(pos, indentVert + 1, vdirUp, true);
    } else {
        const qint64 cols = ColsNum();
        PosAt(std::max<qint64>(0, FLayout.RowStart(pos) - qint64(indentVert) * cols), true);
    }
    int x, y;
    if (FLayout.PointOf(Measure(), pos, FTabSize, FSource.AnsiDecode(), x, y)) {
        // Moves sideways only when pos is left of the view or too near its right edge. With x at
        // 900, an indent of 5 and cells 8 wide, the view shifts by 860 and pos lands at 40.
        if (x < 0 || x >= ClientWidth() - cSelectionRightIndent)
            HPosAt(FHViewPos + x - indentHorz * CellWidth(), redraw);
    }
}

void THexViewer::VScrollCode(int code, int thumb)
{
    switch (code) {
    case 0:
        PosLineUp(1);
        break;
    case 1:
        PosLineDown(1);
        break;
    case 2:
        PosPageUp();
        break;
    case 3:
        PosPageDown();
        break;
    case 4:
    case 5:
        // The vertical thumb is scaled to a file offset, while HScrollCode uses its thumb directly
        // as the pixel position.
        SetPosOffset(FLayout.ThumbToPos(FSource.FileSize(), thumb), true);
        break;
    case 6:
        PosBegin(true);
        break;
    case 7:
        PosEnd(true);
        break;
    default:
        break;
    }
}

void THexViewer::HScrollCode(int code, int thumb)
{
    switch (code) {
    case 0:
        HPosLeft();
        break;
    case 1:
        HPosRight();
        break;
    case 2:
        HPosPageLeft();
        break;
    case 3:
        HPosPageRight();
        break;
    case 4:
    case 5:
        HPosAt(thumb, true);
        break;
    case 6:
        HPosBegin();
        break;
    case 7:
        HPosEnd();
        break;
    default:
        break;
    }
}

void THexViewer::OnBarAction(bool horz, int action)
{
    QScrollBar *bar = horz ? horizontalScrollBar() : verticalScrollBar();
    int code = -1;
    switch (action) {
    case QAbstractSlider::SliderSingleStepSub:
        code = 0;
        break;
    case QAbstractSlider::SliderSingleStepAdd:
        code = 1;
        break;
    case QAbstractSlider::SliderPageStepSub:
        code = 2;
        break;
    case QAbstractSlider::SliderPageStepAdd:
        code = 3;
        break;
    case QAbstractSlider::SliderMove:
        code = 5;
        break;
    case QAbstractSlider::SliderToMinimum:
        code = 6;
        break;
    case QAbstractSlider::SliderToMaximum:
        code = 7;
        break;
    default:
        return;
    }
    // Qt has already moved sliderPosition for this action, while value still holds the old
    // position.
    const int thumb = bar->sliderPosition();
    if (code == 5 && !horz)
        FThumbMoved = true;
    if (horz)
        HScrollCode(code, thumb);
    else
        VScrollCode(code, thumb);
    // The bar shows where the view went, not where the slider meant to go.
    if (code != 5)
        bar->setSliderPosition(bar->value());
}

void THexViewer::WheelLines(int lines)
{
    // Whole notches move as they always did, three lines at a time; the
    // fractions of a notch that fine wheels send move one line each.
    while (lines != 0) {
        // Seven lines with a notch of three are made as moves of 3, 3 and 1.
        const int n = std::min(std::abs(lines), cMWheelLines);
        if (lines > 0) {
            PosLineUp(n);
            lines -= n;
        } else {
            PosLineDown(n);
            lines += n;
        }
    }
}

namespace {

// Adds `delta` to `rest` and takes out the whole units; a turn of direction
// drops what was left over from the other way.
int TakeWhole(int &rest, int delta, int unit)
{
    if ((rest > 0 && delta < 0) || (rest < 0 && delta > 0))
        rest = 0;
    rest += delta;
    // Division truncates toward zero, so both directions behave alike: 150 with unit 120 gives 1
    // and leaves 30, and -150 gives -1 and leaves -30.
    const int whole = rest / unit;
    rest -= whole * unit;
    return whole;
}

} // namespace

void THexViewer::wheelEvent(QWheelEvent *event)
{
    const QPoint pixels = event->pixelDelta();
    const QPoint angle = event->angleDelta();
    int hpixels = 0;
    if (!pixels.isNull()) {
        // Touchpads tell the distance in pixels: a line per font height.
        FWheelRestY = 0;
        // The unit is kept at 1 or more because TakeWhole divides by it.
        WheelLines(TakeWhole(FWheelPixelsY, pixels.y(), std::max(1, Measure().FontHeight())));
        hpixels = pixels.x();
    } else {
        // An eighth of a degree each; 120 is one notch of three lines.
        FWheelPixelsY = 0;
        // Multiplying before dividing keeps fractions of a notch: with three lines to a notch, an
        // angle of 40 gives 120, exactly one line.
        WheelLines(TakeWhole(FWheelRestY, angle.y() * cMWheelLines, 120));
        hpixels = TakeWhole(FWheelRestX, angle.x() * cMWheelLines * CellWidth(), 120);
    }
    // A positive delta moves the view left, hence the subtraction.
    if (hpixels != 0)
        HPosAt(FHViewPos - hpixels, true);
    event->accept();
}
