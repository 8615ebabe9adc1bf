/*
 * Exercises the wave panel at two levels: the pure functions WaveMapping, WaveTraces and
 * WaveStateText are called on headers and samples built in memory, and whole panels load WAV files
 * from a temporary directory and are grabbed as images. Painted results are judged by counting
 * red, blue or dark pixels in chosen rectangles, so the tests depend on widget size but not on
 * exact glyph shapes. The expected rows follow from the logical scale that mapping_data and
 * traceValues_data pin down; the painting tests reuse those numbers. A fresh set of fake services
 * and a fresh directory are made before each test row, and the panels live on the test function's
 * stack, so they are gone before the fakes they use are replaced.
 */
#include "fakes/fakeservices.h"
#include "fakes/testmain.h"
#include "readers/wavedraw.h"
#include "readers/waveoverviewstrip.h"
#include "readers/wavepanel.h"
#include "tst_wavefixture.h"

#include <QDirIterator>
#include <QProcess>
#include <QStandardPaths>
#include <QImage>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtEndian>

#include <cmath>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace wavefixture;

namespace
{

// The bounds are loose so that softened edges of lines and text still count, yet white, the grey
// 0x80 divider and black all fail: the first two on green and blue, black on red.
bool IsRed(QRgb c)
{
    return qRed(c) > 160 && qGreen(c) < 110 && qBlue(c) < 110;
}

bool IsBlue(QRgb c)
{
    return qBlue(c) > 160 && qRed(c) < 110 && qGreen(c) < 110;
}

bool IsDark(QRgb c)
{
    return qRed(c) < 100 && qGreen(c) < 100 && qBlue(c) < 100;
}

// Counts the pixels of the area that satisfy the predicate. The area is clipped to the image
// first, so callers may pass rectangles that run past the edge; one that lies wholly outside gives
// 0.
int Count(const QImage &img, const QRect &area, bool (*pred)(QRgb))
{
    int n = 0;
    const QRect r = area.intersected(img.rect());
    // QRect's bottom and right are inclusive, hence the <= in both loops. For an empty
    // intersection they lie before top and left, and the loops do not run.
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            n += pred(img.pixel(x, y)) ? 1 : 0;
    return n;
}

// Top row of the panel's one-line messages in a panel of this height.
int MessageRow(int height)
{
    // 8448 is the logical height of a 16-bit mono panel, from 4224 down to -4224, and the message
    // starts 1024 units below the top. A height of 400 gives 48.48, so row 48; a height of 200
    // gives row 24.
    return int(std::lround(height * 1024.0 / 8448.0));
}

// Eight-bit samples are unsigned with their midpoint at 128, while the wider ones are signed and
// rest at 0. The length is in bytes, not frames: 64 bytes of 16-bit stereo are 16 frames.
QByteArray Silent(quint16 bits, int bytes)
{
    return QByteArray(bytes, bits == 8 ? char(128) : char(0));
}

} // namespace

// Qt Test runs the private slots as tests; a slot with the _data suffix supplies the rows for the
// slot of the same name, and init runs before every row. The QFETCH names and types in a test must
// match the columns its _data slot adds.
class TestWavePanel : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void startupAndShutdown_data();
    void startupAndShutdown();
    void outerPanelLayout();
    void mapping_data();
    void mapping();
    void traceCounts_data();
    void traceCounts();
    void traceValues_data();
    void traceValues();
    void stateText_data();
    void stateText();
    void noFileState();
    void sixteenBitMonoWidths_data();
    void sixteenBitMonoWidths();
    void messagesVisible_data();
    void messagesVisible();
    void laneLabels_data();
    void laneLabels();
    void unopenableFileShowsNoOldWaveform();
    void corpusReadsAndPaints();
    void soxRecordings_data();
    void soxRecordings();

private:
    // Writes the bytes into this row's temporary directory and returns the path to load. The
    // default name is the same every time, so a second call without a name replaces the first
    // file; a test that needs two files must name one of them.
    QString Put(const QByteArray &bytes, const QString &name = "t.wav")
    {
        return WriteFile(FDir->filePath(name), bytes);
    }
    // Both are replaced in init, so neither files nor recorded sound calls and dialog boxes carry
    // over from one row to the next.
    std::unique_ptr<QTemporaryDir> FDir;
    std::unique_ptr<TFakeServices> FFakes;
};

// If the directory cannot be made, the failed QVERIFY here makes Qt Test skip the test body for
// that row.
void TestWavePanel::init()
{
    FDir = std::make_unique<QTemporaryDir>();
    QVERIFY(FDir->isValid());
    FFakes = std::make_unique<TFakeServices>();
}

void TestWavePanel::startupAndShutdown_data()
{
    QTest::addColumn<int>("devices");
    // The message boxes expected from merely constructing the panel; an empty list means that it
    // must stay silent.
    QTest::addColumn<QStringList>("boxes");
    QTest::newRow("no sound device") << 0
                                     << QStringList{"Hinweis:  es wurde keine Soundkarte in Ihrem System gefunden!"};
    QTest::newRow("one sound device") << 1 << QStringList();
}

