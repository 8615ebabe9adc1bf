#include "explorer/explorerfunctions.h"

#include "platform/dialogs.h"
#include "platform/fileio.h"
#include "platform/nativepath.h"
#include "platform/volumes.h"

#include <QApplication>

#include <algorithm>
#include <vector>

#include <sys/stat.h>

namespace
{

QChar LetterOf(const TDiskSign &value)
{
    return value.isEmpty() ? QChar() : value.at(0).toUpper();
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
    TDirReader dir(nativeDir);
    if (!dir.IsOpen())
        return false;
    struct TRead {
        TDirEntry Entry;
        qsizetype RawOffset;
        qsizetype RawLength;
    };
    std::vector<TRead> read;
    QByteArray rawNames; // every name's bytes, one after the other
    TDirReader::TEntry d;
    while (dir.Next(d)) {
        // Skip the other pass's entries without a system call where the kind is known.
        if (pass == TDirPass::Files && d.Kind == TFileKind::Directory)
            continue;
        if (pass == TDirPass::Folders && d.Kind != TFileKind::Directory && d.Kind != TFileKind::Symlink &&
            d.Kind != TFileKind::Unknown)
            continue;
        TFileInfo st;
        if (!dir.StatAt(d.Name, st, false))
            continue; // gone since it was read
        if (st.Kind == TFileKind::Symlink) {
            TFileInfo target;
            if (dir.StatAt(d.Name, target, true))
                st = target; // a dangling link stays a file
        }
        const bool isDir = st.Kind == TFileKind::Directory;
        if (isDir != (pass == TDirPass::Folders))
            continue;
        TRead r;
        r.RawOffset = rawNames.size();
        r.RawLength = d.Length;
        rawNames.append(d.Name, d.Length);
        TDirEntry &entry = r.Entry;
        entry.IsDir = isDir;
        entry.Name = DecodeNativeName(d.Name, d.Length);
        entry.Mode = st.Mode;
        entry.Size = st.Kind == TFileKind::Regular ? st.Size : 0;
        // Whole seconds rounded down, so that the nanoseconds are never negative.
        constexpr qint64 cNsPerSec = 1000000000;
        entry.MTimeSec = st.ModifiedNs / cNsPerSec;
        entry.MTimeNsec = st.ModifiedNs % cNsPerSec;
        if (entry.MTimeNsec < 0) {
            entry.MTimeSec -= 1;
            entry.MTimeNsec += cNsPerSec;
        }
        entry.OwnerCanWrite = (st.Mode & S_IWUSR) != 0;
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
    TDirReader dir(nativeDir);
    TDirReader::TEntry d;
    while (dir.Next(d)) {
        if (d.Name[0] == '.') // hidden
            continue;
        if (d.Kind == TFileKind::Directory)
            return true;
        if (d.Kind == TFileKind::Symlink || d.Kind == TFileKind::Unknown) {
            TFileInfo st;
            if (dir.StatAt(d.Name, st, true) && st.Kind == TFileKind::Directory)
                return true;
        }
    }
    return false;
}

QString IncludeTrailingBackslash(const QString &path)
{
    return path.endsWith(QLatin1Char('\\')) ? path : path + QLatin1Char('\\');
}
