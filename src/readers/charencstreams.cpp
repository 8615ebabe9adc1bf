/*
 * Works out how a byte text is encoded, turns it into UTF-8 and writes UTF-8 back in the same
 * encoding. The bytes sit in a memory buffer with a position; one layer above tells the Unicode
 * forms by BOM or zero bytes, and the next settles the rest through GuessEncoding and
 * ConvertEncoding. Detection runs when the type, offset or text is first asked for, and its result
 * (type, BOM flag, code page name, origin) then steers writing, naming and the decoding of
 * appended pieces. Content must therefore be loaded before an encoding is chosen or read, and
 * DecodeAppended comes after the head has been decoded.
 */
#include "readers/charencstreams.h"

#include "platform/fileio.h"
#include "platform/nativepath.h"
#include "platform/sysencoding.h"
#include "readers/charencconvert.h"
#include "readers/shiftjis.h"

#include <QString>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace
{

// Upper bound, in bytes, on how far CheckFileType looks for zero bytes, so detection costs the
// same for a huge text as for a small one.
constexpr qint64 cDetectionScan = 2048;

// A null encoding stands for the locale's throughout these functions; callers pass their pointer
// on unchecked and rely on this fallback.
const ISystemEncoding &EncodingOrLocale(const ISystemEncoding *encoding)
{
    return encoding ? *encoding : LocaleSystemEncoding();
}

// The error code comes in as an argument, so errno is read before the string building here can
// change it.
[[noreturn]] void RaiseFileError(const char *what, const QString &nativePath, int code)
{
    const QString message =
        QLatin1String(what) + QStringLiteral(" \"") + nativePath + QStringLiteral("\": ") + SysErrorText(code);
    throw std::runtime_error(message.toStdString());
}

// The name of "{%encoding NAME" at the start of a text, ended by a blank, a
// tab, "}", a line break or the end. Only a plausible name counts: a long
// run of bytes or one across lines is text, not a name, and is never looked
// at past cMaxEncodingNameLength.
std::optional<QByteArrayView> NamedEncoding(QByteArrayView text)
{
    constexpr QByteArrayView cDirective("{%encoding ");
    if (!text.startsWith(cDirective))
        return std::nullopt;
    const QByteArrayView rest = text.sliced(cDirective.size());
    // One character more than the longest name is allowed for. With 70 characters and no
    // terminator, end stops at 65 and the plausibility check refuses the name; a limit of 64 would
    // let the cut-off start pass as a whole name.
    const qsizetype limit = qMin(rest.size(), cMaxEncodingNameLength + 1);
    qsizetype end = 0;
    const auto ends = [](char c) { return c == ' ' || c == '\t' || c == '}' || c == '\r' || c == '\n'; };
    while (end < limit && !ends(rest[end]))
        ++end;
    const QByteArrayView name = rest.first(end);
    if (!IsPlausibleEncodingName(name))
        return std::nullopt;
    return name;
}

// A cut may split a UTF-8 sequence; the stray lead would spoil the guess for
// the whole text, so the incomplete tail goes.
qint64 WithoutIncompleteUtf8Tail(const char *data, qint64 length)
{
    // Walks back over continuation bytes to the last lead byte, at most four bytes since no
    // sequence is longer. If all of them are continuation bytes, nothing is cut.
    for (qint64 back = 1; back <= 4 && back <= length; ++back) {
        const uchar c = uchar(data[length - back]);
        if ((c & 0xC0) == 0x80)
            continue;
        int need = 1;
        if (c >= 0xF0 && c <= 0xF7)
            need = 4;
        else if (c >= 0xE0 && c <= 0xEF)
            need = 3;
        else if (c >= 0xC0 && c <= 0xDF)
            need = 2;
        // A tail E2 82 is met at back 2 with need 3, so both bytes go; the complete E2 82 AC is
        // met at back 3 and stays. ASCII and bytes that cannot lead have need 1 and stay too.
        return need > back ? length - back : length;
    }
    return length;
}

} // namespace

// Built on the first call and kept until the program ends, so the reference may be held on to.
const ISystemEncoding &LocaleSystemEncoding()
{
    static const TLocaleEncoding locale;
    return locale;
}

// Brings the spellings of UTF-8 and ANSI to one form each; DefaultType compares with exactly
// "UTF-8" and depends on that. Other names pass through as the service spells them.
QByteArray GetSystemEncoding(const ISystemEncoding *encoding)
{
    const QByteArray name = EncodingOrLocale(encoding).DefaultTextEncoding();
    const QByteArray norm = NormalizeEncodingName(name);
    if (norm == "utf8")
        return QByteArrayLiteral("UTF-8");
    if (norm == "ansi")
        return QByteArrayLiteral("ANSI");
    return name;
}

