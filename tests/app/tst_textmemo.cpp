#include "app/textmemo.h"
#include "fakes/testmain.h"
#include "readers/charencstreams.h"

#include <QAccessible>
#include <algorithm>
#include <QClipboard>
#include <QScopeGuard>
#include <QScrollBar>
#include <QWheelEvent>

namespace {

void Wheel(TTextMemo &memo, QPoint angle, QPoint pixels = QPoint())
{
    const QPoint at(20, 20);
    QWheelEvent e(at, memo.viewport()->mapToGlobal(at), pixels, angle, Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(memo.viewport(), &e);
}

QByteArray ManyLines(int count)
{
    QByteArray text;
    for (int i = 0; i < count; ++i)
        text += "line " + QByteArray::number(i) + "\n";
    return text;
}

struct TShownMemo {
    TTextMemo Memo;
    explicit TShownMemo(const QByteArray &text, QSize size = QSize(400, 300))
    {
        Memo.resize(size);
        Memo.show();
        Memo.SetText(text);
    }
    QAccessibleTextInterface *Text() { return QAccessible::queryAccessibleInterface(&Memo)->textInterface(); }
    // Viewport point in the middle of the character at a text offset, as a
    // screen reader places it.
    QPoint At(int offset)
    {
        return Memo.viewport()->mapFromGlobal(Text()->characterRect(offset).center());
    }
};

} // namespace

class TestTextMemo : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void lineBreaks_data();
    void lineBreaks();
    void showsOnlyWhatIsInView();
    void wheelFractionsAddUp();
    void lastTabColumnReachable();
    void selectWithMouseAndCopyOnlyThat();
    void selectWithKeys();
    void screenReaderReadsTabsAndSelection();
    void filesWithoutSizeShowTheirText();
    void lineIndexAgreesWithSplitting_data();
    void lineIndexAgreesWithSplitting();
    void lineIndexIsCompact();
    void widestLineCountsScreenColumns_data();
    void widestLineCountsScreenColumns();
    void screenReaderTextIsTheView_data();
    void screenReaderTextIsTheView();
};

void TestTextMemo::lineBreaks_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("empty") << QByteArray() << QStringList{""};
    QTest::newRow("one line") << QByteArray("abc") << QStringList{"abc"};
    QTest::newRow("final LF") << QByteArray("a\n") << QStringList{"a", ""};
    QTest::newRow("CR LF") << QByteArray("a\r\nb") << QStringList{"a", "b"};
    QTest::newRow("lone CR") << QByteArray("a\rb\rc") << QStringList{"a", "b", "c"};
    QTest::newRow("LF CR is two breaks") << QByteArray("a\n\rb") << QStringList{"a", "", "b"};
    QTest::newRow("empty lines") << QByteArray("\n\n") << QStringList{"", "", ""};
    QTest::newRow("UTF-8") << QByteArray("gr\xC3\xBC\xC3\x9F\ndich") << QStringList{"gr\u00FC\u00DF", "dich"};
}

void TestTextMemo::lineBreaks()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, lines);
    TTextMemo memo;
    memo.SetText(text);
    QStringList got;
    for (qsizetype i = 0; i < memo.LineCount(); ++i)
        got << memo.Line(i);
    QCOMPARE(got, lines);
    QCOMPARE(memo.Text(), QString::fromUtf8(text));
}

