/*
 * Checks the helpers that turn volume and folder data into what an explorer shows: size and date
 * texts, drive details, and the reading and ordering of folder entries. The volume tests fill a
 * TFakeVolumes, alone or inside TFakeServices, and compare what the helpers make of it; where a
 * message box could appear, they look at the boxes the fake collected. The folder tests build real
 * files and links in a temporary directory and read them back through callbacks. The default
 * locale is shared by the whole process: initTestCase sets it first, and naturalOrder switches it
 * for each row and then puts it back.
 */
#include "common/testhelpers.h"
#include "explorer/explorerfunctions.h"
#include "fakes/fakeservices.h"
#include "fakes/testmain.h"
#include "platform/nativepath.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{

// mkpath creates missing parents too, so one call is enough for "hidden/.git", and a folder that
// already exists counts as success.
bool MakeDir(const QString &path)
{
    return QDir().mkpath(path);
}

// Collects one pass over a folder and sorts the names by plain QString order, so that a comparison
// with a fixed list says which entries were handed over, but nothing about the order they came in.
// The result of the read is not looked at: a folder that cannot be read gives an empty list.
QStringList Names(const QString &nativeDir, TDirPass pass)
{
    QStringList names;
    ReadNativeDir(nativeDir, pass, [&](const TDirEntry &e) { names << e.Name; });
    names.sort();
    return names;
}

} // namespace

// Qt Test runs the private slots in the order they are declared and calls a slot once for each row
// of the _data slot with the same name.
class TestExplorerFunctions : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs before every other test. The expected texts with commas between the thousands, as in
    // "1,206 KiB", are written for en_US and not for the locale of the machine.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void diskSizeText_data();
    void diskSizeText();
    void fileSizeText_data();
    void fileSizeText();
    void mediaTypeText();
    void diskInfo();
    void diskInfoWithoutMedium();
    void diskInfoFromClustersWhenBytesAreMissing();
    void isDiskInDrive();
    void driveFileSystem();
    void hasSubfolders();
    void fileTimeStaysUtc();
    void dateTimeText();
    void readDirPassesAndSpecialFiles();
    void readDirKeepsRawNames();
    void naturalOrder_data();
    void naturalOrder();
    void orderIsTotal();
    void largeFolder();
};

// The text is the whole GiB, grouped by the locale, then a comma and one cut-off tenth. The comma
// before the tenth stays the same in every locale, so en_US gives "1,863,0" and de_DE gives
// "1.863,0".
void TestExplorerFunctions::diskSizeText_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("text");
    const qint64 GiB = qint64(1) << 30;
    QTest::newRow("zero") << qint64(0) << "en_US"
                          << "0,0 GiB";
    // 500107862016 / 2^30 is about 465.76; the tenth is cut to 7, where rounding would give 8.
    QTest::newRow("500 GB disk") << qint64(500107862016) << "en_US"
                                 << "465,7 GiB";
    QTest::newRow("2 TB disk, grouped") << qint64(2000398934016) << "en_US"
                                        << "1,863,0 GiB";
    QTest::newRow("2 TB disk, German grouping") << qint64(2000398934016) << "de_DE"
                                                << "1.863,0 GiB";
    // Not rounded up: a byte over 3 GiB is still 3 GiB.
    QTest::newRow("3 GiB and a byte") << 3 * GiB + 1 << "en_US"
                                      << "3,0 GiB";
    QTest::newRow("exactly 1 GiB") << GiB << "en_US"
                                   << "1,0 GiB";
    // The tenth never reaches 10.
    QTest::newRow("a byte short of 1 GiB") << GiB - 1 << "en_US"
                                           << "0,9 GiB";
    // The integer product makes this slightly less than 1.95 GiB, and cutting leaves 9 as the
    // tenth; rounding to one digit must not turn it into 2,0.
    QTest::newRow("1.95 GiB") << GiB + GiB * 95 / 100 << "en_US"
                              << "1,9 GiB";
    // The largest qint64 is 2^63 - 1, one byte short of 2^33 GiB: the whole part is 8589934591 and
    // the tenth is 9. Multiplying the full byte count by ten before dividing would overflow here.
    QTest::newRow("8 EiB edge") << std::numeric_limits<qint64>::max() << "en_US"
                                << "8,589,934,591,9 GiB";
}

