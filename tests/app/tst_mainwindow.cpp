/*
 * Drives the main window built over fake services and checks its geometry, captions, menus, error
 * boxes and notification traces. Each test makes the fake first and the window after it, so the
 * window is destroyed while its services still exist. Input goes in as triggered actions, key and
 * mouse events or posted notifications; results are read from the widgets and from what the fake
 * dialogs and documents recorded. GlobalParams and the notification receiver are shared by the
 * whole process, so a test that registers its window unregisters it at the end.
 */
#include "app/aboutdialog.h"
#include "app/mainunit.h"
#include "explorer/explorerconst.h"
#include "explorer/filelistview.h"
#include "explorer/filetreeview.h"
#include "explorer/globalparams.h"
#include "explorer/notifications.h"
#include "explorer/tracememo.h"
#include "fakes/fakeservices.h"
#include "app/appexception.h"
// Must stand before testmain.h, which can only see a macro already defined. The test that throws
// from an event handler counts on the application object to catch it.
#define NORVANE_TEST_APPLICATION TApplication
#include "fakes/testmain.h"

#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

// Qt Test runs the private slots as tests; a slot ending in _data supplies the rows for the one it
// is named after.
class TestMainWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void placement_data();
    void placement();
    void captionAndFrame();
    void exceptionsReachAppException();
    void notificationTraces();
    void closesFromMenuAndButton();
    void aboutBox();
    void menusFromKeyboard_data();
    void menusFromKeyboard();
};

// Widths follow the desktop in steps: 1920 and 3840 expect half of it (960 and 1920) from x 1280,
// 1536 expects two thirds (1024) from x 0, and the two narrower ones share a fixed 659.
void TestMainWindow::placement_data()
{
    QTest::addColumn<int>("desktopWidth");
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("width");
    QTest::newRow("1920") << 1920 << 1280 << 960;
    QTest::newRow("1536") << 1536 << 0 << 1024;
    QTest::newRow("1280") << 1280 << 0 << 659;
    QTest::newRow("1024") << 1024 << 0 << 659;
    QTest::newRow("two monitors 3840") << 3840 << 1280 << 1920;
}

void TestMainWindow::placement()
{
    QFETCH(int, desktopWidth);
    QFETCH(int, left);
    QFETCH(int, width);
    TFakeServices fake;
    // Set before the window is constructed, because the geometry is checked straight after the
    // constructor, with no show in between.
    fake.Desktop.Desktop = QRect(0, 0, desktopWidth, 1000);
    TMainWindow w(fake.Services());
    QCOMPARE(w.geometry().left(), left);
    QCOMPARE(w.geometry().top(), 0);
    QCOMPARE(w.geometry().width(), width);
    // The height leaves 95 pixels of the desktop free, so 905 here in each row, whatever the
    // width.
    QCOMPARE(w.geometry().height(), 1000 - 95);
}

void TestMainWindow::captionAndFrame()
{
    TFakeServices fake;
    TMainWindow w(fake.Services());
    QCOMPARE(w.windowTitle(), QStringLiteral("Norvane  0.0.1 - 2016-04-02"));
    QCOMPARE(MainWindow, &w);
    QVERIFY(GMemo != nullptr);
    QCOMPARE(GlobalParams.gOldFileNameW, QString());
    QCOMPARE(w.StatusBar1->PanelCount(), 6);
    QCOMPARE(w.TopPanel->height(), 57);

    QStringList menus;
    for (QAction *a : w.menuBar()->actions())
        menus << a->text();
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    QCOMPARE(menus, (QStringList{"File", "Help"}));
    QStringList fileItems;
    for (QAction *a : w.MenuFile->actions())
        fileItems << a->text();
    QCOMPARE(fileItems, (QStringList{"Print List of Files", "Stop Sound", "Close"}));
    QCOMPARE(w.MenuItem1->text(), QStringLiteral("Print List of Files"));
    QCOMPARE(w.mClose->text(), QStringLiteral("Close"));
    QCOMPARE(w.MenuItemAbout->text(), QStringLiteral("About"));
    QStringList popup;
    for (QAction *a : w.PopupMenuListView->actions())
        popup << a->text();
    QCOMPARE(popup, (QStringList{"Show list of files", "Start Program"}));
    QCOMPARE(w.ActionPlayAllWavFiles->text(), QStringLiteral("ActionPlayAllWavFiles"));
    QCOMPARE(w.ActionAbout->text(), QStringLiteral("ActionAbout"));

    // The trace box widens with the window.
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const int before = w.ComboBox->width();
    w.resize(w.width() + 100, w.height());
    // Retried because the layout may give the box its new width only once events have been
    // processed.
    QTRY_COMPARE(w.ComboBox->width(), before + 100);
    QCOMPARE(w.ComboBox->width(), w.TopPanel->width() - 120);
}