void TestTextMemo::showsOnlyWhatIsInView()
{
    QByteArray text;
    for (int i = 0; i < 100000; ++i)
        text += "line " + QByteArray::number(i) + "\tend\n";
    TTextMemo memo;
    memo.resize(400, 300);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    memo.SetText(text);
    QCOMPARE(memo.LineCount(), 100001);
    QCOMPARE(memo.VisibleLines().first(), QStringLiteral("line 0\tend"));
    QTest::keyClick(&memo, Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(memo.VisibleLines().last(), QString()); // after the final line break
    QVERIFY(memo.VisibleLines().contains(QStringLiteral("line 99999\tend")));
    QTest::keyClick(&memo, Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(memo.TopLine(), 0);
    QTest::keyClick(&memo, Qt::Key_PageDown);
    QCOMPARE(memo.TopLine(), qsizetype(memo.VisibleLineCount()));
    // Painting a view works and shows the pale yellow ground (inside the
    // focus frame).
    const QImage shot = memo.viewport()->grab().toImage();
    QCOMPARE(shot.pixelColor(shot.width() - 5, shot.height() - 5), QColor(255, 255, 229));
    memo.Clear();
    QCOMPARE(memo.LineCount(), 1);
    QCOMPARE(memo.Text(), QString());
}


// Eight eighths of a notch move as one notch; touchpad pixels by line heights.
void TestTextMemo::wheelFractionsAddUp()
{
    TShownMemo notch(ManyLines(1000)), fine(ManyLines(1000)), touch(ManyLines(1000));
    Wheel(notch.Memo, QPoint(0, -120));
    QVERIFY(notch.Memo.TopLine() > 0);
    for (int i = 0; i < 8; ++i)
        Wheel(fine.Memo, QPoint(0, -15));
    QCOMPARE(fine.Memo.TopLine(), notch.Memo.TopLine());
    const int h = touch.Memo.fontMetrics().lineSpacing();
    for (int i = 0; i < int(notch.Memo.TopLine()) * h; ++i)
        Wheel(touch.Memo, QPoint(), QPoint(0, -1));
    QCOMPARE(touch.Memo.TopLine(), notch.Memo.TopLine());
    Wheel(touch.Memo, QPoint(), QPoint(0, h));
    QCOMPARE(touch.Memo.TopLine(), notch.Memo.TopLine() - 1);
}

// A tab-separated row of 40 columns can be scrolled to its last column.
void TestTextMemo::lastTabColumnReachable()
{
    QByteArray row;
    for (int c = 0; c < 40; ++c)
        row += (c ? "\t" : "") + QByteArray("c") + QByteArray::number(c).rightJustified(2, '0');
    TShownMemo m(row + "\nshort\n");
    QAccessibleTextInterface *text = m.Text();
    const QString all = text->text(0, text->characterCount());
    const int last = int(all.indexOf("c39"));
    QCOMPARE(last, 39 * 8);
    QVERIFY(!m.Memo.viewport()->rect().contains(m.At(last))); // not in view at first
    QTest::keyClick(&m.Memo, Qt::Key_End);
    QVERIFY(m.Memo.viewport()->rect().contains(m.At(last + 2)));
    QVERIFY(m.Memo.viewport()->rect().contains(m.At(last)));
}

void TestTextMemo::selectWithMouseAndCopyOnlyThat()
{
    TShownMemo m("first line\nsecond line\nthird\n");
    QApplication::clipboard()->setText("kept");
    // Nothing selected: copying leaves the clipboard as it was.
    QTest::keyClick(&m.Memo, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), "kept");
    QWidget *port = m.Memo.viewport();
    const int second = 11;
    QTest::mousePress(port, Qt::LeftButton, {}, m.At(second) - QPoint(2, 0));
    QTest::mouseMove(port, m.At(second + 6) - QPoint(2, 0));
    QTest::mouseRelease(port, Qt::LeftButton, {}, m.At(second + 6) - QPoint(2, 0));
    QCOMPARE(m.Memo.SelText(), "second");
    QTest::keyClick(&m.Memo, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), "second");
    // Shift-click extends from the same anchor into the next line.
    QTest::mouseClick(port, Qt::LeftButton, Qt::ShiftModifier, m.At(second + 14) - QPoint(2, 0));
    QCOMPARE(m.Memo.SelText(), "second line\nth");
    // Double click: the word.
    QTest::mouseDClick(port, Qt::LeftButton, {}, m.At(2));
    QCOMPARE(m.Memo.SelText(), "first");
    // The selection shows: highlighted cells where the word is.
    const QImage shot = port->grab().toImage();
    const QRect cell = port->mapFromGlobal(m.Text()->characterRect(1).topLeft()).x() >= 0
                           ? QRect(port->mapFromGlobal(m.Text()->characterRect(1).topLeft()), QSize(1, 1))
                           : QRect();
    QVERIFY(cell.isValid());
    QCOMPARE(shot.pixelColor(cell.topLeft() + QPoint(0, 1)), m.Memo.palette().color(QPalette::Active, QPalette::Highlight));
    const QRect after = QRect(port->mapFromGlobal(m.Text()->characterRect(7).topLeft()), QSize(1, 1));
    QCOMPARE(shot.pixelColor(after.topLeft() + QPoint(0, 1)), QColor(255, 255, 229));
    QTest::keyClick(&m.Memo, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&m.Memo, Qt::Key_Insert, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), "first line\nsecond line\nthird\n");
}

