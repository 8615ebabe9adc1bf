#include "fakes/fakeservices.h"
#include "fakes/testmain.h"
#include "formats/waveoverview.h"
#include "readers/waveloudnessjob.h"
#include "readers/wavedraw.h"
#include "readers/waveoverviewstrip.h"
#include "readers/wavepanel.h"
#include "tst_wavefixture.h"

#include <QAccessible>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtEndian>

#include <cmath>
#include <limits>

using namespace wavefixture;

namespace
{

TWaveCodec CodecOf(const QByteArray &fmtPayload, bool bigEndian = false)
{
    const TWaveFormat f =
        DecodeWaveFormat(reinterpret_cast<const quint8 *>(fmtPayload.constData()), fmtPayload.size(), bigEndian);
    const std::optional<TWaveCodec> codec = WaveCodecFor(f, bigEndian);
    return codec ? *codec : TWaveCodec();
}

QList<qint16> Decode16(const TWaveCodec &codec, const QByteArray &data, bool tail = true)
{
    QByteArray out(codec.FramesIn(data.size()) * codec.OutFrameBytes(), '\0');
    const qint64 frames = WaveDecode(codec, reinterpret_cast<const quint8 *>(data.constData()), data.size(),
                                     reinterpret_cast<quint8 *>(out.data()), tail);
    QList<qint16> v;
    for (qint64 i = 0; i < frames * codec.Channels; ++i)
        v << qFromLittleEndian<qint16>(out.constData() + 2 * i);
    return v;
}

TWaveOverview OverviewOf(const TWaveCodec &codec, const QByteArray &data)
{
    const qint64 frames = codec.FramesIn(data.size());
    QByteArray out(frames * codec.OutFrameBytes(), '\0');
    const qint64 got = WaveDecode(codec, reinterpret_cast<const quint8 *>(data.constData()), data.size(),
                                  reinterpret_cast<quint8 *>(out.data()), true);
    TWaveOverview ov(codec, got);
    ov.Add(reinterpret_cast<const quint8 *>(out.constData()), got);
    return ov;
}

QByteArray Floats(const QList<float> &values)
{
    QByteArray b;
    for (float v : values) {
        QByteArray f(4, '\0');
        qToLittleEndian(v, f.data());
        b += f;
    }
    return b;
}

QByteArray Samples24(const QList<qint32> &values)
{
    QByteArray b;
    for (qint32 v : values)
        b += LE32(quint32(v)).left(3);
    return b;
}

// A WAVE header for `dataBytes` of samples of the given format payload.
QByteArray Header(const QByteArray &fmtPayload, qint64 dataBytes)
{
    const QByteArray fmt = Chunk("fmt ", fmtPayload);
    return "RIFF" + LE32(quint32(4 + fmt.size() + 8 + dataBytes)) + "WAVE" + fmt + "data" + LE32(quint32(dataBytes));
}

QByteArray Pcm16Fmt(quint16 channels, quint32 rate)
{
    return LE16(1) + LE16(channels) + LE32(rate) + LE32(rate * 2 * channels) + LE16(2 * channels) + LE16(16);
}

// The panel reads the file on a worker, then its overview fills in.
bool Settled(const TWaveformPanel &panel)
{
    return QTest::qWaitFor([&panel] { return !panel.Loading() && panel.Overview->Complete(); }, 60000);
}

// The loudness trails the overview: settled, and measured too.
bool Measured(const TWaveformPanel &panel)
{
    return Settled(panel) && QTest::qWaitFor([&panel] { return panel.Overview->LoudnessComplete(); }, 60000);
}

} // namespace

class TestWaveOverview : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void g711Tables_data();
    void g711Tables();
    void adpcmStepsByHand_data();
    void adpcmStepsByHand();
    void encodedSineDecodesAsEncoded_data();
    void encodedSineDecodesAsEncoded();
    void figures_data();
    void figures();
    void durationText_data();
    void durationText();
    void columnsShowWhereTheSoundIs();
    void binsMergeAsTheSoundGrows();
    void holesCountAsTheirValue();

    void stripFillsForEveryFormat_data();
    void stripFillsForEveryFormat();
    void stripIsNamedForScreenReaders();
    void loudnessIsShownAndNamed();
    void markersAreDrawnAndNamed();
    void overviewNavigates();
    void growingFileIsExtended();
    void rewrittenFileLoadsAgain();
    void reselectionCancels();
    void loudnessTrailsTheOverview();
    void hiddenPanelPausesTheWork();
    void rf64BeyondFourGiB();

private:
    QString Put(const QByteArray &bytes, const QString &name = QStringLiteral("t.wav"))
    {
        return WriteFile(FDir->filePath(name), bytes);
    }
    std::unique_ptr<QTemporaryDir> FDir;
    std::unique_ptr<TFakeServices> FFakes;
};

void TestWaveOverview::init()
{
    FDir = std::make_unique<QTemporaryDir>();
    QVERIFY(FDir->isValid());
    FFakes = std::make_unique<TFakeServices>();
}

void TestWaveOverview::g711Tables_data()
{
    QTest::addColumn<int>("tag");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("linear");
    // Values of the G.711 decoding tables (16-bit scale).
    QTest::newRow("mu 0x00") << 7 << 0x00 << -32124;
    QTest::newRow("mu 0x01") << 7 << 0x01 << -31100;
    QTest::newRow("mu 0x0F") << 7 << 0x0F << -16764;
    QTest::newRow("mu 0x7E") << 7 << 0x7E << -8;
    QTest::newRow("mu 0x7F") << 7 << 0x7F << 0;
    QTest::newRow("mu 0x80") << 7 << 0x80 << 32124;
    QTest::newRow("mu 0xFF") << 7 << 0xFF << 0;
    QTest::newRow("A 0x55") << 6 << 0x55 << -8;
    QTest::newRow("A 0xD5") << 6 << 0xD5 << 8;
    QTest::newRow("A 0x00") << 6 << 0x00 << -5504;
    QTest::newRow("A 0x80") << 6 << 0x80 << 5504;
    QTest::newRow("A 0x2A") << 6 << 0x2A << -32256;
    QTest::newRow("A 0xAA") << 6 << 0xAA << 32256;
}

