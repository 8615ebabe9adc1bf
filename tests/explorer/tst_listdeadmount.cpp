// The file list and the folder tree on a network share whose server stops
// answering or fails: a real FUSE file system in the test's own mount
// namespace. A folder there is shown as being read while the window goes on;
// the list moves to a local folder and reads it again at once, the tree opens
// local folders, and both fill in when the server is back. A failing server
// lists nothing, as an unreadable folder does.
#include "common/stallmount.h"
#include "common/testhelpers.h"
#include "explorer/filelistview.h"
#include "explorer/filetreeview.h"
#include "fakes/fakeservices.h"
#include "fakes/testmain.h"

#include <QDir>
#include <QTemporaryDir>

#include <cerrno>

namespace
{

struct TListOnMount {
    TStallMount Mount;
    QTemporaryDir Local;
    TFakeServices Fake;
    std::unique_ptr<TFileListView> List;

    TListOnMount()
    {
        QVERIFY2(Mount.IsLive(), qPrintable(Mount.Error()));
        QVERIFY(QDir().mkpath(Mount.BackingDir() + "/docs/inner"));
        QVERIFY(WriteFile(Mount.BackingDir() + "/docs/b.txt", "bb"));
        QVERIFY(WriteFile(Mount.BackingDir() + "/docs/a.txt", "a"));
        QVERIFY(MakeFile(Local.filePath("here.txt")));
        Fake.Volumes.AddDrive('C', Local.path());
        Fake.Volumes.AddDrive('D', Mount.MountPoint());
        List = std::make_unique<TFileListView>(Fake.Services(), nullptr);
        List->resize(600, 400);
        List->show();
        QVERIFY(QTest::qWaitForWindowExposed(List.get()));
    }
    // The mount answers again before the list goes, so that nothing it
    // still asked for waits for ever.
    ~TListOnMount() { (void)Mount.Resume(); }

    void Show(const QString &path)
    {
        GlobalParams.gSelectedPathW = path;
        List->ListSetRootDirectory(path);
    }
};

const QStringList cDocs{"inner", "a.txt", "b.txt"};

} // namespace

class TestListDeadMount : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init() { GlobalParams = TGlobalParams(); }
    void folderOnAStoppedServer();
    void treeOnAStoppedServer();
    void failingServerListsNothing_data();
    void failingServerListsNothing();
};

void TestListDeadMount::folderOnAStoppedServer()
{
    NORVANE_SKIP_WITHOUT_STALL_MOUNT();
    TListOnMount on;
    TFileListView &list = *on.List;
    QVERIFY(on.Mount.Stop());
    on.Show("D:\\docs\\");
    QCOMPARE(list.RootDirectory(), QString("D:\\docs\\"));
    QTRY_VERIFY(on.Mount.BlockedCalls() >= 1); // the reading waits in the server
    // Shown as being read, with no row to select; the window goes on.
    QVERIFY(list.Reading());
    QCOMPARE(list.ItemCount(), 0);
    QVERIFY(EventLoopRuns());
    (void)list.grab();
    QVERIFY(list.Reading());

    // A local folder is listed without waiting for the server, and read again with F5.
    on.Show("C:\\");
    QTRY_COMPARE(Captions(list), QStringList{"here.txt"});
    QVERIFY(!list.ListingPending());
    QVERIFY(MakeFile(on.Local.filePath("more.txt")));
    QTest::keyClick(&list, Qt::Key_F5);
    QTRY_COMPARE(Captions(list), (QStringList{"here.txt", "more.txt"}));

    // Back on the stopped server: F5 there asks again and the window still goes on.
    on.Show("D:\\docs\\");
    QVERIFY(list.Reading());
    QTest::keyClick(&list, Qt::Key_F5);
    QVERIFY(list.Reading());
    QCOMPARE(list.ItemCount(), 0);
    QVERIFY(EventLoopRuns());

    // The server is back: the folder fills in, once.
    QVERIFY(on.Mount.Resume());
    QTRY_COMPARE(Captions(list), cDocs);
    QVERIFY(!list.ListingPending());
    QTest::qWait(100);
    QCOMPARE(Captions(list), cDocs);
    QCOMPARE(list.ItemSubText(2, 0), QString("1 KiB"));
    QVERIFY(on.Fake.Dialogs.Boxes.isEmpty());
}

