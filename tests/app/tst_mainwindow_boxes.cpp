// The boxes of the main window: the about box, notices that come while the
// window is being built, and stopping the sound from the keyboard and the menu.
#include "app/aboutdialog.h"
#include "app/appexception.h"
#include "app/deferreddialogs.h"
#include "app/mainunit.h"
#include "explorer/filelistview.h"
#include "fakes/fakeservices.h"
#include "readers/wavedraw.h"
#include "readers/wavepanel.h"
#define NORVANE_TEST_APPLICATION TApplication
#include "fakes/testmain.h"

#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

namespace
{

// Records each box with whether the main window was on screen when it came.
class TWindowWatchingDialogs : public IDialogs
{
public:
    QStringList Texts;
    // Runs in step with Texts: entry i tells about box i, so the two are cleared together.
    QList<bool> WindowShown;
    using IDialogs::MessageDlg;
    // Answers at once, so no modal loop can hold up a test. The using line above keeps the other
    // overloads of the name visible, which this override would otherwise hide.
    int MessageDlg(const QString &, const QString &text, TMsgDlgType, TMsgDlgButtons) override
    {
        Texts << text;
        // The null check comes first because a box may be raised before MainWindow points to a
        // window; that counts as not shown.
        WindowShown << (MainWindow && MainWindow->isVisible());
        return mrOk;
    }
};

// Whether the label shows all of its text in its place, inside its parent.
QString Unfit(const QLabel *label)
{
    const QRect room = label->contentsRect();
    const int flags = int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0);
    // The text is measured in the label's own width but 65536 pixels of height, so wrapped text
    // that needs more lines comes back taller than the room. Text that cannot break comes back too
    // wide.
    const QRect needed = label->fontMetrics().boundingRect(QRect(0, 0, room.width(), 1 << 16), flags, label->text());
    if (needed.width() > room.width() || needed.height() > room.height())
        return QString("\"%1\" needs %2 x %3 in %4 x %5")
            .arg(label->text())
            .arg(needed.width())
            .arg(needed.height())
            .arg(room.width())
            .arg(room.height());
    // geometry() is in the parent's coordinates, hence the parent's rect(). The label has to have
    // a parent.
    if (!label->parentWidget()->rect().contains(label->geometry()))
        return QString("\"%1\" lies outside its panel").arg(label->text());
    return QString();
}

} // namespace

class TestMainWindowBoxes : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void cleanup();
    void aboutTextsFit_data();
    void aboutTextsFit();
    void aboutReturnPressesOk();
    void noticesWaitForTheWindow();
    void heldNoticesKeepTheirOrder();
    void stopSound_data();
    void stopSound();
};

// Qt Test calls this after each test row, also after a failed one, so an address stored by
// aboutTextsFit() does not reach the next row.
void TestMainWindowBoxes::cleanup()
{
    QSettings settings(QStringLiteral("Norvane"), QStringLiteral("Norvane"));
    settings.remove(QStringLiteral("about/supportEmail"));
}

void TestMainWindowBoxes::aboutTextsFit_data()
{
    QTest::addColumn<QString>("email");
    QTest::newRow("the program's address") << QString();
    QTest::newRow("a long address") << "questions.and.support@software.example.org";
}

void TestMainWindowBoxes::aboutTextsFit()
{
    QFETCH(QString, email);
    // Stored before the form is built, so that its labels can show it. The row without an address
    // leaves the setting alone.
    if (!email.isEmpty()) {
        QSettings settings(QStringLiteral("Norvane"), QStringLiteral("Norvane"));
        settings.setValue(QStringLiteral("about/supportEmail"), email);
    }
    TFakeServices fake;
    TAboutForm about(fake.Services(), nullptr);
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    // A form that grew with its texts would pass the fit checks below, so its size is pinned
    // first.
    QCOMPARE(about.size(), QSize(449, 297));
    QStringList texts;
    for (const QLabel *label : about.findChildren<QLabel *>()) {
        if (label->text().isEmpty())
            continue; // the logo
        texts << label->text();
        const QString unfit = Unfit(label);
        QVERIFY2(unfit.isEmpty(), qPrintable(unfit));
        QVERIFY(label->isVisible());
        // Stops a text from being made to fit by shrinking it. pixelSize() is -1 for a font set in
        // points, so the fonts have to be sized in pixels.
        QVERIFY(label->font().pixelSize() >= 9);
    }
    QVERIFY(texts.contains("Software written by"));
    QVERIFY(texts.contains("For support and questions"));
    QVERIFY(texts.contains("This software is free so please donate to help support the software and site costs."));
    QVERIFY(texts.contains("please write to " + TAboutForm::SupportEmail()));
    if (!email.isEmpty())
        QCOMPARE(TAboutForm::SupportEmail(), email);
}

