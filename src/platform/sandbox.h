#pragma once
// The operating system behind the picture decoding helper: starting it from
// the program's own executable with one end of a socket pair, passing
// descriptors over that socket, sealed memory files for its answer, and the
// limits and the system call filter it puts on itself.

#include "platform/fileio.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// The descriptor number at which a helper finds its end of the socket pair.
constexpr int cHelperSocketFd = 3;
// The one descriptor number at which a helper keeps the memory file of an
// answer while it fills it: the filter lets it resize that number only.
constexpr int cHelperMemoryFd = 9;

// A helper on its way: started on a THelperStarter's thread.
struct TPendingHelper {
    std::mutex Mutex;
    std::condition_variable Done;
    bool Finished = false; // the start is over, Pid says how it went
    pid_t Pid = -1;
    bool Unwanted = false; // killed before it was there: its starter kills it
};

struct THelperProcess {
    pid_t Pid = -1;   // -1 while Pending
    TUniqueFd Socket; // our end: a sequenced-packet socket
    std::shared_ptr<TPendingHelper> Pending;
};

enum class THelperIsolation {
    // New user, mount, PID, network and IPC namespaces, or the filter alone
    // where the system allows none.
    Namespaces,
    // The filter alone, as on a system that allows no namespaces.
    FilterOnly,
};

// Starts exe with args (by exact path, no shell), its end of a new socket pair
// at cHelperSocketFd, descriptors 0 to 2 on /dev/null and every other
// descriptor of ours closed to it. Its environment holds only what Qt and the
// locale read (HelperEnvironment). Our end of the socket never blocks. The
// helper is killed when the calling thread ends.
//
// With namespaces, the helper starts as the first process of its new PID
// namespace, as the same user and group inside, and keeps of its
// capabilities CAP_SYS_ADMIN alone, for MoveToEmptyRoot; it drops that with
// DropCapabilities.
bool StartHelperProcess(const QString &exe, const QStringList &args, THelperProcess &helper,
                        THelperIsolation isolation = THelperIsolation::Namespaces);
// The entries ("NAME=value") of env that a helper is given.
QList<QByteArray> HelperEnvironment(const QList<QByteArray> &env);
// Starts helpers as StartHelperProcess does, on a thread of its own: whoever
// asks never waits for the kernel to make the namespaces and start the
// program. Start returns at once with our end of the socket, which takes
// requests from then on; a helper that cannot be started closes its end
// unread. The helpers it started are killed when it goes, with its thread.
class THelperStarter
{
public:
    THelperStarter();
    ~THelperStarter();
    THelperStarter(const THelperStarter &) = delete;
    THelperStarter &operator=(const THelperStarter &) = delete;
    bool Start(const QString &exe, const QStringList &args, THelperIsolation isolation, THelperProcess &helper);

private:
    void Run();
    std::mutex FMutex;
    std::condition_variable FWork;
    std::deque<std::function<void()>> FQueue;
    bool FStopping = false;
    std::thread FThread;
};

// The helper's pid, once its start is over (this waits for it); -1 when it
// did not start or is gone.
pid_t HelperPid(THelperProcess &helper);
// Kills the helper (SIGKILL) and reaps it; nothing for a helper that is gone.
// One still being started is killed by its starter once it is there.
void KillHelperProcess(THelperProcess &helper);

// Sends one message and, when fd >= 0, the descriptor with it. Never raises
// SIGPIPE; false when the peer is gone or the message did not go out whole.
bool SendPacket(int socket, const QByteArray &bytes, int fd = -1);
// Receives one message of at most maxBytes and at most one descriptor (set
// close-on-exec). 1: a message; 0: the peer has closed; -1: an error, or a
// message or descriptor list that did not fit (it is dropped whole).
int ReceivePacket(int socket, qint64 maxBytes, QByteArray &bytes, TUniqueFd &fd);
// Waits up to timeoutMs for the socket to be readable (or closed). True when
// it is.
bool WaitReadable(int socket, int timeoutMs);

// A memory file of size bytes, mapped writable; Seal() unmaps it and forbids
// any later write, growth or shrinking, so its reader can trust its size.
// With atFd >= 0 the file sits at that descriptor number (whatever was there
// is closed).
class TSealedMemoryWriter
{
public:
    explicit TSealedMemoryWriter(qint64 size, int atFd = -1);
    ~TSealedMemoryWriter();
    TSealedMemoryWriter(const TSealedMemoryWriter &) = delete;
    TSealedMemoryWriter &operator=(const TSealedMemoryWriter &) = delete;
    bool Valid() const { return FData != nullptr; }
    unsigned char *Data() { return FData; }
    // The sealed file, or an invalid descriptor when sealing failed.
    TUniqueFd Seal();

private:
    TUniqueFd FFd;
    unsigned char *FData = nullptr;
    qint64 FSize = 0;
};

// Maps size bytes of a memory file read-only, when the file is sealed against
// writing, growing and shrinking and holds at least that many and no more
// than that rounded up to a whole page: a larger file would stay in memory
// for as long as the mapping lives. Null otherwise. Unmap with UnmapMemory.
const unsigned char *MapSealedMemory(int fd, qint64 size);
void UnmapMemory(const void *data, qint64 size);

// A build with the sanitizers cannot run under the full sandbox: AddressSanitizer
// reserves terabytes of address space for its shadow memory, and the checks
// probe memory through a pipe and write their reports to stderr. Such a build
// has no address-space limit and may make pipes and write anywhere.
#ifdef NORVANE_SANITIZED
constexpr bool cSanitizedBuild = true;
#else
constexpr bool cSanitizedBuild = false;
#endif
constexpr bool cAddressSpaceLimited = !cSanitizedBuild;

struct TSandboxLimits {
    // Not applied when cAddressSpaceLimited is false.
    qint64 AddressSpaceBytes = qint64(2) * 1024 * 1024 * 1024;
    int CpuSeconds = 60;
    // The largest file the process may make: its answers' memory files.
    qint64 FileBytes = 0;
    // The threads the process has (ThreadCount): it may start no more.
    int Threads = 0;
};
// The threads of the calling process, or -1 (it reads /proc).
int ThreadCount();

// Whether StartHelperProcess started the calling process in namespaces of
// its own.
bool StartedInNamespaces();
// Replaces the root of the calling process (in a mount namespace of its own)
// by an empty read-only one: no path leads anywhere after this.
bool MoveToEmptyRoot();
// Gives up every capability the calling process has, ambient ones included.
bool DropCapabilities();

// Puts the calling process under the limits (no new threads or processes
// beyond those it has), sets no-new-privileges and installs a system call
// filter that checks arguments: reading the descriptors it is given (never 0
// to 2), memory that is never executable, the threads it has, resizing
// cHelperMemoryFd and writing to resultFd only; no path is looked up, no
// descriptor moved onto a low number, no signal routed to another process,
// no file leased; no sockets, no starting of programs, no tracing. False with
// a reason when any of it fails; the caller must then not decode anything.
bool EnterSandbox(int resultFd, const TSandboxLimits &limits, QString &error);
// The CPU seconds the calling process has used.
double UsedCpuSeconds();
// Asks the kernel to kill this process when its parent dies; false when the
// parent is already gone.
bool DieWithParent();
