#include "platform/volumes.h"

#include "platform/ioservice.h"
#include "platform/nativepath.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

// ---- path mapping ----------------------------------------------------------

void IVolumeService::PostDrivesChanged() const
{
    if (!QCoreApplication::instance())
        return;
    QMetaObject::invokeMethod(
        FEvents.get(), [events = FEvents.get()] { Q_EMIT events->DrivesChanged(); }, Qt::QueuedConnection);
}

void IVolumeService::PostDriveInfoChanged() const
{
    if (!QCoreApplication::instance())
        return;
    QMetaObject::invokeMethod(
        FEvents.get(), [events = FEvents.get()] { Q_EMIT events->DriveInfoChanged(); }, Qt::QueuedConnection);
}

QString IVolumeService::ToNative(const QString &explorerPath) const
{
    if (explorerPath.size() < 2 || explorerPath.at(1) != QLatin1Char(':'))
        return QString();
    const QChar letter = explorerPath.at(0).toUpper();
    QString mount = MountPoint(letter);
    if (mount.isEmpty())
        return QString();
    if (!mount.endsWith(QLatin1Char('/')))
        mount += QLatin1Char('/');

    const QString rest = explorerPath.mid(2);
    const QStringList parts = rest.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    QString native = mount;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i > 0)
            native += QLatin1Char('/');
        native += ExplorerComponentToNative(parts.at(i));
    }
    if (!parts.isEmpty() && rest.endsWith(QLatin1Char('\\')))
        native += QLatin1Char('/');
    return native;
}

QString IVolumeService::FromNative(const QString &nativePath) const
{
    if (!nativePath.startsWith(QLatin1Char('/')))
        return QString();
    QChar best;
    qsizetype bestLength = -1;
    for (const QChar letter : DriveLetters()) {
        QString mount = MountPoint(letter);
        if (mount.isEmpty())
            continue;
        if (mount.size() > 1 && mount.endsWith(QLatin1Char('/')))
            mount.chop(1);
        const bool inside = mount == QLatin1String("/") || nativePath == mount
                            || nativePath.startsWith(mount + QLatin1Char('/'));
        if (inside && mount.size() > bestLength) {
            best = letter;
            bestLength = mount.size();
        }
    }
    if (bestLength < 0)
        return QString();

    const QString rest = bestLength == 1 ? nativePath.mid(1) : nativePath.mid(bestLength);
    const QStringList parts = rest.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString path = QString(best) + QLatin1String(":\\");
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i > 0)
            path += QLatin1Char('\\');
        path += NativeComponentToExplorer(parts.at(i));
    }
    if (!parts.isEmpty() && rest.endsWith(QLatin1Char('/')))
        path += QLatin1Char('\\');
    return path;
}

// ---- the mount table ---------------------------------------------------------

namespace {

// mountinfo escapes blanks, tabs, newlines and backslashes as \ooo.
QString Unescape(const QByteArray &field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3') {
            out.append(char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            i += 3;
        } else {
            out.append(field[i]);
        }
    }
    return DecodeNativeName(out);
}

bool IsPseudoFileSystem(const QString &fs)
{
    static const QSet<QString> pseudo = {
        QStringLiteral("proc"),      QStringLiteral("sysfs"),      QStringLiteral("cgroup"),
        QStringLiteral("cgroup2"),   QStringLiteral("devpts"),     QStringLiteral("devtmpfs"),
        QStringLiteral("tracefs"),   QStringLiteral("debugfs"),    QStringLiteral("securityfs"),
        QStringLiteral("pstore"),    QStringLiteral("bpf"),        QStringLiteral("mqueue"),
        QStringLiteral("hugetlbfs"), QStringLiteral("configfs"),   QStringLiteral("fusectl"),
        QStringLiteral("binfmt_misc"), QStringLiteral("autofs"),   QStringLiteral("efivarfs"),
        QStringLiteral("rpc_pipefs"), QStringLiteral("nsfs"),      QStringLiteral("overlay"),
        QStringLiteral("tmpfs"),     QStringLiteral("ramfs"),      QStringLiteral("squashfs"),
        QStringLiteral("fuse.portal"), QStringLiteral("fuse.gvfsd-fuse"), QStringLiteral("selinuxfs"),
    };
    return pseudo.contains(fs);
}