// len counts bytes, not units. With len 5 the pairs 0-1 and 2-3 are swapped and byte 4 stays as it
// is.
void WideSwapEndian(void *p, qint64 len)
{
    auto *bytes = static_cast<uchar *>(p);
    for (qint64 i = 0; i + 1 < len; i += 2)
        std::swap(bytes[i], bytes[i + 1]);
}

void UASwapEndian(TUArr &arr)
{
    for (quint32 &v : arr)
        v = qbswap(v);
}

QByteArray EncodingSample(QByteArrayView text, qsizetype start)
{
    // start is clamped into the text, so one past the end gives an empty sample rather than a
    // failed assertion.
    text = text.sliced(qBound<qsizetype>(0, start, text.size()));
    if (text.size() <= cEncodingSampleSize)
        return text.toByteArray();
    // Half from the start, a quarter from the middle and a quarter from the
    // end, each but the first from after an ASCII byte below 40 (none is
    // the second byte of a double-byte character), and each on a line of
    // its own.
    const auto afterCut = [&text](qsizetype at) {
        // The search for a cut point gives up after 256 bytes and falls back to the position asked
        // for, so a text without such bytes still gives a piece.
        const qsizetype limit = qMin(text.size(), at + 256);
        for (qsizetype i = at; i < limit; ++i)
            if (uchar(text[i]) < 0x40)
                return i + 1;
        return at;
    };
    constexpr qsizetype cHead = cEncodingSampleSize / 2;
    // The 1 taken off is the line break put before the piece, so the head, two pieces and two
    // breaks fit into cEncodingSampleSize.
    constexpr qsizetype cPiece = (cEncodingSampleSize - cHead) / 2 - 1;
    QByteArray sample;
    sample.reserve(cEncodingSampleSize);
    sample.append(text.first(cHead));
    // In a text barely longer than the sample the middle would reach back into the head; the lower
    // bound keeps bytes from being sampled twice. The tail is held behind the middle piece in the
    // same way and may vanish altogether.
    const qsizetype middle = qMax(cHead, afterCut(text.size() / 2 - cPiece / 2));
    sample += '\n';
    sample.append(text.sliced(middle, qMin(cPiece, text.size() - middle)));
    const qsizetype tail = qMax(middle + cPiece, afterCut(text.size() - cPiece));
    if (tail < text.size()) {
        sample += '\n';
        sample.append(text.sliced(tail));
    }
    return sample;
}

QByteArray GuessEncoding(QByteArrayView text, const ISystemEncoding *encoding)
{
    return GuessEncoding(text, encoding, nullptr);
}

