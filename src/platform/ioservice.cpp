#include "platform/ioservice.h"

#include "platform/volumes.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QMetaObject>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace
{
// A worker with nothing to do for this long ends; the next request starts one.
constexpr auto cWorkerIdle = std::chrono::seconds(10);
// How long the service's end waits for workers that are still busy.
constexpr auto cStopWait = std::chrono::milliseconds(500);
} // namespace

struct TIoService::TState {
    struct TJob {
        std::function<void()> Work;
        TIoCancelPtr Cancel;
    };
    struct TQueue {
        std::deque<TJob> Jobs;
        int Workers = 0;
        int Idle = 0;
        // When each running request began, for telling a stalled volume.
        QList<qint64> Running;
    };

    mutable std::mutex Lock;
    std::condition_variable Wake;
    std::condition_variable Ended;
    QHash<QString, TQueue> Queues;
    int WorkersPerQueue = 2;
    int Live = 0; // workers of all queues
    bool Stopping = false;
    QElapsedTimer Clock;

    // Mount points, longest first; read again when the table changes.
    std::unique_ptr<IMountTable> OwnTable;
    IMountTable *Table = nullptr;
    QStringList MountPoints;
    bool MountsRead = false;

    void RunWorker(const QString &queue);
};

void TIoService::TState::RunWorker(const QString &queueName)
{
    std::unique_lock lock(Lock);
    for (;;) {
        TQueue &queue = Queues[queueName];
        if (queue.Jobs.empty()) {
            if (Stopping)
                break;
            ++queue.Idle;
            const bool woken =
                Wake.wait_for(lock, cWorkerIdle, [&] { return Stopping || !Queues[queueName].Jobs.empty(); });
            --Queues[queueName].Idle;
            if (!woken || (Stopping && Queues[queueName].Jobs.empty()))
                break;
            continue;
        }
        TJob job = std::move(queue.Jobs.front());
        queue.Jobs.pop_front();
        if (job.Cancel && job.Cancel->Cancelled()) {
            // Dropped off the lock: its captures may post work of their own
            // as they go (a descriptor's close, say).
            lock.unlock();
            job = TJob();
            lock.lock();
            continue;
        }
        const qint64 began = Clock.elapsed();
        queue.Running.append(began);
        lock.unlock();
        try {
            job.Work();
        } catch (...) {
            // The work reports its own failures; nothing may end the worker.
        }
        job = TJob(); // its captures go here, off the lock
        lock.lock();
        Queues[queueName].Running.removeOne(began);
    }
    --Queues[queueName].Workers;
    --Live;
    Ended.notify_all();
}

TIoService::TIoService(int workersPerQueue, IMountTable *table) : FState(std::make_shared<TState>())
{
    FState->WorkersPerQueue = std::max(1, workersPerQueue);
    FState->Clock.start();
    if (!table) {
        FState->OwnTable = std::make_unique<TProcMountTable>();
        table = FState->OwnTable.get();
    }
    FState->Table = table;
}

TIoService::~TIoService()
{
    std::unique_lock lock(FState->Lock);
    FState->Stopping = true;
    for (auto &queue : FState->Queues)
        for (auto &job : queue.Jobs)
            if (job.Cancel)
                job.Cancel->Cancel();
    FState->Wake.notify_all();
    FState->Ended.wait_for(lock, cStopWait, [this] { return FState->Live == 0; });
    // Workers still held up by a volume keep the state alive and end when
    // their call returns.
}

QString TIoService::QueueOf(const QString &nativePath)
{
    return QueuesOf({nativePath}).constFirst();
}

QStringList TIoService::QueuesOf(const QStringList &nativePaths)
{
    std::lock_guard lock(FState->Lock);
    if (!FState->MountsRead || FState->Table->TakeChange()) {
        FState->MountsRead = true;
        QStringList points;
        for (const TLinuxVolumeService::TMount &m : TLinuxVolumeService::ParseMountInfo(FState->Table->Read()))
            points.append(m.MountPoint);
        std::sort(points.begin(), points.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
        FState->MountPoints = points;
    }
    QStringList queues;
    queues.reserve(nativePaths.size());
    for (const QString &nativePath : nativePaths) {
        QString queue = QStringLiteral("/");
        for (const QString &point : std::as_const(FState->MountPoints)) {
            if (point == QLatin1String("/"))
                break;
            if (nativePath.startsWith(point) &&
                (nativePath.size() == point.size() || nativePath.at(point.size()) == QLatin1Char('/'))) {
                queue = point;
                break;
            }
        }
        queues.append(queue);
    }
    return queues;
}

void TIoService::Post(const QString &queueName, std::function<void()> work, TIoCancelPtr cancel)
{
    std::lock_guard lock(FState->Lock);
    TState::TQueue &queue = FState->Queues[queueName];
    queue.Jobs.push_back({std::move(work), std::move(cancel)});
    // A waiting worker takes it; otherwise one more, up to the queue's share.
    if (queue.Idle > 0) {
        FState->Wake.notify_all();
        return;
    }
    if (queue.Workers >= FState->WorkersPerQueue)
        return;
    ++queue.Workers;
    ++FState->Live;
    try {
        std::thread([state = FState, queueName] { state->RunWorker(queueName); }).detach();
    } catch (const std::system_error &) {
        --queue.Workers;
        --FState->Live;
        if (queue.Workers == 0) {
            // No thread to be had: the work runs here rather than never.
            TState::TJob job = std::move(queue.Jobs.back());
            queue.Jobs.pop_back();
            FState->Lock.unlock();
            job.Work();
            FState->Lock.lock();
        }
    }
}

int TIoService::Pending(const QString &queue) const
{
    std::lock_guard lock(FState->Lock);
    const auto it = FState->Queues.constFind(queue);
    return it == FState->Queues.cend() ? 0 : int(it->Jobs.size() + it->Running.size());
}

bool TIoService::Stalled(const QString &queue, int ms) const
{
    std::lock_guard lock(FState->Lock);
    const auto it = FState->Queues.constFind(queue);
    if (it == FState->Queues.cend())
        return false;
    const qint64 now = FState->Clock.elapsed();
    return std::any_of(it->Running.cbegin(), it->Running.cend(), [&](qint64 began) { return now - began > ms; });
}

TIoService &TIoService::Shared()
{
    static TIoService service;
    return service;
}

// ---- channels ------------------------------------------------------------------

struct TIoChannel::TMailbox {
    std::mutex Lock;
    QObject *Target = nullptr;
};

TIoChannel::TIoChannel(QObject *context, TIoService *service)
    : FMailbox(std::make_shared<TMailbox>()), FService(service ? service : &TIoService::Shared()),
      FCancel(std::make_shared<TIoCancel>())
{
    FMailbox->Target = context;
}

TIoChannel::~TIoChannel()
{
    FCancel->Cancel();
    std::lock_guard lock(FMailbox->Lock);
    FMailbox->Target = nullptr;
}

void TIoChannel::NewGeneration()
{
    FCancel->Cancel();
    FCancel = std::make_shared<TIoCancel>();
    ++FGeneration;
}

void TIoChannel::Deliver(TMailbox &mailbox, std::function<void()> call)
{
    std::lock_guard lock(mailbox.Lock);
    if (mailbox.Target)
        QMetaObject::invokeMethod(mailbox.Target, std::move(call), Qt::QueuedConnection);
}
