/*
 * Checks the text window that lists the current folder's entries, opened from either menu or by a
 * direct call. The window is modal and blocks the request that opens it, so a timer set beforehand
 * reads its content and closes it from inside. Each test waits for the file list to settle, opens
 * the window and compares its lines: the path, a row of hyphens, an empty line and then the list's
 * captions. The selected path is shared through GlobalParams, which the fixture resets before and
 * after.
 */
#include "app/appexception.h"
#include "app/infotextform.h"
#include "app/mainunit.h"
#include "common/testhelpers.h"
#include "explorer/filelistview.h"
#include "explorer/globalparams.h"
#include "explorer/notifications.h"
#include "fakes/fakeservices.h"
#define NORVANE_TEST_APPLICATION TApplication
#include "fakes/testmain.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>

namespace
{

const QString cHyphens(40, u'-');

// What was seen while the window was up. Window is a QPointer, so it turns null by itself when the
// window is deleted, and that is how the tests see that it is gone.
struct TShown {
    bool Visible = false;
    bool Modal = false;
    QStringList Lines;
    QPointer<TTextInfoWin> Window;
};

// Runs the request that shows the window modally; while it is shown, notes
// what it shows and closes it the given way.
TShown ShowAndClose(const std::function<void()> &request, bool byEscape = false)
{
    TShown shown;
    QObject scope; // the check dies with this call, should no window show
    // Queued before the request, because request() returns only after the window has closed; the
    // modal window's own event loop runs this. If no window is up, the fields keep their defaults
    // and Visible stays false.
    QTimer::singleShot(0, &scope, [&] {
        if (!TextInfoWin)
            return;
        shown.Window = TextInfoWin;
        shown.Visible = TextInfoWin->isVisible();
        shown.Modal = TextInfoWin->isModal();
        // Copied before the close, after which the window may no longer exist.
        shown.Lines = TextInfoWin->MemoLines();
        if (byEscape)
            QTest::keyClick(TextInfoWin, Qt::Key_Escape);
        else
            TextInfoWin->close();
    });
    request();
    return shown;
}

struct TWindowOnFolder {
    QTemporaryDir Dir;
    TFakeServices Fake;
    std::unique_ptr<TMainWindow> Window;

    // Folders come first so that files can lie inside them. The files are left empty, as the tests
    // look only at names.
    TMainWindow *Open(const QStringList &folders, const QStringList &files)
    {
        for (const QString &f : folders)
            QDir().mkpath(Dir.filePath(f));
        for (const QString &f : files) {
            QFile file(Dir.filePath(f));
            file.open(QIODevice::WriteOnly);
        }
        Fake.Volumes.AddDrive('C', Dir.path());
        GlobalParams = TGlobalParams();
        Window = std::make_unique<TMainWindow>(Fake.Services());
        SetNotificationReceiver(Window.get());
        Window->show();
        return Window.get();
    }
    ~TWindowOnFolder()
    {
        // The receiver is cleared before the window goes, so no notification can reach a destroyed
        // window.
        SetNotificationReceiver(nullptr);
        Window.reset();
        GlobalParams = TGlobalParams();
    }
};

} // namespace

class TestLaunchFileList : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void shownFromBothMenus_data();
    void shownFromBothMenus();
    void emptyFolder();
    void drivesView();
    void reopenedWindowIsFresh();
};

void TestLaunchFileList::shownFromBothMenus_data()
{
    QTest::addColumn<bool>("popup");
    QTest::addColumn<bool>("byEscape");
    QTest::newRow("main menu, closed") << false << false;
    QTest::newRow("pop-up menu, closed") << true << false;
    QTest::newRow("main menu, Escape") << false << true;
}

