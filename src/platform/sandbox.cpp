#include "platform/sandbox.h"

#include "platform/nativepath.h"

#include <seccomp.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <pthread.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sched.h>
#include <ucontext.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <vector>

extern char **environ;

QList<QByteArray> HelperEnvironment(const QList<QByteArray> &env)
{
    // The locale, and where a Qt not in the system's place finds its plugins.
    // Nothing that makes the loader or a library do more: LD_*, GCONV_PATH,
    // MALLOC_*, the user's QT_* and the rest stay behind.
    static const char *const cKept[] = {"LANG", "LANGUAGE", "LC_ALL", "LC_CTYPE", "LC_NUMERIC", "LC_COLLATE",
                                        "LC_MESSAGES", "QT_PLUGIN_PATH"};
    // A sanitized build reads its options and symbolizer from there.
    static const char *const cSanitizer[] = {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"};
    QList<QByteArray> kept;
    for (const QByteArray &e : env) {
        const qsizetype eq = e.indexOf('=');
        if (eq <= 0)
            continue;
        const QByteArray name = e.left(eq);
        bool keep = false;
        for (const char *k : cKept)
            keep = keep || name == k;
        if (cSanitizedBuild)
            for (const char *k : cSanitizer)
                keep = keep || name == k;
        if (keep)
            kept << e;
    }
    return kept;
}

namespace
{

// What the starting child needs, prepared before it runs: it shares our
// memory until it has started the helper and may not allocate.
struct TLaunch {
    const char *Path = nullptr;
    char *const *Argv = nullptr;
    char *const *Envp = nullptr;
    int Socket = -1; // the helper's end
    bool Namespaces = false;
    char UidMap[48] = {};
    char GidMap[48] = {};
    // Set by the child when it could not start the helper; 0 otherwise.
    int Failed = 0;
    int Error = 0;
};

enum : int { cLaunchNamespaceFailed = 1, cLaunchFailed = 2 };

bool WriteWhole(const char *path, const char *text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const size_t length = std::strlen(text);
    ssize_t n;
    do {
        n = ::write(fd, text, length);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    return n == ssize_t(length);
}

// The helper keeps CAP_SYS_ADMIN of its own user namespace across exec(), for
// its move to an empty root once its plugins are loaded; it then drops it
// (DropCapabilities). Every other capability goes with the exec.
bool KeepAdminCapability()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    data[CAP_TO_INDEX(CAP_SYS_ADMIN)].inheritable |= CAP_TO_MASK(CAP_SYS_ADMIN);
    return ::syscall(SYS_capset, &header, data) == 0 &&
           ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_SYS_ADMIN, 0, 0) == 0;
}

// The child of clone(): in the new namespaces when asked, it maps our user
// and group, makes the helper's descriptors and signals and starts it.
int LaunchHelper(void *argument)
{
    auto *launch = static_cast<TLaunch *>(argument);
    // Our handlers would run on this borrowed stack in our memory.
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s)
        if (s != SIGKILL && s != SIGSTOP)
            ::sigaction(s, &standard, nullptr);
    const auto fail = [launch](int how) {
        launch->Failed = how;
        launch->Error = errno;
        ::_exit(127);
        return 0;
    };
    if (launch->Namespaces) {
        // The same user and group inside, and no supplementary groups to drop.
        if (!WriteWhole("/proc/self/setgroups", "deny") || !WriteWhole("/proc/self/uid_map", launch->UidMap) ||
            !WriteWhole("/proc/self/gid_map", launch->GidMap) || !KeepAdminCapability())
            return fail(cLaunchNamespaceFailed);
    }
    // The helper goes with the thread that started it.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0)
        return fail(cLaunchFailed);
    // Its socket out of the way of 0 to 3 first.
    int socket = launch->Socket;
    if (socket <= cHelperSocketFd && (socket = ::fcntl(socket, F_DUPFD_CLOEXEC, cHelperSocketFd + 1)) < 0)
        return fail(cLaunchFailed);
    // Nothing of our terminal or log: the helper reads and writes nothing.
    for (int target = 0; target <= 2; ++target) {
        const int null = ::open("/dev/null", (target == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
        if (null < 0 || (null != target && ::dup3(null, target, 0) != target))
            return fail(cLaunchFailed);
        if (null != target)
            ::close(null);
        else if (::fcntl(target, F_SETFD, 0) != 0)
            return fail(cLaunchFailed);
    }
    // dup2 clears close-on-exec on the copy; everything else of ours stays
    // behind, whatever its flags.
    if (::dup2(socket, cHelperSocketFd) != cHelperSocketFd)
        return fail(cLaunchFailed);
    ::closefrom(cHelperSocketFd + 1);
    // The helper starts with default signal handling and nothing blocked.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(launch->Path, launch->Argv, launch->Envp);
    return fail(cLaunchFailed);
}

// Starts the helper as clone() does with flags: the calling thread waits
// until the child has started the program or failed, as with vfork(). The
// child's pid, or -1 with launch.Failed saying what failed.
pid_t Launch(TLaunch &launch, int flags)
{
    constexpr size_t cStack = 64 * 1024;
    void *stack = ::mmap(nullptr, cStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED)
        return -1;
    // No handler of ours may run in the child before it has reset them.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    launch.Failed = 0;
    pid_t pid =
        ::clone(LaunchHelper, static_cast<char *>(stack) + cStack, CLONE_VM | CLONE_VFORK | SIGCHLD | flags, &launch);
    const int cloneError = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
#if defined(__SANITIZE_ADDRESS__)
    // The child ran on this stack in our memory, and the address sanitizer
    // marked its frames there; memory mapped here later must not inherit
    // those marks.
    __asan_unpoison_memory_region(stack, cStack);
#endif
    ::munmap(stack, cStack);
    if (pid < 0) {
        launch.Failed = cLaunchNamespaceFailed;
        launch.Error = cloneError;
        return -1;
    }
    if (launch.Failed != 0) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return -1;
    }
    return pid;
}

} // namespace

