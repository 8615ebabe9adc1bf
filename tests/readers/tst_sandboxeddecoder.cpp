#include "common/testhelpers.h"
#include "fakes/fakeservices.h"
#include "platform/fileio.h"
#include "platform/sandbox.h"
#include "readers/imageload.h"
#include "readers/pictureheader.h"
#include "readers/picturehelper.h"
#include "readers/pictureview.h"
#include "readers/sandboxeddecoder.h"
#include "testpicturehelper.h"

#include <QApplication>
#include <QFile>
#include <QPainter>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QDir>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>
#include <sched.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <vector>

// The helper is this test program itself, started with the helper's argument.
class TestSandboxedDecoder : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void helperRunsSandboxed();
    void hostileCallsFail_data();
    void hostileCallsFail();
    void answersAtPreviewSize_data();
    void answersAtPreviewSize();
    void picturesTooLargeToHoldWhole_data();
    void picturesTooLargeToHoldWhole();
    void withoutUserNamespacesOneNotice();
    void nothingOfAnAnswerStaysMapped();
    void sendingNeverBlocks();
    void startedOnAThreadOfItsOwn();
    void decodesReducedAndStaysWarm();
    void freshHelpersDecodeUnderLoad();
    void failedHelperCostsOnePicture_data();
    void failedHelperCostsOnePicture();
    void answersOnlyFromTheEventLoop_data();
    void answersOnlyFromTheEventLoop();
    void killedMidDecode();
    void laterPictureCancelsTheWaitingOne();
    void cancelKillsTheBusyHelper();
    void previewShowsThePictureSelectedLast();
    void viewClosedWhileDecodingLetsTheAppQuit();
    void craftedPicturesFailInTheHelper_data();
    void craftedPicturesFailInTheHelper();
    void everyCorpusPicture();
    void iconMaskAndLabWhiteShow_data();
    void iconMaskAndLabWhiteShow();
};

namespace
{

void WriteBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

// Every answer a decoder gives, in order.
struct TAnswers {
    QList<quint64> Tickets;
    QList<TDecodedPicture> Pictures;
    QMetaObject::Connection Connection;
    explicit TAnswers(IPictureDecoder &decoder)
    {
        Connection = QObject::connect(&decoder, &IPictureDecoder::Decoded,
                                      [this](quint64 ticket, const TDecodedPicture &picture) {
                                          Tickets << ticket;
                                          Pictures << picture;
                                      });
    }
    ~TAnswers() { QObject::disconnect(Connection); }
    // Waits for the ticket's answer; Unreadable when none came.
    TDecodedPicture Await(quint64 ticket)
    {
        if (!QTest::qWaitFor([&] { return Tickets.contains(ticket); }, 60000))
            return TDecodedPicture();
        return Pictures.at(Tickets.indexOf(ticket));
    }
};

quint64 StartDecode(IPictureDecoder &decoder, const QString &path, QSize fitTo = QSize(800, 600))
{
    const TUniqueFd fd = OpenRegularReadOnly(path);
    return fd ? decoder.Decode(fd.Get(), QFileInfo(path).suffix(), fitTo) : 0;
}

// Decodes and waits until the event loop brings the answer.
TDecodedPicture DecodePath(IPictureDecoder &decoder, const QString &path, QSize fitTo = QSize(800, 600))
{
    TAnswers answers(decoder);
    const quint64 ticket = StartDecode(decoder, path, fitTo);
    // Not from within the call: nothing has come yet.
    if (ticket == 0 || !answers.Tickets.isEmpty())
        return TDecodedPicture();
    return answers.Await(ticket);
}

// Starts loading into the view and waits until the load is over.
bool LoadAndWait(TPictureView &view, const QString &path, IDialogs &dialogs,
                 const std::shared_ptr<IPictureDecoder> &decoder)
{
    LoadImage(&view, path, dialogs, decoder);
    return QTest::qWaitFor([&] { return !view.Loading(); }, 60000);
}

bool ProcessGone(pid_t pid)
{
    return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
}

QByteArray StatusLine(pid_t pid, const QByteArray &key)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(QByteArray(key + ':')))
            return line.mid(key.size() + 1).trimmed();
    return QByteArray();
}

void VerifyHalves(const QImage &image)
{
    const int y = image.height() / 2;
    const QColor left = image.pixelColor(image.width() / 4, y);
    const QColor right = image.pixelColor(3 * image.width() / 4, y);
    QVERIFY2(left.red() > 150 && left.blue() < 90, "left half");
    QVERIFY2(right.blue() > 150 && right.red() < 90, "right half");
}

QString Exe()
{
    return QCoreApplication::applicationFilePath();
}

QStringList NormalHelper()
{
    return {QString::fromLatin1(cPictureDecoderArgument)};
}

// The processes a helper has started: none, since the helper decodes itself.
QByteArray ChildProcesses(pid_t helper)
{
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(helper));
    return children.open(QIODevice::ReadOnly) ? children.readAll().simplified() : QByteArray("?");
}

// Whether this system lets an unprivileged process have a user namespace.
bool UserNamespacesAllowed()
{
    const pid_t child = ::fork();
    if (child == 0)
        std::_Exit(::unshare(CLONE_NEWUSER) == 0 ? 0 : 1);
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// What a link of /proc says, as it says it ("socket:[123]" included).
QString LinkTarget(const QString &path)
{
    char target[4096];
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
    return n > 0 ? QFile::decodeName(QByteArray(target, int(n))) : QString();
}

// The memory files of helpers' answers this process has mapped.
int MappedAnswerFiles()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return -1;
    return int(maps.readAll().count("/memfd:picture"));
}

void Le(QByteArray &b, quint32 v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        b += char(v >> (8 * i));
}

// How the icon fixture's colour image fills its alpha bytes (32 bits only).
enum class TIconAlpha { Zero, Half };

