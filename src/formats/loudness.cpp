#include "formats/loudness.h"

#include <QStringList>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

namespace
{

// The four phases of the interpolator (the last two are the first two
// reversed). Phase p gives the point p/4 of a sample period along.
constexpr float cPhases[4][TLoudnessMeter::cTaps] = {
    {0.0017089843750f, 0.0109863281250f, -0.0196533203125f, 0.0332031250000f, -0.0594482421875f, 0.1373291015625f,
     0.9721679687500f, -0.1022949218750f, 0.0476074218750f, -0.0266113281250f, 0.0148925781250f, -0.0083007812500f},
    {-0.0291748046875f, 0.0292968750000f, -0.0517578125000f, 0.0891113281250f, -0.1665039062500f, 0.4650878906250f,
     0.7797851562500f, -0.2003173828125f, 0.1015625000000f, -0.0582275390625f, 0.0330810546875f, -0.0189208984375f},
    {-0.0189208984375f, 0.0330810546875f, -0.0582275390625f, 0.1015625000000f, -0.2003173828125f, 0.7797851562500f,
     0.4650878906250f, -0.1665039062500f, 0.0891113281250f, -0.0517578125000f, 0.0292968750000f, -0.0291748046875f},
    {-0.0083007812500f, 0.0148925781250f, -0.0266113281250f, 0.0476074218750f, -0.1022949218750f, 0.9721679687500f,
     0.1373291015625f, -0.0594482421875f, 0.0332031250000f, -0.0196533203125f, 0.0109863281250f, 0.0017089843750f},
};
// No interpolated value exceeds the largest magnitude of its window by
// more than the largest sum of one phase's magnitudes: a stretch whose
// samples stay below the peak found so far over this cannot raise it.
constexpr float cInterpolationGain = 2.0229f;

// The largest magnitude a sample counts with (floats may go far beyond 1.0).
constexpr double cMaxLevel = 1e6;

// Power of a block at the absolute gate (−70 LUFS).
const double cAbsoluteGate = std::pow(10.0, (-70.0 + 0.691) / 10.0);

double LoudnessOf(double power)
{
    return -0.691 + 10 * std::log10(power);
}

// The samples of one channel converted to fractions of full scale.
void Deinterleave(const quint8 *p, qint64 frames, int channels, int channel, TWaveSampleKind kind, double *out)
{
    switch (kind) {
    case TWaveSampleKind::UInt8:
        for (qint64 i = 0; i < frames; ++i)
            out[i] = (int(p[i * channels + channel]) - 128) * (1.0 / 128);
        break;
    case TWaveSampleKind::Int16: {
        const quint8 *s = p + 2 * channel;
        const qint64 step = 2 * qint64(channels);
        for (qint64 i = 0; i < frames; ++i, s += step)
            out[i] = qint16(quint16(s[0] | s[1] << 8)) * (1.0 / 32768);
        break;
    }
    case TWaveSampleKind::Int24: {
        const quint8 *s = p + 3 * channel;
        const qint64 step = 3 * qint64(channels);
        for (qint64 i = 0; i < frames; ++i, s += step) {
            const quint32 v = quint32(s[0]) << 8 | quint32(s[1]) << 16 | quint32(s[2]) << 24;
            out[i] = (static_cast<qint32>(v) >> 8) * (1.0 / 8388608);
        }
        break;
    }
    case TWaveSampleKind::Int32:
        for (qint64 i = 0; i < frames; ++i)
            out[i] = qFromLittleEndian<qint32>(p + 4 * (i * channels + channel)) * (1.0 / 2147483648.0);
        break;
    case TWaveSampleKind::Float32:
    case TWaveSampleKind::Float64: // decoded as 32-bit floats
        for (qint64 i = 0; i < frames; ++i) {
            const float v = qFromLittleEndian<float>(p + 4 * (i * channels + channel));
            // A damaged float counts as silence, one far beyond full scale
            // as 120 dB above it: the filters' sums stay finite.
            out[i] = std::isfinite(v) ? std::clamp(double(v), -cMaxLevel, cMaxLevel) : 0.0;
        }
        break;
    }
}

int BytesOf(TWaveSampleKind kind)
{
    switch (kind) {
    case TWaveSampleKind::UInt8:
        return 1;
    case TWaveSampleKind::Int16:
        return 2;
    case TWaveSampleKind::Int24:
        return 3;
    default:
        return 4;
    }
}

// The largest magnitude of the four phases over n output positions; in
// holds cTaps - 1 samples of history, then the n new ones.
float InterpolatedPeakAny(const float *in, qint64 n)
{
    float peak = 0;
    constexpr int taps = TLoudnessMeter::cTaps;
    for (qint64 i = 0; i < n; ++i) {
        const float *w = in + i; // w[taps - 1] is the newest sample
        for (int p = 0; p < 4; ++p) {
            float y = 0;
            for (int k = 0; k < taps; ++k)
                y += cPhases[p][k] * w[taps - 1 - k];
            peak = std::max(peak, std::fabs(y));
        }
    }
    return peak;
}

// The same over a stretch of cStretch outputs, arranged for the compiler to
// work on many outputs at once.
constexpr int cStretch = 64;

// Two channels' values side by side.
typedef double TPair __attribute__((vector_size(16)));

// The K-weighting of two channels over n samples; state holds x1 x2 y1 y2
// z1 z2 (inputs, shelf outputs and high-pass outputs before).
#define NORVANE_KWEIGHT_BODY                                                                                           \
    const double b0 = k[0], b1 = k[1], b2 = k[2], a1 = k[3], a2 = k[4], ha1 = k[8], ha2 = k[9];                        \
    TPair x1 = state[0], x2 = state[1], y1 = state[2], y2 = state[3], z1 = state[4], z2 = state[5];                    \
    /* The sums in registers: through memory each step would wait for the                                              \
       one before. */                                                                                                  \
    TPair e = energy, total = sum;                                                                                     \
    for (qint64 i = 0; i < n; ++i) {                                                                                   \
        const TPair in = {xa[i], xb[i]};                                                                               \
        /* The feedback of the sample before last first: the chain from one                                            \
           sample to the next is one multiply and one add. */                                                          \
        const TPair y = (b0 * in + b1 * x1 + b2 * x2 - a2 * y2) - a1 * y1;                                             \
        const TPair z = (y - 2 * y1 + y2 - ha2 * z2) - ha1 * z1;                                                       \
        x2 = x1;                                                                                                       \
        x1 = in;                                                                                                       \
        y2 = y1;                                                                                                       \
        y1 = y;                                                                                                        \
        z2 = z1;                                                                                                       \
        z1 = z;                                                                                                        \
        e += z * z;                                                                                                    \
        total += in;                                                                                                   \
    }                                                                                                                  \
    energy = e;                                                                                                        \
    sum = total;                                                                                                       \
    state[0] = x1, state[1] = x2, state[2] = y1, state[3] = y2, state[4] = z1, state[5] = z2;

void KWeightPairPlain(const double *k, const double *xa, const double *xb, qint64 n, TPair *state, TPair &energy,
                      TPair &sum)
{
    NORVANE_KWEIGHT_BODY
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
__attribute__((target("avx2,fma"))) void KWeightPairFma(const double *k, const double *xa, const double *xb, qint64 n,
                                                        TPair *state, TPair &energy, TPair &sum)
{
    NORVANE_KWEIGHT_BODY
}
#endif
#undef NORVANE_KWEIGHT_BODY

void KWeightPair(const double *k, const double *xa, const double *xb, qint64 n, TPair *state, TPair &energy, TPair &sum)
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    static const bool fma = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    if (fma) {
        KWeightPairFma(k, xa, xb, n, state, energy, sum);
        return;
    }
#endif
    KWeightPairPlain(k, xa, xb, n, state, energy, sum);
}

#define NORVANE_INTERPOLATED_PEAK_BODY                                                                                 \
    float acc[cStretch];                                                                                               \
    float peak = 0;                                                                                                    \
    constexpr int taps = TLoudnessMeter::cTaps;                                                                        \
    for (int p = 0; p < 4; ++p) {                                                                                      \
        for (int i = 0; i < cStretch; ++i)                                                                             \
            acc[i] = 0;                                                                                                \
        for (int k = 0; k < taps; ++k) {                                                                               \
            const float h = cPhases[p][k];                                                                             \
            const float *w = in + taps - 1 - k;                                                                        \
            for (int i = 0; i < cStretch; ++i)                                                                         \
                acc[i] += h * w[i];                                                                                    \
        }                                                                                                              \
        for (int i = 0; i < cStretch; ++i)                                                                             \
            peak = std::max(peak, std::fabs(acc[i]));                                                                  \
    }                                                                                                                  \
    return peak;

// GCC vectorises only from -O3 unless asked; clang does at -O2 and knows no
// such request.
#if defined(__GNUC__) && !defined(__clang__)
#define NORVANE_VECTORISE __attribute__((optimize("tree-vectorize")))
#else
#define NORVANE_VECTORISE
#endif
NORVANE_VECTORISE float InterpolatedPeakStretch(const float *in)
{
    NORVANE_INTERPOLATED_PEAK_BODY
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Eight outputs of all four phases at a time, their sums kept in registers.
__attribute__((target("avx2,fma"))) float InterpolatedPeakStretchAvx2(const float *in)
{
    constexpr int taps = TLoudnessMeter::cTaps;
    const __m256 sign = _mm256_set1_ps(-0.0f);
    __m256 peak = _mm256_setzero_ps();
    for (int i = 0; i < cStretch; i += 8) {
        __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
        for (int k = 0; k < taps; ++k) {
            const __m256 w = _mm256_loadu_ps(in + i + taps - 1 - k);
            a0 = _mm256_fmadd_ps(_mm256_set1_ps(cPhases[0][k]), w, a0);
            a1 = _mm256_fmadd_ps(_mm256_set1_ps(cPhases[1][k]), w, a1);
            a2 = _mm256_fmadd_ps(_mm256_set1_ps(cPhases[2][k]), w, a2);
            a3 = _mm256_fmadd_ps(_mm256_set1_ps(cPhases[3][k]), w, a3);
        }
        const __m256 m = _mm256_max_ps(_mm256_max_ps(_mm256_andnot_ps(sign, a0), _mm256_andnot_ps(sign, a1)),
                                       _mm256_max_ps(_mm256_andnot_ps(sign, a2), _mm256_andnot_ps(sign, a3)));
        peak = _mm256_max_ps(peak, m);
    }
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, peak);
    return *std::max_element(lanes, lanes + 8);
}
#endif
#undef NORVANE_INTERPOLATED_PEAK_BODY

// The largest magnitude of n samples (all finite).
float MaxAbsPlain(const float *in, qint64 n)
{
    float peak = 0;
    for (qint64 i = 0; i < n; ++i)
        peak = std::max(peak, std::fabs(in[i]));
    return peak;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Sixteen at a time in two registers: a single running maximum would make
// each step wait for the one before.
__attribute__((target("avx2"))) float MaxAbsAvx2(const float *in, qint64 n)
{
    const __m256 sign = _mm256_set1_ps(-0.0f);
    __m256 a = _mm256_setzero_ps(), b = a;
    qint64 i = 0;
    for (; i + 16 <= n; i += 16) {
        a = _mm256_max_ps(a, _mm256_andnot_ps(sign, _mm256_loadu_ps(in + i)));
        b = _mm256_max_ps(b, _mm256_andnot_ps(sign, _mm256_loadu_ps(in + i + 8)));
    }
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, _mm256_max_ps(a, b));
    return std::max(*std::max_element(lanes, lanes + 8), MaxAbsPlain(in + i, n - i));
}
#endif

float MaxAbs(const float *in, qint64 n)
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        return MaxAbsAvx2(in, n);
#endif
    return MaxAbsPlain(in, n);
}

