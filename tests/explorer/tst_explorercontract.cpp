#include "common/testhelpers.h"
#include "explorer/eventlog.h"
#include "explorer/explorerconst.h"
#include "explorer/filelistview.h"
#include "explorer/filetreeview.h"
#include "explorer/globalparams.h"
#include "explorer/notifications.h"
#include "explorer/tracememo.h"
#include "fakes/fakeservices.h"
#include "fakes/testmain.h"

#include <QDir>
#include <QTreeWidgetItem>

#include <QRegularExpression>
#include <QTemporaryDir>

class TestExplorerContract : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void controlsPostTheAgreedNumbers();
    void postingOrderAndLateReading();
    void postedBeforeTheMainWindowIsKept();
    void logLineFormat();
    void logIsCreatedAnewAndSurvivesUnwritableFolder();
    void traceMemo();
};

// The main window dispatches on these numbers, tags and the root text: the
// controls must post and show exactly them.
void TestExplorerContract::controlsPostTheAgreedNumbers()
{
    QTemporaryDir dir, logDir;
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("sub"))));
    QVERIFY(MakeFile(dir.filePath(QStringLiteral("a.txt"))));
    SetEventLogFileName(logDir.filePath(QStringLiteral("TExplorerPanel.log")));
    TFakeServices fake;
    fake.Volumes.AddDrive(QLatin1Char('C'), dir.path());
    TTraceMemo memo;
    GMemo = &memo;
    GlobalParams = TGlobalParams();
    TNotificationRecorder receiver;
    SetNotificationReceiver(&receiver);
    {
        TFileTreeView tree(fake.Services(), nullptr);
        TFileListView list(fake.Services(), nullptr);
        connect(&tree, &TFileTreeView::FolderSelected, &list, &TFileListView::ListSetRootDirectory);
        QTRY_COMPARE(receiver.Msgs, QList<int>{1224}); // the first drive, selected at start
        QCOMPARE(Captions(list), (QStringList{"sub", "a.txt"}));
        QCOMPARE(list.ItemSubText(0, 5), QString("dir"));
        QCOMPARE(list.ItemSubText(1, 5), QString("file"));
        list.SetItemIndex(1);
        list.DblClick();
        QCOMPARE(tree.TopItem()->text(0), QString("Computer"));
        tree.SetSelected(tree.TopItem());
        QCOMPARE(list.ItemSubText(0, 5), QString("drv"));
        QCoreApplication::sendPostedEvents(&receiver);
        QCOMPARE(receiver.Msgs, (QList<int>{1224, 1325, 1326, 1224}));
        QCOMPARE(receiver.SelectedPaths().last(), QString("Computer"));
    }
    SetNotificationReceiver(nullptr);
    GMemo = nullptr;
}

void TestExplorerContract::postingOrderAndLateReading()
{
    TNotificationRecorder receiver;
    SetNotificationReceiver(&receiver);
    GlobalParams.gFullFileNameW = QStringLiteral("C:\\a.txt");
    PostNotification(FLV_FILE_SELECTED);
    PostNotification(TV_SELECTION_CHANGED);
    GlobalParams.gFullFileNameW = QStringLiteral("C:\\b.txt");
    PostNotification(FLV_FILE_DOUBLECLICKED);
    QVERIFY(receiver.Msgs.isEmpty()); // posted, not sent
    QCoreApplication::sendPostedEvents(&receiver);
    QCOMPARE(receiver.Msgs, (QList<int>{1325, 1224, 1326}));
    // the handlers read the record when they run
    QCOMPARE(receiver.FullNames(), (QStringList{"C:\\b.txt", "C:\\b.txt", "C:\\b.txt"}));
    SetNotificationReceiver(nullptr);
}