void TestWaveOverview::g711Tables()
{
    QFETCH(int, tag);
    QFETCH(int, code);
    QFETCH(int, linear);
    const TWaveCodec codec = CodecOf(CodedFmtPayload(quint16(tag), 1, 8000, 1, 8));
    QCOMPARE(int(codec.OutKind), int(TWaveSampleKind::Int16));
    QCOMPARE(Decode16(codec, QByteArray(1, char(code))), QList<qint16>{qint16(linear)});
}

void TestWaveOverview::adpcmStepsByHand_data()
{
    QTest::addColumn<QByteArray>("fmt");
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<QList<qint16>>("expected");
    // IMA: predictor 0, step index 0; codes 7 then 0: the step 7 gives
    // 0 + 1 + 3 + 7 = 11 and index 8; step 16 then gives 16 >> 3 = 2 more,
    // and each code 0 after it one more as the index falls.
    QTest::newRow("IMA, one group") << CodedFmtPayload(0x11, 1, 8000, 8, 4) << QByteArray::fromHex("0000000007000000")
                                    << QList<qint16>{0, 11, 13, 14, 15, 16, 17, 18, 19};
    // The index never leaves 0..88, the sample never leaves 16 bits.
    QTest::newRow("IMA, loud at the top")
        << CodedFmtPayload(0x11, 1, 8000, 8, 4) << QByteArray::fromHex("f07f580077777777")
        << QList<qint16>{32752, 32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767};
    // MS ADPCM, pair 0 (256, 0), step 16, samples 100 then 50 (given as
    // last, one but last): 50, 100; code 1: 100 + 16; code -1: 116 - 16.
    QTest::newRow("MS, pair 0") << CodedFmtPayload(2, 1, 8000, 8, 4)
                                << QByteArray::fromHex("00100064003200"
                                                       "1f")
                                << QList<qint16>{50, 100, 116, 100};
    // Pair 1 (512, -256) predicts 2 * s1 - s2; step 20 grows by 768 / 256 on code 7.
    QTest::newRow("MS, pair 1") << CodedFmtPayload(2, 1, 8000, 8, 4)
                                << QByteArray::fromHex("01140014000a00"
                                                       "70")
                                << QList<qint16>{10, 20, 30 + 7 * 20, 2 * 170 - 20 + 0};
}

void TestWaveOverview::adpcmStepsByHand()
{
    QFETCH(QByteArray, fmt);
    QFETCH(QByteArray, block);
    QFETCH(QList<qint16>, expected);
    const TWaveCodec codec = CodecOf(fmt);
    QCOMPARE(codec.UnitBytes, qint64(block.size()));
    QCOMPARE(codec.UnitFrames, qint64(expected.size()));
    QCOMPARE(Decode16(codec, block), expected);
}

void TestWaveOverview::encodedSineDecodesAsEncoded_data()
{
    QTest::addColumn<int>("tag");
    QTest::addColumn<int>("blockAlign");
    QTest::addColumn<int>("frames");
    QTest::newRow("IMA, whole blocks") << 0x11 << 256 << 505 * 4;
    QTest::newRow("IMA, a last block cut short") << 0x11 << 256 << 505 * 3 + 101;
    QTest::newRow("MS, whole blocks") << 2 << 256 << 500 * 4;
    QTest::newRow("MS, a last block cut short") << 2 << 256 << 500 * 2 + 77;
    QTest::newRow("mu-law") << 7 << 1 << 3000;
    QTest::newRow("A-law") << 6 << 1 << 3000;
}

// Our own encoders keep the decoder's state as they go: what they expect a
// decoder to give back is what ours must give.
void TestWaveOverview::encodedSineDecodesAsEncoded()
{
    QFETCH(int, tag);
    QFETCH(int, blockAlign);
    QFETCH(int, frames);
    const QList<qint16> sine = Sine16(frames, 0.7, 37.5);
    QList<qint16> expected;
    QByteArray data;
    if (tag == 0x11) {
        data = ImaEncode(sine, blockAlign, &expected);
    } else if (tag == 2) {
        data = MsAdpcmEncode(sine, blockAlign, &expected);
    } else {
        for (qint16 v : sine)
            data += char(tag == 7 ? MuLawEncode(v) : ALawEncode(v));
    }
    const quint16 bits = tag == 6 || tag == 7 ? 8 : 4;
    const TWaveCodec codec = CodecOf(CodedFmtPayload(quint16(tag), 1, 8000, quint16(blockAlign), bits));
    QVERIFY(codec.UnitBytes > 0);
    // A last block cut short still gives its frames.
    if (frames % codec.UnitFrames != 0 && codec.UnitFrames > 1)
        data.chop((codec.UnitBytes - data.size() % codec.UnitBytes) % codec.UnitBytes);
    const QList<qint16> decoded = Decode16(codec, data);
    QVERIFY(decoded.size() >= expected.size());
    QCOMPARE(decoded.mid(0, expected.size()), expected);
    if (tag == 6 || tag == 7) {
        QCOMPARE(expected.size(), 0); // G.711 keeps no state: compare with the sine itself
        for (int i = 0; i < frames; ++i)
            QVERIFY2(std::abs(decoded[i] - sine[i]) <= std::abs(sine[i]) / 16 + 16, qPrintable(QString::number(i)));
    } else {
        // And the sine comes back, give or take the coding's error.
        double err = 0;
        for (int i = 0; i < frames; ++i)
            err += std::abs(decoded[i] - sine[i]);
        QVERIFY2(err / frames < 600, qPrintable(QString::number(err / frames)));
    }
}

