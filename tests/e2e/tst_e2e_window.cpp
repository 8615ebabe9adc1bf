// The whole main window over a folder tree, driven by mouse clicks and keys
// the way a user works with it.
#include "common/testhelpers.h"
#include "app/appexception.h"
#include "app/infotextform.h"
#include "app/mainunit.h"
#include "app/textmemo.h"
#include "explorer/filelistview.h"
#include "explorer/filetreeview.h"
#include "explorer/globalparams.h"
#include "explorer/notifications.h"
#include "e2e/e2etiming.h"
#include "fakes/fakeservices.h"
#include "hexviewer/hexviewer.h"
#include "readers/pictureview.h"
#include "readers/tst_wavefixture.h"
#include "readers/waveoverviewstrip.h"
#include "readers/wavepanel.h"

#include <QScrollBar>
// Stands above the include because testmain.h can only see macros that are defined by the time it
// is read.
#define NORVANE_TEST_APPLICATION TApplication
#include "fakes/testmain.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtMath>

#include <memory>

namespace
{

// A quarter second of a 440 Hz tone, 16-bit mono.
QByteArray ToneWave()
{
    using namespace wavefixture;
    QByteArray samples;
    for (int i = 0; i < 11025; ++i) {
        // The phase is 2 * pi * 440 * i / 44100, so 11025 samples last 11025 / 44100 = 0.25 s. At
        // i = 25 the angle is about 1.567, close to a quarter turn, and v is 11999; the peak of
        // 12000 stays well inside the 16-bit range.
        const auto v = qint16(12000 * qSin(2 * M_PI * 440 * i / 44100.0));
        samples += LE16(quint16(v));
    }
    return Wave(Fmt(1, 1, 16) + Chunk("data", samples));
}

// The folders and files a user browses:
//   docs/ (guide.txt, archive/), music/, beep.wav, blob.dat, notes.txt, photo.png
struct TFixture {
    // Removes the folder with everything in it when the fixture is destroyed, so whatever still
    // uses the files has to go first.
    QTemporaryDir Dir;
    bool Make()
    {
        if (!Dir.isValid())
            return false;
        QImage picture(40, 30, QImage::Format_RGB32);
        picture.fill(QColor(200, 30, 60));
        QByteArray binary;
        // The multiples of 7 wrap at 256 (i = 36 gives 252, i = 37 gives 3), and since 7 and 256
        // share no factor the first 256 bytes take every value once, which makes the file clearly
        // binary.
        for (int i = 0; i < 300; ++i)
            binary += char(i * 7);
        // The chain stops at the first failure and makes Make() return false. The folders come
        // first because guide.txt is written into docs, which mkpath creates on the way to
        // docs/archive.
        return QDir().mkpath(Dir.filePath("docs/archive")) && QDir().mkpath(Dir.filePath("music")) &&
               WriteFile(Dir.filePath("docs/guide.txt"), "Read me first\n") &&
               WriteFile(Dir.filePath("notes.txt"), "First line of the notes\nSecond line\n") &&
               picture.save(Dir.filePath("photo.png")) && WriteFile(Dir.filePath("beep.wav"), ToneWave()) &&
               WriteFile(Dir.filePath("blob.dat"), binary);
    }
};

} // namespace

// Each test function and each data row works on its own files, fakes and window. QtTest calls
// init() before it and cleanup() after it, also when it failed; the window is made by the test
// itself through Start().
class TestE2EWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void browseAndPreview();
    void doubleClicks();
    void fileListWindow_data();
    void fileListWindow();

private:
    // Starts the window on drive C: over the fixture and waits for the list.
    void Start();
    int Row(const QString &caption) const;
    // The captions of rows [first, first + count), sorted.
    QStringList Captions(int first, int count) const;
    void ClickRow(const QString &caption);
    void DoubleClickRow(const QString &caption);
    void ClickNode(QTreeWidgetItem *node);

    // Declared in the order of dependence: members are destroyed in reverse, so even without
    // cleanup() the window would go before the services it was given, and those before the folder.
    std::unique_ptr<TFixture> FFixture;
    std::unique_ptr<TFakeServices> FFake;
    std::unique_ptr<TMainWindow> FWindow;
};

void TestE2EWindow::init()
{
    // The selected path and file name live in this global and outlast a window. Without the reset,
    // a wait for "C:\" could be met by what the previous test left there.
    GlobalParams = TGlobalParams();
    FFixture = std::make_unique<TFixture>();
    QVERIFY(FFixture->Make());
    FFake = std::make_unique<TFakeServices>();
    FFake->Volumes.AddDrive('C', FFixture->Dir.path());
}

