#include "explorer/explorerfunctions.h"

#include "platform/dialogs.h"
#include "platform/fileio.h"
#include "platform/nativepath.h"
#include "platform/volumes.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QStyleOptionViewItem>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unicode/ucol.h>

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
    // A drive still to answer, or not answering, has a disk as far as we
    // know: what reads it next goes to the I/O service and waits there.
    if (services.Volumes->Answer(letter) != TDriveAnswer::NotReady)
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

QString DriveDisplayName(const IVolumeService &volumes, QChar letter)
{
    const QString name = volumes.DisplayName(letter);
    if (volumes.Answer(letter) == TDriveAnswer::NotAnswering)
        return name + QStringLiteral(" (not answering)");
    return name;
}

bool HasSubfolders(const TServices &services, const QString &sPath, bool withHidden)
{
    if (sPath.isEmpty() || !IsDiskInDrive(services, sPath.at(0), 0))
        return false;
    // Not looked into before it answers: a button that goes when it is
    // opened is better than a window that waits for a dead server.
    if (services.Volumes->Answer(sPath.at(0).toUpper()) != TDriveAnswer::Ready)
        return true;
    const QString native = services.Volumes->ToNative(IncludeTrailingBackslash(sPath));
    return !native.isEmpty() && NativeDirHasSubfolder(native, withHidden);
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
    // The short time keeps the Modified column narrow. The times shown are
    // UTC as the folder reports them, so no zone name.
    QString timeFormat = locale.timeFormat(QLocale::ShortFormat);
    timeFormat.remove(cTimeZoneToken);
    timeFormat = timeFormat.trimmed();
    return text + QLatin1Char(' ') + locale.toString(dt.time(), timeFormat);
}

