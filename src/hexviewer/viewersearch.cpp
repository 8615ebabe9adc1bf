/*
 * Parses what was typed in the find bar and searches a file for it. A pattern is a row of
 * elements, each with one or more byte spellings; TSearchMatcher turns it into one or two anchor
 * bytes that pick candidates quickly, and MatchAt then checks each candidate in full. SearchBlocks
 * reads the file in overlapping blocks and runs the matcher over them, wrapping around once if
 * asked. TSearchTask does this on its own thread and shares a cancel flag and a progress counter
 * with its owner. Its callback is called on that thread.
 */
#include "hexviewer/viewersearch.h"

#include <QChar>
#include <QList>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include <iconv.h>
#include <sys/resource.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Used in error messages and in the find bar's pattern key, where a change of encoding has to make
// a different search.
QString TSearchEncoding::DisplayName() const
{
    switch (Kind) {
    case TSearchEncodingKind::CodePage:
        return QString::fromLatin1(CodePage);
    case TSearchEncodingKind::Utf8:
        return QStringLiteral("UTF-8");
    case TSearchEncodingKind::Utf16LE:
        return QStringLiteral("UTF-16LE");
    case TSearchEncodingKind::Utf16BE:
        return QStringLiteral("UTF-16BE");
    }
    return {};
}

namespace {

// Takes ASCII digits and letters alone and returns -1 for the rest, so callers must test the
// result before calculating with it.
int HexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// Digits of one base, saturating at the largest qint64 (the caller clamps to
// the file anyway). False when a character is no digit or there is none.
bool ParseDigits(QStringView s, int base, qint64 &value)
{
    // Reached by input such as "0x" or "$" with nothing behind the mark.
    if (s.isEmpty())
        return false;
    value = 0;
    constexpr qint64 top = std::numeric_limits<qint64>::max();
    for (QChar c : s) {
        const int d = HexDigit(c);
        if (d < 0 || d >= base)
            return false;
        // Tested before multiplying, as signed overflow is undefined. Once at the top the value
        // stays there, but the loop goes on, so a wrong character further along is still refused.
        if (value > (top - d) / base)
            value = top;
        else
            value = value * base + d;
    }
    return true;
}

// One text in a code page through iconv, shift state reset at the end.
bool IconvEncode(const QByteArray &codePage, const QString &text, QByteArray &out)
{
    // iconv_open takes the target encoding first and the source second.
    iconv_t cd = ::iconv_open(codePage.constData(), "UTF-8");
    if (cd == iconv_t(-1))
        return false;
    QByteArray in = text.toUtf8();
    // Eight bytes for each input byte, and 16 more for the closing shift sequence. Should that not
    // be enough, iconv fails and so does this function, without writing past the end.
    out = QByteArray(in.size() * 8 + 16, Qt::Uninitialized);
    char *src = in.data();
    size_t srcLeft = size_t(in.size());
    char *dst = out.data();
    size_t dstLeft = size_t(out.size());
    // The second call has no input; it writes whatever returns the output to its initial shift
    // state, so the bytes stand on their own.
    bool ok = ::iconv(cd, &src, &srcLeft, &dst, &dstLeft) != size_t(-1) &&
              ::iconv(cd, nullptr, nullptr, &dst, &dstLeft) != size_t(-1);
    ::iconv_close(cd);
    // dstLeft is the unused part of the buffer.
    out.truncate(out.size() - qsizetype(dstLeft));
    return ok && srcLeft == 0;
}

// Characters above U+FFFF become a surrogate pair, and the byte order applies within each unit.
// U+1F600 is D83D DE00, which gives 3D D8 00 DE in little endian.
QByteArray Utf16Bytes(char32_t c, bool bigEndian)
{
    QByteArray out;
    const QString s = QString::fromUcs4(&c, 1);
    for (QChar u : s) {
        const char16_t v = u.unicode();
        if (bigEndian) {
            out.append(char(v >> 8));
            out.append(char(v & 0xFF));
        } else {
            out.append(char(v & 0xFF));
            out.append(char(v >> 8));
        }
    }
    return out;
}

// Encodes one character by itself; for a code page this means a fresh converter in its initial
// shift state. The code-page case is the one that depends on what the encoding can express.
bool EncodeChar(const TSearchEncoding &enc, char32_t c, QByteArray &out)
{
    switch (enc.Kind) {
    case TSearchEncodingKind::Utf8:
        out = QString::fromUcs4(&c, 1).toUtf8();
        return true;
    case TSearchEncodingKind::Utf16LE:
        out = Utf16Bytes(c, false);
        return true;
    case TSearchEncodingKind::Utf16BE:
        out = Utf16Bytes(c, true);
        return true;
    case TSearchEncodingKind::CodePage:
        return IconvEncode(enc.CodePage, QString::fromUcs4(&c, 1), out);
    }
    return false;
}

void AddUnique(std::vector<QByteArray> &alts, const QByteArray &a)
{
    // A repeated spelling would make a character without case variants look like a choice and cost
    // the matcher its plain comparison.
    if (!a.isEmpty() && std::find(alts.begin(), alts.end(), a) == alts.end())
        alts.push_back(a);
}

} // namespace

