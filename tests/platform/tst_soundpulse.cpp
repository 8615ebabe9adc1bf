/*
 * Tests how WAVE files are played, at three depths: where the layout reader finds the samples,
 * which bytes the PCM reader hands out for them, and what a PulseAudio sink then plays. The first
 * two work on files built here or taken from the corpora and need no server. The listening tests
 * ask for the server first, start a sound, find this process's one playback stream, move it into a
 * private null sink and measure what the recorder hears. Streams are told apart by process only,
 * so one still open from an earlier sound counts in the next lookup.
 */
#include "common/testhelpers.h"
#include "fakes/testmain.h"
#include "platform/fileio.h"
#include "platform/soundpulse.h"
#include "platform/tst_soundprobe.h"

#include <QDir>
#include <QTemporaryDir>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

using namespace soundprobe;

// Columns of a test table need a type that Qt's meta-type system knows. This makes the sample kind
// one, for the "kind" column of layout().
Q_DECLARE_METATYPE(TWaveSampleKind)

class TestSoundPulse : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void layout_data();
    void layout();
    void corpusLayouts_data();
    void corpusLayouts();
    void everyCorpusFileIsSafe();
    void samplesReachTheServer_data();
    void samplesReachTheServer();
    void fileShrinkingWhilePlaying();
    void hugeSparseFile();
    void nothingToPlayNeverBlocks_data();
    void nothingToPlayNeverBlocks();

    // With a PulseAudio server.
    void deviceCountIsTheServersSinks();
    void playedSoundIsHeard();
    void everyLayoutIsHeard_data();
    void everyLayoutIsHeard();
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
    // One folder serves all the tests of the object and is removed with it. Rows of one test write
    // the same name again, so a path is good only for the row that wrote it.
    QTemporaryDir FDir;
    QString Write(const QString &name, const QByteArray &bytes);
};