void TestWavePanel::startupAndShutdown()
{
    QFETCH(int, devices);
    QFETCH(QStringList, boxes);
    // Must be set before the panel is built, because the box about the missing sound card is
    // expected straight after construction.
    FFakes->Sound.Devices = devices;
    {
        // The inner scope ends the panel's life before the checks below it. No sound call may have
        // been made while it lives, so the single call found afterwards comes from its
        // destruction.
        TWaveformPanel panel(FFakes->Services(), nullptr);
        QCOMPARE(FFakes->Dialogs.Texts(), boxes);
        QVERIFY(FFakes->Sound.Calls.isEmpty());
        QVERIFY(!panel.WavePanel->FileSelected());
    }
    // Going away stops whatever the program plays.
    QCOMPARE(FFakes->Sound.Calls.size(), 1);
    // The empty path is the request to stop: it names no sound to play in place of the current
    // one.
    QCOMPARE(FFakes->Sound.Calls[0].Path, QString());
    QCOMPARE(FFakes->Sound.Calls[0].Flags, unsigned(SND_ASYNC));
}

void TestWavePanel::outerPanelLayout()
{
    TWaveformPanel panel(FFakes->Services(), nullptr);
    panel.resize(500, 300);
    panel.show();
    // Geometry is checked once the window is really on screen, when the resize and the layout have
    // taken effect.
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QCOMPARE(panel.ScrollBar->orientation(), Qt::Horizontal);
    // QRect::bottom is top + height - 1, so the last row of a 300-pixel panel is 299.
    QCOMPARE(panel.ScrollBar->geometry().bottom(), 299);
    QCOMPARE(panel.ScrollBar->width(), 500);
    // The lanes, then the overview of the whole sound, then the bar.
    const int strip = panel.Overview->height();
    // The strip's own height is taken as given and the other rectangles are derived from it, so
    // the test fixes the stacking order and the absence of gaps, not the strip's size.
    QVERIFY(strip > 0);
    QCOMPARE(panel.WavePanel->geometry(), QRect(0, 0, 500, 300 - panel.ScrollBar->height() - strip));
    QCOMPARE(panel.Overview->geometry(), QRect(0, 300 - panel.ScrollBar->height() - strip, 500, strip));

    // The outer panel hands the name on; an empty name is the no-file state.
    const QString path = Put(Wave(Fmt(1, 2, 16) + Chunk("data", Silent(16, 64))));
    // Read on a worker: blank meanwhile, drawn when it arrives.
    panel.LoadFile(path);
    // Loading must already be true when LoadFile returns. QTRY_VERIFY then runs the event loop
    // until the worker's result has been taken over; reading the wave before that would see the
    // blank state.
    QVERIFY(panel.Loading());
    QTRY_VERIFY(!panel.Loading());
    QVERIFY(panel.WavePanel->FileSelected());
    QVERIFY(panel.WavePanel->Stereo());
    QCOMPARE(panel.WavePanel->Wave().FullFileName, path);
    // Clearing the name also goes through the loading state, so it needs the same wait. Stereo
    // still reports true afterwards, although no file is selected.
    panel.LoadFile(QString());
    QTRY_VERIFY(!panel.Loading());
    QVERIFY(!panel.WavePanel->FileSelected());
    QVERIFY(panel.WavePanel->Stereo());
}

// Each row pairs logical y values with the device rows they must land on. Eight-bit mono runs from
// 0 to 264 with its axis at 132. Wider formats are centred on 0 and reach 4224 units per channel
// each way, so 4 channels give 4 * 4224 = 16896.
void TestWavePanel::mapping_data()
{
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("channels");
    QTest::addColumn<QList<int>>("logical");
    QTest::addColumn<QList<int>>("device"); // rows in a 400-pixel-high panel

    QTest::newRow("8-bit mono") << 8 << 1 << QList<int>{264, 132, 0} << QList<int>{0, 200, 400};
    QTest::newRow("8-bit stereo") << 8 << 2 << QList<int>{264, 132, 0, -132, -264} << QList<int>{0, 100, 200, 300, 400};
    QTest::newRow("16-bit mono") << 16 << 1 << QList<int>{4224, 0, -4224} << QList<int>{0, 200, 400};
    QTest::newRow("16-bit stereo") << 16 << 2 << QList<int>{8448, 4224, 0, -4224, -8448}
                                   << QList<int>{0, 100, 200, 300, 400};
    QTest::newRow("24-bit stereo") << 24 << 2 << QList<int>{8448, 0, -8448} << QList<int>{0, 200, 400};
    QTest::newRow("16-bit, 4 channels") << 16 << 4 << QList<int>{16896, 0, -16896} << QList<int>{0, 200, 400};
    // 65535 * 4224 = 276819840: the largest channel count the 16-bit header field can hold must
    // still map correctly.
    QTest::newRow("65535 channels") << 24 << 65535 << QList<int>{276819840, 0, -276819840} << QList<int>{0, 200, 400};
    // Zero channels are mapped like one, which keeps the logical height from becoming zero.
    QTest::newRow("no channels") << 16 << 0 << QList<int>{4224, 0, -4224} << QList<int>{0, 200, 400};
}

