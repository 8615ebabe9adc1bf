// The main window over a folder of files that try to hang, crash or confuse
// it: FIFOs, a socket, devices, unreadable, huge, shrinking and vanishing
// files, names that are not UTF-8, deep paths and link loops. Every step runs
// under a watchdog thread, so that a hang ends the test instead of blocking it.
#include "app/appexception.h"
#include "app/infotextform.h"
#include "app/mainunit.h"
#include "app/previewdispatch.h"
#include "app/textmemo.h"
#include "common/testhelpers.h"
#include "explorer/filelistview.h"
#include "explorer/filetreeview.h"
#include "explorer/globalparams.h"
#include "explorer/notifications.h"
#include "e2e/e2etiming.h"
#include "fakes/fakeservices.h"
#include "hexviewer/hexviewer.h"
#include "platform/nativepath.h"
#include "readers/pictureview.h"
#include "readers/tst_wavefixture.h"
#include "readers/wavepanel.h"
#define NORVANE_TEST_APPLICATION TApplication
#include "fakes/testmain.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>
#include <QWheelEvent>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{

// Ends the process when an armed step does not return in time: a blocked
// system call cannot be interrupted from the event loop. The bound is for a
// hang, never for a slow step.
class TWatchdog
{
public:
    // The thread starts at once but sleeps without a deadline until the first Arm().
    TWatchdog() : FThread([this] { Run(); }) {}
    ~TWatchdog()
    {
        {
            // The lock ends with this inner block. Joining while still holding it would never
            // return, because Run() needs the mutex to wake up and see FQuit.
            std::lock_guard lock(FMutex);
            FQuit = true;
        }
        FWake.notify_all();
        FThread.join();
    }
    // There is one name and one deadline, so arming again replaces the running step, and steps
    // must not be nested: the inner Disarm() would leave the rest of the outer step unwatched.
    void Arm(const QByteArray &step)
    {
        std::lock_guard lock(FMutex);
        FStep = step;
        FArmed = true;
        FDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(FSeconds);
        FWake.notify_all();
    }
    void Disarm()
    {
        std::lock_guard lock(FMutex);
        FArmed = false;
        // Wakes the thread out of its timed wait, so it goes back to sleeping without a deadline.
        FWake.notify_all();
    }

private:
    void Run()
    {
        // Held for the whole loop except inside the waits, which release it; that is when Arm(),
        // Disarm() and the destructor get their turn.
        std::unique_lock lock(FMutex);
        while (!FQuit) {
            if (!FArmed) {
                FWake.wait(lock);
                continue;
            }
            // A timeout alone proves nothing: before the thread has the mutex back, the step may
            // have been disarmed or the next one armed. Example: step A runs out just as B is
            // armed; the status says timeout, but the clock is still before B's deadline, so the
            // loop goes round again.
            if (FWake.wait_until(lock, FDeadline) == std::cv_status::timeout && FArmed &&
                std::chrono::steady_clock::now() >= FDeadline) {
                std::fprintf(stderr, "FAIL!  : watchdog: \"%s\" did not return within %d s\n", FStep.constData(),
                             FSeconds);
                std::fflush(stderr);
                // Leaves without destructors or exit handlers, which could wait for the very
                // thread that hangs. Buffered output may be lost that way, so stderr is flushed
                // first.
                std::_Exit(3);
            }
        }
    }
    std::mutex FMutex;
    std::condition_variable FWake;
    bool FArmed = false;
    bool FQuit = false;
    QByteArray FStep;
    std::chrono::steady_clock::time_point FDeadline;
    // Twice the time of one wait: WaitMs() gives 30 s and StepSeconds() 60 s, both stretched by
    // the same factor. A single wait that fails inside a step is therefore reported as a normal
    // test failure before the watchdog ends the process.
    const int FSeconds = e2etiming::StepSeconds();
    // Must stay the last member. Members are initialised in order of declaration, and Run() uses
    // the mutex, the flags and the bound as soon as the thread exists.
    std::thread FThread;
};

// Does not own the object. Step() uses it without a check, so it works only between initTestCase()
// and cleanupTestCase().
TWatchdog *gWatchdog = nullptr;

// One user step under the watchdog; its duration goes to the log.
template <typename F> void Step(const QByteArray &name, F &&step)
{
    QElapsedTimer clock;
    clock.start();
    gWatchdog->Arm(name);
    step();
    // Events the step has posted are handled while the watchdog is still armed, so a hang in
    // deferred work is charged to the step that caused it.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    gWatchdog->Disarm();
    // Cut to 60 bytes because the folder names in the deep path are 200 characters long.
    qInfo("%s: %lld ms", name.left(60).constData(), clock.elapsed());
}

// Takes the path as bytes and uses system calls, because a name that is not UTF-8 does not survive
// the way through QString. The mode applies to later opens only: with mode 0 the descriptor
// obtained here can still write, which is how the secret files get their content.
bool WriteRaw(const QByteArray &path, const QByteArray &data, mode_t mode = 0644)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    // A short write counts as a failure too. The result is kept until after the close, so the
    // descriptor is released either way.
    const bool ok = ::write(fd, data.constData(), size_t(data.size())) == data.size();
    return ::close(fd) == 0 && ok;
}

