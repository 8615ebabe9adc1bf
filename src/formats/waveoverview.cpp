/*
 * Reduces decoded sound to a bounded row of bins, holding lowest and highest sample and sum of
 * squares per channel, from which waveform columns, peaks and a summary line are drawn. Add takes
 * samples in file order, cuts them at bin borders and hands them to AddRun; when bins grow too
 * many, Merge joins them in pairs and doubles the bin length. Bins lie channel by channel, at bin
 * * FChannels + channel, and FFrames marks how far the sound has been read in order. Probe fills a
 * separate set of bins ahead of that point, which Columns uses only where in-order bins are
 * lacking.
 */
#include "formats/waveoverview.h"

#include <QStringList>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define NORVANE_OVERVIEW_AVX2 1
#endif

namespace
{

// The smallest power of two with which cTargetBins bins cover the expected frames: three times
// cTargetBins frames give a length of 4. An expected length of zero or less gives 1; a wrong guess
// is made up for by merging.
qint64 BinLengthFor(qint64 expectedFrames)
{
    qint64 length = 1;
    while (length * TWaveOverview::cTargetBins < expectedFrames)
        length *= 2;
    return length;
}

// Results per channel in whole sample units, before AddRun scales them. The scans add to what is
// there, so the caller must set the start values.
struct TIntStats {
    qint32 Min[256];
    qint32 Max[256];
    double SumSq[256];
};

// 16-bit mono or stereo samples, the common case, two vectors at a time:
// lane i of the eight belongs to channel i % channels. The sums of squares
// take -32768 as -32767, so that four squares add up in 32 bits.
#if defined(__SSE2__)
qint64 Scan16Vector(const quint8 *p, qint64 samples, int channels, TIntStats &s)
{
    // Counts steps of two vectors, 16 samples or 32 bytes. As 16 is a multiple of both channel
    // counts, every step starts on the first channel.
    const qint64 pairs = samples / 16;
    if (pairs == 0)
        return 0;
    __m128i lo = _mm_set1_epi16(32767);
    __m128i hi = _mm_set1_epi16(-32768);
    // Four squares of 32767 make 4294705156, just below 2^32; with -32768 they would reach 2^32
    // and wrap to zero.
    const __m128i floor = _mm_set1_epi16(-32767);
    const __m128i zero = _mm_setzero_si128();
    __m128i sum0 = zero, sum1 = zero;
    // Squares in 32-bit lanes, each lane of one channel: mono squares pairs
    // of neighbours; stereo first sorts each vector into L L L L R R R R.
    const auto squares = [&](__m128i v) {
        v = _mm_max_epi16(v, floor);
        if (channels == 2) {
            // Within each half, L R L R becomes L L R R; the last shuffle then swaps the middle
            // pairs, so that the multiply-add sums neighbours of the same channel.
            v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(3, 1, 2, 0));
            v = _mm_shufflehi_epi16(v, _MM_SHUFFLE(3, 1, 2, 0));
            v = _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 1, 2, 0));
        }
        return _mm_madd_epi16(v, v);
    };
    for (qint64 i = 0; i < pairs; ++i) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 32 * i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 32 * i + 16));
        // Taken from the samples as loaded, not the raised ones, so that -32768 still shows as the
        // minimum.
        lo = _mm_min_epi16(lo, _mm_min_epi16(a, b));
        hi = _mm_max_epi16(hi, _mm_max_epi16(a, b));
        const __m128i sq = _mm_add_epi32(squares(a), squares(b)); // below 2^32, unsigned
        // Interleaving with zero widens the sums to 64 bits as unsigned numbers, which they must
        // be, as they can pass 2^31. In stereo the low half holds left, the high half right.
        sum0 = _mm_add_epi64(sum0, _mm_unpacklo_epi32(sq, zero));
        sum1 = _mm_add_epi64(sum1, _mm_unpackhi_epi32(sq, zero));
    }
    alignas(16) qint16 mins[8], maxs[8];
    alignas(16) qint64 sums[4];
    _mm_store_si128(reinterpret_cast<__m128i *>(mins), lo);
    _mm_store_si128(reinterpret_cast<__m128i *>(maxs), hi);
    _mm_store_si128(reinterpret_cast<__m128i *>(sums), sum0);
    _mm_store_si128(reinterpret_cast<__m128i *>(sums + 2), sum1);
    for (int lane = 0; lane < 8; ++lane) {
        const int c = lane % channels;
        s.Min[c] = std::min<qint32>(s.Min[c], mins[lane]);
        s.Max[c] = std::max<qint32>(s.Max[c], maxs[lane]);
    }
    if (channels == 1) {
        s.SumSq[0] += double(sums[0] + sums[1] + sums[2] + sums[3]);
    } else {
        s.SumSq[0] += double(sums[0] + sums[1]);
        s.SumSq[1] += double(sums[2] + sums[3]);
    }
    // The samples dealt with, not the frames; the caller goes on with the remainder, fewer than
    // 16.
    return pairs * 16;
}
#endif

