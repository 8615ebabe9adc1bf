/*
 * Measures text as it is drawn and maps between pixels and byte positions for the lines on screen.
 * TTextMeasure gives widths and finds which characters the fonts can draw, with '?' in place of
 * the rest. TStrPositions is emptied with Clear and filled with Add from the top line down, since
 * hit tests take its first and last entries as the edges of the view; Extent then links columns to
 * pixels.
 */
#include "hexviewer/strpositions.h"

#include "hexviewer/viewersource.h"

#include <algorithm>

TTextMeasure::TTextMeasure(const QFont &font, QPaintDevice *device)
    : FMetrics(font, device)
{
    for (int c = 0; c < 128; ++c)
        FAdvance[size_t(c)] = FMetrics.horizontalAdvance(QChar(char16_t(c)));
    FHeight = FMetrics.height();
    if (FHeight <= 0)
        FHeight = std::abs(font.pixelSize() > 0 ? font.pixelSize() : font.pointSize());
    FAscent = FMetrics.ascent();
    FRaw = QRawFont::fromFont(font);
}

bool TTextMeasure::Covers(char32_t c) const
{
    if (c < 0x80)
        return true;
    if (QChar::isSurrogate(c))
        return false;
    if (FRaw.isValid() && FRaw.supportsCharacter(uint(c)))
        return true;
    return FallbackCovers(c);
}

bool TTextMeasure::FallbackCovers(char32_t c) const
{
    // A no is remembered as well as a yes, so a character costs one font lookup.
    const auto known = FFallback.constFind(c);
    if (known != FFallback.cend())
        return *known;
    // The metrics' font engine falls back on the system's fonts as the
    // painter does, and says no where none has a glyph.
    const bool covered = FMetrics.inFontUcs4(uint(c));
    FFallback.insert(c, covered);
    return covered;
}

// An uncovered surrogate pair shrinks to a single '?', so indices into the result may not match
// `text`: "a", such a pair and "b" go from 4 units to 3.
QString TTextMeasure::Drawable(const QString &text) const
{
    QString out;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c.unicode() < 0x80) {
            out += c;
        } else if (c.isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate()) {
            const char32_t ucs4 = QChar::surrogateToUcs4(c, text[i + 1]);
            if (Covers(ucs4))
                out += text.mid(i, 2);
            else
                out += u'?';
            ++i;
        } else {
            out += Covers(c.unicode()) ? c : QChar(u'?');
        }
    }
    return out;
}

int TTextMeasure::Advance(QChar c) const
{
    if (c.unicode() < 128)
        return FAdvance[c.unicode()];
    return FMetrics.horizontalAdvance(c);
}

// `ext[i]` is the left edge of unit i and the last entry the full width. With widths 8, 16 and 8,
// "a", a covered pair and "b" give 0, 8, 24, 24, 32. A text longer than cMaxLength leaves zeros
// and returns false.
bool TTextMeasure::Extent(const QString &text, std::vector<int> &ext, int tabSize, bool ansiDecode) const
{
    const qsizetype n = text.size();
    ext.assign(size_t(n) + 1, 0);
    if (n > cMaxLength)
        return false;
    int total = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c == u'\t') {
            // A tab has a fixed width here and does not jump to the next tab stop.
            total += tabSize * FAdvance[u' '];
        } else if (ansiDecode && c.unicode() >= 0x80) {
            total += FAdvance[u'?'];
        } else if (c.isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate()) {
            // The pair is one glyph; its width counts with its first unit.
            const char32_t ucs4 = QChar::surrogateToUcs4(c, text[i + 1]);
            total += Covers(ucs4) ? FMetrics.horizontalAdvance(text.mid(i, 2)) : FAdvance[u'?'];
        } else if (!c.isLowSurrogate() || i == 0 || !text[i - 1].isHighSurrogate()) {
            total += Covers(c.unicode()) ? Advance(c) : FAdvance[u'?'];
        }
        ext[size_t(i) + 1] = total;
    }
    return true;
}