void TestWavePanel::mapping()
{
    QFETCH(int, bits);
    QFETCH(int, channels);
    QFETCH(QList<int>, logical);
    QFETCH(QList<int>, device);
    TWaveFormatEx h;
    h.wBitsPerSample = quint16(bits);
    h.nChannels = quint16(channels);
    const QTransform m = WaveMapping(h, QRect(0, 0, 300, 400));
    // Logical y grows upwards and device y downwards, so the largest logical value belongs to row
    // 0.
    for (int i = 0; i < logical.size(); ++i)
        QCOMPARE(m.map(QPointF(0, logical[i])).y(), double(device[i]));
    // Horizontally one logical unit is one pixel; the width does not stretch the trace.
    QCOMPARE(m.map(QPointF(299, 0)).x(), 299.0);
    // The viewport follows the panel's offset.
    const QTransform shifted = WaveMapping(h, QRect(5, 7, 300, 400));
    // The first logical value is the top of the range, so it must map to the top left corner of
    // the shifted rectangle.
    QCOMPARE(shifted.map(QPointF(0, logical.first())), QPointF(5, 7));
}

// The expected count is the smaller of the width and the number of samples that fit. With 8192
// data bytes the rows work out to a traced stretch of 4096 bytes: 16-bit mono gives 4096 / 2 =
// 2048 points, 16-bit stereo 4096 / 4 = 1024.
void TestWavePanel::traceCounts_data()
{
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("blockAlign");
    QTest::addColumn<int>("dataBytes");
    QTest::addColumn<int>("width");
    QTest::addColumn<QList<int>>("points");

    QTest::newRow("16-bit mono, 300 px") << 16 << 1 << 2 << 8192 << 300 << QList<int>{300};
    QTest::newRow("16-bit mono, 3000 px") << 16 << 1 << 2 << 8192 << 3000 << QList<int>{2048};
    QTest::newRow("16-bit mono, 100 data bytes") << 16 << 1 << 2 << 100 << 3000 << QList<int>{50};
    QTest::newRow("16-bit stereo, 3000 px") << 16 << 2 << 4 << 8192 << 3000 << QList<int>{1024, 1024};
    // The channels differ by one because 4096 / 6 leaves a partial frame: 682 whole frames take
    // 4092 bytes, the next left sample fits in bytes 4092 to 4094, and the right one would run
    // past the end.
    QTest::newRow("24-bit stereo, 3000 px") << 24 << 2 << 6 << 8192 << 3000 << QList<int>{683, 682};
    QTest::newRow("24-bit stereo, 100 px") << 24 << 2 << 6 << 8192 << 100 << QList<int>{100, 100};
    QTest::newRow("8-bit mono, 5000 px") << 8 << 1 << 1 << 8192 << 5000 << QList<int>{4096};
    QTest::newRow("8-bit stereo, 101 px") << 8 << 2 << 2 << 8192 << 101 << QList<int>{101, 101};
    // The second 3-byte sample would need bytes 3 to 5, but there are just 5 bytes in all, so one
    // point remains.
    QTest::newRow("20-bit mono, 5 data bytes") << 20 << 1 << 3 << 5 << 300 << QList<int>{1};
    QTest::newRow("4 channels step by frame") << 16 << 4 << 8 << 8192 << 3000 << QList<int>{512, 512, 512, 512};
    // A zero step could never move through the data. The channel's trace is still returned, but
    // without points, unlike the 12-bit row, where there is no trace at all.
    QTest::newRow("block align 0 draws nothing") << 16 << 1 << 0 << 8192 << 300 << QList<int>{0};
    QTest::newRow("12-bit has no traces") << 12 << 1 << 2 << 8192 << 300 << QList<int>{};
    QTest::newRow("32-bit stereo, 3000 px") << 32 << 2 << 8 << 8192 << 3000 << QList<int>{512, 512};
    QTest::newRow("24 bits in 4 bytes, by block align") << 24 << 2 << 8 << 8192 << 3000 << QList<int>{512, 512};
}

void TestWavePanel::traceCounts()
{
    QFETCH(int, bits);
    QFETCH(int, channels);
    QFETCH(int, blockAlign);
    QFETCH(int, dataBytes);
    QFETCH(int, width);
    QFETCH(QList<int>, points);
    RWave w;
    // Only header fields and the data size are set after this. The sample bytes do not matter
    // here, as the test looks at the number of points and their x values.
    InitWaveFile(w);
    w.Hdr.wFormatTag = 1;
    w.Hdr.wBitsPerSample = quint16(bits);
    w.Hdr.nChannels = quint16(channels);
    w.Hdr.nBlockAlign = quint16(blockAlign);
    w.DataBlockSize = dataBytes;
    QList<int> counts;
    for (const TWaveTrace &t : WaveTraces(w, width, channels == 2)) {
        // Counts grows at the end of each pass, so its size plus one is the channel number
        // expected now: traces come in channel order, numbered from 1.
        QCOMPARE(t.Channel, counts.size() + 1);
        if (!t.Points.isEmpty()) {
            // The first x is 0 and the last is the count minus one, which is one pixel column per
            // point.
            QCOMPARE(t.Points.first().x(), 0);
            QCOMPARE(t.Points.last().x(), t.Points.size() - 1);
        }
        counts << t.Points.size();
    }
    QCOMPARE(counts, points);
}

