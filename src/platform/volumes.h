#pragma once
// Drives over mounted volumes. The explorer speaks in drive paths
// ("C:\home\ann\"); this service knows which volume each letter stands for and
// maps paths between the two worlds, in both directions, in one place.

#include <QChar>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

struct statvfs;
class QSocketNotifier;
class QTimer;
class TIoChannel;
class TIoService;

// Numbered like the system's drive types, so that the explorer's media type
// follows by value.
enum class TDriveKind : quint8 { Unknown = 0, NotExists = 1, Removable = 2, Fixed = 3, Remote = 4, CDROM = 5, RAMDisk = 6 };

// Volume capability bits, with the values the explorer's flag table uses.
enum TVolumeFlag : quint32 {
    FS_CASE_SENSITIVE = 0x00000001,
    FS_CASE_IS_PRESERVED = 0x00000002,
    FS_UNICODE_STORED_ON_DISK = 0x00000004,
    FS_PERSISTENT_ACLS = 0x00000008,
    FS_FILE_COMPRESSION = 0x00000010,
    FILE_VOLUME_QUOTAS = 0x00000020,
    FILE_SUPPORTS_SPARSE_FILES = 0x00000040,
    FILE_SUPPORTS_REPARSE_POINTS = 0x00000080,
    FS_VOL_IS_COMPRESSED = 0x00008000,
    FILE_SUPPORTS_OBJECT_IDS = 0x00010000,
    FILE_SUPPORTS_ENCRYPTION = 0x00020000,
};

struct TVolumeSpace {
    quint32 SectorsPerCluster = 0;
    quint32 BytesPerSector = 0;
    quint32 FreeClusters = 0;
    quint32 TotalClusters = 0;
    qint64 TotalBytes = 0;
    qint64 AvailableBytes = 0; // what the current user may still use
};

struct TVolumeIdentity {
    QString Label;
    quint32 Serial = 0;
    QString FileSystem;
    quint32 MaxComponentLength = 0;
    quint32 Flags = 0; // TVolumeFlag bits
};

// Where a drive's figures stand. The figures of a volume are read away from
// the window's thread; a volume whose server stopped answering keeps its
// question open, and is told apart from one that is merely slow.
enum class TDriveAnswer : quint8 {
    Ready,       // figures to hand
    NotReady,    // no medium, or the volume refused
    Pending,     // asked, no answer yet
    NotAnswering // asked long ago (cDriveAnswerMs) and still no answer
};

// Figures older than this are asked again when someone wants them; a
// question open for longer means the volume is not answering.
constexpr int cDriveAnswerMs = 2000;

// Tells the explorer that drives came, went or came back.
class TVolumeEvents : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void DrivesChanged();
    // A drive's figures arrived or changed, or it stopped or resumed
    // answering: names and sizes shown may be out of date.
    void DriveInfoChanged();
};

class IVolumeService
{
public:
    virtual ~IVolumeService() = default;

    TVolumeEvents *Events() const { return FEvents.get(); }
    // Announces a change of the drives from the event loop (queued, so that
    // no listing is ever interrupted by it).
    void PostDrivesChanged() const;
    void PostDriveInfoChanged() const;

    // Letters of the drives, in order (C first on Linux).
    virtual QList<QChar> DriveLetters() const = 0;
    virtual TDriveKind DriveKind(QChar letter) const = 0;
    // Empty when the drive has no medium or is not ready, or has not
    // answered yet. Never waits for the volume.
    virtual std::optional<TVolumeSpace> Space(QChar letter) const = 0;
    virtual std::optional<TVolumeIdentity> Identity(QChar letter) const = 0;
    // Whether the drive's figures are there, missing or still awaited.
    virtual TDriveAnswer Answer(QChar letter) const
    {
        return Space(letter) ? TDriveAnswer::Ready : TDriveAnswer::NotReady;
    }
    // The shell's name of the drive root: "Label (C:)" or "Local Disk (C:)".
    virtual QString DisplayName(QChar letter) const = 0;
    // The native folder a letter stands for ("/" for C:), empty when unknown.
    virtual QString MountPoint(QChar letter) const = 0;

    // "C:\home\ann\" -> "/home/ann/". Empty when the path names no known drive.
    // The native result may hold escaped bytes (see nativepath.h).
    QString ToNative(const QString &explorerPath) const;
    // "/home/ann/" -> "C:\home\ann\" through the most specific mounted drive.
    // Empty when no drive holds the path.
    QString FromNative(const QString &nativePath) const;

private:
    std::shared_ptr<TVolumeEvents> FEvents = std::make_shared<TVolumeEvents>();
};

// The mount table and the calls that touch a mounted volume, kept apart so
// that tests can mount, unmount and hang volumes at will.
class IMountTable
{
public:
    virtual ~IMountTable() = default;
    // The text of /proc/self/mountinfo.
    virtual QByteArray Read() = 0;
    // A descriptor that polls POLLPRI when the table changed; -1 for none.
    virtual int ChangeDescriptor() const = 0;
    // Whether the table changed since this was last asked, without waiting.
    virtual bool TakeChange() = 0;
    // These two touch the volume and may wait for it as long as it likes;
    // they are called on the I/O service's workers, from any thread.
    virtual bool StatVfs(const QString &nativePath, struct statvfs &out) = 0;
    virtual bool IsDirectory(const QString &nativePath) = 0;
};

