/*
 * Shows read-only UTF-8 text in cells of equal width, to be scrolled, selected and copied.
 * TLineIndex finds the line breaks in one pass and stores line starts compactly; TTextMemo
 * converts between bytes and columns and draws just the lines in view. Caret, anchor and selection
 * are byte offsets into FText, while the scroll bars count lines and columns. The index shares the
 * text's buffer, so a change of text needs a matching index, fresh column marks and new scroll
 * ranges. Painting, hit testing and accessibility all find their place in a line through
 * PlaceOfColumn.
 */
#include "app/textmemo.h"

#include "hexviewer/focusframe.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{
constexpr int cTabWidth = 8;
// Longer lines are read to a screen reader only as far as they are in view.
constexpr qsizetype cAccessibleWholeLine = 4096;

// Bytes of the character that starts at `i`, by its lead byte.
qsizetype CharLength(const unsigned char *p, qsizetype i, qsizetype n)
{
    // ASCII and stray continuation bytes count as one byte, so a walk moves on even through
    // malformed text. The length is cut at the end: a three-byte lead with two bytes left gives 2.
    qsizetype len = 1;
    if (p[i] >= 0xF0)
        len = 4;
    else if (p[i] >= 0xE0)
        len = 3;
    else if (p[i] >= 0xC0)
        len = 2;
    return std::min(len, n - i);
}

// Screen column after the character at `i` that starts at `column`.
qsizetype NextColumn(const unsigned char *p, qsizetype i, qsizetype column)
{
    // A tab runs to the next multiple of cTabWidth: from column 3 to 8, and from column 8 to 16.
    return p[i] == '\t' ? (column / cTabWidth + 1) * cTabWidth : column + 1;
}

// Eight bytes at once where they are eight plain ASCII characters or eight
// tabs: false otherwise; after is the column behind them.
bool EightAtOnce(const unsigned char *p, qsizetype column, qsizetype &after)
{
    quint64 w;
    // memcpy reads at any alignment; the caller makes sure that eight bytes are there.
    std::memcpy(&w, p, 8);
    constexpr quint64 cTabs = 0x0909090909090909ull;
    if (w == cTabs) {
        // The first tab reaches the next stop and seven more follow: from column 3, (0 + 8) * 8 =
        // 64.
        after = (column / cTabWidth + 8) * cTabWidth;
        return true;
    }
    const quint64 x = w ^ cTabs; // a tab byte becomes 0
    // Subtracting 1 from a zero byte sets its top bit, and ~x drops bytes that had that bit
    // already, so the result is nonzero exactly when some byte of x is 0, that is, when w holds a
    // tab.
    const bool hasTab = ((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull) != 0;
    // A set top bit means a byte of a multi-byte character, which does not take a column of its
    // own; such bytes and mixed tabs are left to the single steps.
    if ((w & 0x8080808080808080ull) || hasTab)
        return false;
    after = column + 8;
    return true;
}

// Walks a line from byte i at column to the character that covers the
// target column: its byte and its first column. Past the end of the line:
// the line's length and its columns.
std::pair<qsizetype, qsizetype> WalkToColumn(const unsigned char *p, qsizetype n, qsizetype target, qsizetype i,
                                             qsizetype column)
{
    while (i < n) {
        qsizetype after;
        // The jump is taken only if it does not pass the target: for target 10 from column 0 one
        // jump reaches 8 and single steps do the rest.
        if (n - i >= 8 && EightAtOnce(p + i, column, after) && after <= target) {
            i += 8;
            column = after;
            continue;
        }
        // A tab from column 3 to 8 covers target 5, so the walk stops at the tab's byte and
        // returns column 3, not 5.
        const qsizetype next = NextColumn(p, i, column);
        if (next > target)
            break;
        column = next;
        i += CharLength(p, i, n);
    }
    return {i, column};
}

// Moves over the character at byte i, or eight plain ones at once.
void StepColumns(const unsigned char *p, qsizetype n, qsizetype &i, qsizetype &column)
{
    qsizetype after;
    if (n - i >= 8 && EightAtOnce(p + i, column, after)) {
        i += 8;
        column = after;
        return;
    }
    column = NextColumn(p, i, column);
    i += CharLength(p, i, n);
}

// The column behind n bytes that start at a column.
qsizetype ExpandedColumns(const char *data, qsizetype n, qsizetype column = 0)
{
    // The starting column matters because a tab's width depends on it: from column 3 a tab adds
    // five columns, from column 0 eight.
    const auto *p = reinterpret_cast<const unsigned char *>(data);
    for (qsizetype i = 0; i < n;)
        StepColumns(p, n, i, column);
    return column;
}

bool IsWordByte(unsigned char c)
{
    // Every byte from 0x80 up counts as part of a word, so a double click does not split a
    // multi-byte character.
    return c >= 0x80 || c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
} // namespace

namespace
{
// Bits set in a 16-bit mask.
int Bits16(unsigned x)
{
    // Adjacent counts are added in pairs, then fours, then bytes: 0xFFFF becomes 0xAAAA, 0x4444,
    // 0x0808 and at last 16.
    x = x - ((x >> 1) & 0x5555u);
    x = (x & 0x3333u) + ((x >> 2) & 0x3333u);
    x = (x + (x >> 4)) & 0x0F0Fu;
    return int((x + (x >> 8)) & 0x1Fu);
}
} // namespace

// Lines must come in ascending order without gaps. s is the line's first byte and e the byte
// behind its last, the break left out.
void TLineIndex::AddLine(qsizetype s, qsizetype e, qsizetype continuation, bool tabs)
{
    const qsizetype i = FCount++;
    // The mask works because cBlockLines is a power of two. The block's base is the start of its
    // first line, from which the others are measured.
    if ((i & (cBlockLines - 1)) == 0)
        FBlocks.push_back({s, -1});
    TBlock &block = FBlocks.back();
    // A start within 65535 bytes of the base fits 16 bits: with base 100000 a line at 100040 is
    // stored as 40.
    if (block.Wide < 0 && s - block.Base <= 0xFFFF) {
        FNarrow.push_back(quint16(s - block.Base));
    } else {
        if (block.Wide < 0) {
            // The block turns wide: its lines so far go to full offsets.
            block.Wide = qint64(FWide.size());
            // The earlier lines are copied in order, so that a line's place in FWide is block.Wide
            // plus its number within the block. A wide block stays wide.
            for (qsizetype k = i & ~(cBlockLines - 1); k < i; ++k)
                FWide.push_back(block.Base + FNarrow[size_t(k)]);
        }
        FWide.push_back(s);
        // The filler keeps FNarrow at one entry per line, so that Start can index it by line
        // number in the narrow blocks that follow.
        FNarrow.push_back(0);
    }
    // Without a tab a line has a column per character; with tabs, at most a
    // tab's columns per byte, so most need no walk.
    if (!tabs)
        FLongest = std::max(FLongest, e - s - continuation);
    else if ((e - s) * cTabWidth > FLongest)
        FLongest = std::max(FLongest, ExpandedColumns(FText.constData() + s, e - s));
}

namespace
{
// Lines of a text: one more than its line breaks, a CR LF counting once.
qsizetype CountLines(const QByteArray &text)
{
    const char *data = text.constData();
    const qsizetype n = text.size();
    qsizetype breaks = 0, crs = 0;
    qsizetype i = 0;
#if defined(__SSE2__)
    // LF and CR are first counted apart and the CR LF pairs taken off afterwards: "a\r\nb\n" has 2
    // + 1 breaks, less one pair, which makes 3 lines with the empty last one.
    const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i));
        breaks += Bits16(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf))));
        crs += Bits16(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr))));
    }