void TestExplorerContract::postedBeforeTheMainWindowIsKept()
{
    // A box shown while the window is built runs the event loop: what the
    // explorer posts then reaches the window once it is there, in order.
    SetNotificationReceiver(nullptr);
    GlobalParams.gSelectedPathW = QStringLiteral("C:\\");
    PostNotification(TV_SELECTION_CHANGED);
    PostNotification(FLV_FILE_SELECTED);
    QCoreApplication::sendPostedEvents();
    TNotificationRecorder receiver;
    SetNotificationReceiver(&receiver);
    QVERIFY(receiver.Msgs.isEmpty()); // posted, not sent
    QCoreApplication::sendPostedEvents(&receiver);
    QCOMPARE(receiver.Msgs, (QList<int>{TV_SELECTION_CHANGED, FLV_FILE_SELECTED}));
    // Handed over once: a later receiver gets nothing of it.
    SetNotificationReceiver(nullptr);
    TNotificationRecorder later;
    SetNotificationReceiver(&later);
    QCoreApplication::sendPostedEvents(&later);
    QVERIFY(later.Msgs.isEmpty());

    // What is kept while no window is set is dropped when none is set again.
    SetNotificationReceiver(nullptr);
    PostNotification(FLV_FILE_SELECTED);
    SetNotificationReceiver(nullptr);
    SetNotificationReceiver(&later);
    QCoreApplication::sendPostedEvents(&later);
    QVERIFY(later.Msgs.isEmpty());
    SetNotificationReceiver(nullptr);
    {
        auto *gone = new TNotificationRecorder;
        SetNotificationReceiver(gone);
        delete gone; // a destroyed main window receives nothing
        PostNotification(FLV_FILE_SELECTED);
        QVERIFY(NotificationReceiver() == nullptr);
        SetNotificationReceiver(&later); // nor is it kept for the next one
        QCoreApplication::sendPostedEvents(&later);
        QVERIFY(later.Msgs.isEmpty());
        SetNotificationReceiver(nullptr);
    }
}

void TestExplorerContract::logLineFormat()
{
    const QByteArray line = TEventLog::FormatLine(QStringLiteral("Info"), QStringLiteral("- aValue = C:\\caf\u00E9\\"));
    static const QRegularExpression re(
        QStringLiteral("^ \\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} Info\\] - aValue = C:\\\\caf\u00E9\\\\\\r\\n$"));
    QVERIFY2(re.match(QString::fromUtf8(line)).hasMatch(), line.constData());
    QVERIFY(TEventLog::FormatLine(QStringLiteral("Error"), QString()).endsWith(" Error] \r\n"));
}

void TestExplorerContract::logIsCreatedAnewAndSurvivesUnwritableFolder()
{
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("TExplorerPanel.log"));
    {
        TEventLog first(name);
        first.Info(QStringLiteral("first run"));
        first.Error(QStringLiteral("TFileTreeView.TreeViewExpanding() called twice (or more often ?)"));
    }
    QFile f(name);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QByteArray text = f.readAll();
    f.close();
    QCOMPARE(text.count("\r\n"), 2);
    QVERIFY(text.contains(" Error] TFileTreeView.TreeViewExpanding() called twice (or more often ?)\r\n"));
    {
        TEventLog second(name);
        second.Info(QString());
    }
    QVERIFY(f.open(QIODevice::ReadOnly));
    text = f.readAll();
    QVERIFY(!text.contains("first run"));
    QVERIFY(text.endsWith(" Info] \r\n"));

    // While one writes the log, another (a second copy of the program) gets
    // none and leaves it whole; once the first is gone, the next starts it anew.
    {
        TEventLog running(name);
        running.Info(QStringLiteral("still running"));
        TEventLog another(name);
        QVERIFY(!another.IsOpen());
        QVERIFY(another.HeldByOther());
        another.Info(QStringLiteral("dropped"));
        running.Info(QStringLiteral("goes on"));
    }
    f.close();
    QVERIFY(f.open(QIODevice::ReadOnly));
    text = f.readAll();
    QVERIFY(text.contains(" Info] still running\r\n"));
    QVERIFY(text.contains(" Info] goes on\r\n"));
    QVERIFY(!text.contains("dropped"));
    {
        TEventLog next(name);
        QVERIFY(next.IsOpen() && !next.HeldByOther());
    }
    f.close();
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray());

    TEventLog nowhere(dir.filePath(QStringLiteral("no/such/folder/TExplorerPanel.log")));
    QVERIFY(!nowhere.IsOpen());
    nowhere.Info(QStringLiteral("dropped")); // goes nowhere, does not fail
}

void TestExplorerContract::traceMemo()
{
    TTraceMemo memo;
    GMemo = &memo;
    TraceLine(QString());
    TraceLine(QStringLiteral("++ banner"));
    QCOMPARE(memo.Lines(), (QStringList{QString(), "++ banner"}));
    GMemo = nullptr;
    TraceLine(QStringLiteral("lost")); // no memo, no crash
    QCOMPARE(memo.Lines().size(), 2);
}

NORVANE_TEST_MAIN(TestExplorerContract)
#include "tst_explorercontract.moc"
