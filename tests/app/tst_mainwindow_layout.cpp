// The frame of the main window as the user meets it: where it opens, its tool
// bar and status bar, the trace box, and the splitters between the panes.
#include "app/alignpanel.h"
#include "app/appexception.h"
#include "app/mainunit.h"
#include "explorer/explorerconst.h"
#include "explorer/filelistview.h"
#include "explorer/filetreeview.h"
#include "explorer/globalparams.h"
#include "explorer/notifications.h"
#include "fakes/fakeservices.h"
#define NORVANE_TEST_APPLICATION TApplication
#include "fakes/testmain.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QToolBar>
#include <QToolButton>
#include <QWindow>

// Each test builds its own window on fake services and waits until it is exposed, as positions and
// sizes are settled only then.
class TestMainWindowLayout : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void frameIsPlaced_data();
    void frameIsPlaced();
    void toolBarAndStatusBar();
    void traceBoxTakesNoInput();
    void splittersKeepBothSides_data();
    void splittersKeepBothSides();
};

void TestMainWindowLayout::frameIsPlaced_data()
{
    QTest::addColumn<int>("desktopWidth");
    QTest::addColumn<int>("desktopHeight");
    QTest::addColumn<QRect>("frame");
    // The frame's height is the desktop's less 95 in each row: 985, 769 and 929. Position and
    // width change with the desktop's width, and the frame is not cut to the desktop: in the first
    // row it ends at 2240.
    QTest::newRow("1920 x 1080") << 1920 << 1080 << QRect(1280, 0, 960, 985);
    QTest::newRow("1536 x 864") << 1536 << 864 << QRect(0, 0, 1024, 769);
    QTest::newRow("1280 x 1024") << 1280 << 1024 << QRect(0, 0, 659, 929);
}

void TestMainWindowLayout::frameIsPlaced()
{
    QFETCH(int, desktopWidth);
    QFETCH(int, desktopHeight);
    QFETCH(QRect, frame);
    TFakeServices fake;
    fake.Desktop.Desktop = QRect(0, 0, desktopWidth, desktopHeight);
    TMainWindow w(fake.Services());
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // The figures are the outer frame's, whatever frame the window has; the
    // client area is what the frame leaves.
    QTRY_COMPARE(w.frameGeometry(), frame);
    // Read after the frame has settled, since the margins come from the window system. Without a
    // frame they are 0 and both rectangles are the same.
    const QMargins margins = w.windowHandle()->frameMargins();
    QCOMPARE(w.geometry(), frame.marginsRemoved(margins));
}

void TestMainWindowLayout::toolBarAndStatusBar()
{
    TFakeServices fake;
    TMainWindow w(fake.Services());
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    QCOMPARE(w.ToolBar1->pos(), QPoint(1, 1));
    QCOMPARE(w.ToolButtonClose->size(), QSize(60, 30));
    QCOMPARE(w.ToolButtonPlayAllWavFiles->size(), QSize(60, 30));
    // The parts stand edge to edge: the first button from 5 to 65, the separator 8 wide up to 73,
    // and the next button from there.
    QCOMPARE(w.ToolButtonClose->x() + 60, 65);
    auto *separator = w.ToolBar1->findChild<QWidget *>("ToolButtonSeparator");
    QVERIFY(separator);
    QCOMPARE(separator->x(), 65);
    QCOMPARE(separator->width(), 8);
    QCOMPARE(w.ToolButtonPlayAllWavFiles->x(), 73);
    for (QWidget *button :
         {static_cast<QWidget *>(w.ToolButtonClose), static_cast<QWidget *>(w.ToolButtonPlayAllWavFiles)})
        QVERIFY(w.ToolBar1->rect().contains(button->geometry()));
    // The tool bar ends above the trace box, at any width of the window.
    for (int width : {w.width(), 400, 1200}) {
        w.resize(width, w.height());
        // This width follows the top panel, so waiting for it shows that the layout has caught up
        // before the two positions are compared.
        QTRY_COMPARE(w.ComboBox->width(), w.TopPanel->width() - 120);
        // bottom() is the last row of pixels inside the bar, so the two may touch but not share a
        // row.
        QVERIFY2(w.ToolBar1->geometry().bottom() < w.ComboBox->geometry().top(),
                 qPrintable(QString("tool bar ends at %1, trace box starts at %2")
                                .arg(w.ToolBar1->geometry().bottom())
                                .arg(w.ComboBox->geometry().top())));
        // One pixel stays free on the right, as on the left, where the bar starts at 1.
        QCOMPARE(w.ToolBar1->width(), w.TopPanel->width() - 2);
    }

    QCOMPARE(w.StatusBar1->height(), 28);
    const QList<QLabel *> panels = w.StatusBar1->findChildren<QLabel *>();
    QCOMPARE(panels.size(), 6);
    for (int i = 0; i < panels.size(); ++i) {
        QCOMPARE(panels.at(i)->width(), 50);
        // findChildren() gives the labels in the order they were added, so index i has to be the
        // i-th from the left: 0, 50 and so on up to 250.
        QCOMPARE(panels.at(i)->x(), 50 * i);
        QVERIFY(panels.at(i)->isVisible());
    }
    w.StatusBar1->SetPanelText(5, "...");
    QCOMPARE(w.StatusBar1->PanelText(5), QString("..."));
}

