/*
 * Builds small WAV files in memory or takes them from a corpus, and checks how they are parsed,
 * converted and played. In the parsing tests the bytes go through Write to a temporary file, TFd
 * opens it, ReadWavePlayLayout finds format and data range, and TWaveDataDevice then takes over
 * the descriptor and delivers the samples. The playback tests drive TQtSoundService and watch the
 * streams it opens on a PulseAudio server, some of them by recording a probe sink; without a
 * server they are skipped. Tests share one temporary folder, so a file name used again means the
 * same path.
 */
#include "fakes/testmain.h"
#include "platform/nativepath.h"
#include "platform/soundqt.h"
#include "platform/tst_soundprobe.h"

#include <QDir>
#include <QTemporaryDir>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

using namespace soundprobe;

// The test table keeps its cells by meta type, so this enum has to be known there before
// layout_data can add a column of it.
Q_DECLARE_METATYPE(QAudioFormat::SampleFormat)

class TestSoundQt : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test pairs slots by name: a slot ending in _data fills a table, and the slot without the
    // suffix then runs once per row.
    void layout_data();
    void layout();
    void corpusLayouts_data();
    void corpusLayouts();
    void everyCorpusFileIsSafe();
    void samplesReachTheDevice_data();
    void samplesReachTheDevice();
    void fileShrinkingWhilePlaying();
    void hugeSparseFile();
    void nothingToPlayNeverBlocks_data();
    void nothingToPlayNeverBlocks();

    // With a PulseAudio server.
    void playedSoundIsHeard();
    void playableEncodings_data();
    void playableEncodings();
    void unplayableFileStartsNothing_data();
    void unplayableFileStartsNothing();
    void defaultSoundWithoutNoDefault();
    void newSoundReplacesOld();
    void noStopRefusesWhilePlaying();
    void emptyPathStops_data();
    void emptyPathStops();
    void synchronousPlayReturnsAtTheEnd();
    void busyEventLoopDoesNotEndTheSound();

private:
    // Lives as long as the test object and removes its files when destroyed, so tests need no
    // cleanup of their own.
    QTemporaryDir FDir;
    QString Write(const QString &name, const QByteArray &bytes);
};