#if defined(NORVANE_OVERVIEW_AVX2)
// The same with 256-bit vectors, where the processor has them: the shuffles
// and unpacks work within each 128-bit half, so the lanes keep their order.
__attribute__((target("avx2"))) inline __m256i Squares256(__m256i v, __m256i floor, bool stereo)
{
    v = _mm256_max_epi16(v, floor);
    if (stereo) {
        v = _mm256_shufflelo_epi16(v, _MM_SHUFFLE(3, 1, 2, 0));
        v = _mm256_shufflehi_epi16(v, _MM_SHUFFLE(3, 1, 2, 0));
        v = _mm256_shuffle_epi32(v, _MM_SHUFFLE(3, 1, 2, 0));
    }
    return _mm256_madd_epi16(v, v);
}

__attribute__((target("avx2"))) qint64 Scan16Avx2(const quint8 *p, qint64 samples, int channels, TIntStats &s)
{
    // A step here is 32 samples or 64 bytes, so again whole frames in mono and stereo.
    const qint64 pairs = samples / 32;
    if (pairs == 0)
        return 0;
    __m256i lo = _mm256_set1_epi16(32767);
    __m256i hi = _mm256_set1_epi16(-32768);
    const __m256i floor = _mm256_set1_epi16(-32767);
    const __m256i zero = _mm256_setzero_si256();
    __m256i sum0 = zero, sum1 = zero;
    const bool stereo = channels == 2;
    for (qint64 i = 0; i < pairs; ++i) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 64 * i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 64 * i + 32));
        lo = _mm256_min_epi16(lo, _mm256_min_epi16(a, b));
        hi = _mm256_max_epi16(hi, _mm256_max_epi16(a, b));
        const __m256i sq = _mm256_add_epi32(Squares256(a, floor, stereo), Squares256(b, floor, stereo));
        sum0 = _mm256_add_epi64(sum0, _mm256_unpacklo_epi32(sq, zero));
        sum1 = _mm256_add_epi64(sum1, _mm256_unpackhi_epi32(sq, zero));
    }
    alignas(32) qint16 mins[16], maxs[16];
    alignas(32) qint64 lows[4], highs[4];
    _mm256_store_si256(reinterpret_cast<__m256i *>(mins), lo);
    _mm256_store_si256(reinterpret_cast<__m256i *>(maxs), hi);
    _mm256_store_si256(reinterpret_cast<__m256i *>(lows), sum0);
    _mm256_store_si256(reinterpret_cast<__m256i *>(highs), sum1);
    for (int lane = 0; lane < 16; ++lane) {
        const int c = lane % channels;
        s.Min[c] = std::min<qint32>(s.Min[c], mins[lane]);
        s.Max[c] = std::max<qint32>(s.Max[c], maxs[lane]);
    }
    // Per half: unpacklo holds the left sums (stereo), unpackhi the right.
    if (channels == 1) {
        s.SumSq[0] += double(lows[0] + lows[1] + lows[2] + lows[3] + highs[0] + highs[1] + highs[2] + highs[3]);
    } else {
        s.SumSq[0] += double(lows[0] + lows[1] + lows[2] + lows[3]);
        s.SumSq[1] += double(highs[0] + highs[1] + highs[2] + highs[3]);
    }
    return pairs * 32;
}

