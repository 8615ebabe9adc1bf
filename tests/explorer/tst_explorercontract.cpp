#include "explorer/eventlog.h"
#include "explorer/explorerconst.h"
#include "explorer/globalparams.h"
#include "explorer/notifications.h"
#include "explorer/tracememo.h"
#include "fakes/testmain.h"

#include <QRegularExpression>
#include <QTemporaryDir>

// Receives notifications and records their numbers and the path they see.
class TReceiver : public QObject
{
public:
    QList<int> Received;
    QStringList Paths;

protected:
    void customEvent(QEvent *e) override
    {
        if (e->type() == TNotificationEvent::EventType) {
            Received << static_cast<TNotificationEvent *>(e)->Msg();
            Paths << GlobalParams.gFullFileNameW;
        }
    }
};

class TestExplorerContract : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void messageNumbers();
    void postingOrderAndLateReading();
    void postedBeforeTheMainWindowIsKept();
    void logLineFormat();
    void logIsCreatedAnewAndSurvivesUnwritableFolder();
    void traceMemo();
};

void TestExplorerContract::messageNumbers()
{
    QCOMPARE(ROOT_NODE, QStringLiteral("Computer"));
    const QList<int> tree{TV_SELECTION_CHANGED, TV_SELECTNODE, TV_EXPANDNODE};
    const QList<int> list{FLV_GOTO_SUBDIR, FLV_FILE_SELECTED, FLV_FILE_DOUBLECLICKED, FLV_UPDATELIST, FLV_INVALIDATEDRIVE};
    QCOMPARE(tree, (QList<int>{1224, 1225, 1226}));
    QCOMPARE(list, (QList<int>{1324, 1325, 1326, 1327, 1328}));
    QCOMPARE((QStringList{OBJECT_TYPE_DRIVE, OBJECT_TYPE_DIR, OBJECT_TYPE_FILE}), (QStringList{"drv", "dir", "file"}));
}

void TestExplorerContract::postingOrderAndLateReading()
{
    TReceiver receiver;
    SetNotificationReceiver(&receiver);
    GlobalParams.gFullFileNameW = QStringLiteral("C:\\a.txt");
    PostNotification(FLV_FILE_SELECTED);
    PostNotification(TV_SELECTION_CHANGED);
    GlobalParams.gFullFileNameW = QStringLiteral("C:\\b.txt");
    PostNotification(FLV_FILE_DOUBLECLICKED);
    QVERIFY(receiver.Received.isEmpty()); // posted, not sent
    QCoreApplication::sendPostedEvents(&receiver);
    QCOMPARE(receiver.Received, (QList<int>{1325, 1224, 1326}));
    // the handlers read the record when they run
    QCOMPARE(receiver.Paths, (QStringList{"C:\\b.txt", "C:\\b.txt", "C:\\b.txt"}));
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
    TReceiver receiver;
    SetNotificationReceiver(&receiver);
    QVERIFY(receiver.Received.isEmpty()); // posted, not sent
    QCoreApplication::sendPostedEvents(&receiver);
    QCOMPARE(receiver.Received, (QList<int>{TV_SELECTION_CHANGED, FLV_FILE_SELECTED}));
    // Handed over once: a later receiver gets nothing of it.
    SetNotificationReceiver(nullptr);
    TReceiver later;
    SetNotificationReceiver(&later);
    QCoreApplication::sendPostedEvents(&later);
    QVERIFY(later.Received.isEmpty());

    // What is kept while no window is set is dropped when none is set again.
    SetNotificationReceiver(nullptr);
    PostNotification(FLV_FILE_SELECTED);
    SetNotificationReceiver(nullptr);
    SetNotificationReceiver(&later);
    QCoreApplication::sendPostedEvents(&later);
    QVERIFY(later.Received.isEmpty());
    SetNotificationReceiver(nullptr);
    {
        auto *gone = new TReceiver;
        SetNotificationReceiver(gone);
        delete gone; // a destroyed main window receives nothing
        PostNotification(FLV_FILE_SELECTED);
        QVERIFY(NotificationReceiver() == nullptr);
        SetNotificationReceiver(&later); // nor is it kept for the next one
        QCoreApplication::sendPostedEvents(&later);
        QVERIFY(later.Received.isEmpty());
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
