// Find and go to in the viewer, driven by real key events.
#include "hexviewer/hexviewer.h"
#include "hexviewer/viewerfindbar.h"
#include "common/testhelpers.h"
#include "fakes/fakeservices.h"
#include "fakes/testmain.h"

#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <cstdio>

#include <unistd.h>

namespace {

// Typing, also of letters beyond ASCII, as key events that carry their text.
void TypeText(QWidget *w, const QString &text)
{
    for (QChar c : text) {
        if (c.unicode() < 0x80)
            QTest::keyClick(w, char(c.unicode()));
        else
            QTest::sendKeyEvent(QTest::Click, w, Qt::Key(c.toUpper().unicode()), QString(c), Qt::NoModifier);
    }
}

struct TView {
    TFakeServices Fakes;
    THexViewer Viewer;
    TView()
        : Viewer(Fakes.Services())
    {
        Viewer.resize(900, 500);
        Viewer.show();
        QApplication::setActiveWindow(&Viewer);
        if (!QTest::qWaitForWindowActive(&Viewer))
            qWarning("the view did not become active");
        Viewer.setFocus();
    }
    TViewerFindBar *Bar() const { return Viewer.FindBar(); }
    // Drawn line that holds a position, or -1.
    int LineOf(qint64 pos) const
    {
        const TStrPositions &s = Viewer.Strings();
        for (int i = 0; i < s.Count(); ++i)
            if (s.Item(i).Pos <= pos && pos < s.Item(i).Pos + s.Item(i).ByteLength(Viewer.CharSize()))
                return i;
        return -1;
    }
    bool Find(const QString &text)
    {
        QTest::keyClick(&Viewer, Qt::Key_F, Qt::ControlModifier);
        if (QApplication::focusWidget() != Bar()->FindEdit())
            return false;
        TypeText(Bar()->FindEdit(), text);
        QTest::keyClick(Bar()->FindEdit(), Qt::Key_Return);
        return WaitIdle();
    }
    bool WaitIdle()
    {
        QElapsedTimer t;
        t.start();
        while (Bar()->Searching() && t.elapsed() < 60000)
            QTest::qWait(5);
        return !Bar()->Searching();
    }
};

QByteArray Utf16(const QString &s, bool bigEndian)
{
    QByteArray out;
    for (QChar c : s) {
        const char16_t v = c.unicode();
        out.append(char(bigEndian ? v >> 8 : v & 0xFF));
        out.append(char(bigEndian ? v & 0xFF : v >> 8));
    }
    return out;
}

// Lines of text, more than one search block of them, so that a match near
// the end is found only after reading several blocks.
QByteArray TextLines(qint64 lines, bool utf16 = false, bool bigEndian = false)
{
    QByteArray line = "line of plain text in the file, nothing to see\n";
    if (utf16)
        line = Utf16(QString::fromLatin1(line), bigEndian);
    QByteArray out;
    out.reserve(line.size() * lines);
    for (qint64 i = 0; i < lines; ++i)
        out += line;
    return out;
}

QString AccessibleName(QObject *o)
{
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(o);
    return a ? a->text(QAccessible::Name) : QString();
}

} // namespace

class TestViewerFindBar : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir FDir;

