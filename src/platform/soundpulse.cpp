/*
 * Plays wave files and a fallback beep through a PulseAudio server, decoding them piece by piece
 * as the server asks for more. PlaySound opens a TWavePcmReader on the file and hands it to
 * TImpl::Start, which connects if need be and creates a stream; from then on TPlayback::OnWrite
 * pulls frames from the feed on the client library's thread. The main loop's lock guards the
 * connection and the current playback, so the public methods take it before touching either.
 * Waiting on the loop releases that lock, which lets the callbacks set their flags and signal.
 */
#include "platform/soundpulse.h"

#include <QtEndian>

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace
{

// ---- reading the file -----------------------------------------------------

// Positioned reads of a file for the chunk walk, one block at a time, so
// that a file of many small chunks costs few system calls.
class TFdRiffSource final : public IRiffSource
{
public:
    explicit TFdRiffSource(int fd) : FFd(fd) {}
    // The pointer is good only until a later call misses the block, because a refill overwrites
    // it. A refill starts at pos itself: 8 bytes asked for at 100000 load up to 65536 bytes from
    // there, so small chunks that follow need no further read.
    const quint8 *PeekAt(qint64 pos, qint64 count) override
    {
        if (pos >= FStart && pos + count <= FStart + FLen)
            return FBuf.get() + (pos - FStart);
        if (pos < 0 || count < 0 || count > cBlock)
            return nullptr;
        if (!FBuf)
            FBuf = std::make_unique<quint8[]>(cBlock);
        const qint64 n = ReadFullyAt(FFd, pos, FBuf.get(), cBlock);
        FStart = pos;
        // A failed read counts as an empty block. The buffer may have been overwritten by then, so
        // its former range must not be served again.
        FLen = std::max<qint64>(n, 0);
        return FLen >= count ? FBuf.get() : nullptr;
    }
    // Goes negative for a position past the block. With FStart 1000 and FLen 65536, position 1100
    // gives 65436.
    qint64 BufferedFrom(qint64 pos) const override { return FStart + FLen - pos; }
    qint64 NextDataAt(qint64 pos) override
    {
        // A negative result becomes pos itself, so the walk goes on from where it is and skips
        // nothing.
        const qint64 data = ::NextDataAt(FFd, pos);
        return data < 0 ? pos : data;
    }

private:
    static constexpr qint64 cBlock = 64 * 1024;
    int FFd;
    std::unique_ptr<quint8[]> FBuf;
    qint64 FStart = 0;
    qint64 FLen = 0;
};

// The server has no 64-bit float format, so both float kinds are announced as 32-bit and the feed
// has to deliver that width. A value outside the enumerators ends as PA_SAMPLE_INVALID, which
// Start refuses.
pa_sample_format_t ServerFormat(TWaveSampleKind kind)
{
    switch (kind) {
    case TWaveSampleKind::UInt8:
        return PA_SAMPLE_U8;
    case TWaveSampleKind::Int16:
        return PA_SAMPLE_S16LE;
    case TWaveSampleKind::Int24:
        return PA_SAMPLE_S24LE;
    case TWaveSampleKind::Int32:
        return PA_SAMPLE_S32LE;
    case TWaveSampleKind::Float32:
    case TWaveSampleKind::Float64:
        return PA_SAMPLE_FLOAT32LE;
    }
    return PA_SAMPLE_INVALID;
}

// The stand-in for a sound that cannot be played: a short, soft beep.
class TBeepFeed final : public TPcmFeed
{
public:
    static constexpr int cRate = 22050;
    TBeepFeed()
    {
        // 22050 * 15 / 100 gives 3307 samples, 0.15 seconds. The fade rises over the first 200
        // samples (about 9 ms) and falls over the last 200, so that the beep starts and ends
        // without a click; at i = 100 the amplitude is 4000 of 8000.
        constexpr int samples = cRate * 15 / 100;
        FPcm.resize(samples * 2);
        for (int i = 0; i < samples; ++i) {
            const double fade = std::min({1.0, i / 200.0, (samples - i) / 200.0});
            const auto v = qint16(std::lround(8000.0 * fade * std::sin(2 * M_PI * 880.0 * i / cRate)));
            qToLittleEndian(v, FPcm.data() + 2 * i);
        }
    }
    qint64 Read(char *out, qint64 maxBytes) override
    {
        // Rounds down to whole 16-bit samples: 7 bytes of room take 6. At the end n is 0, which
        // OnWrite takes as the end of the sound.
        const qint64 n = std::min(maxBytes / 2 * 2, FPcm.size() - FPos);
        std::memcpy(out, FPcm.constData() + FPos, size_t(n));
        FPos += n;
        return n;
    }
    qint64 FrameBytes() const override { return 2; }

private:
    QByteArray FPcm;
    qint64 FPos = 0;
};

} // namespace

