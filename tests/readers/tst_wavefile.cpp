/*
 * Builds WAVE files byte by byte, has ReadWaveFile walk them and compares what it leaves in the
 * RWave: the format header, the place and size of the samples, the chain of other chunks, the text
 * lines and the message boxes. Bytes go to a file in a fresh temporary directory through Put, and
 * Read hands that file to the reader. A record passes through InitWaveFile before it can take
 * samples, and many tests then read a second file into it to show that nothing of the first
 * remains. Further tests drive TBinaryFile directly, turn marker chunks into text, run over a
 * directory of sample files and compare the player's layout with the waveform's.
 */
#include "fakes/fakeservices.h"
#include "fakes/testmain.h"
#include "platform/fileio.h"
#include "platform/soundpulse.h"
#include "readers/chunks.h"
#include "readers/wavedraw.h"
#include "readers/wavefile.h"
#include "tst_wavefixture.h"

#include <QDirIterator>
#include <QTemporaryDir>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace wavefixture;

using TReadSteps = QList<QPair<qint64, qint64>>;

namespace
{

// Builds the exact text of a box that reports a file error, so SysBox("a", "b", 100) gives "a",
// CR, "b  (Code 100)", two CRs and the text for code 100. The two blanks before the bracket are
// part of the comparison.
QString SysBox(const QString &where, const QString &what, int code)
{
    return where + "\r" + what + "  (Code " + QString::number(code) + ")\r\r" + WaveIOErrorText(code);
}

// Sums the bytes held in memory by a chain, not the sizes the chunks have in the file: a chunk
// kept only by its place adds 0. The sum starts at FirstpChunk, so a pointer to any node will do,
// and w.pChunks points at the last one. A null chain gives 0 bytes and 0 nodes.
qint64 ChainPayload(TChunk *p, int *count = nullptr)
{
    qint64 total = 0;
    int n = 0;
    for (TChunk *c = FirstpChunk(p); c; c = c->pNext, ++n)
        total += c->MemSize;
    if (count)
        *count = n;
    return total;
}

} // namespace

// Each private slot is a test, and a slot ending in _data supplies the rows for the one of the
// same name. Qt Test calls init before each test and before each row, so rows share neither files
// nor recorded boxes.
class TestWaveFile : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void chunkWalk_data();
    void chunkWalk();
    void formatHeader_data();
    void formatHeader();
    void sampleBuffer();
    void nextFileReplacesState();
    void chunkListLines();
    void chainOperations();
    void bextRecord_data();
    void bextRecord();
    void fileLayerErrors();
    void fileLayerPositions_data();
    void fileLayerPositions();
    void fileLayerOnAStream();
    void missingFileAndFifo();
    void nameThatIsNotUtf8();
    void claimedSizesNeverAllocateBeyondTheFile();
    void fileBeyondFourGiB();
    void rf64_data();
    void rf64();
    void manyChunksKeepPlacesNotCopies();
    void sparseZeroGapBeforeData();
    void markers_data();
    void markers();
    void markersOfCorpusFiles();
    void corpus();
    void whatIsDrawnIsPlayed();

private:
    // With the default name a second call replaces the first file in the directory. A test that
    // needs several files at once must pass names of its own.
    QString Put(const QByteArray &bytes, const QString &name = "t.wav")
    {
        return WriteFile(FDir->filePath(name), bytes);
    }
    // Leaves the rest of w as the last read left it, which is what the tests of reuse depend on.
    // The caller runs InitWaveFile first, or a data chunk fails for want of a buffer.
    int Read(RWave &w, const QByteArray &bytes)
    {
        w.FullFileName = Put(bytes);
        return ReadWaveFile(w);
    }
    // Held by pointer so that init can swap in a new directory; destroying the old one removes it
    // with its files.
    std::unique_ptr<QTemporaryDir> FDir;
    // Collects the boxes in place of showing them. An RWave holds only a pointer to it, so boxes
    // from several reads pile up until Boxes is cleared.
    TRecordingDialogs FDialogs;
};

void TestWaveFile::init()
{
    FDir = std::make_unique<QTemporaryDir>();
    QVERIFY(FDir->isValid());
    FDialogs.Boxes.clear();
}

// The chunk count leaves out "fmt ", "data" and empty chunks: a file with a format, a LIST and
// samples counts 1. A result of -1 means the walk stopped early, and the data size is then what
// had been found up to that point.
void TestWaveFile::chunkWalk_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("result");
    QTest::addColumn<qint64>("dataSize");
    QTest::addColumn<int>("numChunks");
    QTest::addColumn<bool>("supported");
    QTest::addColumn<QStringList>("boxes");

    const QByteArray fmt16 = Fmt(1, 1, 16);
    // The size of 100 in this header fits none of the short files made from it, and the rows
    // expect no box about that.
    const QByteArray hdr = "RIFF" + LE32(100) + "WAVE";
    const QString shortRead = SysBox("function ReadWaveFile", "102 BlockRead", 100);
    const QString m1 = "File is possibly corrupted:\r\"RIFF\" missing";
    const QString m2 = "File is possibly corrupted:\r\"WAVE\" missing";

    // A short header does not end the checks: the read error comes first, then both missing names,
    // and the result is still 0.
    QTest::newRow("5 bytes: header read fails, then both checks")
        << QByteArray("abcde") << 0 << qint64(0) << 0 << true << QStringList{shortRead, m1, m2};
    // The length of 11 is given because the literal holds NUL bytes. "RIFF" is complete, so only
    // the cut "WAV" is reported after the read error.
    QTest::newRow("11 bytes starting with RIFF")
        << QByteArray("RIFF\x04\0\0\0WAV", 11) << 0 << qint64(0) << 0 << true << QStringList{shortRead, m2};
    // Behind the 12-byte file header 7 bytes remain, one fewer than a chunk header needs, and the
    // walk ends without a word.
    QTest::newRow("19 bytes: no chunk header fits")
        << hdr + QByteArray("data\x08\0\0", 7) << 0 << qint64(0) << 0 << true << QStringList();
    QTest::newRow("20 bytes: one empty chunk")
        << hdr + Chunk("LIST", {}) << 0 << qint64(0) << 0 << true << QStringList();
    QTest::newRow("not RIFF, read anyway") << "RIFY" + LE32(0) + "WAVE" + fmt16 + Chunk("data", QByteArray(8, 1)) << 0
                                           << qint64(8) << 0 << true << QStringList{m1};
    // Samples that claim 1000 bytes with 100 present are cut to 100 and the result stays 0. The
    // LIST row below claims 5 with 4 present and gives -1: only sound is worth having in part.
    QTest::newRow("data running past the end is cut")
        << Wave(fmt16 + Chunk("data", QByteArray(100, 1), 1000)) << 0 << qint64(100) << 0 << true << QStringList();
    QTest::newRow("data claiming 4 GiB is cut")
        << Wave(fmt16 + Chunk("data", QByteArray(10, 1), 0xFFFFFFFF)) << 0 << qint64(10) << 0 << true << QStringList();
    QTest::newRow("LIST running past the end")
        << Wave(fmt16 + Chunk("data", QByteArray(8, 1)) + Chunk("LIST", QByteArray(4, 'a'), 5)) << -1 << qint64(8) << 0
        << true << QStringList();
    // A format of 12 bytes stops the walk with -1 before the samples are reached, hence the data
    // size of 0. The shortest format taken is the one of 14 bytes in formatHeader_data.
    QTest::newRow("fmt shorter than 14") << Wave(Chunk("fmt ", FmtPayload(1, 1, 16).left(12)) +
                                                 Chunk("data", QByteArray(8, 1)))
                                         << -1 << qint64(0) << 0 << true << QStringList();
    QTest::newRow("no data chunk") << Wave(fmt16 + Chunk("LIST", "abcd")) << 0 << qint64(0) << 1 << true
                                   << QStringList();
    QTest::newRow("LIST 4 and smpl 6") << Wave(fmt16 + Chunk("LIST", "INFO") + Chunk("smpl", "123456") +
                                               Chunk("data", QByteArray(16, 0)))
                                       << 0 << qint64(16) << 2 << true << QStringList();
    // The pad byte after an odd chunk belongs to it; the next header follows it.
    QTest::newRow("odd chunk with pad byte") << Wave(fmt16 + Chunk("LIST", "abc") + Chunk("data", QByteArray(8, 1)))
                                             << 0 << qint64(8) << 1 << true << QStringList();
    // Nothing follows these 7 bytes, so the absent pad byte must not turn the chunk into one that
    // runs past the end.
    QTest::newRow("odd data at the end without pad")
        << Wave(fmt16 + Chunk("data", QByteArray(7, 1), -1, false)) << 0 << qint64(7) << 0 << true << QStringList();
    QTest::newRow("chunk of size 0 is skipped") << Wave(fmt16 + Chunk("fact", {}) + Chunk("data", QByteArray(4, 1)))
                                                << 0 << qint64(4) << 0 << true << QStringList();
    // Zeros between chunks are empty chunks, stepped over; any other id is a
    // chunk like the rest.
    QTest::newRow("zeros after the data, then a chunk")
        << Wave(fmt16 + Chunk("data", QByteArray(8, 1)) + QByteArray(64, 0) + Chunk("LIST", "abcd")) << 0 << qint64(8)
        << 1 << true << QStringList();
    QTest::newRow("8 zero bytes between fmt and data")
        << Wave(fmt16 + QByteArray(8, 0) + Chunk("data", QByteArray(8, 1))) << 0 << qint64(8) << 0 << true
        << QStringList();
    // A header read at the gap shows an empty id and, as its size, the letters "data", which is
    // 0x61746164. Stepping on by 8 would land behind the name, so the walker has to find a header
    // that starts after only 4 zeros.
    QTest::newRow("a 4-byte zero gap before data")
        << Wave(fmt16 + QByteArray(4, 0) + Chunk("data", QByteArray(8, 1))) << 0 << qint64(8) << 0 << true
        << QStringList();
    // 4099 is 512 times 8 plus 3, so the zeros end in a piece too short for a chunk header.
    QTest::newRow("zeros up to the end") << Wave(fmt16 + Chunk("data", QByteArray(8, 1)) + QByteArray(4099, 0)) << 0
                                         << qint64(8) << 0 << true << QStringList();
    QTest::newRow("an id that is not text is a chunk")
        << Wave(fmt16 + Chunk("\x01\x02\x03\x04", "abcd") + Chunk("data", QByteArray(8, 1))) << 0 << qint64(8) << 1
        << true << QStringList();
    // Writers that leave out the pad byte: the header behind the payload is
    // taken when the one after the pad byte makes no sense.
    QTest::newRow("odd chunk without its pad byte")
        << Wave(fmt16 + Chunk("LIST", "abc", -1, false) + Chunk("data", QByteArray(8, 1))) << 0 << qint64(8) << 1
        << true << QStringList();
    // Here LIST starts at 36 and JUNK at 47, an odd place, and JUNK's 13 bytes bring "data" back
    // to the even place 60. The choice has to be made anew at each odd chunk, not once for the
    // file.
    QTest::newRow("odd chunks without pad bytes, one after another")
        << Wave(fmt16 + Chunk("LIST", "abc", -1, false) + Chunk("JUNK", "12345", -1, false) +
                Chunk("data", QByteArray(8, 1)))
        << 0 << qint64(8) << 2 << true << QStringList();
    // Big-endian: sizes read the other way round, and no complaint.
    QTest::newRow("big-endian RIFX") << Rifx16(2, 8000, {1, 2, 3, 4, 5, 6}) + Chunk("LIST", QByteArray()).replace(4, 4, BE32(2)) + "ab"
                                     << 0 << qint64(12) << 1 << true << QStringList();
    // A recording still being written: its data size is still 0.
    QTest::newRow("data of size 0 followed by sound")
        << Wave(fmt16 + Chunk("data", {}) + Samples16({12345, -23456, 3000, -7000}, 8)) << 0 << qint64(64) << 0 << true
        << QStringList();
    QTest::newRow("data of size 0 followed by a chunk")
        << Wave(fmt16 + Chunk("data", {}) + Chunk("LIST", "abcd")) << 0 << qint64(0) << 1 << true << QStringList();
    // The size is 10, neither 6 nor the sum of 16.
    QTest::newRow("later data chunk replaces the first")
        << Wave(fmt16 + Chunk("data", QByteArray(6, 1)) + Chunk("data", QByteArray(10, 2))) << 0 << qint64(10) << 0
        << true << QStringList();
}

