// The window on a network share whose server stops answering or fails: a
// real FUSE file system in the test's own mount namespace. Selecting a text on
// it leaves the window responsive, a later selection wins when the server
// answers again, and a failing server gives the usual error, nothing worse.
#include "app/appexception.h"
#include "app/mainunit.h"
#include "app/shownwindow.h"
#include "app/textmemo.h"
#include "common/stallmount.h"
#include "common/testhelpers.h"
#include "explorer/filetreeview.h"
#include "hexviewer/hexviewer.h"
#include "platform/nativepath.h"
#include "readers/pictureview.h"
#include "readers/wavepanel.h"
#define NORVANE_TEST_APPLICATION TApplication
#include "fakes/testmain.h"

#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <cstring>
#include <sys/statvfs.h>

namespace
{

QByteArray Lines(const QByteArray &word, int count)
{
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += word + ' ' + QByteArray::number(i) + '\n';
    return out;
}

// A PCM WAVE of 16-bit mono silence.
QByteArray Silence(quint32 frames)
{
    const auto le = [](quint32 v, int bytes) {
        QByteArray out;
        for (int i = 0; i < bytes; ++i)
            out.append(char((v >> (8 * i)) & 0xFF));
        return out;
    };
    const quint32 data = frames * 2;
    return "RIFF" + le(36 + data, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(8000, 4) + le(16000, 4) +
           le(2, 2) + le(16, 2) + "data" + le(data, 4) + QByteArray(qsizetype(data), '\0');
}

// Lets the server answer again should the test itself be held up on the
// mount, so that a window that waits fails the test instead of hanging it.
class TWatchdog
{
public:
    explicit TWatchdog(TStallMount &mount)
        : FThread([this, &mount] {
              std::unique_lock lock(FLock);
              if (!FDone.wait_for(lock, std::chrono::seconds(60), [this] { return FDisarmed; })) {
                  FFired = true;
                  (void)mount.Resume();
              }
          })
    {
    }
    ~TWatchdog()
    {
        {
            std::lock_guard lock(FLock);
            FDisarmed = true;
        }
        FDone.notify_all();
        FThread.join();
    }
    bool Fired() const { return FFired; }

private:
    std::mutex FLock;
    std::condition_variable FDone;
    bool FDisarmed = false;
    std::atomic<bool> FFired{false};
    std::thread FThread;
};

struct TMountedWindow : TShownMainWindow {
    TStallMount Mount;
    TWatchdog Watchdog{Mount};
    explicit TMountedWindow(const QList<std::pair<QString, QByteArray>> &files)
    {
        QVERIFY2(Mount.IsLive(), qPrintable(Mount.Error()));
        for (const auto &[name, bytes] : files)
            QVERIFY(WriteFile(Mount.BackingDir() + '/' + name, bytes));
        Open(QString::fromLocal8Bit(Mount.NativePath()), int(files.size()));
    }
    // Leaves the mount answering before the window goes, so that nothing
    // the window still asks of it waits for ever.
    ~TMountedWindow()
    {
        (void)Mount.Resume();
        if (Watchdog.Fired())
            qWarning("the window was held up on the mount until the watchdog let the server answer");
    }
    void Select(const QString &caption)
    {
        const int row = Row(caption);
        QVERIFY(row >= 0);
        W->ExpListView->SetItemIndex(row);
        QTRY_COMPARE(GlobalParams.gOldFileNameW, "C:\\" + caption);
    }
};

// Bytes whose hex rows tell where they were read: each 16-byte row begins
// with its own row number.
QByteArray NumberedRows(qint64 size)
{
    QByteArray out(size, '\0');
    for (qint64 row = 0; row * 16 < size; ++row) {
        const QByteArray n = QByteArray::number(row).rightJustified(12, '0') + "|   "; // 16 bytes
        for (int i = 0; i < 16 && row * 16 + i < size; ++i)
            out[row * 16 + i] = n.at(i);
    }
    return out;
}

// The first hex row in view, offset and all, as a screen reader reads it.
QString FirstHexRow(THexViewer *viewer)
{
    const QStringList lines = viewer->VisibleLines();
    return lines.isEmpty() ? QString() : lines.first();
}

// How many pixels of the viewer's grab have the colour.
int PixelsOf(const QImage &image, const QColor &colour)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += image.pixelColor(x, y) == colour;
    return n;
}

} // namespace

