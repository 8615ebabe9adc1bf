#pragma once
// The file primitives the program reads and writes files with. Nothing outside
// src/platform calls the C file API itself: every descriptor is owned by a
// TUniqueFd, every read goes through the EINTR and short-read handling here,
// and nothing opened for reading can block on a FIFO or a device.

#include <QByteArray>
#include <QString>

#include <sys/types.h>

class TUniqueFd
{
public:
    TUniqueFd() = default;
    explicit TUniqueFd(int fd) : FFd(fd) {}
    ~TUniqueFd() { Reset(); }
    TUniqueFd(TUniqueFd &&other) noexcept : FFd(other.Release()) {}
    TUniqueFd &operator=(TUniqueFd &&other) noexcept;
    TUniqueFd(const TUniqueFd &) = delete;
    TUniqueFd &operator=(const TUniqueFd &) = delete;

    int Get() const { return FFd; }
    bool Valid() const { return FFd >= 0; }
    explicit operator bool() const { return Valid(); }
    // Gives the descriptor up without closing it.
    int Release();
    // Closes now; returns 0 or the errno of a failed close (a write that the
    // kernel reports late).
    int Close();
    void Reset(int fd = -1);

private:
    int FFd = -1;
};

// Unknown: a folder entry whose kind the file system did not say.
enum class TFileKind { Missing, Regular, Directory, Symlink, Fifo, Socket, CharDevice, BlockDevice, Unknown };

struct TFileInfo
{
    TFileKind Kind = TFileKind::Missing;
    qint64 Size = 0;
    qint64 ModifiedNs = 0; // since the epoch
    mode_t Mode = 0;
    uid_t Owner = 0;
    dev_t Device = 0;
    ino_t Inode = 0;
};

// Opens read-only with O_NONBLOCK, O_CLOEXEC and O_NOCTTY, so a FIFO without a
// writer or a device never blocks the caller. On failure the result is not
// valid and *error (when given) holds errno.
TUniqueFd OpenReadOnly(const QString &nativePath, int *error = nullptr);
// As OpenReadOnly, but only a regular file is accepted (EINVAL otherwise, or
// EISDIR for a folder): decoders never see a FIFO, a device or a socket.
TUniqueFd OpenRegularReadOnly(const QString &nativePath, int *error = nullptr);
// Creates or truncates a file for writing (mode 0644 before the umask unless
// given). O_NONBLOCK keeps a FIFO without a reader from hanging the caller.
TUniqueFd OpenForWriting(const QString &nativePath, int *error = nullptr, mode_t mode = 0644);
// As OpenForWriting, for a file one process at a time writes: the file is
// locked (flock) for as long as the descriptor stays open, and emptied only
// once the lock is ours. Another process that holds it gives no descriptor
// and sets heldByOther; its file is left as it is.
TUniqueFd OpenLockedForWriting(const QString &nativePath, bool *heldByOther, int *error = nullptr,
                               mode_t mode = 0644);

// Kind, size and times of an open descriptor or a path (links followed).
bool StatFd(int fd, TFileInfo &info, int *error = nullptr);
TFileInfo StatPath(const QString &nativePath, int *error = nullptr);
TFileInfo StatLink(const QString &nativePath, int *error = nullptr); // the link itself
bool PathExists(const QString &nativePath);
bool IsDirectory(const QString &nativePath);
// Whether the calling user may create files in the folder.
bool IsWritableFolder(const QString &nativePath);
// The size of what the descriptor reads: st_size, or the device size for a
// block device; -1 on failure.
qint64 FdSize(int fd);

// Reads length bytes at offset, retrying after EINTR and short reads. Returns
// the bytes read (fewer only at the end of the file) or -1 with errno set.
qint64 ReadFullyAt(int fd, qint64 offset, void *buffer, qint64 length);
// Reads from the current position until length bytes, the end of the data or,
// on a non-blocking FIFO or device, nothing more at hand. Returns the bytes
// read or -1 with errno set.
qint64 ReadAvailable(int fd, void *buffer, qint64 length);
// Writes everything or fails: true, or false with errno set.
bool WriteFully(int fd, const void *buffer, qint64 length);
// The position as lseek would answer it, or -1.
qint64 Seek(int fd, qint64 offset, int whence);
// The start of the next data at or after pos in a sparse file; the file size
// when only a hole follows; -1 when the file system cannot tell.
qint64 NextDataAt(int fd, qint64 pos);

// A second descriptor of the file behind `fd`, with a file position and
// read-ahead of its own, opened as OpenReadOnly opens (never blocking on a
// FIFO); a duplicate of `fd` when the file cannot be opened anew. On failure
// the result is not valid and *error (when given) holds errno.
TUniqueFd ReopenReadOnly(int fd, int *error = nullptr);
// A duplicate of `fd` (sharing its file position): asks nothing of the file
// system, so it never waits for a mount.
TUniqueFd DuplicateFd(int fd, int *error = nullptr);
// Tells the kernel that the descriptor will be read from start to end.
void AdviseSequential(int fd);
// The calling thread gives way to others for the processor (a worker whose
// results may come late); only advice, like the above.
void LowerThreadPriority();

// Reads a folder's entries one at a time, without "." and "..".
class TDirReader
{
public:
    explicit TDirReader(const QString &nativePath);
    ~TDirReader();
    TDirReader(const TDirReader &) = delete;
    TDirReader &operator=(const TDirReader &) = delete;

    bool IsOpen() const { return FDir != nullptr; }
    // errno of the failed open or of the read that ended the listing early.
    int Error() const { return FError; }

    struct TEntry
    {
        const char *Name = nullptr; // valid until the next call
        qsizetype Length = 0;
        TFileKind Kind = TFileKind::Unknown; // as the folder tells it, links not followed
    };
    // The next entry; false at the end or on a read error (Error() tells).
    bool Next(TEntry &entry);
    // Stats an entry of this folder by name, following links or not.
    bool StatAt(const char *name, TFileInfo &info, bool followLinks) const;

private:
    void *FDir = nullptr; // DIR *
    int FError = 0;
};