// Accepts bytes apart or run together: "4D5A 0x90" gives three bytes. On failure `bytes` may
// already hold the earlier tokens, so the return value has to be checked first.
bool ParseHexBytes(const QString &text, QByteArray &bytes, QString &error)
{
    bytes.clear();
    const QStringList tokens = text.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (QString t : tokens) {
        // A bare "0x" keeps its prefix and is refused below because of the "x".
        if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) && t.size() > 2)
            t = t.mid(2);
        for (QChar c : t) {
            if (HexDigit(c) < 0) {
                error = QStringLiteral("\"%1\" is not a hex byte; type bytes such as 4D 5A 90 00").arg(t);
                return false;
            }
        }
        // A digit standing alone is a whole byte, so "5" means 05; longer tokens need an even
        // number of digits.
        if (t.size() == 1) {
            bytes.append(char(HexDigit(t[0])));
            continue;
        }
        if (t.size() % 2 != 0) {
            error = QStringLiteral("\"%1\" has an odd number of hex digits; each byte is two digits").arg(t);
            return false;
        }
        for (qsizetype i = 0; i < t.size(); i += 2)
            bytes.append(char(HexDigit(t[i]) * 16 + HexDigit(t[i + 1])));
    }
    if (bytes.isEmpty()) {
        error = QStringLiteral("Type the bytes to find, such as 4D 5A 90 00");
        return false;
    }
    return true;
}

// The percent sign is looked for first, then the hex prefixes, then the "h" suffix; what remains
// must be decimal. So "10" is ten, "10h" is sixteen, and "1F40" without a mark is refused. `pos`
// is left alone on failure.
bool ParseOffset(const QString &text, qint64 fileSize, qint64 &pos, QString &error)
{
    const QString s = text.trimmed();
    const qint64 last = std::max<qint64>(0, fileSize - 1);
    qint64 value = 0;
    bool ok = false;
    if (s.endsWith(QLatin1Char('%'))) {
        const QString num = s.chopped(1).trimmed();
        bool isNumber = false;
        const double percent = num.toDouble(&isNumber);
        // Not toDouble's "inf" and "nan", nor a sign or exponent: digits and one point.
        bool plain = !num.isEmpty() && num.count(QLatin1Char('.')) <= 1;
        for (QChar c : num)
            plain = plain && (c.isDigit() || c == QLatin1Char('.'));
        if (isNumber && plain && std::isfinite(percent)) {
            // Limited to 100 before the multiplication, so a huge percentage cannot leave the
            // range of qint64. For 8000 bytes, 50% gives 4000; 100% gives 8000, which the clamp at
            // the end turns into 7999.
            const long double p = std::min<long double>(percent, 100.0L);
            value = qint64(std::floor(static_cast<long double>(fileSize) * p / 100.0L));
            ok = true;
        }
    } else if (s.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        ok = ParseDigits(QStringView(s).mid(2), 16, value);
    } else if (s.startsWith(QLatin1Char('$'))) {
        ok = ParseDigits(QStringView(s).mid(1), 16, value);
    } else if (s.endsWith(QLatin1Char('h'), Qt::CaseInsensitive)) {
        ok = ParseDigits(QStringView(s).chopped(1), 16, value);
    } else {
        ok = ParseDigits(QStringView(s), 10, value);
    }
    if (!ok) {
        error = QStringLiteral("Type an offset: decimal (8000), hex (0x1F40, 1F40h or $1F40) or a percentage (50%)");
        return false;
    }
    // An offset past the end goes to the last byte; in an empty file the result is 0.
    pos = std::clamp<qint64>(value, 0, last);
    return true;
}