void TestExplorerFunctions::diskSizeText()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, locale);
    QFETCH(QString, text);
    QCOMPARE(DiskSizeText(bytes, QLocale(locale)), text);
}

// File sizes round up to whole KiB, unlike disk sizes, which are cut: one byte already shows as 1
// KiB, and only an empty file shows 0.
void TestExplorerFunctions::fileSizeText_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << qint64(0) << "0 KiB";
    QTest::newRow("one byte") << qint64(1) << "1 KiB";
    QTest::newRow("1024") << qint64(1024) << "1 KiB";
    QTest::newRow("1025") << qint64(1025) << "2 KiB";
    // 1234567 / 1024 is about 1205.6, which goes up to 1206.
    QTest::newRow("1,234,567") << qint64(1234567) << "1,206 KiB";
    QTest::newRow("5 GiB") << (qint64(5) << 30) << "5,242,880 KiB";
}

void TestExplorerFunctions::fileSizeText()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(FileSizeText(bytes), text);
}

void TestExplorerFunctions::mediaTypeText()
{
    const QList<QPair<TDriveKind, QString>> rows = {
        {TDriveKind::Unknown, "<unknown>"},   {TDriveKind::NotExists, "<not exists>"},
        {TDriveKind::Removable, "Removable"}, {TDriveKind::Fixed, "Fixed"},
        {TDriveKind::Remote, "Remote"},       {TDriveKind::CDROM, "CDROM or DVD"},
        {TDriveKind::RAMDisk, "RAM"},
    };
    TFakeVolumes volumes;
    for (const auto &row : rows) {
        // Each round adds drive E again and sets its kind through the reference AddDrive returns.
        // The path does not exist, so the media text has to come from the kind alone.
        volumes.AddDrive('E', "/nonexistent").Kind = row.first;
        QCOMPARE(SysGetMediaTypeStr(SysGetDiskInfo(volumes, "E:").MediaType), row.second);
    }
}

// Fills in every figure of one drive and checks how each reaches TDiskInfo, then changes two of
// them through the same reference and asks again.
void TestExplorerFunctions::diskInfo()
{
    TFakeVolumes volumes;
    TFakeVolumes::TDrive &d = volumes.AddDrive('D', "/");
    // 43981 is 0xABCD. The serial is shown as two groups of four hex digits, filled up with zeros:
    // "0000-ABCD".
    d.Serial = 43981;
    d.Label = "DATA";
    d.FileSystem = "ext4";
    d.Flags = FS_CASE_SENSITIVE | FS_CASE_IS_PRESERVED | FILE_VOLUME_QUOTAS | FILE_SUPPORTS_SPARSE_FILES;
    d.MaxComponentLength = 255;
    // A quota: what the user may still use, not what the volume has free.
    d.Space = TVolumeSpace{8, 512, 5000, 9000, 9000LL * 4096, 1234567};

    const TDiskInfo info = SysGetDiskInfo(volumes, "D:");
    QCOMPARE(info.Sign, QString("D:"));
    QCOMPARE(info.MediaType, mtFixed);
    QCOMPARE(info.SerialNumber, QString("0000-ABCD"));
    QCOMPARE(info.Serial, quint32(43981));
    QCOMPARE(info.VolumeLabel, QString("DATA"));
    QCOMPARE(info.FileSystem, QString("ext4"));
    QCOMPARE(info.Capacity, 9000LL * 4096);
    QCOMPARE(info.FreeSpace, qint64(1234567));
    QCOMPARE(info.SectorsPerCluster, quint32(8));
    QCOMPARE(info.FreeClusters, quint32(5000));
    // Four of these flags mirror the volume flags set above. The long-names flag has no
    // counterpart among them and follows from the component length: 255 sets it, while 143 further
    // down does not.
    const TFileFlags expected = FileFlagBit(fsCaseSensitive) | FileFlagBit(fsCaseIsPreserved) |
                                FileFlagBit(fsDiskQuotasSupport) | FileFlagBit(fsSparseFilesSupport) |
                                FileFlagBit(fsLongFileNames);
    QCOMPARE(info.FileFlags, expected);

    d.MaxComponentLength = 143; // eCryptfs
    d.Serial = 0x1A2B3C4D;
    // The lower-case letter must find the drive that was added as D.
    const TDiskInfo other = SysGetDiskInfo(volumes, "d:");
    QVERIFY(!(other.FileFlags & FileFlagBit(fsLongFileNames)));
    QCOMPARE(other.SerialNumber, QString("1A2B-3C4D"));
}

