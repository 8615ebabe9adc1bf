/*
 * Serves the lines a control draws to assistive tools as one read-only text. A control implements
 * TAccessibleLinesSource, which builds the lines when asked, caches them with their joined text
 * until they are invalidated, and sends text and selection events. TLinesAccessible answers Qt's
 * queries from that cache, with OffsetOfPos and PosOfOffset translating between content positions
 * and offsets in the joined text. The control has to invalidate the cache, or tell of a text
 * change, whenever its view changes, or offsets are worked out against stale lines.
 */
#include "hexviewer/linesaccessible.h"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QScrollBar>

#include <algorithm>

// The reference is to the cache itself, which the next rebuild clears, so it must not be kept
// across an invalidation. Reading also sets FRead, which is never reset: from then on Listened
// holds and events are sent.
const std::vector<TAccessibleLine> &TAccessibleLinesSource::AccessibleLines() const
{
    FRead = true;
    if (!FValid) {
        FLines.clear();
        BuildAccessibleLines(FLines);
        qsizetype size = 0;
        for (const TAccessibleLine &l : FLines)
            size += l.Text.size() + 1;
        FText.clear();
        FText.reserve(size);
        for (size_t i = 0; i < FLines.size(); ++i) {
            if (i > 0)
                FText += QLatin1Char('\n');
            FText += FLines[i].Text;
        }
        FValid = true;
    }
    return FLines;
}

const QString &TAccessibleLinesSource::AccessibleText() const
{
    AccessibleLines();
    return FText;
}

void TAccessibleLinesSource::TellAccessibleTextChanged(QObject *control)
{
    // Done before the Listened check, so that a reader who arrives later still gets fresh lines.
    InvalidateAccessibleLines();
    if (!Listened())
        return;
    const QString now = AccessibleText();
    if (now == FToldText)
        return;
    // Bridges read the old and the new text of this event, so it must be the
    // text update event and not a bare one.
    QAccessibleTextUpdateEvent event(control, 0, FToldText, now);
    // Stored before the event goes out, so a listener that leads back into this method is compared
    // with the text now being told.
    FToldText = now;
    QAccessible::updateAccessibility(&event);
    QAccessibleEvent visible(control, QAccessible::VisibleDataChanged);
    QAccessible::updateAccessibility(&visible);
}

bool TAccessibleLinesSource::Listened() const
{
    // A bridge that is on, or anyone who has read the text: the text is only
    // built for those who listen.
    return QAccessible::isActive() || FRead;
}

void TAccessibleLinesSource::TellAccessibleSelectionChanged(QObject *control)
{
    if (!Listened())
        return;
    int start = 0, end = 0;
    if (AccessibleSelLength() > 0) {
        start = std::max(0, TLinesAccessible::OffsetOfPos(*this, AccessibleSelStart(), false));
        end = TLinesAccessible::OffsetOfPos(*this, AccessibleSelStart() + AccessibleSelLength(), true);
        if (end < 0)
            end = int(AccessibleText().size());
    }
    QAccessibleTextSelectionEvent event(control, start, end);
    QAccessible::updateAccessibility(&event);
}

TLinesAccessible::TLinesAccessible(QAbstractScrollArea *control, TAccessibleLinesSource *source)
    : QAccessibleWidget(control, QAccessible::EditableText)
    , FSource(source)
{
}

void TLinesAccessible::Install()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    // The class name is ignored: whatever is both a scroll area and a line source qualifies. The
    // source is no QObject, so it takes a dynamic_cast to reach it from one. Both pointers name
    // the same control, so FSource lives as long as the widget.
    QAccessible::installFactory([](const QString &, QObject *object) -> QAccessibleInterface * {
        auto *area = qobject_cast<QAbstractScrollArea *>(object);
        auto *source = dynamic_cast<TAccessibleLinesSource *>(object);
        if (area && source)
            return new TLinesAccessible(area, source);
        return nullptr;
    });
}

QAbstractScrollArea *TLinesAccessible::Control() const
{
    return static_cast<QAbstractScrollArea *>(widget());
}

QString TLinesAccessible::text(QAccessible::Text t) const
{
    switch (t) {
    case QAccessible::Name: {
        const QString name = Control()->accessibleName();
        return name.isEmpty() ? FSource->AccessibleDefaultName() : name;
    }
    case QAccessible::Value:
        return FSource->AccessibleText();
    default:
        return QAccessibleWidget::text(t);
    }
}

QAccessible::State TLinesAccessible::state() const
{
    QAccessible::State s = QAccessibleWidget::state();
    s.readOnly = true;
    s.multiLine = true;
    s.selectableText = true;
    return s;
}

