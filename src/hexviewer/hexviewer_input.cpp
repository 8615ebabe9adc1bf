// Selection, copying, mouse, keyboard and the context menu.
#include "hexviewer/hexviewer.h"

#include "hexviewer/viewerstrproc.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QStyleHints>
#include <QTimer>

#include <chrono>
#include <memory>
#include <stdexcept>

namespace {

qint64 TickCount()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// What ends a word: space, the ASCII punctuation but the underscore, DEL, CR, LF and tab.
bool IsWordSeparator(char16_t c)
{
    return (c >= 0x20 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x5E) || c == 0x60 ||
           (c >= 0x7B && c <= 0x7F) || c == 0x0D || c == 0x0A || c == 0x09;
}

bool IsLineSeparator(char16_t c)
{
    return c == 0x0D || c == 0x0A;
}

} // namespace

void THexViewer::SetSelection(qint64 start, qint64 length, bool scroll, bool fireEvent)
{
    if (start < 0 || start > FSource.PosLast() || length < 0)
        return;
    const bool changed = start != FSelStart || length != FSelLength;
    if (changed) {
        FSelStart = FSource.NormalizedPos(start);
        FSelLength = FSource.NormalizedPos(length);
        FSelLength = std::min(FSelLength, FSource.PosLast() - FSelStart + CharSize());
        UpdateMenu();
    }
    if (scroll)
        Scroll(start, FSearchIndentVert, FSearchIndentHorz, false);
    Redraw(true);
    if (changed)
        TellAccessibleSelectionChanged(this);
    if (changed && fireEvent)
        DoSelectionChange();
}

void THexViewer::SelectAll()
{
    SetSelection(0, FSource.FFileSize, false, true);
}

void THexViewer::SelectNone(bool fireEvent)
{
    SetSelection(0, 0, false, fireEvent);
}

qint64 THexViewer::PosBefore(qint64 pos, THexViewerDirection dir, bool wordOnly) const
{
    qint64 r = FSource.NormalizedPos(pos);
    qint64 p = r;
    for (int i = 0; i < FSource.FMaxLength; ++i) {
        FSource.NextPos(p, dir);
        if (FSource.PosBad(p))
            break;
        const char16_t c = FSource.GetChar(p);
        if (wordOnly ? IsWordSeparator(c) : IsLineSeparator(c))
            break;
        r = p;
    }
    return r;
}

void THexViewer::SelectLineAtPos(qint64 pos, bool wordOnly)
{
    if (FSource.PosBad(FSource.NormalizedPos(pos)))
        return;
    const qint64 start = PosBefore(pos, vdirUp, wordOnly);
    const qint64 end = PosBefore(pos, vdirDown, wordOnly);
    SetSelection(start, end - start + CharSize(), false, true);
}

QByteArray THexViewer::GetSelTextA()
{
    if (FSelLength <= 0 || !SourceAssigned())
        return {};
    const qint64 n = std::min<qint64>(FSelLength, qint64(FMaxClipboardDataSizeMb) * 1048576);
    QByteArray result(n, Qt::Uninitialized);
    qint64 read;
    if (!FSource.ReadSource(FSelStart, result.data(), n, read)) {
        MsgReadError();
        return {};
    }
    result.truncate(read);
    return result;
}

QByteArray THexViewer::GetSelText()
{
    if (FSource.FMode == vbmodeUnicode)
        throw std::runtime_error("SelText is called in Unicode mode");
    return GetSelTextA();
}

QString THexViewer::GetSelTextW()
{
    if (FSource.FMode != vbmodeUnicode)
        throw std::runtime_error("SelTextW is called in non-Unicode mode");
    const QByteArray a = GetSelTextA();
    return SetStringW(a.constData(), a.size(), FSource.FFileUnicodeFmt == vbUnicodeFmtBE);
}