namespace
{

// The helper's command line and environment, made on the asking thread.
struct TSpawnArguments {
    std::vector<QByteArray> Args;
    QList<QByteArray> Env;
};

TSpawnArguments SpawnArguments(const QString &exe, const QStringList &args)
{
    TSpawnArguments spawn;
    spawn.Args.push_back(EncodeNativeName(exe));
    for (const QString &a : args)
        spawn.Args.push_back(a.toLocal8Bit());
    QList<QByteArray> ourEnv;
    for (char **e = environ; e && *e; ++e)
        ourEnv << QByteArray(*e);
    spawn.Env = HelperEnvironment(ourEnv);
    return spawn;
}

// A socket pair: ours never blocks, theirs goes to the helper.
bool HelperSocketPair(TUniqueFd &ours, TUniqueFd &theirs)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return false;
    ours.Reset(pair[0]);
    theirs.Reset(pair[1]);
    // A helper that stops reading costs a request, never a wait.
    const int flags = ::fcntl(ours.Get(), F_GETFL);
    return flags >= 0 && ::fcntl(ours.Get(), F_SETFL, flags | O_NONBLOCK) == 0;
}

// Starts the helper with theirs at cHelperSocketFd; its pid or -1.
pid_t SpawnHelper(TSpawnArguments &spawn, int theirs, THelperIsolation isolation)
{
    std::vector<char *> argv;
    for (QByteArray &a : spawn.Args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (QByteArray &e : spawn.Env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    TLaunch launch;
    launch.Path = argv[0];
    launch.Argv = argv.data();
    launch.Envp = envp.data();
    launch.Socket = theirs;
    std::snprintf(launch.UidMap, sizeof launch.UidMap, "%u %u 1", unsigned(::getuid()), unsigned(::getuid()));
    std::snprintf(launch.GidMap, sizeof launch.GidMap, "%u %u 1", unsigned(::getgid()), unsigned(::getgid()));
    pid_t pid = -1;
    if (isolation == THelperIsolation::Namespaces) {
        // Straight into its namespaces, as the first process of the new PID
        // namespace: nothing in the helper forks.
        launch.Namespaces = true;
        pid = Launch(launch, CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWPID | CLONE_NEWNET | CLONE_NEWIPC);
    }
    // A system that allows no namespaces gets the helper under its filter
    // alone; the helper tells the program so.
    if (pid < 0 && (isolation == THelperIsolation::FilterOnly || launch.Failed == cLaunchNamespaceFailed)) {
        launch.Namespaces = false;
        pid = Launch(launch, 0);
    }
    return pid;
}

void KillAndReap(pid_t pid)
{
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

bool StartHelperProcess(const QString &exe, const QStringList &args, THelperProcess &helper, THelperIsolation isolation)
{
    TUniqueFd ours;
    TUniqueFd theirs;
    if (!HelperSocketPair(ours, theirs))
        return false;
    TSpawnArguments spawn = SpawnArguments(exe, args);
    const pid_t pid = SpawnHelper(spawn, theirs.Get(), isolation);
    if (pid < 0)
        return false;
    helper.Pid = pid;
    helper.Socket = std::move(ours);
    return true;
}

THelperStarter::THelperStarter() = default;

THelperStarter::~THelperStarter()
{
    if (!FThread.joinable())
        return;
    {
        const std::lock_guard lock(FMutex);
        FStopping = true;
    }
    FWork.notify_all();
    // Starts still queued run first: each kills a helper no longer wanted.
    FThread.join();
}

bool THelperStarter::Start(const QString &exe, const QStringList &args, THelperIsolation isolation,
                           THelperProcess &helper)
{
    TUniqueFd ours;
    auto theirs = std::make_shared<TUniqueFd>();
    if (!HelperSocketPair(ours, *theirs))
        return false;
    auto spawn = std::make_shared<TSpawnArguments>(SpawnArguments(exe, args));
    auto pending = std::make_shared<TPendingHelper>();
    {
        const std::lock_guard lock(FMutex);
        if (!FThread.joinable())
            FThread = std::thread([this] { Run(); });
        FQueue.push_back([spawn, theirs, isolation, pending] {
            const pid_t pid = SpawnHelper(*spawn, theirs->Get(), isolation);
            // A helper that did not start shows as a socket closed unread.
            theirs->Reset();
            std::unique_lock held(pending->Mutex);
            pending->Finished = true;
            if (pending->Unwanted) {
                held.unlock();
                if (pid > 0)
                    KillAndReap(pid);
                return;
            }
            pending->Pid = pid;
            held.unlock();
            pending->Done.notify_all();
        });
    }
    FWork.notify_one();
    helper.Pid = -1;
    helper.Pending = std::move(pending);
    helper.Socket = std::move(ours);
    return true;
}

void THelperStarter::Run()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(FMutex);
            FWork.wait(lock, [this] { return FStopping || !FQueue.empty(); });
            if (FQueue.empty())
                return;
            job = std::move(FQueue.front());
            FQueue.pop_front();
        }
        job();
    }
}