// Each row is a single frame and the logical y of every channel in it. Eight-bit samples are
// shifted by 4, and by a further -264 for the left channel of a stereo pair: 128 becomes 132 or
// -132. Wider samples are divided by 8 and moved by 4224, down for channel 1 and up for channel 2:
// -32768 gives -4096 - 4224 = -8320.
void TestWavePanel::traceValues_data()
{
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("channels");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QList<int>>("y");
    QTest::addColumn<QStringList>("pens");
    QTest::addColumn<int>("tag");

    QTest::newRow("8-bit mono silence") << 8 << 1 << QByteArray::fromHex("80") << QList<int>{132}
                                        << QStringList{"#0000ff"} << 1;
    QTest::newRow("8-bit stereo silence")
        << 8 << 2 << QByteArray::fromHex("8080") << QList<int>{-132, 132} << QStringList{"#0000ff", "#ff0000"} << 1;
    QTest::newRow("8-bit stereo full scale")
        << 8 << 2 << QByteArray::fromHex("00ff") << QList<int>{-260, 259} << QStringList{"#0000ff", "#ff0000"} << 1;
    // -9 / 8 truncates to -1; an arithmetic shift or rounding down would give -2.
    QTest::newRow("16-bit mono truncates towards zero")
        << 16 << 1 << Samples16({-9}) << QList<int>{-1} << QStringList{"#ff0000"} << 1;
    QTest::newRow("16-bit stereo full scale")
        << 16 << 2 << Samples16({-32768, 32767}) << QList<int>{-8320, 8319} << QStringList{"#ff0000", "#0000ff"} << 1;
    // The bytes are little-endian, so the upper 16 bits are 0x8000, or -32768, and -32768 / 8 =
    // -4096. The low byte ff has no influence.
    QTest::newRow("24-bit mono upper 16 bits")
        << 24 << 1 << QByteArray::fromHex("ff0080") << QList<int>{-4096} << QStringList{"#ff0000"} << 1;
    // Left is 0xfff800, whose upper half is -8, giving -1 - 4224 = -4225. Right is 0x100000, whose
    // upper half is 4096, giving 512 + 4224 = 4736.
    QTest::newRow("24-bit stereo") << 24 << 2
                                   << QByteArray::fromHex("00f8ff"
                                                          "000010")
                                   << QList<int>{-4225, 4736} << QStringList{"#ff0000", "#0000ff"} << 1;
    // Wider and float samples on the 16-bit scale: full scale 1.0 is 32768.
    const auto f32 = [](QList<float> v) {
        QByteArray b;
        for (float f : v)
            b += QByteArray(reinterpret_cast<const char *>(&f), 4);
        return b;
    };
    const auto f64 = [](QList<double> v) {
        QByteArray b;
        for (double d : v)
            b += QByteArray(reinterpret_cast<const char *>(&d), 8);
        return b;
    };
    QTest::newRow("32-bit PCM stereo") << 32 << 2 << QByteArray::fromHex("0000ff7f" "00000080")
                                       << QList<int>{4095 - 4224, -4096 + 4224} << QStringList{"#ff0000", "#0000ff"} << 1;
    // -0.5 * 32768 = -16384, and divided by 8 that is -2048.
    QTest::newRow("float 32 mono") << 32 << 1 << f32({-0.5f}) << QList<int>{-2048} << QStringList{"#ff0000"} << 3;
    // Values beyond full scale are held at the 16-bit limits, 32767 and -32768, so they peak at
    // 4095 and -4096 instead of running into the other lane.
    QTest::newRow("float 32 clipped") << 32 << 2 << f32({4.0f, -4.0f}) << QList<int>{4095 - 4224, -4096 + 4224}
                                      << QStringList{"#ff0000", "#0000ff"} << 3;
    // These bytes are the float 0x7fc00000, a NaN, which has to be drawn on the axis.
    QTest::newRow("float 32 not a number") << 32 << 1 << QByteArray::fromHex("0000c07f") << QList<int>{0}
                                           << QStringList{"#ff0000"} << 3;
    QTest::newRow("float 64 stereo") << 64 << 2 << f64({0.25, -1.0}) << QList<int>{1024 - 4224, -4096 + 4224}
                                     << QStringList{"#ff0000", "#0000ff"} << 3;
}

void TestWavePanel::traceValues()
{
    QFETCH(int, bits);
    QFETCH(int, channels);
    QFETCH(QByteArray, frame);
    QFETCH(QList<int>, y);
    QFETCH(QStringList, pens);
    QFETCH(int, tag);
    RWave w;
    InitWaveFile(w);
    w.Hdr.wFormatTag = quint16(tag);
    w.Hdr.wBitsPerSample = quint16(bits);
    w.Hdr.nChannels = quint16(channels);
    // The frame is both the block size and the whole data, so each trace must consist of exactly
    // one point, at x = 0.
    w.Hdr.nBlockAlign = quint16(frame.size());
    w.DataBlockSize = frame.size();
    std::copy(frame.cbegin(), frame.cend(), w.pWaveBuf.get());
    const QList<TWaveTrace> traces = WaveTraces(w, 100, channels == 2);
    // QCOMPARE leaves the function on failure, which keeps the loop below from indexing past the
    // expected lists.
    QCOMPARE(traces.size(), y.size());
    for (int k = 0; k < traces.size(); ++k) {
        QCOMPARE(traces[k].Points, QPolygon({QPoint(0, y[k])}));
        QCOMPARE(traces[k].Colour.name(), pens[k]);
    }
}

