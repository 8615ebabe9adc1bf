// The I/O service: answers come back on the asking thread, a newer
// generation drops older answers, and a volume whose requests hang holds up
// no other volume's.
#include "fakes/fakeservices.h"
#include "fakes/testmain.h"
#include "platform/ioservice.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <future>
#include <memory>

namespace
{
// Lets a test hold a request's work until it says so.
struct TGate {
    // A promise can be fulfilled only once, so a gate that has been opened stays open and a test
    // sets it one time.
    std::promise<void> Open;
    // Members are initialised in the order they are declared, so this must stay below Open, whose
    // future it takes. A shared future can be waited on many times, which the five requests held
    // by one gate in hangingVolumeHoldsUpOnlyItsOwnQueue() need.
    std::shared_future<void> Opened = Open.get_future().share();
    void Wait() const { Opened.wait(); }
};
} // namespace

class TestIoService : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void queueIsTheVolumesMountPoint_data();
    void queueIsTheVolumesMountPoint();
    void answerComesBackOnTheAskingThread();
    void newGenerationDropsOlderAnswers();
    void hangingVolumeHoldsUpOnlyItsOwnQueue();
    void channelGoneWhileWorkRuns();
    void droppedRequestMayAskForMoreAsItGoes();
};

void TestIoService::queueIsTheVolumesMountPoint_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("queue");
    QTest::newRow("root file") << "/etc/passwd"
                               << "/";
    QTest::newRow("on the share") << "/mnt/share/a/b.txt"
                                  << "/mnt/share";
    QTest::newRow("the share itself") << "/mnt/share"
                                      << "/mnt/share";
    // A bare comparison of beginnings would put this path on /mnt/share. The mount point has to
    // match up to a path separator, so the file falls back to the root volume.
    QTest::newRow("a name that only begins alike") << "/mnt/shared/x"
                                                   << "/";
    // Three mount points contain this path: /, /mnt/share and /mnt/share/usb. The longest one
    // names the queue.
    QTest::newRow("nested mount") << "/mnt/share/usb/photo.jpg"
                                  << "/mnt/share/usb";
    QTest::newRow("blank in the mount point") << "/media/ann/MY DISK/a"
                                              << "/media/ann/MY DISK";
}

void TestIoService::queueIsTheVolumesMountPoint()
{
    QFETCH(QString, path);
    QFETCH(QString, queue);
    TFakeMountTable table;
    // The text has the form of /proc/self/mountinfo, where the fifth field is the mount point. A
    // blank inside it is written as the octal escape \040, so the service must compare and return
    // the decoded name.
    table.SetText("22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                  "30 22 0:50 / /mnt/share rw - nfs4 srv:/x rw\n"
                  "31 30 8:17 / /mnt/share/usb rw - vfat /dev/sdb1 rw\n"
                  "32 22 8:33 / /media/ann/MY\\040DISK rw - vfat /dev/sdc1 rw\n");
    TIoService service(2, &table);
    QCOMPARE(service.QueueOf(path), queue);
}

void TestIoService::answerComesBackOnTheAskingThread()
{
    TIoService service;
    QObject context;
    TIoChannel channel(&context, &service);
    QThread *workerThread = nullptr;
    QThread *answerThread = nullptr;
    int answer = 0;
    channel.Request<int>(
        QStringLiteral("/tmp/x"),
        [&](const TIoCancel &) {
            workerThread = QThread::currentThread();
            return 42;
        },
        [&](int value) {
            answerThread = QThread::currentThread();
            answer = value;
        });
    // Waiting with QTRY_COMPARE keeps this thread's event loop running, which gives the answer its
    // chance to arrive here. The two thread pointers are looked at only after that.
    QTRY_COMPARE(answer, 42);
    QVERIFY(workerThread != QThread::currentThread());
    QCOMPARE(answerThread, QThread::currentThread());
}

void TestIoService::newGenerationDropsOlderAnswers()
{
    TIoService service(1); // one worker: what comes later waits its turn
    QObject context;
    TIoChannel channel(&context, &service);
    TGate gate;
    std::atomic<bool> started{false};
    std::atomic<bool> sawCancel{false};
    QStringList answers;
    channel.Request<QString>(
        QStringLiteral("/tmp/a"),
        [&](const TIoCancel &cancel) {
            // Tells the test that the worker has really taken this request up. Without it the
            // generation could change while the request still waits, and it would never run to see
            // the cancel.
            started = true;
            gate.Wait();
            // Read after the gate, because the test changes the generation before it opens the
            // gate. Read earlier, the flag could still be false.
            sawCancel = cancel.Cancelled();
            return QStringLiteral("old");
        },
        [&](QString s) { answers << s; });
    // Waiting behind it when the generation changes: never run at all.
    std::atomic<bool> waitingRan{false};
    channel.Request<QString>(
        QStringLiteral("/tmp/c"),
        [&](const TIoCancel &) {
            waitingRan = true;
            return QStringLiteral("waiting");
        },
        [&](QString s) { answers << s; });
    QTRY_VERIFY(started.load());
    channel.NewGeneration();
    channel.Request<QString>(
        QStringLiteral("/tmp/b"), [](const TIoCancel &) { return QStringLiteral("new"); },
        [&](QString s) { answers << s; });
    // Opened last, so that the old work finishes only after the generation has changed and the new
    // request is already asked. The old answer then has every chance to turn up wrongly.
    gate.Open.set_value();
    QTRY_COMPARE(answers, QStringList{"new"});
    QVERIFY(sawCancel.load());
    QVERIFY(!waitingRan.load());
    QTRY_COMPARE(service.Pending(QStringLiteral("/")), 0);
    // An empty queue does not prove that nothing is still on its way to this thread. The short
    // wait lets a stray old answer arrive before the list is compared again.
    QTest::qWait(20);
    QCOMPARE(answers, QStringList{"new"});
}

