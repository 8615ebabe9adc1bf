/*
 * Turns raw file name bytes into UTF-16 strings and back, and builds the file opening and error
 * text helpers on that. Decoding checks each sequence by hand and escapes whatever fails; encoding
 * undoes the escapes before it looks at ordinary characters. The explorer helpers swap just the
 * backslash and its escape, one path component at a time, and nothing here keeps state between
 * calls.
 */
#include "platform/nativepath.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace {

// Length of the valid UTF-8 sequence at p (at most n bytes), or 0; cp is
// the code point it stands for.
int ValidSequenceLength(const unsigned char *p, qsizetype n, char32_t &cp)
{
    const unsigned char c = p[0];
    cp = c;
    if (c < 0x80)
        return 1;
    int len;
    // 0xC0 and 0xC1 could start only overlong forms, so the check after the loop need not cover
    // two-byte sequences.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (n < len)
        return 0;
    for (int i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
        return 0; // overlong or out of range
    if (cp >= 0xD800 && cp <= 0xDFFF)
        return 0; // surrogates are not valid in UTF-8
    return len;
}

} // namespace

QString DecodeNativeName(const char *bytes, qsizetype length)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes);
    qsizetype i = 0;
    while (i < length && p[i] < 0x80)
        ++i;
    // Below 0x80 Latin-1 and UTF-8 agree, so a pure ASCII or empty name needs no decoding.
    if (i == length)
        return QString::fromLatin1(bytes, length);

    QString out;
    out.reserve(length);
    out.append(QLatin1StringView(bytes, i));
    while (i < length) {
        char32_t cp;
        const int len = ValidSequenceLength(p + i, length - i, cp);
        if (len == 0) {
            out.append(QChar(char16_t(0xDC00 + p[i]))); // p[i] >= 0x80 here
            // Step over one byte only, as the next may start a valid sequence: E2 41 gives U+DCE2,
            // then "A".
            ++i;
            continue;
        }
        // The code point itself: a decoder would drop U+FEFF as a byte order mark.
        if (cp >= 0x10000) {
            out.append(QChar(QChar::highSurrogate(cp)));
            out.append(QChar(QChar::lowSurrogate(cp)));
        } else {
            out.append(QChar(char16_t(cp)));
        }
        i += len;
    }
    return out;
}

QString DecodeNativeName(const QByteArray &bytes)
{
    return DecodeNativeName(bytes.constData(), bytes.size());
}

QByteArray EncodeNativeName(const QString &name)
{
    QByteArray out;
    // Three bytes per UTF-16 unit is the most needed: a surrogate pair takes four for its two
    // units.
    out.reserve(name.size() * 3);
    const char16_t *s = reinterpret_cast<const char16_t *>(name.utf16());
    const qsizetype n = name.size();
    for (qsizetype i = 0; i < n; ++i) {
        char32_t cp = s[i];
        if ((cp >= 0xDC80 && cp <= 0xDCFF) || cp == cEscapedBackslash) {
            out.append(char(cp - 0xDC00)); // an escaped raw byte
            continue;
        }
        // The pair is consumed whole, because its low half may lie in the escape range: U+10080 is
        // D800 DC80, and DC80 seen alone would become the byte 0x80.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // Decoding never yields such a lone surrogate; from elsewhere it becomes the
            // replacement character and does not survive a round trip.
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.append(char(cp));
        } else if (cp < 0x800) {
            out.append(char(0xC0 | (cp >> 6)));
            out.append(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.append(char(0xE0 | (cp >> 12)));
            out.append(char(0x80 | ((cp >> 6) & 0x3F)));
            out.append(char(0x80 | (cp & 0x3F)));
        } else {
            out.append(char(0xF0 | (cp >> 18)));
            out.append(char(0x80 | ((cp >> 12) & 0x3F)));
            out.append(char(0x80 | ((cp >> 6) & 0x3F)));
            out.append(char(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

QString NativeComponentToExplorer(QString component)
{
    return component.replace(QLatin1Char('\\'), QChar(cEscapedBackslash));
}

QString DisplayNativeName(QString name)
{
    // Escaped bytes U+DC80 to U+DCFF stay as they are.
    return name.replace(QChar(cEscapedBackslash), QLatin1Char('\\'));
}

QString ExplorerComponentToNative(QString component)
{
    // Meant for a component already split off: in a whole explorer path the restored backslash
    // would look like a separator.
    return component.replace(QChar(cEscapedBackslash), QLatin1Char('\\'));
}

int OpenNativeReadOnly(const QString &nativePath)
{
    const QByteArray bytes = EncodeNativeName(nativePath);
    int fd;
    do {
        fd = ::open(bytes.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

QString SysErrorText(int code)
{
    char buffer[256];
    // The GNU variant returns a pointer that may or may not be the buffer.
    const char *text = strerror_r(code, buffer, sizeof buffer);
    // The text may lie in the local buffer, so it is converted to a QString before returning.
    return QString::fromLocal8Bit(text);
}