class TestDeadMount : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void textOnAStoppedServer();
    void soundOnAStoppedServer();
    void soundOverviewOnAServerThatStops();
    void pictureOnAStoppedServer();
    void failingServerGivesTheUsualError_data();
    void failingServerGivesTheUsualError();
    void hexOnAStoppedServer();
    void hexPaintDoesNotWaitForPendingBlocks();
    void hexFailingServerGivesTheUsualError_data();
    void hexFailingServerGivesTheUsualError();
    void hexReadFailureSaysSo();
    void windowComesUpWithAStoppedDrive();
};

namespace
{

// The test's mount table, whose volumes tell their real figures: a statvfs
// of the stopped mount waits in its server.
class TRealFiguresTable : public TFakeMountTable
{
public:
    bool StatVfs(const QString &nativePath, struct statvfs &out) override
    {
        TFakeMountTable::StatVfs(nativePath, out);
        return ::statvfs(EncodeNativeName(nativePath).constData(), &out) == 0;
    }
};

} // namespace

void TestDeadMount::textOnAStoppedServer()
{
    NORVANE_SKIP_WITHOUT_STALL_MOUNT();
    TMountedWindow win({{"a.log", Lines("alpha", 50)}, {"b.log", Lines("beta", 50)}});
    QVERIFY(win.Mount.Stop());
    win.Select("a.log");
    QTRY_VERIFY(win.Mount.BlockedCalls() >= 1); // the reading waits in the server
    // The window goes on meanwhile: events run, it paints, another file can
    // be selected.
    QVERIFY(EventLoopRuns());
    (void)win.W->grab();
    win.Select("b.log");
    QVERIFY(win.W->PreviewPending());
    QVERIFY(win.W->FileMemo->Text().isEmpty());
    // The server is back: the file selected last is shown, never the other.
    QVERIFY(win.Mount.Resume());
    QTRY_VERIFY(!win.W->PreviewPending());
    QCOMPARE(win.W->FileMemo->Text(), QString::fromUtf8(Lines("beta", 50)));
    QTest::qWait(100);
    QCOMPARE(win.W->FileMemo->Line(0), QString("beta 0"));
    QVERIFY(win.Fake.Dialogs.Boxes.isEmpty());
    QVERIFY(!win.Watchdog.Fired());
}

void TestDeadMount::soundOnAStoppedServer()
{
    NORVANE_SKIP_WITHOUT_STALL_MOUNT();
    TMountedWindow win({{"a.wav", Silence(800)}, {"b.wav", Silence(1600)}});
    QVERIFY(win.Mount.Stop());
    win.Select("a.wav");
    QTRY_VERIFY(win.Mount.BlockedCalls() >= 1);
    QVERIFY(EventLoopRuns());
    win.Select("b.wav");
    QVERIFY(win.W->PreviewPending());
    QVERIFY(win.Mount.Resume());
    QTRY_VERIFY(!win.W->PreviewPending());
    const RWave &wave = win.W->WavePanel->WavePanel->Wave();
    QCOMPARE(wave.FullFileName, QString::fromLocal8Bit(win.Mount.NativePath("b.wav")));
    QCOMPARE(wave.DataBlockSize, qint64(3200));
    QVERIFY(win.W->WavePanel->isVisible());
    QVERIFY(!win.Watchdog.Fired());
}

