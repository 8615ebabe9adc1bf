/*
 * Registers a factory with Qt and answers accessibility queries about a TTextMemo. Nothing is
 * cached: every text query fetches the visible lines again and joins them with one newline, so an
 * offset holds only until the memo scrolls or changes. The offset methods walk the same lines and
 * must count that newline as one character to agree with the joined text. Caret and selection
 * calls are accepted but change nothing.
 */
#include "app/textmemoaccessible.h"

#include "app/textmemo.h"

#include <QScrollBar>

TTextMemoAccessible::TTextMemoAccessible(TTextMemo *memo) : QAccessibleWidget(memo, QAccessible::EditableText) {}

void TTextMemoAccessible::Install()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory([](const QString &key, QObject *object) -> QAccessibleInterface * {
        // Qt asks with the object's class name and then those of its base classes, so classes
        // derived from the memo match too. Null leaves the object to other factories.
        if (key == QLatin1String("TTextMemo"))
            if (auto *memo = qobject_cast<TTextMemo *>(object))
                return new TTextMemoAccessible(memo);
        return nullptr;
    });
}

TTextMemo *TTextMemoAccessible::Memo() const
{
    // The cast holds because the constructor takes nothing but a TTextMemo.
    return static_cast<TTextMemo *>(widget());
}

QString TTextMemoAccessible::FullText() const
{
    return Memo()->VisibleLines().join(QLatin1Char('\n'));
}

QString TTextMemoAccessible::text(QAccessible::Text t) const
{
    switch (t) {
    case QAccessible::Name: {
        const QString name = Memo()->accessibleName();
        return name.isEmpty() ? QStringLiteral("Text preview") : name;
    }
    case QAccessible::Value:
        return FullText();
    default:
        return QAccessibleWidget::text(t);
    }
}

QAccessible::State TTextMemoAccessible::state() const
{
    QAccessible::State s = QAccessibleWidget::state();
    s.readOnly = true;
    s.multiLine = true;
    return s;
}

void *TTextMemoAccessible::interface_cast(QAccessible::InterfaceType t)
{
    if (t == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    return QAccessibleWidget::interface_cast(t);
}

// The memo copies its whole text and selects nothing in part.
void TTextMemoAccessible::selection(int, int *startOffset, int *endOffset) const
{
    *startOffset = *endOffset = 0;
}

int TTextMemoAccessible::selectionCount() const
{
    return 0;
}

void TTextMemoAccessible::addSelection(int, int) {}

void TTextMemoAccessible::removeSelection(int) {}

void TTextMemoAccessible::setSelection(int, int, int) {}

int TTextMemoAccessible::cursorPosition() const
{
    return 0;
}

void TTextMemoAccessible::setCursorPosition(int) {}

QString TTextMemoAccessible::text(int startOffset, int endOffset) const
{
    return FullText().mid(startOffset, endOffset - startOffset);
}

int TTextMemoAccessible::characterCount() const
{
    return int(FullText().size());
}

QRect TTextMemoAccessible::characterRect(int offset) const
{
    const QStringList lines = Memo()->VisibleLines();
    for (int i = 0; i < lines.size(); ++i) {
        // With lines "abc" and "de", offset 5 exceeds 3, loses 4 and becomes index 1 of the second
        // line. Offset 3, the newline, stays on the first line, just past its last character.
        if (offset <= lines[i].size()) {
            const QRect r = Memo()->VisibleCharRect(i, offset);
            return QRect(Memo()->viewport()->mapToGlobal(r.topLeft()), r.size());
        }
        offset -= int(lines[i].size()) + 1;
    }
    return {};
}

int TTextMemoAccessible::offsetAtPoint(const QPoint &point) const
{
    const auto [line, index] = Memo()->VisibleCharAt(Memo()->viewport()->mapFromGlobal(point));
    if (line < 0)
        return -1;
    const QStringList lines = Memo()->VisibleLines();
    int offset = 0;
    for (int i = 0; i < line; ++i)
        offset += int(lines[i].size()) + 1;
    return offset + index;
}

void TTextMemoAccessible::scrollToSubstring(int, int)
{
    // Every offset is in view already.
}

QString TTextMemoAccessible::attributes(int offset, int *startOffset, int *endOffset) const
{
    *startOffset = *endOffset = offset;
    return {};
}

QList<QWidget *> TTextMemoAccessible::ScrollBars() const
{
    QList<QWidget *> bars;
    // The order sets the child indexes: the horizontal bar is 1 when both show, but 0 when alone.
    for (QWidget *bar :
         {static_cast<QWidget *>(Memo()->verticalScrollBar()), static_cast<QWidget *>(Memo()->horizontalScrollBar())})
        if (bar->isVisible())
            bars.append(bar);
    return bars;
}

int TTextMemoAccessible::childCount() const
{
    return int(ScrollBars().size());
}

QAccessibleInterface *TTextMemoAccessible::child(int index) const
{
    const QList<QWidget *> bars = ScrollBars();
    return index >= 0 && index < bars.size() ? QAccessible::queryAccessibleInterface(bars.at(index)) : nullptr;
}

int TTextMemoAccessible::indexOfChild(const QAccessibleInterface *child) const
{
    // Anything but a visible bar gives -1, as indexOf finds no match.
    return child ? int(ScrollBars().indexOf(qobject_cast<QWidget *>(child->object()))) : -1;
}