void TestWaveOverview::figures_data()
{
    QTest::addColumn<QByteArray>("fmt");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("summary");
    const QChar m(0x2212);
    const QString inf = QString(m) + QChar(0x221E);
    const auto fmt = [](quint16 tag, quint16 channels, quint16 bits) {
        return FmtPayload(tag, channels, bits, 16).replace(4, 4, LE32(1000)); // 1000 frames a second
    };
    QTest::newRow("16-bit stereo silence")
        << fmt(1, 2, 16) << Samples16({0, 0}, 500) << "0:00.5, peak " + inf + " / " + inf + " dBFS, 0 clipped";
    QTest::newRow("16-bit half scale left, silent right")
        << fmt(1, 2, 16) << Samples16({16384, 0, -16384, 0}, 500)
        << "0:01.0, peak " + QString(m) + "6.0 / " + inf + " dBFS, 0 clipped";
    QTest::newRow("16-bit full scale both ways")
        << fmt(1, 1, 16) << Samples16({32767, -32768, 100, 0}, 250) << "0:01.0, peak 0.0 dBFS, 500 clipped";
    QTest::newRow("8-bit unsigned") << fmt(1, 1, 8) << QByteArray::fromHex("00ff80c0")
                                    << "0:00.0, peak 0.0 dBFS, 2 clipped";
    QTest::newRow("8-bit silence is 128")
        << fmt(1, 1, 8) << QByteArray(1000, char(128)) << "0:01.0, peak " + inf + " dBFS, 0 clipped";
    QTest::newRow("24-bit") << fmt(1, 1, 24) << Samples24({0x7FFFFF, 0x400000, -0x800000})
                            << "0:00.0, peak 0.0 dBFS, 2 clipped";
    QTest::newRow("float, beyond full scale")
        << fmt(3, 1, 32) << Floats({1.0f, -0.5f, 1.5f, 0.25f}) << "0:00.0, peak 3.5 dBFS, 2 clipped";
    QTest::newRow("float NaN draws as silence")
        << fmt(3, 1, 32) << Floats({std::nanf(""), 0.0f}) << "0:00.0, peak " + inf + " dBFS, 0 clipped";
    // The loudest mu-law code is full scale for that coding.
    QTest::newRow("mu-law") << CodedFmtPayload(7, 1, 1000, 1, 8) << QByteArray::fromHex("80ff7f00")
                            << "0:00.0, peak " + QString(m) + "0.2 dBFS, 2 clipped";
    QTest::newRow("4 channels") << fmt(1, 4, 16) << Samples16({3276, -32768, 0, 16384}, 1000)
                                << "0:01.0, peak " + QString(m) + "20.0 / 0.0 / " + inf + " / " + QString(m) +
                                       "6.0 dBFS, 1000 clipped";
}

void TestWaveOverview::figures()
{
    QFETCH(QByteArray, fmt);
    QFETCH(QByteArray, data);
    QFETCH(QString, summary);
    const TWaveCodec codec = CodecOf(fmt);
    QVERIFY(codec.Channels > 0);
    const TWaveOverview ov = OverviewOf(codec, data);
    const double seconds = double(ov.Frames()) / 1000;
    QCOMPARE(WaveOverviewSummary(ov, seconds), summary);
    // Fed in uneven pieces, the figures are the same.
    TWaveOverview pieces(codec, 1);
    QByteArray decoded(ov.Frames() * codec.OutFrameBytes(), '\0');
    WaveDecode(codec, reinterpret_cast<const quint8 *>(data.constData()), data.size(),
               reinterpret_cast<quint8 *>(decoded.data()), true);
    for (qint64 at = 0, step = 1; at < ov.Frames(); at += step, step = step * 3 % 17 + 1)
        pieces.Add(reinterpret_cast<const quint8 *>(decoded.constData()) + at * codec.OutFrameBytes(),
                   std::min(step, ov.Frames() - at));
    QCOMPARE(WaveOverviewSummary(pieces, seconds), summary);
}

void TestWaveOverview::durationText_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing") << 0.0 << "0:00.0";
    QTest::newRow("tenths round") << 0.96 << "0:01.0";
    QTest::newRow("minutes") << 192.5 << "3:12.5";
    QTest::newRow("hours") << 3723.44 << "1:02:03.4";
}

void TestWaveOverview::durationText()
{
    QFETCH(double, seconds);
    QFETCH(QString, text);
    QCOMPARE(WaveDurationText(seconds), text);
}

void TestWaveOverview::columnsShowWhereTheSoundIs()
{
    // Three seconds: loud, silent, quiet (1000 frames a second, mono).
    const TWaveCodec codec = CodecOf(FmtPayload(1, 1, 16, 16).replace(4, 4, LE32(1000)));
    QByteArray data = Samples16({20000, -20000}, 500) + Samples16({0}, 1000) + Samples16({2000, -2000}, 500);
    const TWaveOverview ov = OverviewOf(codec, data);
    const QList<TWaveOverview::TColumn> cols = ov.Columns(0, 30, 3000);
    QCOMPARE(cols.size(), 30);
    for (int x = 0; x < 30; ++x) {
        const float level = x < 10 ? 20000 / 32768.f : x < 20 ? 0.f : 2000 / 32768.f;
        QVERIFY(cols[x].Valid && cols[x].Exact);
        QVERIFY2(std::abs(cols[x].Max - level) < 1e-4 && std::abs(cols[x].Min + level) < 1e-4,
                 qPrintable(QString::number(x)));
        QVERIFY(std::abs(cols[x].Rms - level) < 1e-4);
    }
    // Frames not read yet are not drawn; more columns than frames repeat them.
    const QList<TWaveOverview::TColumn> ahead = ov.Columns(0, 6, 6000);
    QVERIFY(ahead[2].Valid && !ahead[3].Valid && !ahead[5].Valid);
    QVERIFY(ov.Columns(0, 5000, 3000)[4999].Valid);

    // Stereo: each channel's power stays its own (the vector sums sort the
    // lanes), over a length that no vector width divides.
    const TWaveCodec stereo = CodecOf(FmtPayload(1, 2, 16, 16));
    const TWaveOverview both = OverviewOf(stereo, Samples16({20000, 2000, -20000, -2000}, 1001));
    for (int c = 0; c < 2; ++c) {
        const float level = (c == 0 ? 20000 : 2000) / 32768.f;
        const auto col = both.Columns(c, 1, 2002)[0];
        QVERIFY2(std::abs(col.Rms - level) < 1e-5 && std::abs(col.Max - level) < 1e-6, qPrintable(QString::number(c)));
    }
}

