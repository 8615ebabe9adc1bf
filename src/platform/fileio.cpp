/*
 * Wraps the Linux file calls for opening, locking, stat, reading, writing and folder listing.
 * Paths are turned into native bytes just before each system call, and the opening functions share
 * one helper that retries after EINTR and hands the descriptor to a TUniqueFd. Stat results pass
 * through a single conversion, so size and kind mean the same for paths, descriptors and folder
 * entries. Failures come back as errno values, through an optional pointer, errno itself or the
 * folder reader's own field.
 */
#include "platform/fileio.h"

#include "platform/nativepath.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

void SetError(int *error, int value)
{
    if (error)
        *error = value;
}

TFileKind KindOfMode(mode_t mode)
{
    switch (mode & S_IFMT) {
    case S_IFREG:
        return TFileKind::Regular;
    case S_IFDIR:
        return TFileKind::Directory;
    case S_IFLNK:
        return TFileKind::Symlink;
    case S_IFIFO:
        return TFileKind::Fifo;
    case S_IFSOCK:
        return TFileKind::Socket;
    case S_IFCHR:
        return TFileKind::CharDevice;
    case S_IFBLK:
        return TFileKind::BlockDevice;
    default:
        return TFileKind::Unknown;
    }
}

// File systems that report no type give DT_UNKNOWN, which lands in the default; StatAt can then
// find the real kind.
TFileKind KindOfDirentType(unsigned char type)
{
    switch (type) {
    case DT_REG:
        return TFileKind::Regular;
    case DT_DIR:
        return TFileKind::Directory;
    case DT_LNK:
        return TFileKind::Symlink;
    case DT_FIFO:
        return TFileKind::Fifo;
    case DT_SOCK:
        return TFileKind::Socket;
    case DT_CHR:
        return TFileKind::CharDevice;
    case DT_BLK:
        return TFileKind::BlockDevice;
    default:
        return TFileKind::Unknown;
    }
}

TFileInfo InfoOfStat(const struct stat &st)
{
    TFileInfo info;
    info.Kind = KindOfMode(st.st_mode);
    info.Size = qint64(st.st_size);
    // Widened before multiplying so the product is computed in 64 bits: 2 s and 5 ns give
    // 2000000005.
    info.ModifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + qint64(st.st_mtim.tv_nsec);
    info.Mode = st.st_mode;
    info.Owner = st.st_uid;
    info.Device = st.st_dev;
    info.Inode = st.st_ino;
    return info;
}