// Runs one row through a fresh RWave and compares the outcome together with the boxes in the order
// they appeared.
void TestWaveFile::chunkWalk()
{
    QFETCH(int, result);
    QFETCH(qint64, dataSize);
    QFETCH(int, numChunks);
    QFETCH(bool, supported);
    QFETCH(QStringList, boxes);
    QFETCH(QByteArray, bytes);
    RWave w;
    w.Dialogs = &FDialogs;
    InitWaveFile(w);
    QCOMPARE(Read(w, bytes), result);
    QCOMPARE(w.DataBlockSize, dataSize);
    QCOMPARE(w.NumChunks, quint32(numChunks));
    QCOMPARE(w.FormatSupported, supported);
    QCOMPARE(w.FileSize, qint64(bytes.size()));
    // Holds for the rows with result -1 as well: a walk cut short does not set this flag.
    QVERIFY(!w.Corrupted);
    QCOMPARE(FDialogs.Texts(), boxes);
    // The file must be closed on every way out, the early ones with -1 included.
    QVERIFY(!w.F.IsOpen());
}

// Each row gives a format chunk with the tag and cbSize expected in the header, whether the format
// counts as supported, and the boxes. An unsupported format is not by itself a reason for a box:
// some rows expect supported to be false and no text.
void TestWaveFile::formatHeader_data()
{
    QTest::addColumn<QByteArray>("fmt");
    QTest::addColumn<int>("tag");
    QTest::addColumn<int>("cbSize");
    QTest::addColumn<bool>("supported");
    QTest::addColumn<QStringList>("boxes");

    QTest::newRow("16 bytes, PCM") << Chunk("fmt ", FmtPayload(1, 2, 16, 16)) << 1 << 0 << true << QStringList();
    // With tag 1 the bytes behind cbSize are passed over, although 22 is the extension length of
    // the extensible form. Only tag 0xFFFE makes the reader look for a sub-format.
    QTest::newRow("40 bytes, rest skipped")
        << Chunk("fmt ", FmtPayload(1, 2, 16, 40, 0, 22)) << 1 << 22 << true << QStringList();
    // These 14 bytes end before the bits per sample and before cbSize, and are still accepted;
    // cbSize must then read 0.
    QTest::newRow("14 bytes") << Chunk("fmt ", FmtPayload(1, 2, 16, 14)) << 1 << 0 << true << QStringList();
    // Tag 2 with a cbSize of only 2 is refused quietly, while the MS ADPCM row further down has
    // the same tag with 32 bytes of extension and is supported.
    QTest::newRow("tag 2, ADPCM") << Chunk("fmt ", FmtPayload(2, 1, 4, 20, 0, 2)) << 2 << 2 << false << QStringList();
    QTest::newRow("tag 3, float") << Chunk("fmt ", FmtPayload(3, 1, 32, 18)) << 3 << 0 << true << QStringList();
    // The number in the box is the tag in decimal: 0xFFFE is 65534.
    QTest::newRow("extensible, unknown sub-format")
        << Chunk("fmt ", FmtPayload(0xFFFE, 2, 16, 40, 0, 22)) << 0xFFFE << 22 << false
        << QStringList{"File is possibly corrupted:\rW.Hdr.wFormatTag <> 1 or 2 = 65534"};
    // The header keeps 0xFFFE as its tag even when the sub-format is understood. Code that wants
    // the real coding can't go by wFormatTag alone.
    QTest::newRow("extensible PCM") << FmtExtensible(2, 32, 24, 1) << 0xFFFE << 22 << true << QStringList();
    QTest::newRow("extensible float") << FmtExtensible(1, 64, 64, 3) << 0xFFFE << 22 << true << QStringList();
    QTest::newRow("extensible mu-law") << FmtExtensible(1, 8, 8, 7) << 0xFFFE << 22 << true << QStringList();
    // cbSize promises 22 bytes but the chunk ends right after it, so there is no sub-format to
    // read and the box is the same as for an unknown one.
    QTest::newRow("extensible cut after cbSize") << Chunk("fmt ", FmtPayload(0xFFFE, 2, 24, 18, 0, 22)) << 0xFFFE << 22
                                                 << false
                                                 << QStringList{"File is possibly corrupted:\rW.Hdr.wFormatTag <> 1 or 2 = 65534"};
    QTest::newRow("A-law") << Chunk("fmt ", FmtPayload(6, 1, 8, 18)) << 6 << 0 << true << QStringList();
    QTest::newRow("IMA ADPCM") << Chunk("fmt ", CodedFmtPayload(0x11, 1, 44100, 256, 4)) << 0x11 << 2 << true
                               << QStringList();
    QTest::newRow("MS ADPCM") << Chunk("fmt ", CodedFmtPayload(2, 1, 44100, 256, 4)) << 2 << 32 << true
                              << QStringList();
    // Well known, valid and not drawn: not called damaged.
    QTest::newRow("MPEG layer 3") << Chunk("fmt ", FmtPayload(0x55, 2, 0, 30, 1, 12)) << 0x55 << 12 << false
                                  << QStringList();
    // Differs from the supported IMA row only in the 3 bits per sample, so the tag alone does not
    // decide.
    QTest::newRow("IMA ADPCM of 3 bits") << Chunk("fmt ", CodedFmtPayload(0x11, 1, 44100, 256, 3)) << 0x11 << 2
                                         << false << QStringList();
    QTest::newRow("tag 0x7777") << Chunk("fmt ", FmtPayload(0x7777, 1, 16, 18)) << 0x7777 << 0 << false
                                << QStringList{"File is possibly corrupted:\rW.Hdr.wFormatTag <> 1 or 2 = 30583"};
}