void TestListDeadMount::treeOnAStoppedServer()
{
    NORVANE_SKIP_WITHOUT_STALL_MOUNT();
    TListOnMount on;
    QVERIFY(QDir().mkpath(on.Local.filePath("local/deeper")));
    TFileTreeView tree(on.Fake.Services(), nullptr);
    tree.resize(300, 400);
    tree.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tree));
    QTRY_VERIFY(!tree.ReadingFolders() && !tree.SubfolderProbesPending());
    QTreeWidgetItem *c = tree.NodeOfPath("C:\\", false);
    QTreeWidgetItem *d = tree.NodeOfPath("D:\\", false);
    QVERIFY(c && d);

    // Opened on the stopped server: its button stays, it says it is being
    // read, and the window goes on.
    QVERIFY(on.Mount.Stop());
    d->setExpanded(true);
    QTRY_VERIFY(on.Mount.BlockedCalls() >= 1);
    QVERIFY(tree.IsReading(d));
    QVERIFY(tree.HasChildrenFlag(d));
    QCOMPARE(d->toolTip(0), QString("Reading\u2026"));
    QVERIFY(EventLoopRuns());
    (void)tree.grab();
    // A local drive opens meanwhile, and so does its folder.
    c->setExpanded(true);
    QTRY_VERIFY(tree.FindChild(c, "local"));
    QTRY_VERIFY(tree.HasChildrenFlag(tree.FindChild(c, "local")));
    tree.FindChild(c, "local")->setExpanded(true);
    QTRY_VERIFY(tree.FindChild(tree.FindChild(c, "local"), "deeper"));
    // F5 on the stopped drive asks again; nothing waits for it.
    tree.SetSelected(d);
    tree.setFocus();
    QTest::keyClick(&tree, Qt::Key_F5);
    QVERIFY(tree.IsReading(d));
    QVERIFY(EventLoopRuns());
    QCOMPARE(d->childCount(), 0);

    // The server is back: the drive's folders arrive, once, with their buttons.
    QVERIFY(on.Mount.Resume());
    QTRY_VERIFY(!tree.ReadingFolders() && !tree.SubfolderProbesPending());
    QCOMPARE(d->childCount(), 1);
    QTreeWidgetItem *docs = tree.FindChild(d, "docs");
    QVERIFY(docs);
    QVERIFY(tree.HasChildrenFlag(docs));
    QVERIFY(d->toolTip(0).isEmpty());
    QVERIFY(on.Fake.Dialogs.Boxes.isEmpty());
}

void TestListDeadMount::failingServerListsNothing_data()
{
    QTest::addColumn<int>("error");
    QTest::newRow("EIO") << EIO;
    QTest::newRow("ENOTCONN (the server died)") << ENOTCONN;
}

void TestListDeadMount::failingServerListsNothing()
{
    NORVANE_SKIP_WITHOUT_STALL_MOUNT();
    QFETCH(int, error);
    TListOnMount on;
    TFileListView &list = *on.List;
    on.Show("D:\\docs\\");
    QTRY_COMPARE(Captions(list), cDocs);
    on.Show("C:\\");
    QTRY_COMPARE(Captions(list), QStringList{"here.txt"});

    // As an unreadable folder: nothing listed, no box, the list goes on.
    QVERIFY(on.Mount.Fail(error));
    on.Show("D:\\docs\\");
    QTRY_VERIFY(!list.ListingPending());
    QCOMPARE(list.ItemCount(), 0);
    QVERIFY(on.Fake.Dialogs.Boxes.isEmpty());

    // Answering again, F5 lists it.
    QVERIFY(on.Mount.Normal());
    QTest::keyClick(&list, Qt::Key_F5);
    QTRY_COMPARE(Captions(list), cDocs);
    QVERIFY(on.Fake.Dialogs.Boxes.isEmpty());
}

NORVANE_TEST_MAIN_PREPARED(TestListDeadMount, TStallMount::PrepareProcessOrSkip)
#include "tst_listdeadmount.moc"