#endif
    // Takes the last bytes that do not fill a block of 16, or the whole text where SSE2 is absent.
    for (; i < n; ++i) {
        breaks += data[i] == '\n';
        crs += data[i] == '\r';
    }
    breaks += crs;
    // Pairs are searched for only when there is a CR, so a text with plain LF breaks is spared a
    // second pass.
    if (crs > 0) {
        for (const char *p = data; (p = static_cast<const char *>(std::memchr(p, '\r', size_t(data + n - p))));)
            if (++p < data + n && *p == '\n')
                --breaks;
    }
    return breaks + 1;
}
} // namespace

void TLineIndex::Build(const QByteArray &text)
{
    // QByteArray shares its buffer, so this keeps the bytes alive for the offsets without copying
    // them.
    FText = text;
    FBlocks.clear();
    FNarrow.clear();
    FWide.clear();
    FCount = 0;
    FLongest = 0;
    // Counted first, so that the index is made in place rather than copied
    // each time it doubles: on a text of short lines that copying and its
    // fresh pages are most of the work.
    const qsizetype lines = CountLines(text);
    FNarrow.reserve(size_t(lines));
    // The extra one is for the last block, which may be only partly filled.
    FBlocks.reserve(size_t(lines / cBlockLines + 1));
    Scan(0);
    // Grown by doubling; a text of short lines should not keep the slack
    // (a growing text keeps it, for the lines still to come).
    if (FNarrow.capacity() > FNarrow.size() + FNarrow.size() / 4)
        FNarrow.shrink_to_fit();
}

void TLineIndex::Append(const QByteArray &text)
{
    // text is the whole grown text, not just the added part, and must begin with the bytes indexed
    // before; scanning starts again at the last line.
    FText = text;
    if (FCount == 0) {
        Scan(0);
        return;
    }
    // The last line may go on in the new bytes (and a CR at its end may meet
    // its LF): it is dropped and found again.
    const qsizetype last = FCount - 1;
    // Read before anything is popped, since Start needs the entries of that line.
    const qsizetype from = Start(last);
    // Undoes what AddLine did. A line that opens a block lies at distance 0 from its base and so
    // is narrow: the block goes with it, but nothing in FWide does.
    if ((last & (cBlockLines - 1)) == 0)
        FBlocks.pop_back();
    else if (FBlocks.back().Wide >= 0)
        FWide.pop_back();
    FNarrow.pop_back();
    // FLongest can stay as it is, for the dropped line is measured again with its new bytes.
    FCount = last;
    Scan(from);
}

