/*
 * Plays WAVE files, or a synthesised beep, through Qt's audio sink in pull mode.
 * ReadWavePlayLayout() turns the headers into a layout, TWaveDataDevice converts samples as the
 * sink asks for them, and TQtSoundService::TImpl holds the one running sink with its source. The
 * end of a sound is noticed both by the sink's state signal and by a polling timer, which meet in
 * StopWhenDone(). Each Stop() raises a generation number, so late signals and waiting PlaySound()
 * calls can tell that their sound is gone. TImpl::Start() relies on Stop() having been called
 * first.
 */
#include "platform/soundqt.h"

#include "platform/nativepath.h"

#include <QAudioDevice>
#include <QAudioSink>
#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMediaDevices>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

constexpr int cMaxChunks = 4096; // a chain of tiny chunks must not keep us reading
constexpr quint16 WAVE_FORMAT_PCM = 0x0001;
constexpr quint16 WAVE_FORMAT_IEEE_FLOAT = 0x0003;
constexpr quint16 WAVE_FORMAT_EXTENSIBLE = 0xFFFE;
// The sub-format GUIDs of the extensible header share everything after their first two bytes.
constexpr uchar cSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                      0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

quint16 Le16(const uchar *p)
{
    return qFromLittleEndian<quint16>(p);
}

quint32 Le32(const uchar *p)
{
    return qFromLittleEndian<quint32>(p);
}

// Reads up to n bytes at pos; fewer only at the end of the file or on error.
qint64 ReadAt(int fd, qint64 pos, void *buffer, qint64 n)
{
    // pread may deliver less than asked, so the loop goes on from where it stopped; a signal only
    // repeats the call. Callers compare the result with n to notice a short read.
    qint64 done = 0;
    while (done < n) {
        const ssize_t r = ::pread(fd, static_cast<char *>(buffer) + done, size_t(n - done), off_t(pos + done));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        done += r;
    }
    return done;
}

// Bytes per sample after conversion. It has to agree with the sample format that
// LayoutFromFormat() sets: 24-bit samples and 64-bit floats both come out as 4 bytes.
int OutputSampleBytes(TWaveSampleKind kind)
{
    switch (kind) {
    case TWaveSampleKind::UInt8:
        return 1;
    case TWaveSampleKind::Int16:
        return 2;
    default:
        return 4;
    }
}

// Checks the first fmtSize bytes of a format chunk and derives the sample kind from them. Only
// those bytes are filled in, so each field is read after the size has been checked. The data
// offset and length are left for the caller to set.
std::optional<TWavePlayLayout> LayoutFromFormat(const uchar *fmt, qint64 fmtSize)
{
    if (fmtSize < 16)
        return std::nullopt;
    quint16 tag = Le16(fmt);
    const int channels = Le16(fmt + 2);
    const quint32 rate = Le32(fmt + 4);
    const int blockAlign = Le16(fmt + 12);
    const int bits = Le16(fmt + 14);
    if (tag == WAVE_FORMAT_EXTENSIBLE) {
        // The extension must hold at least 22 bytes after the 18 bytes that precede it, which
        // makes 40. The real format tag is the first two bytes of the GUID at offset 24, and the
        // other 14 must match the common tail.
        if (fmtSize < 40 || Le16(fmt + 16) < 22 || std::memcmp(fmt + 26, cSubFormatTail, sizeof cSubFormatTail) != 0)
            return std::nullopt;
        tag = Le16(fmt + 24);
    }
    // Rules out the zero divisors used below and a rate that would not fit the int taken by
    // setSampleRate().
    if (channels == 0 || rate == 0 || rate > quint32(std::numeric_limits<int>::max()) || blockAlign == 0 ||
        blockAlign % channels != 0)
        return std::nullopt;
    // The storage size decides the sample kind, not the bit count: 2 channels with a block of 6
    // bytes give 3 bytes per sample, hence Int24. 24 valid bits in a 4-byte container are read as
    // Int32.
    const int container = blockAlign / channels;
    if (bits == 0 || bits > container * 8)
        return std::nullopt;

    TWavePlayLayout layout;
    layout.SourceSampleBytes = container;
    if (tag == WAVE_FORMAT_PCM) {
        static constexpr TWaveSampleKind byContainer[] = {TWaveSampleKind::UInt8, TWaveSampleKind::Int16,
                                                          TWaveSampleKind::Int24, TWaveSampleKind::Int32};
        if (container > 4)
            return std::nullopt;
        layout.Source = byContainer[container - 1];
    } else if (tag == WAVE_FORMAT_IEEE_FLOAT && container == 4) {
        layout.Source = TWaveSampleKind::Float32;
    } else if (tag == WAVE_FORMAT_IEEE_FLOAT && container == 8) {
        layout.Source = TWaveSampleKind::Float64;
    } else {
        return std::nullopt; // compressed or unknown encodings
    }

    layout.Format.setSampleRate(int(rate));
    layout.Format.setChannelCount(channels);
    switch (layout.Source) {
    case TWaveSampleKind::UInt8:
        layout.Format.setSampleFormat(QAudioFormat::UInt8);
        break;
    case TWaveSampleKind::Int16:
        layout.Format.setSampleFormat(QAudioFormat::Int16);
        break;
    // Both share the 32-bit device format, since readData() widens 24-bit samples.
    case TWaveSampleKind::Int24:
    case TWaveSampleKind::Int32:
        layout.Format.setSampleFormat(QAudioFormat::Int32);
        break;
    case TWaveSampleKind::Float32:
    case TWaveSampleKind::Float64:
        layout.Format.setSampleFormat(QAudioFormat::Float);
        break;
    }
    return layout;
}

} // namespace