// The rows fix the order of precedence: format first, then corruption, then emptiness. The second
// row has all three conditions at once and must report the format.
void TestWavePanel::stateText_data()
{
    QTest::addColumn<bool>("supported");
    QTest::addColumn<bool>("corrupted");
    QTest::addColumn<int>("dataSize");
    QTest::addColumn<QString>("text");
    QTest::newRow("drawable") << true << false << 8 << QString();
    QTest::newRow("not supported wins") << false << true << 0
                                        << "TWavePanel: Sorry - this file format is not supported !";
    QTest::newRow("corrupted before empty") << true << true << 0 << "TWavePanel: Sorry - this file is corrupted !";
    QTest::newRow("empty") << true << false << 0 << "TWavePanel: Sorry - this file is empty !";
}

void TestWavePanel::stateText()
{
    QFETCH(bool, supported);
    QFETCH(bool, corrupted);
    QFETCH(int, dataSize);
    QFETCH(QString, text);
    RWave w;
    w.FormatSupported = supported;
    w.Corrupted = corrupted;
    w.DataBlockSize = dataSize;
    QCOMPARE(WaveStateText(w), text);
}

void TestWavePanel::noFileState()
{
    TWavePanel panel(FFakes->Services(), nullptr);
    panel.resize(400, 200);
    QImage img = panel.grab().toImage();
    // Row 60 lies clear of the lines and of the text, so it shows the bare background, which is
    // grey without a file and white with one.
    QCOMPARE(img.pixel(200, 60), qRgb(0xEE, 0xEE, 0xEE));
    QCOMPARE(img.pixel(200, 0), qRgb(0x80, 0x80, 0x80));
    QCOMPARE(img.pixel(200, 1), qRgb(0, 0, 0));
    QCOMPARE(img.pixel(200, 101), qRgb(0, 0, 0));
    QCOMPARE(img.pixel(200, 100), qRgb(0xEE, 0xEE, 0xEE));
    // The text is recognised by its number of dark pixels, a low bound that does not depend on the
    // font's exact shapes.
    QVERIFY(Count(img, QRect(5, 8, 120, 16), IsDark) > 20); // "No File selected"

    panel.SetFileName(Put(Wave(Fmt(1, 1, 16) + Chunk("data", Silent(16, 64)))));
    img = panel.grab().toImage();
    // The loaded file is silent mono, so its trace stays on the middle row and row 60 shows
    // background.
    QCOMPARE(img.pixel(200, 60), qRgb(0xFF, 0xFF, 0xFF));
    QCOMPARE(Count(img, QRect(5, 8, 120, 16), IsDark), 0);

    // A name that does not exist goes back to the empty panel without a box.
    panel.SetFileName(FDir->filePath("gone.wav"));
    img = panel.grab().toImage();
    QCOMPARE(img.pixel(200, 60), qRgb(0xEE, 0xEE, 0xEE));
    QVERIFY(FFakes->Dialogs.Boxes.isEmpty());
}

// The last column a trace reaches is the point count less one: 300 points fill a 300-pixel panel,
// while at 3000 pixels the trace ends after 2048 points, as in traceCounts.
void TestWavePanel::sixteenBitMonoWidths_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("lastColumn");
    QTest::newRow("300 px") << 300 << 299;
    QTest::newRow("3000 px") << 3000 << 2047;
}

void TestWavePanel::sixteenBitMonoWidths()
{
    QFETCH(int, width);
    QFETCH(int, lastColumn);
    // A zigzag between +16000 and -16000 crosses every column of its trace.
    const QString path = Put(Wave(Fmt(1, 1, 16) + Chunk("data", Samples16({16000, -16000}, 4096))));
    TWavePanel panel(FFakes->Services(), nullptr);
    panel.resize(width, 200);
    panel.SetFileName(path);
    const QImage img = panel.grab().toImage();
    const QRect lane(0, 2, width, 198);
    // The last segment runs almost vertically between the two peaks, about 47 rows on either side
    // of the axis, so more than 50 red pixels must stand in this column.
    QVERIFY(Count(img, QRect(lastColumn - 1, 2, 1, 198), IsRed) > 50);
    // Starting two columns past the end leaves room for the width of the line. At 300 pixels this
    // area lies outside the image and counts as 0.
    QCOMPARE(Count(img, QRect(lastColumn + 2, 2, width, 198), IsRed), 0);
    QVERIFY(Count(img, lane, IsBlue) == 0);
    // The axis runs across the whole width, beyond the trace too.
    QCOMPARE(img.pixel(width - 1, 100), qRgb(0, 0, 0));
    // +16000 / 8 = 2000 logical units above the axis.
    const int peakRow = 100 - int(std::lround(2000 * 200 / 8448.0));
    // Every second sample is a positive peak; a third of the columns is a cautious lower bound
    // within one row of the computed position.
    QVERIFY(Count(img, QRect(0, peakRow - 1, lastColumn, 3), IsRed) > lastColumn / 3);
    // Covers rows 2 to 51, above the peak band: a trace drawn too tall would leave red here.
    QCOMPARE(Count(img, QRect(0, 2, lastColumn, peakRow - 3), IsRed), 0);
}