bool IsRemoteFileSystem(const QString &fs)
{
    return fs.startsWith(QLatin1String("nfs")) || fs == QLatin1String("cifs") || fs == QLatin1String("smb3")
           || fs == QLatin1String("smbfs") || fs == QLatin1String("fuse.sshfs") || fs == QLatin1String("sshfs")
           || fs == QLatin1String("9p") || fs == QLatin1String("afs") || fs == QLatin1String("ceph")
           || fs == QLatin1String("glusterfs");
}

bool IsHelperMountPoint(const QString &mp)
{
    for (const char *top : {"/proc", "/sys", "/dev", "/run"}) {
        const QString t = QLatin1String(top);
        if (mp == t || mp.startsWith(t + QLatin1Char('/'))) {
            // removable media that desktops mount under /run/media are drives
            return !mp.startsWith(QLatin1String("/run/media/"));
        }
    }
    return false;
}

QString BlockDeviceName(const QString &source)
{
    // /dev/sda1 -> sda1; /dev/mapper/x -> resolved dm-N
    const QString resolved = QFileInfo(source).canonicalFilePath();
    return QFileInfo(resolved.isEmpty() ? source : resolved).fileName();
}

// The symlink in /dev/disk/by-<kind>/ that points at the device, decoded.
QString DiskAlias(const QString &kind, const QString &source)
{
    const QString device = QFileInfo(source).canonicalFilePath();
    if (device.isEmpty())
        return QString();
    QDir dir(QStringLiteral("/dev/disk/by-") + kind);
    const QStringList names = dir.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        if (QFileInfo(dir.filePath(name)).canonicalFilePath() == device) {
            // udev escapes special characters as \xHH
            QByteArray raw = name.toUtf8();
            QByteArray out;
            for (qsizetype i = 0; i < raw.size(); ++i) {
                if (raw[i] == '\\' && i + 3 < raw.size() && raw[i + 1] == 'x') {
                    out.append(char(QByteArray(raw.constData() + i + 2, 2).toInt(nullptr, 16)));
                    i += 3;
                } else {
                    out.append(raw[i]);
                }
            }
            return QString::fromUtf8(out);
        }
    }
    return QString();
}

} // namespace

QList<TLinuxVolumeService::TMount> TLinuxVolumeService::ParseMountInfo(const QByteArray &mountinfo)
{
    QList<TMount> mounts;
    for (const QByteArray &line : mountinfo.split('\n')) {
        // id parent major:minor root mountpoint options [optional...] - fstype source superopts
        const QList<QByteArray> f = line.split(' ');
        const qsizetype dash = f.indexOf("-");
        if (f.size() < 7 || dash < 6 || dash + 2 >= f.size())
            continue;
        TMount m;
        m.Root = Unescape(f[3]);
        m.MountPoint = Unescape(f[4]);
        m.FileSystem = QString::fromUtf8(f[dash + 1]);
        m.Source = Unescape(f[dash + 2]);
        mounts.append(m);
    }
    return mounts;
}

TDriveKind TLinuxVolumeService::KindOf(const TMount &mount)
{
    const QString &fs = mount.FileSystem;
    if (fs == QLatin1String("iso9660") || fs == QLatin1String("udf"))
        return TDriveKind::CDROM;
    if (IsRemoteFileSystem(fs))
        return TDriveKind::Remote;
    if (fs == QLatin1String("tmpfs") || fs == QLatin1String("ramfs"))
        return TDriveKind::RAMDisk;
    if (mount.MountPoint.startsWith(QLatin1String("/media/")) || mount.MountPoint.startsWith(QLatin1String("/run/media/")))
        return TDriveKind::Removable;
    if (mount.Source.startsWith(QLatin1String("/dev/"))) {
        QFile removable(QStringLiteral("/sys/class/block/") + BlockDeviceName(mount.Source) + QStringLiteral("/removable"));
        if (removable.open(QIODevice::ReadOnly) && removable.readAll().trimmed() == "1")
            return TDriveKind::Removable;
    }
    return TDriveKind::Fixed;
}