// Returns the full path so that a call can be nested in TFd's constructor or in PlaySound.
QString TestSoundQt::Write(const QString &name, const QByteArray &bytes)
{
    const QString path = FDir.filePath(name);
    // QVERIFY cannot be used here, since on failure it expands to a plain return and this function
    // returns a QString. Aborting also keeps a test from running on a file left by an earlier row.
    if (!WriteFile(path, bytes))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

namespace
{

// Owns one descriptor for a scope. QVERIFY and QCOMPARE leave the test function early on failure,
// and the destructor closes the file on those paths too.
struct TFd {
    int Fd;
    explicit TFd(const QString &path) : Fd(OpenNativeReadOnly(path)) {}
    ~TFd()
    {
        // A negative value means that the open failed or that Release gave the descriptor away;
        // either way there is nothing to close.
        if (Fd >= 0)
            ::close(Fd);
    }
    // Passes ownership to the caller, here a TWaveDataDevice. Fd becomes -1 so that the destructor
    // does not close a descriptor the device is still reading from.
    int Release()
    {
        const int fd = Fd;
        Fd = -1;
        return fd;
    }
};

// The common fmt chunk: mono, 22050 Hz, 2 bytes per frame, 16 bits. It takes 24 bytes in the file,
// 8 of chunk header and 16 of body, and the offsets expected in layout_data build on that.
QByteArray Pcm16Fmt()
{
    return Chunk("fmt ", FmtBody(1, 1, 22050, 2, 16));
}

} // namespace

// This has to be a macro, because QSKIP returns from the function it stands in. Inside a helper
// function it would leave only the helper, and the test would go on without a server.
#define SKIP_WITHOUT_SERVER()                                                                                          \
    if (!ServerAvailable())                                                                                            \
    QSKIP("no PulseAudio server (PULSE_SERVER is not set)")

// Offset and length are counted in bytes of the file, while the format column is what the device
// delivers after conversion. The two differ where samples are widened or narrowed.
void TestSoundQt::layout_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("playable");
    QTest::addColumn<QAudioFormat::SampleFormat>("format");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("rate");
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<qint64>("length");

    const QByteArray eight(8, '\x11');
    const auto S = QAudioFormat::Int16;
    const auto U = QAudioFormat::Unknown;
    // The offset is 12 bytes of RIFF header, 24 of fmt chunk and 8 of data chunk header: 44.
    QTest::newRow("pcm16 mono") << Riff(Pcm16Fmt() + Chunk("data", eight)) << true << S << 1 << 22050 << 44LL << 8LL;
    QTest::newRow("pcm8 stereo") << Riff(Chunk("fmt ", FmtBody(1, 2, 11025, 2, 8)) + Chunk("data", eight)) << true
                                 << QAudioFormat::UInt8 << 2 << 11025 << 44LL << 8LL;
    // QAudioFormat has no 24-bit sample type, so the samples are offered as Int32. The length
    // stays at the 12 bytes in the file, two frames of 6, although the device turns them into 16.
    QTest::newRow("pcm24 widened") << Riff(Chunk("fmt ", FmtBody(1, 2, 48000, 6, 24)) +
                                           Chunk("data", QByteArray(12, 1)))
                                   << true << QAudioFormat::Int32 << 2 << 48000 << 44LL << 12LL;
    // The container size decides how samples are read, not the number of valid bits: 20 bits in 3
    // bytes make 3-byte samples, and 6 bytes are two mono frames.
    QTest::newRow("pcm20 in 3 bytes") << Riff(Chunk("fmt ", FmtBody(1, 1, 8000, 3, 20)) +
                                              Chunk("data", QByteArray(6, 1)))
                                      << true << QAudioFormat::Int32 << 1 << 8000 << 44LL << 6LL;
    QTest::newRow("pcm24 in 4 bytes") << Riff(Chunk("fmt ", FmtBody(1, 2, 48000, 8, 24)) +
                                              Chunk("data", QByteArray(16, 1)))
                                      << true << QAudioFormat::Int32 << 2 << 48000 << 44LL << 16LL;
    QTest::newRow("float32") << Riff(Chunk("fmt ", FmtBody(3, 1, 44100, 4, 32)) + Chunk("data", eight)) << true
                             << QAudioFormat::Float << 1 << 44100 << 44LL << 8LL;
    // The mirror case of widening: 16 bytes of file hold two doubles, which come out as two 4-byte
    // floats.
    QTest::newRow("float64 narrowed") << Riff(Chunk("fmt ", FmtBody(3, 1, 44100, 8, 64)) +
                                              Chunk("data", QByteArray(16, 0)))
                                      << true << QAudioFormat::Float << 1 << 44100 << 44LL << 16LL;
    // The extensible fmt body is 40 bytes instead of 16, so the data starts 24 bytes later: 12 +
    // 48 + 8 = 68.
    QTest::newRow("extensible pcm16") << Riff(Chunk("fmt ", ExtensibleFmtBody(1, 2, 44100, 4, 16)) +
                                              Chunk("data", eight))
                                      << true << S << 2 << 44100 << 68LL << 8LL;
    QTest::newRow("extensible float") << Riff(Chunk("fmt ", ExtensibleFmtBody(3, 1, 44100, 4, 32)) +
                                              Chunk("data", eight))
                                      << true << QAudioFormat::Float << 1 << 44100 << 68LL << 8LL;
    // Chunks start at even offsets. "abc" takes 3 bytes and one of padding, so LIST adds 8 + 4 =
    // 12 to the usual 44. A parser that forgot the padding would look for the next chunk one byte
    // early.
    QTest::newRow("odd chunk padded before data")
        << Riff(Pcm16Fmt() + Chunk("LIST", "abc") + Chunk("data", eight)) << true << S << 1 << 22050 << 56LL << 8LL;
    // The data is found at 12 + 8 = 20 before its format is known, so the parser has to remember
    // it and walk on to fmt.
    QTest::newRow("data before fmt") << Riff(Chunk("data", eight) + Pcm16Fmt()) << true << S << 1 << 22050 << 20LL
                                     << 8LL;
    // The header claims 1000000 bytes, but only 8 follow; the length is cut to what the file
    // holds.
    QTest::newRow("data size beyond the file")
        << Riff(Pcm16Fmt()) + "data" + LE32(1000000) + eight << true << S << 1 << 22050 << 44LL << 8LL;
    // A frame is 4 bytes here, so 10 bytes give two frames, and the last 2 bytes are left out of
    // the length.
    QTest::newRow("trailing partial frame dropped")
        << Riff(Chunk("fmt ", FmtBody(1, 2, 22050, 4, 16)) + Chunk("data", QByteArray(10, 1))) << true << S << 2
        << 22050 << 44LL << 8LL;
    // A RIFF size of 4 would end right after "WAVE". The chunks behind it are still expected to be
    // found, so that field must not limit the search.
    QTest::newRow("riff size wrong") << QByteArray("RIFF") + LE32(4) + "WAVE" + Pcm16Fmt() + Chunk("data", eight)
                                     << true << S << 1 << 22050 << 44LL << 8LL;

    // From here on the rows are unplayable. Their format, offset and length are only fillers,
    // since layout() returns before comparing them.
    QTest::newRow("ms adpcm") << Riff(Chunk("fmt ", FmtBody(2, 1, 22050, 1024, 4)) + Chunk("data", QByteArray(2048, 1)))
                              << false << U << 0 << 0 << 0LL << 0LL;
    QTest::newRow("mu-law") << Riff(Chunk("fmt ", FmtBody(7, 1, 8000, 1, 8)) + Chunk("data", eight)) << false << U << 0
                            << 0 << 0LL << 0LL;
    QTest::newRow("extensible unknown guid")
        << Riff(Chunk("fmt ", ExtensibleFmtBody(1, 2, 44100, 4, 16, false)) + Chunk("data", eight)) << false << U << 0
        << 0 << 0LL << 0LL;
    QTest::newRow("big-endian RIFX") << Riff(Pcm16Fmt() + Chunk("data", eight), "RIFX") << false << U << 0 << 0 << 0LL
                                     << 0LL;
    QTest::newRow("no data chunk") << Riff(Pcm16Fmt()) << false << U << 0 << 0 << 0LL << 0LL;
    QTest::newRow("no fmt chunk") << Riff(Chunk("data", eight)) << false << U << 0 << 0 << 0LL << 0LL;
    QTest::newRow("fmt too short") << Riff(Chunk("fmt ", FmtBody(1, 1, 22050, 2, 16).left(14)) + Chunk("data", eight))
                                   << false << U << 0 << 0 << 0LL << 0LL;
    // Of the 30 bytes kept, 20 are the RIFF header and the fmt chunk header, which leaves 10 of
    // the 16 body bytes.
    QTest::newRow("fmt cut by end of file")
        << Riff(Chunk("fmt ", FmtBody(1, 1, 22050, 2, 16))).left(30) << false << U << 0 << 0 << 0LL << 0LL;
    QTest::newRow("zero channels") << Riff(Chunk("fmt ", FmtBody(1, 0, 22050, 2, 16)) + Chunk("data", eight)) << false
                                   << U << 0 << 0 << 0LL << 0LL;
    QTest::newRow("zero rate") << Riff(Chunk("fmt ", FmtBody(1, 1, 0, 2, 16)) + Chunk("data", eight)) << false << U << 0
                               << 0 << 0LL << 0LL;
    // Three bytes per frame cannot be split evenly between two channels, so there is no whole
    // sample size to derive.
    QTest::newRow("block align not per channel")
        << Riff(Chunk("fmt ", FmtBody(1, 2, 22050, 3, 8)) + Chunk("data", eight)) << false << U << 0 << 0 << 0LL << 0LL;
    QTest::newRow("bits wider than container")
        << Riff(Chunk("fmt ", FmtBody(1, 1, 22050, 2, 24)) + Chunk("data", eight)) << false << U << 0 << 0 << 0LL
        << 0LL;
    QTest::newRow("zero bits") << Riff(Chunk("fmt ", FmtBody(1, 1, 22050, 2, 0)) + Chunk("data", eight)) << false << U
                               << 0 << 0 << 0LL << 0LL;
    QTest::newRow("pcm 5-byte container")
        << Riff(Chunk("fmt ", FmtBody(1, 1, 22050, 5, 40)) + Chunk("data", QByteArray(10, 1))) << false << U << 0 << 0
        << 0LL << 0LL;
    // Two bytes are half of a 4-byte frame. Rounding down to whole frames leaves a length of 0,
    // which counts as nothing to play.
    QTest::newRow("less than one frame") << Riff(Chunk("fmt ", FmtBody(1, 2, 22050, 4, 16)) + Chunk("data", "ab"))
                                         << false << U << 0 << 0 << 0LL << 0LL;
    QTest::newRow("text file") << QByteArray("just some words, nothing like a sound file") << false << U << 0 << 0
                               << 0LL << 0LL;
    QTest::newRow("empty") << QByteArray() << false << U << 0 << 0 << 0LL << 0LL;
}