// Must be asked before Scan16Avx2 is called, which would stop the program with an illegal
// instruction on a processor without AVX2. The answer is found once and kept.
bool HasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

// Gives a signed sample centred on zero for the integer kinds; 8-bit samples are stored unsigned
// with silence at 128, hence the shift.
qint32 LoadInt(const quint8 *p, TWaveSampleKind kind)
{
    switch (kind) {
    case TWaveSampleKind::UInt8:
        return qint32(p[0]) - 128;
    case TWaveSampleKind::Int16:
        return qFromLittleEndian<qint16>(p);
    case TWaveSampleKind::Int24:
        // The three bytes go to the top of the word, so that the shift back down carries the sign
        // along: FF FF FF becomes -1, not 16777215.
        return qint32(quint32(p[0]) << 8 | quint32(p[1]) << 16 | quint32(p[2]) << 24) >> 8;
    default:
        return qFromLittleEndian<qint32>(p);
    }
}

} // namespace

// The limit of 255 keeps channel indices inside the 256-entry arrays of AddRun. With no channels,
// adding and probing do nothing.
TWaveOverview::TWaveOverview(const TWaveCodec &codec, qint64 expectedFrames)
    : FCodec(codec), FChannels(std::clamp(codec.Channels, 0, 255)), FFramesPerBin(BinLengthFor(expectedFrames))
{
}

// Measures one run that belongs to a single bin and stores it per channel in `into`, replacing
// what is there when fresh and joining it otherwise. It needs at least one frame, or the start
// values of minimum and maximum would end up in the bin. FClipped grows as a side effect, which
// Probe and AddRepeated correct afterwards.
void TWaveOverview::AddRun(const quint8 *p, qint64 frames, TBin *into, bool fresh)
{
    const int ch = FChannels;
    const qint64 samples = frames * ch;
    const TWaveSampleKind kind = FCodec.OutKind;
    const double scale = WaveFullScale(kind);
    TBin run[256];
    if (kind == TWaveSampleKind::Float32 || kind == TWaveSampleKind::Float64) {
        float lo[256], hi[256];
        double sum[256] = {};
        std::fill(lo, lo + ch, std::numeric_limits<float>::max());
        std::fill(hi, hi + ch, -std::numeric_limits<float>::max());
        for (qint64 i = 0; i < samples; ++i) {
            float v = qFromLittleEndian<float>(p + 4 * i);
            if (!std::isfinite(v))
                v = 0; // a damaged float draws as silence
            const int c = int(i % ch);
            lo[c] = std::min(lo[c], v);
            hi[c] = std::max(hi[c], v);
            sum[c] += double(v) * v;
            FClipped += std::fabs(v) >= 1.0f;
        }
        for (int c = 0; c < ch; ++c)
            run[c] = {lo[c], hi[c], sum[c]};
    } else {
        const int bytes = FCodec.OutSampleBytes;
        // The clip limits are in stored units, while LoadInt moves 8-bit samples down by 128; the
        // limits must move too, so a stored 255 is compared as 127.
        const qint32 offset = kind == TWaveSampleKind::UInt8 ? 128 : 0;
        const qint32 clipLo = FCodec.ClipLow - offset;
        const qint32 clipHi = FCodec.ClipHigh - offset;
        TIntStats s;
        std::fill(s.Min, s.Min + ch, std::numeric_limits<qint32>::max());
        std::fill(s.Max, s.Max + ch, std::numeric_limits<qint32>::min());
        std::fill(s.SumSq, s.SumSq + ch, 0.0);
        qint64 done = 0;
#if defined(__SSE2__)
        // The vector scans know only 16-bit samples in one or two channels; everything else takes
        // the plain loop below.
        if (kind == TWaveSampleKind::Int16 && ch <= 2) {
#if defined(NORVANE_OVERVIEW_AVX2)
            if (HasAvx2())
                done = Scan16Avx2(p, samples, ch, s);
#endif
#if defined(__SSE2__)
            // Picks up what the wider scan left, two bytes a sample. Of 60 samples AVX2 takes 32,
            // this one 16, and the plain loop the last 12.
            done += Scan16Vector(p + 2 * done, samples - done, ch, s);
#endif
        }
#endif
        // `done` is a multiple of 16 wherever it is not zero, so i % ch still names the right
        // channel.
        for (qint64 i = done; i < samples; ++i) {
            const qint32 v = LoadInt(p + bytes * i, kind);
            const int c = int(i % ch);
            s.Min[c] = std::min(s.Min[c], v);
            s.Max[c] = std::max(s.Max[c], v);
            s.SumSq[c] += double(v) * v;
        }
        // Clipped samples are rare: counted only in runs that reach full scale.
        bool reaches = false;
        for (int c = 0; c < ch; ++c)
            reaches = reaches || s.Min[c] <= clipLo || s.Max[c] >= clipHi;
        // Goes over the whole run again from its first sample, as the vector scans keep extremes
        // but no count.
        if (reaches)
            for (qint64 i = 0; i < samples; ++i) {
                const qint32 v = LoadInt(p + bytes * i, kind);
                FClipped += v <= clipLo || v >= clipHi;
            }
        for (int c = 0; c < ch; ++c)
            run[c] = {float(s.Min[c] / scale), float(s.Max[c] / scale), s.SumSq[c] / (scale * scale)};
    }
    for (int c = 0; c < ch; ++c) {
        // A new bin holds no measured values yet, so it is overwritten; joining would mix in
        // whatever it was created with.
        if (fresh) {
            into[c] = run[c];
        } else {
            into[c].Min = std::min(into[c].Min, run[c].Min);
            into[c].Max = std::max(into[c].Max, run[c].Max);
            into[c].SumSq += run[c].SumSq;
        }
    }
}