bool Sparse(const QByteArray &path, qint64 size)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // Growing a file with ftruncate() leaves a hole that reads as zeros and takes next to no disk
    // space, so 10 GB can be had at once.
    const bool ok = ::ftruncate(fd, size) == 0;
    return ::close(fd) == 0 && ok;
}

QByteArray SmallWave()
{
    using namespace wavefixture;
    QByteArray samples;
    // A sawtooth of 100 steps from -15000 up to 99 * 300 - 15000 = 14700. The 2000 samples of two
    // bytes make the 4000 bytes that the "file 4000" row expects.
    for (int i = 0; i < 2000; ++i)
        samples += LE16(quint16(qint16((i % 100) * 300 - 15000)));
    return Wave(Fmt(1, 1, 16) + Chunk("data", samples));
}

QByteArray SmallPng()
{
    QImage picture(16, 16, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    QByteArray bytes;
    // Encoded in memory, so that WriteRaw() can write it under any name and mode.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return bytes;
}

// The caption the list shows for a native name.
QString Caption(const QByteArray &raw)
{
    // Expected captions are computed from the raw name rather than written out, so the tests need
    // not know how a bad byte or a backslash is shown.
    return NativeComponentToExplorer(DecodeNativeName(raw));
}

QWidget *ViewerFor(TMainWindow &w, const QString &caption)
{
    // Goes by the extension alone, through the program's own dispatch, so a FIFO named .wav is
    // expected in the wave panel whatever it contains.
    switch (PreviewKindFor(UpperFileExt(caption))) {
    case TPreviewKind::Memo:
    // Files of this kind share the memo with the text files.
    case TPreviewKind::Clear:
        return w.FileMemo;
    case TPreviewKind::Image:
        return w.Image;
    case TPreviewKind::Wave:
        return w.WavePanel;
    case TPreviewKind::Hex:
        return w.HexViewer;
    }
    return nullptr;
}

// Plain takes the entry as initTestCase() made it. Unreadable selects a file of mode 0, under
// another user when the test runs as root. Deleted creates the file before the window starts and
// removes it once it is listed.
enum class TSetup { Plain, Unreadable, Deleted };

} // namespace

// Needed for the enum to travel through addColumn() and QFETCH(); the macro has to stand at global
// scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(TSetup)

class TestHostile : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void hostileEntry_data();
    void hostileEntry();
    void truncatedWhileShown();
    void foldersThatMisbehave_data();
    void foldersThatMisbehave();
    void deepPath();
    void lockedFolder();
    void fileListWindow();

private:
    QByteArray Path(const QByteArray &name) const { return FRoot + '/' + name; }
    void Start();
    int Row(const QString &caption) const;
    void Click(const QString &caption, bool twice);
    void Select(const QString &caption);
    void DoubleClick(const QString &caption);
    QStringList NewBoxes();

    // One folder serves all tests, while fakes and window are made anew for each. A test that adds
    // a file has to remove it again, as the deleted and the shrinking files are.
    std::unique_ptr<QTemporaryDir> FDir;
    // The folder's path as bytes, the form the system calls and Path() need.
    QByteArray FRoot;
    QByteArray FDeepFolder; // relative to FRoot
    int FSocket = -1;
    std::unique_ptr<TWatchdog> FWatchdog;
    std::unique_ptr<TFakeServices> FFake;
    std::unique_ptr<TMainWindow> FWindow;
    // How many of the fake's message boxes NewBoxes() has already handed out; it starts over with
    // each new fake.
    qsizetype FBoxesSeen = 0;
};

