#pragma once
// Native file names on Linux are byte strings that need not be valid UTF-8.
// Inside the program they travel as QStrings: valid UTF-8 decodes normally and
// every byte that is not part of a valid sequence becomes the lone surrogate
// U+DC00 + byte (U+DC80..U+DCFF), so that encoding the string again gives back the exact bytes.

#include <QByteArray>
#include <QString>

QString DecodeNativeName(const QByteArray &bytes);
QString DecodeNativeName(const char *bytes, qsizetype length);
QByteArray EncodeNativeName(const QString &name);

// A native name component may contain a backslash, which cannot stand in the
// explorer's backslash paths. It travels there as the lone surrogate of the
// escaped-byte scheme above (U+DC00 + 0x5C), which no decoded name can hold,
// so that every real character, look-alikes included, keeps its meaning.
constexpr char16_t cEscapedBackslash = char16_t(0xDC00 + '\\');
// The escapes shown readably: an escaped backslash as a backslash.
QString DisplayNativeName(QString name);
QString NativeComponentToExplorer(QString component);
QString ExplorerComponentToNative(QString component);

// Opens a file read-only without ever blocking on a FIFO or device: the
// descriptor is opened with O_NONBLOCK, O_CLOEXEC and O_NOCTTY. Returns -1 and
// leaves errno set on failure.
int OpenNativeReadOnly(const QString &nativePath);

// The operating system's description of an error number.
QString SysErrorText(int code);