// Takes frames that follow directly on those added before. The bin and the place in it are worked
// out anew on each round, because Merge may have changed the bin length in between.
void TWaveOverview::Add(const quint8 *decoded, qint64 frames)
{
    if (FChannels == 0)
        return;
    const qint64 frameBytes = FCodec.OutFrameBytes();
    while (frames > 0) {
        const qint64 bin = FFrames / FFramesPerBin;
        const qint64 into = FFrames % FFramesPerBin;
        const qint64 n = std::min(frames, FFramesPerBin - into);
        // Only the first frames of a bin make room for it; later runs find it there. The resize
        // may move the storage, so the pointer is taken after it.
        if (into == 0)
            FBins.resize(size_t((bin + 1) * FChannels));
        AddRun(decoded, n, FBins.data() + bin * FChannels, into == 0);
        FFrames += n;
        frames -= n;
        decoded += n * frameBytes;
        if (Bins() > 2 * cTargetBins)
            Merge();
    }
}

// Has the effect of adding the same frame many times, such as a stretch of silence, without
// building the whole stretch in memory.
void TWaveOverview::AddRepeated(const quint8 *frame, qint64 frames)
{
    if (FChannels == 0 || frames <= 0)
        return;
    // One bin's worth of the frame, added as often as it takes.
    const qint64 frameBytes = FCodec.OutFrameBytes();
    // About 64 KiB of copies, but at least one frame: with 4-byte frames that is 16384, or fewer
    // if fewer are asked for.
    const qint64 chunk = std::min<qint64>(frames, std::max<qint64>(1, (1 << 16) / frameBytes));
    QByteArray run(chunk * frameBytes, Qt::Uninitialized);
    for (qint64 i = 0; i < chunk; ++i)
        std::memcpy(run.data() + i * frameBytes, frame, size_t(frameBytes));
    const auto *data = reinterpret_cast<const quint8 *>(run.constData());
    while (frames > 0) {
        const qint64 into = FFrames % FFramesPerBin;
        qint64 n = std::min(frames, chunk);
        // Pays off only for bins longer than the prepared run, and needs to start on a bin border
        // so that no other samples share the bin.
        if (into == 0 && frames >= FFramesPerBin && FFramesPerBin > chunk) {
            // Whole bins of one value: one frame tells them all.
            const qint64 bin = FFrames / FFramesPerBin;
            FBins.resize(size_t((bin + 1) * FChannels));
            const qint64 clipBefore = FClipped;
            AddRun(data, 1, FBins.data() + bin * FChannels, true);
            // Scales just what this one frame added: with two clipped samples in it and 32768
            // frames to a bin, the count grows by 65536. The sum of squares is scaled likewise,
            // while minimum and maximum hold as they are.
            FClipped = clipBefore + (FClipped - clipBefore) * FFramesPerBin;
            for (int c = 0; c < FChannels; ++c)
                FBins[size_t(bin * FChannels + c)].SumSq *= double(FFramesPerBin);
            FFrames += FFramesPerBin;
            frames -= FFramesPerBin;
            if (Bins() > 2 * cTargetBins)
                Merge();
            continue;
        }
        // Stops at the bin border, so that the next round can take the short way. After a merge
        // the position may lie in the middle of a bin, and this leads it back to a border.
        n = std::min(n, FFramesPerBin - into);
        Add(data, n);
        frames -= n;
    }
}