// Reads a plain file first and the row's file second into the same RWave, so that whatever the
// second format leaves out would show the first one's value.
void TestWaveFile::formatHeader()
{
    QFETCH(int, tag);
    QFETCH(int, cbSize);
    QFETCH(bool, supported);
    QFETCH(QStringList, boxes);
    QFETCH(QByteArray, fmt);
    RWave w;
    w.Dialogs = &FDialogs;
    InitWaveFile(w);
    // A previous file's cbSize must not survive a shorter fmt chunk.
    QCOMPARE(Read(w, Wave(Chunk("fmt ", FmtPayload(1, 1, 8, 18, 0, 0x7777)))), 0);
    // Drops boxes of the first read, so that the comparison below sees those of the row alone.
    FDialogs.Boxes.clear();

    const QByteArray samples = QByteArray::fromHex("0102030405060708");
    // The LIST chunk stands behind the samples on purpose: a count of 1 at the end proves that the
    // walk got past both the format and the data.
    QCOMPARE(Read(w, Wave(fmt + Chunk("data", samples) + Chunk("LIST", "abcd"))), 0);
    QCOMPARE(int(w.Hdr.wFormatTag), tag);
    QCOMPARE(int(w.Hdr.cbSize), cbSize);
    QCOMPARE(int(w.Hdr.nSamplesPerSec), 44100);
    QCOMPARE(w.FormatSupported, supported);
    QCOMPARE(FDialogs.Texts(), boxes);
    // The walk went on to the chunks after the format, from the right place.
    QCOMPARE(w.DataBlockSize, qint64(8));
    // Compressed samples are drawn decoded (their values are tested with the codecs).
    if (w.Decoded)
        QVERIFY(w.DecodedBytes > 0);
    else
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(w.pWaveBuf.get()), 8), samples);
    QCOMPARE(w.NumChunks, 1u);
}

// Reads a long and then a short data chunk into the same buffer, then tries a record that has no
// buffer.
void TestWaveFile::sampleBuffer()
{
    RWave w;
    w.Dialogs = &FDialogs;
    InitWaveFile(w);
    QCOMPARE(w.WaveBufSize, 4096u);

    // A long data chunk: only the first 4096 bytes land in the buffer, and the
    // walk resumes right after the chunk.
    QByteArray big(10000, '\0');
    // The cast keeps the low byte. As 7 is odd, the values run through all 256 before they repeat,
    // so a shifted copy would not match.
    for (int i = 0; i < big.size(); ++i)
        big[i] = char(i * 7);
    const QByteArray fmt = Fmt(1, 1, 16);
    QCOMPARE(Read(w, Wave(fmt + Chunk("data", big) + Chunk("smpl", "123456"))), 0);
    // 12 for the file header, 24 for the format and 8 for the data header make 44, the place of
    // the first sample and not of the chunk.
    QCOMPARE(w.DataBlockOffset, qint64(12 + fmt.size() + 8));
    QCOMPARE(w.DataBlockSize, qint64(10000));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(w.pWaveBuf.get()), 4096), big.left(4096));
    QCOMPARE(w.NumChunks, 1u);

    // A 100-byte data chunk fills only the first 100 bytes.
    QCOMPARE(Read(w, Wave(fmt + Chunk("data", QByteArray(100, 'x')))), 0);
    const QByteArray buf(reinterpret_cast<const char *>(w.pWaveBuf.get()), 4096);
    QCOMPARE(buf.left(100), QByteArray(100, 'x'));
    // Bytes behind the short data still belong to the previous file: the buffer is not cleared
    // between reads. Whoever uses it must stop at DataBlockSize, here 100.
    QCOMPARE(buf.mid(100), big.mid(100, 4096 - 100));

    // Without a sample buffer a data chunk cannot be read.
    RWave bare;
    // InitWaveFile is left out for this one, so its sample buffer is still null.
    bare.Dialogs = &FDialogs;
    FDialogs.Boxes.clear();
    QCOMPARE(Read(bare, Wave(fmt + Chunk("data", QByteArray(4, 1)))), -1);
    QCOMPARE(FDialogs.Texts(), QStringList{"Internal Error:\rPointer is NIL"});
}

// An unsupported format with a LIST chunk is read first, then a file with nothing but samples, to
// show that each field starts from its default again.
void TestWaveFile::nextFileReplacesState()
{
    RWave w;
    w.Dialogs = &FDialogs;
    InitWaveFile(w);
    QCOMPARE(Read(w, Wave(Fmt(0x55, 2, 8) + Chunk("LIST", "abcd") + Chunk("data", QByteArray(8, 1)))), 0);
    QVERIFY(!w.FormatSupported);
    QCOMPARE(w.NumChunks, 1u);

    // A file without fmt: flags and chain start afresh, and the previous
    // file's format is not taken for this one's samples.
    QCOMPARE(Read(w, Wave(Chunk("data", QByteArray(8, 1)))), 0);
    // Without a format chunk this flag stays at its starting value, true. It alone does not say
    // that a format was found; the zero channels and bits below do.
    QVERIFY(w.FormatSupported);
    QCOMPARE(w.NumChunks, 0u);
    QVERIFY(w.pChunks == nullptr);
    QVERIFY(w.ChunkStrList->isEmpty());
    QCOMPARE(int(w.Hdr.nChannels), 0);
    QCOMPARE(int(w.Hdr.wBitsPerSample), 0);
}

// A line is the chunk's id, a tab, its payload as text and a CR. The chunks appear in file order,
// without format and data.
void TestWaveFile::chunkListLines()
{
    RWave w;
    w.Dialogs = &FDialogs;
    InitWaveFile(w);
    // Of these bytes 00 and 01 become blanks, while tab, CR and LF stay, and 7F and FE pass
    // through as characters of the same number.
    const QByteArray odd = QByteArray::fromHex("00094101fe0d0a7f");
    QCOMPARE(Read(w, Wave(Fmt(1, 1, 8) + Chunk("LIST", "INFO") + Chunk("smpl", odd) + Chunk("data", "ab"))), 0);
    QCOMPARE(w.NumChunks, 2u);
    const QString expectSmpl =
        QString("smpl\t") + QChar(' ') + QChar('\t') + "A " + QChar(0xFE) + "\r\n" + QChar(0x7F) + "\r";
    QCOMPARE(*w.ChunkStrList, (QStringList{"LIST\tINFO\r", expectSmpl}));

    QCOMPARE(DWordTo4Chars(FourCC("cue ")), QString("cue "));
    // The lowest byte comes first, so 0x00FF4100 gives 00, "A", FF, 00. Unlike the payload text,
    // the id keeps its zero bytes.
    QCOMPARE(DWordTo4Chars(0x00FF4100u), QString(QChar(0)) + "A" + QChar(0xFF) + QChar(0));
    // 1F is the last control character and becomes a blank; 20 is a blank already.
    QCOMPARE(StrExtractReadableText(reinterpret_cast<const quint8 *>("\x1f\x20"), 2), QString("  "));
}