float InterpolatedPeak(const float *in, qint64 n)
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#endif
    float peak = 0;
    qint64 i = 0;
    for (; i + cStretch <= n; i += cStretch) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
        if (avx2) {
            peak = std::max(peak, InterpolatedPeakStretchAvx2(in + i));
            continue;
        }
#endif
        peak = std::max(peak, InterpolatedPeakStretch(in + i));
    }
    return std::max(peak, InterpolatedPeakAny(in + i, n - i));
}

} // namespace

TLoudnessMeter::TLoudnessMeter(int rate, int channels, quint32 channelMask)
{
    if (rate <= 0 || channels <= 0)
        return;
    FRate = rate;
    FChannels = channels;
    FSegmentFrames = std::max<qint64>(1, (qint64(rate) + 5) / 10);
    FK = KWeighting(rate);
    FState.resize(size_t(channels));
    for (int c = 0; c < channels; ++c)
        FState[size_t(c)].Weight = ChannelWeight(c, channels, channelMask);
}

double TLoudnessMeter::ChannelWeight(int channel, int channels, quint32 channelMask)
{
    constexpr quint32 lfe = 0x8;
    // Back left and right, side left and right.
    constexpr quint32 surround = 0x10 | 0x20 | 0x200 | 0x400;
    if (channelMask != 0) {
        int seen = 0;
        for (int bit = 0; bit < 32; ++bit) {
            const quint32 speaker = quint32(1) << bit;
            if (!(channelMask & speaker))
                continue;
            if (seen++ == channel)
                return speaker == lfe ? 0.0 : (speaker & surround) ? 1.41 : 1.0;
        }
        return 1.0; // beyond the mask: no position known
    }
    if (channels == 4)
        return channel >= 2 ? 1.41 : 1.0; // L R Ls Rs
    if (channels == 5)
        return channel >= 3 ? 1.41 : 1.0; // L R C Ls Rs
    if (channels >= 6 && channel == 3)
        return 0.0; // the LFE of 5.1 and wider
    if (channels >= 6 && (channel == 4 || channel == 5))
        return 1.41;
    return 1.0;
}