void TestE2EWindow::cleanup()
{
    // Cleared before the window is deleted, so that no notification can go to a pointer whose
    // object is gone.
    SetNotificationReceiver(nullptr);
    FWindow.reset();
    FFake.reset();
    FFixture.reset();
}

void TestE2EWindow::Start()
{
    FWindow = std::make_unique<TMainWindow>(FFake->Services());
    // Registered before the waits below run the event loop, so that notifications handled during
    // them already have a receiver.
    SetNotificationReceiver(FWindow.get());
    FWindow->show();
    QVERIFY(QTest::qWaitForWindowExposed(FWindow.get(), e2etiming::WaitMs()));
    QTRY_COMPARE_WITH_TIMEOUT(GlobalParams.gSelectedPathW, QString("C:\\"), e2etiming::WaitMs());
    // Six entries: the folders docs and music and four files. The click helpers look a row up at
    // once and do not wait, so the list has to be full before a test goes on.
    QTRY_COMPARE_WITH_TIMEOUT(FWindow->ExpListView->ItemCount(), 6, e2etiming::WaitMs());
}

int TestE2EWindow::Row(const QString &caption) const
{
    // Compares captions exactly, case included, and returns the first match; -1 tells the caller
    // that the row is not there (yet).
    for (int i = 0; i < FWindow->ExpListView->ItemCount(); ++i)
        if (FWindow->ExpListView->ItemCaption(i) == caption)
            return i;
    return -1;
}

QStringList TestE2EWindow::Captions(int first, int count) const
{
    QStringList captions;
    // The range is clipped at the end of the list, so a list that is too short gives fewer
    // captions and fails the comparison instead of reading past the last row.
    for (int i = first; i < first + count && i < FWindow->ExpListView->ItemCount(); ++i)
        captions << FWindow->ExpListView->ItemCaption(i);
    // Sorted because the order in which a folder returns its entries differs between file systems;
    // the tests can then compare with a fixed list.
    captions.sort();
    return captions;
}

void TestE2EWindow::ClickRow(const QString &caption)
{
    const int row = Row(caption);
    QVERIFY2(row >= 0, qPrintable(caption));
    TFileListView *list = FWindow->ExpListView;
    const QModelIndex index = list->model()->index(row, 0);
    // Scrolling comes before visualRect(), whose result depends on the scroll position. A
    // rectangle taken earlier could lie outside the viewport, and the click would miss the row.
    list->scrollTo(index);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
    // Delivers what the click has posted before the caller looks at the result. Work handed to
    // other threads is not covered, hence the timed waits after most clicks.
    QCoreApplication::sendPostedEvents();
}

void TestE2EWindow::DoubleClickRow(const QString &caption)
{
    const int row = Row(caption);
    QVERIFY2(row >= 0, qPrintable(caption));
    TFileListView *list = FWindow->ExpListView;
    const QModelIndex index = list->model()->index(row, 0);
    // As in ClickRow(), the row is brought into view first, since the rectangle computed next is
    // relative to the scrolled viewport.
    list->scrollTo(index);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
    QCoreApplication::sendPostedEvents();
}

void TestE2EWindow::ClickNode(QTreeWidgetItem *node)
{
    QVERIFY(node);
    TFileTreeView *tree = FWindow->ExpTreeView;
    tree->scrollToItem(node);
    // The event goes to the viewport, not to the tree itself: item views take mouse input there,
    // and visualItemRect() is in viewport coordinates.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(node).center());
    QCoreApplication::sendPostedEvents();
}

