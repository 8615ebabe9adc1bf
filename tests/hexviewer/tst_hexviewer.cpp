// The viewer control as a widget: opening, drawing, moving, selecting, copying.
#include "hexviewer/hexviewer.h"
#include "common/testhelpers.h"
#include "fakes/fakeservices.h"
#include "fakes/testmain.h"
#include "platform/nativepath.h"

#include <QAccessible>
#include <QAction>
#include <QClipboard>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyleHints>
#include <QStyleOptionSlider>
#include <QWindow>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QtTest>

#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A shown viewer wired to its own fakes. Fakes stands before Viewer on purpose: members are built
// in this order and destroyed in reverse, so the service pointers handed to the viewer stay valid
// for its whole life.
struct TView {
    TFakeServices Fakes;
    THexViewer Viewer;
    explicit TView(int width = 900, int height = 400)
        : Viewer(Fakes.Services())
    {
        Viewer.resize(width, height);
        Viewer.show();
    }
    int Cell() const { return Viewer.CellWidth(); }
    // The second line's top is taken as the height of one line, which holds while the first line
    // is drawn at y 0. With fewer than two lines the result is 0, so tests that use it as a step
    // check that it is above 0.
    int LineHeight() const { return Viewer.Strings().Count() > 1 ? Viewer.Strings().Item(1).Pnt.y() : 0; }
    // A point inside character `col` of drawn line `line`.
    QPoint CharPoint(int line, int col) const
    {
        // The line must exist, but the column may lie past its end: only the start of the string
        // and the fixed cell width are used. Column 10 of a four-character line gives a point to
        // the right of the text.
        const TStrPosRecord &r = Viewer.Strings().Item(line);
        return QPoint(r.Pnt.x() + col * Cell() + 1, r.Pnt.y() + 3);
    }
};

// QRect's right() and bottom() are the last pixels inside the rectangle, hence <= in the loops. An
// empty rectangle yields false here and true from AllPixels.
bool AnyPixel(const QImage &image, const QRect &rect, const QColor &colour)
{
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (image.pixelColor(x, y) == colour)
                return true;
    return false;
}

// Glyphs are antialiased: a cell's colour is that of its most covered pixel.
// Navy darkens the light background's blue, pure blue keeps it above 235.
enum class TInk { None, Navy, Blue, Other };
// Looks for the pixel with the least red plus green, as these two fall from the background's level
// towards 0 under both inks while blue may stay high. The rectangle must keep clear of the
// separators: their grey 128, 128, 128 has equal red and green and a blue below 200, so it would
// count as Navy.
TInk CellInk(const QImage &image, const QRect &rect)
{
    QColor ink(Qt::white);
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() + c.green() < ink.red() + ink.green())
                ink = c;
        }
    // This test comes first because the bare background also has red equal to green: 236, 236, 236
    // must end here as None and not reach the comparisons of blue below.
    if (ink.red() > 150)
        return TInk::None;
    if (ink.red() == ink.green() && ink.blue() < 200)
        return TInk::Navy;
    if (ink.red() == ink.green() && ink.blue() > 235)
        return TInk::Blue;
    return TInk::Other;
}

bool AllPixels(const QImage &image, const QRect &rect, const QColor &colour)
{
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (image.pixelColor(x, y) != colour)
                return false;
    return true;
}

// A stream whose every read fails.
class TFailingDevice : public QIODevice
{
public:
    // With a size and random access the device looks like an ordinary source of 1000 bytes, so it
    // is the reading that goes wrong and not the opening.
    qint64 size() const override { return 1000; }
    bool isSequential() const override { return false; }

protected:
    // QIODevice takes -1 as an error; 0 would only mean that no bytes are available now.
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64) override { return -1; }
};

// Angles count in eighths of a degree, 120 for one notch of a common wheel, and negative values
// scroll towards the end. The pixel delta stays null for a wheel and is filled in for a touchpad.
// The event is delivered before sendEvent returns, so the view's position can be checked right
// after the call.
void Wheel(THexViewer &v, QPoint angle, QPoint pixels = QPoint())
{
    const QPoint at(20, 20);
    QWheelEvent e(at, v.viewport()->mapToGlobal(at), pixels, angle, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                  false);
    QApplication::sendEvent(v.viewport(), &e);
}

// Lines of ten bytes: "line 0000\n" ...
QByteArray NumberedLines(int count)
{
    // Padding to four digits keeps each line at ten bytes for counts up to 10000, so line i starts
    // at offset 10 * i; the expected positions in the tests rest on this.
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes += "line " + QByteArray::number(i).rightJustified(4, '0') + "\n";
    return bytes;
}

QByteArray Utf16Le(const QString &text)
{
    // The units are copied as they lie in memory, which is little-endian on a little-endian host.
    // Two bytes are taken per unit, so a surrogate pair gives four. No byte order mark is added; a
    // test that wants one puts it in front.
    return QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
}

// Presses and releases at a window point with the given input timestamps,
// through the window system layer, as the X server delivers them.
int gInputTime = 10000000;
// The gap is counted from the previous release, and the release follows its press by 10 ms: with a
// gap of 10, two presses are 20 ms apart. Qt tells double clicks by these timestamps, not by the
// time that really passes, so the clock is shared by all calls and only moves forward.
void PressAndRelease(QWindow *window, QPoint at, int gap)
{
    gInputTime += gap;
    qt_handleMouseEvent(window, at, window->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                        QEvent::MouseButtonPress, Qt::NoModifier, gInputTime);
    gInputTime += 10;
    qt_handleMouseEvent(window, at, window->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                        QEvent::MouseButtonRelease, Qt::NoModifier, gInputTime);
}

// Fills in the style option from the bar's public properties, because QScrollBar's own way of
// doing so is protected. The style then tells where it draws the thumb, in the bar's coordinates.
// The rectangle is good only until the value or range changes.
QRect ThumbRect(QScrollBar *bar)
{
    QStyleOptionSlider opt;
    opt.initFrom(bar);
    opt.orientation = bar->orientation();
    opt.minimum = bar->minimum();
    opt.maximum = bar->maximum();
    opt.sliderPosition = bar->sliderPosition();
    opt.sliderValue = bar->value();
    opt.singleStep = bar->singleStep();
    opt.pageStep = bar->pageStep();
    opt.upsideDown = false;
    opt.subControls = QStyle::SC_All;
    return bar->style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, bar);
}

QList<QAccessible::Event> gAccessibleEvents;
// Qt takes a plain function pointer as its update handler, so the record has to live in a global.
// Only the type is kept, as the event object belongs to the caller.
void RecordAccessibleEvent(QAccessibleEvent *event)
{
    gAccessibleEvents.append(event->type());
}

// Colours expected in the drawn bitmap: the separators and the background behind the byte cells.
// Both are compared exactly, so they must follow the viewer's own colours.
const QColor cGrey(0x80, 0x80, 0x80);
const QColor cLight(0xEC, 0xEC, 0xEC);

} // namespace