// Without a medium the drive keeps its kind, but all the figures and texts checked here are zero
// or empty. The label set on the fake must not show through.
void TestExplorerFunctions::diskInfoWithoutMedium()
{
    TFakeVolumes volumes;
    TFakeVolumes::TDrive &d = volumes.AddDrive('E', "/media/cdrom");
    d.Kind = TDriveKind::CDROM;
    d.MediaPresent = false;
    d.Label = "OLD";
    const TDiskInfo info = SysGetDiskInfo(volumes, "E:");
    QCOMPARE(SysGetMediaTypeStr(info.MediaType), QString("CDROM or DVD"));
    QCOMPARE(info.Capacity, qint64(0));
    QCOMPARE(info.FreeSpace, qint64(0));
    QCOMPARE(info.TotalClusters, quint32(0));
    QCOMPARE(info.Serial, quint32(0));
    QVERIFY(info.VolumeLabel.isEmpty());
    QVERIFY(info.SerialNumber.isEmpty());
    QVERIFY(info.FileSystem.isEmpty());
    QVERIFY(!GetMediaPresent(volumes, "E:"));
}

void TestExplorerFunctions::diskInfoFromClustersWhenBytesAreMissing()
{
    TFakeVolumes volumes;
    // Figures beyond 32 bits must not wrap while they are multiplied out.
    volumes.AddDrive('F', "/").Space = TVolumeSpace{64, 4096, 3000000, 4000000, 0, 0};
    const TDiskInfo info = SysGetDiskInfo(volumes, "F:");
    // 64 * 4096 = 262144 bytes per cluster, times 4000000 clusters is 1048576000000 bytes, far
    // beyond 32 bits. The qint64 on the first factor makes the expected product 64 bits wide as
    // well.
    QCOMPARE(info.Capacity, qint64(64) * 4096 * 4000000);
    QCOMPARE(info.FreeSpace, qint64(64) * 4096 * 3000000);
}

