#include "readers/waveoverviewjob.h"

#include "platform/fileio.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <vector>

namespace
{

using TClock = std::chrono::steady_clock;
// The owner sees progress this often at most.
constexpr auto cPublishEvery = std::chrono::milliseconds(25);
// Frames read at each probe.
constexpr qint64 cProbeFrames = 1024;

bool ConstantForZeros(TWaveScheme scheme)
{
    // Zero bytes decode to one value again and again, except in ADPCM,
    // whose decoder keeps a state.
    return scheme != TWaveScheme::wsImaAdpcm && scheme != TWaveScheme::wsMsAdpcm;
}

} // namespace

TWaveOverviewJob::~TWaveOverviewJob()
{
    Cancel();
}

void TWaveOverviewJob::Start(const QString &nativePath, const TWavePlayLayout &layout, TState from)
{
    Cancel();
    FRun = std::make_shared<TRun>();
    FRun->OnFinished = FOnFinished;
    FRun->OnRead = FOnRead;
    std::thread(&TWaveOverviewJob::Run, FRun, nativePath, layout, std::move(from)).detach();
}

void TWaveOverviewJob::Cancel()
{
    if (!FRun)
        return;
    std::lock_guard<std::mutex> lock(FRun->Lock);
    FRun->Cancel = true;
    FRun->OnFinished = nullptr;
    FRun->OnRead = nullptr;
}

bool TWaveOverviewJob::Running() const
{
    return FRun && !FRun->Cancel && FRun->Running;
}

bool TWaveOverviewJob::Take(TState &state)
{
    if (!FRun)
        return false;
    std::lock_guard<std::mutex> lock(FRun->Lock);
    if (!FRun->Fresh)
        return false;
    state = FRun->Shared;
    FRun->Fresh = false;
    return true;
}

void TWaveOverviewJob::TRun::Publish(const TState &state)
{
    std::lock_guard<std::mutex> lock(Lock);
    // Once cancelled, what the run published last stays its state: the
    // owner may go on from it, or it may show another file by now.
    if (Cancel)
        return;
    Shared = state;
    Fresh = true;
}

void TWaveOverviewJob::TRun::Finished()
{
    Running = false;
    std::lock_guard<std::mutex> lock(Lock);
    if (OnFinished)
        OnFinished();
}

void TWaveOverviewJob::TRun::Read(qint64 dataBytes)
{
    std::lock_guard<std::mutex> lock(Lock);
    if (OnRead)
        OnRead(dataBytes);
}

bool ReadWaveData(int fd, const TWavePlayLayout &layout, qint64 &dataBytes, qint64 &readBytes,
                  const std::atomic<bool> &cancel, const TWaveDataPass &pass)
{
    const TWaveCodec &codec = layout.Codec;
    const qint64 unit = codec.UnitBytes;
    if (unit <= 0)
        return true;
    std::vector<quint8> raw;
    std::vector<quint8> decoded;
    const auto decode = [&](qint64 bytes, bool tail) -> qint64 {
        decoded.resize(size_t(codec.FramesIn(bytes) * codec.OutFrameBytes()));
        return WaveDecode(codec, raw.data(), bytes, decoded.data(), tail);
    };
    AdviseSequential(fd);
    const qint64 blockUnits = std::max<qint64>(1, TWaveOverviewJob::cBlockBytes / unit);
    raw.resize(size_t(blockUnits * unit));
    qint64 checkHolesAt = 0; // stored data goes on at least to here
    while (!cancel) {
        qint64 left = layout.DataLength - dataBytes;
        if (left <= 0)
            return true;
        if (pass.Allowed) {
            const qint64 allowed = std::min(pass.Allowed(dataBytes), layout.DataLength);
            if (allowed <= dataBytes)
                return false;
            // Whole units only, but for the last part of the data.
            left = allowed == layout.DataLength ? left : (allowed - dataBytes) / unit * unit;
            if (left <= 0)
                return false;
        }
        const qint64 at = layout.DataOffset + dataBytes;
        // A hole of a sparse file reads as zeros: add them without reading.
        if (ConstantForZeros(codec.Scheme) && left >= unit && at >= checkHolesAt) {
            const qint64 data = NextDataAt(fd, at);
            // Holes smaller than this are read like the rest.
            checkHolesAt = at + 16 * TWaveOverviewJob::cBlockBytes;
            const qint64 holeUnits = data > at ? std::min(data - at, left) / unit : 0;
            if (holeUnits > 0) {
                std::fill(raw.begin(), raw.begin() + unit, quint8(0));
                decode(unit, false);
                pass.AddRepeated(decoded.data(), holeUnits * codec.UnitFrames);
                dataBytes += holeUnits * unit;
                if (pass.Tick)
                    pass.Tick();
                continue;
            }
        }
        const qint64 want = std::min(left, blockUnits * unit);
        const qint64 got = ReadFullyAt(fd, at, raw.data(), want);
        if (got <= 0)
            return true;
        readBytes += got;
        // The last part of an ADPCM block at the end of the data holds sound
        // too; a file that ended early ends the pass.
        const bool tail = got == layout.DataLength - dataBytes && got % unit != 0;
        const qint64 use = tail ? got : got / unit * unit;
        if (use > 0) {
            if (codec.Scheme == TWaveScheme::wsPcm) {
                pass.Add(raw.data(), use / unit); // stored as decoded: no copy
            } else {
                const qint64 frames = decode(use, tail);
                pass.Add(decoded.data(), frames);
            }
            dataBytes += use;
        }
        if (pass.Tick)
            pass.Tick();
        if (got < want || tail)
            return true;
    }
    return false;
}