std::optional<TWavePlayLayout> ReadWavePlayLayout(int fd)
{
    TFileInfo info;
    if (!StatFd(fd, info) || info.Kind != TFileKind::Regular)
        return std::nullopt;
    TFdRiffSource source(fd);
    return WavePlayLayout(source, info.Size);
}

TWavePcmReader::TWavePcmReader(TUniqueFd fd, const TWavePlayLayout &layout)
    : FFd(std::move(fd)), FLayout(layout), FOutSampleBytes(layout.Codec.OutSampleBytes)
{
}

// The layout and all later reads use the one descriptor opened here, so a file put at the same
// path meanwhile cannot mix its samples with this layout.
std::unique_ptr<TWavePcmReader> TWavePcmReader::Open(const QString &nativePath)
{
    TUniqueFd fd = OpenRegularReadOnly(nativePath);
    if (!fd)
        return nullptr;
    const std::optional<TWavePlayLayout> layout = ReadWavePlayLayout(fd.Get());
    if (!layout)
        return nullptr;
    return std::make_unique<TWavePcmReader>(std::move(fd), *layout);
}

// What is still undecoded counts in output frames, since stored and decoded sizes differ for a
// compressed codec; decoded bytes not yet handed out are added.
qint64 TWavePcmReader::BytesLeft() const
{
    return FLayout.Codec.FramesIn(FLayout.DataLength - FSourcePos) * FrameBytes() + (FPending.size() - FPendingPos);
}

// Hands out whole frames only, and fewer than fit only when the sound ends. The loop alternates
// between emptying FPending and decoding the next units into it; frames left over there wait for
// the next call, because a unit is decoded as a whole.
qint64 TWavePcmReader::Read(char *out, qint64 maxBytes)
{
    const TWaveCodec &codec = FLayout.Codec;
    const qint64 outFrame = FrameBytes();
    qint64 written = 0;
    while (maxBytes - written >= outFrame) {
        if (FPendingPos < FPending.size()) {
            const qint64 n = std::min(FPending.size() - FPendingPos, (maxBytes - written) / outFrame * outFrame);
            std::memcpy(out + written, FPending.constData() + FPendingPos, size_t(n));
            FPendingPos += n;
            written += n;
            continue;
        }
        const qint64 left = FLayout.DataLength - FSourcePos;
        if (left <= 0)
            break;
        // Only as many units as the frames asked for: a file that shrinks
        // ends the sound at its new end.
        const qint64 frames = (maxBytes - written) / outFrame;
        // Rounds up to whole units: 1000 frames at 505 frames per unit ask for 2 units, and up to
        // 10 frames stay pending. One read is capped at about 1 MiB, but takes at least one unit
        // even when that unit is larger.
        const qint64 units = std::clamp<qint64>((frames + codec.UnitFrames - 1) / codec.UnitFrames, 1,
                                                std::max<qint64>(1, (qint64(1) << 20) / codec.UnitBytes));
        const qint64 want = std::min(left, units * codec.UnitBytes);
        if (FScratch.size() < want)
            FScratch.resize(want);
        const qint64 got = ReadFullyAt(FFd.Get(), FLayout.DataOffset + FSourcePos, FScratch.data(), want);
        // The last part of an ADPCM block at the end of the data still plays.
        const bool tail = got == left;
        // A short read keeps only whole units: 10 bytes at 4 per unit use 8, and the other 2 are
        // read again in the next round.
        const qint64 use = tail ? got : std::max<qint64>(got, 0) / codec.UnitBytes * codec.UnitBytes;
        // With FSourcePos moved to the end, later calls stop before they try the file again.
        if (use <= 0 || codec.FramesIn(use) == 0) {
            // The file shrank under us (or cannot be read any more): the sound ends here.
            FSourcePos = FLayout.DataLength;
            break;
        }
        FPending.resize(codec.FramesIn(use) * outFrame);
        const qint64 decoded = WaveDecode(codec, reinterpret_cast<const quint8 *>(FScratch.constData()), use,
                                          reinterpret_cast<quint8 *>(FPending.data()), tail);
        // FPending was sized for the most frames these bytes can hold; it is cut to what the
        // decoder delivered, so no undecoded bytes are played.
        FPending.resize(decoded * outFrame);
        FPendingPos = 0;
        FSourcePos += use;
    }
    return written;
}

// ---- the sound server -----------------------------------------------------