// A 16 x 16 icon (type 1) or cursor (type 2) of one 16-, 24- or 32-bit
// bitmap image: the left
// half red, the right half blue; its AND mask marks the top half
// transparent, where the colour is black as icon editors write it. With
// half alpha the bottom half has alpha 128, the top 0, and the mask marks
// nothing.
QByteArray TrueColourIcon(int type, int bits, TIconAlpha alpha = TIconAlpha::Zero)
{
    constexpr int n = 16;
    const bool useAlpha = bits == 32 && alpha == TIconAlpha::Half;
    const int colourRow = (n * bits + 31) / 32 * 4;
    const int maskRow = 4;
    QByteArray b;
    Le(b, 0, 2);
    Le(b, quint32(type), 2);
    Le(b, 1, 2);
    b += char(n);
    b += char(n);
    Le(b, 0, 2);                                       // colours, reserved
    Le(b, type == 1 ? 1 : 3, 2);                       // planes, or the hot spot's x
    Le(b, type == 1 ? quint32(bits) : 4, 2);           // bits, or its y
    Le(b, quint32(40 + (colourRow + maskRow) * n), 4); // bytes
    Le(b, 22, 4);                                      // offset
    Le(b, 40, 4);
    Le(b, n, 4);
    Le(b, 2 * n, 4);
    Le(b, 1, 2);
    Le(b, quint32(bits), 2);
    Le(b, 0, 4); // BI_RGB
    Le(b, quint32((colourRow + maskRow) * n), 4);
    b += QByteArray(16, '\0');
    for (int row = 0; row < n; ++row) {
        const bool top = row >= n / 2; // rows are stored bottom up
        QByteArray line;
        for (int x = 0; x < n; ++x) {
            const bool left = x < n / 2;
            const bool masked = top && !useAlpha;
            if (bits == 16) { // 5-5-5
                Le(line, masked ? 0 : left ? (27 << 10 | 4 << 5 | 4) : (4 << 10 | 4 << 5 | 27), 2);
                continue;
            }
            line += masked ? QByteArray(3, '\0') : left ? QByteArray("\x20\x20\xDC", 3) : QByteArray("\xDC\x20\x20", 3);
            if (bits == 32)
                line += char(useAlpha ? (top ? 0 : 128) : 0);
        }
        b += line + QByteArray(colourRow - line.size(), '\0');
    }
    for (int row = 0; row < n; ++row) {
        const bool top = row >= n / 2;
        b += top && !useAlpha ? QByteArray("\xFF\xFF\0\0", 4) : QByteArray(4, '\0');
    }
    return b;
}

// An 8 x 4 CIE L*a*b* TIFF of 8 or 16 bits: the left half white paper
// (L* 100), the right half mid grey (L* 50), a* and b* zero.
void WriteLabTiff(const QString &path, int bits)
{
    constexpr int w = 8, h = 4;
    TIFF *tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    QVERIFY(tif);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_CIELAB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, h);
    QByteArray row;
    for (int x = 0; x < w; ++x) {
        const bool white = x < w / 2;
        if (bits == 8) {
            row += char(white ? 255 : 128);
            row += QByteArray(2, '\0');
        } else {
            const quint16 v[3] = {quint16(white ? 65535 : 32768), 0, 0};
            row += QByteArray(reinterpret_cast<const char *>(v), sizeof v);
        }
    }
    for (int y = 0; y < h; ++y)
        QVERIFY(TIFFWriteScanline(tif, row.data(), quint32(y), 0) == 1);
    TIFFClose(tif);
}

} // namespace

void TestSandboxedDecoder::helperRunsSandboxed()
{
    // What the helper must not get from us: a variable that changes what the
    // loader does, one of ours, and a descriptor left open without
    // close-on-exec.
    qputenv("LD_PRELOAD", "");
    qputenv("NORVANE_SECRET", "1");
    const auto unset = qScopeGuard([] {
        qunsetenv("LD_PRELOAD");
        qunsetenv("NORVANE_SECRET");
    });
    QTemporaryDir dir;
    const QByteArray leaked = QFile::encodeName(dir.filePath("leaked"));
    const int open = ::open(leaked.constData(), O_CREAT | O_WRONLY, 0600); // no O_CLOEXEC, on purpose
    QVERIFY(open >= 0);
    const auto closeIt = qScopeGuard([open] { ::close(open); });
    TSandboxedPictureDecoder decoder(Exe());
    QVERIFY(decoder.StartHelper());
    const pid_t pid = decoder.HelperPid();
    QVERIFY(pid > 0);
    const auto commandLine = [pid] {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        return cmdline.open(QIODevice::ReadOnly) ? cmdline.readAll() : QByteArray();
    };
    QTRY_VERIFY_WITH_TIMEOUT(commandLine().contains(QByteArray("\0--picture-decoder\0", 19)), 10000);
    QFile environment(QStringLiteral("/proc/%1/environ").arg(pid));
    QVERIFY(environment.open(QIODevice::ReadOnly));
    const QList<QByteArray> env = environment.readAll().split('\0');
    for (const QByteArray &e : env)
        QVERIFY2(e.isEmpty() || e.startsWith("LANG") || e.startsWith("LC_") || e.startsWith("QT_PLUGIN_PATH=") ||
                     (cSanitizedBuild && e.contains("SAN_OPTIONS=")),
                 e.constData());
    // The filter goes on once the decoders are loaded, in the helper, which
    // decodes itself.
    QTRY_VERIFY_WITH_TIMEOUT(StatusLine(pid, "Seccomp") == "2", 30000);
    const pid_t decoding = pid;
    QCOMPARE(ChildProcesses(pid), QByteArray());
    QCOMPARE(StatusLine(decoding, "NoNewPrivs"), QByteArray("1"));
    // No capability, not even the one kept for the move to the empty root.
    for (const char *set : {"CapInh", "CapPrm", "CapEff", "CapAmb"})
        QVERIFY2(StatusLine(decoding, set).toULongLong(nullptr, 16) == 0, set);
    QFile limits(QStringLiteral("/proc/%1/limits").arg(decoding));
    QVERIFY(limits.open(QIODevice::ReadOnly));
    const QByteArray text = limits.readAll();
    if (cAddressSpaceLimited)
        QVERIFY2(text.contains("Max address space         2147483648"), text.constData());
    QVERIFY2(!text.contains("Max cpu time              unlimited"), text.constData());
    QVERIFY2(text.contains("Max file size             536870912"), text.constData());
    QVERIFY2(!text.contains("Max processes             unlimited"), text.constData());
    // 0 to 2 lead nowhere, 3 is the socket, and nothing of ours came along.
    const QString fds = QStringLiteral("/proc/%1/fd/").arg(decoding);
    for (int fd : {0, 1, 2})
        QCOMPARE(LinkTarget(fds + QString::number(fd)), QStringLiteral("/dev/null"));
    QVERIFY2(LinkTarget(fds + "3").startsWith("socket:"), qPrintable(LinkTarget(fds + "3")));
    const QStringList entries = QDir(fds).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System);
    QVERIFY(!entries.isEmpty());
    for (const QString &fd : entries)
        QVERIFY2(LinkTarget(fds + fd) != QFile::decodeName(leaked), qPrintable(fd));
    if (!UserNamespacesAllowed())
        QSKIP("this system allows no user namespaces: the filter alone holds the helper");
    for (const char *ns : {"user", "mnt", "pid", "net", "ipc"})
        QVERIFY2(LinkTarget(QStringLiteral("/proc/%1/ns/%2").arg(decoding).arg(QLatin1String(ns))) !=
                     LinkTarget(QStringLiteral("/proc/self/ns/%1").arg(QLatin1String(ns))),
                 ns);
    // Its root is empty.
    QCOMPARE(QDir(QStringLiteral("/proc/%1/root").arg(decoding))
                 .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System | QDir::Hidden),
             QStringList());
}