// Evidence is tried from strongest to weakest: a name in the text, the UTF-8 test, a system code
// page other than UTF-8, the detector, and last a fixed default. The first that answers wins, and
// origin, which may be null, records which one it was.
QByteArray GuessEncoding(QByteArrayView text, const ISystemEncoding *encoding, TEncodingOrigin *origin)
{
    TEncodingOrigin unused;
    TEncodingOrigin &how = origin ? *origin : unused;
    how = eoNone;
    if (text.isEmpty())
        return {};
    if (const std::optional<QByteArrayView> named = NamedEncoding(text)) {
        how = eoDirective;
        // The name is not checked against iconv here. If it turns out to be unknown,
        // ConvertEncoding hands the text back unconverted.
        return NormalizeEncodingName(*named);
    }

    const auto *p = reinterpret_cast<const uchar *>(text.data());
    const uchar *const begin = p;
    const uchar *const end = p + text.size();
    const uchar *firstHigh = nullptr;
    bool utf8 = true;
    while (p < end) {
        // ASCII eight bytes at a time.
        while (end - p >= 8) {
            quint64 w;
            // Copied out because p need not be aligned for a 64-bit read. The mask tests the top
            // bit of all eight bytes at once, so byte order does not matter.
            std::memcpy(&w, p, 8);
            if (w & 0x8080808080808080ull)
                break;
            p += 8;
        }
        if (p >= end)
            break;
        const uchar c = *p++;
        if (c < 0x80)
            continue;
        // Serves twice below: null means the text is pure 7-bit, and otherwise it tells where the
        // detector's sample should begin.
        if (!firstHigh)
            firstHigh = p - 1;
        int follow;
        if (c >= 0xC0 && c <= 0xDF)
            follow = 1;
        else if (c >= 0xE0 && c <= 0xEF)
            follow = 2;
        else if (c >= 0xF0 && c <= 0xF7)
            follow = 3;
        else {
            // 80 to BF are continuation bytes without a lead, and F8 to FF start no sequence
            // accepted here; one such byte settles that the text is not UTF-8.
            utf8 = false;
            break;
        }
        // A sequence broken off at the end fails the whole test. This is why
        // TUniStream::GetUTF8Text trims the tail of a truncated text before it gets here.
        if (end - p < follow) {
            utf8 = false;
            break;
        }
        for (int i = 0; i < follow; ++i) {
            if ((p[i] & 0xC0) != 0x80) {
                utf8 = false;
                break;
            }
        }
        if (!utf8)
            break;
        p += follow;
    }
    if (utf8) {
        // ISO-2022 text is 7-bit and passes for ASCII; its escape sequences
        // (ESC "$" opens double-byte characters) give it away.
        const ISystemEncoding &service = EncodingOrLocale(encoding);
        if (!firstHigh && text.contains(QByteArrayView("\x1B$", 2)) &&
            NormalizeEncodingName(service.DefaultTextEncoding()) == "utf8") {
            const QByteArray guess = service.GuessTextEncoding(text.first(qMin(cEncodingSampleSize, text.size())));
            if (NormalizeEncodingName(guess).startsWith("iso2022")) {
                how = eoGuessed;
                return guess;
            }
        }
        how = eoUtf8Test;
        return QByteArrayLiteral("utf8");
    }
    const ISystemEncoding &service = EncodingOrLocale(encoding);
    const QByteArray system = service.DefaultTextEncoding();
    // A system code page other than UTF-8 is taken at its word, without asking the detector.
    if (NormalizeEncodingName(system) != "utf8") {
        how = eoSystem;
        return system;
    }
    // A long ASCII head tells the detector nothing; the sample starts a
    // little before the first byte that is not ASCII.
    qsizetype start = firstHigh ? firstHigh - begin : 0;
    // Backing up 1024 bytes gives the detector some context before the first high byte. A start
    // within the first half sample is left at 0, as the head of the sample covers it anyway.
    start = start < cEncodingSampleSize / 2 ? 0 : start - 1024;
    const QByteArray guess = service.GuessTextEncoding(EncodingSample(text, start));
    bool known = false;
    // Converting an empty text produces nothing but sets known, which tells whether iconv can
    // handle the guessed name before it is relied on.
    if (!guess.isEmpty())
        (void)IconvConvert(QByteArrayView(), guess, "UTF-8", &known);
    if (known) {
        how = eoGuessed;
        return guess;
    }
    // ISO-8859-1 gives a character to each of the 256 byte values, so decoding with it cannot fail
    // on any input.
    how = eoDefault;
    return QByteArrayLiteral("ISO-8859-1");
}

// Returns the text itself, shared, when both names mean the same encoding, when it is empty, or
// when the conversion does not know a name. A caller cannot tell the last case from a success.
QByteArray ConvertEncoding(const QByteArray &text, QByteArrayView from, QByteArrayView to,
                           const ISystemEncoding *encoding)
{
    // An empty name means UTF-8, and "ansi" means whatever the system encoding is. Resolving both
    // before the comparison avoids a needless conversion between two names for one encoding.
    auto resolve = [encoding](QByteArrayView name) {
        QByteArray norm = NormalizeEncodingName(name);
        if (norm.isEmpty())
            return QByteArrayLiteral("utf8");
        if (norm == "ansi") {
            norm = NormalizeEncodingName(EncodingOrLocale(encoding).DefaultTextEncoding());
            if (norm.isEmpty())
                norm = QByteArrayLiteral("utf8");
        }
        return norm;
    };
    const QByteArray fromName = resolve(from);
    const QByteArray toName = resolve(to);
    if (fromName == toName || text.isEmpty())
        return text;
    bool ok = false;
    QByteArray result =
        toName == "utf8" ? CodePageToUtf8(text, fromName, &ok) : IconvConvert(text, fromName, toName, &ok);
    return ok ? result : text;
}

// ---- TMemoryStream

qint64 TMemoryStream::Read(void *buffer, qint64 count)
{
    // Seek allows a position past the end, so the remainder can be negative. With size 10,
    // position 8 and count 5 give 2 bytes; position 12 gives -2, raised to 0.
    const qint64 n = qBound<qint64>(0, qMin(count, Size() - FPosition), Size());
    if (n > 0)
        std::memcpy(buffer, FMemory.constData() + FPosition, size_t(n));
    FPosition += n;
    return n;
}

qint64 TMemoryStream::Write(const void *buffer, qint64 count)
{
    if (count <= 0)
        return 0;
    const qint64 end = FPosition + count;
    if (end > Size()) {
        // Capacity at least doubles, so many small writes do not copy the whole buffer each time.
        if (end > FMemory.capacity())
            FMemory.reserve(qMax(end, FMemory.capacity() * 2));
        FMemory.resize(end);
    }
    std::memcpy(FMemory.data() + FPosition, buffer, size_t(count));
    FPosition = end;
    return count;
}