void TestHostile::initTestCase()
{
    FWatchdog = std::make_unique<TWatchdog>();
    gWatchdog = FWatchdog.get();
    FDir = std::make_unique<QTemporaryDir>();
    QVERIFY(FDir->isValid());
    FRoot = QFile::encodeName(FDir->path());
    QCOMPARE(::chmod(FRoot.constData(), 0755), 0); // "nobody" must get in

    // Opening a FIFO for reading normally blocks until somebody writes to it, and nobody does
    // here. One name per extension leads it into each of the four viewers.
    for (const char *name : {"fifo.wav", "fifo.txt", "fifo.png", "fifo.dat"})
        QCOMPARE(::mkfifo(Path(name).constData(), 0644), 0);

    FSocket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(FSocket >= 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray socketPath = Path("socket.dat");
    // Strictly smaller, so that one zero byte of the cleared address remains behind the path as
    // its terminator.
    QVERIFY(socketPath.size() < qsizetype(sizeof(address.sun_path)));
    std::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
    QCOMPARE(::bind(FSocket, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    QCOMPARE(::listen(FSocket, 1), 0);

    // A device that never ends yet reports a size of 0: code that reads to the end would not
    // return, and code that trusts the size sees an empty file.
    for (const char *name : {"zero.txt", "zero.dat", "zero.wav", "zero.png"})
        QCOMPARE(::symlink("/dev/zero", Path(name).constData()), 0);
    // Each link points to itself, so resolving it fails with "Too many levels of symbolic links",
    // although the folder lists it like any other entry.
    QCOMPARE(::symlink("loop.txt", Path("loop.txt").constData()), 0);
    QCOMPARE(::symlink("loop.wav", Path("loop.wav").constData()), 0);

    QVERIFY(WriteRaw(Path("secret.txt"), "private\n", 0));
    QVERIFY(WriteRaw(Path("secret.dat"), QByteArray(100, 'x'), 0));
    QVERIFY(WriteRaw(Path("secret.png"), SmallPng(), 0));
    QVERIFY(WriteRaw(Path("secret.wav"), SmallWave(), 0));

    // 10 * 2^30 = 10737418240 bytes, the number the hex viewer has to show; it does not fit into
    // 32 bits.
    QVERIFY(Sparse(Path("huge.dat"), 10LL << 30));
    QVERIFY(Sparse(Path("huge.wav"), 10LL << 30));
    QVERIFY(Sparse(Path("long.txt"), 1LL << 30));

    QVERIFY(WriteRaw(Path("plain.txt"), "plain text\n"));
    QVERIFY(WriteRaw(Path("plain.dat"), QByteArray(200, 'p')));
    QVERIFY(WriteRaw(Path("plain.png"), SmallPng()));
    QVERIFY(WriteRaw(Path("plain.wav"), SmallWave()));
    // The bytes FF and FE occur nowhere in UTF-8. A hex escape takes in every hex digit that
    // follows, so a name where a letter from a to f comes next would need a split literal.
    QVERIFY(WriteRaw(Path("bad\xff\xfe.txt"), "text in a file whose name is not UTF-8\n"));
    QVERIFY(WriteRaw(Path("caf\xe9.dat"), QByteArray(64, '\x01')));
    QVERIFY(WriteRaw(Path("back\\slash.txt"), "behind a backslash\n"));
    QVERIFY(WriteRaw(Path("odd\\name.wav"), SmallWave()));
    QCOMPARE(::mkdir(Path("dir\xe9").constData(), 0755), 0);
    QVERIFY(WriteRaw(Path("dir\xe9/inside.txt"), "inside\n"));
    QCOMPARE(::mkdir(Path("sub\\dir").constData(), 0755), 0);
    QVERIFY(WriteRaw(Path("sub\\dir/inside.txt"), "inside\n"));
    // A link to the folder it lies in: entering it shows the same entries again, one level deeper
    // each time.
    QCOMPARE(::symlink(".", Path("cycle").constData()), 0);
    QCOMPARE(::mkdir(Path("locked").constData(), 0700), 0);
    QVERIFY(WriteRaw(Path("locked/inside.txt"), "inside\n"));

    // Folders of 200 characters down to a path of more than 4,000.
    QByteArray deep = "deep";
    QCOMPARE(::mkdir(Path(deep).constData(), 0755), 0);
    // A single name is limited to 255 bytes on common file systems, so the length comes from
    // nesting. Each round adds a slash, 197 times "d" and a three-digit number, 201 bytes in all.
    // With a root of 23 characters the path starts at 28 and passes 4000 after 20 rounds, at 28 +
    // 20 * 201 = 4048.
    while (Path(deep).size() < 4000) {
        deep += '/' + QByteArray(200 - 3, 'd') + QByteArray::number(deep.count('/')).rightJustified(3, '0');
        QCOMPARE(::mkdir(Path(deep).constData(), 0755), 0);
    }
    QVERIFY(WriteRaw(Path(deep + "/end.txt"), "the bottom\n"));
    FDeepFolder = deep;
}

void TestHostile::cleanupTestCase()
{
    // Still -1 when initTestCase() stopped before the socket was made.
    if (FSocket >= 0)
        ::close(FSocket);
    // QDir cannot remove names that are not UTF-8: remove bottom up by bytes,
    // never following links.
    QVERIFY(::nftw(
                FRoot.constData(),
                [](const char *path, const struct stat *, int, FTW *) { return ::remove(path) == 0 ? 0 : -1; }, 16,
                FTW_DEPTH | FTW_PHYS) == 0);
    // The folder itself was removed by the walk above, its root coming last.
    FDir.reset();
    // Cleared before the object it points to is deleted.
    gWatchdog = nullptr;
    FWatchdog.reset();
}

void TestHostile::init()
{
    GlobalParams = TGlobalParams();
    FFake = std::make_unique<TFakeServices>();
    FFake->Volumes.AddDrive('C', FDir->path());
    // Belongs to the new fake, whose list of boxes starts empty; an old count would make
    // NewBoxes() skip the first ones.
    FBoxesSeen = 0;
}

void TestHostile::cleanup()
{
    // The receiver goes first, then the window, then the services it uses, so that nothing is
    // called after its end.
    SetNotificationReceiver(nullptr);
    FWindow.reset();
    FFake.reset();
}

void TestHostile::Start()
{
    // Listing the folder already touches every hostile entry, so the start is a watched step like
    // the others.
    Step("start", [&] {
        FWindow = std::make_unique<TMainWindow>(FFake->Services());
        SetNotificationReceiver(FWindow.get());
        FWindow->show();
        QVERIFY(QTest::qWaitForWindowExposed(FWindow.get(), e2etiming::WaitMs()));
        QTRY_COMPARE_WITH_TIMEOUT(GlobalParams.gSelectedPathW, QString("C:\\"), e2etiming::WaitMs());
        // A lower bound instead of a number: the folder holds 31 entries from initTestCase(), and
        // some tests add one of their own.
        QTRY_VERIFY_WITH_TIMEOUT(FWindow->ExpListView->ItemCount() > 20, e2etiming::WaitMs());
    });
}

int TestHostile::Row(const QString &caption) const
{
    for (int i = 0; i < FWindow->ExpListView->ItemCount(); ++i)
        if (FWindow->ExpListView->ItemCaption(i) == caption)
            return i;
    return -1;
}

void TestHostile::Click(const QString &caption, bool twice)
{
    // The rows of a folder just opened arrive from the listing's worker.
    QTRY_VERIFY2_WITH_TIMEOUT(Row(caption) >= 0, qPrintable(caption), e2etiming::WaitMs());
    const int row = Row(caption);
    TFileListView *list = FWindow->ExpListView;
    const QModelIndex index = list->model()->index(row, 0);
    // Scrolled into view before the rectangle is computed, because a click outside the viewport
    // would reach no row.
    list->scrollTo(index);
    const QPoint at = list->visualRect(index).center();
    if (twice)
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
    else
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
}

void TestHostile::Select(const QString &caption)
{
    // The caption becomes the step's name, so the watchdog's message tells which entry hung.
    Step("select " + caption.toUtf8(), [&] { Click(caption, false); });
}

void TestHostile::DoubleClick(const QString &caption)
{
    Step("double click " + caption.toUtf8(), [&] { Click(caption, true); });
}

// Returns the texts added since the last call and moves the mark, so a second call in a row gives
// an empty list. The tests use this both to check for silence and to separate the boxes of one
// step from those of the next.
QStringList TestHostile::NewBoxes()
{
    QStringList texts;
    for (qsizetype i = FBoxesSeen; i < FFake->Dialogs.Boxes.size(); ++i)
        texts << FFake->Dialogs.Boxes.at(i).Text;
    FBoxesSeen = FFake->Dialogs.Boxes.size();
    return texts;
}

void TestHostile::hostileEntry_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<TSetup>("setup");
    // The boxes the selection brings, each holding the given text, in order.
    QTest::addColumn<QStringList>("messages");
    // What the viewer shows afterwards. Memo: text it contains ("" = empty,
    // "kept" = a failed load left the previous file's text on view);
    // hex viewer: "size N" for an open file, "closed"; picture: "picture" or
    // "none"; waveform: "file N" when the panel took the file and holds N
    // bytes of samples, "no file" when it did not take it.
    QTest::addColumn<QString>("shows");

    // Short names for values the rows repeat. The message lists are compared in number and order,
    // so a row must name every box, in the sequence in which it appears.
    const TSetup plain = TSetup::Plain;
    const QStringList none;
    const QStringList notWave{"\"RIFF\" missing", "\"WAVE\" missing"};
    const QStringList hexFails{"Cannot open file: ", "Error on loading into HexViewer"};
    // A FIFO without a writer reads as empty: the wave reader meets the end at once and then
    // misses both marks, hence three messages where /dev/zero, which does deliver bytes, brings
    // two.
    QTest::newRow("FIFO named .wav") << QByteArray("fifo.wav") << plain
                                     << QStringList{"Read past end of file", "\"RIFF\" missing", "\"WAVE\" missing"}
                                     << "file 0";
    QTest::newRow("FIFO named .txt") << QByteArray("fifo.txt") << plain << none << "";
    QTest::newRow("FIFO named .png") << QByteArray("fifo.png") << plain << none << "none";
    QTest::newRow("FIFO, hex") << QByteArray("fifo.dat") << plain << none << "size 0";
    QTest::newRow("socket, hex") << QByteArray("socket.dat") << plain << hexFails << "closed";
    QTest::newRow("/dev/zero as text") << QByteArray("zero.txt") << plain << none
                                       << "\n\n[Only the first 64 MB of this file are shown.]";
    QTest::newRow("/dev/zero, hex") << QByteArray("zero.dat") << plain << none << "size 0";
    QTest::newRow("/dev/zero as WAVE") << QByteArray("zero.wav") << plain << notWave << "file 0";
    QTest::newRow("/dev/zero as picture") << QByteArray("zero.png") << plain << none << "none";
    QTest::newRow("symlink loop as text")
        << QByteArray("loop.txt") << plain << QStringList{"loop.txt\": Too many levels of symbolic links"} << "kept";
    // A link that leads nowhere counts as a missing file here: no message, and the panel does not
    // take it, just as in the row of the deleted WAVE.
    QTest::newRow("symlink loop as WAVE") << QByteArray("loop.wav") << plain << none << "no file";
    QTest::newRow("unreadable text") << QByteArray("secret.txt") << TSetup::Unreadable
                                     << QStringList{"secret.txt\": Permission denied"} << "kept";
    QTest::newRow("unreadable, hex") << QByteArray("secret.dat") << TSetup::Unreadable << hexFails << "closed";
    QTest::newRow("unreadable picture") << QByteArray("secret.png") << TSetup::Unreadable << none << "none";
    // Unlike a missing file, one that exists but cannot be opened is taken by the panel. The
    // opening then fails with two messages and leaves no samples.
    QTest::newRow("unreadable WAVE") << QByteArray("secret.wav") << TSetup::Unreadable
                                     << QStringList{"Permission denied", "Error on OPEN (Code 13)"} << "file 0";
    QTest::newRow("10 GB sparse, hex") << QByteArray("huge.dat") << plain << none << "size 10737418240";
    QTest::newRow("10 GB sparse WAVE") << QByteArray("huge.wav") << plain << notWave << "file 0";
    // The note names the full size, 2^30 bytes = 1024 MB, because this file has one; the note for
    // /dev/zero gives only the part shown.
    QTest::newRow("1 GB without line breaks")
        << QByteArray("long.txt") << plain << none << "[Only the first 64 MB of this file of 1024 MB are shown.]";
    QTest::newRow("not UTF-8, text") << QByteArray("bad\xff\xfe.txt") << plain << none
                                     << "text in a file whose name is not UTF-8";
    QTest::newRow("not UTF-8, hex") << QByteArray("caf\xe9.dat") << plain << none << "size 64";
    QTest::newRow("backslash, text") << QByteArray("back\\slash.txt") << plain << none << "behind a backslash";
    QTest::newRow("backslash, WAVE") << QByteArray("odd\\name.wav") << plain << none << "file 4000";
    QTest::newRow("deleted text") << QByteArray("gone.txt") << TSetup::Deleted
                                  << QStringList{"gone.txt\": No such file or directory"} << "kept";
    QTest::newRow("deleted, hex") << QByteArray("gone.dat") << TSetup::Deleted << hexFails << "closed";
    QTest::newRow("deleted picture") << QByteArray("gone.png") << TSetup::Deleted << none << "none";
    QTest::newRow("deleted WAVE") << QByteArray("gone.wav") << TSetup::Deleted << none << "no file";
}

void TestHostile::hostileEntry()
{
    QFETCH(QByteArray, name);
    QFETCH(TSetup, setup);
    QFETCH(QStringList, messages);
    QFETCH(QString, shows);
    const QString caption = Caption(name);
    const QString ext = UpperFileExt(caption);
    // Written before the start so that the list contains it, with valid content for its extension,
    // so that only its absence can make the preview fail.
    if (setup == TSetup::Deleted)
        QVERIFY(WriteRaw(Path(name), ext == ".WAV" ? SmallWave() : ext == ".PNG" ? SmallPng() : "x\n"));
    Start();
    TMainWindow &w = *FWindow;
    QVERIFY2(Row(caption) >= 0, qPrintable(caption));
    // Removed after the row was seen, so the window goes on offering a file that no longer exists.
    if (setup == TSetup::Deleted)
        QCOMPARE(::unlink(Path(name).constData()), 0);

    // First a sound file of the same kind, so that whatever it left in the
    // viewer cannot pass for the hostile file's content.
    const QString before = "plain" + ext.toLower();
    Select(before);
    QWidget *viewer = ViewerFor(w, caption);
    QTRY_VERIFY_WITH_TIMEOUT(viewer->isVisible(), e2etiming::WaitMs());
    // Also moves the mark of NewBoxes(), so the boxes read further down come from the hostile file
    // alone.
    QCOMPARE(NewBoxes(), QStringList());

    // File modes do not hold back root, so the case switches to "nobody" when run as root; for an
    // ordinary user, mode 0 is enough. Held by a smart pointer, so an early return from a failed
    // check releases it too.
    std::unique_ptr<TAsNobody> nobody;
    if (setup == TSetup::Unreadable) {
        if (::geteuid() == 0) {
            nobody = std::make_unique<TAsNobody>();
            QVERIFY(nobody->Ok());
        }
        // The case only shows something when the file really cannot be read.
        errno = 0;
        QCOMPARE(::open(Path(name).constData(), O_RDONLY | O_CLOEXEC), -1);
        QCOMPARE(errno, EACCES);
    }

    Select(caption);
    QTRY_COMPARE_WITH_TIMEOUT(GlobalParams.gFullFileNameW, "C:\\" + caption, e2etiming::WaitMs());
    // grab() paints the whole window before it returns, so drawing the hostile content also
    // happens under the watchdog.
    Step("paint " + caption.toUtf8(), [&] { (void)w.grab(); });
    // Failures of a read on another thread arrive late. The boxes can be counted only when no
    // preview is outstanding.
    QTRY_VERIFY_WITH_TIMEOUT(!w.PreviewPending(), e2etiming::WaitMs());
    const QStringList boxes = NewBoxes();
    // The number is checked first and all texts are printed on a mismatch; it also keeps the index
    // into messages in range in the loop below.
    QVERIFY2(boxes.size() == messages.size(), qPrintable(boxes.join(" | ")));
    for (qsizetype i = 0; i < boxes.size(); ++i)
        QVERIFY2(boxes.at(i).contains(messages.at(i)), qPrintable(boxes.at(i)));
    QTRY_VERIFY_WITH_TIMEOUT(viewer->isVisible(), e2etiming::WaitMs());
    for (QWidget *other : {static_cast<QWidget *>(w.FileMemo), static_cast<QWidget *>(w.Image),
                           static_cast<QWidget *>(w.WavePanel), static_cast<QWidget *>(w.HexViewer)})
        QCOMPARE(other->isVisible(), other == viewer);

    // A text that cannot be loaded replaces nothing, so the memo must still show plain.txt from
    // the step before.
    if (viewer == w.FileMemo && shows == "kept") {
        QCOMPARE(w.FileMemo->Line(0), QString("plain text"));
    } else if (viewer == w.FileMemo) {
        // Either no line or one without visible content passes; zero characters are dropped before
        // the check.
        if (shows.isEmpty())
            QCOMPARE(w.FileMemo->LineCount() <= 1 && w.FileMemo->Line(0).trimmed().remove(QChar(0)).isEmpty(), true);
        else
            QVERIFY(w.FileMemo->Text().contains(shows));
        QVERIFY(!w.FileMemo->Text().contains("plain text"));
    } else if (viewer == w.HexViewer) {
        if (shows == "closed") {
            QVERIFY(!w.HexViewer->SourceAssigned());
            QCOMPARE(w.HexViewer->FileSize(), 0);
        } else {
            QVERIFY(w.HexViewer->FileOK());
            QCOMPARE(QString("size %1").arg(w.HexViewer->FileSize()), shows);
            QCOMPARE(w.HexViewer->FileName(), DecodeNativeName(Path(name)));
        }
    } else if (viewer == w.Image) {
        QTRY_VERIFY_WITH_TIMEOUT(!w.Image->Loading(), e2etiming::WaitMs());
        QCOMPARE(w.Image->HasPicture(), shows == "picture");
    } else {
        const TWavePanel *panel = w.WavePanel->WavePanel;
        QCOMPARE(panel->FileSelected(), shows != "no file");
        // Nothing of the plain file's samples is left to draw.
        if (panel->FileSelected())
            QCOMPARE(QString("file %1").arg(panel->Wave().DataBlockSize), shows);
    }

    // Taken before the double click, so the comparison counts only the call this step adds.
    const qsizetype sounds = FFake->Sound.Calls.size();
    DoubleClick(caption);
    // Only WAVE files are played, whatever they are; playing is the sound
    // service's business and reports there.
    QCOMPARE(FFake->Sound.Calls.size(), sounds + (ext == ".WAV" ? 1 : 0));
    QVERIFY(FFake->Launcher.Calls.isEmpty());
    QVERIFY(FFake->Documents.Opened.isEmpty());
    QCOMPARE(NewBoxes(), QStringList());
    nobody.reset();

    // The window goes on working.
    Select("plain.txt");
    QTRY_VERIFY_WITH_TIMEOUT(w.FileMemo->isVisible(), e2etiming::WaitMs());
    // A text preview keeps the previous text until the new one is read.
    QTRY_COMPARE_WITH_TIMEOUT(w.FileMemo->Line(0), QString("plain text"), e2etiming::WaitMs());
}

void TestHostile::truncatedWhileShown()
{
    const QByteArray name = "shrink.dat";
    QByteArray content;
    // Two letters tell the halves apart: "a" marks the 100 bytes that will survive, "Z" the
    // 1048476 that will be cut off. A "Z" on view later can only come from stale data.
    content = QByteArray(100, 'a') + QByteArray((1 << 20) - 100, 'Z');
    QVERIFY(WriteRaw(Path(name), content));
    Start();
    TMainWindow &w = *FWindow;
    Select("shrink.dat");
    QTRY_VERIFY_WITH_TIMEOUT(w.HexViewer->isVisible(), e2etiming::WaitMs());
    QCOMPARE(w.HexViewer->FileSize(), 1 << 20);

    // Far into the file, then the file loses all but its first hundred bytes.
    w.HexViewer->setFocus();
    Step("to the end", [&] { QTest::keyClick(w.HexViewer, Qt::Key_End, Qt::ControlModifier); });
    // The view must stand beyond byte 100, or the cut below would not pull the file away from
    // under it.
    QVERIFY(w.HexViewer->ViewPos() > 100);
    // Shortened behind the viewer's back. A reader that had mapped the file would get SIGBUS on
    // touching the lost pages, and one that trusts the old size would read past the end.
    QCOMPARE(::truncate(Path(name).constData(), 100), 0);
    // Each key moves the view from a position that may no longer exist, and the grab() makes the
    // viewer paint there at once.
    for (const Qt::Key key : {Qt::Key_PageUp, Qt::Key_Down, Qt::Key_PageDown, Qt::Key_Home, Qt::Key_End})
        Step("key in the shrunk file", [&] {
            QTest::keyClick(w.HexViewer, key);
            (void)w.grab();
        });
    Step("wheel in the shrunk file", [&] {
        QWheelEvent wheel(QPointF(20, 20), w.HexViewer->mapToGlobal(QPointF(20, 20)), {}, QPoint(0, -120), Qt::NoButton,
                          {}, Qt::NoScrollPhase, false);
        // Sent, not posted: the event lives on the stack and is handled before the lambda ends.
        QCoreApplication::sendEvent(w.HexViewer, &wheel);
        (void)w.grab();
    });
    // Back at the start the file's first bytes, and at the end nothing of the
    // bytes it no longer has, whether or not the viewer has been told of the
    // change yet: it reads again where it goes.
    Step("to the start", [&] { QTest::keyClick(w.HexViewer, Qt::Key_Home, Qt::ControlModifier); });
    QCOMPARE(w.HexViewer->ViewPos(), 0);
    QVERIFY(w.HexViewer->VisibleLines().value(0).contains("aaaaaaaaaaaaaaaa"));
    Step("to the end", [&] { QTest::keyClick(w.HexViewer, Qt::Key_End, Qt::ControlModifier); });
    const QStringList lines = w.HexViewer->VisibleLines();
    QVERIFY(!lines.isEmpty());
    for (const QString &line : lines)
        QVERIFY2(!line.contains('Z'), qPrintable(line));
    // Once told, the viewer holds the file at its new size.
    QTRY_COMPARE_WITH_TIMEOUT(w.HexViewer->FileSize(), 100, e2etiming::WaitMs());

    // Emptied completely and selected again: an empty file, no message.
    QCOMPARE(::truncate(Path(name).constData(), 0), 0);
    // Another file has to be selected in between, since shrink.dat is still the current row and is
    // to be opened anew.
    Select("plain.txt");
    Select("shrink.dat");
    QTRY_VERIFY_WITH_TIMEOUT(w.HexViewer->isVisible(), e2etiming::WaitMs());
    QVERIFY(w.HexViewer->FileIsEmpty());
    DoubleClick("shrink.dat");
    QCOMPARE(NewBoxes(), QStringList());
    (void)::unlink(Path(name).constData());
}

void TestHostile::foldersThatMisbehave_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("firstFile"); // what the list then shows first among files
    QTest::newRow("not UTF-8") << QByteArray("dir\xe9") << "inside.txt";
    QTest::newRow("backslash") << QByteArray("sub\\dir") << "inside.txt";
    // The empty string marks the link for the test, which then goes two levels down and expects
    // the root's entries.
    QTest::newRow("link to its own folder") << QByteArray("cycle") << QString();
}

void TestHostile::foldersThatMisbehave()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, firstFile);
    const QString caption = Caption(name);
    Start();
    TMainWindow &w = *FWindow;
    // Kept for the link: two levels down, the list must again have as many rows as here.
    const int rootCount = w.ExpListView->ItemCount();

    // Twice into a link to its own folder is two levels deeper, not a loop.
    const int depth = firstFile.isEmpty() ? 2 : 1;
    QString path = "C:\\";
    for (int level = 0; level < depth; ++level) {
        Select(caption);
        QCOMPARE(NewBoxes(), QStringList());
        DoubleClick(caption);
        // For the link, "C:\" grows to "C:\cycle\" and then to "C:\cycle\cycle\". The path is not
        // shortened to the folder the link points to.
        path += caption + "\\";
        QTRY_COMPARE_WITH_TIMEOUT(GlobalParams.gSelectedPathW, path, e2etiming::WaitMs());
        // The tree follows once the folders on the way were read.
        QTRY_VERIFY_WITH_TIMEOUT(w.ExpTreeView->Selected() &&
                                     w.ExpTreeView->GetFullPathNameFromNode(w.ExpTreeView->Selected()) == path,
                                 e2etiming::WaitMs());
        QCOMPARE(w.ExpTreeView->Selected()->text(0), caption);
        QCOMPARE(w.ExpTreeView->GetFullPathNameFromNode(w.ExpTreeView->Selected()), path);
    }
    if (firstFile.isEmpty()) {
        QTRY_COMPARE_WITH_TIMEOUT(w.ExpListView->ItemCount(), rootCount, e2etiming::WaitMs());
        // From here on both cases run alike. The link leads back to the root, so plain.txt is
        // there to be previewed, under the path C:\cycle\cycle\plain.txt.
        firstFile = "plain.txt";
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(w.ExpListView->ItemCount(), 1, e2etiming::WaitMs());
    }
    Select(firstFile);
    QTRY_COMPARE_WITH_TIMEOUT(GlobalParams.gFullFileNameW, path + firstFile, e2etiming::WaitMs());
    QTRY_VERIFY_WITH_TIMEOUT(w.FileMemo->isVisible(), e2etiming::WaitMs());
    QTRY_VERIFY_WITH_TIMEOUT(w.FileMemo->Line(0).startsWith(firstFile == "plain.txt" ? "plain text" : "inside"),
                             e2etiming::WaitMs());
    QCOMPARE(NewBoxes(), QStringList());
}