namespace
{

// The locale's rules for names: digits by value, letters as the user's
// language orders them, case and accents after the letter itself.
class TNameCollator
{
public:
    explicit TNameCollator(const QLocale &locale)
    {
        // The C locale has no rules for letters: its users get the common ones.
        const QByteArray name = locale.language() == QLocale::C ? QByteArrayLiteral("en_US") : locale.name().toLatin1();
        UErrorCode status = U_ZERO_ERROR;
        FCollator = ucol_open(name.constData(), &status);
        if (U_FAILURE(status)) {
            FCollator = nullptr;
            return;
        }
        ucol_setAttribute(FCollator, UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
        ucol_setAttribute(FCollator, UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
    }
    ~TNameCollator()
    {
        if (FCollator)
            ucol_close(FCollator);
    }
    TNameCollator(const TNameCollator &) = delete;
    TNameCollator &operator=(const TNameCollator &) = delete;

    int Compare(QStringView a, QStringView b) const
    {
        if (!FCollator)
            return a.compare(b);
        return int(ucol_strcoll(FCollator, Units(a), int32_t(a.size()), Units(b), int32_t(b.size())));
    }
    // Appends the name's sort key, which ends in its only zero byte, so that
    // keys compare as C strings.
    void AppendKey(QStringView name, QByteArray &keys) const
    {
        if (!FCollator) {
            keys.append(name.toUtf8().replace('\0', '\1'));
            keys.append('\0');
            return;
        }
        const qsizetype at = keys.size();
        int32_t room = int32_t(name.size() * 4 + 16);
        for (;;) {
            keys.resize(at + room);
            const int32_t length = ucol_getSortKey(FCollator, Units(name), int32_t(name.size()),
                                                   reinterpret_cast<uint8_t *>(keys.data() + at), room);
            if (length <= 0) { // no key for this name: an empty one
                keys.resize(at);
                keys.append('\0');
                return;
            }
            if (length <= room) {
                keys.resize(at + length);
                return;
            }
            room = length;
        }
    }

private:
    static const UChar *Units(QStringView s) { return reinterpret_cast<const UChar *>(s.utf16()); }
    UCollator *FCollator = nullptr;
};

// The collator of the user's locale, made again when the locale changes.
// Each thread has its own: folders are read and ordered on several workers at
// once, and a collator that one thread makes again must not go from under
// another.
const TNameCollator &ListingCollator()
{
    thread_local QLocale made;
    thread_local std::unique_ptr<TNameCollator> collator;
    const QLocale now;
    if (!collator || !(now == made)) {
        made = now;
        collator = std::make_unique<TNameCollator>(now);
    }
    return *collator;
}

// The explorer carries a backslash of a native name as an escape; the order
// sees the backslash itself, as it does for the name read from disk.
class TCollationText
{
public:
    explicit TCollationText(QStringView name) : FView(name)
    {
        if (name.contains(QChar(cEscapedBackslash))) {
            FCopy = name.toString();
            FCopy.replace(QChar(cEscapedBackslash), QLatin1Char('\\'));
            FView = FCopy;
        }
    }
    TCollationText(const TCollationText &) = delete;
    TCollationText &operator=(const TCollationText &) = delete;
    QStringView View() const { return FView; }

private:
    QString FCopy;
    QStringView FView;
};

int CompareBytes(QByteArrayView a, QByteArrayView b)
{
    const qsizetype n = std::min(a.size(), b.size());
    const int c = n > 0 ? std::memcmp(a.data(), b.data(), size_t(n)) : 0;
    if (c != 0)
        return c < 0 ? -1 : 1;
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

} // namespace

int CompareNames(QStringView a, QStringView b)
{
    const int c = ListingCollator().Compare(TCollationText(a).View(), TCollationText(b).View());
    if (c != 0)
        return c < 0 ? -1 : 1;
    return CompareBytes(EncodeNativeName(a.toString()), EncodeNativeName(b.toString()));
}

bool IsHiddenName(QStringView name)
{
    return name.startsWith(QLatin1Char('.'));
}

namespace
{

// What reading a folder hands on: the pass's entries with their status and
// their names' bytes, a block at a time.
struct TRawEntry {
    qsizetype NameOffset = 0;
    qsizetype NameLength = 0;
    TFileInfo Info;
};

struct TRawBlock {
    QByteArray Names; // the entries' names one after the other
    std::vector<TRawEntry> Entries;
};

// The entries of one pass: read from the folder, or, for a files pass after a
// folders pass, the names that pass left over.
class TPassEntries
{
public:
    TPassEntries(TDirReader &dir, const QString &nativeDir, TDirPass pass, TDirLeftovers *leftovers,
                 bool kindsOnly = false)
        : FDir(dir), FPass(pass), FKindsOnly(kindsOnly)
    {
        if (!leftovers)
            return;
        if (pass == TDirPass::Folders)
            FLeftFor = leftovers;
        else if (leftovers->Filled && leftovers->NativeDir == nativeDir)
            FLeftFrom = std::make_unique<TDirLeftovers>(std::move(*leftovers));
        *leftovers = TDirLeftovers();
    }
    TPassEntries(const TPassEntries &) = delete;
    TPassEntries &operator=(const TPassEntries &) = delete;

    bool Next(TDirReader::TEntry &entry)
    {
        if (!FLeftFrom)
            return FDir.Next(entry);
        if (FAt >= FLeftFrom->Kinds.size())
            return false;
        entry.Name = FLeftFrom->Names.constData() + FOffset;
        entry.Length = qsizetype(std::strlen(entry.Name));
        entry.Kind = FLeftFrom->Kinds[FAt++];
        FOffset += entry.Length + 1;
        return true;
    }

    // An entry of the folder that the folders pass does not list.
    void LeaveOver(const TDirReader::TEntry &entry)
    {
        if (!FLeftFor)
            return;
        FLeftFor->Names.append(entry.Name, entry.Length);
        FLeftFor->Names.append('\0');
        FLeftFor->Kinds.push_back(entry.Kind);
    }

    void Finish(const QString &nativeDir)
    {
        if (FLeftFor) {
            FLeftFor->NativeDir = nativeDir;
            FLeftFor->Filled = true;
        }
    }

    TDirPass Pass() const { return FPass; }
    // A folder the folder itself says is one is taken as one, unasked.
    bool KindsOnly() const { return FKindsOnly; }
    TDirReader &Dir() { return FDir; }

private:
    TDirReader &FDir;
    TDirPass FPass;
    bool FKindsOnly;
    TDirLeftovers *FLeftFor = nullptr;
    std::unique_ptr<TDirLeftovers> FLeftFrom;
    size_t FAt = 0;
    qsizetype FOffset = 0;
};

// Reads up to `limit` entries of the pass into block; false once the folder
// has no more.
bool ReadRawBlock(TPassEntries &source, TRawBlock &block, size_t limit)
{
    const TDirPass pass = source.Pass();
    TDirReader &dir = source.Dir();
    block.Entries.reserve(limit);
    TDirReader::TEntry d;
    while (block.Entries.size() < limit) {
        if (!source.Next(d))
            return false;
        // Skip the other pass's entries without a system call where the kind is known.
        if (pass == TDirPass::Files && d.Kind == TFileKind::Directory)
            continue;
        if (pass == TDirPass::Folders && d.Kind != TFileKind::Directory && d.Kind != TFileKind::Symlink &&
            d.Kind != TFileKind::Unknown) {
            source.LeaveOver(d);
            continue;
        }
        TRawEntry raw;
        if (source.KindsOnly() && d.Kind == TFileKind::Directory) {
            raw.Info.Kind = TFileKind::Directory;
            raw.Info.Mode = S_IFDIR;
        } else if (!dir.StatAt(d.Name, raw.Info, false)) {
            continue; // gone since it was read
        }
        if (raw.Info.Kind == TFileKind::Symlink) {
            TFileInfo target;
            if (dir.StatAt(d.Name, target, true))
                raw.Info = target; // a dangling link stays a file
        }
        if ((raw.Info.Kind == TFileKind::Directory) != (pass == TDirPass::Folders)) {
            if (pass == TDirPass::Folders)
                source.LeaveOver(d);
            continue;
        }
        raw.NameOffset = block.Names.size();
        raw.NameLength = d.Length;
        block.Names.append(d.Name, d.Length);
        block.Entries.push_back(raw);
    }
    return true;
}

// Blocks passed from the thread that reads a folder to the one that orders it.
class TRawBlockQueue
{
public:
    void Push(std::unique_ptr<TRawBlock> block)
    {
        {
            const std::lock_guard<std::mutex> lock(FMutex);
            FBlocks.push_back(std::move(block));
        }
        FReady.notify_one();
    }
    void Finish()
    {
        {
            const std::lock_guard<std::mutex> lock(FMutex);
            FFinished = true;
        }
        FReady.notify_one();
    }
    // The next block, or null once the reader has finished and all are taken.
    std::unique_ptr<TRawBlock> Pop()
    {
        std::unique_lock<std::mutex> lock(FMutex);
        FReady.wait(lock, [this] { return !FBlocks.empty() || FFinished; });
        if (FBlocks.empty())
            return nullptr;
        std::unique_ptr<TRawBlock> block = std::move(FBlocks.front());
        FBlocks.pop_front();
        return block;
    }

private:
    std::mutex FMutex;
    std::condition_variable FReady;
    std::deque<std::unique_ptr<TRawBlock>> FBlocks;
    bool FFinished = false;
};

// A small folder is read in one block on the caller's thread.
constexpr size_t cFirstBlock = 256;
constexpr size_t cLaterBlock = 2048;

TDirEntry EntryOf(const TRawBlock &block, const TRawEntry &raw)
{
    const char *name = block.Names.constData() + raw.NameOffset;
    const TFileInfo &st = raw.Info;
    TDirEntry entry;
    entry.IsDir = st.Kind == TFileKind::Directory;
    entry.Name = DecodeNativeName(name, raw.NameLength);
    entry.Raw = QByteArrayView(name, raw.NameLength);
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
    return entry;
}

// Collects the names of a listing and puts them in name order (the folder's
// own order is a hash order on most Linux file systems). Each name's
// key is made once: the locale's rules are too slow to run on every
// comparison of a large folder. The keys lie one after the other in one
// block, so that sorting reads memory in order.
class TNameSorter
{
public:
    void Add(const TDirEntry &entry)
    {
        FKeyed.push_back(TKeyed{{0, 0}, FKeys.size(), qsizetype(FRaw.size())});
        FRaw.push_back(entry.Raw);
        FCollator.AppendKey(entry.Name, FKeys);
    }

    // The positions of the added names, in name order.
    std::vector<qsizetype> Order()
    {
        const char *keyBytes = FKeys.constData();
        // Most comparisons end within the first bytes of the keys, which are
        // kept beside each entry: the block of keys is read only on a tie there.
        for (TKeyed &k : FKeyed) {
            const auto *key = reinterpret_cast<const uchar *>(keyBytes + k.Key);
            for (int i = 0, ended = 0; i < 16; ++i) {
                ended = ended || key[i] == 0;
                k.Head[i / 8] = (k.Head[i / 8] << 8) | (ended ? 0 : key[i]);
            }
        }
        std::sort(FKeyed.begin(), FKeyed.end(), [keyBytes, this](const TKeyed &a, const TKeyed &b) {
            if (a.Head[0] != b.Head[0])
                return a.Head[0] < b.Head[0];
            if (a.Head[1] != b.Head[1])
                return a.Head[1] < b.Head[1];
            const int c = std::strcmp(keyBytes + a.Key, keyBytes + b.Key);
            return c != 0 ? c < 0 : CompareBytes(FRaw[a.Entry], FRaw[b.Entry]) < 0;
        });
        std::vector<qsizetype> order;
        order.reserve(FKeyed.size());
        for (const TKeyed &k : FKeyed)
            order.push_back(k.Entry);
        return order;
    }

private:
    struct TKeyed {
        quint64 Head[2]; // the key's first bytes, big-endian, zero-padded
        qsizetype Key;   // into FKeys
        qsizetype Entry; // the position the name was added at
    };
    const TNameCollator &FCollator = ListingCollator();
    std::vector<TKeyed> FKeyed;
    std::vector<QByteArrayView> FRaw;
    QByteArray FKeys;
};

// Reads the pass's entries of a folder, handing each to onRead in the
// folder's own order, then the positions of all of them in name order to
// onOrdered; the entries' Raw views stay valid until it returns.
bool ReadAndOrder(const QString &nativeDir, TDirPass pass, TDirLeftovers *leftovers,
                  const std::function<void(const TDirEntry &)> &onRead,
                  const std::function<void(const std::vector<qsizetype> &)> &onOrdered, bool kindsOnly = false)
{
    TDirReader dir(nativeDir);
    if (!dir.IsOpen()) {
        if (leftovers)
            *leftovers = TDirLeftovers();
        return false;
    }
    TPassEntries source(dir, nativeDir, pass, leftovers, kindsOnly);
    // A large folder is read on a second thread while this one decodes the
    // names, makes their sort keys and runs onRead, so that all of it costs
    // little beyond the system calls themselves.
    std::vector<std::unique_ptr<TRawBlock>> blocks;
    blocks.push_back(std::make_unique<TRawBlock>());
    const bool more = ReadRawBlock(source, *blocks.front(), cFirstBlock);
    TRawBlockQueue queue;
    std::jthread reader;
    const auto readRest = [&source, &queue] {
        for (bool again = true; again;) {
            auto block = std::make_unique<TRawBlock>();
            again = ReadRawBlock(source, *block, cLaterBlock);
            queue.Push(std::move(block));
        }
        queue.Finish();
    };
    if (more) {
        try {
            reader = std::jthread(readRest);
        } catch (const std::system_error &) {
            readRest(); // no thread to be had: all of it here, one step after the other
        }
    }
    TNameSorter sorter;
    const auto take = [&](const TRawBlock &block) {
        for (const TRawEntry &raw : block.Entries) {
            const TDirEntry entry = EntryOf(block, raw);
            sorter.Add(entry);
            onRead(entry);
        }
    };
    take(*blocks.front());
    if (more) {
        while (std::unique_ptr<TRawBlock> block = queue.Pop()) {
            take(*block);
            blocks.push_back(std::move(block)); // the sorter's views point into it
        }
        if (reader.joinable())
            reader.join();
    }
    source.Finish(nativeDir);
    onOrdered(sorter.Order());
    return true;
}

} // namespace

bool ReadNativeDir(const QString &nativeDir, TDirPass pass, const std::function<void(const TDirEntry &)> &onEntry)
{
    std::vector<TDirEntry> entries;
    return ReadAndOrder(
        nativeDir, pass, nullptr, [&](const TDirEntry &entry) { entries.push_back(entry); },
        [&](const std::vector<qsizetype> &order) {
            for (const qsizetype i : order)
                onEntry(entries[size_t(i)]);
        });
}

bool ReadNativeFolders(const QString &nativeDir, const std::function<void(const TDirEntry &)> &onEntry)
{
    std::vector<TDirEntry> entries;
    return ReadAndOrder(
        nativeDir, TDirPass::Folders, nullptr, [&](const TDirEntry &entry) { entries.push_back(entry); },
        [&](const std::vector<qsizetype> &order) {
            for (const qsizetype i : order)
                onEntry(entries[size_t(i)]);
        },
        true);
}

bool ReadNativeDirInReadOrder(const QString &nativeDir, TDirPass pass,
                              const std::function<void(const TDirEntry &)> &onEntry, std::vector<qsizetype> &nameOrder,
                              TDirLeftovers *leftovers)
{
    nameOrder.clear();
    return ReadAndOrder(nativeDir, pass, leftovers, onEntry,
                        [&](const std::vector<qsizetype> &order) { nameOrder = order; });
}

bool NativeDirHasSubfolder(const QString &nativeDir, bool withHidden)
{
    TDirReader dir(nativeDir);
    TDirReader::TEntry d;
    while (dir.Next(d)) {
        if (d.Name[0] == '.' && !withHidden) // hidden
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

void SelectionColoursByFocus(const QAbstractItemView &view, QStyleOptionViewItem &option)
{
    if (view.hasFocus() || view.viewport()->hasFocus())
        return;
    option.state &= ~QStyle::State_Active;
    QPalette &palette = option.palette;
    if (palette.color(QPalette::Inactive, QPalette::Highlight) != palette.color(QPalette::Active, QPalette::Highlight))
        return;
    // A palette with one selection colour for both: a quiet grey between the
    // ground and the text, readable in light and dark themes alike.
    const QColor base = palette.color(QPalette::Active, QPalette::Base);
    const QColor text = palette.color(QPalette::Active, QPalette::Text);
    const auto mix = [](int a, int b) { return (a * 3 + b) / 4; };
    palette.setColor(
        QPalette::Inactive, QPalette::Highlight,
        QColor(mix(base.red(), text.red()), mix(base.green(), text.green()), mix(base.blue(), text.blue())));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText, text);
}