void TLineIndex::Scan(qsizetype from)
{
    const char *data = FText.constData();
    const qsizetype n = FText.size();

    // One pass over the text finds the line breaks and, for each line, its
    // continuation bytes (10xxxxxx) and whether it holds a tab. CR, LF and
    // CR LF each end a line: an LF right behind the CR that ended the line
    // before adds no line of its own.
    qsizetype start = from;
    qsizetype continuation = 0;
    bool tabs = false;
    const auto lineBreak = [&](qsizetype at) {
        // In "a\r\nb" the CR at 1 ends the line and sets start to 2; the LF at 2 then just moves
        // start to 3. Looking at the byte before also joins a pair whose CR came with an earlier
        // Append.
        if (data[at] == '\n' && at == start && at > 0 && data[at - 1] == '\r') {
            start = at + 1;
            return;
        }
        AddLine(start, at, continuation, tabs);
        start = at + 1;
        continuation = 0;
        tabs = false;
    };
    qsizetype i = from;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'), tab = _mm_set1_epi8('\t');
    const __m128i belowLead = _mm_set1_epi8(char(0xC0)); // signed: 0x80..0xBF lie below it
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i));
        // One bit for each of the 16 bytes, the lowest for the first byte, so taking bits from the
        // low end meets the breaks in text order.
        unsigned breaks = unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr))));
        const unsigned tabMask = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, tab)));
        const unsigned contMask = unsigned(_mm_movemask_epi8(_mm_cmplt_epi8(v, belowLead)));
        unsigned rest = 0xFFFFu; // the bits of this block not yet counted
        while (breaks) {
            const int b = std::countr_zero(breaks);
            // The bytes between the previous break and this one. With breaks at bits 3 and 9 the
            // passes cover bits 0 to 2 and 4 to 8, and bits 10 to 15 are left for after the loop.
            const unsigned before = rest & ((1u << b) - 1);
            continuation += Bits16(contMask & before);
            tabs = tabs || (tabMask & before);
            lineBreak(i + b);
            // Clears bits 0 to b, the break included; the next line of code clears the lowest set
            // bit of breaks.
            rest &= ~((2u << b) - 1);
            breaks &= breaks - 1;
        }
        // What lies behind the last break belongs to a line that goes on in the next block, so
        // these counts carry over.
        continuation += Bits16(contMask & rest);
        tabs = tabs || (tabMask & rest);
    }
#endif
    for (; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        if (c == '\n' || c == '\r')
            lineBreak(i);
        else if (c == '\t')
            tabs = true;
        else if ((c & 0xC0) == 0x80)
            ++continuation;
    }
    AddLine(start, n, continuation, tabs); // the last line, empty after a final break
}

qsizetype TLineIndex::Start(qsizetype i) const
{
    // i must be an existing line. The lookup takes constant time: wide blocks are indexed by the
    // line's number within the block, narrow ones by its number in the text.
    const TBlock &block = FBlocks[size_t(i >> cBlockShift)];
    if (block.Wide >= 0)
        return FWide[size_t(block.Wide + (i & (cBlockLines - 1)))];
    return block.Base + FNarrow[size_t(i)];
}

qsizetype TLineIndex::End(qsizetype i) const
{
    // The last line has no break behind it and ends with the text.
    if (i + 1 >= FCount)
        return FText.size();
    const qsizetype next = Start(i + 1);
    // CR LF is one break of two bytes; a lone CR or LF is one byte.
    const char *data = FText.constData();
    // The test against Start(i) comes before the second byte is read: in a text that begins with
    // LF next is 1, and next - 2 would lie before the buffer.
    return next - (data[next - 1] == '\n' && next - 2 >= Start(i) && data[next - 2] == '\r' ? 2 : 1);
}

QByteArrayView TLineIndex::Line(qsizetype i) const
{
    // A number out of range gives an empty view, the same as an empty line does.
    if (i < 0 || i >= FCount)
        return {};
    const qsizetype start = Start(i);
    // The view points into the index's text and lasts only as long as that buffer does.
    return QByteArrayView(FText.constData() + start, End(i) - start);
}

qsizetype TLineIndex::LineOf(qsizetype offset) const
{
    if (FCount == 0)
        return 0;
    // The last block that starts at or before the offset, then the last line in it.
    const auto block = std::upper_bound(FBlocks.begin(), FBlocks.end(), offset,
                                        [](qsizetype o, const TBlock &b) { return o < b.Base; });
    // upper_bound finds the first block behind the offset, so the one before it is wanted; max
    // keeps a negative offset in the first block.
    const qsizetype b = std::max<qsizetype>(0, (block - FBlocks.begin()) - 1);
    qsizetype lo = b << cBlockShift;
    qsizetype hi = std::min(FCount, lo + cBlockLines) - 1;
    while (lo < hi) {
        // Rounding up makes lo = mid advance when two lines are left: for 4 and 5 mid is 5, where
        // rounding down would repeat 4 for ever.
        const qsizetype mid = (lo + hi + 1) / 2;
        if (Start(mid) <= offset)
            lo = mid;
        else
            hi = mid - 1;
    }
    // An offset on a line break belongs to the line it ends, and one past the text to the last
    // line.
    return lo;
}

qsizetype TLineIndex::MemoryBytes() const
{
    // Counts what is allocated rather than used, without the shared text itself.
    return qsizetype(FBlocks.capacity() * sizeof(TBlock) + FNarrow.capacity() * sizeof(quint16) +
                     FWide.capacity() * sizeof(qint64));
}

