#pragma once
// What a WAVE file's "fmt " chunk says, how its samples are laid out, and what
// it takes to play it. The waveform and the player both decide here, so that
// a file that is drawn is also played.

#include "formats/riffwalk.h"

#include <QList>
#include <QPair>

#include <optional>

// The start of a "fmt " chunk (WAVEFORMATEX), 18 bytes little-endian in the file.
struct TWaveFormatEx {
    quint16 wFormatTag = 0;
    quint16 nChannels = 0;
    quint32 nSamplesPerSec = 0;
    quint32 nAvgBytesPerSec = 0;
    quint16 nBlockAlign = 0;
    quint16 wBitsPerSample = 0;
    quint16 cbSize = 0;
};
constexpr int cWaveFormatExSize = 18;
constexpr quint16 cWaveFormatPcm = 1;
constexpr quint16 cWaveFormatAdpcm = 2;
constexpr quint16 cWaveFormatFloat = 3;
constexpr quint16 cWaveFormatALaw = 6;
constexpr quint16 cWaveFormatMuLaw = 7;
constexpr quint16 cWaveFormatImaAdpcm = 0x11;
// WAVE_FORMAT_EXTENSIBLE: the header goes on with the valid bits, the
// channel mask and a sub-format GUID, 40 bytes in all.
constexpr quint16 cWaveFormatExtensible = 0xFFFE;
constexpr int cWaveFormatExtensibleSize = 40;
// Shorter "fmt " chunks do not hold the fields up to the block alignment.
constexpr qint64 cMinFormatChunk = 14;
// The most of a "fmt " chunk that means anything: the header and the extra
// bytes of MS ADPCM with its largest table of predictor coefficients.
constexpr qint64 cMaxFormatRead = 22 + 4 * 256;

struct TWaveFormat {
    TWaveFormatEx Ex;
    // From an extensible header: the bits that carry the sample, and the
    // format tag its sub-format GUID stands for (0 for none or another GUID).
    quint16 ValidBitsPerSample = 0;
    quint32 ChannelMask = 0;
    quint16 SubFormat = 0;
    // MS ADPCM: the predictor coefficient pairs the file gives (none: the usual seven).
    QList<QPair<qint16, qint16>> AdpcmCoefs;
};
// raw holds the first min(size, cMaxFormatRead) bytes of the payload; size
// is the chunk's payload size. A "RIFX" file stores its numbers big-endian.
TWaveFormat DecodeWaveFormat(const quint8 *raw, qint64 size, bool bigEndian = false);
// The coding of the samples: the tag, or for an extensible header the tag
// of its sub-format.
quint16 WaveCoding(const TWaveFormat &f);

// How the samples of the "data" chunk are coded, as far as they can be drawn
// and played: integer PCM of 8, 16, 20, 24 and 32 bits (also in a wider
// container of up to 4 bytes) and floats of 32 and 64 bits.
enum class TSampleCoding { scNone, scPcm, scFloat };
struct TSampleLayout {
    TSampleCoding Coding = TSampleCoding::scNone;
    int Bytes = 0;     // one sample of one channel in the file
    int ValidBits = 0; // bits that carry the sample, at most Bytes * 8
};
TSampleLayout WaveSampleLayout(const TWaveFormat &f);

// How the samples of a playable WAVE file are stored (for a compressed
// format, what it decodes to).
enum class TWaveSampleKind { UInt8, Int16, Int24, Int32, Float32, Float64 };

// How the bytes of the "data" chunk become linear samples.
enum class TWaveScheme {
    wsPcm,        // stored as played, little-endian
    wsSwapped,    // integers or floats stored big-endian
    wsFloat64,    // 64-bit floats, narrowed to 32 bits
    wsFloat64Swapped,
    wsALaw,       // G.711
    wsMuLaw,
    wsImaAdpcm,   // IMA (DVI) ADPCM in blocks, 4 bits a sample
    wsMsAdpcm,    // Microsoft ADPCM in blocks, 4 bits a sample
};

// What decoding a "data" chunk takes and gives. The data is a run of units:
// a frame for uncompressed and G.711 sound, a block for ADPCM. Decoded
// samples are little-endian, of OutKind.
struct TWaveCodec {
    TWaveScheme Scheme = TWaveScheme::wsPcm;
    TWaveSampleKind OutKind = TWaveSampleKind::Int16;
    int OutSampleBytes = 2;
    int InSampleBytes = 2; // uncompressed schemes: one stored sample
    int Channels = 0;
    qint64 UnitBytes = 0;  // stored bytes of one unit
    qint64 UnitFrames = 1; // frames one whole unit decodes to
    // Decoded integer samples at or beyond these are full scale (clipped).
    qint32 ClipLow = 0;
    qint32 ClipHigh = 0;
    QList<QPair<qint16, qint16>> Coefs; // MS ADPCM
    qint64 OutFrameBytes() const { return qint64(OutSampleBytes) * Channels; }
    // Frames that `bytes` of data decode to, a trailing part of a unit included.
    qint64 FramesIn(qint64 bytes) const;
};
// None when the format cannot be decoded.
std::optional<TWaveCodec> WaveCodecFor(const TWaveFormat &f, bool bigEndian);
// Decodes the whole units in `bytes` of data and, when `tail` is set, what
// a trailing part of an ADPCM block still holds. out has room for
// FramesIn(bytes) frames. Returns the frames written.
qint64 WaveDecode(const TWaveCodec &codec, const quint8 *in, qint64 bytes, quint8 *out, bool tail);
// A decoded sample as a fraction of full scale (1.0).
double WaveFullScale(TWaveSampleKind kind);

// What it takes to play one WAVE file: the samples and where the whole
// frames of sound lie in the file.
struct TWavePlayLayout {
    TWaveSampleKind Kind = TWaveSampleKind::Int16;
    int SampleBytes = 2; // bytes of one sample in the file
    int Channels = 0;
    int Rate = 0;
    quint32 ChannelMask = 0; // speaker positions from an extensible header, 0 for the usual order
    qint64 DataOffset = 0;
    // Whole frames only (for ADPCM: whole blocks, and a last part of one),
    // never beyond the end of the file.
    qint64 DataLength = 0;
    TWaveCodec Codec;
    qint64 FrameBytes() const { return qint64(SampleBytes) * Channels; }
};

// Walks the file as the waveform's reader does and takes the same "fmt "
// and "data" chunks (the last of each before the walk ends). Empty for
// anything that is not a RIFF/RIFX/RF64/BW64 WAVE file whose samples the
// waveform draws, with a sample rate and at least one frame of sound. Reads
// only chunk headers, "ds64" and "fmt ".
std::optional<TWavePlayLayout> WavePlayLayout(IRiffSource &source, qint64 fileSize);
