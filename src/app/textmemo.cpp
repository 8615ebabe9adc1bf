#include "app/textmemo.h"

#include "app/textmemoaccessible.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cstring>

namespace {
constexpr int cTabWidth = 8;

// Screen column of each character of a line (as VisibleSlice lays them out),
// plus one entry for the end of the line.
QList<qsizetype> ColumnsOf(const QString &line)
{
    QList<qsizetype> columns;
    columns.reserve(line.size() + 1);
    qsizetype column = 0;
    for (qsizetype i = 0; i < line.size(); ++i) {
        columns.append(column);
        if (line.at(i) == QLatin1Char('\t'))
            column = (column / cTabWidth + 1) * cTabWidth;
        else if (!(line.at(i).isHighSurrogate() && i + 1 < line.size() && line.at(i + 1).isLowSurrogate()))
            ++column;
    }
    columns.append(column);
    return columns;
}
} // namespace

void TLineIndex::Build(const QByteArray &text)
{
    FStarts.clear();
    FEnds.clear();
    FLongest = 0;
    const char *data = text.constData();
    const qsizetype n = text.size();
    auto add = [this](qsizetype s, qsizetype e) {
        FStarts.append(s);
        FEnds.append(e);
        FLongest = std::max(FLongest, e - s);
    };
    // The next LF and the next CR are each searched once and reused until
    // passed, so text with only one kind of break stays linear.
    qsizetype nextLf = -1, nextCr = -1;
    qsizetype start = 0;
    for (;;) {
        if (nextLf < start) {
            const void *f = std::memchr(data + start, '\n', size_t(n - start));
            nextLf = f ? static_cast<const char *>(f) - data : n;
        }
        if (nextCr < start) {
            const void *f = std::memchr(data + start, '\r', size_t(n - start));
            nextCr = f ? static_cast<const char *>(f) - data : n;
        }
        const qsizetype end = std::min(nextLf, nextCr);
        if (end >= n) {
            add(start, n); // the last line, empty after a final break
            return;
        }
        add(start, end);
        start = (data[end] == '\r' && end + 1 < n && data[end + 1] == '\n') ? end + 2 : end + 1;
    }
}

QByteArrayView TLineIndex::Line(const QByteArray &text, qsizetype i) const
{
    if (i < 0 || i >= FStarts.size())
        return {};
    return QByteArrayView(text.constData() + FStarts.at(i), FEnds.at(i) - FStarts.at(i));
}

TTextMemo::TTextMemo(QWidget *parent) : QAbstractScrollArea(parent)
{
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFocusPolicy(Qt::StrongFocus);
    // Before anything asks for this memo's interface, which Qt then keeps.
    TTextMemoAccessible::Install();
    setAccessibleName(QStringLiteral("Text preview"));
    verticalScrollBar()->setAccessibleName(QStringLiteral("Vertical scroll bar"));
    horizontalScrollBar()->setAccessibleName(QStringLiteral("Horizontal scroll bar"));
    FLines.Build(FText);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (QAccessible::isActive()) {
            QAccessibleEvent event(this, QAccessible::VisibleDataChanged);
            QAccessible::updateAccessibility(&event);
        }
    });
}

void TTextMemo::SetText(QByteArray utf8)
{
    const QString oldText = QAccessible::isActive() ? VisibleLines().join(QLatin1Char('\n')) : QString();
    FText = std::move(utf8);
    FLines.Build(FText);
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    UpdateScrollBars();
    viewport()->update();
    TellScreenReader(oldText);
}

void TTextMemo::TellScreenReader(const QString &oldText)
{
    if (!QAccessible::isActive())
        return;
    // Bridges read the old and new text of this event, so it must be the
    // text update event and not a bare one.
    QAccessibleTextUpdateEvent event(this, 0, oldText, VisibleLines().join(QLatin1Char('\n')));
    QAccessible::updateAccessibility(&event);
}

void TTextMemo::Clear()
{
    SetText(QByteArray());
}

QString TTextMemo::Line(qsizetype i) const
{
    const QByteArrayView line = FLines.Line(FText, i);
    return QString::fromUtf8(line.data(), line.size());
}

int TTextMemo::LineHeight() const
{
    return std::max(1, fontMetrics().lineSpacing());
}

int TTextMemo::CharWidth() const
{
    return std::max(1, fontMetrics().horizontalAdvance(QLatin1Char('M')));
}

qsizetype TTextMemo::TopLine() const
{
    return verticalScrollBar()->value();
}

int TTextMemo::VisibleLineCount() const
{
    return std::max(1, viewport()->height() / LineHeight());
}

QStringList TTextMemo::VisibleLines() const
{
    QStringList lines;
    const qsizetype top = TopLine();
    for (qsizetype i = top; i < FLines.Count() && i < top + VisibleLineCount(); ++i)
        lines << Line(i);
    return lines;
}

