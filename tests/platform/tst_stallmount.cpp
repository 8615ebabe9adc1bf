// The stall mount itself: a real FUSE mount that passes the backing folder
// through, stops answering until resumed, and fails with a chosen errno.
// Every call on the mount is made on a thread of its own, as the program's
// I/O service makes them.

#include "common/stallmount.h"
#include "common/testhelpers.h"
#include "fakes/testmain.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace
{

// For what completes: long enough for a loaded machine.
constexpr int cGenerousMs = 20000;
// For what must not complete: a call that is still blocked after this long
// waits for the resume, not for a busy machine.
constexpr int cStillBlockedMs = 300;

enum class TProbe { Stat, Statvfs, Open, Read, ReadDir, Readlink };

// What a call returned: its errno, or what it read.
struct TOutcome {
    int Errno = 0;
    QByteArray Data;
    bool operator==(const TOutcome &) const = default;
};

char *toString(const TOutcome &o)
{
    if (o.Errno)
        return QTest::toString(
            QByteArray("errno " + QByteArray::number(o.Errno) + " (" + std::strerror(o.Errno) + ')'));
    return QTest::toString(QByteArray("ok: " + o.Data.left(80)));
}

TOutcome Failed()
{
    return {errno ? errno : -1, {}};
}

// A probe with what it needs opened beforehand, so that the call itself is a
// read or a directory read and not an open; the probe closes them.
struct TPrepared {
    TProbe Probe = TProbe::Stat;
    QByteArray Path;
    int Fd = -1;
    DIR *Dir = nullptr;
};

const QString cFile = QStringLiteral("a.txt");
const QString cLink = QStringLiteral("link");

QString ProbePath(TProbe probe)
{
    switch (probe) {
    case TProbe::ReadDir:
    case TProbe::Statvfs:
        return QString(); // the mount's root
    case TProbe::Readlink:
        return cLink;
    default:
        return cFile;
    }
}

// Opens what the probe reads from; on the test's thread, so only while the
// mount answers.
TPrepared Prepare(TProbe probe, const QByteArray &path)
{
    TPrepared p{probe, path};
    if (probe == TProbe::Read)
        p.Fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    else if (probe == TProbe::ReadDir)
        p.Dir = ::opendir(path.constData());
    return p;
}

TOutcome Run(TPrepared p)
{
    switch (p.Probe) {
    case TProbe::Stat: {
        struct stat st;
        if (::stat(p.Path.constData(), &st) != 0)
            return Failed();
        return {0,
                QByteArray::number(qint64(st.st_size)) + " bytes, inode " + QByteArray::number(qulonglong(st.st_ino))};
    }
    case TProbe::Statvfs: {
        struct statvfs sv;
        if (::statvfs(p.Path.constData(), &sv) != 0)
            return Failed();
        return {0, "block " + QByteArray::number(qulonglong(sv.f_bsize)) + ", names up to " +
                       QByteArray::number(qulonglong(sv.f_namemax))};
    }
    case TProbe::Open: {
        const int fd = ::open(p.Path.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return Failed();
        ::close(fd);
        return {0, "opened"};
    }
    case TProbe::Read: {
        if (p.Fd < 0)
            return Failed();
        QByteArray all;
        char buf[65536];
        ssize_t n;
        while ((n = ::pread(p.Fd, buf, sizeof buf, all.size())) > 0)
            all.append(buf, n);
        const TOutcome o = n < 0 ? Failed() : TOutcome{0, all};
        ::close(p.Fd);
        return o;
    }
    case TProbe::ReadDir: {
        if (!p.Dir)
            return Failed();
        QList<QByteArray> names;
        errno = 0;
        while (const dirent *e = ::readdir(p.Dir)) {
            if (qstrcmp(e->d_name, ".") != 0 && qstrcmp(e->d_name, "..") != 0)
                names << e->d_name;
        }
        const TOutcome o = errno ? Failed() : TOutcome{0, {}};
        ::closedir(p.Dir);
        if (o.Errno)
            return o;
        std::sort(names.begin(), names.end());
        return {0, names.join('/')};
    }
    case TProbe::Readlink: {
        char buf[4096];
        const ssize_t n = ::readlink(p.Path.constData(), buf, sizeof buf);
        if (n < 0)
            return Failed();
        return {0, QByteArray(buf, n)};
    }
    }
    return {};
}

// A file larger than one FUSE read, a folder, a link, and names that are not
// UTF-8 or hold a space.
void FillBacking(const TStallMount &mount)
{
    QByteArray bytes(300 * 1024 + 17, Qt::Uninitialized);
    QRandomGenerator rng(20240611);
    for (char &c : bytes)
        c = char(rng.bounded(256));
    QVERIFY(WriteFile(mount.BackingDir() + u'/' + cFile, bytes));
    QVERIFY(QDir(mount.BackingDir()).mkdir(QStringLiteral("sub folder")));
    QCOMPARE(::symlink("a.txt", mount.NativeBackingPath(cLink).constData()), 0);
    const QByteArray rawName = mount.NativeBackingPath() + "/caf\xe9";
    const int fd = ::open(rawName.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    QVERIFY(fd >= 0);
    ::close(fd);
}

// What the probe sees on the backing folder itself.
TOutcome Expected(const TStallMount &mount, TProbe probe)
{
    const QString relative = ProbePath(probe);
    return Run(Prepare(probe, mount.NativeBackingPath(relative)));
}

using TCall = std::shared_ptr<const TMountCall<TOutcome>>;

TCall Begin(TStallMount &mount, const TPrepared &prepared)
{
    return mount.Call([prepared] { return Run(prepared); });
}

QByteArray MountNamespace(const QByteArray &pid)
{
    char buf[256];
    const QByteArray link = "/proc/" + pid + "/ns/mnt";
    const ssize_t n = ::readlink(link.constData(), buf, sizeof buf);
    return n > 0 ? QByteArray(buf, n) : QByteArray();
}

} // namespace

Q_DECLARE_METATYPE(TProbe)

class TestStallMount : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void passesThrough_data();
    void passesThrough();
    void stoppedCallsWaitForResume_data();
    void stoppedCallsWaitForResume();
    void failingCallsReturnTheErrno_data();
    void failingCallsReturnTheErrno();
    void failWhileStoppedEndsTheBlockedCalls();
    void controlAnswersWhileManyCallsWait();
    void oneStoppedMountLeavesAnotherAnswering();
    void mountIsPrivateToTheTest();
    void unmountLeavesNothing_data();
    void unmountLeavesNothing();
};

void TestStallMount::init()
{
    NORVANE_SKIP_WITHOUT_STALL_MOUNT();
}

namespace
{
void AddProbeRows()
{
    QTest::addColumn<TProbe>("probe");
    QTest::newRow("stat") << TProbe::Stat;
    QTest::newRow("statvfs") << TProbe::Statvfs;
    QTest::newRow("open") << TProbe::Open;
    QTest::newRow("read") << TProbe::Read;
    QTest::newRow("readdir") << TProbe::ReadDir;
    QTest::newRow("readlink") << TProbe::Readlink;
}
} // namespace

void TestStallMount::passesThrough_data()
{
    AddProbeRows();
}

void TestStallMount::passesThrough()
{
    QFETCH(TProbe, probe);
    TStallMount mount;
    QVERIFY2(mount.IsLive(), qPrintable(mount.Error()));
    FillBacking(mount);
    const TOutcome expected = Expected(mount, probe);
    QCOMPARE(expected.Errno, 0);

    const TCall call = Begin(mount, Prepare(probe, mount.NativePath(ProbePath(probe))));
    QTRY_VERIFY_WITH_TIMEOUT(call->Done(), cGenerousMs);
    QCOMPARE(call->Result(), expected);
}

void TestStallMount::stoppedCallsWaitForResume_data()
{
    AddProbeRows();
}

void TestStallMount::stoppedCallsWaitForResume()
{
    QFETCH(TProbe, probe);
    TStallMount mount;
    QVERIFY2(mount.IsLive(), qPrintable(mount.Error()));
    FillBacking(mount);
    const TOutcome expected = Expected(mount, probe);
    const TPrepared prepared = Prepare(probe, mount.NativePath(ProbePath(probe)));

    QVERIFY2(mount.Stop(), qPrintable(mount.Error()));
    const TCall call = Begin(mount, prepared);
    QTRY_VERIFY_WITH_TIMEOUT(mount.BlockedCalls() >= 1, cGenerousMs);
    QTest::qWait(cStillBlockedMs);
    QVERIFY(!call->Done());
    QVERIFY(mount.BlockedCalls() >= 1);

    QVERIFY2(mount.Resume(), qPrintable(mount.Error()));
    QTRY_VERIFY_WITH_TIMEOUT(call->Done(), cGenerousMs);
    QCOMPARE(call->Result(), expected);
    QCOMPARE(mount.BlockedCalls(), 0);
}

void TestStallMount::failingCallsReturnTheErrno_data()
{
    QTest::addColumn<TProbe>("probe");
    QTest::addColumn<int>("error");
    const struct {
        const char *Name;
        int Error;
    } errors[] = {{"EIO", EIO}, {"ENOTCONN", ENOTCONN}, {"ESTALE", ESTALE}};
    const struct {
        const char *Name;
        TProbe Probe;
    } probes[] = {{"stat", TProbe::Stat}, {"statvfs", TProbe::Statvfs}, {"open", TProbe::Open},
                  {"read", TProbe::Read}, {"readdir", TProbe::ReadDir}, {"readlink", TProbe::Readlink}};
    for (const auto &e : errors)
        for (const auto &p : probes)
            QTest::addRow("%s %s", p.Name, e.Name) << p.Probe << e.Error;
}

void TestStallMount::failingCallsReturnTheErrno()
{
    QFETCH(TProbe, probe);
    QFETCH(int, error);
    TStallMount mount;
    QVERIFY2(mount.IsLive(), qPrintable(mount.Error()));
    FillBacking(mount);
    const QByteArray path = mount.NativePath(ProbePath(probe));

    const TPrepared prepared = Prepare(probe, path);
    QVERIFY2(mount.Fail(error), qPrintable(mount.Error()));
    const TCall failing = Begin(mount, prepared);
    QTRY_VERIFY_WITH_TIMEOUT(failing->Done(), cGenerousMs);
    QCOMPARE(failing->Result(), (TOutcome{error, {}}));

    // And back.
    QVERIFY2(mount.Normal(), qPrintable(mount.Error()));
    const TCall normal = Begin(mount, Prepare(probe, path));
    QTRY_VERIFY_WITH_TIMEOUT(normal->Done(), cGenerousMs);
    QCOMPARE(normal->Result(), Expected(mount, probe));
}

void TestStallMount::failWhileStoppedEndsTheBlockedCalls()
{
    // A dead server that a soft mount finally gives up on.
    TStallMount mount;
    QVERIFY2(mount.IsLive(), qPrintable(mount.Error()));
    FillBacking(mount);
    QVERIFY(mount.Stop());
    const TCall call = Begin(mount, Prepare(TProbe::Stat, mount.NativePath(cFile)));
    QTRY_VERIFY_WITH_TIMEOUT(mount.BlockedCalls() >= 1, cGenerousMs);
    QVERIFY(!call->Done());

    QVERIFY(mount.Fail(EIO));
    QTRY_VERIFY_WITH_TIMEOUT(call->Done(), cGenerousMs);
    QCOMPARE(call->Result().Errno, EIO);
    QCOMPARE(mount.BlockedCalls(), 0);
}

void TestStallMount::controlAnswersWhileManyCallsWait()
{
    // Reads of files opened beforehand: the kernel lets only one lookup at a
    // time into a folder of this mount, so stats would queue in the kernel
    // instead of in the server.
    constexpr int cCalls = 8;
    TStallMount mount;
    QVERIFY2(mount.IsLive(), qPrintable(mount.Error()));
    QList<TOutcome> expected;
    QList<TPrepared> prepared;
    for (int i = 0; i < cCalls; ++i) {
        const QString name = QStringLiteral("file %1").arg(i);
        QVERIFY(WriteFile(mount.BackingDir() + u'/' + name, QByteArray(i * 1000 + 1, char('a' + i))));
        expected << Run(Prepare(TProbe::Read, mount.NativeBackingPath(name)));
        prepared << Prepare(TProbe::Read, mount.NativePath(name));
    }
    QVERIFY(mount.Stop());
    QList<TCall> calls;
    for (const TPrepared &p : std::as_const(prepared))
        calls << Begin(mount, p);
    QTRY_COMPARE_WITH_TIMEOUT(mount.BlockedCalls(), cCalls, cGenerousMs);
    QTest::qWait(cStillBlockedMs);
    QVERIFY(std::none_of(calls.cbegin(), calls.cend(), [](const TCall &c) { return c->Done(); }));

    QVERIFY(mount.Resume());
    for (int i = 0; i < cCalls; ++i) {
        QTRY_VERIFY_WITH_TIMEOUT(calls[i]->Done(), cGenerousMs);
        QCOMPARE(calls[i]->Result(), expected[i]);
    }
}

void TestStallMount::oneStoppedMountLeavesAnotherAnswering()
{
    TStallMount dead, alive;
    QVERIFY2(dead.IsLive(), qPrintable(dead.Error()));
    QVERIFY2(alive.IsLive(), qPrintable(alive.Error()));
    FillBacking(dead);
    FillBacking(alive);
    QVERIFY(dead.Stop());
    const TCall stuck = Begin(dead, Prepare(TProbe::Stat, dead.NativePath(cFile)));
    QTRY_VERIFY_WITH_TIMEOUT(dead.BlockedCalls() >= 1, cGenerousMs);

    const TCall answered = Begin(alive, Prepare(TProbe::Read, alive.NativePath(cFile)));
    QTRY_VERIFY_WITH_TIMEOUT(answered->Done(), cGenerousMs);
    QCOMPARE(answered->Result(), Expected(alive, TProbe::Read));
    QVERIFY(!stuck->Done());
    // The destructor resumes the dead one and waits for its call.
}

void TestStallMount::mountIsPrivateToTheTest()
{
    TStallMount mount;
    QVERIFY2(mount.IsLive(), qPrintable(mount.Error()));
    QVERIFY(TStallMount::MountPoints().contains(mount.MountPoint()));

    // The process that started the test (ctest, a shell) lives in the
    // machine's namespace and sees nothing of it.
    const QByteArray parent = QByteArray::number(qint64(::getppid()));
    QVERIFY(!MountNamespace("self").isEmpty());
    QVERIFY(MountNamespace("self") != MountNamespace(parent));
    const QStringList parentMounts =
        TStallMount::MountPoints(QStringLiteral("/proc/%1/mountinfo").arg(QLatin1String(parent)));
    QVERIFY(parentMounts.contains(QStringLiteral("/")));
    QVERIFY(!parentMounts.contains(mount.MountPoint()));
}

void TestStallMount::unmountLeavesNothing_data()
{
    QTest::addColumn<bool>("stopped");
    QTest::addColumn<bool>("fileHeldOpen");
    QTest::newRow("idle") << false << false;
    QTest::newRow("a call blocked") << true << false;
    QTest::newRow("a file held open") << false << true;
}

void TestStallMount::unmountLeavesNothing()
{
    QFETCH(bool, stopped);
    QFETCH(bool, fileHeldOpen);
    TStallMount mount;
    QVERIFY2(mount.IsLive(), qPrintable(mount.Error()));
    FillBacking(mount);
    const TOutcome expected = Expected(mount, TProbe::Stat);
    const int held = fileHeldOpen ? ::open(mount.NativePath(cFile).constData(), O_RDONLY | O_CLOEXEC) : -1;
    QCOMPARE(held >= 0, fileHeldOpen);
    TCall call;
    if (stopped) {
        QVERIFY(mount.Stop());
        call = Begin(mount, Prepare(TProbe::Stat, mount.NativePath(cFile)));
        QTRY_VERIFY_WITH_TIMEOUT(mount.BlockedCalls() >= 1, cGenerousMs);
    }

    QVERIFY2(mount.Unmount(), qPrintable(mount.Error()));
    QVERIFY(!mount.IsLive());
    QVERIFY(!TStallMount::MountPoints().contains(mount.MountPoint()));
    if (call) {
        // Resumed first, so the call ends as it would have.
        QVERIFY(call->Done());
        QCOMPARE(call->Result(), expected);
    }
    if (held >= 0) {
        // The server is gone: what was still open fails, it does not hang.
        char c;
        QCOMPARE(::read(held, &c, 1), ssize_t(-1));
        QCOMPARE(errno, ENOTCONN);
        ::close(held);
    }
    QVERIFY(!mount.Stop()); // nothing left to steer
}

NORVANE_TEST_MAIN_PREPARED(TestStallMount, TStallMount::PrepareProcessOrSkip)

#include "tst_stallmount.moc"
