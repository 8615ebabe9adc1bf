// LoadImage on a 6000 x 4000 photo into an 800 x 600 preview, up to the
// fitted picture painted, against djpeg decoding the same JPEG and Qt's own
// full-size decode of the same PNG, measured in the same run.
//
// Counters: x_djpeg is our time over djpeg's (JPEG), x_qt_full our time over
// Qt's full decode (PNG); below 1 means faster. Both sides are taken as their
// best round, which other work on the machine disturbs least.
//
// The same through the picture decoding helper: x_in_process is its time over
// the in-process load of the same run, x_djpeg_scaled over djpeg decoding at
// the scale the preview needs. Helper start (in namespaces of its own and,
// as on a system that refuses them, under its filter alone) and respawn, and
// the peak resident size of both processes over 100 large pictures, are
// reported as well.

#include "fakes/fakeservices.h"
#include "platform/nativepath.h"
#include "platform/fileio.h"
#include "readers/imageload.h"
#include "readers/picturehelper.h"
#include "readers/pictureview.h"
#include "readers/sandboxeddecoder.h"
#include "readers/testpicturehelper.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QImageReader>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <malloc.h>
#include <memory>
#include <stdexcept>
#include <unistd.h>

namespace
{

constexpr int cWidth = 6000;
constexpr int cHeight = 4000;
const QSize cPreview(800, 600);

// Smooth gradients with grain, so that the encoders work about as hard as
// on a photograph.
QImage PhotoLike()
{
    QImage image(cWidth, cHeight, QImage::Format_RGB32);
    QRandomGenerator rng(7);
    for (int y = 0; y < cHeight; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < cWidth; ++x) {
            const int grain = int(rng.bounded(24u)) - 12;
            const int r = qBound(0, x * 255 / cWidth + grain, 255);
            const int g = qBound(0, y * 255 / cHeight + grain, 255);
            const int b = qBound(0, ((x + y) / 40) % 256 + grain, 255);
            line[x] = qRgb(r, g, b);
        }
    }
    return image;
}

struct TSample {
    QTemporaryDir Dir;
    QString Jpeg;
    QString Png;
    QString TallBmp; // 253 bytes that declare 2554 x 18803 pixels
};