// The result is held at 0 or above but not at the size. With size 10, soEnd and -4 give 6, while
// soBeginning and 12 stay at 12.
qint64 TMemoryStream::Seek(qint64 offset, TSeekOrigin origin)
{
    switch (origin) {
    case soBeginning:
        FPosition = offset;
        break;
    case soCurrent:
        FPosition += offset;
        break;
    case soEnd:
        FPosition = Size() + offset;
        break;
    }
    FPosition = qMax<qint64>(0, FPosition);
    return FPosition;
}

// Leaves the position alone, so after shrinking it may lie past the end; Read then returns 0.
void TMemoryStream::SetSize(qint64 size)
{
    FMemory.resize(qMax<qint64>(0, size));
}

void TMemoryStream::Clear()
{
    FMemory.clear();
    FPosition = 0;
}

// Throws std::runtime_error on failure. The members are assigned after the last step that can
// fail, so a failed load leaves the previous content in place. from and spare apply to regular
// files with a size; other sources are read from where they stand.
void TMemoryStream::LoadFromFile(const QString &nativePath, qint64 maxBytes, qint64 from, qint64 spare)
{
    int error = 0;
    const TUniqueFd file = OpenReadOnly(nativePath, &error);
    if (!file)
        RaiseFileError("Cannot open", nativePath, error);
    TFileInfo info;
    if (!StatFd(file.Get(), info, &error))
        RaiseFileError("Cannot read", nativePath, error);
    if (info.Kind == TFileKind::Directory)
        RaiseFileError("Cannot read", nativePath, EISDIR);

    maxBytes = qMax<qint64>(0, maxBytes);
    QByteArray data;
    bool truncated = false;
    // Stays -1 for sources whose size says nothing about their content, such as FIFOs, devices and
    // /proc files.
    qint64 sourceSize = -1;
    // Files of /proc and /sys say size 0 and have content: read them as a
    // device, to their end.
    if (info.Kind == TFileKind::Regular && info.Size > 0) {
        // One read into a buffer of the final size; a file that shrank
        // meanwhile just gives fewer bytes.
        sourceSize = info.Size;
        from = qBound<qint64>(0, from, info.Size);
        const qint64 want = qMin<qint64>(info.Size - from, maxBytes);
        // Shrinking to what was read keeps the room behind it.
        data = AllocateTextBuffer(want + qMax<qint64>(0, spare));
        const qint64 got = from > 0 ? ReadFullyAt(file.Get(), from, data.data(), want)
                                    : ReadAvailable(file.Get(), data.data(), want);
        if (got < 0)
            RaiseFileError("Cannot read", nativePath, errno);
        data.resize(got);
        // With a size of 100, from 40 and maxBytes 50, 60 bytes remain, 50 are read and the text
        // counts as truncated.
        truncated = info.Size - from > maxBytes;
    } else {
        // FIFOs and devices: whatever is at hand now, never waiting for more.
        constexpr qint64 cChunk = 64 * 1024;
        for (;;) {
            const qint64 room = qMin(cChunk, maxBytes - data.size());
            // Filling the limit counts as truncated without probing for another byte, since there
            // is no size to compare with.
            if (room <= 0) {
                truncated = true;
                break;
            }
            const qsizetype old = data.size();
            if (old + room > data.capacity())
                data.reserve(qMax(old + room, 2 * data.capacity()));
            data.resize(old + room);
            const qint64 got = ReadAvailable(file.Get(), data.data() + old, room);
            if (got < 0)
                RaiseFileError("Cannot read", nativePath, errno);
            data.resize(old + got);
            // Fewer bytes than asked for means the end, or that nothing more is at hand right now;
            // both end the load.
            if (got < room)
                break;
        }
    }
    FMemory = std::move(data);
    FPosition = 0;
    FTruncated = truncated;
    FSourceSize = sourceSize;
}

void TMemoryStream::SaveToFile(const QString &nativePath) const
{
    int error = 0;
    // Never blocks: a FIFO without a reader fails instead of hanging.
    TUniqueFd file = OpenForWriting(nativePath, &error, 0666);
    if (!file)
        RaiseFileError("Cannot create", nativePath, error);
    if (!WriteFully(file.Get(), FMemory.constData(), Size()))
        RaiseFileError("Cannot write", nativePath, errno);
    // Some file systems report a failed write no earlier than at close, so its result counts as
    // part of the save.
    if (const int closeError = file.Close(); closeError != 0)
        RaiseFileError("Cannot write", nativePath, closeError);
}

// ---- TUniStream

TUniStream::TUniStream(const ISystemEncoding *encoding) : FEncoding(encoding)
{
    Reset();
}