void TestSoundQt::layout()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, playable);
    TFd fd(Write(QStringLiteral("layout.wav"), bytes));
    QVERIFY(fd.Fd >= 0);
    const std::optional<TWavePlayLayout> layout = ReadWavePlayLayout(fd.Fd);
    // Compared before any member is read, because an empty optional must not be dereferenced. It
    // also makes an unplayable file that is accepted fail here.
    QCOMPARE(layout.has_value(), playable);
    if (!playable)
        return;
    QTEST(layout->Format.sampleFormat(), "format");
    QTEST(layout->Format.channelCount(), "channels");
    QTEST(layout->Format.sampleRate(), "rate");
    QTEST(layout->DataOffset, "offset");
    QTEST(layout->DataLength, "length");
}

// Files written by other programs, to cover header variants that the built ones in layout_data
// lack. Only acceptance is checked here, not the numbers.
void TestSoundQt::corpusLayouts_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("playable");
    QTest::newRow("8-bit") << "go-audio/8bit.wav" << true;
    QTest::newRow("24-bit stereo") << "go-audio/bass.wav" << true;
    QTest::newRow("data behind many odd chunks") << "go-audio/bwf.wav" << true;
    QTest::newRow("32-bit") << "go-audio/32bit.wav" << true;
    QTest::newRow("float") << "monogame/tone_mono_44khz_float.wav" << true;
    QTest::newRow("64-bit float extensible") << "scipy/test-48000Hz-2ch-64bit-float-le-wavex.wav" << true;
    QTest::newRow("odd data without pad byte") << "monogame/bark_mono_11hz_8bit.wav" << true;
    QTest::newRow("data cut short") << "scipy/test-44100Hz-le-1ch-4bytes-early-eof.wav" << true;
    QTest::newRow("ms adpcm") << "monogame/tone_mono_44khz_msadpcm.wav" << false;
    QTest::newRow("ima adpcm") << "monogame/tone_mono_44khz_imaadpcm.wav" << false;
    QTest::newRow("big-endian") << "scipy/test-44100Hz-2ch-32bit-float-be.wav" << false;
    QTest::newRow("rf64") << "scipy/test-44100Hz-le-1ch-4bytes-rf64.wav" << false;
    QTest::newRow("no data") << "scipy/test-44100Hz-le-1ch-4bytes-early-eof-no-data.wav" << false;
    QTest::newRow("fuzz: zero block align") << "hound/fuzz/crash-e5471f5b58397287b509db7d026e95f1724454f5.wav" << false;
    QTest::newRow("fuzz: huge fmt") << "hound/fuzz/crash-b8447179832529c48f9c6bf17feab6337bbc78ea.wav" << false;
}

