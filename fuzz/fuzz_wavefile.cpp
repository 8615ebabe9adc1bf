// libFuzzer target for the WAVE reader and the waveform geometry: every input
// is written to a scratch file and read the way the panel reads a file, with
// one reader record reused across inputs as the panel reuses its own.

#include "formats/loudness.h"
#include "formats/wavemarkers.h"
#include "formats/waveoverview.h"
#include "platform/dialogs.h"
#include "platform/nativepath.h"
#include "readers/wavedraw.h"
#include "readers/wavefile.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

namespace
{

class TSilentDialogs : public IDialogs
{
public:
    using IDialogs::MessageDlg;
    int MessageDlg(const QString &, const QString &text, TMsgDlgType, TMsgDlgButtons) override
    {
        // Every box must have something to say.
        if (text.isEmpty())
            __builtin_trap();
        return mrOk;
    }
};

void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

QByteArray gScratchDir;

QString ScratchFile()
{
    static const QString path = [] {
        char pattern[] = "/tmp/norvane-fuzz-wave-XXXXXX";
        if (!::mkdtemp(pattern))
            std::abort();
        gScratchDir = pattern;
        std::atexit([] {
            ::unlink(QByteArray(gScratchDir + "/input.wav").constData());
            ::rmdir(gScratchDir.constData());
        });
        return DecodeNativeName(QByteArray(gScratchDir + "/input.wav"));
    }();
    return path;
}

void WriteAll(const QString &path, const uint8_t *data, size_t size)
{
    const int fd = ::open(EncodeNativeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Check(fd >= 0);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        Check(n > 0);
        done += size_t(n);
    }
    ::close(fd);
}

// The input itself as the chunk walk's source, as the player and the
// overview read a file.
class TBytesSource final : public IRiffSource
{
public:
    TBytesSource(const uint8_t *data, size_t size) : FData(data), FSize(qint64(size)) {}
    const quint8 *PeekAt(qint64 pos, qint64 count) override
    {
        return pos >= 0 && count >= 0 && pos <= FSize - count ? FData + pos : nullptr;
    }
    qint64 BufferedFrom(qint64 pos) const override { return FSize - pos; }

private:
    const uint8_t *FData;
    qint64 FSize;
};

// Decodes every sample the player and the overview would, in uneven blocks,
// and checks that the decoders write no more than they promise.
void DecodeAll(const uint8_t *data, size_t size)
{
    TBytesSource source(data, size);
    const std::optional<TWavePlayLayout> layout = WavePlayLayout(source, qint64(size));
    if (!layout)
        return;
    const TWaveCodec &codec = layout->Codec;
    Check(codec.UnitBytes > 0 && codec.UnitFrames > 0 && codec.Channels > 0);
    Check(layout->DataOffset + layout->DataLength <= qint64(size));
    TWaveOverview overview(codec, codec.FramesIn(layout->DataLength));
    // The loudness, measured as its worker does, where the rate allows.
    TLoudnessMeter meter;
    if (layout->Rate >= TLoudnessMeter::cMinRate)
        meter = TLoudnessMeter(layout->Rate, codec.Channels, layout->ChannelMask);
    const qint64 block = std::max<qint64>(1, 4096 / codec.UnitBytes) * codec.UnitBytes;
    std::vector<quint8> out;
    for (qint64 at = 0; at < layout->DataLength; at += block) {
        const qint64 bytes = std::min(block, layout->DataLength - at);
        const bool tail = at + bytes == layout->DataLength;
        const qint64 room = codec.FramesIn(bytes) * codec.OutFrameBytes();
        out.assign(size_t(room) + 16, 0xA5);
        const qint64 frames = WaveDecode(codec, data + layout->DataOffset + at, bytes, out.data(), tail);
        Check(frames * codec.OutFrameBytes() <= room);
        for (size_t i = size_t(room); i < out.size(); ++i)
            Check(out[i] == 0xA5);
        overview.Add(out.data(), frames);
        meter.Add(out.data(), frames, codec.OutKind);
    }
    for (int c = 0; c < overview.Channels(); ++c) {
        Check(std::isfinite(overview.Peak(c)));
        for (const TWaveOverview::TColumn &col : overview.Columns(c, 97, overview.Frames()))
            Check(!col.Valid || (col.Min <= col.Max && std::isfinite(col.Rms)));
    }
    (void)WaveOverviewSummary(overview, 1.0);
    // Loudness of any sound: figures that are numbers (minus infinity for
    // nothing to measure), never NaN, in texts and out.
    const TLoudnessFigures loudness = meter.Figures();
    Check(!std::isnan(loudness.Integrated) && std::isfinite(loudness.Range) && std::isfinite(loudness.TruePeak));
    Check(loudness.LeadingSilence <= loudness.Frames && loudness.TrailingSilence <= loudness.Frames);
    Check(!LoudnessSummary(loudness).contains(QStringLiteral("nan"), Qt::CaseInsensitive));
    (void)LoudnessDetails(loudness, layout->Rate);
}

// Markers inside the sound (when its length is known), no more than the
// cap, and texts for each.
void CheckMarkers(const TWaveMarkers &markers, int rate, qint64 frames)
{
    Check(markers.Markers.size() <= TWaveMarkerParser::cMaxMarkers);
    qint64 before = 0;
    for (const TWaveMarker &m : markers.Markers) {
        Check(m.Start >= before && m.Length >= 0);
        Check(frames < 0 || m.Start + m.Length <= frames);
        Check(m.Label.size() <= TWaveMarkerParser::cMaxText && m.Note.size() <= TWaveMarkerParser::cMaxText);
        Check(!WaveMarkerText(m, rate).isEmpty());
        before = m.Start;
    }
    (void)WaveBextLines(markers.Bext, rate);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static TSilentDialogs dialogs;
    static RWave wave;
    static const bool ready = [] {
        wave.Dialogs = &dialogs;
        return InitWaveFile(wave) == 0;
    }();
    Check(ready);

    const QString path = ScratchFile();
    WriteAll(path, data, size);
    wave.FullFileName = path;
    const int result = ReadWaveFile(wave);
    Check(result >= -1);
    Check(!wave.F.IsOpen());
    Check(wave.FileSize == qint64(size));

    // Nothing kept in memory beyond what the file holds, and no more chunks
    // than the cap; every node names a place inside the file.
    qint64 stored = 0;
    quint32 nodes = 0;
    for (TChunk *c = FirstpChunk(wave.pChunks); c; c = c->pNext, ++nodes) {
        stored += c->MemSize;
        Check(c->FileOffset >= 12 && c->Size > 0 && c->FileOffset + c->Size <= wave.FileSize);
        Check(c->MemSize <= c->Size && (c->MemSize == 0) == !c->pMem);
    }
    Check(stored <= wave.FileSize);
    Check(nodes == wave.NumChunks);
    Check(nodes <= cMaxKeptChunks);
    Check(wave.ChunkStrList && wave.ChunkStrList->size() == qsizetype(nodes));
    Check(wave.DataBlockSize >= 0 && wave.DataBlockSize <= wave.FileSize);
    if (wave.DataBlockSize > 0)
        Check(wave.DataBlockOffset + wave.DataBlockSize <= wave.FileSize);
    (void)PBextChunk(wave.pChunks);
    CheckMarkers(WaveMarkersOf(wave), int(wave.Hdr.nSamplesPerSec), -1);
    // The whole input as each kind of marker chunk, for the parser alone.
    const qint64 frames = qint64(size) % 100000;
    TWaveMarkerParser parser(frames);
    for (const quint32 type : {FourCC("cue "), FourCC("LIST"), FourCC("smpl"), FourCC("bext")})
        parser.Add(type, QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size)));
    CheckMarkers(parser.Result(), 48000, frames);

    for (const int width : {1, 300, 5000}) {
        const QTransform map = WaveMapping(wave.Hdr, QRect(0, 0, width, 200));
        Check(std::isfinite(map.m22()) && std::isfinite(map.dy()) && map.m22() < 0);
        for (const bool stereo : {false, true}) {
            for (const TWaveTrace &t : WaveTraces(wave, width, stereo)) {
                Check(t.Points.size() <= qsizetype(WAVEBUFFERSIZE));
                for (const QPoint &p : t.Points)
                    Check(p.y() >= -SIZE16 && p.y() <= SIZE16);
            }
        }
    }
    // Extensible, float and RF64 headers: a layout that can be drawn has a
    // sample size the traces can read.
    const TSampleLayout layout = WaveSampleLayout(wave);
    Check(layout.Coding == TSampleCoding::scNone ||
          (layout.Bytes >= 1 && layout.Bytes <= 8 && layout.ValidBits >= 1 && layout.ValidBits <= layout.Bytes * 8));
    Check(!wave.Rf64 || wave.DataBlockSize <= wave.FileSize);
    (void)WaveStateText(wave);
    Check(wave.DecodedBytes <= wave.WaveBufSize);
    DecodeAll(data, size);
    return 0;
}
