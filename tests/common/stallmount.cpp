/*
 * Gives a test a FUSE mount that it can block, fail and resume, by driving a child Python server
 * over a UNIX socket. PrepareProcess comes first; its outcome sits in one process-wide state,
 * which Unavailable completes with the FUSE checks. The constructor then runs Start, which spawns
 * the server, and WaitUntilMounted, which polls until the mount is listed and the server answers.
 * Stop, Resume and Fail pass through Tell to Command, which opens a new connection for each line.
 * Teardown keeps a fixed order: resume, join the calling threads, unmount, end the server, then
 * delete the folder if nothing is mounted there.
 */
#include "common/stallmount.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtGlobal>

#include <chrono>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

using TClock = std::chrono::steady_clock;

constexpr const char *cPython = "/usr/bin/python3"; // Debian's, where python3-fusepy lives
constexpr const char *cScript = NORVANE_STALLFS_SCRIPT;
constexpr int cServerExitMs = 10000;
// Limits each single send or receive in Command, not the command as a whole.
constexpr int cControlTimeoutS = 10;

// NoFuse and NoFusepy are only ever set after None, because Unavailable looks further only once
// the namespace stands.
enum class TReason { NotPrepared, None, NoNamespace, NoFuse, NoFusepy };

// Callers test Text for emptiness, so each step that sets a failing Reason must set Text too.
struct TProcessState {
    TReason Reason = TReason::NotPrepared;
    QString Text = QStringLiteral("the test's main did not call TStallMount::PrepareProcess "
                                  "(NORVANE_TEST_MAIN_PREPARED)");
    bool Checked = false; // /dev/fuse and fusepy, once per process
};

TProcessState &State()
{
    static TProcessState state;
    return state;
}

QString ErrnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

int ThreadCount()
{
    // The kernel lists one numeric entry per thread here. An unreadable folder gives -1, which
    // PrepareProcess rejects like any count other than 1.
    DIR *dir = ::opendir("/proc/self/task");
    if (!dir)
        return -1;
    int n = 0;
    while (const dirent *e = ::readdir(dir))
        n += e->d_name[0] != '.';
    ::closedir(dir);
    return n;
}

bool WriteProcFile(const char *path, const QByteArray &text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The kernel takes an id map only as one write, so a short write is a failure and is not
    // continued.
    const bool ok = ::write(fd, text.constData(), size_t(text.size())) == text.size();
    ::close(fd);
    return ok;
}

// Not as root: a user namespace in which this process is root, so that it
// may make a mount namespace and mount FUSE in it.
bool EnterUserAndMountNamespace()
{
    // Both ids must be read before unshare: in the new namespace they are unmapped until the maps
    // are written, and would read as the overflow id.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    // With both flags in one call the user namespace is made first and owns the mount namespace,
    // which is what gives the right to mount in it.
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return false;
    // The order matters: without privileges, gid_map can be written only after setgroups is
    // denied. For uid 1000 the map is "0 1000 1", so id 0 inside stands for 1000 outside, for a
    // range of one id.
    return WriteProcFile("/proc/self/setgroups", "deny") &&
           WriteProcFile("/proc/self/uid_map", "0 " + QByteArray::number(uid) + " 1") &&
           WriteProcFile("/proc/self/gid_map", "0 " + QByteArray::number(gid) + " 1");
}

