/*
 * Turns the sample buffer of an RWave into logical points, axis lines, colours and a transform to
 * device pixels. WaveTraces takes its header, sample layout and byte count from functions that
 * already allow for decoded data, then reads the samples straight from pWaveBuf. The traces, the
 * axes and WaveMapping share one coordinate system built on SIZE8 and SIZE16, so a lane offset
 * changed in one must change in the others too. Nothing here modifies the RWave.
 */
#include "readers/wavedraw.h"

#include <algorithm>
#include <cstring>

namespace
{

// A header with no channels still gets a usable coordinate system.
int Lanes(const TWaveFormatEx &hdr)
{
    return std::max<int>(1, hdr.nChannels);
}

} // namespace

int WaveTopY(const TWaveFormatEx &hdr)
{
    return hdr.wBitsPerSample == 8 ? SIZE8 : SIZE16 / 16 * Lanes(hdr);
}

QTransform WaveMapping(const TWaveFormatEx &hdr, const QRect &geometry)
{
    const int c = Lanes(hdr);
    const double windowOrgY = WaveTopY(hdr);
    // The extent is negative because logical y grows upwards. 16-bit values are drawn at an eighth
    // of their size, hence the 8: 16-bit stereo runs from 8448 at the top to -8448 at the bottom,
    // 8-bit mono from 264 to 0.
    const double windowExtY = hdr.wBitsPerSample == 8 ? -double(SIZE8) * c : -double(SIZE16) * c / 8;
    // At least 1, so that a panel of zero width does not divide by zero below.
    const double windowExtX = std::max(1, geometry.width());
    const double sx = geometry.width() / windowExtX;
    const double sy = geometry.height() / windowExtY;
    return QTransform(sx, 0, 0, sy, geometry.left(), geometry.top() - windowOrgY * sy);
}

QList<TWaveAxis> WaveAxes(const TWaveFormatEx &hdr, bool stereo)
{
    const bool eight = hdr.wBitsPerSample == 8;
    if (stereo) {
        // An axis lies where WaveTraces puts silence: the 8-bit value 128 lands on 132 or -132,
        // the 16-bit value 0 on 4224 or -4224. The grey line at 0 parts the lanes.
        const int lane = eight ? SIZE8 / 2 : SIZE16 / 16;
        return {{-lane, Qt::black}, {lane, Qt::black}, {0, QColor(0x80, 0x80, 0x80)}};
    }
    return {{eight ? SIZE8 / 2 : 0, Qt::black}};
}

bool WaveDrawable(const RWave &W)
{
    return WaveSampleLayout(W).Coding != TSampleCoding::scNone;
}

QColor WaveChannelColour(const TWaveFormatEx &hdr, int channel)
{
    // The two colours change places between 8-bit and wider samples. Channels after the second
    // share its colour.
    if (hdr.wBitsPerSample == 8)
        return channel == 1 ? Qt::blue : Qt::red;
    return channel == 1 ? Qt::red : Qt::blue;
}

namespace
{

qint32 LE32s(const quint8 *p)
{
    return qint32(quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24);
}

// Floats are drawn on the 16-bit scale: full scale 1.0 is 32768.
int FloatTo16(double v)
{
    // NaN is unequal to itself; it would pass through the clamp, and converting it to int is
    // undefined.
    if (!(v == v))
        return 0;
    return int(std::clamp(v * 32768.0, -32768.0, 32767.0));
}

// A sample narrower than its container is placed at its top (the rule) or,
// by some writers, at its bottom with the top bits zero or a sign. Which one
// a file has shows in the container's lowest byte: always zero at the top.
bool ValidBitsAtBottom(const quint8 *buf, qint64 n, const TSampleLayout &layout)
{
    // The lowest byte is pure padding only with at least 8 spare bits: 20 bits in 32 leave 12, but
    // 20 in 24 leave 4 and prove nothing. Below 16 valid bits the last shift in Sample16 would be
    // negative.
    if (layout.Coding != TSampleCoding::scPcm || layout.Bytes * 8 - layout.ValidBits < 8 || layout.ValidBits < 16)
        return false;
    for (qint64 at = 0; at + layout.Bytes <= n; at += layout.Bytes)
        if (buf[at] != 0)
            return true;
    return false;
}

// The upper 16 bits of one sample, as a signed value.
int Sample16(const quint8 *p, const TSampleLayout &layout, bool atBottom)
{
    if (layout.Coding == TSampleCoding::scFloat) {
        if (layout.Bytes == 4) {
            float f;
            std::memcpy(&f, p, 4);
            return FloatTo16(double(f));
        }
        double d;
        std::memcpy(&d, p, 8);
        return FloatTo16(d);
    }
    if (atBottom) {
        // Sign-extend the valid bits, then keep their upper 16.
        qint64 v = 0;
        for (int i = layout.Bytes - 1; i >= 0; --i)
            v = v << 8 | p[i];
        const int shift = 64 - layout.ValidBits;
        // With 24 valid bits in 4 bytes, 0x00800000 is shifted up by 40 and back, giving -8388608;
        // the next line makes that -32768.
        v = qint64(quint64(v) << shift) >> shift;
        return int(v >> (layout.ValidBits - 16));
    }
    if (layout.Bytes == 4)
        return LE32s(p) >> 16;
    // The two highest bytes of a little-endian sample: the whole of a 16-bit one, and bytes 1 and
    // 2 of a 24-bit one.
    const quint8 *top = p + layout.Bytes - 2;
    return qint16(quint16(top[0] | top[1] << 8));
}

} // namespace