// The parts build on each other: the walk into docs must end back on the drive with all six rows,
// and the walk through the viewers must end on notes.txt, where the keyboard part starts.
void TestE2EWindow::browseAndPreview()
{
    Start();
    TMainWindow &w = *FWindow;
    TFileTreeView *tree = w.ExpTreeView;
    TFileListView *list = w.ExpListView;
    // Folders first, then files, each in the order the folder gives them.
    QCOMPARE(Captions(0, 2), (QStringList{"docs", "music"}));
    // Splitting the list at row 2 is what proves that folders come first: a file among the first
    // two rows would show up in the comparison above.
    QCOMPARE(Captions(2, 4), (QStringList{"beep.wav", "blob.dat", "notes.txt", "photo.png"}));

    // Expand the drive with the keyboard, then click into "docs".
    QTreeWidgetItem *drive = tree->Selected();
    QVERIFY(drive);
    tree->setFocus();
    // The Right key expands a collapsed current item. The children are looked up only after the
    // wait below has seen the node expanded.
    QTest::keyClick(tree, Qt::Key_Right);
    QTRY_VERIFY_WITH_TIMEOUT(drive->isExpanded(), e2etiming::WaitMs());
    QTreeWidgetItem *docs = tree->FindChild(drive, "docs");
    QVERIFY(docs);
    QVERIFY(tree->FindChild(drive, "music"));
    ClickNode(docs);
    QTRY_COMPARE_WITH_TIMEOUT(GlobalParams.gSelectedPathW, QString("C:\\docs\\"), e2etiming::WaitMs());
    QTRY_COMPARE_WITH_TIMEOUT(list->ItemCount(), 2, e2etiming::WaitMs());
    // Row numbers can be fixed here, unlike at the root: with one folder and one file there is a
    // single possible order.
    QCOMPARE(list->ItemCaption(0), QString("archive"));
    QCOMPARE(list->ItemCaption(1), QString("guide.txt"));
    QTRY_VERIFY_WITH_TIMEOUT(w.ComboBox->currentText().contains("C:\\docs\\"), e2etiming::WaitMs());

    // A text file of the sub-folder goes to the memo.
    ClickRow("guide.txt");
    QTRY_COMPARE_WITH_TIMEOUT(GlobalParams.gFullFileNameW, QString("C:\\docs\\guide.txt"), e2etiming::WaitMs());
    QTRY_VERIFY_WITH_TIMEOUT(w.FileMemo->isVisible(), e2etiming::WaitMs());
    QTRY_COMPARE_WITH_TIMEOUT(w.FileMemo->Line(0), QString("Read me first"), e2etiming::WaitMs());

    // Back to the drive by a click on its node.
    ClickNode(drive);
    // Needed before the next ClickRow(): until the drive's listing is back, the list may still
    // hold the two rows of docs.
    QTRY_COMPARE_WITH_TIMEOUT(list->ItemCount(), 6, e2etiming::WaitMs());

    struct TStep {
        const char *Caption;
        QWidget *Viewer;
    };
    // notes.txt comes first and last, so the memo is also checked when it returns after the three
    // other viewers, having been emptied in between, and the selection ends on the row the
    // keyboard part needs.
    const QList<TStep> steps{{"notes.txt", w.FileMemo},
                             {"photo.png", w.Image},
                             {"beep.wav", w.WavePanel},
                             {"blob.dat", w.HexViewer},
                             {"notes.txt", w.FileMemo}};
    for (const TStep &step : steps) {
        ClickRow(step.Caption);
        QTRY_COMPARE_WITH_TIMEOUT(GlobalParams.gFullFileNameW, QString("C:\\") + step.Caption, e2etiming::WaitMs());
        QTRY_VERIFY2_WITH_TIMEOUT(step.Viewer->isVisible(), step.Caption, e2etiming::WaitMs());
        // Exactly one viewer fills the preview area.
        for (QWidget *other : {static_cast<QWidget *>(w.FileMemo), static_cast<QWidget *>(w.Image),
                               static_cast<QWidget *>(w.WavePanel), static_cast<QWidget *>(w.HexViewer)})
            QCOMPARE(other->isVisible(), other == step.Viewer);
        // A visible widget can still be squeezed to a few pixels, so the size is checked as well.
        QVERIFY(step.Viewer->width() > 100);
        QVERIFY(step.Viewer->height() > 50);
        const QString caption = step.Caption;
        if (caption == "notes.txt") {
            // Read on a worker: the memo shows it when it arrives.
            QTRY_COMPARE_WITH_TIMEOUT(w.FileMemo->Line(0), QString("First line of the notes"), e2etiming::WaitMs());
            // At least two, not exactly two: the file ends with a line break, which may count as
            // one more, empty line.
            QCOMPARE(w.FileMemo->LineCount() >= 2, true);
            QCOMPARE(w.FileMemo->Line(1), QString("Second line"));
            QVERIFY(!w.Image->HasPicture());
        } else if (caption == "photo.png") {
            QTRY_VERIFY_WITH_TIMEOUT(!w.Image->Loading() && w.Image->HasPicture(), e2etiming::WaitMs());
            // The picture is filled with one colour and PNG is lossless, so a pixel inside the 40
            // x 30 area must match exactly.
            QCOMPARE(w.Image->Picture().pixelColor(5, 5), QColor(200, 30, 60));
            QVERIFY(w.FileMemo->Text().isEmpty());
        } else if (caption == "beep.wav") {
            QTRY_VERIFY_WITH_TIMEOUT(w.WavePanel->WavePanel->FileSelected(), e2etiming::WaitMs());
            QVERIFY(!w.WavePanel->WavePanel->Stereo());
            // The waveform and its overview fill the preview above its scroll
            // bar, however often the panel was hidden and shown before.
            const QRect area = w.WavePanel->rect();
            // Only the width is waited for, since the layout may follow the showing; the heights
            // are then compared at once and must add up without gap or overlap.
            QTRY_COMPARE_WITH_TIMEOUT(w.WavePanel->WavePanel->geometry().width(), area.width(), e2etiming::WaitMs());
            QCOMPARE(w.WavePanel->Overview->geometry().width(), area.width());
            QCOMPARE(w.WavePanel->WavePanel->geometry().height() + w.WavePanel->Overview->height() +
                         w.WavePanel->ScrollBar->height(),
                     area.height());
            QVERIFY(area.height() > 100);
            QVERIFY(!w.Image->HasPicture());
        } else {
            QVERIFY(WaitUntilLoaded(*w.HexViewer, e2etiming::WaitMs())); // opened and read on workers
            QVERIFY(w.HexViewer->FileOK());
            QCOMPARE(w.HexViewer->FileSize(), 300);
            // The viewer names the native file behind C:\blob.dat, so the expected path is built
            // from the temporary folder.
            QCOMPARE(w.HexViewer->FileName(), QDir(FFixture->Dir.path()).filePath("blob.dat"));
            QVERIFY(!w.HexViewer->VisibleLines().isEmpty());
        }
    }
    // The keyboard moves through the list as well: one row up from the text
    // file is another file (the folders come first), previewed at once.
    const QString above = list->ItemCaption(Row("notes.txt") - 1);
    QWidget *aboveViewer = w.FileMemo;
    for (const TStep &step : steps)
        if (above == step.Caption)
            aboveViewer = step.Viewer;
    QVERIFY(aboveViewer != w.FileMemo);
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Up);
    QTRY_COMPARE_WITH_TIMEOUT(GlobalParams.gFullFileNameW, "C:\\" + above, e2etiming::WaitMs());
    QTRY_VERIFY_WITH_TIMEOUT(aboveViewer->isVisible(), e2etiming::WaitMs());
    QVERIFY(!w.FileMemo->isVisible());
    QVERIFY(FFake->Dialogs.Boxes.isEmpty());
}