QList<TLinuxVolumeService::TMount> TLinuxVolumeService::SelectDrives(const QList<TMount> &mounts)
{
    QList<TMount> drives;
    TMount root{QStringLiteral("/"), QString(), QString(), QStringLiteral("/")};
    QSet<QString> seen;
    for (const TMount &m : mounts) {
        if (m.MountPoint == QLatin1String("/")) {
            root = m; // the last mount on / is the one in effect
            continue;
        }
        if (IsPseudoFileSystem(m.FileSystem) || IsHelperMountPoint(m.MountPoint))
            continue;
        const bool real = m.Source.startsWith(QLatin1String("/dev/")) || IsRemoteFileSystem(m.FileSystem);
        if (!real)
            continue;
        // Bind mounts of single folders or files of another volume are not volumes.
        if (m.Root != QLatin1String("/") && m.FileSystem != QLatin1String("btrfs"))
            continue;
        if (seen.contains(m.MountPoint))
            continue;
        seen.insert(m.MountPoint);
        drives.append(m);
    }
    // The later mount on the same point hides the earlier one; keep the order of mount points.
    std::sort(drives.begin(), drives.end(), [](const TMount &a, const TMount &b) { return a.MountPoint < b.MountPoint; });
    drives.prepend(root);
    return drives;
}

// ---- the system's mount table ------------------------------------------------

TProcMountTable::TProcMountTable() : FFd(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC)) {}

TProcMountTable::~TProcMountTable()
{
    if (FFd >= 0)
        ::close(FFd);
}