void TestWaveOverview::binsMergeAsTheSoundGrows()
{
    // Expecting 100 frames, given far more: the bins grow longer, the number
    // stays bounded, and nothing is lost.
    const TWaveCodec codec = CodecOf(FmtPayload(1, 1, 16, 16));
    TWaveOverview ov(codec, 100);
    QCOMPARE(ov.FramesPerBin(), qint64(1));
    const QByteArray quiet = Samples16({100, -100}, 5000);
    for (int i = 0; i < 20; ++i)
        ov.Add(reinterpret_cast<const quint8 *>(quiet.constData()), 10000);
    const QByteArray loud = Samples16({30000, -30000}, 50);
    ov.Add(reinterpret_cast<const quint8 *>(loud.constData()), 100);
    QCOMPARE(ov.Frames(), qint64(200100));
    QVERIFY(ov.Bins() <= 2 * TWaveOverview::cTargetBins);
    QVERIFY(ov.FramesPerBin() >= 200100 / (2 * TWaveOverview::cTargetBins));
    const QList<TWaveOverview::TColumn> cols = ov.Columns(0, 2001, 200100);
    QVERIFY(std::abs(cols[0].Max - 100 / 32768.f) < 1e-5);
    QVERIFY(std::abs(cols[2000].Max - 30000 / 32768.f) < 1e-5);
    QCOMPARE(ov.Peak(0), 30000 / 32768.0);
}

void TestWaveOverview::holesCountAsTheirValue()
{
    // A run of one frame, as a hole of a sparse file gives it, counts like
    // the same frames added one by one.
    const TWaveCodec codec = CodecOf(FmtPayload(1, 1, 8, 16));
    TWaveOverview repeated(codec, 1000000000);
    TWaveOverview one(codec, 1000000000);
    QVERIFY(repeated.FramesPerBin() > 65536); // whole bins at once
    const quint8 zero = 0;                    // full scale downwards in 8 bits
    repeated.AddRepeated(&zero, 599999);
    const QByteArray zeros(599999, '\0');
    one.Add(reinterpret_cast<const quint8 *>(zeros.constData()), zeros.size());
    QCOMPARE(repeated.Frames(), one.Frames());
    QCOMPARE(repeated.Clipped(), qint64(599999));
    QCOMPARE(WaveOverviewSummary(repeated, 1), WaveOverviewSummary(one, 1));
    const auto a = repeated.Columns(0, 7, 599999), b = one.Columns(0, 7, 599999);
    for (int x = 0; x < 7; ++x)
        QCOMPARE(a[x].Rms, b[x].Rms);
}

void TestWaveOverview::stripFillsForEveryFormat_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<qint64>("frames");
    QTest::addColumn<int>("channels");
    QTest::addColumn<double>("peak"); // of channel 1

    const QList<qint16> sine = Sine16(8000, 0.5, 40);
    QByteArray mu, a;
    for (qint16 v : sine) {
        mu += char(MuLawEncode(v));
        a += char(ALawEncode(v));
    }
    QByteArray pcm16;
    for (qint16 v : sine)
        pcm16 += LE16(quint16(v));
    QTest::newRow("16-bit") << Wave(Chunk("fmt ", Pcm16Fmt(1, 8000)) + Chunk("data", pcm16)) << qint64(8000) << 1
                            << 0.5;
    QTest::newRow("16-bit stereo") << Wave(Fmt(1, 2, 16) + Chunk("data", Samples16({16384, -8192}, 3000)))
                                   << qint64(3000) << 2 << 0.5;
    QTest::newRow("8-bit") << Wave(Fmt(1, 1, 8) + Chunk("data", QByteArray::fromHex("40c0").repeated(100)))
                           << qint64(200) << 1 << 0.5;
    QTest::newRow("24-bit in 4 bytes, extensible")
        << Wave(FmtExtensible(1, 32, 24, 1) + Chunk("data", LE32(0x40000000u).repeated(10))) << qint64(10) << 1 << 0.5;
    QTest::newRow("float") << Wave(Fmt(3, 1, 32) + Chunk("data", Floats({0.5f, -0.25f}).repeated(50))) << qint64(100)
                           << 1 << 0.5;
    QTest::newRow("RF64") << Rf64(Chunk("fmt ", Pcm16Fmt(1, 8000)), pcm16) << qint64(8000) << 1 << 0.5;
    QTest::newRow("mu-law") << Wave(Chunk("fmt ", CodedFmtPayload(7, 1, 8000, 1, 8)) + Chunk("data", mu))
                            << qint64(8000) << 1 << 0.5;
    QTest::newRow("A-law") << Wave(Chunk("fmt ", CodedFmtPayload(6, 1, 8000, 1, 8)) + Chunk("data", a)) << qint64(8000)
                           << 1 << 0.5;
    QTest::newRow("IMA ADPCM") << Wave(Chunk("fmt ", CodedFmtPayload(0x11, 1, 8000, 256, 4)) +
                                       Chunk("data", ImaEncode(sine, 256)))
                               << qint64((8000 + 504) / 505 * 505) << 1 << 0.5;
    QTest::newRow("MS ADPCM") << Wave(Chunk("fmt ", CodedFmtPayload(2, 1, 8000, 256, 4)) +
                                      Chunk("data", MsAdpcmEncode(sine, 256)))
                              << qint64((8000 + 499) / 500 * 500) << 1 << 0.5;
    QTest::newRow("big-endian RIFX") << Rifx16(1, 8000, sine) << qint64(8000) << 1 << 0.5;
}

void TestWaveOverview::stripFillsForEveryFormat()
{
    QFETCH(QByteArray, file);
    QFETCH(qint64, frames);
    QFETCH(int, channels);
    QFETCH(double, peak);
    TWaveformPanel panel(FFakes->Services(), nullptr);
    panel.resize(600, 400);
    panel.show();
    panel.LoadFile(Put(file));
    QVERIFY(Settled(panel));
    QVERIFY2(FFakes->Dialogs.Boxes.isEmpty(), qPrintable(FFakes->Dialogs.Texts().join('|')));
    // The lanes above draw the same sound.
    QCOMPARE(WaveStateText(panel.WavePanel->Wave()), QString());
    QVERIFY(WaveDrawable(panel.WavePanel->Wave()));
    const TWaveOverview &ov = panel.Overview->Overview();
    QCOMPARE(ov.Frames(), frames);
    QCOMPARE(ov.Channels(), channels);
    QVERIFY2(std::abs(ov.Peak(0) - peak) < 0.05, qPrintable(QString::number(ov.Peak(0))));
    // Drawn: the channel's colour appears in the strip.
    const QImage img = panel.Overview->grab().toImage();
    int coloured = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            coloured += qRed(img.pixel(x, y)) > 150 && qGreen(img.pixel(x, y)) < 90;
    QVERIFY(coloured > img.width());
}