private Q_SLOTS:
    // Ctrl+F, the text typed, Enter: the match, in every mode and encoding,
    // is selected and shown with five lines above it.
    void findInEachMode_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("encoding");
        QTest::addColumn<QByteArray>("systemCodePage");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<qint64>("pos");
        QTest::addColumn<qint64>("length");
        const QByteArray body = TextLines(60000); // about 2.8 MB
        const qint64 at = body.size() - 1000;
        auto with = [&](const QByteArray &base, qint64 p, const QByteArray &needle) {
            QByteArray d = base;
            d.replace(p, needle.size(), needle);
            return d;
        };
        QTest::newRow("hex mode, UTF-8") << int(vbmodeHex) << int(vencANSI) << QByteArray("utf8")
                                         << with(body, at + 1, "Gr\xC3\x9C\xC3\x9F") << QString::fromUtf8("grüß")
                                         << at + 1 << 6LL;
        QTest::newRow("binary mode") << int(vbmodeBinary) << int(vencANSI) << QByteArray("utf8")
                                     << with(body, at, "NEEDLE") << QStringLiteral("needle") << at << 6LL;
        QTest::newRow("text mode, UTF-8 lines") << int(vbmodeText) << int(vencANSI) << QByteArray("utf8")
                                                << with(body, at, "N\xC3\x89" "EDLE") << QString::fromUtf8("néedle")
                                                << at << 7LL;
        QTest::newRow("text mode, ANSI code page") << int(vbmodeText) << int(vencANSI) << QByteArray("CP1252")
                                                   << with(body, at, "\xC4pfel") << QString::fromUtf8("äPFEL") << at
                                                   << 5LL;
        QTest::newRow("text mode, OEM") << int(vbmodeText) << int(vencOEM) << QByteArray("utf8")
                                        << with(body, at, "\x8E" "pfel") << QString::fromUtf8("äpfel") << at << 5LL;
        const QByteArray le = TextLines(30000, true, false);
        const qint64 leAt = le.size() - 2000;
        QTest::newRow("Unicode mode, little-endian")
            << int(vbmodeUnicode) << int(vencANSI) << QByteArray("utf8")
            << with(le, leAt, Utf16(QStringLiteral("NEEDLE"), false)) << QStringLiteral("needle") << leAt << 12LL;
        QByteArray be = QByteArray("\xFE\xFF") + TextLines(30000, true, true);
        QTest::newRow("Unicode mode, big-endian")
            << int(vbmodeUnicode) << int(vencANSI) << QByteArray("utf8")
            << with(be, leAt, Utf16(QString::fromUtf8("Ñeedle"), true)) << QString::fromUtf8("ñEEDLE") << leAt
            << 12LL;
    }
    void findInEachMode()
    {
        QFETCH(int, mode);
        QFETCH(int, encoding);
        QFETCH(QByteArray, systemCodePage);
        QFETCH(QByteArray, data);
        QFETCH(QString, typed);
        QFETCH(qint64, pos);
        QFETCH(qint64, length);
        TView v;
        v.Fakes.Encoding.Encoding = systemCodePage;
        v.Viewer.SetEncoding(THexViewerEncoding(encoding));
        QVERIFY(v.Viewer.Open(MakeFile(FDir, QStringLiteral("modes.bin"), data))); QVERIFY(WaitUntilLoaded(v.Viewer));
        v.Viewer.SetMode(THexViewerMode(mode));
        QVERIFY(v.Find(typed));
        QCOMPARE(v.Bar()->StatusLabel()->text(), QStringLiteral("Found at 0x%1 (%2)").arg(QString::number(pos, 16).toUpper()).arg(pos));
        QCOMPARE(v.Viewer.SelStart(), pos);
        QCOMPARE(v.Viewer.SelLength(), length);
        QVERIFY(WaitUntilLoaded(v.Viewer)); // the rows around the match
        QCOMPARE(v.LineOf(pos), v.Viewer.TextSearchIndentVert());
        // The focus stays in the field: Enter again finds nothing more, and says so.
        QTest::keyClick(v.Bar()->FindEdit(), Qt::Key_Return);
        QVERIFY(v.WaitIdle());
        QCOMPARE(v.Viewer.SelStart(), pos);
        QVERIFY(v.Bar()->StatusLabel()->text().contains(QStringLiteral("continued from the start")));
    }

    // F3 and Shift+F3 from the view, around the file's both ends.
    void nextPreviousAndWrap()
    {
        TView v;
        QByteArray data = TextLines(40000);
        const QList<qint64> at{0, 700000, data.size() - 3};
        for (qint64 p : at)
            data.replace(p, 3, "XyZ");
        QVERIFY(v.Viewer.Open(MakeFile(FDir, QStringLiteral("three.bin"), data))); QVERIFY(WaitUntilLoaded(v.Viewer));
        v.Viewer.SetMode(vbmodeHex);
        QVERIFY(v.Find(QStringLiteral("xyz")));
        QCOMPARE(v.Viewer.SelStart(), at[0]);
        v.Viewer.setFocus();
        for (qint64 expected : {at[1], at[2], at[0]}) {
            QTest::keyClick(&v.Viewer, Qt::Key_F3);
            QVERIFY(v.WaitIdle());
            QCOMPARE(v.Viewer.SelStart(), expected);
        }
        QVERIFY(v.Bar()->StatusLabel()->text().contains(QStringLiteral("continued from the start")));
        QTest::keyClick(&v.Viewer, Qt::Key_F3, Qt::ShiftModifier);
        QVERIFY(v.WaitIdle());
        QCOMPARE(v.Viewer.SelStart(), at[2]);
        QVERIFY(v.Bar()->StatusLabel()->text().contains(QStringLiteral("continued from the end")));
        QTest::keyClick(&v.Viewer, Qt::Key_F3, Qt::ShiftModifier);
        QVERIFY(v.WaitIdle());
        QCOMPARE(v.Viewer.SelStart(), at[1]);
        // Match case: the lower-case text is nowhere.
        QTest::keyClick(v.Bar()->MatchCaseBox(), Qt::Key_Space);
        QVERIFY(v.Bar()->MatchCaseBox()->isChecked());
        QTest::keyClick(&v.Viewer, Qt::Key_F3);
        QVERIFY(v.WaitIdle());
        QCOMPARE(v.Bar()->StatusLabel()->text(), QStringLiteral("Not found"));
        QCOMPARE(v.Viewer.SelStart(), at[1]);
    }

    // Hex bytes at the first and the last byte, bytes that are not there,
    // and typing that is no hex.
    void hexBytes()
    {
        TView v;
        QByteArray data = TextLines(30000);
        data.replace(0, 4, QByteArray("\x4D\x5A\x90\x00", 4));
        data.replace(data.size() - 4, 4, "\xDE\xAD\xBE\xEF");
        QVERIFY(v.Viewer.Open(MakeFile(FDir, QStringLiteral("hex.bin"), data))); QVERIFY(WaitUntilLoaded(v.Viewer));
        v.Viewer.SetMode(vbmodeHex);
        QTest::keyClick(&v.Viewer, Qt::Key_F, Qt::ControlModifier);
        QTest::keyClick(v.Bar()->KindBox(), Qt::Key_Down);
        QCOMPARE(v.Bar()->KindBox()->currentText(), QStringLiteral("Hex bytes"));
        QVERIFY(!v.Bar()->MatchCaseBox()->isEnabled());
        QVERIFY(v.Find(QStringLiteral("dead beef")));
        QCOMPARE(v.Viewer.SelStart(), data.size() - 4);
        QCOMPARE(v.Viewer.SelLength(), 4);
        QVERIFY(WaitUntilLoaded(v.Viewer)); // the rows scrolled to are read on workers
        QVERIFY(v.LineOf(data.size() - 1) >= 0);
        QVERIFY(v.Find(QStringLiteral("4D5A9000")));
        QCOMPARE(v.Viewer.SelStart(), 0);
        QCOMPARE(v.Viewer.SelLength(), 4);
        QVERIFY(v.Find(QStringLiteral("01 02 03 04")));
        QCOMPARE(v.Bar()->StatusLabel()->text(), QStringLiteral("Not found"));
        QCOMPARE(v.Viewer.SelStart(), 0);
        QVERIFY(v.Find(QStringLiteral("4D5")));
        QVERIFY(v.Bar()->StatusLabel()->text().contains(QStringLiteral("odd number")));
    }

    // Escape stops a running search at once and closes the bar, giving the
    // focus back to the view; the bar says so when it comes back.
    void escapeStopsAndCloses()
    {
        TView v;
        QVERIFY(v.Viewer.Open(MakeSparseFile(FDir, QStringLiteral("sparse.bin"), 64LL << 30))); QVERIFY(WaitUntilLoaded(v.Viewer));
        v.Viewer.SetMode(vbmodeHex);
        QTest::keyClick(&v.Viewer, Qt::Key_F, Qt::ControlModifier);
        QTest::keyClicks(v.Bar()->FindEdit(), QStringLiteral("absent"));
        QTest::keyClick(v.Bar()->FindEdit(), Qt::Key_Return);
        QVERIFY(v.Bar()->Searching());
        QTRY_VERIFY(v.Bar()->StatusLabel()->text().startsWith(QStringLiteral("Searching... ")));
        // A new search replaces the running one.
        QTest::keyClick(v.Bar()->FindEdit(), Qt::Key_Return);
        QVERIFY(v.Bar()->Searching());
        QTest::keyClick(v.Bar()->FindEdit(), Qt::Key_Escape);
        QVERIFY(!v.Bar()->Searching());
        QVERIFY(!v.Bar()->isVisible());
        QCOMPARE(QApplication::focusWidget(), &v.Viewer);
        QCOMPARE(v.Viewer.viewport()->geometry().bottom(), v.Viewer.height() - 1 -
                     (v.Viewer.horizontalScrollBar()->isVisible() ? v.Viewer.horizontalScrollBar()->height() : 0));
        QTest::qWait(300); // a stopped search says nothing more
        QCOMPARE(v.Viewer.SelLength(), 0);
        QTest::keyClick(&v.Viewer, Qt::Key_F, Qt::ControlModifier);
        QCOMPARE(v.Bar()->StatusLabel()->text(), QStringLiteral("Search stopped"));
        QVERIFY(!v.Bar()->Searching());
        // Nothing in front any more: Escape is not the view's.
        QTest::keyClick(v.Bar()->FindEdit(), Qt::Key_Escape);
        QVERIFY(!v.Bar()->isVisible());
        QVERIFY(!v.Viewer.KeyDown(Qt::Key_Escape, Qt::NoModifier));
    }

    // In a narrow view, while a search reports its progress, the fields keep
    // room for about 12 characters; the readouts give way, cut short with an
    // ellipsis and whole in their tool tips.
    void fieldsKeepTheirRoomWhileSearching()
    {
        TView v;
        v.Viewer.resize(520, 300);
        QVERIFY(v.Viewer.Open(MakeSparseFile(FDir, QStringLiteral("narrow.bin"), 64LL << 30)));
        QVERIFY(WaitUntilLoaded(v.Viewer));
        QTest::keyClick(&v.Viewer, Qt::Key_F, Qt::ControlModifier);
        QTest::keyClicks(v.Bar()->FindEdit(), QStringLiteral("absent"));
        QTest::keyClick(v.Bar()->FindEdit(), Qt::Key_Return);
        QTRY_VERIFY(v.Bar()->StatusLabel()->text().startsWith(QStringLiteral("Searching... ")));
        QTest::qWait(50); // laid out anew for the status
        const int room = v.Bar()->FindEdit()->fontMetrics().averageCharWidth() * 12;
        QVERIFY2(v.Bar()->FindEdit()->width() >= room, qPrintable(QString::number(v.Bar()->FindEdit()->width())));
        QVERIFY2(v.Bar()->GoToEdit()->width() >= room, qPrintable(QString::number(v.Bar()->GoToEdit()->width())));
        QLabel *readout = v.Bar()->ReadoutLabel();
        QVERIFY(readout->fontMetrics().horizontalAdvance(readout->text()) > readout->width());
        (void)v.Bar()->grab();
        QCOMPARE(readout->toolTip(), readout->text());
        // Nothing is pushed out of the bar.
        for (QWidget *w : v.Bar()->findChildren<QWidget *>())
            if (w->isVisible() && w->parentWidget() == v.Bar())
                QVERIFY2(v.Bar()->rect().contains(w->geometry()), qPrintable(w->objectName() + w->accessibleName()));
        QTest::keyClick(v.Bar()->FindEdit(), Qt::Key_Escape);
    }

    // Showing another file stops the search over the old one.
    void otherFileStopsSearch()
    {
        TView v;
        QVERIFY(v.Viewer.Open(MakeSparseFile(FDir, QStringLiteral("sparse2.bin"), 64LL << 30))); QVERIFY(WaitUntilLoaded(v.Viewer));
        QTest::keyClick(&v.Viewer, Qt::Key_F, Qt::ControlModifier);
        QTest::keyClicks(v.Bar()->FindEdit(), QStringLiteral("absent"));
        QTest::keyClick(v.Bar()->FindEdit(), Qt::Key_Return);
        QVERIFY(v.Bar()->Searching());
        QVERIFY(v.Viewer.Open(MakeFile(FDir, QStringLiteral("other.bin"), "absent absent"))); QVERIFY(WaitUntilLoaded(v.Viewer));
        QVERIFY(!v.Bar()->Searching());
        QTest::qWait(200);
        QCOMPARE(v.Viewer.SelLength(), 0);
    }

    void goTo_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<qint64>("pos"); // -1: refused
        QTest::addColumn<qint64>("length");
        const qint64 size = 1000000;
        QTest::newRow("0x") << int(vbmodeHex) << "0x1F40" << 8000LL << 1LL;
        QTest::newRow("h") << int(vbmodeHex) << "1F40h" << 8000LL << 1LL;
        QTest::newRow("dollar") << int(vbmodeHex) << "$1F40" << 8000LL << 1LL;
        QTest::newRow("decimal") << int(vbmodeBinary) << "8000" << 8000LL << 1LL;
        QTest::newRow("half") << int(vbmodeText) << "50%" << size / 2 << 1LL;
        QTest::newRow("past the end") << int(vbmodeHex) << "0xFFFFFFFFFF" << size - 1 << 1LL;
        QTest::newRow("Unicode, odd offset") << int(vbmodeUnicode) << "0x1F41" << 8000LL << 2LL;
        QTest::newRow("Unicode, the end") << int(vbmodeUnicode) << "100%" << size - 2 << 2LL;
        QTest::newRow("not an offset") << int(vbmodeHex) << "1F40" << -1LL << 0LL;
    }
    void goTo()
    {
        QFETCH(int, mode);
        QFETCH(QString, typed);
        QFETCH(qint64, pos);
        QFETCH(qint64, length);
        TView v;
        QVERIFY(v.Viewer.Open(MakeFile(FDir, QStringLiteral("goto.bin"), TextLines(1000000 / 47 + 1).left(1000000)))); QVERIFY(WaitUntilLoaded(v.Viewer));
        v.Viewer.SetMode(THexViewerMode(mode));
        QTest::keyClick(&v.Viewer, Qt::Key_G, Qt::ControlModifier);
        QCOMPARE(QApplication::focusWidget(), v.Bar()->GoToEdit());
        QTest::keyClicks(v.Bar()->GoToEdit(), typed);
        QTest::keyClick(v.Bar()->GoToEdit(), Qt::Key_Return);
        if (pos < 0) {
            QVERIFY(v.Bar()->StatusLabel()->text().contains(QStringLiteral("0x1F40")));
            QCOMPARE(v.Viewer.SelLength(), 0);
            return;
        }
        QCOMPARE(v.Viewer.SelStart(), pos);
        QCOMPARE(v.Viewer.SelLength(), length);
        QVERIFY(WaitUntilLoaded(v.Viewer)); // the rows at the offset
        QVERIFY(v.LineOf(pos) >= 0);
        if (pos < 990000) {
            // Read as UTF-16 the text has no line breaks: its lines are cut
            // at the maximum length, and a position on a cut is the first
            // character of its line, so one more line may stay above it.
            const int indent = v.Viewer.TextSearchIndentVert();
            if (mode == int(vbmodeUnicode))
                QVERIFY2(v.LineOf(pos) == indent || v.LineOf(pos) == indent + 1, qPrintable(QString::number(v.LineOf(pos))));
            else
                QCOMPARE(v.LineOf(pos), indent);
        }
        // The readout, as shown and as a screen reader reads it.
        const QString expected = QStringLiteral("Selection at 0x%1 (%2), length 0x%3 (%3); file size 0xF4240 (1000000) bytes")
                                     .arg(QString::number(pos, 16).toUpper())
                                     .arg(pos)
                                     .arg(length);
        QCOMPARE(v.Bar()->ReadoutLabel()->text(), expected);
        QCOMPARE(AccessibleName(v.Bar()->ReadoutLabel()), expected);
        QCOMPARE(v.Viewer.accessibleDescription(), expected);
    }

    // The pop-up menu offers both, they open the bar, and every control of
    // the bar is named and reached by Tab.
    void menuAndKeyboard()
    {
        TView v;
        const QList<QAction *> actions = v.Viewer.Menu()->actions();
        QVERIFY(actions.contains(v.Viewer.MenuItemFind()));
        QVERIFY(actions.contains(v.Viewer.MenuItemGoTo()));
        QCOMPARE(v.Viewer.MenuItemFind()->text(), QStringLiteral("Find..."));
        QCOMPARE(v.Viewer.MenuItemGoTo()->text(), QStringLiteral("Go to offset..."));
        QVERIFY(!v.Viewer.MenuItemFind()->isEnabled());
        QVERIFY(v.Viewer.Open(MakeFile(FDir, QStringLiteral("menu.bin"), TextLines(100)))); QVERIFY(WaitUntilLoaded(v.Viewer));
        QVERIFY(v.Viewer.MenuItemFind()->isEnabled());
        QVERIFY(v.Viewer.MenuItemGoTo()->isEnabled());
        v.Viewer.MenuItemGoTo()->trigger();
        QVERIFY(v.Bar()->isVisible());
        QCOMPARE(QApplication::focusWidget(), v.Bar()->GoToEdit());
        v.Viewer.MenuItemFind()->trigger();
        QCOMPARE(QApplication::focusWidget(), v.Bar()->FindEdit());
        // The view gave the bar its room: nothing of the text is under it.
        QVERIFY(v.Viewer.viewport()->geometry().bottom() < v.Bar()->geometry().top());

        QSet<QString> names;
        for (int i = 0; i < 8; ++i) {
            QWidget *w = QApplication::focusWidget();
            QVERIFY(w && v.Bar()->isAncestorOf(w));
            const QString name = AccessibleName(w);
            QVERIFY2(!name.isEmpty(), qPrintable(w->metaObject()->className()));
            names.insert(name);
            // A combo box is named by its label, as screen readers on Linux expect.
            if (auto *combo = qobject_cast<QComboBox *>(w)) {
                const auto labels = QAccessible::queryAccessibleInterface(combo)->relations(QAccessible::Label);
                QVERIFY(!labels.isEmpty());
                names.insert(labels.first().first->text(QAccessible::Name));
            }
            QTest::keyClick(w, Qt::Key_Tab);
        }
        for (const char *n : {"Find", "Search for:", "Match case", "Previous", "Next", "Go to offset", "Go",
                              "Close find bar"})
            QVERIFY2(names.contains(QString::fromLatin1(n)), n);
        v.Bar()->FindEdit()->setFocus();
        QTest::keyClick(v.Bar()->FindEdit(), Qt::Key_Escape);
        QVERIFY(!v.Bar()->isVisible());
    }

    void searchOpensAFileLetGo_data()
    {
        QTest::addColumn<bool>("replaced");
        QTest::newRow("kept") << false;
        QTest::newRow("replaced under its name") << true;
    }

    // A file on view that was let go while unread is opened again for the
    // search, on the search's thread; one replaced meanwhile is shown anew
    // instead of being searched as if it were the first.
    void searchOpensAFileLetGo()
    {
        QFETCH(bool, replaced);
        QTemporaryDir dir;
        const QString path = MakeFile(dir, "s.txt", QByteArray(1000, 'x') + "needle" + QByteArray(1000, 'x'));
        TView v;
        v.Viewer.SetIdleCloseDelay(100);
        QVERIFY(v.Viewer.Open(path, true));
        QVERIFY(WaitUntilLoaded(v.Viewer));
        QTRY_COMPARE(OpenFilesUnder(dir.path()), QStringList());
        const QByteArray other = "a new text without it";
        if (replaced) {
            MakeFile(dir, "s.txt.new", other);
            QCOMPARE(std::rename(QFile::encodeName(path + ".new").constData(), QFile::encodeName(path).constData()), 0);
        }
        QVERIFY(v.Find(QStringLiteral("needle")));
        if (replaced) {
            QCOMPARE(v.Bar()->StatusLabel()->text(), QStringLiteral("The file changed on disk; search again"));
            QVERIFY(WaitUntilLoaded(v.Viewer));
            QCOMPARE(v.Viewer.FileSize(), other.size());
            QCOMPARE(v.Viewer.VisibleLines().value(0), QString(other));
        } else {
            QCOMPARE(v.Bar()->StatusLabel()->text(), QStringLiteral("Found at 0x3E8 (1000)"));
            QCOMPARE(v.Viewer.SelStart(), qint64(1000));
        }
        QVERIFY(v.Fakes.Dialogs.Boxes.isEmpty());
        // The search's own descriptor went with it, the view's is let go.
        QTRY_COMPARE(OpenFilesUnder(dir.path()), QStringList());
    }
};

NORVANE_TEST_MAIN(TestViewerFindBar)
#include "tst_viewerfindbar.moc"