TTextMemo::TTextMemo(QWidget *parent) : QAbstractScrollArea(parent)
{
    // With both bars in place at all times the viewport does not change size as the text does.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    // Before anything asks for this memo's interface, which Qt then keeps.
    TLinesAccessible::Install();
    setAccessibleName(QStringLiteral("Text preview"));
    verticalScrollBar()->setAccessibleName(QStringLiteral("Vertical scroll bar"));
    horizontalScrollBar()->setAccessibleName(QStringLiteral("Horizontal scroll bar"));
    // Even the empty text gives one empty line, so code that takes Count() - 1 finds a valid line
    // before any text is set.
    FLines.Build(FText);
    // Scrolling changes which lines are in view, and those are what BuildAccessibleLines reports.
    for (QScrollBar *bar : {verticalScrollBar(), horizontalScrollBar()})
        connect(bar, &QScrollBar::valueChanged, this, [this] { TellAccessibleTextChanged(this); });
}

void TTextMemo::SetText(QByteArray utf8)
{
    TLineIndex lines;
    lines.Build(utf8);
    SetText(std::move(utf8), std::move(lines));
}

// lines must have been built from these same bytes, since its offsets are used on FText without a
// check. Passing it in lets the caller do the scan elsewhere beforehand.
void TTextMemo::SetText(QByteArray utf8, TLineIndex lines)
{
    FText = std::move(utf8);
    FLines = std::move(lines);
    // The marks are keyed by line number and would be taken for those of the new text.
    FColumnMarks.clear();
    FSelStart = FSelLength = FAnchor = FCaret = 0;
    FMouseDown = false;
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    UpdateScrollBars();
    viewport()->update();
    TellAccessibleTextChanged(this);
}

void TTextMemo::AppendText(QByteArrayView utf8)
{
    if (utf8.isEmpty())
        return;
    // Asked before the text grows, because the longer range would make the old end look like a
    // place in the middle.
    const bool atEnd = AtEnd();
    const qsizetype lastLine = FLines.Count() - 1;
    // The index lets go of the buffer first, so that it grows in place
    // rather than being copied whole.
    FLines.ReleaseText();
    FText.append(utf8.data(), utf8.size());
    FLines.Append(FText);
    // The marks of the line that went on are stale.
    FColumnMarks.erase(lastLine);
    // Caret and selection need no change: the bytes are added behind them, so their offsets still
    // mean the same.
    UpdateScrollBars();
    if (atEnd)
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    viewport()->update();
    TellAccessibleTextChanged(this);
}

bool TTextMemo::AtEnd() const
{
    // A text that fits the view has value and maximum 0 and so counts as being at its end; the
    // view then follows when it outgrows the window.
    return verticalScrollBar()->value() >= verticalScrollBar()->maximum();
}

void TTextMemo::ReplaceText(QByteArray utf8)
{
    TLineIndex lines;
    lines.Build(utf8);
    ReplaceText(std::move(utf8), std::move(lines));
}

void TTextMemo::ReplaceText(QByteArray utf8, TLineIndex lines)
{
    const bool atEnd = AtEnd();
    const int top = verticalScrollBar()->value();
    const int left = horizontalScrollBar()->value();
    // SetText resets the scroll position, caret and selection, so all of them are saved first.
    const qsizetype selStart = FSelStart, selLength = FSelLength, anchor = FAnchor, caret = FCaret;
    SetText(std::move(utf8), std::move(lines));
    // The bars hold the value within the new range if the text became shorter.
    verticalScrollBar()->setValue(atEnd ? verticalScrollBar()->maximum() : top);
    horizontalScrollBar()->setValue(left);
    FAnchor = std::min(anchor, FText.size());
    FCaret = std::min(caret, FText.size());
    // Clamps the old selection to the new text, so it shrinks or becomes empty where the text is
    // shorter.
    SetSelection(selStart, selLength);
}

void TTextMemo::Clear()
{
    SetText(QByteArray());
}

QString TTextMemo::Line(qsizetype i) const
{
    const QByteArrayView line = FLines.Line(i);
    return QString::fromUtf8(line.data(), line.size());
}

int TTextMemo::LineHeight() const
{
    // At least 1, because heights and pointer positions are divided by it.
    return std::max(1, fontMetrics().lineSpacing());
}

int TTextMemo::CharWidth() const
{
    // One cell is as wide as an "M". Selection and caret are placed by multiples of it, so they
    // match the drawn text only in a font of fixed pitch.
    return std::max(1, fontMetrics().horizontalAdvance(QLatin1Char('M')));
}

qsizetype TTextMemo::TopLine() const
{
    return verticalScrollBar()->value();
}