// Ends the whole run when the file cannot be written. QVERIFY cannot be used here, since it leaves
// by a plain return and this function has a value to give back.
QString TestSoundPulse::Write(const QString &name, const QByteArray &bytes)
{
    const QString path = FDir.filePath(name);
    if (!WriteFile(path, bytes))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

namespace
{

// The chunk takes 24 bytes: 8 of header and 16 of body. Behind the 12 bytes of the RIFF header
// that puts a following "data" header at 36 and its samples at 44, the offset most rows of
// layout() expect.
QByteArray Pcm16Fmt()
{
    return Chunk("fmt ", FmtBody(1, 1, 22050, 2, 16));
}

// The same sine tone as 32-bit floats.
QByteArray ToneFloat(int rate, int milliseconds, double amplitude)
{
    const QByteArray pcm16 = Tone16(rate, milliseconds, amplitude);
    // Each 2-byte sample becomes 4 bytes, so sample i is read at 2 * i and written at 4 * i.
    // Dividing by 32768 brings the 16-bit range to -1 up to just below 1.
    QByteArray out(pcm16.size() * 2, '\0');
    for (qsizetype i = 0; i < pcm16.size() / 2; ++i)
        qToLittleEndian(float(qFromLittleEndian<qint16>(pcm16.constData() + 2 * i) / 32768.0), out.data() + 4 * i);
    return out;
}

// RF64 or BW64: the sizes of the file and of "data" stand in "ds64".
QByteArray Rf64Wave(const QByteArray &fmt, const QByteArray &samples, const char *form)
{
    // The body holds three 64-bit numbers and a 32-bit one, 28 bytes, or 36 with the chunk header.
    // With Pcm16Fmt() behind it the samples start at 12 + 36 + 24 + 8 = 80.
    const QByteArray ds64 =
        Chunk("ds64", wavefixture::LE64(quint64(samples.size()) + 100) + wavefixture::LE64(quint64(samples.size())) +
                          wavefixture::LE64(0) + LE32(0));
    // The value 0xFFFFFFFF in a 32-bit size field says that the real size stands in "ds64". A
    // reader that took it literally would still clip it at the end of the file.
    return QByteArray(form, 4) + LE32(0xFFFFFFFFu) + "WAVE" + ds64 + fmt + "data" + LE32(0xFFFFFFFFu) + samples;
}

} // namespace

// ServerAvailable() keeps its first answer for the whole run, so using this in each listening test
// asks the server only once.
#define SKIP_WITHOUT_SERVER() NORVANE_REQUIRE_SERVICE(ServerAvailable(), "PulseAudio server (PULSE_SERVER)")

void TestSoundPulse::layout_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("playable");
    QTest::addColumn<TWaveSampleKind>("kind");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("rate");
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<qint64>("length");

    const QByteArray eight(8, '\x11');
    const auto S = TWaveSampleKind::Int16;
    const auto U = TWaveSampleKind::UInt8;
    QTest::newRow("pcm16 mono") << Riff(Pcm16Fmt() + Chunk("data", eight)) << true << S << 1 << 22050 << 44LL << 8LL;
    QTest::newRow("pcm8 stereo") << Riff(Chunk("fmt ", FmtBody(1, 2, 11025, 2, 8)) + Chunk("data", eight)) << true << U
                                 << 2 << 11025 << 44LL << 8LL;
    QTest::newRow("pcm24") << Riff(Chunk("fmt ", FmtBody(1, 2, 48000, 6, 24)) + Chunk("data", QByteArray(12, 1)))
                           << true << TWaveSampleKind::Int24 << 2 << 48000 << 44LL << 12LL;
    // The 20 bits sit in a 3-byte container, and the container decides the kind, so the samples
    // are read as 24-bit ones.
    QTest::newRow("pcm20 in 3 bytes") << Riff(Chunk("fmt ", FmtBody(1, 1, 8000, 3, 20)) +
                                              Chunk("data", QByteArray(6, 1)))
                                      << true << TWaveSampleKind::Int24 << 1 << 8000 << 44LL << 6LL;
    // A block of 8 bytes over 2 channels gives 4 bytes a sample. The samples are therefore stepped
    // through as 32-bit ones although only 24 bits are declared.
    QTest::newRow("pcm24 in 4 bytes") << Riff(Chunk("fmt ", FmtBody(1, 2, 48000, 8, 24)) +
                                              Chunk("data", QByteArray(16, 1)))
                                      << true << TWaveSampleKind::Int32 << 2 << 48000 << 44LL << 16LL;
    QTest::newRow("float32") << Riff(Chunk("fmt ", FmtBody(3, 1, 44100, 4, 32)) + Chunk("data", eight)) << true
                             << TWaveSampleKind::Float32 << 1 << 44100 << 44LL << 8LL;
    QTest::newRow("float64") << Riff(Chunk("fmt ", FmtBody(3, 1, 44100, 8, 64)) + Chunk("data", QByteArray(16, 0)))
                             << true << TWaveSampleKind::Float64 << 1 << 44100 << 44LL << 16LL;
    // The extensible body is 40 bytes in place of 16, which moves the samples from 44 to 68.
    QTest::newRow("extensible pcm16") << Riff(Chunk("fmt ", ExtensibleFmtBody(1, 2, 44100, 4, 16)) +
                                              Chunk("data", eight))
                                      << true << S << 2 << 44100 << 68LL << 8LL;
    QTest::newRow("extensible float") << Riff(Chunk("fmt ", ExtensibleFmtBody(3, 1, 44100, 4, 32)) +
                                              Chunk("data", eight))
                                      << true << TWaveSampleKind::Float32 << 1 << 44100 << 68LL << 8LL;
    // The chunk takes 8 bytes of header, 3 of payload and 1 of padding, so the samples move from
    // 44 to 56. Without the pad byte, as in the next row, they are at 55.
    QTest::newRow("odd chunk padded before data")
        << Riff(Pcm16Fmt() + Chunk("LIST", "abc") + Chunk("data", eight)) << true << S << 1 << 22050 << 56LL << 8LL;
    // Some writers leave the pad byte out: the header right behind the payload counts.
    QTest::newRow("odd chunk without pad byte before data")
        << Riff(Pcm16Fmt() + Chunk("LIST", "abc", -1, false) + Chunk("data", eight)) << true << S << 1 << 22050 << 55LL
        << 8LL;
    QTest::newRow("RF64 with ds64") << Rf64Wave(Pcm16Fmt(), eight, "RF64") << true << S << 1 << 22050 << 80LL << 8LL;
    QTest::newRow("BW64 with ds64") << Rf64Wave(Pcm16Fmt(), eight, "BW64") << true << S << 1 << 22050 << 80LL << 8LL;
    // The walk has to step over zero bytes until it meets a chunk header again: 44 + 100 = 144.
    QTest::newRow("zeros between chunks")
        << Riff(Pcm16Fmt() + QByteArray(100, '\0') + Chunk("data", eight)) << true << S << 1 << 22050 << 144LL << 8LL;
    // The samples come at 12 + 8 = 20, before their format is known. The layout can therefore be
    // settled only when the walk is over.
    QTest::newRow("data before fmt") << Riff(Chunk("data", eight) + Pcm16Fmt()) << true << S << 1 << 22050 << 20LL
                                     << 8LL;
    // As the waveform does: the last "fmt " and "data" count.
    QTest::newRow("second data chunk") << Riff(Pcm16Fmt() + Chunk("data", "ab") + Chunk("data", eight)) << true << S
                                       << 1 << 22050 << 54LL << 8LL;
    // The size claims 1000000 bytes but 8 follow, so the length is cut to what the file holds. The
    // chunk also lies outside the RIFF size, which was computed without it.
    QTest::newRow("data size beyond the file")
        << Riff(Pcm16Fmt()) + "data" + LE32(1000000) + eight << true << S << 1 << 22050 << 44LL << 8LL;
    // A frame is 2 channels of 2 bytes. Of the 10 bytes only two whole frames, 8 bytes, can be
    // played.
    QTest::newRow("trailing partial frame dropped")
        << Riff(Chunk("fmt ", FmtBody(1, 2, 22050, 4, 16)) + Chunk("data", QByteArray(10, 1))) << true << S << 2
        << 22050 << 44LL << 8LL;
    QTest::newRow("riff size wrong") << QByteArray("RIFF") + LE32(4) + "WAVE" + Pcm16Fmt() + Chunk("data", eight)
                                     << true << S << 1 << 22050 << 44LL << 8LL;
    // The waveform draws these with the sample width the bits give, whatever
    // the block alignment says; so they play.
    QTest::newRow("bits wider than the block alignment")
        << Riff(Chunk("fmt ", FmtBody(1, 1, 22050, 2, 24)) + Chunk("data", eight)) << true << TWaveSampleKind::Int24
        << 1 << 22050 << 44LL << 6LL;
    // Two 8-bit channels make a frame of 2 bytes, and all 8 bytes count. Going by the stated
    // alignment of 3 would leave only 6.
    QTest::newRow("block align not per channel")
        << Riff(Chunk("fmt ", FmtBody(1, 2, 22050, 3, 8)) + Chunk("data", eight)) << true << U << 2 << 22050 << 44LL
        << 8LL;

    // Compressed codings play decoded to 16 bits; a last block cut short still plays.
    QTest::newRow("ms adpcm") << Riff(Chunk("fmt ", FmtBody(2, 1, 22050, 1024, 4)) + Chunk("data", QByteArray(2048, 1)))
                              << true << S << 1 << 22050 << 44LL << 2048LL;
    // The last block has 488 of its 512 bytes. The length stays at 1000, since coded data is not
    // rounded down to whole blocks as plain samples are to whole frames.
    QTest::newRow("ima adpcm, last block short")
        << Riff(Chunk("fmt ", FmtBody(0x11, 2, 22050, 512, 4)) + Chunk("data", QByteArray(1000, 1))) << true << S << 2
        << 22050 << 44LL << 1000LL;
    QTest::newRow("mu-law") << Riff(Chunk("fmt ", FmtBody(7, 1, 8000, 1, 8)) + Chunk("data", eight)) << true << S << 1
                            << 8000 << 44LL << 8LL;
    QTest::newRow("a-law stereo") << Riff(Chunk("fmt ", FmtBody(6, 2, 8000, 2, 8)) + Chunk("data", eight)) << true << S
                                  << 2 << 8000 << 44LL << 8LL;
    QTest::newRow("big-endian RIFX") << wavefixture::Rifx16(1, 22050, {1, 2, 3, 4}) << true << S << 1 << 22050 << 44LL
                                     << 8LL;
    const auto N = TWaveSampleKind::Int16; // not compared
    QTest::newRow("ima adpcm of 3 bits")
        << Riff(Chunk("fmt ", FmtBody(0x11, 1, 22050, 256, 3)) + Chunk("data", QByteArray(512, 1))) << false << N << 0
        << 0 << 0LL << 0LL;
    // Only the last byte of the GUID differs, and the tag at its start still says PCM. The whole
    // GUID has to match, not just the tag.
    QTest::newRow("extensible unknown guid")
        << Riff(Chunk("fmt ", ExtensibleFmtBody(1, 2, 44100, 4, 16, false)) + Chunk("data", eight)) << false << N << 0
        << 0 << 0LL << 0LL;
    // The RIFX form has its numbers read big-endian. The "fmt " size of 16, stored as 10 00 00 00,
    // becomes 0x10000000 and reaches far beyond the file.
    QTest::newRow("RIFX with little-endian sizes") << Riff(Pcm16Fmt() + Chunk("data", eight), "RIFX") << false << N
                                                  << 0 << 0 << 0LL << 0LL;
    QTest::newRow("no data chunk") << Riff(Pcm16Fmt()) << false << N << 0 << 0 << 0LL << 0LL;
    QTest::newRow("no fmt chunk") << Riff(Chunk("data", eight)) << false << N << 0 << 0 << 0LL << 0LL;
    // Fourteen bytes end just before the bits per sample, so the sample width is unknown.
    QTest::newRow("fmt too short") << Riff(Chunk("fmt ", FmtBody(1, 1, 22050, 2, 16).left(14)) + Chunk("data", eight))
                                   << false << N << 0 << 0 << 0LL << 0LL;
    // Keeps the 12-byte file header, the 8-byte chunk header and 10 of the 16 bytes of the body.
    QTest::newRow("fmt cut by end of file")
        << Riff(Chunk("fmt ", FmtBody(1, 1, 22050, 2, 16))).left(30) << false << N << 0 << 0 << 0LL << 0LL;
    // A chunk that claims more than the file holds ends the walk, as in the waveform.
    QTest::newRow("chunk beyond the end before data")
        << Riff(Pcm16Fmt() + Chunk("LIST", "abcd", 5000) + Chunk("data", eight)) << false << N << 0 << 0 << 0LL << 0LL;
    // In this row and the next two, one field is zero that a frame size or a playing speed depends
    // on. Such a file is refused even though its block alignment looks sound.
    QTest::newRow("zero channels") << Riff(Chunk("fmt ", FmtBody(1, 0, 22050, 2, 16)) + Chunk("data", eight)) << false
                                   << N << 0 << 0 << 0LL << 0LL;
    QTest::newRow("zero rate") << Riff(Chunk("fmt ", FmtBody(1, 1, 0, 2, 16)) + Chunk("data", eight)) << false << N << 0
                               << 0 << 0LL << 0LL;
    QTest::newRow("zero bits") << Riff(Chunk("fmt ", FmtBody(1, 1, 22050, 2, 0)) + Chunk("data", eight)) << false << N
                               << 0 << 0 << 0LL << 0LL;
    QTest::newRow("pcm 5-byte container")
        << Riff(Chunk("fmt ", FmtBody(1, 1, 22050, 5, 40)) + Chunk("data", QByteArray(10, 1))) << false << N << 0 << 0
        << 0LL << 0LL;
    // A frame needs 4 bytes and only 2 are there. Once the partial frame is dropped nothing is
    // left, which means no layout and not a layout of length 0.
    QTest::newRow("less than one frame") << Riff(Chunk("fmt ", FmtBody(1, 2, 22050, 4, 16)) + Chunk("data", "ab"))
                                         << false << N << 0 << 0 << 0LL << 0LL;
    QTest::newRow("text file") << QByteArray("just some words, nothing like a sound file") << false << N << 0 << 0
                               << 0LL << 0LL;
    QTest::newRow("empty") << QByteArray() << false << N << 0 << 0 << 0LL << 0LL;
}

