#include "platform/sysencoding.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <iconv.h>
#include <langinfo.h>
#include <memory>
#include <uchardet.h>

namespace
{

struct TUchardetDeleter {
    void operator()(uchardet_t detector) const { uchardet_delete(detector); }
};
using TUchardet = std::unique_ptr<std::remove_pointer_t<uchardet_t>, TUchardetDeleter>;

QByteArray Normalized(QByteArrayView name)
{
    QByteArray result = name.toByteArray().toLower();
    result.replace('-', QByteArrayView());
    result.replace('_', QByteArrayView());
    return result;
}

constexpr TTextEncodingChoice cChoices[] = {
    {"UTF-8", "UTF-8", false},
    {"UTF-16LE", "UTF-16LE", false},
    {"UTF-16BE", "UTF-16BE", false},
    {"UTF-32LE", "UTF-32LE", false},
    {"UTF-32BE", "UTF-32BE", false},
    {"windows-1250", "Central European (windows-1250)", true},
    {"windows-1251", "Cyrillic (windows-1251)", true},
    {"windows-1252", "Western (windows-1252)", true},
    {"windows-1253", "Greek (windows-1253)", true},
    {"windows-1254", "Turkish (windows-1254)", true},
    {"windows-1255", "Hebrew (windows-1255)", true},
    {"windows-1256", "Arabic (windows-1256)", true},
    {"windows-1257", "Baltic (windows-1257)", true},
    {"windows-1258", "Vietnamese (windows-1258)", true},
    {"ISO-8859-1", "Western (ISO-8859-1)", true},
    {"ISO-8859-2", "Central European (ISO-8859-2)", true},
    {"ISO-8859-3", "South European (ISO-8859-3)", true},
    {"ISO-8859-4", "Baltic (ISO-8859-4)", true},
    {"ISO-8859-5", "Cyrillic (ISO-8859-5)", true},
    {"ISO-8859-6", "Arabic (ISO-8859-6)", true},
    {"ISO-8859-7", "Greek (ISO-8859-7)", true},
    {"ISO-8859-8", "Hebrew (ISO-8859-8)", true},
    {"ISO-8859-9", "Turkish (ISO-8859-9)", true},
    {"ISO-8859-10", "Nordic (ISO-8859-10)", true},
    {"ISO-8859-11", "Thai (ISO-8859-11)", true},
    {"ISO-8859-13", "Baltic (ISO-8859-13)", true},
    {"ISO-8859-14", "Celtic (ISO-8859-14)", true},
    {"ISO-8859-15", "Western (ISO-8859-15)", true},
    {"ISO-8859-16", "South-Eastern European (ISO-8859-16)", true},
    {"KOI8-R", "Russian (KOI8-R)", true},
    {"KOI8-U", "Ukrainian (KOI8-U)", true},
    {"IBM866", "Cyrillic DOS (IBM866)", true},
    {"macintosh", "Mac Roman", true},
    {"x-mac-cyrillic", "Mac Cyrillic", true},
    {"Shift_JIS", "Japanese (Shift_JIS)", false},
    {"EUC-JP", "Japanese (EUC-JP)", false},
    {"ISO-2022-JP", "Japanese (ISO-2022-JP)", false},
    {"GB18030", "Chinese Simplified (GB18030)", false},
    {"Big5", "Chinese Traditional (Big5)", false},
    {"EUC-KR", "Korean (EUC-KR)", false},
    {"TIS-620", "Thai (TIS-620)", true},
};

} // namespace

// What iconv calls the names it does not know in our spelling.
QByteArray IconvName(QByteArrayView name)
{
    const QByteArray norm = Normalized(name);
    if (norm == "xmaccyrillic")
        return QByteArrayLiteral("MAC-CYRILLIC");
    return name.toByteArray();
}

