#include "fakes/fakeservices.h"
#include "platform/fileio.h"
#include "platform/sandbox.h"
#include "readers/imageload.h"
#include "readers/picturehelper.h"
#include "readers/pictureview.h"
#include "readers/sandboxeddecoder.h"

#include <QApplication>
#include <QFile>
#include <QPainter>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>

// The helper is this test program itself, started with the helper's argument.
class TestSandboxedDecoder : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void helperRunsSandboxed();
    void decodesReducedAndStaysWarm();
    void failedHelperCostsOnePicture_data();
    void failedHelperCostsOnePicture();
    void killedMidDecode();
    void laterPictureCancelsTheWaitingOne();
    void eventsRunWhileDecoding();
    void previewShowsThePictureSelectedLast();
    void craftedPicturesFailInTheHelper_data();
    void craftedPicturesFailInTheHelper();
    void everyCorpusPicture();
};

namespace
{

QImage TwoHalves(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    p.fillRect(0, 0, w / 2, h, QColor(220, 20, 20));
    p.fillRect(w / 2, 0, w - w / 2, h, QColor(20, 20, 220));
    return image;
}

void WriteBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

TDecodedPicture DecodePath(TSandboxedPictureDecoder &decoder, const QString &path, QSize fitTo = QSize(800, 600))
{
    const TUniqueFd fd = OpenRegularReadOnly(path);
    if (!fd)
        return TDecodedPicture();
    return decoder.Decode(fd.Get(), QFileInfo(path).suffix(), fitTo);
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

} // namespace

void TestSandboxedDecoder::helperRunsSandboxed()
{
    TSandboxedPictureDecoder decoder(Exe());
    QVERIFY(decoder.StartHelper());
    const pid_t pid = decoder.HelperPid();
    QVERIFY(pid > 0);
    const auto commandLine = [pid] {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        return cmdline.open(QIODevice::ReadOnly) ? cmdline.readAll() : QByteArray();
    };
    QTRY_VERIFY_WITH_TIMEOUT(commandLine().contains(QByteArray("\0--picture-decoder\0", 19)), 10000);
    // The filter goes on once the decoders are loaded.
    QTRY_COMPARE_WITH_TIMEOUT(StatusLine(pid, "Seccomp"), QByteArray("2"), 30000);
    QCOMPARE(StatusLine(pid, "NoNewPrivs"), QByteArray("1"));
    QFile limits(QStringLiteral("/proc/%1/limits").arg(pid));
    QVERIFY(limits.open(QIODevice::ReadOnly));
    const QByteArray text = limits.readAll();
    if (cAddressSpaceLimited)
        QVERIFY2(text.contains("Max address space         2147483648"), text.constData());
    QVERIFY2(!text.contains("Max cpu time              unlimited"), text.constData());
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

void TestSandboxedDecoder::failedHelperCostsOnePicture_data()
{
    QTest::addColumn<int>("fault");
    QTest::newRow("crash") << int(THelperFault::Crash);
    QTest::newRow("hang past the limit") << int(THelperFault::Hang);
    QTest::newRow("short answer") << int(THelperFault::ShortAnswer);
    QTest::newRow("oversized answer") << int(THelperFault::OversizedAnswer);
    QTest::newRow("sizes larger than its pixels") << int(THelperFault::WrongSizes);
}

void TestSandboxedDecoder::failedHelperCostsOnePicture()
{
    QFETCH(int, fault);
    QTemporaryDir dir;
    const QString path = dir.filePath("p.png");
    QVERIFY(TwoHalves(200, 100).save(path));
    TSandboxedPictureDecoder decoder(Exe());
    decoder.SetTimeLimitMs(1500);
    decoder.SetTestFault(THelperFault(fault));
    const TDecodedPicture failed = DecodePath(decoder, path);
    QCOMPARE(failed.Status, TDecodeStatus::Unreadable);
    QVERIFY(failed.Image.isNull());
    QCOMPARE(decoder.HelperPid(), pid_t(-1)); // not asked again

    decoder.SetTestFault(THelperFault::None);
    const TDecodedPicture next = DecodePath(decoder, path);
    QCOMPARE(next.Status, TDecodeStatus::Decoded);
    VerifyHalves(next.Image);
    QCOMPARE(decoder.HelperStarts(), 2);
}

void TestSandboxedDecoder::killedMidDecode()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("p.png");
    QVERIFY(TwoHalves(200, 100).save(path));
    TSandboxedPictureDecoder decoder(Exe());
    decoder.SetTestFault(THelperFault::Hang); // decoding "forever"; the limit stays at 10 s
    QVERIFY(decoder.StartHelper());
    const pid_t pid = decoder.HelperPid();
    QTimer::singleShot(200, [pid] { ::kill(pid, SIGKILL); });
    QElapsedTimer clock;
    clock.start();
    const TDecodedPicture killed = DecodePath(decoder, path);
    QCOMPARE(killed.Status, TDecodeStatus::Unreadable);
    QVERIFY2(clock.elapsed() < 9000, "a dead helper is seen at once, not at the time limit");

    decoder.SetTestFault(THelperFault::None);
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
    decoder.SetTestFault(THelperFault::Hang);
    TDecodedPicture inner;
    // The user selects another picture while the first still decodes: it
    // runs inside the first one's wait, as a queued selection would.
    QTimer::singleShot(300, [&] {
        decoder.SetTestFault(THelperFault::None);
        inner = DecodePath(decoder, second);
    });
    const TDecodedPicture outer = DecodePath(decoder, first);
    QCOMPARE(outer.Status, TDecodeStatus::Cancelled);
    QVERIFY(outer.Image.isNull());
    QCOMPARE(inner.Status, TDecodeStatus::Decoded);
    QCOMPARE(inner.Image.size(), QSize(300, 100));
    // And the helper left after all this decodes on.
    QCOMPARE(DecodePath(decoder, first).Image.size(), QSize(200, 100));
}

void TestSandboxedDecoder::eventsRunWhileDecoding()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("p.png");
    QVERIFY(TwoHalves(200, 100).save(path));
    TSandboxedPictureDecoder decoder(Exe());
    decoder.SetTimeLimitMs(1000);
    decoder.SetTestFault(THelperFault::Hang);
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start(50);
    QCOMPARE(DecodePath(decoder, path).Status, TDecodeStatus::Unreadable);
    QVERIFY2(ticks >= 5, qPrintable(QString::number(ticks)));
}

