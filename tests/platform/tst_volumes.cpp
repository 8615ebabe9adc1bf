#include "fakes/fakeservices.h"
#include "fakes/testmain.h"
#include "platform/ioservice.h"
#include "platform/nativepath.h"

#include <QDir>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

class TestVolumes : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void toNative_data();
    void toNative();
    void fromNative_data();
    void fromNative();
    void roundTripOfRawNames();
    void mountTableSelection();
    void lettersStayWhileVolumesComeAndGo();
    void mountTableReadOncePerChange();
    void otherVolumesAreNotTouched();
    void hangingVolumeHoldsUpNoQuestion();
    void subvolumesAreLookedAtOffThisThread();
    void liveMountOfALoopImage();
};

namespace {
TFakeVolumes TwoDrives()
{
    TFakeVolumes v;
    v.AddDrive(u'C', QStringLiteral("/"));
    v.AddDrive(u'D', QStringLiteral("/mnt/data"));
    return v;
}
} // namespace

void TestVolumes::toNative_data()
{
    QTest::addColumn<QString>("explorer");
    QTest::addColumn<QString>("native");
    QTest::newRow("root") << "C:\\" << "/";
    QTest::newRow("folder") << "C:\\home\\ann\\" << "/home/ann/";
    QTest::newRow("file") << "C:\\home\\ann\\a.txt" << "/home/ann/a.txt";
    QTest::newRow("lower-case letter") << "c:\\etc" << "/etc";
    QTest::newRow("second drive root") << "D:\\" << "/mnt/data/";
    QTest::newRow("second drive file") << "D:\\photos\\x.jpg" << "/mnt/data/photos/x.jpg";
    QTest::newRow("escaped backslash") << QString(QStringLiteral("C:\\tmp\\a") + QChar(cEscapedBackslash) + QLatin1Char('b')) << "/tmp/a\\b";
    // A real name may hold the look-alike: it stays what it is.
    QTest::newRow("backslash look-alike") << QStringLiteral("C:\\tmp\\a\uFF3Cb") << QStringLiteral("/tmp/a\uFF3Cb");
    QTest::newRow("unknown drive") << "E:\\x" << "";
    QTest::newRow("root text") << "Computer" << "";
}

void TestVolumes::toNative()
{
    QFETCH(QString, explorer);
    QFETCH(QString, native);
    QCOMPARE(TwoDrives().ToNative(explorer), native);
}

void TestVolumes::fromNative_data()
{
    QTest::addColumn<QString>("native");
    QTest::addColumn<QString>("explorer");
    QTest::newRow("root") << "/" << "C:\\";
    QTest::newRow("folder") << "/home/ann/" << "C:\\home\\ann\\";
    QTest::newRow("file") << "/etc/hosts" << "C:\\etc\\hosts";
    QTest::newRow("mount point itself") << "/mnt/data" << "D:\\";
    QTest::newRow("inside second drive") << "/mnt/data/photos/" << "D:\\photos\\";
    QTest::newRow("sibling of mount point") << "/mnt/database" << "C:\\mnt\\database";
    QTest::newRow("backslash in name") << "/tmp/a\\b" << QString(QStringLiteral("C:\\tmp\\a") + QChar(cEscapedBackslash) + QLatin1Char('b'));
    QTest::newRow("look-alike in name") << QStringLiteral("/tmp/a\uFF3Cb") << QStringLiteral("C:\\tmp\\a\uFF3Cb");
    QTest::newRow("relative") << "tmp/x" << "";
}

void TestVolumes::fromNative()
{
    QFETCH(QString, native);
    QFETCH(QString, explorer);
    const TFakeVolumes v = TwoDrives();
    QCOMPARE(v.FromNative(native), explorer);
    if (!explorer.isEmpty()) {
        // and back again, to the same file
        QString back = v.ToNative(explorer);
        if (native.endsWith(QLatin1String("/mnt/data")))
            back.chop(1);
        QCOMPARE(back, native);
    }
}