// On success *error is left untouched, so callers judge by the descriptor and not by the error
// value.
TUniqueFd OpenWithFlags(const QString &nativePath, int flags, mode_t mode, int *error)
{
    const QByteArray bytes = EncodeNativeName(nativePath);
    int fd;
    do {
        fd = ::open(bytes.constData(), flags, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        SetError(error, errno);
    return TUniqueFd(fd);
}

} // namespace

// The source gives up its descriptor before Reset closes the one held here, so each descriptor
// keeps exactly one owner.
TUniqueFd &TUniqueFd::operator=(TUniqueFd &&other) noexcept
{
    if (this != &other)
        Reset(other.Release());
    return *this;
}

int TUniqueFd::Release()
{
    const int fd = FFd;
    FFd = -1;
    return fd;
}

// Release runs before the close, so the destructor cannot close the same number again after the
// system has given it to another file. With nothing held it returns 0.
int TUniqueFd::Close()
{
    if (FFd < 0)
        return 0;
    // close is not retried after EINTR on Linux: the descriptor is gone either way.
    const int r = ::close(Release());
    return r == 0 ? 0 : errno;
}

void TUniqueFd::Reset(int fd)
{
    if (FFd >= 0 && FFd != fd)
        ::close(FFd);
    FFd = fd;
}

TUniqueFd OpenReadOnly(const QString &nativePath, int *error)
{
    return OpenWithFlags(nativePath, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0, error);
}

// The kind is checked on the open descriptor rather than on the path, so the file judged is the
// file that will be read even if the name is replaced meanwhile. Returning an empty TUniqueFd
// closes the rejected one.
TUniqueFd OpenRegularReadOnly(const QString &nativePath, int *error)
{
    TUniqueFd fd = OpenReadOnly(nativePath, error);
    if (!fd)
        return fd;
    TFileInfo info;
    if (!StatFd(fd.Get(), info, error))
        return TUniqueFd();
    if (info.Kind != TFileKind::Regular) {
        SetError(error, info.Kind == TFileKind::Directory ? EISDIR : EINVAL);
        return TUniqueFd();
    }
    return fd;
}

TUniqueFd ReopenReadOnly(int fd, int *error)
{
    if (fd < 0) {
        SetError(error, EBADF);
        return TUniqueFd();
    }
    // Opened anew, the descriptor reads ahead for itself and does not share
    // the other's file position.
    TUniqueFd own = OpenReadOnly(QStringLiteral("/proc/self/fd/%1").arg(fd), error);
    if (own)
        return own;
    // Falls back to a duplicate when the /proc path cannot be opened, for example for lack of
    // permission. *error may still hold the failed reopening's errno although the duplicate is
    // valid.
    const int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (dup < 0) {
        SetError(error, errno);
        return TUniqueFd();
    }
    return TUniqueFd(dup);
}

TUniqueFd DuplicateFd(int fd, int *error)
{
    const int dup = fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (dup < 0) {
        SetError(error, fd < 0 ? EBADF : errno);
        return TUniqueFd();
    }
    return TUniqueFd(dup);
}

void AdviseSequential(int fd)
{
    // Only advice: a file system that ignores it reads as well.
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

void LowerThreadPriority()
{
    // On Linux a nice value belongs to the thread named by its id.
    (void)::setpriority(PRIO_PROCESS, id_t(::gettid()), 10);
}

TUniqueFd OpenForWriting(const QString &nativePath, int *error, mode_t mode)
{
    return OpenWithFlags(nativePath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode, error);
}

TUniqueFd OpenLockedForWriting(const QString &nativePath, bool *heldByOther, int *error, mode_t mode)
{
    if (heldByOther)
        *heldByOther = false;
    // O_TRUNC is left out on purpose: truncating at open would empty a file that another process
    // still holds locked.
    TUniqueFd fd = OpenWithFlags(nativePath, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode, error);
    if (!fd)
        return fd;
    int rc;
    do {
        rc = ::flock(fd.Get(), LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // Only EWOULDBLOCK means that someone else has the lock; other failures leave the flag
        // false. The early returns close the descriptor, which also drops a lock already taken.
        if (heldByOther)
            *heldByOther = errno == EWOULDBLOCK;
        SetError(error, errno);
        return {};
    }
    if (::ftruncate(fd.Get(), 0) != 0) {
        SetError(error, errno);
        return {};
    }
    return fd;
}

bool StatFd(int fd, TFileInfo &info, int *error)
{
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        SetError(error, errno);
        return false;
    }
    info = InfoOfStat(st);
    return true;
}

TFileInfo StatPath(const QString &nativePath, int *error)
{
    struct stat st;
    if (::stat(EncodeNativeName(nativePath).constData(), &st) != 0) {
        SetError(error, errno);
        // Any failure gives Kind Missing, not just an absent name, so PathExists is also false for
        // a path behind a folder that may not be searched.
        return TFileInfo();
    }
    return InfoOfStat(st);
}

TFileInfo StatLink(const QString &nativePath, int *error)
{
    // lstat does not follow a final link, so a dangling link is still reported as a Symlink here
    // while StatPath calls it Missing.
    struct stat st;
    if (::lstat(EncodeNativeName(nativePath).constData(), &st) != 0) {
        SetError(error, errno);
        return TFileInfo();
    }
    return InfoOfStat(st);
}

bool PathExists(const QString &nativePath)
{
    return StatPath(nativePath).Kind != TFileKind::Missing;
}

bool IsDirectory(const QString &nativePath)
{
    return StatPath(nativePath).Kind == TFileKind::Directory;
}

bool IsWritableFolder(const QString &nativePath)
{
    // Creating an entry needs both write and search permission on the folder. The directory test
    // is needed because a writable, executable file passes access() too.
    return ::access(EncodeNativeName(nativePath).constData(), W_OK | X_OK) == 0 && IsDirectory(nativePath);
}

qint64 FdSize(int fd)
{
    TFileInfo info;
    if (!StatFd(fd, info))
        return -1;
    // st_size does not carry the capacity of a block device, so the device is asked directly. The
    // lseek fallback leaves the file position at the end.
    if (info.Kind == TFileKind::BlockDevice) {
        quint64 bytes = 0;
        if (::ioctl(fd, BLKGETSIZE64, &bytes) == 0)
            return qint64(bytes);
        const off_t end = ::lseek(fd, 0, SEEK_END);
        return end < 0 ? -1 : qint64(end);
    }
    return info.Size;
}

// pread leaves the descriptor's file position alone. If 100 bytes are wanted and the first call
// gives 60, the next asks for 40 at offset + 60. An error after some bytes still returns -1.
qint64 ReadFullyAt(int fd, qint64 offset, void *buffer, qint64 length)
{
    if (offset < 0 || length < 0) {
        errno = EINVAL;
        return -1;
    }
    auto *bytes = static_cast<char *>(buffer);
    qint64 done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, bytes + done, size_t(length - done), off_t(offset + done));
        if (n > 0) {
            done += n;
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            return -1;
        }
    }
    return done;
}