class TProcMountTable : public IMountTable
{
public:
    TProcMountTable();
    ~TProcMountTable() override;
    TProcMountTable(const TProcMountTable &) = delete;
    TProcMountTable &operator=(const TProcMountTable &) = delete;
    QByteArray Read() override;
    int ChangeDescriptor() const override { return FFd; }
    bool TakeChange() override;
    bool StatVfs(const QString &nativePath, struct statvfs &out) override;
    bool IsDirectory(const QString &nativePath) override;

private:
    int FFd = -1;
};

// The drives of this Linux system. The mount table is read at the first
// question and again only when the kernel reports a change; a volume keeps
// its letter for the life of the process, a new one takes the next free
// letter, and one that went away keeps its letter with no medium in it.
// Nothing here touches a volume on the asking thread: a volume's figures are
// read on the I/O service, on that volume's own queue, kept, and read again
// when they are older than cDriveAnswerMs and someone asks for them.
class TLinuxVolumeService : public IVolumeService
{
public:
    // Without a table, the system's own; without a service, the shared one.
    explicit TLinuxVolumeService(IMountTable *table = nullptr, TIoService *io = nullptr);
    ~TLinuxVolumeService() override;
    TLinuxVolumeService(const TLinuxVolumeService &) = delete;
    TLinuxVolumeService &operator=(const TLinuxVolumeService &) = delete;

    // Follows the mount table from the event loop, so that drives come and go
    // while nothing asks (needs a running event loop).
    void WatchMountTable();
    // Reads the table again now; true when the drives changed (and then
    // DrivesChanged is posted).
    bool Refresh() const;

    QList<QChar> DriveLetters() const override;
    TDriveKind DriveKind(QChar letter) const override;
    std::optional<TVolumeSpace> Space(QChar letter) const override;
    std::optional<TVolumeIdentity> Identity(QChar letter) const override;
    QString DisplayName(QChar letter) const override;
    QString MountPoint(QChar letter) const override;
    TDriveAnswer Answer(QChar letter) const override;

    struct TMount {
        QString MountPoint; // native
        QString Source;     // device or remote source
        QString FileSystem;
        QString Root;       // the part of the source file system mounted here
    };
    // Which mounts become drives, and in what order; C: is always "/".
    // Exposed so that the rules can be checked against sample mount tables.
    static QList<TMount> SelectDrives(const QList<TMount> &mounts);
    static QList<TMount> ParseMountInfo(const QByteArray &mountinfo);
    static TDriveKind KindOf(const TMount &mount);

    // What one statvfs of a volume told.
    struct TFigures {
        bool Ok = false;
        quint64 FragmentSize = 0; // f_frsize
        quint64 BlockSize = 0;    // f_bsize
        quint64 Blocks = 0;
        quint64 AvailableBlocks = 0;
        quint32 NameMax = 0;
        quint32 FsId = 0;
        quint32 SectorSize = 512;
        bool operator==(const TFigures &) const = default;
    };

private:
    struct TSlot {
        QChar Letter;
        TMount Mount;
        bool Present = true;
        TDriveKind Kind = TDriveKind::Fixed;
        bool IdentityRead = false;
        QString Label;
        QString Uuid;
        // The volume's figures, as last answered; a new volume in the
        // slot (Serial) drops the answers asked for the one before.
        quint64 Serial = 0;
        std::optional<TFigures> Figures;
        qint64 AnsweredAt = -1;
        qint64 AskedAt = -1; // a question is open
        bool ToldNotAnswering = false;
    };
    // Whether a folder mounted from inside a volume is a folder, once known.
    struct TBindCheck {
        bool Asked = false;
        bool Known = false;
        bool IsFolder = false;
    };
    void Sync() const;
    TSlot *SlotOf(QChar letter) const;
    const TSlot *PresentSlotOf(QChar letter) const;
    void ReadIdentity(const TSlot &slot) const;
    // Asks for the figures unless a question is open or the answer is fresh.
    void AskFigures(const TSlot &slot, bool evenIfFresh = false) const;
    void FiguresArrived(QChar letter, quint64 serial, TFigures figures) const;
    void CheckStalled() const;
    void TellInfoChanged() const;
    bool BindIsFolder(const TMount &mount) const;

    std::shared_ptr<IMountTable> FOwnTable;
    IMountTable *FTable;
    std::unique_ptr<QSocketNotifier> FNotifier;
    mutable QList<TSlot> FSlots;
    mutable bool FRead = false;
    mutable quint64 FNextSerial = 1;
    mutable QHash<QString, TBindCheck> FBindChecks;
    mutable QElapsedTimer FClock;
    mutable bool FInfoChangePosted = false;
    std::unique_ptr<TIoChannel> FIo;
    std::unique_ptr<QTimer> FStallTimer;
};
