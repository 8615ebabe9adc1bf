// The watcher of the folders the explorer shows: a watch added on a worker
// (as the list does for a folder on a volume that may not answer) tells the
// changes made before and after the window's thread adopts it, and one that
// is never adopted tells nothing.
#include "platform/folderwatcher.h"
#include "common/testhelpers.h"
#include "fakes/testmain.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <thread>

class TestFolderWatcher : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void watchAddedOnAWorker_data();
    void watchAddedOnAWorker();
    void watchNeverAdoptedTellsNothing();
};

void TestFolderWatcher::watchAddedOnAWorker_data()
{
    QTest::addColumn<bool>("changedBeforeAdopted");
    QTest::newRow("changed before it is adopted") << true;
    QTest::newRow("changed after it is adopted") << false;
}

void TestFolderWatcher::watchAddedOnAWorker()
{
    QFETCH(bool, changedBeforeAdopted);
    QTemporaryDir dir;
    TFolderWatcher watcher;
    watcher.SetDelay(10);
    QSignalSpy changed(&watcher, &TFolderWatcher::FolderChanged);
    const std::function<int()> add = watcher.WatchLater(dir.path() + "/");
    int wd = -1;
    std::thread worker([&] { wd = add(); });
    worker.join();
    QVERIFY(wd >= 0);
    QVERIFY(!watcher.IsWatched(dir.path()));
    if (changedBeforeAdopted) {
        QVERIFY(MakeFile(dir.filePath("early.txt")));
        QTest::qWait(100); // the watcher reads the event before it knows the watch
        QCOMPARE(changed.count(), 0);
    }
    QVERIFY(watcher.Adopt(dir.path(), wd));
    QVERIFY(watcher.IsWatched(dir.path()));
    if (!changedBeforeAdopted)
        QVERIFY(MakeFile(dir.filePath("late.txt")));
    QTRY_COMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toString(), dir.path());
    // It goes on telling as a watch of Watch() does.
    QVERIFY(QFile::remove(dir.filePath(changedBeforeAdopted ? "early.txt" : "late.txt")));
    QTRY_COMPARE(changed.count(), 2);
    watcher.Unwatch(dir.path());
    QVERIFY(!watcher.IsWatched(dir.path()));
}

void TestFolderWatcher::watchNeverAdoptedTellsNothing()
{
    QTemporaryDir dir;
    TFolderWatcher watcher;
    watcher.SetDelay(10);
    QSignalSpy changed(&watcher, &TFolderWatcher::FolderChanged);
    QVERIFY(watcher.WatchLater(dir.path())() >= 0);
    QVERIFY(MakeFile(dir.filePath("x.txt")));
    QTest::qWait(200);
    QCOMPARE(changed.count(), 0);
    QVERIFY(!watcher.IsWatched(dir.path()));
    // A bad descriptor is not adopted.
    QVERIFY(!watcher.Adopt(dir.path(), -1));
    QVERIFY(!watcher.IsWatched(dir.path()));
}

NORVANE_TEST_MAIN(TestFolderWatcher)
#include "tst_folderwatcher.moc"
