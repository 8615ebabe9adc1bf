// The text preview names the encoding it read a file in, and reads the same
// bytes in another encoding when the user picks one from the status bar.
#include "app/mainunit.h"
#include "app/shownwindow.h"
#include "app/textencodingbutton.h"
#include "app/textmemo.h"
#include "explorer/filelistview.h"
#include "explorer/globalparams.h"
#include "explorer/notifications.h"
#include "hexviewer/hexviewer.h"
#include "common/testhelpers.h"
#include "fakes/fakeservices.h"
#include "app/appexception.h"
// Defined ahead of testmain.h, so that the macro is visible while that header is read.
#define NORVANE_TEST_APPLICATION TApplication
#include "fakes/testmain.h"

#include <QAccessible>
#include <QFile>
#include <QMenu>
#include <QScrollBar>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

namespace
{

const char *const cRussian = "Привет, мир! Это обычный текст на русском языке, записанный в старой кодировке. "
                             "Он должен читаться без искажений, а программа должна назвать кодировку.";
const char *const cJapanese = "こんにちは、世界。これは日本語のテキストです。古い文字コードで保存されたファイルも、"
                              "正しく読めるようにしなければなりません。";
const char *const cChinese = "你好，世界。这是一段用旧的简体中文编码保存的文本。程序应该正确地显示它，并且说明所使用的编码。";

// Turns UTF-8 text into bytes of the named encoding. The result of encode() becomes a QByteArray
// within the return statement, while the temporary encoder it refers to is still alive.
QByteArray EncodeAs(const char *utf8, const char *encoding)
{
    return QStringEncoder(encoding).encode(QString::fromUtf8(utf8));
}

// Many lines, so that the memo can scroll.
QByteArray Lines(const char *utf8, int count)
{
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += QByteArray::number(i) + ' ' + utf8 + '\n';
    return out;
}

struct TFixture {
    QTemporaryDir Dir;
    TFixture()
    {
        QVERIFY(WriteFile(Dir.filePath("cp1251.txt"), EncodeAs(Lines(cRussian, 300).constData(), "windows-1251")));
        QVERIFY(WriteFile(Dir.filePath("koi8r.txt"), EncodeAs(Lines(cRussian, 3).constData(), "KOI8-R")));
        QVERIFY(WriteFile(Dir.filePath("sjis.txt"), EncodeAs(Lines(cJapanese, 3).constData(), "Shift_JIS")));
        QVERIFY(WriteFile(Dir.filePath("gb2312.txt"), EncodeAs(Lines(cChinese, 3).constData(), "GB2312")));
        QVERIFY(WriteFile(Dir.filePath("utf8.txt"), Lines(cRussian, 3)));
        QVERIFY(WriteFile(Dir.filePath("utf8bom.txt"), "\xEF\xBB\xBF" + Lines(cRussian, 3)));
        // WriteBom puts the byte order mark in front, as the literal bytes do for utf8bom.txt
        // above.
        QVERIFY(WriteFile(Dir.filePath("utf16.txt"),
                          QStringEncoder(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom)
                              .encode(QString::fromUtf8(Lines(cJapanese, 3)))));
        // Control bytes instead of text; the tests expect this file in the hex viewer and not in
        // the memo.
        QVERIFY(WriteFile(Dir.filePath("zdata.bin"), QByteArray("\x01\x02\x03", 3)));
    }
};

struct TWindow : TShownMainWindow {
    explicit TWindow(const QString &folder)
    {
        Fake.Encoding.UseDetector = true; // a UTF-8 desktop, with the real detector
        // The 8 equals the number of files TFixture writes.
        Open(folder, 8);
    }
    void Select(const QString &caption)
    {
        W->ExpListView->SetItemIndex(Row(caption));
        // Polls until the global names the new file. The preview may still be catching up then, so
        // callers go on to wait for the memo, the button or the hex viewer themselves.
        QTRY_COMPARE(GlobalParams.gOldFileNameW, "C:\\" + caption);
    }
    // Picks an entry from the button's menu as a user would: the menu opens
    // from a click and the entry is activated with the keyboard.
    void Choose(const QByteArray &name)
    {
        TTextEncodingButton *button = W->EncodingButton;
        // An empty name stands for the automatic entry.
        QAction *action = button->ChoiceAction(name);
        QVERIFY(action);
        QMenu *menu = button->menu();
        // Queued before the click, because a menu opened by a click can keep control in its own
        // event loop until it closes. The lambda then runs inside that loop, waits for the menu to
        // show and presses Return on the entry. Queued after the click, it could come too late to
        // close the menu.
        QTimer::singleShot(0, menu, [menu, action] {
            QTRY_VERIFY(menu->isVisible());
            menu->setActiveAction(action);
            QTest::keyClick(menu, Qt::Key_Return);
        });
        QTest::mouseClick(button, Qt::LeftButton);
        // The menu must be gone before the caller looks at the outcome.
        QTRY_VERIFY(!menu->isVisible());
    }
};

} // namespace