// The pointer is kept and used later, so the object must outlive its use here. A type already
// settled is not looked at again until Reset or CheckFileType.
void TUniStream::SetSystemEncoding(const ISystemEncoding *encoding)
{
    FEncoding = encoding;
}

TUniStreamTypes TUniStream::DefaultType() const
{
    return GetSystemEncoding(FEncoding) == "UTF-8" ? ufUtf8 : ufANSI;
}

void TUniStream::Reset()
{
    FHaveType = false;
    // FHasBOM starts as true for the case where a Unicode type is set right after a reset:
    // SetUniStreamType keeps the flag, and the text is then written with a BOM. Detection
    // overwrites it with what the content shows.
    FHasBOM = true;
    FForceType = false;
    FUniStreamType = DefaultType();
    Seek(0);
}

// A BOM decides at once. Without one, zero bytes in the first part of the content point to UTF-16
// or UTF-32, as plain text in a byte encoding has none. If there are none either, the system's
// default type stands.
void TUniStream::CheckFileType()
{
    FUniStreamType = DefaultType();
    FHasBOM = false;

    Seek(0);
    char head[4];
    const qint64 n = Read(head, 4);
    const QByteArrayView headView(head, n);
    struct TBomRule {
        QByteArrayView Bom;
        TUniStreamTypes Type;
    };
    // UTF-32LE before UTF-16LE: FF FE 00 00 starts with FF FE.
    static constexpr TBomRule cRules[] = {
        {UTF8BOM, ufUtf8},       {UTF32LEBOM, ufUtf32le}, {UTF32BEBOM, ufUtf32be},
        {UTF16LEBOM, ufUtf16le}, {UTF16BEBOM, ufUtf16be},
    };
    for (const TBomRule &rule : cRules) {
        if (headView.startsWith(rule.Bom)) {
            FUniStreamType = rule.Type;
            FHasBOM = true;
            break;
        }
    }
    Seek(0);
    FHaveType = true;
    if (FHasBOM)
        return;

    const qint64 scan = qMin(Size(), cDetectionScan);
    const char *data = Memory();
    FPosition = scan;
    const void *zero = scan > 0 ? std::memchr(data, 0, size_t(scan)) : nullptr;
    if (!zero)
        return;
    // The first 00 00 pair decides for UTF-32, else the first 00 for UTF-16.
    for (const char *z = static_cast<const char *>(zero); z;) {
        const qint64 i = z - data;
        if (i + 1 < scan && data[i + 1] == 0) {
            // p is the 1-based place of the pair's first zero. "A" in UTF-32LE is 41 00 00 00: p
            // is 2, 2 / 2 is odd, little endian. In UTF-32BE it is 00 00 00 41: p is 1, 1 / 2 is
            // 0, big endian.
            const qint64 p = i + 1;
            FUniStreamType = (p / 2) % 2 == 1 ? ufUtf32le : ufUtf32be;
            return;
        }
        // Searches the bytes after z that are still inside the scan. At the last byte the length
        // is 0, memchr returns null and the loop ends.
        z = static_cast<const char *>(std::memchr(z + 1, 0, size_t(scan - i - 1)));
    }
    // For UTF-16 the parity of the place is enough: "A" is 41 00 in little endian, p 2, and 00 41
    // in big endian, p 1.
    const qint64 p = static_cast<const char *>(zero) - data + 1;
    FUniStreamType = p % 2 == 1 ? ufUtf16be : ufUtf16le;
}

TUniStreamTypes TUniStream::GetUniStreamType()
{
    if (!FHaveType && !FForceType)
        CheckFileType();
    return FUniStreamType;
}

// Marks the type as known, so detection no longer replaces it. A BOM flag already set stays for
// Unicode types; ANSI has no BOM.
void TUniStream::SetUniStreamType(TUniStreamTypes type)
{
    FUniStreamType = type;
    FHaveType = true;
    if (type == ufANSI)
        FHasBOM = false;
}

// The length of the BOM in bytes, or 0 without one; where the text starts when reading and how
// much room to add when writing.
qint64 TUniStream::GetOffset()
{
    if (!FHaveType && !FForceType)
        CheckFileType();
    if (!FHasBOM)
        return 0;
    switch (FUniStreamType) {
    case ufUtf8:
        return 3;
    case ufUtf16be:
    case ufUtf16le:
        return 2;
    case ufUtf32be:
    case ufUtf32le:
        return 4;
    case ufANSI:
        break;
    }
    return 0;
}

