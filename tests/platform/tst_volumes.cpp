#include "fakes/fakeservices.h"
#include "fakes/testmain.h"
#include "platform/nativepath.h"

#include <QScopeGuard>
#include <QTemporaryDir>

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
    QTest::newRow("backslash look-alike") << QStringLiteral("C:\\tmp\\a\uFF3Cb") << "/tmp/a\\b";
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
    QTest::newRow("backslash in name") << "/tmp/a\\b" << QStringLiteral("C:\\tmp\\a\uFF3Cb");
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
                                     "surrogate\xED\xA0\x80", "emoji\xF0\x9F\x98\x80"};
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
        QCOMPARE(explorer, QStringLiteral("C:\\") + name);
        const int fd = OpenNativeReadOnly(v.ToNative(explorer));
        QVERIFY2(fd >= 0, raw.constData());
        ::close(fd);
    }
    QCOMPARE(DecodeNativeName(QByteArray("caf\xC3\xA9")), QStringLiteral("caf\u00E9"));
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
    QVERIFY(real.Space(u'C').has_value());
    QVERIFY(real.Space(u'C')->TotalBytes > 0);
}

NORVANE_TEST_MAIN(TestVolumes)
#include "tst_volumes.moc"