void THexViewer::CopyToClipboard(bool asHex)
{
    // Nothing selected: what the clipboard holds stays there.
    if (FSelLength <= 0)
        return;
    try {
        auto mime = std::make_unique<QMimeData>();
        if (FSource.FMode == vbmodeUnicode) {
            mime->setText(SReplaceZerosW(GetSelTextW()));
        } else {
            QByteArray a = GetSelText();
            if (asHex) {
                mime->setText(QString::fromLatin1(SToHex(a)));
            } else {
                a = SReplaceZeros(a);
                // Bytes that are not UTF-8 become U+FFFD in the text; the exact
                // bytes travel beside it for programs that take raw data.
                mime->setText(DecodeUtf8Lenient(a.constData(), a.size(), QChar(0xFFFD)));
                mime->setData(QStringLiteral("application/octet-stream"), a);
            }
        }
        QGuiApplication::clipboard()->setMimeData(mime.release());
    } catch (const std::exception &) {
        MsgError(QStringLiteral("Cannot copy data to Clipboard"));
    }
}

qint64 THexViewer::MousePosition(int x, int y) const
{
    return FStrings.GetPosFromCoord(Measure(), x, y, FTabSize, FSource.AnsiDecode());
}

void THexViewer::UpdateMenu()
{
    const bool en = !FSource.FileIsEmpty();
    FMenuItemCopy->setEnabled(en && FSelLength > 0);
    FMenuItemCopyHex->setEnabled(en && FMenuItemCopy->isEnabled() && FSource.FMode == vbmodeHex);
    FMenuItemSelectLine->setEnabled(en);
    FMenuItemSelectAll->setEnabled(en && !(FSelStart == 0 && FSelLength >= FSource.NormalizedPos(FSource.FFileSize)));
    FMenuItemCopy->setVisible(FPopupCommands & PopupCommandBit(vpcmdCopy));
    FMenuItemCopyHex->setVisible(FPopupCommands & PopupCommandBit(vpcmdCopyHex));
    FMenuItemSelectLine->setVisible(FPopupCommands & PopupCommandBit(vpcmdSelectLine));
    FMenuItemSelectAll->setVisible(FPopupCommands & PopupCommandBit(vpcmdSelectAll));
    FMenuItemSep->setVisible(true);
    UpdateFindMenu();
}

void THexViewer::DoSelectionChange()
{
    if (OnSelectionChange)
        OnSelectionChange(this);
}

void THexViewer::MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y)
{
    setFocus(Qt::MouseFocusReason);
    if (button != Qt::LeftButton)
        return;
    const qint64 p = MousePosition(x, y);
    if (shift == Qt::ShiftModifier) {
        SetSelection(std::max<qint64>(0, std::min(FMouseStartShift, p)), std::abs(p - FMouseStartShift), false, true);
        return;
    }
    FMouseLineSelected = false;
    if (FMouseTriClick && TickCount() - FMouseTriTime <= QGuiApplication::styleHints()->mouseDoubleClickInterval()) {
        FMouseLineSelected = true;
        FMouseDblClick = false;
        FMouseTriClick = false;
        FMouseTriTime = 0;
        SelectLineAtPos(FMouseStartDbl, false);
    } else if (FMouseDblClick) {
        FMouseDblClick = false;
        FMouseTriClick = true;
        FMouseTriTime = TickCount();
    } else {
        FMouseTriClick = false;
        SelectNone(false);
    }
    FMouseDown = true;
    FMouseStart = p;
    FMouseStartShift = p;
    FMouseStartDbl = p - CharSize();
    FMouseDblClick = false;
}

void THexViewer::DblClick()
{
    if (FMouseStartDbl < 0)
        return;
    FMouseDblClick = true;
    FMouseTriClick = false;
    FMouseTriTime = 0;
    SelectLineAtPos(FMouseStartDbl, true);
}

void THexViewer::MouseMove(int x, int y)
{
    if (!FMouseDown) {
        FTimer->stop();
    } else if (y < 0) {
        FMouseScrollUp = true;
        if (!FTimer->isActive())
            FTimer->start();
    } else if (y > ClientHeight()) {
        FMouseScrollUp = false;
        if (!FTimer->isActive())
            FTimer->start();
    } else {
        FTimer->stop();
        MouseMoveAction(x, y);
    }
}