// Halves the number of bins in place and doubles their length. Frames already counted keep their
// place, since old bins 2b and 2b + 1 cover just what new bin b does.
void TWaveOverview::Merge()
{
    const qint64 bins = Bins();
    // Rounded up: with an odd number the last bin is carried over alone, half filled, and the next
    // samples are joined to it.
    const qint64 merged = (bins + 1) / 2;
    for (qint64 b = 0; b < merged; ++b)
        for (int c = 0; c < FChannels; ++c) {
            // A copy, as the target may be the same slot. Going upwards, writes never get ahead of
            // the bins still to be read.
            TBin t = FBins[size_t(2 * b * FChannels + c)];
            if (2 * b + 1 < bins) {
                const TBin &u = FBins[size_t((2 * b + 1) * FChannels + c)];
                t.Min = std::min(t.Min, u.Min);
                t.Max = std::max(t.Max, u.Max);
                t.SumSq += u.SumSq;
            }
            FBins[size_t(b * FChannels + c)] = t;
        }
    FBins.resize(size_t(merged * FChannels));
    FFramesPerBin *= 2;
    // Probes only stand in while a file is read the first time.
    FProbes.clear();
    FProbeFrames.clear();
}

// Notes a sample of the sound ahead of the reading position, for a rough picture before the rest
// is read. All its frames count towards the bin of the first.
void TWaveOverview::Probe(qint64 atFrame, const quint8 *decoded, qint64 frames)
{
    // Anything before FFrames has been measured in order already.
    if (FChannels == 0 || frames <= 0 || atFrame < FFrames)
        return;
    const qint64 bin = atFrame / FFramesPerBin;
    // A far position would otherwise grow the probe lists without limit.
    if (bin > 4 * cTargetBins)
        return;
    if (qint64(FProbeFrames.size()) <= bin) {
        FProbeFrames.resize(size_t(bin + 1), 0);
        FProbes.resize(size_t((bin + 1) * FChannels));
    }
    const qint64 clipped = FClipped;
    AddRun(decoded, frames, FProbes.data() + bin * FChannels, FProbeFrames[size_t(bin)] == 0);
    FClipped = clipped; // only samples read in order count
    FProbeFrames[size_t(bin)] += frames;
}

// Looks at the in-order bins alone, so it covers the sound read so far and no probes. A channel
// out of range gives 0, just like silence.
double TWaveOverview::Peak(int channel) const
{
    double peak = 0;
    if (channel < 0 || channel >= FChannels)
        return 0;
    for (qint64 b = 0; b < Bins(); ++b) {
        const TBin &t = FBins[size_t(b * FChannels + channel)];
        peak = std::max({peak, std::fabs(double(t.Min)), std::fabs(double(t.Max))});
    }
    return peak;
}