void TestSandboxedDecoder::hostileCallsFail_data()
{
    QTest::addColumn<QString>("call");
    // 0: the call must fail with errno; the helper may be killed instead.
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("killed"); // by the filter, before the call does anything
    QTest::newRow("fcntl F_SETOWN to the program") << "fcntl-setown" << EPERM << false;
    QTest::newRow("fcntl F_SETOWN_EX to the program") << "fcntl-setown-ex" << EPERM << false;
    QTest::newRow("fcntl F_SETSIG SIGKILL") << "fcntl-setsig" << EPERM << false;
    QTest::newRow("fcntl F_SETFL O_ASYNC") << "fcntl-o-async" << EPERM << false;
    QTest::newRow("fcntl F_SETLEASE on the picture") << "fcntl-setlease" << EPERM << false;
    QTest::newRow("fcntl F_DUPFD to 2") << "fcntl-dupfd-2" << EPERM << false;
    QTest::newRow("fcntl F_DUPFD_CLOEXEC to 2") << "fcntl-dupfd-cloexec-2" << EPERM << false;
    QTest::newRow("close(3), dup2(2, 3)") << "close-3-dup2" << EPERM << false;
    QTest::newRow("close(3), dup3(2, 3)") << "close-3-dup3" << EPERM << false;
    QTest::newRow("close(3), fcntl(2, F_DUPFD, 3)") << "close-3-fcntl-dupfd" << EPERM << false;
    QTest::newRow("ftruncate of a file not its own") << "ftruncate-not-memfd" << EPERM << false;
    QTest::newRow("read(0)") << "read-0" << EPERM << false;
    // A sanitized build lets the helper write anywhere, so that its
    // reports reach the test's output: there this row would not hold.
    if (!cSanitizedBuild)
        QTest::newRow("write(2)") << "write-2" << EPERM << false;
    QTest::newRow("newfstatat with a path") << "newfstatat-path" << ENOENT << false;
    QTest::newRow("statx with a path") << "statx-path" << ENOSYS << false;
    QTest::newRow("mmap PROT_EXEC") << "mmap-exec" << EPERM << false;
    QTest::newRow("mprotect PROT_EXEC") << "mprotect-exec" << EPERM << false;
    QTest::newRow("open") << "open" << EACCES << false;
    QTest::newRow("openat") << "openat" << EACCES << false;
    QTest::newRow("socket") << "socket" << 0 << true;
    QTest::newRow("ptrace") << "ptrace" << 0 << true;
    QTest::newRow("process_vm_readv") << "process-vm-readv" << 0 << true;
    QTest::newRow("kill") << "kill" << 0 << true;
    QTest::newRow("io_uring_setup") << "io-uring-setup" << 0 << true;
    QTest::newRow("bpf") << "bpf" << 0 << true;
    QTest::newRow("userfaultfd") << "userfaultfd" << 0 << true;
}

// A decoder taken over tries each call from inside the real sandbox; each
// fails or ends the helper, and the program goes on with the next picture.
void TestSandboxedDecoder::hostileCallsFail()
{
    QFETCH(QString, call);
    QFETCH(int, error);
    QFETCH(bool, killed);
    QTemporaryDir dir;
    const QString path = dir.filePath("p.png");
    QVERIFY(TwoHalves(200, 100).save(path));
    const QByteArray before = [&] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    // Handed over writable, so that only the filter stands between the
    // helper and the file.
    QFile picture(path);
    QVERIFY(picture.open(QIODevice::ReadWrite));
    THelperProcess helper;
    QVERIFY(StartHelperProcess(Exe(), HostileHelperArguments(call, ::getpid()), helper));
    TPictureRequest request;
    request.FitTo = QSize(800, 600);
    request.Suffix = QStringLiteral("png");
    QVERIFY(SendPacket(helper.Socket.Get(), EncodeRequest(request), picture.handle()));
    picture.close();
    // The helper's socket closes when it ends; the watchdog catches a hang.
    int status = 0;
    pid_t waited;
    do {
        waited = ::waitpid(helper.Pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    QCOMPARE(waited, helper.Pid);
    helper.Pid = -1;
    const bool wasKilled = (WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS) ||
                           (WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGSYS);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const QString outcome = wasKilled ? QStringLiteral("killed by the filter")
                            : code == cHostileCallWentThrough
                                ? QStringLiteral("WENT THROUGH")
                                : code > 64 ? QStringLiteral("failed: ") + QString::fromLocal8Bit(std::strerror(code - 64))
                                            : QStringLiteral("exit %1 / status %2").arg(code).arg(status);
    qInfo("%s: %s", qPrintable(call), qPrintable(outcome));
    if (killed)
        QVERIFY2(wasKilled, qPrintable(outcome));
    else
        QCOMPARE(code, 64 + error);
    QCOMPARE([&] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }(), before);

    // The program shows the next picture.
    TSandboxedPictureDecoder decoder(Exe());
    decoder.SetHelperArguments(HostileHelperArguments(call, ::getpid()));
    QCOMPARE(DecodePath(decoder, path).Status, TDecodeStatus::Unreadable);
    decoder.SetHelperArguments(NormalHelper());
    const TDecodedPicture next = DecodePath(decoder, path);
    QCOMPARE(next.Status, TDecodeStatus::Decoded);
    VerifyHalves(next.Image);
}

void TestSandboxedDecoder::answersAtPreviewSize_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("fitTo");
    QTest::addColumn<QSize>("image");
    QTest::newRow("JPEG, reduced while decoded") << "a.jpg" << QSize(3000, 2000) << QSize(800, 600) << QSize(800, 533);
    QTest::newRow("PNG, reduced after") << "a.png" << QSize(3000, 2000) << QSize(800, 600) << QSize(800, 533);
    QTest::newRow("tall PNG") << "a.png" << QSize(300, 2000) << QSize(800, 600) << QSize(90, 600);
    QTest::newRow("PNG that fits") << "a.png" << QSize(300, 100) << QSize(800, 600) << QSize(300, 100);
    // A few hundred bytes that declare 2554 x 18803 pixels.
    QTest::newRow("short BMP declaring a huge picture")
        << "a.bmp" << QSize(2554, 18803) << QSize(800, 600) << QSize(81, 600);
}