void TestSoundPulse::layout()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, playable);
    const TUniqueFd fd = OpenReadOnly(Write(QStringLiteral("layout.wav"), bytes));
    QVERIFY(fd);
    const std::optional<TWavePlayLayout> layout = ReadWavePlayLayout(fd.Get());
    QCOMPARE(layout.has_value(), playable);
    // A refused file has no layout to look into. The remaining columns of its row are fillers and
    // are not compared.
    if (!playable)
        return;
    // QTEST fetches the column of that name itself, which is why these columns have no QFETCH
    // above.
    QTEST(layout->Kind, "kind");
    QTEST(layout->Channels, "channels");
    QTEST(layout->Rate, "rate");
    QTEST(layout->DataOffset, "offset");
    QTEST(layout->DataLength, "length");
}

void TestSoundPulse::corpusLayouts_data()
{
    // Only whether a file is accepted is compared for the corpus. Exact offsets and lengths are
    // left to the hand-built rows of layout().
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
    QTest::newRow("rf64") << "scipy/test-44100Hz-le-1ch-4bytes-rf64.wav" << true;
    QTest::newRow("ms adpcm") << "monogame/tone_mono_44khz_msadpcm.wav" << true;
    QTest::newRow("ima adpcm") << "monogame/tone_mono_44khz_imaadpcm.wav" << true;
    QTest::newRow("big-endian") << "scipy/test-44100Hz-2ch-32bit-float-be.wav" << true;
    QTest::newRow("mu-law") << "scipy/test-8000Hz-le-1ch-1byte-ulaw.wav" << true;
    QTest::newRow("no data") << "scipy/test-44100Hz-le-1ch-4bytes-early-eof-no-data.wav" << false;
    QTest::newRow("fuzz: zero block align") << "hound/fuzz/crash-e5471f5b58397287b509db7d026e95f1724454f5.wav" << false;
    QTest::newRow("fuzz: huge fmt") << "hound/fuzz/crash-b8447179832529c48f9c6bf17feab6337bbc78ea.wav" << false;
}

