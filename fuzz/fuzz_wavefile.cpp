// libFuzzer target for the WAVE reader and the waveform geometry: every input
// is written to a scratch file and read the way the panel reads a file, with
// one reader record reused across inputs as the panel reuses its own.

#include "platform/dialogs.h"
#include "platform/nativepath.h"
#include "readers/wavedraw.h"
#include "readers/wavefile.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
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
    return 0;
}