void TestTextMemo::selectWithKeys()
{
    TShownMemo m("ab\xC3\xA9" "cd\nxyz\n");
    QTest::mouseClick(m.Memo.viewport(), Qt::LeftButton, {}, m.At(1) - QPoint(2, 0));
    QCOMPARE(m.Memo.SelLength(), qsizetype(0));
    QTest::keyClick(&m.Memo, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(&m.Memo, Qt::Key_Right, Qt::ShiftModifier);
    QCOMPARE(m.Memo.SelText(), QString::fromUtf8("b\xC3\xA9"));
    QTest::keyClick(&m.Memo, Qt::Key_Down, Qt::ShiftModifier);
    QCOMPARE(m.Memo.SelText(), QString::fromUtf8("b\xC3\xA9" "cd\nxyz"));
    QTest::keyClick(&m.Memo, Qt::Key_Home, Qt::ShiftModifier);
    QCOMPARE(m.Memo.SelText(), QString::fromUtf8("b\xC3\xA9" "cd\n"));
    QTest::keyClick(&m.Memo, Qt::Key_End, Qt::ShiftModifier | Qt::ControlModifier);
    QCOMPARE(m.Memo.SelText(), QString::fromUtf8("b\xC3\xA9" "cd\nxyz\n"));
    QTest::keyClick(&m.Memo, Qt::Key_Home, Qt::ShiftModifier | Qt::ControlModifier);
    QCOMPARE(m.Memo.SelText(), "a");
}

// The screen reader's text has the tabs as the spaces they show as; places,
// offsets and the selection agree after them.
void TestTextMemo::screenReaderReadsTabsAndSelection()
{
    TShownMemo m("a\tb\tc\nnext\n");
    QAccessibleTextInterface *text = m.Text();
    QCOMPARE(text->text(0, text->characterCount()), "a       b       c\nnext\n");
    const int cw = m.Memo.fontMetrics().horizontalAdvance('M');
    QCOMPARE(text->characterRect(8).left() - text->characterRect(0).left(), 8 * cw);
    QCOMPARE(text->offsetAtPoint(text->characterRect(16).center()), 16);
    m.Memo.SetSelection(2, 3); // "b", tab, "c"
    QCOMPARE(text->selectionCount(), 1);
    int start = -1, end = -1;
    text->selection(0, &start, &end);
    QCOMPARE(text->text(start, end), "b       c");
    text->setSelection(0, 16, 20);
    QCOMPARE(m.Memo.SelText(), "c\nne");
    // Scrolled: the text follows the view.
    TShownMemo many(ManyLines(1000));
    QTest::keyClick(&many.Memo, Qt::Key_PageDown);
    QVERIFY(many.Text()->text(0, 20).startsWith(QString("line %1\n").arg(many.Memo.TopLine())));
}

// Files of /proc say size 0 and hold text.
void TestTextMemo::filesWithoutSizeShowTheirText()
{
    TCharEncStream stream;
    stream.LoadFromFile(QStringLiteral("/proc/self/status"));
    TShownMemo m(stream.GetUTF8Text());
    QVERIFY(m.Memo.LineCount() > 5);
    QVERIFY2(m.Memo.Line(0).startsWith("Name:"), qPrintable(m.Memo.Line(0)));
}

// Texts whose lines fill blocks of the index exactly, spill over them, and
// span more than 16 bits within one block.
void TestTextMemo::lineIndexAgreesWithSplitting_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("64 lines") << QByteArray(63, '\n');
    QTest::newRow("65 lines") << QByteArray(64, '\n');
    QByteArray mixed;
    const char *const breaks[] = {"\n", "\r\n", "\r", "\n\r"};
    for (int i = 0; i < 1000; ++i)
        mixed += QByteArray(i % 7, 'x') + breaks[i % 4];
    QTest::newRow("mixed breaks") << mixed + "tail";
    QByteArray wide;
    for (int i = 0; i < 300; ++i)
        wide += QByteArray(i % 50 == 0 ? 70000 : i % 3, 'w') + (i % 2 ? "\r\n" : "\n");
    QTest::newRow("lines past 64 KiB") << wide;
    QTest::newRow("ends with CR") << QByteArray("a\r\r");
    QTest::newRow("CR LF pairs") << QByteArray("ab\r\ncd\r\n\r\n\tx\r\n");
}