std::array<double, 10> TLoudnessMeter::KWeighting(int rate)
{
    // The analog prototypes, mapped by the bilinear transform: a shelf of
    // about +4 dB above 1.7 kHz for the head, and a second-order high-pass
    // at 38 Hz.
    const double pi = 3.14159265358979323846;
    std::array<double, 10> k{};
    {
        const double f0 = 1681.974450955533;
        const double gain = 3.999843853973347;
        const double q = 0.7071752369554196;
        const double t = std::tan(pi * f0 / rate);
        const double vh = std::pow(10.0, gain / 20.0);
        const double vb = std::pow(vh, 0.4996667741545416);
        const double a0 = 1.0 + t / q + t * t;
        k[0] = (vh + vb * t / q + t * t) / a0;
        k[1] = 2.0 * (t * t - vh) / a0;
        k[2] = (vh - vb * t / q + t * t) / a0;
        k[3] = 2.0 * (t * t - 1.0) / a0;
        k[4] = (1.0 - t / q + t * t) / a0;
    }
    {
        const double f0 = 38.13547087602444;
        const double q = 0.5003270373238773;
        const double t = std::tan(pi * f0 / rate);
        const double a0 = 1.0 + t / q + t * t;
        k[5] = 1.0;
        k[6] = -2.0;
        k[7] = 1.0;
        k[8] = 2.0 * (t * t - 1.0) / a0;
        k[9] = (1.0 - t / q + t * t) / a0;
    }
    return k;
}

