#include "explorer/explorerfunctions.h"

#include "platform/dialogs.h"
#include "platform/nativepath.h"
#include "platform/volumes.h"

#include <QApplication>

#include <algorithm>
#include <vector>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

QChar LetterOf(const TDiskSign &value)
{
    return value.isEmpty() ? QChar() : value.at(0).toUpper();
}

// Closes a directory stream on every path.
class TDirHandle
{
public:
    explicit TDirHandle(const QString &nativeDir) : FDir(::opendir(EncodeNativeName(nativeDir).constData())) {}
    ~TDirHandle()
    {
        if (FDir)
            ::closedir(FDir);
    }
    TDirHandle(const TDirHandle &) = delete;
    TDirHandle &operator=(const TDirHandle &) = delete;
    DIR *Get() const { return FDir; }

private:
    DIR *FDir;
};

bool IsDotOrDotDot(const char *name)
{
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

} // namespace

TDiskInfo SysGetDiskInfo(const IVolumeService &volumes, const TDiskSign &value)
{
    TDiskInfo info;
    info.Sign = value;
    const QChar letter = LetterOf(value);
    info.MediaType = TMediaType(quint8(volumes.DriveKind(letter)));
    if (info.MediaType > mtRAMDisk)
        info.MediaType = mtUnknown;
    const std::optional<TVolumeSpace> space = volumes.Space(letter);
    if (!space)
        return info;
    info.SectorsPerCluster = space->SectorsPerCluster;
    info.BytesPerSector = space->BytesPerSector;
    info.FreeClusters = space->FreeClusters;
    info.TotalClusters = space->TotalClusters;
    if (space->TotalBytes > 0 || space->AvailableBytes > 0) {
        info.Capacity = space->TotalBytes;
        info.FreeSpace = space->AvailableBytes;
    } else {
        const qint64 cluster = qint64(info.BytesPerSector) * qint64(info.SectorsPerCluster);
        info.Capacity = cluster * qint64(info.TotalClusters);
        info.FreeSpace = cluster * qint64(info.FreeClusters);
    }
    const std::optional<TVolumeIdentity> id = volumes.Identity(letter);
    if (!id)
        return info;
    info.VolumeLabel = id->Label;
    info.FileSystem = id->FileSystem;
    info.Serial = id->Serial;
    const QString hex = QStringLiteral("%1").arg(id->Serial, 8, 16, QLatin1Char('0')).toUpper();
    info.SerialNumber = hex.left(4) + QLatin1Char('-') + hex.mid(4);
    const struct {
        quint32 Platform;
        TFileFlag Flag;
    } map[] = {
        {FS_CASE_SENSITIVE, fsCaseSensitive},
        {FS_CASE_IS_PRESERVED, fsCaseIsPreserved},
        {FS_UNICODE_STORED_ON_DISK, fsUnicodeStoredOnDisk},
        {FS_PERSISTENT_ACLS, fsPersistentAcls},
        {FS_VOL_IS_COMPRESSED, fsVolumeIsCompressed},
        {FS_FILE_COMPRESSION, fsFileCompression},
        {FILE_SUPPORTS_ENCRYPTION, fsEncryptedFileSystemSupport},
        {FILE_SUPPORTS_OBJECT_IDS, fsObjectIDsSupport},
        {FILE_SUPPORTS_REPARSE_POINTS, fsReparsePointsSupport},
        {FILE_SUPPORTS_SPARSE_FILES, fsSparseFilesSupport},
        {FILE_VOLUME_QUOTAS, fsDiskQuotasSupport},
    };
    for (const auto &m : map)
        if (id->Flags & m.Platform)
            info.FileFlags |= FileFlagBit(m.Flag);
    if (id->MaxComponentLength == 255)
        info.FileFlags |= FileFlagBit(fsLongFileNames);
    return info;
}

bool GetMediaPresent(const IVolumeService &volumes, const TDiskSign &value)
{
    return volumes.Space(LetterOf(value)).has_value();
}