void TestHostile::lockedFolder()
{
    Start();
    TMainWindow &w = *FWindow;
    std::unique_ptr<TAsNobody> nobody;
    if (::geteuid() == 0) {
        nobody = std::make_unique<TAsNobody>();
        QVERIFY(nobody->Ok());
    }
    QVERIFY(::opendir(Path("locked").constData()) == nullptr);
    QCOMPARE(errno, EACCES);

    // A folder that cannot be read is entered and shows nothing; there is no
    // box for it, as for any folder whose listing finds nothing.
    Select("locked");
    DoubleClick("locked");
    QTRY_COMPARE_WITH_TIMEOUT(GlobalParams.gSelectedPathW, QString("C:\\locked\\"), e2etiming::WaitMs());
    QTRY_COMPARE_WITH_TIMEOUT(w.ExpTreeView->Selected()->text(0), QString("locked"), e2etiming::WaitMs());
    QCOMPARE(w.ExpListView->ItemCount(), 0);
    QStringList lines;
    // Showing the list runs a loop of its own, and the step returns only once the window is
    // closed. The timer fires inside that loop, notes the lines and closes it; if no window
    // appeared, lines would stay empty and fail the comparison.
    QTimer close;
    close.setInterval(20);
    connect(&close, &QTimer::timeout, this, [&] {
        if (TextInfoWin && TextInfoWin->isVisible()) {
            lines = TextInfoWin->MemoLines();
            TextInfoWin->close();
        }
    });
    close.start();
    Step("file-list window", [&] { w.PopupMenuItem_ListView_ShowFileList->trigger(); });
    // The heading alone, path, rule and empty line, because the folder showed no entries.
    QCOMPARE(lines, (QStringList{"C:\\locked\\", QString(40, '-'), ""}));
    QCOMPARE(NewBoxes(), QStringList());
}