// The server stops while the whole-sound overview is being read: moving on
// to another file leaves that read behind instead of waiting for it.
void TestDeadMount::soundOverviewOnAServerThatStops()
{
    NORVANE_SKIP_WITHOUT_STALL_MOUNT();
    // Long enough that its overview is still being read when the server
    // stops (the overview reads it in pieces through the file system).
    TMountedWindow win({{"long.wav", Silence(32u << 20)}, {"note.txt", "a note\n"}});
    win.Select("long.wav");
    QTRY_VERIFY(win.W->WavePanel->isVisible());
    QVERIFY(win.Mount.Stop());
    QTRY_VERIFY(win.Mount.BlockedCalls() >= 1);
    QVERIFY(EventLoopRuns());
    win.Select("note.txt");
    QVERIFY(EventLoopRuns());
    QVERIFY(!win.Watchdog.Fired());
    QVERIFY(win.Mount.Resume());
    QTRY_COMPARE(win.W->FileMemo->Line(0), QString("a note"));
    QVERIFY(!win.Watchdog.Fired());
}

void TestDeadMount::pictureOnAStoppedServer()
{
    NORVANE_SKIP_WITHOUT_STALL_MOUNT();
    TMountedWindow win({{"a.png", {}}, {"b.png", {}}});
    QVERIFY(TwoHalves(40, 30).save(win.Mount.BackingDir() + "/a.png"));
    QVERIFY(TwoHalves(64, 48).save(win.Mount.BackingDir() + "/b.png"));
    QVERIFY(win.Mount.Stop());
    win.Select("a.png");
    QTRY_VERIFY(win.Mount.BlockedCalls() >= 1);
    QVERIFY(EventLoopRuns());
    win.Select("b.png");
    QVERIFY(win.W->PreviewPending());
    QVERIFY(win.Mount.Resume());
    QTRY_VERIFY(!win.W->PreviewPending());
    QTRY_VERIFY(win.W->Image->HasPicture());
    QCOMPARE(win.W->Image->PictureSize(), QSize(64, 48));
    QVERIFY(win.Fake.Dialogs.Boxes.isEmpty());
    QVERIFY(!win.Watchdog.Fired());
}

void TestDeadMount::failingServerGivesTheUsualError_data()
{
    QTest::addColumn<int>("error");
    QTest::newRow("EIO") << EIO;
    QTest::newRow("ENOTCONN (the server died)") << ENOTCONN;
    QTest::newRow("ESTALE") << ESTALE;
}

void TestDeadMount::failingServerGivesTheUsualError()
{
    NORVANE_SKIP_WITHOUT_STALL_MOUNT();
    QFETCH(int, error);
    TMountedWindow win({{"a.log", Lines("alpha", 5)}, {"b.log", Lines("beta", 5)}});
    win.Select("a.log");
    QTRY_COMPARE(win.W->FileMemo->Line(0), QString("alpha 0"));
    QVERIFY(win.Mount.Fail(error));
    win.Select("b.log");
    QTRY_VERIFY(!win.W->PreviewPending());
    QTRY_COMPARE(win.Fake.Dialogs.Boxes.size(), 1);
    QVERIFY2(win.Fake.Dialogs.Boxes.at(0).Text.contains(QString::fromLocal8Bit(std::strerror(error))),
             qPrintable(win.Fake.Dialogs.Boxes.at(0).Text));
    // The text on view stays; the window goes on.
    QCOMPARE(win.W->FileMemo->Line(0), QString("alpha 0"));
    QVERIFY(win.Mount.Normal());
    win.Select("a.log");
    win.Select("b.log");
    QTRY_COMPARE(win.W->FileMemo->Line(0), QString("beta 0"));
}

