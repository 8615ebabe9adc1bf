// The viewer's selection and click sequence, without a widget.
#include "hexviewer/viewerselection.h"
#include "fakes/testmain.h"

#include <QBuffer>
#include <QtTest>

namespace {

// A source over bytes in memory, read from position 0.
struct TMemorySource {
    // The members are built in this order and destroyed in reverse: Buffer points at Bytes, and
    // Source reads through Buffer, so reordering them would leave a pointer to something already
    // gone.
    QByteArray Bytes;
    QBuffer Buffer;
    TViewerSource Source;
    explicit TMemorySource(const QByteArray &bytes, THexViewerMode mode = vbmodeText)
        : Bytes(bytes)
        , Buffer(&Bytes)
    {
        // The buffer is opened before the source is given it, and the mode is set before the first
        // read, so the window is loaded under the mode being tested.
        Buffer.open(QIODevice::ReadOnly);
        Source.SetMode(mode);
        Source.AssignStream(&Buffer);
        Source.ReadBuffer();
    }
};

QByteArray Utf16Le(const QString &text)
{
    // Takes the string's code units in host order, two bytes for each. The constructor copies
    // them, so the result may outlive the text.
    return QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
}

// Runs a script of mouse steps and tells what each asked for: "p<pos>@<ms>"
// a press, "s<pos>" a shift press, "d" the double click after a press, "r"
// the release.
QString RunClicks(TViewerSelection &sel, const QString &script, int charSize)
{
    // One entry is added for each answer. A release adds none, so the expected string can hold
    // fewer words than the script has steps.
    QStringList out;
    // The selection is passed in by reference and keeps its state after the script ends, so a
    // second call carries on the same click series.
    for (const QString &step : script.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QChar kind = step[0];
        if (kind == u'p' || kind == u's') {
            // For "p10@100" the parts are "10" and "100".
            const QStringList parts = step.mid(1).split(QLatin1Char('@'));
            const qint64 pos = parts[0].toLongLong();
            // A step without "@" has no second part; value() then gives an empty string, which
            // converts to time 0. The script "s25" relies on this.
            const qint64 at = parts.value(1).toLongLong();
            // 500 is the span in milliseconds within which a further press still belongs to the
            // series; the clicks rows try times on both sides of it.
            const TViewerSelection::TPress p = sel.Press(pos, kind == u's', at, 500, charSize);
            switch (p.Action) {
            case TViewerSelection::TPressAction::Extend:
                out << QStringLiteral("extend:%1+%2").arg(p.Start).arg(p.Length);
                break;
            case TViewerSelection::TPressAction::SelectLine:
                out << QStringLiteral("line:%1").arg(p.LinePos);
                break;
            case TViewerSelection::TPressAction::ArmLine:
                out << QStringLiteral("arm");
                break;
            case TViewerSelection::TPressAction::SelectNone:
                out << QStringLiteral("none");
                break;
            }
        } else if (kind == u'd') {
            // A negative answer means there is no character before the press to take a word from,
            // and is written as "word:-".
            const qint64 pos = sel.DoubleClick();
            out << (pos < 0 ? QStringLiteral("word:-") : QStringLiteral("word:%1").arg(pos));
        } else if (kind == u'r') {
            sel.Release();
        }
    }
    return out.join(QLatin1Char(' '));
}

} // namespace