void TestVolumes::roundTripOfRawNames()
{
    // Names that are not valid UTF-8 must lead back to the very same file.
    const QList<QByteArray> names = {"plain", "caf\xC3\xA9", "bad\xFF\xFEname", "\xE9t\xE9", "half\xE2\x82",
                                     "surrogate\xED\xA0\x80", "emoji\xF0\x9F\x98\x80", "back\\slash",
                                     "look\xEF\xBC\xBC" "alike", "both\\\xEF\xBC\xBC",
                                     // U+FEFF first, and between raw bytes that would join without it.
                                     "\xEF\xBB\xBF" "bom", "bad\xEA\xEF\xBB\xBF\x80\x89"};
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // QTemporaryDir cannot remove names that are not UTF-8.
    const auto removeFiles = qScopeGuard([&] {
        for (const QByteArray &raw : names)
            ::unlink(QByteArray(QFile::encodeName(dir.path()) + '/' + raw).constData());
    });
    TFakeVolumes v;
    v.AddDrive(u'C', dir.path());
    for (const QByteArray &raw : names) {
        const QString name = DecodeNativeName(raw);
        QCOMPARE(EncodeNativeName(name), raw);
        const QByteArray full = QFile::encodeName(dir.path()) + '/' + raw;
        QFile f;
        FILE *fp = fopen(full.constData(), "w");
        QVERIFY2(fp, full.constData());
        fputs("x", fp);
        fclose(fp);

        const QString explorer = v.FromNative(DecodeNativeName(full));
        QCOMPARE(explorer, QStringLiteral("C:\\") + NativeComponentToExplorer(name));
        QVERIFY(!explorer.mid(3).contains(QLatin1Char('\\'))); // one component
        const int fd = OpenNativeReadOnly(v.ToNative(explorer));
        QVERIFY2(fd >= 0, raw.constData());
        ::close(fd);
    }
    QCOMPARE(DecodeNativeName(QByteArray("caf\xC3\xA9")), QStringLiteral("caf\u00E9"));
    QCOMPARE(DecodeNativeName(QByteArray("\xEF\xBB\xBF" "bom")), QStringLiteral("\uFEFFbom"));
    QCOMPARE(DecodeNativeName(QByteArray("emoji\xF0\x9F\x98\x80")), QStringLiteral("emoji\U0001F600"));
}

void TestVolumes::mountTableSelection()
{
    const QByteArray mountinfo =
        "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "23 22 0:5 / /proc rw - proc proc rw\n"
        "24 22 0:6 / /sys rw - sysfs sysfs rw\n"
        "25 22 0:7 / /dev rw - devtmpfs udev rw\n"
        "26 22 0:8 / /run rw - tmpfs tmpfs rw\n"
        "27 22 8:2 / /home rw - ext4 /dev/sda2 rw\n"
        "28 22 8:17 / /media/ann/USB\\040STICK rw - vfat /dev/sdb1 rw\n"
        "29 22 0:40 / /net/share rw - nfs4 server:/export rw\n"
        "30 22 8:1 /var/lib/x /etc/hosts rw - ext4 /dev/sda1 rw\n"
        "31 22 0:41 / /tmp rw - tmpfs tmpfs rw\n"
        "32 22 11:0 / /run/media/ann/DVD rw - iso9660 /dev/sr0 ro\n"
        "33 26 0:42 / /run/user/0 rw - tmpfs tmpfs rw\n";
    const auto drives = TLinuxVolumeService::SelectDrives(TLinuxVolumeService::ParseMountInfo(mountinfo));
    QStringList points;
    for (const auto &d : drives)
        points << d.MountPoint;
    QCOMPARE(points, (QStringList{"/", "/home", "/media/ann/USB STICK", "/net/share", "/run/media/ann/DVD"}));
    QCOMPARE(TLinuxVolumeService::KindOf(drives[2]), TDriveKind::Removable);
    QCOMPARE(TLinuxVolumeService::KindOf(drives[3]), TDriveKind::Remote);
    QCOMPARE(TLinuxVolumeService::KindOf(drives[4]), TDriveKind::CDROM);

    // The real system always has C: on /.
    TLinuxVolumeService real;
    QVERIFY(!real.DriveLetters().isEmpty());
    QCOMPARE(real.DriveLetters().first(), QChar(u'C'));
    QCOMPARE(real.MountPoint(u'C'), QStringLiteral("/"));
    QVERIFY(real.DisplayName(u'C').endsWith(QLatin1String(" (C:)")));
    QTRY_VERIFY(real.Space(u'C').has_value());
    QVERIFY(real.Space(u'C')->TotalBytes > 0);
    QCOMPARE(real.Answer(u'C'), TDriveAnswer::Ready);
}

