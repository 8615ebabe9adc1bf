// The table of drawn lines: points to file positions and back.
#include "hexviewer/strpositions.h"
#include "fakes/testmain.h"

#include <QImage>
#include <QtTest>

namespace {

// The order of the members matters: Measure takes Font and a pointer to Device, and Cell and
// Height are read from Measure.
struct TTable {
    QImage Device{1, 1, QImage::Format_RGB32};
    QFont Font{"Courier New", 10};
    TTextMeasure Measure{Font, &Device};
    TStrPositions Lines;
    int Cell = Measure.CellWidth();
    int Height = Measure.FontHeight();

    // Two lines at x = 2: "abc" at file position 100, "a\tb" at 200.
    explicit TTable(int charSize = 1)
    {
        Lines.Clear(charSize);
        Lines.Add("abc", 2, 0, 100);
        // A tab takes eight whole cells here, not the distance to the next tab stop: "a" is cell
        // 0, the tab cells 1 to 8, "b" cell 9.
        Lines.Add("a\tb", 2, Height, 200);
    }
};

} // namespace

class TestStrPositions : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void positionUnderPoint_data()
    {
        // Points in cells and half cells from the left margin, and in lines.
        QTest::addColumn<double>("cells");
        QTest::addColumn<double>("line");
        QTest::addColumn<qint64>("pos");
        // Above the table the column is ignored: one cell to the right would otherwise give 101.
        QTest::newRow("above the first line") << 1.0 << -0.5 << qint64(100);
        QTest::newRow("left of the text") << -0.2 << 0.5 << qint64(100);
        QTest::newRow("left half of the first character") << 0.3 << 0.5 << qint64(100);
        QTest::newRow("right half of the first character") << 0.7 << 0.5 << qint64(101);
        QTest::newRow("right of the text") << 9.0 << 0.5 << qint64(103);
        QTest::newRow("on the expanded tab, left half") << 3.0 << 1.5 << qint64(201);
        // The tab's middle is at cell 5, so cell 3 gives the position before it, 201, and cell 7
        // the one after it, 202.
        QTest::newRow("on the expanded tab, right half") << 7.0 << 1.5 << qint64(202);
        QTest::newRow("after the tab") << 9.7 << 1.5 << qint64(203);
        // Below the table the result is the end of the last line, 200 + 3, even at the left
        // margin.
        QTest::newRow("below every line") << 0.0 << 5.0 << qint64(203);
    }
    void positionUnderPoint()
    {
        QFETCH(double, cells);
        QFETCH(double, line);
        QFETCH(qint64, pos);
        TTable t;
        const int x = 2 + int(cells * t.Cell);
        const int y = int(line * t.Height);
        QCOMPARE(t.Lines.GetPosFromCoord(t.Measure, x, y, 8, false), pos);
    }

    void pointOfPosition()
    {
        TTable t;
        // Starting at -1 shows that the call writes both values, also when it fails and sets them
        // to 0.
        int x = -1, y = -1;
        QVERIFY(t.Lines.GetCoordFromPos(t.Measure, 102, 8, false, x, y));
        QCOMPARE(QPoint(x, y), QPoint(2 + 2 * t.Cell, 0));
        QVERIFY(t.Lines.GetCoordFromPos(t.Measure, 202, 8, false, x, y));
        QCOMPARE(QPoint(x, y), QPoint(2 + 9 * t.Cell, t.Height));
        // A line's range is half-open: "abc" covers 100 to 102, so its end is no longer a position
        // in it.
        QVERIFY(!t.Lines.GetCoordFromPos(t.Measure, 103, 8, false, x, y)); // between the lines' bytes
        QCOMPARE(QPoint(x, y), QPoint(0, 0));
        // The widest line counts, with its left margin: 1 + 8 + 1 cells for "a\tb".
        QCOMPARE(t.Lines.GetScreenWidth(t.Measure, 8, false), 2 + 10 * t.Cell);
    }

    void wideCharactersCountTwoBytes()
    {
        TTable t(2);
        // The right half of the second character rounds to boundary 2, and 100 + 2 * 2 = 104.
        QCOMPARE(t.Lines.GetPosFromCoord(t.Measure, 2 + int(1.7 * t.Cell), 1, 8, false), qint64(104));
        QCOMPARE(t.Lines.GetPosFromCoord(t.Measure, 2, 3 * t.Height, 8, false), qint64(206));
    }

    void decodedRowsMapCharactersToBytes()
    {
        TTable t;
        // Drops the two lines from the constructor, leaving the decoded row alone in the table.
        t.Lines.Clear(1);
        // Two characters from 1 + 3 bytes.
        t.Lines.Add(QString("a") + QChar(0x20AC), 2, 0, 50, {0, 1, 4});
        // The offsets list has one entry more than the text, the last being the row's end:
        // boundary 2 gives 50 + 4, boundary 1 below gives 50 + 1.
        QCOMPARE(t.Lines.GetPosFromCoord(t.Measure, 2 + int(1.7 * t.Cell), 1, 8, false), qint64(54));
        QCOMPARE(t.Lines.GetPosFromCoord(t.Measure, 2 + int(1.2 * t.Cell), 1, 8, false), qint64(51));
        int x = 0, y = 0;
        QVERIFY(t.Lines.GetCoordFromPos(t.Measure, 53, 8, false, x, y)); // a middle byte of the euro sign
        QCOMPARE(x, 2 + t.Cell);
    }

    void tableHoldsAtMostTwoHundredLines()
    {
        TStrPositions lines;
        lines.Clear(1);
        for (int i = 0; i < 250; ++i)
            lines.Add("x", 0, i, i);
        QCOMPARE(lines.Count(), 200);
        // Lines past the limit are dropped and the first 200 kept; if later ones replaced them,
        // the last item would hold 249.
        QCOMPARE(lines.Item(199).Pos, qint64(199));
    }
};

NORVANE_TEST_MAIN(TestStrPositions)
#include "tst_strpositions.moc"