QList<TWaveTrace> WaveTraces(const RWave &W, int width, bool stereo)
{
    QList<TWaveTrace> traces;
    const TWaveFormatEx h = WaveDrawHeader(W);
    const TSampleLayout layout = WaveSampleLayout(W);
    if (!W.pWaveBuf || layout.Coding == TSampleCoding::scNone || width <= 0)
        return traces;
    const int sampleBytes = layout.Bytes;
    const bool eight = h.wBitsPerSample == 8;
    // Consecutive samples of one channel are a frame apart, whatever the count.
    const qint64 step = qint64(sampleBytes) * Lanes(h);
    // One frame per pixel at most: 100 pixels of 16-bit stereo take 400 bytes, and channel 2 then
    // runs from byte 2 to byte 398, x 0 to 99.
    const qint64 n = std::min(qint64(width) * h.nBlockAlign, WaveDrawableBytes(W));
    const quint8 *buf = W.pWaveBuf.get();
    const bool atBottom = ValidBitsAtBottom(buf, n, layout);

    for (int k = 1; k <= h.nChannels; ++k) {
        TWaveTrace t;
        t.Channel = k;
        t.Colour = WaveChannelColour(h, k);
        int x = 0;
        for (qint64 at = qint64(k - 1) * sampleBytes; at + sampleBytes <= n; at += step, ++x) {
            int y;
            if (eight) {
                const int u = buf[at];
                // In stereo, channel 1 goes to the lower lane, -260 to -5, and channel 2 to the
                // upper, 4 to 259. Without stereo the channels lie over each other.
                y = stereo && k == 1 ? u - 260 : u + 4;
            } else {
                // Wider samples are drawn from their upper 16 bits.
                const int s = Sample16(buf + at, layout, atBottom);
                const int lane = SIZE16 / 16;
                y = s / 8 + (stereo ? (k == 1 ? -lane : lane) : 0);
            }
            t.Points << QPoint(x, y);
        }
        traces << t;
    }
    return traces;
}

qint64 WaveShownFrames(const RWave &W, int width)
{
    const TWaveFormatEx h = WaveDrawHeader(W);
    const TSampleLayout layout = WaveSampleLayout(W);
    if (layout.Coding == TSampleCoding::scNone || h.nChannels == 0 || width <= 0)
        return 0;
    const qint64 frame = qint64(layout.Bytes) * h.nChannels;
    // Follows the byte limit of WaveTraces, but counts whole frames, so a last frame cut short is
    // left out.
    return std::min<qint64>(width, std::min(qint64(width) * h.nBlockAlign, WaveDrawableBytes(W)) / frame);
}

QString WaveStateText(const RWave &W)
{
    // The order decides which text wins when several states hold: an unsupported format hides both
    // damage and emptiness.
    if (!W.FormatSupported)
        return WavePanelText::NotSupported;
    if (W.Corrupted)
        return WavePanelText::Corrupted;
    if (W.DataBlockSize == 0)
        return WavePanelText::Empty;
    return QString();
}

QPoint WaveMessagePos(const TWaveFormatEx &hdr)
{
    if (hdr.wBitsPerSample == 8)
        return QPoint(10, SIZE8 - 32 * Lanes(hdr));
    return QPoint(10, Lanes(hdr) * 3200);
}

QColor WaveMarkerColour(TWaveMarker::TKind kind)
{
    switch (kind) {
    case TWaveMarker::mkRegion:
        return QColor(0x10, 0x70, 0x30);
    case TWaveMarker::mkLoop:
        return QColor(0xB0, 0x50, 0x00);
    default:
        return QColor(0x70, 0x20, 0x90);
    }
}