void TestMainWindow::exceptionsReachAppException()
{
    TFakeServices fake;
    TMainWindow w(fake.Services());
    SetNotificationReceiver(&w);

    // From a menu item's handler.
    auto *failing = w.MenuFile->addAction(QStringLiteral("Failing"));
    // Guarded wraps the throwing handler so the exception becomes an error box before it can leave
    // the signal call; trigger runs it synchronously, so the box can be counted at once.
    QObject::connect(failing, &QAction::triggered, &w,
                     Guarded([] { throw std::runtime_error("Cannot open file \"x.txt\""); }));
    failing->trigger();
    QCOMPARE(fake.Dialogs.Boxes.size(), 1);
    QCOMPARE(fake.Dialogs.Boxes[0].Text, QStringLiteral("Cannot open file \"x.txt\""));
    QCOMPARE(fake.Dialogs.Boxes[0].Type, TMsgDlgType::mtError);

    // From an event handler, caught by the application object.
    class TThrower : public QObject
    {
    protected:
        void customEvent(QEvent *) override { throw std::runtime_error("escaped an event handler"); }
    } thrower;
    // Posted rather than called directly, so that delivery passes through the application object.
    // The event is on the heap because the queue takes ownership, and type User is what QObject
    // hands to customEvent.
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    QCoreApplication::sendPostedEvents(&thrower);
    QCOMPARE(fake.Dialogs.Boxes.size(), 2);
    QCOMPARE(fake.Dialogs.Boxes[1].Text, QStringLiteral("escaped an event handler"));

    // The program goes on: notifications are still handled.
    GlobalParams.gSelectedPathW = QStringLiteral("C:\\after\\");
    PostNotification(FLV_UPDATELIST);
    QCoreApplication::sendPostedEvents(&w);
    QCOMPARE(w.ComboBox->currentText(), QStringLiteral("FLV_UPDATELIST - C:\\after\\"));
    // Cleared before the window goes out of scope, so that later notifications are not sent to a
    // destroyed object.
    SetNotificationReceiver(nullptr);
}

void TestMainWindow::notificationTraces()
{
    TFakeServices fake;
    TMainWindow w(fake.Services());
    SetNotificationReceiver(&w);
    GlobalParams.gExpandedPathW = QStringLiteral("C:\\Windows\\");
    GlobalParams.gSelectedPathW = QStringLiteral("Computer");
    struct Row {
        int Msg;
        QString Trace;
    };
    // The order matters: the last row expects the text left by the row before it. Selection change
    // and expand trace the expanded path, select node and update list the selected one, so the two
    // globals hold different values.
    const QList<Row> rows = {
        {TV_SELECTION_CHANGED, QStringLiteral("TV_SELECTION_CHANGED - C:\\Windows\\")},
        {TV_SELECTNODE, QStringLiteral("TV_SELECTNODE - Computer")},
        {TV_EXPANDNODE, QStringLiteral("TV_EXPANDNODE - C:\\Windows\\")},
        {FLV_UPDATELIST, QStringLiteral("FLV_UPDATELIST - Computer")},
        {FLV_INVALIDATEDRIVE, QStringLiteral("FLV_UPDATELIST - Computer")}, // ignored: the trace stays
    };
    for (const Row &r : rows) {
        PostNotification(r.Msg);
        QCoreApplication::sendPostedEvents(&w);
        QCOMPARE(w.ComboBox->currentText(), r.Trace);
        // The trace is only the box's current text; no item is added to the list, however many
        // notifications arrive.
        QCOMPARE(w.ComboBox->count(), 0);
    }
    SetNotificationReceiver(nullptr);
}