// Unlike ReadFullyAt this moves the file position. A result of 0 can mean the end of the data or
// merely nothing at hand yet.
qint64 ReadAvailable(int fd, void *buffer, qint64 length)
{
    auto *bytes = static_cast<char *>(buffer);
    qint64 done = 0;
    while (done < length) {
        const ssize_t n = ::read(fd, bytes + done, size_t(length - done));
        if (n > 0) {
            done += n;
        } else if (n == 0) {
            break;
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            break;
        } else {
            return -1;
        }
    }
    return done;
}

bool WriteFully(int fd, const void *buffer, qint64 length)
{
    const auto *bytes = static_cast<const char *>(buffer);
    qint64 done = 0;
    while (done < length) {
        const ssize_t n = ::write(fd, bytes + done, size_t(length - done));
        if (n > 0) {
            done += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // A write of 0 bytes sets no errno, so EIO is supplied; treating it as failure also
            // keeps the loop from spinning without progress. EAGAIN is a failure here too.
            if (n == 0)
                errno = EIO;
            return false;
        }
    }
    return true;
}

qint64 Seek(int fd, qint64 offset, int whence)
{
    return qint64(::lseek(fd, off_t(offset), whence));
}

qint64 NextDataAt(int fd, qint64 pos)
{
    const off_t data = ::lseek(fd, off_t(pos), SEEK_DATA);
    if (data >= 0)
        return qint64(data);
    // ENXIO means that no data follows pos, or that pos is at or past the end. A successful
    // SEEK_DATA moves the file position to the data found.
    if (errno == ENXIO)
        return FdSize(fd);
    return -1;
}

TDirReader::TDirReader(const QString &nativePath)
{
    DIR *dir = ::opendir(EncodeNativeName(nativePath).constData());
    // After a failed open FDir stays null, so Next and StatAt return false and Error() keeps the
    // reason.
    if (!dir)
        FError = errno;
    FDir = dir;
}

TDirReader::~TDirReader()
{
    if (FDir)
        ::closedir(static_cast<DIR *>(FDir));
}

bool TDirReader::Next(TEntry &entry)
{
    if (!FDir)
        return false;
    for (;;) {
        // readdir returns null both at the end and on an error. Clearing errno first tells them
        // apart: FError becomes 0 at a normal end.
        errno = 0;
        const struct dirent *d = ::readdir(static_cast<DIR *>(FDir));
        if (!d) {
            FError = errno;
            return false;
        }
        const char *name = d->d_name;
        // Exactly "." and ".." are skipped; ".git" and "..a" have a further character and pass.
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        // Points into the buffer of readdir, so a caller that keeps the name must copy it.
        entry.Name = name;
        entry.Length = qsizetype(::strlen(name));
        entry.Kind = KindOfDirentType(d->d_type);
        return true;
    }
}

// The name is resolved against the open folder, so no full path is built. Failure leaves info and
// FError unchanged.
bool TDirReader::StatAt(const char *name, TFileInfo &info, bool followLinks) const
{
    if (!FDir)
        return false;
    struct stat st;
    if (::fstatat(::dirfd(static_cast<DIR *>(FDir)), name, &st, followLinks ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    info = InfoOfStat(st);
    return true;
}