// Makes one element for each character, holding its own bytes first and then its case variants.
// "a" in UTF-8 without case matching becomes the choice of 61 or 41. A failure leaves an empty
// pattern and a message.
bool MakeTextPattern(const QString &text, const TSearchEncoding &encoding, bool matchCase, TSearchPattern &pattern,
                     QString &error)
{
    pattern = {};
    if (text.isEmpty()) {
        error = QStringLiteral("Type the text to find");
        return false;
    }
    // In UTF-16 a match may start at even file positions only; otherwise the second half of one
    // unit and the first half of the next could pass for a character.
    pattern.Align = encoding.Kind == TSearchEncodingKind::Utf16LE || encoding.Kind == TSearchEncodingKind::Utf16BE ? 2 : 1;
    // Works on whole code points, so that a surrogate pair is one element with its own case
    // variants.
    const QList<uint> chars = text.toUcs4();
    QByteArray joined;
    for (uint u : chars) {
        const char32_t c = u;
        std::vector<QByteArray> alts;
        QByteArray own;
        if (!EncodeChar(encoding, c, own)) {
            error = QStringLiteral("\"%1\" cannot be written in %2")
                        .arg(QString::fromUcs4(&c, 1), encoding.DisplayName());
            pattern = {};
            return false;
        }
        joined += own;
        AddUnique(alts, own);
        if (!matchCase) {
            // Title case and folding can differ from both upper and lower case. A variant that the
            // encoding cannot express is simply left out, unlike the typed character itself.
            // Variants may differ in length: the Kelvin sign takes three bytes in UTF-8 and its
            // small letter "k" one.
            for (char32_t v : {QChar::toLower(c), QChar::toUpper(c), QChar::toTitleCase(c), QChar::toCaseFolded(c)}) {
                QByteArray b;
                if (v != c && EncodeChar(encoding, v, b))
                    AddUnique(alts, b);
            }
        }
        pattern.Elements.push_back(std::move(alts));
    }
    // A code page with shift states writes a character differently inside a
    // text than alone: search for the whole text as written, case and all.
    if (encoding.Kind == TSearchEncodingKind::CodePage) {
        QByteArray whole;
        if (!IconvEncode(encoding.CodePage, text, whole)) {
            error = QStringLiteral("The text cannot be written in %1").arg(encoding.DisplayName());
            pattern = {};
            return false;
        }
        // In ISO-2022-JP two kanji written alone take 8 bytes each with their escape sequences, 16
        // together, while the whole text takes 10. Where the two forms agree, the elements with
        // their case variants stay.
        if (whole != joined)
            pattern.Elements = {{whole}};
    }
    return true;
}

// Each byte is an element with one spelling, so the matcher treats the pattern as literal. `align`
// is the step, in file positions, at which a match may start.
TSearchPattern MakeBytesPattern(const QByteArray &bytes, int align)
{
    TSearchPattern p;
    p.Align = align;
    for (char b : bytes)
        p.Elements.push_back({QByteArray(1, b)});
    return p;
}

