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
    {
        std::lock_guard<std::mutex> lock(FLock);
        FFresh = false;
        FAllowed = allowed;
    }
    FCancel = false;
    FRunning = true;
    FThread = std::thread(&TWaveLoudnessJob::Run, this, nativePath, layout, std::move(from));
}

void TWaveLoudnessJob::Allow(qint64 dataBytes)
{
    {
        std::lock_guard<std::mutex> lock(FLock);
        if (dataBytes <= FAllowed)
            return;
        FAllowed = dataBytes;
    }
    FMore.notify_one();
}

void TWaveLoudnessJob::Cancel()
{
    {
        std::lock_guard<std::mutex> lock(FLock);
        FCancel = true;
    }
    FMore.notify_one();
    if (FThread.joinable())
        FThread.join();
    FRunning = false;
}

bool TWaveLoudnessJob::Take(TState &state)
{
    std::lock_guard<std::mutex> lock(FLock);
    if (!FFresh)
        return false;
    state = FShared;
    FFresh = false;
    return true;
}

void TWaveLoudnessJob::Publish(const TState &state)
{
    std::lock_guard<std::mutex> lock(FLock);
    FShared = state;
    FFresh = true;
}

void TWaveLoudnessJob::Run(QString nativePath, TWavePlayLayout layout, TState state)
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
                Publish(state);
                published = TClock::now();
            }
        };
        // A unit further than measured, or the rest of the data.
        pass.Allowed = [&](qint64 dataBytes) {
            const qint64 need = std::min(dataBytes + unit, layout.DataLength);
            const auto more = [&] { return FCancel || FAllowed >= need; };
            {
                std::lock_guard<std::mutex> lock(FLock);
                if (more())
                    return FCancel ? dataBytes : FAllowed;
            }
            // Caught up: what it has is shown while it waits.
            Publish(state);
            published = TClock::now();
            std::unique_lock<std::mutex> lock(FLock);
            FMore.wait(lock, more);
            return FCancel ? dataBytes : FAllowed;
        };
        ReadWaveData(fd.Get(), layout, state.DataBytes, readBytes, FCancel, pass);
    }
    state.Complete = !FCancel;
    Publish(state);
    FRunning = false;
    if (FOnFinished)
        FOnFinished();
}