void TestSoundQt::corpusLayouts()
{
    QFETCH(QString, file);
    QFETCH(bool, playable);
    TFd fd(QStringLiteral(NORVANE_CORPORA_DIR "/wav/") + file);
    QVERIFY2(fd.Fd >= 0, qPrintable(file));
    QCOMPARE(ReadWavePlayLayout(fd.Fd).has_value(), playable);
}

// Checks rules that hold for any accepted file, so corpus files can be added without a table of
// expected values. A rejected file passes too; what counts then is that parsing returns.
void TestSoundQt::everyCorpusFileIsSafe()
{
    QDir dir(QStringLiteral(NORVANE_CORPORA_DIR "/wav"));
    QStringList files;
    for (const QString &sub : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QDir d(dir.filePath(sub));
        for (const QString &f : d.entryList({"*.wav"}, QDir::Files))
            files << d.filePath(f);
        // The outer loop goes only one folder deep, so the nested fuzz folders are listed
        // separately. Where there is none, the list is empty.
        QDir fuzz(d.filePath("fuzz"));
        for (const QString &f : fuzz.entryList({"*.wav"}, QDir::Files))
            files << fuzz.filePath(f);
    }
    // A wrong or missing corpus folder gives an empty list, and the loop below would then pass
    // without checking anything.
    QVERIFY(files.size() > 50);
    for (const QString &file : files) {
        TFd fd(file);
        QVERIFY(fd.Fd >= 0);
        const std::optional<TWavePlayLayout> layout = ReadWavePlayLayout(fd.Fd);
        if (!layout)
            continue;
        // Size of a frame as stored in the file; outFrame further down is its size after
        // conversion. For 24-bit stereo they are 6 and 8, so 12 data bytes are 2 frames and 16
        // bytes are read from the device.
        const qint64 frame = qint64(layout->SourceSampleBytes) * layout->Format.channelCount();
        QVERIFY2(layout->DataLength > 0 && layout->DataLength % frame == 0, qPrintable(file));
        QVERIFY2(layout->DataOffset + layout->DataLength <= QFileInfo(file).size(), qPrintable(file));
        // Reading every frame through the device ends exactly at the data's end.
        TWaveDataDevice device(fd.Release(), *layout);
        QVERIFY(device.open(QIODevice::ReadOnly));
        const qint64 outFrame = qint64(layout->Format.bytesPerSample()) * layout->Format.channelCount();
        QCOMPARE(device.readAll().size(), layout->DataLength / frame * outFrame);
    }
}

