#pragma once
// Measures the loudness of a sound on a thread of its own, behind the
// overview: it reads the data in order with a descriptor of its own, but no
// further than the overview has read (the bytes are in the page cache by
// then, and a slow disk is not asked for two places at once). The overview
// never waits for it; it may fall behind as far as it likes. The owner takes
// what it has published whenever it likes; a job is cancelled within one
// block.

#include "formats/loudness.h"
#include "readers/waveoverviewjob.h"

#include <condition_variable>

class TWaveLoudnessJob
{
public:
    TWaveLoudnessJob() = default;
    ~TWaveLoudnessJob();
    TWaveLoudnessJob(const TWaveLoudnessJob &) = delete;
    TWaveLoudnessJob &operator=(const TWaveLoudnessJob &) = delete;

    struct TState {
        TLoudnessMeter Meter; // null for a rate below TLoudnessMeter::cMinRate
        qint64 DataBytes = 0; // of the "data" chunk, measured
        bool Complete = false;
    };

    // Goes on from `from` (a null meter starts afresh), reading the data no
    // further than `allowed` bytes until Allow says more. A running job is
    // cancelled first.
    void Start(const QString &nativePath, const TWavePlayLayout &layout, TState from, qint64 allowed);
    // The data up to here may be read now; any thread.
    void Allow(qint64 dataBytes);
    // Stops the worker and waits for it; what it did stays to be taken.
    void Cancel();
    bool Take(TState &state);
    bool Running() const { return FRunning; }
    // Called on the worker's thread once it has published its last state.
    void SetOnFinished(std::function<void()> onFinished) { FOnFinished = std::move(onFinished); }

private:
    void Run(QString nativePath, TWavePlayLayout layout, TState state);
    void Publish(const TState &state);

    std::thread FThread;
    std::atomic<bool> FCancel{false};
    std::atomic<bool> FRunning{false};
    std::mutex FLock; // FShared, FFresh, FAllowed
    std::condition_variable FMore;
    qint64 FAllowed = 0;
    TState FShared;
    bool FFresh = false;
    std::function<void()> FOnFinished;
};