namespace
{

QByteArray MountLine(int id, const QString &mountPoint, const char *fs, const char *source, const char *root = "/")
{
    QByteArray point = QFile::encodeName(mountPoint);
    point.replace(" ", "\\040");
    return QByteArray::number(id) + " 1 8:" + QByteArray::number(id) + ' ' + root + ' ' + point + " rw - " + fs + ' '
           + source + " rw\n";
}

QStringList MountPoints(const IVolumeService &v)
{
    QStringList points;
    for (const QChar letter : v.DriveLetters())
        points << QString(letter) + QLatin1Char('=') + v.MountPoint(letter);
    return points;
}

} // namespace

void TestVolumes::lettersStayWhileVolumesComeAndGo()
{
    TFakeMountTable table;
    const QByteArray root = MountLine(1, "/", "ext4", "/dev/sda1");
    const QByteArray home = MountLine(2, "/home", "ext4", "/dev/sda2");
    const QByteArray stick = MountLine(3, "/media/ann/STICK", "vfat", "/dev/sdb1");
    table.Text = root + home + stick;
    TLinuxVolumeService v(&table);
    QSignalSpy changed(v.Events(), &TVolumeEvents::DrivesChanged);
    QCOMPARE(MountPoints(v), (QStringList{"C=/", "D=/home", "E=/media/ann/STICK"}));

    // A volume mounted later takes the next free letter, although its mount
    // point sorts first.
    table.SetText(root + MountLine(4, "/aaa", "ext4", "/dev/sdc1") + home + stick);
    QCOMPARE(MountPoints(v), (QStringList{"C=/", "D=/home", "E=/media/ann/STICK", "F=/aaa"}));
    QCOMPARE(v.ToNative("D:\\x\\"), QString("/home/x/"));
    QTRY_COMPARE(changed.size(), 1);

    // One that goes away keeps its letter, with no medium in it.
    table.SetText(root + MountLine(4, "/aaa", "ext4", "/dev/sdc1") + stick);
    QCOMPARE(MountPoints(v), (QStringList{"C=/", "D=", "E=/media/ann/STICK", "F=/aaa"}));
    QVERIFY(!v.Space('D').has_value());
    QVERIFY(!v.Identity('D').has_value());
    QCOMPARE(v.DriveKind('D'), TDriveKind::Fixed);
    QCOMPARE(v.DisplayName('D'), QString("Local Disk (D:)"));
    QCOMPARE(v.ToNative("D:\\x\\"), QString()); // never the empty folder left behind
    QCOMPARE(v.FromNative("/home/ann/"), QString("C:\\home\\ann\\"));
    QTRY_COMPARE(changed.size(), 2);

    // Another volume comes; then the first comes back to its own letter.
    table.SetText(root + MountLine(4, "/aaa", "ext4", "/dev/sdc1") + stick + MountLine(5, "/zzz", "ext4", "/dev/sdd1"));
    table.SetText(table.Text + home);
    QCOMPARE(MountPoints(v), (QStringList{"C=/", "D=/home", "E=/media/ann/STICK", "F=/aaa", "G=/zzz"}));
    QTRY_COMPARE(changed.size(), 3);
    // Nothing changed, nothing told.
    table.SetText(table.Text);
    QCOMPARE(v.DriveLetters().size(), 5);
    QTest::qWait(20);
    QCOMPARE(changed.size(), 3);
}

void TestVolumes::mountTableReadOncePerChange()
{
    TFakeMountTable table;
    QTemporaryDir d;
    table.Text = MountLine(1, "/", "ext4", "/dev/sda1") + MountLine(2, d.path(), "ext4", "/dev/sdb1");
    TLinuxVolumeService v(&table);
    // A listing pass asks for the native path of every entry.
    for (int i = 0; i < 10000; ++i)
        QCOMPARE(v.ToNative(QStringLiteral("D:\\sub%1\\").arg(i)), d.path() + QStringLiteral("/sub%1/").arg(i));
    QCOMPARE(table.Reads, 1);
    table.SetText(table.Text);
    QCOMPARE(v.MountPoint('D'), d.path());
    QCOMPARE(table.Reads, 2);
}