// Each row gives a fmt body, the sample bytes in the file and the bytes the device has to deliver
// for them.
void TestSoundQt::samplesReachTheDevice_data()
{
    QTest::addColumn<QByteArray>("fmt");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("expected");

    // The length is passed because the data begins with a zero byte; without it QByteArray would
    // take the literal as an empty string.
    QTest::newRow("unsigned 8-bit as is")
        << FmtBody(1, 1, 8000, 1, 8) << QByteArray("\x00\x80\xff", 3) << QByteArray("\x00\x80\xff", 3);
    // Little-endian 1, 32767, -32768 and -1, which covers both ends of the range in two stereo
    // frames.
    QTest::newRow("16-bit as is") << FmtBody(1, 2, 8000, 4, 16) << QByteArray::fromHex("0100ff7f0080ffff")
                                  << QByteArray::fromHex("0100ff7f0080ffff");
    // 0x123456 -> 0x12345600, -1 -> 0xFFFFFF00, most negative stays most negative.
    QTest::newRow("24-bit widened") << FmtBody(1, 1, 8000, 3, 24) << QByteArray::fromHex("563412ffffff000080")
                                    << QByteArray::fromHex("00563412"
                                                           "00ffffff"
                                                           "00000080");
    // Both values are exact in float as well as in double, so narrowing does not round and the
    // bytes can be compared directly.
    const double values[] = {0.5, -0.25};
    QByteArray doubles, floats;
    for (double v : values) {
        QByteArray d(8, '\0'), f(4, '\0');
        qToLittleEndian(v, d.data());
        qToLittleEndian(float(v), f.data());
        doubles += d;
        floats += f;
    }
    QTest::newRow("64-bit float narrowed") << FmtBody(3, 1, 8000, 8, 64) << doubles << floats;
}

void TestSoundQt::samplesReachTheDevice()
{
    QFETCH(QByteArray, fmt);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, expected);
    TFd fd(Write(QStringLiteral("samples.wav"), Riff(Chunk("fmt ", fmt) + Chunk("data", data))));
    const std::optional<TWavePlayLayout> layout = ReadWavePlayLayout(fd.Fd);
    QVERIFY(layout);
    TWaveDataDevice device(fd.Release(), *layout);
    QVERIFY(device.open(QIODevice::ReadOnly));
    // Counts converted bytes, not file bytes: the 24-bit row has 9 in the file and 12 here. It has
    // to be asked before readAll uses them up.
    QCOMPARE(device.bytesAvailable(), qint64(expected.size()));
    QCOMPARE(device.readAll(), expected);
    QVERIFY(device.atEnd());
}

void TestSoundQt::fileShrinkingWhilePlaying()
{
    const QString path = Write(QStringLiteral("shrinks.wav"), ToneWave(1000, 0.5));
    TFd fd(path);
    const std::optional<TWavePlayLayout> layout = ReadWavePlayLayout(fd.Fd);
    QVERIFY(layout);
    TWaveDataDevice device(fd.Release(), *layout);
    // Unbuffered, because QIODevice would otherwise read ahead into its own buffer and later hand
    // out bytes from before the file was cut.
    QVERIFY(device.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    QCOMPARE(device.read(1000).size(), 1000);
    // Leaves the 44-byte header and 3001 bytes of data. 1000 are already read, so 2001 remain, and
    // the odd one is no whole 2-byte frame: 2000 can still come.
    QVERIFY(::truncate(QFile::encodeName(path).constData(), 44 + 3001) == 0);
    // The rest up to the new end, whole frames only; then the sound is over.
    QCOMPARE(device.readAll().size(), 2000);
    // The layout still holds the old, longer length. The device has to notice the new end by
    // itself, or a player would keep waiting for the rest.
    QCOMPARE(device.bytesAvailable(), qint64(0));
    QCOMPARE(device.read(100).size(), 0);
}

void TestSoundQt::hugeSparseFile()
{
    // Six gigabytes, nearly all a hole, with a data size that claims the most a chunk can hold.
    const QString path = FDir.filePath("huge.wav");
    // Only the headers are written; the next line extends the file, and the added range reads as
    // zeros without taking up disk space.
    QVERIFY(WriteFile(path, Riff(Pcm16Fmt()) + "data" + LE32(0xFFFFFFFF)));
    // The LL suffix matters: 6 << 30 does not fit in an int.
    QVERIFY(::truncate(QFile::encodeName(path).constData(), 6LL << 30) == 0);
    TFd fd(path);
    const std::optional<TWavePlayLayout> layout = ReadWavePlayLayout(fd.Fd);
    QVERIFY(layout);
    QCOMPARE(layout->DataOffset, 44LL);
    // The file goes on past 4 GiB, so here the chunk size sets the limit and not the end of the
    // file. 0xFFFFFFFF is odd and frames are 2 bytes, so one byte is dropped. The result exceeds a
    // signed 32-bit integer, which catches narrow arithmetic.
    QCOMPARE(layout->DataLength, 0xFFFFFFFELL);
    TWaveDataDevice device(fd.Release(), *layout);
    QVERIFY(device.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    QCOMPARE(device.bytesAvailable(), 0xFFFFFFFELL);
    QCOMPARE(device.read(4096), QByteArray(4096, '\0'));
}

// Paths that exist but are no regular file, and one that does not exist. This test needs no sound
// server.
void TestSoundQt::nothingToPlayNeverBlocks_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("fifo") << "fifo";
    QTest::newRow("folder") << "folder";
    QTest::newRow("missing") << "missing";
}

void TestSoundQt::nothingToPlayNeverBlocks()
{
    QFETCH(QString, kind);
    const QString path = FDir.filePath("nothing-" + kind);
    if (kind == "fifo")
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0 || errno == EEXIST);
    else if (kind == "folder")
        QVERIFY(QDir().mkpath(path));
    // Opening a fifo for reading normally waits until someone opens it for writing. Nobody does
    // here, so a blocking open would hang the test at this point.
    TFd fd(path);
    // Failing to open is as good as opening and finding no layout, so the descriptor itself is not
    // checked.
    if (fd.Fd >= 0)
        QVERIFY(!ReadWavePlayLayout(fd.Fd).has_value());
    TQtSoundService sound;
    // SND_NODEFAULT is needed for the refusal: without it a missing file makes the default sound
    // play and the call succeed, as defaultSoundWithoutNoDefault shows.
    QVERIFY(!sound.PlaySound(path, SND_FILENAME | SND_ASYNC | SND_NODEFAULT | SND_NOWAIT));
    QVERIFY(!sound.IsPlaying());
}