std::optional<TWavePlayLayout> ReadWavePlayLayout(int fd)
{
    struct stat st;
    // The file size limits the chunk walk and the data length, so it has to be a real one.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    const qint64 fileSize = st.st_size;
    uchar head[12];
    if (ReadAt(fd, 0, head, 12) != 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
        return std::nullopt;

    // The RIFF size is often wrong (truncated or padded files); the real end of the file is the limit.
    uchar fmt[40];
    qint64 fmtSize = -1;
    qint64 dataOffset = -1;
    qint64 dataLength = 0;
    qint64 pos = 12;
    // Goes on until both chunks are found, in either order; the first of each kind counts. The pos
    // + 8 test keeps fileSize - pos from going negative once the header has been skipped.
    for (int i = 0; i < cMaxChunks && pos + 8 <= fileSize && (fmtSize < 0 || dataOffset < 0); ++i) {
        uchar chunk[8];
        if (ReadAt(fd, pos, chunk, 8) != 8)
            break;
        const quint32 size = Le32(chunk + 4);
        pos += 8;
        if (fmtSize < 0 && std::memcmp(chunk, "fmt ", 4) == 0) {
            // A longer format chunk is cut to the 40 bytes that LayoutFromFormat() looks at; a
            // shorter one passes its true size on.
            const qint64 wanted = std::min<qint64>(size, sizeof fmt);
            if (ReadAt(fd, pos, fmt, wanted) != wanted)
                return std::nullopt;
            fmtSize = wanted;
        } else if (dataOffset < 0 && std::memcmp(chunk, "data", 4) == 0) {
            dataOffset = pos;
            dataLength = std::min<qint64>(size, fileSize - pos);
        }
        // Chunks are padded to an even length: a size of 5 moves on by 6. The sum is made in 64
        // bits, so a huge size runs past the end of the file and ends the loop instead of wrapping
        // round.
        pos += qint64(size) + (size & 1);
    }
    if (fmtSize < 0 || dataOffset < 0)
        return std::nullopt;

    std::optional<TWavePlayLayout> layout = LayoutFromFormat(fmt, fmtSize);
    if (!layout)
        return std::nullopt;
    const qint64 frameBytes = qint64(layout->SourceSampleBytes) * layout->Format.channelCount();
    layout->DataOffset = dataOffset;
    // Drops a trailing partial frame: 10 bytes of 16-bit stereo become 8.
    layout->DataLength = dataLength / frameBytes * frameBytes;
    if (layout->DataLength == 0)
        return std::nullopt;
    return layout;
}

TWaveDataDevice::TWaveDataDevice(int fd, const TWavePlayLayout &layout, QObject *parent)
    : QIODevice(parent), FFd(fd), FLayout(layout), FOutSampleBytes(OutputSampleBytes(layout.Source))
{
}

TWaveDataDevice::~TWaveDataDevice()
{
    if (FFd >= 0)
        ::close(FFd);
}

// Counts in output bytes, not file bytes: 600 bytes left of 24-bit stereo are 100 frames, reported
// as 800. TImpl takes zero to mean that the source is drained.
qint64 TWaveDataDevice::bytesAvailable() const
{
    const qint64 frames =
        (FLayout.DataLength - FSourcePos) / (qint64(FLayout.SourceSampleBytes) * FLayout.Format.channelCount());
    return frames * FOutSampleBytes * FLayout.Format.channelCount() + QIODevice::bytesAvailable();
}

// Hands out whole frames only, so channels never get out of step. A maxSize smaller than one
// output frame yields 0.
qint64 TWaveDataDevice::readData(char *data, qint64 maxSize)
{
    const int channels = FLayout.Format.channelCount();
    const qint64 srcFrame = qint64(FLayout.SourceSampleBytes) * channels;
    const qint64 outFrame = qint64(FOutSampleBytes) * channels;
    const qint64 frames = std::min(maxSize / outFrame, (FLayout.DataLength - FSourcePos) / srcFrame);
    if (frames <= 0)
        return 0;

    // When file and device agree on size and byte order, the samples are read straight into the
    // caller's buffer and the conversion loop is skipped.
    const bool direct = FLayout.SourceSampleBytes == FOutSampleBytes && FLayout.Source != TWaveSampleKind::Float64 &&
                        QSysInfo::ByteOrder == QSysInfo::LittleEndian;
    char *src = data;
    if (!direct) {
        if (FScratch.size() < frames * srcFrame)
            FScratch.resize(frames * srcFrame);
        src = FScratch.data();
    }
    // The division discards a frame that was read only in part. FSourcePos moves on by whole
    // frames, so the next read starts on a frame boundary again.
    const qint64 got = ReadAt(FFd, FLayout.DataOffset + FSourcePos, src, frames * srcFrame) / srcFrame;
    if (got <= 0) {
        // The file shrank under us: the sound ends here.
        FSourcePos = FLayout.DataLength;
        return 0;
    }
    FSourcePos += got * srcFrame;
    if (direct)
        return got * outFrame;

    const qint64 samples = got * channels;
    const auto *in = reinterpret_cast<const uchar *>(src);
    for (qint64 i = 0; i < samples; ++i) {
        const uchar *s = in + i * FLayout.SourceSampleBytes;
        char *o = data + i * FOutSampleBytes;
        switch (FLayout.Source) {
        case TWaveSampleKind::UInt8:
            *o = char(*s);
            break;
        case TWaveSampleKind::Int16: {
            const qint16 v = qFromLittleEndian<qint16>(s);
            std::memcpy(o, &v, 2);
            break;
        }
        case TWaveSampleKind::Int24: {
            // The three bytes go to the top of the word, which puts the sign in bit 31 and keeps
            // the loudness: the stored value 1 becomes 256.
            const quint32 v = quint32(s[0]) << 8 | quint32(s[1]) << 16 | quint32(s[2]) << 24;
            std::memcpy(o, &v, 4);
            break;
        }
        case TWaveSampleKind::Int32: {
            const qint32 v = qFromLittleEndian<qint32>(s);
            std::memcpy(o, &v, 4);
            break;
        }
        case TWaveSampleKind::Float32: {
            const float v = qFromLittleEndian<float>(s);
            std::memcpy(o, &v, 4);
            break;
        }
        case TWaveSampleKind::Float64: {
            const float v = float(qFromLittleEndian<double>(s));
            std::memcpy(o, &v, 4);
            break;
        }
        }
    }
    return got * outFrame;
}

struct TQtSoundService::TImpl {
    // Receiver of the timer and sink signals, which lets Stop() cut a sink's connections by naming
    // it.
    QObject Context;
    // The sink reads from the source, so it is declared after it and goes first.
    std::unique_ptr<QIODevice> Source;
    std::unique_ptr<QAudioSink> Sink;
    // Raised by every Stop(). A holder of an older value knows that its sound has ended or been
    // replaced.
    quint64 Generation = 0;
    QTimer Watch{&Context};
    QElapsedTimer Drained; // since the source handed out its last byte
    qint64 TailMs = 0;     // what the sink may still hold once the source is drained

    TImpl()
    {
        Watch.setInterval(50);
        QObject::connect(&Watch, &QTimer::timeout, &Context, [this] { StopWhenDone(); });
    }
    ~TImpl() { Stop(); }

    // An idle sink whose source still has data is only starved for a moment
    // (the event loop was busy) and goes on by itself.
    bool Playing() const
    {
        if (!Sink)
            return false;
        const QAudio::State state = Sink->state();
        if (state == QAudio::StoppedState || state == QAudio::SuspendedState)
            return false;
        // Source is set whenever Sink is, so it needs no check of its own.
        if (Source->bytesAvailable() > 0)
            return true;
        // A stream that never reports the end is given up once its buffer must have played out.
        return state == QAudio::ActiveState && (!Drained.isValid() || Drained.elapsed() < TailMs);
    }

    // Runs on each timer tick and each state change. Drained is started just once per sound, so
    // later calls measure from the first time the source was found empty.
    void StopWhenDone()
    {
        if (Sink && Source->bytesAvailable() == 0 && !Drained.isValid())
            Drained.start();
        if (Sink && !Playing())
            Stop();
    }

    void Stop()
    {
        // A state change already queued is still delivered after the disconnect below; the new
        // number makes its handler ignore it.
        ++Generation;
        Watch.stop();
        if (Sink) {
            QObject::disconnect(Sink.get(), nullptr, &Context, nullptr);
            Sink->stop();
        }
        Sink.reset();
        Source.reset();
    }

    // Takes over the source and starts a sink on it; on failure both are released and the members
    // stay as they were. Call Stop() first: Source is assigned before Sink, so an old sink would
    // be left for a moment with a destroyed source.
    bool Start(std::unique_ptr<QIODevice> source, const QAudioFormat &format)
    {
        const QAudioDevice device = QMediaDevices::defaultAudioOutput();
        if (device.isNull() || !device.isFormatSupported(format) ||
            !source->open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            return false;
        auto sink = std::make_unique<QAudioSink>(device, format);
        const quint64 generation = Generation;
        // Queued, so that the sink is never destroyed inside its own signal.
        QObject::connect(
            sink.get(), &QAudioSink::stateChanged, &Context,
            [this, generation](QAudio::State) {
                if (generation == Generation)
                    StopWhenDone();
            },
            Qt::QueuedConnection);
        sink->start(source.get());
        if (sink->error() != QAudio::NoError || sink->state() != QAudio::ActiveState) {
            sink->stop();
            return false;
        }
        // durationForBytes() gives microseconds, hence the division. A buffer of 17640 bytes at
        // 44100 Hz, 16-bit stereo lasts 100 ms, so TailMs becomes 2100 with the two seconds of
        // margin. The cap keeps the size within qint32.
        TailMs = format.durationForBytes(qint32(std::min<qsizetype>(sink->bufferSize(), 1 << 30))) / 1000 + 2000;
        Drained.invalidate();
        Source = std::move(source);
        Sink = std::move(sink);
        Watch.start();
        return true;
    }

    bool StartFile(const QString &nativePath)
    {
        const int fd = OpenNativeReadOnly(nativePath);
        if (fd < 0)
            return false;
        const std::optional<TWavePlayLayout> layout = ReadWavePlayLayout(fd);
        if (!layout) {
            ::close(fd);
            return false;
        }
        // From here the device owns fd and closes it in its destructor, also when Start() fails.
        return Start(std::make_unique<TWaveDataDevice>(fd, *layout), layout->Format);
    }

    // The stand-in for a sound that cannot be played: a short, soft beep.
    bool StartBeep()
    {
        constexpr int rate = 22050;
        // 150 ms, which comes to 3307 samples in integer arithmetic.
        constexpr int samples = rate * 15 / 100;
        QByteArray pcm(samples * 2, Qt::Uninitialized);
        for (int i = 0; i < samples; ++i) {
            // Ramps the volume over the first and last 200 samples, about 9 ms, as a hard edge
            // would click. At i = 100 the factor is 0.5, for a peak of 4000.
            const double fade = std::min({1.0, i / 200.0, (samples - i) / 200.0});
            const auto v = qint16(std::lround(8000.0 * fade * std::sin(2 * M_PI * 880.0 * i / rate)));
            std::memcpy(pcm.data() + 2 * i, &v, 2);
        }
        auto buffer = std::make_unique<QBuffer>();
        buffer->setData(pcm);
        QAudioFormat format;
        format.setSampleRate(rate);
        format.setChannelCount(1);
        format.setSampleFormat(QAudioFormat::Int16);
        return Start(std::move(buffer), format);
    }
};

TQtSoundService::TQtSoundService() : d(std::make_unique<TImpl>()) {}
TQtSoundService::~TQtSoundService() = default;

int TQtSoundService::OutputDeviceCount() const
{
    return int(QMediaDevices::audioOutputs().size());
}

bool TQtSoundService::PlaySound(const QString &nativePath, unsigned flags)
{
    // An empty path just stops the current sound, whatever the flags say.
    if (nativePath.isEmpty()) {
        d->Stop();
        return true;
    }
    // Tested before Stop(), so a refused call leaves the running sound alone.
    if ((flags & SND_NOSTOP) && IsPlaying())
        return false;
    d->Stop();
    bool started = d->StartFile(nativePath);
    if (!started && !(flags & SND_NODEFAULT))
        started = d->StartBeep();
    if (started && !(flags & SND_ASYNC)) {
        QEventLoop loop;
        QTimer poll;
        // Taken after the start, because the Stop() above has changed the number. Events handled
        // in the loop may stop the sound or start another; the number then differs and the wait
        // ends, even though IsPlaying() may be true for the new sound.
        const quint64 generation = d->Generation;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (generation != d->Generation || !IsPlaying())
                loop.quit();
        });
        poll.start(20);
        loop.exec();
    }
    return started;
}

bool TQtSoundService::IsPlaying() const
{
    return d->Playing();
}

void TQtSoundService::Stop()
{
    d->Stop();
}