// Starts argv[0] with the given arguments. It is killed when the thread
// that started it ends, so a server never outlives its test.
pid_t Spawn(const QList<QByteArray> &args)
{
    // Built before the fork, because the child may not allocate. The pointers lead into the
    // buffers of args, which outlives the exec.
    std::vector<char *> argv;
    for (const QByteArray &a : args)
        argv.push_back(const_cast<char *>(a.constData()));
    argv.push_back(nullptr);
    // Taken before the fork so that the child can compare: a changed parent pid, or a thread that
    // no longer takes signal 0, means that the parent has gone.
    const pid_t parent = ::getpid(), parentThread = ::gettid();
    // The caller gets the child's pid, or -1 with errno set. A failed exec is not seen here; it
    // shows later as exit status 127.
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    // Only calls that are safe between fork and exec from here. The signal
    // comes when the parent thread ends; if it ended before it was asked for,
    // the test is being killed.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent
        || ::syscall(SYS_tgkill, parent, parentThread, 0) != 0)
        ::_exit(127);
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0)
        ::dup2(null, STDIN_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

int WaitExit(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

QString ExitText(int status)
{
    if (WIFEXITED(status))
        return QStringLiteral("exit status %1").arg(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return QStringLiteral("signal %1").arg(WTERMSIG(status));
    return QStringLiteral("status %1").arg(status);
}

// The text of a mountinfo field: spaces, tabs, newlines and backslashes come
// as three octal digits after a backslash.
QByteArray Unescaped(const QByteArray &field)
{
    QByteArray out;
    for (qsizetype i = 0; i < field.size(); ++i) {
        // Three more characters must follow the backslash. In "a\040b" (size 6) the backslash is
        // at 1 and 1 + 3 < 6, so "040" is read as octal 32, a space; i moves to 4 and the loop
        // goes on at "b". A backslash without valid digits is copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int c = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out += char(c);
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

struct TMountEntry {
    QString Point;
    QByteArray Type;
};

QList<TMountEntry> MountEntries(const QString &mountInfo)
{
    QList<TMountEntry> entries;
    QFile f(mountInfo);
    if (!f.open(QIODevice::ReadOnly))
        return entries;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // The number of optional fields before the dash varies, so the type is found from the
        // dash, while the mount point is always field 4. In "36 35 0:50 / /mnt rw - fuse.stallfs x
        // rw" the dash is field 6 and the type field 7. The empty piece after the last newline has
        // one field and is skipped.
        const qsizetype dash = fields.indexOf("-");
        if (fields.size() < 5 || dash < 0 || dash + 1 >= fields.size())
            continue;
        entries.append({QFile::decodeName(Unescaped(fields[4])), fields[dash + 1]});
    }
    return entries;
}

void SleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int RemoveOne(const char *path, const struct stat *, int type, FTW *)
{
    // FTW_DP marks a folder whose contents have been visited, so rmdir finds it empty. A nonzero
    // result ends the walk.
    return type == FTW_DP ? ::rmdir(path) : ::unlink(path);
}

// Removes a folder tree by its native names, which the test's files need not
// spell in UTF-8; it stays on the folder's own file system.
bool RemoveTree(const QByteArray &path)
{
    // FTW_DEPTH visits contents before their folder, and FTW_PHYS removes a symbolic link itself
    // instead of following it. 16 limits the descriptors the walk holds open.
    return ::nftw(path.constData(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT) == 0;
}

int ElapsedMs(TClock::time_point since)
{
    // The clock is steady, so setting the system time neither shortens nor prolongs a wait.
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - since).count());
}

} // namespace

int TStallMount::PrepareProcess()
{
    TProcessState &state = State();
    // A second call keeps the first outcome and makes no further namespace.
    if (state.Reason != TReason::NotPrepared)
        return -1;
    // Set ahead of the attempts, so that each early return below has only its text to fill in.
    state.Reason = TReason::NoNamespace;
    // A thread that exists now would stay in the machine's namespace.
    if (const int threads = ThreadCount(); threads != 1) {
        state.Text = QStringLiteral("TStallMount::PrepareProcess ran with %1 threads; it must run before Qt starts any")
                         .arg(threads);
        return -1;
    }
    if (::geteuid() == 0) {
        if (::unshare(CLONE_NEWNS) != 0) {
            state.Text = QStringLiteral("no mount namespace of the test's own (%1)").arg(ErrnoText(errno));
            return -1;
        }
    } else if (!EnterUserAndMountNamespace()) {
        state.Text = QStringLiteral("not root, and no user namespace to mount in (%1)").arg(ErrnoText(errno));
        return -1;
    }
    // Mounts made here must not reach the machine's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        state.Text = QStringLiteral("cannot make the test's mounts private (%1)").arg(ErrnoText(errno));
        return -1;
    }
    state.Reason = TReason::None;
    state.Text.clear();
    return -1;
}

int TStallMount::PrepareProcessOrSkip()
{
    // The result is always -1 and tells nothing; the reason comes from Unavailable, which also
    // runs the FUSE checks.
    PrepareProcess();
    const QString reason = Unavailable();
    if (reason.isEmpty())
        return -1;
    const bool failure = UnavailableIsAFailure();
    std::fprintf(stderr, "%s: %s\n", failure ? "FAIL" : "SKIP", qPrintable(reason));
    return failure ? 1 : 77;
}

QString TStallMount::Unavailable()
{
    TProcessState &state = State();
    // An unprepared process returns here without being marked as checked, so the FUSE checks still
    // run after a later PrepareProcess.
    if (state.Reason != TReason::None || state.Checked)
        return state.Text;
    state.Checked = true;
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        state.Reason = TReason::NoFuse;
        state.Text = QStringLiteral("no usable /dev/fuse (%1)").arg(ErrnoText(errno));
        return state.Text;
    }
    const pid_t check = Spawn({cPython, cScript, "--check"});
    // When the fork failed, -1 serves as the status: its low seven bits are all set, so WIFEXITED
    // is false and the check counts as failed.
    const int status = check > 0 ? WaitExit(check) : -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        state.Reason = TReason::NoFusepy;
        state.Text = QStringLiteral("%1 %2 cannot load fusepy (install python3-fusepy: scripts/install-deps.sh)")
                         .arg(QString::fromLocal8Bit(cPython), QString::fromLocal8Bit(cScript));
    }
    return state.Text;
}