// A 24-bit BMP header for the size, followed by a few bytes of pixels.
QByteArray TallBmpBytes(qint32 w, qint32 h)
{
    QByteArray b(54, '\0');
    const auto le32 = [&b](int at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = char(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    le32(2, 253);
    le32(10, 54);
    le32(14, 40);
    le32(18, quint32(w));
    le32(22, quint32(h));
    b[26] = 1;
    b[28] = 24;
    return b + QByteArray(253 - 54, '\x5a');
}

TSample &Sample()
{
    static std::unique_ptr<TSample> sample = [] {
        auto s = std::make_unique<TSample>();
        const QImage photo = PhotoLike();
        s->Jpeg = s->Dir.filePath(QStringLiteral("photo.jpg"));
        s->Png = s->Dir.filePath(QStringLiteral("photo.png"));
        if (!photo.save(s->Jpeg, "JPEG", 90) || !photo.save(s->Png, "PNG"))
            throw std::runtime_error("cannot write the sample pictures");
        s->TallBmp = s->Dir.filePath(QStringLiteral("tall.bmp"));
        QFile tall(s->TallBmp);
        const QByteArray bytes = TallBmpBytes(2554, 18803);
        if (!tall.open(QIODevice::WriteOnly) || tall.write(bytes) != bytes.size())
            throw std::runtime_error("cannot write the sample pictures");
        return s;
    }();
    return *sample;
}

double SecondsOf(auto &&work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double BestOf(int rounds, auto &&work)
{
    double best = 1e9;
    for (int i = 0; i < rounds; ++i)
        best = std::min(best, SecondsOf(work));
    return best;
}

void Djpeg(const QString &path)
{
    QProcess djpeg;
    djpeg.start(QStringLiteral("/usr/bin/djpeg"), {QStringLiteral("-outfile"), QStringLiteral("/dev/null"), path});
    if (!djpeg.waitForFinished(60000) || djpeg.exitCode() != 0)
        throw std::runtime_error("djpeg failed");
}

QImage QtFullDecode(const QString &path)
{
    QImageReader reader(path);
    reader.setAllocationLimit(cMaxPictureMegabytes);
    QImage image = reader.read();
    if (image.isNull())
        throw std::runtime_error("Qt cannot read the sample");
    return image;
}

// LoadImage and the event loop until the picture is in, as the window runs it.
void LoadAndWait(TPictureView &view, const QString &path, IDialogs &dialogs,
                 std::shared_ptr<IPictureDecoder> decoder = {})
{
    QEventLoop loop;
    bool loaded = false;
    LoadImage(&view, path, dialogs, std::move(decoder), [&](double) {
        loaded = true;
        loop.quit();
    });
    if (!loaded)
        loop.exec();
}

// LoadImage into a preview-sized control and one paint of the result.
double LoadAndPaint(const QString &path, std::shared_ptr<IPictureDecoder> decoder = {})
{
    TPictureView view;
    view.resize(cPreview);
    TRecordingDialogs dialogs;
    return SecondsOf([&] {
        LoadAndWait(view, path, dialogs, decoder);
        if (!view.HasPicture())
            throw std::runtime_error("the sample did not show");
        benchmark::DoNotOptimize(view.grab());
    });
}

std::shared_ptr<TSandboxedPictureDecoder> NewSandbox()
{
    auto decoder = std::make_shared<TSandboxedPictureDecoder>(QCoreApplication::applicationFilePath());
    if (!decoder->StartHelper())
        throw std::runtime_error("cannot start the picture decoder");
    return decoder;
}

// djpeg at the smallest DCT scale that still covers the preview, as the
// preview's reduced decode picks it.
void DjpegScaled(const QString &path)
{
    int eighths = 1;
    while (eighths < 8 && (cWidth * eighths / 8 < cPreview.width() && cHeight * eighths / 8 < cPreview.height()))
        ++eighths;
    QProcess djpeg;
    djpeg.start(QStringLiteral("/usr/bin/djpeg"), {QStringLiteral("-scale"), QStringLiteral("%1/8").arg(eighths),
                                                   QStringLiteral("-outfile"), QStringLiteral("/dev/null"), path});
    if (!djpeg.waitForFinished(60000) || djpeg.exitCode() != 0)
        throw std::runtime_error("djpeg failed");
}

void BM_LoadImage_Jpeg6000x4000_Sandboxed(benchmark::State &state)
{
    const QString path = Sample().Jpeg;
    const auto decoder = NewSandbox();
    LoadAndPaint(path, decoder); // the helper is warm, as it is while browsing
    double ours = 1e9;
    for (auto _ : state)
        ours = std::min(ours, LoadAndPaint(path, decoder));
    state.counters["x_in_process"] = ours / BestOf(5, [&] { LoadAndPaint(path); });
    state.counters["x_djpeg_scaled"] = ours / BestOf(5, [&] { DjpegScaled(path); });
}

void BM_DjpegScaled_Jpeg6000x4000(benchmark::State &state)
{
    const QString path = Sample().Jpeg;
    for (auto _ : state)
        DjpegScaled(path);
}

// The helper process and any it started (it decodes itself, so none unless
// that changes).
QList<pid_t> HelperProcesses(pid_t helper)
{
    QList<pid_t> pids{helper};
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(helper));
    if (children.open(QIODevice::ReadOnly))
        for (const QByteArray &child : children.readAll().simplified().split(' '))
            if (child.toInt() > 0)
                pids << pid_t(child.toInt());
    return pids;
}

// A small picture of its own, so that whoever asks first does not pay for
// the large samples.
const QString &SmallPng()
{
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString p = dir.filePath(QStringLiteral("small.png"));
        QImage(64, 64, QImage::Format_RGB32).save(p);
        return p;
    }();
    return path;
}

TDecodedPicture DecodeSmall(TSandboxedPictureDecoder &decoder)
{
    const TUniqueFd fd = OpenRegularReadOnly(SmallPng());
    QEventLoop loop;
    TDecodedPicture d;
    quint64 ticket = 0;
    const QMetaObject::Connection answered =
        QObject::connect(&decoder, &IPictureDecoder::Decoded, [&](quint64 t, const TDecodedPicture &picture) {
            if (t != ticket)
                return;
            d = picture;
            loop.quit();
        });
    ticket = decoder.Decode(fd.Get(), QStringLiteral("png"), cPreview);
    loop.exec();
    QObject::disconnect(answered);
    if (d.Status != TDecodeStatus::Decoded)
        throw std::runtime_error("the helper did not decode");
    return d;
}

// From starting the helper to its first answer: what the first picture after
// launch waits at most. Argument 0: in namespaces of its own with an empty
// root, as normally; 1: where the system refuses user namespaces, under its
// filter alone. The difference is what the namespaces cost.
void BM_HelperStartToFirstPicture(benchmark::State &state)
{
    const bool withoutNamespaces = state.range(0) == 1;
    (void)SmallPng();
    for (auto _ : state) {
        auto decoder = std::make_unique<TSandboxedPictureDecoder>(QCoreApplication::applicationFilePath());
        if (withoutNamespaces)
            decoder->SetHelperIsolation(THelperIsolation::FilterOnly);
        benchmark::DoNotOptimize(DecodeSmall(*decoder));
        // Ending the helper is not part of its start, nor is the kernel's
        // tearing down of its namespaces, which goes on after it is reaped:
        // at the program's start there is no earlier helper.
        state.PauseTiming();
        const QList<pid_t> processes = HelperProcesses(decoder->HelperPid());
        decoder.reset();
        for (const pid_t pid : processes)
            while (::kill(pid, 0) == 0)
                ::usleep(1000);
        ::usleep(50000);
        state.ResumeTiming();
    }
}

// The picture after a helper was killed: a fresh one starts and answers.
void BM_HelperRespawnAfterKill(benchmark::State &state)
{
    TSandboxedPictureDecoder decoder(QCoreApplication::applicationFilePath());
    DecodeSmall(decoder);
    for (auto _ : state) {
        state.PauseTiming();
        ::kill(decoder.HelperPid(), SIGKILL);
        ::usleep(20000);
        state.ResumeTiming();
        benchmark::DoNotOptimize(DecodeSmall(decoder));
    }
}

// A figure of /proc/<pid>/status in KiB ("VmRSS", "VmHWM"); 0 when the
// process is gone.
qint64 StatusKiB(const QString &pid, const QByteArray &key)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(QByteArray(key + ':')))
            return line.mid(key.size() + 1).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