QByteArray TUniStream::GetUTF8Text()
{
    if (!FHaveType && !FForceType)
        CheckFileType();
    Seek(0);
    const qint64 size = Size();
    // FHasBOM can be set for content too short to hold the mark, as after a reset followed by
    // SetUniStreamType. One byte with an offset of 3 gives skip 1 and length 0 instead of a
    // negative length.
    const qint64 skip = qMin(size, FUniStreamType == ufANSI ? 0 : GetOffset());
    const char *data = Memory() + skip;
    const qint64 length = size - skip;

    switch (FUniStreamType) {
    case ufUtf8:
    case ufANSI: {
        qint64 end = length;
        // A NUL ends the text, so the cut at the end of the buffer matters when there is none.
        // ANSI is trimmed as well, because GuessEncoding may yet find the bytes to be UTF-8.
        if (const void *nul = length > 0 ? std::memchr(data, 0, size_t(length)) : nullptr)
            end = static_cast<const char *>(nul) - data;
        else if (FTruncated)
            end = WithoutIncompleteUtf8Tail(data, length);
        if (skip == 0 && end == size)
            return Bytes(); // the whole buffer, shared rather than copied
        return QByteArray(data, end);
    }
    case ufUtf16le:
    case ufUtf16be:
        return Utf16ToUtf8(data, length / 2, FUniStreamType == ufUtf16be, FTruncated);
    case ufUtf32le:
    case ufUtf32be:
        return Ucs4ToUtf8(data, length / 4, FUniStreamType == ufUtf32be);
    }
    return {};
}

void TUniStream::SetUTF8Text(const QByteArray &text)
{
    // Settle the type before anything is sized, so that the BOM, the size and
    // the units all follow the same type.
    if (!FHaveType && !FForceType)
        CheckFileType();
    Seek(0);
    const qint64 offset = GetOffset();
    switch (FUniStreamType) {
    case ufANSI:
        // The size is set before writing so that a shorter text leaves nothing of the old one
        // behind it. The other types do the same, with the BOM's length added.
        SetSize(text.size());
        Write(text.constData(), text.size());
        break;
    case ufUtf8:
        SetSize(text.size() + offset);
        if (FHasBOM)
            Write(UTF8BOM.data(), UTF8BOM.size());
        if (Size() > offset)
            Write(text.constData(), text.size());
        break;
    case ufUtf16be:
    case ufUtf16le: {
        const QString units = QString::fromUtf8(text);
        const bool big = FUniStreamType == ufUtf16be;
        SetSize(2 * qint64(units.size()) + offset);
        if (FHasBOM) {
            const QByteArrayView bom = big ? UTF16BEBOM : UTF16LEBOM;
            Write(bom.data(), bom.size());
        }
        if (Size() > offset) {
            // The BOM has moved FPosition to the start of the text, so the units are converted
            // straight into the buffer, which SetSize has already made large enough. FPosition is
            // then moved on by hand, as Write would have done.
            char *dest = FMemory.data() + FPosition;
            if (big)
                qToBigEndian<quint16>(units.utf16(), units.size(), dest);
            else
                qToLittleEndian<quint16>(units.utf16(), units.size(), dest);
            FPosition += 2 * qint64(units.size());
        }
        break;
    }
    case ufUtf32be:
    case ufUtf32le: {
        const QString units = QString::fromUtf8(text);
        TUArr points;
        points.reserve(size_t(units.size()));
        for (qsizetype i = 0; i < units.size(); ++i) {
            const char16_t u = units.at(i).unicode();
            // A surrogate pair becomes one code point: D83D DE00 gives 1F600. The size below thus
            // counts points, not UTF-16 units, and that one character takes 4 bytes, or 8 with a
            // BOM.
            if (QChar::isHighSurrogate(u) && i + 1 < units.size() && QChar::isLowSurrogate(units.at(i + 1).unicode())) {
                points.push_back(QChar::surrogateToUcs4(u, units.at(i + 1).unicode()));
                ++i;
            } else {
                points.push_back(u);
            }
        }
        const bool big = FUniStreamType == ufUtf32be;
        SetSize(4 * qint64(points.size()) + offset);
        if (FHasBOM) {
            const QByteArrayView bom = big ? UTF32BEBOM : UTF32LEBOM;
            Write(bom.data(), bom.size());
        }
        if (Size() > offset) {
            char *dest = FMemory.data() + FPosition;
            if (big)
                qToBigEndian<quint32>(points.data(), qsizetype(points.size()), dest);
            else
                qToLittleEndian<quint32>(points.data(), qsizetype(points.size()), dest);
            FPosition += 4 * qint64(points.size());
        }
        break;
    }
    }
}

// ---- TCharEncStream

TCharEncStream::TCharEncStream(const ISystemEncoding *encoding) : TUniStream(encoding) {}

