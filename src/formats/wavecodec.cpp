/*
 * Turns the sample data of a WAVE file, be it linear, float, G.711 or ADPCM, into little-endian
 * samples. WaveCodecFor reads a decoded format and fills a TWaveCodec with the scheme, the size of
 * one unit and the output range; FramesIn and WaveDecode then work from that record alone. G.711
 * goes through tables built once, ADPCM through block decoders that take their whole state from
 * each block's header, so decoding can start at any block. Those decoders rely on the channel
 * limit and the coefficient table that WaveCodecFor sees to.
 */
#include "formats/waveformat.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <limits>

namespace
{

// ---- G.711 ------------------------------------------------------------------

qint16 MuLawToLinear(quint8 code)
{
    // The code is stored inverted. The bias 0x84 goes in before the shift by segment and comes off
    // after it, so that the segments join up. Code 0x80 gives u = 0x7F, t = (120 + 132) << 7 =
    // 32256 and the result 32124; code 0xFF gives 0.
    const int u = ~code & 0xFF;
    int t = ((u & 0x0F) << 3) + 0x84;
    t <<= (u & 0x70) >> 4;
    return qint16((u & 0x80) ? 0x84 - t : t - 0x84);
}

qint16 ALawToLinear(quint8 code)
{
    // Every other bit is stored inverted. A set top bit then means a positive sample, the reverse
    // of mu-law.
    const int a = code ^ 0x55;
    int t = (a & 0x0F) << 4;
    const int segment = (a & 0x70) >> 4;
    // The 8 is half a step and puts the result in the middle of its interval; 0x100 is the leading
    // bit that higher segments imply. Segment 0 ends at 248 and segment 1, not shifted, goes on at
    // 264. Code 0xAA gives a = 0xFF and (240 + 264) << 6 = 32256.
    if (segment == 0) {
        t += 8;
    } else {
        t += 0x108;
        t <<= segment - 1;
    }
    return qint16((a & 0x80) ? t : -t);
}

struct TG711Tables {
    qint16 ALaw[256];
    qint16 MuLaw[256];
    TG711Tables()
    {
        for (int i = 0; i < 256; ++i) {
            ALaw[i] = ALawToLinear(quint8(i));
            MuLaw[i] = MuLawToLinear(quint8(i));
        }
    }
};

// The tables are built on the first call; the language makes that initialization thread-safe.
const TG711Tables &G711()
{
    static const TG711Tables tables;
    return tables;
}

// ---- ADPCM ------------------------------------------------------------------

constexpr int cImaSteps[89] = {7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
                               25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
                               88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
                               307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
                               1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
                               3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
                               12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// Indexed by the whole code. Bit 3 is only the sign, so both halves are alike.
constexpr int cImaIndexStep[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

// Factors for the step in units of 1/256, indexed by the unsigned code. The largest, 768, is also
// the divisor in the step limit of DecodeMsBlock, which keeps the product within an int: a larger
// entry here needs a lower limit there.
constexpr int cMsAdaptation[16] = {230, 230, 230, 230, 307, 409, 512, 614, 768, 614, 512, 409, 307, 230, 230, 230};
// Weights of the last and the one but last sample in units of 1/256: {512, -256} continues a
// straight line, 2 * S1 - S2.
const QList<QPair<qint16, qint16>> cMsStandardCoefs = {{256, 0}, {512, -256}, {0, 0},     {192, 64},
                                                       {240, 0}, {460, -208}, {392, -232}};

qint16 Clamp16(int v)
{
    return qint16(std::clamp(v, -32768, 32767));
}

// The running state of one channel. Index must stay within 0 to 88, the bounds of cImaSteps, so it
// is clamped at the block header and after each code.
struct TImaChannel {
    int Predictor = 0;
    int Index = 0;
    qint16 Next(int nibble)
    {
        // Each part of the step is cut to an integer by itself, and the sum must be formed this
        // way to match the encoder. From Predictor 0 and Index 0, code 7 gives 0 + 1 + 3 + 7 = 11
        // and moves Index to 8; a single 7 * 15 / 8 would give 13.
        const int step = cImaSteps[Index];
        int diff = step >> 3;
        if (nibble & 1)
            diff += step >> 2;
        if (nibble & 2)
            diff += step >> 1;
        if (nibble & 4)
            diff += step;
        Predictor = Clamp16(nibble & 8 ? Predictor - diff : Predictor + diff);
        Index = std::clamp(Index + cImaIndexStep[nibble], 0, 88);
        return qint16(Predictor);
    }
};

// One IMA block of `bytes` (at most a whole block): a header of 4 bytes per
// channel, then groups of 4 bytes (8 samples) per channel in turn, the low
// nibble first.
qint64 DecodeImaBlock(const quint8 *in, qint64 bytes, int channels, qint16 *out)
{
    const qint64 header = 4 * qint64(channels);
    if (bytes < header)
        return 0;
    // Indexed by channel without a check: WaveCodecFor lets at most 255 channels through.
    TImaChannel state[256];
    for (int c = 0; c < channels; ++c) {
        state[c].Predictor = qint16(RiffLE16(in + 4 * c));
        state[c].Index = std::clamp(int(in[4 * c + 2]), 0, 88);
        out[c] = qint16(state[c].Predictor);
    }
    // One group for all channels is as long as the header, 4 bytes each. Bytes after the last
    // whole group are dropped. Stereo with 24 bytes has (24 - 8) / 8 = 2 groups, so 17 frames.
    const qint64 groups = (bytes - header) / header;
    const quint8 *p = in + header;
    for (qint64 g = 0; g < groups; ++g) {
        // The 1 is the frame that came from the header.
        qint16 *frame = out + qint64(channels) * (1 + 8 * g);
        for (int c = 0; c < channels; ++c, p += 4)
            for (int i = 0; i < 8; ++i) {
                const int nibble = (p[i / 2] >> (i % 2 * 4)) & 0x0F;
                frame[qint64(i) * channels + c] = state[c].Next(nibble);
            }
    }
    return 1 + 8 * groups;
}

// One MS ADPCM block: per channel a predictor number, then per channel the
// step, the last and the one but last sample (16 bits each); then 4-bit
// codes, the high nibble first, channels in turn.
qint64 DecodeMsBlock(const quint8 *in, qint64 bytes, int channels, const QList<QPair<qint16, qint16>> &coefs,
                     qint16 *out)
{
    const qint64 header = 7 * qint64(channels);
    if (bytes < header)
        return 0;
    struct TState {
        int C1, C2, Delta, S1, S2;
    } state[256];
    for (int c = 0; c < channels; ++c) {
        // The predictor number comes from the file; one outside the table takes entry 0. This
        // needs a table that is not empty.
        const int pick = in[c] < coefs.size() ? in[c] : 0;
        state[c].C1 = coefs[pick].first;
        state[c].C2 = coefs[pick].second;
        state[c].Delta = qint16(RiffLE16(in + channels + 2 * c));
        state[c].S1 = qint16(RiffLE16(in + 3 * channels + 2 * c));
        state[c].S2 = qint16(RiffLE16(in + 5 * channels + 2 * c));
        // The older sample plays first, so S2 makes frame 0 and S1 frame 1.
        out[c] = qint16(state[c].S2);
        out[channels + c] = qint16(state[c].S1);
    }
    // Rounded down to whole frames, so a leftover code for only some of the channels is not
    // written past the counted output.
    const qint64 nibbles = (bytes - header) * 2 / channels * channels;
    const quint8 *p = in + header;
    qint16 *o = out + 2 * qint64(channels);
    for (qint64 n = 0; n < nibbles; ++n) {
        TState &s = state[n % channels];
        const int code = (p[n / 2] >> (n % 2 == 0 ? 4 : 0)) & 0x0F;
        const int signedCode = code >= 8 ? code - 16 : code;
        // Arithmetic shifts, as the codec's reference does them.
        const qint64 predicted = (qint64(s.S1) * s.C1 + qint64(s.S2) * s.C2) >> 8;
        // The sum is formed in 64 bits, since a step near its limit times a code of up to -8 does
        // not fit in an int.
        const int sample = int(std::clamp<qint64>(predicted + qint64(signedCode) * s.Delta, -32768, 32767));
        s.S2 = s.S1;
        s.S1 = sample;
        // A damaged block could grow the step without end.
        s.Delta = std::clamp((cMsAdaptation[code] * s.Delta) >> 8, 16, std::numeric_limits<int>::max() / 768);
        o[n] = qint16(sample);
    }
    return 2 + nibbles / channels;
}

// Must agree with what DecodeImaBlock returns, as frame counts are taken from here without
// decoding. A mono block of 1024 bytes has 1 + 1020 / 4 * 8 = 2041 frames.
qint64 ImaFrames(qint64 bytes, int channels)
{
    const qint64 header = 4 * qint64(channels);
    return bytes < header ? 0 : 1 + (bytes - header) / header * 8;
}

// The counterpart for DecodeMsBlock: a mono block of 1024 bytes has 2 + 1017 * 2 = 2036 frames.
qint64 MsFrames(qint64 bytes, int channels)
{
    const qint64 header = 7 * qint64(channels);
    return bytes < header ? 0 : 2 + (bytes - header) * 2 / channels;
}

// The buffers must not overlap: swapping in place would overwrite bytes still to be read.
void SwapSamples(const quint8 *in, qint64 samples, int bytes, quint8 *out)
{
    for (qint64 i = 0; i < samples; ++i, in += bytes, out += bytes)
        for (int b = 0; b < bytes; ++b)
            out[b] = in[bytes - 1 - b];
}

} // namespace

qint64 TWaveCodec::FramesIn(qint64 bytes) const
{
    if (UnitBytes <= 0 || bytes <= 0)
        return 0;
    const qint64 whole = bytes / UnitBytes;
    // A cut ADPCM block still yields the frames that its header and codes hold; for other schemes
    // the rest is part of a frame and counts for nothing.
    const qint64 rest = bytes - whole * UnitBytes;
    qint64 frames = whole * UnitFrames;
    if (Scheme == TWaveScheme::wsImaAdpcm)
        frames += ImaFrames(rest, Channels);
    else if (Scheme == TWaveScheme::wsMsAdpcm)
        frames += MsFrames(rest, Channels);
    return frames;
}

std::optional<TWaveCodec> WaveCodecFor(const TWaveFormat &f, bool bigEndian)
{
    const TWaveFormatEx &h = f.Ex;
    // Channels beyond what the server plays are not drawn either.
    if (h.nChannels == 0 || h.nChannels > 255)
        return std::nullopt;
    TWaveCodec codec;
    codec.Channels = h.nChannels;
    const TSampleLayout samples = WaveSampleLayout(f);
    const quint16 coding = WaveCoding(f);
    if (samples.Coding != TSampleCoding::scNone) {
        codec.InSampleBytes = samples.Bytes;
        codec.UnitBytes = qint64(samples.Bytes) * h.nChannels;
        if (samples.Coding == TSampleCoding::scFloat) {
            codec.OutKind = TWaveSampleKind::Float32;
            codec.OutSampleBytes = 4;
            // 64-bit floats are narrowed to 32 bits on output; 32-bit ones are only copied or
            // swapped.
            codec.Scheme = samples.Bytes == 8 ? (bigEndian ? TWaveScheme::wsFloat64Swapped : TWaveScheme::wsFloat64)
                                              : (bigEndian ? TWaveScheme::wsSwapped : TWaveScheme::wsPcm);
            return codec;
        }
        static constexpr TWaveSampleKind byBytes[] = {TWaveSampleKind::UInt8, TWaveSampleKind::Int16,
                                                      TWaveSampleKind::Int24, TWaveSampleKind::Int32};
        // WaveSampleLayout gives PCM samples 1 to 4 bytes, which keeps this index in range.
        codec.OutKind = byBytes[samples.Bytes - 1];
        codec.OutSampleBytes = samples.Bytes;
        codec.Scheme = bigEndian && samples.Bytes > 1 ? TWaveScheme::wsSwapped : TWaveScheme::wsPcm;
        if (samples.Bytes == 1) {
            codec.ClipLow = 0;
            codec.ClipHigh = 255;
        } else {
            // Full scale of the bits that carry the sample, at the top of the container.
            const int bits = samples.Bytes * 8;
            // With 20 valid bits in 3 bytes, 4 bits are unused, so the highest sample is 8388607 -
            // 15 = 8388592, while the lowest stays -8388608.
            const int unused = bits - std::clamp(samples.ValidBits, 1, bits);
            const qint64 top = (qint64(1) << (bits - 1)) - 1;
            codec.ClipHigh = qint32(top - ((qint64(1) << unused) - 1));
            codec.ClipLow = qint32(-top - 1);
        }
        return codec;
    }
    codec.OutKind = TWaveSampleKind::Int16;
    codec.OutSampleBytes = 2;
    codec.ClipLow = -32768;
    codec.ClipHigh = 32767;
    switch (coding) {
    case cWaveFormatALaw:
    case cWaveFormatMuLaw:
        if (h.wBitsPerSample != 8)
            return std::nullopt;
        codec.Scheme = coding == cWaveFormatALaw ? TWaveScheme::wsALaw : TWaveScheme::wsMuLaw;
        codec.UnitBytes = h.nChannels;
        // The loudest code of each law.
        codec.ClipHigh = coding == cWaveFormatALaw ? 32256 : 32124;
        codec.ClipLow = -codec.ClipHigh;
        return codec;
    case cWaveFormatImaAdpcm:
        // A block must hold its header and at least one group per channel, in whole groups: 16
        // bytes or more for stereo.
        if (h.wBitsPerSample != 4 || h.nBlockAlign < 8 * h.nChannels || h.nBlockAlign % (4 * h.nChannels) != 0)
            return std::nullopt;
        codec.Scheme = TWaveScheme::wsImaAdpcm;
        codec.UnitBytes = h.nBlockAlign;
        codec.UnitFrames = ImaFrames(h.nBlockAlign, h.nChannels);
        return codec;
    case cWaveFormatAdpcm:
        if (h.wBitsPerSample != 4 || h.nBlockAlign < 7 * h.nChannels + 1)
            return std::nullopt;
        codec.Scheme = TWaveScheme::wsMsAdpcm;
        codec.UnitBytes = h.nBlockAlign;
        codec.UnitFrames = MsFrames(h.nBlockAlign, h.nChannels);
        // Guarantees an entry 0 for DecodeMsBlock to fall back on.
        codec.Coefs = f.AdpcmCoefs.isEmpty() ? cMsStandardCoefs : f.AdpcmCoefs;
        return codec;
    default:
        return std::nullopt;
    }
}

// Returns the frames written; out must have room for them. With tail set, a cut last ADPCM block
// is decoded too; without it, the bytes after the last whole unit are left unread.
qint64 WaveDecode(const TWaveCodec &codec, const quint8 *in, qint64 bytes, quint8 *out, bool tail)
{
    if (codec.UnitBytes <= 0 || bytes <= 0)
        return 0;
    const qint64 units = bytes / codec.UnitBytes;
    const qint64 frames = units * codec.UnitFrames;
    const qint64 samples = frames * codec.Channels;
    switch (codec.Scheme) {
    case TWaveScheme::wsPcm:
        std::memcpy(out, in, size_t(samples * codec.InSampleBytes));
        return frames;
    case TWaveScheme::wsSwapped:
        SwapSamples(in, samples, codec.InSampleBytes, out);
        return frames;
    case TWaveScheme::wsFloat64:
    case TWaveScheme::wsFloat64Swapped:
        for (qint64 i = 0; i < samples; ++i) {
            const double v = codec.Scheme == TWaveScheme::wsFloat64 ? qFromLittleEndian<double>(in + 8 * i)
                                                                    : qFromBigEndian<double>(in + 8 * i);
            qToLittleEndian(float(v), out + 4 * i);
        }
        return frames;
    case TWaveScheme::wsALaw:
    case TWaveScheme::wsMuLaw: {
        const qint16 *table = codec.Scheme == TWaveScheme::wsALaw ? G711().ALaw : G711().MuLaw;
        for (qint64 i = 0; i < samples; ++i)
            qToLittleEndian(table[in[i]], out + 2 * i);
        return frames;
    }
    case TWaveScheme::wsImaAdpcm:
    case TWaveScheme::wsMsAdpcm:
        break;
    }
    const qint64 rest = tail ? bytes - units * codec.UnitBytes : 0;
    const qint64 blocks = units + (rest > 0 ? 1 : 0);
    qint64 written = 0;
    // ADPCM output is written as 16-bit numbers, so out must be aligned for them here.
    auto *o = reinterpret_cast<qint16 *>(out);
    for (qint64 b = 0; b < blocks; ++b) {
        const qint64 size = b < units ? codec.UnitBytes : rest;
        const quint8 *block = in + b * codec.UnitBytes;
        // Placed by the frames written so far, because the last block may be short.
        qint16 *dest = o + written * codec.Channels;
        written += codec.Scheme == TWaveScheme::wsImaAdpcm
                       ? DecodeImaBlock(block, size, codec.Channels, dest)
                       : DecodeMsBlock(block, size, codec.Channels, codec.Coefs, dest);
    }
    // The block decoders write in the machine's byte order, the schemes above in little-endian
    // already.
    if constexpr (Q_BYTE_ORDER == Q_BIG_ENDIAN)
        for (qint64 i = 0; i < written * codec.Channels; ++i)
            o[i] = qToLittleEndian(o[i]);
    return written;
}

// Half the number of codes of each integer kind, so dividing a signed sample by it gives -1.0 up
// to just below 1.0.
double WaveFullScale(TWaveSampleKind kind)
{
    switch (kind) {
    case TWaveSampleKind::UInt8:
        return 128.0;
    case TWaveSampleKind::Int16:
        return 32768.0;
    case TWaveSampleKind::Int24:
        return 8388608.0;
    case TWaveSampleKind::Int32:
        return 2147483648.0;
    case TWaveSampleKind::Float32:
    case TWaveSampleKind::Float64:
        return 1.0;
    }
    return 1.0;
}
