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
#include <memory>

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
    // Tells the worker to stop, without waiting for it: a read on a volume
    // that does not answer may hold it for long. What it published before
    // stays to be taken; it publishes and calls nothing after this.
    void Cancel();
    bool Take(TState &state);
    bool Running() const;
    // Called on the worker's thread once it has published its last state.
    void SetOnFinished(std::function<void()> onFinished) { FOnFinished = std::move(onFinished); }

private:
    // One start's worker and what it shares with the owner; the worker
    // holds it for as long as it runs, after its owner has gone too.
    struct TRun {
        std::atomic<bool> Cancel{false};
        std::atomic<bool> Running{true};
        std::mutex Lock; // all below
        std::condition_variable More;
        qint64 Allowed = 0;
        TState Shared;
        bool Fresh = false;
        std::function<void()> OnFinished;

        void Publish(const TState &state);
        void Finished();
    };
    static void Run(const std::shared_ptr<TRun> &run, QString nativePath, TWavePlayLayout layout, TState state);
    std::shared_ptr<TRun> CurrentRun() const;

    mutable std::mutex FRunGuard; // FRun, which Allow reads on another thread
    std::shared_ptr<TRun> FRun;
    std::function<void()> FOnFinished;
};
