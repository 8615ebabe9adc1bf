#pragma once
// What a WAVE file's "fmt " chunk says, how its samples are laid out, and what
// it takes to play it. The waveform and the player both decide here, so that
// a file that is drawn is also played.

#include "formats/riffwalk.h"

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
// WAVE_FORMAT_EXTENSIBLE: the header goes on with the valid bits, the
// channel mask and a sub-format GUID, 40 bytes in all.
constexpr quint16 cWaveFormatExtensible = 0xFFFE;
constexpr int cWaveFormatExtensibleSize = 40;
// Shorter "fmt " chunks do not hold the fields up to the block alignment.
constexpr qint64 cMinFormatChunk = 14;

struct TWaveFormat {
    TWaveFormatEx Ex;
    // From an extensible header: the bits that carry the sample, and the
    // format tag its sub-format GUID stands for (0 for none or another GUID).
    quint16 ValidBitsPerSample = 0;
    quint32 ChannelMask = 0;
    quint16 SubFormat = 0;
};
// raw holds the first min(size, 40) bytes of the payload; size is the
// chunk's payload size.
TWaveFormat DecodeWaveFormat(const quint8 *raw, qint64 size);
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

// How the samples of a playable WAVE file are stored.
enum class TWaveSampleKind { UInt8, Int16, Int24, Int32, Float32, Float64 };

// What it takes to play one WAVE file: the samples and where the whole
// frames of sound lie in the file.
struct TWavePlayLayout {
    TWaveSampleKind Kind = TWaveSampleKind::Int16;
    int SampleBytes = 2; // bytes of one sample in the file
    int Channels = 0;
    int Rate = 0;
    quint32 ChannelMask = 0; // speaker positions from an extensible header, 0 for the usual order
    qint64 DataOffset = 0;
    qint64 DataLength = 0; // whole frames only, never beyond the end of the file
    qint64 FrameBytes() const { return qint64(SampleBytes) * Channels; }
};

// Walks the file as the waveform's reader does and takes the same "fmt "
// and "data" chunks (the last of each before the walk ends). Empty for
// anything that is not a little-endian RIFF/RF64/BW64 WAVE file whose
// samples the waveform draws, with a sample rate and at least one whole
// frame of sound. Reads only chunk headers, "ds64" and "fmt ".
std::optional<TWavePlayLayout> WavePlayLayout(IRiffSource &source, qint64 fileSize);
