#pragma once
// The lines of the last drawing with their places and file positions, and the
// measuring of viewer text with one font.

#include <QFont>
#include <QFontMetrics>
#include <QHash>
#include <QPoint>
#include <QRawFont>
#include <QString>

#include <array>
#include <vector>

class QPaintDevice;

// Widths of viewer text in one font, after tab expansion and the 8-bit narrowing.
class TTextMeasure
{
public:
    TTextMeasure(const QFont &font, QPaintDevice *device);
    int FontHeight() const { return FHeight; }
    int Ascent() const { return FAscent; }
    int CellWidth() const { return FAdvance[u'0']; }
    bool Monospaced() const { return FAdvance[u'W'] == FAdvance[u'.']; }
    // ext[i] is the width of the first i characters of `text`; ext[0] is 0.
    bool Extent(const QString &text, std::vector<int> &ext, int tabSize, bool ansiDecode) const;
    int Width(const QString &text, int tabSize, bool ansiDecode) const;
    const QFontMetrics &Metrics() const { return FMetrics; }
    // The text as it can be drawn: a character that neither this font nor a
    // font the system falls back on has a glyph for becomes "?", as a byte
    // that cannot show does in the other modes.
    QString Drawable(const QString &text) const;
    bool Covers(char32_t c) const;

private:
    int Advance(QChar c) const;
    bool FallbackCovers(char32_t c) const;
    QFontMetrics FMetrics;
    QRawFont FRaw;
    // Whether a fallback font has the character, asked once per character.
    mutable QHash<char32_t, bool> FFallback;
    std::array<int, 128> FAdvance{};
    int FHeight = 0;
    int FAscent = 0;
};

struct TStrPosRecord {
    QString Str;
    QPoint Pnt;
    qint64 Pos = 0;
    // Byte offset of each character and the row's byte length at the end,
    // for rows decoded from UTF-8; empty when every character is one unit.
    std::vector<int> Starts;

    qint64 ByteOffset(qsizetype charIndex, int charSize) const;
    qint64 ByteLength(int charSize) const { return ByteOffset(Str.size(), charSize); }
    // The character that holds a byte offset of the row.
    qsizetype CharOfByte(qint64 offset, int charSize) const;
};

class TStrPositions
{
public:
    void Clear(int charSize);
    void Add(const QString &str, int x, int y, qint64 pos, std::vector<int> starts = {});
    int Count() const { return int(FArray.size()); }
    const TStrPosRecord &Item(int i) const { return FArray[size_t(i)]; }
    int CharSize() const { return FCharSize; }

    qint64 GetPosFromCoord(const TTextMeasure &m, int x, int y, int tabSize, bool ansiDecode) const;
    bool GetCoordFromPos(const TTextMeasure &m, qint64 pos, int tabSize, bool ansiDecode, int &x, int &y) const;
    int GetScreenWidth(const TTextMeasure &m, int tabSize, bool ansiDecode) const;

private:
    std::vector<TStrPosRecord> FArray;
    int FCharSize = 1;
};
