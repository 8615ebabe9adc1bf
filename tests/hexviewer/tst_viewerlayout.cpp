// The viewer's layout arithmetic, without a widget.
#include "hexviewer/viewerlayout.h"
#include "fakes/testmain.h"

#include <QImage>
#include <QtTest>

namespace {

TViewerLayout HexLayout(int width = 16, int cell = 10, qint64 fileSize = 1000)
{
    TViewerLayout l;
    l.SetMode(vbmodeHex);
    l.SetMaxLength(cMaxLengthDefault);
    l.SetView(900, 400, cell, 16);
    l.SetTextWidthHex(width, cMaxLengthDefault);
    l.SetFileSize(fileSize);
    return l;
}

} // namespace

// Where a slot has a partner named with _data, QtTest calls the partner first to fill a table,
// then runs the slot once per row, and QFETCH reads the columns by name. A value streamed into a
// row must have exactly its column's type, hence the LL literals for qint64 columns.
// cleanupTestCase() runs last, when every test has had its chance to make a widget.
class TestViewerLayout : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // All of it is arithmetic: not one widget is made.
    void cleanupTestCase() { QVERIFY(QApplication::allWidgets().isEmpty()); }

    void linesNum_data()
    {
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("fontHeight");
        QTest::addColumn<int>("lines");
        // (164 - 4) / 16 is exactly 10 lines. One pixel less leaves 159, and only whole lines
        // count, so 9. At height 3 the margin eats everything and the count must be 0, not
        // negative. 10000 pixels would hold 999 lines of 10 pixels, so there the cap decides.
        QTest::newRow("margin of 4 pixels") << 164 << 16 << 10;
        QTest::newRow("one pixel short of a line") << 163 << 16 << 9;
        QTest::newRow("lower than the margin") << 3 << 16 << 0;
        QTest::newRow("at most 200 lines") << 10000 << 10 << cMaxLines;
    }
    void linesNum()
    {
        QFETCH(int, height);
        QFETCH(int, fontHeight);
        QFETCH(int, lines);
        TViewerLayout l;
        l.SetView(500, height, 8, fontHeight);
        QCOMPARE(l.LinesNum(), lines);
    }

    void columns_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("requested");
        QTest::addColumn<int>("maxLength");
        QTest::addColumn<qint64>("cols");
        QTest::newRow("binary as asked") << int(vbmodeBinary) << 80 << 300 << 80LL;
        QTest::newRow("binary at least 2") << int(vbmodeBinary) << 1 << 300 << 2LL;
        QTest::newRow("binary at most the longest line") << int(vbmodeBinary) << 5000 << 300 << 300LL;
        // Hex widths are rounded down to a multiple of four, so 7 gives 4; under four the width is
        // 2. In the third hex row the longest line of 302 is itself no multiple of four, so the
        // result must be 300.
        QTest::newRow("hex in groups of four") << int(vbmodeHex) << 7 << 300 << 4LL;
        QTest::newRow("hex 3 gives 2") << int(vbmodeHex) << 3 << 300 << 2LL;
        QTest::newRow("hex below the longest line") << int(vbmodeHex) << 1000 << 302 << 300LL;
        // Columns count bytes, not characters: ten characters take 10 bytes here and 20 in UTF-16.
        // Neither text mode is given a width, so the requested 0 is not used.
        QTest::newRow("text rows of ten characters") << int(vbmodeText) << 0 << 300 << 10LL;
        QTest::newRow("UTF-16 rows of ten characters") << int(vbmodeUnicode) << 0 << 300 << 20LL;
    }
    void columns()
    {
        QFETCH(int, mode);
        QFETCH(int, requested);
        QFETCH(int, maxLength);
        QFETCH(qint64, cols);
        TViewerLayout l;
        l.SetMode(THexViewerMode(mode));
        if (mode == vbmodeBinary)
            l.SetTextWidth(requested, maxLength);
        else if (mode == vbmodeHex)
            l.SetTextWidthHex(requested, maxLength);
        QCOMPARE(l.ColsNum(), cols);
    }

    void fit_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("cell");
        QTest::addColumn<qint64>("fileSize");
        QTest::addColumn<int>("fit");
        QTest::addColumn<int>("hexFit");
        // 8 offset digits, ":" and 4 more cells before the bytes; 4 cells a byte.
        QTest::newRow("wide view") << 900 << 8 << 1000LL << 112 << 24;
        // 900 pixels hold 112 whole cells of 8. Eight digits leave 112 - 13 = 99 cells, which is
        // 24 bytes; ten leave 97, still 24; twelve leave 95, which is 23.
        QTest::newRow("ten offset digits") << 900 << 8 << 0x100000000LL << 112 << 24;
        QTest::newRow("twelve offset digits") << 900 << 8 << 0x10000000000LL << 112 << 23;
        // Three cells are fewer than the offset alone needs, so the hex count stops at its minimum
        // of 2 instead of going negative.
        QTest::newRow("narrow view") << 30 << 8 << 1000LL << 3 << 2;
        // 10000 / 8 would be 1250 cells, cut to 300. The hex count starts from the cut number too:
        // (300 - 13) / 4 gives 71.
        QTest::newRow("at most the longest line") << 10000 << 8 << 1000LL << 300 << 71;
    }
    void fit()
    {
        QFETCH(int, width);
        QFETCH(int, cell);
        QFETCH(qint64, fileSize);
        QFETCH(int, fit);
        QFETCH(int, hexFit);
        TViewerLayout l;
        l.SetMaxLength(cMaxLengthDefault);
        l.SetView(width, 400, cell, 16);
        l.SetFileSize(fileSize);
        QCOMPARE(l.ColsNumFit(), fit);
        QCOMPARE(l.ColsNumHexFit(), hexFit);
    }

    void offsetWidth_data()
    {
        QTest::addColumn<qint64>("fileSize");
        QTest::addColumn<int>("digits");
        // An empty file has no offset digits at all; from one byte on there are at least 8.
        QTest::newRow("empty") << 0LL << 0;
        QTest::newRow("one byte") << 1LL << 8;
        QTest::newRow("just below 4 GiB") << 0xFFFFFFFFLL << 8;
        // The size itself is measured, not the last offset: 0x100000000 has nine digits, rounded
        // up to 10, although the last byte of such a file is at 0xFFFFFFFF. 1 TiB has eleven
        // digits and gets 12.
        QTest::newRow("4 GiB") << 0x100000000LL << 10;
        QTest::newRow("1 TiB") << 0x10000000000LL << 12;
    }
    void offsetWidth()
    {
        QFETCH(qint64, fileSize);
        QFETCH(int, digits);
        TViewerLayout l;
        l.SetFileSize(fileSize);
        QCOMPARE(l.HexOffsetLen(), digits);
    }

    void rows_data()
    {
        QTest::addColumn<qint64>("fileSize");
        QTest::addColumn<qint64>("pos");
        QTest::addColumn<qint64>("rowStart");
        QTest::addColumn<qint64>("posMax");
        // Ten lines of 16 bytes.
        QTest::newRow("last page of 1000 bytes") << 1000LL << 100LL << 96LL << 848LL;
        // 1024 bytes are 64 full rows, so the last page starts at row 54, and 54 * 16 = 864;
        // counting an empty 65th row would give 880. The 1000 bytes above make 63 rows, the last
        // one partly filled, and 53 * 16 = 848.
        QTest::newRow("file ends at a row boundary") << 1024LL << 1023LL << 1008LL << 864LL;
        QTest::newRow("shorter than a page") << 100LL << 15LL << 0LL << 0LL;
    }
    void rows()
    {
        QFETCH(qint64, fileSize);
        QFETCH(qint64, pos);
        QFETCH(qint64, rowStart);
        QFETCH(qint64, posMax);
        TViewerLayout l = HexLayout(16, 10, fileSize);
        // A height of 164 gives ten lines in place of the 24 that HexLayout()'s 400 pixels give;
        // PosMax depends on that count.
        l.SetView(900, 164, 10, 16);
        QCOMPARE(l.RowStart(pos), rowStart);
        QCOMPARE(l.PosMax(fileSize), posMax);
    }

    void hexRowCells_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QList<int>>("byteCells"); // of bytes 0, width/2 - 1, width/2, width - 1
        QTest::addColumn<int>("textCell");
        QTest::addColumn<QList<int>>("separatorCells");
        // Eight digits and ":" fill cells 0 to 8, the first separator is at 10 and the bytes start
        // at 11, three cells each: byte 7 is at 11 + 21 = 32. The middle separator at 35 pushes
        // byte 8 to 36, byte 15 is at 57, the last separator at 60 and the text at 61.
        QTest::newRow("16 bytes") << 16 << QList<int>{11, 32, 36, 57} << 61 << QList<int>{10, 35, 60};
        QTest::newRow("8 bytes") << 8 << QList<int>{11, 20, 24, 33} << 37 << QList<int>{10, 23, 36};
    }
    void hexRowCells()
    {
        QFETCH(int, width);
        QFETCH(QList<int>, byteCells);
        QFETCH(int, textCell);
        QFETCH(QList<int>, separatorCells);
        const int cell = 10;
        const TViewerLayout l = HexLayout(width, cell);
        const auto x = [&](int cells) { return cPositionX0 + cells * cell; };
        const QList<int> bytes{0, width / 2 - 1, width / 2, width - 1};
        for (int i = 0; i < bytes.size(); ++i)
            QCOMPARE(l.HexByteX(bytes[i]), x(byteCells[i]));
        QCOMPARE(l.HexTextX(), x(textCell));
        QCOMPARE(l.HexTextCell(), textCell);
        const std::array<int, 3> seps = l.HexSeparatorsX();
        for (int i = 0; i < 3; ++i)
            QCOMPARE(seps[size_t(i)], x(separatorCells[i]));
        // The digits' background runs from the left separator to the right one.
        QCOMPARE(l.HexBackX(), seps[0]);
        QCOMPARE(l.HexBackX() + l.HexBackWidth(), seps[2]);
    }

    void scrollSteps_data()
    {
        QTest::addColumn<qint64>("fileSize");
        QTest::addColumn<qint64>("viewPos");
        QTest::addColumn<int>("max");
        QTest::addColumn<int>("pos");
        QTest::addColumn<int>("thumb");
        QTest::addColumn<qint64>("thumbPos");
        // 625000 rows do not fit in 32767 steps, so positions are scaled: half the file is step
        // 16383.5, cut to 16383. The way back, 16383 * 10000000 / 32767, gives 4999847, which is
        // neither the 5000000 it came from nor a row start.
        QTest::newRow("more rows than steps") << 10000000LL << 5000000LL << 32767 << 16383 << 16383 << 4999847LL;
        QTest::newRow("one step a row") << 1600LL << 800LL << 100 << 50 << 50 << 800LL;
        // With Max at 0 there is no range to scale by, so any thumb value must give position 0 and
        // not a division by zero.
        QTest::newRow("less than a row has no bar") << 15LL << 0LL << 0 << 0 << 3 << 0LL;
    }
    void scrollSteps()
    {
        QFETCH(qint64, fileSize);
        QFETCH(qint64, viewPos);
        QFETCH(int, max);
        QFETCH(int, pos);
        QFETCH(int, thumb);
        QFETCH(qint64, thumbPos);
        const TViewerLayout l = HexLayout(16, 10, fileSize);
        const TScrollInfo info = l.VScroll(fileSize, viewPos, 160, true);
        QCOMPARE(info.Max, max);
        QCOMPARE(info.Pos, pos);
        QCOMPARE(l.ThumbToPos(fileSize, thumb), thumbPos);
    }

    // A hex row's text column is what the pointer hits: a point on the byte
    // cells gives the row's start; the text column gives the byte under it.
    void pointsAndPositions_data()
    {
        QTest::addColumn<int>("pointCells"); // from the layout's left edge, half a cell in
        QTest::addColumn<int>("line");
        QTest::addColumn<qint64>("pos");
        QTest::newRow("on the offset") << 0 << 0 << 0LL;
        QTest::newRow("on a byte cell") << 20 << 1 << 16LL;
        QTest::newRow("first text character") << 61 << 0 << 0LL;
        QTest::newRow("sixth text character") << 66 << 1 << 21LL;
        // Past the last character the answer is the end of the row, 16 + 16 = 32, which is also
        // the end of the file.
        QTest::newRow("right of the text") << 90 << 1 << 32LL;
        QTest::newRow("below the rows") << 61 << 5 << 32LL;
    }
    void pointsAndPositions()
    {
        QFETCH(int, pointCells);
        QFETCH(int, line);
        QFETCH(qint64, pos);
        QImage device(1, 1, QImage::Format_RGB32);
        // The font is measured against an image, which serves as a paint device without a widget.
        // Expected values are built from the measured cell and line sizes, so they hold whichever
        // font the system puts in place of Courier New.
        const TTextMeasure m(QFont(QStringLiteral("Courier New"), 10), &device);
        TViewerLayout l = HexLayout(16, m.CellWidth(), 32);
        l.SetView(900, 400, m.CellWidth(), m.FontHeight());
        l.Lines().Clear(1);
        l.Lines().Add(QStringLiteral("ABCDEFGHIJKLMNOP"), l.HexTextX(), 0, 0);
        l.Lines().Add(QStringLiteral("QRSTUVWXYZabcdef"), l.HexTextX(), m.FontHeight(), 16);
        // A quarter of a cell to the right and half a line down keeps the point well inside its
        // cell, away from the edges where rounding would decide.
        const int x = cPositionX0 + pointCells * m.CellWidth() + m.CellWidth() / 4;
        const int y = line * m.FontHeight() + m.FontHeight() / 2;
        QCOMPARE(l.PositionAt(m, x, y, 8, false), pos);
        // And back: the point of a byte in view is the left edge of its character.
        if (pointCells >= 61 && pointCells < 77 && line < 2) {
            int px = -1, py = -1;
            QVERIFY(l.PointOf(m, pos, 8, false, px, py));
            QCOMPARE(px, l.HexTextX() + (pointCells - 61) * m.CellWidth());
            QCOMPARE(py, line * m.FontHeight());
        }
    }
};

NORVANE_TEST_MAIN(TestViewerLayout)
#include "tst_viewerlayout.moc"
