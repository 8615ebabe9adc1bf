#pragma once
// Builds small RIFF/WAVE files byte by byte for the reader and panel tests.

#include "platform/nativepath.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdlib>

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

// ---- tiny encoders, for fixtures of the compressed codings ----------------

// G.711 by the book (the classic linear-to-law routines, 16-bit input).
inline quint8 MuLawEncode(qint16 sample)
{
    constexpr int bias = 0x84, clip = 32635;
    int v = sample;
    const int sign = v < 0 ? 0x80 : 0;
    v = std::min(std::abs(v), clip) + bias;
    int exponent = 7;
    for (int mask = 0x4000; (v & mask) == 0 && exponent > 0; mask >>= 1)
        --exponent;
    const int mantissa = (v >> (exponent + 3)) & 0x0F;
    return quint8(~(sign | exponent << 4 | mantissa));
}

inline quint8 ALawEncode(qint16 sample)
{
    int v = sample >> 3; // 13 bits
    int mask = 0xD5;
    if (v < 0) {
        mask = 0x55;
        v = -v - 1;
    }
    static const int ends[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
    int segment = 0;
    while (segment < 8 && v > ends[segment])
        ++segment;
    if (segment >= 8)
        return quint8(0x7F ^ mask);
    int a = segment << 4;
    a |= segment < 2 ? (v >> 1) & 0x0F : (v >> segment) & 0x0F;
    return quint8(a ^ mask);
}

// IMA ADPCM, mono, blocks of blockAlign bytes; `decoded` receives what a
// decoder must give back for the bytes written.
inline QByteArray ImaEncode(const QList<qint16> &pcm, int blockAlign, QList<qint16> *decoded = nullptr)
{
    static const int steps[89] = {
        7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
        31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
        130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
        544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
        2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
        9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
    static const int indexStep[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};
    const int perBlock = (blockAlign - 4) * 2 + 1;
    QByteArray out;
    int index = 0;
    for (qsizetype start = 0; start < pcm.size(); start += perBlock) {
        int predictor = pcm[start];
        QByteArray block = LE16(quint16(qint16(predictor))) + char(index) + char(0);
        if (decoded)
            *decoded << qint16(predictor);
        quint8 pending = 0;
        for (int i = 1; i < perBlock; ++i) {
            const qsizetype at = start + i;
            const int target = at < pcm.size() ? pcm[at] : predictor;
            const int step = steps[index];
            int diff = target - predictor;
            int nibble = 0;
            if (diff < 0) {
                nibble = 8;
                diff = -diff;
            }
            int delta = step >> 3;
            if (diff >= step) {
                nibble |= 4;
                diff -= step;
                delta += step;
            }
            if (diff >= step >> 1) {
                nibble |= 2;
                diff -= step >> 1;
                delta += step >> 1;
            }
            if (diff >= step >> 2) {
                nibble |= 1;
                delta += step >> 2;
            }
            predictor = std::clamp(nibble & 8 ? predictor - delta : predictor + delta, -32768, 32767);
            index = std::clamp(index + indexStep[nibble], 0, 88);
            if (decoded && at < pcm.size())
                *decoded << qint16(predictor);
            if (i % 2 == 1) {
                pending = quint8(nibble);
            } else {
                block += char(pending | nibble << 4);
            }
        }
        out += block;
        if (start + perBlock >= pcm.size())
            break;
    }
    return out;
}

// MS ADPCM, mono, predictor pair 1 (512, -256) in every block.
inline QByteArray MsAdpcmEncode(const QList<qint16> &pcm, int blockAlign, QList<qint16> *decoded = nullptr)
{
    static const int adapt[16] = {230, 230, 230, 230, 307, 409, 512, 614, 768, 614, 512, 409, 307, 230, 230, 230};
    const int perBlock = (blockAlign - 7) * 2 + 2;
    QByteArray out;
    for (qsizetype start = 0; start + 1 < pcm.size(); start += perBlock) {
        int s2 = pcm[start];
        int s1 = pcm[start + 1];
        int delta = 16;
        QByteArray block = QByteArray(1, char(1)) + LE16(quint16(qint16(delta))) + LE16(quint16(qint16(s1))) +
                           LE16(quint16(qint16(s2)));
        if (decoded)
            *decoded << qint16(s2) << qint16(s1);
        quint8 high = 0;
        for (int i = 2; i < perBlock; ++i) {
            const qsizetype at = start + i;
            const int target = at < pcm.size() ? pcm[at] : s1;
            const int predicted = (s1 * 512 + s2 * -256) >> 8;
            const int code = std::clamp(int(std::lround(double(target - predicted) / delta)), -8, 7);
            const int sample = std::clamp(predicted + code * delta, -32768, 32767);
            s2 = s1;
            s1 = sample;
            delta = std::max((adapt[code & 0x0F] * delta) >> 8, 16);
            if (decoded && at < pcm.size())
                *decoded << qint16(sample);
            if (i % 2 == 0)
                high = quint8(code & 0x0F);
            else
                block += char(high << 4 | (code & 0x0F));
        }
        out += block;
        if (start + perBlock >= pcm.size())
            break;
    }
    return out;
}

inline QList<qint16> Sine16(int frames, double amplitude, double period)
{
    QList<qint16> v;
    for (int i = 0; i < frames; ++i)
        v << qint16(std::lround(32767 * amplitude * std::sin(2 * M_PI * i / period)));
    return v;
}

// A "fmt " payload of a compressed coding with its extra bytes.
inline QByteArray CodedFmtPayload(quint16 tag, quint16 channels, quint32 rate, quint16 blockAlign, quint16 bits)
{
    QByteArray p = LE16(tag) + LE16(channels) + LE32(rate) + LE32(rate * blockAlign) + LE16(blockAlign) + LE16(bits);
    if (tag == 0x11) {
        p += LE16(2) + LE16(quint16((blockAlign - 4 * channels) * 8 / (4 * channels) + 1));
    } else if (tag == 2) {
        static const qint16 coefs[14] = {256, 0, 512, -256, 0, 0, 192, 64, 240, 0, 460, -208, 392, -232};
        p += LE16(32) + LE16(quint16((blockAlign - 7 * channels) * 2 / channels + 2)) + LE16(7);
        for (qint16 c : coefs)
            p += LE16(quint16(c));
    } else {
        p += LE16(0);
    }
    return p;
}

// The same bytes with every 16-bit word turned round (RIFX from RIFF).
inline QByteArray Swap16(const QByteArray &le)
{
    QByteArray b = le;
    for (qsizetype i = 0; i + 1 < b.size(); i += 2)
        std::swap(b[i], b[i + 1]);
    return b;
}

inline QByteArray BE32(quint32 v)
{
    QByteArray b(4, '\0');
    qToBigEndian(v, b.data());
    return b;
}

inline QByteArray BE16(quint16 v)
{
    QByteArray b(2, '\0');
    qToBigEndian(v, b.data());
    return b;
}

// A big-endian RIFX file of 16-bit PCM samples given as host values.
inline QByteArray Rifx16(quint16 channels, quint32 rate, const QList<qint16> &samples)
{
    const quint16 align = quint16(2 * channels);
    const QByteArray fmt = BE16(1) + BE16(channels) + BE32(rate) + BE32(rate * align) + BE16(align) + BE16(16);
    QByteArray data;
    for (qint16 v : samples)
        data += BE16(quint16(v));
    const QByteArray chunks = "fmt " + BE32(quint32(fmt.size())) + fmt + "data" + BE32(quint32(data.size())) + data;
    return "RIFX" + BE32(quint32(4 + chunks.size())) + "WAVE" + chunks;
}

inline QString WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return QString();
    return path;
}

// Markers. A "cue " chunk's payload: the count (or another one, to claim
// more than there are), then id and frame for each point.
inline QByteArray CuePayload(const QList<QPair<quint32, quint32>> &points, qint64 count = -1)
{
    QByteArray p = LE32(quint32(count < 0 ? points.size() : count));
    for (const auto &[id, frame] : points)
        p += LE32(id) + LE32(frame) + "data" + LE32(0) + LE32(0) + LE32(frame);
    return p;
}

// A "labl" or "note" sub-chunk: the cue id and the text with its NUL (or
// without, to show a damaged one).
inline QByteArray AdtlText(const char *type, quint32 id, const QByteArray &text, bool nul = true)
{
    return Chunk(type, LE32(id) + text + (nul ? QByteArray(1, '\0') : QByteArray()));
}

// An "ltxt" sub-chunk: a region of `frames` from the cue point.
inline QByteArray Ltxt(quint32 id, quint32 frames, const QByteArray &text = QByteArray())
{
    return Chunk("ltxt", LE32(id) + LE32(frames) + "rgn " + LE16(0) + LE16(0) + LE16(0) + LE16(0) +
                             (text.isEmpty() ? QByteArray() : text + '\0'));
}

inline QByteArray Adtl(const QByteArray &subChunks)
{
    return Chunk("LIST", "adtl" + subChunks);
}

// A "smpl" chunk's payload with its loops: cue id, type, first and last
// frame, play count.
struct TLoop {
    quint32 Id, Type, First, Last, Count;
};
inline QByteArray SmplPayload(const QList<TLoop> &loops, qint64 count = -1)
{
    QByteArray p = LE32(0) + LE32(0) + LE32(22676) + LE32(60) + LE32(0) + LE32(0) + LE32(0) +
                   LE32(quint32(count < 0 ? loops.size() : count)) + LE32(0);
    for (const TLoop &l : loops)
        p += LE32(l.Id) + LE32(l.Type) + LE32(l.First) + LE32(l.Last) + LE32(0) + LE32(l.Count);
    return p;
}

// A "bext" payload: the text fields padded with NULs, the time reference.
inline QByteArray BextPayload(const QByteArray &description, const QByteArray &originator,
                              const QByteArray &reference, const QByteArray &date, const QByteArray &time,
                              quint64 timeReference)
{
    const auto field = [](const QByteArray &v, int n) -> QByteArray {
        return v.left(n) + QByteArray(n - std::min<int>(n, int(v.size())), '\0');
    };
    return field(description, 256) + field(originator, 32) + field(reference, 32) + field(date, 10) +
           field(time, 8) + LE64(timeReference) + LE16(1) + QByteArray(64 + 190, '\0');
}

} // namespace wavefixture