// Every worker of one volume held up: the other volume still answers, and
// the held one is seen as stalled.
void TestIoService::hangingVolumeHoldsUpOnlyItsOwnQueue()
{
    TFakeMountTable table;
    table.SetText("22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                  "30 22 0:50 / /net rw - nfs4 srv:/x rw\n");
    auto service = std::make_unique<TIoService>(2, &table);
    QObject context;
    TIoChannel channel(&context, service.get());
    TGate gate;
    int heldAnswers = 0;
    for (int i = 0; i < 5; ++i)
        channel.Request<int>(
            QStringLiteral("/net/file%1").arg(i),
            [&gate](const TIoCancel &) {
                gate.Wait();
                return 1;
            },
            [&](int) { ++heldAnswers; });
    // The gate is shut, so none of the five can finish, and a service made with 2 must leave some
    // waiting. The count of 5 therefore covers running and waiting requests together.
    QCOMPARE(service->Pending(QStringLiteral("/net")), 5);
    bool answered = false;
    channel.Request<bool>(
        QStringLiteral("/home/ann/a.txt"), [](const TIoCancel &) { return true; }, [&](bool b) { answered = b; });
    QTRY_VERIFY(answered);
    // A queue counts as stalled only after its work has been held for a while, so this polls. The
    // root queue is asked with the same limit and must not be reported.
    QTRY_VERIFY(service->Stalled(QStringLiteral("/net"), 50));
    QVERIFY(!service->Stalled(QStringLiteral("/"), 50));
    QCOMPARE(heldAnswers, 0);
    // The server answers again: everything asked of it arrives.
    gate.Open.set_value();
    QTRY_COMPARE(heldAnswers, 5);
    QTRY_COMPARE(service->Pending(QStringLiteral("/net")), 0);
}

void TestIoService::channelGoneWhileWorkRuns()
{
    TIoService service;
    // The work keeps its own share of the gate, so the gate stays alive for a worker even if the
    // test function returns early.
    auto gate = std::make_shared<TGate>();
    bool answered = false;
    {
        // Declared before the channel, so the channel goes first when the block ends. Both are
        // gone while the work may still be held at the gate.
        auto context = std::make_unique<QObject>();
        TIoChannel channel(context.get(), &service);
        channel.Request<int>(
            QStringLiteral("/tmp"),
            [gate](const TIoCancel &) {
                gate->Wait();
                return 1;
            },
            [&](int) { answered = true; });
    }
    gate->Open.set_value();
    QTRY_COMPARE(service.Pending(QStringLiteral("/")), 0);
    QTest::qWait(20);
    QVERIFY(!answered);
}

// A request dropped before it ran lets go of what it holds, which may ask
// the service for work of its own (a descriptor closed on a worker).
void TestIoService::droppedRequestMayAskForMoreAsItGoes()
{
    TIoService service(1);
    QObject context;
    TIoChannel channel(&context, &service);
    TGate gate;
    channel.Request<int>(
        QStringLiteral("/tmp/a"),
        [&gate](const TIoCancel &) {
            gate.Wait();
            return 0;
        },
        [](int) {});
    std::atomic<bool> closed{false};
    struct TAsksOnRelease {
        TAsksOnRelease(TIoService *service, std::atomic<bool> *closed) : Service(service), Closed(closed) {}
        // Without copies the destructor runs for one object only, so exactly one piece of work is
        // posted.
        TAsksOnRelease(const TAsksOnRelease &) = delete;
        TAsksOnRelease &operator=(const TAsksOnRelease &) = delete;
        TIoService *Service;
        std::atomic<bool> *Closed;
        ~TAsksOnRelease()
        {
            // Captures the pointer by value and not the object, which no longer exists when the
            // posted work runs.
            Service->Post(QStringLiteral("/"), [closed = Closed] { *closed = true; });
        }
    };
    auto holder = std::make_shared<TAsksOnRelease>(&service, &closed);
    channel.Request<int>(
        QStringLiteral("/tmp/b"), [holder](const TIoCancel &) { return 1; }, [](int) {});
    // Leaves the request as the last owner. Dropping it unrun in NewGeneration() or later then
    // runs the destructor, which calls back into the service. A service that let go of requests
    // under a lock that Post() also takes could hang here.
    holder.reset();
    QVERIFY(!closed.load()); // the request holds it still
    channel.NewGeneration();
    gate.Open.set_value();
    QTRY_VERIFY(closed.load());
    QTRY_COMPARE(service.Pending(QStringLiteral("/")), 0);
}

NORVANE_TEST_MAIN(TestIoService)
#include "tst_ioservice.moc"
