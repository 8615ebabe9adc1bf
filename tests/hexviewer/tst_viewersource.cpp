// The viewer's source, buffer and line search, without a widget.
#include "hexviewer/viewersource.h"
#include "hexviewer/viewerstrproc.h"
#include "platform/nativepath.h"
#include "fakes/testmain.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A source over bytes in memory, read from position 0.
struct TMemorySource {
    // Buffer keeps a pointer to Bytes and Source reads from Buffer, so this order of declaration
    // also keeps destruction in order: the source goes first, the bytes last.
    QByteArray Bytes;
    QBuffer Buffer;
    TViewerSource Source;
    explicit TMemorySource(const QByteArray &bytes, THexViewerMode mode = vbmodeText)
        : Bytes(bytes)
        , Buffer(&Bytes)
    {
        // Source can read only from an open device, and the mode has to be in place before
        // ReadBuffer fills the first window.
        Buffer.open(QIODevice::ReadOnly);
        Source.SetMode(mode);
        Source.AssignStream(&Buffer);
        Source.ReadBuffer();
    }
};

void WriteFile(const QString &path, const QByteArray &bytes)
{
    // The file is closed, and so flushed, when f goes out of scope; callers can open the path at
    // once. A failed check here marks the test as failed but returns only from this helper.
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

} // namespace