void TestTextMemo::lineIndexAgreesWithSplitting()
{
    QFETCH(QByteArray, text);
    // Split the plain way: CR LF, CR and LF each end a line.
    QList<qsizetype> starts{0}, ends;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != '\n' && text[i] != '\r')
            continue;
        ends << i;
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        starts << i + 1;
    }
    ends << text.size();
    TLineIndex index;
    index.Build(text);
    QCOMPARE(index.Count(), starts.size());
    for (qsizetype i = 0; i < starts.size(); ++i) {
        QCOMPARE(index.Start(i), starts[i]);
        QCOMPARE(index.End(i), ends[i]);
        QCOMPARE(index.LineOf(starts[i]), i);
        QCOMPARE(index.LineOf(ends[i]), i); // the break counts with its line
    }
    // The same text arriving in pieces, cut anywhere (between a CR and its
    // LF too), gives the same index as the whole of it.
    for (qsizetype piece : {qsizetype(1), qsizetype(3), qsizetype(61), qsizetype(4096)}) {
        piece = std::max(piece, text.size() / 64);
        TLineIndex grown;
        QByteArray sofar = text.left(piece);
        grown.Build(sofar);
        while (sofar.size() < text.size()) {
            sofar += text.mid(sofar.size(), piece);
            grown.Append(sofar);
        }
        QCOMPARE(grown.Count(), index.Count());
        for (qsizetype i = 0; i < starts.size(); ++i) {
            QCOMPARE(grown.Start(i), starts[i]);
            QCOMPARE(grown.End(i), ends[i]);
        }
        QCOMPARE(grown.LongestLineColumns(), index.LongestLineColumns());
    }
}

// A text of empty lines: the index costs little beside the text.
void TestTextMemo::lineIndexIsCompact()
{
    const QByteArray text(1 << 20, '\n');
    TLineIndex index;
    index.Build(text);
    QCOMPARE(index.Count(), (1 << 20) + 1);
    QVERIFY2(index.MemoryBytes() <= 3 * index.Count(), QByteArray::number(index.MemoryBytes()).constData());
    QCOMPARE(index.LineOf(text.size() - 1), index.Count() - 2);
}

// The horizontal scroll range comes from the widest line in screen columns:
// a character of several bytes is one column, a tab runs to the next stop of
// eight, and a break never counts, wherever the 16-byte steps of the scan fall.
void TestTextMemo::widestLineCountsScreenColumns_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qsizetype>("columns");
    QByteArray accents;
    for (int i = 0; i < 40; ++i)
        accents += "\xC3\xA9"; // 80 bytes, 40 columns
    QTest::newRow("bytes are not columns") << accents + "\n" + QByteArray(50, 'x') + "\n" << qsizetype(50);
    QTest::newRow("three-byte characters across steps") << QByteArray("ab") + accents + "\xE2\x82\xAC\xE2\x82\xAC"
                                                        << qsizetype(44);
    QTest::newRow("tab to the next stop") << QByteArray("\tab\nxyz") << qsizetype(10);
    QTest::newRow("tabs after wide characters") << QByteArray("\xC3\xA9\t\xC3\xA9\t|") << qsizetype(17);
    QTest::newRow("CR LF across a step") << QByteArray(15, 'a') + "\r\n" + QByteArray(14, 'b') + "\r\n" << qsizetype(15);
    QTest::newRow("lone CRs") << QByteArray(20, 'c') + "\r\r" + QByteArray(21, 'd') + "\r" << qsizetype(21);
    QTest::newRow("short tail") << QByteArray(16, '\n') + "\xC3\xA9\xC3\xA9z" << qsizetype(3);
    QTest::newRow("empty") << QByteArray() << qsizetype(0);
}