void TestMainWindowBoxes::aboutReturnPressesOk()
{
    TFakeServices fake;
    TMainWindow w(fake.Services());
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    bool seen = false;
    bool closedByReturn = false;
    // Queued before the menu item is triggered, as trigger() comes back only once the modal box
    // has closed; the timer fires in the box's own event loop. A failed QVERIFY leaves only the
    // lambda, so the results go out through the two flags.
    QTimer::singleShot(0, [&] {
        auto *about = qobject_cast<TAboutForm *>(QApplication::activeModalWidget());
        QVERIFY(about);
        seen = true;
        // Wherever the focus is, the donation button included.
        about->BitBtn1->setFocus();
        QTest::keyClick(about->BitBtn1, Qt::Key_Return);
        closedByReturn = !about->isVisible();
        // Without this an ignored Return would leave the box open and the test waiting in
        // trigger().
        if (!closedByReturn)
            about->close();
    });
    w.MenuItemAbout->trigger();
    QVERIFY(seen);
    QVERIFY(closedByReturn);
    QVERIFY(fake.Documents.Opened.isEmpty());
}

void TestMainWindowBoxes::noticesWaitForTheWindow()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    TFakeServices fake;
    fake.Volumes.AddDrive('C', dir.path());
    fake.Sound.Devices = 0; // the waveform panel tells there is no sound card
    TWindowWatchingDialogs dialogs;
    // A copy of the fake services with only the dialogs replaced. The window is handed a pointer
    // to dialogs, so that object is declared before it and outlives it.
    TServices services = fake.Services();
    services.Dialogs = &dialogs;
    TMainWindow w(services);
    // Nothing was shown while the window was built.
    QVERIFY(dialogs.Texts.isEmpty());
    w.show();
    QTRY_COMPARE(dialogs.Texts, QStringList{WavePanelText::NoSoundCard});
    QCOMPARE(dialogs.WindowShown, QList<bool>{true});

    // Once the window is up, boxes are not held back: the failed open's box
    // comes as soon as the worker has tried.
    dialogs.Texts.clear();
    dialogs.WindowShown.clear();
    w.LoadIntoHexView("C:\\missing.dat");
    QTRY_VERIFY(!dialogs.Texts.isEmpty());
    // The failed open may bring more than one box: each must find the window on screen, but only
    // the last text is fixed.
    QVERIFY(!dialogs.WindowShown.contains(false));
    QCOMPARE(dialogs.Texts.last(), QString("Error on loading into HexViewer"));
}

void TestMainWindowBoxes::heldNoticesKeepTheirOrder()
{
    TRecordingDialogs target;
    TDeferredDialogs dialogs(&target);
    dialogs.ShowMessage("first");
    // The answer the target will give; getting mrNo back shows that the question went straight
    // through to it.
    target.Answers.enqueue(mrNo);
    // A question cannot wait for its answer.
    QCOMPARE(dialogs.MessageDlg("a question", TMsgDlgType::mtConfirmation, mbYes | mbNo), int(mrNo));
    // With OK as its only button there is nothing to decide, so this box is held like a plain
    // message.
    dialogs.MessageDlg("second", TMsgDlgType::mtError, mbOK);
    QCOMPARE(target.Texts(), QStringList{"a question"});

    dialogs.Release();
    QCOMPARE(target.Texts(), (QStringList{"a question", "first", "second"}));
    QCOMPARE(target.Boxes.at(2).Type, TMsgDlgType::mtError);
    dialogs.ShowMessage("third");
    QCOMPARE(target.Texts().last(), QString("third"));
    QVERIFY(!dialogs.Holding());
}

void TestMainWindowBoxes::stopSound_data()
{
    QTest::addColumn<bool>("byKey");
    QTest::newRow("Escape") << true;
    QTest::newRow("menu item") << false;
}

void TestMainWindowBoxes::stopSound()
{
    QFETCH(bool, byKey);
    TFakeServices fake;
    TMainWindow w(fake.Services());
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QApplication::setActiveWindow(&w);
    // A window shortcut needs an active window, so the Escape row depends on this wait.
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QVERIFY(fake.Sound.PlaySound("/tmp/a.wav", 0x22003));
    QVERIFY(fake.Sound.IsPlaying());
    QCOMPARE(w.MenuItemStopSound->text(), QString("Stop Sound"));
    QCOMPARE(w.MenuItemStopSound->shortcut(), QKeySequence(Qt::Key_Escape));
    if (byKey) {
        // The key goes to the list, so Escape has to reach the menu item's shortcut from there.
        w.ExpListView->setFocus();
        QTest::keyClick(w.ExpListView, Qt::Key_Escape);
    } else {
        w.MenuItemStopSound->trigger();
    }
    QCOMPARE(fake.Sound.Stops, 1);
    QVERIFY(!fake.Sound.IsPlaying());
    QVERIFY(fake.Dialogs.Boxes.isEmpty());
}

NORVANE_TEST_MAIN(TestMainWindowBoxes)
#include "tst_mainwindow_boxes.moc"