// Sorts the pattern into literal (one spelling for each element), fixed (spellings of equal length
// within each element) or variable, and picks the anchors for the scans. After construction the
// matcher is only read while searching.
TSearchMatcher::TSearchMatcher(const TSearchPattern &pattern)
    : FElements(pattern.Elements)
    , FAlign(std::max(1, pattern.Align))
{
    FFixed = true;
    FLiteral = true;
    for (auto &alts : FElements) {
        // An empty spelling would match anywhere, and the anchor code below reads the first byte
        // of each spelling.
        alts.erase(std::remove_if(alts.begin(), alts.end(), [](const QByteArray &a) { return a.isEmpty(); }),
                   alts.end());
        if (alts.empty())
            continue;
        // The sums of these bounds are the shortest and longest possible match. An element with
        // spellings of 1 and 3 bytes adds 1 to the one and 3 to the other, and makes the pattern
        // variable.
        int lo = int(alts[0].size()), hi = lo;
        for (const QByteArray &a : alts) {
            lo = std::min(lo, int(a.size()));
            hi = std::max(hi, int(a.size()));
        }
        FMinLength += lo;
        FMaxLength += hi;
        FFixed = FFixed && lo == hi;
        FLiteral = FLiteral && alts.size() == 1;
        if (alts.size() == 1)
            FLiteralBytes += alts[0];
    }
    FElements.erase(std::remove_if(FElements.begin(), FElements.end(), [](const auto &a) { return a.empty(); }),
                    FElements.end());
    // A maximum length of 0 marks a pattern that cannot match; SearchBlocks and the Find methods
    // return at once for it.
    if (FElements.empty()) {
        FFixed = FLiteral = false;
        FMinLength = FMaxLength = 0;
        return;
    }
    if (!FLiteral)
        FLiteralBytes.clear();

    // The values each byte of a fixed-length match may take.
    std::vector<std::vector<unsigned char>> classes;
    // With fixed lengths, byte i of a match belongs to the same element each time, so its possible
    // values can be listed. "aB" without case matching gives {61, 41} and {42, 62}. The lists are
    // looser than the pattern, which is why MatchAt has the last word.
    if (FFixed) {
        for (const auto &alts : FElements) {
            const qsizetype n = alts[0].size();
            for (qsizetype i = 0; i < n; ++i) {
                std::vector<unsigned char> set;
                for (const QByteArray &a : alts)
                    if (std::find(set.begin(), set.end(), uchar(a[i])) == set.end())
                        set.push_back(uchar(a[i]));
                classes.push_back(std::move(set));
            }
        }
    } else {
        // When lengths vary, the first byte is the one whose place in the match is certain, so it
        // becomes the single anchor.
        std::vector<unsigned char> set;
        for (const QByteArray &a : FElements[0])
            if (std::find(set.begin(), set.end(), uchar(a[0])) == set.end())
                set.push_back(uchar(a[0]));
        classes.push_back(std::move(set));
    }
    // Anchors: the first and last byte when they are narrow, as a match's
    // ends are the likeliest to differ from a near miss; else the narrowest.
    constexpr size_t narrow = 4;
    const int n = int(classes.size());
    // Ties go to the lowest index; the result is -1 when the excluded index was the sole one.
    auto narrowest = [&](int except) {
        int best = -1;
        for (int i = 0; i < n; ++i)
            if (i != except && (best < 0 || classes[size_t(i)].size() < classes[size_t(best)].size()))
                best = i;
        return best;
    };
    FAnchorA = classes[0].size() <= narrow ? 0 : narrowest(-1);
    FAnchorB = -1;
    if (n > 1) {
        const int b = classes[size_t(n - 1)].size() <= narrow && n - 1 != FAnchorA ? n - 1 : narrowest(FAnchorA);
        // A second anchor with more than four values is dropped, since the vector scan makes one
        // comparison for each value.
        if (b >= 0 && classes[size_t(b)].size() <= narrow)
            FAnchorB = b;
    }
    FSetA = classes[size_t(FAnchorA)];
    if (FAnchorB >= 0)
        FSetB = classes[size_t(FAnchorB)];
    // A table for the byte-by-byte loops, which then need one lookup whatever the size of the set.
    for (unsigned char v : FSetA)
        FClassA[v] = true;
}