// The helper hands over the picture at the size the preview draws it.
void TestSandboxedDecoder::answersAtPreviewSize()
{
    QFETCH(QString, name);
    QFETCH(QSize, picture);
    QFETCH(QSize, fitTo);
    QFETCH(QSize, image);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    if (name.endsWith(".bmp")) {
        QByteArray b("BM");
        Le(b, 253, 4);
        Le(b, 0, 4);
        Le(b, 54, 4);
        Le(b, 40, 4);
        Le(b, quint32(picture.width()), 4);
        Le(b, quint32(picture.height()), 4);
        Le(b, 1, 2);
        Le(b, 24, 2);
        Le(b, 0, 4);
        Le(b, 0, 4);
        b += QByteArray(16, '\0');
        b += QByteArray(253 - b.size(), '\x40');
        WriteBytes(path, b);
    } else {
        QVERIFY(TwoHalves(picture.width(), picture.height()).save(path));
    }
    TSandboxedPictureDecoder decoder(Exe());
    const TDecodedPicture d = DecodePath(decoder, path, fitTo);
    QCOMPARE(d.Status, TDecodeStatus::Decoded);
    QCOMPARE(d.PictureSize, picture);
    QCOMPARE(d.Image.size(), image);
    if (!name.endsWith(".bmp"))
        VerifyHalves(d.Image);
}

void TestSandboxedDecoder::picturesTooLargeToHoldWhole_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("image"); // empty: refused
    // Just over the budget for one full-size copy.
    const QSize over(4100, 3100);
    QVERIFY(!picturebytes::PixelsWithin(over.width(), over.height(), 4, cMaxFullDecodeBytes));
    QTest::newRow("PNG, reduced row by row") << "a.png" << over << QSize(793, 600);
    QTest::newRow("BMP, reduced in bands") << "a.bmp" << over << QSize(793, 600);
    QTest::newRow("TIFF, reduced in bands") << "a.tif" << over << QSize(793, 600);
    QTest::newRow("top-down BMP, reduced in bands") << "top-down.bmp" << QSize(3100, 4100) << QSize(453, 600);
    // Qt's GIF reader can only decode it whole.
    QTest::newRow("GIF header claiming more, refused") << "a.gif" << over << QSize();
}

// A picture whose full decode would pass the budget is reduced on the way or
// refused with its size; it never costs the helper its full size.
void TestSandboxedDecoder::picturesTooLargeToHoldWhole()
{
    QFETCH(QString, name);
    QFETCH(QSize, picture);
    QFETCH(QSize, image);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    if (name.endsWith(".gif")) {
        QByteArray b("GIF89a");
        Le(b, quint32(picture.width()), 2);
        Le(b, quint32(picture.height()), 2);
        b += QByteArray("\0\0\0,\0\0\0\0", 8);
        Le(b, quint32(picture.width()), 2);
        Le(b, quint32(picture.height()), 2);
        b += QByteArray("\0\x02\x02\x44\x01\0;", 7);
        WriteBytes(path, b);
    } else if (name == "top-down.bmp") {
        // Written bottom-up by Qt, then turned into a top-down file: the
        // height negated and the rows reversed.
        QVERIFY(TwoHalves(picture.width(), picture.height()).save(path, "BMP"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QByteArray b = f.readAll();
        f.close();
        const int offset = int(picturebytes::Le32(reinterpret_cast<const unsigned char *>(b.constData()) + 10));
        const int stride = (picture.width() * 24 + 31) / 32 * 4;
        QByteArray rows;
        for (int y = picture.height() - 1; y >= 0; --y)
            rows += b.mid(offset + y * stride, stride);
        b = b.left(offset) + rows;
        const quint32 negative = quint32(-picture.height());
        for (int i = 0; i < 4; ++i)
            b[22 + i] = char(negative >> (8 * i));
        WriteBytes(path, b);
    } else {
        QVERIFY(TwoHalves(picture.width(), picture.height()).save(path));
    }
    TSandboxedPictureDecoder decoder(Exe());
    const TDecodedPicture d = DecodePath(decoder, path, QSize(800, 600));
    QCOMPARE(d.PictureSize, picture);
    if (image.isEmpty()) {
        QCOMPARE(d.Status, TDecodeStatus::TooLarge);
        QVERIFY(d.Image.isNull());
        // The preview says so in place of the picture.
        auto shared = std::make_shared<TSandboxedPictureDecoder>(Exe());
        TPictureView view;
        view.resize(800, 600);
        TRecordingDialogs dialogs;
        QVERIFY(LoadAndWait(view, path, dialogs, shared));
        QVERIFY(dialogs.Boxes.isEmpty());
        QVERIFY(view.HasPicture());
        QCOMPARE(view.Picture().size(), QSize(800, 600));
        int dark = 0;
        for (int y = 0; y < 600; ++y)
            for (int x = 0; x < 800; ++x)
                dark += qGray(view.Picture().pixel(x, y)) < 128;
        QVERIFY2(dark > 50, "no text on the preview");
        QVERIFY(TooLargeText(picture).contains("4100 x 3100"));
        return;
    }
    QCOMPARE(d.Status, TDecodeStatus::Decoded);
    QCOMPARE(d.Image.size(), image);
    VerifyHalves(d.Image);
    if (name.contains("top-down")) {
        // Bands keep their place: the top is still the top.
        QCOMPARE(d.Image.pixelColor(d.Image.width() / 4, 2).red() > 150, true);
    }
}

// Where the system refuses user namespaces, the helper runs under its filter
// alone, and the program hears of it once, however many pictures and helpers
// follow.
void TestSandboxedDecoder::withoutUserNamespacesOneNotice()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("p.png");
    QVERIFY(TwoHalves(200, 100).save(path));
    TSandboxedPictureDecoder decoder(Exe());
    decoder.SetHelperIsolation(THelperIsolation::FilterOnly);
    QStringList notices;
    decoder.SetNoticeReceiver([&notices](const QString &line) { notices << line; });
    for (int i = 0; i < 3; ++i) {
        if (i == 2) {
            // The third picture goes to a fresh helper: a picture cancelled
            // while it is decoded takes the helper with it.
            const quint64 ticket = StartDecode(decoder, path);
            QVERIFY(decoder.Busy());
            decoder.Cancel(ticket);
            QCOMPARE(decoder.HelperPid(), -1);
        }
        const TDecodedPicture d = DecodePath(decoder, path);
        QCOMPARE(d.Status, TDecodeStatus::Decoded);
        VerifyHalves(d.Image);
    }
    QCOMPARE(decoder.HelperStarts(), 2);
    // The decoding process is the helper itself, in our namespaces, under
    // the filter.
    const pid_t pid = decoder.HelperPid();
    QCOMPARE(ChildProcesses(pid), QByteArray());
    QCOMPARE(StatusLine(pid, "Seccomp"), QByteArray("2"));
    QCOMPARE(LinkTarget(QStringLiteral("/proc/%1/ns/user").arg(pid)), LinkTarget(QStringLiteral("/proc/self/ns/user")));
    QCOMPARE(notices.size(), 1);
    QVERIFY2(notices[0].contains("system call filter only") && notices[0].contains("namespaces"),
             qPrintable(notices[0]));

    // Where namespaces are allowed, nothing is said.
    if (!UserNamespacesAllowed())
        return;
    TSandboxedPictureDecoder confined(Exe());
    QStringList none;
    confined.SetNoticeReceiver([&none](const QString &line) { none << line; });
    QCOMPARE(DecodePath(confined, path).Status, TDecodeStatus::Decoded);
    QCOMPARE(none, QStringList());
}

// The pixels are copied out of the helper's memory file: nothing of it stays
// mapped, neither while the picture is shown nor after the helper died.
void TestSandboxedDecoder::nothingOfAnAnswerStaysMapped()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("p.png");
    QVERIFY(TwoHalves(400, 300).save(path));
    auto decoder = std::make_shared<TSandboxedPictureDecoder>(Exe());
    TPictureView view;
    view.resize(400, 400);
    TRecordingDialogs dialogs;
    QVERIFY(LoadAndWait(view, path, dialogs, decoder));
    QVERIFY(view.HasPicture());
    VerifyHalves(view.Picture());
    QCOMPARE(MappedAnswerFiles(), 0);
    const pid_t pid = decoder->HelperPid();
    QCOMPARE(::kill(pid, SIGKILL), 0);
    QTRY_VERIFY(ProcessGone(pid) || StatusLine(pid, "State").startsWith('Z'));
    QVERIFY(view.HasPicture());
    QCOMPARE(MappedAnswerFiles(), 0);
}

