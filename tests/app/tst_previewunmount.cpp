// A file on view keeps its volume only while it is read: with a file of a
// mounted volume in the preview, the volume can be unmounted once the preview
// has stopped reading, and the viewer still reads on when asked. A real tmpfs
// in the test's own mount namespace, the real window, real events.
#include "app/appexception.h"
#include "app/mainunit.h"
#include "app/shownwindow.h"
#include "app/textmemo.h"
#include "common/stallmount.h"
#include "common/testhelpers.h"
#include "hexviewer/hexviewer.h"
#include "readers/wavepanel.h"
#define NORVANE_TEST_APPLICATION TApplication
#include "fakes/testmain.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>

#include <sys/mount.h>

namespace
{

// The pause the tests give the viewer before it lets its file go.
constexpr int cShortIdleMs = 200;

// A tmpfs over a folder of the test's own, in the test's mount namespace.
class TTmpfsMount
{
public:
    TTmpfsMount()
    {
        FPoint = QFileInfo(FDir.path()).canonicalFilePath();
        if (::mount("norvane-test", QFile::encodeName(FPoint).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                    "size=64m") == 0)
            FMounted = true;
        else
            FError = QStringLiteral("cannot mount a tmpfs on %1: %2").arg(FPoint, QString::fromLocal8Bit(std::strerror(errno)));
    }
    ~TTmpfsMount()
    {
        // A test that failed may leave the volume busy: it goes when its
        // last file is closed.
        if (FMounted)
            ::umount2(QFile::encodeName(FPoint).constData(), MNT_DETACH);
    }
    TTmpfsMount(const TTmpfsMount &) = delete;
    TTmpfsMount &operator=(const TTmpfsMount &) = delete;

    bool Mounted() const { return FMounted; }
    QString Error() const { return FError; }
    QString Point() const { return FPoint; }
    // As umount(8) does it: 0, or the errno that kept the volume (EBUSY).
    int Unmount()
    {
        if (::umount2(QFile::encodeName(FPoint).constData(), 0) != 0)
            return errno;
        FMounted = false;
        return 0;
    }

private:
    QTemporaryDir FDir;
    QString FPoint;
    bool FMounted = false;
    QString FError;
};

// A PCM WAVE of 16-bit mono silence.
QByteArray Silence(int frames)
{
    QByteArray out;
    const auto le16 = [&out](quint16 v) {
        out.append(char(v & 0xFF));
        out.append(char(v >> 8));
    };
    const auto le32 = [&](quint32 v) {
        le16(quint16(v & 0xFFFF));
        le16(quint16(v >> 16));
    };
    const quint32 dataBytes = quint32(frames) * 2;
    out.append("RIFF");
    le32(4 + 8 + 16 + 8 + dataBytes);
    out.append("WAVEfmt ");
    le32(16);
    le16(1);    // PCM
    le16(1);    // mono
    le32(8000); // frames a second
    le32(16000);
    le16(2);
    le16(16);
    out.append("data");
    le32(dataBytes);
    out.append(QByteArray(qsizetype(dataBytes), '\0'));
    return out;
}

// Larger than the viewer's blocks kept: its end is read only when the view
// goes there.
QByteArray BigWithEnd()
{
    return QByteArray(8 << 20, 'a') + QByteArray("THE END OF FILE!");
}

} // namespace

class TestPreviewUnmount : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void previewLetsTheVolumeGo_data();
    void previewLetsTheVolumeGo();
};

void TestPreviewUnmount::previewLetsTheVolumeGo_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("hex") << "data.bin" << BigWithEnd();
    QTest::newRow("wave") << "take.wav" << Silence(16000);
    QTest::newRow("text") << "notes.txt" << QByteArray("first line\nsecond line\n");
}

void TestPreviewUnmount::previewLetsTheVolumeGo()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, bytes);
    if (const QString why = TStallMount::NamespaceUnavailable(); !why.isEmpty())
        QSKIP(qPrintable(why));
    TTmpfsMount mount;
    QVERIFY2(mount.Mounted(), qPrintable(mount.Error()));
    QVERIFY(WriteFile(mount.Point() + '/' + file, bytes));
    TShownMainWindow win;
    win.Open(mount.Point(), 1);
    THexViewer *hex = win.W->HexViewer;
    hex->SetIdleCloseDelay(cShortIdleMs);
    win.W->ExpListView->SetItemIndex(win.Row(file));
    if (file.endsWith(".bin"))
        QTRY_VERIFY(hex->isVisible());
    else if (file.endsWith(".wav"))
        QTRY_VERIFY(win.W->WavePanel->isVisible() && win.W->WavePanel->WavePanel->FileSelected());
    else
        QTRY_COMPARE(win.W->FileMemo->Line(0), QString("first line"));
    QTRY_VERIFY(!win.W->PreviewPending());
    QVERIFY(WaitUntilLoaded(*hex));
    // Shown and not read: nothing of the volume stays open.
    QTRY_COMPARE_WITH_TIMEOUT(OpenFilesUnder(mount.Point()), QStringList(), 10000);
    if (file.endsWith(".bin")) {
        // The view goes where nothing was read yet: the file is opened again.
        hex->setFocus();
        QTest::keyClick(hex, Qt::Key_End, Qt::ControlModifier);
        QTRY_COMPARE(hex->VisibleLines().value(hex->VisibleLines().size() - 1), QString("THE END OF FILE!"));
        QVERIFY(hex->FileOK());
        QTRY_COMPARE_WITH_TIMEOUT(OpenFilesUnder(mount.Point()), QStringList(), 10000);
    }
    QCOMPARE(mount.Unmount(), 0);
    QVERIFY(win.Fake.Dialogs.Boxes.isEmpty());
}

NORVANE_TEST_MAIN_PREPARED(TestPreviewUnmount, TStallMount::PrepareProcess)
#include "tst_previewunmount.moc"
