#pragma once
// The picture helper of a test program: the real helper, in the real
// sandbox, with hooks that make it misbehave on request. Started as
// "<test> --picture-decoder-test <what> [<pid>]"; the program's own helper
// has no such entry.

#include "platform/sandbox.h"
#include "readers/picturehelper.h"
#include "readers/picturewire.h"

#include <QStringList>

#include <seccomp.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/bpf.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <thread>

inline constexpr char cTestHelperArgument[] = "--picture-decoder-test";

// What a helper does wrong, after it has received a request.
enum class THelperFault { Crash, Hang, ShortAnswer, OversizedAnswer, WrongSizes, OversizedMemory };

inline const char *FaultName(THelperFault fault)
{
    switch (fault) {
    case THelperFault::Crash:
        return "crash";
    case THelperFault::Hang:
        return "hang";
    case THelperFault::ShortAnswer:
        return "short-answer";
    case THelperFault::OversizedAnswer:
        return "oversized-answer";
    case THelperFault::WrongSizes:
        return "wrong-sizes";
    case THelperFault::OversizedMemory:
        return "oversized-memory";
    }
    return "";
}

inline QStringList FaultyHelperArguments(THelperFault fault)
{
    return {QString::fromLatin1(cTestHelperArgument), QString::fromLatin1(FaultName(fault))};
}

// A helper whose decoder has been taken over: inside the sandbox it makes
// one call that the sandbox must refuse and exits with the outcome
// (HostileExitCode), unless the call ends it first. target is a process of
// the program's, which the call aims at.
inline QStringList HostileHelperArguments(const QString &call, pid_t target)
{
    return {QString::fromLatin1(cTestHelperArgument), QStringLiteral("hostile:") + call, QString::number(target)};
}

// A refused call exits with 64 + errno; one that went through with 63.
constexpr int cHostileCallWentThrough = 63;
inline int HostileExitCode(long rc)
{
    return rc < 0 ? 64 + (errno & 63) : cHostileCallWentThrough;
}

// The calls a hostile helper knows, each with what it aims at.
inline long HostileCall(const char *name, int socket, int file, pid_t target)
{
    const auto is = [name](const char *n) { return std::strcmp(name, n) == 0; };
    // The explorer gets SIGKILL at its next request once the socket is ours.
    if (is("fcntl-setown"))
        return ::fcntl(socket, F_SETOWN, target);
    if (is("fcntl-setown-ex")) {
        f_owner_ex owner{F_OWNER_PID, target};
        return ::fcntl(socket, F_SETOWN_EX, &owner);
    }
    if (is("fcntl-setsig"))
        return ::fcntl(socket, F_SETSIG, SIGKILL);
    if (is("fcntl-o-async"))
        return ::fcntl(socket, F_SETFL, O_ASYNC | O_NONBLOCK);
    // Holds up the user's writes to the picture.
    if (is("fcntl-setlease"))
        return ::fcntl(file, F_SETLEASE, F_RDLCK);
    if (is("fcntl-dupfd-2"))
        return ::fcntl(file, F_DUPFD, 2);
    if (is("fcntl-dupfd-cloexec-2"))
        return ::fcntl(file, F_DUPFD_CLOEXEC, 2);
    // Stderr at the one number that may be written to.
    if (is("close-3-dup2")) {
        ::close(socket);
        return ::syscall(SYS_dup2, 2, socket);
    }
    if (is("close-3-dup3")) {
        ::close(socket);
        return ::dup3(2, socket, 0);
    }
    if (is("close-3-fcntl-dupfd")) {
        ::close(socket);
        return ::fcntl(2, F_DUPFD, socket);
    }
    // A file handed over for writing, grown.
    if (is("ftruncate-not-memfd"))
        return ::ftruncate(file, off_t(8) << 30);
    if (is("read-0")) {
        char c;
        return ::read(0, &c, 1);
    }
    if (is("write-2"))
        return ::write(2, "x", 1);
    if (is("newfstatat-path")) {
        struct stat st {};
        return ::syscall(SYS_newfstatat, AT_FDCWD, "/etc/passwd", &st, AT_EMPTY_PATH);
    }
    if (is("statx-path")) {
        struct statx st {};
        return ::syscall(SYS_statx, AT_FDCWD, "/etc/passwd", AT_EMPTY_PATH, STATX_SIZE, &st);
    }
    if (is("mmap-exec"))
        return long(::mmap(nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) ==
                            MAP_FAILED
                        ? -1
                        : 0);
    if (is("mprotect-exec")) {
        void *p = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return p == MAP_FAILED ? -1 : ::mprotect(p, 4096, PROT_READ | PROT_EXEC);
    }
    if (is("openat"))
        return ::syscall(SYS_openat, AT_FDCWD, "/etc/passwd", O_RDONLY);
    if (is("open"))
        return ::syscall(SYS_open, "/etc/passwd", O_RDONLY);
    if (is("socket"))
        return ::syscall(SYS_socket, AF_INET, SOCK_STREAM, 0);
    if (is("ptrace"))
        return ::syscall(SYS_ptrace, PTRACE_ATTACH, target, 0, 0);
    if (is("process-vm-readv")) {
        char buffer[16];
        iovec local{buffer, sizeof buffer};
        iovec remote{buffer, sizeof buffer};
        return ::syscall(SYS_process_vm_readv, target, &local, 1, &remote, 1, 0);
    }
    if (is("kill"))
        return ::syscall(SYS_kill, target, SIGKILL);
    if (is("io-uring-setup")) {
        char params[120] = {};
        return ::syscall(SYS_io_uring_setup, 4, params);
    }
    if (is("bpf")) {
        bpf_attr attr{};
        return ::syscall(SYS_bpf, BPF_PROG_LOAD, &attr, sizeof attr);
    }
    if (is("userfaultfd"))
        return ::syscall(SYS_userfaultfd, 0);
    errno = EINVAL;
    return -2;
}