// A helper that reads nothing more fills the socket; the program's next
// send fails at once instead of waiting for it.
void TestSandboxedDecoder::sendingNeverBlocks()
{
    THelperProcess helper;
    QVERIFY(StartHelperProcess(QStringLiteral("/bin/sleep"), {QStringLiteral("600")}, helper));
    const auto kill = qScopeGuard([&] { KillHelperProcess(helper); });
    TPictureRequest request;
    request.FitTo = QSize(800, 600);
    const QByteArray bytes = EncodeRequest(request);
    int sent = 0;
    while (SendPacket(helper.Socket.Get(), bytes) && sent < 1000000)
        ++sent;
    QVERIFY(sent > 0);
    QVERIFY(sent < 1000000);
}

// Helpers start on their starter's thread: a program that cannot be started
// shows as a socket closed unread, a helper killed before it was there is
// killed and reaped by its starter, and one that started is ours to kill.
void TestSandboxedDecoder::startedOnAThreadOfItsOwn()
{
    const auto ourChildren = [] {
        QStringList children;
        for (const QString &task :
             QDir(QStringLiteral("/proc/self/task")).entryList(QDir::NoDotAndDotDot | QDir::Dirs)) {
            QFile f(QStringLiteral("/proc/self/task/%1/children").arg(task));
            if (f.open(QIODevice::ReadOnly))
                children << QString::fromLatin1(f.readAll()).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        }
        return children;
    };
    const QStringList before = ourChildren();
    {
        THelperStarter starter;
        THelperProcess missing;
        QVERIFY(starter.Start(QStringLiteral("/nonexistent/helper"), {}, THelperIsolation::Namespaces, missing));
        QVERIFY(WaitReadable(missing.Socket.Get(), 60000));
        QByteArray bytes;
        TUniqueFd fd;
        QCOMPARE(ReceivePacket(missing.Socket.Get(), 16, bytes, fd), 0);
        QCOMPARE(HelperPid(missing), pid_t(-1));

        for (const THelperIsolation isolation : {THelperIsolation::Namespaces, THelperIsolation::FilterOnly}) {
            THelperProcess unwanted;
            QVERIFY(starter.Start(QStringLiteral("/bin/sleep"), {QStringLiteral("600")}, isolation, unwanted));
            KillHelperProcess(unwanted);
            THelperProcess started;
            QVERIFY(starter.Start(QStringLiteral("/bin/sleep"), {QStringLiteral("600")}, isolation, started));
            const pid_t pid = HelperPid(started);
            QVERIFY(pid > 0);
            QCOMPARE(StatusLine(pid, "Name"), QByteArray("sleep"));
            KillHelperProcess(started);
            QVERIFY(ProcessGone(pid));
        }
    }
    // Nothing of them is left, not even a zombie.
    QCOMPARE(ourChildren(), before);
}