// w.pChunks points at the chunk added last, and the older ones are reached through pPrevious.
// FirstpChunk and LastpChunk walk to the ends from any node and give null for null.
void TestWaveFile::chainOperations()
{
    RWave w;
    InitWaveFile(w);
    QCOMPARE(Read(w, Wave(Chunk("LIST", "abcd") + Chunk("cue ", "123456") + Chunk("bext", "xy"))), 0);
    QCOMPARE(w.NumChunks, 3u);
    TChunk *last = w.pChunks;
    QCOMPARE(DWordTo4Chars(last->ChunkType), QString("bext"));
    QCOMPARE(LastpChunk(last), last);
    TChunk *first = FirstpChunk(last);
    QCOMPARE(DWordTo4Chars(first->ChunkType), QString("LIST"));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(first->pMem.get()), first->MemSize), QByteArray("abcd"));
    QCOMPARE(first->pNext->pNext, last);
    QCOMPARE(last->pPrevious->pPrevious, first);
    QCOMPARE(LastpChunk(first), last);
    QVERIFY(FirstpChunk(nullptr) == nullptr);
    QVERIFY(LastpChunk(nullptr) == nullptr);

    // Destroying from any node frees the whole chain.
    TChunk *middle = first->pNext;
    // The call nulls the pointer it was given, but no other copy of a pointer into the chain.
    QCOMPARE(DestroyChunkChain(middle), 0);
    QVERIFY(middle == nullptr);
    // This member still holds the address of a freed node. Pointer and count are reset together so
    // that nothing later follows it.
    w.pChunks = nullptr;
    w.NumChunks = 0;
}

// The description column has its full 256 bytes, because the record keeps the zero padding instead
// of ending the text at the first NUL.
void TestWaveFile::bextRecord_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("description");
    QTest::addColumn<quint32>("timeLow");
    QTest::addColumn<int>("version");
    QTest::addColumn<QByteArray>("history");

    // The fixed part is 256 + 82 + 4 + 4 + 2 + 254 = 602 bytes, and the coding history is whatever
    // follows. The low half of the time reference comes first; the high half holds 5, so a mix-up
    // of the two would show.
    QByteArray full = QByteArray("A tune").leftJustified(256, '\0') + QByteArray(32 + 32 + 10 + 8, 'o') +
                      LE32(0x01020304) + LE32(5) + LE16(2) + QByteArray(64 + 190, '\0') + "A=PCM,F=48000\r\n";
    QTest::newRow("whole record") << full << QByteArray("A tune").leftJustified(256, '\0') << quint32(0x01020304) << 2
                                  << QByteArray("A=PCM,F=48000\r\n");
    // A short chunk gives what it has, the rest zero, and nothing is read past it.
    QTest::newRow("short chunk") << QByteArray("Short") << QByteArray("Short").leftJustified(256, '\0') << 0u << 0
                                 << QByteArray();
}

// Looks up the record in the chain that was read. The lookup copies its fields out, and an empty
// chain gives no record.
void TestWaveFile::bextRecord()
{
    QFETCH(QByteArray, description);
    QFETCH(quint32, timeLow);
    QFETCH(int, version);
    QFETCH(QByteArray, history);
    QFETCH(QByteArray, payload);
    RWave w;
    InitWaveFile(w);
    QVERIFY(!PBextChunk(w.pChunks));
    // JUNK stands in front, so the match is not simply the first node, and the second "bext" shows
    // that the earlier one wins although w.pChunks points at the later.
    QCOMPARE(Read(w, Wave(Chunk("JUNK", "zz") + Chunk("bext", payload) + Chunk("bext", "later"))), 0);
    const std::optional<TBWFChunk> b = PBextChunk(w.pChunks);
    QVERIFY(b);
    QCOMPARE(b->Description, description);
    QCOMPARE(b->TimeReferenceLow, timeLow);
    QCOMPARE(int(b->Version), version);
    QCOMPARE(b->CodingHistory, history);
    // The fixed fields keep their full length even in the row whose chunk has only 5 bytes, so
    // callers can index them without asking how long the chunk was.
    QCOMPARE(b->UMID.size(), 64);
    QCOMPARE(b->Reserved.size(), 190);
}

// TBinaryFile keeps its first error until IOResult takes it, and does nothing else in the
// meantime. Code that forgets to call IOResult after a failure sees later reads return 0.
void TestWaveFile::fileLayerErrors()
{
    TBinaryFile f;
    char buf[16];
    // Not open: 103, and the error is taken once.
    QCOMPARE(f.BlockRead(buf, 4), qint64(0));
    QCOMPARE(f.IOResult(), cIOFileNotOpen);
    QCOMPARE(f.IOResult(), 0);

    // Assign only names the file; Reset opens it.
    f.Assign(Put("0123456789"));
    f.Reset();
    QCOMPARE(f.IOResult(), 0);
    QCOMPARE(f.FileSize(), qint64(10));
    f.Seek(6);
    // From 6 a read of 8 finds 4 bytes in a file of 10. They are delivered, the position moves to
    // 10 and the error is left pending.
    QCOMPARE(f.BlockRead(buf, 8), qint64(4));
    QCOMPARE(QByteArray(buf, 4), QByteArray("6789"));
    QCOMPARE(f.FilePos(), qint64(10));
    // While the short read is pending nothing else happens.
    f.Seek(0);
    // Returns 0 because of the short read above, not because of the place. The seek to 0 was
    // dropped too, which is why it is repeated once IOResult has been called.
    QCOMPARE(f.BlockRead(buf, 2), qint64(0));
    QCOMPARE(f.IOResult(), cIOReadPastEnd);
    f.Seek(0);
    QCOMPARE(f.BlockRead(buf, 2), qint64(2));
    QCOMPARE(QByteArray(buf, 2), QByteArray("01"));
    f.Close();
    QCOMPARE(f.IOResult(), 0);
    QVERIFY(!f.IsOpen());
    // Closing a file that is already closed is an error of its own, not a silent repeat.
    f.Close();
    QCOMPARE(f.IOResult(), cIOFileNotOpen);
}

// Each row is a run of reads that would give wrong bytes if the place in the file and the place in
// the read-ahead buffer drifted apart.
void TestWaveFile::fileLayerPositions_data()
{
    // Steps of (seek to, read count) over a 100,000-byte file; a seek of -1
    // keeps the position.
    QTest::addColumn<TReadSteps>("steps");
    using S = TReadSteps;
    // The 8 bytes from 16380 lie on both sides of 16384, and the next read of 20000 carries on
    // from 16388.
    QTest::newRow("small reads across read-ahead boundaries") << S{{0, 12}, {-1, 8}, {16380, 8}, {-1, 20000}, {-1, 3}};
    QTest::newRow("back into what was read ahead") << S{{100, 4}, {50, 10}, {0, 1}, {99999, 1}};
    QTest::newRow("large read after a small one") << S{{10, 2}, {-1, 60000}, {-1, 8}};
    // Bytes 4 to 7 were already fetched by the first read, and the remainder of the 40000 lies
    // behind them.
    QTest::newRow("large read straddling the read-ahead") << S{{0, 8}, {4, 40000}};
    // 99990 + 10 is exactly the file size, so neither read may count as short.
    QTest::newRow("reads right up to the end") << S{{99990, 10}, {0, 100000}};
}

// Keeps its own idea of the position next to the file's and compares both after each read.
void TestWaveFile::fileLayerPositions()
{
    QFETCH(TReadSteps, steps);
    QByteArray pattern(100000, '\0');
    // The product alone repeats every 256 bytes. The second term makes neighbouring blocks differ,
    // so byte 0 is 0 and byte 256 is 1, and a read that is off by a whole block is caught.
    for (int i = 0; i < pattern.size(); ++i)
        pattern[i] = char((i * 131) ^ (i >> 8));
    TBinaryFile f;
    f.Assign(Put(pattern));
    f.Reset();
    QByteArray got(100000, '\0');
    qint64 pos = 0;
    for (const auto &[seekTo, count] : steps) {
        if (seekTo >= 0) {
            f.Seek(seekTo);
            pos = seekTo;
        }
        QCOMPARE(f.BlockRead(got.data(), count), count);
        QCOMPARE(got.left(count), pattern.mid(pos, count));
        pos += count;
        QCOMPARE(f.FilePos(), pos);
        QCOMPARE(f.IOResult(), 0);
    }
    // One byte beyond the end is a short read.
    f.Seek(99999);
    QCOMPARE(f.BlockRead(got.data(), 2), qint64(1));
    QCOMPARE(f.IOResult(), cIOReadPastEnd);
}

