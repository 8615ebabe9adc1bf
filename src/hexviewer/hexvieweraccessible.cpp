/*
 * Offers the hex viewer to assistive tools as one read-only text: the visible lines joined by line
 * feeds. Byte positions in the viewer's content and character offsets in that joined text meet
 * here, and OffsetOfPos and PosOfOffset convert between them for selection, cursor, hit tests and
 * scrolling. No text is kept; it is fetched from the viewer again for each query, so an offset is
 * good only while the view stays where it is. Install has to run before Qt can find this
 * interface.
 */
#include "hexviewer/hexvieweraccessible.h"

#include "hexviewer/hexviewer.h"

#include <QScrollBar>

THexViewerAccessible::THexViewerAccessible(THexViewer *viewer)
    : QAccessibleWidget(viewer, QAccessible::EditableText)
{
}

void THexViewerAccessible::Install()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    // Qt hands the factory a class name and an object; a null result lets Qt go on to its other
    // factories, so other widgets keep their own interfaces.
    QAccessible::installFactory([](const QString &key, QObject *object) -> QAccessibleInterface * {
        if (key == QLatin1String("THexViewer"))
            if (auto *viewer = qobject_cast<THexViewer *>(object))
                return new THexViewerAccessible(viewer);
        return nullptr;
    });
}

THexViewer *THexViewerAccessible::Viewer() const
{
    return static_cast<THexViewer *>(widget());
}

QString THexViewerAccessible::text(QAccessible::Text t) const
{
    switch (t) {
    case QAccessible::Name: {
        const QString name = Viewer()->accessibleName();
        return name.isEmpty() ? QStringLiteral("File viewer") : name;
    }
    case QAccessible::Value:
        return FullText();
    default:
        return QAccessibleWidget::text(t);
    }
}

QAccessible::State THexViewerAccessible::state() const
{
    QAccessible::State s = QAccessibleWidget::state();
    s.readOnly = true;
    s.multiLine = true;
    s.selectableText = true;
    return s;
}