QByteArray TLocaleEncoding::DefaultTextEncoding() const
{
    // Read the codeset of the environment's locale without changing the
    // program's own locale.
    QByteArray codeset;
    if (locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0))) {
        codeset = nl_langinfo_l(CODESET, loc);
        freelocale(loc);
    } else {
        codeset = nl_langinfo(CODESET);
    }
    const QByteArray norm = codeset.toUpper().replace("-", "").replace("_", "");
    // The plain C locale says ASCII; like Qt, treat it as UTF-8.
    if (norm == "UTF8" || norm.isEmpty() || norm == "ANSIX3.41968" || norm == "ASCII")
        return "utf8";
    return codeset;
}

QByteArray TLocaleEncoding::GuessTextEncoding(QByteArrayView sample) const
{
    return DetectTextEncoding(sample);
}

QByteArray DetectorInput(QByteArrayView sample)
{
    // A little of the ASCII around the other bytes stays: the words they
    // stand in tell the detector which language, and so which code page.
    constexpr qsizetype cContext = 256;
    const auto isBreak = [](char c) { return c == '\n' || c == '\r'; };
    const char *const data = sample.data();
    const qsizetype size = sample.size();
    struct TPiece {
        qsizetype Start;
        qsizetype End;
    };
    std::vector<TPiece> pieces;
    qsizetype total = 0;
    qsizetype at = 0;
    while (at < size) {
        qsizetype high = at;
        while (high < size && uchar(data[high]) < 0x80)
            ++high;
        if (high == size)
            break;
        // From the line's start, or from cContext bytes before: a long line
        // of ASCII first is sampled where its other bytes are. Only ASCII
        // lies before them, so no multi-byte character is cut in two.
        qsizetype start = high;
        while (start > at && high - start < cContext && !isBreak(data[start - 1]))
            --start;
        // To the line's end (LF, CR or CR LF), or through cContext bytes of
        // ASCII, after which the next other bytes start a piece of their own.
        qsizetype end = high;
        qsizetype ascii = 0;
        while (end < size) {
            const char c = data[end++];
            if (isBreak(c))
                break;
            ascii = uchar(c) >= 0x80 ? 0 : ascii + 1;
            if (ascii >= cContext)
                break;
        }
        pieces.push_back({start, end});
        total += end - start + 1;
        at = end;
    }
    // More than the detector reads: a third of it from each of the start,
    // the middle and the end of the sample, so that a page whose head
    // repeats a few words in markup is judged by its body too. What one
    // part leaves unused goes to the next.
    // Bytes used of each piece, from its start.
    std::vector<qsizetype> used(pieces.size(), 0);
    if (total <= cDetectorBytes) {
        for (size_t i = 0; i < pieces.size(); ++i)
            used[i] = pieces[i].End - pieces[i].Start;
    } else {
        qsizetype left = cDetectorBytes;
        size_t first = 0;
        for (int part = 0; part < 3; ++part) {
            const qsizetype partEnd = size * (part + 1) / 3;
            size_t last = first;
            while (last < pieces.size() && (pieces[last].Start < partEnd || part == 2))
                ++last;
            qsizetype share = left / (3 - part);
            // Whole pieces while they fit, then the head of one that does
            // not (a paragraph on one line), cut after an ASCII byte below
            // 40, which is no second byte of any double-byte code page.
            const auto take = [&](size_t i) {
                const qsizetype len = pieces[i].End - pieces[i].Start;
                qsizetype n = len;
                if (len + 1 > share) {
                    n = share - 1;
                    while (n > 0 && uchar(data[pieces[i].Start + n - 1]) >= 0x40)
                        --n;
                    if (n == 0)
                        n = share - 1;
                }
                if (n <= 0)
                    return false;
                used[i] = n;
                share -= n + 1;
                left -= n + 1;
                return n == len;
            };
            // The end's share is its last pieces, so that a text's last
            // lines are read even when its tail holds more than the share.
            if (part == 2) {
                for (size_t i = last; i > first && take(i - 1);)
                    --i;
            } else {
                for (size_t i = first; i < last && take(i); ++i) {
                }
            }
            first = last;
        }
    }
    QByteArray input;
    input.reserve(cDetectorBytes);
    for (size_t i = 0; i < pieces.size() && input.size() < cDetectorBytes; ++i) {
        if (used[i] == 0)
            continue;
        input.append(sample.sliced(pieces[i].Start, qMin(used[i], cDetectorBytes - input.size())));
        if (!isBreak(input.back()) && input.size() < cDetectorBytes)
            input += '\n';
    }
    return input;
}

