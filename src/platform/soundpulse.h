#pragma once
#include "formats/waveformat.h"
#include "platform/fileio.h"
#include "platform/sound.h"

#include <QByteArray>

#include <memory>
#include <optional>

// Sound samples as the sound server takes them, a few at a time.
class TPcmFeed
{
public:
    virtual ~TPcmFeed() = default;
    // Whole frames, at most maxBytes; 0 once the sound is over.
    virtual qint64 Read(char *out, qint64 maxBytes) = 0;
    virtual qint64 FrameBytes() const = 0;
};

// The layout of the WAVE file open on fd (a regular file), from the same
// chunk walk as the waveform's; empty when there is nothing to play.
std::optional<TWavePlayLayout> ReadWavePlayLayout(int fd);

// The samples of a WAVE file as the sound server takes them: as stored,
// except that big-endian samples are turned round, 64-bit floats narrowed to
// 32 bits, and G.711 and ADPCM decoded to 16 bits.
class TWavePcmReader : public TPcmFeed
{
public:
    TWavePcmReader(TUniqueFd fd, const TWavePlayLayout &layout);
    // None when the file cannot be opened or holds nothing to play.
    static std::unique_ptr<TWavePcmReader> Open(const QString &nativePath);

    const TWavePlayLayout &Layout() const { return FLayout; }
    int OutputSampleBytes() const { return FOutSampleBytes; }
    qint64 FrameBytes() const override { return qint64(FOutSampleBytes) * FLayout.Channels; }
    // What is left to read, in output bytes.
    qint64 BytesLeft() const;
    // A file that shrinks while it is read ends the sound at its new end.
    qint64 Read(char *out, qint64 maxBytes) override;

private:
    TUniqueFd FFd;
    TWavePlayLayout FLayout;
    qint64 FSourcePos = 0; // relative to the start of the data
    int FOutSampleBytes;
    QByteArray FScratch;
    QByteArray FPending; // decoded, not yet handed out
    qint64 FPendingPos = 0;
};

// Plays WAVE files through the PulseAudio server (or PipeWire's pulse
// server) on its default sink. One sound at a time; a new sound replaces the
// one that plays. The samples are fed from the client library's own thread,
// so a sound plays on whatever the user-interface thread does.
//
// Flags: SND_ASYNC returns as soon as the server has accepted the stream,
// without it the call waits until the sound has ended. SND_NOSTOP fails
// while a sound plays. Without SND_NODEFAULT a file that cannot be played is
// replaced by a short beep (and the call reports success when the beep
// starts). The server is never waited for beyond a few seconds, so every
// call behaves as with SND_NOWAIT. No server is ever started on demand.
class TPulseSoundService : public ISoundService
{
public:
    TPulseSoundService();
    ~TPulseSoundService() override;
    TPulseSoundService(const TPulseSoundService &) = delete;
    TPulseSoundService &operator=(const TPulseSoundService &) = delete;
    // The server's sinks; 0 without a server.
    int OutputDeviceCount() const override;
    bool PlaySound(const QString &nativePath, unsigned flags) override;
    bool IsPlaying() const override;
    void Stop() override;

    struct TImpl;

private:
    std::unique_ptr<TImpl> d;
};