void *THexViewerAccessible::interface_cast(QAccessible::InterfaceType t)
{
    // The static_cast moves the pointer to the text interface part of this object; a bare `this`
    // turned into void * could point at another base.
    if (t == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    return QAccessibleWidget::interface_cast(t);
}

QString THexViewerAccessible::FullText() const
{
    return Viewer()->VisibleLines().join(QLatin1Char('\n'));
}

// `offset` holds where the current line starts in the joined text. With "abc" at byte 0 and "de"
// at byte 5, one byte per character, byte 6 passes the first line (offset 4) and is column 1 of
// the second, so the result is 5. Byte 4 lies in neither line and gives -1.
int THexViewerAccessible::OffsetOfPos(qint64 pos) const
{
    const TStrPositions &lines = Viewer()->Strings();
    const QStringList texts = Viewer()->VisibleLines();
    int offset = 0;
    for (int i = 0; i < lines.Count(); ++i) {
        const TStrPosRecord &r = lines.Item(i);
        if (pos >= r.Pos && pos - r.Pos <= r.ByteLength(lines.CharSize())) {
            const qint64 column = pos - r.Pos == r.ByteLength(lines.CharSize())
                                      ? r.Str.size()
                                      : r.CharOfByte(pos - r.Pos, lines.CharSize());
            // Holding the column to the shown text's length keeps the offset from running into the
            // next line should the stored string be longer.
            return offset + int(std::min<qint64>(column, texts[i].size()));
        }
        offset += int(texts[i].size()) + 1;
    }
    return -1;
}

// Each line passed takes its length and one line feed off `offset`. For "abc" and "de", offset 5
// becomes 1 in the second line, while offset 3 still belongs to the first, at its end.
qint64 THexViewerAccessible::PosOfOffset(int offset) const
{
    const TStrPositions &lines = Viewer()->Strings();
    const QStringList texts = Viewer()->VisibleLines();
    for (int i = 0; i < lines.Count(); ++i) {
        if (offset <= texts[i].size())
            return lines.Item(i).Pos + lines.Item(i).ByteOffset(offset, lines.CharSize());
        offset -= int(texts[i].size()) + 1;
    }
    return -1;
}

void THexViewerAccessible::selection(int selectionIndex, int *startOffset, int *endOffset) const
{
    *startOffset = *endOffset = 0;
    if (selectionIndex != 0 || selectionCount() == 0)
        return;
    const THexViewer *v = Viewer();
    // selectionCount has already found that the selection meets the view, so a start that is in no
    // line becomes the text's start and such an end becomes the text's end.
    const int start = OffsetOfPos(v->SelStart());
    const int end = OffsetOfPos(v->SelStart() + v->SelLength());
    *startOffset = start < 0 ? 0 : start;
    *endOffset = end < 0 ? characterCount() : end;
}

int THexViewerAccessible::selectionCount() const
{
    const THexViewer *v = Viewer();
    if (v->SelLength() <= 0 || v->Strings().Count() == 0)
        return 0;
    const TStrPosRecord &first = v->Strings().Item(0);
    const TStrPosRecord &last = v->Strings().Item(v->Strings().Count() - 1);
    const qint64 viewEnd = last.Pos + last.ByteLength(v->Strings().CharSize());
    // Both ranges are half-open, so touching is not overlapping: with bytes 100 to 200 in view, a
    // selection that starts at 200 or ends at 100 counts as none.
    return v->SelStart() < viewEnd && v->SelStart() + v->SelLength() > first.Pos ? 1 : 0;
}

void THexViewerAccessible::addSelection(int startOffset, int endOffset)
{
    setSelection(0, startOffset, endOffset);
}

void THexViewerAccessible::removeSelection(int)
{
    Viewer()->SelectNone(true);
}

void THexViewerAccessible::setSelection(int, int startOffset, int endOffset)
{
    const qint64 a = PosOfOffset(std::min(startOffset, endOffset));
    const qint64 b = PosOfOffset(std::max(startOffset, endOffset));
    if (a >= 0 && b >= a)
        Viewer()->SetSelection(a, b - a, false, true);
}

int THexViewerAccessible::cursorPosition() const
{
    const int offset = OffsetOfPos(Viewer()->SelStart());
    return offset < 0 ? 0 : offset;
}

void THexViewerAccessible::setCursorPosition(int)
{
    // A viewer has no caret to move.
}

QString THexViewerAccessible::text(int startOffset, int endOffset) const
{
    return FullText().mid(startOffset, endOffset - startOffset);
}

int THexViewerAccessible::characterCount() const
{
    return int(FullText().size());
}

QRect THexViewerAccessible::characterRect(int offset) const
{
    const QStringList texts = Viewer()->VisibleLines();
    for (int i = 0; i < texts.size(); ++i) {
        if (offset <= texts[i].size()) {
            const QRect r = Viewer()->LineCharRect(i, offset);
            // Qt's accessibility calls use screen coordinates, the viewer those of its viewport.
            return QRect(Viewer()->viewport()->mapToGlobal(r.topLeft()), r.size());
        }
        offset -= int(texts[i].size()) + 1;
    }
    return {};
}

int THexViewerAccessible::offsetAtPoint(const QPoint &point) const
{
    const QPoint local = Viewer()->viewport()->mapFromGlobal(point);
    const qint64 pos = Viewer()->MousePosition(local.x(), local.y());
    return pos < 0 ? -1 : OffsetOfPos(pos);
}

void THexViewerAccessible::scrollToSubstring(int startIndex, int)
{
    const qint64 pos = PosOfOffset(startIndex);
    if (pos >= 0)
        Viewer()->Scroll(pos, 0, 0, true);
}

QString THexViewerAccessible::attributes(int offset, int *startOffset, int *endOffset) const
{
    *startOffset = *endOffset = offset;
    return {};
}

// childCount, child and indexOfChild share this list, so their indices agree; hiding the vertical
// bar moves the horizontal one from 1 to 0.
QList<QWidget *> THexViewerAccessible::ScrollBars() const
{
    QList<QWidget *> bars;
    for (QWidget *bar : {static_cast<QWidget *>(Viewer()->verticalScrollBar()),
                         static_cast<QWidget *>(Viewer()->horizontalScrollBar())})
        if (bar->isVisible())
            bars.append(bar);
    return bars;
}

int THexViewerAccessible::childCount() const
{
    return int(ScrollBars().size());
}

QAccessibleInterface *THexViewerAccessible::child(int index) const
{
    const QList<QWidget *> bars = ScrollBars();
    return index >= 0 && index < bars.size() ? QAccessible::queryAccessibleInterface(bars.at(index)) : nullptr;
}

int THexViewerAccessible::indexOfChild(const QAccessibleInterface *child) const
{
    return child ? int(ScrollBars().indexOf(qobject_cast<QWidget *>(child->object()))) : -1;
}
