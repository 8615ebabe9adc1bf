// Selection, copying, mouse, keyboard and the context menu.
#include "hexviewer/hexviewer.h"

#include "hexviewer/viewerstrproc.h"
#include "platform/ioservice.h"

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

} // namespace

void THexViewer::SetSelection(qint64 start, qint64 length, bool scroll, bool fireEvent)
{
    bool changed = false;
    if (!FSelection.Set(FSource, start, length, changed))
        return;
    if (changed)
        UpdateMenu();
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
    SetSelection(0, FSource.FileSize(), false, true);
}

void THexViewer::SelectNone(bool fireEvent)
{
    SetSelection(0, 0, false, fireEvent);
}

void THexViewer::SelectLineAtPos(qint64 pos, bool wordOnly)
{
    qint64 start, length;
    if (TViewerSelection::Around(FSource, pos, wordOnly, start, length))
        SetSelection(start, length, false, true);
}

QByteArray THexViewer::GetSelTextA()
{
    if (FSelection.Length() <= 0 || !SourceAssigned())
        return {};
    const qint64 n = std::min<qint64>(FSelection.Length(), qint64(FMaxClipboardDataSizeMb) * 1048576);
    if (FSource.Blockwise()) {
        // Only what has been read: the file itself is read on a worker.
        QByteArray cached;
        if (!FSource.ReadCached(FSelection.Start(), std::min(n, FSource.FileSize() - FSelection.Start()), cached))
            return {};
        return cached;
    }
    QByteArray result(n, Qt::Uninitialized);
    qint64 read;
    if (!FSource.ReadSource(FSelection.Start(), result.data(), n, read)) {
        MsgReadError();
        return {};
    }
    result.truncate(read);
    return result;
}

QByteArray THexViewer::GetSelText()
{
    if (FSource.Mode() == vbmodeUnicode)
        throw std::runtime_error("SelText is called in Unicode mode");
    return GetSelTextA();
}

QString THexViewer::GetSelTextW()
{
    if (FSource.Mode() != vbmodeUnicode)
        throw std::runtime_error("SelTextW is called in non-Unicode mode");
    const QByteArray a = GetSelTextA();
    return SetStringW(a.constData(), a.size(), FSource.UnicodeFormat() == vbUnicodeFmtBE);
}

void THexViewer::CopyToClipboard(bool asHex)
{
    // Nothing selected: what the clipboard holds stays there.
    if (FSelection.Length() <= 0)
        return;
    if (FSource.Blockwise()) {
        const qint64 start = FSelection.Start();
        const qint64 n = std::min({FSelection.Length(), qint64(FMaxClipboardDataSizeMb) * 1048576,
                                   FSource.FileSize() - start});
        QByteArray cached;
        if (FSource.ReadCached(start, n, cached)) {
            CopyBytes(cached, asHex);
            return;
        }
        // Bytes not read yet: read on a worker, copied when they come. A
        // newer file or copy makes this one moot.
        const TSharedFile file = FSource.SharedFile();
        const quint64 generation = FSource.Generation();
        FCopying = true;
        FIo->RequestOn<TViewerBytes>(
            FFileQueue, [file, start, n](const TIoCancel &) { return ReadViewerBytes(file, start, n); },
            [this, asHex, generation](TViewerBytes r) {
                FCopying = false;
                if (generation != FSource.Generation())
                    return;
                ArmIdleClose();
                if (r.Replaced) {
                    // The selection was of the file that is gone: nothing
                    // is copied, the new file is shown.
                    MsgError(QStringLiteral("The file changed on disk; nothing was copied: %1").arg(FFileName));
                    ReloadKeepingView();
                    return;
                }
                if (!r.Ok) {
                    MsgReadError();
                    return;
                }
                CopyBytes(r.Bytes, asHex);
            });
        return;
    }
    CopyBytes(QByteArray(), asHex); // a stream is read as it is copied
}

