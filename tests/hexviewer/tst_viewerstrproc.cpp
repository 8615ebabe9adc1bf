// String, offset and scroll-step helpers of the viewer.
#include "hexviewer/viewerstrproc.h"
#include "fakes/testmain.h"

#include <QtTest>

// Checks the viewer's free helper functions, which work on their arguments alone: bytes to text,
// text for output, the width of offsets, wrapping, and the mapping between file positions and
// scroll steps. Most run from tables of rows.
class TestViewerStrProc : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void hexText_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("hex");
        QTest::newRow("empty") << QByteArray() << QByteArray();
        QTest::newRow("one byte") << QByteArray("\x0a") << QByteArray("0A");
        // Two upper-case digits a byte, with a space between bytes and none at the end.
        QTest::newRow("A LF B") << QByteArray("A\nB") << QByteArray("41 0A 42");
        QTest::newRow("high and zero") << QByteArray("\xff\0", 2) << QByteArray("FF 00");
    }
    void hexText()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, hex);
        QCOMPARE(SToHex(bytes), hex);
    }

    void lenientUtf8_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("two-byte sequence") << QByteArray("\xC3\xA9") << QString(QChar(0xE9));
        QTest::newRow("lone lead byte") << QByteArray("\xE9") << "?";
        // A broken sequence gives one mark for each of its bytes, not one for the whole, so the
        // count of bad bytes stays visible.
        QTest::newRow("truncated three-byte") << QByteArray("\xE2\x82") << "??";
        // These two bytes would decode to "/" in a longer form than needed, which UTF-8 forbids.
        QTest::newRow("overlong slash") << QByteArray("\xC0\xAF") << "??";
        QTest::newRow("surrogate encoded") << QByteArray("\xED\xA0\x80") << "???";
        // One character outside the basic plane becomes two QChars, a surrogate pair.
        QTest::newRow("four-byte emoji") << QByteArray("\xF0\x9F\x98\x80")
                                         << QString::fromUcs4(U"\U0001F600", 1);
        // The bits add up to 0x110000, one above the highest code point.
        QTest::newRow("above U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << "????";
        // The literal is split because "a" is a hex digit and would be read as part of the escape.
        QTest::newRow("continuation first") << QByteArray("\x80" "a") << "?a";
    }
    void lenientUtf8()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(DecodeUtf8Lenient(bytes.constData(), bytes.size(), QChar(u'?')), text);
    }

    void decodeMapsCharactersToBytes()
    {
        const QByteArray bytes("a\xC3\xA9\xF0\x9F\x98\x80\xFFz");
        std::vector<int> starts;
        const QString text = DecodeUtf8Lenient(bytes.constData(), bytes.size(), QChar(u'?'), &starts);
        // Nine bytes become six QChars: the emoji's four bytes give two, the accented letter's two
        // give one.
        QCOMPARE(text.size(), 6);
        // a, e-acute, the pair of the emoji, the lone byte, z; then the length.
        QCOMPARE(starts, (std::vector<int>{0, 1, 3, 3, 7, 8, 9}));
    }

    void rowShowsControlsAsDots()
    {
        const QByteArray row("A\tB\0\xC3\xA9\xE9", 7);
        // Seven bytes give six characters, so a column in the shown row is not a byte offset once
        // the row holds a longer sequence.
        QCOMPARE(RowToDisplay(row.constData(), row.size()), QString("A.B.") + QChar(0xE9) + "?");
    }

    void outputConversion()
    {
        // A tab becomes the full eight spaces wherever it stands; it is not filled up to the next
        // tab stop, which would take seven here.
        QCOMPARE(SConvertForOut("A\tB", 8, true), "A        B");
        QCOMPARE(SConvertForOut(QString("x") + QChar(0xFFFD), 4, true), "x?");
        QCOMPARE(SConvertForOut(QString(QChar(0x441)), 4, false), QString(QChar(0x441)));
    }

    void utf16FromBytes()
    {
        QCOMPARE(SetStringW("\x41\x00\x42\x00", 4, false), "AB");
        QCOMPARE(SetStringW("\x00\x41\x00\x42", 4, true), "AB");
        // The odd third byte is dropped, and a single byte gives an empty string.
        QCOMPARE(SetStringW("\x41\x00\x42", 3, false), "A");
        QCOMPARE(SetStringW("\x41", 1, false), QString());
    }

    void offsetDigits_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("digits");
        QTest::newRow("empty") << qint64(0) << 0;
        QTest::newRow("one byte") << qint64(1) << 8;
        QTest::newRow("just below 4 GiB") << qint64(0xFFFFFFFF) << 8;
        // The width follows the size itself, not the last offset: 0x100000000 has nine digits,
        // rounded up to an even ten, though the last offset would fit in eight.
        QTest::newRow("exactly 4 GiB") << qint64(0x100000000) << 10;
        QTest::newRow("10 GB") << qint64(10000000000) << 10;
        QTest::newRow("1 TiB") << qint64(0x10000000000 - 1) << 10;
        QTest::newRow("16^10") << qint64(0x10000000000) << 12;
    }
    void offsetDigits()
    {
        QFETCH(qint64, size);
        QFETCH(int, digits);
        QCOMPARE(HexOffsetLen(size), digits);
    }

    void wrapPosition_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("maxLen");
        QTest::addColumn<int>("expected");
        // The space at 9 lies just behind the nine fitting characters and still goes with the
        // line, so the result can be one more than maxLen.
        QTest::newRow("space right behind the fit") << "abcd efgh ijkl" << 9 << 10;
        QTest::newRow("last space inside the fit") << "abcd efgh ijkl" << 12 << 10;
        // The second backslash is at 7; the break comes after it, so the separator stays on the
        // upper line.
        QTest::newRow("backslash") << "dir\\sub\\file" << 9 << 8;
        QTest::newRow("no separator") << "abcdefgh" << 5 << 5;
    }
    void wrapPosition()
    {
        QFETCH(QString, text);
        QFETCH(int, maxLen);
        QFETCH(int, expected);
        QCOMPARE(StringWrapPosition(text, maxLen), expected);
    }

    void scrollSteps_data()
    {
        QTest::addColumn<qint64>("fileSize");
        QTest::addColumn<qint64>("cols");
        QTest::addColumn<qint64>("viewPos");
        QTest::addColumn<int>("max");
        QTest::addColumn<int>("pos");
        // 625000 rows exceed the range of the bar, so positions are scaled to 32767 steps: half of
        // that is 16383.5, cut to 16383.
        QTest::newRow("10 MB in 16-byte rows") << qint64(10000000) << qint64(16) << qint64(5000000) << 32767 << 16383;
        QTest::newRow("few rows map one to one") << qint64(1600) << qint64(16) << qint64(800) << 100 << 50;
        // The last row is not quite the whole file, so the scaled position is cut to one step
        // below the maximum.
        QTest::newRow("10 GB at its end") << qint64(10000000000) << qint64(16) << qint64(9999999984) << 32767
                                          << 32766;
        QTest::newRow("one row has no range") << qint64(16) << qint64(16) << qint64(0) << 0 << 0;
    }
    void scrollSteps()
    {
        QFETCH(qint64, fileSize);
        QFETCH(qint64, cols);
        QFETCH(qint64, viewPos);
        QFETCH(int, max);
        QFETCH(int, pos);
        const TScrollInfo info = VScrollInfo(fileSize, cols, viewPos, 50 * cols, true);
        QCOMPARE(info.Max, max);
        QCOMPARE(info.Pos, pos);
        // Where there is a range the page is at least one step, even if the view is a tiny part of
        // a huge file.
        QVERIFY(info.Page >= (max ? 1 : 0));
        QVERIFY(info.Page <= 32767);
        QCOMPARE(VScrollInfo(fileSize, cols, viewPos, 50 * cols, false).Max, 0);
    }

    void thumbToPosition()
    {
        // 10000000 * 16383 / 32767 is 4999847 after cutting. The result is not on a 16-byte row,
        // and is a little below the 5000000 that gave this step.
        QCOMPARE(VScrollThumbToPos(10000000, 16, 16383), qint64(4999847));
        QCOMPARE(VScrollThumbToPos(10000000, 16, 32767), qint64(10000000));
        // The product of size and step is far beyond 32 bits, so it needs 64-bit arithmetic.
        QCOMPARE(VScrollThumbToPos(10000000000, 16, 32767), qint64(10000000000));
        // The file is shorter than one row, so there is nowhere to scroll to.
        QCOMPARE(VScrollThumbToPos(15, 16, 5), qint64(0));
        // A page that covers the file fills the bar.
        QCOMPARE(VScrollInfo(1000, 16, 0, 2000, true).Page, 62 + 1);
    }
};

NORVANE_TEST_MAIN(TestViewerStrProc)
#include "tst_viewerstrproc.moc"