// Tries the spellings of one element in order and calls itself for the rest, going back to the
// next spelling when the rest fails. Returns the bytes matched from here on, or -1; past the last
// element that is 0. The recursion is as deep as the pattern has elements.
int TSearchMatcher::MatchElements(const unsigned char *p, const unsigned char *end, size_t element) const
{
    if (element == FElements.size())
        return 0;
    for (const QByteArray &a : FElements[element]) {
        const qsizetype n = a.size();
        if (end - p >= n && std::memcmp(p, a.constData(), size_t(n)) == 0) {
            const int rest = MatchElements(p + n, end, element + 1);
            if (rest >= 0)
                return int(n) + rest;
        }
    }
    return -1;
}

// Returns the length of a match that starts exactly at p, or -1. It does not look at alignment,
// which the callers test first.
int TSearchMatcher::MatchAt(const unsigned char *p, const unsigned char *end) const
{
    if (FLiteral) {
        const qsizetype n = FLiteralBytes.size();
        return end - p >= n && std::memcmp(p, FLiteralBytes.constData(), size_t(n)) == 0 ? int(n) : -1;
    }
    if (FFixed) {
        // Shortest and longest match are equal here, so this one test covers the comparisons
        // below.
        if (end - p < FMaxLength)
            return -1;
        const unsigned char *q = p;
        for (const auto &alts : FElements) {
            const size_t n = size_t(alts[0].size());
            bool any = false;
            for (const QByteArray &a : alts)
                if (std::memcmp(q, a.constData(), n) == 0) {
                    any = true;
                    break;
                }
            if (!any)
                return -1;
            q += n;
        }
        return FMaxLength;
    }
    return MatchElements(p, end, 0);
}

namespace {

#if defined(__SSE2__)
// Gives FF in the lanes whose byte is in the set and 00 in the others; the set must not be empty.
inline __m128i AnyEqual(__m128i v, const std::vector<unsigned char> &set)
{
    __m128i r = _mm_cmpeq_epi8(v, _mm_set1_epi8(char(set[0])));
    for (size_t i = 1; i < set.size(); ++i)
        r = _mm_or_si128(r, _mm_cmpeq_epi8(v, _mm_set1_epi8(char(set[i]))));
    return r;
}
#endif

} // namespace

// Looks for the first match that starts in [from, to); its bytes may run past `to`, up to `size`.
// basePos is the file position of data[0], and the result is an index into `data`.
qint64 TSearchMatcher::FindFirst(const char *data, qint64 size, qint64 from, qint64 to, qint64 basePos,
                                 int &length) const
{
    length = 0;
    if (FElements.empty())
        return -1;
    const auto *p = reinterpret_cast<const unsigned char *>(data);
    const unsigned char *end = p + size;
    from = std::max<qint64>(from, 0);
    // Starts too near the end for the shortest match are dropped. This also keeps the anchor
    // lookups in the loop at the bottom inside the data.
    to = std::min(to, size - FMinLength + 1);
    auto tryAt = [&](qint64 i) {
        // Alignment counts from the start of the file, not of the buffer: with basePos 3 and
        // alignment 2, index 1 is allowed and index 0 is not.
        if ((basePos + i) % FAlign != 0)
            return false;
        const int n = MatchAt(p + i, end);
        if (n < 0)
            return false;
        length = n;
        return true;
    };
    qint64 i = from;
#if defined(__SSE2__)
    if (FSetA.size() <= 4) {
        // A vector load reads 16 bytes from the farther anchor. With anchors at 0 and 3 this is
        // 19, so in 100 bytes the last vector step may begin at 81.
        const qint64 reach = std::max(FAnchorA, FAnchorB) + 16;
        for (; i < to && i + reach <= size; i += 16) {
            __m128i m = AnyEqual(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i + FAnchorA)), FSetA);
            if (FAnchorB >= 0)
                m = _mm_and_si128(m, AnyEqual(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i + FAnchorB)), FSetB));
            // Bit k is set when start i + k has a fitting byte at its anchor, or at both anchors
            // if there are two.
            unsigned mask = unsigned(_mm_movemask_epi8(m));
            while (mask) {
                const qint64 c = i + __builtin_ctz(mask);
                // Bits are taken from the lowest up, so the candidates after this one lie beyond
                // `to` as well.
                if (c >= to)
                    return -1;
                if (tryAt(c))
                    return c;
                // Clears the lowest set bit, as in 1100 becoming 1000.
                mask &= mask - 1;
            }
        }
    }