QByteArray DetectTextEncoding(QByteArrayView sample)
{
    if (sample.isEmpty())
        return {};
    TUchardet detector(uchardet_new());
    if (!detector)
        return {};
    sample = sample.first(qMin(sample.size(), cEncodingSampleSize));
    // The detector costs about a tenth of a millisecond per KiB of 8-bit
    // text, and only the text that is not plain ASCII tells it anything.
    const bool sevenBit = !std::any_of(sample.begin(), sample.end(), [](char c) { return uchar(c) >= 0x80; });
    // ISO-2022: the escape sequences are what counts.
    const QByteArray lines =
        sevenBit ? sample.first(qMin(sample.size(), cDetectorBytes)).toByteArray() : DetectorInput(sample);
    if (lines.isEmpty())
        return {};
    if (uchardet_handle_data(detector.get(), lines.constData(), size_t(lines.size())) != 0)
        return {};
    uchardet_data_end(detector.get());
    const QByteArray answer(uchardet_get_charset(detector.get()));
    const QByteArray norm = Normalized(answer);
    if (norm.isEmpty() || norm == "ascii")
        return {};
    return CanonicalEncodingName(answer);
}

QByteArray CanonicalEncodingName(QByteArrayView name)
{
    const QByteArray norm = Normalized(name);
    if (norm == "maccyrillic")
        return QByteArrayLiteral("x-mac-cyrillic");
    if (norm == "macroman")
        return QByteArrayLiteral("macintosh");
    for (const TTextEncodingChoice &choice : cChoices)
        if (Normalized(choice.Name) == norm)
            return QByteArray(choice.Name);
    return name.toByteArray();
}

std::span<const TTextEncodingChoice> TextEncodingChoices()
{
    return cChoices;
}

std::vector<char16_t> SingleByteTable(QByteArrayView name)
{
    const QByteArray iconvName = IconvName(name);
    iconv_t cd = iconv_open("UTF-16LE", iconvName.constData());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return {};
    std::vector<char16_t> table(256, u'\uFFFD');
    bool single = true;
    for (int b = 0; b < 256 && single; ++b) {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char in = char(b);
        char out[8];
        char *inPtr = &in;
        char *outPtr = out;
        size_t inLeft = 1;
        size_t outLeft = sizeof out;
        if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == size_t(-1)) {
            // An undefined byte is fine; a lead byte or a shift is not.
            single = errno == EILSEQ;
            continue;
        }
        // Some converters hold a character back until they see the next.
        if (iconv(cd, nullptr, nullptr, &outPtr, &outLeft) == size_t(-1) || outPtr - out != 2) {
            single = false;
            continue;
        }
        table[size_t(b)] = char16_t(uchar(out[0]) | uchar(out[1]) << 8);
    }
    iconv_close(cd);
    if (!single)
        return {};
    // Where glibc's tables are older than what other programs read: Apple
    // put the euro sign in place of the currency sign, and Thai text is
    // written with the Windows additions to TIS-620.
    const QByteArray norm = Normalized(name);
    if (norm == "maccyrillic" || norm == "xmaccyrillic") {
        table[0xFF] = u'\u20AC';
    } else if (norm == "tis620" || norm == "tis62025290" || norm == "tis62025330") {
        const std::vector<char16_t> windows = SingleByteTable("CP874");
        if (!windows.empty())
            for (size_t b = 0x80; b < 0x100; ++b)
                if (table[b] == u'\uFFFD')
                    table[b] = windows[b];
    }
    return table;
}
