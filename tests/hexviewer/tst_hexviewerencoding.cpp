// The 8-bit encoding of the viewer's text, chosen from its pop-up menu: ANSI
// and OEM as before, or a single-byte code page for the text modes.
#include "common/testhelpers.h"
#include "fakes/fakeservices.h"
#include "fakes/testmain.h"
#include "hexviewer/hexviewer.h"

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTimer>

namespace
{

// Every character here has a single byte in windows-1251, so character counts and byte counts
// agree, which the 16-character hex row below depends on. The source bytes are UTF-8, hence
// fromUtf8() wherever it is used.
const char *const cRussian = "Привет, мир! Съешь же ещё этих мягких булок.";

// Fakes must stay declared before Viewer: Viewer is built from Fakes.Services(), and members are
// destroyed in reverse order, so the fakes outlive it. Setup failures end the run through
// qFatal(), since a constructor has no result to report.
struct TView {
    TFakeServices Fakes;
    THexViewer Viewer;
    QTemporaryDir Dir;
    TView() : Viewer(Fakes.Services())
    {
        Viewer.resize(900, 400);
        Viewer.show();
        const QString path = Dir.filePath("cp1251.txt");
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(path));
        // Keep this in one statement: encode() gives a lazy result that refers to the temporary
        // encoder and becomes bytes only when write() takes it.
        f.write(QStringEncoder("windows-1251").encode(QString::fromUtf8(cRussian) + "\n2nd line\n"));
        f.close();
        if (!Viewer.Open(path, true) || !WaitUntilLoaded(Viewer))
            qFatal("cannot open %s", qPrintable(path));
    }
    QAction *Entry(const QString &label) const
    {
        for (QAction *a : Viewer.EncodingMenu()->actions())
            if (a->text() == label)
                return a;
        return nullptr;
    }
    // Opens the pop-up menu with the menu key, walks into the encoding
    // list and activates the entry, as a keyboard user would.
    void Choose(const QString &label)
    {
        QAction *entry = Entry(label);
        QVERIFY2(entry, qPrintable(label));
        QMenu *menu = Viewer.Menu();
        QMenu *sub = Viewer.EncodingMenu();
        // Queued before the event is sent, so the steps run even if showing the menu blocks in an
        // event loop of its own. The inner timer leaves the submenu one more turn of the loop to
        // open after Right.
        QTimer::singleShot(0, menu, [menu, sub, entry] {
            menu->setActiveAction(sub->menuAction());
            QTest::keyClick(menu, Qt::Key_Right);
            QTimer::singleShot(0, sub, [sub, entry] {
                sub->setActiveAction(entry);
                QTest::keyClick(sub, Qt::Key_Return);
            });
        });
        QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(20, 20), Viewer.mapToGlobal(QPoint(20, 20)));
        QApplication::sendEvent(&Viewer, &event);
        QTRY_VERIFY(!menu->isVisible() && !sub->isVisible());
        // Closed menus alone would also fit a cancelled choice; the check mark shows that the
        // entry was really taken.
        QTRY_VERIFY(entry->isChecked());
    }
    // The text column of the first row of hex mode, or the first line of the
    // other modes, as the screen reader reads it.
    QString FirstText() const
    {
        const QStringList lines = Viewer.VisibleLines();
        return lines.isEmpty() ? QString() : lines.first();
    }
};

} // namespace

class TestHexViewerEncoding : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void codePageReadsTheTextModes_data();
    void codePageReadsTheTextModes();
    void ansiAndOemStayTwoEntries();
    void unicodeModeHasNoEightBitChoice();
};

void TestHexViewerEncoding::codePageReadsTheTextModes_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("expected");
    const QString russian = QString::fromUtf8(cRussian);
    QTest::newRow("text") << int(vbmodeText) << russian;
    // Binary mode does not break the line at the newline: that byte is drawn as a dot and the
    // second line follows it.
    QTest::newRow("binary") << int(vbmodeBinary) << russian + ".2nd line.";
    // A hex row holds 16 bytes, here the 16 characters "Привет, мир! Съе".
    QTest::newRow("hex") << int(vbmodeHex) << russian.left(16);
}

void TestHexViewerEncoding::codePageReadsTheTextModes()
{
    QFETCH(int, mode);
    QFETCH(QString, expected);
    TView v;
    v.Viewer.SetMode(THexViewerMode(mode));
    // Proves that the default encoding does not already read Cyrillic, so that the later match
    // comes from the menu choice.
    QVERIFY(!v.FirstText().contains(u'П'));
    v.Choose("Cyrillic (windows-1251)");
    QCOMPARE(v.Viewer.TextCodePage(), QByteArray("windows-1251"));
    const QString cyrillic = v.FirstText();
    QVERIFY2(cyrillic.startsWith(expected), qPrintable(cyrillic));
    // Another code page reads the same bytes differently, one character a byte.
    v.Choose("Russian (KOI8-R)");
    // The first byte, 0xCF, is "П" in windows-1251 but "о" in KOI8-R, so the start must differ
    // while the length stays the same.
    QVERIFY(!v.FirstText().startsWith(expected.left(6)));
    QCOMPARE(v.FirstText().size(), cyrillic.size());
}

void TestHexViewerEncoding::ansiAndOemStayTwoEntries()
{
    TView v;
    v.Viewer.SetMode(vbmodeText);
    QVERIFY(v.Entry("ANSI")->isChecked());
    const QString ansi = v.FirstText();
    v.Choose("Cyrillic (windows-1251)");
    QVERIFY(v.FirstText() != ansi);
    v.Choose("OEM");
    QCOMPARE(v.Viewer.TextEncoding(), vencOEM);
    QVERIFY(v.Viewer.TextCodePage().isEmpty());
    // OEM and ANSI are expected to draw this line alike, so only TextEncoding() tells them apart;
    // the equal text shows that the Cyrillic code page is gone.
    QCOMPARE(v.FirstText(), ansi);
    v.Choose("ANSI");
    QCOMPARE(v.Viewer.TextEncoding(), vencANSI);
    QCOMPARE(v.FirstText(), ansi);
    QVERIFY(!v.Viewer.SetTextCodePage("Shift_JIS")); // no single-byte code page
    // A refused name must not remain behind as the current code page.
    QVERIFY(v.Viewer.TextCodePage().isEmpty());
}

void TestHexViewerEncoding::unicodeModeHasNoEightBitChoice()
{
    TView v;
    v.Viewer.SetMode(vbmodeUnicode);
    QMenu *menu = v.Viewer.Menu();
    QTimer::singleShot(0, menu, [menu] {
        QTRY_VERIFY(menu->isVisible());
        menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(20, 20), v.Viewer.mapToGlobal(QPoint(20, 20)));
    QApplication::sendEvent(&v.Viewer, &event);
    QTRY_VERIFY(!menu->isVisible());
    // Asks the submenu's action, not the submenu: a closed submenu is invisible in any case and
    // would prove nothing.
    QVERIFY(!v.Viewer.EncodingMenu()->menuAction()->isVisible());
}

NORVANE_TEST_MAIN(TestHexViewerEncoding)
#include "tst_hexviewerencoding.moc"
