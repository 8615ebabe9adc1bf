// Feeding the sound server: how fast a WAVE file's samples come out of the
// reader (16-bit and 24-bit as stored, 64-bit float narrowed) and how long
// the chunk walk takes on a file with thousands of chunks before its data.
//
// Counter "realtime": seconds of sound delivered per second of work; the
// server asks for a few kilobytes at a time, so anything far above 1 leaves
// the client library's thread idle.

#include "platform/fileio.h"
#include "platform/soundpulse.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <benchmark/benchmark.h>

#include <stdexcept>

namespace
{

QByteArray Le16(quint16 v)
{
    QByteArray b(2, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

QByteArray Le32(quint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

QByteArray Chunk(const char *id, const QByteArray &body)
{
    return QByteArray(id, 4) + Le32(quint32(body.size())) + body +
           (body.size() % 2 ? QByteArray(1, '\0') : QByteArray());
}

QByteArray Fmt(quint16 tag, quint16 channels, quint32 rate, quint16 bits)
{
    const quint16 align = quint16(channels * bits / 8);
    return Chunk("fmt ", Le16(tag) + Le16(channels) + Le32(rate) + Le32(rate * align) + Le16(align) + Le16(bits));
}

QString WriteWave(const QTemporaryDir &dir, const QString &name, const QByteArray &chunks)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write benchmark file");
    f.write("RIFF" + Le32(quint32(chunks.size() + 4)) + "WAVE" + chunks);
    return path;
}

void Feed(benchmark::State &state, quint16 tag, quint16 bits)
{
    QTemporaryDir dir;
    constexpr int seconds = 30;
    const quint32 rate = 44100;
    const QByteArray data(qsizetype(rate) * 2 * bits / 8 * seconds, '\x5a');
    const QString path = WriteWave(dir, QStringLiteral("feed.wav"), Fmt(tag, 2, rate, bits) + Chunk("data", data));
    QByteArray buffer(8192, '\0');
    qint64 delivered = 0;
    for (auto _ : state) {
        std::unique_ptr<TWavePcmReader> reader = TWavePcmReader::Open(path);
        qint64 n;
        while ((n = reader->Read(buffer.data(), buffer.size())) > 0)
            delivered += n;
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(delivered);
    state.counters["realtime"] =
        benchmark::Counter(double(seconds) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_FeedPcm16(benchmark::State &state)
{
    Feed(state, 1, 16);
}

void BM_FeedPcm24(benchmark::State &state)
{
    Feed(state, 1, 24);
}

void BM_FeedFloat64Narrowed(benchmark::State &state)
{
    Feed(state, 3, 64);
}

void BM_LayoutBehindManyChunks(benchmark::State &state)
{
    QTemporaryDir dir;
    QByteArray chunks = Fmt(1, 2, 44100, 16);
    for (int i = 0; i < 4000; ++i)
        chunks += Chunk("junk", QByteArray(i % 7, 'j'));
    chunks += Chunk("data", QByteArray(4096, '\0'));
    const QString path = WriteWave(dir, QStringLiteral("chunks.wav"), chunks);
    const TUniqueFd fd = OpenReadOnly(path);
    for (auto _ : state) {
        const std::optional<TWavePlayLayout> layout = ReadWavePlayLayout(fd.Get());
        benchmark::DoNotOptimize(layout);
    }
}

} // namespace

BENCHMARK(BM_FeedPcm16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FeedPcm24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FeedFloat64Narrowed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayoutBehindManyChunks)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