namespace
{
// Moves our one playing stream into the probe sink and returns the RMS of a
// stretch of what it plays there.
double HeardRms(const TProbeSink &probe, TSinkRecorder &recorder, int stream)
{
    if (!probe.Move(stream) || !recorder.Collect(2205))
        return -1; // 0.1 s for the move to take effect
    // Marks where the measured stretch begins, so that what was recorded before and during the
    // move stays out of the result. The 6615 samples that follow are 0.3 s.
    const qsizetype from = recorder.Samples();
    if (!recorder.Collect(6615))
        return -1;
    return recorder.Rms(from);
}
} // namespace

// Covers the whole way from file to sink: the server's recording of the stream is measured, not
// just what the service reports about itself.
void TestSoundQt::playedSoundIsHeard()
{
    SKIP_WITHOUT_SERVER();
    TProbeSink probe;
    QVERIFY(probe.IsValid());
    TSinkRecorder recorder(probe.Name);
    // Makes sure that the recorder delivers samples before any sound is started, so a later
    // failure points at the playback.
    QVERIFY(recorder.Collect(2205));
    TQtSoundService sound;
    QVERIFY(sound.OutputDeviceCount() >= 1);

    // The same measurement on a silent file shows that it can tell silence.
    const QString silent = Write(QStringLiteral("silent.wav"), ToneWave(3000, 0.0));
    QVERIFY(sound.PlaySound(silent, SND_FILENAME | SND_ASYNC | SND_NODEFAULT));
    int stream = WaitForOwnStream();
    QVERIFY(stream >= 0);
    const double quiet = HeardRms(probe, recorder, stream);
    // HeardRms returns -1 on failure, which would pass as very quiet without the lower bound.
    QVERIFY2(quiet >= 0 && quiet < 0.001, qPrintable(QString::number(quiet)));

    const QString tone = Write(QStringLiteral("tone.wav"), ToneWave(3000, 0.5));
    QVERIFY(sound.PlaySound(tone, SND_FILENAME | SND_ASYNC | SND_NODEFAULT));
    QVERIFY(sound.IsPlaying());
    stream = WaitForOwnStream();
    QVERIFY(stream >= 0);
    const double loud = HeardRms(probe, recorder, stream);
    QVERIFY2(loud > 0.1, qPrintable(QString::number(loud)));

    // Played to its end, the sound lets go of its stream.
    QTRY_VERIFY_WITH_TIMEOUT(!sound.IsPlaying(), 10000);
    // The stream is checked apart from IsPlaying, with its own wait, because the server can list
    // it for a moment longer.
    QTRY_VERIFY_WITH_TIMEOUT(OwnStreams().isEmpty(), 5000);
}