QString TStallMount::NamespaceUnavailable()
{
    // Reads the state without starting the FUSE checks, so a missing /dev/fuse or fusepy still
    // gives an empty answer.
    const TProcessState &state = State();
    return state.Reason == TReason::NotPrepared || state.Reason == TReason::NoNamespace ? state.Text : QString();
}

bool TStallMount::UnavailableIsAFailure()
{
    // Unavailable has to be called first, since it may still change Reason. An unset variable
    // reads as 0.
    return !Unavailable().isEmpty() && State().Reason == TReason::NoFusepy &&
           qEnvironmentVariableIntValue("NORVANE_REQUIRE_SERVICES") != 0;
}

QStringList TStallMount::MountPoints(const QString &mountInfo)
{
    QStringList points;
    for (const TMountEntry &e : MountEntries(mountInfo))
        points << e.Point;
    return points;
}

TStallMount::TStallMount()
{
    FDir.setAutoRemove(false); // by native names, once unmounted
    if (!Start()) {
        // Unmount may write an error of its own over the one that explains why the start failed.
        const QString why = FError;
        Unmount();
        FError = why;
    }
}

TStallMount::~TStallMount()
{
    Unmount();
    if (!FDir.isValid())
        return;
    if (FMounted)
        qWarning("%s is still mounted; its folder stays", qPrintable(FMountPoint));
    else if (!RemoveTree(QFile::encodeName(FDir.path())))
        qWarning("cannot remove %s: %s", qPrintable(FDir.path()), std::strerror(errno));
}

QByteArray TStallMount::NativePath(const QString &relative) const
{
    return QFile::encodeName(relative.isEmpty() ? FMountPoint : FMountPoint + u'/' + relative);
}

QByteArray TStallMount::NativeBackingPath(const QString &relative) const
{
    return QFile::encodeName(relative.isEmpty() ? FBackingDir : FBackingDir + u'/' + relative);
}

bool TStallMount::Start()
{
    if (const QString reason = Unavailable(); !reason.isEmpty()) {
        FError = reason;
        return false;
    }
    if (!FDir.isValid()) {
        FError = QStringLiteral("no temporary folder: %1").arg(FDir.errorString());
        return false;
    }
    // The kernel lists mount points with symbolic links resolved. WaitUntilMounted compares the
    // strings, so a path through a link would never match.
    const QString root = QFileInfo(FDir.path()).canonicalFilePath();
    FBackingDir = root + QStringLiteral("/backing");
    FMountPoint = root + QStringLiteral("/mnt");
    FControlPath = root + QStringLiteral("/control.sock");
    if (!QDir().mkpath(FBackingDir) || !QDir().mkpath(FMountPoint)) {
        FError = QStringLiteral("cannot make the folders in %1").arg(root);
        return false;
    }
    // Room must remain for the closing zero byte: with the 108 bytes Linux gives sun_path, 107 fit
    // and 108 do not. Command copies the path without checking again.
    if (QFile::encodeName(FControlPath).size() >= qsizetype(sizeof(sockaddr_un::sun_path))) {
        FError = QStringLiteral("the control socket's path is too long for a UNIX socket: %1").arg(FControlPath);
        return false;
    }
    FServer = Spawn({cPython, cScript, QFile::encodeName(FBackingDir), QFile::encodeName(FMountPoint),
                     QFile::encodeName(FControlPath)});
    if (FServer < 0) {
        FError = QStringLiteral("cannot start %1 (%2)").arg(QString::fromLocal8Bit(cScript), ErrnoText(errno));
        return false;
    }
    return WaitUntilMounted();
}