QByteArray TProcMountTable::Read()
{
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool TProcMountTable::TakeChange()
{
    if (FFd < 0)
        return true; // cannot be watched: read it each time
    pollfd p{FFd, POLLPRI, 0};
    int n;
    do {
        n = ::poll(&p, 1, 0);
    } while (n < 0 && errno == EINTR);
    return n > 0 && (p.revents & (POLLPRI | POLLERR)) != 0;
}

bool TProcMountTable::StatVfs(const QString &nativePath, struct statvfs &out)
{
    return ::statvfs(EncodeNativeName(nativePath).constData(), &out) == 0;
}

bool TProcMountTable::IsDirectory(const QString &nativePath)
{
    struct stat st;
    return ::stat(EncodeNativeName(nativePath).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ---- drives over the mount table ---------------------------------------------

TLinuxVolumeService::TLinuxVolumeService(IMountTable *table, TIoService *io)
    : FIo(std::make_unique<TIoChannel>(Events(), io))
{
    FClock.start();
    if (!table) {
        FOwnTable = std::make_shared<TProcMountTable>();
        table = FOwnTable.get();
    }
    FTable = table;
    if (QCoreApplication::instance()) {
        // Looks again at open questions while there are any, so that a
        // volume that stopped answering is shown so.
        FStallTimer = std::make_unique<QTimer>();
        FStallTimer->setInterval(cDriveAnswerMs / 2);
        QObject::connect(FStallTimer.get(), &QTimer::timeout, Events(), [this] { CheckStalled(); });
        WatchMountTable();
    }
}

// The channel goes first: answers still on their way are dropped.
TLinuxVolumeService::~TLinuxVolumeService() = default;

void TLinuxVolumeService::WatchMountTable()
{
    if (FNotifier || FTable->ChangeDescriptor() < 0)
        return;
    Sync();
    FNotifier = std::make_unique<QSocketNotifier>(FTable->ChangeDescriptor(), QSocketNotifier::Exception);
    // The event loop's own poll has taken the change already: read the table.
    QObject::connect(FNotifier.get(), &QSocketNotifier::activated, Events(), [this] { Refresh(); });
}

bool TLinuxVolumeService::Refresh() const
{
    QList<TMount> found = SelectDrives(ParseMountInfo(FTable->Read()));
    // A bind-mounted file of a btrfs volume looks like a subvolume; only
    // those few are looked at, never a volume as such, and on the I/O
    // service (it may hang): such a mount is a drive once it is known to be
    // a folder.
    for (qsizetype i = found.size() - 1; i > 0; --i)
        if (found.at(i).Root != QLatin1String("/") && !BindIsFolder(found.at(i)))
            found.removeAt(i);

    const bool first = !FRead;
    FRead = true;
    bool changed = false;
    QSet<QString> seen;
    for (TSlot &slot : FSlots) {
        const auto it = std::find_if(found.cbegin(), found.cend(),
                                     [&](const TMount &m) { return m.MountPoint == slot.Mount.MountPoint; });
        const bool present = it != found.cend();
        if (present) {
            seen.insert(it->MountPoint);
            if (it->Source != slot.Mount.Source || it->FileSystem != slot.Mount.FileSystem) {
                slot.Mount = *it;
                slot.Kind = slot.Letter == QLatin1Char('C') ? TDriveKind::Fixed : KindOf(*it);
                slot.IdentityRead = false;
                slot.Serial = 0;
                changed = true;
            }
        }
        if (present != slot.Present) {
            slot.Present = present;
            if (present)
                slot.IdentityRead = false; // another medium may be in it now
            slot.Serial = 0;
            changed = true;
        }
        if (slot.Serial == 0) {
            // Another volume, or none: what was known of the last is not
            // shown, and its open question, if any, answers for nothing.
            slot.Serial = FNextSerial++;
            slot.Figures.reset();
            slot.AnsweredAt = slot.AskedAt = -1;
            slot.ToldNotAnswering = false;
        }
    }
    for (const TMount &m : found) {
        if (seen.contains(m.MountPoint))
            continue;
        // The next free letter; a volume that went away keeps its own.
        char16_t letter = u'C';
        while (letter <= u'Z' && SlotOf(QChar(letter)))
            ++letter;
        if (letter > u'Z')
            break;
        TSlot slot;
        slot.Letter = QChar(letter);
        slot.Mount = m;
        slot.Kind = letter == u'C' ? TDriveKind::Fixed : KindOf(m);
        slot.Serial = FNextSerial++;
        FSlots.append(slot);
        changed = true;
    }
    // Every drive is asked at once, each on its own queue, so that the
    // figures are there by the time they are shown.
    for (const TSlot &slot : std::as_const(FSlots))
        if (slot.Present)
            AskFigures(slot);
    if (changed && !first)
        PostDrivesChanged();
    return changed && !first;
}

bool TLinuxVolumeService::BindIsFolder(const TMount &mount) const
{
    const QString key = mount.MountPoint + QLatin1Char('\n') + mount.Source + QLatin1Char('\n') + mount.Root;
    TBindCheck &check = FBindChecks[key];
    if (check.Known || check.Asked || !QCoreApplication::instance())
        return check.Known && check.IsFolder;
    check.Asked = true;
    IMountTable *table = FTable;
    FIo->RequestOn<bool>(
        mount.MountPoint,
        [table, own = FOwnTable, point = mount.MountPoint](const TIoCancel &) { return table->IsDirectory(point); },
        [this, key](bool isFolder) {
            TBindCheck &done = FBindChecks[key];
            done.Known = true;
            done.IsFolder = isFolder;
            if (isFolder)
                Refresh(); // a drive now
        });
    return false;
}

void TLinuxVolumeService::Sync() const
{
    if (!FRead || FTable->TakeChange())
        Refresh();
}

TLinuxVolumeService::TSlot *TLinuxVolumeService::SlotOf(QChar letter) const
{
    const QChar upper = letter.toUpper();
    for (TSlot &slot : FSlots)
        if (slot.Letter == upper)
            return &slot;
    return nullptr;
}

const TLinuxVolumeService::TSlot *TLinuxVolumeService::PresentSlotOf(QChar letter) const
{
    Sync();
    const TSlot *slot = SlotOf(letter);
    return slot && slot->Present ? slot : nullptr;
}

QList<QChar> TLinuxVolumeService::DriveLetters() const
{
    Sync();
    QList<QChar> letters;
    for (const TSlot &slot : FSlots)
        letters.append(slot.Letter);
    std::sort(letters.begin(), letters.end());
    return letters;
}

TDriveKind TLinuxVolumeService::DriveKind(QChar letter) const
{
    Sync();
    const TSlot *slot = SlotOf(letter);
    return slot ? slot->Kind : TDriveKind::NotExists;
}

QString TLinuxVolumeService::MountPoint(QChar letter) const
{
    const TSlot *slot = PresentSlotOf(letter);
    return slot ? slot->Mount.MountPoint : QString();
}

namespace
{

// The size of a sector of the device behind a volume, from /sys; 512 when
// it does not tell.
quint32 SectorSizeOf(const QString &source)
{
    if (!source.startsWith(QLatin1String("/dev/")))
        return 512;
    QFile f(QStringLiteral("/sys/class/block/") + BlockDeviceName(source) + QStringLiteral("/queue/logical_block_size"));
    if (!f.open(QIODevice::ReadOnly)) {
        // a partition keeps its queue in the parent device's folder
        f.setFileName(QStringLiteral("/sys/class/block/") + BlockDeviceName(source) +
                      QStringLiteral("/../queue/logical_block_size"));
        (void)f.open(QIODevice::ReadOnly);
    }
    if (f.isOpen()) {
        const uint v = f.readAll().trimmed().toUInt();
        if (v > 0)
            return v;
    }
    return 512;
}

} // namespace

void TLinuxVolumeService::AskFigures(const TSlot &slot, bool evenIfFresh) const
{
    auto &s = const_cast<TSlot &>(slot);
    if (!s.Present || s.AskedAt >= 0 || !QCoreApplication::instance())
        return;
    const qint64 now = FClock.elapsed();
    if (!evenIfFresh && s.AnsweredAt >= 0 && now - s.AnsweredAt < cDriveAnswerMs)
        return;
    s.AskedAt = now;
    IMountTable *table = FTable;
    FIo->RequestOn<TFigures>(
        s.Mount.MountPoint,
        [table, own = FOwnTable, point = s.Mount.MountPoint, source = s.Mount.Source](const TIoCancel &) {
            TFigures figures;
            struct statvfs vfs;
            if (!table->StatVfs(point, vfs))
                return figures;
            figures.Ok = true;
            figures.FragmentSize = vfs.f_frsize;
            figures.BlockSize = vfs.f_bsize;
            figures.Blocks = vfs.f_blocks;
            figures.AvailableBlocks = vfs.f_bavail;
            figures.NameMax = quint32(vfs.f_namemax);
            figures.FsId = quint32(vfs.f_fsid);
            figures.SectorSize = SectorSizeOf(source);
            return figures;
        },
        [this, letter = s.Letter, serial = s.Serial](TFigures figures) { FiguresArrived(letter, serial, figures); });
    if (FStallTimer && !FStallTimer->isActive())
        FStallTimer->start();
}

void TLinuxVolumeService::FiguresArrived(QChar letter, quint64 serial, TFigures figures) const
{
    TSlot *slot = SlotOf(letter);
    if (!slot || slot->Serial != serial)
        return; // asked for a volume that is no longer there
    const bool shownChanged = slot->ToldNotAnswering || !slot->Figures || !(*slot->Figures == figures);
    slot->Figures = figures;
    slot->AnsweredAt = FClock.elapsed();
    slot->AskedAt = -1;
    slot->ToldNotAnswering = false;
    if (shownChanged)
        TellInfoChanged();
}

void TLinuxVolumeService::CheckStalled() const
{
    const qint64 now = FClock.elapsed();
    bool open = false;
    for (TSlot &slot : FSlots) {
        if (slot.AskedAt < 0)
            continue;
        open = true;
        if (!slot.ToldNotAnswering && now - slot.AskedAt > cDriveAnswerMs) {
            slot.ToldNotAnswering = true;
            TellInfoChanged();
        }
    }
    if (!open && FStallTimer)
        FStallTimer->stop();
}

void TLinuxVolumeService::TellInfoChanged() const
{
    // Answers come in bursts (every drive at start): one signal for them all.
    if (FInfoChangePosted || !QCoreApplication::instance())
        return;
    FInfoChangePosted = true;
    QMetaObject::invokeMethod(
        Events(),
        [this] {
            FInfoChangePosted = false;
            Q_EMIT Events()->DriveInfoChanged();
        },
        Qt::QueuedConnection);
}

TDriveAnswer TLinuxVolumeService::Answer(QChar letter) const
{
    const TSlot *slot = PresentSlotOf(letter);
    if (!slot)
        return TDriveAnswer::NotReady;
    AskFigures(*slot);
    if (slot->AskedAt >= 0 && FClock.elapsed() - slot->AskedAt > cDriveAnswerMs)
        return TDriveAnswer::NotAnswering;
    if (!slot->Figures)
        return TDriveAnswer::Pending;
    return slot->Figures->Ok ? TDriveAnswer::Ready : TDriveAnswer::NotReady;
}

std::optional<TVolumeSpace> TLinuxVolumeService::Space(QChar letter) const
{
    const TSlot *slot = PresentSlotOf(letter);
    if (!slot)
        return std::nullopt;
    AskFigures(*slot);
    if (!slot->Figures || !slot->Figures->Ok)
        return std::nullopt;
    const TFigures &f = *slot->Figures;
    const quint32 sector = f.SectorSize;
    TVolumeSpace space;
    space.BytesPerSector = sector;
    const quint64 cluster = f.FragmentSize ? f.FragmentSize : f.BlockSize;
    space.SectorsPerCluster = quint32(std::max<quint64>(1, cluster / sector));
    const quint64 clusterBytes = quint64(space.SectorsPerCluster) * sector;
    const quint64 total = f.Blocks * f.FragmentSize;
    const quint64 avail = f.AvailableBlocks * f.FragmentSize;
    space.TotalClusters = quint32(std::min<quint64>(total / clusterBytes, 0xFFFFFFFFu));
    space.FreeClusters = quint32(std::min<quint64>(avail / clusterBytes, 0xFFFFFFFFu));
    space.TotalBytes = qint64(total);
    space.AvailableBytes = qint64(avail);
    return space;
}

void TLinuxVolumeService::ReadIdentity(const TSlot &slot) const
{
    auto &s = const_cast<TSlot &>(slot);
    s.IdentityRead = true;
    s.Label.clear();
    s.Uuid.clear();
    if (!slot.Mount.Source.startsWith(QLatin1String("/dev/")))
        return;
    s.Label = DiskAlias(QStringLiteral("label"), slot.Mount.Source);
    s.Label.remove(QLatin1Char(':')); // a label never contains a colon
    s.Uuid = DiskAlias(QStringLiteral("uuid"), slot.Mount.Source);
}

std::optional<TVolumeIdentity> TLinuxVolumeService::Identity(QChar letter) const
{
    const TSlot *slot = PresentSlotOf(letter);
    if (!slot)
        return std::nullopt;
    if (!slot->IdentityRead)
        ReadIdentity(*slot);
    const TMount &drive = slot->Mount;

    TVolumeIdentity id;
    id.FileSystem = drive.FileSystem;
    id.Label = slot->Label;
    QString hex;
    for (const QChar c : slot->Uuid)
        if (c.isLetterOrNumber())
            hex += c;
    if (!hex.isEmpty())
        id.Serial = hex.left(8).toUInt(nullptr, 16);
    // A network volume is not asked: a server that does not answer would
    // hold up every drive's name.
    if (slot->Kind == TDriveKind::Remote) {
        id.MaxComponentLength = 255;
    } else {
        AskFigures(*slot);
        if (!slot->Figures || !slot->Figures->Ok)
            return std::nullopt;
        id.MaxComponentLength = slot->Figures->NameMax;
        if (id.Serial == 0)
            id.Serial = slot->Figures->FsId;
    }
    const bool fat = drive.FileSystem == QLatin1String("vfat") || drive.FileSystem == QLatin1String("exfat")
                     || drive.FileSystem == QLatin1String("msdos");
    id.Flags = FS_CASE_IS_PRESERVED | FS_UNICODE_STORED_ON_DISK | FILE_SUPPORTS_SPARSE_FILES;
    if (!fat)
        id.Flags |= FS_CASE_SENSITIVE | FS_PERSISTENT_ACLS | FILE_SUPPORTS_REPARSE_POINTS;
    return id;
}

QString TLinuxVolumeService::DisplayName(QChar letter) const
{
    Sync();
    const TSlot *slot = SlotOf(letter);
    if (slot && slot->Present && !slot->IdentityRead)
        ReadIdentity(*slot);
    // A drive whose volume went away keeps the name it had.
    const QString label = slot && !slot->Label.isEmpty() ? slot->Label : QStringLiteral("Local Disk");
    return label + QStringLiteral(" (") + letter.toUpper() + QStringLiteral(":)");
}
