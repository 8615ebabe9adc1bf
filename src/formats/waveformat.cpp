/*
 * Reads the "fmt " chunk of a WAVE file and works out how its sound is stored and where it lies.
 * DecodeWaveFormat turns raw bytes into a TWaveFormat, from which WaveCoding and WaveSampleLayout
 * derive the coding and the sample size. WavePlayLayout ties it together: it walks the chunks with
 * TRiffWalker, asks WaveCodecFor for a codec and gives a layout only when there is sound to play.
 */
#include "formats/waveformat.h"

#include <algorithm>
#include <limits>

namespace
{

bool IsBaseGuidTail(const quint8 *g)
{
    // xxxxxxxx-0000-0010-8000-00AA00389B71, the GUIDs that carry a format tag.
    static const quint8 tail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    // Only the last twelve bytes are compared. The first four carry the tag, which the caller
    // checks and reads.
    return std::equal(tail, tail + 12, g + 4);
}

} // namespace

// Reads the first 14 bytes without asking size, so raw must hold at least those. size is the
// length of the chunk and may be larger than the buffer; the coefficient table is therefore also
// bounded by cMaxFormatRead.
TWaveFormat DecodeWaveFormat(const quint8 *raw, qint64 size, bool bigEndian)
{
    const auto u16 = [bigEndian](const quint8 *p) { return bigEndian ? RiffBE16(p) : RiffLE16(p); };
    const auto u32 = [bigEndian](const quint8 *p) { return bigEndian ? RiffBE32(p) : RiffLE32(p); };
    TWaveFormat f;
    TWaveFormatEx &h = f.Ex;
    h.wFormatTag = u16(raw);
    h.nChannels = u16(raw + 2);
    h.nSamplesPerSec = u32(raw + 4);
    h.nAvgBytesPerSec = u32(raw + 8);
    h.nBlockAlign = u16(raw + 12);
    h.wBitsPerSample = size >= 16 ? u16(raw + 14) : 0;
    h.cbSize = size >= 18 ? u16(raw + 16) : 0;
    // Both the chunk and its own cbSize must cover the extension; otherwise its fields keep their
    // defaults.
    if (h.wFormatTag == cWaveFormatExtensible && size >= cWaveFormatExtensibleSize && h.cbSize >= 22) {
        f.ValidBitsPerSample = u16(raw + 18);
        f.ChannelMask = u32(raw + 20);
        if (IsBaseGuidTail(raw + 24) && RiffLE16(raw + 26) == 0)
            f.SubFormat = RiffLE16(raw + 24);
    }
    if (h.wFormatTag == cWaveFormatAdpcm && size >= 22 && h.cbSize >= 4) {
        const qint64 count = u16(raw + 20);
        const qint64 fit = (std::min<qint64>(size, cMaxFormatRead) - 22) / 4;
        // The table is taken whole or not at all: seven pairs need a chunk of 22 + 28 = 50 bytes
        // and a cbSize of at least 32. If it stays empty, WaveCodecFor uses the standard
        // coefficients.
        if (count > 0 && count <= fit && 4 + 4 * count <= h.cbSize)
            for (qint64 i = 0; i < count; ++i)
                f.AdpcmCoefs.append({qint16(u16(raw + 22 + 4 * i)), qint16(u16(raw + 24 + 4 * i))});
    }
    return f;
}

quint16 WaveCoding(const TWaveFormat &f)
{
    return f.Ex.wFormatTag == cWaveFormatExtensible ? f.SubFormat : f.Ex.wFormatTag;
}

TSampleLayout WaveSampleLayout(const TWaveFormat &f)
{
    TSampleLayout layout;
    const TWaveFormatEx &h = f.Ex;
    const quint16 coding = WaveCoding(f);
    const int bits = h.wBitsPerSample;
    if (coding == cWaveFormatFloat) {
        if (bits == 32 || bits == 64) {
            layout.Coding = TSampleCoding::scFloat;
            layout.Bytes = bits / 8;
            layout.ValidBits = bits;
        }
        return layout;
    }
    if (coding != cWaveFormatPcm)
        return layout;
    // 20-bit samples take 3 bytes; depths not named here are not supported.
    const int bytes = bits == 8 ? 1 : bits == 16 ? 2 : bits == 20 || bits == 24 ? 3 : bits == 32 ? 4 : 0;
    if (bytes == 0)
        return layout;
    layout.Coding = TSampleCoding::scPcm;
    layout.Bytes = bytes;
    layout.ValidBits = bits;
    // Fewer valid bits than the container holds: the block alignment tells
    // the container (24 bits in 4 bytes, say).
    if (bytes >= 2 && h.nChannels > 0 && h.nBlockAlign % h.nChannels == 0) {
        // 24-bit stereo with a block alignment of 8 gives 8 / 2 = 4 bytes per sample, while
        // ValidBits stays 24.
        const int container = h.nBlockAlign / h.nChannels;
        if (container > bytes && container <= 4)
            layout.Bytes = container;
    }
    if (h.wFormatTag == cWaveFormatExtensible && f.ValidBitsPerSample > 0 && f.ValidBitsPerSample < layout.Bytes * 8)
        layout.ValidBits = f.ValidBitsPerSample;
    return layout;
}

