#pragma once
// A file on view that does not hold its volume while nobody reads it. Its
// descriptor is let go after a pause (cIdleCloseMs) and opened again by name
// for the next read, so that a USB stick whose file is on view can still be
// unmounted. Opened again, it must be the same file: the same device and
// inode, and still a regular file; a file replaced under the name is told,
// not read.
//
// Reading, opening and closing may all wait for the file's volume, so every
// call that does any of them runs on a worker of that volume's queue (see
// TIoService). The owner's thread only asks the state (IsOpen, Replaced)
// and decides when the pause is long enough.

#include "platform/fileio.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

// How long a file on view stays open after its last read.
constexpr int cIdleCloseMs = 2000;

// Opens a descriptor of the caller's own, or sets *error to errno; may wait
// for the file's volume, so it is called where that is allowed.
using TFileOpener = std::function<TUniqueFd(int *error)>;

class TIdleFile
{
public:
    using TFd = std::shared_ptr<const TUniqueFd>;

    // Takes a descriptor just opened from nativePath, and its information.
    // Only a regular file is let go: a FIFO or a device opened again would
    // not give the same bytes.
    TIdleFile(QString nativePath, TUniqueFd fd, const TFileInfo &opened);
    ~TIdleFile();
    TIdleFile(const TIdleFile &) = delete;
    TIdleFile &operator=(const TIdleFile &) = delete;

    // The descriptor to read with, opened again when it was let go; held
    // for as long as the result is. Null when it cannot be had: *error
    // then holds errno, or ESTALE when the name now leads to another file,
    // to no regular file or to nothing (Replaced() tells that too).
    TFd Acquire(int *error = nullptr);
    // A descriptor of the caller's own (a search reads with its own file
    // position), the open one duplicated or the file opened again by name.
    TUniqueFd OpenOwn(int *error = nullptr);
    // Lets the descriptor go, unless a read holds it now. True when no
    // descriptor is left open.
    bool CloseIdle();
    // The file's information: the open descriptor's, or by name while it
    // is let go. False when the name leads to another file (or nothing),
    // with *error set as Acquire sets it.
    bool Stat(TFileInfo &info, int *error = nullptr);

    // Safe on any thread, never waiting.
    bool IsOpen() const { return FOpen.load(std::memory_order_acquire); }
    bool Replaced() const { return FReplaced.load(std::memory_order_acquire); }
    bool Reopenable() const { return FIdentity.Kind == TFileKind::Regular; }
    const QString &Path() const { return FPath; }
    // The file as it was opened first.
    const TFileInfo &Identity() const { return FIdentity; }

private:
    bool Same(const TFileInfo &info) const;
    TUniqueFd OpenChecked(int *error);

    const QString FPath;
    const TFileInfo FIdentity;
    std::mutex FLock; // over FFd; held while the file is opened again
    std::shared_ptr<TUniqueFd> FFd;
    std::atomic<bool> FOpen{false};
    std::atomic<bool> FReplaced{false};
};