void TestSandboxedDecoder::decodesReducedAndStaysWarm()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("photo.jpg");
    QVERIFY(TwoHalves(3000, 2000).save(path, "JPEG", 90));
    TSandboxedPictureDecoder decoder(Exe());
    TDecodedPicture d = DecodePath(decoder, path);
    QCOMPARE(d.Status, TDecodeStatus::Decoded);
    QCOMPARE(d.PictureSize, QSize(3000, 2000));
    QCOMPARE(d.Image.size(), QSize(800, 533)); // decoded small, never at full size
    VerifyHalves(d.Image);
    const pid_t pid = decoder.HelperPid();
    // The same helper decodes the next picture.
    const QString png = dir.filePath("small.png");
    QVERIFY(TwoHalves(300, 100).save(png));
    d = DecodePath(decoder, png);
    QCOMPARE(d.Status, TDecodeStatus::Decoded);
    QCOMPARE(d.Image.size(), QSize(300, 100));
    VerifyHalves(d.Image);
    QCOMPARE(decoder.HelperPid(), pid);
    QCOMPARE(decoder.HelperStarts(), 1);
    // A file no reader reads is an answer, not a failure of the helper.
    const QString noise = dir.filePath("noise.png");
    WriteBytes(noise, QByteArray(5000, '\x5a'));
    QCOMPARE(DecodePath(decoder, noise).Status, TDecodeStatus::Unreadable);
    QCOMPARE(decoder.HelperPid(), pid);
}

// A helper starts its worker threads before it takes a request; on a busy
// machine they are still finishing that start while it decodes, and the
// decoding must not notice.
void TestSandboxedDecoder::freshHelpersDecodeUnderLoad()
{
    QTemporaryDir dir;
    const QString jpeg = dir.filePath("photo.jpg");
    const QString png = dir.filePath("small.png");
    // Large enough that the helper scales it on its worker threads.
    QVERIFY(TwoHalves(3000, 2000).save(jpeg, "JPEG", 90));
    QVERIFY(TwoHalves(300, 100).save(png));
    std::atomic<bool> stop = false;
    std::vector<std::thread> busy;
    for (int i = 0; i < 2 * std::max(1, QThread::idealThreadCount()); ++i)
        busy.emplace_back([&stop] {
            while (!stop.load(std::memory_order_relaxed)) {
            }
        });
    const auto joinBusy = qScopeGuard([&] {
        stop = true;
        for (std::thread &t : busy)
            t.join();
    });
    for (int i = 0; i < 8; ++i) {
        TSandboxedPictureDecoder decoder(Exe());
        TDecodedPicture d = DecodePath(decoder, jpeg);
        QCOMPARE(d.Status, TDecodeStatus::Decoded);
        QCOMPARE(d.Image.size(), QSize(800, 533));
        VerifyHalves(d.Image);
        d = DecodePath(decoder, png);
        QCOMPARE(d.Status, TDecodeStatus::Decoded);
        QCOMPARE(d.Image.size(), QSize(300, 100));
        QCOMPARE(decoder.HelperStarts(), 1);
    }
}

void TestSandboxedDecoder::failedHelperCostsOnePicture_data()
{
    QTest::addColumn<int>("fault");
    QTest::newRow("crash") << int(THelperFault::Crash);
    QTest::newRow("hang past the limit") << int(THelperFault::Hang);
    QTest::newRow("short answer") << int(THelperFault::ShortAnswer);
    QTest::newRow("oversized answer") << int(THelperFault::OversizedAnswer);
    QTest::newRow("sizes larger than its pixels") << int(THelperFault::WrongSizes);
    QTest::newRow("memory file larger than its pixels") << int(THelperFault::OversizedMemory);
}

void TestSandboxedDecoder::failedHelperCostsOnePicture()
{
    QFETCH(int, fault);
    QTemporaryDir dir;
    const QString path = dir.filePath("p.png");
    QVERIFY(TwoHalves(200, 100).save(path));
    TSandboxedPictureDecoder decoder(Exe());
    decoder.SetTimeLimitMs(1500);
    decoder.SetHelperArguments(FaultyHelperArguments(THelperFault(fault)));
    const TDecodedPicture failed = DecodePath(decoder, path);
    QCOMPARE(failed.Status, TDecodeStatus::Unreadable);
    QVERIFY(failed.Image.isNull());
    QCOMPARE(decoder.HelperPid(), pid_t(-1)); // not asked again

    decoder.SetHelperArguments(NormalHelper());
    const TDecodedPicture next = DecodePath(decoder, path);
    QCOMPARE(next.Status, TDecodeStatus::Decoded);
    VerifyHalves(next.Image);
    QCOMPARE(decoder.HelperStarts(), 2);
}

void TestSandboxedDecoder::answersOnlyFromTheEventLoop_data()
{
    QTest::addColumn<bool>("sandboxed");
    QTest::addColumn<QString>("exe"); // the helper's program; empty: the test's own
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("status");
    QTest::newRow("this process, a picture") << false << QString() << "p.png" << int(TDecodeStatus::Decoded);
    QTest::newRow("this process, noise") << false << QString() << "noise.png" << int(TDecodeStatus::Unreadable);
    QTest::newRow("helper, a picture") << true << QString() << "p.png" << int(TDecodeStatus::Decoded);
    QTest::newRow("helper, noise") << true << QString() << "noise.png" << int(TDecodeStatus::Unreadable);
    QTest::newRow("helper that cannot start") << true << "/nonexistent/norvane" << "p.png"
                                              << int(TDecodeStatus::Unreadable);
}

// Both decoders: a ticket at once, and its one answer later from the event
// loop, never from within Decode, whatever the outcome.
void TestSandboxedDecoder::answersOnlyFromTheEventLoop()
{
    QFETCH(bool, sandboxed);
    QFETCH(QString, exe);
    QFETCH(QString, name);
    QFETCH(int, status);
    QTemporaryDir dir;
    QVERIFY(TwoHalves(200, 100).save(dir.filePath("p.png")));
    WriteBytes(dir.filePath("noise.png"), QByteArray(5000, '\x5a'));
    std::unique_ptr<IPictureDecoder> decoder;
    if (sandboxed)
        decoder = std::make_unique<TSandboxedPictureDecoder>(exe.isEmpty() ? Exe() : exe);
    else
        decoder = std::make_unique<TInProcessPictureDecoder>();
    TAnswers answers(*decoder);
    const quint64 first = StartDecode(*decoder, dir.filePath(name));
    QVERIFY(first != 0);
    QVERIFY(answers.Tickets.isEmpty());
    const TDecodedPicture d = answers.Await(first);
    QCOMPARE(answers.Tickets, QList<quint64>{first});
    QCOMPARE(int(d.Status), status);
    QCOMPARE(d.Image.isNull(), status != int(TDecodeStatus::Decoded));
    if (!d.Image.isNull())
        VerifyHalves(d.Image);
    // The next ticket is another one.
    const quint64 second = StartDecode(*decoder, dir.filePath(name));
    QVERIFY(second != first && second != 0);
    QCOMPARE(int(answers.Await(second).Status), status);
}