namespace
{
// No call waits longer for the server than this: a server that hangs must not
// hang the program.
constexpr int cServerWaitMs = 5000;
constexpr int cBufferMs = 250;
} // namespace

// One sound on its way to the server. Its callbacks run on the client
// library's thread, with the main loop locked.
struct TPlayback {
    pa_threaded_mainloop *Loop = nullptr;
    pa_stream *Stream = nullptr;
    std::unique_ptr<TPcmFeed> Feed;
    // Set once the feed has run dry; from then on it also keeps OnWrite from writing more.
    pa_operation *Drain = nullptr;
    bool Ready = false;
    // Set when the sound has played out and also when the stream fails, so that a synchronous
    // PlaySound does not wait on a lost server.
    bool Finished = false;

    static void OnState(pa_stream *s, void *userdata)
    {
        auto *p = static_cast<TPlayback *>(userdata);
        switch (pa_stream_get_state(s)) {
        case PA_STREAM_READY:
            p->Ready = true;
            break;
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED:
            p->Finished = true;
            break;
        default:
            break;
        }
        pa_threaded_mainloop_signal(p->Loop, 0);
    }

    // Called when the server has room for nbytes. The library may offer a smaller buffer than
    // asked for, hence the loop. The feed, and with it the file, is read here with the main loop
    // locked.
    static void OnWrite(pa_stream *s, size_t nbytes, void *userdata)
    {
        auto *p = static_cast<TPlayback *>(userdata);
        if (p->Drain || p->Finished)
            return;
        const qint64 frame = p->Feed->FrameBytes();
        while (nbytes >= size_t(frame)) {
            void *buffer = nullptr;
            size_t size = nbytes;
            if (pa_stream_begin_write(s, &buffer, &size) < 0 || !buffer || size < size_t(frame))
                return;
            const qint64 n = p->Feed->Read(static_cast<char *>(buffer), qint64(size));
            if (n <= 0) {
                // The buffer from pa_stream_begin_write has to be given back, as nothing is
                // written into it.
                pa_stream_cancel_write(s);
                // Everything is with the server: the sound ends once it has played.
                p->Drain = pa_stream_drain(s, &TPlayback::OnDrained, p);
                return;
            }
            if (pa_stream_write(s, buffer, size_t(n), nullptr, 0, PA_SEEK_RELATIVE) < 0)
                return;
            nbytes -= std::min(nbytes, size_t(n));
        }
    }

    // The callbacks are removed before the disconnect, whose state change would otherwise call
    // OnState. The stream object and the drain operation stay referenced until ~TPlayback releases
    // them.
    static void OnDrained(pa_stream *s, int, void *userdata)
    {
        auto *p = static_cast<TPlayback *>(userdata);
        p->Finished = true;
        // Played to its end, the sound lets go of its stream on the server.
        pa_stream_set_state_callback(s, nullptr, nullptr);
        pa_stream_set_write_callback(s, nullptr, nullptr);
        pa_stream_disconnect(s);
        pa_threaded_mainloop_signal(p->Loop, 0);
    }

    // With the main loop locked.
    ~TPlayback()
    {
        // The operation and the stream callbacks hold a bare pointer to this object, so they are
        // detached before it goes.
        if (Drain) {
            pa_operation_cancel(Drain);
            pa_operation_unref(Drain);
        }
        if (Stream) {
            pa_stream_set_state_callback(Stream, nullptr, nullptr);
            pa_stream_set_write_callback(Stream, nullptr, nullptr);
            // A stream that OnDrained has disconnected, or that failed, is no longer good and is
            // only unreferenced.
            if (PA_STREAM_IS_GOOD(pa_stream_get_state(Stream)))
                pa_stream_disconnect(Stream);
            pa_stream_unref(Stream);
        }
    }
};

struct TPulseSoundService::TImpl {
    pa_threaded_mainloop *Loop = nullptr;
    pa_context *Context = nullptr;
    std::unique_ptr<TPlayback> Play;

    // Holds the main loop locked for one call.
    class TLock
    {
    public:
        explicit TLock(pa_threaded_mainloop *loop) : FLoop(loop)
        {
            if (FLoop)
                pa_threaded_mainloop_lock(FLoop);
        }
        ~TLock()
        {
            if (FLoop)
                pa_threaded_mainloop_unlock(FLoop);
        }
        TLock(const TLock &) = delete;
        TLock &operator=(const TLock &) = delete;

    private:
        pa_threaded_mainloop *FLoop;
    };

