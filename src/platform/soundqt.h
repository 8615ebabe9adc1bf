#pragma once
#include "platform/sound.h"

#include <QAudioFormat>
#include <QIODevice>

#include <memory>
#include <optional>

// How the samples of a WAVE file are stored.
enum class TWaveSampleKind { UInt8, Int16, Int24, Int32, Float32, Float64 };

// What it takes to stream one WAVE file to the audio device: the device format
// and where the whole frames of sound lie in the file.
struct TWavePlayLayout {
    QAudioFormat Format; // what the device receives
    TWaveSampleKind Source = TWaveSampleKind::Int16;
    int SourceSampleBytes = 2; // bytes of one sample in the file
    qint64 DataOffset = 0;
    qint64 DataLength = 0; // whole frames only, never beyond the end of the file
};

// Walks the RIFF chunks of an open file. Empty for anything that is not a
// little-endian RIFF/WAVE file with integer PCM of 8 to 32 bits or IEEE float
// samples and at least one whole frame of sound. Reads only the chunk headers
// and the format chunk; sizes in the file are never trusted.
std::optional<TWavePlayLayout> ReadWavePlayLayout(int fd);

// Streams the sound data of a WAVE file as the device format of its layout:
// 24-bit samples are widened to 32 bits, 64-bit floats narrowed to 32. Owns
// the file descriptor.
class TWaveDataDevice : public QIODevice
{
    Q_OBJECT
public:
    TWaveDataDevice(int fd, const TWavePlayLayout &layout, QObject *parent = nullptr);
    ~TWaveDataDevice() override;
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    int FFd;
    TWavePlayLayout FLayout;
    qint64 FSourcePos = 0; // relative to the start of the data
    int FOutSampleBytes;
    QByteArray FScratch;
};

// Plays WAVE files through Qt Multimedia's audio sink on the default output.
// One sound at a time; a new sound replaces the one that plays. The sink is
// fed from the user-interface thread's event loop, so an asynchronous sound
// only advances while events are processed.
//
// Flags: SND_ASYNC returns as soon as the sound has started, without it the
// call waits (processing events) until the sound has ended. SND_NOSTOP fails
// while a sound plays. Without SND_NODEFAULT a file that cannot be played is
// replaced by a short beep (and the call reports success when the beep
// starts). The device is never waited for, so every call behaves as with
// SND_NOWAIT.
class TQtSoundService : public ISoundService
{
public:
    TQtSoundService();
    ~TQtSoundService() override;
    int OutputDeviceCount() const override;
    bool PlaySound(const QString &nativePath, unsigned flags) override;
    bool IsPlaying() const override;
    void Stop() override;

private:
    struct TImpl;
    std::unique_ptr<TImpl> d;
};