// The last argument chooses whether a missing disk is reported: 0 only returns false, 1 shows a
// warning as well. A character that is no drive letter brings up an error box even with 0.
void TestExplorerFunctions::isDiskInDrive()
{
    TFakeServices fake;
    fake.Volumes.AddDrive('C', "/");
    fake.Volumes.AddDrive('A', "/floppy").MediaPresent = false;
    const TServices s = fake.Services();

    QVERIFY(IsDiskInDrive(s, 'c', 0)); // lower case checks drive C
    QVERIFY(IsDiskInDrive(s, 'C', 1));
    QVERIFY(!IsDiskInDrive(s, 'A', 0));
    QVERIFY(!IsDiskInDrive(s, 'Q', 0)); // no such drive
    // None of the calls so far may open a box, neither the silent failures nor the success with 1.
    QVERIFY(fake.Dialogs.Boxes.isEmpty());

    QVERIFY(!IsDiskInDrive(s, 'a', 1));
    QCOMPARE(fake.Dialogs.Boxes.size(), 1);
    // The call passes a lower-case a; the message names the drive in upper case.
    QCOMPARE(fake.Dialogs.Boxes[0].Text, QString("There is no disk in Drive A\ror Drive A: is not ready"));
    QCOMPARE(fake.Dialogs.Boxes[0].Type, TMsgDlgType::mtWarning);
    QCOMPARE(fake.Dialogs.Boxes[0].Buttons, TMsgDlgButtons(mbOK));

    // 0x00C4 is the letter Ä: being a letter is not enough, it has to be one of A to Z.
    for (const QChar bad : {QChar('1'), QChar('\\'), QChar(0x00C4)}) {
        fake.Dialogs.Boxes.clear();
        QVERIFY(!IsDiskInDrive(s, bad, 0));
        QCOMPARE(fake.Dialogs.Texts(), QStringList{"Not a valid Drive ID"});
        QCOMPARE(fake.Dialogs.Boxes[0].Type, TMsgDlgType::mtError);
    }
}

// The result is meant to be appended to other text, so it brings its own leading space and
// brackets, with the name trimmed inside them. When there is no name to show it is wholly empty,
// not an empty pair of brackets.
void TestExplorerFunctions::driveFileSystem()
{
    TFakeVolumes volumes;
    volumes.AddDrive('C', "/").FileSystem = "  ext4 ";
    volumes.AddDrive('A', "/floppy").MediaPresent = false;
    volumes.AddDrive('D', "/data").FileSystem = QString();
    QCOMPARE(GetDriveFileSystem(volumes, "C:\\"), QString(" (ext4)"));
    QCOMPARE(GetDriveFileSystem(volumes, "A:\\"), QString());
    QCOMPARE(GetDriveFileSystem(volumes, "D:\\"), QString());
    QCOMPARE(GetDriveFileSystem(volumes, QString()), QString());
}

// Each drive is rooted in a folder with one particular content, so the answer for its root tells
// which entries count as subfolders.
void TestExplorerFunctions::hasSubfolders()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString root = tmp.path();
    QVERIFY(MakeDir(root + "/files") && MakeFile(root + "/files/a.txt"));
    QVERIFY(MakeDir(root + "/hidden/.git"));
    QVERIFY(MakeDir(root + "/plain/sub"));
    QVERIFY(MakeDir(root + "/linked") && MakeDir(root + "/target"));
    // A relative link target is resolved from the folder that holds the link, hence the "../" to
    // reach root/target.
    QVERIFY(::symlink("../target", QFile::encodeName(root + "/linked/to-target").constData()) == 0);

    TFakeServices fake;
    fake.Volumes.AddDrive('C', root + "/files");
    fake.Volumes.AddDrive('D', root + "/hidden");
    fake.Volumes.AddDrive('E', root + "/plain");
    // F has the same folder as E, which does contain a subfolder, so only the missing medium can
    // make the answer false.
    fake.Volumes.AddDrive('F', root + "/plain").MediaPresent = false;
    fake.Volumes.AddDrive('G', root + "/linked");
    // This folder was never created: a root that cannot be read means no subfolders, and no
    // message box either.
    fake.Volumes.AddDrive('H', root + "/gone");
    const TServices s = fake.Services();
    QVERIFY(!HasSubfolders(s, "C:\\"));
    QVERIFY(!HasSubfolders(s, "D:\\")); // "." and ".." and hidden folders do not count
    QVERIFY(HasSubfolders(s, "E:\\"));
    QVERIFY(HasSubfolders(s, "E:")); // the backslash is added
    QVERIFY(!HasSubfolders(s, "F:\\"));
    QVERIFY(HasSubfolders(s, "G:\\"));
    QVERIFY(!HasSubfolders(s, "H:\\"));
    QVERIFY(fake.Dialogs.Boxes.isEmpty());
}