    // When the loop cannot be made or started, Loop stays null: TLock then does nothing and
    // Connect fails, so no sound starts.
    TImpl()
    {
        Loop = pa_threaded_mainloop_new();
        if (Loop && pa_threaded_mainloop_start(Loop) < 0) {
            pa_threaded_mainloop_free(Loop);
            Loop = nullptr;
        }
    }

    ~TImpl()
    {
        if (!Loop)
            return;
        {
            // The stream goes before its context, both under the lock. The lock must be released
            // before pa_threaded_mainloop_stop, which waits for the loop's thread and would
            // deadlock while that thread waits for the lock.
            TLock lock(Loop);
            Play.reset();
            DropContext();
        }
        pa_threaded_mainloop_stop(Loop);
        pa_threaded_mainloop_free(Loop);
    }

    static void Signal(pa_context *, void *userdata)
    {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(userdata), 0);
    }

    static void OnTimeout(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *userdata)
    {
        auto *expired = static_cast<std::pair<pa_threaded_mainloop *, bool> *>(userdata);
        expired->second = true;
        pa_threaded_mainloop_signal(expired->first, 0);
    }

    // Waits, with the main loop locked, until done() holds; false when the
    // server has not got there within cServerWaitMs.
    template <class TDone> bool WaitFor(TDone done)
    {
        if (done())
            return true;
        std::pair<pa_threaded_mainloop *, bool> expired{Loop, false};
        pa_mainloop_api *api = pa_threaded_mainloop_get_api(Loop);
        struct timeval when;
        pa_timeval_add(pa_gettimeofday(&when), pa_usec_t(cServerWaitMs) * PA_USEC_PER_MSEC);
        pa_time_event *timer = api->time_new(api, &when, &TImpl::OnTimeout, &expired);
        // Other events signal the loop too, so the condition is checked again after every wake-up.
        // The wait releases the lock meanwhile; it must not run on the loop's own thread.
        while (!done() && !expired.second)
            pa_threaded_mainloop_wait(Loop);
        // The timer points at expired on this stack frame and has to be gone before the return.
        api->time_free(timer);
        return done();
    }

    void DropContext()
    {
        if (!Context)
            return;
        pa_context_set_state_callback(Context, nullptr, nullptr);
        pa_context_disconnect(Context);
        pa_context_unref(Context);
        Context = nullptr;
    }

    // A connection to the server, made again when the last one broke.
    bool Connect()
    {
        if (!Loop)
            return false;
        if (Context && pa_context_get_state(Context) == PA_CONTEXT_READY)
            return true;
        // The old playback's stream belongs to the broken context, so it is released first.
        Play.reset();
        DropContext();
        pa_proplist *props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Norvane");
        pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "io.github.norvane.Norvane");
        Context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(Loop), "Norvane", props);
        pa_proplist_free(props);
        if (!Context)
            return false;
        pa_context_set_state_callback(Context, &TImpl::Signal, Loop);
        if (pa_context_connect(Context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            DropContext();
            return false;
        }
        // A refused connection ends the wait early instead of using up the five seconds; the state
        // is therefore asked again below.
        const bool ready = WaitFor([this] {
            const pa_context_state_t state = pa_context_get_state(Context);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        });
        if (!ready || pa_context_get_state(Context) != PA_CONTEXT_READY) {
            DropContext();
            return false;
        }
        return true;
    }

    // A finished playback stays in Play until the next start or stop, so the pointer alone does
    // not mean sound.
    bool Playing() const { return Play && !Play->Finished; }

    // Play is set only once the stream is ready. On an earlier failure the local playback goes out
    // of scope and takes its stream with it, still under the caller's lock.
    bool Start(std::unique_ptr<TPcmFeed> feed, pa_sample_spec format, pa_channel_map map)
    {
        if (!pa_sample_spec_valid(&format) || !Connect())
            return false;
        auto play = std::make_unique<TPlayback>();
        play->Loop = Loop;
        play->Feed = std::move(feed);
        play->Stream = pa_stream_new(Context, "Norvane", &format, &map);
        if (!play->Stream)
            return false;
        pa_stream_set_state_callback(play->Stream, &TPlayback::OnState, play.get());
        pa_stream_set_write_callback(play->Stream, &TPlayback::OnWrite, play.get());
        // A short buffer on the server: the sound is read from the file as it
        // plays, a stop is heard at once, and the end is only waited for once
        // the last quarter second is with the server (a stream moved to
        // another sink while it drains would end early).
        pa_buffer_attr attr;
        attr.maxlength = quint32(-1);
        // For 44100 Hz 16-bit stereo this is 44100 bytes, a quarter of the 176400 that one second
        // takes. The fields set to quint32(-1) are left to the server.
        attr.tlength = quint32(pa_usec_to_bytes(cBufferMs * PA_USEC_PER_MSEC, &format));
        attr.prebuf = quint32(-1);
        attr.minreq = quint32(-1);
        attr.fragsize = quint32(-1);
        if (pa_stream_connect_playback(play->Stream, nullptr, &attr, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) < 0)
            return false;
        TPlayback *p = play.get();
        if (!WaitFor([p] { return p->Ready || p->Finished; }) || !p->Ready)
            return false;
        // Moving the unique_ptr leaves the object at its address, so the pointer given to the
        // callbacks still holds.
        Play = std::move(play);
        return true;
    }

    bool StartFile(const QString &nativePath)
    {
        std::unique_ptr<TWavePcmReader> reader = TWavePcmReader::Open(nativePath);
        if (!reader)
            return false;
        const TWavePlayLayout &layout = reader->Layout();
        pa_sample_spec format;
        format.format = ServerFormat(layout.Codec.OutKind);
        format.rate = quint32(layout.Rate);
        // The cap keeps the narrowing from wrapping: 256 channels would become 0. The check below
        // then refuses whatever exceeds the server's maximum.
        format.channels = quint8(std::min(layout.Channels, 255));
        if (layout.Channels > int(PA_CHANNELS_MAX))
            return false;
        // WAVE files order their channels as the extensible header's speaker
        // bits do, which is this map's order.
        pa_channel_map map;
        // Channels beyond those the map defines are filled with auxiliary positions instead of
        // failing.
        if (!pa_channel_map_init_extend(&map, unsigned(layout.Channels), PA_CHANNEL_MAP_WAVEEX))
            return false;
        return Start(std::move(reader), format, map);
    }

    bool StartBeep()
    {
        pa_sample_spec format{PA_SAMPLE_S16LE, TBeepFeed::cRate, 1};
        pa_channel_map map;
        pa_channel_map_init_mono(&map);
        return Start(std::make_unique<TBeepFeed>(), format, map);
    }
};