int TTextMemo::VisibleLineCount() const
{
    // Counts whole lines; paintEvent also draws a line cut off at the bottom.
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

void TTextMemo::UpdateScrollBars()
{
    const int visible = VisibleLineCount();
    const qsizetype lines = FLines.Count();
    // The maximum is the top line that puts the last line at the bottom: 100 lines with 30 visible
    // give 0 to 70.
    verticalScrollBar()->setRange(0, int(std::clamp<qsizetype>(lines - visible, 0, INT_MAX)));
    verticalScrollBar()->setPageStep(visible);
    verticalScrollBar()->setSingleStep(1);
    const qsizetype columns = viewport()->width() / CharWidth();
    // The extra column leaves room for the caret behind the longest line: 120 columns in a view of
    // 80 scroll to 41, which shows columns 41 to 120.
    horizontalScrollBar()->setRange(0,
                                    int(std::clamp<qsizetype>(FLines.LongestLineColumns() - columns + 1, 0, INT_MAX)));
    horizontalScrollBar()->setPageStep(int(std::max<qsizetype>(1, columns)));
}

const std::vector<TTextMemo::TColumnMark> *TTextMemo::ColumnMarks(qsizetype line) const
{
    // Long lines get a list of places, roughly cColumnMarkBytes apart, from which a lookup can
    // start instead of walking from the line's first byte. Shorter lines need none and give null.
    const qsizetype start = FLines.Start(line), n = FLines.End(line) - start;
    if (n <= cColumnMarkBytes)
        return nullptr;
    if (const auto it = FColumnMarks.find(line); it != FColumnMarks.end())
        return &it->second;
    // Only the lines in view are asked about; the marks of lines left
    // behind go when many have gathered.
    if (FColumnMarks.size() >= 256)
        FColumnMarks.clear();
    // The first mark at 0, 0 makes sure that a search for the last mark at or before a place finds
    // one.
    std::vector<TColumnMark> marks{{0, 0}};
    const auto *p = reinterpret_cast<const unsigned char *>(FText.constData()) + start;
    qsizetype i = 0, column = 0, nextMark = cColumnMarkBytes;
    while (i < n) {
        // A mark is set at the first step on or behind the distance, so it lies at the start of a
        // character and not inside one.
        if (i >= nextMark) {
            marks.push_back({i, column});
            nextMark = i + cColumnMarkBytes;
        }
        StepColumns(p, n, i, column);
    }
    // The pointer lasts until the marks are cleared, which a later call for another line may do,
    // so callers use it at once.
    return &FColumnMarks.emplace(line, std::move(marks)).first->second;
}

TTextMemo::TColumnMark TTextMemo::PlaceOfColumn(qsizetype line, qsizetype column) const
{
    const qsizetype start = FLines.Start(line), n = FLines.End(line) - start;
    TColumnMark from{0, 0};
    if (const std::vector<TColumnMark> *marks = ColumnMarks(line)) {
        const auto it = std::upper_bound(marks->begin(), marks->end(), column,
                                         [](qsizetype c, const TColumnMark &m) { return c < m.Column; });
        // The last mark whose column is not beyond the one sought; the mark at column 0 makes it -
        // 1 valid.
        from = *(it - 1);
    }
    const auto *p = reinterpret_cast<const unsigned char *>(FText.constData()) + start;
    // The column returned may be less than the one asked for, when a tab covers it or the line
    // ends earlier.
    const auto [i, c] = WalkToColumn(p, n, column, from.Byte, from.Column);
    return {i, c};
}

QString TTextMemo::VisibleSlice(qsizetype line, qsizetype firstColumn, qsizetype columns) const
{
    // Decode only what is in view, tabs laid out as blanks.
    const QByteArrayView bytes = FLines.Line(line);
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const qsizetype n = bytes.size();
    const qsizetype lastColumn = firstColumn + columns;
    // A tab may begin left of firstColumn, so column can start out smaller than firstColumn.
    auto [i, column] = PlaceOfColumn(line, firstColumn);
    QString out;
    while (i < n && column < lastColumn) {
        if (p[i] == '\t') {
            const qsizetype next = NextColumn(p, i, column);
            // The tab is cut at both edges of the view: from column 3 to 8 with firstColumn 5 it
            // gives 3 blanks.
            out += QString(std::min(next, lastColumn) - std::max(column, firstColumn), QLatin1Char(' '));
            column = next;
            ++i;
            continue;
        }
        const qsizetype len = CharLength(p, i, n);
        out += QString::fromUtf8(bytes.data() + i, len);
        i += len;
        ++column;
    }
    return out;
}

qsizetype TTextMemo::ByteOfColumn(qsizetype line, qsizetype column) const
{
    const qsizetype start = FLines.Start(line), end = FLines.End(line);
    const auto [i, c] = PlaceOfColumn(line, column);
    // Behind the line's text the answer is its end, in front of the break.
    if (start + i >= end)
        return end;
    // Only a tab is wider than one column. For one from 3 to 8 half the width is 2, so column 5
    // gives the place before the tab and column 6 the one behind it.
    const qsizetype next = NextColumn(reinterpret_cast<const unsigned char *>(FText.constData()) + start, i, c);
    // Nearer to this character's right edge: behind it.
    return start + (column - c > (next - c) / 2 && next - c > 1 ? i + 1 : i);
}

qsizetype TTextMemo::ColumnOfByte(qsizetype line, qsizetype offset) const
{
    // An offset outside the line is held to its ends, so one within a CR LF gives the column
    // behind the last character.
    const qsizetype start = FLines.Start(line), byte = std::clamp(offset, start, FLines.End(line)) - start;
    TColumnMark from{0, 0};
    if (const std::vector<TColumnMark> *marks = ColumnMarks(line)) {
        const auto it = std::upper_bound(marks->begin(), marks->end(), byte,
                                         [](qsizetype b, const TColumnMark &m) { return b < m.Byte; });
        from = *(it - 1);
    }
    // The mark's column is passed on, as tabs behind it count their stops from the start of the
    // line.
    return ExpandedColumns(FText.constData() + start + from.Byte, byte - from.Byte, from.Column);
}

qsizetype TTextMemo::ByteAt(QPoint pos) const
{
    // A y just above the view would divide to 0, so it is turned into -1: dragging there reaches
    // the line over the top one, and ShowCaret then scrolls to it.
    const qsizetype line =
        std::clamp<qsizetype>(TopLine() + (pos.y() < 0 ? -1 : pos.y() / LineHeight()), 0, FLines.Count() - 1);
    const int cw = CharWidth();
    // Takes off the left margin of 2 pixels and rounds to the nearest cell edge: with cells of 10,
    // x = 16 gives 1 and x = 17 gives 2.
    const qsizetype column = horizontalScrollBar()->value() + std::max(0, pos.x() - 2 + cw / 2) / cw;
    return ByteOfColumn(line, column);
}

void TTextMemo::SetSelection(qsizetype start, qsizetype length)
{
    start = std::clamp<qsizetype>(start, 0, FText.size());
    // The length is clamped after the start, as the room left depends on it.
    length = std::clamp<qsizetype>(length, 0, FText.size() - start);
    // An unchanged selection is neither repainted nor announced. Anchor and caret are not set
    // here, so callers keep them in step.
    if (start == FSelStart && length == FSelLength)
        return;
    FSelStart = start;
    FSelLength = length;
    viewport()->update();
    TellAccessibleSelectionChanged(this);
}

QString TTextMemo::SelText() const
{
    return QString::fromUtf8(FText.constData() + FSelStart, FSelLength);
}

void TTextMemo::CopyToClipboard() const
{
    // Without a selection the clipboard keeps what it holds.
    if (FSelLength <= 0)
        return;
    QApplication::clipboard()->setText(SelText());
}

void TTextMemo::MoveCaret(qsizetype caret, bool extend)
{
    FCaret = std::clamp<qsizetype>(caret, 0, FText.size());
    if (!extend)
        FAnchor = FCaret;
    // The caret may lie on either side of the anchor: anchor 10 and caret 4 select 6 bytes from 4.
    // When not extending the two are equal and the selection is empty.
    SetSelection(std::min(FAnchor, FCaret), std::abs(FCaret - FAnchor));
    ShowCaret();
    RestartBlink();
}

void TTextMemo::RestartBlink()
{
    // Starts with the caret shown, so that it stays visible while it is being moved.
    FCaretOn = true;
    FBlink.stop();
    const int flash = QApplication::cursorFlashTime();
    // The flash time covers on and off together, hence the half. At 0 or less no timer runs and
    // the caret stays on.
    if (hasFocus() && flash > 0)
        FBlink.start(flash / 2, this);
    viewport()->update();
}

QRect TTextMemo::CaretRect() const
{
    const qsizetype line = FLines.LineOf(FCaret);
    const qsizetype row = line - TopLine();
    const qsizetype column = ColumnOfByte(line, FCaret) - horizontalScrollBar()->value();
    // Equality with the line count is let through because a line cut off at the bottom is drawn
    // too. Out of view the rectangle is empty.
    if (row < 0 || row > VisibleLineCount() || column < 0 || column > viewport()->width() / CharWidth() + 1)
        return {};
    return QRect(2 + int(column) * CharWidth(), int(row) * LineHeight(), std::max(1, CharWidth() / 6), LineHeight());
}

void TTextMemo::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    RestartBlink(); // and the focus frame
}