QString SysGetMediaTypeStr(TMediaType mt)
{
    switch (mt) {
    case mtUnknown:
        return QStringLiteral("<unknown>");
    case mtNotExists:
        return QStringLiteral("<not exists>");
    case mtRemovable:
        return QStringLiteral("Removable");
    case mtFixed:
        return QStringLiteral("Fixed");
    case mtRemote:
        return QStringLiteral("Remote");
    case mtCDROM:
        return QStringLiteral("CDROM or DVD");
    case mtRAMDisk:
        return QStringLiteral("RAM");
    }
    return QStringLiteral("<unknown>");
}

bool IsDiskInDrive(const TServices &services, QChar drive, int showMsg)
{
    const QChar letter = drive.toUpper();
    if (letter < QLatin1Char('A') || letter > QLatin1Char('Z')) {
        services.Dialogs->MessageDlg(QStringLiteral("Not a valid Drive ID"), TMsgDlgType::mtError, mbOK);
        return false;
    }
    if (services.Volumes->Space(letter))
        return true;
    if (showMsg > 0) {
        QApplication::beep();
        services.Dialogs->MessageDlg(QStringLiteral("There is no disk in Drive ") + letter + QLatin1Char('\r') +
                                         QStringLiteral("or Drive ") + letter + QStringLiteral(": is not ready"),
                                     TMsgDlgType::mtWarning, mbOK);
    }
    return false;
}

QString GetDriveFileSystem(const IVolumeService &volumes, const QString &s)
{
    if (s.isEmpty())
        return QString();
    const std::optional<TVolumeIdentity> id = volumes.Identity(s.at(0).toUpper());
    if (!id || id->FileSystem.trimmed().isEmpty())
        return QString();
    return QStringLiteral(" (") + id->FileSystem.trimmed() + QLatin1Char(')');
}

bool HasSubfolders(const TServices &services, const QString &sPath)
{
    if (sPath.isEmpty() || !IsDiskInDrive(services, sPath.at(0), 0))
        return false;
    const QString native = services.Volumes->ToNative(IncludeTrailingBackslash(sPath));
    return !native.isEmpty() && NativeDirHasSubfolder(native);
}

QDateTime FileTimeToDateTime(qint64 seconds, qint64 nanoseconds)
{
    return QDateTime::fromMSecsSinceEpoch(seconds * 1000 + nanoseconds / 1000000, Qt::UTC);
}

QString DiskSizeText(qint64 bytes, const QLocale &locale)
{
    if (bytes < 0)
        bytes = 0;
    constexpr qint64 GiB = qint64(1) << 30;
    const qint64 whole = bytes / GiB;
    // (rest * 10) stays far below 2^63 because rest < 2^30.
    const qint64 tenth = (bytes % GiB) * 10 / GiB;
    return locale.toString(whole) + QLatin1Char(',') + QString::number(tenth) + QStringLiteral(" GiB");
}

QString FileSizeText(qint64 bytes, const QLocale &locale)
{
    if (bytes < 0)
        bytes = 0;
    const qint64 k = bytes / 1024 + (bytes % 1024 != 0 ? 1 : 0);
    return locale.toString(k) + QStringLiteral(" KiB");
}

QString DateTimeText(const QDateTime &dt, const QLocale &locale)
{
    static const QString cTimeZoneToken = QStringLiteral("t");
    QString text = locale.toString(dt.date(), QLocale::ShortFormat);
    if (dt.time() == QTime(0, 0)) // exactly midnight, milliseconds included
        return text;
    // The times shown are UTC as the folder reports them, so no zone name.
    QString timeFormat = locale.timeFormat(QLocale::LongFormat);
    timeFormat.remove(cTimeZoneToken);
    timeFormat = timeFormat.trimmed();
    return text + QLatin1Char(' ') + locale.toString(dt.time(), timeFormat);
}

namespace
{

char16_t FoldedUnit(char16_t c)
{
    if (c < 0x80)
        return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c;
    if (QChar::isSurrogate(c))
        return c;
    return char16_t(QChar::toUpper(char32_t(c)));
}

} // namespace