// Each test builds its own TFixture and TWindow, so an encoding chosen in one doesn't affect the
// guess another expects.
class TestTextEncoding : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void legacyFilesReadWithTheirEncodingNamed_data();
    void legacyFilesReadWithTheirEncodingNamed();
    void choosingAnotherEncodingRedecodesAtOnce();
    void chosenEncodingStaysWithTheFile();
    void readoutGoesWithTheTextPreview();
};

void TestTextEncoding::legacyFilesReadWithTheirEncodingNamed_data()
{
    // The readout also tells how the encoding was found: "(guessed)" for the legacy files, "(BOM)"
    // where a mark names it, and no suffix for plain UTF-8.
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("firstLine");
    QTest::addColumn<QString>("readout");
    QTest::newRow("windows-1251") << "cp1251.txt" << QString("0 ") + QString::fromUtf8(cRussian)
                                  << "windows-1251 (guessed)";
    QTest::newRow("KOI8-R") << "koi8r.txt" << QString("0 ") + QString::fromUtf8(cRussian) << "KOI8-R (guessed)";
    QTest::newRow("Shift_JIS") << "sjis.txt" << QString("0 ") + QString::fromUtf8(cJapanese) << "Shift_JIS (guessed)";
    // Written as GB2312 but named GB18030, which is a superset of it, so the text reads the same.
    QTest::newRow("GB2312") << "gb2312.txt" << QString("0 ") + QString::fromUtf8(cChinese) << "GB18030 (guessed)";
    QTest::newRow("UTF-8") << "utf8.txt" << QString("0 ") + QString::fromUtf8(cRussian) << "UTF-8";
    // The expected first line starts with "0 ", so the mark itself must not show up as a
    // character.
    QTest::newRow("UTF-8 BOM") << "utf8bom.txt" << QString("0 ") + QString::fromUtf8(cRussian) << "UTF-8 (BOM)";
    QTest::newRow("UTF-16LE BOM") << "utf16.txt" << QString("0 ") + QString::fromUtf8(cJapanese)
                                  << "UTF-16LE (BOM)";
}

void TestTextEncoding::legacyFilesReadWithTheirEncodingNamed()
{
    QFETCH(QString, file);
    QFETCH(QString, firstLine);
    QFETCH(QString, readout);
    TFixture fixture;
    TWindow win(fixture.Dir.path());
    win.Select(file);
    TTextMemo *memo = win.W->FileMemo;
    QTRY_VERIFY(memo->isVisible());
    QCOMPARE(memo->Line(0), firstLine);
    TTextEncodingButton *button = win.W->EncodingButton;
    QVERIFY(button->isVisible());
    QCOMPARE(button->text(), readout);
    // A screen reader reads what the button says.
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(button);
    QVERIFY(iface);
    QCOMPARE(iface->text(QAccessible::Name), "Text encoding: " + readout);
    // The automatic entry stays checked even though the button names a concrete encoding, because
    // nobody chose that one.
    QVERIFY(button->ChoiceAction(QByteArray())->isChecked());
}

