#pragma once
// Fills a waveform overview from a file on a thread of its own, with a
// descriptor of its own, a block at a time: first a few samples spread over
// the whole sound (a coarse picture at once), then every sample in order.
// The owner takes what the worker has published whenever it likes; a job is
// cancelled within one block.

#include "formats/waveoverview.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// One pass over a sound's data in order, a block at a time, from `dataBytes`
// on (advanced as it goes): decoded blocks to Add, the holes of a sparse file
// to AddRepeated as one decoded frame and a count, without reading them.
struct TWaveDataPass {
    std::function<void(const quint8 *decoded, qint64 frames)> Add;
    std::function<void(const quint8 *frame, qint64 frames)> AddRepeated;
    // After each block.
    std::function<void()> Tick;
    // How far into the data the pass may go now, waiting while that is no
    // further than `dataBytes`; the pass stops where it returns no more.
    // None: all of it.
    std::function<qint64(qint64 dataBytes)> Allowed;
};
// True when the pass reached the end of the data (or of a file that ended
// early); false when cancelled or stopped by Allowed.
bool ReadWaveData(int fd, const TWavePlayLayout &layout, qint64 &dataBytes, qint64 &readBytes,
                  const std::atomic<bool> &cancel, const TWaveDataPass &pass);

class TWaveOverviewJob
{
public:
    TWaveOverviewJob() = default;
    ~TWaveOverviewJob();
    TWaveOverviewJob(const TWaveOverviewJob &) = delete;
    TWaveOverviewJob &operator=(const TWaveOverviewJob &) = delete;

    // What the worker has done so far.
    struct TState {
        TWaveOverview Overview;
        qint64 DataBytes = 0; // of the "data" chunk, read and added
        qint64 ReadBytes = 0; // read from the file by the job that published this
        bool Complete = false;
    };

    // Goes on from `from` (its DataBytes first bytes of data are in it; a
    // null overview starts afresh and probes first). A running job is
    // cancelled first.
    void Start(const QString &nativePath, const TWavePlayLayout &layout, TState from);
    // Tells the worker to stop, without waiting for it: a read on a volume
    // that does not answer may hold it for long. What it published before
    // stays to be taken; it publishes and calls nothing after this.
    void Cancel();
    // The state the worker published last, when it is newer than the one
    // taken before.
    bool Take(TState &state);
    bool Running() const;
    // Called on the worker's thread once it has published its last state.
    void SetOnFinished(std::function<void()> onFinished) { FOnFinished = std::move(onFinished); }
    // Called on the worker's thread with the bytes of data read so far after
    // each block, and with the whole length once the pass is complete: a
    // stage that follows the overview reads no further than this.
    void SetOnRead(std::function<void(qint64 dataBytes)> onRead) { FOnRead = std::move(onRead); }

    // Bytes of data read in one go: small enough to stay in the processor's
    // cache between the read and the sums.
    static constexpr qint64 cBlockBytes = qint64(128) << 10;
    // Places sampled ahead of the full pass.
    static constexpr int cProbes = 512;

private:
    // One start's worker and what it shares with the owner; the worker
    // holds it for as long as it runs, after its owner has gone too.
    struct TRun {
        std::atomic<bool> Cancel{false};
        std::atomic<bool> Running{true};
        std::mutex Lock; // Shared, Fresh and the calls below
        TState Shared;
        bool Fresh = false;
        std::function<void()> OnFinished;
        std::function<void(qint64)> OnRead;

        void Publish(const TState &state);
        // The owner's calls, unless it cancelled the run.
        void Finished();
        void Read(qint64 dataBytes);
    };
    static void Run(const std::shared_ptr<TRun> &run, QString nativePath, TWavePlayLayout layout, TState state);

    std::shared_ptr<TRun> FRun;
    std::function<void()> FOnFinished;
    std::function<void(qint64)> FOnRead;
};