void TestSoundQt::playableEncodings_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("8-bit") << "monogame/tone_mono_44khz_8bit.wav";
    QTest::newRow("16-bit stereo") << "monogame/tone_stereo_44khz_16bit.wav";
    QTest::newRow("24-bit") << "monogame/tone_stereo_44khz_24bit.wav";
    QTest::newRow("32-bit") << "go-audio/32bit.wav";
    QTest::newRow("float") << "monogame/tone_stereo_44khz_float.wav";
    QTest::newRow("64-bit float") << "scipy/test-48000Hz-2ch-64bit-float-le-wavex.wav";
}

// Checks for each encoding that a stream appears and that playback ends by itself. The macro in
// the wait keeps the event loop running meanwhile.
void TestSoundQt::playableEncodings()
{
    SKIP_WITHOUT_SERVER();
    QFETCH(QString, file);
    TQtSoundService sound;
    QVERIFY(sound.PlaySound(QStringLiteral(NORVANE_CORPORA_DIR "/wav/") + file,
                            SND_FILENAME | SND_ASYNC | SND_NODEFAULT | SND_NOWAIT));
    QVERIFY(WaitForOwnStream() >= 0);
    QTRY_VERIFY_WITH_TIMEOUT(!sound.IsPlaying(), 10000);
}

void TestSoundQt::unplayableFileStartsNothing_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("adpcm") << QStringLiteral(NORVANE_CORPORA_DIR "/wav/monogame/tone_mono_44khz_msadpcm.wav");
    QTest::newRow("fuzz") << QStringLiteral(NORVANE_CORPORA_DIR
                                            "/wav/hound/fuzz/crash-24728523ef4be15c838293b676f6853e73723bf4.wav");
    QTest::newRow("missing") << QStringLiteral("/nonexistent/sound.wav");
    QTest::newRow("text") << QStringLiteral(NORVANE_SOURCE_DIR "/CMakeLists.txt");
}

void TestSoundQt::unplayableFileStartsNothing()
{
    SKIP_WITHOUT_SERVER();
    QFETCH(QString, path);
    TQtSoundService sound;
    QVERIFY(!sound.PlaySound(path, SND_FILENAME | SND_ASYNC | SND_NODEFAULT | SND_NOWAIT));
    QVERIFY(!sound.IsPlaying());
    // A stream started by mistake may take a moment to show up on the server, so an immediate look
    // at the list would prove little.
    QTest::qWait(100);
    QVERIFY(OwnStreams().isEmpty());
}

// The opposite of the missing row in unplayableFileStartsNothing: with SND_NODEFAULT left out, the
// same path has to succeed with a substitute sound, and that has to end like any other.
void TestSoundQt::defaultSoundWithoutNoDefault()
{
    SKIP_WITHOUT_SERVER();
    TQtSoundService sound;
    QVERIFY(sound.PlaySound(QStringLiteral("/nonexistent/sound.wav"), SND_FILENAME | SND_ASYNC));
    QVERIFY(sound.IsPlaying());
    const int stream = WaitForOwnStream();
    QVERIFY(stream >= 0);
    QTRY_VERIFY_WITH_TIMEOUT(!sound.IsPlaying(), 5000);
}

void TestSoundQt::newSoundReplacesOld()
{
    SKIP_WITHOUT_SERVER();
    TProbeSink probe;
    QVERIFY(probe.IsValid());
    TSinkRecorder recorder(probe.Name);
    QVERIFY(recorder.Collect(2205));
    TQtSoundService sound;
    // The first sound is loud and twice as long as the silent second one. It would still be
    // running during the last measurement if it had not been replaced, and would be heard there.
    const QString first = Write(QStringLiteral("first.wav"), ToneWave(6000, 0.5));
    const QString second = Write(QStringLiteral("second.wav"), ToneWave(3000, 0.0));
    QVERIFY(sound.PlaySound(first, SND_FILENAME | SND_ASYNC | SND_NODEFAULT | SND_NOWAIT));
    const int firstStream = WaitForOwnStream();
    QVERIFY(firstStream >= 0);
    // Without hearing the first sound in the probe sink, the silence measured later would prove
    // nothing.
    const double loud = HeardRms(probe, recorder, firstStream);
    QVERIFY2(loud > 0.1, qPrintable(QString::number(loud)));

    QVERIFY(sound.PlaySound(second, SND_FILENAME | SND_ASYNC | SND_NODEFAULT | SND_NOWAIT));
    QVERIFY(sound.IsPlaying());
    // One stream of ours, and not the first one; in the probe sink, where the
    // first one played, nothing is heard any more.
    QTRY_VERIFY_WITH_TIMEOUT(OwnStreams().size() == 1 && OwnStreams().first() != firstStream, 5000);
    const double rms = HeardRms(probe, recorder, OwnStreams().first());
    QVERIFY2(rms >= 0 && rms < 0.001, qPrintable(QString::number(rms)));
}