QByteArray TCharEncStream::GetUTF8Text()
{
    QByteArray text = TUniStream::GetUTF8Text();
    const TUniStreamTypes type = GetUniStreamType();
    // For ANSI and plain UTF-8 the origin is provisional, and GuessEncoding fills it in below. A
    // chosen encoding keeps eoChosen.
    if (!FForceType)
        FOrigin = FHasBOM ? eoBOM : (type == ufANSI || type == ufUtf8 ? eoNone : eoZeroBytes);
    // UTF-16, UTF-32 and UTF-8 with a BOM are already settled. The rest goes through FAnsiEnc,
    // either guessed from the bytes now or set earlier by ChooseEncoding.
    if (type == ufANSI || (type == ufUtf8 && !FHasBOM)) {
        if (!FForceType)
            FAnsiEnc = GuessEncoding(text, SystemEncoding(), &FOrigin);
        if (NormalizeEncodingName(FAnsiEnc) != "utf8") {
            // From here on the stream counts as a code page text without a BOM, so SetUTF8Text
            // converts back through the same FAnsiEnc. An empty text ends here too, with an empty
            // name that ConvertEncoding takes as UTF-8.
            SetUniStreamType(ufANSI);
            return ConvertEncoding(text, FAnsiEnc, "utf8", SystemEncoding());
        }
    }
    // Text read as UTF-8 without having passed the UTF-8 test may hold
    // malformed bytes; they go out as U+FFFD like any other bad input.
    if ((FOrigin == eoChosen || FOrigin == eoGuessed) && (type == ufUtf8 || type == ufANSI))
        return WellFormedUtf8(text);
    return text;
}

// An empty name drops an earlier choice and returns to detection. Any other name is forced until
// the next Reset, even against the content's own BOM or zero bytes.
void TCharEncStream::ChooseEncoding(const QByteArray &name)
{
    Reset();
    FOrigin = eoNone;
    const QByteArray norm = NormalizeEncodingName(name);
    if (norm.isEmpty())
        return;
    struct TUnicodeChoice {
        const char *Name;
        TUniStreamTypes Type;
        QByteArrayView Bom;
    };
    static constexpr TUnicodeChoice cUnicode[] = {
        {"utf8", ufUtf8, UTF8BOM},          {"utf16le", ufUtf16le, UTF16LEBOM}, {"utf16be", ufUtf16be, UTF16BEBOM},
        {"utf32le", ufUtf32le, UTF32LEBOM}, {"utf32be", ufUtf32be, UTF32BEBOM},
    };
    // The mark is looked for in the content as it is now, so the text has to be loaded before this
    // call.
    const QByteArrayView head(Memory(), qMin<qint64>(Size(), 4));
    bool unicode = false;
    for (const TUnicodeChoice &choice : cUnicode) {
        if (norm == choice.Name) {
            SetUniStreamType(choice.Type);
            // FF FE 00 00 is a UTF-32 mark, not a UTF-16 one and a NUL.
            FHasBOM = head.startsWith(choice.Bom) && !(choice.Type == ufUtf16le && head.startsWith(UTF32LEBOM));
            // Makes GetUTF8Text skip the code page conversion when UTF-8 was chosen and there is
            // no BOM.
            FAnsiEnc = QByteArrayLiteral("utf8");
            unicode = true;
            break;
        }
    }
    if (!unicode) {
        SetUniStreamType(ufANSI);
        FAnsiEnc = name;
    }
    // Set last, since Reset above clears it. From now on neither CheckFileType nor GuessEncoding
    // is run by the getters.
    FForceType = true;
    FOrigin = eoChosen;
}

// Empty until an encoding has been chosen or a text decoded, because the origin is settled by
// GetUTF8Text or ChooseEncoding.
QByteArray TCharEncStream::EncodingName() const
{
    if (FOrigin == eoNone)
        return {};
    switch (FUniStreamType) {
    case ufUtf16le:
        return QByteArrayLiteral("UTF-16LE");
    case ufUtf16be:
        return QByteArrayLiteral("UTF-16BE");
    case ufUtf32le:
        return QByteArrayLiteral("UTF-32LE");
    case ufUtf32be:
        return QByteArrayLiteral("UTF-32BE");
    case ufUtf8:
    case ufANSI:
        break;
    }
    if (FAnsiEnc.isEmpty() || NormalizeEncodingName(FAnsiEnc) == "utf8")
        return QByteArrayLiteral("UTF-8");
    return CanonicalEncodingName(FAnsiEnc);
}