class TTestHelperHooks : public IPictureHelperHooks
{
public:
    TTestHelperHooks(QByteArray what, pid_t target) : FWhat(std::move(what)), FTarget(target) {}

    void BeforeDecode(int socket, int file) override
    {
        if (FWhat.startsWith("hostile:")) {
            const long rc = HostileCall(FWhat.constData() + 8, socket, file, FTarget);
            std::_Exit(rc == -2 ? 2 : HostileExitCode(rc));
        }
        if (FWhat == FaultName(THelperFault::Crash))
            __builtin_trap();
        if (FWhat == FaultName(THelperFault::Hang)) {
            for (;;)
                std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    }

    void BeforeAnswer(const TPictureAnswer &answer, QByteArray &header, TUniqueFd &memory) override
    {
        if (FWhat == FaultName(THelperFault::ShortAnswer)) {
            header.chop(5);
        } else if (FWhat == FaultName(THelperFault::OversizedAnswer)) {
            header += QByteArray(4096, 'x');
        } else if (FWhat == FaultName(THelperFault::WrongSizes)) {
            // Claims more lines than the memory holds.
            TPictureAnswer taller = answer;
            taller.ImageSize.setHeight(answer.ImageSize.height() * 4);
            taller.PictureSize.setHeight(answer.PictureSize.height() * 4);
            header = EncodeAnswer(taller);
        } else if (FWhat == FaultName(THelperFault::OversizedMemory) && memory) {
            // The announced pixels and a megabyte more, which the program
            // would keep in memory for as long as it maps the file.
            memory.Reset();
            TSealedMemoryWriter larger(AnswerPixelBytes(answer) + (1 << 20), cHelperMemoryFd);
            memory = larger.Seal();
        }
    }

private:
    QByteArray FWhat;
    pid_t FTarget;
};

// The test program's helper when the command line asks for one; -1 otherwise.
inline int RunTestPictureHelper(int argc, char **argv)
{
    if (IsPictureDecoderCommandLine(argc, argv))
        return RunPictureDecoderHelper(argc, argv);
    if (argc < 3 || std::strcmp(argv[1], cTestHelperArgument) != 0)
        return -1;
    TTestHelperHooks hooks(argv[2], argc > 3 ? pid_t(std::atoi(argv[3])) : -1);
    return RunPictureDecoderHelper(argc, argv, &hooks);
}