void TestSoundQt::noStopRefusesWhilePlaying()
{
    SKIP_WITHOUT_SERVER();
    TQtSoundService sound;
    const QString first = Write(QStringLiteral("nostop1.wav"), ToneWave(700, 0.3));
    const QString second = Write(QStringLiteral("nostop2.wav"), ToneWave(300, 0.3));
    // Both sounds use the same flags, so the refusal and the later success differ only in whether
    // something is playing.
    const unsigned tryFlags = SND_FILENAME | SND_NOSTOP | SND_NODEFAULT | SND_ASYNC;
    QVERIFY(sound.PlaySound(first, tryFlags));
    const int stream = WaitForOwnStream();
    QVERIFY(stream >= 0);
    QVERIFY(!sound.PlaySound(second, tryFlags));
    QVERIFY(sound.IsPlaying());
    // The same single stream id shows that the refused call neither replaced the first sound nor
    // added a second stream.
    QCOMPARE(OwnStreams(), QList<int>{stream});
    // Once the first has ended, the same try succeeds.
    QTRY_VERIFY_WITH_TIMEOUT(!sound.IsPlaying(), 10000);
    QVERIFY(sound.PlaySound(second, tryFlags));
    QVERIFY(sound.IsPlaying());
}

void TestSoundQt::emptyPathStops_data()
{
    QTest::addColumn<bool>("byStop");
    QTest::newRow("empty path") << false;
    QTest::newRow("Stop()") << true;
}

// Both ways of stopping have to give the same result. The sound is long, so it cannot have ended
// by itself by the time of the check.
void TestSoundQt::emptyPathStops()
{
    SKIP_WITHOUT_SERVER();
    QFETCH(bool, byStop);
    TQtSoundService sound;
    QVERIFY(sound.PlaySound(Write(QStringLiteral("long.wav"), ToneWave(5000, 0.3)),
                            SND_FILENAME | SND_ASYNC | SND_NODEFAULT));
    QVERIFY(WaitForOwnStream() >= 0);
    if (byStop)
        sound.Stop();
    else
        QVERIFY(sound.PlaySound(QString(), SND_ASYNC));
    // The service has to report the stop at once, while the stream may take a while to vanish from
    // the server and is polled for.
    QVERIFY(!sound.IsPlaying());
    QTRY_VERIFY_WITH_TIMEOUT(OwnStreams().isEmpty(), 5000);
}

void TestSoundQt::synchronousPlayReturnsAtTheEnd()
{
    SKIP_WITHOUT_SERVER();
    TQtSoundService sound;
    // Without SND_ASYNC the call returns only when the sound is over, so the next line asks once
    // and does not poll.
    QVERIFY(sound.PlaySound(Write(QStringLiteral("sync.wav"), ToneWave(300, 0.3)), SND_FILENAME | SND_NODEFAULT));
    QVERIFY(!sound.IsPlaying());
}

void TestSoundQt::busyEventLoopDoesNotEndTheSound()
{
    SKIP_WITHOUT_SERVER();
    TQtSoundService sound;
    QVERIFY(sound.PlaySound(Write(QStringLiteral("stall.wav"), ToneWave(3000, 0.3)),
                            SND_FILENAME | SND_ASYNC | SND_NODEFAULT));
    // The stream must exist before the event loop is stalled, and its id is kept to tell later
    // whether it is still the same one.
    const int stream = WaitForOwnStream();
    QVERIFY(stream >= 0);
    // The sink runs dry while nothing feeds it; that is a pause, not the end.
    QThread::msleep(700);
    // Asked before the event loop runs again, so the state is the one right after the stall.
    QVERIFY(sound.IsPlaying());
    // Unlike the sleep above, this runs the event loop, so feeding can resume and any end reported
    // during the stall is handled. An unchanged id afterwards means that the sound went on and was
    // not started anew.
    QTest::qWait(300);
    QCOMPARE(OwnStreams(), QList<int>{stream});
    QVERIFY(sound.IsPlaying());
    QVERIFY(sound.PlaySound(QString(), SND_ASYNC));
}

// The moc file included below holds the meta-object code of TestSoundQt. It is needed here because
// the Q_OBJECT class is declared in a source file and not in a header, and it has to come after
// the class.
NORVANE_TEST_MAIN(TestSoundQt)
#include "tst_soundqt.moc"