void TestWavePanel::messagesVisible_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("stereo");
    QTest::addColumn<bool>("labels"); // only a stereo file past the state texts gets them

    // The data is not empty, so the rows that use it cannot get their message from a missing data
    // chunk.
    const QByteArray data = Chunk("data", QByteArray(512, 3));
    QTest::newRow("MPEG layer 3") << Wave(Chunk("fmt ", FmtPayload(0x55, 1, 0, 30, 1, 12)) + data) << false << false;
    QTest::newRow("ADPCM of 3 bits") << Wave(Chunk("fmt ", FmtPayload(0x11, 1, 3, 20, 256, 2)) + data) << false
                                     << false;
    QTest::newRow("16-bit without data") << Wave(Fmt(1, 1, 16)) << false << false;
    QTest::newRow("8-bit mono without data") << Wave(Fmt(1, 1, 8)) << false << false;
    QTest::newRow("8-bit stereo without data") << Wave(Fmt(1, 2, 8)) << true << false;
    // The sample size alone would be drawable, but the format tag is not PCM. The panel still
    // counts as stereo, yet shows the message without lane labels.
    QTest::newRow("8-bit ADPCM-tagged stereo") << Wave(Chunk("fmt ", FmtPayload(2, 2, 8, 16)) + data) << true << false;
    QTest::newRow("12-bit PCM mono") << Wave(Fmt(1, 1, 12) + data) << false << false;
    // This format passes the state texts but has no traces, so the message and the lane labels
    // appear together.
    QTest::newRow("12-bit PCM stereo") << Wave(Fmt(1, 2, 12) + data) << true << true;
}

void TestWavePanel::messagesVisible()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, stereo);
    QFETCH(bool, labels);
    TWavePanel panel(FFakes->Services(), nullptr);
    panel.resize(600, 400);
    panel.SetFileName(Put(file));
    QCOMPARE(panel.Stereo(), stereo);
    const QImage img = panel.grab().toImage();
    const int row = MessageRow(400);
    // The message: blue, an eighth of the height below the top, from x = 10.
    QVERIFY(Count(img, QRect(10, row, 400, 18), IsBlue) > 40);
    QCOMPARE(Count(img, QRect(0, row, 9, 18), IsBlue), 0);
    // The message is blue and none of these files has a trace drawn, so red pixels can come from a
    // lane label.
    QCOMPARE(Count(img, img.rect(), IsRed) > 0, labels);
}

void TestWavePanel::laneLabels_data()
{
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("channels");
    QTest::newRow("8-bit stereo") << 8 << 2;
    QTest::newRow("16-bit stereo") << 16 << 2;
    QTest::newRow("24-bit stereo") << 24 << 2;
    QTest::newRow("32-bit stereo") << 32 << 2;
    QTest::newRow("12-bit stereo, not drawn") << 12 << 2;
    QTest::newRow("16-bit mono") << 16 << 1;
}

void TestWavePanel::laneLabels()
{
    QFETCH(int, bits);
    QFETCH(int, channels);
    const quint16 b = quint16(bits);
    // The file is silent to keep the traces flat on their axes, away from the label areas.
    const QString path = Put(Wave(Fmt(1, quint16(channels), b) + Chunk("data", Silent(b, 2048))));
    TWavePanel panel(FFakes->Services(), nullptr);
    panel.resize(400, 400);
    panel.SetFileName(path);
    const QImage img = panel.grab().toImage();

    // Silence lies on the lane axes (rows 100 and 300, or 200 for mono), so
    // coloured pixels near the top of a lane belong to its label.
    const QRect upperTop(0, 3, 60, 22);
    const QRect lowerTop(0, 201, 60, 22);
    if (channels == 2) {
        // Channel 2, the right one, is the upper lane; channel 1, the left, the
        // lower. Each label has its trace's colour: 8-bit left is blue, wider
        // left is red.
        const auto leftColour = bits == 8 ? IsBlue : IsRed;
        // The two colours swap between 8-bit and wider samples, so the choice is made from the bit
        // depth for both labels.
        const auto rightColour = bits == 8 ? IsRed : IsBlue;
        QVERIFY(Count(img, upperTop, rightColour) > 15); // "rechts"
        QCOMPARE(Count(img, upperTop, leftColour), 0);
        QVERIFY(Count(img, lowerTop, leftColour) > 15); // "links"
        QCOMPARE(Count(img, lowerTop, rightColour), 0);
        QCOMPARE(img.pixel(200, 200), qRgb(0x80, 0x80, 0x80)); // divider
        // The traces, where drawn, have the same colours as their labels.
        if (bits != 12) {
            QCOMPARE(WaveChannelColour(panel.Wave().Hdr, 1), bits == 8 ? QColor(Qt::blue) : QColor(Qt::red));
            const QList<TWaveTrace> traces = WaveTraces(panel.Wave(), 400, true);
            QCOMPARE(traces.size(), 2);
            QCOMPARE(traces[0].Colour, WaveChannelColour(panel.Wave().Hdr, 1));
            QCOMPARE(traces[1].Colour, WaveChannelColour(panel.Wave().Hdr, 2));
        }
    } else {
        QCOMPARE(Count(img, upperTop, IsRed) + Count(img, upperTop, IsBlue), 0);
        // In mono the flat trace itself is coloured and lies on row 200. Starting at 202 keeps it
        // out of the count.
        QCOMPARE(Count(img, QRect(0, 202, 60, 22), IsRed) + Count(img, QRect(0, 202, 60, 22), IsBlue), 0);
    }
}

