#include "platform/idlefile.h"

#include <cerrno>

namespace
{

void SetError(int *error, int value)
{
    if (error)
        *error = value;
}

} // namespace

TIdleFile::TIdleFile(QString nativePath, TUniqueFd fd, const TFileInfo &opened)
    : FPath(std::move(nativePath)), FIdentity(opened)
{
    if (fd) {
        FFd = std::make_shared<TUniqueFd>(std::move(fd));
        FOpen.store(true, std::memory_order_release);
    }
}

TIdleFile::~TIdleFile() = default;

bool TIdleFile::Same(const TFileInfo &info) const
{
    return info.Kind == TFileKind::Regular && info.Device == FIdentity.Device && info.Inode == FIdentity.Inode;
}

TUniqueFd TIdleFile::OpenChecked(int *error)
{
    if (!Reopenable() || Replaced()) {
        SetError(error, Reopenable() ? ESTALE : EBADF);
        return {};
    }
    // Looked at before it is opened: opening a device that took the name
    // could do something (a tape rewinds).
    int failed = 0;
    const TFileInfo byName = StatPath(FPath, &failed);
    TUniqueFd fd;
    TFileInfo opened;
    if (Same(byName)) {
        fd = OpenReadOnly(FPath, &failed);
        // The name may have changed hands between the look and the open.
        if (fd && !StatFd(fd.Get(), opened, &failed))
            fd.Reset();
    }
    if (!fd && failed != 0 && failed != ENOENT && failed != ENOTDIR) {
        // Not readable now (a volume gone, a permission taken): the name
        // may still lead to the file.
        SetError(error, failed);
        return {};
    }
    if (!fd || !Same(opened)) {
        FReplaced.store(true, std::memory_order_release);
        SetError(error, ESTALE);
        return {};
    }
    return fd;
}

TIdleFile::TFd TIdleFile::Acquire(int *error)
{
    std::lock_guard lock(FLock);
    if (!FFd) {
        TUniqueFd fd = OpenChecked(error);
        if (!fd)
            return {};
        FFd = std::make_shared<TUniqueFd>(std::move(fd));
        FOpen.store(true, std::memory_order_release);
    }
    return FFd;
}

TUniqueFd TIdleFile::OpenOwn(int *error)
{
    std::lock_guard lock(FLock);
    if (FFd)
        return DuplicateFd(FFd->Get(), error);
    return OpenChecked(error);
}

bool TIdleFile::CloseIdle()
{
    std::shared_ptr<TUniqueFd> last;
    {
        std::lock_guard lock(FLock);
        if (!FFd)
            return true;
        // A read under way keeps it; its end is no pause.
        if (!Reopenable() || FFd.use_count() > 1)
            return false;
        last = std::move(FFd);
        FFd.reset();
        FOpen.store(false, std::memory_order_release);
    }
    // Closed off the lock: closing can wait for the volume too.
    last.reset();
    return true;
}

bool TIdleFile::Stat(TFileInfo &info, int *error)
{
    std::unique_lock lock(FLock);
    if (FFd) {
        const TFd fd = FFd;
        lock.unlock();
        return StatFd(fd->Get(), info, error);
    }
    lock.unlock();
    if (Replaced()) {
        SetError(error, ESTALE);
        return false;
    }
    int statError = 0;
    const TFileInfo byName = StatPath(FPath, &statError);
    if (byName.Kind == TFileKind::Missing && statError != ENOENT && statError != ENOTDIR) {
        SetError(error, statError);
        return false;
    }
    if (!Same(byName)) {
        FReplaced.store(true, std::memory_order_release);
        SetError(error, ESTALE);
        return false;
    }
    info = byName;
    return true;
}