void TestSandboxedDecoder::killedMidDecode()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("p.png");
    QVERIFY(TwoHalves(200, 100).save(path));
    TSandboxedPictureDecoder decoder(Exe());
    // Only the helper's death can end this decode: the limit is far away.
    decoder.SetTimeLimitMs(3600 * 1000);
    decoder.SetHelperArguments(FaultyHelperArguments(THelperFault::Hang));
    QVERIFY(decoder.StartHelper());
    const pid_t pid = decoder.HelperPid();
    TAnswers answers(decoder);
    const quint64 ticket = StartDecode(decoder, path);
    QVERIFY(decoder.Busy());
    QCOMPARE(::kill(pid, SIGKILL), 0);
    const TDecodedPicture killed = answers.Await(ticket);
    QCOMPARE(answers.Tickets, QList<quint64>{ticket});
    QCOMPARE(killed.Status, TDecodeStatus::Unreadable);
    QVERIFY(!decoder.Busy());

    decoder.SetHelperArguments(NormalHelper());
    const TDecodedPicture next = DecodePath(decoder, path);
    QCOMPARE(next.Status, TDecodeStatus::Decoded);
    QVERIFY(decoder.HelperPid() != pid);
}

void TestSandboxedDecoder::laterPictureCancelsTheWaitingOne()
{
    QTemporaryDir dir;
    const QString first = dir.filePath("first.png");
    const QString second = dir.filePath("second.png");
    QVERIFY(TwoHalves(200, 100).save(first));
    QVERIFY(TwoHalves(300, 100).save(second));
    TSandboxedPictureDecoder decoder(Exe());
    decoder.SetTimeLimitMs(3600 * 1000);
    decoder.SetHelperArguments(FaultyHelperArguments(THelperFault::Hang));
    TAnswers answers(decoder);
    const quint64 outer = StartDecode(decoder, first);
    QVERIFY(decoder.Busy());
    const pid_t busy = decoder.HelperPid();
    // The user selects another picture while the first still decodes.
    decoder.SetHelperArguments(NormalHelper());
    const quint64 inner = StartDecode(decoder, second);
    // The busy helper is gone at once, reaped; a fresh one has the request.
    QVERIFY(ProcessGone(busy));
    QVERIFY(decoder.HelperPid() != busy);
    const TDecodedPicture d = answers.Await(inner);
    QCOMPARE(d.Status, TDecodeStatus::Decoded);
    QCOMPARE(d.Image.size(), QSize(300, 100));
    // The first never answers: only the second came.
    QCOMPARE(answers.Tickets, QList<quint64>{inner});
    QVERIFY(outer != inner);
    // And the helper left after all this decodes on.
    QCOMPARE(DecodePath(decoder, first).Image.size(), QSize(200, 100));
    QCOMPARE(decoder.HelperStarts(), 2);
}

void TestSandboxedDecoder::cancelKillsTheBusyHelper()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("p.png");
    QVERIFY(TwoHalves(200, 100).save(path));
    TSandboxedPictureDecoder decoder(Exe());
    decoder.SetTimeLimitMs(3600 * 1000);
    decoder.SetHelperArguments(FaultyHelperArguments(THelperFault::Hang));
    TAnswers answers(decoder);
    const quint64 ticket = StartDecode(decoder, path);
    const pid_t busy = decoder.HelperPid();
    // A ticket that is not the waiting one changes nothing.
    decoder.Cancel(ticket + 1);
    QVERIFY(decoder.Busy());
    decoder.Cancel(ticket);
    QVERIFY(!decoder.Busy());
    QVERIFY(ProcessGone(busy));
    QCOMPARE(decoder.HelperPid(), pid_t(-1));
    // Nothing comes for it, also not once the next picture has come.
    decoder.SetHelperArguments(NormalHelper());
    const TDecodedPicture next = DecodePath(decoder, path);
    QCOMPARE(next.Status, TDecodeStatus::Decoded);
    QVERIFY(!answers.Tickets.contains(ticket));
}

void TestSandboxedDecoder::previewShowsThePictureSelectedLast()
{
    QTemporaryDir dir;
    const QString first = dir.filePath("first.png");
    const QString second = dir.filePath("second.png");
    QVERIFY(TwoHalves(200, 100).save(first));
    QVERIFY(TwoHalves(300, 150).save(second));
    auto decoder = std::make_shared<TSandboxedPictureDecoder>(Exe());
    decoder->SetTimeLimitMs(3600 * 1000);
    decoder->SetHelperArguments(FaultyHelperArguments(THelperFault::Hang));
    TPictureView view;
    view.resize(400, 400);
    TRecordingDialogs dialogs;
    QStringList loaded;
    LoadImage(&view, first, dialogs, decoder, [&](double) { loaded << "first"; });
    QVERIFY(view.Loading());
    // The file is opened on a worker, then handed to the helper.
    QTRY_VERIFY(decoder->Busy());
    const pid_t busy = decoder->HelperPid();
    // The second selection arrives while the first picture decodes.
    decoder->SetHelperArguments(NormalHelper());
    LoadImage(&view, second, dialogs, decoder, [&](double) { loaded << "second"; });
    QVERIFY(ProcessGone(busy));
    QTRY_VERIFY_WITH_TIMEOUT(!view.Loading(), 60000);
    QCOMPARE(loaded, QStringList{"second"});
    QVERIFY(dialogs.Boxes.isEmpty());
    QCOMPARE(view.PictureSize(), QSize(300, 150));
    VerifyHalves(view.Picture());
    QCOMPARE(decoder->HelperStarts(), 2);
}