qint64 ResidentKiB()
{
    return StatusKiB(QStringLiteral("self"), "VmRSS");
}

// The peak resident size of a helper: the process started and any it started
// (none unless that changes).
qint64 HelperPeakKiB(pid_t helper)
{
    if (helper <= 0)
        return 0;
    qint64 peak = StatusKiB(QString::number(helper), "VmHWM");
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(helper));
    if (children.open(QIODevice::ReadOnly))
        for (const QByteArray &child : children.readAll().simplified().split(' '))
            if (!child.isEmpty())
                peak += StatusKiB(QString::fromLatin1(child), "VmHWM");
    return peak;
}

// Our peak from now on: the kernel's high-water mark starts again at the
// present size, after the heap has given back what it can.
void ResetPeak()
{
    ::malloc_trim(0);
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
        throw std::runtime_error("cannot reset the peak resident size");
}

// A TIFF of the photo, in strips, as a scanner writes it.
QString PhotoTiff()
{
    static const QString path = [] {
        const QString p = Sample().Dir.filePath(QStringLiteral("photo.tif"));
        if (!PhotoLike().save(p, "TIFF"))
            throw std::runtime_error("cannot write the sample pictures");
        return p;
    }();
    return path;
}

// 100 large pictures in a row through the helper, as while browsing a folder
// of photographs and scans: 24-megapixel JPEGs, the same as PNG and TIFF, and
// a BMP that claims 2554 x 18803. The peak resident size of this process
// (the explorer's side: the preview and the decoder's client) and of the
// helpers, which must stay under 150 MB together.
void BM_PeakResident100LargePictures(benchmark::State &state)
{
    QTemporaryDir dir;
    QStringList files{Sample().Png, PhotoTiff(), Sample().TallBmp};
    {
        const QImage photo = PhotoLike();
        for (int i = 0; i < 2; ++i) {
            files << dir.filePath(QStringLiteral("p%1.jpg").arg(i));
            if (!photo.mirrored(i & 1, i & 2).save(files.last(), "JPEG", 85))
                throw std::runtime_error("cannot write the sample pictures");
        }
    }
    const auto decoder = NewSandbox();
    TPictureView view;
    view.resize(cPreview);
    TRecordingDialogs dialogs;
    ResetPeak();
    qint64 helperPeak = 0;
    qint64 refused = 0;
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) {
            LoadAndWait(view, files[i % files.size()], dialogs, decoder);
            if (!view.HasPicture())
                ++refused;
            benchmark::DoNotOptimize(view.grab());
            // A helper may retire after its CPU budget: each one's peak counts.
            helperPeak = std::max(helperPeak, HelperPeakKiB(decoder->HelperPid()));
        }
    }
    const qint64 explorerPeak = StatusKiB(QStringLiteral("self"), "VmHWM");
    state.counters["explorer_peak_MB"] = double(explorerPeak) / 1024;
    state.counters["helper_peak_MB"] = double(helperPeak) / 1024;
    state.counters["total_peak_MB"] = double(explorerPeak + helperPeak) / 1024;
    state.counters["not_shown"] = double(refused);
}

