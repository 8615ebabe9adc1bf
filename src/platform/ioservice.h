#pragma once
// File work away from the window's thread. Every request names the file or
// folder it touches and runs on a worker of the queue of the volume that path
// lies on, so a network server that stops answering holds up only the
// requests for its own mount, never another folder, drive or the tree. The
// answer is handed to the asker on its own thread, from its event loop; a
// request whose asker has moved on (a newer generation of its channel, or the
// asker gone) is dropped there, and its work is told so while it runs.

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

class IMountTable;

// Shared between a request and its asker: set when the answer is no longer
// wanted, so that long work (a large file read in pieces) can stop early.
class TIoCancel
{
public:
    bool Cancelled() const { return FCancelled.load(std::memory_order_relaxed); }
    void Cancel() { FCancelled.store(true, std::memory_order_relaxed); }

private:
    std::atomic<bool> FCancelled{false};
};
using TIoCancelPtr = std::shared_ptr<TIoCancel>;

class TIoService
{
public:
    // workersPerQueue: how many requests of one volume run at once. Without a
    // table, the system's mount table says where volumes begin.
    explicit TIoService(int workersPerQueue = 2, IMountTable *table = nullptr);
    // Waits a moment for the workers; those held up by a volume that does not
    // answer are left behind, and drop their work when it returns.
    ~TIoService();
    TIoService(const TIoService &) = delete;
    TIoService &operator=(const TIoService &) = delete;

    // The queue a native path belongs to: the mount point of its volume.
    QString QueueOf(const QString &nativePath);
    // The same for many paths, with one look at the mount table.
    QStringList QueuesOf(const QStringList &nativePaths);
    // Runs work on a worker of the queue. The cancel flag, when set before
    // the work starts, skips it.
    void Post(const QString &queue, std::function<void()> work, TIoCancelPtr cancel = {});
    // Requests of the queue waiting or running.
    int Pending(const QString &queue) const;
    // Whether a request of the queue has been running for longer than ms: its
    // volume is not answering.
    bool Stalled(const QString &queue, int ms) const;

    // The service the program's controls share, made on first use.
    static TIoService &Shared();

private:
    struct TState;
    std::shared_ptr<TState> FState;
};

// One asker's requests: a preview, a list, a tree. Starting a new generation
// drops every answer asked for before; the channel's destruction does too.
// Used from the context's thread only.
class TIoChannel
{
public:
    explicit TIoChannel(QObject *context, TIoService *service = nullptr);
    ~TIoChannel();
    TIoChannel(const TIoChannel &) = delete;
    TIoChannel &operator=(const TIoChannel &) = delete;

    // Cancels every request made so far; their answers are dropped.
    void NewGeneration();
    quint64 Generation() const { return FGeneration; }
    TIoService &Service() const { return *FService; }

    // Runs work on the queue of nativePath's volume and hands its result to
    // done on the context's thread, unless a new generation began meanwhile.
    template <class T>
    void Request(const QString &nativePath, std::function<T(const TIoCancel &)> work, std::function<void(T)> done)
    {
        RequestOn(FService->QueueOf(nativePath), std::move(work), std::move(done));
    }
    template <class T>
    void RequestOn(const QString &queue, std::function<T(const TIoCancel &)> work, std::function<void(T)> done)
    {
        FService->Post(
            queue,
            [work = std::move(work), done = std::move(done), cancel = FCancel, mailbox = FMailbox]() mutable {
                auto result = std::make_shared<T>(work(*cancel));
                if (cancel->Cancelled())
                    return;
                Deliver(*mailbox, [done = std::move(done), result, cancel] {
                    if (!cancel->Cancelled())
                        done(std::move(*result));
                });
            },
            FCancel);
    }

private:
    // Where answers go; emptied when the channel goes, under its lock, so
    // that no worker posts to an object being destroyed.
    struct TMailbox;
    static void Deliver(TMailbox &mailbox, std::function<void()> call);

    std::shared_ptr<TMailbox> FMailbox;
    TIoService *FService;
    quint64 FGeneration = 0;
    TIoCancelPtr FCancel;
};