// The bytes of a file come from the cache or a worker; those of a stream
// are read here.
void THexViewer::CopyBytes(const QByteArray &bytes, bool asHex)
{
    try {
        auto mime = std::make_unique<QMimeData>();
        if (FSource.Mode() == vbmodeUnicode) {
            const QByteArray w = FSource.Blockwise() ? bytes : GetSelTextA();
            mime->setText(SReplaceZerosW(SetStringW(w.constData(), w.size(), FSource.UnicodeFormat() == vbUnicodeFmtBE)));
        } else {
            QByteArray a = FSource.Blockwise() ? bytes : GetSelText();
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
    return FLayout.PositionAt(Measure(), x, y, FTabSize, FSource.AnsiDecode());
}

void THexViewer::UpdateMenu()
{
    const bool en = !FSource.FileIsEmpty();
    FMenuItemCopy->setEnabled(en && FSelection.Length() > 0);
    FMenuItemCopyHex->setEnabled(en && FMenuItemCopy->isEnabled() && FSource.Mode() == vbmodeHex);
    FMenuItemSelectLine->setEnabled(en);
    FMenuItemSelectAll->setEnabled(en && !(FSelection.Start() == 0 &&
                                           FSelection.Length() >= FSource.NormalizedPos(FSource.FileSize())));
    FMenuItemCopy->setVisible(FPopupCommands & PopupCommandBit(vpcmdCopy));
    FMenuItemCopyHex->setVisible(FPopupCommands & PopupCommandBit(vpcmdCopyHex));
    FMenuItemSelectLine->setVisible(FPopupCommands & PopupCommandBit(vpcmdSelectLine));
    FMenuItemSelectAll->setVisible(FPopupCommands & PopupCommandBit(vpcmdSelectAll));
    FMenuItemSep->setVisible(true);
    FMenuItemModes[FSource.Mode()]->setChecked(true);
    UpdateFindMenu();
}

void THexViewer::DoSelectionChange()
{
    if (FOnSelectionChange)
        FOnSelectionChange(this);
}

void THexViewer::MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y)
{
    setFocus(Qt::MouseFocusReason);
    if (button != Qt::LeftButton)
        return;
    const TViewerSelection::TPress press =
        FSelection.Press(MousePosition(x, y), shift == Qt::ShiftModifier, TickCount(),
                         QGuiApplication::styleHints()->mouseDoubleClickInterval(), CharSize());
    switch (press.Action) {
    case TViewerSelection::TPressAction::Extend:
        SetSelection(press.Start, press.Length, false, true);
        break;
    case TViewerSelection::TPressAction::SelectLine:
        SelectLineAtPos(press.LinePos, false);
        break;
    case TViewerSelection::TPressAction::ArmLine:
        break;
    case TViewerSelection::TPressAction::SelectNone:
        SelectNone(false);
        break;
    }
}

void THexViewer::DblClick()
{
    const qint64 pos = FSelection.DoubleClick();
    if (pos >= 0)
        SelectLineAtPos(pos, true);
}

void THexViewer::MouseMove(int x, int y)
{
    switch (FSelection.Zone(y, ClientHeight())) {
    case TViewerSelection::TDragZone::NotDragging:
        FTimer->stop();
        break;
    case TViewerSelection::TDragZone::Above:
    case TViewerSelection::TDragZone::Below:
        if (!FTimer->isActive())
            FTimer->start();
        break;
    case TViewerSelection::TDragZone::Inside:
        FTimer->stop();
        MouseMoveAction(x, y);
        break;
    }
}

void THexViewer::MouseMoveAction(int x, int y)
{
    qint64 start, length;
    if (FSelection.DragTo(MousePosition(x, y), start, length))
        SetSelection(start, length, false, false);
}

void THexViewer::TimerTimer()
{
    if (FSelection.ScrollUp()) {
        PosLineUp(cMSScrollLines);
        MouseMoveAction(0, -1);
    } else {
        PosLineDown(cMSScrollLines);
        // Below every drawn line, so the selection reaches the end of the
        // last one, also when that line is only partly visible.
        int y = ClientHeight() + 1;
        const TStrPositions &lines = FLayout.Lines();
        if (lines.Count() > 0)
            y = std::max(y, lines.Item(lines.Count() - 1).Pnt.y() + Measure().FontHeight());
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
    FSelection.Release();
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
    else if (none && key >= Qt::Key_1 && key <= Qt::Key_4)
        ChooseMode(THexViewerMode(key - Qt::Key_1));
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
    if (event->button() == Qt::LeftButton && event->modifiers() == Qt::NoModifier &&
        !FSelection.LineSelectedByLastPress())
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

bool THexViewer::event(QEvent *event)
{
    // Escape goes to what is in front: with the find bar open it stops the
    // search and closes the bar, and the window's shortcut on Escape waits.
    if (event->type() == QEvent::ShortcutOverride) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Escape && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier &&
            FindBarTakesEscape()) {
            event->accept();
            return true;
        }
    }
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)
        viewport()->update(); // the focus frame comes or goes
    return QAbstractScrollArea::event(event);
}

void THexViewer::keyPressEvent(QKeyEvent *event)
{
    // Keys that the find bar's buttons and boxes leave pass up to here; a
    // digit typed there must not change the mode under the user's hands.
    const int key = event->key();
    if (key >= Qt::Key_1 && key <= Qt::Key_4 && !hasFocus()) {
        QWidget::keyPressEvent(event);
        return;
    }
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