// Gives one column per pixel by joining the bins its frames touch. A bin that reaches over a
// column border counts in both columns.
QList<TWaveOverview::TColumn> TWaveOverview::Columns(int channel, int width, qint64 totalFrames) const
{
    QList<TColumn> columns;
    if (channel < 0 || channel >= FChannels || width <= 0)
        return columns;
    // The length announced may be too short; the frames really read must still fit into the width.
    totalFrames = std::max(totalFrames, FFrames);
    columns.resize(width);
    if (totalFrames == 0)
        return columns;
    const qint64 bins = Bins();
    for (int x = 0; x < width; ++x) {
        const qint64 f0 = totalFrames * x / width;
        // Gives each column at least one frame when the sound is shorter than the width: 3 frames
        // over 10 columns give column 4 frame 1, though both of its borders round to 1.
        const qint64 f1 = std::max(f0 + 1, totalFrames * (x + 1) / width);
        const qint64 b0 = f0 / FFramesPerBin;
        const qint64 b1 = (f1 - 1) / FFramesPerBin;
        TColumn &col = columns[x];
        double sum = 0;
        qint64 count = 0;
        bool exact = true;
        for (qint64 b = b0; b <= b1; ++b) {
            const TBin *t = nullptr;
            qint64 n = 0;
            if (b < bins) {
                t = &FBins[size_t(b * FChannels + channel)];
                // The last bin may be partly filled, so only the frames in it count for the mean.
                n = std::min(FFramesPerBin, FFrames - b * FFramesPerBin);
            } else if (b < qint64(FProbeFrames.size()) && FProbeFrames[size_t(b)] > 0) {
                t = &FProbes[size_t(b * FChannels + channel)];
                n = FProbeFrames[size_t(b)];
                exact = false;
            } else {
                // Nothing known here: the column stays invalid if no other bin fills it, and is
                // not exact even if one does.
                exact = false;
                continue;
            }
            col.Min = col.Valid ? std::min(col.Min, t->Min) : t->Min;
            col.Max = col.Valid ? std::max(col.Max, t->Max) : t->Max;
            col.Valid = true;
            sum += t->SumSq;
            count += n;
        }
        col.Exact = col.Valid && exact;
        // The root of the mean over the frames measured, not over the column's width, so gaps do
        // not lower the level.
        col.Rms = count > 0 ? float(std::sqrt(sum / double(count))) : 0.0f;
    }
    return columns;
}

QString WaveDurationText(double seconds)
{
    // Written as a negation so that NaN, which fails every comparison, becomes zero along with
    // negative values.
    if (!(seconds >= 0))
        seconds = 0;
    // Rounding comes before the split: 59.96 seconds are 600 tenths and read "1:00.0", not
    // "0:60.0".
    const qint64 tenths = qint64(std::llround(seconds * 10));
    const qint64 hours = tenths / 36000;
    const qint64 minutes = tenths / 600 % 60;
    const qint64 secs = tenths / 10 % 60;
    const QString rest = QStringLiteral("%1.%2").arg(secs, 2, 10, QLatin1Char('0')).arg(tenths % 10);
    if (hours > 0)
        return QStringLiteral("%1:%2:%3").arg(hours).arg(minutes, 2, 10, QLatin1Char('0')).arg(rest);
    return QStringLiteral("%1:%2").arg(minutes).arg(rest);
}

QString WaveOverviewSummary(const TWaveOverview &overview, double seconds)
{
    const QChar minus(0x2212);
    QStringList peaks;
    for (int c = 0; c < overview.Channels(); ++c) {
        const double peak = overview.Peak(c);
        // The logarithm of zero has no finite value, so silence is written out by hand.
        if (peak <= 0) {
            peaks << QString(minus) + QChar(0x221E); // silence: minus infinity
            continue;
        }
        const double db = 20 * std::log10(peak);
        // One decimal; a level that rounds to zero is full scale, not "−0.0".
        const double rounded = std::round(db * 10) / 10;
        // The digits come without a sign, and a minus goes in front only below zero: a peak of 0.5
        // is shown as −6.0, one of 0.999 as 0.0. Float samples above full scale give a positive
        // level without a sign.
        QString text = QString::number(std::fabs(rounded), 'f', 1);
        if (rounded < 0)
            text.prepend(minus);
        peaks << text;
    }
    QString summary = WaveDurationText(seconds);
    // Without channels there are no peaks to list, and the summary goes from the duration straight
    // to the clipped count.
    if (!peaks.isEmpty())
        summary += QStringLiteral(", peak ") + peaks.join(QStringLiteral(" / ")) + QStringLiteral(" dBFS");
    summary += QStringLiteral(", ") + QString::number(overview.Clipped()) + QStringLiteral(" clipped");
    return summary;
}