void TestSoundPulse::corpusLayouts()
{
    QFETCH(QString, file);
    QFETCH(bool, playable);
    const TUniqueFd fd = OpenReadOnly(QStringLiteral(NORVANE_CORPORA_DIR "/wav/") + file);
    // Checked apart from the layout, so that a corpus file that is not there cannot pass for one
    // that was rightly refused.
    QVERIFY2(fd, qPrintable(file));
    QCOMPARE(ReadWavePlayLayout(fd.Get()).has_value(), playable);
}

void TestSoundPulse::everyCorpusFileIsSafe()
{
    QDir dir(QStringLiteral(NORVANE_CORPORA_DIR "/wav"));
    QStringList files;
    for (const QString &sub : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QDir d(dir.filePath(sub));
        for (const QString &f : d.entryList({"*.wav"}, QDir::Files))
            files << d.filePath(f);
        // Some corpora keep damaged files one level deeper. Where there is no such folder the list
        // is simply empty.
        QDir fuzz(d.filePath("fuzz"));
        for (const QString &f : fuzz.entryList({"*.wav"}, QDir::Files))
            files << fuzz.filePath(f);
    }
    // With the corpora absent the loop below would have nothing to check and the test would pass,
    // so a minimum number of files is demanded.
    QVERIFY(files.size() > 50);
    // The size is deliberately no multiple of every frame size. With frames of 6 bytes, for
    // example, a read may fill only 8190 of the 8192 bytes to keep frames whole.
    QByteArray buffer(8192, '\0');
    for (const QString &file : files) {
        TUniqueFd fd = OpenReadOnly(file);
        QVERIFY(fd);
        const std::optional<TWavePlayLayout> layout = ReadWavePlayLayout(fd.Get());
        // Refusing a damaged file is a good outcome. The rules below bind only the files that are
        // accepted.
        if (!layout)
            continue;
        const TWaveCodec &codec = layout->Codec;
        QVERIFY2(layout->DataLength > 0 && codec.FramesIn(layout->DataLength) > 0, qPrintable(file));
        // A unit of one frame is plain samples, whose length must be a whole number of units. A
        // unit of several frames is a coded block, and the last of those may be short.
        QVERIFY2(codec.UnitFrames > 1 || layout->DataLength % codec.UnitBytes == 0, qPrintable(file));
        // The samples must lie inside the file, whatever sizes its headers claim.
        QVERIFY2(layout->DataOffset + layout->DataLength <= QFileInfo(file).size(), qPrintable(file));
        // Reading every frame ends exactly at the data's end.
        TWavePcmReader reader(std::move(fd), *layout);
        // Counts bytes as they come out of the reader, not as they lie in the file. Mono mu-law
        // stores one byte a frame but yields 16-bit samples, so 3 bytes of data give 6 here.
        const qint64 expected = codec.FramesIn(layout->DataLength) * reader.FrameBytes();
        QCOMPARE(reader.BytesLeft(), expected);
        qint64 total = 0, n;
        while ((n = reader.Read(buffer.data(), buffer.size())) > 0) {
            // A read that ended inside a frame would shift the channels and bytes of all that
            // follows.
            QCOMPARE(n % reader.FrameBytes(), 0);
            total += n;
        }
        QCOMPARE(total, expected);
    }
}