void TestDeadMount::hexOnAStoppedServer()
{
    NORVANE_SKIP_WITHOUT_STALL_MOUNT();
    TMountedWindow win({{"a.dat", QByteArray(5000, 'a')}, {"b.dat", NumberedRows(5000)}});
    THexViewer *hex = win.W->HexViewer;
    QVERIFY(win.Mount.Stop());
    win.Select("a.dat");
    QTRY_VERIFY(win.Mount.BlockedCalls() >= 1); // the open waits in the server
    QVERIFY(EventLoopRuns());
    // The viewer is up, empty, with its placeholder line.
    QVERIFY(hex->isVisible());
    QVERIFY(hex->Opening());
    QVERIFY(win.W->PreviewPending());
    QVERIFY(hex->VisibleLines().isEmpty());
    const QImage opening = hex->viewport()->grab().toImage();
    QVERIFY(PixelsOf(opening, hex->TextColorLines()) > 0);
    win.Select("b.dat");
    QVERIFY(hex->Opening());
    // The server is back: the file selected last is shown, never the other.
    QVERIFY(win.Mount.Resume());
    QTRY_VERIFY(!win.W->PreviewPending());
    QVERIFY(WaitUntilLoaded(*hex));
    QVERIFY(hex->FileName().endsWith("/b.dat"));
    QCOMPARE(hex->FileSize(), qint64(5000));
    QVERIFY2(FirstHexRow(hex).contains("000000000000|"), qPrintable(FirstHexRow(hex)));
    QVERIFY(win.Fake.Dialogs.Boxes.isEmpty());
}

void TestDeadMount::hexPaintDoesNotWaitForPendingBlocks()
{
    NORVANE_SKIP_WITHOUT_STALL_MOUNT();
    const qint64 size = 8 << 20;
    TMountedWindow win({{"big.dat", NumberedRows(size)}});
    THexViewer *hex = win.W->HexViewer;
    win.Select("big.dat");
    QTRY_VERIFY(!win.W->PreviewPending());
    QVERIFY(WaitUntilLoaded(*hex));
    QVERIFY(FirstHexRow(hex).contains("000000000000|"));
    QVERIFY(win.Mount.Stop());
    // Far from anything read so far: its blocks must come from the server.
    const qint64 far = 6 << 20;
    hex->PosAt(far, true);
    QCOMPARE(hex->ViewPos(), far);
    QTRY_VERIFY(win.Mount.BlockedCalls() >= 1);
    // Painting goes on: dots where the bytes will be, no rows of text yet.
    const QImage pending = hex->viewport()->grab().toImage();
    QVERIFY(PixelsOf(pending, hex->TextColorLines()) > 0);
    QVERIFY(hex->VisibleLines().isEmpty());
    QVERIFY(hex->Loading());
    QVERIFY(EventLoopRuns());
    QVERIFY(win.Mount.Resume());
    QVERIFY(WaitUntilLoaded(*hex));
    const QString expected = QString::number(far / 16).rightJustified(12, '0') + '|';
    QVERIFY2(FirstHexRow(hex).contains(expected), qPrintable(FirstHexRow(hex)));
    QVERIFY(win.Fake.Dialogs.Boxes.isEmpty());
}

void TestDeadMount::hexFailingServerGivesTheUsualError_data()
{
    failingServerGivesTheUsualError_data();
}

void TestDeadMount::hexFailingServerGivesTheUsualError()
{
    NORVANE_SKIP_WITHOUT_STALL_MOUNT();
    QFETCH(int, error);
    TMountedWindow win({{"a.dat", NumberedRows(100)}, {"b.dat", NumberedRows(200)}});
    THexViewer *hex = win.W->HexViewer;
    QVERIFY(win.Mount.Fail(error));
    win.Select("a.dat");
    QTRY_VERIFY(!win.W->PreviewPending());
    QTRY_VERIFY(!win.Fake.Dialogs.Boxes.isEmpty());
    QCOMPARE(win.Fake.Dialogs.Boxes.last().Text, QString("Error on loading into HexViewer"));
    QVERIFY(hex->FileIsEmpty());
    // The window goes on: with the server back, the next file shows.
    QVERIFY(win.Mount.Normal());
    win.Select("b.dat");
    QTRY_VERIFY(!win.W->PreviewPending());
    QVERIFY(WaitUntilLoaded(*hex));
    QCOMPARE(hex->FileSize(), qint64(200));
    QVERIFY(FirstHexRow(hex).contains("000000000000|"));
}