void TestSandboxedDecoder::previewShowsThePictureSelectedLast()
{
    QTemporaryDir dir;
    const QString first = dir.filePath("first.png");
    const QString second = dir.filePath("second.png");
    QVERIFY(TwoHalves(200, 100).save(first));
    QVERIFY(TwoHalves(300, 150).save(second));
    auto decoder = std::make_shared<TSandboxedPictureDecoder>(Exe());
    decoder->SetTestFault(THelperFault::Hang);
    TPictureView view;
    view.resize(400, 400);
    TRecordingDialogs dialogs;
    // The second selection arrives while the first picture decodes, as the
    // preview's event processing lets it.
    QTimer::singleShot(300, [&] {
        decoder->SetTestFault(THelperFault::None);
        LoadImage(&view, second, dialogs, decoder);
    });
    LoadImage(&view, first, dialogs, decoder);
    QVERIFY(dialogs.Boxes.isEmpty());
    QCOMPARE(view.PictureSize(), QSize(300, 150));
    VerifyHalves(view.Picture());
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
        const TDecodedPicture there = decoder.Decode(fd.Get(), suffix, QSize(300, 200));
        QVERIFY2(there.Status == here.Status, qPrintable(path));
        QCOMPARE(there.PictureSize, here.PictureSize);
        QCOMPARE(there.Image.size(), here.Image.size());
        ++files;
    }
    QVERIFY(files > 200);
    QCOMPARE(decoder.HelperStarts(), 1);
}

int main(int argc, char **argv)
{
    if (IsPictureDecoderCommandLine(argc, argv))
        return RunPictureDecoderHelper(argc, argv);
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    TestSandboxedDecoder tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_sandboxeddecoder.moc"