bool TStallMount::WaitUntilMounted()
{
    const auto start = TClock::now();
    while (ElapsedMs(start) < cStartTimeoutMs) {
        int status = 0;
        // WNOHANG returns 0 while the server runs. A match has also reaped it, so the pid is
        // dropped at once and cannot be waited for or killed later, when it may belong to another
        // process.
        if (::waitpid(FServer, &status, WNOHANG) == FServer) {
            FServer = -1;
            FError = QStringLiteral("stallfs.py ended before it mounted %1 (%2)").arg(FMountPoint, ExitText(status));
            return false;
        }
        // Once seen, the mount is not looked up again. The type is compared as well as the path,
        // so only a stallfs mount counts.
        if (!FMounted) {
            for (const TMountEntry &e : MountEntries(QStringLiteral("/proc/self/mountinfo")))
                FMounted = FMounted || (e.Point == FMountPoint && e.Type == "fuse.stallfs");
        }
        // Mounted, and the kernel has finished starting the file system, so
        // the first call of a test does not wait for that.
        if (FMounted && Command("ready") == "ok 1") {
            // Earlier tries may have left the text of a command that got no answer.
            FError.clear();
            return true;
        }
        SleepMs(20);
    }
    // FMounted can be true here, when the mount appeared but "ready" was never confirmed; the
    // constructor then unmounts it.
    FError = QStringLiteral("stallfs.py did not mount %1 within %2 s").arg(FMountPoint).arg(cStartTimeoutMs / 1000);
    return false;
}

QByteArray TStallMount::Command(const QByteArray &line)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        FError = QStringLiteral("no socket: %1").arg(ErrnoText(errno));
        return {};
    }
    const timeval timeout{cControlTimeoutS, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    // Zeroed, so the path copied in below ends with a zero byte.
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(FControlPath);
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    QByteArray answer;
    int rc;
    while ((rc = ::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr)) != 0 && errno == EINTR) {
    }
    const QByteArray request = line + '\n';
    // MSG_NOSIGNAL turns a connection closed by the server into an error; otherwise SIGPIPE would
    // end the test process.
    if (rc == 0 && ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size()) {
        char buf[256];
        // A stream may deliver the answer in pieces, so it is read up to its newline. A closed
        // connection, a timeout or another error ends the loop; an interrupted receive is
        // repeated.
        while (!answer.contains('\n')) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n > 0)
                answer.append(buf, n);
            else if (n == 0 || errno != EINTR)
                break;
        }
    }
    // Saved because close may change errno before the message is made.
    const int err = errno;
    ::close(fd);
    // An answer cut off before its newline is treated as none. The empty result tells callers that
    // FError is already set.
    if (!answer.endsWith('\n')) {
        FError = QStringLiteral("stallfs.py did not answer \"%1\" on %2 (%3)")
                     .arg(QString::fromLatin1(line), FControlPath, ErrnoText(err));
        return {};
    }
    answer.chop(1);
    return answer;
}

bool TStallMount::Tell(const QByteArray &line)
{
    if (FServer < 0) {
        FError = QStringLiteral("the stall mount is not running");
        return false;
    }
    const QByteArray answer = Command(line);
    if (answer == "ok")
        return true;
    // An empty answer keeps the error that Command wrote; only a real refusal replaces it.
    if (!answer.isEmpty())
        FError =
            QStringLiteral("stallfs.py refused \"%1\": %2").arg(QString::fromLatin1(line), QString::fromLatin1(answer));
    return false;
}