void TestHostile::deepPath()
{
    Start();
    TMainWindow &w = *FWindow;
    QString path = "C:\\";
    // The same names initTestCase() nested: "deep", then the long ones numbered from 000. They are
    // plain ASCII, so their captions equal the names.
    const QList<QByteArray> folders = FDeepFolder.split('/');
    for (const QByteArray &folder : folders) {
        DoubleClick(QString::fromLatin1(folder));
        path += QString::fromLatin1(folder) + "\\";
        // Waited for at every level, since the next double click needs the rows of the folder just
        // opened.
        QTRY_COMPARE_WITH_TIMEOUT(GlobalParams.gSelectedPathW, path, e2etiming::WaitMs());
    }
    QVERIFY(path.size() > 4000);
    QCOMPARE(w.ExpTreeView->Selected()->text(0), QString::fromLatin1(folders.last()));
    QTRY_COMPARE_WITH_TIMEOUT(w.ExpListView->ItemCount(), 1, e2etiming::WaitMs());
    Select("end.txt");
    QTRY_VERIFY_WITH_TIMEOUT(w.FileMemo->isVisible(), e2etiming::WaitMs());
    QTRY_COMPARE_WITH_TIMEOUT(w.FileMemo->Line(0), QString("the bottom"), e2etiming::WaitMs());
    // The path must come back in full, neither cut nor shortened, even at this length.
    QCOMPARE(w.ExpListView->ItemPath(0), path + "end.txt");
    DoubleClick("end.txt");
    QCOMPARE(NewBoxes(), QStringList());

    // Back up by a click on the drive's node in the tree.
    TFileTreeView *tree = w.ExpTreeView;
    QTreeWidgetItem *drive = tree->Selected();
    // Climbs until the node has a parent but no grandparent. The drive sits directly below the
    // tree's top item, so this stops on it whatever the depth.
    while (drive && drive->parent() && drive->parent()->parent())
        drive = drive->parent();
    QVERIFY(drive);
    Step("click the drive", [&] {
        tree->scrollToItem(drive);
        // On its name: the column is as wide as the deep folder's name needs.
        const QRect row = tree->visualItemRect(drive);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(row.left() + 20, row.center().y()));
    });
    QTRY_COMPARE_WITH_TIMEOUT(GlobalParams.gSelectedPathW, QString("C:\\"), e2etiming::WaitMs());
}