// A FIFO can't be rewound, so seeking works only inside the bytes the read-ahead has already
// taken. The whole file is 48 bytes, and the writer puts it in and closes before the first read.
void TestWaveFile::fileLayerOnAStream()
{
    const QString fifo = FDir->filePath("stream.wav");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    TBinaryFile f;
    f.Assign(fifo);
    // The reader must be opened first, and without waiting for a writer: opening the other end
    // with O_NONBLOCK fails as long as nobody reads.
    f.Reset();
    QCOMPARE(f.IOResult(), 0);
    const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
    QVERIFY(writer >= 0);
    const QByteArray bytes = Wave(Fmt(1, 1, 8) + Chunk("data", "abcd"));
    QCOMPARE(::write(writer, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
    ::close(writer);

    char buf[64];
    QCOMPARE(f.BlockRead(buf, 12), qint64(12));
    QCOMPARE(QByteArray(buf, 12), bytes.left(12));
    // Moving within what was already taken from the stream works ...
    f.Seek(36);
    QCOMPARE(f.BlockRead(buf, 8), qint64(8));
    QCOMPARE(QByteArray(buf, 8), bytes.mid(36, 8));
    f.Seek(0);
    QCOMPARE(f.BlockRead(buf, 4), qint64(4));
    QCOMPARE(QByteArray(buf, 4), QByteArray("RIFF"));
    QCOMPARE(f.IOResult(), 0);
    // ... anything else cannot, and the end of the stream is a short read.
    f.Seek(1000);
    QCOMPARE(f.IOResult(), ESPIPE);
    // 48 is exactly the end of what was fetched, which is still a valid place. The read there
    // finds nothing and counts as short.
    f.Seek(bytes.size());
    QCOMPARE(f.BlockRead(buf, 4), qint64(0));
    QCOMPARE(f.IOResult(), cIOReadPastEnd);
}

// Three sources without a normal file behind them: a name that does not exist, a FIFO nobody
// writes to and an endless device.
void TestWaveFile::missingFileAndFifo()
{
    RWave w;
    w.Dialogs = &FDialogs;
    InitWaveFile(w);
    // A good file comes first so that there is something to lose; the checks after the failed read
    // would pass trivially on a fresh record.
    QCOMPARE(Read(w, Wave(Fmt(1, 2, 16) + Chunk("LIST", "abcd") + Chunk("data", QByteArray(8, 1)))), 0);
    w.FullFileName = FDir->filePath("gone.wav");
    // A failed open returns the system's own error number, here 2, and not the -1 of a walk that
    // stopped early.
    QCOMPARE(ReadWaveFile(w), ENOENT);
    // The previous file's content is gone with it.
    QCOMPARE(w.DataBlockSize, qint64(0));
    QCOMPARE(w.NumChunks, 0u);
    QVERIFY(w.pChunks == nullptr);
    QVERIFY(w.ChunkStrList->isEmpty());
    QCOMPARE(int(w.Hdr.nChannels), 0);
    // One failed open gives two boxes, the detailed one and then the short one.
    QCOMPARE(FDialogs.Texts(),
             (QStringList{"function ReadWaveFile\rWaveFile IOerror 101 Reset  (Code 2)\r\r" + SysErrorText(ENOENT),
                          "Error on OPEN (Code 2)"}));
    QCOMPARE(FDialogs.Boxes[0].Type, TMsgDlgType::mtWarning);
    QCOMPARE(FDialogs.Boxes[1].Type, TMsgDlgType::mtWarning);

    // A FIFO without a writer must not block the reader.
    FDialogs.Boxes.clear();
    const QString fifo = FDir->filePath("pipe.wav");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    w.FullFileName = fifo;
    // An empty FIFO behaves like a file shorter than its header: a box for the short read, but
    // result 0. Just the first box is compared here.
    QCOMPARE(ReadWaveFile(w), 0);
    QCOMPARE(w.DataBlockSize, qint64(0));
    QCOMPARE(FDialogs.Texts().first(), SysBox("function ReadWaveFile", "102 BlockRead", 100));

    // A device without a size: the header is read, nothing else.
    FDialogs.Boxes.clear();
    // Reads from this device succeed without end, so the walk has to be bounded by the file size
    // of 0. The header arrives in full as zeros, and therefore no read error is among the boxes.
    w.FullFileName = "/dev/zero";
    QCOMPARE(ReadWaveFile(w), 0);
    QCOMPARE(w.FileSize, qint64(0));
    QCOMPARE(FDialogs.Texts(), (QStringList{"File is possibly corrupted:\r\"RIFF\" missing",
                                            "File is possibly corrupted:\r\"WAVE\" missing"}));
}

// On disk a name is a string of bytes, and FF and FE occur in no UTF-8 text. DecodeNativeName has
// to give a QString that the file layer can turn back into the same bytes.
void TestWaveFile::nameThatIsNotUtf8()
{
    const QByteArray native = QFile::encodeName(FDir->path()) + "/b\xff\xfe.wav";
    const QByteArray bytes = Wave(Fmt(1, 1, 8) + Chunk("data", "abcd"));
    // Created with the system call, so that the raw name reaches the disk without passing through
    // a QString.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
    ::close(fd);

    RWave w;
    w.Dialogs = &FDialogs;
    InitWaveFile(w);
    w.FullFileName = DecodeNativeName(native);
    QCOMPARE(ReadWaveFile(w), 0);
    QCOMPARE(w.DataBlockSize, qint64(4));
    QVERIFY(FDialogs.Boxes.isEmpty());
    // Success also shows that the file existed under exactly these bytes.
    QCOMPARE(::unlink(native.constData()), 0);
}

// A size field is only a claim: it must be compared with what the file holds before memory is
// asked for.
void TestWaveFile::claimedSizesNeverAllocateBeyondTheFile()
{
    RWave w;
    w.Dialogs = &FDialogs;
    InitWaveFile(w);
    // A non-data chunk that claims more than the file holds is never copied.
    QCOMPARE(Read(w, Wave(Chunk("LIST", "abcd") + Chunk("JUNK", QByteArray(8, 'j'), 0xFFFFFFF0))), -1);
    QCOMPARE(w.NumChunks, 1u);
    QCOMPARE(ChainPayload(w.pChunks), qint64(4));

    // Nor through the chain's own entry point.
    w.F.Assign(w.FullFileName);
    w.F.Reset();
    // WFAddChunk is called here without ReadWaveFile around it, so the file must be open, its size
    // known and the position set by hand. Place 20 is the payload of LIST, behind 12 + 8 bytes.
    w.FileSize = w.F.FileSize();
    w.F.Seek(20);
    // As a signed 32-bit number 0x80000000 is negative and would pass a plain "not more than what
    // is left" test. The refusal leaves the chain as it was and no file error pending.
    QCOMPARE(WFAddChunk(w, FourCC("JUNK"), 0x80000000u, 0), -1);
    QCOMPARE(w.NumChunks, 1u);
    w.F.Close();
    QCOMPARE(w.F.IOResult(), 0);
}

void TestWaveFile::fileBeyondFourGiB()
{
    // A sparse file: a data chunk of almost 4 GiB, then a LIST chunk that
    // starts beyond 4 GiB. Sizes and offsets must not wrap at 32 bits.
    const quint32 dataSize = 0xFFFFFF00u;
    const QByteArray head =
        "RIFF" + LE32(0xFFFFFFFFu) + "WAVE" + Fmt(1, 2, 16) + "data" + LE32(dataSize) + Samples16({1000, -1000}, 8);
    const QByteArray tail = Chunk("LIST", "INFOtail");
    const QString path = Put(head);
    const qint64 listAt = 12 + 24 + 8 + qint64(dataSize);
    {
        // The block closes the QFile before the reader opens the same path, so the tail has been
        // written out by then.
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        // Growing the file leaves a hole that reads as zeros and takes hardly any disk space.
        // Where the file system can't do that, the test is skipped and does not fail.
        if (!f.resize(listAt + tail.size()))
            QSKIP("no sparse files of this size here");
        QVERIFY(f.seek(listAt));
        QCOMPARE(f.write(tail), qint64(tail.size()));
    }
    RWave w;
    w.Dialogs = &FDialogs;
    InitWaveFile(w);
    w.FullFileName = path;
    QCOMPARE(ReadWaveFile(w), 0);
    QCOMPARE(w.FileSize, listAt + tail.size());
    QCOMPARE(w.DataBlockOffset, qint64(44));
    QCOMPARE(w.DataBlockSize, qint64(dataSize));
    QCOMPARE(w.NumChunks, 1u);
    // Finding this text shows that the full data size was added to the offset: a truncated sum
    // would have landed somewhere in the hole or the header.
    QCOMPARE(w.ChunkStrList->first(), QString("LIST\tINFOtail\r"));
    QVERIFY(FDialogs.Boxes.isEmpty());
}

// In these files the 32-bit sizes are 0xFFFFFFFF and the real ones stand as 64-bit numbers in the
// ds64 chunk. The sound is 32 bytes in each row, four values four times at 2 bytes.
void TestWaveFile::rf64_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("dataSize");
    QTest::addColumn<QStringList>("boxes");
    const QByteArray samples = Samples16({1000, -1000, 2000, -2000}, 4);
    QTest::newRow("RF64") << Rf64(Fmt(1, 2, 16), samples) << qint64(samples.size()) << QStringList();
    QTest::newRow("BW64") << Rf64(Fmt(1, 2, 16), samples, -1, "BW64") << qint64(samples.size()) << QStringList();
    // A recording still being written: ds64 says more than the file holds.
    QTest::newRow("ds64 beyond the end is cut") << Rf64(Fmt(1, 2, 16), samples, qint64(1) << 33)
                                                << qint64(samples.size()) << QStringList();
    // Other chunks of 4 GiB and more take their size from the ds64 table.
    const QByteArray table = Chunk("ds64", LE64(0) + LE64(samples.size()) + LE64(0) + LE32(1) + "JUNK" + LE64(6));
    QTest::newRow("ds64 table") << "RF64" + LE32(0xFFFFFFFFu) + "WAVE" + table + "JUNK" + LE32(0xFFFFFFFFu) +
                                       "123456" + Fmt(1, 2, 16) + "data" + LE32(0xFFFFFFFFu) + samples
                                << qint64(samples.size()) << QStringList();
    QTest::newRow("RF64 without ds64: the 32-bit size, cut")
        << "RF64" + LE32(0xFFFFFFFFu) + "WAVE" + Fmt(1, 2, 16) + "data" + LE32(0xFFFFFFFFu) + samples
        << qint64(samples.size()) << QStringList();
}

// Besides the size this checks the place of the samples and the first of them, since a right size
// at a wrong offset would still look plausible.
void TestWaveFile::rf64()
{
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, dataSize);
    QFETCH(QStringList, boxes);
    RWave w;
    w.Dialogs = &FDialogs;
    InitWaveFile(w);
    QCOMPARE(Read(w, bytes), 0);
    // Set for "BW64" as well as for "RF64", and also when the ds64 chunk is absent.
    QVERIFY(w.Rf64);
    QVERIFY(w.FormatSupported);
    QCOMPARE(w.DataBlockSize, dataSize);
    QCOMPARE(w.DataBlockOffset, qint64(bytes.indexOf("data") + 8));
    // Puts the sample together from its two bytes, low one first: E8 and 03 give 0x03E8, which is
    // 1000.
    QCOMPARE(qint16(w.pWaveBuf[0] | w.pWaveBuf[1] << 8), qint16(1000));
    QCOMPARE(FDialogs.Texts(), boxes);
}

