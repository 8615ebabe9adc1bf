#pragma once
// Conversions behind the text stream: hand-written UTF-16/UCS-4 to UTF-8,
// 256-entry tables for single-byte code pages (built once through iconv), and
// iconv for everything else.

#include <QByteArray>
#include <QByteArrayView>

// An uninitialised buffer of size bytes. Large ones ask for huge pages:
// faulting in fresh 4 KiB pages one by one costs more than converting them.
QByteArray AllocateTextBuffer(qint64 size);

// Encoding names compare lower-cased and without hyphens.
QByteArray NormalizeEncodingName(QByteArrayView name);

// The longest encoding name taken from a text or handed to iconv; real names
// ("ISO_8859-1:1987", "IBM-Thai") are far shorter.
inline constexpr qsizetype cMaxEncodingNameLength = 64;

// Whether a name could be an encoding's: 1 to cMaxEncodingNameLength
// characters, each a letter, digit or one of "-_.:+". Anything else is not
// looked up at all.
bool IsPlausibleEncodingName(QByteArrayView name);

// How many looked-up names are kept now; at most a small fixed number.
qsizetype CachedEncodingNameCount();

// UTF-16 to UTF-8, stopping at the first 0000 unit. Unpaired surrogates become
// U+FFFD, except that a high surrogate at the very end is dropped when
// dropTrailingHigh is set (the data was cut inside a pair).
QByteArray Utf16ToUtf8(const char *data, qint64 units, bool bigEndian, bool dropTrailingHigh = false);

// UCS-4 to UTF-8; NUL characters are kept. Surrogates and values above
// 10FFFF become U+FFFD.
QByteArray Ucs4ToUtf8(const char *data, qint64 units, bool bigEndian);

// The text itself (shared, not copied) when it is well-formed UTF-8;
// otherwise a copy in which every ill-formed part (the longest start of a
// valid sequence that breaks off, or else one byte) is U+FFFD. Overlong
// forms, surrogates, values above 10FFFF and five- or six-byte forms are
// ill-formed.
QByteArray WellFormedUtf8(const QByteArray &text);

// Converts with iconv; ok is false (and the result empty) when iconv knows
// either name not. Undecodable input and characters the target lacks become
// the target's "?" (U+FFFD for UTF-8).
QByteArray IconvConvert(QByteArrayView text, QByteArrayView from, QByteArrayView to, bool *ok);

// Code page to UTF-8 through the code page's table when it is a single-byte
// one, Shift_JIS through ShiftJisToUtf8, otherwise through iconv. ok as for
// IconvConvert.
QByteArray CodePageToUtf8(QByteArrayView text, QByteArrayView from, bool *ok);