void THexViewer::MouseMoveAction(int x, int y)
{
    if (FMouseStart < 0)
        return;
    const qint64 p = MousePosition(x, y);
    if (p < 0)
        return;
    qint64 a = FMouseStart, b = p;
    if (a > b)
        std::swap(a, b);
    SetSelection(a, b - a, false, false);
}

void THexViewer::TimerTimer()
{
    if (FMouseScrollUp) {
        PosLineUp(cMSScrollLines);
        MouseMoveAction(0, -1);
    } else {
        PosLineDown(cMSScrollLines);
        // Below every drawn line, so the selection reaches the end of the
        // last one, also when that line is only partly visible.
        int y = ClientHeight() + 1;
        if (FStrings.Count() > 0)
            y = std::max(y, FStrings.Item(FStrings.Count() - 1).Pnt.y() + Measure().FontHeight());
        MouseMoveAction(0, y);
    }
}

bool THexViewer::AutoScrollActive() const
{
    return FTimer->isActive();
}

void THexViewer::MouseUp(Qt::MouseButton button)
{
    if (button != Qt::LeftButton)
        return;
    FMouseDown = false;
    FMouseStart = -1;
    FTimer->stop();
    DoSelectionChange();
}

bool THexViewer::KeyDown(int key, Qt::KeyboardModifiers shift)
{
    shift &= ~Qt::KeypadModifier;
    if (FindKeyDown(key, shift))
        return true;
    const bool none = shift == Qt::NoModifier;
    const bool ctrl = shift == Qt::ControlModifier;
    if (none && key == Qt::Key_PageDown)
        PosPageDown();
    else if (none && key == Qt::Key_PageUp)
        PosPageUp();
    else if (none && key == Qt::Key_Down)
        PosLineDown(1);
    else if (none && key == Qt::Key_Up)
        PosLineUp(1);
    else if (ctrl && key == Qt::Key_Home)
        PosBegin(true);
    else if (ctrl && key == Qt::Key_End)
        PosEnd(true);
    else if (none && key == Qt::Key_Left)
        HPosLeft();
    else if (none && key == Qt::Key_Right)
        HPosRight();
    else if (none && key == Qt::Key_Home)
        HPosBegin();
    else if (none && key == Qt::Key_End)
        HPosEnd();
    else if (ctrl && key == Qt::Key_A)
        SelectAll();
    else if (ctrl && (key == Qt::Key_C || key == Qt::Key_Insert))
        CopyToClipboard(false);
    else
        return false;
    return true;
}

// The handlers only forward; exceptions must not cross Qt's event dispatch
// inside a handler that has more to do, so each one does a single step.
void THexViewer::mousePressEvent(QMouseEvent *event)
{
    MouseDown(event->button(), event->modifiers(), event->position().toPoint().x(), event->position().toPoint().y());
}

void THexViewer::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Qt delivers the second press of a double click only as this event.
    MouseDown(event->button(), event->modifiers(), event->position().toPoint().x(), event->position().toPoint().y());
    // Qt reports the fourth quick press as a double click again; the press
    // has just selected the whole line, which a word must not replace.
    if (event->button() == Qt::LeftButton && event->modifiers() == Qt::NoModifier && !FMouseLineSelected)
        DblClick();
}

void THexViewer::mouseMoveEvent(QMouseEvent *event)
{
    MouseMove(event->position().toPoint().x(), event->position().toPoint().y());
}

void THexViewer::mouseReleaseEvent(QMouseEvent *event)
{
    MouseUp(event->button());
}

void THexViewer::keyPressEvent(QKeyEvent *event)
{
    if (KeyDown(event->key(), event->modifiers()))
        event->accept();
    else
        // The scroll area's own handler would move the view on arrow and page
        // keys whatever the modifiers; the viewer's keys are exact about them.
        QWidget::keyPressEvent(event);
}

void THexViewer::contextMenuEvent(QContextMenuEvent *event)
{
    FMousePopupPos = viewport()->mapFrom(this, event->pos());
    UpdateMenu();
    FMenu->popup(event->globalPos());
    event->accept();
}