void TestHostile::fileListWindow()
{
    Start();
    TMainWindow &w = *FWindow;
    // Collected before the window opens and compared with its text afterwards, so the text must
    // match the list in number, names and order.
    QStringList captions;
    for (int i = 0; i < w.ExpListView->ItemCount(); ++i)
        captions << w.ExpListView->ItemCaption(i);
    // Every hostile name is listed, as the list shows it.
    for (const QByteArray &name : {QByteArray("fifo.wav"), QByteArray("socket.dat"), QByteArray("zero.txt"),
                                   QByteArray("loop.txt"), QByteArray("bad\xff\xfe.txt"), QByteArray("back\\slash.txt"),
                                   QByteArray("dir\xe9"), QByteArray("cycle"), QByteArray("huge.dat")})
        QVERIFY2(captions.contains(Caption(name)), name.constData());

    QStringList lines;
    // trigger() below does not return while the file-list window is open; this timer closes it
    // from within.
    QTimer close;
    close.setInterval(20);
    connect(&close, &QTimer::timeout, this, [&] {
        if (TextInfoWin && TextInfoWin->isVisible()) {
            lines = TextInfoWin->MemoLines();
            TextInfoWin->close();
        }
    });
    close.start();
    Step("file-list window", [&] { w.MenuItem1->trigger(); });
    QCOMPARE(lines.mid(0, 3), (QStringList{"C:\\", QString(40, '-'), ""}));
    // Everything after the three heading lines, to the end, must be the captions; a name broken
    // into two lines would shift the rest and fail.
    QCOMPARE(lines.mid(3), captions);
    QCOMPARE(NewBoxes(), QStringList());
}

NORVANE_TEST_MAIN(TestHostile)
#include "tst_hostile.moc"