std::optional<TWavePlayLayout> WavePlayLayout(IRiffSource &source, qint64 fileSize)
{
    const quint8 *head = fileSize >= 12 ? source.PeekAt(0, 12) : nullptr;
    if (!head)
        return std::nullopt;
    const TRiffForm form = RiffFormOf(head);
    if (!form.Riff || !form.Wave)
        return std::nullopt;

    // The same walk as the waveform's: the last "fmt " and "data" count, and
    // a chunk that runs past the end of the file or cannot be read ends it.
    std::optional<TWaveFormat> format;
    qint64 dataOffset = -1;
    qint64 dataLength = 0;
    TRiffWalker walker(source, fileSize, form.Rf64, 12, form.BigEndian);
    TRiffChunk chunk;
    while (walker.Next(chunk)) {
        if (chunk.Overruns)
            break;
        if (chunk.Type == FourCC("fmt ")) {
            // Ends the walk, but a format and data found earlier still count.
            if (chunk.Size < cMinFormatChunk)
                break;
            // Zeroed, so a failed read decodes as a format with 0 channels, which WaveCodecFor
            // turns down.
            quint8 raw[cMaxFormatRead] = {};
            const qint64 take = std::min<qint64>(chunk.Size, sizeof raw);
            if (const quint8 *p = source.PeekAt(chunk.PayloadPos, take))
                std::copy(p, p + take, raw);
            source.DiscardError();
            format = DecodeWaveFormat(raw, chunk.Size, form.BigEndian);
        } else if (chunk.Type == FourCC("data")) {
            dataOffset = chunk.PayloadPos;
            dataLength = chunk.Size;
        }
    }
    // The walk may have stopped on a failed read; what was found before it is still used, so the
    // error is dropped.
    source.DiscardError();
    if (!format || dataOffset < 0)
        return std::nullopt;

    const TWaveFormatEx &h = format->Ex;
    const std::optional<TWaveCodec> codec = WaveCodecFor(*format, form.BigEndian);
    // The rate goes into an int below.
    if (!codec || h.nSamplesPerSec == 0 || h.nSamplesPerSec > quint32(std::numeric_limits<int>::max()))
        return std::nullopt;
    TWavePlayLayout layout;
    layout.Codec = *codec;
    const TSampleLayout samples = WaveSampleLayout(*format);
    // Kind and SampleBytes describe the samples in the file, not the decoder's output: 64-bit
    // floats stay Float64 here though the codec yields Float32.
    if (samples.Coding == TSampleCoding::scFloat) {
        layout.Kind = samples.Bytes == 4 ? TWaveSampleKind::Float32 : TWaveSampleKind::Float64;
        layout.SampleBytes = samples.Bytes;
    } else {
        layout.Kind = codec->OutKind;
        layout.SampleBytes = samples.Coding == TSampleCoding::scPcm ? samples.Bytes : codec->OutSampleBytes;
    }
    layout.Channels = h.nChannels;
    layout.Rate = int(h.nSamplesPerSec);
    layout.ChannelMask = format->ChannelMask;
    layout.DataOffset = dataOffset;
    const qint64 unit = codec->UnitBytes;
    // unit is not zero for any codec that WaveCodecFor returns. With mono IMA blocks of 1024 bytes
    // and 2058 bytes of data, whole is 2048 and the other 10 bytes hold 9 frames, so all 2058 are
    // kept; with only 3 bytes left over, the length is 2048.
    const qint64 whole = dataLength / unit * unit;
    // A last ADPCM block cut short still holds sound; a part of a frame does not.
    layout.DataLength = codec->UnitFrames > 1 && codec->FramesIn(dataLength - whole) > 0 ? dataLength : whole;
    if (layout.DataLength == 0)
        return std::nullopt;
    return layout;
}
