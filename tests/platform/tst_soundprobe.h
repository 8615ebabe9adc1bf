#pragma once
// Test helpers around sound: WAVE files built byte by byte, and a probe into
// the PulseAudio server that lists this process's playback streams and records
// exactly one of them.

#include "common/testhelpers.h"
#include "readers/tst_wavefixture.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QTest>
#include <QtEndian>

#include <cmath>
#include <csignal>

namespace soundprobe
{

// The byte-level builders are shared with the WAVE reader's tests.
using wavefixture::Chunk;
using wavefixture::LE16;
using wavefixture::LE32;

inline QByteArray FmtBody(quint16 tag, quint16 channels, quint32 rate, quint16 blockAlign, quint16 bits)
{
    return LE16(tag) + LE16(channels) + LE32(rate) + LE32(rate * blockAlign) + LE16(blockAlign) + LE16(bits);
}

// WAVE_FORMAT_EXTENSIBLE with the sub-format GUID of the given tag.
inline QByteArray ExtensibleFmtBody(quint16 subTag, quint16 channels, quint32 rate, quint16 blockAlign, quint16 bits,
                                    bool validGuid = true)
{
    QByteArray guid = LE32(subTag) + QByteArray::fromHex("000010008000"
                                                         "00aa00389b71");
    if (!validGuid)
        guid[15] = char(0x72);
    return FmtBody(0xFFFE, channels, rate, blockAlign, bits) + LE16(22) + LE16(bits) + LE32(3) + guid;
}

inline QByteArray Riff(const QByteArray &chunks, const char *magic = "RIFF")
{
    return QByteArray(magic, 4) + LE32(quint32(chunks.size() + 4)) + "WAVE" + chunks;
}

// 16-bit mono samples of a sine tone (amplitude 0..1; 0 gives silence).
inline QByteArray Tone16(int rate, int milliseconds, double amplitude, double frequency = 440)
{
    const int n = rate * milliseconds / 1000;
    QByteArray pcm;
    for (int i = 0; i < n; ++i)
        pcm += LE16(quint16(qint16(std::lround(32000 * amplitude * std::sin(2 * M_PI * frequency * i / rate)))));
    return pcm;
}

inline QByteArray ToneWave(int milliseconds, double amplitude)
{
    return Riff(Chunk("fmt ", FmtBody(1, 1, 22050, 2, 16)) + Chunk("data", Tone16(22050, milliseconds, amplitude)));
}

inline bool Pactl(const QStringList &args, QByteArray *output = nullptr);

// The tests' sound server: the one PULSE_SERVER names (scripts/services.sh
// starts it), and it answers.
inline bool ServerAvailable()
{
    static const bool available = !qEnvironmentVariableIsEmpty("PULSE_SERVER") && Pactl({QStringLiteral("info")});
    return available;
}

// The indexes of the playback streams that this process has open right now.
inline QList<int> OwnStreams()
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/pactl"), {QStringLiteral("list"), QStringLiteral("sink-inputs")});
    if (!p.waitForFinished(10000))
        return {};
    const QByteArray ownPid =
        "application.process.id = \"" + QByteArray::number(QCoreApplication::applicationPid()) + '"';
    QList<int> streams;
    int current = -1;
    for (const QByteArray &raw : p.readAllStandardOutput().split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith("Sink Input #"))
            current = line.mid(12).toInt();
        else if (line == ownPid && current >= 0)
            streams << current;
    }
    return streams;
}

// Waits for exactly one own stream and returns its index, or -1.
inline int WaitForOwnStream(int timeoutMs = 5000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        const QList<int> streams = OwnStreams();
        if (streams.size() == 1)
            return streams.first();
        QTest::qWait(20);
    }
    return -1;
}

inline bool Pactl(const QStringList &args, QByteArray *output)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/pactl"), args);
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return false;
    if (output)
        *output = p.readAllStandardOutput().trimmed();
    return true;
}

// A null sink of this process alone: streams moved into it can be recorded
// without hearing what other processes play at the same time. While it
// exists, it is this process's default sink (PULSE_SINK, read when a sound
// service connects): a stream moved from another sink would start with a
// gap of silence as long as that sink's latency.
class TProbeSink
{
public:
    TProbeSink() : Name(QStringLiteral("norvane_probe_%1").arg(QCoreApplication::applicationPid()))
    {
        QByteArray id;
        if (Pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                   QStringLiteral("sink_name=") + Name},
                  &id)) {
            FModule = id.toInt();
            qputenv("PULSE_SINK", Name.toUtf8());
        }
    }
    ~TProbeSink()
    {
        if (FModule >= 0) {
            qunsetenv("PULSE_SINK");
            Pactl({QStringLiteral("unload-module"), QString::number(FModule)});
        }
    }
    bool IsValid() const { return FModule >= 0; }
    bool Move(int stream) const { return Pactl({QStringLiteral("move-sink-input"), QString::number(stream), Name}); }
    const QString Name;

private:
    int FModule = -1;
};

// Records a sink's monitor as 16-bit mono at 22050 Hz. The recording may take
// a while to start delivering, so callers wait for samples, not for time; the
// event loop keeps running meanwhile, which is what feeds our own sounds.
class TSinkRecorder
{
public:
    explicit TSinkRecorder(const QString &sink)
    {
        FProc.start(QStringLiteral("/usr/bin/parec"),
                    {QStringLiteral("-d"), sink + QStringLiteral(".monitor"), QStringLiteral("--raw"),
                     QStringLiteral("--format=s16le"), QStringLiteral("--rate=22050"), QStringLiteral("--channels=1"),
                     QStringLiteral("--latency-msec=20")});
        FProc.waitForStarted(5000);
    }
    ~TSinkRecorder()
    {
        if (FProc.state() != QProcess::NotRunning) {
            ::kill(pid_t(FProc.processId()), SIGINT);
            if (!FProc.waitForFinished(3000))
                FProc.kill();
            FProc.waitForFinished(3000);
        }
    }
    qsizetype Samples() const { return FData.size() / 2; }
    // Waits until `count` more samples have arrived.
    bool Collect(qsizetype count, int timeoutMs = 15000)
    {
        const qsizetype wanted = Samples() + count;
        QDeadlineTimer deadline(timeoutMs);
        while (Samples() < wanted && !deadline.hasExpired()) {
            QTest::qWait(20);
            FData += FProc.readAllStandardOutput();
        }
        return Samples() >= wanted;
    }
    // Root mean square of the samples from `from` on, 0..1.
    double Rms(qsizetype from) const
    {
        const qsizetype n = Samples() - from;
        if (n <= 0)
            return -1;
        double sum = 0;
        for (qsizetype i = from; i < Samples(); ++i) {
            const double v = qFromLittleEndian<qint16>(FData.constData() + 2 * i) / 32768.0;
            sum += v * v;
        }
        return std::sqrt(sum / double(n));
    }

private:
    QProcess FProc;
    QByteArray FData;
};

} // namespace soundprobe