// A file time is seconds since 1970 plus nanoseconds. The resulting date and clock time must be
// the UTC ones whatever zone the process runs in, so the same instant is converted in three zones.
void TestExplorerFunctions::fileTimeStaysUtc()
{
    const QByteArray oldTz = qgetenv("TZ");
    for (const char *zone : {"UTC", "Asia/Tokyo", "America/Los_Angeles"}) {
        qputenv("TZ", zone);
        ::tzset();
        // 500000000 nanoseconds become the 500 milliseconds checked below.
        const QDateTime dt = FileTimeToDateTime(1459598400, 500000000); // 2016-04-02 12:00:00.500 UTC
        QCOMPARE(dt.date(), QDate(2016, 4, 2));
        QCOMPARE(dt.time(), QTime(12, 0, 0, 500));
        QCOMPARE(dt.toMSecsSinceEpoch(), 1459598400500LL);
    }
    // A TZ that was not set is removed again instead of being set to an empty value, which the C
    // library treats differently.
    if (oldTz.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", oldTz);
    ::tzset();
}

// At exactly midnight only the date is shown; any other time is added after a space. The expected
// date comes from QLocale itself, so the test does not depend on how the library writes the short
// form.
void TestExplorerFunctions::dateTimeText()
{
    const QLocale en(QLocale::English, QLocale::UnitedStates);
    const QString midnight = DateTimeText(QDateTime(QDate(2016, 4, 2), QTime(0, 0), Qt::UTC), en);
    QCOMPARE(midnight, en.toString(QDate(2016, 4, 2), QLocale::ShortFormat));
    const QString noon = DateTimeText(QDateTime(QDate(2016, 4, 2), QTime(12, 34, 56), Qt::UTC), en);
    QVERIFY2(noon.startsWith(midnight + ' '), qPrintable(noon));
    // The short time: hours and minutes, so that the column stays narrow.
    QVERIFY2(noon.contains("12:34") && !noon.contains("12:34:56"), qPrintable(noon));
    QVERIFY2(!noon.contains("UTC") && !noon.contains("GMT"), qPrintable(noon));
    // A millisecond past midnight is not midnight.
    QVERIFY(DateTimeText(QDateTime(QDate(2016, 4, 2), QTime(0, 0, 0, 1), Qt::UTC), en).size() > midnight.size());
}

// Puts one entry of each kind into a folder and checks which pass hands it over: folders and links
// to folders go to Folders, everything else to Files.
void TestExplorerFunctions::readDirPassesAndSpecialFiles()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString root = tmp.path() + '/';
    QVERIFY(MakeDir(root + "dir") && MakeDir(root + ".hiddendir"));
    QVERIFY(MakeFile(root + "file.txt", 1025));
    QVERIFY(::mkfifo(QFile::encodeName(root + "fifo").constData(), 0600) == 0);
    QVERIFY(::symlink("dir", QFile::encodeName(root + "dirlink").constData()) == 0);
    QVERIFY(::symlink("nowhere", QFile::encodeName(root + "dangling").constData()) == 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(sock >= 0);
    // Zeroed, so that the path ends in a null byte and no stray bytes follow it when bind is given
    // the size of the whole structure.
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray sockPath = QFile::encodeName(root + "sock");
    // sun_path is a small fixed array, and a long temporary path may not fit. The strict
    // comparison leaves room for the terminating null that strcpy writes.
    QVERIFY(size_t(sockPath.size()) < sizeof(addr.sun_path));
    ::strcpy(addr.sun_path, sockPath.constData());
    QVERIFY(::bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0);

    // Hidden folders are listed here, although HasSubfolders does not count them.
    QCOMPARE(Names(root, TDirPass::Folders), (QStringList{".hiddendir", "dir", "dirlink"}));
    // The dangling link has no target to tell its kind, so it is listed as a file and does not
    // disappear.
    QCOMPARE(Names(root, TDirPass::Files), (QStringList{"dangling", "fifo", "file.txt", "sock"}));
    // Starts at a size no file has, so that an entry that is never handed over fails the check
    // below.
    qint64 size = -1;
    bool fifoSeen = false;
    ReadNativeDir(root, TDirPass::Files, [&](const TDirEntry &e) {
        if (e.Name == "file.txt")
            size = e.Size;
        if (e.Name == "fifo")
            fifoSeen = S_ISFIFO(e.Mode) && e.Size == 0;
    });
    QCOMPARE(size, qint64(1025));
    QVERIFY(fifoSeen);
    ::close(sock);
    // The tree's read: the same folders, in name order, each with a folder's
    // kind, the link to a folder included and the dangling link left out.
    QStringList folders;
    // Names are collected as they arrive and not sorted, so the comparison below also checks the
    // order of the read.
    QVERIFY(ReadNativeFolders(root, [&](const TDirEntry &e) {
        if (e.IsDir && S_ISDIR(e.Mode))
            folders << e.Name;
    }));
    QCOMPARE(folders, (QStringList{".hiddendir", "dir", "dirlink"}));
    QVERIFY(!ReadNativeFolders(root + "missing/", [](const TDirEntry &) {}));

    // A folder that cannot be opened is reported through the return value.
    QVERIFY(!ReadNativeDir(root + "missing/", TDirPass::Files, [](const TDirEntry &) {}));
    QVERIFY(NativeDirHasSubfolder(root));
    QVERIFY(!NativeDirHasSubfolder(root + "dir"));
}

void TestExplorerFunctions::readDirKeepsRawNames()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // The bytes 0xFF and 0xFE never occur in UTF-8, so a plain conversion to QString and back
    // would lose them.
    const QByteArray raw = QFile::encodeName(tmp.path()) + "/bad-\xff\xfe-name";
    const int fd = ::open(raw.constData(), O_CREAT | O_WRONLY, 0644);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, "xyz", 3), ssize_t(3));
    ::close(fd);
    QString name;
    QByteArray bytes;
    ReadNativeDir(tmp.path(), TDirPass::Files, [&](const TDirEntry &e) {
        name = e.Name;
        // Copied into an own array inside the callback, so that the bytes outlast the read.
        bytes = e.Raw.toByteArray();
    });
    QCOMPARE(bytes, QByteArray("bad-\xff\xfe-name"));
    // The decoded name must lead back to the very bytes on disk; otherwise the file could be
    // listed but not opened by its name.
    QCOMPARE(EncodeNativeName(name), bytes);
    QCOMPARE(::unlink(raw.constData()), 0); // QTemporaryDir cannot remove such names
}