// Two limits keep memory small: at most cMaxKeptChunks nodes in the chain, and no copy of a large
// payload. The walk itself goes on past both, or samples behind them would be lost.
void TestWaveFile::manyChunksKeepPlacesNotCopies()
{
    // Small chunks beyond the cap are walked over and counted; the samples
    // behind them are found all the same.
    const int count = int(cMaxKeptChunks) + 5000;
    QByteArray chunks;
    // Each small chunk takes 10 bytes, 8 of header and 2 of payload; the even size needs no pad
    // byte.
    chunks.reserve(count * 10 + 2000);
    chunks += Fmt(1, 1, 16);
    for (int i = 0; i < count; ++i)
        chunks += Chunk("abcd", QByteArray::number(i % 100).rightJustified(2, '0'));
    const QByteArray big(100000, 'b');
    chunks += Chunk("JUNK", big) + Chunk("data", Samples16({300}, 10));
    RWave w;
    w.Dialogs = &FDialogs;
    InitWaveFile(w);
    QCOMPARE(Read(w, Wave(chunks)), 0);
    QCOMPARE(w.NumChunks, cMaxKeptChunks);
    // 5000 small chunks beyond the cap plus the JUNK chunk make 5001.
    QCOMPARE(w.NumChunksNotKept, quint32(count + 1 - int(cMaxKeptChunks)));
    QCOMPARE(w.ChunkStrList->size(), qsizetype(cMaxKeptChunks));
    QCOMPARE(w.ChunkStrList->at(7), QString("abcd\t07\r"));
    QCOMPARE(w.DataBlockSize, qint64(20));
    QVERIFY(FDialogs.Boxes.isEmpty());
    int nodes = 0;
    QCOMPARE(ChainPayload(w.pChunks, &nodes), qint64(2) * cMaxKeptChunks);
    // Each node knows where its chunk lies.
    TChunk *first = FirstpChunk(w.pChunks);
    // FileOffset is the place of the payload, not of the header: 12 + 24 + 8 is 44, and the next
    // chunk's is 10 further on.
    QCOMPARE(first->FileOffset, qint64(12 + 24 + 8));
    QCOMPARE(first->Size, qint64(2));
    QCOMPARE(first->pNext->FileOffset, qint64(12 + 24 + 10 + 8));

    // A large chunk is kept by its place, not copied; "bext" is copied.
    QByteArray bext = QByteArray("A tune").leftJustified(602, '\0') + QByteArray(9000, 'h');
    QCOMPARE(Read(w, Wave(Chunk("JUNK", big) + Chunk("bext", bext) + Chunk("data", "ab"))), 0);
    QCOMPARE(w.NumChunks, 2u);
    // The second read replaced the chain, so the pointer has to be fetched again; the old node is
    // gone.
    first = FirstpChunk(w.pChunks);
    QCOMPARE(first->Size, qint64(big.size()));
    // Size tells how long the chunk is in the file and MemSize how much of it is in memory. Code
    // that uses pMem must go by MemSize, as the pointer is null here while Size is 100000.
    QCOMPARE(first->MemSize, 0u);
    QVERIFY(!first->pMem);
    QCOMPARE(w.ChunkStrList->first(), QString("JUNK\t\r"));
    QCOMPARE(first->pNext->MemSize, quint32(bext.size()));
    QCOMPARE(PBextChunk(w.pChunks)->CodingHistory, QByteArray(9000, 'h'));
}

// At 8 bytes a step this gap would take over 1.3 thousand million empty headers, so the reader
// needs a quicker way across a long run of zeros.
void TestWaveFile::sparseZeroGapBeforeData()
{
    // Ten gigabytes of zeros (a sparse file) between the format and the
    // samples: stepped over at once, and the samples are found.
    const qint64 gap = qint64(10) << 30;
    const QByteArray head = Wave(Fmt(1, 1, 16));
    const QByteArray tail = Chunk("data", Samples16({1234}, 8));
    const QString path = Put(head);
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        if (!f.resize(head.size() + gap + tail.size()))
            QSKIP("no sparse files of this size here");
        QVERIFY(f.seek(head.size() + gap));
        QCOMPARE(f.write(tail), qint64(tail.size()));
    }
    RWave w;
    w.Dialogs = &FDialogs;
    InitWaveFile(w);
    w.FullFileName = path;
    QCOMPARE(ReadWaveFile(w), 0);
    // The offset is a 64-bit sum: 36 bytes of head, the gap and the 8 bytes of the data header.
    QCOMPARE(w.DataBlockOffset, head.size() + gap + 8);
    QCOMPARE(w.DataBlockSize, qint64(16));
    QCOMPARE(w.NumChunks, 0u);
    QVERIFY(FDialogs.Boxes.isEmpty());

    // Zeros alone, named .wav: a clean end, nothing found.
    const QString zeros = Put(QByteArray(), "zeros.wav");
    // Gives the empty file its 10 GiB without writing any of them.
    QVERIFY(QFile::resize(zeros, gap));
    w.FullFileName = zeros;
    FDialogs.Boxes.clear();
    QCOMPARE(ReadWaveFile(w), 0);
    QCOMPARE(w.DataBlockSize, qint64(0));
    QCOMPARE(FDialogs.Texts(), (QStringList{"File is possibly corrupted:\r\"RIFF\" missing",
                                            "File is possibly corrupted:\r\"WAVE\" missing"}));
}