#endif
    // Handles the starts for which a full vector no longer fits, or the whole range when the
    // vector loop was not used.
    for (; i < to; ++i) {
        if (FClassA[p[i + FAnchorA]] && tryAt(i))
            return i;
    }
    return -1;
}

// The mirror of FindFirst, with the same range and result, but it returns the match with the
// highest start.
qint64 TSearchMatcher::FindLast(const char *data, qint64 size, qint64 from, qint64 to, qint64 basePos,
                                int &length) const
{
    length = 0;
    if (FElements.empty())
        return -1;
    const auto *p = reinterpret_cast<const unsigned char *>(data);
    const unsigned char *end = p + size;
    from = std::max<qint64>(from, 0);
    to = std::min(to, size - FMinLength + 1);
    auto tryAt = [&](qint64 i) {
        if ((basePos + i) % FAlign != 0)
            return false;
        const int n = MatchAt(p + i, end);
        if (n < 0)
            return false;
        length = n;
        return true;
    };
    qint64 i = to; // candidates below i are left
#if defined(__SSE2__)
    if (FSetA.size() <= 4) {
        const qint64 reach = std::max(FAnchorA, FAnchorB) + 16;
        // Whole vectors that lie inside the data, from the top down.
        qint64 top = std::min(to, size - reach + 1);
        // Starts too close to the end for a vector load go first, as they are the highest. With
        // 100 bytes, a reach of 19 and `to` at 97, `top` is 82 and starts 96 down to 82 are tried
        // singly.
        for (qint64 t = to - 1; t >= top; --t)
            if (t >= from && FClassA[p[t + FAnchorA]] && tryAt(t))
                return t;
        i = std::min(i, top);
        // A step covers starts b to b + 15, which lie wholly within the range, so the candidates
        // need no further bounds test.
        while (i - 16 >= from) {
            const qint64 b = i - 16;
            __m128i m = AnyEqual(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + b + FAnchorA)), FSetA);
            if (FAnchorB >= 0)
                m = _mm_and_si128(m, AnyEqual(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + b + FAnchorB)), FSetB));
            unsigned mask = unsigned(_mm_movemask_epi8(m));
            while (mask) {
                // The highest bit first, because the last match in the block is wanted; the loop
                // condition guarantees the nonzero mask that __builtin_clz needs.
                const int bit = 31 - __builtin_clz(mask);
                if (tryAt(b + bit))
                    return b + bit;
                mask &= ~(1u << bit);
            }
            i = b;
        }
    }
#endif
    // What is left below the last full vector, or the whole range without vectors.
    for (qint64 t = i - 1; t >= from; --t)
        if (FClassA[p[t + FAnchorA]] && tryAt(t))
            return t;
    return -1;
}

namespace {

// The state of one SearchBlocks call. It holds references to the caller's objects and must not
// outlive them. Forward and Backward return true once Result is final, and false when their range
// holds no match.
struct TScan {
    const TSearchMatcher &Matcher;
    const TBlockReader &Reader;
    const TSearchRequest &Request;
    const std::atomic<bool> &Cancel;
    std::atomic<qint64> *Done;
    std::vector<char> Buffer;
    TSearchResult Result;

