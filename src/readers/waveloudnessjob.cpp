/*
 * Each start gets a detached worker thread and a fresh run record that owner and worker share, so
 * neither has to outlive the other. Data goes one way through it: the worker measures into a
 * private state and copies that into the record, where the owner picks it up. Control goes the
 * other way, as a rising read limit and a cancel flag, both of which wake a waiting worker.
 */
#include "readers/waveloudnessjob.h"

#include "platform/fileio.h"

#include <chrono>

namespace
{

using TClock = std::chrono::steady_clock;
// The owner sees progress this often at most: the meter's gating blocks are
// copied with it.
constexpr auto cPublishEvery = std::chrono::milliseconds(100);

} // namespace

TWaveLoudnessJob::~TWaveLoudnessJob()
{
    Cancel();
}

void TWaveLoudnessJob::Start(const QString &nativePath, const TWavePlayLayout &layout, TState from, qint64 allowed)
{
    Cancel();
    auto run = std::make_shared<TRun>();
    run->Allowed = allowed;
    // Copied here, so a callback set later takes effect only from the next start.
    run->OnFinished = FOnFinished;
    {
        std::lock_guard<std::mutex> guard(FRunGuard);
        FRun = run;
    }
    std::thread(&TWaveLoudnessJob::Run, run, nativePath, layout, std::move(from)).detach();
}

std::shared_ptr<TWaveLoudnessJob::TRun> TWaveLoudnessJob::CurrentRun() const
{
    std::lock_guard<std::mutex> guard(FRunGuard);
    return FRun;
}

void TWaveLoudnessJob::Allow(qint64 dataBytes)
{
    const std::shared_ptr<TRun> run = CurrentRun();
    if (!run)
        return;
    {
        std::lock_guard<std::mutex> lock(run->Lock);
        // The limit only rises: with 8000 allowed, a call with 6000 changes nothing and wakes
        // nobody.
        if (dataBytes <= run->Allowed)
            return;
        run->Allowed = dataBytes;
    }
    run->More.notify_one();
}

void TWaveLoudnessJob::Cancel()
{
    const std::shared_ptr<TRun> run = CurrentRun();
    if (!run)
        return;
    {
        std::lock_guard<std::mutex> lock(run->Lock);
        // Set under the lock although it is atomic: otherwise the worker could test its wait
        // condition, miss this notification and sleep on.
        run->Cancel = true;
        run->OnFinished = nullptr;
    }
    run->More.notify_one();
}

bool TWaveLoudnessJob::Running() const
{
    const std::shared_ptr<TRun> run = CurrentRun();
    return run && !run->Cancel && run->Running;
}

bool TWaveLoudnessJob::Take(TState &state)
{
    const std::shared_ptr<TRun> run = CurrentRun();
    if (!run)
        return false;
    std::lock_guard<std::mutex> lock(run->Lock);
    if (!run->Fresh)
        return false;
    state = run->Shared;
    run->Fresh = false;
    return true;
}

void TWaveLoudnessJob::TRun::Publish(const TState &state)
{
    std::lock_guard<std::mutex> lock(Lock);
    // Once cancelled, what the run published last stays its state.
    if (Cancel)
        return;
    Shared = state;
    Fresh = true;
}

// The callback runs with the lock held, so Cancel cannot return in the middle of it. It must
// therefore not call Take, Allow or Cancel on this job, which would lock the same mutex again.
void TWaveLoudnessJob::TRun::Finished()
{
    Running = false;
    std::lock_guard<std::mutex> lock(Lock);
    if (OnFinished)
        OnFinished();
}

void TWaveLoudnessJob::Run(const std::shared_ptr<TRun> &run, QString nativePath, TWavePlayLayout layout,
                           TState state)
{
    // The overview and the rest of the program come first.
    LowerThreadPriority();
    const TWaveCodec &codec = layout.Codec;
    if (state.Meter.IsNull()) {
        state.DataBytes = 0;
        if (layout.Rate >= TLoudnessMeter::cMinRate)
            state.Meter = TLoudnessMeter(layout.Rate, codec.Channels, layout.ChannelMask);
    }
    TUniqueFd fd;
    if (!state.Meter.IsNull())
        fd = OpenRegularReadOnly(nativePath);
    if (fd && codec.UnitBytes > 0) {
        const qint64 unit = codec.UnitBytes;
        auto published = TClock::now();
        qint64 readBytes = 0;
        TWaveDataPass pass;
        pass.Add = [&state, &codec](const quint8 *decoded, qint64 frames) {
            state.Meter.Add(decoded, frames, codec.OutKind);
        };
        pass.AddRepeated = [&state, &codec](const quint8 *frame, qint64 frames) {
            state.Meter.AddRepeated(frame, frames, codec.OutKind);
        };
        pass.Tick = [&] {
            if (TClock::now() - published >= cPublishEvery) {
                run->Publish(state);
                published = TClock::now();
            }
        };
        // A unit further than measured, or the rest of the data.
        pass.Allowed = [&](qint64 dataBytes) {
            // With units of 4 bytes and 1002 bytes of data, a worker at 1000 waits for 1002, not
            // for 1004, which would never be allowed.
            const qint64 need = std::min(dataBytes + unit, layout.DataLength);
            const auto more = [&] { return run->Cancel || run->Allowed >= need; };
            {
                std::lock_guard<std::mutex> lock(run->Lock);
                // Returning the current position makes ReadWaveData stop, as nothing is left to
                // read.
                if (more())
                    return run->Cancel ? dataBytes : run->Allowed;
            }
            // Caught up: what it has is shown while it waits.
            run->Publish(state);
            published = TClock::now();
            std::unique_lock<std::mutex> lock(run->Lock);
            // The condition is tested again before sleeping, so an Allow that came during the
            // publishing is not lost.
            run->More.wait(lock, more);
            return run->Cancel ? dataBytes : run->Allowed;
        };
        ReadWaveData(fd.Get(), layout, state.DataBytes, readBytes, run->Cancel, pass);
    }
    // Also true when the file could not be opened or ended early: it says that the run was not
    // cancelled.
    state.Complete = !run->Cancel;
    run->Publish(state);
    run->Finished();
}
