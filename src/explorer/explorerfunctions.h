#pragma once
// Questions about drives (kind, medium, size, label, file system), the texts
// the explorer shows for sizes and times, and the reading of folders.

#include "platform/fileio.h"
#include "platform/services.h"

#include <QByteArrayView>
#include <QChar>
#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>

#include <functional>
#include <vector>

class IVolumeService;
class QAbstractItemView;
class QStyleOptionViewItem;

// A drive: a letter and a colon ("C:").
using TDiskSign = QString;

enum TMediaType : quint8 { mtUnknown, mtNotExists, mtRemovable, mtFixed, mtRemote, mtCDROM, mtRAMDisk };

enum TFileFlag {
    fsCaseIsPreserved,
    fsCaseSensitive,
    fsUnicodeStoredOnDisk,
    fsPersistentAcls,
    fsFileCompression,
    fsVolumeIsCompressed,
    fsLongFileNames,
    fsEncryptedFileSystemSupport,
    fsObjectIDsSupport,
    fsReparsePointsSupport,
    fsSparseFilesSupport,
    fsDiskQuotasSupport,
};
// A set of TFileFlag, one bit each.
using TFileFlags = quint16;
constexpr TFileFlags FileFlagBit(TFileFlag f)
{
    return TFileFlags(1u << unsigned(f));
}

struct TDiskInfo {
    TDiskSign Sign;
    TMediaType MediaType = mtUnknown;
    TFileFlags FileFlags = 0;
    quint32 SectorsPerCluster = 0;
    quint32 BytesPerSector = 0;
    quint32 FreeClusters = 0;
    quint32 TotalClusters = 0;
    quint32 Serial = 0;
    qint64 Capacity = 0;
    qint64 FreeSpace = 0;
    QString VolumeLabel;
    QString SerialNumber; // "1A2B-3C4D"
    QString FileSystem;
};

TDiskInfo SysGetDiskInfo(const IVolumeService &volumes, const TDiskSign &value);
bool GetMediaPresent(const IVolumeService &volumes, const TDiskSign &value);
QString SysGetMediaTypeStr(TMediaType mt);
// showMsg > 0 reports a missing medium in a warning box.
bool IsDiskInDrive(const TServices &services, QChar drive, int showMsg);
// " (ext4)" for a drive root, empty when the volume tells no file system.
QString GetDriveFileSystem(const IVolumeService &volumes, const QString &s);
// The drive's name as the tree and the list show it: "Label (C:)", with
// " (not answering)" after it while its volume does not answer.
QString DriveDisplayName(const IVolumeService &volumes, QChar letter);
// Whether a drive root holds a folder that is not hidden (or any folder,
// with hidden ones shown); true while the drive has not answered.
bool HasSubfolders(const TServices &services, const QString &sPath, bool withHidden = false);
// A file time in UTC stays in UTC.
QDateTime FileTimeToDateTime(qint64 seconds, qint64 nanoseconds);

// "465,7 GiB": whole GiB, a comma and the tenth of a GiB, both rounded down.
QString DiskSizeText(qint64 bytes, const QLocale &locale = QLocale());
// "1,206 KiB": the size in KiB rounded up.
QString FileSizeText(qint64 bytes, const QLocale &locale = QLocale());
// Short date, a blank and the short time; the time is left out at exactly midnight.
QString DateTimeText(const QDateTime &dt, const QLocale &locale = QLocale());

// Folders -------------------------------------------------------------------

struct TDirEntry {
    QString Name;       // decoded native name
    QByteArrayView Raw; // the name's bytes, valid during the call only
    bool IsDir = false;
    quint32 Mode = 0; // st_mode, links followed when they lead somewhere
    qint64 Size = 0;
    qint64 MTimeSec = 0;
    qint64 MTimeNsec = 0;
    bool OwnerCanWrite = true;
};

enum class TDirPass { Folders, Files };

// The order of every listing: names as people read them. Runs of digits
// compare by their value (file9 before file10), letters by the user's
// locale (accents and case beside their base letter); names that the locale
// holds equal (file01 and file1) fall back on their bytes, so that the order
// is total and the same on every run. Negative, 0 or positive as a before,
// equal or after b. Takes names as read from disk or as the explorer shows them.
int CompareNames(QStringView a, QStringView b);

// Reads a native folder, handing each entry of the pass to onEntry in name
// order (CompareNames); "." and ".." are left out. Only the entries of the
// pass are stat'ed. Returns false when the folder cannot be opened.
bool ReadNativeDir(const QString &nativeDir, TDirPass pass, const std::function<void(const TDirEntry &)> &onEntry);
// The folders of a native folder, as ReadNativeDir's folders pass gives them,
// but where the folder tells an entry is a folder it is not stat'ed: only the
// names, IsDir and the kind bits of Mode are filled in then (a folder tree
// needs no more).
bool ReadNativeFolders(const QString &nativeDir, const std::function<void(const TDirEntry &)> &onEntry);
// As ReadNativeDir, but hands each entry to onEntry as it is read, in the
// folder's own order, and then fills nameOrder with the entries' positions
// (counted in the calls of onEntry) in name order. A large folder is read on
// a second thread meanwhile, so that the work done in onEntry overlaps the
// system calls.
//
// A folders pass given `leftovers` notes there the names of the entries that
// are not folders; a files pass of the same folder given them stats those
// names instead of reading the folder again, and empties them.
struct TDirLeftovers {
    QString NativeDir;
    QByteArray Names;             // each name followed by a NUL
    std::vector<TFileKind> Kinds; // as the folder told them
    bool Filled = false;
};
bool ReadNativeDirInReadOrder(const QString &nativeDir, TDirPass pass,
                              const std::function<void(const TDirEntry &)> &onEntry, std::vector<qsizetype> &nameOrder,
                              TDirLeftovers *leftovers = nullptr);
// Whether a native folder holds a folder (stops at the first one); one whose
// name begins with "." counts only when hidden entries are shown.
bool NativeDirHasSubfolder(const QString &nativeDir, bool withHidden = false);
// A name that begins with "." is hidden.
bool IsHiddenName(QStringView name);

QString IncludeTrailingBackslash(const QString &path);

// Views ---------------------------------------------------------------------

// A view without the focus draws its selection in the inactive colours, so
// that the user sees which view the arrow keys move; called as the view
// prepares the options it paints its items with.
void SelectionColoursByFocus(const QAbstractItemView &view, QStyleOptionViewItem &option);