// Names as people read them: digits by value, letters by the locale, the
// same on disk as in CompareNames.
void TestExplorerFunctions::naturalOrder_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QStringList>("ordered");
    // The number decides before the letter after it, and case does not split the list: "File1000b"
    // follows "file1000a".
    const QStringList numbers{"file1", "file2", "file9", "file10", "file100", "file1000a", "File1000b"};
    const QStringList dirs{"9dir", "10dir", "99dir", "100dir"};
    const QStringList letters{"Apfel", "Ärger", "Birne", "dog", "éclair", "eclipse", "Zebra", "zoo"};
    QTest::newRow("numbers, en") << "en_US" << numbers;
    QTest::newRow("numbers, C") << "C" << numbers;
    QTest::newRow("leading digits") << "en_US" << dirs;
    QTest::newRow("letters, en") << "en_US" << letters;
    QTest::newRow("letters, C") << "C" << letters;
    QTest::newRow("letters, de") << "de_DE" << letters;
    // Swedish puts Ä after Z: the user's locale decides.
    QTest::newRow("letters, sv") << "sv_SE" << QStringList{"Apfel", "Birne", "Zebra", "Ärger"};
    // Versions read with their parts as numbers.
    QTest::newRow("versions") << "en_US" << QStringList{"v1.2.9", "v1.2.10", "v1.10.1", "v2.0"};
}