    // Relaxed order is enough, as the counter feeds a progress display and guards no other data.
    void Count(qint64 n)
    {
        if (Done)
            Done->fetch_add(n, std::memory_order_relaxed);
    }

    // Reads the block for starts in [pos, pos + n); false ends the search
    // with the status set. `got` is what the block holds.
    bool Read(qint64 pos, qint64 n, qint64 &got, bool &shrunk)
    {
        // Blocks overlap by the longest match less one byte, so a match that starts on the block's
        // last byte is read whole. With 1000 starts and a longest match of 4, that is 1003 bytes,
        // less at the end of the file.
        const qint64 want = std::min<qint64>(n + Matcher.MaxLength() - 1, Request.FileSize - pos);
        got = Reader(pos, Buffer.data(), want);
        if (got < 0) {
            Result.Status = TSearchStatus::ReadError;
            // Taken right after the failed read, before another call can change errno.
            Result.Error = errno;
            return false;
        }
        shrunk = got < want;
        return true;
    }

    // Starts in [lo, hi), first to last; true when the search is over.
    bool Forward(qint64 lo, qint64 hi)
    {
        const qint64 block = Request.BlockSize;
        for (qint64 pos = lo; pos < hi;) {
            // Checked once for each block, so a cancelled search ends after one block read at
            // most.
            if (Cancel.load(std::memory_order_relaxed)) {
                Result.Status = TSearchStatus::Cancelled;
                return true;
            }
            const qint64 n = std::min(block, hi - pos);
            qint64 got;
            bool shrunk;
            if (!Read(pos, n, got, shrunk))
                return true;
            int len;
            // The upper limit is n, not `got`: starts in the overlap belong to the next block.
            const qint64 at = Matcher.FindFirst(Buffer.data(), got, 0, n, pos, len);
            Count(n);
            if (at >= 0) {
                Result.Status = TSearchStatus::Found;
                Result.Pos = pos + at;
                Result.Length = len;
                return true;
            }
            // Looked at after the match, so a hit in the bytes that could still be read counts
            // even though the file got shorter.
            if (shrunk) {
                Result.Status = TSearchStatus::Shrunk;
                return true;
            }
            pos += n;
        }
        return false;
    }

    // Starts in [lo, hi), last to first.
    bool Backward(qint64 lo, qint64 hi)
    {
        const qint64 block = Request.BlockSize;
        for (qint64 top = hi; top > lo;) {
            if (Cancel.load(std::memory_order_relaxed)) {
                Result.Status = TSearchStatus::Cancelled;
                return true;
            }
            // Blocks are cut from the top, so the short one comes last: 2500 starts with blocks of
            // 1000 are read as 1500 to 2500, 500 to 1500 and 0 to 500.
            const qint64 n = std::min(block, top - lo);
            const qint64 pos = top - n;
            qint64 got;
            bool shrunk;
            if (!Read(pos, n, got, shrunk))
                return true;
            int len;
            // A block can begin at an odd position here, so passing `pos` matters for aligned
            // patterns.
            const qint64 at = Matcher.FindLast(Buffer.data(), got, 0, n, pos, len);
            Count(n);
            if (at >= 0) {
                Result.Status = TSearchStatus::Found;
                Result.Pos = pos + at;
                Result.Length = len;
                return true;
            }
            if (shrunk) {
                Result.Status = TSearchStatus::Shrunk;
                return true;
            }
            top = pos;
        }
        return false;
    }
};

} // namespace