void TestWaveOverview::stripIsNamedForScreenReaders()
{
    TWaveformPanel panel(FFakes->Services(), nullptr);
    panel.resize(500, 300);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    // Under the lanes, over the scroll bar.
    QCOMPARE(panel.Overview->geometry().top(), panel.WavePanel->geometry().bottom() + 1);
    QCOMPARE(panel.Overview->geometry().bottom() + 1, panel.ScrollBar->geometry().top());
    QVERIFY(panel.Overview->height() >= 40);

    // 3 min 12.5 s at 1000 frames a second, left at half scale, right clipped twice.
    QByteArray data = Samples16({16384, 0}, 192500);
    qToLittleEndian<qint16>(32767, data.data() + 2);
    qToLittleEndian<qint16>(-32768, data.data() + 6);
    panel.LoadFile(Put(Wave(Chunk("fmt ", Pcm16Fmt(2, 1000)) + Chunk("data", data))));
    QVERIFY(Settled(panel));
    const QChar m(0x2212);
    const QString expected = "3:12.5, peak " + QString(m) + "6.0 / 0.0 dBFS, 2 clipped";
    QCOMPARE(panel.Overview->toolTip(), expected);
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(panel.Overview);
    QVERIFY(iface);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Waveform overview"));
    QCOMPARE(iface->text(QAccessible::Description), expected);

    // Left at the bottom, right on top, as in the lanes above: the left
    // channel's half-scale band spans half its lane, the right one's RMS is
    // nearly nothing.
    {
        const QImage strip = panel.Overview->grab().toImage();
        const int x = strip.width() / 2;
        const int lane = (strip.height() - 1) / 2;
        const auto red = [&](int y) { return qRed(strip.pixel(x, y)) > 150 && qGreen(strip.pixel(x, y)) < 90; };
        int lower = 0, upper = 0;
        for (int y = 1; y < strip.height(); ++y)
            (y <= lane ? upper : lower) += red(y);
        QCOMPARE(upper, 0);
        QVERIFY2(lower > lane / 3, qPrintable(QString::number(lower)));
    }
    // The stretch the lanes show (one frame a pixel, from the start) is
    // marked, and a narrower panel marks less of it.
    const qint64 shown = WaveShownFrames(panel.WavePanel->Wave(), panel.WavePanel->width());
    QCOMPARE(shown, qint64(500));
    const QImage img = panel.Overview->grab().toImage();
    const QRgb mark = img.pixel(0, img.height() / 2);
    QVERIFY2(qRed(mark) > 180 && qBlue(mark) < 150, qPrintable(QString::number(mark, 16)));

    // A file without sound empties the strip and its texts.
    panel.LoadFile(Put(QByteArray("not a sound"), "x.wav"));
    QVERIFY(panel.Overview->Overview().IsNull());
    QCOMPARE(panel.Overview->toolTip(), QString());
}

void TestWaveOverview::loudnessIsShownAndNamed()
{
    // Five seconds of a 997 Hz sine at −20 dBFS on both channels: −20 LUFS,
    // in the strip's texts and the readout.
    const int rate = 48000;
    QByteArray data;
    for (int i = 0; i < 5 * rate; ++i) {
        const auto v = qint16(std::lround(3276.8 * std::sin(2 * M_PI * 997 * i / rate)));
        data += LE16(quint16(v)) + LE16(quint16(v));
    }
    TWaveformPanel panel(FFakes->Services(), nullptr);
    panel.resize(600, 400);
    panel.show();
    QVERIFY(!panel.Readout->isVisible());
    panel.LoadFile(Put(Wave(Chunk("fmt ", Pcm16Fmt(2, rate)) + Chunk("data", data))));
    QVERIFY(Measured(panel));
    const QChar m(0x2212);
    const QString loudness = QString(m) + "20.0 LUFS, LRA 0.0 LU, true peak " + QString(m) + "20.0 dBTP";
    const QString details = "DC offset 0.00 / 0.00 %, silence 0.0 s at the start, 0.0 s at the end";
    const QString tip = "0:05.0, peak " + QString(m) + "20.0 / " + QString(m) + "20.0 dBFS, 0 clipped, " + loudness +
                        "\n" + details;
    QCOMPARE(panel.Overview->toolTip(), tip);
    QAccessibleInterface *strip = QAccessible::queryAccessibleInterface(panel.Overview);
    QVERIFY(strip);
    QCOMPARE(strip->text(QAccessible::Description), tip);
    // The readout under the scroll bar, named for screen readers; the lanes
    // make room for it.
    QTRY_VERIFY(panel.Readout->isVisible());
    QCOMPARE(panel.Readout->text(), loudness + "; " + details);
    QAccessibleInterface *readout = QAccessible::queryAccessibleInterface(panel.Readout);
    QVERIFY(readout);
    QCOMPARE(readout->text(QAccessible::Name), QStringLiteral("Loudness"));
    QCOMPARE(panel.Readout->geometry().bottom(), panel.height() - 1);
    QCOMPARE(panel.ScrollBar->geometry().bottom() + 1, panel.Readout->geometry().top());
    QCOMPARE(panel.Overview->geometry().bottom() + 1, panel.ScrollBar->geometry().top());

    // A file too short to gate: no figure that means nothing, and never NaN.
    panel.LoadFile(Put(Wave(Chunk("fmt ", Pcm16Fmt(1, rate)) + Chunk("data", Samples16({1000, -1000}, 100))),
                       "short.wav"));
    QVERIFY(Measured(panel));
    QVERIFY2(panel.Overview->toolTip().contains(QString(m) + QChar(0x221E) + " LUFS, true peak"),
             qPrintable(panel.Overview->toolTip()));
    QVERIFY(!panel.Overview->toolTip().contains("nan", Qt::CaseInsensitive));
    // No file: no readout, and the lanes have their room back.
    panel.LoadFile(QString());
    QTRY_VERIFY(!panel.Readout->isVisible());
    QCOMPARE(panel.ScrollBar->geometry().bottom(), panel.height() - 1);
}