bool TStallMount::Stop()
{
    return Tell("stop");
}

bool TStallMount::Resume()
{
    return Tell("resume");
}

bool TStallMount::Fail(int errnoValue)
{
    return Tell("fail " + QByteArray::number(errnoValue));
}

int TStallMount::BlockedCalls()
{
    if (FServer < 0)
        return -1;
    const QByteArray answer = Command("blocked");
    bool ok = false;
    // "ok 3" gives 3. With another prefix ok stays false, and with text that is no number toInt
    // sets it to false; both give -1.
    const int n = answer.startsWith("ok ") ? answer.mid(3).toInt(&ok) : -1;
    return ok ? n : -1;
}

void TStallMount::StartCall(std::function<void()> run, std::function<bool()> done)
{
    // The thread runs from this moment. FCalls has no lock, so calls must be started and joined
    // from one thread.
    FCalls.push_back({std::thread(std::move(run)), std::move(done)});
}

void TStallMount::JoinCalls()
{
    // One time limit for all calls together, not one for each.
    const auto start = TClock::now();
    for (TRunning &call : FCalls) {
        // A std::thread cannot be joined with a timeout, so its flag is polled and join comes only
        // after it is set.
        while (!call.Done() && ElapsedMs(start) < cCallWatchdogMs)
            SleepMs(10);
        if (!call.Done())
            qFatal("a call on the stall mount %s still runs %d s after the mount was resumed", qPrintable(FMountPoint),
                   cCallWatchdogMs / 1000);
        call.Thread.join();
    }
    FCalls.clear();
}

bool TStallMount::Unmount()
{
    // Blocked calls would otherwise never return and JoinCalls would end the process. The result
    // is ignored, because teardown must go on even when the server does not answer.
    if (FServer > 0)
        (void)Resume();
    JoinCalls();
    // Without a mount this step counts as done, so Unmount may be called again, as the destructor
    // does after an explicit call.
    bool detached = false, unmounted = !FMounted;
    if (FMounted) {
        const QByteArray point = QFile::encodeName(FMountPoint);
        // A plain unmount is tried first; only EBUSY leads to detaching, which takes the mount out
        // of the tree while open files keep it alive.
        if (::umount2(point.constData(), 0) == 0)
            unmounted = true;
        else if (errno == EBUSY && ::umount2(point.constData(), MNT_DETACH) == 0)
            unmounted = detached = true; // something still holds it open
        else
            FError = QStringLiteral("cannot unmount %1: %2").arg(FMountPoint, ErrnoText(errno));
        FMounted = !unmounted;
    }
    const bool ended = EndServer(detached);
    // The mount table is read afresh, so success rests on what the kernel lists and not on the
    // flags alone.
    return unmounted && ended && !MountPoints().contains(FMountPoint);
}

// A server whose mount is gone ends by itself. One whose mount was detached
// while busy would serve the open files on, so it is killed: they fail with
// ENOTCONN, as on a server that went away.
bool TStallMount::EndServer(bool detached)
{
    if (FServer < 0)
        return true;
    int status = 0;
    bool ended = false;
    const auto start = TClock::now();
    // A detached mount skips the wait and goes straight to the kill.
    while (!detached && !ended && ElapsedMs(start) < cServerExitMs) {
        ended = ::waitpid(FServer, &status, WNOHANG) == FServer;
        if (!ended)
            SleepMs(10);
    }
    if (!ended) {
        if (!detached)
            qWarning("stallfs.py did not end within %d s of the unmount; killing it", cServerExitMs / 1000);
        ::kill(FServer, SIGKILL);
        // Reaps the killed server, so that no zombie is left and the status is the real one.
        status = WaitExit(FServer);
    }
    FServer = -1;
    // After a detach the kill is expected, so its status is not held against the server. Otherwise
    // only exit status 0 passes, and a server killed after the timeout reports signal 9.
    const bool clean = detached || (WIFEXITED(status) && WEXITSTATUS(status) == 0);
    if (!clean)
        FError = QStringLiteral("stallfs.py ended with %1").arg(ExitText(status));
    return clean;
}