void TTextMemo::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    FBlink.stop();
    viewport()->update();
}

void TTextMemo::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != FBlink.timerId()) {
        QAbstractScrollArea::timerEvent(event);
        return;
    }
    FCaretOn = !FCaretOn;
    viewport()->update(CaretRect());
}

void TTextMemo::ShowCaret()
{
    const qsizetype line = FLines.LineOf(FCaret);
    QScrollBar *v = verticalScrollBar();
    if (line < v->value())
        v->setValue(int(line));
    else if (line >= v->value() + VisibleLineCount())
        v->setValue(int(line - VisibleLineCount() + 1));
    const qsizetype column = ColumnOfByte(line, FCaret);
    QScrollBar *h = horizontalScrollBar();
    // At least one column, so that a very narrow view still scrolls to the caret.
    const qsizetype columns = std::max(1, viewport()->width() / CharWidth());
    if (column < h->value())
        h->setValue(int(column));
    else if (column >= h->value() + columns)
        h->setValue(int(std::min<qsizetype>(column - columns + 1, INT_MAX)));
}

void TTextMemo::paintEvent(QPaintEvent *)
{
    QPainter p(viewport());
    p.fillRect(viewport()->rect(), QColor(255, 255, 229)); // pale yellow
    // The background is fixed, so a light text colour from a dark palette would be hard to read on
    // it and gives way to black.
    const QColor ink = palette().color(QPalette::Text).value() > 128 ? Qt::black : palette().color(QPalette::Text);
    p.setFont(font());
    const int h = LineHeight();
    const int cw = CharWidth();
    const int ascent = fontMetrics().ascent();
    const qsizetype first = TopLine();
    const qsizetype firstColumn = horizontalScrollBar()->value();
    // Two more columns than fit whole, so that the cell cut off at the right edge is filled.
    const qsizetype columns = viewport()->width() / cw + 2;
    const qsizetype selEnd = FSelStart + FSelLength;
    for (qsizetype i = first, y = 0; i < FLines.Count() && y < viewport()->height(); ++i, y += h) {
        const QString slice = VisibleSlice(i, firstColumn, columns);
        p.setPen(ink);
        p.drawText(2, int(y) + ascent, slice);
        const qsizetype ls = FLines.Start(i), le = FLines.End(i);
        // A selection that starts at le holds this line's break and must not be skipped, hence >
        // and not >=.
        if (FSelLength <= 0 || selEnd <= ls || FSelStart > le)
            continue;
        // The selected columns; a selected line break shows as one cell.
        const qsizetype c1 = FSelStart <= ls ? 0 : ColumnOfByte(i, FSelStart);
        // For "abc" selected with its break c1 is 0 and c2 is 4, the fourth cell standing for the
        // break.
        const qsizetype c2 = selEnd > le ? ColumnOfByte(i, le) + 1 : ColumnOfByte(i, selEnd);
        // Cut to just outside the view before the conversion to int, so that a very long line does
        // not yield huge pixel values.
        const qsizetype x1 = std::max<qsizetype>(-1, c1 - firstColumn), x2 = std::min(c2 - firstColumn, columns);
        if (x2 <= x1)
            continue;
        const QRect band(2 + int(x1) * cw, int(y), int(x2 - x1) * cw, h);
        p.fillRect(band, palette().color(QPalette::Active, QPalette::Highlight));
        p.save();
        // The same slice is drawn again at the same place, clipped to the band, so that the
        // selected characters do not shift.
        p.setClipRect(band);
        p.setPen(palette().color(QPalette::Active, QPalette::HighlightedText));
        p.drawText(2, int(y) + ascent, slice);
        p.restore();
    }
    if (hasFocus() && FCaretOn)
        p.fillRect(CaretRect(), ink);
    // Last, so that neither text nor selection paints over the frame.
    DrawFocusFrame(p, *this);
}