QString EncodingReadoutText(const QByteArray &name, TEncodingOrigin origin)
{
    const QString n = QString::fromLatin1(name);
    switch (origin) {
    case eoNone:
        return {};
    case eoBOM:
        return n + QStringLiteral(" (BOM)");
    // A type told by zero bytes is a deduction like the detector's answer, so both read as
    // guessed. Passing the UTF-8 test gets no remark.
    case eoZeroBytes:
    case eoGuessed:
        return n + QStringLiteral(" (guessed)");
    case eoUtf8Test:
        return n;
    case eoDirective:
        return n + QStringLiteral(" (named in the file)");
    case eoSystem:
        return n + QStringLiteral(" (system code page)");
    case eoDefault:
        return n + QStringLiteral(" (default)");
    case eoChosen:
        return n + QStringLiteral(" (chosen)");
    }
    return n;
}

QString TCharEncStream::EncodingReadout() const
{
    return EncodingReadoutText(EncodingName(), FOrigin);
}

void TCharEncStream::SetUTF8Text(const QByteArray &text)
{
    // Asking for the type may run the detection first. For ANSI the base class writes bytes
    // unchanged, so the conversion from UTF-8 has to happen before it is called.
    if (GetUniStreamType() == ufANSI) {
        const QByteArray converted = ConvertEncoding(text, "utf8", FAnsiEnc, SystemEncoding());
        FHasBOM = false;
        FHaveType = true;
        TUniStream::SetUTF8Text(converted);
        return;
    }
    TUniStream::SetUTF8Text(text);
}

// Decodes a piece that follows what was read before. The type and FAnsiEnc must already be
// settled, as no detection runs here, and the pieces must come in order: FCarry holds the bytes of
// a character cut at the end of one piece and goes in front of the next.
QByteArray TCharEncStream::DecodeAppended(QByteArrayView raw)
{
    QByteArray bytes = FCarry;
    bytes.append(raw.data(), raw.size());
    FCarry.clear();
    const bool big = FUniStreamType == ufUtf16be || FUniStreamType == ufUtf32be;
    switch (FUniStreamType) {
    case ufUtf16le:
    case ufUtf16be: {
        qint64 units = bytes.size() / 2;
        // A high surrogate at the end waits for its partner.
        if (units > 0) {
            // For UTF-16LE, the piece 41 00 3D D8 ends in the high surrogate D83D: "A" goes out
            // and 3D D8 is carried. If the next piece starts with 00 DE, the pair gives U+1F600.
            const uchar *last = reinterpret_cast<const uchar *>(bytes.constData()) + 2 * (units - 1);
            const quint16 u = big ? quint16(last[0] << 8 | last[1]) : quint16(last[1] << 8 | last[0]);
            if (u >= 0xD800 && u <= 0xDBFF)
                --units;
        }
        // Takes along the odd byte of a split unit as well as a held-back surrogate, up to three
        // bytes.
        FCarry = bytes.mid(2 * units);
        return Utf16ToUtf8(bytes.constData(), units, big);
    }
    case ufUtf32le:
    case ufUtf32be: {
        const qint64 units = bytes.size() / 4;
        FCarry = bytes.mid(4 * units);
        return Ucs4ToUtf8(bytes.constData(), units, big);
    }
    case ufUtf8:
    case ufANSI:
        break;
    }
    const bool utf8 = FUniStreamType == ufUtf8 || NormalizeEncodingName(FAnsiEnc) == "utf8";
    if (!utf8) {
        // A code page of single bytes cannot cut a character; one of several
        // bytes a character may. Shift_JIS keeps a cut lead byte for the next
        // piece; in the others (GBK, EUC-KR) it shows as bad.
        if (IsShiftJisLabel(NormalizeEncodingName(FAnsiEnc))) {
            qsizetype cut = 0;
            QByteArray text = ShiftJisToUtf8(bytes, &cut);
            FCarry = bytes.right(cut);
            return text;
        }
        return ConvertEncoding(bytes, FAnsiEnc, "utf8", SystemEncoding());
    }
    // Up to three bytes of an unfinished sequence wait for the next piece; shown now, they would
    // turn into U+FFFD although the rest may still arrive.
    const qint64 whole = WithoutIncompleteUtf8Tail(bytes.constData(), bytes.size());
    FCarry = bytes.mid(whole);
    bytes.truncate(whole);
    // As a loaded text, a NUL would end it: one shows as a bad character.
    if (std::memchr(bytes.constData(), 0, size_t(bytes.size())))
        bytes.replace(QByteArrayView("\0", 1), QByteArrayView("\xEF\xBF\xBD"));
    // The head passed the UTF-8 test; what comes after has not.
    return WellFormedUtf8(bytes);
}

// Frees this stream's hold on the bytes; a text handed out as a shared copy stays valid. Type,
// code page name, origin and FCarry remain, so EncodingName and DecodeAppended go on working.
void TCharEncStream::ReleaseContent()
{
    FMemory = QByteArray();
    FPosition = 0;
    FReleased = true;
}