void TestTextMemo::widestLineCountsScreenColumns()
{
    QFETCH(QByteArray, text);
    QFETCH(qsizetype, columns);
    TLineIndex index;
    index.Build(text);
    QCOMPARE(index.LongestLineColumns(), columns);
}

// With a screen reader listening, End in a text of one long line gives it
// the characters in view, not every column before them.
void TestTextMemo::screenReaderTextIsTheView_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("tabs") << QByteArray(2 * 1024 * 1024, '\t') + "END";
    QTest::newRow("letters") << QByteArray(4 * 1024 * 1024, 'a') + "END";
    QByteArray accents;
    for (int i = 0; i < 1024 * 1024; ++i)
        accents += "\xC3\xA9";
    QTest::newRow("two-byte characters") << accents + "END";
    QByteArray tabbed;
    for (int i = 0; i < 200; ++i)
        tabbed += QByteArray(5000, '\t') + "row" + QByteArray::number(i) + "\n";
    QTest::newRow("many lines of tabs") << tabbed;
    QByteArray mixed;
    for (int i = 0; i < 30000; ++i)
        mixed += "ab\tc\xC3\xA9\t\xE2\x82\xAC";
    QTest::newRow("tabs, letters and accents") << mixed + "END";
}

void TestTextMemo::screenReaderTextIsTheView()
{
    QFETCH(QByteArray, text);
    QAccessible::setActive(true);
    const auto inactive = qScopeGuard([] { QAccessible::setActive(false); });
    TShownMemo m(text);
    QAccessibleTextInterface *a11y = m.Text();
    const int cw = m.Memo.fontMetrics().horizontalAdvance('M');
    // A line in view holds the view's columns, a tab's worth more at each side.
    const int bound = m.Memo.VisibleLineCount() * (m.Memo.viewport()->width() / cw + 2 * 8 + 2);
    QVERIFY(a11y->characterCount() <= bound);
    QTest::keyClick(&m.Memo, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(&m.Memo, Qt::Key_End);
    const QString seen = a11y->text(0, a11y->characterCount());
    QVERIFY2(seen.size() <= bound, qPrintable(QString::number(seen.size())));
    const QString last = m.Memo.Line(m.Memo.LineCount() - 1);
    const QString tail = last.isEmpty() ? m.Memo.Line(m.Memo.LineCount() - 2).right(6) : last.right(3);
    QVERIFY2(seen.contains(tail), qPrintable(tail));
    // The top line reads as it shows, from about the first column in view.
    QString shown;
    for (const QChar c : m.Memo.Line(m.Memo.TopLine()))
        shown += c == '\t' ? QString(8 - shown.size() % 8, ' ') : QString(c);
    const QString top = seen.section('\n', 0, 0);
    const int left = m.Memo.horizontalScrollBar()->value();
    QVERIFY(!top.isEmpty());
    bool found = false;
    for (int k = std::max(0, left - 7); k <= left && !found; ++k)
        found = shown.mid(k, top.size()) == top;
    QVERIFY2(found, qPrintable(top.left(40)));
    // Places and the selection still agree in the window.
    const qsizetype at = text.lastIndexOf(tail.toUtf8());
    m.Memo.SetSelection(at, tail.toUtf8().size());
    int start = -1, end = -1;
    a11y->selection(0, &start, &end);
    QCOMPARE(a11y->text(start, end), tail);
    QVERIFY(m.Memo.viewport()->rect().contains(m.Memo.viewport()->mapFromGlobal(a11y->characterRect(start).center())));
    // Back at the start, the line reads from its first column.
    QTest::keyClick(&m.Memo, Qt::Key_Home);
    QVERIFY(a11y->characterCount() <= bound);
    QCOMPARE(a11y->text(0, 1), text[0] == '\t' ? QString(" ") : m.Memo.Line(m.Memo.TopLine()).left(1));
}

NORVANE_TEST_MAIN(TestTextMemo)
#include "tst_textmemo.moc"