// Drives a real viewer widget and checks its state, its bitmap and the boxes it asked for. Each
// test builds its own view, so no view state passes from one to the next; the clipboard and the
// input clock are shared. Files are opened in the background: a test calls Open, waits with
// WaitUntilLoaded, and only then looks at the lines. The temporary folder is declared before the
// view, so the view is gone before its files are removed. Slots ending in _data supply the rows
// for the test of the same name.
class TestHexViewer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void openAndClose()
    {
        QTemporaryDir dir;
        const QString path = MakeFile(dir, "a.txt", "first\nsecond\n");
        TView v;
        QVERIFY(v.Viewer.Open(QString(), true)); // nothing open: nothing to do
        QVERIFY(v.Viewer.Open(path, true)); QVERIFY(WaitUntilLoaded(v.Viewer));
        QCOMPARE(v.Viewer.VisibleLines().value(0), "first");
        // The same name does not reload, even when the file changed.
        MakeFile(dir, "a.txt", "changed\n");
        QVERIFY(v.Viewer.Open(path, true)); QVERIFY(WaitUntilLoaded(v.Viewer));
        QCOMPARE(v.Viewer.VisibleLines().value(0), "first");
        // The empty name closes the file: the size and the drawn lines go back to nothing, and no
        // box appears.
        QVERIFY(v.Viewer.Open(QString(), true));
        QCOMPARE(v.Viewer.FileSize(), qint64(0));
        QCOMPARE(v.Viewer.Strings().Count(), 0);
        QVERIFY(v.Fakes.Dialogs.Boxes.isEmpty());
    }

    void nonUtf8NameOpens()
    {
        QTemporaryDir dir;
        // The bytes E9 and FF are not valid UTF-8 where they stand, so the name has no ordinary
        // QString form. DecodeNativeName must give a string that the viewer can turn back into
        // exactly these bytes; otherwise the file would not be found.
        const QByteArray raw = QFile::encodeName(dir.path()) + "/caf\xE9-\xFF.bin";
        {
            // The C library takes the raw bytes as they are, without a conversion that could alter
            // the name.
            FILE *out = ::fopen(raw.constData(), "wb");
            QVERIFY(out);
            ::fputs("bytes", out);
            ::fclose(out);
        }
        TView v;
        QVERIFY(v.Viewer.Open(DecodeNativeName(raw), true)); QVERIFY(WaitUntilLoaded(v.Viewer));
        QCOMPARE(v.Viewer.FileSize(), qint64(5));
        QCOMPARE(v.Viewer.VisibleLines(), QStringList{"bytes"});
        v.Viewer.Open(QString(), false);
        // Removed by its raw bytes, since a name that is not UTF-8 does not survive the plain
        // conversion to QString and back that Qt's folder cleanup makes.
        QCOMPARE(::unlink(raw.constData()), 0);
    }

    void horizontalSteps()
    {
        QTemporaryDir dir;
        TView v(400, 200);
        QVERIFY(v.Viewer.Open(MakeFile(dir, "wide.txt", QByteArray(300, 'w') + "\nshort"), true)); QVERIFY(WaitUntilLoaded(v.Viewer));
        // The content is as wide as the left margin of 2 pixels plus the longest line, so the
        // furthest scroll position is this width less the visible width.
        const int widest = 2 + 300 * v.Cell();
        const int client = v.Viewer.viewport()->width();
        QTRY_VERIFY(v.Viewer.horizontalScrollBar()->isVisible());
        // The copy has pixels of its own, which later drawing cannot change.
        const QImage before = v.Viewer.Bitmap().copy();
        QVERIFY(v.Viewer.KeyDown(Qt::Key_Right, Qt::NoModifier));
        QCOMPARE(v.Viewer.HViewPos(), 200);
        QCOMPARE(v.Viewer.Strings().Item(0).Pnt.x(), 2 - 200);
        // The first line moved left by 200 pixels, and nothing else changed in it.
        const QImage after = v.Viewer.Bitmap();
        const int band = v.LineHeight();
        QVERIFY(band > 0);
        // What stood from x 200 onwards must now stand at x 0. The strip uncovered on the right
        // has no counterpart in the old picture, so it is only checked for ink.
        QCOMPARE(after.copy(0, 0, client - 200, band), before.copy(200, 0, client - 200, band));
        QVERIFY(CellInk(after, QRect(client - 200, 0, 200, band)) != TInk::None);
        // More steps than are needed, to run into the limit. With cells of 20 pixels and 380
        // visible ones the limit is 2 + 6000 - 380 = 5622, while 31 steps of 200 would make 6200.
        for (int i = 0; i < 30; ++i)
            v.Viewer.KeyDown(Qt::Key_Right, Qt::NoModifier);
        QCOMPARE(v.Viewer.HViewPos(), widest - client);
        QCOMPARE(v.Viewer.horizontalScrollBar()->value(), widest - client);
        QVERIFY(v.Viewer.KeyDown(Qt::Key_Home, Qt::NoModifier));
        QCOMPARE(v.Viewer.HViewPos(), 0);
        QVERIFY(v.Viewer.KeyDown(Qt::Key_End, Qt::NoModifier));
        QCOMPARE(v.Viewer.HViewPos(), widest - client);
        QVERIFY(!v.Viewer.KeyDown(Qt::Key_Right, Qt::AltModifier)); // shift state must match exactly
    }

    // The text has nine bytes at offsets 0 to 8. Selecting 100 bytes from 5 therefore leaves 4,
    // and a start at 9 is refused, which leaves the earlier selection in place. With everything
    // selected, the menu item has nothing left to do and is disabled.
    void selectAllByKey()
    {
        QTemporaryDir dir;
        TView v;
        QVERIFY(v.Viewer.Open(MakeFile(dir, "k.txt", "some text"), true)); QVERIFY(WaitUntilLoaded(v.Viewer));
        int events = 0;
        v.Viewer.SetOnSelectionChange([&](THexViewer *) { ++events; });
        QTest::keyClick(&v.Viewer, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(v.Viewer.SelStart(), qint64(0));
        QCOMPARE(v.Viewer.SelLength(), qint64(9));
        QCOMPARE(events, 1);
        QVERIFY(!v.Viewer.MenuItemSelectAll()->isEnabled());
        v.Viewer.SetSelection(5, 100, false, false); // clamped to the file
        QCOMPARE(v.Viewer.SelLength(), qint64(4));
        v.Viewer.SetSelection(9, 1, false, false); // past the last character: ignored
        QCOMPARE(v.Viewer.SelStart(), qint64(5));
    }

    void openFailureIsReportedOnce()
    {
        TView v;
        const QString path = "/nonexistent/folder/file.bin";
        // Starts as true, so that only a call of the handler with a failure can turn it to false.
        bool opened = true;
        v.Viewer.SetOnOpen([&](THexViewer *, bool ok, const TFileInfo &) { opened = ok; });
        QVERIFY(v.Viewer.Open(path, true)); // asked for; the answer comes later
        QVERIFY(WaitUntilLoaded(v.Viewer));
        QVERIFY(!opened);
        QCOMPARE(v.Fakes.Dialogs.Texts(), QStringList{"Cannot open file: " + path});
        QVERIFY(v.Viewer.FileIsEmpty());
        QVERIFY(v.Viewer.Open(path, true)); QVERIFY(WaitUntilLoaded(v.Viewer)); // the failed name is kept
        QCOMPARE(v.Fakes.Dialogs.Boxes.size(), 1);
    }

    // An ordinary blocking open of a FIFO for reading waits for a writer, and none ever comes
    // here. The viewer has to show the pipe as an empty file without getting stuck and without a
    // message.
    void fifoOpensAsEmpty()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("pipe");
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        TView v;
        v.Viewer.SetMode(vbmodeHex);
        QVERIFY(v.Viewer.Open(path, true)); QVERIFY(WaitUntilLoaded(v.Viewer));
        QVERIFY(v.Viewer.FileIsEmpty());
        QVERIFY(v.Fakes.Dialogs.Boxes.isEmpty());
        QCOMPARE(v.Viewer.verticalScrollBar()->maximum(), 0);
    }

    // Checks the pixels of a full row and of a short one: 21 bytes make rows of 16 and 5. Eight
    // offset digits, a colon and two blanks put byte 0 at cell 11. Each byte takes three cells, so
    // byte 7 is at 32; one more blank puts byte 8 at 36, and the text column starts at cell 61.
    void hexRowLayout()
    {
        QTemporaryDir dir;
        QByteArray bytes;
        for (int i = 0; i < 21; ++i)
            bytes.append(char('A' + i));
        TView v;
        v.Viewer.SetMode(vbmodeHex);
        QVERIFY(v.Viewer.Open(MakeFile(dir, "h.bin", bytes), true)); QVERIFY(WaitUntilLoaded(v.Viewer));
        const int cw = v.Cell();
        const int h = v.LineHeight();
        const QImage img = v.Viewer.Bitmap();
        QCOMPARE(v.Viewer.Strings().Count(), 2);
        QCOMPARE(v.Viewer.Strings().Item(0).Pnt.x(), 61 * cw + 2);
        QCOMPARE(v.Viewer.Strings().Item(0).Str, QString::fromLatin1(bytes.left(16)));
        QCOMPARE(v.Viewer.Strings().Item(1).Str, "QRSTU");
        QCOMPARE(v.Viewer.Strings().Item(1).Pos, qint64(16));
        // Turns a cell of the row into pixels: 2 is the left margin, and the trimmed edges keep
        // neighbouring cells and rows out of the sample. Two cells are the default because a byte
        // is drawn as two digits.
        const auto cellRect = [&](int cell, int row, int cells = 2) {
            return QRect(2 + cell * cw, row * h + 1, cells * cw - 1, h - 2);
        };
        for (int row = 0; row < 2; ++row) {
            // Blank cell before the first byte: background only.
            QVERIFY(AllPixels(img, QRect(2 + 10 * cw + 2, row * h + 1, cw - 3, h - 2), cLight));
            // Separators at cells 10, 35 and 60, also on the short last row.
            for (int cell : {10, 35, 60})
                QVERIFY2(AnyPixel(img, QRect(2 + cell * cw - 1, row * h + h / 2, 2, 1), cGrey),
                         qPrintable(QString("separator at cell %1 row %2").arg(cell).arg(row)));
            // Right of the last separator the text column begins, whose background is not the
            // light one of the byte cells.
            QVERIFY(!AnyPixel(img, QRect(2 + 60 * cw + 2, row * h, cw - 2, h), cLight));
        }
        // Bytes 0, 1 navy; 2, 3 blue; then again; byte 8 after the double gap.
        const struct { int cell; TInk ink; } cells[] = {
            {11, TInk::Navy}, {14, TInk::Navy}, {17, TInk::Blue}, {20, TInk::Blue},
            {23, TInk::Navy}, {32, TInk::Blue}, {36, TInk::Navy}, {42, TInk::Blue},
        };
        // The cells stand for bytes 0, 1, 2, 3, 4, 7, 8 and 10. The ink changes after every two
        // bytes, so byte 7 (cell 32) closes a blue pair and byte 8 (cell 36) opens a navy one.
        for (const auto &c : cells)
            QVERIFY2(CellInk(img, cellRect(c.cell, 0)) == c.ink, qPrintable(QString("cell %1").arg(c.cell)));
        // Nothing is drawn in the blank cells between bytes.
        QCOMPARE(CellInk(img, cellRect(13, 0, 1)), TInk::None);
        QCOMPARE(CellInk(img, cellRect(34, 0, 1)), TInk::None);
        // The short row has five byte cells and blank background after them.
        QCOMPARE(CellInk(img, cellRect(23, 1)), TInk::Navy);
        // Cell 26 would hold byte 21, the first one past the end. The next check covers cells 37
        // to 56, between the separators at 35 and 60, where nothing may be drawn either.
        QVERIFY(AllPixels(img, cellRect(26, 1), cLight));
        QVERIFY(AllPixels(img, QRect(2 + 37 * cw, h + 1, 20 * cw, h - 2), cLight));
    }

    // Offsets beyond 32 bits: 5 GiB is 0x140000000, which does not fit into eight digits. The
    // offset column grows to ten, and the text column moves by the same two cells, from 61 to 63.
    // The file is sparse, so it takes hardly any disk space.
    void offsetColumnOfHugeSparseFile()
    {
        QTemporaryDir dir;
        const qint64 size = 5LL * 1024 * 1024 * 1024 + 7;
        TView v;
        v.Viewer.SetMode(vbmodeHex);
        QVERIFY(v.Viewer.Open(MakeSparseFile(dir, "huge.bin", size), true)); QVERIFY(WaitUntilLoaded(v.Viewer));
        QCOMPARE(v.Viewer.HexOffsetLen(), 10);
        QCOMPARE(v.Viewer.Strings().Item(0).Pnt.x(), 63 * v.Cell() + 2);
        QCOMPARE(v.Viewer.BufferAllocSize(), qint64(180000));
        QVERIFY(v.Viewer.KeyDown(Qt::Key_End, Qt::ControlModifier));
        QCOMPARE(v.Viewer.ViewPos(), v.Viewer.PosMax());
        QVERIFY(WaitUntilLoaded(v.Viewer)); // the rows' bytes
        const TStrPositions &s = v.Viewer.Strings();
        const TStrPosRecord &last = s.Item(s.Count() - 1);
        // The size leaves 7 when divided by 16, so the last row holds seven bytes. They are zeros
        // and take one character each, which is why the length of the string can be added to a
        // byte position.
        QCOMPARE(last.Pos + last.Str.size(), size);
        // The buffer must start at or before the first visible byte; otherwise the top rows would
        // have no data behind them.
        QVERIFY(v.Viewer.BufferPos() <= v.Viewer.ViewPos());
        QVERIFY(v.Viewer.ViewAtEnd());
    }

    void rowModeNavigation()
    {
        QTemporaryDir dir;
        // Built only to learn the font's height on the viewer's bitmap, from which the real view's
        // size follows. The spare half row keeps the count at ten full rows without making room
        // for an eleventh.
        TView probe;
        const int h = QFontMetrics(probe.Viewer.font(), &probe.Viewer.Bitmap()).height();
        TView v(1000, 10 * h + 4 + h / 2);
        v.Viewer.SetMode(vbmodeHex);
        QVERIFY(v.Viewer.Open(MakeFile(dir, "k.bin", QByteArray(1000, 'k')), true)); QVERIFY(WaitUntilLoaded(v.Viewer));
        QCOMPARE(v.Viewer.LinesNum(), 10);
        // Positions are rounded down to the start of a row, so 100 becomes 96. The 1000 bytes fill
        // 63 rows, the last one partly; with ten on a page the last full page starts at row 53,
        // and 53 * 16 = 848.
        v.Viewer.PosAt(100, true);
        QCOMPARE(v.Viewer.ViewPos(), qint64(96));
        QCOMPARE(v.Viewer.PosMax(), qint64(848));
        v.Viewer.PosAt(800, true);
        // A page is ten rows or 160 bytes, so 800 becomes 960. This lies past the last full page
        // at 848: a page step may overshoot it once, but no further page step is taken from there.
        v.Viewer.verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
        QCOMPARE(v.Viewer.ViewPos(), qint64(960));
        v.Viewer.PosPageDown(); // refused: past the last full page
        QCOMPARE(v.Viewer.ViewPos(), qint64(960));
        v.Viewer.verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
        QCOMPARE(v.Viewer.ViewPos(), qint64(944));
        v.Viewer.verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
        QCOMPARE(v.Viewer.ViewPos(), qint64(0));
        // Unlike the page step, the end of the bar leads to the last full page, not beyond it.
        v.Viewer.verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
        QCOMPARE(v.Viewer.ViewPos(), qint64(848));
        // The position is scaled to the bar's range: 848 * 62 / 1000 gives 52 in whole numbers.
        QCOMPARE(v.Viewer.verticalScrollBar()->value(), 848 * 62 / 1000);
    }

    void wheelMovesThreeRows()
    {
        QTemporaryDir dir;
        TView v;
        v.Viewer.SetMode(vbmodeHex);
        QVERIFY(v.Viewer.Open(MakeFile(dir, "w.bin", QByteArray(100000, 'w')), true)); QVERIFY(WaitUntilLoaded(v.Viewer));
        const QPoint at(20, 20);
        // An angle of -240 is two notches down. The later 120 is one notch up, so 96 bytes become
        // 48.
        QWheelEvent down(at, v.Viewer.viewport()->mapToGlobal(at), QPoint(), QPoint(0, -240), Qt::NoButton,
                         Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(v.Viewer.viewport(), &down);
        QCOMPARE(v.Viewer.ViewPos(), qint64(2 * 3 * 16));
        QWheelEvent up(at, v.Viewer.viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                       Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(v.Viewer.viewport(), &up);
        QCOMPARE(v.Viewer.ViewPos(), qint64(3 * 16));
    }

    void selectionScrollsIntoView_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<qint64>("viewPos");
        // Five lines or rows stay above the selected position.
        QTest::newRow("text") << int(vbmodeText) << qint64(4950);
        // The row with offset 5005 starts at 4992, and five rows less give 4912, the value of this
        // expression. In text mode the line starts at 5000, and five lines of ten bytes less give
        // 4950.
        QTest::newRow("hex") << int(vbmodeHex) << qint64(5000 - 5 * 16 - 5000 % 16);
    }
    void selectionScrollsIntoView()
    {
        QFETCH(int, mode);
        QFETCH(qint64, viewPos);
        QTemporaryDir dir;
        QByteArray bytes;
        for (int i = 0; i < 1000; ++i)
            bytes += "line " + QByteArray::number(i).rightJustified(4, '0') + "\n";
        TView v;
        v.Viewer.SetMode(THexViewerMode(mode));
        QVERIFY(v.Viewer.Open(MakeFile(dir, "l.txt", bytes), true)); QVERIFY(WaitUntilLoaded(v.Viewer));
        // The third argument asks the viewer to bring the selection into view; the tests that pass
        // false expect no move.
        v.Viewer.SetSelection(5005, 2, true, false);
        QCOMPARE(v.Viewer.ViewPos(), viewPos);
        QCOMPARE(v.Viewer.SelStart(), qint64(5005));
    }

    // The bar's range is far smaller than the file, so going from position to thumb and back loses
    // precision. 5000000 * 32767 / 10000000 is 16383 in whole numbers, and 16383 leads back to
    // 4999847, then down to the row at 4999840: 160 bytes before the start.
    void thumbMapsBothWays()
    {
        QTemporaryDir dir;
        TView v;
        v.Viewer.SetMode(vbmodeHex);
        QVERIFY(v.Viewer.Open(MakeSparseFile(dir, "ten.bin", 10000000), true)); QVERIFY(WaitUntilLoaded(v.Viewer));
        QScrollBar *bar = v.Viewer.verticalScrollBar();
        QCOMPARE(bar->maximum() + bar->pageStep() - 1, 32767);
        v.Viewer.PosAt(5000000, true);
        QCOMPARE(bar->value(), 16383);
        v.Viewer.VScrollCode(5, 16383);
        QCOMPARE(v.Viewer.ViewPos(), qint64(4999847 / 16 * 16));
        // A thumb dragged with the mouse ends in the same place.
        bar->setSliderPosition(100);
        // Multiplied first and then divided, in 64 bits: 1000000000 / 32767 is 30518, and its row
        // starts at 30512.
        QCOMPARE(v.Viewer.ViewPos(), qint64(10000000LL * 100 / 32767 / 16 * 16));
    }

    void textModeStopsAtEnd()
    {
        QTemporaryDir dir;
        QByteArray bytes;
        for (int i = 0; i < 12; ++i)
            bytes += "line " + QByteArray::number(i) + "\n";
        // Without the final break the file has exactly twelve lines, none of them empty.
        bytes.chop(1);
        TView v(600, 600);
        QVERIFY(v.Viewer.Open(MakeFile(dir, "t.txt", bytes), true)); QVERIFY(WaitUntilLoaded(v.Viewer));
        QVERIFY(v.Viewer.LinesNum() >= 20);
        QVERIFY(v.Viewer.ViewAtEnd());
        // The key still counts as handled, although the whole file is in view and there is nowhere
        // to go.
        QVERIFY(v.Viewer.KeyDown(Qt::Key_Down, Qt::NoModifier));
        QCOMPARE(v.Viewer.ViewPos(), qint64(0));
        QCOMPARE(v.Viewer.VisibleLines().size(), 12);
        QCOMPARE(v.Viewer.verticalScrollBar()->maximum(), 0);
    }

    // Covers the three ways in which a drawn line differs from the file's bytes. A line is cut
    // after 300 characters, so 700 become 300, 300 and 100. A tab becomes eight spaces. A byte
    // that is not valid UTF-8 becomes a question mark.
    void textLinesAndWrapping()
    {
        QTemporaryDir dir;
        TView v;
        QVERIFY(v.Viewer.Open(MakeFile(dir, "x.txt", QByteArray(700, 'x') + "\nA\tB\n\xE9!"), true)); QVERIFY(WaitUntilLoaded(v.Viewer));
        const QStringList lines = v.Viewer.VisibleLines();
        QCOMPARE(lines.mid(0, 3), (QStringList{QString(300, 'x'), QString(300, 'x'), QString(100, 'x')}));
        QCOMPARE(lines.value(3), "A        B");
        QCOMPARE(lines.value(4), "?!");

        TView w;
        const int cw = w.Cell();
        // Twelve cells would hold "abcd efgh ij", so the wrap has to go back to the last space.
        // That space at offset 9 belongs to neither line, and the second one starts at 10.
        w.Viewer.resize(12 * cw + 4, 200);
        w.Viewer.SetTextWrap(true);
        QVERIFY(w.Viewer.Open(MakeFile(dir, "w.txt", "abcd efgh ijkl"), true)); QVERIFY(WaitUntilLoaded(w.Viewer));
        QCOMPARE(w.Viewer.Strings().Item(0).Str, "abcd efgh");
        QCOMPARE(w.Viewer.Strings().Item(1).Str, "ijkl");
        QCOMPARE(w.Viewer.Strings().Item(1).Pos, qint64(10));
        QCOMPARE(w.Viewer.horizontalScrollBar()->maximum(), 0);
    }

    // Rows are cut by bytes, not by characters. The first four bytes are a two-byte letter, a tab
    // and an exclamation mark: three characters, with the tab as a dot here and not as spaces. The
    // second row starts at byte 4 whatever the length of the string above it.
    void binaryRowsDecodeUtf8()
    {
        QTemporaryDir dir;
        TView v;
        v.Viewer.SetMode(vbmodeBinary);
        v.Viewer.SetTextWidth(4);
        QVERIFY(v.Viewer.Open(MakeFile(dir, "b.bin", "\xC3\xA9\t!\xE9xyz"), true)); QVERIFY(WaitUntilLoaded(v.Viewer));
        QCOMPARE(v.Viewer.VisibleLines(), (QStringList{QString(QChar(0xE9)) + ".!", "?xyz"}));
        QCOMPARE(v.Viewer.Strings().Item(1).Pos, qint64(4));
    }

    void multiByteCharactersKeepPositions_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("binary") << int(vbmodeBinary);
        QTest::newRow("hex text column") << int(vbmodeHex);
    }
    void multiByteCharactersKeepPositions()
    {
        // One character for two bytes: hits and marks follow the bytes.
        QFETCH(int, mode);
        QTemporaryDir dir;
        TView v;
        v.Viewer.SetMode(THexViewerMode(mode));
        // The literal is split in two because a hex escape takes every hex digit that follows:
        // joined, the letters a, b and c would become part of the escape.
        QVERIFY(v.Viewer.Open(MakeFile(dir, "u.bin", "\xC3\xA9" "abc"), true)); QVERIFY(WaitUntilLoaded(v.Viewer));
        QCOMPARE(v.Viewer.Strings().Item(0).Str, QString(QChar(0xE9)) + "abc");
        // Drawn character 0 covers bytes 0 and 1, so character 1 stands for byte 2. A point past
        // the end of the line gives the file's size, 5.
        const QPoint onA = v.CharPoint(0, 1);
        QCOMPARE(v.Viewer.MousePosition(onA.x(), onA.y()), qint64(2));
        const QPoint pastEnd = v.CharPoint(0, 10);
        QCOMPARE(v.Viewer.MousePosition(pastEnd.x(), pastEnd.y()), qint64(5));
        // Selecting "b" marks the third drawn character, not the fourth.
        const int x0 = v.Viewer.Strings().Item(0).Pnt.x();
        const QImage plain = v.Viewer.Bitmap().copy();
        v.Viewer.SetSelection(3, 1, false, false);
        const QImage marked = v.Viewer.Bitmap();
        const int cw = v.Cell();
        // Byte 3 is "b", which is drawn as character 2. Only the top four pixel rows of each cell
        // are compared; the neighbours on both sides must stay as they were.
        QVERIFY(marked.copy(x0 + 2 * cw, 0, cw, 4) != plain.copy(x0 + 2 * cw, 0, cw, 4));
        QCOMPARE(marked.copy(x0 + 3 * cw, 0, cw, 4), plain.copy(x0 + 3 * cw, 0, cw, 4));
        QCOMPARE(marked.copy(x0 + cw, 0, cw, 4), plain.copy(x0 + cw, 0, cw, 4));
    }

    void unicodeMode()
    {
        QTemporaryDir dir;
        TView v;
        v.Viewer.SetMode(vbmodeUnicode);
        // One byte is half a UTF-16 unit, so there is no whole character to show and the file
        // counts as empty.
        QVERIFY(v.Viewer.Open(MakeFile(dir, "one.bin", "A"), true)); QVERIFY(WaitUntilLoaded(v.Viewer));
        QVERIFY(v.Viewer.FileIsEmpty());
        QCOMPARE(v.Viewer.Strings().Count(), 0);
        // The length is given because the bytes contain zeros, at which a plain C string would
        // end. The byte order mark FE FF selects big-endian and is still shown as the first
        // character.
        QVERIFY(v.Viewer.Open(MakeFile(dir, "be.txt", QByteArray("\xFE\xFF\x00H\x00i\x00\n\x04\x41", 10)), true)); QVERIFY(WaitUntilLoaded(v.Viewer));
        QCOMPARE(v.Viewer.UnicodeFormat(), vbUnicodeFmtBE);
        QCOMPARE(v.Viewer.VisibleLines(), (QStringList{QString(QChar(0xFEFF)) + "Hi", QString(QChar(0x441))}));
        QCOMPARE(v.Viewer.BufferAllocSize(), qint64(360000));
        v.Viewer.SetSelection(3, 3, false, false); // odd values round down to whole characters
        QCOMPARE(v.Viewer.SelStart(), qint64(2));
        QCOMPARE(v.Viewer.SelLength(), qint64(2));
    }

    // A character the viewer's font lacks is drawn from a font that has it;
    // only one that no installed font has becomes "?".
    void glyphsFromOtherFonts_data()
    {
        QTest::addColumn<uint>("code");
        QTest::addColumn<bool>("drawnAsQuestionMark");
        QTest::newRow("check mark, not in the monospaced font") << 0x2713u << false;
        QTest::newRow("in the font itself") << 0xE9u << false;
        // This code point lies above 0xFFFF and takes two UTF-16 units. The picture can equal that
        // of "a?b" only if the pair is drawn as one question mark.
        QTest::newRow("private use, in no font") << 0x10FFFDu << true;
    }
    void glyphsFromOtherFonts()
    {
        QFETCH(uint, code);
        QFETCH(bool, drawnAsQuestionMark);
        QTemporaryDir dir;
        TView v;
        v.Viewer.SetMode(vbmodeUnicode);
        // Shows a text in the same viewer and returns its picture. A load that does not finish
        // gives a null image, which is checked below: two null images would compare as equal and
        // prove nothing.
        const auto shown = [&](const QString &name, const QString &text) {
            v.Viewer.Open(MakeFile(dir, name, "\xFF\xFE" + Utf16Le(text)), true);
            return WaitUntilLoaded(v.Viewer) ? v.Viewer.Bitmap() : QImage();
        };
        const char32_t c = code;
        const QImage drawn = shown("c.txt", "a" + QString::fromUcs4(&c, 1) + "b");
        const QImage question = shown("q.txt", "a?b");
        QVERIFY(!drawn.isNull() && !question.isNull());
        // The text around the character is the same in both pictures, so they are equal just when
        // the character itself was drawn as a question mark.
        QCOMPARE(drawn == question, drawnAsQuestionMark);
    }

    void modeSwitchKeepsPlaceAndDropsSelection()
    {
        QTemporaryDir dir;
        QByteArray bytes;
        for (int i = 0; i < 100; ++i)
            bytes += "123456789\n";
        TView v;
        v.Viewer.SetMode(vbmodeHex);
        QVERIFY(v.Viewer.Open(MakeFile(dir, "m.txt", bytes), true)); QVERIFY(WaitUntilLoaded(v.Viewer));
        // 480 is a multiple of both 16 and 10, so it starts a row in hex as well as a line in
        // text, and no rounding in hex mode blurs the result.
        v.Viewer.PosAt(480, true);
        v.Viewer.SetSelection(485, 4, false, false);
        v.Viewer.SetMode(vbmodeText);
        QCOMPARE(v.Viewer.ViewPos(), qint64(470)); // the line before the one at 480
        QCOMPARE(v.Viewer.SelLength(), qint64(0));
        QCOMPARE(v.Viewer.VisibleLines().value(0), "123456789");
    }

    void wordAndLineSelection_data()
    {
        QTest::addColumn<qint64>("pos");
        QTest::addColumn<bool>("wordOnly");
        QTest::addColumn<qint64>("start");
        QTest::addColumn<qint64>("length");
        // "hello world_x, foo\nbar baz"
        QTest::newRow("word in the middle") << qint64(2) << true << qint64(0) << qint64(5);
        // The space at offset 5 touches "hello" (0 to 4) and "world_x" (6 to 12), and the
        // selection spans both together with the space: 13 bytes.
        QTest::newRow("on a space: both words") << qint64(5) << true << qint64(0) << qint64(13);
        QTest::newRow("underscore joins") << qint64(8) << true << qint64(6) << qint64(7);
        // A line's selection leaves out its break: 18 bytes, although the next line starts at 19.
        QTest::newRow("line") << qint64(3) << false << qint64(0) << qint64(18);
        QTest::newRow("second line") << qint64(20) << false << qint64(19) << qint64(7);
    }
    void wordAndLineSelection()
    {
        QFETCH(qint64, pos);
        QFETCH(bool, wordOnly);
        QFETCH(qint64, start);
        QFETCH(qint64, length);
        QTemporaryDir dir;
        TView v;
        QVERIFY(v.Viewer.Open(MakeFile(dir, "s.txt", "hello world_x, foo\nbar baz"), true)); QVERIFY(WaitUntilLoaded(v.Viewer));
        int events = 0;
        v.Viewer.SetOnSelectionChange([&](THexViewer *) { ++events; });
        // With the flag set the word around the position is taken, without it the whole line.
        // Either way the change is reported once, not separately for start and length.
        v.Viewer.SelectLineAtPos(pos, wordOnly);
        QCOMPARE(v.Viewer.SelStart(), start);
        QCOMPARE(v.Viewer.SelLength(), length);
        QCOMPARE(events, 1);
    }

    void clickSequences_data()
    {
        // p<col>: press, s<col>: shift-press, m<col>: move, u: release,
        // d: the double click that follows a press, w: wait past the double-click time.
        QTest::addColumn<QString>("script");
        QTest::addColumn<qint64>("start");
        QTest::addColumn<qint64>("length");
        // Everything is selected before each script runs, so 0 and 0 mean that the press really
        // cleared the selection.
        QTest::newRow("press clears") << "p4 u" << qint64(0) << qint64(0);
        QTest::newRow("drag right") << "p2 m7 u" << qint64(2) << qint64(5);
        QTest::newRow("drag left") << "p7 m2 u" << qint64(2) << qint64(5);
        QTest::newRow("double click selects word") << "p9 u p9 d u" << qint64(6) << qint64(7);
        QTest::newRow("third press keeps the word") << "p9 u p9 d u p9 u" << qint64(6) << qint64(7);
        // The third press only arms the line selection and keeps the word; the fourth one, if it
        // comes in time, takes the line. The next row waits too long between the two, and the
        // fourth press then clears like a first one.
        QTest::newRow("fourth press selects the line") << "p9 u p9 d u p9 u p9 u" << qint64(0) << qint64(18);
        QTest::newRow("armed press too late clears") << "p9 u p9 d u p9 u w p9 u" << qint64(0) << qint64(0);
        // With no earlier click the selection runs from the file's start and includes the
        // character under the pointer: 0 to 5 makes 6. From an earlier click it stops before that
        // character, so 2 to 9 makes 7.
        QTest::newRow("shift-click before any click") << "s5" << qint64(0) << qint64(6);
        QTest::newRow("shift-click from the last click") << "p2 u s9" << qint64(2) << qint64(7);
        QTest::newRow("double click at file start") << "p0 u p0 d u" << qint64(0) << qint64(0);
    }
    // Runs a script against the viewer's mouse handlers directly. Qt is not involved, so a double
    // click happens only where the script says "d", while the time limit for the fourth press is
    // the viewer's own and needs a real wait.
    void clickSequences()
    {
        QFETCH(QString, script);
        QFETCH(qint64, start);
        QFETCH(qint64, length);
        QTemporaryDir dir;
        TView v;
        QVERIFY(v.Viewer.Open(MakeFile(dir, "s.txt", "hello world_x, foo\nbar baz"), true)); QVERIFY(WaitUntilLoaded(v.Viewer));
        v.Viewer.SelectAll();
        for (const QString &step : script.split(' ')) {
            // Steps without a number give 0 here, and the point made from it is then not used.
            const int col = step.mid(1).toInt();
            const QPoint p = v.CharPoint(0, col);
            switch (step[0].toLatin1()) {
            case 'p':
                v.Viewer.MouseDown(Qt::LeftButton, Qt::NoModifier, p.x(), p.y());
                break;
            case 's':
                v.Viewer.MouseDown(Qt::LeftButton, Qt::ShiftModifier, p.x(), p.y());
                break;
            case 'm':
                v.Viewer.MouseMove(p.x(), p.y());
                break;
            case 'u':
                v.Viewer.MouseUp(Qt::LeftButton);
                break;
            case 'd':
                v.Viewer.DblClick();
                break;
            case 'w':
                // The extra 100 ms put the next press clearly outside the interval.
                QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 100);
                break;
            }
        }
        QCOMPARE(v.Viewer.SelStart(), start);
        QCOMPARE(v.Viewer.SelLength(), length);
    }

    void realMouseEventsSelect()
    {
        QTemporaryDir dir;
        TView v;
        QVERIFY(v.Viewer.Open(MakeFile(dir, "s.txt", "hello world_x, foo\nbar baz"), true)); QVERIFY(WaitUntilLoaded(v.Viewer));
        int events = 0;
        v.Viewer.SetOnSelectionChange([&](THexViewer *) { ++events; });
        QWidget *port = v.Viewer.viewport();
        QTest::mousePress(port, Qt::LeftButton, {}, v.CharPoint(0, 6));
        QTest::mouseMove(port, v.CharPoint(0, 11));
        // Released on character 11, which is not included: 11 - 6 = 5.
        QTest::mouseRelease(port, Qt::LeftButton, {}, v.CharPoint(0, 11));
        QCOMPARE(v.Viewer.SelStart(), qint64(6));
        QCOMPARE(v.Viewer.SelLength(), qint64(5));
        QCOMPARE(events, 1); // only the release reports
        // Character 5 of the second line is offset 19 + 5 = 24, inside "baz", which starts at 23.
        QTest::mouseDClick(port, Qt::LeftButton, {}, v.CharPoint(1, 5));
        QCOMPARE(v.Viewer.SelStart(), qint64(23));
        QCOMPARE(v.Viewer.SelLength(), qint64(3));
    }

    // A pointer held below the view scrolls it in steps of a timer. The test calls the timer's
    // handler itself, so it need not wait and knows that exactly one step was made.
    void dragBelowScrolls()
    {
        QTemporaryDir dir;
        QByteArray bytes;
        for (int i = 0; i < 200; ++i)
            bytes += "row " + QByteArray::number(i).rightJustified(3, '0') + "\n";
        TView v(400, 200);
        QVERIFY(v.Viewer.Open(MakeFile(dir, "d.txt", bytes), true)); QVERIFY(WaitUntilLoaded(v.Viewer));
        const QPoint p = v.CharPoint(0, 1);
        v.Viewer.MouseDown(Qt::LeftButton, Qt::NoModifier, p.x(), p.y());
        v.Viewer.MouseMove(p.x(), v.Viewer.viewport()->height() + 20);
        QVERIFY(v.Viewer.AutoScrollActive());
        v.Viewer.TimerTimer();
        // One step is three lines, and each "row 000" line has eight bytes with its break.
        QCOMPARE(v.Viewer.ViewPos(), qint64(3 * 8));
        const TStrPositions &s = v.Viewer.Strings();
        const TStrPosRecord &last = s.Item(s.Count() - 1);
        // The start stays where the button was pressed, although it has scrolled out of view; the
        // other end follows to the last drawn line.
        QCOMPARE(v.Viewer.SelStart(), qint64(1));
        QCOMPARE(v.Viewer.SelStart() + v.Viewer.SelLength(), last.Pos + last.Str.size());
        v.Viewer.MouseUp(Qt::LeftButton);
        QVERIFY(!v.Viewer.AutoScrollActive());
    }

    void copyAsHexAndText()
    {
        QTemporaryDir dir;
        TView v;
        v.Viewer.SetMode(vbmodeHex);
        // The length is given because of the zero byte in the middle.
        QVERIFY(v.Viewer.Open(MakeFile(dir, "c.bin", QByteArray("A\nB\0\xE9z", 6)), true)); QVERIFY(WaitUntilLoaded(v.Viewer));
        v.Viewer.SetSelection(0, 3, false, false);
        v.Viewer.MenuItemCopyHex()->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), "41 0A 42");
        v.Viewer.SetSelection(1, 5, false, false);
        QVERIFY(v.Viewer.KeyDown(Qt::Key_C, Qt::ControlModifier));
        // In the copied text the zero byte becomes a space and the invalid byte becomes U+FFFD.
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("\nB ") + QChar(0xFFFD) + "z");
        // The byte format keeps E9 as it is, but here too the zero byte has become a space.
        QCOMPARE(QGuiApplication::clipboard()->mimeData()->data("application/octet-stream"),
                 QByteArray("\nB \xE9z"));

        TView u;
        u.Viewer.SetMode(vbmodeUnicode);
        QVERIFY(u.Viewer.Open(MakeFile(dir, "u.bin", QByteArray("A\0\0\0B\0", 6)), true)); QVERIFY(WaitUntilLoaded(u.Viewer));
        u.Viewer.SelectAll();
        // The request for hex is answered with plain text, and the zero character between the
        // letters becomes a space again.
        u.Viewer.CopyToClipboard(true); // no hex in this mode
        QCOMPARE(QGuiApplication::clipboard()->text(), "A B");
    }

    // The selection itself is not limited, only what is copied from it: 20000000 bytes are
    // selected and 16777216 (16 MiB) reach the clipboard. As hex each byte takes two digits and a
    // space, except that no space follows the last one: 3 * 16777216 - 1 = 50331647 characters.
    void copyIsLimited()
    {
        QTemporaryDir dir;
        TView v;
        v.Viewer.SetMode(vbmodeHex);
        QVERIFY(v.Viewer.Open(MakeSparseFile(dir, "z.bin", 20000000), true)); QVERIFY(WaitUntilLoaded(v.Viewer));
        v.Viewer.SelectAll();
        QCOMPARE(v.Viewer.SelLength(), qint64(20000000));
        // Bytes not read yet are read on a worker and copied when they come.
        QGuiApplication::clipboard()->clear();
        v.Viewer.CopyToClipboard(false);
        // Gives -1 while the clipboard has no data at all and 0 while it lacks this format, so
        // neither can pass for a finished copy.
        const auto octets = [] {
            const QMimeData *m = QGuiApplication::clipboard()->mimeData();
            return m ? m->data("application/octet-stream").size() : -1;
        };
        QTRY_COMPARE(octets(), 16777216);
        QVERIFY(WaitUntilLoaded(v.Viewer));
        QCOMPARE(v.Viewer.GetSelText().size(), 0); // only what the view has read
        v.Viewer.CopyToClipboard(true);
        QTRY_COMPARE(QGuiApplication::clipboard()->text().size(), 50331647);
        QVERIFY(v.Fakes.Dialogs.Boxes.isEmpty());
    }

    void menuStates_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<qint64>("selLength");
        QTest::addColumn<QString>("enabled"); // copy, copy as hex, select line, select all
        QTest::newRow("text, nothing selected") << int(vbmodeText) << qint64(0) << "0011";
        QTest::newRow("text, selection") << int(vbmodeText) << qint64(3) << "1011";
        QTest::newRow("binary, selection") << int(vbmodeBinary) << qint64(3) << "1011";
        QTest::newRow("hex, selection") << int(vbmodeHex) << qint64(3) << "1111";
        // The file has ten bytes, so this selection covers all of it and "Select all" is off.
        QTest::newRow("hex, all selected") << int(vbmodeHex) << qint64(10) << "1110";
        QTest::newRow("unicode, selection") << int(vbmodeUnicode) << qint64(4) << "1011";
    }
    void menuStates()
    {
        QFETCH(int, mode);
        QFETCH(qint64, selLength);
        QFETCH(QString, enabled);
        QTemporaryDir dir;
        TView v;
        v.Viewer.SetMode(THexViewerMode(mode));
        QVERIFY(v.Viewer.Open(MakeFile(dir, "m.txt", "0123456789"), true)); QVERIFY(WaitUntilLoaded(v.Viewer));
        // Default commands: "Select line" stays hidden.
        // The 8-bit encodings are offered wherever bytes are shown as 8-bit text.
        Q_EMIT v.Viewer.Menu()->aboutToShow();
        QStringList shown;
        for (QAction *a : v.Viewer.Menu()->actions())
            if (a->isVisible())
                shown += a->isSeparator() ? "-" : a->text();
        QStringList expected{"Copy", "Copy as hex", "-", "Select all", "-", "Text", "Binary", "Hex", "Unicode"};
        if (mode != int(vbmodeUnicode))
            expected += QStringList{"-", "Encoding"};
        expected += QStringList{"-", "Find...", "Go to offset..."};
        QCOMPARE(shown, expected);
        v.Viewer.SetTextPopupCommands(0x0F);
        // A length of 0 gives the rows with nothing selected.
        v.Viewer.SetSelection(0, selLength, false, false);
        v.Viewer.UpdateMenu();
        const QList<QAction *> items{v.Viewer.MenuItemCopy(), v.Viewer.MenuItemCopyHex(),
                                     v.Viewer.MenuItemSelectLine(), v.Viewer.MenuItemSelectAll()};
        QString got;
        for (QAction *a : items)
            got += a->isEnabled() ? '1' : '0';
        QCOMPARE(got, enabled);
        // Hidden actions are still in the list. In the byte modes 14 items are visible and "Select
        // line" makes 15 in the default set; in Unicode mode "Encoding" and its separator are
        // hidden as well, and the total stays the same.
        QCOMPARE(v.Viewer.Menu()->actions().size(), 15);
        // The mode in use is the one checked.
        for (THexViewerMode m : {vbmodeText, vbmodeBinary, vbmodeHex, vbmodeUnicode})
            QCOMPARE(v.Viewer.MenuItemMode(m)->isChecked(), m == mode);
    }

    // A file that opens without an error but has no bytes leaves nothing to copy or select, so all
    // four commands are off, and there is no offset column and nothing to scroll.
    void emptyFileDisablesMenu()
    {
        QTemporaryDir dir;
        TView v;
        QVERIFY(v.Viewer.Open(MakeFile(dir, "e.txt", ""), true)); QVERIFY(WaitUntilLoaded(v.Viewer));
        for (QAction *a : {v.Viewer.MenuItemCopy(), v.Viewer.MenuItemCopyHex(), v.Viewer.MenuItemSelectLine(),
                           v.Viewer.MenuItemSelectAll()})
            QVERIFY(!a->isEnabled());
        QCOMPARE(v.Viewer.HexOffsetLen(), 0);
        QCOMPARE(v.Viewer.verticalScrollBar()->maximum(), 0);
        QCOMPARE(v.Viewer.horizontalScrollBar()->maximum(), 0);
    }

    void selectLineFromContextPoint()
    {
        QTemporaryDir dir;
        TView v;
        v.Viewer.SetTextPopupCommands(0x0F);
        QVERIFY(v.Viewer.Open(MakeFile(dir, "s.txt", "hello world_x, foo\nbar baz"), true)); QVERIFY(WaitUntilLoaded(v.Viewer));
        v.Viewer.MenuItemSelectLine()->trigger(); // no point stored yet
        QCOMPARE(v.Viewer.SelLength(), qint64(0));
        // The command works on the point where the menu was asked for, not on the selection. This
        // point is in the second line, "bar baz", whose seven bytes start at 19.
        v.Viewer.SetPopupPos(v.CharPoint(1, 1));
        v.Viewer.MenuItemSelectLine()->trigger();
        QCOMPARE(v.Viewer.SelStart(), qint64(19));
        QCOMPARE(v.Viewer.SelLength(), qint64(7));
    }

    void selectionIsInverted()
    {
        QTemporaryDir dir;
        TView v;
        v.Viewer.SetMode(vbmodeHex);
        QVERIFY(v.Viewer.Open(MakeFile(dir, "i.bin", "ABCDEFGH"), true)); QVERIFY(WaitUntilLoaded(v.Viewer));
        const int cw = v.Cell();
        // Byte 0 is drawn at cell 11 and byte 1 at cell 14. The points lie in the top pixel row,
        // above the digits, so they show the background and not the ink.
        const QPoint inCell0(2 + 11 * cw + 1, 0);
        const QPoint inCell1(2 + 14 * cw + 1, 0);
        QCOMPARE(v.Viewer.Bitmap().pixelColor(inCell0), cLight);
        v.Viewer.SetSelection(0, 1, false, false);
        // Each channel is subtracted from 255: 0xEC becomes 0x13. In the text column a white
        // background becomes black.
        QCOMPARE(v.Viewer.Bitmap().pixelColor(inCell0), QColor(0x13, 0x13, 0x13));
        QCOMPARE(v.Viewer.Bitmap().pixelColor(inCell1), cLight);
        // The text column's character is marked too.
        const QPoint inText(v.Viewer.Strings().Item(0).Pnt.x() + 1, 0);
        QCOMPARE(v.Viewer.Bitmap().pixelColor(inText), QColor(0, 0, 0));
    }

    void readErrorShowsRedText()
    {
        TView v;
        v.Viewer.SetMode(vbmodeHex);
        TFailingDevice device;
        QVERIFY(device.open(QIODevice::ReadOnly));
        // The call itself succeeds; the failure shows up as the box and in FileOK().
        QVERIFY(v.Viewer.OpenStream(&device, true));
        QCOMPARE(v.Fakes.Dialogs.Texts(), QStringList{"Cannot read stream"});
        QVERIFY(!v.Viewer.FileOK());
        QCOMPARE(v.Viewer.Strings().Count(), 0);
        const QImage img = v.Viewer.Bitmap();
        // Grows into the smallest rectangle around all red pixels, from which the place and width
        // of the message are judged. It stays empty if nothing red is drawn.
        QRect red;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (const QColor c = img.pixelColor(x, y); c.red() > 200 && c.green() == c.blue() && c.green() < 160)
                    red |= QRect(x, y, 1, 1); // red, also where antialiased over white
        QVERIFY(!red.isEmpty());
        QVERIFY(std::abs(red.center().x() - img.width() / 2) <= v.Cell());
        QVERIFY(std::abs(red.center().y() - img.height() / 2) <= v.Cell() * 2);
        // The message has 29 characters, so 20 cells leave room for the blank edges of its first
        // and last glyphs.
        QVERIFY(red.width() > 20 * v.Cell()); // "Read error at offset 00000000"
        QCOMPARE(v.Viewer.verticalScrollBar()->maximum(), 0);
    }

    void accessibleText()
    {
        QTemporaryDir dir;
        TView v;
        QVERIFY(v.Viewer.Open(MakeFile(dir, "a.txt", "alpha\nbeta\n"), true)); QVERIFY(WaitUntilLoaded(v.Viewer));
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&v.Viewer);
        QVERIFY(iface);
        QCOMPARE(iface->role(), QAccessible::EditableText);
        QVERIFY(iface->state().readOnly);
        QVERIFY(!iface->text(QAccessible::Name).isEmpty());
        QAccessibleTextInterface *text = iface->textInterface();
        QVERIFY(text);
        // The break after the last line is not part of the text, so no empty line is read out at
        // the end.
        QCOMPARE(text->text(0, text->characterCount()), "alpha\nbeta");
        v.Viewer.SetSelection(6, 4, false, false);
        QCOMPARE(text->selectionCount(), 1);
        int a = -1, b = -1;
        text->selection(0, &a, &b);
        QCOMPARE(text->text(a, b), "beta");
        // Both calls use the same coordinates, so the middle of a character's rectangle has to
        // lead back to that character.
        const QRect r = text->characterRect(6);
        QCOMPARE(text->offsetAtPoint(r.center()), 6);
    }

    // Fine wheels send fractions of a notch, touchpads send pixels: both add up
    // to whole lines, and eight eighths move exactly as one notch.
    void wheelFractionsAddUp_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<qint64>("notchBytes");
        QTest::newRow("text") << int(vbmodeText) << qint64(3 * 10);
        QTest::newRow("hex") << int(vbmodeHex) << qint64(3 * 16);
    }
    // Three views of the same file get the same distance in different portions: one whole notch,
    // eight eighths of it, and single pixels. All must arrive at the same place and return to the
    // start, so no remainder may be lost or left over on the way.
    void wheelFractionsAddUp()
    {
        QFETCH(int, mode);
        QFETCH(qint64, notchBytes);
        QTemporaryDir dir;
        const QString path = MakeFile(dir, "w.txt", NumberedLines(3000));
        TView notch, fine, touch;
        for (TView *v : {&notch, &fine, &touch}) {
            v->Viewer.SetMode(THexViewerMode(mode));
            QVERIFY(v->Viewer.Open(path, true)); QVERIFY(WaitUntilLoaded(v->Viewer));
            QTest::keyClick(&v->Viewer, Qt::Key_PageDown); // away from both ends
        }
        const qint64 start = notch.Viewer.ViewPos();
        QVERIFY(start > 0);
        Wheel(notch.Viewer, QPoint(0, -120));
        QCOMPARE(notch.Viewer.ViewPos() - start, notchBytes);
        for (int i = 0; i < 8; ++i) {
            Wheel(fine.Viewer, QPoint(0, -15));
            // A notch of 120 is three lines, so a line needs 40. Two events of 15 make 30, which
            // is not enough; the third makes 45 and moves the first line.
            if (i < 2)
                QCOMPARE(fine.Viewer.ViewPos(), start); // less than a line so far
        }
        QCOMPARE(fine.Viewer.ViewPos(), notch.Viewer.ViewPos());
        for (int i = 0; i < 8; ++i)
            Wheel(fine.Viewer, QPoint(0, 15));
        QCOMPARE(fine.Viewer.ViewPos(), start);

        // A touchpad: three line heights, a pixel at a time.
        const int h = touch.LineHeight();
        QVERIFY(h > 0);
        // The angles sent along do not match the pixels: with a line height of 15 they add up to
        // 90, less than a notch. The view must follow the pixels where there are any.
        for (int i = 0; i < 3 * h; ++i)
            Wheel(touch.Viewer, QPoint(0, -2), QPoint(0, -1));
        QCOMPARE(touch.Viewer.ViewPos(), notch.Viewer.ViewPos());
        Wheel(touch.Viewer, QPoint(0, 2 * 3 * h), QPoint(0, 3 * h));
        QCOMPARE(touch.Viewer.ViewPos(), start);
    }

    void touchpadScrollsSideways()
    {
        QTemporaryDir dir;
        TView v(400, 200);
        QVERIFY(v.Viewer.Open(MakeFile(dir, "wide.txt", QByteArray(300, 'w') + "\nshort"), true)); QVERIFY(WaitUntilLoaded(v.Viewer));
        // Sideways movement is not gathered into steps: five events of 3 pixels move the view by
        // 15, and the angles of 6 do not count.
        for (int i = 0; i < 5; ++i)
            Wheel(v.Viewer, QPoint(-6, 0), QPoint(-3, 0));
        QCOMPARE(v.Viewer.HViewPos(), 15);
        Wheel(v.Viewer, QPoint(30, 0), QPoint(15, 0));
        QCOMPARE(v.Viewer.HViewPos(), 0);
    }

    // Presses 10 ms apart: Qt makes the second and the fourth double clicks.
    void fourthQuickClickSelectsTheLine()
    {
        QTemporaryDir dir;
        TView v;
        QVERIFY(v.Viewer.Open(MakeFile(dir, "c.txt", "one two three\nnext line"), true)); QVERIFY(WaitUntilLoaded(v.Viewer));
        QVERIFY(QTest::qWaitForWindowExposed(&v.Viewer));
        QWindow *window = v.Viewer.window()->windowHandle();
        QVERIFY(window);
        // The window layer expects coordinates of the window, while CharPoint gives those of the
        // viewport.
        const QPoint at = v.Viewer.viewport()->mapTo(v.Viewer.window(), v.CharPoint(0, 5));
        QVERIFY(QGuiApplication::styleHints()->mouseDoubleClickInterval() > 50);
        // The long gap keeps this press from pairing up with a click of an earlier test.
        PressAndRelease(window, at, 5000);
        QCOMPARE(v.Viewer.SelLength(), qint64(0));
        PressAndRelease(window, at, 10);
        QCOMPARE(v.Viewer.SelStart(), qint64(4)); // "two"
        QCOMPARE(v.Viewer.SelLength(), qint64(3));
        PressAndRelease(window, at, 10);
        QCOMPARE(v.Viewer.SelLength(), qint64(3)); // armed, the word stays
        PressAndRelease(window, at, 10);
        QCOMPARE(v.Viewer.SelStart(), qint64(0));
        QCOMPARE(v.Viewer.SelLength(), qint64(13)); // "one two three"
    }

    // Keys of the table act only with their exact shift state; with any other
    // the view stays where it is.
    void modifiedKeysLeaveTheView_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Shift+Down") << int(Qt::Key_Down) << int(Qt::ShiftModifier);
        QTest::newRow("Alt+Up") << int(Qt::Key_Up) << int(Qt::AltModifier);
        QTest::newRow("Ctrl+Down") << int(Qt::Key_Down) << int(Qt::ControlModifier);
        QTest::newRow("Shift+Left") << int(Qt::Key_Left) << int(Qt::ShiftModifier);
        QTest::newRow("Alt+Right") << int(Qt::Key_Right) << int(Qt::AltModifier);
        QTest::newRow("Shift+PageDown") << int(Qt::Key_PageDown) << int(Qt::ShiftModifier);
    }
    // The view is first moved away from its start in both directions, so that every key of the
    // table would have somewhere to go if it acted. The lines of 250 characters are there to make
    // sideways scrolling possible.
    void modifiedKeysLeaveTheView()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QTemporaryDir dir;
        QByteArray bytes;
        for (int i = 0; i < 500; ++i)
            bytes += QByteArray(250, char('a' + i % 26)) + "\n";
        TView v(400, 300);
        QVERIFY(v.Viewer.Open(MakeFile(dir, "m.txt", bytes), true)); QVERIFY(WaitUntilLoaded(v.Viewer));
        QTest::keyClick(&v.Viewer, Qt::Key_PageDown);
        QTest::keyClick(&v.Viewer, Qt::Key_Right);
        const qint64 pos = v.Viewer.ViewPos();
        const int hpos = v.Viewer.HViewPos();
        QVERIFY(pos > 0);
        // One press of Right moves by 200 pixels.
        QCOMPARE(hpos, 200);
        QTest::keyClick(&v.Viewer, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(v.Viewer.ViewPos(), pos);
        QCOMPARE(v.Viewer.HViewPos(), hpos);
    }

    // Ctrl+End shows a whole page that ends with the file's last line, also
    // without a final line break and in UTF-16 of odd size.
    void endShowsAFullPage_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QByteArray>("bytes");
        QByteArray lines = NumberedLines(100);
        const QString text = QString::fromLatin1(lines);
        lines.chop(1);
        // The final break cut off above is put back here, so both text rows end with the same last
        // line and must give the same page.
        QTest::newRow("text, final break") << int(vbmodeText) << lines + "\n";
        QTest::newRow("text, no final break") << int(vbmodeText) << lines;
        QTest::newRow("UTF-16, no final break") << int(vbmodeUnicode) << Utf16Le(text.chopped(1));
        // The extra byte is half a character at the end. It must not show up as a line or shift
        // the lines before it.
        QTest::newRow("UTF-16, odd size") << int(vbmodeUnicode) << Utf16Le(text.chopped(1)) + "x";
    }
    void endShowsAFullPage()
    {
        QFETCH(int, mode);
        QFETCH(QByteArray, bytes);
        QTemporaryDir dir;
        TView v(600, 300);
        v.Viewer.SetMode(THexViewerMode(mode));
        QVERIFY(v.Viewer.Open(MakeFile(dir, "e.txt", bytes), true)); QVERIFY(WaitUntilLoaded(v.Viewer));
        QTest::keyClick(&v.Viewer, Qt::Key_End, Qt::ControlModifier);
        const TStrPositions &s = v.Viewer.Strings();
        QVERIFY(v.Viewer.LinesNum() > 5);
        // As many lines are drawn as fit on a page, so the view did not stop with the last line at
        // the top. A final break does not count as one more, empty line.
        QCOMPARE(s.Count(), v.Viewer.LinesNum());
        QCOMPARE(s.Item(s.Count() - 1).Str, "line 0099");
        QVERIFY(v.Viewer.ViewAtEnd());
    }

    // A move past the end of a UTF-16 text of odd size ends on its last line.
    void unicodeOddSizeMovesToTheLastLine()
    {
        QTemporaryDir dir;
        TView v(400, 200);
        v.Viewer.SetMode(vbmodeUnicode);
        // Eight characters make 16 bytes and the odd one makes 17. The lines start at 0, 6 and 12.
        QVERIFY(v.Viewer.Open(MakeFile(dir, "u.txt", Utf16Le("ab\ncd\nef") + "x"), true)); QVERIFY(WaitUntilLoaded(v.Viewer));
        // How many lines fit depends on the font, so the height is searched for and not computed:
        // it grows until exactly two lines fit.
        for (int h = 10; h < 200 && v.Viewer.LinesNum() != 2; ++h)
            v.Viewer.resize(400, h);
        QCOMPARE(v.Viewer.LinesNum(), 2);
        QVERIFY(!v.Viewer.ViewAtEnd()); // the third line is only partly in view
        Wheel(v.Viewer, QPoint(0, -120)); // three lines: one more than there are
        QCOMPARE(v.Viewer.ViewPos(), qint64(12));
        QString line;
        // Searching upwards from the odd size must find the same last line, without counting from
        // the middle of a character.
        QCOMPARE(v.Viewer.FindLinePos(v.Viewer.FileSize(), vdirUp, line), qint64(12));
    }

    // Lines cut at the longest length: page down then page up comes back.
    void pageUpReturnsInALongLine()
    {
        QTemporaryDir dir;
        TView v;
        QVERIFY(v.Viewer.Open(MakeFile(dir, "long.txt", QByteArray(100000, 'x')), true)); QVERIFY(WaitUntilLoaded(v.Viewer));
        QTest::keyClick(&v.Viewer, Qt::Key_PageDown);
        const qint64 page = v.Viewer.ViewPos();
        QCOMPARE(page, qint64(v.Viewer.LinesNum()) * 300);
        QTest::keyClick(&v.Viewer, Qt::Key_PageDown);
        QCOMPARE(v.Viewer.ViewPos(), 2 * page);
        QTest::keyClick(&v.Viewer, Qt::Key_PageUp);
        QCOMPARE(v.Viewer.ViewPos(), page);
        QTest::keyClick(&v.Viewer, Qt::Key_Up);
        QCOMPARE(v.Viewer.ViewPos(), page - 300);
        QTest::keyClick(&v.Viewer, Qt::Key_PageUp);
        QCOMPARE(v.Viewer.ViewPos(), qint64(0));
    }

    void thumbPressedInPlaceLeavesTheView_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("text") << int(vbmodeText);
        QTest::newRow("hex") << int(vbmodeHex);
    }
    // The thumb's place is coarser than the view's position, so setting the view from it on a mere
    // press would shift the text.
    void thumbPressedInPlaceLeavesTheView()
    {
        QFETCH(int, mode);
        QTemporaryDir dir;
        TView v(600, 300);
        v.Viewer.SetMode(THexViewerMode(mode));
        QVERIFY(v.Viewer.Open(MakeFile(dir, "t.txt", NumberedLines(3000)), true)); QVERIFY(WaitUntilLoaded(v.Viewer));
        QVERIFY(QTest::qWaitForWindowExposed(&v.Viewer));
        for (int i = 0; i < 20; ++i)
            QTest::keyClick(&v.Viewer, Qt::Key_PageDown);
        const qint64 pos = v.Viewer.ViewPos();
        QScrollBar *bar = v.Viewer.verticalScrollBar();
        QVERIFY(bar->isVisible());
        // Repeated, because a small shift per press would add up. The thumb's rectangle is asked
        // for anew each time.
        for (int i = 0; i < 3; ++i) {
            const QPoint c = ThumbRect(bar).center();
            QTest::mousePress(bar, Qt::LeftButton, {}, c);
            QTest::mouseRelease(bar, Qt::LeftButton, {}, c);
            QCOMPARE(v.Viewer.ViewPos(), pos);
        }
        // Dragged, it still moves the view.
        const QPoint c = ThumbRect(bar).center();
        QTest::mousePress(bar, Qt::LeftButton, {}, c);
        QTest::mouseMove(bar, c + QPoint(0, 40));
        QTest::mouseRelease(bar, Qt::LeftButton, {}, c + QPoint(0, 40));
        QVERIFY(v.Viewer.ViewPos() > pos);
    }

    // Both copy shortcuts must leave foreign clipboard content alone while nothing is selected.
    // The last step shows that the same key does copy once there is a selection.
    void copyWithoutSelectionKeepsTheClipboard()
    {
        QTemporaryDir dir;
        TView v;
        QVERIFY(v.Viewer.Open(MakeFile(dir, "c.txt", "some text"), true)); QVERIFY(WaitUntilLoaded(v.Viewer));
        QGuiApplication::clipboard()->setText("kept");
        QTest::keyClick(&v.Viewer, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), "kept");
        QTest::keyClick(&v.Viewer, Qt::Key_Insert, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), "kept");
        v.Viewer.SetSelection(5, 4, false, false);
        QTest::keyClick(&v.Viewer, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), "text");
    }

    // A screen reader reads a hex row as drawn: offset, byte cells, text.
    void screenReaderReadsWholeHexRows()
    {
        QTemporaryDir dir;
        QByteArray bytes("AB\tC");
        for (int i = 0; i < 16; ++i)
            bytes += char(i);
        TView v(900, 300);
        v.Viewer.SetMode(vbmodeHex);
        QVERIFY(v.Viewer.Open(MakeFile(dir, "h.bin", bytes), true)); QVERIFY(WaitUntilLoaded(v.Viewer));
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&v.Viewer);
        QVERIFY(iface);
        QAccessibleTextInterface *text = iface->textInterface();
        QVERIFY(text);
        // Bytes 0 to 3 are "AB", a tab and "C", and the counting bytes follow. What cannot be
        // printed is a dot in the text column.
        const QString row0 = "00000000:  41 42 09 43 00 01 02 03  04 05 06 07 08 09 0A 0B  AB.C............";
        // Padded to 61 characters, so that the text column of the short row starts at the same
        // offset as in a full one.
        const QString row1 = QString("00000010:  0C 0D 0E 0F").leftJustified(61) + "....";
        QCOMPARE(text->text(0, text->characterCount()), row0 + "\n" + row1);
        int start = -1, end = -1;
        // Offset 70 lies in the text column of the first row, yet the whole row is returned, with
        // its break.
        QCOMPARE(text->textAtOffset(70, QAccessible::LineBoundary, &start, &end), row0 + "\n");
        // Where the characters are: the byte cells on the cell grid left of
        // the text column, each character found again at its own place.
        const int cw = v.Cell();
        const QRect digit = text->characterRect(11); // "4" of 41
        const QRect letter = text->characterRect(61); // "A"
        QCOMPARE(letter.left() - digit.left(), 50 * cw);
        QCOMPARE(digit.width(), cw);
        // The first row has 77 characters and a break, so the second starts at 78. There 89 is the
        // first digit of "0C" and 98 that of "0F".
        for (int offset : {0, 8, 11, 12, 61, 62, 76, 78, 89, 98})
            QCOMPARE(text->offsetAtPoint(text->characterRect(offset).center()), offset);
        // The selection reads in the text column.
        v.Viewer.SetSelection(1, 2, false, false);
        QCOMPARE(text->selectionCount(), 1);
        text->selection(0, &start, &end);
        QCOMPARE(text->text(start, end), "B.");
        // The text column starts at offset 61, so 64 and 65 are bytes 3 and 4.
        text->setSelection(0, 64, 66);
        QCOMPARE(v.Viewer.SelStart(), qint64(3));
        QCOMPARE(v.Viewer.SelLength(), qint64(2));
    }

    // Tabs are read as the spaces they are drawn as; offsets, places and the
    // selection agree after them.
    void screenReaderOffsetsAfterTabs()
    {
        QTemporaryDir dir;
        TView v;
        QVERIFY(v.Viewer.Open(MakeFile(dir, "t.txt", "A\tB\tCD\nnext"), true)); QVERIFY(WaitUntilLoaded(v.Viewer));
        QAccessibleTextInterface *text = QAccessible::queryAccessibleInterface(&v.Viewer)->textInterface();
        // A tab is eight spaces wherever it stands and does not align to columns: "B" is at 9 and
        // "C" at 18.
        const QString line0 = "A        B        CD";
        QCOMPARE(text->text(0, text->characterCount()), line0 + "\nnext");
        const int cw = v.Cell();
        QCOMPARE(text->characterRect(9).left() - text->characterRect(0).left(), 9 * cw);
        QCOMPARE(text->offsetAtPoint(text->characterRect(18).center()), 18); // "C"
        // Selections count bytes of the file: "B" is byte 2, the second tab byte 3 and "C" byte 4.
        // The screen reader sees the same range as ten characters.
        v.Viewer.SetSelection(2, 3, false, false); // "B", tab, "C"
        int start = -1, end = -1;
        text->selection(0, &start, &end);
        QCOMPARE(text->text(start, end), "B        C");
        // The way back: text offsets 18 and 19 are bytes 4 and 5.
        text->setSelection(0, 18, 20);
        QCOMPARE(v.Viewer.SelStart(), qint64(4));
        QCOMPARE(v.Viewer.SelLength(), qint64(2));
        v.Viewer.SetSelection(5, 3, false, false); // "D", the break, "n"
        text->selection(0, &start, &end);
        QCOMPARE(text->text(start, end), "D\nn");
    }

    // Moving the view tells a listening screen reader that the text changed.
    // Qt passes events on only while a bridge is on (a desktop with AT-SPI);
    // offscreen, the text itself is checked.
    void movingTellsTheScreenReader()
    {
        QTemporaryDir dir;
        TView v;
        QVERIFY(v.Viewer.Open(MakeFile(dir, "l.txt", NumberedLines(500)), true)); QVERIFY(WaitUntilLoaded(v.Viewer));
        QAccessibleTextInterface *text = QAccessible::queryAccessibleInterface(&v.Viewer)->textInterface();
        QCOMPARE(text->text(0, 9), "line 0000");
        // The earlier handler is kept and put back at the end, because the handler is shared by
        // the whole process.
        const QAccessible::UpdateHandler old = QAccessible::installUpdateHandler(RecordAccessibleEvent);
        gAccessibleEvents.clear();
        QTest::keyClick(&v.Viewer, Qt::Key_PageDown);
        QCOMPARE(text->text(0, 9), QString("line %1").arg(v.Viewer.LinesNum(), 4, 10, QChar('0')));
        if (QAccessible::isActive())
            QVERIFY(gAccessibleEvents.contains(QAccessible::TextUpdated));
        gAccessibleEvents.clear();
        v.Viewer.SetSelection(v.Viewer.ViewPos(), 4, false, false);
        if (QAccessible::isActive())
            QVERIFY(gAccessibleEvents.contains(QAccessible::TextSelectionChanged));
        QAccessible::installUpdateHandler(old);
    }

    void idleFileIsLetGo_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("kept") << "kept";
        QTest::newRow("replaced under its name") << "replaced";
        QTest::newRow("deleted") << "deleted";
    }

    // A file on view holds no descriptor once it is not read: the view goes
    // where nothing was read yet, and the file is opened again by name. One
    // replaced meanwhile is shown anew, one deleted said to be gone.
    void idleFileIsLetGo()
    {
        QFETCH(QString, change);
        QTemporaryDir dir;
        // Past the blocks the viewer keeps: its end is read only when the
        // view goes there.
        const QByteArray first = QByteArray(8 << 20, 'a') + "END OF THE FIRST";
        const QString path = MakeFile(dir, "f.bin", first);
        TView v;
        // Set before the file is opened and kept short, so that the test does not wait long for
        // the file to be closed.
        v.Viewer.SetIdleCloseDelay(100);
        v.Viewer.SetMode(vbmodeHex);
        QVERIFY(v.Viewer.Open(path, true));
        QVERIFY(WaitUntilLoaded(v.Viewer));
        QCOMPARE(v.Viewer.VisibleLines().value(0), QString(16, 'a'));
        // Waits until the process has no descriptor left on a file of this folder. Only then is
        // the file changed, so that the viewer has to find it again by its name.
        QTRY_COMPARE(OpenFilesUnder(dir.path()), QStringList());
        QByteArray now = first;
        if (change == "replaced") {
            // Written beside it first, so that it cannot take the first's inode.
            now = QByteArray(4 << 20, 'b') + "END OF THE OTHER";
            MakeFile(dir, "f.bin.new", now);
            // std::rename replaces an existing target in one step, whereas QFile::rename refuses
            // when the new name is taken.
            QCOMPARE(std::rename(QFile::encodeName(path + ".new").constData(), QFile::encodeName(path).constData()), 0);
        } else if (change == "deleted") {
            QVERIFY(QFile::remove(path));
        }
        v.Viewer.setFocus();
        // The jump to the end needs bytes that were not read before, and this is what makes the
        // viewer open the file again.
        QTest::keyClick(&v.Viewer, Qt::Key_End, Qt::ControlModifier);
        QVERIFY(WaitUntilLoaded(v.Viewer));
        if (change == "deleted") {
            QCOMPARE(v.Fakes.Dialogs.Texts(), QStringList{"Cannot open file: " + path});
            QVERIFY(!v.Viewer.SourceAssigned());
        } else {
            QCOMPARE(v.Viewer.FileSize(), now.size());
            QVERIFY(v.Viewer.FileOK());
            // The last row must come from the file that now has the name; a row from the first one
            // would show its own ending.
            QCOMPARE(v.Viewer.VisibleLines().value(v.Viewer.VisibleLines().size() - 1), QString(now.right(16)));
            QVERIFY(v.Fakes.Dialogs.Boxes.isEmpty());
        }
        // Read, then let go again.
        QTRY_COMPARE(OpenFilesUnder(dir.path()), QStringList());
    }
};

// Expands to main(): the application object comes first, as widgets need one, and outlives the
// test object. No preparation is asked for, so the process does not end early.
NORVANE_TEST_MAIN(TestHexViewer)
#include "tst_hexviewer.moc"
