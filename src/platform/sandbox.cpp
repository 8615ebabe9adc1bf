#include "platform/sandbox.h"

#include "platform/nativepath.h"

#include <seccomp.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <vector>

extern char **environ;

bool StartHelperProcess(const QString &exe, const QStringList &args, const QStringList &extraEnv,
                        THelperProcess &helper)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return false;
    TUniqueFd ours(pair[0]);
    TUniqueFd theirs(pair[1]);

    std::vector<QByteArray> argBytes{EncodeNativeName(exe)};
    for (const QString &a : args)
        argBytes.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &a : argBytes)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> envBytes;
    for (char **e = environ; e && *e; ++e)
        envBytes.emplace_back(*e);
    for (const QString &e : extraEnv)
        envBytes.push_back(e.toLocal8Bit());
    std::vector<char *> envp;
    for (QByteArray &e : envBytes)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the copy; everything else of ours stays
    // behind, whatever its flags.
    posix_spawn_file_actions_adddup2(&actions, theirs.Get(), cHelperSocketFd);
    posix_spawn_file_actions_addclosefrom_np(&actions, cHelperSocketFd + 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The helper starts with default signal handling and nothing blocked.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        return false;
    helper.Pid = pid;
    helper.Socket = std::move(ours);
    return true;
}

void KillHelperProcess(THelperProcess &helper)
{
    helper.Socket.Reset();
    if (helper.Pid <= 0)
        return;
    ::kill(helper.Pid, SIGKILL);
    while (::waitpid(helper.Pid, nullptr, 0) < 0 && errno == EINTR) {
    }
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

TSealedMemoryWriter::TSealedMemoryWriter(qint64 size) : FSize(size)
{
    if (size <= 0)
        return;
    FFd.Reset(::memfd_create("picture", MFD_CLOEXEC | MFD_ALLOW_SEALING));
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
    if (seals < 0 || (seals & cNeeded) != cNeeded || FdSize(fd) < size)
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

bool EnterSandbox(int resultFd, const TSandboxLimits &limits, QString &error)
{
    const rlimit as{rlim_t(limits.AddressSpaceBytes), rlim_t(limits.AddressSpaceBytes)};
    const rlimit cpu{rlim_t(limits.CpuSeconds), rlim_t(limits.CpuSeconds + 1)};
    const rlimit noCore{0, 0};
    if ((cAddressSpaceLimited && ::setrlimit(RLIMIT_AS, &as) != 0) || ::setrlimit(RLIMIT_CPU, &cpu) != 0 ||
        ::setrlimit(RLIMIT_CORE, &noCore) != 0) {
        error = QStringLiteral("resource limits: ") + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        error = QStringLiteral("no-new-privileges: ") + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    std::unique_ptr<void, TSeccompRelease> ctx(seccomp_init(SCMP_ACT_ERRNO(EPERM)));
    if (!ctx) {
        error = QStringLiteral("seccomp_init failed");
        return false;
    }
    scmp_filter_ctx f = ctx.get();
    int rc = 0;
    const auto allow = [&](int syscall) { rc |= seccomp_rule_add(f, SCMP_ACT_ALLOW, syscall, 0); };
    const auto kill = [&](int syscall) { rc |= seccomp_rule_add(f, SCMP_ACT_KILL_PROCESS, syscall, 0); };
    // Reading the descriptors it is handed, and what malloc, threads and the
    // C library's time and signal handling need.
    for (int s : {SCMP_SYS(read), SCMP_SYS(pread64), SCMP_SYS(readv), SCMP_SYS(preadv), SCMP_SYS(lseek),
                  SCMP_SYS(fstat), SCMP_SYS(close), SCMP_SYS(fcntl), SCMP_SYS(mmap), SCMP_SYS(munmap),
                  SCMP_SYS(mremap), SCMP_SYS(mprotect), SCMP_SYS(madvise), SCMP_SYS(brk), SCMP_SYS(futex),
                  SCMP_SYS(set_robust_list), SCMP_SYS(rseq), SCMP_SYS(sched_yield), SCMP_SYS(sched_getaffinity),
                  SCMP_SYS(gettid), SCMP_SYS(getpid), SCMP_SYS(clock_gettime), SCMP_SYS(clock_getres),
                  SCMP_SYS(clock_nanosleep), SCMP_SYS(nanosleep), SCMP_SYS(gettimeofday), SCMP_SYS(getrusage),
                  SCMP_SYS(getrandom), SCMP_SYS(rt_sigaction), SCMP_SYS(rt_sigprocmask), SCMP_SYS(rt_sigreturn),
                  SCMP_SYS(sigaltstack), SCMP_SYS(exit), SCMP_SYS(exit_group), SCMP_SYS(memfd_create),
                  SCMP_SYS(ftruncate), SCMP_SYS(restart_syscall)})
        allow(s);
    // fstat by descriptor only; a path would name a file.
    rc |= seccomp_rule_add(f, SCMP_ACT_ALLOW, SCMP_SYS(newfstatat), 1,
                           SCMP_A3(SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, AT_EMPTY_PATH));
    rc |= seccomp_rule_add(f, SCMP_ACT_ALLOW, SCMP_SYS(statx), 1,
                           SCMP_A2(SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, AT_EMPTY_PATH));
    // Reading its own limits, never setting them.
    rc |= seccomp_rule_add(f, SCMP_ACT_ALLOW, SCMP_SYS(prlimit64), 2, SCMP_A0(SCMP_CMP_EQ, 0),
                           SCMP_A2(SCMP_CMP_EQ, 0));
    // abort() signals its own thread.
    rc |= seccomp_rule_add(f, SCMP_ACT_ALLOW, SCMP_SYS(tgkill), 1, SCMP_A0(SCMP_CMP_EQ, scmp_datum_t(::getpid())));
    // Threads (Qt scales large pictures on several), never a new process.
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
    for (int s : {SCMP_SYS(execve),
                  SCMP_SYS(execveat), SCMP_SYS(socket), SCMP_SYS(socketpair), SCMP_SYS(connect), SCMP_SYS(bind),
                  SCMP_SYS(ptrace), SCMP_SYS(fork), SCMP_SYS(vfork), SCMP_SYS(process_vm_readv),
                  SCMP_SYS(process_vm_writev), SCMP_SYS(kill), SCMP_SYS(setrlimit)})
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