void TLoudnessMeter::Add(const quint8 *decoded, qint64 frames, TWaveSampleKind kind)
{
    if (FChannels == 0)
        return;
    const qint64 frameBytes = qint64(BytesOf(kind)) * FChannels;
    std::vector<double> buffer(size_t(cPiece) * size_t(FChannels));
    std::vector<const double *> planes(static_cast<size_t>(FChannels));
    for (int c = 0; c < FChannels; ++c)
        planes[size_t(c)] = buffer.data() + size_t(c) * cPiece;
    while (frames > 0) {
        // A piece never crosses the end of a 100 ms segment.
        const qint64 n = std::min({frames, qint64(cPiece), FSegmentFrames - FInSegment});
        for (int c = 0; c < FChannels; ++c)
            Deinterleave(decoded, n, FChannels, c, kind, buffer.data() + size_t(c) * cPiece);
        AddPiece(planes.data(), n);
        decoded += n * frameBytes;
        frames -= n;
    }
}

void TLoudnessMeter::AddRepeated(const quint8 *frame, qint64 frames, TWaveSampleKind kind)
{
    if (FChannels == 0 || frames <= 0)
        return;
    const qint64 frameBytes = qint64(BytesOf(kind)) * FChannels;
    // One value again and again: once the filters have settled (a second is
    // ample), what comes out of them is nothing, and the rest only counts.
    const qint64 settle = std::min(frames, qint64(FRate) + FSegmentFrames);
    std::vector<quint8> run(size_t(std::min<qint64>(settle, cPiece) * frameBytes));
    for (size_t i = 0; i < run.size(); i += size_t(frameBytes))
        std::memcpy(run.data() + i, frame, size_t(frameBytes));
    qint64 left = settle;
    while (left > 0) {
        const qint64 n = std::min<qint64>(left, cPiece);
        Add(run.data(), n, kind);
        left -= n;
    }
    qint64 rest = frames - settle;
    if (rest <= 0)
        return;
    std::vector<double> value(static_cast<size_t>(FChannels));
    Deinterleave(frame, 1, FChannels, 0, kind, value.data());
    for (int c = 1; c < FChannels; ++c)
        Deinterleave(frame, 1, FChannels, c, kind, value.data() + c);
    bool sound = false;
    for (int c = 0; c < FChannels; ++c) {
        FState[size_t(c)].Sum += value[size_t(c)] * double(rest);
        sound = sound || std::fabs(value[size_t(c)]) > cSilence;
    }
    if (sound)
        FLastSound = FFrames + rest - 1;
    while (rest > 0) {
        const qint64 n = std::min(rest, FSegmentFrames - FInSegment);
        FFrames += n;
        FInSegment += n;
        rest -= n;
        if (FInSegment == FSegmentFrames)
            EndSegment();
    }
}

