#pragma once
// Builds small RIFF/WAVE files byte by byte for the reader and panel tests.

#include "platform/nativepath.h"

#include <QByteArray>
#include <QFile>
#include <QtEndian>

namespace wavefixture
{

inline QByteArray LE32(quint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

inline QByteArray LE16(quint16 v)
{
    QByteArray b(2, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

// One chunk; declared < 0 takes the payload's size. Odd payloads get their
// pad byte unless pad is false.
inline QByteArray Chunk(const char *id, const QByteArray &payload, qint64 declared = -1, bool pad = true)
{
    QByteArray c = QByteArray(id, 4) + LE32(quint32(declared < 0 ? payload.size() : declared)) + payload;
    if (pad && (payload.size() & 1))
        c += '\0';
    return c;
}

// A format payload of the given size (at least 16; 18 and more carry cbSize).
inline QByteArray FmtPayload(quint16 tag, quint16 channels, quint16 bits, int size = 16, quint16 blockAlign = 0,
                             quint16 cbSize = 0)
{
    if (blockAlign == 0)
        blockAlign = quint16(channels * ((bits + 7) / 8));
    QByteArray p = LE16(tag) + LE16(channels) + LE32(44100) + LE32(44100u * blockAlign) + LE16(blockAlign) + LE16(bits);
    if (size >= 18)
        p += LE16(cbSize);
    while (p.size() < size)
        p += char(0x5A);
    return p.left(size);
}

inline QByteArray Fmt(quint16 tag, quint16 channels, quint16 bits, int size = 16, quint16 blockAlign = 0)
{
    return Chunk("fmt ", FmtPayload(tag, channels, bits, size, blockAlign));
}

inline QByteArray Wave(const QByteArray &chunks)
{
    return "RIFF" + LE32(quint32(4 + chunks.size())) + "WAVE" + chunks;
}

inline QByteArray LE64(quint64 v)
{
    return LE32(quint32(v)) + LE32(quint32(v >> 32));
}

// A WAVE_FORMAT_EXTENSIBLE format chunk: container bits, valid bits and the
// sub-format's tag in the usual GUID.
inline QByteArray FmtExtensible(quint16 channels, quint16 containerBits, quint16 validBits, quint16 subFormat)
{
    const quint16 blockAlign = quint16(channels * containerBits / 8);
    QByteArray p = FmtPayload(0xFFFE, channels, containerBits, 18, blockAlign, 22);
    p += LE16(validBits) + LE32(channels == 2 ? 3 : 4) + LE16(subFormat) +
         QByteArray::fromHex("000000001000800000aa00389b71");
    return Chunk("fmt ", p);
}

// The same chunks as an RF64 file: the "data" size lives in "ds64", the
// RIFF and data headers say 0xFFFFFFFF. dataSize < 0 takes the real size.
inline QByteArray Rf64(const QByteArray &fmt, const QByteArray &samples, qint64 dataSize = -1,
                       const char *form = "RF64")
{
    const quint64 size = quint64(dataSize < 0 ? samples.size() : dataSize);
    const QByteArray ds64 = Chunk("ds64", LE64(0) + LE64(size) + LE64(0) + LE32(0));
    return QByteArray(form, 4) + LE32(0xFFFFFFFFu) + "WAVE" + ds64 + fmt + "data" + LE32(0xFFFFFFFFu) + samples;
}

// Interleaved 16-bit samples.
inline QByteArray Samples16(const QList<qint16> &values, int repeat = 1)
{
    QByteArray b;
    for (int r = 0; r < repeat; ++r)
        for (qint16 v : values)
            b += LE16(quint16(v));
    return b;
}

inline QString WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return QString();
    return path;
}

} // namespace wavefixture
