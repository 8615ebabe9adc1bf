/*
 * Turns raw bytes into display text for a viewer and maps file positions to scroll bar steps and
 * back. The functions keep no state between calls. The decoders can also return the byte offset
 * behind each UTF-16 unit, with the total length as a last entry, so that a place in the text can
 * be traced to its bytes. The two scroll functions share one step count, computed alike in both,
 * and have to be changed together.
 */
#include "hexviewer/viewerstrproc.h"

namespace {

constexpr char cHexDigits[] = "0123456789ABCDEF";

// a * b / c without overflow for the sizes a file can have.
qint64 MulDiv(qint64 a, qint64 b, qint64 c)
{
    qint64 product;
    if (!__builtin_mul_overflow(a, b, &product))
        return product / c;
    // Splits a into whole multiples of c and a remainder, which gives the same rounded-down result
    // for non-negative values. It needs c above zero and (a % c) * b within 64 bits.
    return (a / c) * b + (a % c) * b / c;
}

} // namespace

QByteArray SToHex(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return {};
    // Two digits per byte and a space between bytes: 3 bytes take 3 * 3 - 1 = 8 characters. The
    // spaces are already in place, so the loop writes only digits.
    QByteArray result(bytes.size() * 3 - 1, ' ');
    char *out = result.data();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        out[i * 3] = cHexDigits[b >> 4];
        out[i * 3 + 1] = cHexDigits[b & 15];
    }
    return result;
}

QByteArray SReplaceZeros(QByteArray bytes)
{
    bytes.replace('\0', ' ');
    return bytes;
}

QString SReplaceZerosW(QString text)
{
    text.replace(QChar(u'\0'), QChar(u' '));
    return text;
}

