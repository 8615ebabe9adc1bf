#include "readers/wavedraw.h"

#include <algorithm>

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
    const double windowExtY = hdr.wBitsPerSample == 8 ? -double(SIZE8) * c : -double(SIZE16) * c / 8;
    const double windowExtX = std::max(1, geometry.width());
    const double sx = geometry.width() / windowExtX;
    const double sy = geometry.height() / windowExtY;
    return QTransform(sx, 0, 0, sy, geometry.left(), geometry.top() - windowOrgY * sy);
}

QList<TWaveAxis> WaveAxes(const TWaveFormatEx &hdr, bool stereo)
{
    const bool eight = hdr.wBitsPerSample == 8;
    if (stereo) {
        const int lane = eight ? SIZE8 / 2 : SIZE16 / 16;
        return {{-lane, Qt::black}, {lane, Qt::black}, {0, QColor(0x80, 0x80, 0x80)}};
    }
    return {{eight ? SIZE8 / 2 : 0, Qt::black}};
}

bool WaveWidthDrawable(quint16 bitsPerSample)
{
    return bitsPerSample == 8 || bitsPerSample == 16 || bitsPerSample == 20 || bitsPerSample == 24;
}

QList<TWaveTrace> WaveTraces(const RWave &W, int width, bool stereo)
{
    QList<TWaveTrace> traces;
    const TWaveFormatEx &h = W.Hdr;
    if (!W.pWaveBuf || !WaveWidthDrawable(h.wBitsPerSample) || width <= 0)
        return traces;
    const int sampleBytes = h.wBitsPerSample == 8 ? 1 : h.wBitsPerSample == 16 ? 2 : 3;
    // Consecutive samples of one channel are a frame apart, whatever the count.
    const qint64 step = qint64(sampleBytes) * Lanes(h);
    const qint64 n = std::min({qint64(width) * h.nBlockAlign, qint64(W.WaveBufSize), W.DataBlockSize});
    const quint8 *buf = W.pWaveBuf.get();

    for (int k = 1; k <= h.nChannels; ++k) {
        TWaveTrace t;
        t.Channel = k;
        if (h.wBitsPerSample == 8)
            t.Colour = k == 1 ? Qt::blue : Qt::red;
        else
            t.Colour = k == 1 ? Qt::red : Qt::blue;
        int x = 0;
        for (qint64 at = qint64(k - 1) * sampleBytes; at + sampleBytes <= n; at += step, ++x) {
            int y;
            if (h.wBitsPerSample == 8) {
                const int u = buf[at];
                y = stereo && k == 1 ? u - 260 : u + 4;
            } else {
                // 20- and 24-bit samples are drawn from their upper 16 bits.
                const quint8 *p = sampleBytes == 2 ? buf + at : buf + at + 1;
                const int s = qint16(quint16(p[0] | p[1] << 8));
                const int lane = SIZE16 / 16;
                y = s / 8 + (stereo ? (k == 1 ? -lane : lane) : 0);
            }
            t.Points << QPoint(x, y);
        }
        traces << t;
    }
    return traces;
}

QString WaveStateText(const RWave &W)
{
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