void TestE2EWindow::doubleClicks()
{
    Start();
    TMainWindow &w = *FWindow;
    TFileListView *list = w.ExpListView;

    DoubleClickRow("beep.wav");
    QTRY_COMPARE_WITH_TIMEOUT(FFake->Sound.Calls.size(), 1, e2etiming::WaitMs());
    QCOMPARE(FFake->Sound.Calls.at(0).Path, QDir(FFixture->Dir.path()).filePath("beep.wav"));
    QTRY_COMPARE_WITH_TIMEOUT(w.StatusBar1->PanelText(5), QString("..."), e2etiming::WaitMs());
    QVERIFY(w.WavePanel->isVisible());

    // Nothing happens on a double click of a file no program belongs to.
    DoubleClickRow("blob.dat");
    // That nothing happens cannot be waited for as a condition. Running the event loop for 50 ms
    // gives a wrongly started program or sound the chance to show up in the fakes.
    QTest::qWait(50);
    QCOMPARE(FFake->Sound.Calls.size(), 1);
    QVERIFY(FFake->Launcher.Calls.isEmpty());
    QVERIFY(FFake->Documents.Opened.isEmpty());

    // A folder: the list shows it and the tree follows.
    DoubleClickRow("docs");
    QTRY_COMPARE_WITH_TIMEOUT(GlobalParams.gSelectedPathW, QString("C:\\docs\\"), e2etiming::WaitMs());
    QTRY_COMPARE_WITH_TIMEOUT(list->ItemCount(), 2, e2etiming::WaitMs());
    // Waits until the tree has a selection at all, because the next line dereferences it.
    QTRY_VERIFY_WITH_TIMEOUT(w.ExpTreeView->Selected(), e2etiming::WaitMs());
    QCOMPARE(w.ExpTreeView->Selected()->text(0), QString("docs"));
    DoubleClickRow("archive");
    QTRY_COMPARE_WITH_TIMEOUT(GlobalParams.gSelectedPathW, QString("C:\\docs\\archive\\"), e2etiming::WaitMs());
    QTRY_COMPARE_WITH_TIMEOUT(w.ExpTreeView->Selected()->text(0), QString("archive"), e2etiming::WaitMs());
    QCOMPARE(w.ExpTreeView->Selected()->parent()->text(0), QString("docs"));
    QTRY_COMPARE_WITH_TIMEOUT(list->ItemCount(), 0, e2etiming::WaitMs());
    QVERIFY(FFake->Dialogs.Boxes.isEmpty());
}