void TestWaveOverview::markersAreDrawnAndNamed()
{
    // A second of quiet mono sound at 8 kHz with a cue point at frame 100, a
    // region over frames 200 to 299 and a loop over the second half.
    const QByteArray markers = Chunk("cue ", CuePayload({{1, 100}, {2, 200}})) +
                               Adtl(AdtlText("labl", 1, "Hit") + Ltxt(2, 100, "Fill")) +
                               Chunk("smpl", SmplPayload({{9, 0, 4000, 7999, 0}}));
    const QString path =
        Put(Wave(Chunk("fmt ", Pcm16Fmt(1, 8000)) + Chunk("data", Samples16({10, -10}, 4000)) + markers));
    TWaveformPanel panel(FFakes->Services(), nullptr);
    panel.resize(800, 400);
    panel.show();
    panel.LoadFile(path);
    QVERIFY(Settled(panel));
    const QChar l(0x201C), r(0x201D), dash(0x2013);
    const QStringList lines{"Cue 1 " + QString(l) + "Hit" + r + " at 0:00.013",
                            "Region 2 " + QString(l) + "Fill" + r + " 0:00.025" + dash + "0:00.038",
                            "Loop (forward, endless) 0:00.500" + QString(dash) + "0:01.000"};
    // Named for screen readers on the lanes, listed in the strip's tool tip
    // and description.
    QCOMPARE(panel.WavePanel->accessibleDescription(), lines.join('\n'));
    QCOMPARE(panel.WavePanel->toolTip(), lines.join('\n'));
    QVERIFY2(panel.Overview->toolTip().endsWith(lines.join('\n')), qPrintable(panel.Overview->toolTip()));
    QAccessibleInterface *strip = QAccessible::queryAccessibleInterface(panel.Overview);
    QVERIFY(strip->text(QAccessible::Description).contains(lines[1]));

    // In the lanes (a frame a column): the cue's line at x 100, the region
    // shaded from 200 on, nothing of them beyond it.
    const QImage lanes = panel.WavePanel->grab().toImage();
    const int y = lanes.height() / 3;
    QCOMPARE(lanes.pixelColor(100, y), WaveMarkerColour(TWaveMarker::mkCue));
    QCOMPARE(lanes.pixelColor(200, y), WaveMarkerColour(TWaveMarker::mkRegion));
    QVERIFY(lanes.pixelColor(250, y) != lanes.pixelColor(350, y)); // shaded inside, not outside
    QVERIFY(lanes.pixelColor(350, y) != WaveMarkerColour(TWaveMarker::mkRegion));
    // On the overview: ticks at the top edge where each marker is.
    const QImage ov = panel.Overview->grab().toImage();
    const int w = ov.width();
    QCOMPARE(ov.pixelColor(100 * w / 8000, 3), WaveMarkerColour(TWaveMarker::mkCue));
    QCOMPARE(ov.pixelColor(4000 * w / 8000, 3), WaveMarkerColour(TWaveMarker::mkLoop));
    QVERIFY(ov.pixelColor(w / 4, 3) != WaveMarkerColour(TWaveMarker::mkCue));

    // Another file: its markers only.
    panel.LoadFile(Put(Wave(Chunk("fmt ", Pcm16Fmt(1, 8000)) + Chunk("data", Samples16({10}, 100))), "plain.wav"));
    QVERIFY(Settled(panel));
    QCOMPARE(panel.WavePanel->accessibleDescription(), QString());
    QVERIFY(panel.Overview->Markers().IsEmpty());
    QVERIFY(!panel.Overview->toolTip().contains("Cue"));
}

void TestWaveOverview::overviewNavigates()
{
    // A second of mono sound at 8 kHz, each quarter at a level of its own:
    // the lanes (400 frames wide) show which quarter they are on.
    const QList<qint16> levels{1000, 2000, 3000, -3000};
    QByteArray data;
    for (qint16 level : levels)
        data += Samples16({level}, 2000);
    const QString path = Put(Wave(Chunk("fmt ", Pcm16Fmt(1, 8000)) + Chunk("data", data)));
    QWidget window;
    QLineEdit before(&window); // where the focus starts
    TWaveformPanel panel(FFakes->Services(), &window);
    before.setGeometry(0, 0, 400, 20);
    panel.setGeometry(0, 20, 400, 300);
    window.resize(400, 320);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    panel.LoadFile(path);
    QVERIFY(Settled(panel));
    TWaveOverviewStrip *strip = panel.Overview;
    QCOMPARE(strip->width(), 400);
    QCOMPARE(strip->ShownFrames(), qint64(400));
    // The frame at the lanes' left edge and the sample there, once read.
    const auto shown = [&](qint64 first, int frame, qint16 level) {
        if (!QTest::qWaitFor([&] { return !panel.Moving() && panel.WavePanel->FirstFrame() == first; }, 20000))
            return false;
        const quint8 *buf = panel.WavePanel->Wave().pWaveBuf.get();
        return strip->ShownFirst() == first && qFromLittleEndian<qint16>(buf + 2 * frame) == level;
    };

    // A click centres the lanes on the place: x 300 of 400 is frame 6000.
    QTest::mouseClick(strip, Qt::LeftButton, {}, QPoint(300, strip->height() / 2));
    QVERIFY(shown(5800, 0, 3000));
    QVERIFY(shown(5800, 250, -3000));
    // A drag follows the pointer; past the start it stops at the start.
    QTest::mousePress(strip, Qt::LeftButton, {}, QPoint(100, 10));
    QTest::mouseMove(strip, QPoint(50, 10));
    QVERIFY(shown(800, 0, 1000));
    QTest::mouseMove(strip, QPoint(2, 10));
    QTest::mouseRelease(strip, Qt::LeftButton, {}, QPoint(2, 10));
    QVERIFY(shown(0, 0, 1000));

    // Reached by Tab; the arrows move by a screen, Home and End to the ends.
    before.setFocus();
    for (int i = 0; i < 5 && !strip->hasFocus(); ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QVERIFY(strip->hasFocus());
    QTest::keyClick(strip, Qt::Key_Right);
    QVERIFY(shown(400, 0, 1000));
    QTest::keyClick(strip, Qt::Key_End);
    QVERIFY(shown(7600, 399, -3000));
    QTest::keyClick(strip, Qt::Key_Left);
    QVERIFY(shown(7200, 0, -3000));
    QTest::keyClick(strip, Qt::Key_Right);
    QTest::keyClick(strip, Qt::Key_Right);
    QVERIFY(shown(7600, 0, -3000));
    QTest::keyClick(strip, Qt::Key_Home);
    QVERIFY(shown(0, 0, 1000));
    // The mark on the strip is where the lanes are.
    QTest::keyClick(strip, Qt::Key_End);
    QVERIFY(shown(7600, 0, -3000));
    const QImage img = strip->grab().toImage();
    QVERIFY(img.pixelColor(399, 1) != img.pixelColor(200, 1));

    // Another file starts at its start.
    panel.LoadFile(path);
    QVERIFY(Settled(panel));
    QCOMPARE(panel.WavePanel->FirstFrame(), qint64(0));
    QCOMPARE(strip->ShownFirst(), qint64(0));
}

void TestWaveOverview::growingFileIsExtended()
{
    // One second of silence, then the recorder writes a second of tone and
    // brings the sizes in the header up to date.
    const QString path = Put(Header(Pcm16Fmt(1, 8000), 16000) + Samples16({0}, 8000));
    TWaveformPanel panel(FFakes->Services(), nullptr);
    panel.resize(400, 300);
    panel.LoadFile(path);
    QVERIFY(Settled(panel));
    QCOMPARE(panel.Overview->Overview().Frames(), qint64(8000));
    QCOMPARE(panel.Overview->Overview().Peak(0), 0.0);

    for (int step = 1; step <= 3; ++step) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.seek(f.size()));
        f.write(Samples16({qint16(8192 * step), qint16(-8192 * step)}, 4000));
        const QByteArray header = Header(Pcm16Fmt(1, 8000), 16000 * (step + 1));
        QVERIFY(f.seek(0));
        f.write(header);
        f.close();
        panel.FollowFile();
        QVERIFY(Settled(panel));
        const TWaveOverviewJob::TState &state = panel.Overview->State();
        QCOMPARE(state.Overview.Frames(), qint64(8000) * (step + 1));
        // Only what was appended was read.
        QCOMPARE(state.ReadBytes, qint64(16000));
        QCOMPARE(state.Overview.Peak(0), 8192.0 * step / 32768);
        const auto cols = state.Overview.Columns(0, step + 1, 8000 * (step + 1));
        QCOMPARE(cols[0].Max, 0.0f);
        QCOMPARE(cols[step].Max, float(8192.0 * step / 32768));
        // The loudness goes on from where it was as well.
        QVERIFY(Measured(panel));
        QCOMPARE(panel.Overview->LoudnessFigures().Frames, qint64(8000) * (step + 1));
        QCOMPARE(panel.Overview->LoudnessFigures().TruePeak >= 8192.0 * step / 32768, true);
    }
    QCOMPARE(panel.Overview->toolTip().left(6), QStringLiteral("0:04.0"));
}