// Places are in samples, so 44100 is one second and 4410 a tenth. The last column counts what was
// left out: a whole chunk whose count is wrong, or a single bad entry.
void TestWaveFile::markers_data()
{
    // One second of mono sound at 44.1 kHz, then the marker chunks.
    QTest::addColumn<QByteArray>("chunks");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("skipped");

    const QChar l(0x201C), r(0x201D), dash(0x2013);
    // Wraps a name in curly quotes as the marker text does. The argument is UTF-8.
    const auto q = [&](const char *s) -> QString { return QString(l) + QString::fromUtf8(s) + r; };
    // The points are deliberately out of order: 22050, 0 and 33075 samples are 0.5, 0 and 0.75
    // seconds, and the expected lines follow the time and not the id.
    const QByteArray cues = Chunk("cue ", CuePayload({{1, 22050}, {2, 0}, {3, 33075}}));
    QTest::newRow("points with names and a note, in order of place")
        << cues + Adtl(AdtlText("labl", 1, "Verse") + AdtlText("labl", 2, "Start") + AdtlText("note", 1, "take 2"))
        << QStringList{"Cue 2 " + q("Start") + " at 0:00.000", "Cue 1 " + q("Verse") + " at 0:00.500: take 2",
                       "Cue 3 at 0:00.750"}
        << 0;
    // The region starts at 4410 and lasts 8820 samples, so it ends at 13230, which is 0.3 seconds.
    QTest::newRow("a region from ltxt, its text when there is no labl; odd sizes padded")
        << Chunk("cue ", CuePayload({{7, 4410}})) + Adtl(Ltxt(7, 8820, "Intro!"))
        << QStringList{"Region 7 " + q("Intro!") + " 0:00.100" + dash + "0:00.300"} << 0;
    // 39690 + 44100 is 83790, past the 44100 samples there are, so the end is drawn back to 1.000
    // and the region is kept, not counted as skipped.
    QTest::newRow("a region past the end ends with the sound")
        << Chunk("cue ", CuePayload({{1, 39690}})) + Adtl(Ltxt(1, 44100) + AdtlText("labl", 1, "Tail"))
        << QStringList{"Region 1 " + q("Tail") + " 0:00.900" + dash + "0:01.000"} << 0;
    // The literal is split before "e" because that letter is a hex digit and would be read as part
    // of the escape. E9 alone is no valid UTF-8, so that name is taken as Latin-1.
    QTest::newRow("UTF-8 names, Latin-1 where not")
        << Chunk("cue ", CuePayload({{1, 0}, {2, 1}})) +
               Adtl(AdtlText("labl", 1, "Stra\xc3\x9f" "e") + AdtlText("labl", 2, "Caf\xe9"))
        << QStringList{"Cue 1 " + q("Straße") + " at 0:00.000", "Cue 2 " + q("Caf\xc3\xa9") + " at 0:00.000"} << 0;
    // The cue chunk says 2 points and holds 1, so none of it is used. Times are rounded to the
    // nearest millisecond: 100 samples are 2.27 and shown as 2, 199 are 4.51 and shown as 5.
    QTest::newRow("a count past the chunk: the cue chunk left out, the loops kept")
        << Chunk("cue ", CuePayload({{1, 100}}, 2)) + Chunk("smpl", SmplPayload({{0, 0, 100, 199, 0}}))
        << QStringList{"Loop (forward, endless) 0:00.002" + QString(dash) + "0:00.005"} << 1;
    // 44100 is the place right behind the last sample and still allowed for a point; 44101 is not.
    QTest::newRow("a point past the sound left out, the others kept")
        << Chunk("cue ", CuePayload({{1, 44101}, {2, 44100}}))
        << QStringList{"Cue 2 at 0:01.000"} << 1;
    QTest::newRow("a name without its NUL left out, the next one kept")
        << Chunk("cue ", CuePayload({{1, 0}})) + Adtl(AdtlText("labl", 1, "Lost", false) + AdtlText("labl", 1, "Kept"))
        << QStringList{"Cue 1 " + q("Kept") + " at 0:00.000"} << 1;
    // The five numbers are id, type, first sample, last sample and play count, where 0 means
    // endless. The end names a sample that is played, so 44099 is the highest allowed and 44100 is
    // refused, unlike for a point. An unknown type is shown by its number.
    QTest::newRow("loops: types, counts, one past the sound and one backwards left out")
        << Chunk("smpl", SmplPayload({{1, 1, 0, 44099, 3}, {2, 2, 10, 20, 1}, {3, 0, 0, 44100, 0}, {4, 0, 30, 20, 0},
                                      {5, 9, 441, 881, 0}}))
        << QStringList{"Loop (alternating, 3 times) 0:00.000" + QString(dash) + "0:01.000",
                       "Loop (backward, once) 0:00.000" + QString(dash) + "0:00.000",
                       "Loop (type 9, endless) 0:00.010" + QString(dash) + "0:00.020"}
        << 2;
    QTest::newRow("a loop count past the chunk")
        << Chunk("smpl", SmplPayload({{1, 0, 0, 10, 0}}, 1000)) << QStringList{} << 1;
    // The note claims 4000 bytes with 8 behind it. That costs the note and counts once, but the
    // label before it still names its point.
    QTest::newRow("a sub-chunk past its list: the ones before it kept")
        << Chunk("cue ", CuePayload({{1, 0}})) +
               Chunk("LIST", "adtl" + AdtlText("labl", 1, "Here") + "note" + LE32(4000) + LE32(1) + "gone")
        << QStringList{"Cue 1 " + q("Here") + " at 0:00.000"} << 1;
    // The reference counts samples since midnight: 3723 seconds are 1 hour, 2 minutes and 3
    // seconds, and 22050 more samples are half a second.
    QTest::newRow("the broadcast description, its time reference as a time code")
        << Chunk("bext", BextPayload("Interview, take 3", "Recorder X", "REF-0042", "2024-05-01", "12:30:00",
                                     quint64(44100) * 3723 + 22050))
        << QStringList{"Description: Interview, take 3", "Originator: Recorder X", "Reference: REF-0042",
                       "Originated 2024-05-01 12:30:00", "Time reference 01:02:03.500"}
        << 0;
    // 300 bytes are fewer than the 602 of the fixed part. The marker text leaves such a chunk out,
    // whereas PBextChunk fills the rest with zeros.
    QTest::newRow("a broadcast description too short to hold its fields")
        << Chunk("bext", QByteArray(300, 'a')) << QStringList{} << 1;
}

// Turns the markers into text at 44100 samples a second and compares the lines: the broadcast
// record first, then the markers.
void TestWaveFile::markers()
{
    QFETCH(QByteArray, chunks);
    QFETCH(QStringList, lines);
    QFETCH(int, skipped);
    // Two values repeated 22050 times are 44100 samples, the one second that the rows count on.
    const QByteArray sound = Chunk("data", Samples16({100, -100}, 22050));
    for (const bool before : {false, true}) {
        // The markers come before the sound as often as after it.
        RWave w;
        w.Dialogs = &FDialogs;
        InitWaveFile(w);
        QCOMPARE(Read(w, Wave(Fmt(1, 1, 16) + (before ? chunks + sound : sound + chunks))), 0);
        const TWaveMarkers m = WaveMarkersOf(w);
        QStringList got = WaveBextLines(m.Bext, 44100);
        for (const TWaveMarker &marker : m.Markers)
            got << WaveMarkerText(marker, 44100);
        // Joined into one string so that a failure prints all the lines and not just the first
        // that differs.
        QCOMPARE(got.join("|"), lines.join("|"));
        QCOMPARE(m.Skipped, skipped);
    }
}

void TestWaveFile::markersOfCorpusFiles()
{
    // A loop of beats from a music program: sixteen regions named by labl and
    // ltxt, and an endless loop over the whole; a broadcast wave with a
    // reference that is only padding.
    RWave w;
    w.Dialogs = &FDialogs;
    InitWaveFile(w);
    w.FullFileName = QString(NORVANE_CORPORA_DIR "/wav/go-audio/flloop.wav");
    QCOMPARE(ReadWaveFile(w), 0);
    TWaveMarkers m = WaveMarkersOf(w);
    QCOMPARE(m.Skipped, 0);
    // The regions divide the loop evenly: 16 times 6750 is 108000, and the last one starts at 15
    // times 6750, which is 101250. Region and loop both begin at the start, and the region comes
    // first.
    QCOMPARE(m.Markers.size(), 17);
    QCOMPARE(m.Markers[0].Kind, TWaveMarker::mkRegion);
    QCOMPARE(m.Markers[0].Label, QStringLiteral("Hat + Kick"));
    QCOMPARE(m.Markers[0].Length, qint64(6750));
    QCOMPARE(m.Markers[1].Kind, TWaveMarker::mkLoop);
    QCOMPARE(m.Markers[1].Length, qint64(108000));
    QCOMPARE(m.Markers.last().Start, qint64(101250));
    QCOMPARE(m.Markers.last().Label, QStringLiteral("Hat"));

    w.FullFileName = QString(NORVANE_CORPORA_DIR "/wav/go-audio/bwf.wav");
    QCOMPARE(ReadWaveFile(w), 0);
    m = WaveMarkersOf(w);
    QVERIFY(m.Bext.Present);
    // Empty fields give no line, so neither a description nor a reference appears. The date and
    // time are passed on as the file has them.
    QCOMPARE(WaveBextLines(m.Bext, 44100),
             (QStringList{"Originator: Logic Pro", "Originated 2011-05-0 14:48:2", "Time reference 00:00:00.000"}));
}