void TestWavePanel::unopenableFileShowsNoOldWaveform()
{
    TWavePanel panel(FFakes->Services(), nullptr);
    panel.resize(400, 200);
    panel.SetFileName(Put(Wave(Fmt(1, 1, 16) + Chunk("data", Samples16({16000, -16000}, 512)))));
    // Proves that a waveform was on screen before the failing load; otherwise the later count of
    // zero red pixels would show nothing.
    QVERIFY(Count(panel.grab().toImage(), panel.rect(), IsRed) > 100);

    // A socket exists but cannot be opened as a file.
    const QByteArray socketPath = QFile::encodeName(FDir->filePath("s.wav"));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(fd >= 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must fit the fixed sun_path array with a byte to spare. The structure was
    // zero-filled, so that byte ends the string.
    QVERIFY(size_t(socketPath.size()) < sizeof addr.sun_path);
    std::memcpy(addr.sun_path, socketPath.constData(), size_t(socketPath.size()));
    // Binding is what creates the directory entry. Opening such an entry with a plain open fails
    // with ENXIO, the code expected in the message box.
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);

    panel.SetFileName(QString::fromLocal8Bit(socketPath));
    ::close(fd);
    // Unlike a name that does not exist, this one stays selected: the panel keeps the file and
    // reports it as empty.
    QVERIFY(panel.FileSelected());
    QVERIFY(FFakes->Dialogs.Texts().contains("Error on OPEN (Code " + QString::number(ENXIO) + ")"));
    const QImage img = panel.grab().toImage();
    QCOMPARE(Count(img, img.rect(), IsRed), 0);
    QVERIFY(Count(img, QRect(10, MessageRow(200), 300, 18), IsBlue) > 40); // "... empty !"
}