pid_t HelperPid(THelperProcess &helper)
{
    if (helper.Pending) {
        std::unique_lock lock(helper.Pending->Mutex);
        helper.Pending->Done.wait(lock, [&] { return helper.Pending->Finished; });
        helper.Pid = helper.Pending->Pid;
        lock.unlock();
        helper.Pending.reset();
    }
    return helper.Pid;
}

void KillHelperProcess(THelperProcess &helper)
{
    helper.Socket.Reset();
    if (helper.Pending) {
        std::unique_lock lock(helper.Pending->Mutex);
        if (!helper.Pending->Finished) {
            // Its starter kills it once it is there.
            helper.Pending->Unwanted = true;
            lock.unlock();
            helper.Pending.reset();
            helper.Pid = -1;
            return;
        }
        helper.Pid = helper.Pending->Pid;
        lock.unlock();
        helper.Pending.reset();
    }
    if (helper.Pid <= 0)
        return;
    KillAndReap(helper.Pid);
    helper.Pid = -1;
}

bool SendPacket(int socket, const QByteArray &bytes, int fd)
{
    iovec io{const_cast<char *>(bytes.constData()), size_t(bytes.size())};
    msghdr msg{};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (fd >= 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr *c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &fd, sizeof(int));
    }
    ssize_t n;
    do {
        n = ::sendmsg(socket, &msg, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n == bytes.size();
}

int ReceivePacket(int socket, qint64 maxBytes, QByteArray &bytes, TUniqueFd &fd)
{
    fd.Reset();
    bytes.resize(qsizetype(maxBytes + 1)); // one more, to see a message that is too long
    iovec io{bytes.data(), size_t(bytes.size())};
    msghdr msg{};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    do {
        n = ::recvmsg(socket, &msg, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    // Take every descriptor that came, so none is left open whatever follows.
    for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
            continue;
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int got;
            std::memcpy(&got, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
            if (i == 0 && !fd)
                fd.Reset(got);
            else
                TUniqueFd{got}.Reset();
        }
    }
    if (n < 0) {
        bytes.clear();
        fd.Reset();
        return -1;
    }
    if (n == 0) {
        bytes.clear();
        fd.Reset();
        return 0;
    }
    if ((msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0 || n > maxBytes) {
        bytes.clear();
        fd.Reset();
        return -1;
    }
    bytes.resize(qsizetype(n));
    return 1;
}

bool WaitReadable(int socket, int timeoutMs)
{
    pollfd p{socket, POLLIN, 0};
    int n;
    do {
        n = ::poll(&p, 1, timeoutMs);
    } while (n < 0 && errno == EINTR);
    return n > 0;
}

TSealedMemoryWriter::TSealedMemoryWriter(qint64 size, int atFd) : FSize(size)
{
    if (size <= 0)
        return;
    FFd.Reset(::memfd_create("picture", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (FFd && atFd >= 0 && FFd.Get() != atFd) {
        if (::dup3(FFd.Get(), atFd, O_CLOEXEC) != atFd) {
            FFd.Reset();
            return;
        }
        FFd.Reset(atFd);
    }
    if (!FFd || ::ftruncate(FFd.Get(), off_t(size)) != 0) {
        FFd.Reset();
        return;
    }
    void *p = ::mmap(nullptr, size_t(size), PROT_READ | PROT_WRITE, MAP_SHARED, FFd.Get(), 0);
    if (p == MAP_FAILED) {
        FFd.Reset();
        return;
    }
    FData = static_cast<unsigned char *>(p);
}

TSealedMemoryWriter::~TSealedMemoryWriter()
{
    if (FData)
        ::munmap(FData, size_t(FSize));
}

TUniqueFd TSealedMemoryWriter::Seal()
{
    if (!FData)
        return TUniqueFd();
    ::munmap(FData, size_t(FSize));
    FData = nullptr;
    if (::fcntl(FFd.Get(), F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0)
        return TUniqueFd();
    return std::move(FFd);
}

const unsigned char *MapSealedMemory(int fd, qint64 size)
{
    if (size <= 0)
        return nullptr;
    const int seals = ::fcntl(fd, F_GET_SEALS);
    constexpr int cNeeded = F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW;
    const qint64 page = ::sysconf(_SC_PAGESIZE);
    const qint64 fileSize = FdSize(fd);
    if (seals < 0 || (seals & cNeeded) != cNeeded || fileSize < size || fileSize > (size + page - 1) / page * page)
        return nullptr;
    void *p = ::mmap(nullptr, size_t(size), PROT_READ, MAP_SHARED, fd, 0);
    return p == MAP_FAILED ? nullptr : static_cast<const unsigned char *>(p);
}

void UnmapMemory(const void *data, qint64 size)
{
    if (data && size > 0)
        ::munmap(const_cast<void *>(data), size_t(size));
}

namespace
{

struct TSeccompRelease {
    void operator()(void *ctx) const { seccomp_release(static_cast<scmp_filter_ctx>(ctx)); }
};

} // namespace

int ThreadCount()
{
    const TUniqueFd fd(::open("/proc/self/stat", O_RDONLY | O_CLOEXEC));
    if (!fd)
        return -1;
    char buffer[1024];
    const qint64 n = ReadFullyAt(fd.Get(), 0, buffer, sizeof buffer - 1);
    if (n <= 0)
        return -1;
    const QByteArray stat(buffer, qsizetype(n));
    // The name in parentheses may hold anything; the fields follow its end.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return -1;
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    // num_threads is the 20th field; the ones after the name start at the 3rd.
    return fields.size() > 17 ? fields[17].toInt() : -1;
}

namespace
{

#if defined(__x86_64__)
// fstat() of the C library asks newfstatat with an empty path, which the
// filter cannot tell from a real one: the call is trapped and answered by
// fstat of the descriptor; a path is never looked up.
void AnswerStatWithoutPath(int, siginfo_t *info, void *context)
{
    auto *uc = static_cast<ucontext_t *>(context);
    greg_t *regs = uc->uc_mcontext.gregs;
    if (info->si_code != 1 /* SYS_SECCOMP */ || info->si_syscall != SYS_newfstatat) {
        regs[REG_RAX] = -ENOSYS;
        return;
    }
    const int fd = int(regs[REG_RDI]);
    const auto *path = reinterpret_cast<const char *>(regs[REG_RSI]);
    auto *buffer = reinterpret_cast<struct stat *>(regs[REG_RDX]);
    const int flags = int(regs[REG_R10]);
    if ((flags & AT_EMPTY_PATH) == 0 || path == nullptr || path[0] != '\0') {
        regs[REG_RAX] = -ENOENT;
        return;
    }
    const int saved = errno;
    const long rc = ::syscall(SYS_fstat, fd, buffer);
    regs[REG_RAX] = rc < 0 ? -errno : rc;
    errno = saved;
}
#endif

} // namespace

bool StartedInNamespaces()
{
    // Only StartHelperProcess makes a PID namespace for the helper, together
    // with the others; on the fallback the helper is never the first process
    // of its PID namespace.
    return ::getpid() == 1;
}

bool DropCapabilities()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
    return ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) == 0 && ::syscall(SYS_capset, &header, none) == 0;
}

bool MoveToEmptyRoot()
{
    // Nothing we mount is seen outside, nor anything outside here.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    // A tmpfs over /tmp becomes the new root: any folder would do, and /tmp
    // is one every system has.
    const char *const base = "/tmp";
    if (::mount("norvane", base, "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=4k,nr_inodes=2,mode=0555") != 0)
        return false;
    if (::chdir(base) != 0 || ::syscall(SYS_pivot_root, ".", ".") != 0)
        return false;
    // The old root is stacked under the new one: detach it.
    if (::umount2(".", MNT_DETACH) != 0 || ::chdir("/") != 0)
        return false;
    return ::mount(nullptr, "/", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC,
                   nullptr) == 0;
}

bool EnterSandbox(int resultFd, const TSandboxLimits &limits, QString &error)
{
    const int threads = limits.Threads;
    const rlimit as{rlim_t(limits.AddressSpaceBytes), rlim_t(limits.AddressSpaceBytes)};
    const rlimit cpu{rlim_t(limits.CpuSeconds), rlim_t(limits.CpuSeconds + 1)};
    const rlimit noCore{0, 0};
    const rlimit fileSize{rlim_t(limits.FileBytes), rlim_t(limits.FileBytes)};
    const rlimit processes{rlim_t(threads), rlim_t(threads)};
    if (threads <= 0) {
        error = QStringLiteral("no thread count");
        return false;
    }
    if ((cAddressSpaceLimited && ::setrlimit(RLIMIT_AS, &as) != 0) || ::setrlimit(RLIMIT_CPU, &cpu) != 0 ||
        ::setrlimit(RLIMIT_CORE, &noCore) != 0 || ::setrlimit(RLIMIT_FSIZE, &fileSize) != 0 ||
        ::setrlimit(RLIMIT_NPROC, &processes) != 0) {
        error = QStringLiteral("resource limits: ") + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // A file grown past the limit fails the call instead of ending us.
    ::signal(SIGXFSZ, SIG_IGN);
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        error = QStringLiteral("no-new-privileges: ") + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
#if defined(__x86_64__)
    struct sigaction trap {};
    trap.sa_sigaction = AnswerStatWithoutPath;
    trap.sa_flags = SA_SIGINFO;
    sigemptyset(&trap.sa_mask);
    if (::sigaction(SIGSYS, &trap, nullptr) != 0) {
        error = QStringLiteral("SIGSYS handler: ") + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
#endif
    std::unique_ptr<void, TSeccompRelease> ctx(seccomp_init(SCMP_ACT_ERRNO(EPERM)));
    if (!ctx) {
        error = QStringLiteral("seccomp_init failed");
        return false;
    }
    scmp_filter_ctx f = ctx.get();
    int rc = 0;
    const auto allow = [&](int syscall) { rc |= seccomp_rule_add(f, SCMP_ACT_ALLOW, syscall, 0); };
    const auto kill = [&](int syscall) { rc |= seccomp_rule_add(f, SCMP_ACT_KILL_PROCESS, syscall, 0); };
    // Memory, threads and the C library's time and signal handling.
    for (int s : {SCMP_SYS(lseek), SCMP_SYS(fstat), SCMP_SYS(close), SCMP_SYS(munmap), SCMP_SYS(mremap),
                  SCMP_SYS(madvise), SCMP_SYS(brk), SCMP_SYS(futex), SCMP_SYS(set_robust_list), SCMP_SYS(rseq),
                  SCMP_SYS(sched_yield), SCMP_SYS(sched_getaffinity), SCMP_SYS(gettid), SCMP_SYS(getpid),
                  SCMP_SYS(clock_gettime), SCMP_SYS(clock_getres), SCMP_SYS(clock_nanosleep), SCMP_SYS(nanosleep),
                  SCMP_SYS(gettimeofday), SCMP_SYS(getrusage), SCMP_SYS(getrandom), SCMP_SYS(rt_sigaction),
                  SCMP_SYS(rt_sigprocmask), SCMP_SYS(rt_sigreturn), SCMP_SYS(sigaltstack), SCMP_SYS(exit),
                  SCMP_SYS(exit_group), SCMP_SYS(memfd_create), SCMP_SYS(restart_syscall)})
        allow(s);
    // Reading the descriptors it is handed; never 0 to 2, which are nothing
    // of ours anyway.
    for (int s : {SCMP_SYS(read), SCMP_SYS(pread64), SCMP_SYS(readv), SCMP_SYS(preadv)})
        rc |= seccomp_rule_add(f, SCMP_ACT_ALLOW, s, 1, SCMP_A0(SCMP_CMP_GT, 2));
    // Memory that can be executed would run code the decoder wrote.
    for (int s : {SCMP_SYS(mmap), SCMP_SYS(mprotect)})
        rc |= seccomp_rule_add(f, SCMP_ACT_ALLOW, s, 1, SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0));
    // fcntl for descriptor flags and seals only: moving a descriptor could
    // put another file at the socket's number; an owner, a signal or
    // O_ASYNC sends signals to other processes; a lease holds up the user's
    // writes to the picture.
    for (int cmd : {F_GETFD, F_SETFD, F_GETFL, F_GET_SEALS, F_ADD_SEALS})
        rc |= seccomp_rule_add(f, SCMP_ACT_ALLOW, SCMP_SYS(fcntl), 1, SCMP_A1(SCMP_CMP_EQ, scmp_datum_t(cmd)));
    rc |= seccomp_rule_add(f, SCMP_ACT_ALLOW, SCMP_SYS(fcntl), 2, SCMP_A1(SCMP_CMP_EQ, scmp_datum_t(F_SETFL)),
                           SCMP_A2(SCMP_CMP_MASKED_EQ, O_ASYNC, 0));
    // The answer's memory file is resized and placed at its number only.
    rc |= seccomp_rule_add(f, SCMP_ACT_ALLOW, SCMP_SYS(ftruncate), 1,
                           SCMP_A0(SCMP_CMP_EQ, scmp_datum_t(cHelperMemoryFd)));
    rc |= seccomp_rule_add(f, SCMP_ACT_ALLOW, SCMP_SYS(dup3), 1, SCMP_A1(SCMP_CMP_EQ, scmp_datum_t(cHelperMemoryFd)));
#if defined(__x86_64__)
    rc |= seccomp_rule_add(f, SCMP_ACT_TRAP, SCMP_SYS(newfstatat), 0);
#else
    // Without the trap's answer elsewhere, fstat needs the call itself; the
    // empty root is then what keeps a path from leading anywhere.
    rc |= seccomp_rule_add(f, SCMP_ACT_ALLOW, SCMP_SYS(newfstatat), 1,
                           SCMP_A3(SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, AT_EMPTY_PATH));
#endif
    // Told it does not exist, Qt falls back to fstat.
    rc |= seccomp_rule_add(f, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(statx), 0);
    // Reading its own limits, never setting them.
    rc |= seccomp_rule_add(f, SCMP_ACT_ALLOW, SCMP_SYS(prlimit64), 2, SCMP_A0(SCMP_CMP_EQ, 0),
                           SCMP_A2(SCMP_CMP_EQ, 0));
    // abort() signals its own thread.
    rc |= seccomp_rule_add(f, SCMP_ACT_ALLOW, SCMP_SYS(tgkill), 1, SCMP_A0(SCMP_CMP_EQ, scmp_datum_t(::getpid())));
    // Threads (Qt scales large pictures on several), never a new process;
    // the process limit allows none beyond those there are.
    rc |= seccomp_rule_add(f, SCMP_ACT_ALLOW, SCMP_SYS(clone), 1,
                           SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD));
    // clone3's flags sit behind a pointer the filter cannot read; the C
    // library falls back to clone when told it does not exist.
    rc |= seccomp_rule_add(f, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0);
    // Writing: the result channel only.
    if (cSanitizedBuild) {
        for (int s : {SCMP_SYS(write), SCMP_SYS(writev), SCMP_SYS(pipe2), SCMP_SYS(readlink)})
            allow(s);
        for (int s : {SCMP_SYS(sendmsg), SCMP_SYS(recvmsg)})
            rc |= seccomp_rule_add(f, SCMP_ACT_ALLOW, s, 1, SCMP_A0(SCMP_CMP_EQ, scmp_datum_t(resultFd)));
    } else {
        for (int s : {SCMP_SYS(write), SCMP_SYS(writev), SCMP_SYS(sendmsg), SCMP_SYS(recvmsg)})
            rc |= seccomp_rule_add(f, SCMP_ACT_ALLOW, s, 1, SCMP_A0(SCMP_CMP_EQ, scmp_datum_t(resultFd)));
    }
    // No file is opened: a library that tries (the C library looking for its
    // message translations) is told no.
    for (int s : {SCMP_SYS(open), SCMP_SYS(openat), SCMP_SYS(openat2), SCMP_SYS(creat)})
        rc |= seccomp_rule_add(f, SCMP_ACT_ERRNO(EACCES), s, 0);
    // What a decoder taken over would want first ends the process.
    for (int s : {SCMP_SYS(execve), SCMP_SYS(execveat), SCMP_SYS(socket), SCMP_SYS(socketpair), SCMP_SYS(connect),
                  SCMP_SYS(bind), SCMP_SYS(ptrace), SCMP_SYS(fork), SCMP_SYS(vfork), SCMP_SYS(process_vm_readv),
                  SCMP_SYS(process_vm_writev), SCMP_SYS(kill), SCMP_SYS(tkill), SCMP_SYS(setrlimit),
                  SCMP_SYS(io_uring_setup), SCMP_SYS(io_uring_enter), SCMP_SYS(io_uring_register), SCMP_SYS(bpf),
                  SCMP_SYS(userfaultfd), SCMP_SYS(perf_event_open), SCMP_SYS(keyctl), SCMP_SYS(add_key),
                  SCMP_SYS(request_key), SCMP_SYS(unshare), SCMP_SYS(setns), SCMP_SYS(mount), SCMP_SYS(umount2),
                  SCMP_SYS(pivot_root), SCMP_SYS(chroot), SCMP_SYS(init_module), SCMP_SYS(finit_module),
                  SCMP_SYS(open_by_handle_at), SCMP_SYS(name_to_handle_at), SCMP_SYS(pidfd_open),
                  SCMP_SYS(pidfd_getfd), SCMP_SYS(pidfd_send_signal), SCMP_SYS(rt_sigqueueinfo),
                  SCMP_SYS(rt_tgsigqueueinfo)})
        kill(s);
    if (rc != 0) {
        error = QStringLiteral("seccomp rules could not be added");
        return false;
    }
    if (seccomp_load(f) != 0) {
        error = QStringLiteral("seccomp filter could not be loaded");
        return false;
    }
    return true;
}

double UsedCpuSeconds()
{
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) != 0)
        return 0;
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

bool DieWithParent()
{
    const pid_t parent = ::getppid();
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0)
        return false;
    return ::getppid() == parent;
}