void TTextMemo::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // The ranges depend on how many lines and columns fit the view.
    UpdateScrollBars();
    TellAccessibleTextChanged(this);
}

void TTextMemo::keyPressEvent(QKeyEvent *event)
{
    QScrollBar *v = verticalScrollBar();
    QScrollBar *hbar = horizontalScrollBar();
    // The keypad flag is removed so that Ctrl with the keypad's Insert compares equal to Ctrl
    // alone.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    const bool ctrl = mods & Qt::ControlModifier;
    if (event->matches(QKeySequence::Copy) || (mods == Qt::ControlModifier && event->key() == Qt::Key_Insert)) {
        CopyToClipboard();
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        // Set directly rather than through MoveCaret, which would scroll the view to the end of
        // the text.
        FAnchor = 0;
        FCaret = FText.size();
        SetSelection(0, FText.size());
        event->accept();
        return;
    }
    if (mods & Qt::ShiftModifier) {
        // Shift with a moving key extends the selection from its anchor.
        const qsizetype line = FLines.LineOf(FCaret);
        const auto *p = reinterpret_cast<const unsigned char *>(FText.constData());
        // The column is taken from where the caret is now: moving from column 40 over a line of 10
        // columns goes on at 10.
        const auto toLine = [&](qsizetype target) {
            target = std::clamp<qsizetype>(target, 0, FLines.Count() - 1);
            return ByteOfColumn(target, ColumnOfByte(line, FCaret));
        };
        // Stays -1 for keys that do not move the caret; those go on to the scrolling below.
        qsizetype caret = -1;
        switch (event->key()) {
        case Qt::Key_Left:
            if (FCaret > FLines.Start(line)) {
                caret = FCaret - 1;
                // Steps back over continuation bytes to the lead byte, so the caret does not stop
                // inside a character.
                while (caret > FLines.Start(line) && (p[caret] & 0xC0) == 0x80)
                    --caret;
            } else {
                // From the start of a line to the end of the one before, passing a break of one or
                // two bytes in one step.
                caret = line > 0 ? FLines.End(line - 1) : 0;
            }
            break;
        case Qt::Key_Right:
            if (FCaret < FLines.End(line))
                caret = FCaret + CharLength(p, FCaret, FLines.End(line));
            else
                caret = line + 1 < FLines.Count() ? FLines.Start(line + 1) : FCaret;
            break;
        case Qt::Key_Up:
            caret = toLine(line - 1);
            break;
        case Qt::Key_Down:
            caret = toLine(line + 1);
            break;
        case Qt::Key_PageUp:
            caret = toLine(line - VisibleLineCount());
            break;
        case Qt::Key_PageDown:
            caret = toLine(line + VisibleLineCount());
            break;
        case Qt::Key_Home:
            caret = ctrl ? 0 : FLines.Start(line);
            break;
        case Qt::Key_End:
            caret = ctrl ? FText.size() : FLines.End(line);
            break;
        default:
            break;
        }
        if (caret >= 0) {
            MoveCaret(caret, true);
            event->accept();
            return;
        }
    }
    // Without Shift these keys scroll the view and leave caret and selection alone.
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
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

void TTextMemo::wheelEvent(QWheelEvent *event)
{
    const QPoint pixels = event->pixelDelta();
    if (pixels.isNull()) {
        // The scroll bars keep what fine wheels send short of a line.
        QAbstractScrollArea::wheelEvent(event);
        return;
    }
    // Touchpads tell pixels: whole lines and columns move, the rest waits.
    const auto take = [](int &rest, int delta, int unit) {
        // A change of direction drops the remainder, so that the new movement does not first have
        // to make up for the old.
        if ((rest > 0 && delta < 0) || (rest < 0 && delta > 0))
            rest = 0;
        rest += delta;
        // With a line height of 16 two moves of 10 pixels give no line and rest 10, then one line
        // and rest 4.
        const int whole = rest / unit;
        rest -= whole * unit;
        return whole;
    };
    const int lines = take(FWheelPixelsY, pixels.y(), LineHeight());
    const int columns = take(FWheelPixelsX, pixels.x(), CharWidth());
    // A positive delta means towards the start of the text, so it is subtracted.
    verticalScrollBar()->setValue(verticalScrollBar()->value() - lines);
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() - columns);
    event->accept();
}