void TestTextEncoding::choosingAnotherEncodingRedecodesAtOnce()
{
    TFixture fixture;
    TWindow win(fixture.Dir.path());
    win.Select("cp1251.txt");
    TTextMemo *memo = win.W->FileMemo;
    QTRY_VERIFY(memo->isVisible());
    // Both encodings use one byte per character and agree on the line break, so decoding again
    // must leave the number of lines as it is.
    const qsizetype lines = memo->LineCount();
    memo->verticalScrollBar()->setValue(120);
    const QByteArray bytes = EncodeAs(Lines(cRussian, 300).constData(), "windows-1251");

    win.Choose("KOI8-R");
    // The expected text is garbled on purpose: windows-1251 bytes read as KOI8-R. The explicit
    // conversion gives QCOMPARE a QString on both sides.
    QCOMPARE(memo->Text(), QStringDecoder("KOI8-R").decode(bytes).operator QString());
    QCOMPARE(win.W->EncodingButton->text(), QString("KOI8-R (chosen)"));
    QVERIFY(win.W->EncodingButton->ChoiceAction("KOI8-R")->isChecked());
    QCOMPARE(memo->LineCount(), lines);
    QCOMPARE(memo->TopLine(), qsizetype(120)); // the same place in the file

    win.Choose(QByteArray());
    QCOMPARE(memo->Line(120), QString("120 ") + QString::fromUtf8(cRussian));
    QCOMPARE(win.W->EncodingButton->text(), QString("windows-1251 (guessed)"));
    QCOMPARE(memo->TopLine(), qsizetype(120));

    // The choice holds for this file only.
    win.Choose("ISO-8859-5");
    QCOMPARE(win.W->EncodingButton->text(), QString("ISO-8859-5 (chosen)"));
    win.Select("koi8r.txt");
    QTRY_COMPARE(win.W->EncodingButton->text(), QString("KOI8-R (guessed)"));
    QCOMPARE(memo->Line(0), QString("0 ") + QString::fromUtf8(cRussian));
}

void TestTextEncoding::chosenEncodingStaysWithTheFile()
{
    TFixture fixture;
    // What cp1251.txt looks like when read as KOI8-R; it differs from the correct text, so the
    // comparison below can't pass by a lucky guess.
    const QString koi8 = QStringDecoder("KOI8-R").decode(EncodeAs(Lines(cRussian, 300).constData(), "windows-1251"));
    {
        // The block destroys the first window before the next one is opened, which stands for
        // closing the program.
        TWindow win(fixture.Dir.path());
        TTextEncodingButton *button = win.W->EncodingButton;
        TTextMemo *memo = win.W->FileMemo;
        win.Select("cp1251.txt");
        QTRY_VERIFY(memo->isVisible());
        win.Choose("KOI8-R");
        // Away through another text and the hex viewer, and back.
        win.Select("koi8r.txt");
        QTRY_COMPARE(button->text(), QString("KOI8-R (guessed)"));
        win.Select("zdata.bin");
        QTRY_VERIFY(win.W->HexViewer->isVisible());
        win.Select("cp1251.txt");
        QTRY_COMPARE(button->text(), QString("KOI8-R (chosen)"));
        QCOMPARE(memo->Text(), koi8);
        QVERIFY(button->ChoiceAction("KOI8-R")->isChecked());

        // Auto forgets the choice.
        win.Choose(QByteArray());
        // Going to another file and back makes the readout come from opening the file anew, not
        // from what the button showed just before.
        win.Select("koi8r.txt");
        QTRY_COMPARE(button->text(), QString("KOI8-R (guessed)"));
        win.Select("cp1251.txt");
        QTRY_COMPARE(button->text(), QString("windows-1251 (guessed)"));
        QCOMPARE(memo->Line(0), QString("0 ") + QString::fromUtf8(cRussian));
        QVERIFY(button->ChoiceAction(QByteArray())->isChecked());
        // Leaves a choice in force as the window closes, so the next window has something it must
        // not remember.
        win.Choose("ISO-8859-5");
    }
    // A choice lasts until the program closes.
    TWindow next(fixture.Dir.path());
    next.Select("cp1251.txt");
    QTRY_COMPARE(next.W->EncodingButton->text(), QString("windows-1251 (guessed)"));
}

void TestTextEncoding::readoutGoesWithTheTextPreview()
{
    TFixture fixture;
    TWindow win(fixture.Dir.path());
    win.Select("sjis.txt");
    QTRY_VERIFY(win.W->EncodingButton->isVisible());
    // Checked while text is shown, so that the null stream below proves a release and not a stream
    // that was never set.
    QVERIFY(win.W->EncodingButton->Stream());
    win.Select("zdata.bin");
    QTRY_VERIFY(win.W->HexViewer->isVisible());
    QVERIFY(!win.W->EncodingButton->isVisible());
    QVERIFY(!win.W->EncodingButton->Stream()); // the bytes are not kept
}

NORVANE_TEST_MAIN(TestTextEncoding)
#include "tst_textencoding.moc"