// An odd last byte is dropped, so 5 bytes give 2 units. Units are put together byte by byte, which
// needs neither an aligned buffer nor a given host byte order; swap reads the high byte first.
QString SetStringW(const char *buffer, qint64 length, bool swap)
{
    if (length < 2)
        return {};
    const qint64 n = length / 2;
    QString result(n, Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(result.data());
    const auto *in = reinterpret_cast<const unsigned char *>(buffer);
    for (qint64 i = 0; i < n; ++i) {
        const unsigned lo = in[i * 2], hi = in[i * 2 + 1];
        out[i] = static_cast<char16_t>(swap ? (lo << 8 | hi) : (hi << 8 | lo));
    }
    return result;
}

// A malformed sequence costs one replacement and one byte, and decoding resumes at the next byte,
// so no valid character after it is lost. The bytes 61 E2 82 AC give "a" and U+20AC, with starts
// 0, 1 and 4.
QString DecodeUtf8Lenient(const char *data, qint64 length, QChar replacement, std::vector<int> *charStarts)
{
    QString result;
    result.reserve(length);
    if (charStarts) {
        charStarts->clear();
        charStarts->reserve(size_t(length) + 1);
    }
    const auto mark = [&](qint64 start, int units) {
        if (charStarts)
            for (int u = 0; u < units; ++u)
                charStarts->push_back(int(start));
    };
    const auto *s = reinterpret_cast<const unsigned char *>(data);
    qint64 i = 0;
    while (i < length) {
        const unsigned c = s[i];
        if (c < 0x80) {
            result.append(QChar(char16_t(c)));
            mark(i, 1);
            ++i;
            continue;
        }
        int need;
        char32_t cp, minimum;
        if ((c & 0xE0) == 0xC0) {
            need = 1, cp = c & 0x1F, minimum = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            need = 2, cp = c & 0x0F, minimum = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            need = 3, cp = c & 0x07, minimum = 0x10000;
        } else {
            result.append(replacement);
            mark(i, 1);
            ++i;
            continue;
        }
        // A sequence cut off by the end of the data fails here, and the loop then reads none of
        // its missing bytes.
        bool ok = i + need < length;
        for (int k = 1; ok && k <= need; ++k) {
            const unsigned cc = s[i + k];
            if ((cc & 0xC0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (cc & 0x3F);
        }
        // The minimum rejects overlong forms: C0 80 decodes to 0, below 0x80, and becomes two
        // replacements.
        if (!ok || cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            result.append(replacement);
            mark(i, 1);
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            const QChar pair[2] = {QChar::highSurrogate(cp), QChar::lowSurrogate(cp)};
            result.append(pair, 2);
            // Both halves of a surrogate pair point to the same first byte.
            mark(i, 2);
        } else {
            result.append(QChar(char16_t(cp)));
            mark(i, 1);
        }
        i += need + 1;
    }
    if (charStarts)
        charStarts->push_back(int(length));
    return result;
}

// A table is used only with exactly 256 entries, and then each byte gives one character; otherwise
// the row is decoded as UTF-8.
QString RowToDisplay(const char *data, qint64 length, std::vector<int> *charStarts,
                     const std::vector<char16_t> *byteTable)
{
    if (byteTable && byteTable->size() == 256) {
        QString result(length, Qt::Uninitialized);
        if (charStarts)
            charStarts->clear();
        for (qint64 i = 0; i < length; ++i) {
            const auto b = static_cast<unsigned char>(data[i]);
            result[i] = b < 0x20 ? QChar(u'.') : QChar((*byteTable)[b]);
            if (charStarts)
                charStarts->push_back(int(i));
        }
        if (charStarts)
            charStarts->push_back(int(length));
        return result;
    }
    QByteArray row(data, length);
    // Control bytes are replaced one for one before decoding, so the offsets in charStarts still
    // fit the original data.
    for (char &b : row)
        if (static_cast<unsigned char>(b) < 0x20)
            b = '.';
    return DecodeUtf8Lenient(row.constData(), row.size(), QChar(u'?'), charStarts);
}

// Each tab becomes a fixed tabSize spaces, whatever its column, so the result can be longer than
// the text.
QString SConvertForOut(const QString &text, int tabSize, bool ansiDecode)
{
    QString result;
    result.reserve(text.size());
    for (QChar c : text) {
        if (c == u'\t')
            result.append(QString(tabSize, QChar(u' ')));
        else if (ansiDecode && c.unicode() >= 0x80)
            result.append(QChar(u'?'));
        else
            result.append(c);
    }
    return result;
}

bool IsSeparator(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\\';
}

// Looks back for the last separator and breaks behind it. The search starts one past maxLen, so a
// separator may hang over the edge: "hello world" with 5 gives 6. Without a separator the line is
// cut at maxLen.
int StringWrapPosition(const QString &text, int maxLen)
{
    for (int i = std::min<qsizetype>(maxLen + 1, text.size()); i >= 1; --i)
        if (IsSeparator(text[i - 1]))
            return i;
    return maxLen;
}

int HexOffsetLen(qint64 fileSize)
{
    if (fileSize <= 0)
        return 0;
    // Counted exactly rather than through logarithms, which miss at powers of 16.
    int digits = 0;
    for (quint64 v = quint64(fileSize); v != 0; v >>= 4)
        ++digits;
    // At least 8 digits, and an even count: a size of 0x100000000 has 9 digits and gets 10.
    digits = std::max(digits, 8);
    if (digits % 2 != 0)
        ++digits;
    return digits;
}

QString HexOffsetText(qint64 value, int digits)
{
    return QString::number(value, 16).toUpper().rightJustified(digits, QChar(u'0'));
}

// Scales byte positions to at most cScrollMaxSteps steps. If that limit is not reached, 1000000
// bytes in 16 columns give 62500 steps, and viewPos 500000 lands on 31250.
TScrollInfo VScrollInfo(qint64 fileSize, qint64 colsNum, qint64 viewPos, qint64 pageSize, bool fileOk)
{
    TScrollInfo info;
    if (!fileOk || colsNum <= 0 || fileSize <= colsNum)
        return info;
    const qint64 max = std::min<qint64>(fileSize / colsNum, cScrollMaxSteps);
    qint64 pos = std::min(MulDiv(std::max<qint64>(viewPos, 0), max, fileSize), max);
    qint64 page = std::max<qint64>(MulDiv(std::max<qint64>(pageSize, 0), max, fileSize), 1);
    if (page >= max)
        page = max + 1;
    page = std::min<qint64>(page, cScrollMaxSteps);
    info.Max = int(max);
    info.Page = int(page);
    info.Pos = int(pos);
    return info;
}

// The reverse mapping: with those numbers, thumb 31250 gives 500000 again. The result is not
// rounded to a row, and the highest thumb gives fileSize itself, one past the last byte.
qint64 VScrollThumbToPos(qint64 fileSize, qint64 colsNum, int thumb)
{
    if (colsNum <= 0)
        return 0;
    const qint64 max = std::min<qint64>(fileSize / colsNum, cScrollMaxSteps);
    // A bar without range sends no thumb moves; should one arrive, stay at the top.
    if (max <= 0)
        return 0;
    return MulDiv(fileSize, std::clamp<qint64>(thumb, 0, max), max);
}