void TestSoundPulse::samplesReachTheServer_data()
{
    QTest::addColumn<QByteArray>("fmt");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("unsigned 8-bit as is")
        << FmtBody(1, 1, 8000, 1, 8) << QByteArray("\x00\x80\xff", 3) << QByteArray("\x00\x80\xff", 3);
    // The samples are 1, 32767, -32768 and -1, so both ends of the range and the sign go through
    // unchanged.
    QTest::newRow("16-bit as is") << FmtBody(1, 2, 8000, 4, 16) << QByteArray::fromHex("0100ff7f0080ffff")
                                  << QByteArray::fromHex("0100ff7f0080ffff");
    // The server takes packed 24-bit samples itself.
    QTest::newRow("24-bit as is") << FmtBody(1, 1, 8000, 3, 24) << QByteArray::fromHex("563412ffffff000080")
                                  << QByteArray::fromHex("563412ffffff000080");
    // Both numbers are exact as 32-bit floats too, so the narrowed values can be compared byte for
    // byte.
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
    // The bytes are the two loudest codes, 0x80 and 0x00, with a zero, 0xff, between them. Each
    // coded byte becomes a little-endian 16-bit sample.
    QTest::newRow("mu-law decoded") << FmtBody(7, 1, 8000, 1, 8) << QByteArray::fromHex("80ff00")
                                    << LE16(32124) + LE16(0) + LE16(quint16(-32124));
    // A-law has no code for zero: 0xd5 is its smallest positive step, 8. The other two codes are
    // the largest values of either sign.
    QTest::newRow("A-law decoded") << FmtBody(6, 1, 8000, 1, 8) << QByteArray::fromHex("d5aa2a")
                                   << LE16(8) + LE16(32256) + LE16(quint16(-32256));
    // Samples 50 and 100 from the header, then one code up and one down.
    QTest::newRow("MS ADPCM decoded") << FmtBody(2, 1, 8000, 8, 4) << QByteArray::fromHex("001000640032001f")
                                      << LE16(50) + LE16(100) + LE16(116) + LE16(100);
}

void TestSoundPulse::samplesReachTheServer()
{
    QFETCH(QByteArray, fmt);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, expected);
    std::unique_ptr<TWavePcmReader> reader =
        TWavePcmReader::Open(Write(QStringLiteral("samples.wav"), Riff(Chunk("fmt ", fmt) + Chunk("data", data))));
    QVERIFY(reader);
    // The amount left is known before the first read and counts decoded bytes, so it equals the
    // expected output and not the size of the chunk.
    QCOMPARE(reader->BytesLeft(), qint64(expected.size()));
    QByteArray got(1000, '\0');
    const qint64 n = reader->Read(got.data(), got.size());
    QCOMPARE(got.left(n), expected);
    QCOMPARE(reader->BytesLeft(), qint64(0));
    // Reading on after the end gives 0 and no error, and does so on a call that had room to spare.
    QCOMPARE(reader->Read(got.data(), got.size()), qint64(0));
}

void TestSoundPulse::fileShrinkingWhilePlaying()
{
    const QString path = Write(QStringLiteral("shrinks.wav"), ToneWave(1000, 0.5));
    std::unique_ptr<TWavePcmReader> reader = TWavePcmReader::Open(path);
    QVERIFY(reader);
    QByteArray buffer(100000, '\0');
    QCOMPARE(reader->Read(buffer.data(), 1000), qint64(1000));
    // Leaves 3001 bytes of samples. Of these 1000 have been read, so 2001 remain, and whole 2-byte
    // frames make that 2000.
    QVERIFY(::truncate(QFile::encodeName(path).constData(), 44 + 3001) == 0);
    // The rest up to the new end, whole frames only; then the sound is over.
    QCOMPARE(reader->Read(buffer.data(), buffer.size()), qint64(2000));
    QCOMPARE(reader->Read(buffer.data(), buffer.size()), qint64(0));
    // The layout had promised 44100 bytes. After the early end the reader gives up the missing
    // rest, so a caller that goes by this number does not wait for it.
    QCOMPARE(reader->BytesLeft(), qint64(0));
}

void TestSoundPulse::hugeSparseFile()
{
    // Six gigabytes, nearly all a hole, with a data size that claims the most a chunk can hold.
    const QString path = FDir.filePath("huge.wav");
    QVERIFY(WriteFile(path, Riff(Pcm16Fmt()) + "data" + LE32(0xFFFFFFFF)));
    // Growing a file with truncate leaves a hole that reads as zeros and takes up next to no disk
    // space. At 6 GiB the file is longer than the claimed data, so its end does not limit the
    // length.
    QVERIFY(::truncate(QFile::encodeName(path).constData(), 6LL << 30) == 0);
    std::unique_ptr<TWavePcmReader> reader = TWavePcmReader::Open(path);
    QVERIFY(reader);
    QCOMPARE(reader->Layout().DataOffset, 44LL);
    // The claimed 4294967295 bytes are odd and a frame has 2, so one byte is dropped. The result
    // does not fit a signed 32-bit number, which is what this row of checks would catch.
    QCOMPARE(reader->Layout().DataLength, 0xFFFFFFFELL);
    QCOMPARE(reader->BytesLeft(), 0xFFFFFFFELL);
    // Filled with a value other than zero, so that the zeros found afterwards must have come from
    // the read.
    QByteArray buffer(4096, '\x55');
    QCOMPARE(reader->Read(buffer.data(), buffer.size()), qint64(4096));
    QCOMPARE(buffer, QByteArray(4096, '\0'));
}

void TestSoundPulse::nothingToPlayNeverBlocks_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("fifo") << "fifo";
    QTest::newRow("folder") << "folder";
    QTest::newRow("missing") << "missing";
}