TPulseSoundService::TPulseSoundService() : d(std::make_unique<TImpl>()) {}
TPulseSoundService::~TPulseSoundService() = default;

int TPulseSoundService::OutputDeviceCount() const
{
    TImpl::TLock lock(d->Loop);
    if (!d->Connect())
        return 0;
    struct TCount {
        pa_threaded_mainloop *Loop;
        int Sinks = 0;
        bool Done = false;
    } count{d->Loop};
    pa_operation *op = pa_context_get_sink_info_list(
        d->Context,
        [](pa_context *, const pa_sink_info *info, int eol, void *userdata) {
            auto *c = static_cast<TCount *>(userdata);
            // The callback runs once per sink and a last time with eol set, which is non-zero
            // after an error as well.
            if (eol)
                c->Done = true;
            else if (info)
                ++c->Sinks;
            pa_threaded_mainloop_signal(c->Loop, 0);
        },
        &count);
    if (!op)
        return 0;
    const bool done = d->WaitFor([&count] { return count.Done; });
    // Without the cancel, a late answer would write into count after this function has returned.
    if (!done)
        pa_operation_cancel(op);
    pa_operation_unref(op);
    return done ? count.Sinks : 0;
}

// An empty path stops the sound whatever the flags. Flags 0 beep when the file cannot be played
// and return once the beep is over; SND_ASYNC | SND_NODEFAULT return false at once in that case,
// without a beep.
bool TPulseSoundService::PlaySound(const QString &nativePath, unsigned flags)
{
    TImpl::TLock lock(d->Loop);
    if (nativePath.isEmpty()) {
        d->Play.reset();
        return true;
    }
    // Checked before anything is reset, so the sound that holds the device plays on.
    if ((flags & SND_NOSTOP) && d->Playing())
        return false;
    d->Play.reset();
    bool started = d->StartFile(nativePath);
    if (!started && !(flags & SND_NODEFAULT))
        started = d->StartBeep();
    if (started && !(flags & SND_ASYNC)) {
        TPlayback *p = d->Play.get();
        // Has no time limit, unlike WaitFor, since a sound may last longer than cServerWaitMs.
        while (!p->Finished)
            pa_threaded_mainloop_wait(d->Loop);
    }
    return started;
}

// Stays true while the server plays out its last buffered part, because Finished is set only after
// the drain.
bool TPulseSoundService::IsPlaying() const
{
    TImpl::TLock lock(d->Loop);
    return d->Playing();
}

void TPulseSoundService::Stop()
{
    TImpl::TLock lock(d->Loop);
    // Disconnects without draining, so what the server still has buffered is dropped.
    d->Play.reset();
}
