#include "readers/charencconvert.h"

#include "platform/sysencoding.h"
#include "readers/shiftjis.h"

#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <map>
#include <memory>
#include <mutex>
#include <sys/mman.h>

namespace
{

constexpr uchar cReplacement[3] = {0xEF, 0xBF, 0xBD}; // U+FFFD

inline uchar *PutReplacement(uchar *o)
{
    o[0] = cReplacement[0];
    o[1] = cReplacement[1];
    o[2] = cReplacement[2];
    return o + 3;
}

// Code points up to FFFF that are not surrogates.
inline uchar *PutBmp(uchar *o, quint32 c)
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

inline uchar *PutSupplementary(uchar *o, quint32 c)
{
    *o++ = uchar(0xF0 | (c >> 18));
    *o++ = uchar(0x80 | ((c >> 12) & 0x3F));
    *o++ = uchar(0x80 | ((c >> 6) & 0x3F));
    *o++ = uchar(0x80 | (c & 0x3F));
    return o;
}

template <bool BigEndian> inline quint16 LoadUnit16(const uchar *p)
{
    return BigEndian ? quint16(p[0] << 8 | p[1]) : quint16(p[0] | p[1] << 8);
}

template <bool BigEndian> inline quint32 LoadUnit32(const uchar *p)
{
    return BigEndian ? qFromBigEndian<quint32>(p) : qFromLittleEndian<quint32>(p);
}

// The result buffer is sized for the worst case and cut to what was written;
// pages never touched are never faulted in, so the slack costs nothing.
QByteArray Finish(QByteArray &out, const uchar *begin, const uchar *end)
{
    out.resize(end - begin);
    out.squeeze();
    return std::move(out);
}

template <bool BigEndian> QByteArray Utf16ToUtf8Impl(const uchar *p, qint64 units, bool dropTrailingHigh)
{
    QByteArray out = AllocateTextBuffer(units * 3);
    uchar *const begin = reinterpret_cast<uchar *>(out.data());
    uchar *o = begin;
    const uchar *const end = p + units * 2;
    // Four units at a time while they are all ASCII.
    constexpr quint64 cNonAscii = BigEndian ? 0x80FF80FF80FF80FFull : 0xFF80FF80FF80FF80ull;
    while (p < end) {
        while (end - p >= 8) {
            quint64 w;
            std::memcpy(&w, p, 8);
            w = qFromLittleEndian(w);
            if (w & cNonAscii)
                break;
            const quint64 lanes = BigEndian ? w >> 8 : w;
            // A lane of 0 is a NUL unit, which ends the text.
            if (((lanes + 0x007F007F007F007Full) & 0x0080008000800080ull) != 0x0080008000800080ull)
                break;
            o[0] = uchar(lanes);
            o[1] = uchar(lanes >> 16);
            o[2] = uchar(lanes >> 32);
            o[3] = uchar(lanes >> 48);
            o += 4;
            p += 8;
        }
        if (p >= end)
            break;
        // Unit by unit through a run of non-ASCII text; the first ASCII unit
        // goes back to the block loop.
        do {
            const quint32 u = LoadUnit16<BigEndian>(p);
            p += 2;
            if (u < 0x80) {
                if (u == 0)
                    return Finish(out, begin, o);
                *o++ = uchar(u);
                break;
            }
            if (u < 0xD800 || u > 0xDFFF) {
                o = PutBmp(o, u);
            } else if (u <= 0xDBFF) {
                if (p < end) {
                    const quint32 low = LoadUnit16<BigEndian>(p);
                    if (low >= 0xDC00 && low <= 0xDFFF) {
                        p += 2;
                        o = PutSupplementary(o, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                    } else {
                        o = PutReplacement(o);
                    }
                } else if (!dropTrailingHigh) {
                    o = PutReplacement(o);
                }
            } else {
                o = PutReplacement(o);
            }
        } while (p < end);
    }
    return Finish(out, begin, o);
}

template <bool BigEndian> QByteArray Ucs4ToUtf8Impl(const uchar *p, qint64 units)
{
    QByteArray out = AllocateTextBuffer(units * 4);
    uchar *const begin = reinterpret_cast<uchar *>(out.data());
    uchar *o = begin;
    const uchar *const end = p + units * 4;
    for (; p < end; p += 4) {
        const quint32 c = LoadUnit32<BigEndian>(p);
        if (c < 0x10000) {
            if (c >= 0xD800 && c <= 0xDFFF)
                o = PutReplacement(o);
            else
                o = PutBmp(o, c);
        } else if (c <= 0x10FFFF) {
            o = PutSupplementary(o, c);
        } else {
            o = PutReplacement(o);
        }
    }
    return Finish(out, begin, o);
}

class TIconv
{
public:
    TIconv(const char *to, const char *from) : FHandle(iconv_open(to, from)) {}
    ~TIconv()
    {
        if (Valid())
            iconv_close(FHandle);
    }
    TIconv(const TIconv &) = delete;
    TIconv &operator=(const TIconv &) = delete;
    bool Valid() const { return FHandle != reinterpret_cast<iconv_t>(-1); }
    iconv_t Handle() const { return FHandle; }

private:
    iconv_t FHandle;
};

std::mutex gCacheLock;
// Normalized name to the spelling iconv accepts (empty: none).
std::map<QByteArray, QByteArray> gNameCache;

// Names looked up and tables built are kept this many at a time; a user
// meets a handful of encodings, and a full cache starts afresh.
constexpr size_t cMaxCachedNames = 64;
constexpr size_t cMaxCachedTables = 16;

bool IsAsciiAlnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool AcceptedByIconv(const QByteArray &candidate)
{
    TIconv cd("UTF-8", candidate.constData());
    return cd.Valid();
}

// The labels of Shift_JIS and of Windows' form of it, normalized.
bool IsShiftJisName(const QByteArray &norm)
{
    static constexpr QByteArrayView cNames[] = {"shift_jis",    "shiftjis",   "sjis",  "ms_kanji",
                                                "mskanji",      "csshiftjis", "xsjis", "windows31j",
                                                "cswindows31j", "ms932",      "cp932"};
    for (QByteArrayView name : cNames)
        if (norm == name)
            return true;
    return false;
}

// Finds the spelling of a name that iconv accepts: as given, normalized, or
// normalized with one hyphen or underscore put back ("windows1252" is
// "WINDOWS-1252" to glibc, "shiftjis" is "SHIFT_JIS"). Empty when none works.
// The name is short (IsPlausibleEncodingName), so the tries are few.
QByteArray ResolveIconvName(QByteArrayView name)
{
    if (!IsPlausibleEncodingName(name))
        return name.isEmpty() ? QByteArrayLiteral("UTF-8") : QByteArray();
    const QByteArray norm = NormalizeEncodingName(name);
    if (norm.isEmpty() || norm == "utf8")
        return QByteArrayLiteral("UTF-8");
    // The web's name for it; glibc knows it only as MAC-CYRILLIC.
    if (norm == "xmaccyrillic" || norm == "x_maccyrillic")
        return QByteArrayLiteral("MAC-CYRILLIC");
    // Shift_JIS text comes from Windows, which writes it as code page 932:
    // 5C is a backslash and 7E a tilde (JIS X 0201 has a yen sign and an
    // overline there), and the NEC and IBM rows hold characters. Reading it
    // goes through ShiftJisToUtf8; writing it goes through code page 932.
    static const bool haveCp932 = AcceptedByIconv(QByteArrayLiteral("CP932"));
    if (haveCp932 && IsShiftJisName(norm))
        return QByteArrayLiteral("CP932");
    std::map<QByteArray, QByteArray> &cache = gNameCache;
    {
        std::lock_guard lock(gCacheLock);
        if (auto it = cache.find(norm); it != cache.end())
            return it->second;
    }
    QByteArray found;
    const QByteArray given = name.toByteArray();
    if (AcceptedByIconv(given)) {
        found = given;
    } else if (AcceptedByIconv(norm)) {
        found = norm;
    } else {
        // One separator between two letters or digits ("windows-1252",
        // "shift_jis"), never next to another one.
        for (qsizetype i = 1; i < norm.size() && found.isEmpty(); ++i) {
            if (!IsAsciiAlnum(norm[i - 1]) || !IsAsciiAlnum(norm[i]))
                continue;
            for (char sep : {'-', '_'}) {
                QByteArray candidate = norm;
                candidate.insert(i, sep);
                if (AcceptedByIconv(candidate)) {
                    found = candidate;
                    break;
                }
            }
        }
    }
    std::lock_guard lock(gCacheLock);
    if (cache.size() >= cMaxCachedNames)
        cache.clear();
    cache[norm] = found;
    return found;
}

// Each byte's UTF-8 form, padded to four bytes so that it is stored with one
// write; the fourth byte holds the length.
struct TByteTable {
    uchar Entries[256][4];
    bool AsciiIdentity = true;
};

// The table of a single-byte code page, or null for a multi-byte or stateful
// encoding, whose bytes cannot be converted one at a time.
std::shared_ptr<const TByteTable> BuildByteTable(const QByteArray &iconvName)
{
    // Vietnamese windows-1258 writes tones as combining bytes, which iconv
    // joins with their letter into one character; byte by byte they would
    // stay apart.
    const QByteArray norm = NormalizeEncodingName(iconvName);
    if (norm == "windows1258" || norm == "cp1258")
        return nullptr;
    const std::vector<char16_t> chars = SingleByteTable(iconvName);
    if (chars.size() != 256)
        return nullptr;
    auto table = std::make_shared<TByteTable>();
    for (int b = 0; b < 256; ++b) {
        uchar *entry = table->Entries[b];
        const char16_t c = chars[size_t(b)];
        if (c >= 0xD800 && c <= 0xDFFF)
            return nullptr;
        entry[3] = uchar(PutBmp(entry, c) - entry);
        if (b < 0x80 && (entry[3] != 1 || entry[0] != b))
            table->AsciiIdentity = false;
    }
    return table;
}

std::shared_ptr<const TByteTable> ByteTable(const QByteArray &iconvName)
{
    static std::map<QByteArray, std::shared_ptr<const TByteTable>> cache;
    {
        std::lock_guard lock(gCacheLock);
        if (auto it = cache.find(iconvName); it != cache.end())
            return it->second;
    }
    auto table = BuildByteTable(iconvName);
    std::lock_guard lock(gCacheLock);
    if (cache.size() >= cMaxCachedTables)
        cache.clear();
    cache[iconvName] = table;
    return table;
}

QByteArray ConvertByTable(const TByteTable &table, QByteArrayView text)
{
    // One spare byte: every entry is written as four.
    QByteArray out = AllocateTextBuffer(text.size() * 3 + 1);
    uchar *const begin = reinterpret_cast<uchar *>(out.data());
    uchar *o = begin;
    const uchar *p = reinterpret_cast<const uchar *>(text.data());
    const uchar *const end = p + text.size();
    auto put = [&table, &o](uchar b) {
        const uchar *entry = table.Entries[b];
        std::memcpy(o, entry, 4);
        o += entry[3];
    };
    // Eight bytes at a time: copied when all are ASCII, else looked up.
    while (end - p >= 8) {
        quint64 w;
        std::memcpy(&w, p, 8);
        if (table.AsciiIdentity && !(w & 0x8080808080808080ull)) {
            std::memcpy(o, p, 8);
            o += 8;
        } else {
            for (int i = 0; i < 8; ++i)
                put(p[i]);
        }
        p += 8;
    }
    while (p < end)
        put(*p++);
    return Finish(out, begin, o);
}

// Length of the UTF-8 sequence a lead byte starts; 1 for a stray byte.
int Utf8SequenceLength(uchar lead)
{
    if (lead >= 0xF0 && lead <= 0xF7)
        return 4;
    if (lead >= 0xE0)
        return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

// Bytes of the well-formed UTF-8 sequence at p, or 0 when it is ill-formed;
// then bad holds the length of its ill-formed part (at least 1).
int WellFormedSequence(const uchar *p, qsizetype left, int &bad)
{
    const uchar c = p[0];
    if (c < 0x80)
        return 1;
    int follow;
    uchar low = 0x80, high = 0xBF; // the second byte's range
    if (c >= 0xC2 && c <= 0xDF) {
        follow = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        follow = 2;
        if (c == 0xE0)
            low = 0xA0; // shorter forms are overlong
        else if (c == 0xED)
            high = 0x9F; // beyond are surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        follow = 3;
        if (c == 0xF0)
            low = 0x90;
        else if (c == 0xF4)
            high = 0x8F; // beyond is above 10FFFF
    } else {
        bad = 1;
        return 0;
    }
    for (int k = 1; k <= follow; ++k) {
        const uchar lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
        if (k >= left || p[k] < lo || p[k] > hi) {
            bad = k;
            return 0;
        }
    }
    return follow + 1;
}

} // namespace

QByteArray WellFormedUtf8(const QByteArray &text)
{
    const auto *const begin = reinterpret_cast<const uchar *>(text.constData());
    const uchar *const end = begin + text.size();
    const uchar *p = begin;
    int bad = 0;
    // Most text is well-formed: look for the first fault before copying.
    while (p < end) {
        if (end - p >= 8) {
            quint64 w;
            std::memcpy(&w, p, 8);
            if (!(w & 0x8080808080808080ull)) {
                p += 8;
                continue;
            }
        }
        const int len = WellFormedSequence(p, end - p, bad);
        if (len == 0)
            break;
        p += len;
    }
    if (p == end)
        return text;
    QByteArray out = AllocateTextBuffer((end - begin) * 3);
    uchar *const outBegin = reinterpret_cast<uchar *>(out.data());
    std::memcpy(outBegin, begin, size_t(p - begin));
    uchar *o = outBegin + (p - begin);
    while (p < end) {
        const int len = WellFormedSequence(p, end - p, bad);
        if (len == 0) {
            o = PutReplacement(o);
            p += bad;
            continue;
        }
        std::memcpy(o, p, size_t(len));
        o += len;
        p += len;
    }
    return Finish(out, outBegin, o);
}

QByteArray AllocateTextBuffer(qint64 size)
{
    QByteArray buffer(size, Qt::Uninitialized);
#ifdef MADV_HUGEPAGE
    constexpr quintptr cHugePage = 2 * 1024 * 1024;
    if (size >= qint64(4 * cHugePage)) {
        const auto start = (reinterpret_cast<quintptr>(buffer.data()) + cHugePage - 1) & ~(cHugePage - 1);
        const auto end = (reinterpret_cast<quintptr>(buffer.data()) + quintptr(size)) & ~(cHugePage - 1);
        // Only advice: without huge pages the buffer works all the same.
        if (end > start)
            ::madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
    }
#endif
    return buffer;
}

QByteArray NormalizeEncodingName(QByteArrayView name)
{
    QByteArray result = name.toByteArray().toLower();
    result.replace('-', QByteArrayView());
    return result;
}

qsizetype CachedEncodingNameCount()
{
    std::lock_guard lock(gCacheLock);
    return qsizetype(gNameCache.size());
}

bool IsPlausibleEncodingName(QByteArrayView name)
{
    if (name.isEmpty() || name.size() > cMaxEncodingNameLength)
        return false;
    for (const char c : name) {
        if (!IsAsciiAlnum(c) && c != '-' && c != '_' && c != '.' && c != ':' && c != '+')
            return false;
    }
    return true;
}

QByteArray Utf16ToUtf8(const char *data, qint64 units, bool bigEndian, bool dropTrailingHigh)
{
    const auto *p = reinterpret_cast<const uchar *>(data);
    return bigEndian ? Utf16ToUtf8Impl<true>(p, units, dropTrailingHigh)
                     : Utf16ToUtf8Impl<false>(p, units, dropTrailingHigh);
}

QByteArray Ucs4ToUtf8(const char *data, qint64 units, bool bigEndian)
{
    const auto *p = reinterpret_cast<const uchar *>(data);
    return bigEndian ? Ucs4ToUtf8Impl<true>(p, units) : Ucs4ToUtf8Impl<false>(p, units);
}

QByteArray IconvConvert(QByteArrayView text, QByteArrayView from, QByteArrayView to, bool *ok)
{
    const QByteArray fromName = ResolveIconvName(from);
    const QByteArray toName = ResolveIconvName(to);
    TIconv cd(toName.constData(), fromName.constData());
    if (fromName.isEmpty() || toName.isEmpty() || !cd.Valid()) {
        if (ok)
            *ok = false;
        return {};
    }
    if (ok)
        *ok = true;

    // What stands for an undecodable or unrepresentable character.
    QByteArray replacement;
    const bool toUtf8 = NormalizeEncodingName(toName) == "utf8";
    if (toUtf8) {
        replacement = QByteArray(reinterpret_cast<const char *>(cReplacement), 3);
    } else {
        TIconv q(toName.constData(), "UTF-8");
        char question = '?';
        char buf[16];
        char *in = &question;
        char *out = buf;
        size_t inLeft = 1;
        size_t outLeft = sizeof buf;
        if (q.Valid() && iconv(q.Handle(), &in, &inLeft, &out, &outLeft) != size_t(-1))
            replacement = QByteArray(buf, out - buf);
    }
    const bool fromUtf8 = NormalizeEncodingName(fromName) == "utf8";

    QByteArray result(text.size() * 2 + 16, Qt::Uninitialized);
    qsizetype written = 0;
    char *in = const_cast<char *>(text.data());
    size_t inLeft = size_t(text.size());
    bool flushing = false;
    for (;;) {
        char *out = result.data() + written;
        size_t outLeft = size_t(result.size() - written);
        const size_t r = flushing ? iconv(cd.Handle(), nullptr, nullptr, &out, &outLeft)
                                  : iconv(cd.Handle(), &in, &inLeft, &out, &outLeft);
        const int err = errno;
        written = out - result.data();
        if (r != size_t(-1)) {
            if (flushing)
                break;
            flushing = true;
            continue;
        }
        if (err == E2BIG) {
            result.resize(result.size() * 2);
            continue;
        }
        if (flushing)
            break;
        if (written + replacement.size() > result.size())
            result.resize(result.size() * 2 + replacement.size());
        std::memcpy(result.data() + written, replacement.constData(), size_t(replacement.size()));
        written += replacement.size();
        if (err == EILSEQ) {
            size_t skip = 1;
            if (fromUtf8) {
                // A well-formed character the target lacks goes as a whole,
                // a malformed byte alone.
                const size_t len = size_t(Utf8SequenceLength(uchar(*in)));
                size_t i = 1;
                while (i < len && i < inLeft && (uchar(in[i]) & 0xC0) == 0x80)
                    ++i;
                if (i == len)
                    skip = len;
            }
            in += skip;
            inLeft -= skip;
            continue;
        }
        // An incomplete sequence at the end of the input.
        inLeft = 0;
        flushing = true;
    }
    result.resize(written);
    // glibc passes five- and six-byte forms and values above 10FFFF through
    // its Unicode converters; legacy code pages give only real characters.
    const QByteArray fromNorm = NormalizeEncodingName(fromName);
    if (toUtf8 && (fromNorm.startsWith("utf") || fromNorm.startsWith("ucs")))
        return WellFormedUtf8(result);
    return result;
}

QByteArray CodePageToUtf8(QByteArrayView text, QByteArrayView from, bool *ok)
{
    if (IsShiftJisLabel(NormalizeEncodingName(from))) {
        if (ok)
            *ok = true;
        return ShiftJisToUtf8(text);
    }
    const QByteArray name = ResolveIconvName(from);
    if (!name.isEmpty()) {
        if (auto table = ByteTable(name)) {
            if (ok)
                *ok = true;
            return ConvertByTable(*table, text);
        }
    }
    return IconvConvert(text, from, "UTF-8", ok);
}