void TWaveOverviewJob::Run(const std::shared_ptr<TRun> &run, QString nativePath, TWavePlayLayout layout, TState state)
{
    const TWaveCodec &codec = layout.Codec;
    const qint64 unit = codec.UnitBytes;
    const qint64 totalFrames = codec.FramesIn(layout.DataLength);
    state.ReadBytes = 0;
    if (state.Overview.IsNull()) {
        state.Overview = TWaveOverview(codec, totalFrames);
        state.DataBytes = 0;
    }
    TUniqueFd fd = OpenRegularReadOnly(nativePath);
    if (!fd || unit <= 0) {
        state.Complete = true;
        run->Publish(state);
        run->Read(std::numeric_limits<qint64>::max());
        run->Finished();
        return;
    }
    const int handle = fd.Get();

    // A few samples spread over the sound first: a coarse picture at once.
    const qint64 units = layout.DataLength / unit;
    if (state.DataBytes == 0 && units > 4 * cProbes) {
        std::vector<quint8> raw;
        std::vector<quint8> decoded;
        const qint64 probeUnits = std::max<qint64>(1, cProbeFrames / codec.UnitFrames);
        raw.resize(size_t(probeUnits * unit));
        for (int i = 1; i < cProbes && !run->Cancel; ++i) {
            const qint64 at = units * i / cProbes;
            const qint64 got = ReadFullyAt(handle, layout.DataOffset + at * unit, raw.data(), probeUnits * unit);
            if (got < unit)
                break;
            const qint64 bytes = got / unit * unit;
            decoded.resize(size_t(codec.FramesIn(bytes) * codec.OutFrameBytes()));
            const qint64 frames = WaveDecode(codec, raw.data(), bytes, decoded.data(), false);
            state.Overview.Probe(at * codec.UnitFrames, decoded.data(), frames);
        }
        run->Publish(state);
    }

    auto published = TClock::now();
    TWaveDataPass pass;
    pass.Add = [&state](const quint8 *decoded, qint64 frames) { state.Overview.Add(decoded, frames); };
    pass.AddRepeated = [&state](const quint8 *frame, qint64 frames) { state.Overview.AddRepeated(frame, frames); };
    pass.Tick = [&] {
        run->Read(state.DataBytes);
        if (TClock::now() - published >= cPublishEvery) {
            run->Publish(state);
            published = TClock::now();
        }
    };
    ReadWaveData(handle, layout, state.DataBytes, state.ReadBytes, run->Cancel, pass);
    state.Complete = !run->Cancel;
    run->Publish(state);
    if (state.Complete)
        run->Read(std::numeric_limits<qint64>::max());
    run->Finished();
}