void TLoudnessMeter::AddPiece(const double *const *planes, qint64 n)
{
    qint64 first = -1, last = -1;
    float window[cTaps - 1 + cPiece];
    // The K-weighting, two channels at a time where there are two: each
    // step of the filters serves both.
    for (int c = 0; c < FChannels; c += 2) {
        const int c2 = std::min(c + 1, FChannels - 1);
        TChannel &s = FState[size_t(c)];
        TChannel &t = FState[size_t(c2)];
        const double *xa = planes[c];
        const double *xb = planes[c2];
        TPair x1 = {s.X1, t.X1}, x2 = {s.X2, t.X2}, y1 = {s.Y1, t.Y1}, y2 = {s.Y2, t.Y2}, z1 = {s.Z1, t.Z1},
              z2 = {s.Z2, t.Z2};
        TPair energy = {0, 0}, sum = {0, 0};
        TPair state[6] = {x1, x2, y1, y2, z1, z2};
        KWeightPair(FK.data(), xa, xb, n, state, energy, sum);
        x1 = state[0], x2 = state[1], y1 = state[2], y2 = state[3], z1 = state[4], z2 = state[5];
        // Far below anything audible; left alone, the states of a filter fed
        // silence would sink into denormal numbers, which are slow.
        const auto flush = [](TPair &v) {
            for (int k = 0; k < 2; ++k)
                if (std::fabs(v[k]) < 1e-15)
                    v[k] = 0;
        };
        for (TPair *v : {&x1, &x2, &y1, &y2, &z1, &z2})
            flush(*v);
        s.X1 = x1[0], s.X2 = x2[0], s.Y1 = y1[0], s.Y2 = y2[0], s.Z1 = z1[0], s.Z2 = z2[0];
        s.Energy += energy[0];
        s.Sum += sum[0];
        if (c2 != c) {
            t.X1 = x1[1], t.X2 = x2[1], t.Y1 = y1[1], t.Y2 = y2[1], t.Z1 = z1[1], t.Z2 = z2[1];
            t.Energy += energy[1];
            t.Sum += sum[1];
        }
    }
    for (int c = 0; c < FChannels; ++c) {
        TChannel &s = FState[size_t(c)];
        const double *x = planes[c];

        // Sound: the first and last sample above the silence level.
        if (FFirstSound < 0 && first < 0) {
            for (qint64 i = 0; i < n; ++i)
                if (std::fabs(x[i]) > cSilence) {
                    first = i;
                    break;
                }
        }
        for (qint64 i = n - 1; i > last; --i)
            if (std::fabs(x[i]) > cSilence) {
                last = i;
                break;
            }

        // The true peak, only where it could grow: stretch by stretch, those
        // whose samples stay low enough are passed over.
        // The peak of the samples themselves first (the history is in the
        // peak already), so that as many stretches as may be are passed over.
        std::copy(s.History, std::end(s.History), window);
        for (qint64 i = 0; i < n; ++i)
            window[cTaps - 1 + i] = float(x[i]);
        float local[cPiece / cStretch + 1];
        float peak = s.TruePeak;
        for (qint64 at = 0, j = 0; at < n; at += cStretch, ++j) {
            local[j] = MaxAbs(window + at, std::min<qint64>(cStretch, n - at) + cTaps - 1);
            peak = std::max(peak, local[j]);
        }
        for (qint64 at = 0, j = 0; at < n; at += cStretch, ++j)
            if (local[j] * cInterpolationGain > peak)
                peak = std::max(peak, InterpolatedPeak(window + at, std::min<qint64>(cStretch, n - at)));
        s.TruePeak = peak;
        std::copy(window + n, window + n + (cTaps - 1), s.History);
    }
    if (first >= 0 && FFirstSound < 0)
        FFirstSound = FFrames + first;
    if (last >= 0)
        FLastSound = FFrames + last;
    FFrames += n;
    FInSegment += n;
    if (FInSegment == FSegmentFrames)
        EndSegment();
}