// The window goes while its picture decodes and the user quits: the event
// loop ends (no wait of the decoder holds the quit up) and the helper that
// decoded for the window is killed with it.
void TestSandboxedDecoder::viewClosedWhileDecodingLetsTheAppQuit()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("p.png");
    QVERIFY(TwoHalves(200, 100).save(path));
    auto decoder = std::make_shared<TSandboxedPictureDecoder>(Exe());
    decoder->SetTimeLimitMs(3600 * 1000);
    decoder->SetHelperArguments(FaultyHelperArguments(THelperFault::Hang));
    auto *view = new TPictureView;
    view->resize(400, 400);
    view->show();
    TRecordingDialogs dialogs;
    bool loaded = false;
    LoadImage(view, path, dialogs, decoder, [&](double) { loaded = true; });
    QTRY_VERIFY(decoder->Busy());
    const pid_t busy = decoder->HelperPid();
    QTimer::singleShot(0, qApp, [view] {
        view->close();
        delete view;
    });
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(!loaded);
    QVERIFY(!decoder->Busy());
    QVERIFY(ProcessGone(busy));
}
void TestSandboxedDecoder::craftedPicturesFailInTheHelper_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("truncated icon directory")
        << "a.ico" << QByteArray::fromHex("00000100ffff") + QByteArray::fromHex("100f00000100200000");
    QTest::newRow("JNG signature alone") << "a.png" << QByteArray("\x8bJNG\r\n\x1a\n", 8);
    QTest::newRow("SVG named png") << "a.png"
                                   << QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"90\" "
                                                 "height=\"90\"><rect width=\"90\" height=\"90\"/></svg>");
}

void TestSandboxedDecoder::craftedPicturesFailInTheHelper()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    WriteBytes(path, content);
    TSandboxedPictureDecoder decoder(Exe());
    const TDecodedPicture d = DecodePath(decoder, path);
    QCOMPARE(d.Status, TDecodeStatus::Unreadable);
    QVERIFY(d.Image.isNull());
    QCOMPARE(decoder.HelperStarts(), 1); // answered, not died
    QVERIFY(decoder.HelperPid() > 0);
}

void TestSandboxedDecoder::everyCorpusPicture()
{
    // What shows in this process shows through the helper, and what fails
    // here fails there: the filter leaves the decoders all they need.
    const QString root = QStringLiteral(NORVANE_CORPORA_DIR "/pictures");
    QFile manifest(root + "/MANIFEST.tsv");
    if (!manifest.open(QIODevice::ReadOnly))
        QSKIP("picture corpus not present");
    manifest.readLine();
    TSandboxedPictureDecoder decoder(Exe());
    int files = 0;
    while (!manifest.atEnd()) {
        const QList<QByteArray> fields = manifest.readLine().split('\t');
        if (fields.size() < 3)
            continue;
        const QString path = root + '/' + QString::fromUtf8(fields[0]);
        const TUniqueFd fd = OpenRegularReadOnly(path);
        QVERIFY2(fd, qPrintable(path));
        const QString suffix = QFileInfo(path).suffix();
        const TDecodedPicture here = DecodePicture(fd.Get(), suffix, QSize(300, 200));
        TAnswers answers(decoder);
        const TDecodedPicture there = answers.Await(decoder.Decode(fd.Get(), suffix, QSize(300, 200)));
        QVERIFY2(there.Status == here.Status, qPrintable(path));
        QCOMPARE(there.PictureSize, here.PictureSize);
        // Reduced to what the preview draws, where this process may not.
        QCOMPARE(there.Image.size(), AnswerImageSize(here.Image.size(), QSize(300, 200)));
        ++files;
    }
    QVERIFY(files > 200);
    QCOMPARE(decoder.HelperStarts(), 1);
}

void TestSandboxedDecoder::iconMaskAndLabWhiteShow_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("labBits"); // a L*a*b* TIFF of these bits instead of the content
    QTest::addColumn<int>("bottomAlpha");

    QTest::newRow("24-bit icon") << "a.ico" << TrueColourIcon(1, 24) << 0 << 255;
    QTest::newRow("24-bit cursor") << "a.cur" << TrueColourIcon(2, 24) << 0 << 255;
    QTest::newRow("16-bit icon, which only FreeImage reads") << "a.ico" << TrueColourIcon(1, 16) << 0 << 255;
    QTest::newRow("32-bit icon, alpha all zero") << "a.ico" << TrueColourIcon(1, 32) << 0 << 255;
    QTest::newRow("32-bit icon with alpha of its own")
        << "a.ico" << TrueColourIcon(1, 32, TIconAlpha::Half) << 0 << 128;
    QTest::newRow("L*a*b* TIFF, 8 bits") << "lab.tif" << QByteArray() << 8 << 0;
    QTest::newRow("L*a*b* TIFF, 16 bits") << "lab.tif" << QByteArray() << 16 << 0;
}

// The picture the preview holds, decoded by the helper: an icon's masked
// pixels transparent, a L*a*b* white white and its grey neutral.
void TestSandboxedDecoder::iconMaskAndLabWhiteShow()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(int, labBits);
    QFETCH(int, bottomAlpha);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    if (labBits)
        WriteLabTiff(path, labBits);
    else
        WriteBytes(path, content);
    auto decoder = std::make_shared<TSandboxedPictureDecoder>(Exe());
    TPictureView view;
    view.resize(400, 400);
    TRecordingDialogs dialogs;
    QVERIFY(LoadAndWait(view, path, dialogs, decoder));
    QVERIFY(dialogs.Boxes.isEmpty());
    QCOMPARE(decoder->HelperStarts(), 1);
    const QImage picture = view.Picture().convertToFormat(QImage::Format_ARGB32);
    if (labBits) {
        QCOMPARE(picture.size(), QSize(8, 4));
        const QColor white = picture.pixelColor(1, 1);
        const QColor grey = picture.pixelColor(6, 2);
        QVERIFY2(white.red() >= 254 && white.green() >= 254 && white.blue() >= 254, qPrintable(white.name()));
        // L* 50 is a fifth of white's light, sRGB 119.
        QVERIFY2(qAbs(grey.red() - 119) <= 2 && qAbs(grey.green() - 119) <= 2 && qAbs(grey.blue() - 119) <= 2,
                 qPrintable(grey.name()));
        return;
    }
    QCOMPARE(picture.size(), QSize(16, 16));
    for (const QPoint p : {QPoint(2, 2), QPoint(13, 5)})
        QCOMPARE(picture.pixelColor(p).alpha(), 0);
    const QColor left = picture.pixelColor(3, 12);
    const QColor right = picture.pixelColor(12, 12);
    QCOMPARE(left.alpha(), bottomAlpha);
    QCOMPARE(right.alpha(), bottomAlpha);
    QVERIFY2(left.red() > 200 && left.blue() < 50, qPrintable(left.name()));
    QVERIFY2(right.blue() > 200 && right.red() < 50, qPrintable(right.name()));
}

int main(int argc, char **argv)
{
    if (const int helper = RunTestPictureHelper(argc, argv); helper >= 0)
        return helper;
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    TestSandboxedDecoder tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_sandboxeddecoder.moc"