// Checks TViewerSource over two kinds of source: a stream in memory for line search and
// characters, and real files where size, descriptors or special files matter. The usual order is
// mode, source, ReadBuffer, and after that the calls that look at the buffered bytes.
class TestViewerSource : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void lineSearch_data()
    {
        QTest::addColumn<qint64>("start");
        QTest::addColumn<int>("dir");
        QTest::addColumn<qint64>("expected");
        QTest::addColumn<QString>("line");
        // Lines of "ab\r\ncd\n\nef" start at 0, 4, 7 and 8.
        QTest::newRow("down from first line") << qint64(0) << int(vdirDown) << qint64(4) << "ab";
        QTest::newRow("down over LF") << qint64(4) << int(vdirDown) << qint64(7) << "cd";
        // Position 7 holds only an LF, so the line text is empty while the search still moves on
        // to 8.
        QTest::newRow("down from empty line") << qint64(7) << int(vdirDown) << qint64(8) << "";
        // -1 says that no line follows, but the text of the last line is delivered all the same.
        // Callers must use it before they stop on the negative result.
        QTest::newRow("down from last line") << qint64(8) << int(vdirDown) << qint64(-1) << "ef";
        // From a line start the search goes to the line before; from inside a line, as in the next
        // row, it goes to the start of that same line.
        QTest::newRow("up from line start to empty line") << qint64(8) << int(vdirUp) << qint64(7) << QString();
        QTest::newRow("up inside a line") << qint64(5) << int(vdirUp) << qint64(4) << QString();
        QTest::newRow("up from line start over CR LF") << qint64(4) << int(vdirUp) << qint64(0) << QString();
        QTest::newRow("up from the file start") << qint64(0) << int(vdirUp) << qint64(-1) << QString();
        QTest::newRow("negative start") << qint64(-1) << int(vdirDown) << qint64(-1) << QString();
    }
    void lineSearch()
    {
        QFETCH(qint64, start);
        QFETCH(int, dir);
        QFETCH(qint64, expected);
        QFETCH(QString, line);
        TMemorySource m(QByteArray::fromHex("61620D0A63640A0A6566"));
        QString got;
        QCOMPARE(m.Source.FindLinePos(start, THexViewerDirection(dir), got), expected);
        // The rows going up carry an empty text as a filler, so only the downward search has its
        // line compared.
        if (dir == vdirDown)
            QCOMPARE(got, line);
    }

    void lineBreakPairs_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QList<qint64>>("starts");
        QTest::newRow("CR") << QByteArray("a\rb\rc") << QList<qint64>{0, 2, 4};
        // LF at 1 and CR at 2 count as one break, so the second line starts at 3.
        QTest::newRow("LF CR is one break") << QByteArray("a\n\rb") << QList<qint64>{0, 3};
        QTest::newRow("CR CR is two") << QByteArray("a\r\rb") << QList<qint64>{0, 2, 3};
        // The first LF stands alone and ends the line at 0; the second pairs with the CR, so the
        // empty line at 2 is followed by 4.
        QTest::newRow("LF LF CR") << QByteArray("a\n\n\rb") << QList<qint64>{0, 2, 4};
    }
    void lineBreakPairs()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QList<qint64>, starts);
        TMemorySource m(bytes);
        // Starts with 0 because the search reports the next line and never the one it began on.
        QList<qint64> down{0};
        QString line;
        for (qint64 p = 0; (p = m.Source.FindLinePos(p, vdirDown, line)) >= 0;)
            down.append(p);
        QCOMPARE(down, starts);
        // Walking back from the last line start visits the same starts.
        QList<qint64> up{starts.back()};
        // Going up meets the break bytes in reverse. From 4 in "a\n\n\rb" it must pair the CR with
        // the LF before it and land on 2, not 3. Prepending keeps the list in ascending order for
        // the comparison.
        for (qint64 p = starts.back(); (p = m.Source.FindLinePos(p, vdirUp, line)) >= 0;)
            up.prepend(p);
        QCOMPARE(up, starts);
    }

    void longLineIsCutAtMaxLength()
    {
        TMemorySource m(QByteArray(700, 'x'));
        QString line;
        // With no break in 700 bytes the line is cut after 300 characters, and the next piece
        // starts right there without losing one: 300 + 300 + 100.
        QCOMPARE(m.Source.FindLinePos(0, vdirDown, line), qint64(300));
        QCOMPARE(line.size(), 300);
        QCOMPARE(m.Source.FindLinePos(300, vdirDown, line), qint64(600));
        QCOMPARE(m.Source.FindLinePos(600, vdirDown, line), qint64(-1));
        QCOMPARE(line.size(), 100);
    }

    void wrapBreaksAfterLastFittingSeparator()
    {
        TMemorySource m("abcd efgh ijkl\nnext");
        // Ten pixels a character: the first two words and half the third fit.
        const auto measure = [](const QString &s, std::vector<int> &ext) {
            // ext[i] is the width of the first i characters, so the vector needs one entry more
            // than the text, with ext[0] = 0 for the empty prefix.
            ext.assign(size_t(s.size()) + 1, 0);
            for (qsizetype i = 1; i <= s.size(); ++i)
                ext[size_t(i)] = int(i) * 10;
            return true;
        };
        // 120 pixels hold 12 characters, "abcd efgh ij". The last space among them is at 9, so the
        // line breaks at 10 and keeps that space.
        m.Source.SetWrap(120, measure);
        QString line;
        QCOMPARE(m.Source.FindLinePos(0, vdirDown, line), qint64(10));
        QCOMPARE(line, "abcd efgh ");
        // The LF at 14 ends this line before the width does. It is skipped, and is not in the
        // text.
        QCOMPARE(m.Source.FindLinePos(10, vdirDown, line), qint64(15));
        QCOMPARE(line, "ijkl");
        // Without a separator the line is cut where the text stops fitting.
        TMemorySource n("abcdefghijklmnop");
        // 55 pixels hold five whole characters; the sixth would reach 60.
        n.Source.SetWrap(55, measure);
        QCOMPARE(n.Source.FindLinePos(0, vdirDown, line), qint64(5));
    }

    void getChar_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("expected");
        QTest::newRow("ASCII letter") << QByteArray("A") << int(vbmodeText) << int('A');
        // 0xE9 opens a three-byte sequence that never comes, so the replacement character is
        // returned, not the Latin-1 letter.
        QTest::newRow("high byte is no UTF-8") << QByteArray("\xE9") << int(vbmodeText) << 0xFFFD;
        QTest::newRow("zero") << QByteArray(1, '\0') << int(vbmodeBinary) << int('.');
        QTest::newRow("control") << QByteArray("\x1F") << int(vbmodeHex) << int('.');
        QTest::newRow("tab kept") << QByteArray("\t") << int(vbmodeText) << 9;
        QTest::newRow("CR kept") << QByteArray("\r") << int(vbmodeText) << 13;
        QTest::newRow("DEL kept") << QByteArray("\x7F") << int(vbmodeText) << 0x7F;
        // The length is given because a byte array built from a plain literal ends at the first
        // zero byte, as the next row has one. The low byte comes first: 41 04 gives 0x0441.
        QTest::newRow("UTF-16 LE unit") << QByteArray("\x41\x04", 2) << int(vbmodeUnicode) << 0x0441;
        QTest::newRow("UTF-16 control unit") << QByteArray("\x01\x00", 2) << int(vbmodeUnicode) << int('.');
    }
    void getChar()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, mode);
        QFETCH(int, expected);
        TMemorySource m(bytes, THexViewerMode(mode));
        m.Source.DetectUnicodeFmt();
        QCOMPARE(int(m.Source.GetChar(0)), expected);
        // Outside the source the character is the zero, shown as ".".
        QCOMPARE(int(m.Source.GetChar(bytes.size() + 8)), int('.'));
    }

    void unicodeByteOrder_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("second");
        // The mark is not skipped: position 0 still returns it as 0xFEFF and the text begins at 2.
        QTest::newRow("FE FF reads big-endian") << QByteArray("\xFE\xFF\x00\x41", 4) << int(vbUnicodeFmtBE) << 0xFEFF
                                                << 0x41;
        QTest::newRow("FF FE reads little-endian") << QByteArray("\xFF\xFE\x41\x00", 4) << int(vbUnicodeFmtLE)
                                                   << 0xFEFF << 0x41;
        QTest::newRow("no mark reads little-endian") << QByteArray("\x41\x00\x42\x00", 4) << int(vbUnicodeFmtLE)
                                                     << 0x41 << 0x42;
    }
    void unicodeByteOrder()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, format);
        QFETCH(int, first);
        QFETCH(int, second);
        TMemorySource m(bytes, vbmodeUnicode);
        // Runs before the first GetChar, since the byte order decides how the two bytes of a unit
        // are put together.
        m.Source.DetectUnicodeFmt();
        QCOMPARE(int(m.Source.UnicodeFormat()), format);
        QCOMPARE(int(m.Source.GetChar(0)), first);
        QCOMPARE(int(m.Source.GetChar(2)), second);
    }

    void unicodeOddAndTinySources()
    {
        TMemorySource one(QByteArray("A"), vbmodeUnicode);
        // One byte cannot hold a UTF-16 unit, so the source counts as empty although its size is
        // not zero.
        QVERIFY(one.Source.FileIsEmpty());
        TMemorySource odd(QByteArray("A\0B", 3), vbmodeUnicode);
        QVERIFY(!odd.Source.FileIsEmpty());
        QCOMPARE(odd.Source.PosLast(), qint64(0)); // the odd last byte is never a character
        // Normalizing only rounds 3 down to an even position. It does not pull the result back to
        // the last character, which is at 0.
        QCOMPARE(odd.Source.NormalizedPos(3), qint64(2));
        // Twice the 180000 bytes that the hex mode uses in the next test.
        QCOMPARE(odd.Source.BufferAllocSize(), qint64(360000));
    }

    void bufferFollowsTheView()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("big.bin");
        QByteArray bytes(2000000, '\0');
        // The pattern repeats after 256 bytes, so a window read from a slightly wrong offset would
        // not match.
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = char(i * 7);
        WriteFile(path, bytes);
        TViewerSource s;
        s.SetMode(vbmodeHex);
        int error = 0;
        QVERIFY(s.OpenFile(path, error));
        QVERIFY(s.ReadBuffer());
        QCOMPARE(s.BufferAllocSize(), qint64(180000));

        // Within the first two thirds the buffer stays.
        QVERIFY(s.PlaceForView(119999));
        // 119999 is the last position below 120000, two thirds of the 180000-byte buffer.
        QCOMPARE(s.BufferPos(), qint64(0));
        // Past it the window starts one screen before the view.
        const qint64 view = 1999856;
        QVERIFY(s.PlaceForView(view));
        QCOMPARE(s.BufferPos(), view - 60000);
        // The window starts at 1939856, which leaves 60144 bytes of file in it.
        const qint64 inFile = 2000000 - s.BufferPos();
        QCOMPARE(QByteArray(s.BufferData(), inFile), bytes.mid(s.BufferPos()));
        const char *end = s.BufferData() + s.BufferAllocSize();
        // The other 119856 bytes must be zero; the earlier window filled them with file data that
        // would otherwise show behind the end.
        QVERIFY(std::all_of(s.BufferData() + inFile, end, [](char c) { return c == 0; }));
    }

    void shrunkFileReadsZeros()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("shrinks.txt");
        WriteFile(path, QByteArray(5000, 'q'));
        TViewerSource s;
        int error = 0;
        QVERIFY(s.OpenFile(path, error));
        // The cut comes after opening, when the size is already taken, and before the buffer is
        // read. That makes the read come up short: 10 bytes where 5000 are expected.
        QVERIFY(::truncate(QFile::encodeName(path).constData(), 10) == 0);
        QVERIFY(s.ReadBuffer());
        QCOMPARE(s.FileSize(), qint64(5000)); // the size seen at opening stays
        QCOMPARE(QByteArray(s.BufferData(), 12), QByteArray("qqqqqqqqqq\0\0", 12));
        // Position 4999 still counts as inside the source, and the zero put there is shown as a
        // dot.
        QCOMPARE(int(s.GetChar(4999)), int('.'));
    }

    void fifoNeverBlocks()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("pipe");
        // Opening a pipe for reading normally waits for a writer, so a blocking open would hang
        // the whole run here.
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        TViewerSource s;
        int error = 0;
        QVERIFY(s.OpenFile(path, error)); // a writer never comes; opening must return anyway
        QCOMPARE(s.FileSize(), qint64(0));
        QVERIFY(s.FileIsEmpty());
    }

    void openFailureReportsErrno()
    {
        TViewerSource s;
        int error = 0;
        QVERIFY(!s.OpenFile("/nonexistent/dir/file", error));
        QCOMPARE(error, ENOENT);
        QVERIFY(!s.SourceAssigned());
    }

    // A search reads on its own descriptor, which outlives the viewer's.
    void readHandleOfItsOwn()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("own.txt");
        WriteFile(path, "0123456789");
        TViewerSource s;
        int error = 0;
        QVERIFY(s.OpenFile(path, error));
        // Noted before the source is freed and opened again, to compare with the number after
        // that.
        const quint64 generation = s.Generation();
        TUniqueFd own = s.OpenReadHandle(&error);
        QVERIFY(own.Valid());
        char b[4];
        // Reads at a given offset, so the order of reads doesn't matter: the last four bytes
        // first, the first two later.
        QCOMPARE(ReadFullyAt(own.Get(), 6, b, 4), qint64(4));
        QCOMPARE(QByteArray(b, 4), QByteArray("6789"));
        s.FreeData();
        // The viewer has let go of the file by now; the read succeeds because the handle is held
        // by own and closed with it.
        QCOMPARE(ReadFullyAt(own.Get(), 0, b, 2), qint64(2));
        QCOMPARE(QByteArray(b, 2), QByteArray("01"));
        // The same file opened again is another source.
        QVERIFY(s.OpenFile(path, error));
        // Path and contents are the same, yet the number differs, so work begun on the earlier
        // opening can be told apart.
        QVERIFY(s.Generation() != generation);
        // A stream has no descriptor to hand out.
        TMemorySource m("abc");
        // Cleared so that EBADF can only come from the call below.
        error = 0;
        QVERIFY(!m.Source.OpenReadHandle(&error).Valid());
        QCOMPARE(error, EBADF);
    }

    void internalErrorsRaise()
    {
        TViewerSource s;
        qint64 n;
        char b[4];
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, s.ReadSource(0, nullptr, 4, n));
        // The buffer is valid this time; what is lacking is a source, as nothing was opened or
        // assigned.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, s.ReadSource(0, b, 4, n));
        TMemorySource m(QByteArray(1000000, 'a'));
        // Makes sure the window is still at the start. A position beyond the source's end gives a
        // dot, but one inside the source and outside the window is a caller's mistake and raises.
        QCOMPARE(m.Source.BufferPos(), qint64(0));
        // Inside the source but outside the buffer window.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, m.Source.GetChar(900000));
    }
};

NORVANE_TEST_MAIN(TestViewerSource)
#include "tst_viewersource.moc"