// The explorer's resident size after 100 large pictures in a row, through the
// helper, against its size after the first. Each picture is a different file.
void BM_ResidentAfter100Pictures(benchmark::State &state)
{
    QTemporaryDir dir;
    const QImage photo = PhotoLike();
    QStringList files;
    for (int i = 0; i < 4; ++i) {
        files << dir.filePath(QStringLiteral("p%1.jpg").arg(i));
        if (!photo.mirrored(i & 1, i & 2).save(files.last(), "JPEG", 85))
            throw std::runtime_error("cannot write the sample pictures");
    }
    const auto decoder = NewSandbox();
    TPictureView view;
    view.resize(cPreview);
    TRecordingDialogs dialogs;
    qint64 first = 0;
    qint64 last = 0;
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) {
            LoadAndWait(view, files[i % files.size()], dialogs, decoder);
            benchmark::DoNotOptimize(view.grab());
            if (i == 0)
                first = ResidentKiB();
        }
        last = ResidentKiB();
    }
    state.counters["rss_first_MB"] = double(first) / 1024;
    state.counters["rss_after_100_MB"] = double(last) / 1024;
    state.counters["growth_MB"] = double(last - first) / 1024;
}

void BM_LoadImage_Jpeg6000x4000(benchmark::State &state)
{
    const QString path = Sample().Jpeg;
    double ours = 1e9;
    for (auto _ : state)
        ours = std::min(ours, LoadAndPaint(path));
    state.counters["x_djpeg"] = ours / BestOf(5, [&] { Djpeg(path); });
}

void BM_LoadImage_Png6000x4000(benchmark::State &state)
{
    const QString path = Sample().Png;
    double ours = 1e9;
    for (auto _ : state)
        ours = std::min(ours, LoadAndPaint(path));
    state.counters["x_qt_full"] = ours / BestOf(5, [&] { benchmark::DoNotOptimize(QtFullDecode(path)); });
}

void BM_Djpeg_Jpeg6000x4000(benchmark::State &state)
{
    const QString path = Sample().Jpeg;
    for (auto _ : state)
        Djpeg(path);
}

void BM_QtFullDecode_Jpeg6000x4000(benchmark::State &state)
{
    const QString path = Sample().Jpeg;
    for (auto _ : state)
        benchmark::DoNotOptimize(QtFullDecode(path));
}

void BM_QtFullDecode_Png6000x4000(benchmark::State &state)
{
    const QString path = Sample().Png;
    for (auto _ : state)
        benchmark::DoNotOptimize(QtFullDecode(path));
}

// Painting a fitted picture again: the scaled copy is kept, so this is a copy.
void BM_RepaintFittedPicture(benchmark::State &state)
{
    TPictureView view;
    view.resize(cPreview);
    view.SetProportional(true);
    view.SetPicture(PhotoLike());
    view.grab();
    for (auto _ : state)
        benchmark::DoNotOptimize(view.grab());
}

// One smooth reduction to the preview: what each new size costs.
void BM_ScaleToPreview(benchmark::State &state)
{
    const QImage photo = PhotoLike();
    for (auto _ : state)
        benchmark::DoNotOptimize(photo.scaled(QSize(800, 533), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

// A picture that needs a large reduction: on screen against its own decode.
void BM_LoadImage_TallBmp(benchmark::State &state)
{
    const QString path = Sample().TallBmp;
    for (auto _ : state)
        LoadAndPaint(path);
}

// Its own decode: the file read into a cleared picture of its full size,
// as the preview decodes it, without fitting or painting.
void BM_DecodeOnly_TallBmp(benchmark::State &state)
{
    const QString path = Sample().TallBmp;
    for (auto _ : state) {
        const int fd = OpenNativeReadOnly(path);
        QImage image;
        QSize size;
        if (!ReadPictureWithQt(fd, path, QSize(), image, size))
            throw std::runtime_error("cannot decode the tall picture");
        ::close(fd);
        benchmark::DoNotOptimize(image.constBits());
    }
}

} // namespace

BENCHMARK(BM_LoadImage_TallBmp)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeOnly_TallBmp)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadImage_Jpeg6000x4000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Djpeg_Jpeg6000x4000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QtFullDecode_Jpeg6000x4000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadImage_Png6000x4000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QtFullDecode_Png6000x4000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadImage_Jpeg6000x4000_Sandboxed)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_DjpegScaled_Jpeg6000x4000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HelperStartToFirstPicture)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HelperRespawnAfterKill)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ResidentAfter100Pictures)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_PeakResident100LargePictures)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_RepaintFittedPicture)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScaleToPreview)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    // This program is its own picture decoding helper, as the explorer is;
    // also the one of a system without user namespaces.
    if (const int helper = RunTestPictureHelper(argc, argv); helper >= 0)
        return helper;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