void TestVolumes::otherVolumesAreNotTouched()
{
    // A server that does not answer hangs every call that touches its
    // volume: browsing must make none on this thread, and a volume is asked
    // again only when its figures are wanted.
    TFakeMountTable table;
    table.Text = MountLine(1, "/", "ext4", "/dev/sda1") + MountLine(2, "/home", "ext4", "/dev/sda2")
                 + MountLine(3, "/net/share", "nfs4", "server:/export") + MountLine(4, "/mnt/usb", "vfat", "/dev/sdb1");
    TLinuxVolumeService v(&table);
    QCOMPARE(v.DriveLetters().size(), 4);
    QTRY_VERIFY(v.Space('C').has_value());
    for (int round = 0; round < 3; ++round) {
        QCOMPARE(v.DriveLetters().size(), 4);
        QCOMPARE(v.ToNative("C:\\etc\\"), QString("/etc/"));
        QCOMPARE(v.FromNative("/net/share/x"), QString("F:\\x"));
        QCOMPARE(v.DriveKind('F'), TDriveKind::Remote);
        QCOMPARE(v.DisplayName('F'), QString("Local Disk (F:)"));
        QCOMPARE(v.Identity('F')->FileSystem, QString("nfs4"));
        QVERIFY(v.Space('C').has_value());
        QCOMPARE(v.Identity('C')->FileSystem, QString("ext4"));
    }
    QVERIFY2(!table.TouchedOnOwnThread(), qPrintable(table.Touched().join(',')));
    // Every drive was asked once, on the I/O service, when the table was read.
    for (const char *point : {"/", "/home", "/net/share", "/mnt/usb"})
        QTRY_COMPARE(table.Touched().count(QLatin1String(point)), 1);
    for (const QChar letter : v.DriveLetters())
        QTRY_COMPARE(v.Answer(letter), TDriveAnswer::Ready);

    // Figures that have aged are asked for again, those of the drive wanted only.
    table.ClearTouched();
    QTRY_VERIFY_WITH_TIMEOUT((v.Space('F'), !table.Touched().isEmpty()), 20000);
    QTest::qWait(50);
    QCOMPARE(table.Touched(), QStringList{"/net/share"});
    QVERIFY(!table.TouchedOnOwnThread());
}

void TestVolumes::hangingVolumeHoldsUpNoQuestion()
{
    // A volume whose statvfs never returns: every question about the drives
    // is still answered at once, the drive shows that it does not answer,
    // and once the volume answers its figures show.
    TFakeMountTable table;
    table.Text = MountLine(1, "/", "ext4", "/dev/sda1") + MountLine(2, "/mnt/slow", "ext4", "/dev/sdc1");
    table.Hang("/mnt/slow");
    TIoService io;
    TLinuxVolumeService v(&table, &io);
    QSignalSpy told(v.Events(), &TVolumeEvents::DriveInfoChanged);

    QCOMPARE(v.DriveLetters(), (QList<QChar>{'C', 'D'}));
    QTRY_COMPARE(table.Waiting(), 1);
    QCOMPARE(v.DisplayName('D'), QString("Local Disk (D:)"));
    QCOMPARE(v.MountPoint('D'), QString("/mnt/slow"));
    QVERIFY(!v.Space('D').has_value());
    QVERIFY(!v.Identity('D').has_value());
    const TDriveAnswer first = v.Answer('D');
    QVERIFY(first == TDriveAnswer::Pending || first == TDriveAnswer::NotAnswering);
    // The other drive answers meanwhile.
    QTRY_COMPARE(v.Answer('C'), TDriveAnswer::Ready);
    QVERIFY(v.Space('C')->TotalBytes > 0);

    QTRY_COMPARE_WITH_TIMEOUT(v.Answer('D'), TDriveAnswer::NotAnswering, 30000);
    QTRY_VERIFY(told.size() >= 1);
    const qsizetype toldBefore = told.size();
    // Asked again and again, the drive has one question open, not one a call.
    for (int i = 0; i < 100; ++i)
        QVERIFY(!v.Space('D').has_value());
    QCOMPARE(table.Touched().count("/mnt/slow"), 1);
    QCOMPARE(table.Waiting(), 1);
    QVERIFY(!table.TouchedOnOwnThread());

    table.Go();
    QTRY_COMPARE_WITH_TIMEOUT(v.Answer('D'), TDriveAnswer::Ready, 30000);
    QVERIFY(v.Space('D')->TotalBytes > 0);
    QCOMPARE(v.Identity('D')->FileSystem, QString("ext4"));
    QTRY_VERIFY(told.size() > toldBefore);
}