void TestSoundPulse::nothingToPlayNeverBlocks()
{
    QFETCH(QString, kind);
    const QString path = FDir.filePath("nothing-" + kind);
    if (kind == "fifo")
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0 || errno == EEXIST);
    else if (kind == "folder")
        QVERIFY(QDir().mkpath(path));
    // An ordinary read-only open of a fifo waits for a writer, and here none ever comes. A mistake
    // would show as a hanging test and not as a failed check. Whether the open succeeds is left
    // open; what counts is that no layout comes of it.
    const TUniqueFd fd = OpenReadOnly(path);
    if (fd)
        QVERIFY(!ReadWavePlayLayout(fd.Get()).has_value());
    QVERIFY(!TWavePcmReader::Open(path));
    TPulseSoundService sound;
    // SND_NODEFAULT matters here, since without it a file that cannot be played is answered with
    // the default sound.
    QVERIFY(!sound.PlaySound(path, SND_FILENAME | SND_ASYNC | SND_NODEFAULT | SND_NOWAIT));
    QVERIFY(!sound.IsPlaying());
}

namespace
{
// Moves our one playing stream into the probe sink and returns the RMS of a
// stretch of what it plays there.
double HeardRms(const TProbeSink &probe, TSinkRecorder &recorder, int stream)
{
    // Failure to move or to record gives -1, which no real loudness can be. Callers that expect
    // silence must therefore also check that the result is not negative.
    if (!probe.Move(stream) || !recorder.Collect(2205))
        return -1; // 0.1 s for the move to take effect
    // Leaves out all that was recorded before the move took hold. The 6615 samples collected next
    // are 0.3 s at 22050 Hz, and only they are measured.
    const qsizetype from = recorder.Samples();
    if (!recorder.Collect(6615))
        return -1;
    return recorder.Rms(from);
}
} // namespace

void TestSoundPulse::playedSoundIsHeard()
{
    SKIP_WITHOUT_SERVER();
    // Has to come before the sound service, because the probe names itself as default sink in the
    // environment and that is read when a service connects. Being declared first, it is also
    // unloaded last, after the recorder and the service are gone.
    TProbeSink probe;
    QVERIFY(probe.IsValid());
    TSinkRecorder recorder(probe.Name);
    // The recorder may need a while to deliver its first samples. Waiting for 0.1 s of them now
    // keeps that delay from using up the sound to be measured.
    QVERIFY(recorder.Collect(2205));
    TPulseSoundService sound;
    QVERIFY(sound.OutputDeviceCount() >= 1);

    // The same measurement on a silent file shows that it can tell silence.
    const QString silent = Write(QStringLiteral("silent.wav"), ToneWave(3000, 0.0));
    QVERIFY(sound.PlaySound(silent, SND_FILENAME | SND_ASYNC | SND_NODEFAULT));
    int stream = WaitForOwnStream();
    QVERIFY(stream >= 0);
    const double quiet = HeardRms(probe, recorder, stream);
    QVERIFY2(quiet >= 0 && quiet < 0.001, qPrintable(QString::number(quiet)));

    const QString tone = Write(QStringLiteral("tone.wav"), ToneWave(3000, 0.5));
    QVERIFY(sound.PlaySound(tone, SND_FILENAME | SND_ASYNC | SND_NODEFAULT));
    QVERIFY(sound.IsPlaying());
    stream = WaitForOwnStream();
    QVERIFY(stream >= 0);
    const double loud = HeardRms(probe, recorder, stream);
    // The tone peaks at 0.5 * 32000 / 32768, about 0.49, and the root mean square of a sine is its
    // peak divided by the root of 2, about 0.35. The limit of 0.1 leaves room for a stretch that
    // is not heard in full.
    QVERIFY2(loud > 0.1, qPrintable(QString::number(loud)));

    // Played to its end, the sound lets go of its stream.
    QTRY_VERIFY_WITH_TIMEOUT(!sound.IsPlaying(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(OwnStreams().isEmpty(), 5000);
}

void TestSoundPulse::deviceCountIsTheServersSinks()
{
    SKIP_WITHOUT_SERVER();
    TPulseSoundService sound;
    const int before = sound.OutputDeviceCount();
    QVERIFY(before >= 1);
    {
        // The null sink adds one device and takes it away at the end of the block. The same
        // service object must see both changes, so the count cannot be one remembered from its
        // first call.
        TProbeSink probe;
        QVERIFY(probe.IsValid());
        QCOMPARE(sound.OutputDeviceCount(), before + 1);
    }
    QCOMPARE(sound.OutputDeviceCount(), before);
}

void TestSoundPulse::everyLayoutIsHeard_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const int rate = 22050;
    // Two seconds leave time to find the stream, move it and record the 0.4 s that HeardRms()
    // needs before the tone ends.
    const QByteArray tone = Tone16(rate, 2000, 0.5);
    const QByteArray fmt16 = Chunk("fmt ", FmtBody(1, 1, rate, 2, 16));
    QTest::newRow("RF64 with ds64") << Rf64Wave(fmt16, tone, "RF64");
    QTest::newRow("BW64 with ds64") << Rf64Wave(fmt16, tone, "BW64");
    // The payload has 7 bytes. A reader that counted on a pad byte would look for the next header
    // one byte too late and find no samples.
    QTest::newRow("odd chunk without pad byte")
        << Riff(fmt16 + Chunk("LIST", "INFOabc", -1, false) + Chunk("data", tone));
    QTest::newRow("extensible pcm") << Riff(Chunk("fmt ", ExtensibleFmtBody(1, 1, rate, 2, 16)) + Chunk("data", tone));
    QTest::newRow("float") << Riff(Chunk("fmt ", FmtBody(3, 1, rate, 4, 32)) +
                                   Chunk("data", ToneFloat(rate, 2000, 0.5)));
    QTest::newRow("extensible float") << Riff(Chunk("fmt ", ExtensibleFmtBody(3, 1, rate, 4, 32)) +
                                              Chunk("data", ToneFloat(rate, 2000, 0.5)));
    // The compressed codings, from our own encoders.
    const QList<qint16> sine = wavefixture::Sine16(rate * 2, 0.5, 50);
    QByteArray mu, a;
    // Both codings store one byte for each sample, so the rate and the length of the tone stay the
    // same.
    for (qint16 v : sine) {
        mu += char(wavefixture::MuLawEncode(v));
        a += char(wavefixture::ALawEncode(v));
    }
    using wavefixture::CodedFmtPayload;
    QTest::newRow("mu-law") << Riff(Chunk("fmt ", CodedFmtPayload(7, 1, rate, 1, 8)) + Chunk("data", mu));
    QTest::newRow("A-law") << Riff(Chunk("fmt ", CodedFmtPayload(6, 1, rate, 1, 8)) + Chunk("data", a));
    // The block size of 256 stands in the format and goes to the encoder, and the two must agree.
    // Each block begins with its own decoder state, which would otherwise be looked for in the
    // wrong place.
    QTest::newRow("IMA ADPCM") << Riff(Chunk("fmt ", CodedFmtPayload(0x11, 1, rate, 256, 4)) +
                                       Chunk("data", wavefixture::ImaEncode(sine, 256)));
    QTest::newRow("MS ADPCM") << Riff(Chunk("fmt ", CodedFmtPayload(2, 1, rate, 256, 4)) +
                                      Chunk("data", wavefixture::MsAdpcmEncode(sine, 256)));
    QTest::newRow("big-endian RIFX") << wavefixture::Rifx16(1, rate, sine);
}

// What the waveform draws, the server plays: files whose chunks only the
// shared walk finds are heard on the sink.
void TestSoundPulse::everyLayoutIsHeard()
{
    SKIP_WITHOUT_SERVER();
    QFETCH(QByteArray, bytes);
    TProbeSink probe;
    QVERIFY(probe.IsValid());
    TSinkRecorder recorder(probe.Name);
    QVERIFY(recorder.Collect(2205));
    TPulseSoundService sound;
    QVERIFY(sound.PlaySound(Write(QStringLiteral("layout-heard.wav"), bytes),
                            SND_FILENAME | SND_ASYNC | SND_NODEFAULT | SND_NOWAIT));
    const int stream = WaitForOwnStream();
    QVERIFY(stream >= 0);
    const double loud = HeardRms(probe, recorder, stream);
    QVERIFY2(loud > 0.1, qPrintable(QString::number(loud)));
    // The tone would go on for a while. It is stopped and its stream awaited gone, so that the
    // lookup in the next row finds only the stream of that row.
    sound.Stop();
    QTRY_VERIFY_WITH_TIMEOUT(OwnStreams().isEmpty(), 5000);
}

void TestSoundPulse::playableEncodings_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("8-bit") << "monogame/tone_mono_44khz_8bit.wav";
    QTest::newRow("16-bit stereo") << "monogame/tone_stereo_44khz_16bit.wav";
    QTest::newRow("24-bit") << "monogame/tone_stereo_44khz_24bit.wav";
    QTest::newRow("32-bit") << "go-audio/32bit.wav";
    QTest::newRow("float") << "monogame/tone_stereo_44khz_float.wav";
    QTest::newRow("64-bit float") << "scipy/test-48000Hz-2ch-64bit-float-le-wavex.wav";
    QTest::newRow("MS ADPCM") << "monogame/tone_stereo_44khz_msadpcm.wav";
    QTest::newRow("IMA ADPCM") << "monogame/tone_stereo_44khz_imaadpcm.wav";
    QTest::newRow("mu-law") << "scipy/test-8000Hz-le-1ch-1byte-ulaw.wav";
    QTest::newRow("big-endian 24-bit, 3 channels") << "scipy/test-8000Hz-be-3ch-5S-24bit.wav";
}