// Each row gives names in their right order. The test mixes them up, sorts them with CompareNames,
// then creates files with these names and expects the same order from the listing.
void TestExplorerFunctions::naturalOrder()
{
    QFETCH(QString, locale);
    QFETCH(QStringList, ordered);
    QLocale::setDefault(QLocale(locale));
    QStringList shuffled = ordered;
    std::reverse(shuffled.begin(), shuffled.end());
    // Reversing and then rotating by half gives an order that is neither sorted nor simply
    // backwards: 9, 10, 99, 100 becomes 100, 99, 10, 9 and then 10, 9, 100, 99.
    std::rotate(shuffled.begin(), shuffled.begin() + shuffled.size() / 2, shuffled.end());
    QStringList sorted = shuffled;
    std::sort(sorted.begin(), sorted.end(), [](const QString &a, const QString &b) { return CompareNames(a, b) < 0; });
    QCOMPARE(sorted, ordered);

    // The listing of a folder holding them is in the same order.
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    for (const QString &name : shuffled)
        QVERIFY(MakeFile(tmp.filePath(name)));
    QStringList listed;
    ReadNativeDir(tmp.path() + '/', TDirPass::Files, [&](const TDirEntry &e) { listed << e.Name; });
    // Put back only after the read, because the listing has to be ordered under the locale of the
    // row.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QCOMPARE(listed, ordered);
}

// Names the locale holds equal still have one order, the same every time,
// and the listing and CompareNames agree on it.
void TestExplorerFunctions::orderIsTotal()
{
    // Three spellings of the number 1, two cases of one letter, ä as one character and as a plus a
    // combining mark, two names that are not UTF-8 and differ in one byte, and a name with a
    // backslash.
    const QList<QByteArray> names{"file1",    "file01",    "file001", "a",      "A",
                                  "\xC3\xA4", "a\xCC\x88", "x\x80y",  "x\xFFy", "b\\c"};
    QStringList decoded;
    for (const QByteArray &n : names)
        decoded << DecodeNativeName(n);
    for (const QString &a : decoded) {
        for (const QString &b : decoded) {
            const int ab = CompareNames(a, b), ba = CompareNames(b, a);
            // Swapping the arguments must give exactly the negated value, not just the other sign,
            // and only identical names may compare as 0.
            QCOMPARE(ab, -ba);
            QCOMPARE(ab == 0, a == b);
        }
    }
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QByteArray root = QFile::encodeName(tmp.path()) + '/';
    for (const QString &n : decoded) {
        const int fd = ::open(QByteArray(root + EncodeNativeName(n)).constData(), O_CREAT | O_WRONLY, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);
    }
    QStringList listed;
    ReadNativeDir(tmp.path() + '/', TDirPass::Files, [&](const TDirEntry &e) { listed << e.Name; });
    QStringList sorted = decoded;
    std::sort(sorted.begin(), sorted.end(), [](const QString &a, const QString &b) { return CompareNames(a, b) < 0; });
    // Names that are not UTF-8 are beyond QTemporaryDir's clean-up.
    for (const QString &n : decoded)
        ::unlink(QByteArray(root + EncodeNativeName(n)).constData());
    // Compared after the unlinking, since a failed QCOMPARE leaves the function at once and the
    // files would stay behind.
    QCOMPARE(listed, sorted);
    // The explorer's form of a name with a backslash has the place of the name on disk.
    const QString slashed = DecodeNativeName(QByteArray("b\\c"));
    for (const QString &other : decoded)
        QCOMPARE(CompareNames(NativeComponentToExplorer(slashed), other), CompareNames(slashed, other));
}