void TLoudnessMeter::EndSegment()
{
    double energy = 0;
    for (TChannel &s : FState) {
        energy += s.Weight * s.Energy;
        s.Energy = 0;
    }
    FRing[FSegments % 30] = energy;
    ++FSegments;
    FInSegment = 0;
    const auto sumOfLast = [this](int count) {
        double sum = 0;
        for (int i = 1; i <= count; ++i)
            sum += FRing[(FSegments - i) % 30];
        return sum;
    };
    if (FSegments >= 4) {
        const double power = sumOfLast(4) / double(4 * FSegmentFrames);
        if (power >= cAbsoluteGate)
            FBlocks.push_back(power);
    }
    // The 3 s blocks for the range, one a second.
    if (FSegments >= 30 && (FSegments - 30) % 10 == 0) {
        const double power = sumOfLast(30) / double(30 * FSegmentFrames);
        if (power >= cAbsoluteGate)
            FShortTerm.push_back(power);
    }
}

TLoudnessFigures TLoudnessMeter::Figures() const
{
    TLoudnessFigures f;
    if (FChannels == 0)
        return f;
    f.Valid = true;
    f.Frames = FFrames;
    for (const TChannel &s : FState) {
        f.TruePeak = std::max(f.TruePeak, double(s.TruePeak));
        f.DcOffset << (FFrames > 0 ? s.Sum / double(FFrames) : 0.0);
    }
    if (FFirstSound < 0) {
        f.LeadingSilence = f.TrailingSilence = FFrames;
    } else {
        f.LeadingSilence = FFirstSound;
        f.TrailingSilence = FFrames - 1 - FLastSound;
    }
    if (!FBlocks.empty()) {
        // The relative gate: 10 LU below the mean of the blocks that passed
        // the absolute one.
        const double mean = std::accumulate(FBlocks.begin(), FBlocks.end(), 0.0) / double(FBlocks.size());
        const double gate = mean * 0.1;
        double sum = 0;
        qint64 count = 0;
        for (double b : FBlocks)
            if (b >= gate) {
                sum += b;
                ++count;
            }
        if (count > 0)
            f.Integrated = LoudnessOf(sum / double(count));
    }
    if (!FShortTerm.empty()) {
        const double mean = std::accumulate(FShortTerm.begin(), FShortTerm.end(), 0.0) / double(FShortTerm.size());
        const double gate = mean * 0.01; // 20 LU below
        std::vector<double> kept;
        for (double b : FShortTerm)
            if (b >= gate)
                kept.push_back(b);
        std::sort(kept.begin(), kept.end());
        if (kept.size() >= 2) {
            const auto at = [&kept](double fraction) { return kept[size_t(double(kept.size() - 1) * fraction + 0.5)]; };
            f.Range = LoudnessOf(at(0.95)) - LoudnessOf(at(0.10));
        }
    }
    return f;
}