void TestWaveOverview::rewrittenFileLoadsAgain()
{
    const QString path = Put(Wave(Chunk("fmt ", Pcm16Fmt(1, 8000)) + Chunk("data", Samples16({1000}, 8000))));
    TWaveformPanel panel(FFakes->Services(), nullptr);
    panel.LoadFile(path);
    QVERIFY(Settled(panel));
    // Replaced by a shorter stereo file: read again from the start.
    QVERIFY(!Put(Wave(Chunk("fmt ", Pcm16Fmt(2, 8000)) + Chunk("data", Samples16({2000, -3000}, 100)))).isEmpty());
    panel.FollowFile();
    QVERIFY(Settled(panel));
    QCOMPARE(panel.Overview->Overview().Channels(), 2);
    QCOMPARE(panel.Overview->Overview().Frames(), qint64(100));
    QCOMPARE(panel.WavePanel->Wave().Hdr.nChannels, quint16(2));
    // The same data, shorter: also read again.
    QVERIFY(!Put(Wave(Chunk("fmt ", Pcm16Fmt(2, 8000)) + Chunk("data", Samples16({2000, -3000}, 50)))).isEmpty());
    panel.FollowFile();
    QVERIFY(Settled(panel));
    QCOMPARE(panel.Overview->Overview().Frames(), qint64(50));
}

void TestWaveOverview::reselectionCancels()
{
    // A gigabyte of ADPCM, nearly all a hole: every block must be decoded,
    // which takes long enough to be cut short.
    const QString big = FDir->filePath("big.wav");
    const qint64 bytes = qint64(1) << 30;
    QVERIFY(!WriteFile(big, Header(CodedFmtPayload(0x11, 1, 8000, 256, 4), bytes)).isEmpty());
    QVERIFY(QFile::resize(big, QFile(big).size() + bytes));
    const QString small =
        Put(Wave(Chunk("fmt ", Pcm16Fmt(1, 8000)) + Chunk("data", Samples16({4000}, 800))), "small.wav");
    TWaveformPanel panel(FFakes->Services(), nullptr);
    panel.LoadFile(big);
    QTRY_VERIFY(!panel.Loading());
    QCOMPARE(panel.Overview->TotalFrames(), bytes / 256 * 505);
    QTest::qWait(100);
    QVERIFY(!panel.Overview->Complete());
    QVERIFY(panel.Overview->MeasuringLoudness());
    // Until the figures arrive the readout says so, and the tool tip.
    QCOMPARE(panel.Readout->text(), QStringLiteral("Measuring loudness\u2026"));
    QVERIFY(panel.Overview->toolTip().endsWith(QStringLiteral("\nmeasuring loudness\u2026")));
    panel.LoadFile(small);
    QVERIFY(Measured(panel));
    QCOMPARE(panel.Overview->Overview().Frames(), qint64(800));
    QCOMPARE(int(panel.Overview->Overview().Codec().Scheme), int(TWaveScheme::wsPcm));
    QCOMPARE(panel.Overview->LoudnessFigures().Frames, qint64(800));
    // Nothing of the first file turns up later.
    QTest::qWait(200);
    QCOMPARE(panel.Overview->Overview().Frames(), qint64(800));
    QCOMPARE(panel.Overview->TotalFrames(), qint64(800));
    QCOMPARE(panel.Overview->LoudnessState().DataBytes, qint64(1600));
    QCOMPARE(panel.Overview->LoudnessFigures().Frames, qint64(800));
    QCOMPARE(panel.Overview->LoudnessFigures().TruePeak > 0.1, true);
}