int CompareNames(QStringView a, QStringView b)
{
    const qsizetype n = std::min(a.size(), b.size());
    const char16_t *pa = a.utf16(), *pb = b.utf16();
    for (qsizetype i = 0; i < n; ++i) {
        if (pa[i] == pb[i])
            continue;
        const char16_t fa = FoldedUnit(pa[i]), fb = FoldedUnit(pb[i]);
        if (fa != fb)
            return fa < fb ? -1 : 1;
    }
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    // Equal but for case: the plain order of the units decides, so that the
    // order is total and the same on every run.
    return a.compare(b, Qt::CaseSensitive);
}

bool ReadNativeDir(const QString &nativeDir, TDirPass pass, const std::function<void(const TDirEntry &)> &onEntry)
{
    TDirHandle dir(nativeDir);
    if (!dir.Get())
        return false;
    const int fd = ::dirfd(dir.Get());
    struct TRead {
        TDirEntry Entry;
        qsizetype RawOffset;
        qsizetype RawLength;
    };
    std::vector<TRead> read;
    QByteArray rawNames; // every name's bytes, one after the other
    for (;;) {
        errno = 0;
        const struct dirent *d = ::readdir(dir.Get());
        if (!d)
            break;
        if (IsDotOrDotDot(d->d_name))
            continue;
        // Skip the other pass's entries without a system call where the type is known.
        if (pass == TDirPass::Files && d->d_type == DT_DIR)
            continue;
        if (pass == TDirPass::Folders && d->d_type != DT_DIR && d->d_type != DT_LNK && d->d_type != DT_UNKNOWN)
            continue;
        struct stat st;
        if (::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue; // gone since it was read
        if (S_ISLNK(st.st_mode)) {
            struct stat target;
            if (::fstatat(fd, d->d_name, &target, 0) == 0)
                st = target; // a dangling link stays a file
        }
        const bool isDir = S_ISDIR(st.st_mode);
        if (isDir != (pass == TDirPass::Folders))
            continue;
        const qsizetype length = qsizetype(::strlen(d->d_name));
        TRead r;
        r.RawOffset = rawNames.size();
        r.RawLength = length;
        rawNames.append(d->d_name, length);
        TDirEntry &entry = r.Entry;
        entry.IsDir = isDir;
        entry.Name = DecodeNativeName(d->d_name, length);
        entry.Mode = st.st_mode;
        entry.Size = S_ISREG(st.st_mode) ? qint64(st.st_size) : 0;
        entry.MTimeSec = qint64(st.st_mtim.tv_sec);
        entry.MTimeNsec = qint64(st.st_mtim.tv_nsec);
        entry.OwnerCanWrite = (st.st_mode & S_IWUSR) != 0;
        read.push_back(std::move(r));
    }
    // The folder's own order is a hash order on most Linux file systems; the
    // explorer lists in name order.
    std::sort(read.begin(), read.end(),
              [](const TRead &a, const TRead &b) { return CompareNames(a.Entry.Name, b.Entry.Name) < 0; });
    for (TRead &r : read) {
        r.Entry.Raw = QByteArrayView(rawNames.constData() + r.RawOffset, r.RawLength);
        onEntry(r.Entry);
    }
    return true;
}

bool NativeDirHasSubfolder(const QString &nativeDir)
{
    TDirHandle dir(nativeDir);
    if (!dir.Get())
        return false;
    const int fd = ::dirfd(dir.Get());
    while (const struct dirent *d = ::readdir(dir.Get())) {
        if (d->d_name[0] == '.') // hidden, "." and ".."
            continue;
        if (d->d_type == DT_DIR)
            return true;
        if (d->d_type == DT_LNK || d->d_type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(fd, d->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode))
                return true;
        }
    }
    return false;
}

QString IncludeTrailingBackslash(const QString &path)
{
    return path.endsWith(QLatin1Char('\\')) ? path : path + QLatin1Char('\\');
}