void TestMainWindowLayout::traceBoxTakesNoInput()
{
    TFakeServices fake;
    TMainWindow w(fake.Services());
    SetNotificationReceiver(&w);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    GlobalParams.gSelectedPathW = "C:\\docs\\";
    // Posted, not handled at once: the path is set first, because the window adds it to the text
    // when the notification arrives.
    PostNotification(FLV_UPDATELIST);
    QTRY_COMPARE(w.ComboBox->currentText(), QString("FLV_UPDATELIST - C:\\docs\\"));

    w.ComboBox->setFocus();
    // The keys go to the line edit inside the box, where a user's typing would land.
    QTest::keyClicks(w.ComboBox->lineEdit(), "typed");
    QTest::keyClick(w.ComboBox->lineEdit(), Qt::Key_Return);
    QTest::keyClick(w.ComboBox->lineEdit(), Qt::Key_Backspace);
    QCOMPARE(w.ComboBox->currentText(), QString("FLV_UPDATELIST - C:\\docs\\"));
    // By default an editable combo box adds its text as an item on Return, so an empty list shows
    // that this is off. The trace text is not an item either.
    QCOMPARE(w.ComboBox->count(), 0);
    SetNotificationReceiver(nullptr);
}

void TestMainWindowLayout::splittersKeepBothSides_data()
{
    QTest::addColumn<bool>("vertical"); // the bar between tree and files, or between list and preview
    QTest::addColumn<int>("distance");
    // 3000 pixels lie far beyond either pane, so each drag runs into a limit, once in each
    // direction for both splitters.
    QTest::newRow("tree splitter far right") << true << 3000;
    QTest::newRow("tree splitter far left") << true << -3000;
    QTest::newRow("file-view splitter far down") << false << 3000;
    QTest::newRow("file-view splitter far up") << false << -3000;
}

void TestMainWindowLayout::splittersKeepBothSides()
{
    QFETCH(bool, vertical);
    QFETCH(int, distance);
    TFakeServices fake;
    fake.Desktop.Desktop = QRect(0, 0, 1536, 864);
    TMainWindow w(fake.Services());
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // From here on the same checks serve both splitters: before is the pane whose size the bar
    // sets, along() gives a size in the direction of the drag and start() a position.
    TSplitterBar *bar = vertical ? w.VerticalSplitter : w.FileViewSplitter;
    TAlignPanel *panel = vertical ? w.MainPanel : w.FilePanel;
    QWidget *before = vertical ? static_cast<QWidget *>(w.ExpTreeView) : static_cast<QWidget *>(w.ExpListView);
    const auto along = [vertical](const QRect &r) { return vertical ? r.width() : r.height(); };
    const auto start = [vertical](const QRect &r) { return vertical ? r.left() : r.top(); };

    // Dragged in steps, as a mouse moves, then back a little.
    const QPoint grip = bar->rect().center();
    QTest::mousePress(bar, Qt::LeftButton, {}, grip);
    for (int step = 1; step <= 10; ++step) {
        // A distance of 3000 gives moves to 300, 600 and so on up to 3000, so the limit has to
        // hold on the way as well as at the end.
        const int d = distance * step / 10;
        QTest::mouseMove(bar, grip + (vertical ? QPoint(d, 0) : QPoint(0, d)));
    }
    QTest::mouseRelease(bar, Qt::LeftButton, {}, grip + (vertical ? QPoint(distance, 0) : QPoint(0, distance)));

    const int minimum = bar->MinSize();
    QVERIFY(minimum > 0);
    // The side before the bar keeps its minimum...
    QVERIFY2(along(before->geometry()) >= minimum, qPrintable(QString::number(along(before->geometry()))));
    // ...the bar stays inside the panel, where it can be grabbed again...
    QVERIFY(bar->isVisible());
    QVERIFY2(start(bar->geometry()) + along(bar->geometry()) <= along(panel->rect()),
             qPrintable(QString("bar at %1 in %2").arg(start(bar->geometry())).arg(along(panel->rect()))));
    // ...and the side after it keeps its minimum too.
    const int after = along(panel->ClientRect());
    QVERIFY2(after >= minimum, qPrintable(QString("%1 left after the bar, minimum %2").arg(after).arg(minimum)));
    QWidget *client = panel->ClientWidget();
    QVERIFY(client);
    QCOMPARE(along(client->geometry()), after);

    // Grabbed again, it moves back.
    const int was = along(before->geometry());
    QTest::mousePress(bar, Qt::LeftButton, {}, grip);
    // 40 pixels against the first drag, since that is the only way the bar can still move.
    const QPoint back = grip + (vertical ? QPoint(distance > 0 ? -40 : 40, 0) : QPoint(0, distance > 0 ? -40 : 40));
    QTest::mouseMove(bar, back);
    QTest::mouseRelease(bar, Qt::LeftButton, {}, back);
    // The full 40 pixels have to count: after a drag to the right the pane shrinks by 40, after
    // one to the left it grows by 40. A bar that remembered the 3000 it was pulled would not move
    // yet.
    QCOMPARE(along(before->geometry()), was + (distance > 0 ? -40 : 40));
}

NORVANE_TEST_MAIN(TestMainWindowLayout)
#include "tst_mainwindow_layout.moc"