void TestMainWindow::closesFromMenuAndButton()
{
    TFakeServices fake;
    {
        TMainWindow w(fake.Services());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.mClose->trigger();
        QVERIFY(!w.isVisible());
    }
    {
        TMainWindow w(fake.Services());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTest::mouseClick(w.ToolButtonClose, Qt::LeftButton);
        QVERIFY(!w.isVisible());
    }
    QVERIFY(fake.Dialogs.Boxes.isEmpty()); // no confirmation
}

void TestMainWindow::aboutBox()
{
    TFakeServices fake;
    TMainWindow w(fake.Services());
    bool seen = false;
    // Queued before the trigger below, which blocks in the modal box's own event loop; the zero
    // timer fires inside that loop. A failed check in the lambda leaves only the lambda, so the
    // flag shows outside that the box was found.
    QTimer::singleShot(0, [&] {
        auto *about = qobject_cast<TAboutForm *>(QApplication::activeModalWidget());
        QVERIFY(about);
        seen = true;
        QCOMPARE(about->windowTitle(), QStringLiteral("AboutForm"));
        QCOMPARE(about->size(), QSize(449, 297));
        QTest::mouseClick(about->BitBtn1, Qt::LeftButton);
        // Ends the modal loop, which lets the trigger return.
        QTest::mouseClick(about->ButtonClose, Qt::LeftButton);
    });
    w.MenuItemAbout->trigger();
    QVERIFY(seen);
    QCOMPARE(fake.Documents.Opened, QStringList{TAboutForm::DonationUrl().toString()});
    fake.Documents.Result = false; // a browser that fails is ignored
    TAboutForm again(fake.Services(), &w);
    // Called directly on a form that is not shown, so no modal loop is needed to check the failing
    // browser.
    again.BitBtn1Click();
    QVERIFY(fake.Dialogs.Boxes.isEmpty());
}

void TestMainWindow::menusFromKeyboard_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("menu");
    QTest::newRow("F10") << int(Qt::Key_F10) << int(Qt::NoModifier) << "File";
    QTest::newRow("Alt+F") << int(Qt::Key_F) << int(Qt::AltModifier) << "File";
    QTest::newRow("Alt+H") << int(Qt::Key_H) << int(Qt::AltModifier) << "Help";
}

// The menus open from the keyboard wherever the focus is, with their first
// item active, and are then used from it; their captions stay as they are.
void TestMainWindow::menusFromKeyboard()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, menu);
    TFakeServices fake;
    TMainWindow w(fake.Services());
    w.show();
    QApplication::setActiveWindow(&w);
    // Keyboard focus and menu keys need an active window, so the keys wait for it.
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QMenu *expected = menu == "File" ? w.MenuFile : w.MenuItemHelp;
    QCOMPARE(expected->title(), menu);
    for (QWidget *from : {static_cast<QWidget *>(w.ExpListView), static_cast<QWidget *>(w.ExpTreeView)}) {
        from->setFocus();
        QTest::keyClick(from, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QTRY_VERIFY(expected->isVisible());
        QCOMPARE(w.menuBar()->activeAction(), expected->menuAction());
        // Its first item is active, as in the list's pop-up menu: Enter takes it.
        QCOMPARE(expected->activeAction(), expected->actions().first());
        QTest::keyClick(expected, Qt::Key_Escape);
        // The menu must be gone before the next round, or its key would reach a window with a menu
        // still open.
        QTRY_VERIFY(!expected->isVisible());
    }
    // The arrows move through the open menu.
    w.ExpListView->setFocus();
    QTest::keyClick(w.ExpListView, Qt::Key_F, Qt::AltModifier);
    QTRY_VERIFY(w.MenuFile->isVisible());
    QTest::keyClick(w.MenuFile, Qt::Key_Down);
    // The first item is active on opening, so one Down lands on the second of the three, Stop
    // Sound.
    QCOMPARE(w.MenuFile->activeAction(), w.MenuItemStopSound);
    QTest::keyClick(w.MenuFile, Qt::Key_Escape);
}

NORVANE_TEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
