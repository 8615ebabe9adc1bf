// The WAVE preview: reading a long file (only its first 4 KiB of samples),
// reading a file made of many small chunks, and painting the panel, each
// against a floor measured in the same run.
//
// Counter "ratio": our time over the floor's; the label states the goal.

#include "fakes/fakeservices.h"
#include "platform/fileio.h"
#include "platform/nativepath.h"
#include "platform/soundpulse.h"
#include "readers/wavedraw.h"
#include "readers/wavefile.h"
#include "readers/waveoverviewstrip.h"
#include "readers/wavepanel.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QtEndian>

#include "benchmain.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <cmath>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace
{

using TClock = std::chrono::steady_clock;

QByteArray LE32(quint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

QByteArray Chunk(const char *id, const QByteArray &payload)
{
    return QByteArray(id, 4) + LE32(quint32(payload.size())) + payload;
}

QByteArray Fmt16Stereo()
{
    QByteArray p(16, '\0');
    qToLittleEndian<quint16>(1, p.data());
    qToLittleEndian<quint16>(2, p.data() + 2);
    qToLittleEndian<quint32>(44100, p.data() + 4);
    qToLittleEndian<quint32>(44100 * 4, p.data() + 8);
    qToLittleEndian<quint16>(4, p.data() + 12);
    qToLittleEndian<quint16>(16, p.data() + 14);
    return Chunk("fmt ", p);
}

QByteArray Sine16Stereo(int frames)
{
    QByteArray b(frames * 4, '\0');
    for (int i = 0; i < frames; ++i) {
        const auto s = qint16(20000 * std::sin(i * 0.05));
        qToLittleEndian<qint16>(s, b.data() + 4 * i);
        qToLittleEndian<qint16>(qint16(-s), b.data() + 4 * i + 2);
    }
    return b;
}

QByteArray Wave(const QByteArray &chunks)
{
    return "RIFF" + LE32(quint32(4 + chunks.size())) + "WAVE" + chunks;
}

QByteArray FmtFloatStereo()
{
    QByteArray p(16, '\0');
    qToLittleEndian<quint16>(3, p.data());
    qToLittleEndian<quint16>(2, p.data() + 2);
    qToLittleEndian<quint32>(48000, p.data() + 4);
    qToLittleEndian<quint32>(48000 * 8, p.data() + 8);
    qToLittleEndian<quint16>(8, p.data() + 12);
    qToLittleEndian<quint16>(32, p.data() + 14);
    return Chunk("fmt ", p);
}

struct TFiles {
    QTemporaryDir Dir;
    QString Long;   // 32 MiB of samples
    QString Chunky; // 50,000 chunks of 8 bytes, then the samples
    QString Short;
    QString Tiny2M;   // 2 million chunks of 2 bytes, then the samples
    qint64 Tiny2MHeaders = 0; // bytes up to the first sample
    QString Float1GiB; // 1 GiB of 32-bit float stereo samples

    TFiles()
    {
        Long = Write("long.wav", Wave(Fmt16Stereo() + Chunk("data", Sine16Stereo(8 << 20))));
        QByteArray many;
        many.reserve(50000 * 16);
        for (int i = 0; i < 50000; ++i)
            many += Chunk("JUNK", QByteArray("abcdefgh"));
        Chunky = Write("chunky.wav", Wave(Fmt16Stereo() + many + Chunk("data", Sine16Stereo(4096))));
        Short = Write("short.wav", Wave(Fmt16Stereo() + Chunk("data", Sine16Stereo(4096))));
        QByteArray tiny;
        tiny.reserve(2000000 * 10);
        for (int i = 0; i < 2000000; ++i)
            tiny += Chunk("tiny", QByteArray("ab"));
        const QByteArray head = Fmt16Stereo() + tiny;
        Tiny2MHeaders = 12 + head.size() + 8;
        Tiny2M = Write("tiny2m.wav", Wave(head + Chunk("data", Sine16Stereo(4096))));
        // A gigabyte of samples: the header and the first samples are real,
        // the rest a hole, which the reader never touches.
        Float1GiB = Write("float1g.wav", "RIFF" + LE32(0xFFFFFFF0u) + "WAVE" + FmtFloatStereo() + "data" +
                                             LE32(quint32(1) << 30) + QByteArray(8192, '\x3e'));
        QFile f(Float1GiB);
        if (!f.resize(12 + 24 + 8 + (qint64(1) << 30)))
            throw std::runtime_error("cannot make the 1 GiB file");
    }
    QString Write(const char *name, const QByteArray &bytes)
    {
        const QString path = Dir.filePath(QLatin1String(name));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            throw std::runtime_error("cannot write benchmark file");
        return path;
    }
};

TFiles &Files()
{
    static TFiles files;
    return files;
}

// The least any reader must do: open, read, close.
void BareRead(const QString &path, qint64 bytes)
{
    static QByteArray buffer;
    buffer.resize(bytes);
    const int fd = OpenNativeReadOnly(path);
    qint64 done = 0;
    while (done < bytes) {
        const ssize_t n = ::read(fd, buffer.data() + done, size_t(bytes - done));
        if (n <= 0)
            break;
        done += n;
    }
    ::close(fd);
    benchmark::DoNotOptimize(buffer.data());
}

double Seconds(TClock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

void Read(benchmark::State &state, const QString &path, qint64 floorBytes, const char *goal)
{
    TRecordingDialogs dialogs;
    RWave w;
    w.Dialogs = &dialogs;
    InitWaveFile(w);
    w.FullFileName = path;
    double ours = 0, floor = 0;
    for (auto _ : state) {
        const auto t0 = TClock::now();
        benchmark::DoNotOptimize(ReadWaveFile(w));
        const auto t1 = TClock::now();
        BareRead(path, floorBytes);
        const auto t2 = TClock::now();
        ours += Seconds(t1 - t0);
        floor += Seconds(t2 - t1);
        state.SetIterationTime(Seconds(t1 - t0));
    }
    if (!dialogs.Boxes.isEmpty())
        state.SkipWithError("the reader complained");
    state.counters["ratio"] = ours / floor;
    state.SetLabel(goal);
}

void BM_ReadWave_Long32MiB(benchmark::State &state)
{
    Read(state, Files().Long, 4096 + 44, "<= 3 x open + read 4 KiB + close");
}
BENCHMARK(BM_ReadWave_Long32MiB)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_ReadWave_50000Chunks(benchmark::State &state)
{
    const qint64 size = QFile(Files().Chunky).size();
    Read(state, Files().Chunky, size, "<= 100 x one plain read of the file");
    state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_ReadWave_50000Chunks)->UseManualTime()->Unit(benchmark::kMillisecond);

// 20 MB of 2-byte chunks: the walk against one plain read of the header
// bytes and the first screen of samples (4 KiB).
void BM_ReadWave_2MillionChunks(benchmark::State &state)
{
    Read(state, Files().Tiny2M, Files().Tiny2MHeaders + 4096, "<= 3 x one plain read of the headers + 4 KiB");
    state.SetBytesProcessed(state.iterations() * QFile(Files().Tiny2M).size());
}
BENCHMARK(BM_ReadWave_2MillionChunks)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ReadWave_Float1GiB(benchmark::State &state)
{
    Read(state, Files().Float1GiB, 44 + 4096, "<= 3 x open + read the header + 4 KiB + close");
}
BENCHMARK(BM_ReadWave_Float1GiB)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Painting the widest panel a screen gives, against filling an image of the
// same size (the background alone).
void BM_PaintWave_16BitStereo1920x600(benchmark::State &state)
{
    TFakeServices fakes;
    TWavePanel panel(fakes.Services(), nullptr);
    panel.resize(1920, 600);
    panel.SetFileName(Files().Short);
    QImage target(1920, 600, QImage::Format_ARGB32_Premultiplied);
    double ours = 0, floor = 0;
    for (auto _ : state) {
        const auto t0 = TClock::now();
        panel.render(&target);
        const auto t1 = TClock::now();
        target.fill(Qt::white);
        const auto t2 = TClock::now();
        ours += Seconds(t1 - t0);
        floor += Seconds(t2 - t1);
        state.SetIterationTime(Seconds(t1 - t0));
    }
    state.counters["ratio"] = ours / floor;
    state.SetLabel("<= 10 x filling the area; well under a 16 ms frame");
}
BENCHMARK(BM_PaintWave_16BitStereo1920x600)->UseManualTime()->Unit(benchmark::kMillisecond);

// One hour of 48 kHz 16-bit stereo (about 660 MiB), in the page cache.
struct THourFile {
    QTemporaryDir Dir;
    QString Path;
    qint64 Bytes = 0;
    THourFile()
    {
        const qint64 frames = qint64(48000) * 3600;
        const qint64 data = frames * 4;
        Path = Dir.filePath(QStringLiteral("hour.wav"));
        QFile f(Path);
        if (!f.open(QIODevice::WriteOnly))
            throw std::runtime_error("cannot write the hour file");
        QByteArray fmt(16, '\0');
        qToLittleEndian<quint16>(1, fmt.data());
        qToLittleEndian<quint16>(2, fmt.data() + 2);
        qToLittleEndian<quint32>(48000, fmt.data() + 4);
        qToLittleEndian<quint32>(48000 * 4, fmt.data() + 8);
        qToLittleEndian<quint16>(4, fmt.data() + 12);
        qToLittleEndian<quint16>(16, fmt.data() + 14);
        f.write("RIFF" + LE32(quint32(4 + 24 + 8 + data)) + "WAVE" + Chunk("fmt ", fmt) + "data" + LE32(quint32(data)));
        // A tone whose loudness drifts over the hour, a MiB at a time.
        QByteArray block(1 << 20, '\0');
        for (qint64 done = 0, n = 0; done < data; done += block.size(), ++n) {
            const double level = 0.2 + 0.6 * std::fabs(std::sin(n * 0.01));
            for (int i = 0; i < block.size() / 4; ++i) {
                const auto v = qint16(32767 * level * std::sin((n * block.size() / 4 + i) * 0.03));
                qToLittleEndian<qint16>(v, block.data() + 4 * i);
                qToLittleEndian<qint16>(qint16(v / 2), block.data() + 4 * i + 2);
            }
            f.write(block.constData(), std::min<qint64>(block.size(), data - done));
        }
        f.close();
        Bytes = QFile(Path).size();
    }
};

THourFile &Hour()
{
    static THourFile hour;
    return hour;
}

double ThreadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// The worker alone, with nothing else in the process, against cat.
void BM_OverviewJob_OneHour48kStereo(benchmark::State &state);

// What `cat file > /dev/null` does: read the whole file in 128 KiB pieces.
double CatSeconds(const QString &path)
{
    static QByteArray buffer(128 * 1024, '\0');
    const auto t0 = TClock::now();
    const int fd = OpenNativeReadOnly(path);
    while (::read(fd, buffer.data(), size_t(buffer.size())) > 0)
        benchmark::DoNotOptimize(buffer.data());
    ::close(fd);
    return Seconds(TClock::now() - t0);
}

// The overview of the hour: the first coarse drawing, the whole of it against
// one plain read of the file, and the longest the event loop is kept busy
// (the loop polls without waiting, so each turn is the UI thread's own work).
void BM_Overview_OneHour48kStereo(benchmark::State &state)
{
    THourFile &hour = Hour();
    TFakeServices fakes;
    TWaveformPanel panel(fakes.Services(), nullptr);
    panel.resize(1200, 400);
    panel.show();
    // Fonts, the first paint and the page cache warmed up once, untimed.
    panel.LoadFile(hour.Path);
    while (!panel.Overview->Complete() || !panel.Overview->LoudnessComplete())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    double first = 0, complete = 0, floor = 0, stall = 0, stallCpu = 0, load = 0, loudness = 0;
    int runs = 0;
    for (auto _ : state) {
        panel.LoadFile(QString());
        QCoreApplication::processEvents();
        floor += CatSeconds(hour.Path);
        const auto t0 = TClock::now();
        panel.LoadFile(hour.Path);
        const auto loaded = TClock::now();
        load = std::max(load, Seconds(loaded - t0));
        double firstAt = -1;
        while (!panel.Overview->Complete()) {
            const auto a = TClock::now();
            const double cpuA = ThreadCpuSeconds();
            QCoreApplication::processEvents();
            const double cpu = ThreadCpuSeconds() - cpuA;
            const auto b = TClock::now();
            stall = std::max(stall, Seconds(b - a));
            stallCpu = std::max(stallCpu, cpu);
            if (firstAt < 0 && !panel.Overview->Overview().IsNull())
                firstAt = Seconds(b - t0);
            ::usleep(2000); // an idle event loop waits; it does not spin
        }
        const double all = Seconds(TClock::now() - t0);
        first += firstAt < 0 ? all : firstAt;
        complete += all;
        ++runs;
        state.SetIterationTime(all);
        // The loudness trails the overview; untimed for the iteration.
        while (!panel.Overview->LoudnessComplete()) {
            QCoreApplication::processEvents();
            ::usleep(2000);
        }
        loudness += Seconds(TClock::now() - t0);
    }
    if (panel.Overview->Overview().Frames() != qint64(48000) * 3600)
        state.SkipWithError("the overview missed frames");
    state.counters["first_coarse_ms"] = 1000 * first / runs;
    state.counters["complete_ms"] = 1000 * complete / runs;
    state.counters["loudness_ms"] = 1000 * loudness / runs;
    state.counters["cat_ms"] = 1000 * floor / runs;
    state.counters["ratio"] = complete / floor;
    state.counters["ui_stall_ms"] = 1000 * stall;
    state.counters["ui_stall_cpu_ms"] = 1000 * stallCpu;
    state.counters["load_call_ms"] = 1000 * load;
    state.SetBytesProcessed(state.iterations() * hour.Bytes);
    state.SetLabel("first coarse <= 300 ms; complete <= 2 x cat; UI stall < 16 ms");
}
BENCHMARK(BM_Overview_OneHour48kStereo)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_OverviewJob_OneHour48kStereo(benchmark::State &state)
{
    THourFile &hour = Hour();
    TUniqueFd fd = OpenRegularReadOnly(hour.Path);
    const std::optional<TWavePlayLayout> layout = ReadWavePlayLayout(fd.Get());
    if (!layout) {
        state.SkipWithError("no layout");
        return;
    }
    double ours = 0, floor = 0;
    for (auto _ : state) {
        floor += CatSeconds(hour.Path);
        const auto t0 = TClock::now();
        TWaveOverviewJob job;
        job.Start(hour.Path, *layout, TWaveOverviewJob::TState());
        TWaveOverviewJob::TState got;
        while (!(job.Take(got) && got.Complete))
            ::usleep(1000);
        const double t = Seconds(TClock::now() - t0);
        ours += t;
        state.SetIterationTime(t);
    }
    state.counters["cat_ms"] = 1000 * floor / state.iterations();
    state.counters["ratio"] = ours / floor;
    state.SetLabel("<= 2 x cat");
}
BENCHMARK(BM_OverviewJob_OneHour48kStereo)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The loudness of the hour as the strip measures it: its worker trailing the
// overview's. The time until the loudness is complete against cat; the
// overview's own time in the same run as a counter.
void BM_Loudness_OneHour48kStereo(benchmark::State &state)
{
    THourFile &hour = Hour();
    TUniqueFd fd = OpenRegularReadOnly(hour.Path);
    const std::optional<TWavePlayLayout> layout = ReadWavePlayLayout(fd.Get());
    if (!layout) {
        state.SkipWithError("no layout");
        return;
    }
    double ours = 0, overview = 0, floor = 0;
    TLoudnessFigures figures;
    for (auto _ : state) {
        floor += CatSeconds(hour.Path);
        const auto t0 = TClock::now();
        TWaveLoudnessJob loudness;
        TWaveOverviewJob job;
        job.SetOnRead([&loudness](qint64 dataBytes) { loudness.Allow(dataBytes); });
        loudness.Start(hour.Path, *layout, TWaveLoudnessJob::TState(), 0);
        job.Start(hour.Path, *layout, TWaveOverviewJob::TState());
        TWaveOverviewJob::TState got;
        TWaveLoudnessJob::TState measured;
        bool drawn = false;
        while (!(measured.Complete)) {
            if (!drawn && job.Take(got) && got.Complete) {
                drawn = true;
                overview += Seconds(TClock::now() - t0);
            }
            loudness.Take(measured);
            ::usleep(1000);
        }
        const double t = Seconds(TClock::now() - t0);
        job.Cancel();
        ours += t;
        state.SetIterationTime(t);
        figures = measured.Meter.Figures();
    }
    if (figures.Frames != qint64(48000) * 3600)
        state.SkipWithError("the loudness missed frames");
    state.counters["cat_ms"] = 1000 * floor / state.iterations();
    state.counters["overview_ms"] = 1000 * overview / state.iterations();
    state.counters["ratio"] = ours / floor;
    state.SetLabel("loudness complete; no goal, reported against cat");
}
BENCHMARK(BM_Loudness_OneHour48kStereo)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

NORVANE_BENCHMARK_MAIN()