void *TLinesAccessible::interface_cast(QAccessible::InterfaceType t)
{
    if (t == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    return QAccessibleWidget::interface_cast(t);
}

// Example: "abc" with Pos 0 to 3, then "> de" with SelFirst 2 and Pos 5 to 7, so the break covers
// 3 and 4. Position 4 as a start gives offset 6, the "d"; as an end it gives 4, just behind the
// line feed.
int TLinesAccessible::OffsetOfPos(const TAccessibleLinesSource &source, qint64 pos, bool isEnd)
{
    int offset = 0;
    bool any = false;
    for (const TAccessibleLine &l : source.AccessibleLines()) {
        const std::vector<qint64> &p = l.Pos;
        // In the line break before this line: a start goes to the line, an
        // end takes the break with it.
        if (any && !p.empty() && pos < p.front())
            return isEnd ? offset : offset + l.SelFirst;
        any = any || !p.empty();
        // A start must lie before the line's last position while an end may equal it, so a
        // position shared by two wrapped lines starts the lower one or ends the upper one.
        // Repeated entries are columns of one character: with Pos 10, 11, 11, 13, a start at 11
        // gives column 1 and an end at 12 gives column 3.
        if (p.size() >= 1 && p.front() <= pos && pos <= p.back() && (pos < p.back() || isEnd)) {
            size_t c;
            if (isEnd) {
                // The first character at or behind the end.
                c = size_t(std::lower_bound(p.begin(), p.end(), pos) - p.begin());
            } else {
                // The character that holds the position, at its first column.
                c = size_t(std::upper_bound(p.begin(), p.end(), pos) - p.begin());
                c = c > 0 ? c - 1 : 0;
                while (c > 0 && p[c - 1] == p[c])
                    --c;
            }
            return offset + l.SelFirst + int(c);
        }
        offset += int(l.Text.size()) + 1;
    }
    return -1;
}

qint64 TLinesAccessible::PosOfOffset(const TAccessibleLinesSource &source, int offset)
{
    if (offset < 0)
        return -1;
    for (const TAccessibleLine &l : source.AccessibleLines()) {
        if (offset <= l.Text.size()) {
            if (l.Pos.empty())
                return -1;
            // Offsets in the cells before SelFirst snap to the line's first position, and the
            // line's end gives the last entry: with SelFirst 10 and 17 entries, offset 4 gives
            // index 0 and offset 26 index 16.
            const int c = std::clamp(offset - l.SelFirst, 0, int(l.Pos.size()) - 1);
            return l.Pos[size_t(c)];
        }
        offset -= int(l.Text.size()) + 1;
    }
    return -1;
}

bool TLinesAccessible::SelectionOffsets(int &start, int &end) const
{
    start = end = 0;
    const qint64 selStart = FSource->AccessibleSelStart();
    const qint64 selLength = FSource->AccessibleSelLength();
    const std::vector<TAccessibleLine> &lines = FSource->AccessibleLines();
    if (selLength <= 0 || lines.empty())
        return false;
    // The positions in view, first to last.
    qint64 first = -1, last = -1;
    for (const TAccessibleLine &l : lines) {
        if (l.Pos.empty())
            continue;
        if (first < 0)
            first = l.Pos.front();
        last = l.Pos.back();
    }
    // A selection that only touches the view does not count: with positions 100 to 200 in view,
    // one of length 20 from 80 ends at 100 and is left out.
    if (first < 0 || selStart >= last || selStart + selLength <= first)
        return false;
    // A selection that begins above the view starts at offset 0, so it also takes in the first
    // line's cells before SelFirst.
    start = selStart < first ? 0 : OffsetOfPos(*FSource, selStart, false);
    end = OffsetOfPos(*FSource, selStart + selLength, true);
    if (start < 0)
        start = 0;
    if (end < 0)
        end = int(FSource->AccessibleText().size());
    return end > start;
}

void TLinesAccessible::selection(int selectionIndex, int *startOffset, int *endOffset) const
{
    int start = 0, end = 0;
    if (selectionIndex == 0)
        SelectionOffsets(start, end);
    *startOffset = start;
    *endOffset = end;
}

int TLinesAccessible::selectionCount() const
{
    int start, end;
    return SelectionOffsets(start, end) ? 1 : 0;
}

void TLinesAccessible::addSelection(int startOffset, int endOffset)
{
    setSelection(0, startOffset, endOffset);
}

void TLinesAccessible::removeSelection(int)
{
    FSource->AccessibleSetSelection(0, 0);
}

void TLinesAccessible::setSelection(int, int startOffset, int endOffset)
{
    const qint64 a = PosOfOffset(*FSource, std::min(startOffset, endOffset));
    const qint64 b = PosOfOffset(*FSource, std::max(startOffset, endOffset));
    // Two offsets that snap to the same position give a length of 0; if either has no position,
    // the control's selection is left alone.
    if (a >= 0 && b >= a)
        FSource->AccessibleSetSelection(a, b - a);
}

int TLinesAccessible::cursorPosition() const
{
    if (FSource->AccessibleSelLength() <= 0)
        return 0;
    const int offset = OffsetOfPos(*FSource, FSource->AccessibleSelStart(), false);
    return offset < 0 ? 0 : offset;
}

void TLinesAccessible::setCursorPosition(int)
{
    // A read-only view has no caret to move.
}

QString TLinesAccessible::text(int startOffset, int endOffset) const
{
    return FSource->AccessibleText().mid(startOffset, endOffset - startOffset);
}

int TLinesAccessible::characterCount() const
{
    return int(FSource->AccessibleText().size());
}

QRect TLinesAccessible::characterRect(int offset) const
{
    if (offset < 0)
        return {};
    for (const TAccessibleLine &l : FSource->AccessibleLines()) {
        if (offset <= l.Text.size()) {
            if (l.X.size() != size_t(l.Text.size()) + 1)
                return {};
            const size_t c = size_t(offset);
            // The line's end (where its break stands) is one cell wide.
            const int left = l.X[c];
            int right = c + 1 < l.X.size() ? l.X[c + 1] : left;
            // The line's end has no next edge, and columns of one wide character can share theirs,
            // so the width falls back to the average cell. With X 0, 8, 16, 24 that is 24 / 3 = 8,
            // and offset 3 spans 24 to 32. The minimum of 1 keeps the rectangle from having no
            // width.
            if (right <= left)
                right = left + std::max(1, l.X.size() > 1 ? (l.X.back() - l.X.front()) / int(l.X.size() - 1) : 1);
            const QRect r(left, l.Y, right - left, l.Height);
            return QRect(Control()->viewport()->mapToGlobal(r.topLeft()), r.size());
        }
        offset -= int(l.Text.size()) + 1;
    }
    return {};
}

int TLinesAccessible::offsetAtPoint(const QPoint &point) const
{
    const QPoint local = Control()->viewport()->mapFromGlobal(point);
    int offset = 0;
    for (const TAccessibleLine &l : FSource->AccessibleLines()) {
        if (local.y() >= l.Y && local.y() < l.Y + l.Height && l.X.size() == size_t(l.Text.size()) + 1) {
            if (local.x() < l.X.front() || local.x() >= l.X.back())
                return -1;
            // The last character whose left edge is at or left of the point.
            const auto it = std::upper_bound(l.X.begin(), l.X.end() - 1, local.x());
            // The search leaves out the last edge, so the index stays on a character: with X 0, 8,
            // 16, 24, a point at 17 puts `it` at 3 and gives column 2.
            int c = int(it - l.X.begin()) - 1;
            // Several columns of one wide character share its left edge.
            while (c > 0 && l.X[size_t(c) - 1] == l.X[size_t(c)])
                --c;
            return offset + std::max(0, c);
        }
        offset += int(l.Text.size()) + 1;
    }
    return -1;
}

void TLinesAccessible::scrollToSubstring(int startIndex, int)
{
    const qint64 pos = PosOfOffset(*FSource, startIndex);
    if (pos >= 0)
        FSource->AccessibleScrollTo(pos);
}

QString TLinesAccessible::attributes(int offset, int *startOffset, int *endOffset) const
{
    *startOffset = *endOffset = offset;
    return {};
}

// childCount, child and indexOfChild each build this list anew, so an index holds only until a
// child is shown or hidden.
QList<QWidget *> TLinesAccessible::ChildWidgets() const
{
    QAbstractScrollArea *area = Control();
    QList<QWidget *> children;
    // The scroll bars stand for the containers Qt puts them in, and the
    // viewport is this text itself.
    QList<const QWidget *> skip{area->viewport()};
    for (QScrollBar *bar : {area->verticalScrollBar(), area->horizontalScrollBar()}) {
        if (bar->isVisible())
            children.append(bar);
        // Hidden bars are walked too: the loop below sees the area's direct children, and a bar's
        // container is one of them.
        for (const QWidget *w = bar; w && w != area; w = w->parentWidget())
            skip.append(w);
    }
    // Whatever else the control holds in view (a find bar) is read as its own.
    for (QObject *object : area->children()) {
        auto *w = qobject_cast<QWidget *>(object);
        // isWindow keeps out dialogs and popups that have the area as parent but open as windows
        // of their own.
        if (w && !w->isWindow() && w->isVisible() && !skip.contains(w))
            children.append(w);
    }
    return children;
}

int TLinesAccessible::childCount() const
{
    return int(ChildWidgets().size());
}

QAccessibleInterface *TLinesAccessible::child(int index) const
{
    const QList<QWidget *> children = ChildWidgets();
    return index >= 0 && index < children.size() ? QAccessible::queryAccessibleInterface(children.at(index)) : nullptr;
}

int TLinesAccessible::indexOfChild(const QAccessibleInterface *child) const
{
    return child ? int(ChildWidgets().indexOf(qobject_cast<QWidget *>(child->object()))) : -1;
}