// Checks what must hold for any file, whatever is in it, and then exact values for a few known
// ones. One RWave serves them all, so state left over from one file would upset the next.
void TestWaveFile::corpus()
{
    int files = 0;
    QDirIterator it(NORVANE_CORPORA_DIR "/wav", {"*.wav", "*.WAV"}, QDir::Files, QDirIterator::Subdirectories);
    RWave w;
    w.Dialogs = &FDialogs;
    InitWaveFile(w);
    while (it.hasNext()) {
        const QString path = it.next();
        ++files;
        w.FullFileName = path;
        const int result = ReadWaveFile(w);
        const QByteArray name = path.toUtf8();
        // Other values would mean that the file could not be opened or read at all.
        QVERIFY2(result == 0 || result == -1, name);
        int nodes = 0;
        // Payload in memory can't exceed the file, however large the sizes its headers claim.
        QVERIFY2(ChainPayload(w.pChunks, &nodes) <= w.FileSize, name);
        QCOMPARE(quint32(nodes), w.NumChunks);
        QCOMPARE(w.ChunkStrList->size(), nodes);
        if (w.DataBlockSize > 0)
            QVERIFY2(w.DataBlockOffset + w.DataBlockSize <= w.FileSize, name);
        QVERIFY(!w.F.IsOpen());
    }
    // Without this an empty or misplaced directory would pass, as the loop would simply not run.
    QVERIFY(files > 50);

    // Known files: a broadcast wave with odd chunks and pads reads to the end
    // with every chunk, and fuzzed headers that claim gigabytes stop cleanly.
    struct TKnown {
        const char *File;
        int Result;
        int Chunks;
    };
    const TKnown known[] = {
        {"go-audio/bwf.wav", 0, 12},
        {"go-audio/flloop.wav", 0, 5},
        {"hound/fuzz/oom-48ae4cd061ff8578ad3f23dc87624bd365cf5216.wav", -1, 0},
        {"hound/fuzz/crash-b8447179832529c48f9c6bf17feab6337bbc78ea.wav", -1, 0},
    };
    for (const TKnown &k : known) {
        w.FullFileName = QString(NORVANE_CORPORA_DIR "/wav/") + k.File;
        QCOMPARE(ReadWaveFile(w), k.Result);
        QCOMPARE(int(w.NumChunks), k.Chunks);
    }
    // Refers to the last entry of the table, which leaves an empty chain. A new entry at the end
    // would change what is tested here.
    QVERIFY(PBextChunk(w.pChunks) == std::nullopt);
    // Extensible, float and RF64 files read without a word.
    for (const char *file : {"hound/waveformatextensible-24bit-192kHz-mono.wav",
                             "hound/waveformatextensible-ieeefloat-44100Hz-mono.wav",
                             "scipy/test-48000Hz-2ch-64bit-float-le-wavex.wav", "monogame/tone_stereo_44khz_float.wav",
                             "scipy/test-44100Hz-le-1ch-4bytes-rf64.wav"}) {
        // Cleared for each file so that a box is blamed on the file that caused it.
        FDialogs.Boxes.clear();
        w.FullFileName = QString(NORVANE_CORPORA_DIR "/wav/") + file;
        QCOMPARE(ReadWaveFile(w), 0);
        QVERIFY2(w.FormatSupported, file);
        QVERIFY2(w.DataBlockSize > 0, file);
        QVERIFY2(FDialogs.Boxes.isEmpty(), qPrintable(FDialogs.Texts().join('|')));
    }
    w.FullFileName = NORVANE_CORPORA_DIR "/wav/go-audio/bwf.wav";
    QCOMPARE(ReadWaveFile(w), 0);
    QVERIFY(PBextChunk(w.pChunks));
    // An odd size, given without the pad byte that follows it.
    QCOMPARE(w.DataBlockSize, qint64(21861));
}

// The player walks the chunks with the waveform's walker: every file whose
// samples the waveform draws plays the same bytes, and where the player finds
// sound at all, it finds it where the waveform does.
void TestWaveFile::whatIsDrawnIsPlayed()
{
    QStringList files;
    QDirIterator it(NORVANE_CORPORA_DIR "/wav", {"*.wav", "*.WAV"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    const QByteArray samples = Samples16({1000, -1000, 2000, -2000}, 4);
    const QByteArray table = Chunk("ds64", LE64(0) + LE64(samples.size()) + LE64(0) + LE32(1) + "JUNK" + LE64(6));
    // Adds the cases where two walkers are most likely to part: 64-bit sizes, the ds64 table, an
    // absent pad byte, zeros between chunks, extensible formats and, last, a format that comes
    // only after the samples.
    const QByteArray made[] = {
        Rf64(Fmt(1, 2, 16), samples),
        Rf64(Fmt(1, 2, 16), samples, -1, "BW64"),
        "RF64" + LE32(0xFFFFFFFFu) + "WAVE" + table + "JUNK" + LE32(0xFFFFFFFFu) + "123456" + Fmt(1, 2, 16) + "data" +
            LE32(0xFFFFFFFFu) + samples,
        Wave(Fmt(1, 2, 16) + Chunk("LIST", "abc", -1, false) + Chunk("data", samples)),
        Wave(Fmt(1, 2, 16) + QByteArray(40, '\0') + Chunk("data", samples)),
        Wave(FmtExtensible(2, 32, 24, 1) + Chunk("data", samples)),
        Wave(FmtExtensible(2, 32, 32, 3) + Chunk("data", samples)),
        Wave(Chunk("data", samples) + Fmt(3, 1, 32)),
    };
    // Each needs a name of its own, since the files are read later and Put would otherwise
    // overwrite the same one.
    for (int i = 0; i < int(std::size(made)); ++i)
        files << Put(made[i], QString("made%1.wav").arg(i));

    RWave w;
    InitWaveFile(w);
    int drawnFiles = 0;
    for (const QString &file : files) {
        const QByteArray name = file.toUtf8();
        w.FullFileName = file;
        // The result is not looked at: a walk that stopped early may already have found samples
        // that are drawn. The fields of w decide below.
        ReadWaveFile(w);
        const TUniqueFd fd = OpenReadOnly(file);
        QVERIFY2(fd, name);
        quint8 head[12] = {};
        // The waveform reads on when "RIFF" or "WAVE" is missing, so such files are kept out of
        // the comparison here.
        const bool wave = ReadFullyAt(fd.Get(), 0, head, 12) == 12 && RiffFormOf(head).Riff && RiffFormOf(head).Wave;
        const std::optional<TWavePlayLayout> layout = ReadWavePlayLayout(fd.Get());
        const TSampleLayout drawn = WaveSampleLayout(w);
        // The bytes of one sample for all channels together. It is 0 when no format was found, and
        // the test below must rule that out before the division.
        const qint64 frame = qint64(drawn.Bytes) * w.Hdr.nChannels;
        if (wave && w.FormatSupported && !w.Corrupted && WaveDrawable(w) && w.Hdr.nSamplesPerSec > 0 && frame > 0 &&
            w.DataBlockSize >= frame) {
            ++drawnFiles;
            QVERIFY2(layout, name);
            if (w.Decoded) {
                // Whole blocks, and a last one cut short when it holds sound.
                QVERIFY2(layout->DataLength <= w.DataBlockSize, name);
                // Together with the line above: the player may drop less than one coded unit from
                // the end, and nothing more.
                QVERIFY2(layout->DataLength > w.DataBlockSize - layout->Codec.UnitBytes, name);
            } else {
                // Plain samples are played in whole frames: with 4 bytes a frame, 10 bytes of data
                // play as 8.
                QCOMPARE(layout->DataLength, w.DataBlockSize / frame * frame);
            }
            QCOMPARE(layout->SampleBytes, drawn.Bytes);
        }
        // Stands outside the condition above, so the place of the sound must agree even for files
        // the waveform does not draw.
        if (layout)
            QCOMPARE(layout->DataOffset, w.DataBlockOffset);
    }
    QVERIFY(drawnFiles > 50);
}

// The class with Q_OBJECT is defined in a .cpp file, so the output of moc has to be included here,
// after the class.
NORVANE_TEST_MAIN(TestWaveFile)
#include "tst_wavefile.moc"