// A folder large enough to be read in many blocks, on a second thread: each
// entry is handed once, with its own size and bytes, and both forms of the
// listing agree on the order.
void TestExplorerFunctions::largeFolder()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QByteArray root = QFile::encodeName(tmp.path()) + '/';
    constexpr int cFiles = 7000, cFolders = 40;
    QHash<QByteArray, qint64> files; // raw name -> size
    for (int i = 0; i < cFiles; ++i) {
        // Every 97th name is not UTF-8, so that its bytes must come from the disk.
        const QByteArray name = (i % 97 == 0 ? QByteArray("raw\xff") : QByteArray("f")) + QByteArray::number(i);
        const int fd = ::open(QByteArray(root + name).constData(), O_CREAT | O_WRONLY, 0644);
        QVERIFY(fd >= 0);
        // Gives the file its length without writing data. The sizes run from 0 to 12, so an entry
        // paired with the size of its neighbour is noticed.
        QCOMPARE(::ftruncate(fd, i % 13), 0);
        ::close(fd);
        files.insert(name, i % 13);
    }
    QStringList folders;
    for (int i = 0; i < cFolders; ++i) {
        folders << QStringLiteral("d%1").arg(i);
        QVERIFY(MakeDir(tmp.filePath(folders.back())));
    }
    QCOMPARE(::symlink("d1", QByteArray(root + "link-to-d1").constData()), 0);
    folders << QStringLiteral("link-to-d1");

    const QString native = QFile::decodeName(root);
    QList<QByteArray> listed;
    QStringList listedNames;
    bool sizesRight = true;
    QVERIFY(ReadNativeDir(native, TDirPass::Files, [&](const TDirEntry &e) {
        listed << e.Raw.toByteArray();
        listedNames << e.Name;
        // The default of -1 also makes a name that was never created fail, since no entry has that
        // size.
        sizesRight = sizesRight && files.value(e.Raw.toByteArray(), -1) == e.Size;
    }));
    // Read order, then the positions in name order: the same listing.
    QStringList inReadOrder;
    std::vector<qsizetype> order;
    // Entries come in the order the disk gives them, and order receives their positions sorted by
    // name: order[0] is the index of the first name.
    QVERIFY(ReadNativeDirInReadOrder(
        native, TDirPass::Files, [&](const TDirEntry &e) { inReadOrder << e.Name; }, order));
    for (const QByteArray &name : std::as_const(listed))
        ::unlink(QByteArray(root + name).constData()); // QTemporaryDir cannot remove names that are not UTF-8
    QCOMPARE(listed.size(), cFiles);
    // 7000 entries with 7000 different names: none was handed over twice, and so none is missing.
    QCOMPARE(QSet<QByteArray>(listed.begin(), listed.end()).size(), cFiles);
    QVERIFY(sizesRight);
    // Strictly less, so that equal neighbours would fail too.
    for (qsizetype i = 1; i < listedNames.size(); ++i)
        QVERIFY2(CompareNames(listedNames[i - 1], listedNames[i]) < 0, qPrintable(listedNames[i]));
    QCOMPARE(qsizetype(order.size()), inReadOrder.size());
    QStringList byOrder;
    for (const qsizetype i : order)
        byOrder << inReadOrder.at(i);
    QCOMPARE(byOrder, listedNames);

    QStringList expected = folders;
    // The expected order is by value, d2 before d10, and the link to a folder takes its place
    // among the folders.
    std::sort(expected.begin(), expected.end(),
              [](const QString &a, const QString &b) { return CompareNames(a, b) < 0; });
    QStringList listedFolders;
    QVERIFY(ReadNativeDir(native, TDirPass::Folders, [&](const TDirEntry &e) { listedFolders << e.Name; }));
    QCOMPARE(listedFolders, expected);
}

NORVANE_TEST_MAIN(TestExplorerFunctions)
#include "tst_explorerfunctions.moc"