int TTextMeasure::Width(const QString &text, int tabSize, bool ansiDecode) const
{
    std::vector<int> ext;
    if (!Extent(text, ext, tabSize, ansiDecode))
        return 0;
    return ext.back();
}

void TStrPositions::Clear(int charSize)
{
    FArray.clear();
    FCharSize = charSize;
}

qint64 TStrPosRecord::ByteOffset(qsizetype charIndex, int charSize) const
{
    if (Starts.empty())
        return qint64(charIndex) * charSize;
    return Starts[size_t(std::clamp<qsizetype>(charIndex, 0, qsizetype(Starts.size()) - 1))];
}

// Rounds down to the character that holds the byte. With Starts 0, 1, 3, 4, byte 2 gives character
// 1; with no table and 2 bytes per character, byte 11 gives 5.
qsizetype TStrPosRecord::CharOfByte(qint64 offset, int charSize) const
{
    if (Starts.empty())
        return qsizetype(offset / charSize);
    const auto it = std::upper_bound(Starts.begin(), Starts.end(), offset);
    return std::max<qsizetype>(0, qsizetype(it - Starts.begin()) - 1);
}

void TStrPositions::Add(const QString &str, int x, int y, qint64 pos, std::vector<int> starts)
{
    if (FArray.size() >= size_t(cMaxLines))
        return;
    FArray.push_back({str, QPoint(x, y), pos, std::move(starts)});
}

qint64 TStrPositions::GetPosFromCoord(const TTextMeasure &m, int x, int y, int tabSize, bool ansiDecode) const
{
    if (FArray.empty())
        return -1;
    if (y < FArray.front().Pnt.y())
        return FArray.front().Pos;
    const int h = m.FontHeight();
    const TStrPosRecord *line = nullptr;
    for (const TStrPosRecord &r : FArray)
        if (r.Pnt.y() <= y && y < r.Pnt.y() + h) {
            line = &r;
            break;
        }
    // A y under the first line's top that hits no line gives the end of the last one.
    if (!line) {
        const TStrPosRecord &last = FArray.back();
        return last.Pos + last.ByteLength(FCharSize);
    }
    if (x <= line->Pnt.x())
        return line->Pos;
    std::vector<int> ext;
    if (!m.Extent(line->Str, ext, tabSize, ansiDecode))
        return -1;
    // The middle of each character decides, so the nearer edge wins: for a line at x 100 with
    // edges 0, 8, 16, an x of 103 gives the first character and 105 the second.
    for (qsizetype j = 1; j <= line->Str.size(); ++j)
        if (line->Pnt.x() + (ext[size_t(j) - 1] + ext[size_t(j)]) / 2 > x)
            return line->Pos + line->ByteOffset(j - 1, FCharSize);
    return line->Pos + line->ByteLength(FCharSize);
}

bool TStrPositions::GetCoordFromPos(const TTextMeasure &m, qint64 pos, int tabSize, bool ansiDecode, int &x,
                                    int &y) const
{
    x = 0;
    y = 0;
    std::vector<int> ext;
    for (const TStrPosRecord &r : FArray) {
        // The range is half-open, so the position behind a line goes to the next line if that
        // starts there. Extent stands last so that only a matching line is measured.
        if (r.Pos <= pos && pos < r.Pos + r.ByteLength(FCharSize) && m.Extent(r.Str, ext, tabSize, ansiDecode)) {
            x = r.Pnt.x() + ext[size_t(r.CharOfByte(pos - r.Pos, FCharSize))];
            y = r.Pnt.y();
            return true;
        }
    }
    return false;
}

int TStrPositions::GetScreenWidth(const TTextMeasure &m, int tabSize, bool ansiDecode) const
{
    int result = 0;
    // A line too long to measure adds only its left x, as Width returns 0 for it.
    for (const TStrPosRecord &r : FArray)
        result = std::max(result, m.Width(r.Str, tabSize, ansiDecode) + r.Pnt.x());
    return result;
}