// Checks TViewerSelection on plain numbers and small in-memory sources. A slot with a _data
// partner runs once for each row of that partner, with a fresh selection, so rows don't depend on
// one another.
class TestViewerSelection : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // All of it is arithmetic: not one widget is made.
    void cleanupTestCase() { QVERIFY(QApplication::allWidgets().isEmpty()); }

    void set_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("size");
        QTest::addColumn<qint64>("start");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<qint64>("selStart");
        QTest::addColumn<qint64>("selLength");
        QTest::newRow("inside") << int(vbmodeHex) << 100 << 10LL << 5LL << true << 10LL << 5LL;
        QTest::newRow("nothing") << int(vbmodeHex) << 100 << 0LL << 0LL << true << 0LL << 0LL;
        // The range would end at 140, past the 100 bytes, so the length becomes 100 - 90 = 10. A
        // start outside the source is refused instead of moved.
        QTest::newRow("length cut at the last byte") << int(vbmodeHex) << 100 << 90LL << 50LL << true << 90LL << 10LL;
        QTest::newRow("start on the last byte") << int(vbmodeText) << 100 << 99LL << 1LL << true << 99LL << 1LL;
        QTest::newRow("start past the last byte") << int(vbmodeText) << 100 << 100LL << 1LL << false << 0LL << 0LL;
        QTest::newRow("negative start") << int(vbmodeText) << 100 << -1LL << 1LL << false << 0LL << 0LL;
        QTest::newRow("negative length") << int(vbmodeText) << 100 << 5LL << -1LL << false << 0LL << 0LL;
        // Start 11 falls in the middle of a two-byte unit and moves down to 10; length 5 is cut to
        // two whole units, 4 bytes.
        QTest::newRow("UTF-16 keeps whole characters") << int(vbmodeUnicode) << 100 << 11LL << 5LL << true << 10LL
                                                       << 4LL;
        // 101 bytes hold 50 whole units, so the selection ends after byte 99.
        QTest::newRow("UTF-16 never takes the odd last byte") << int(vbmodeUnicode) << 101 << 0LL << 101LL << true
                                                              << 0LL << 100LL;
    }
    void set()
    {
        QFETCH(int, mode);
        QFETCH(int, size);
        QFETCH(qint64, start);
        QFETCH(qint64, length);
        QFETCH(bool, ok);
        QFETCH(qint64, selStart);
        QFETCH(qint64, selLength);
        TMemorySource m(QByteArray(size, 'x'), THexViewerMode(mode));
        TViewerSelection sel;
        // Starts as true so that a refused call, or one that alters nothing, must actively set it
        // to false.
        bool changed = true;
        QCOMPARE(sel.Set(m.Source, start, length, changed), ok);
        // A fresh selection is 0+0, so the "nothing" row is accepted and still reports no change.
        QCOMPARE(changed, ok && (start != 0 || length != 0));
        QCOMPARE(sel.Start(), selStart);
        QCOMPARE(sel.Length(), selLength);
        // The same request again changes nothing.
        if (ok) {
            // Passes the stored values, not the row's request: after 90+50 was cut, this asks for
            // 90+10. Adjusted values must therefore come through a second call unaltered.
            QVERIFY(sel.Set(m.Source, selStart, selLength, changed));
            QVERIFY(!changed);
        }
    }

    void around_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("mode");
        QTest::addColumn<qint64>("pos");
        QTest::addColumn<bool>("wordOnly");
        QTest::addColumn<qint64>("start");
        QTest::addColumn<qint64>("length");
        // The first line covers positions 0 to 18, its LF is at 19, and the second line covers 20
        // to 28.
        const QByteArray text("one two_three, four\nnext line");
        QTest::newRow("word with an underscore") << text << int(vbmodeText) << 6LL << true << 4LL << 9LL;
        // The search goes left and right from position 3 without looking at the character there,
        // so it joins "one" (0 to 2) and "two_three" (4 to 12) into 13 bytes.
        QTest::newRow("on a space: both words, the space not tested") << text << int(vbmodeText) << 3LL << true << 0LL
                                                                        << 13LL;
        QTest::newRow("word at the end of a line") << text << int(vbmodeText) << 17LL << true << 15LL << 4LL;
        // The length 19 stops before the LF; the line break is not part of the selection.
        QTest::newRow("the whole line") << text << int(vbmodeText) << 6LL << false << 0LL << 19LL;
        QTest::newRow("the last line") << text << int(vbmodeText) << 22LL << false << 20LL << 9LL;
        // Lengths count bytes, not characters: the accented letter takes positions 5 and 6, which
        // makes five letters six bytes long.
        QTest::newRow("non-ASCII is a word character") << QByteArray("a caf\xC3\xA9s b") << int(vbmodeText) << 3LL
                                                       << true << 2LL << 6LL;
        // Position 7 is the second byte of "c" and is taken as 6. The word then covers two units,
        // 4 bytes.
        QTest::newRow("UTF-16 word") << Utf16Le("ab cd ef") << int(vbmodeUnicode) << 7LL << true << 6LL << 4LL;
    }
    void around()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, mode);
        QFETCH(qint64, pos);
        QFETCH(bool, wordOnly);
        QFETCH(qint64, start);
        QFETCH(qint64, length);
        TMemorySource m(bytes, THexViewerMode(mode));
        qint64 s = -1, n = -1;
        QVERIFY(TViewerSelection::Around(m.Source, pos, wordOnly, s, n));
        QCOMPARE(s, start);
        QCOMPARE(n, length);
    }

    void aroundOutsideTheSource()
    {
        TMemorySource m("word");
        qint64 s = -1, n = -1;
        // The four bytes have positions 0 to 3, so 4 is the first one outside.
        QVERIFY(!TViewerSelection::Around(m.Source, 4, true, s, n));
        QVERIFY(!TViewerSelection::Around(m.Source, -1, false, s, n));
        // A refused call leaves the start as the caller set it.
        QCOMPARE(s, -1);
    }

    void clicks_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("charSize");
        QTest::addColumn<QString>("asked");
        QTest::newRow("a press clears") << "p10@0" << 1 << "none";
        // The word is looked up at the press position less one character: 10 - 1 = 9.
        QTest::newRow("a double click takes the word before the press") << "p10@0 d" << 1 << "none word:9";
        QTest::newRow("a double click at the first position takes nothing") << "p0@0 d" << 1 << "none word:-";
        // The press after the double click only arms the line. The next one in time selects it, at
        // the same position 9 the word was taken from.
        QTest::newRow("a quick series ends in the line") << "p10@0 d p10@100 p10@200" << 1
                                                         << "none word:9 arm line:9";
        // The last press comes 600 ms after the arming one, beyond the 500 allowed, so it counts
        // as a plain first press.
        QTest::newRow("a late press after arming clears") << "p10@0 d p10@100 p10@700" << 1 << "none word:9 arm none";
        QTest::newRow("after the line the next press starts over") << "p10@0 d p10@100 p10@200 p10@300" << 1
                                                                   << "none word:9 arm line:9 none";
        // With no earlier press the range runs from 0 and takes in position 25 itself, hence 26.
        // From a real anchor the length is the plain distance, as in the next row.
        QTest::newRow("shift before any press extends from the start") << "s25" << 1 << "extend:0+26";
        // The anchor stays at 10 through both shift presses: 25 - 10 = 15, then 10 - 4 = 6 with
        // the start moved to the lower end.
        QTest::newRow("shift extends from the last press either way") << "p10@0 r s25 s4" << 1
                                                                      << "none extend:10+15 extend:4+6";
        QTest::newRow("UTF-16 steps back a whole character") << "p10@0 d" << 2 << "none word:8";
    }
    void clicks()
    {
        QFETCH(QString, script);
        QFETCH(int, charSize);
        QFETCH(QString, asked);
        TViewerSelection sel;
        QCOMPARE(RunClicks(sel, script, charSize), asked);
    }

    void lineSelectedByLastPress()
    {
        TViewerSelection sel;
        RunClicks(sel, "p10@0 d p10@100 p10@200", 1);
        QVERIFY(sel.LineSelectedByLastPress());
        // Continues with the same selection: the line was taken at 200, so this press begins a new
        // series and the flag must drop although it came in time.
        RunClicks(sel, "p10@300", 1);
        QVERIFY(!sel.LineSelectedByLastPress());
    }

    void drag_data()
    {
        QTest::addColumn<qint64>("press");
        QTest::addColumn<qint64>("pointer");
        QTest::addColumn<bool>("released");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<qint64>("start");
        QTest::addColumn<qint64>("length");
        QTest::newRow("forward") << 10LL << 25LL << false << true << 10LL << 15LL;
        // The start is the lower of the two positions, so a drag to the left still gives a
        // positive length.
        QTest::newRow("backward") << 25LL << 10LL << false << true << 10LL << 15LL;
        // An empty range is a valid answer here, which lets a drag shrink back to nothing. It
        // differs from the refusals below, where no range is given.
        QTest::newRow("on the press point") << 10LL << 10LL << false << true << 10LL << 0LL;
        QTest::newRow("over no line") << 10LL << -1LL << false << false << 0LL << 0LL;
        QTest::newRow("after the release") << 10LL << 25LL << true << false << 0LL << 0LL;
    }
    void drag()
    {
        QFETCH(qint64, press);
        QFETCH(qint64, pointer);
        QFETCH(bool, released);
        QFETCH(bool, ok);
        QFETCH(qint64, start);
        QFETCH(qint64, length);
        TViewerSelection sel;
        sel.Press(press, false, 0, 500, 1);
        QVERIFY(sel.Dragging());
        if (released)
            sel.Release();
        // Preset to the values that the refused rows expect.
        qint64 s = 0, n = 0;
        QCOMPARE(sel.DragTo(pointer, s, n), ok);
        QCOMPARE(s, start);
        QCOMPARE(n, length);
    }

    void zone_data()
    {
        QTest::addColumn<bool>("dragging");
        QTest::addColumn<int>("y");
        QTest::addColumn<int>("zone");
        QTest::addColumn<bool>("up");
        using Z = TViewerSelection::TDragZone;
        // The pointer is above the view, yet without a press this is no drag and asks for no
        // scrolling.
        QTest::newRow("not dragging") << false << -5 << int(Z::NotDragging) << false;
        QTest::newRow("above") << true << -1 << int(Z::Above) << true;
        QTest::newRow("top edge") << true << 0 << int(Z::Inside) << false;
        // Both edges belong to the inside: with a height of 100, y from 0 to 100 does not scroll.
        QTest::newRow("bottom edge") << true << 100 << int(Z::Inside) << false;
        QTest::newRow("below") << true << 101 << int(Z::Below) << false;
    }
    void zone()
    {
        QFETCH(bool, dragging);
        QFETCH(int, y);
        QFETCH(int, zone);
        QFETCH(bool, up);
        TViewerSelection sel;
        if (dragging)
            sel.Press(5, false, 0, 500, 1);
        // Zone comes first because ScrollUp takes no position; it answers for the y that Zone was
        // last given.
        QCOMPARE(int(sel.Zone(y, 100)), zone);
        QCOMPARE(sel.ScrollUp(), up);
    }
};

NORVANE_TEST_MAIN(TestViewerSelection)
#include "tst_viewerselection.moc"