// Searches from Start to one end and then, with Wrap set, the remaining starts from the other end.
// Forward includes Start in its first part and backward leaves it to the second, so no start is
// tried twice.
TSearchResult SearchBlocks(const TSearchMatcher &matcher, const TBlockReader &reader, const TSearchRequest &request,
                           const std::atomic<bool> &cancel, std::atomic<qint64> *done)
{
    TSearchResult none;
    if (matcher.MaxLength() <= 0 || request.FileSize <= 0 || request.BlockSize <= 0)
        return none;
    TScan scan{matcher, reader, request, cancel, done, {}, {}};
    // Read asks for up to BlockSize plus the longest match less one byte, which fits.
    scan.Buffer.resize(size_t(request.BlockSize + matcher.MaxLength()));
    const qint64 size = request.FileSize;
    const qint64 start = std::clamp<qint64>(request.Start, 0, size);
    if (!request.Backward) {
        if (scan.Forward(start, size))
            return scan.Result;
        // The second part stops at starts below `start`, but a match found there may extend across
        // it. If the match the user is on is the sole one, it is found again here.
        if (request.Wrap && start > 0 && scan.Forward(0, start)) {
            // A search cancelled or failed in its second part is not marked as wrapped.
            scan.Result.Wrapped = scan.Result.Status == TSearchStatus::Found;
            return scan.Result;
        }
    } else {
        if (scan.Backward(0, start))
            return scan.Result;
        if (request.Wrap && start < size && scan.Backward(start, size)) {
            scan.Result.Wrapped = scan.Result.Status == TSearchStatus::Found;
            return scan.Result;
        }
    }
    return none;
}

TSearchTask::TSearchTask(TUniqueFd file, TSearchPattern pattern, TSearchRequest request,
                         std::function<void(const TSearchResult &)> finished)
    : FFile(std::move(file))
    , FMatcher(pattern)
    , FRequest(request)
    , FOnFinished(std::move(finished))
{
    // Called in the body, when the members are initialized, since the thread uses them at once.
    Start();
}

// For a file that may be slow to open: the opener is kept and called on the search's thread.
TSearchTask::TSearchTask(TFileOpener open, TSearchPattern pattern, TSearchRequest request,
                         std::function<void(const TSearchResult &)> finished)
    : FOpen(std::move(open))
    , FMatcher(pattern)
    , FRequest(request)
    , FOnFinished(std::move(finished))
{
    Start();
}

void TSearchTask::Start()
{
    FThread = std::thread([this] {
        // Below the user-interface thread: on a busy machine the window
        // gets the processor first and stays answering.
        ::setpriority(PRIO_PROCESS, ::gettid(), 5);
        TSearchResult r;
        int openError = 0;
        if (FOpen) {
            // Preset, so that an opener that returns no file and gives no reason still leads to an
            // error; a valid file sets it back to 0.
            openError = EBADF;
            FFile = FOpen(&openError);
            FOpen = nullptr; // what it holds goes here, off the owner's thread
            if (FFile)
                openError = 0;
        }
        if (openError == 0) {
            if (FFile)
                AdviseSequential(FFile.Get());
            // A plain copy of the descriptor. FFile keeps it open until SearchBlocks has returned.
            const int fd = FFile.Get();
            r = SearchBlocks(
                FMatcher, [fd](qint64 pos, char *buffer, qint64 size) { return ReadFullyAt(fd, pos, buffer, size); },
                FRequest, FCancel, &FDone);
        } else {
            r.Status = TSearchStatus::ReadError;
            r.Error = openError;
        }
        // Closed before the finish is announced, so the file is no longer held once Finished() is
        // true.
        FFile.Reset();
        // Set before the callback runs, so an owner that sees it and joins may still wait for the
        // callback. The callback itself must not join or destroy the task, as it runs on the
        // thread being joined.
        FFinished.store(true, std::memory_order_release);
        if (FOnFinished)
            FOnFinished(r);
    });
}

// Cancelling first keeps the join short; a thread still joinable when its std::thread is destroyed
// would end the program.
TSearchTask::~TSearchTask()
{
    Cancel();
    Join();
}

// Returns when the thread function, callback included, is done. The joinable() test allows a
// repeated call, as when Reap joins a task and its destructor does so again.
void TSearchTask::Join()
{
    if (FThread.joinable())
        FThread.join();
}