void TestLaunchFileList::shownFromBothMenus()
{
    QFETCH(bool, popup);
    QFETCH(bool, byEscape);
    TWindowOnFolder f;
    TMainWindow *w = f.Open({"docs"}, {"notes.txt", "song.wav"});
    QTRY_COMPARE(w->ExpListView->ItemCount(), 3);
    QAction *item = popup ? w->PopupMenuItem_ListView_ShowFileList : w->MenuItem1;
    const TShown shown = ShowAndClose([&] { item->trigger(); }, byEscape);
    QVERIFY(shown.Visible);
    QVERIFY(shown.Modal);
    QCOMPARE(shown.Lines, QStringList({"C:\\", cHyphens, ""}) + Captions(*w->ExpListView));
    // The comparison above takes its captions from the list itself; this pins their number to the
    // folder and two files made here.
    QCOMPARE(shown.Lines.mid(3).size(), 3);
    // Closed, the window is forgotten and gone.
    QCOMPARE(TextInfoWin, nullptr);
    QVERIFY(shown.Window.isNull());
    QVERIFY(f.Fake.Dialogs.Boxes.isEmpty());
}

void TestLaunchFileList::emptyFolder()
{
    TWindowOnFolder f;
    TMainWindow *w = f.Open({}, {});
    // A count of 0 also holds before any listing has begun, so the test waits for the path and
    // then for the listing to finish.
    QTRY_COMPARE(GlobalParams.gSelectedPathW, QString("C:\\"));
    QTRY_VERIFY(!w->ExpListView->ListingPending());
    QCOMPARE(w->ExpListView->ItemCount(), 0);
    const TShown shown = ShowAndClose([&] { w->ShowFileListForm(); });
    QCOMPARE(shown.Lines, (QStringList{"C:\\", cHyphens, ""}));
}

void TestLaunchFileList::drivesView()
{
    TWindowOnFolder f;
    // Open adds C: on the same folder, so the drives view has two entries.
    f.Fake.Volumes.AddDrive('D', f.Dir.path()).Label = "Backup";
    TMainWindow *w = f.Open({"docs"}, {});
    QTRY_COMPARE(GlobalParams.gSelectedPathW, QString("C:\\"));
    QTRY_VERIFY(!w->ExpListView->ListingPending());
    GlobalParams.gSelectedPathW = "Computer";
    w->ExpListView->ListSetRootDirectory("Computer");
    QTRY_VERIFY(!w->ExpListView->ListingPending());
    QCOMPARE(w->ExpListView->ItemCount(), 2);
    const TShown shown = ShowAndClose([&] { w->ShowFileListForm(); });
    QCOMPARE(shown.Lines, QStringList({"Computer", cHyphens, ""}) + Captions(*w->ExpListView));
    // The label and letter are checked literally, since the line above would accept whatever
    // caption the list gives.
    QVERIFY(shown.Lines.join('|').contains("Backup (D:)"));
}

void TestLaunchFileList::reopenedWindowIsFresh()
{
    TWindowOnFolder f;
    TMainWindow *w = f.Open({"sub"}, {"a.txt"});
    // Made inside "sub", so the top folder still lists two entries. The temporary QFile closes the
    // file again at the end of the statement.
    QVERIFY(QFile(f.Dir.filePath("sub/inner.txt")).open(QIODevice::WriteOnly));
    QTRY_COMPARE(w->ExpListView->ItemCount(), 2);
    const TShown first = ShowAndClose([&] { w->ShowFileListForm(); });
    QCOMPARE(first.Lines.first(), QString("C:\\"));
    QVERIFY(first.Window.isNull());

    GlobalParams.gSelectedPathW = "C:\\sub\\";
    w->ExpListView->ListSetRootDirectory("C:\\sub\\");
    QTRY_VERIFY(!w->ExpListView->ListingPending());
    const TShown second = ShowAndClose([&] { w->ShowFileListForm(); });
    // The exact list shows that nothing from the first window, such as a.txt, is carried over.
    QCOMPARE(second.Lines, (QStringList{"C:\\sub\\", cHyphens, "", "inner.txt"}));
}

NORVANE_TEST_MAIN(TestLaunchFileList)
#include "tst_launch_filelist.moc"