void TestVolumes::subvolumesAreLookedAtOffThisThread()
{
    // A folder mounted from inside a btrfs volume is a drive, a file mounted
    // so is not; telling them apart touches them, off this thread, and a
    // subvolume that does not answer holds up none of the other drives.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath("sub"), file = dir.filePath("file"), slow = dir.filePath("slow");
    QVERIFY(QDir().mkpath(folder) && QDir().mkpath(slow));
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    TFakeMountTable table;
    table.Text = MountLine(1, "/", "ext4", "/dev/sda1") + MountLine(2, folder, "btrfs", "/dev/sdb1", "/@sub")
                 + MountLine(3, file, "btrfs", "/dev/sdb1", "/@f") + MountLine(4, slow, "btrfs", "/dev/sdb1", "/@slow");
    table.Hang(slow);
    TIoService io;
    TLinuxVolumeService v(&table, &io);
    QSignalSpy changed(v.Events(), &TVolumeEvents::DrivesChanged);
    QCOMPARE(v.DriveLetters(), QList<QChar>{'C'});
    QTRY_COMPARE(v.DriveLetters(), (QList<QChar>{'C', 'D'}));
    QCOMPARE(v.MountPoint('D'), folder);
    QTRY_COMPARE(changed.size(), 1);
    QVERIFY(table.Touched().contains(file));
    QTRY_COMPARE(table.Waiting(), 1);
    QVERIFY(!table.TouchedOnOwnThread());

    table.Go(2); // the subvolume's look, then its figures
    QTRY_COMPARE(v.DriveLetters(), (QList<QChar>{'C', 'D', 'E'}));
    QCOMPARE(v.MountPoint('E'), slow);
    QTRY_COMPARE(v.Answer('E'), TDriveAnswer::Ready);
}

void TestVolumes::liveMountOfALoopImage()
{
    // A real volume mounted while the service runs, in a mount namespace of
    // this test's own so that nothing else on the machine sees it.
    if (::geteuid() != 0)
        QSKIP("mounting needs the superuser");
    if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        QSKIP("no mount namespace of our own here");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString image = dir.filePath("disk.img"), point = dir.filePath("mnt point");
    QVERIFY(QDir().mkpath(point));
    {
        QFile f(image);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.resize(8 << 20));
    }
    if (QProcess::execute("mkfs.ext4", {"-q", "-L", "NORVANETEST", image}) != 0)
        QSKIP("no mkfs.ext4");

    TLinuxVolumeService v;
    QSignalSpy changed(v.Events(), &TVolumeEvents::DrivesChanged);
    const QList<QChar> before = v.DriveLetters();
    QStringList mountsBefore;
    for (const QChar l : before)
        mountsBefore << v.MountPoint(l);
    if (QProcess::execute("mount", {"-o", "loop", image, point}) != 0)
        QSKIP("loop devices cannot be mounted here");
    auto unmount = qScopeGuard([&] { QProcess::execute("umount", {point}); });

    // Told from the event loop, without anyone asking.
    QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 1, 5000);
    const QList<QChar> after = v.DriveLetters();
    QCOMPARE(after.size(), before.size() + 1);
    for (qsizetype i = 0; i < before.size(); ++i)
        QCOMPARE(v.MountPoint(before[i]), mountsBefore[i]);
    const QChar added = after.last();
    QCOMPARE(v.MountPoint(added), point);
    QTRY_VERIFY(v.Identity(added).has_value());
    QCOMPARE(v.Identity(added)->FileSystem, QString("ext4"));
    QVERIFY(v.Space(added)->TotalBytes > 0);

    unmount.dismiss();
    QCOMPARE(QProcess::execute("umount", {point}), 0);
    QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 2, 5000);
    QCOMPARE(v.DriveLetters(), after); // reserved
    QCOMPARE(v.MountPoint(added), QString());
    QVERIFY(!v.Space(added).has_value());
}

NORVANE_TEST_MAIN(TestVolumes)
#include "tst_volumes.moc"