void TestDeadMount::hexReadFailureSaysSo()
{
    NORVANE_SKIP_WITHOUT_STALL_MOUNT();
    TMountedWindow win({{"big.dat", NumberedRows(8 << 20)}});
    THexViewer *hex = win.W->HexViewer;
    win.Select("big.dat");
    QTRY_VERIFY(!win.W->PreviewPending());
    QVERIFY(WaitUntilLoaded(*hex));
    QVERIFY(win.Mount.Fail(EIO));
    hex->PosAt(6 << 20, true);
    QTRY_COMPARE(win.Fake.Dialogs.Boxes.size(), 1);
    QCOMPARE(win.Fake.Dialogs.Boxes.at(0).Text, "Cannot read file: " + hex->FileName());
    QVERIFY(!hex->FileOK());
    QVERIFY(WaitUntilLoaded(*hex));
    QVERIFY(win.Mount.Normal());
}

void TestDeadMount::windowComesUpWithAStoppedDrive()
{
    // D: is a disk whose server stopped before the window was made: the
    // window comes up showing C:, D: says that it does not answer, and it
    // answers again once the server does.
    NORVANE_SKIP_WITHOUT_STALL_MOUNT();
    TStallMount mount;
    QVERIFY2(mount.IsLive(), qPrintable(mount.Error()));
    QVERIFY(WriteFile(mount.BackingDir() + "/b.txt", "b"));
    TWatchdog watchdog(mount);
    TRealFiguresTable table;
    table.Text = QByteArray("1 1 8:1 / / rw - ext4 /dev/sda1 rw\n") + "2 1 8:2 / " +
                 QFile::encodeName(mount.MountPoint()) + " rw - ext4 /dev/norvane-stalled rw\n";
    QVERIFY(mount.Stop());
    {
        TLinuxVolumeService volumes(&table);
        TFakeServices fake;
        TServices services = fake.Services();
        services.Volumes = &volumes;
        GlobalParams = TGlobalParams();
        TMainWindow window(services);
        SetNotificationReceiver(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_COMPARE(GlobalParams.gSelectedPathW, QString("C:\\"));
        QTRY_VERIFY(window.ExpListView->ItemCount() > 0 && !window.ExpListView->ListingPending());
        QTRY_VERIFY(mount.BlockedCalls() >= 1); // D:'s statvfs waits in the server
        QTRY_COMPARE(volumes.Answer('C'), TDriveAnswer::Ready);
        QVERIFY(EventLoopRuns());

        QTreeWidgetItem *root = window.ExpTreeView->TopItem();
        QCOMPARE(root->childCount(), 2);
        QTreeWidgetItem *d = root->child(1);
        QTRY_COMPARE_WITH_TIMEOUT(d->text(0), QString("Local Disk (D:) (not answering)"), 30000);
        QVERIFY(root->child(0)->text(0).startsWith("Local Disk (C:)"));

        QVERIFY(mount.Resume());
        QTRY_COMPARE(volumes.Answer('D'), TDriveAnswer::Ready);
        QTRY_COMPARE(d->text(0), QString("Local Disk (D:) (ext4)"));
        QVERIFY(volumes.Space('D')->TotalBytes > 0);
        SetNotificationReceiver(nullptr);
    }
    QVERIFY(!table.TouchedOnOwnThread());
    QVERIFY(!watchdog.Fired());
}

NORVANE_TEST_MAIN_PREPARED(TestDeadMount, TStallMount::PrepareProcessOrSkip)
#include "tst_deadmount.moc"
