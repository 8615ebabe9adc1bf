// Loudness against libebur128, the meter most tools are checked with: the
// same decoded samples go through our meter and through it, real files
// from the corpora and generated signals alike.

#include "fakes/testmain.h"
#include "formats/loudness.h"
#include "formats/waveoverview.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QtEndian>

#include <ebur128.h>

#include <array>
#include <cmath>
#include <memory>
#include <numeric>
#include <optional>

namespace
{

constexpr double cPi = 3.14159265358979323846;

class TBytesSource final : public IRiffSource
{
public:
    explicit TBytesSource(const QByteArray &bytes) : FBytes(bytes) {}
    const quint8 *PeekAt(qint64 pos, qint64 count) override
    {
        if (pos < 0 || count < 0 || pos > FBytes.size() - count)
            return nullptr;
        return reinterpret_cast<const quint8 *>(FBytes.constData()) + pos;
    }
    qint64 BufferedFrom(qint64 pos) const override { return FBytes.size() - pos; }

private:
    const QByteArray &FBytes;
};

// A sound as the overview's worker has it: its layout and its decoded samples.
struct TDecoded {
    TWavePlayLayout Layout;
    QByteArray Samples; // of Layout.Codec.OutKind
    qint64 Frames = 0;
};

std::optional<TDecoded> DecodeFile(const QByteArray &file)
{
    TBytesSource source(file);
    const std::optional<TWavePlayLayout> layout = WavePlayLayout(source, file.size());
    if (!layout)
        return std::nullopt;
    TDecoded d;
    d.Layout = *layout;
    const TWaveCodec &codec = layout->Codec;
    d.Samples.resize(codec.FramesIn(layout->DataLength) * codec.OutFrameBytes());
    d.Frames = WaveDecode(codec, reinterpret_cast<const quint8 *>(file.constData()) + layout->DataOffset,
                          layout->DataLength, reinterpret_cast<quint8 *>(d.Samples.data()), true);
    return d;
}

// The samples as libebur128 takes them: interleaved doubles, full scale 1.0.
std::vector<double> AsDoubles(const TDecoded &d)
{
    const TWaveCodec &codec = d.Layout.Codec;
    const auto *p = reinterpret_cast<const quint8 *>(d.Samples.constData());
    const qint64 samples = d.Frames * codec.Channels;
    std::vector<double> out(static_cast<size_t>(samples));
    for (qint64 i = 0; i < samples; ++i) {
        switch (codec.OutKind) {
        case TWaveSampleKind::UInt8:
            out[size_t(i)] = (p[i] - 128) / 128.0;
            break;
        case TWaveSampleKind::Int16:
            out[size_t(i)] = qFromLittleEndian<qint16>(p + 2 * i) / 32768.0;
            break;
        case TWaveSampleKind::Int24:
            out[size_t(i)] =
                (qint32(quint32(p[3 * i]) << 8 | quint32(p[3 * i + 1]) << 16 | quint32(p[3 * i + 2]) << 24) >> 8) /
                8388608.0;
            break;
        case TWaveSampleKind::Int32:
            out[size_t(i)] = qFromLittleEndian<qint32>(p + 4 * i) / 2147483648.0;
            break;
        default: {
            const float v = qFromLittleEndian<float>(p + 4 * i);
            out[size_t(i)] = std::isfinite(v) ? v : 0.0;
        }
        }
    }
    return out;
}

struct TReference {
    double Integrated = 0;
    double Range = 0;
    double TruePeakDb = 0;
};

TReference Reference(const TDecoded &d)
{
    const int channels = d.Layout.Codec.Channels;
    const auto destroy = [](ebur128_state *s) { ebur128_destroy(&s); };
    std::unique_ptr<ebur128_state, decltype(destroy)> st(
        ebur128_init(unsigned(channels), unsigned(d.Layout.Rate),
                     EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK),
        destroy);
    // The channels counted as ours are (ITU positions by weight).
    for (int c = 0; c < channels; ++c) {
        const double w = TLoudnessMeter::ChannelWeight(c, channels, d.Layout.ChannelMask);
        ebur128_set_channel(st.get(), unsigned(c),
                            w == 0  ? EBUR128_UNUSED
                            : w > 1 ? EBUR128_LEFT_SURROUND
                                    : EBUR128_LEFT);
    }
    const std::vector<double> samples = AsDoubles(d);
    ebur128_add_frames_double(st.get(), samples.data(), size_t(d.Frames));
    TReference r;
    ebur128_loudness_global(st.get(), &r.Integrated);
    ebur128_loudness_range(st.get(), &r.Range);
    double peak = 0;
    for (int c = 0; c < channels; ++c) {
        double p = 0;
        ebur128_true_peak(st.get(), unsigned(c), &p);
        peak = std::max(peak, p);
    }
    r.TruePeakDb = peak > 0 ? 20 * std::log10(peak) : -HUGE_VAL;
    return r;
}

// Ours, through the meter as its worker fills it, in blocks of the size the
// worker reads.
TLoudnessFigures Ours(const TDecoded &d, qint64 block = 32768)
{
    const TWaveCodec &codec = d.Layout.Codec;
    TLoudnessMeter meter(d.Layout.Rate, codec.Channels, d.Layout.ChannelMask);
    const auto *p = reinterpret_cast<const quint8 *>(d.Samples.constData());
    for (qint64 at = 0; at < d.Frames; at += block)
        meter.Add(p + at * codec.OutFrameBytes(), std::min(block, d.Frames - at), codec.OutKind);
    return meter.Figures();
}

// Both figures within tol, or both the same infinity (nothing to measure).
bool Close(double a, double b, double tol)
{
    return (std::isinf(a) && a == b) || std::fabs(a - b) <= tol;
}

double Db(double linear)
{
    return linear > 0 ? 20 * std::log10(linear) : -HUGE_VAL;
}

QByteArray LE16(quint16 v)
{
    QByteArray b(2, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

QByteArray LE32(quint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

// A WAVE file of 32-bit float samples (interleaved).
QByteArray FloatWave(int channels, int rate, const std::vector<float> &samples)
{
    QByteArray fmt = LE16(3) + LE16(quint16(channels)) + LE32(quint32(rate)) + LE32(quint32(rate * 4 * channels)) +
                     LE16(quint16(4 * channels)) + LE16(32);
    QByteArray data(qsizetype(samples.size() * 4), '\0');
    for (size_t i = 0; i < samples.size(); ++i)
        qToLittleEndian(samples[i], data.data() + 4 * i);
    const QByteArray chunks = "fmt " + LE32(quint32(fmt.size())) + fmt + "data" + LE32(quint32(data.size())) + data;
    return "RIFF" + LE32(quint32(4 + chunks.size())) + "WAVE" + chunks;
}

// The same signal on every channel: f(frame) as a fraction of full scale.
template <typename F> std::vector<float> Signal(int channels, qint64 frames, F f)
{
    std::vector<float> s(size_t(frames * channels));
    for (qint64 i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            s[size_t(i * channels + c)] = float(f(i, c));
    return s;
}

} // namespace

class TestLoudness : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void kWeightingAt48k();
    void generatedAgainstReference_data();
    void generatedAgainstReference();
    void corpusAgainstReference_data();
    void corpusAgainstReference();
    void sineAtMinus20ReadsMinus20_data();
    void sineAtMinus20ReadsMinus20();
    void silenceAndOffset();
    void shortAndSilentTexts_data();
    void shortAndSilentTexts();
    void piecesAndRunsCountAlike();
};

void TestLoudness::kWeightingAt48k()
{
    // The coefficients published for 48 kHz, which ours are made to meet.
    const std::array<double, 10> k = TLoudnessMeter::KWeighting(48000);
    const double published[10] = {
        1.53512485958697,  -2.69169618940638, 1.19839281085285, -1.69065929318241, 0.73248077421585, 1.0, -2.0, 1.0,
        -1.99004745483398, 0.99007225036621};
    for (int i = 0; i < 10; ++i)
        QVERIFY2(std::fabs(k[size_t(i)] - published[i]) < 1e-8, qPrintable(QString::number(i)));
    // At another rate the shelf stays where it is in hertz: the filters differ.
    QVERIFY(std::fabs(TLoudnessMeter::KWeighting(44100)[0] - published[0]) > 1e-3);
}

void TestLoudness::generatedAgainstReference_data()
{
    QTest::addColumn<QByteArray>("file");
    // Noise through an 8-tap moving average: what is left near half the
    // rate, where interpolators differ most, is faint, as in recordings.
    auto noise = [rng = QRandomGenerator(1770), taps = std::array<double, 8>{}, at = 0](double level) mutable {
        taps[size_t(at++ % 8)] = 2 * rng.generateDouble() - 1;
        return level * 0.35 * std::accumulate(taps.begin(), taps.end(), 0.0);
    };
    for (const int rate : {48000, 44100, 32000, 22050, 96000, 11025}) {
        const qint64 frames = qint64(rate) * 12;
        // Noise that gets louder by steps, with quiet stretches below both
        // gates: integrated loudness, gating and the range all show.
        const auto steps = [&](qint64 i, int) mutable {
            const double second = double(i) / rate;
            const double level = second < 2 ? 0.0003 : second < 4 ? 0.05 : second < 8 ? 0.3 : second < 9 ? 0.001 : 0.6;
            return noise(level);
        };
        QTest::newRow(qPrintable(QStringLiteral("stepped noise, stereo, %1 Hz").arg(rate)))
            << FloatWave(2, rate, Signal(2, frames, steps));
        // A sine at a quarter of the rate sampled off its crests: the true
        // peak is 3 dB above every sample.
        const auto quarter = [&](qint64 i, int) { return 0.5 * std::sin(cPi / 2 * double(i) + cPi / 4); };
        QTest::newRow(qPrintable(QStringLiteral("sine at rate/4 between samples, mono, %1 Hz").arg(rate)))
            << FloatWave(1, rate, Signal(1, frames / 3, quarter));
    }
    // Channels of their own: a louder left, a sweeping right, an LFE that
    // does not count and surrounds that count more.
    const auto sweep = [](qint64 i, int c) {
        const double t = double(i) / 48000;
        const double gain[6] = {0.4, 0.1 + 0.05 * t, 0.2, 0.9, 0.1, 0.15};
        return gain[c] * std::sin(2 * cPi * (200 + 300 * c + 40 * t) * t);
    };
    QTest::newRow("5.1 sweep, 48 kHz") << FloatWave(6, 48000, Signal(6, 48000 * 8, sweep));
    QTest::newRow("mono 440 Hz, 8 kHz") << FloatWave(
        1, 8000, Signal(1, 8000 * 5, [](qint64 i, int) { return 0.7 * std::sin(2 * cPi * 440 * double(i) / 8000); }));
}

void TestLoudness::generatedAgainstReference()
{
    QFETCH(QByteArray, file);
    const std::optional<TDecoded> d = DecodeFile(file);
    QVERIFY(d);
    const TReference ref = Reference(*d);
    const TLoudnessFigures ours = Ours(*d);
    QVERIFY(ours.Valid);
    const QString both = QStringLiteral("ours %1 LUFS, LRA %2, TP %3; reference %4, %5, %6")
                             .arg(ours.Integrated)
                             .arg(ours.Range)
                             .arg(Db(ours.TruePeak))
                             .arg(ref.Integrated)
                             .arg(ref.Range)
                             .arg(ref.TruePeakDb);
    QVERIFY2(Close(ours.Integrated, ref.Integrated, 0.1), qPrintable(both));
    QVERIFY2(Close(ours.Range, ref.Range, 0.1), qPrintable(both));
    QVERIFY2(Close(Db(ours.TruePeak), ref.TruePeakDb, 0.1), qPrintable(both));
}

void TestLoudness::corpusAgainstReference_data()
{
    QTest::addColumn<QString>("path");
    // Real recordings in every sample format the overview decodes, at
    // several rates; a few seconds long, so that the range means something.
    const QDir dir(QStringLiteral(NORVANE_CORPORA_DIR "/wav"));
    for (const char *name :
         {"monogame/rock_loop_stereo.wav", "monogame/rock_loop_mono.wav", "monogame/rock_loop_stereo_22hz.wav",
          "monogame/rock_loop_stereo_44hz_8bit.wav", "monogame/rock_loop_stereo_44hz_adpcm_ms.wav",
          "monogame/rock_loop_stereo_11hz.wav", "monogame/blast_mono.wav", "monogame/bark_mono_44hz_32bit.wav",
          "monogame/tone_stereo_44khz_float.wav", "go-audio/32bit.wav", "go-audio/flloop.wav", "go-audio/listinfo.wav",
          "hound/waveformatextensible-24bit-192kHz-mono.wav", "hound/pcmwaveformat-24bit-4byte-48kHz-stereo.wav"})
        QTest::newRow(name) << dir.filePath(QLatin1String(name));
}

void TestLoudness::corpusAgainstReference()
{
    QFETCH(QString, path);
    QFile f(path);
    QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(path));
    const std::optional<TDecoded> d = DecodeFile(f.readAll());
    QVERIFY(d);
    const TReference ref = Reference(*d);
    const TLoudnessFigures ours = Ours(*d);
    QVERIFY(ours.Valid);
    const QString both = QStringLiteral("%1 Hz, %2 ch: ours %3 LUFS, LRA %4 LU, TP %5 dBTP; reference %6, %7, %8")
                             .arg(d->Layout.Rate)
                             .arg(d->Layout.Channels)
                             .arg(ours.Integrated, 0, 'f', 3)
                             .arg(ours.Range, 0, 'f', 3)
                             .arg(Db(ours.TruePeak), 0, 'f', 3)
                             .arg(ref.Integrated, 0, 'f', 3)
                             .arg(ref.Range, 0, 'f', 3)
                             .arg(ref.TruePeakDb, 0, 'f', 3);
    qInfo("%s", qPrintable(both));
    QVERIFY2(Close(ours.Integrated, ref.Integrated, 0.1), qPrintable(both));
    QVERIFY2(Close(ours.Range, ref.Range, 0.1), qPrintable(both));
    // The reference interpolates with a windowed sinc of its own, we with
    // the four phases of the broadcast filter: on sound with much near half
    // the rate (a clipped square wave, 11 kHz recordings) they part by
    // slightly more than on the rest.
    QVERIFY2(Close(Db(ours.TruePeak), ref.TruePeakDb, 0.15), qPrintable(both));
}

void TestLoudness::sineAtMinus20ReadsMinus20_data()
{
    QTest::addColumn<int>("rate");
    QTest::newRow("48 kHz") << 48000;
    QTest::newRow("44.1 kHz") << 44100;
    QTest::newRow("96 kHz") << 96000;
}

void TestLoudness::sineAtMinus20ReadsMinus20()
{
    // A 997 Hz sine at −20 dBFS on both channels of a stereo file reads
    // −20 LUFS: the K-weighting is 0 dB near 1 kHz, and the two channels'
    // powers add up to what the −0.691 offset takes away.
    QFETCH(int, rate);
    const double amplitude = std::pow(10.0, -20.0 / 20);
    const std::optional<TDecoded> d =
        DecodeFile(FloatWave(2, rate, Signal(2, qint64(rate) * 10, [&](qint64 i, int) {
                                 return amplitude * std::sin(2 * cPi * 997 * double(i) / rate);
                             })));
    QVERIFY(d);
    const TLoudnessFigures f = Ours(*d);
    QVERIFY2(std::fabs(f.Integrated - -20.0) <= 0.1, qPrintable(QString::number(f.Integrated)));
    QVERIFY2(f.Range < 0.1, qPrintable(QString::number(f.Range)));
    QVERIFY2(std::fabs(Db(f.TruePeak) - -20.0) <= 0.1, qPrintable(QString::number(Db(f.TruePeak))));
    QCOMPARE(LoudnessSummary(f),
             QString(QChar(0x2212)) + "20.0 LUFS, LRA 0.0 LU, true peak " + QChar(0x2212) + "20.0 dBTP");
}

void TestLoudness::silenceAndOffset()
{
    // Half a second of silence, a second of tone riding on a DC offset of
    // +0.1 on the left and −0.02 on the right, 0.3 s of silence with a last
    // faint sample below the silence level.
    const int rate = 8000;
    const auto shape = [&](qint64 i, int c) -> double {
        if (i < rate / 2 || i >= rate * 3 / 2)
            return i == rate * 18 / 10 - 1 ? 0.0009 : 0.0;
        const double dc = c == 0 ? 0.1 : -0.02;
        return dc + 0.3 * std::sin(2 * cPi * 100 * double(i - rate / 2) / rate);
    };
    const std::optional<TDecoded> d = DecodeFile(FloatWave(2, rate, Signal(2, qint64(rate) * 18 / 10, shape)));
    QVERIFY(d);
    const TLoudnessFigures f = Ours(*d, 777);
    QCOMPARE(f.Frames, qint64(14400));
    QCOMPARE(f.LeadingSilence, qint64(4000));
    QCOMPARE(f.TrailingSilence, qint64(2400));
    QCOMPARE(f.DcOffset.size(), 2);
    // Whole periods of the tone add nothing; the offset spreads over 1.8 s.
    QVERIFY2(std::fabs(f.DcOffset[0] - 0.1 / 1.8) < 1e-4, qPrintable(QString::number(f.DcOffset[0])));
    QVERIFY2(std::fabs(f.DcOffset[1] - -0.02 / 1.8) < 1e-4, qPrintable(QString::number(f.DcOffset[1])));
    const QChar m(0x2212);
    QCOMPARE(LoudnessDetails(f, rate),
             "DC offset 5.56 / " + QString(m) + "1.11 %, silence 0.5 s at the start, 0.3 s at the end");
}

void TestLoudness::shortAndSilentTexts_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("details");
    const QString m(QChar(0x2212));
    const QString inf = m + QChar(0x221E);
    QTest::newRow("silence") << FloatWave(2, 48000, std::vector<float>(96000, 0.0f))
                             << inf + " LUFS, true peak " + inf + " dBTP"
                             << "DC offset 0.00 / 0.00 %, silent throughout";
    // Shorter than one gating block: no loudness, but a peak.
    QTest::newRow("300 ms tone")
        << FloatWave(1, 48000,
                     Signal(1, 14400, [](qint64 i, int) { return 0.5 * std::sin(2 * cPi * 1000 * double(i) / 48000); }))
        << inf + " LUFS, true peak " + m + "6.0 dBTP"
        << "DC offset 0.00 %, silence 0.0 s at the start, 0.0 s at the end";
    QTest::newRow("one frame") << FloatWave(1, 48000, {0.25f}) << inf + " LUFS, true peak " + m + "12.0 dBTP"
                               << "DC offset 25.00 %, silence 0.0 s at the start, 0.0 s at the end";
    // Far below the absolute gate.
    QTest::newRow("hiss at −90 dBFS")
        << FloatWave(
               1, 48000,
               Signal(1, 96000, [](qint64 i, int) { return 3e-5 * std::sin(2 * cPi * 1000 * double(i) / 48000); }))
        << inf + " LUFS, true peak " + m + "90.5 dBTP"
        << "DC offset 0.00 %, silent throughout";
    // A damaged float near the largest there is counts as 120 dB above full
    // scale: figures, not infinities.
    QTest::newRow("a float of 3e38") << FloatWave(1, 48000, {0.0f, 3e38f, 0.0f})
                                     << inf + " LUFS, true peak 120.0 dBTP"
                                     << "DC offset 33333333.33 %, silence 0.0 s at the start, 0.0 s at the end";
}

void TestLoudness::shortAndSilentTexts()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, summary);
    QFETCH(QString, details);
    const std::optional<TDecoded> d = DecodeFile(file);
    QVERIFY(d);
    const TLoudnessFigures f = Ours(*d);
    QCOMPARE(LoudnessSummary(f), summary);
    QCOMPARE(LoudnessDetails(f, d->Layout.Rate), details);
    QVERIFY(!LoudnessSummary(f).contains(QStringLiteral("nan"), Qt::CaseInsensitive));
}