void TestSoundPulse::playableEncodings()
{
    SKIP_WITHOUT_SERVER();
    QFETCH(QString, file);
    TPulseSoundService sound;
    // Loudness is not measured for these files. The test asks only that each opens a stream and
    // then ends by itself within the time allowed.
    QVERIFY(sound.PlaySound(QStringLiteral(NORVANE_CORPORA_DIR "/wav/") + file,
                            SND_FILENAME | SND_ASYNC | SND_NODEFAULT | SND_NOWAIT));
    QVERIFY(WaitForOwnStream() >= 0);
    QTRY_VERIFY_WITH_TIMEOUT(!sound.IsPlaying(), 10000);
}

void TestSoundPulse::unplayableFileStartsNothing_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("fuzz") << QStringLiteral(NORVANE_CORPORA_DIR
                                            "/wav/hound/fuzz/crash-24728523ef4be15c838293b676f6853e73723bf4.wav");
    QTest::newRow("missing") << QStringLiteral("/nonexistent/sound.wav");
    QTest::newRow("text") << QStringLiteral(NORVANE_SOURCE_DIR "/CMakeLists.txt");
}

void TestSoundPulse::unplayableFileStartsNothing()
{
    SKIP_WITHOUT_SERVER();
    QFETCH(QString, path);
    TPulseSoundService sound;
    QVERIFY(!sound.PlaySound(path, SND_FILENAME | SND_ASYNC | SND_NODEFAULT | SND_NOWAIT));
    QVERIFY(!sound.IsPlaying());
    // A stream opened by mistake could take a moment to show up in the server's list, so the check
    // waits before it looks.
    QTest::qWait(100);
    QVERIFY(OwnStreams().isEmpty());
}