void TTextMemo::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    FMouseDown = true;
    // With Shift the anchor stays and the selection reaches to the click; otherwise both ends move
    // there.
    MoveCaret(ByteAt(event->position().toPoint()), event->modifiers() & Qt::ShiftModifier);
    event->accept();
}

void TTextMemo::mouseMoveEvent(QMouseEvent *event)
{
    if (!FMouseDown)
        return;
    MoveCaret(ByteAt(event->position().toPoint()), true);
    event->accept();
}

void TTextMemo::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        FMouseDown = false;
    event->accept();
}

void TTextMemo::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || FText.isEmpty())
        return;
    // The word under the pointer.
    const auto *p = reinterpret_cast<const unsigned char *>(FText.constData());
    // A click behind the text gives its size as offset, which is held to the last byte so that it
    // names a line and a byte that exist.
    qsizetype at = std::min<qsizetype>(ByteAt(event->position().toPoint()), FText.size() - 1);
    const qsizetype line = FLines.LineOf(at);
    qsizetype a = at, b = at;
    // Looking at the byte before finds a word also when the place is just behind it: offset 3 in
    // "foo bar" selects bytes 0 to 3.
    while (a > FLines.Start(line) && IsWordByte(p[a - 1]))
        --a;
    while (b < FLines.End(line) && IsWordByte(p[b]))
        ++b;
    if (b == a)
        return;
    // The anchor is the word's start and the caret its end, so a later Shift and arrow key extends
    // from the start.
    FAnchor = a;
    MoveCaret(b, true);
    event->accept();
}

QString TTextMemo::AccessibleDefaultName() const
{
    return QStringLiteral("Text preview");
}

void TTextMemo::AccessibleSetSelection(qint64 start, qint64 length)
{
    // Anchor and caret are set as well, so that Shift with a key goes on from the selection made
    // here.
    FAnchor = start;
    FCaret = start + length;
    SetSelection(start, length);
}

void TTextMemo::AccessibleScrollTo(qint64 pos)
{
    // ShowCaret scrolls to FCaret, so the caret moves to the position asked for while the
    // selection stays.
    FCaret = std::clamp<qsizetype>(pos, 0, FText.size());
    ShowCaret();
}

void TTextMemo::BuildAccessibleLines(std::vector<TAccessibleLine> &lines) const
{
    const int h = LineHeight();
    const int cw = CharWidth();
    const qsizetype firstColumn = horizontalScrollBar()->value();
    const qsizetype viewEnd = firstColumn + viewport()->width() / cw + 1;
    const qsizetype top = TopLine();
    for (qsizetype i = top; i < FLines.Count() && i < top + VisibleLineCount(); ++i) {
        TAccessibleLine line;
        line.Y = int(i - top) * h;
        line.Height = h;
        const qsizetype start = FLines.Start(i), end = FLines.End(i);
        const char *bytes = FText.constData() + start;
        const auto *p = reinterpret_cast<const unsigned char *>(bytes);
        const qsizetype n = end - start;
        // Columns far out of view are limited before multiplying, so that the pixel value fits an
        // int.
        const auto xOf = [&](qsizetype column) {
            return 2 + int(std::clamp<qsizetype>(column - firstColumn, -1 << 20, 1 << 20)) * cw;
        };
        // A short line is read whole wherever the view stands; a longer one
        // (or one of many tabs) only as far as it is in view, so that what is
        // built stays the size of the view.
        const bool whole = n <= cAccessibleWholeLine && ExpandedColumns(bytes, n) <= cAccessibleWholeLine;
        const qsizetype from = whole ? 0 : firstColumn;
        const qsizetype to = whole ? std::numeric_limits<qsizetype>::max() : viewEnd;
        // When a tab covers the first column in view, this starts at the tab's own first column,
        // so its blanks begin left of the view.
        auto [b, column] = PlaceOfColumn(i, from);
        while (b < n && column < to) {
            const qsizetype next = NextColumn(p, b, column);
            if (p[b] == '\t') {
                // A tab becomes one blank per column, each with its own x but all with the tab's
                // byte as position.
                for (qsizetype c = column; c < next; ++c) {
                    line.Text += QLatin1Char(' ');
                    line.X.push_back(xOf(c));
                    line.Pos.push_back(start + b);
                }
                ++b;
            } else {
                const qsizetype len = CharLength(p, b, n);
                const QString ch = QString::fromUtf8(bytes + b, len);
                // A character beyond 16 bits gives two QChars; both get the same x and position,
                // which keeps the three lists in step.
                for (QChar u : ch) {
                    line.Text += u;
                    line.X.push_back(xOf(column));
                    line.Pos.push_back(start + b);
                }
                b += len;
            }
            column = next;
        }
        // One closing entry marks the right edge, so X and Pos are one longer than Text: "a", a
        // tab and "b" make 9 characters and 10 entries.
        line.X.push_back(xOf(column));
        line.Pos.push_back(start + b);
        lines.push_back(std::move(line));
    }
}