void TestLoudness::piecesAndRunsCountAlike()
{
    // Fed in uneven pieces, or as runs of one frame (the holes of a sparse
    // file), the figures are those of the samples fed one block at a time.
    const int rate = 44100;
    std::vector<float> s = Signal(2, qint64(rate) * 9, [&](qint64 i, int c) {
        if (i > rate * 2 && i < rate * 6)
            return c == 0 ? 0.25 : -0.125; // a long run of one frame
        return 0.4 * std::sin(2 * cPi * (300 + 100 * c) * double(i) / rate);
    });
    const std::optional<TDecoded> d = DecodeFile(FloatWave(2, rate, s));
    QVERIFY(d);
    const TLoudnessFigures whole = Ours(*d, d->Frames);
    const TLoudnessFigures pieces = Ours(*d, 1237);
    TLoudnessMeter runs(rate, 2);
    const auto *p = reinterpret_cast<const quint8 *>(d->Samples.constData());
    const qint64 runStart = rate * 2 + 1, runEnd = rate * 6;
    runs.Add(p, runStart, TWaveSampleKind::Float32);
    runs.AddRepeated(p + 8 * runStart, runEnd - runStart, TWaveSampleKind::Float32);
    runs.Add(p + 8 * runEnd, d->Frames - runEnd, TWaveSampleKind::Float32);
    for (const TLoudnessFigures &f : {pieces, runs.Figures()}) {
        QCOMPARE(f.Frames, whole.Frames);
        QVERIFY(std::fabs(f.Integrated - whole.Integrated) < 1e-6);
        QVERIFY(std::fabs(f.Range - whole.Range) < 1e-6);
        QCOMPARE(f.TruePeak, whole.TruePeak);
        QCOMPARE(f.LeadingSilence, whole.LeadingSilence);
        QCOMPARE(f.TrailingSilence, whole.TrailingSilence);
        for (int c = 0; c < 2; ++c)
            QVERIFY(std::fabs(f.DcOffset[c] - whole.DcOffset[c]) < 1e-9);
    }
}

NORVANE_TEST_MAIN(TestLoudness)
#include "tst_loudness.moc"
