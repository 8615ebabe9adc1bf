#pragma once
// Drives over mounted volumes. The explorer speaks in drive paths
// ("C:\home\ann\"); this service knows which volume each letter stands for and
// maps paths between the two worlds, in both directions, in one place.

#include <QChar>
#include <QList>
#include <QString>
#include <optional>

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

class IVolumeService
{
public:
    virtual ~IVolumeService() = default;

    // Letters of the drives, in order (C first on Linux).
    virtual QList<QChar> DriveLetters() const = 0;
    virtual TDriveKind DriveKind(QChar letter) const = 0;
    // Empty when the drive has no medium or is not ready.
    virtual std::optional<TVolumeSpace> Space(QChar letter) const = 0;
    virtual std::optional<TVolumeIdentity> Identity(QChar letter) const = 0;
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
};

// The drives of this Linux system, read from the mount table at each call.
class TLinuxVolumeService : public IVolumeService
{
public:
    QList<QChar> DriveLetters() const override;
    TDriveKind DriveKind(QChar letter) const override;
    std::optional<TVolumeSpace> Space(QChar letter) const override;
    std::optional<TVolumeIdentity> Identity(QChar letter) const override;
    QString DisplayName(QChar letter) const override;
    QString MountPoint(QChar letter) const override;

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

private:
    QList<TMount> Drives() const;
    std::optional<TMount> DriveOf(QChar letter) const;
};