QString LoudnessDbText(double db)
{
    const QChar minus(0x2212);
    if (!std::isfinite(db) || db < -999)
        return QString(minus) + QChar(0x221E);
    // One decimal; a figure that rounds to zero has no sign.
    const double rounded = std::round(db * 10) / 10;
    QString text = QString::number(std::fabs(rounded), 'f', 1);
    if (rounded < 0)
        text.prepend(minus);
    return text;
}

QString LoudnessSummary(const TLoudnessFigures &f)
{
    if (!f.Valid)
        return QString();
    QString text = LoudnessDbText(f.Integrated) + QStringLiteral(" LUFS");
    if (std::isfinite(f.Integrated))
        text += QStringLiteral(", LRA ") + QString::number(f.Range, 'f', 1) + QStringLiteral(" LU");
    text += QStringLiteral(", true peak ") +
            LoudnessDbText(f.TruePeak > 0 ? 20 * std::log10(f.TruePeak) : -std::numeric_limits<double>::infinity()) +
            QStringLiteral(" dBTP");
    return text;
}

QString LoudnessDetails(const TLoudnessFigures &f, int rate)
{
    if (!f.Valid || rate <= 0)
        return QString();
    const QChar minus(0x2212);
    QStringList dc;
    for (double v : f.DcOffset) {
        const double percent = std::round(v * 10000) / 100;
        QString text = QString::number(std::fabs(percent), 'f', 2);
        if (percent < 0)
            text.prepend(minus);
        dc << text;
    }
    QString text = QStringLiteral("DC offset ") + dc.join(QStringLiteral(" / ")) + QStringLiteral(" %");
    // "12.3 s", or "1:02:03.4" for a minute and more.
    const auto seconds = [rate](qint64 frames) -> QString {
        const qint64 tenths = qint64(std::llround(double(frames) / rate * 10));
        if (tenths < 600)
            return QString::number(double(tenths) / 10, 'f', 1) + QStringLiteral(" s");
        const qint64 hours = tenths / 36000;
        const QString rest = QStringLiteral("%1:%2.%3")
                                 .arg(tenths / 600 % 60, hours > 0 ? 2 : 1, 10, QLatin1Char('0'))
                                 .arg(tenths / 10 % 60, 2, 10, QLatin1Char('0'))
                                 .arg(tenths % 10);
        return hours > 0 ? QString::number(hours) + QLatin1Char(':') + rest : rest;
    };
    if (f.Frames > 0 && f.LeadingSilence >= f.Frames)
        return text + QStringLiteral(", silent throughout");
    text += QStringLiteral(", silence ") + seconds(f.LeadingSilence) + QStringLiteral(" at the start, ") +
            seconds(f.TrailingSilence) + QStringLiteral(" at the end");
    return text;
}