void TestSoundPulse::defaultSoundWithoutNoDefault()
{
    SKIP_WITHOUT_SERVER();
    TPulseSoundService sound;
    // The same missing path is refused in unplayableFileStartsNothing(). Without SND_NODEFAULT the
    // call succeeds instead and a default sound plays.
    QVERIFY(sound.PlaySound(QStringLiteral("/nonexistent/sound.wav"), SND_FILENAME | SND_ASYNC));
    QVERIFY(sound.IsPlaying());
    const int stream = WaitForOwnStream();
    QVERIFY(stream >= 0);
    QTRY_VERIFY_WITH_TIMEOUT(!sound.IsPlaying(), 5000);
}

void TestSoundPulse::newSoundReplacesOld()
{
    SKIP_WITHOUT_SERVER();
    TProbeSink probe;
    QVERIFY(probe.IsValid());
    TSinkRecorder recorder(probe.Name);
    QVERIFY(recorder.Collect(2205));
    TPulseSoundService sound;
    // The first sound is loud and long, the second silent. Whatever is still heard after the
    // change could come only from the first, which would have seconds left to play.
    const QString first = Write(QStringLiteral("first.wav"), ToneWave(6000, 0.5));
    const QString second = Write(QStringLiteral("second.wav"), ToneWave(3000, 0.0));
    QVERIFY(sound.PlaySound(first, SND_FILENAME | SND_ASYNC | SND_NODEFAULT | SND_NOWAIT));
    const int firstStream = WaitForOwnStream();
    QVERIFY(firstStream >= 0);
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

void TestSoundPulse::noStopRefusesWhilePlaying()
{
    SKIP_WITHOUT_SERVER();
    TPulseSoundService sound;
    const QString first = Write(QStringLiteral("nostop1.wav"), ToneWave(700, 0.3));
    const QString second = Write(QStringLiteral("nostop2.wav"), ToneWave(300, 0.3));
    // SND_NOSTOP makes a call give way to a sound that is already playing, where
    // newSoundReplacesOld() shows the opposite without it.
    const unsigned tryFlags = SND_FILENAME | SND_NOSTOP | SND_NODEFAULT | SND_ASYNC;
    QVERIFY(sound.PlaySound(first, tryFlags));
    const int stream = WaitForOwnStream();
    QVERIFY(stream >= 0);
    QVERIFY(!sound.PlaySound(second, tryFlags));
    QVERIFY(sound.IsPlaying());
    // An unchanged index shows that the first sound kept its stream, and that the refused call
    // neither restarted it nor opened a second one.
    QCOMPARE(OwnStreams(), QList<int>{stream});
    // Once the first has ended, the same try succeeds.
    QTRY_VERIFY_WITH_TIMEOUT(!sound.IsPlaying(), 10000);
    QVERIFY(sound.PlaySound(second, tryFlags));
    QVERIFY(sound.IsPlaying());
}

void TestSoundPulse::emptyPathStops_data()
{
    QTest::addColumn<bool>("byStop");
    QTest::newRow("empty path") << false;
    QTest::newRow("Stop()") << true;
}

void TestSoundPulse::emptyPathStops()
{
    SKIP_WITHOUT_SERVER();
    QFETCH(bool, byStop);
    TPulseSoundService sound;
    QVERIFY(sound.PlaySound(Write(QStringLiteral("long.wav"), ToneWave(5000, 0.3)),
                            SND_FILENAME | SND_ASYNC | SND_NODEFAULT));
    QVERIFY(WaitForOwnStream() >= 0);
    // Both ways must have the same effect. Playing an empty path is a request to stop, and it
    // reports success although nothing starts.
    if (byStop)
        sound.Stop();
    else
        QVERIFY(sound.PlaySound(QString(), SND_ASYNC));
    // The service must say at once that it is silent. The server may list the stream a little
    // longer, so that part is polled.
    QVERIFY(!sound.IsPlaying());
    QTRY_VERIFY_WITH_TIMEOUT(OwnStreams().isEmpty(), 5000);
}

void TestSoundPulse::synchronousPlayReturnsAtTheEnd()
{
    SKIP_WITHOUT_SERVER();
    TPulseSoundService sound;
    // Without SND_ASYNC the call comes back only when the sound is over, so the next check needs
    // no waiting.
    QVERIFY(sound.PlaySound(Write(QStringLiteral("sync.wav"), ToneWave(300, 0.3)), SND_FILENAME | SND_NODEFAULT));
    QVERIFY(!sound.IsPlaying());
}

void TestSoundPulse::busyEventLoopDoesNotEndTheSound()
{
    SKIP_WITHOUT_SERVER();
    TPulseSoundService sound;
    QVERIFY(sound.PlaySound(Write(QStringLiteral("stall.wav"), ToneWave(3000, 0.3)),
                            SND_FILENAME | SND_ASYNC | SND_NODEFAULT));
    const int stream = WaitForOwnStream();
    QVERIFY(stream >= 0);
    // The sink runs dry while nothing feeds it; that is a pause, not the end.
    QThread::msleep(700);
    QVERIFY(sound.IsPlaying());
    // Gives the event loop time to feed the sound again. Of the 3 s tone about 1 s has passed by
    // then, so it must still be playing, and on the same stream: a new index would mean that it
    // had been started afresh.
    QTest::qWait(300);
    QCOMPARE(OwnStreams(), QList<int>{stream});
    QVERIFY(sound.IsPlaying());
    QVERIFY(sound.PlaySound(QString(), SND_ASYNC));
}

NORVANE_TEST_MAIN(TestSoundPulse)
#include "tst_soundpulse.moc"
