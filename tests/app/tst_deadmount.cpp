// The window on a network share whose server stops answering or fails: a
// real FUSE file system in the test's own mount namespace. Selecting a text on
// it leaves the window responsive, a later selection wins when the server
// answers again, and a failing server gives the usual error, nothing worse.
#include "app/mainunit.h"
#include "app/shownwindow.h"
#include "app/textmemo.h"
#include "common/stallmount.h"
#include "common/testhelpers.h"
#include "app/appexception.h"
#define NORVANE_TEST_APPLICATION TApplication
#include "fakes/testmain.h"

#include <QElapsedTimer>
#include <QTimer>

#include <cstring>

namespace
{

QByteArray Lines(const QByteArray &word, int count)
{
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += word + ' ' + QByteArray::number(i) + '\n';
    return out;
}

struct TMountedWindow : TShownMainWindow {
    TStallMount Mount;
    explicit TMountedWindow(const QList<std::pair<QString, QByteArray>> &files)
    {
        QVERIFY2(Mount.IsLive(), qPrintable(Mount.Error()));
        for (const auto &[name, bytes] : files)
            QVERIFY(WriteFile(Mount.BackingDir() + '/' + name, bytes));
        Open(QString::fromLocal8Bit(Mount.NativePath()), int(files.size()));
    }
    // Leaves the mount answering before the window goes, so that nothing
    // the window still asks of it waits for ever.
    ~TMountedWindow() { (void)Mount.Resume(); }
    void Select(const QString &caption)
    {
        const int row = Row(caption);
        QVERIFY(row >= 0);
        W->ExpListView->SetItemIndex(row);
        QTRY_COMPARE(GlobalParams.gOldFileNameW, "C:\\" + caption);
    }
};

} // namespace

class TestDeadMount : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void textOnAStoppedServer();
    void failingServerGivesTheUsualError_data();
    void failingServerGivesTheUsualError();
};

void TestDeadMount::textOnAStoppedServer()
{
    NORVANE_SKIP_WITHOUT_STALL_MOUNT();
    TMountedWindow win({{"a.log", Lines("alpha", 50)}, {"b.log", Lines("beta", 50)}});
    QVERIFY(win.Mount.Stop());
    win.Select("a.log");
    QTRY_VERIFY(win.Mount.BlockedCalls() >= 1); // the reading waits in the server
    // The window goes on meanwhile: events run, it paints, another file can
    // be selected.
    const qint64 stalled = LongestStall(500);
    QVERIFY2(stalled < 400, qPrintable(QString::number(stalled)));
    (void)win.W->grab();
    win.Select("b.log");
    QVERIFY(win.W->PreviewPending());
    QVERIFY(win.W->FileMemo->Text().isEmpty());
    // The server is back: the file selected last is shown, never the other.
    QVERIFY(win.Mount.Resume());
    QTRY_VERIFY(!win.W->PreviewPending());
    QCOMPARE(win.W->FileMemo->Text(), QString::fromUtf8(Lines("beta", 50)));
    QTest::qWait(100);
    QCOMPARE(win.W->FileMemo->Line(0), QString("beta 0"));
    QVERIFY(win.Fake.Dialogs.Boxes.isEmpty());
}

void TestDeadMount::failingServerGivesTheUsualError_data()
{
    QTest::addColumn<int>("error");
    QTest::newRow("EIO") << EIO;
    QTest::newRow("ENOTCONN (the server died)") << ENOTCONN;
    QTest::newRow("ESTALE") << ESTALE;
}

void TestDeadMount::failingServerGivesTheUsualError()
{
    NORVANE_SKIP_WITHOUT_STALL_MOUNT();
    QFETCH(int, error);
    TMountedWindow win({{"a.log", Lines("alpha", 5)}, {"b.log", Lines("beta", 5)}});
    win.Select("a.log");
    QTRY_COMPARE(win.W->FileMemo->Line(0), QString("alpha 0"));
    QVERIFY(win.Mount.Fail(error));
    win.Select("b.log");
    QTRY_VERIFY(!win.W->PreviewPending());
    QTRY_COMPARE(win.Fake.Dialogs.Boxes.size(), 1);
    QVERIFY2(win.Fake.Dialogs.Boxes.at(0).Text.contains(QString::fromLocal8Bit(std::strerror(error))),
             qPrintable(win.Fake.Dialogs.Boxes.at(0).Text));
    // The text on view stays; the window goes on.
    QCOMPARE(win.W->FileMemo->Line(0), QString("alpha 0"));
    QVERIFY(win.Mount.Normal());
    win.Select("a.log");
    win.Select("b.log");
    QTRY_COMPARE(win.W->FileMemo->Line(0), QString("beta 0"));
}

NORVANE_TEST_MAIN_PREPARED(TestDeadMount, TStallMount::PrepareProcessOrSkip)
#include "tst_deadmount.moc"
