#pragma once
// A real file system that stops answering on demand, as a dead NFS, SMB or
// sshfs server does, or fails every call with one errno: tests/fuse/stallfs.py
// mounted over a folder of the test's own.
//
// The mount lives in a mount namespace private to the test process, so a test
// that fails, crashes or is killed leaves nothing mounted on the machine (the
// server dies with the test). The namespace must be entered while the process
// has one thread, before Qt starts any, so a test that uses TStallMount
// starts with
//
//     NORVANE_TEST_MAIN_PREPARED(TestX, TStallMount::PrepareProcess)
//
// (or PrepareProcessOrSkip when every test function needs the mount; the
// ctest entry then has SKIP_RETURN_CODE 77). Not as root, it tries a user
// namespace as well.
//
// While the mount is stopped, any call on it blocks, so the test's own thread
// must not touch it: make file calls on the mount through Call(), which runs
// them on a thread of their own, and wait for them with QTRY_*. The code
// under test is expected to keep its UI thread off the mount by itself.
//
//     TStallMount mount;
//     QVERIFY2(mount.IsLive(), qPrintable(mount.Error()));
//     QVERIFY(WriteFile(mount.BackingDir() + "/a.txt", "abcdef"));
//     QVERIFY(mount.Stop());
//     auto size = mount.Call([p = mount.NativePath("a.txt")] {
//         struct stat st;
//         return ::stat(p.constData(), &st) == 0 ? qint64(st.st_size) : qint64(-1);
//     });
//     QTRY_VERIFY(mount.BlockedCalls() >= 1); // it reached the server and waits
//     ... the program under test must stay responsive here ...
//     QVERIFY(mount.Resume());
//     QTRY_VERIFY(size->Done());
//     QCOMPARE(size->Result(), qint64(6));
//
// Make a TStallMount on the test's own thread: its server is killed when the
// thread that started it ends.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>

#include <sys/types.h>

// Skips the current test function when no stall mount can be made here (no
// /dev/fuse, no mount namespace), or fails it when python3-fusepy is missing
// and NORVANE_REQUIRE_SERVICES is set.
#define NORVANE_SKIP_WITHOUT_STALL_MOUNT()                                                                             \
    do {                                                                                                               \
        const QString reason_ = TStallMount::Unavailable();                                                            \
        if (!reason_.isEmpty()) {                                                                                      \
            if (TStallMount::UnavailableIsAFailure())                                                                  \
                QFAIL(qPrintable(reason_ + QStringLiteral(", although NORVANE_REQUIRE_SERVICES is set")));             \
            QSKIP(qPrintable(reason_));                                                                                \
        }                                                                                                              \
    } while (false)

// The result of a call that TStallMount::Call made on a thread of its own.
template <class T> class TMountCall
{
public:
    bool Done() const { return FDone.load(std::memory_order_acquire); }
    // Only once Done().
    const T &Result() const { return FResult; }

private:
    friend class TStallMount;
    std::atomic<bool> FDone{false};
    T FResult{};
};

class TStallMount
{
public:
    // How long the destructor waits for calls that are still running after it
    // resumed the mount before it ends the process: a hang, not a slow call.
    static constexpr int cCallWatchdogMs = 60000;
    // How long the server may take to mount, on a loaded machine.
    static constexpr int cStartTimeoutMs = 30000;

    // For NORVANE_TEST_MAIN_PREPARED: puts the process in a mount namespace of
    // its own. Returns -1 (go on); a failure is told by Unavailable().
    static int PrepareProcess();
    // The same, but returns the exit code 77 (skipped) when no stall mount
    // can be made here, after printing why; 1 instead when that is a failure.
    static int PrepareProcessOrSkip();
    // Why no stall mount can be made in this process, or empty.
    static QString Unavailable();
    // Why nothing can be mounted in this process at all (no namespace of its
    // own), or empty: a tmpfs needs no FUSE.
    static QString NamespaceUnavailable();
    // Whether the reason Unavailable() gives is a missing package, which
    // fails a test under NORVANE_REQUIRE_SERVICES=1; a machine without
    // /dev/fuse or namespaces only skips.
    static bool UnavailableIsAFailure();
    // The mount points in a mountinfo file (unescaped).
    static QStringList MountPoints(const QString &mountInfo = QStringLiteral("/proc/self/mountinfo"));

    // Mounts an empty backing folder; check IsLive() before use.
    TStallMount();
    // Resumes the mount, waits for the calls made through Call(), unmounts
    // (lazily when busy) and ends the server.
    ~TStallMount();
    TStallMount(const TStallMount &) = delete;
    TStallMount &operator=(const TStallMount &) = delete;

    bool IsLive() const { return FMounted; }
    QString Error() const { return FError; }

    // Both canonical, without a trailing slash. Fill the backing folder to
    // give the mount its contents; it may be used at any time, the mount
    // point only through Call() while the mount is stopped.
    QString MountPoint() const { return FMountPoint; }
    QString BackingDir() const { return FBackingDir; }
    // The native path of `relative` below the mount point or the backing
    // folder ("" for the folder itself).
    QByteArray NativePath(const QString &relative = QString()) const;
    QByteArray NativeBackingPath(const QString &relative = QString()) const;

    // Each returns once the server has taken the new mode, false if it did
    // not answer (Error() tells why).
    // Every call blocks until Resume(), Normal() or Fail().
    [[nodiscard]] bool Stop();
    // Back to normal; blocked calls go on.
    [[nodiscard]] bool Resume();
    // Every call fails with errnoValue (EIO, ENOTCONN, ESTALE, ...), blocked
    // calls as well.
    [[nodiscard]] bool Fail(int errnoValue);
    [[nodiscard]] bool Normal() { return Resume(); }
    // The calls now waiting in the server for a resume, -1 if it did not
    // answer. A call counts once it has reached the server, so
    // QTRY_VERIFY(BlockedCalls() >= n) shows that calls really wait. The
    // kernel lets one lookup at a time into a folder of the mount: while a
    // stat there waits, a second one waits in the kernel and does not count.
    int BlockedCalls();

    // Runs fn on a thread of its own and returns at once. fn outlives the
    // test function when it fails, so it must capture by value.
    template <class TFn> std::shared_ptr<const TMountCall<std::invoke_result_t<TFn>>> Call(TFn fn)
    {
        auto call = std::make_shared<TMountCall<std::invoke_result_t<TFn>>>();
        StartCall(
            [call, fn = std::move(fn)]() mutable {
                call->FResult = fn();
                call->FDone.store(true, std::memory_order_release);
            },
            [call] { return call->Done(); });
        return call;
    }

    // Unmounts now (the destructor does it otherwise); true when nothing is
    // left mounted and the server has ended.
    bool Unmount();

private:
    struct TRunning {
        std::thread Thread;
        std::function<bool()> Done;
    };

    bool Start();
    bool WaitUntilMounted();
    QByteArray Command(const QByteArray &line);
    bool Tell(const QByteArray &line);
    void StartCall(std::function<void()> run, std::function<bool()> done);
    void JoinCalls();
    bool EndServer(bool detached);

    QTemporaryDir FDir;
    QString FMountPoint, FBackingDir, FControlPath;
    pid_t FServer = -1;
    bool FMounted = false;
    QString FError;
    std::vector<TRunning> FCalls;
};