void TestE2EWindow::fileListWindow_data()
{
    QTest::addColumn<bool>("popup");
    QTest::newRow("menu Print List of Files") << false;
    QTest::newRow("pop-up Show list of files") << true;
}

void TestE2EWindow::fileListWindow()
{
    QFETCH(bool, popup);
    Start();
    TMainWindow &w = *FWindow;

    // While the modal window runs its own loop, a timer notes what it shows
    // and closes it with Escape; should it hang there, it is closed by force
    // and the test fails.
    QStringList lines;
    bool modal = false;
    bool forced = false;
    QElapsedTimer clock;
    clock.start();
    // Declared after the variables its handler captures by reference, so on any return from the
    // test the timer is destroyed before them and cannot fire into dead locals.
    QTimer poll;
    poll.setInterval(20);
    connect(&poll, &QTimer::timeout, this, [&] {
        if (!TextInfoWin || !TextInfoWin->isVisible())
            return;
        // The list doubles as a state: empty means the window has not been read yet, filled means
        // Escape was already sent. From then on the handler only watches the clock.
        if (lines.isEmpty()) {
            modal = TextInfoWin->isModal();
            lines = TextInfoWin->MemoLines();
            QTest::keyClick(TextInfoWin, Qt::Key_Escape);
        } else if (clock.elapsed() > e2etiming::WaitMs()) {
            forced = true;
            TextInfoWin->close();
        }
    });
    poll.start();

    if (popup) {
        TFileListView *list = w.ExpListView;
        const QPoint at = list->visualRect(list->model()->index(Row("notes.txt"), 0)).center();
        QTest::mouseClick(list->viewport(), Qt::RightButton, {}, at);
        QTRY_VERIFY_WITH_TIMEOUT(w.PopupMenuListView->isVisible(), e2etiming::WaitMs());
        QAction *item = w.PopupMenuItem_ListView_ShowFileList;
        // actionGeometry() is relative to the menu, so its centre can be clicked directly. It is
        // taken once the menu is visible and laid out; an action that is not in the menu gives an
        // invalid rectangle.
        const QRect r = w.PopupMenuListView->actionGeometry(item);
        QVERIFY(r.isValid());
        QTest::mouseClick(w.PopupMenuListView, Qt::LeftButton, {}, r.center());
    } else {
        // The File menu from the menu bar, then its item.
        QVERIFY(w.MenuFile);
        // The title's rectangle is relative to the menu bar, the item's below to the menu that
        // drops down, so each click goes to its own widget.
        const QRect title = w.menuBar()->actionGeometry(w.MenuFile->menuAction());
        QVERIFY(title.isValid());
        QTest::mouseClick(w.menuBar(), Qt::LeftButton, {}, title.center());
        QTRY_VERIFY_WITH_TIMEOUT(w.MenuFile->isVisible(), e2etiming::WaitMs());
        const QRect r = w.MenuFile->actionGeometry(w.MenuItem1);
        QVERIFY(r.isValid());
        QCOMPARE(w.MenuItem1->text(), QString("Print List of Files"));
        QTest::mouseClick(w.MenuFile, Qt::LeftButton, {}, r.center());
    }
    QTRY_VERIFY_WITH_TIMEOUT(!lines.isEmpty(), e2etiming::WaitMs());
    QVERIFY(!forced);
    QVERIFY(modal);
    QCOMPARE(lines.mid(0, 3), (QStringList{"C:\\", QString(40, '-'), ""}));
    QStringList shown;
    for (int i = 0; i < w.ExpListView->ItemCount(); ++i)
        shown << w.ExpListView->ItemCaption(i);
    QCOMPARE(shown.size(), 6);
    // mid(3) runs to the end of the text, so the window must hold nine lines in all: three of
    // heading and six captions. An extra line would fail as much as a missing one.
    QCOMPARE(lines.mid(3), shown); // in the list's order
    // Either outcome of closing counts: the window may be deleted or merely hidden.
    QTRY_VERIFY_WITH_TIMEOUT(!TextInfoWin || !TextInfoWin->isVisible(), e2etiming::WaitMs());
    // The window stays usable afterwards.
    ClickRow("notes.txt");
    QTRY_VERIFY_WITH_TIMEOUT(w.FileMemo->isVisible(), e2etiming::WaitMs());
    QVERIFY(FFake->Dialogs.Boxes.isEmpty());
}

NORVANE_TEST_MAIN(TestE2EWindow)
#include "tst_e2e_window.moc"