QRect TTextMemo::VisibleCharRect(int line, int index) const
{
    const QString text = Line(TopLine() + line);
    const QList<qsizetype> columns = ColumnsOf(text);
    const qsizetype column = columns.at(std::clamp<qsizetype>(index, 0, text.size()));
    const qsizetype next = index < text.size() ? columns.at(index + 1) : column + 1;
    const qsizetype first = horizontalScrollBar()->value();
    const int x = 2 + int(column - first) * CharWidth();
    return QRect(x, line * LineHeight(), int(std::max<qsizetype>(1, next - column)) * CharWidth(), LineHeight());
}

std::pair<int, int> TTextMemo::VisibleCharAt(QPoint pos) const
{
    if (pos.y() < 0)
        return {-1, 0};
    const int line = pos.y() / LineHeight();
    if (line >= VisibleLineCount() || TopLine() + line >= LineCount())
        return {-1, 0};
    const QList<qsizetype> columns = ColumnsOf(Line(TopLine() + line));
    const qsizetype column = horizontalScrollBar()->value() + std::max(0, pos.x() - 2) / CharWidth();
    // The last character that starts at or before the column.
    const auto it = std::upper_bound(columns.begin(), columns.end() - 1, column);
    return {line, int(std::max<qsizetype>(0, it - columns.begin() - 1))};
}

void TTextMemo::UpdateScrollBars()
{
    const int visible = VisibleLineCount();
    const qsizetype lines = FLines.Count();
    verticalScrollBar()->setRange(0, int(std::clamp<qsizetype>(lines - visible, 0, INT_MAX)));
    verticalScrollBar()->setPageStep(visible);
    verticalScrollBar()->setSingleStep(1);
    const qsizetype columns = viewport()->width() / CharWidth();
    // The longest line in bytes bounds its width in characters (tabs aside).
    horizontalScrollBar()->setRange(0, int(std::clamp<qsizetype>(FLines.LongestLineBytes() - columns + 1, 0, INT_MAX)));
    horizontalScrollBar()->setPageStep(int(std::max<qsizetype>(1, columns)));
}

QString TTextMemo::VisibleSlice(QByteArrayView line, qsizetype firstColumn, qsizetype columns) const
{
    // Walk the line by characters, expanding tabs, and decode only what is in view.
    QString out;
    qsizetype column = 0;
    qsizetype i = 0;
    const auto *p = reinterpret_cast<const unsigned char *>(line.data());
    const qsizetype n = line.size();
    while (i < n && column < firstColumn + columns) {
        if (p[i] == '\t') {
            const qsizetype next = (column / cTabWidth + 1) * cTabWidth;
            for (; column < next; ++column)
                if (column >= firstColumn && column < firstColumn + columns)
                    out += QLatin1Char(' ');
            ++i;
            continue;
        }
        qsizetype len = 1;
        if (p[i] >= 0xF0)
            len = 4;
        else if (p[i] >= 0xE0)
            len = 3;
        else if (p[i] >= 0xC0)
            len = 2;
        len = std::min(len, n - i);
        if (column >= firstColumn)
            out += QString::fromUtf8(line.data() + i, len);
        i += len;
        ++column;
    }
    return out;
}

void TTextMemo::paintEvent(QPaintEvent *)
{
    QPainter p(viewport());
    p.fillRect(viewport()->rect(), QColor(255, 255, 229)); // pale yellow
    p.setPen(palette().color(QPalette::Text).value() > 128 ? Qt::black : palette().color(QPalette::Text));
    p.setFont(font());
    const int h = LineHeight();
    const int ascent = fontMetrics().ascent();
    const qsizetype first = TopLine();
    const qsizetype firstColumn = horizontalScrollBar()->value();
    const qsizetype columns = viewport()->width() / CharWidth() + 2;
    for (qsizetype i = first, y = 0; i < FLines.Count() && y < viewport()->height(); ++i, y += h)
        p.drawText(2, int(y) + ascent, VisibleSlice(FLines.Line(FText, i), firstColumn, columns));
}

void TTextMemo::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollBars();
}

void TTextMemo::keyPressEvent(QKeyEvent *event)
{
    QScrollBar *v = verticalScrollBar();
    QScrollBar *hbar = horizontalScrollBar();
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    switch (event->key()) {
    case Qt::Key_Up:
        v->triggerAction(QAbstractSlider::SliderSingleStepSub);
        break;
    case Qt::Key_Down:
        v->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        break;
    case Qt::Key_PageUp:
        v->triggerAction(QAbstractSlider::SliderPageStepSub);
        break;
    case Qt::Key_PageDown:
        v->triggerAction(QAbstractSlider::SliderPageStepAdd);
        break;
    case Qt::Key_Left:
        hbar->triggerAction(QAbstractSlider::SliderSingleStepSub);
        break;
    case Qt::Key_Right:
        hbar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        break;
    case Qt::Key_Home:
        (ctrl ? v : hbar)->setValue(0);
        break;
    case Qt::Key_End:
        (ctrl ? v : hbar)->setValue((ctrl ? v : hbar)->maximum());
        break;
    default:
        if (event->matches(QKeySequence::Copy) || event->matches(QKeySequence::SelectAll)) {
            // The memo has no partial selection: copying takes the whole text.
            QApplication::clipboard()->setText(Text());
            break;
        }
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}