void TestWavePanel::corpusReadsAndPaints()
{
    TWaveformPanel panel(FFakes->Services(), nullptr);
    // The accepted beginnings of a message box. Files in the corpus may be damaged and may
    // complain, but any other text fails the test.
    const QStringList known{"File is possibly corrupted:\r", "function ", "Error on OPEN", "Internal Error:\r"};
    int files = 0;
    QDirIterator it(NORVANE_CORPORA_DIR "/wav", {"*.wav", "*.WAV"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        ++files;
        // Boxes are cleared for each file so that a failure names the file that caused it.
        FFakes->Dialogs.Boxes.clear();
        panel.LoadFile(path);
        QTRY_VERIFY(!panel.Loading());
        QVERIFY(panel.WavePanel->FileSelected());
        // One ordinary size and one far too small for the text, to show that painting copes when
        // the lanes are only a few rows high.
        for (const QSize size : {QSize(640, 320), QSize(37, 23)}) {
            panel.resize(size);
            // The inner panel is sized directly because the outer one is never shown in this test.
            // Its heights become 310 and 13.
            panel.WavePanel->resize(size.width(), size.height() - 10);
            const QImage img = panel.WavePanel->grab().toImage();
            QCOMPARE(img.size(), panel.WavePanel->size());
            if (size.height() > 100) // full-scale peaks reach row 0 only in tiny panels
                QCOMPARE(img.pixel(size.width() / 2, 0), qRgb(0x80, 0x80, 0x80));
        }
        for (const QString &text : FFakes->Dialogs.Texts())
            QVERIFY2(std::any_of(known.cbegin(), known.cend(), [&](const QString &k) { return text.startsWith(k); }),
                     qPrintable(path + ": " + text));
    }
    // Guards against a missing or nearly empty corpus directory, with which the loop would pass
    // without testing anything.
    QVERIFY(files > 50);
}

namespace
{

// The chunks of a RIFF file, by id (the last of each id wins).
QMap<QByteArray, QByteArray> RiffChunks(const QByteArray &file)
{
    QMap<QByteArray, QByteArray> chunks;
    // Skips the 12-byte file header: the RIFF id, the size and the form type.
    qsizetype at = 12;
    while (at + 8 <= file.size()) {
        const quint32 size = qFromLittleEndian<quint32>(file.constData() + at + 4);
        // The size is taken from the file, and mid stops at the end of the data, so a chunk that
        // claims more than is there is cut short.
        chunks[file.mid(at, 4)] = file.mid(at + 8, size);
        // Chunks start on even offsets: a payload of 5 bytes is followed by one padding byte, and
        // the next header comes 8 + 5 + 1 = 14 bytes further on.
        at += 8 + size + (size & 1);
    }
    return chunks;
}

// Peaks of each channel's trace, from its lane's axis.
QList<int> Peaks(const RWave &w, bool stereo)
{
    QList<int> peaks;
    for (const TWaveTrace &t : WaveTraces(w, 2000, stereo)) {
        // A mono trace swings around 0. In stereo, channel 1 is centred below zero and channel 2
        // above it, so the offset is removed to make the peaks comparable.
        const int axis = !stereo ? 0 : t.Channel == 1 ? -SIZE16 / 16 : SIZE16 / 16;
        int peak = 0;
        for (const QPoint &p : t.Points)
            peak = std::max(peak, std::abs(p.y() - axis));
        // A trace of 100 points or fewer gives -1, which fails the comparison with 2048 instead of
        // passing for a quiet sound.
        peaks << (t.Points.size() > 100 ? peak : -1);
    }
    return peaks;
}

} // namespace

// An empty change leaves the file as sox wrote it. "rf64" and "bw64" rewrap its chunks under that
// id, and "gap" followed by a number inserts that many zero bytes before the data chunk.
void TestWavePanel::soxRecordings_data()
{
    QTest::addColumn<QStringList>("encoding");
    QTest::addColumn<int>("channels");
    QTest::addColumn<QString>("change"); // what the test does to sox's file
    const QStringList s24{"-b", "24", "-e", "signed-integer"};
    const QStringList s32{"-b", "32", "-e", "signed-integer"};
    const QStringList f32{"-b", "32", "-e", "floating-point"};
    const QStringList f64{"-b", "64", "-e", "floating-point"};
    const QStringList s16{"-b", "16", "-e", "signed-integer"};
    QTest::newRow("24-bit extensible, stereo") << s24 << 2 << "";
    QTest::newRow("24-bit extensible, mono") << s24 << 1 << "";
    QTest::newRow("32-bit extensible, stereo") << s32 << 2 << "";
    QTest::newRow("32-bit float, stereo") << f32 << 2 << "";
    QTest::newRow("32-bit float, mono") << f32 << 1 << "";
    QTest::newRow("64-bit float, stereo") << f64 << 2 << "";
    QTest::newRow("16-bit as RF64") << s16 << 2 << "rf64";
    QTest::newRow("24-bit as BW64") << s24 << 2 << "bw64";
    QTest::newRow("16-bit, zero gap before data") << s16 << 2 << "gap4096";
    // 1001 is 125 * 8 + 1, so stepping over the zeros in 8-byte chunk headers does not land on the
    // data chunk.
    QTest::newRow("32-bit float, odd zero gap before data") << f32 << 1 << "gap1001";
}

void TestWavePanel::soxRecordings()
{
    QFETCH(QStringList, encoding);
    QFETCH(int, channels);
    QFETCH(QString, change);
    const QString sox = QStandardPaths::findExecutable("sox");
    if (sox.isEmpty())
        QSKIP("sox is not installed");
    // Makes 0.2 seconds of a 300 Hz sine at half of full scale, without an input file. A failed
    // run or an unreadable result gives an empty array, which the caller checks for both files.
    const auto make = [&](const QStringList &enc, const QString &name) {
        const QString path = FDir->filePath(name);
        QProcess p;
        p.start(sox, QStringList{"-n"} + enc +
                         QStringList{"-c", QString::number(channels), "-r", "44100", path, "synth", "0.2", "sine",
                                     "300", "vol", "0.5"});
        if (!p.waitForFinished(60000) || p.exitCode() != 0)
            return QByteArray();
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    QByteArray file = make(encoding, "sox.wav");
    // The 16-bit version of the same sound serves as the measure for the other encodings.
    const QByteArray reference = make({"-b", "16", "-e", "signed-integer"}, "reference.wav");
    QVERIFY(!file.isEmpty() && !reference.isEmpty());
    // Taken before the file is changed, so the data size checked later is that of sox's own
    // samples.
    const QMap<QByteArray, QByteArray> chunks = RiffChunks(file);
    if (change == "rf64" || change == "bw64")
        file = Rf64(Chunk("fmt ", chunks["fmt "]), chunks["data"], -1, change == "rf64" ? "RF64" : "BW64");
    else if (change.startsWith("gap"))
        file.insert(file.indexOf("data"), QByteArray(change.mid(3).toInt(), '\0'));

    TWavePanel panel(FFakes->Services(), nullptr);
    panel.resize(800, 400);
    panel.SetFileName(Put(reference, "ref.wav"));
    // The reference peaks must be measured before the next SetFileName, which replaces the panel's
    // wave.
    const QList<int> expected = Peaks(panel.Wave(), channels == 2);
    panel.SetFileName(Put(file));
    QVERIFY2(FFakes->Dialogs.Boxes.isEmpty(), qPrintable(FFakes->Dialogs.Texts().join('|')));
    QVERIFY(panel.Wave().FormatSupported);
    QVERIFY(WaveDrawable(panel.Wave()));
    QCOMPARE(WaveStateText(panel.Wave()), QString());
    // The size must equal the original payload, so neither the gap nor the rewrapped header may be
    // counted as sound.
    QCOMPARE(panel.Wave().DataBlockSize, qint64(chunks["data"].size()));

    // The same sound on the same scale as its 16-bit copy: 0.5 of full scale
    // peaks at 2048 logical units from the lane's axis.
    const QList<int> peaks = Peaks(panel.Wave(), channels == 2);
    QCOMPARE(peaks.size(), channels);
    for (int k = 0; k < channels; ++k) {
        // 0.5 * 32768 / 8 = 2048. The wider tolerance of 40 allows for the sine's top falling
        // between samples; the comparison with the reference is tighter, since both files hold the
        // same sound.
        QVERIFY2(std::abs(peaks[k] - 2048) < 40, qPrintable(QString::number(peaks[k])));
        QVERIFY2(std::abs(peaks[k] - expected[k]) < 8, qPrintable(QString::number(peaks[k] - expected[k])));
    }
    const QImage img = panel.grab().toImage();
    // The area leaves out the top 30 rows, and with them the upper label. The lower label lies
    // inside it, so the threshold is set high enough to ask for a drawn trace.
    QVERIFY(Count(img, QRect(0, 30, 800, 340), IsRed) > 300);
    // Blue is the right channel in these formats, so it must be plentiful in stereo and not in
    // mono.
    QCOMPARE(Count(img, QRect(0, 30, 800, 340), IsBlue) > 300, channels == 2);
}

// Supplies the program's main for this class. The moc output is included after it because a class
// with Q_OBJECT that is declared in a source file needs its generated code in the same translation
// unit.
NORVANE_TEST_MAIN(TestWavePanel)
#include "tst_wavepanel.moc"
