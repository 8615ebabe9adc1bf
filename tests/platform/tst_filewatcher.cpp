// The watcher of one previewed file: what happens to it is told, what
// happens beside it is not, and a burst of writes is told sparingly.
#include "platform/filewatcher.h"
#include "common/testhelpers.h"
#include "fakes/testmain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <cstdio>

class TestFileWatcher : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void toldWhatHappensToTheFile_data();
    void toldWhatHappensToTheFile();
    void filesBesideItAreNotTold();
    void burstIsToldAtMostFourTimesASecond();
};

namespace {
enum TAction { aAppend, aTruncate, aReplaceByRename, aDelete, aRenameAway, aCreateAgain };
}

void TestFileWatcher::toldWhatHappensToTheFile_data()
{
    QTest::addColumn<int>("action");
    QTest::newRow("append") << int(aAppend);
    QTest::newRow("truncate") << int(aTruncate);
    QTest::newRow("replace by rename") << int(aReplaceByRename);
    QTest::newRow("delete") << int(aDelete);
    QTest::newRow("rename away") << int(aRenameAway);
    QTest::newRow("created again") << int(aCreateAgain);
}

void TestFileWatcher::toldWhatHappensToTheFile()
{
    QFETCH(int, action);
    QTemporaryDir dir;
    const QString path = dir.filePath("app.log");
    QVERIFY(WriteFile(path, "one\n"));
    if (action == aCreateAgain)
        QVERIFY(QFile::remove(path));
    TFileWatcher watcher;
    QVERIFY(watcher.Watch(path));
    QCOMPARE(watcher.File(), path);
    QSignalSpy changed(&watcher, &TFileWatcher::Changed);
    QSignalSpy settled(&watcher, &TFileWatcher::Settled);
    switch (action) {
    case aAppend: {
        QFile f(path);
        QVERIFY(f.open(QIODevice::Append));
        QVERIFY(f.write("two\n") == 4);
        break;
    }
    case aTruncate:
        QVERIFY(QFile::resize(path, 0));
        break;
    case aReplaceByRename:
        QVERIFY(WriteFile(dir.filePath("app.log.new"), "new\n"));
        // As an editor saves: a new file renamed over the old name at once.
        QCOMPARE(std::rename(QFile::encodeName(dir.filePath("app.log.new")).constData(),
                             QFile::encodeName(path).constData()),
                 0);
        break;
    case aDelete:
        QVERIFY(QFile::remove(path));
        break;
    case aRenameAway:
        QVERIFY(QFile::rename(path, dir.filePath("old.log")));
        break;
    case aCreateAgain:
        QVERIFY(WriteFile(path, "back\n"));
        break;
    }
    QTRY_VERIFY(changed.count() >= 1);
    QTRY_COMPARE(settled.count(), 1);
}

void TestFileWatcher::filesBesideItAreNotTold()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("app.log");
    QVERIFY(WriteFile(path, "one\n"));
    TFileWatcher watcher;
    watcher.SetSettleDelay(50);
    QVERIFY(watcher.Watch(path));
    QSignalSpy changed(&watcher, &TFileWatcher::Changed);
    QSignalSpy settled(&watcher, &TFileWatcher::Settled);
    // A name that starts like it, another file, and one renamed beside it.
    QVERIFY(WriteFile(dir.filePath("app.log.1"), "x"));
    QVERIFY(WriteFile(dir.filePath("other.log"), "x"));
    QVERIFY(QFile::rename(dir.filePath("other.log"), dir.filePath("third.log")));
    QTest::qWait(400);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(settled.count(), 0);
    // Followed no more: the file's changes go untold.
    watcher.Unwatch();
    QVERIFY(WriteFile(path, "two\n"));
    QTest::qWait(400);
    QCOMPARE(changed.count(), 0);
}

void TestFileWatcher::burstIsToldAtMostFourTimesASecond()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("app.log");
    QVERIFY(WriteFile(path, ""));
    TFileWatcher watcher;
    QVERIFY(watcher.Watch(path));
    QSignalSpy changed(&watcher, &TFileWatcher::Changed);
    QSignalSpy settled(&watcher, &TFileWatcher::Settled);
    QFile f(path);
    QVERIFY(f.open(QIODevice::Append | QIODevice::Unbuffered));
    // A line every 10 ms for a second and a half.
    QElapsedTimer clock;
    clock.start();
    int lines = 0;
    while (clock.elapsed() < 1500) {
        QVERIFY(f.write("line\n") == 5);
        ++lines;
        QTest::qWait(10);
    }
    const qint64 took = clock.elapsed();
    QTRY_COMPARE(settled.count(), 1);
    // The first change is told at once, the rest at most once an interval.
    QVERIFY(changed.count() >= 2);
    QVERIFY2(changed.count() <= took / watcher.Interval() + 2,
             qPrintable(QStringLiteral("%1 tellings for %2 lines in %3 ms").arg(changed.count()).arg(lines).arg(took)));
}

NORVANE_TEST_MAIN(TestFileWatcher)
#include "tst_filewatcher.moc"