void TestWaveOverview::loudnessTrailsTheOverview()
{
    // Ten seconds of a tone that swells: the loudness job reads no further
    // than it is allowed, and what it measures in steps is what the meter
    // makes of the whole at once.
    const int rate = 48000;
    QByteArray data;
    for (int i = 0; i < 10 * rate; ++i) {
        const double level = 0.05 + 0.09 * i / rate;
        const auto v = qint16(std::lround(32767 * level * std::sin(2 * M_PI * 440 * i / rate)));
        data += LE16(quint16(v)) + LE16(quint16(-v / 2));
    }
    const QString path = Put(Wave(Chunk("fmt ", Pcm16Fmt(2, rate)) + Chunk("data", data)), "swell.wav");
    const std::optional<TWavePlayLayout> layout = WaveLayoutOf(path);
    QVERIFY(layout);
    TLoudnessMeter whole(rate, 2);
    whole.Add(reinterpret_cast<const quint8 *>(data.constData()), 10 * rate, TWaveSampleKind::Int16);

    TWaveLoudnessJob job;
    job.Start(path, *layout, TWaveLoudnessJob::TState(), 0);
    TWaveLoudnessJob::TState state;
    QTest::qWait(150);
    QVERIFY(job.Running());
    QVERIFY(!job.Take(state) || (state.DataBytes == 0 && !state.Complete));
    // A third of the data, then all of it.
    const qint64 third = layout->DataLength / 3 / 4 * 4;
    job.Allow(third);
    QVERIFY(QTest::qWaitFor([&] { return job.Take(state) && state.DataBytes == third; }, 20000));
    QTest::qWait(150);
    QVERIFY(!job.Take(state) || state.DataBytes == third);
    QVERIFY(!state.Complete);
    job.Allow(std::numeric_limits<qint64>::max());
    QVERIFY(QTest::qWaitFor([&] { return job.Take(state) && state.Complete; }, 20000));
    QCOMPARE(state.DataBytes, layout->DataLength);
    const TLoudnessFigures a = state.Meter.Figures(), b = whole.Figures();
    QCOMPARE(a.Frames, b.Frames);
    QCOMPARE(a.Integrated, b.Integrated);
    QCOMPARE(a.Range, b.Range);
    QCOMPARE(a.TruePeak, b.TruePeak);

    // Cancelled while it waits for more: it ends at once, and nothing it
    // does afterwards is published.
    job.Start(path, *layout, TWaveLoudnessJob::TState(), third);
    QVERIFY(QTest::qWaitFor([&] { return job.Take(state) && state.DataBytes == third; }, 20000));
    job.Cancel();
    QVERIFY(!job.Running());
    QTest::qWait(100);
    QVERIFY(!job.Take(state));
    QVERIFY(!state.Complete);
}

void TestWaveOverview::hiddenPanelPausesTheWork()
{
    // While another preview is on view, the long file is not read on; shown
    // again, the overview goes on from where it stopped.
    const QString big = FDir->filePath("big.wav");
    const qint64 bytes = qint64(1) << 30;
    QVERIFY(!WriteFile(big, Header(CodedFmtPayload(0x11, 1, 8000, 256, 4), bytes)).isEmpty());
    QVERIFY(QFile::resize(big, QFile(big).size() + bytes));
    TWaveformPanel panel(FFakes->Services(), nullptr);
    panel.show();
    panel.LoadFile(big);
    QVERIFY(QTest::qWaitFor([&] { return panel.Overview->State().DataBytes > 0; }, 20000));
    panel.hide();
    const qint64 stopped = panel.Overview->State().DataBytes;
    const qint64 measured = panel.Overview->LoudnessState().DataBytes;
    QVERIFY(measured <= stopped);
    QTest::qWait(300);
    QCOMPARE(panel.Overview->State().DataBytes, stopped);
    QVERIFY(!panel.Overview->Complete());
    QCOMPARE(panel.Overview->LoudnessState().DataBytes, measured);
    panel.show();
    QVERIFY(QTest::qWaitFor([&] { return panel.Overview->State().DataBytes > stopped; }, 20000));
    QCOMPARE(panel.Overview->Overview().Frames(), panel.Overview->State().DataBytes / 256 * 505);
}

void TestWaveOverview::rf64BeyondFourGiB()
{
    // 4.5 GiB of 48 kHz stereo in an RF64 file: a second of tone, then a hole.
    const qint64 dataBytes = qint64(9) << 29;
    const QByteArray fmt = Chunk("fmt ", Pcm16Fmt(2, 48000));
    const QByteArray head = Rf64(fmt, Samples16({16384, -16384}, 48000), dataBytes);
    const QString path = Put(head, "long.wav");
    const qint64 headerBytes = head.size() - 48000 * 4;
    QVERIFY(QFile::resize(path, headerBytes + dataBytes));
    TWaveformPanel panel(FFakes->Services(), nullptr);
    panel.resize(800, 300);
    panel.LoadFile(path);
    QTRY_VERIFY(!panel.Loading());
    QCOMPARE(panel.Overview->TotalFrames(), dataBytes / 4);
    QVERIFY(Measured(panel));
    const TWaveOverview &ov = panel.Overview->Overview();
    QCOMPARE(ov.Frames(), dataBytes / 4);
    // 1207959552 frames at 48 kHz: 6 h 59 min 25.8 s.
    const QChar m(0x2212);
    // The loudness of the whole, the silence after the tone included: the
    // holes count without being read.
    const TLoudnessFigures loudness = panel.Overview->LoudnessFigures();
    QCOMPARE(loudness.Frames, dataBytes / 4);
    QVERIFY(loudness.TrailingSilence > dataBytes / 4 - 48000 * 60);
    QCOMPARE(panel.Overview->toolTip(), "6:59:25.8, peak " + QString(m) + "6.0 / " + QString(m) +
                                            "6.0 dBFS, 0 clipped, " + LoudnessSummary(loudness) + "\n" +
                                            LoudnessDetails(loudness, 48000));
    QVERIFY(LoudnessDetails(loudness, 48000).contains(" at the start, 6:59:"));
    // The tone is at the very start; the rest is silence and looks it.
    const auto cols = ov.Columns(1, 800, dataBytes / 4);
    QVERIFY(cols[0].Min < -0.4f);
    for (int x = 1; x < 800; ++x)
        QVERIFY(cols[x].Valid && cols[x].Max == 0 && cols[x].Min == 0);
}

NORVANE_TEST_MAIN(TestWaveOverview)
#include "tst_waveoverview.moc"
