#include "readers/shiftjis.h"

#include "readers/charencconvert.h"

#include <cstring>
#include <iterator>

namespace
{

#include "readers/jis0208index.inc"

constexpr char16_t cReplacement = 0xFFFD;

// The user-defined area: rows that the index leaves empty.
constexpr int cFirstUserPointer = 8836;
constexpr int cLastUserPointer = 10715;

inline bool IsLead(uchar b)
{
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

inline uchar *Put(uchar *o, char16_t c)
{
    if (c < 0x80) {
        *o++ = uchar(c);
    } else if (c < 0x800) {
        *o++ = uchar(0xC0 | (c >> 6));
        *o++ = uchar(0x80 | (c & 0x3F));
    } else {
        *o++ = uchar(0xE0 | (c >> 12));
        *o++ = uchar(0x80 | ((c >> 6) & 0x3F));
        *o++ = uchar(0x80 | (c & 0x3F));
    }
    return o;
}

// The character of a lead and a second byte; 0 when they make none.
inline char16_t Pair(uchar lead, uchar trail)
{
    if (trail < 0x40 || trail == 0x7F || trail > 0xFC)
        return 0;
    const int pointer = (lead - (lead < 0xA0 ? 0x81 : 0xC1)) * 188 + trail - (trail < 0x7F ? 0x40 : 0x41);
    if (pointer >= cFirstUserPointer && pointer <= cLastUserPointer)
        return char16_t(0xE000 + pointer - cFirstUserPointer);
    return pointer < int(std::size(cJis0208)) ? cJis0208[pointer] : 0;
}

} // namespace

bool IsShiftJisLabel(QByteArrayView normalized)
{
    static constexpr QByteArrayView cLabels[] = {"shift_jis", "shiftjis", "sjis",    "xsjis",
                                                 "x_sjis",    "ms_kanji", "mskanji", "csshiftjis"};
    for (QByteArrayView label : cLabels)
        if (normalized == label)
            return true;
    return false;
}

QByteArray ShiftJisToUtf8(QByteArrayView bytes, qsizetype *incomplete)
{
    // Two bytes give at most three, one byte at most three (U+FFFD or a
    // half-width katakana).
    QByteArray out = AllocateTextBuffer(bytes.size() * 3);
    auto *const begin = reinterpret_cast<uchar *>(out.data());
    uchar *o = begin;
    const auto *p = reinterpret_cast<const uchar *>(bytes.data());
    const uchar *const end = p + bytes.size();
    if (incomplete)
        *incomplete = 0;
    while (p < end) {
        // Most Japanese text files are largely ASCII markup or code.
        while (end - p >= 8) {
            quint64 w;
            std::memcpy(&w, p, 8);
            if (w & 0x8080808080808080ull)
                break;
            std::memcpy(o, p, 8);
            o += 8;
            p += 8;
        }
        if (p == end)
            break;
        const uchar b = *p++;
        if (b <= 0x80) {
            o = Put(o, b);
        } else if (b >= 0xA1 && b <= 0xDF) {
            o = Put(o, char16_t(0xFF61 + b - 0xA1));
        } else if (!IsLead(b)) {
            o = Put(o, cReplacement);
        } else if (p == end) {
            if (incomplete)
                *incomplete = 1;
            else
                o = Put(o, cReplacement);
        } else {
            const uchar trail = *p;
            const char16_t c = Pair(b, trail);
            // An ASCII byte that makes no pair is a character of its own.
            if (c == 0 && trail < 0x80) {
                o = Put(o, cReplacement);
                continue;
            }
            ++p;
            o = Put(o, c ? c : cReplacement);
        }
    }
    out.resize(o - begin);
    out.squeeze();
    return out;
}
