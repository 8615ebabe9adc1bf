/*
 * Drives the folder tree and the file list together against temporary folders on the real disk,
 * which fake volumes or a fake mount table present as drives. A test first makes its folders and
 * drives, then a panel whose two widgets are linked by signals, and as a rule waits for the
 * notification of the start-up selection before it goes on. Folder reads, subfolder probes and
 * listings end later in the event loop, so checks come after Settled() or a QTRY wait. Results are
 * read from the nodes, the list's captions, GlobalParams, the recorded notifications and the trace
 * memo, which init() resets between tests.
 */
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
#include "platform/ioservice.h"

#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <unistd.h>

namespace
{

// The real shell, which on its first question about one path expands another
// node of the tree, as a click handled in the middle of a filling would.
class TMeddlingShell : public TLinuxShellInfo
{
public:
    // Compared with the start of the native path, so a longer path that begins with it sets off
    // the action too.
    QString Trigger;
    // Runs once. It is empty again after it ran, which is how a test can tell that the meddling
    // really took place.
    std::function<void()> Action;
    bool GetFileInfoOfMode(const QString &nativePath, quint32 mode, bool smallIcon, TShellFileInfo &info) override
    {
        if (Action && nativePath.startsWith(Trigger)) {
            // Taken out and cleared before the call, since the action expands a node and may lead
            // to further questions here; with Action still set it could start itself again. The
            // explicit nullptr is needed because a moved-from std::function need not be empty.
            auto action = std::move(Action);
            Action = nullptr;
            action();
        }
        // The interrupted question still gets the real answer, so the filling that asked it can go
        // on as usual.
        return TLinuxShellInfo::GetFileInfoOfMode(nativePath, mode, smallIcon, info);
    }
};

// Sorted, so that a comparison does not depend on the order in the tree; tests of the order itself
// walk the children directly. A null node gives an empty list, so a failed lookup shows up as a
// mismatch and not as a crash.
QStringList ChildTexts(QTreeWidgetItem *node)
{
    QStringList texts;
    for (int i = 0; node && i < node->childCount(); ++i)
        texts << node->child(i)->text(0);
    texts.sort();
    return texts;
}

// Folders are read on workers: whether every read and every question
// whether a folder holds folders has been answered.
bool Settled(TFileTreeView *tree)
{
    // Both are tested in the same turn, because a finished read can leave probes behind. After 20
    // seconds the result is false and nothing is reported here, so callers have to check it
    // themselves.
    return QTest::qWaitFor([tree] { return !tree->ReadingFolders() && !tree->SubfolderProbesPending(); }, 20000);
}

// The node of a folder path, opened one level after the other as the user
// does, each once its folder was read.
QTreeWidgetItem *Open(TFileTreeView *tree, const QString &path)
{
    // "C:\a\inner\" becomes "C:", "a", "inner": the trailing backslash gives no empty part. The
    // path must have at least a drive, as first() needs an element.
    const QStringList parts = path.split('\\', Qt::SkipEmptyParts);
    // The split took the backslash off the drive, and the lookup wants the form "C:\", so it is
    // put back.
    QTreeWidgetItem *node = tree->NodeOfPath(parts.first() + '\\', false);
    for (qsizetype i = 1; node && i < parts.size(); ++i) {
        // Child nodes exist only after their parent was read, so FindChild() has to wait for
        // Settled(). The last node is returned without being expanded here; a missing folder ends
        // the loop with null.
        node->setExpanded(true);
        if (!Settled(tree))
            return nullptr;
        node = tree->FindChild(node, parts.at(i));
    }
    return node;
}

// Reads from the file's current position, so a caller that has read up to the end before gets just
// the lines written since. From "[...] text" plus one closing character, "text" is left:
// everything up to "] " and the last character are cut off.
QStringList ReadLog(QFile &log)
{
    QStringList lines;
    for (const QByteArray &raw : log.readAll().split('\n'))
        if (!raw.isEmpty())
            lines << QString::fromUtf8(raw.mid(raw.indexOf("] ") + 2).chopped(1));
    return lines;
}

} // namespace

// Qt Test runs each of the private slots as a test, with init() before and cleanup() after it;
// initTestCase() runs once ahead of them all.
class TestFileTreeView : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void startUp();
    void selectingTheRoot();
    void selectingADriveExpandsAndLists();
    void sameNodeTwiceDoesNotRefill();
    void foldersAreReadAgainOnExpansion();
    void onlySkippedSubfolders();
    void expandTreeThreeLevels();
    void expandTreeFindsDriveByLetter();
    void expandTreeLetsEventsRunWhereItOpensADrive();
    void listDoubleClickSelectsTreeNode();
    void listDoubleClickOnFolderTheTreeLeavesOut();
    void linkToAncestorStaysLazy();
    void pathOfNodes();
    void nestedExpansionIsRefused();
    void goneFolderAndMissingMedium();
    void childrenInNameOrder();
    void manySubfoldersAreAskedAfterwards();
    void selectedNodeStaysWhollyInView();
    void listFolderIsTheTruthWhenTheSelectionIsLost();
    void listFolderIsTheTruthAfterACollapsedAncestor();
    void labelsAreReadOnly();
    void expandedFoldersFollowTheDisk();
    void drivesComeAndGo();
    void driveThatDoesNotAnswer();
    void parentKeys();

private:
    // Plain pointers without ownership: both widgets are children of FOwner, so a panel can be
    // copied and dropped freely while FOwner lives.
    struct TPanel {
        TFileTreeView *Tree;
        TFileListView *List;
    };
    // The drives and folders one test needs, below a temporary root: the
    // first component of each path is its drive ("c/lvl1" is C:\lvl1\).
    void Build(std::initializer_list<const char *> folders);
    // A drive that has no medium, ahead of the others, so that the first
    // selection at start lists nothing.
    void NoMediumDrive(QChar letter);
    // Leaves the widgets hidden, which is enough for tests that call their methods. ShowPanel() is
    // for those that click, type or scroll and so need real geometry.
    TPanel MakePanel(const TServices &services);
    TPanel ShowPanel(const TServices &services);
    // Null if no drive has that letter, so a test can also wait for a drive to appear.
    QTreeWidgetItem *Drive(TFileTreeView *tree, QChar letter);

    // Kept for the whole run, unlike FDir, since the log's file name is set only once.
    QTemporaryDir FLogDir;
    // Made anew for each test, so that no folder of one test is seen by the next.
    QTemporaryDir *FDir = nullptr;
    TFakeServices *FFake = nullptr;
    // Shared by all tests, hence the clearing of what is recorded and of what is still queued for
    // it in init().
    TNotificationRecorder FReceiver;
    TTraceMemo FMemo;
    // Parent of the panel's widgets; deleting it ends both of them and their connections.
    QWidget *FOwner = nullptr;
};

void TestFileTreeView::initTestCase()
{
    QVERIFY(FLogDir.isValid());
    SetEventLogFileName(FLogDir.filePath("TExplorerPanel.log"));
    // TraceLine() and the widgets write their trace to GMemo, so the tests can look for lines in
    // FMemo.
    GMemo = &FMemo;
}

void TestFileTreeView::init()
{
    FDir = new QTemporaryDir;
    QVERIFY(FDir->isValid());
    // Has to exist before Build() and NoMediumDrive(), which enter their drives into it.
    FFake = new TFakeServices;
    QCoreApplication::removePostedEvents(&FReceiver); // left over from the last test
    FReceiver.Clear();
    SetNotificationReceiver(&FReceiver);
    // Back to defaults, so that a path left by an earlier test cannot satisfy a comparison in this
    // one.
    GlobalParams = TGlobalParams();
    FMemo.Clear();
    FOwner = new QWidget;
}

// "c/lvl1" makes the folder c/lvl1 below the temporary root and a drive C whose root is c. A later
// "c/empty" only adds a folder, because C is known by then.
void TestFileTreeView::Build(std::initializer_list<const char *> folders)
{
    for (const char *folder : folders) {
        const QString path = QString::fromUtf8(folder);
        // In a helper, QVERIFY records the failure but returns from the helper alone; the calling
        // test goes on.
        QVERIFY(QDir().mkpath(FDir->filePath(path)));
        const QChar letter = path.at(0).toUpper();
        if (!FFake->Volumes.Drives.contains(letter))
            FFake->Volumes.AddDrive(letter, FDir->filePath(path.left(1)));
    }
}

void TestFileTreeView::NoMediumDrive(QChar letter)
{
    const QString root = FDir->filePath(QString(letter.toLower()));
    // The folder really exists, so the drive is empty because of its flag and not because its path
    // is missing.
    QVERIFY(QDir().mkpath(root));
    // Held by reference: the two settings below must reach the stored drive, not a copy.
    TFakeVolumes::TDrive &drive = FFake->Volumes.AddDrive(letter, root);
    drive.MediaPresent = false;
    drive.Kind = TDriveKind::Removable;
}

void TestFileTreeView::cleanup()
{
    // The widgets work with the fake services and with folders in FDir, so they go before both.
    delete FOwner;
    SetNotificationReceiver(nullptr);
    // Takes the process out of any test folder it may stand in, before FDir removes that folder.
    QDir::setCurrent(QDir::tempPath());
    delete FFake;
    delete FDir;
}

// The tree tells the list which folder to show, and the list tells the tree which folder it has
// come to show. Steps that start in the list, such as entering a folder or going up, go through
// the tree, whose new selection then sets the list.
TestFileTreeView::TPanel TestFileTreeView::MakePanel(const TServices &services)
{
    TPanel p{new TFileTreeView(services, FOwner), new TFileListView(services, FOwner)};
    // Linked as the main window links them.
    TFileTreeView *tree = p.Tree;
    TFileListView *list = p.List;
    connect(tree, &TFileTreeView::FolderSelected, list, &TFileListView::ListSetRootDirectory);
    connect(tree, &TFileTreeView::RootExpanding, list, &TFileListView::AddTopLevelDrives);
    connect(tree, &TFileTreeView::ListRefreshWanted, list, &TFileListView::Refresh);
    connect(list, &TFileListView::RootDirectoryChanged, tree, &TFileTreeView::SetListedFolder);
    // FollowListFolder() moves the tree to the folder with this caption, and what it returns is
    // kept by the list as its last selected node. The tree is the context object, so the
    // connection ends with it.
    connect(list, &TFileListView::FolderEntered, tree,
            [tree, list](const QString &caption) { list->SetLastSelectedNode(tree->FollowListFolder(caption)); });
    // The starting point is the folder the list shows, not the tree's selection, which can be lost
    // when nodes are read again. The refresh below does the same.
    connect(list, &TFileListView::ParentFolderWanted, tree,
            [tree, list] { tree->SelectParentOf(list->RootDirectory()); });
    connect(list, &TFileListView::RefreshWanted, tree, [tree, list] { tree->RefreshNodeOf(list->RootDirectory()); });
    return p;
}

TestFileTreeView::TPanel TestFileTreeView::ShowPanel(const TServices &services)
{
    const TPanel p = MakePanel(services);
    // Given the owner as parent, the layout installs itself there and is deleted with it.
    auto *layout = new QHBoxLayout(FOwner);
    layout->addWidget(p.Tree);
    layout->addWidget(p.List);
    FOwner->resize(900, 500);
    FOwner->show();
    // Only a warning, because QVERIFY returns without a value and so cannot be used in a function
    // that returns one.
    if (!QTest::qWaitForWindowExposed(FOwner))
        qWarning("panel not exposed");
    return p;
}

// Looks for "C:" anywhere in the label, as in "Local Disk (C:) (ext4)", so a changed suffix does
// not matter. The letter has to be given in upper case, as the labels show it.
QTreeWidgetItem *TestFileTreeView::Drive(TFileTreeView *tree, QChar letter)
{
    QTreeWidgetItem *top = tree->TopItem();
    for (int i = 0; top && i < top->childCount(); ++i)
        if (top->child(i)->text(0).contains(QString(letter) + ':'))
            return top->child(i);
    return nullptr;
}

void TestFileTreeView::startUp()
{
    NoMediumDrive('A');
    Build({"c/lvl1", "d/Data", "e/.config"});
    const TPanel p = MakePanel(FFake->Services());
    QTreeWidgetItem *top = p.Tree->TopItem();
    QCOMPARE(p.Tree->topLevelItemCount(), 1);
    QCOMPARE(top->text(0), QString("Computer"));
    QVERIFY(top->isExpanded());
    QStringList drives;
    QList<bool> buttons;
    for (int i = 0; i < top->childCount(); ++i) {
        drives << top->child(i)->text(0);
        buttons << p.Tree->HasChildrenFlag(top->child(i));
    }
    // The drive without a medium shows no file system after its letter, the others do.
    QCOMPARE(drives, (QStringList{"Local Disk (A:)", "Local Disk (C:) (ext4)", "Local Disk (D:) (ext4)",
                                  "Local Disk (E:) (ext4)"}));
    // No medium; the others are asked away from this thread, and keep their
    // buttons until they answer.
    QCOMPARE(buttons, (QList<bool>{false, true, true, true}));
    // The first selection is made from the event loop, which has not run yet at this point.
    QVERIFY(p.Tree->Selected() == nullptr);
    // Shows that the buttons compared above were provisional. Without this check a tree that asks
    // on the calling thread might pass as well.
    QVERIFY(p.Tree->SubfolderProbesPending());
    QVERIFY(Settled(p.Tree));
    buttons.clear();
    for (int i = 0; i < top->childCount(); ++i)
        buttons << p.Tree->HasChildrenFlag(top->child(i));
    // No medium, folders, folders, only hidden folders.
    QCOMPARE(buttons, (QList<bool>{false, true, true, false}));

    // Once the event loop ran, the first drive is selected and listed.
    QTRY_COMPARE(FReceiver.Msgs, QList<int>{TV_SELECTION_CHANGED});
    QCOMPARE(p.Tree->Selected(), top->child(0));
    QCOMPARE(FReceiver.SelectedPaths(), QStringList{"A:\\"});
    // Without a medium the selected drive has neither rows in the list nor nodes in the tree.
    QCOMPARE(p.List->ItemCount(), 0);
    QCOMPARE(top->child(0)->childCount(), 0);
    QVERIFY(FMemo.Lines().contains("++ TFileTreeView.ChildHandlesCreated() +++++++++++++++"));
}

void TestFileTreeView::selectingTheRoot()
{
    Build({"c", "d"});
    const TPanel p = MakePanel(FFake->Services());
    QTRY_COMPARE(FReceiver.Msgs.size(), 1);
    // Wanted for its own sake: the root is no folder on disk, so its path is its label and the
    // list shows the drives.
    p.Tree->SetSelected(p.Tree->TopItem());
    QTRY_VERIFY(!p.List->ListingPending());
    QCOMPARE(GlobalParams.gSelectedPathW, QString("Computer"));
    // The list's captions leave out the file system that the tree's labels carry.
    QCOMPARE(Captions(*p.List), (QStringList{"Local Disk (C:)", "Local Disk (D:)"}));
    QVERIFY(p.Tree->IsReadOnly());
    // Notifications are posted, so they are delivered here by hand before they are counted: one
    // from the start, one for the root.
    QCoreApplication::sendPostedEvents(&FReceiver);
    QCOMPARE(FReceiver.Msgs.size(), 2);
    QCOMPARE(FReceiver.SelectedPaths().last(), QString("Computer"));

    // Collapsing and expanding the root appends drive rows to what the list shows.
    p.Tree->TopItem()->setExpanded(false);
    // Expanding emits RootExpanding, which is linked to AddTopLevelDrives(). That clears nothing,
    // so the two rows become four.
    p.Tree->TopItem()->setExpanded(true);
    QCOMPARE(Captions(*p.List),
             (QStringList{"Local Disk (C:)", "Local Disk (D:)", "Local Disk (C:)", "Local Disk (D:)"}));
}

void TestFileTreeView::selectingADriveExpandsAndLists()
{
    // Takes the selection at start, so that selecting C below is a real change and not a
    // repetition.
    NoMediumDrive('A');
    Build({"c/lvl1/lvl2", "c/a:b/child", "c/empty", "c/loopdir"});
    // The link leads from c/loopdir back to c. It is the only entry in loopdir, and the button
    // checked below shows that a link to a folder counts as a subfolder.
    QVERIFY(::symlink("..", QFile::encodeName(FDir->filePath("c/loopdir/up")).constData()) == 0);
    QVERIFY(MakeFile(FDir->filePath("c/readme.txt")));
    const TPanel p = MakePanel(FFake->Services());
    QTRY_COMPARE(FReceiver.Msgs.size(), 1);
    QTreeWidgetItem *c = Drive(p.Tree, 'C');
    p.Tree->SetSelected(c);
    QTRY_VERIFY(!p.List->ListingPending());
    // The test never expands C itself: selecting a node opens it, and both path fields name it
    // afterwards.
    QVERIFY(c->isExpanded());
    QCOMPARE(ChildTexts(c), (QStringList{"a:b", "empty", "loopdir", "lvl1"}));
    QCOMPARE(GlobalParams.gSelectedPathW, QString("C:\\"));
    QCOMPARE(GlobalParams.gExpandedPathW, QString("C:\\"));
    QCOMPARE(Captions(*p.List), (QStringList{"a:b", "empty", "loopdir", "lvl1", "readme.txt"}));
    QCOMPARE(c->child(0)->data(0, Qt::UserRole + 1).toInt(), c->child(1)->data(0, Qt::UserRole + 1).toInt());
    QVERIFY(!c->child(0)->icon(0).isNull());

    QHash<QString, bool> buttons;
    for (int i = 0; i < c->childCount(); ++i)
        buttons.insert(c->child(i)->text(0), p.Tree->HasChildrenFlag(c->child(i)));
    // Each of the three holds something that can be opened: lvl2, child and the link.
    QVERIFY(buttons["lvl1"] && buttons["a:b"] && buttons["loopdir"]);
    QVERIFY(!buttons["empty"]);
    QCoreApplication::sendPostedEvents(&FReceiver);
    QCOMPARE(FReceiver.SelectedPaths(), (QStringList{"A:\\", "C:\\"}));
    QVERIFY(FMemo.Lines().contains("- Self.Selected.Text = Local Disk (C:) (ext4)"));
}

// C has no entries at first, so the count goes from 0 to 1 once the new file is seen. Selecting C
// again must not read it again; leaving for D and coming back must.
void TestFileTreeView::sameNodeTwiceDoesNotRefill()
{
    Build({"c", "d"});
    const TPanel p = MakePanel(FFake->Services());
    QTRY_COMPARE(FReceiver.Msgs.size(), 1);
    QTreeWidgetItem *c = Drive(p.Tree, 'C');
    p.Tree->SetSelected(c);
    QTRY_VERIFY(!p.List->ListingPending());
    const int before = p.List->ItemCount();
    QFile f(FDir->filePath("c/new.txt"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    p.Tree->SetSelected(c);
    QTRY_VERIFY(!p.List->ListingPending());
    // The file is on disk by now, so an unchanged count means that the list was not filled anew.
    QCOMPARE(p.List->ItemCount(), before);
    p.Tree->SetSelected(Drive(p.Tree, 'D'));
    QTRY_VERIFY(!p.List->ListingPending());
    p.Tree->SetSelected(c);
    QTRY_VERIFY(!p.List->ListingPending());
    QCOMPARE(p.List->ItemCount(), before + 1);
}

void TestFileTreeView::foldersAreReadAgainOnExpansion()
{
    Build({"c/x"});
    const TPanel p = MakePanel(FFake->Services());
    QTRY_COMPARE(FReceiver.Msgs.size(), 1);
    QTreeWidgetItem *c = Drive(p.Tree, 'C');
    c->setExpanded(true);
    // Set during the expansion itself, before the worker has delivered any children.
    QCOMPARE(GlobalParams.gExpandedPathW, QString("C:\\"));
    QVERIFY(Settled(p.Tree));
    QCOMPARE(ChildTexts(c), QStringList{"x"});
    QVERIFY(QDir().mkpath(FDir->filePath("c/later")));
    c->setExpanded(false);
    // Collapsing alone reads nothing; it is needed because expanding an open node has no effect in
    // Qt.
    c->setExpanded(true);
    QVERIFY(Settled(p.Tree));
    QCOMPARE(ChildTexts(c), (QStringList{"later", "x"})); // replaced, not added twice
}

// The tree leaves out names that begin with "$", "{", "%" or a dot, yet the probe that decides
// about the button does not apply all of these rules. The button is therefore shown until an
// expansion finds that no child joins the tree, and is then taken away.
void TestFileTreeView::onlySkippedSubfolders()
{
    Build({"c/dollar/$x", "c/dollar/{y}", "c/dollar/%z", "c/dollar/.dot"});
    const TPanel p = MakePanel(FFake->Services());
    QTRY_COMPARE(FReceiver.Msgs.size(), 1);
    QTreeWidgetItem *c = Drive(p.Tree, 'C');
    c->setExpanded(true);
    QVERIFY(Settled(p.Tree));
    QTreeWidgetItem *dollar = p.Tree->FindChild(c, "dollar");
    QVERIFY(dollar);
    QVERIFY(p.Tree->HasChildrenFlag(dollar));
    dollar->setExpanded(true);
    QVERIFY(Settled(p.Tree));
    QCOMPARE(dollar->childCount(), 0);
    QVERIFY(!p.Tree->HasChildrenFlag(dollar));
    // An expansion that yields no children still counts as one and sets the path.
    QCOMPARE(GlobalParams.gExpandedPathW, QString("C:\\dollar\\"));
}

void TestFileTreeView::expandTreeThreeLevels()
{
    NoMediumDrive('A');
    Build({"c/lvl1/lvl2/lvl3", "c/lvl1/sibling"});
    const TPanel p = MakePanel(FFake->Services());
    QTRY_COMPARE(FReceiver.Msgs.size(), 1);
    // Kept for comparison, since the walk moves the current item but must leave the selection
    // alone.
    QTreeWidgetItem *selected = p.Tree->Selected();
    p.Tree->ExpandTree("C:\\lvl1\\lvl2\\lvl3\\");
    QTRY_VERIFY(!p.Tree->ExpandingTree());
    QVERIFY(Settled(p.Tree));
    QTreeWidgetItem *c = Drive(p.Tree, 'C');
    QVERIFY(c->isExpanded());
    QTreeWidgetItem *lvl1 = p.Tree->FindChild(c, "lvl1");
    QVERIFY(lvl1 && lvl1->isExpanded());
    QCOMPARE(ChildTexts(lvl1), (QStringList{"lvl2", "sibling"}));
    // For "C:\lvl1\lvl2\lvl3\" the walk opens C and lvl1 and ends there. The deeper folders of the
    // path are traced as parts but not opened, so lvl2 is present and closed.
    QVERIFY(!p.Tree->FindChild(lvl1, "lvl2")->isExpanded());
    QCOMPARE(p.Tree->currentItem(), lvl1);
    QCOMPARE(p.Tree->Selected(), selected);
    const QStringList &trace = FMemo.Lines();
    for (const char *line :
         {"++ TFileTreeView.ExpandTree() - C:\\lvl1\\lvl2\\lvl3\\", "s[0] =  C:", "s[1] =  lvl1", "s[3] =  lvl3",
          "- THIS is our next valid Node:  lvl1", "- finally:  \r\rNode.Text = lvl1"})
        QVERIFY2(trace.contains(line), line);
    // The path ends in a backslash, and the empty part behind it must not be traced as a fifth
    // one.
    QVERIFY(!trace.contains("s[4] =  "));
}

void TestFileTreeView::expandTreeFindsDriveByLetter()
{
    NoMediumDrive('A');
    Build({"c/x", "d/Data/inner"});
    const TPanel p = MakePanel(FFake->Services());
    QTRY_COMPARE(FReceiver.Msgs.size(), 1);
    // The letter in the path picks the drive: neither the selected A nor C, which comes before D,
    // may be opened for it.
    p.Tree->ExpandTree("D:\\Data\\");
    QTRY_VERIFY(!p.Tree->ExpandingTree());
    QTreeWidgetItem *d = Drive(p.Tree, 'D');
    QVERIFY(d->isExpanded());
    QCOMPARE(p.Tree->currentItem(), p.Tree->FindChild(d, "Data"));
    QVERIFY(!Drive(p.Tree, 'C')->isExpanded());
}

// Where a drive's node had to be opened, what was pending runs before the
// walk goes on, in the order the trace shows; two walks both end, in turn.
void TestFileTreeView::expandTreeLetsEventsRunWhereItOpensADrive()
{
    NoMediumDrive('A');
    Build({"c/x", "d/Data/inner", "e/Other"});
    const TPanel p = MakePanel(FFake->Services());
    QTRY_COMPARE(FReceiver.Msgs.size(), 1);
    FMemo.Clear();
    // Queued before the walk starts, so it can only run once control is back in the event loop.
    // Its place in the trace shows where the walk paused.
    QMetaObject::invokeMethod(this, [] { TraceLine("pending event"); }, Qt::QueuedConnection);
    p.Tree->ExpandTree("D:\\Data\\");
    // The call returns with the walk unfinished, as the drive's folders have yet to arrive.
    QVERIFY(p.Tree->ExpandingTree());
    QTRY_VERIFY(!p.Tree->ExpandingTree());
    const QStringList trace = FMemo.Lines();
    const qsizetype opening = trace.indexOf("- expanding Node \"" + Drive(p.Tree, 'D')->text(0) + "\"");
    const qsizetype pending = trace.indexOf("pending event");
    const qsizetype found = trace.indexOf("- THIS is our next valid Node:  Data");
    // Checked by itself, because indexOf() gives -1 for a missing line and -1 would pass the
    // comparison below. The other two lines are covered by the chain: pending must exceed opening,
    // and found must exceed pending.
    QVERIFY(opening >= 0);
    QVERIFY(opening < pending);
    QVERIFY(pending < found);
    QCOMPARE(trace.filter("- finally:").size(), 1);
    QCOMPARE(p.Tree->currentItem(), p.Tree->FindChild(Drive(p.Tree, 'D'), "Data"));

    // Two walks, the second asked before the first could go on: whichever
    // drive's folders arrive first, the second walk has the last word, and
    // what comes after the first runs only if it is done before.
    FMemo.Clear();
    // The first walk left D open. Closed again, it has to be opened and waited for, as E has.
    Drive(p.Tree, 'D')->setExpanded(false);
    QStringList after;
    // The callbacks hold a reference to after, so both walks must have ended before the test
    // returns.
    p.Tree->ExpandTree("D:\\Data\\", [&] { after << "D"; });
    p.Tree->ExpandTree("E:\\Other\\", [&] { after << "E"; });
    // Neither callback may run inside the call that was given it.
    QVERIFY(after.isEmpty());
    QTRY_VERIFY(!p.Tree->ExpandingTree());
    // The first walk may be dropped or may end first. "D" alone would mean that the second was
    // lost, and "E,D" that the older request had the last word.
    QVERIFY2(after == QStringList{"E"} || after == (QStringList{"D", "E"}), qPrintable(after.join(',')));
    const QStringList ends = FMemo.Lines().filter("- finally:");
    // Every callback that ran needs its end in the trace, and two walks cannot end more than
    // twice.
    QVERIFY(ends.size() >= after.size() && ends.size() <= 2);
    QCOMPARE(ends.last(), QString("- finally:  \r\rNode.Text = Other"));
    // Holds also where the first walk was overtaken: its drive was opened all the same.
    QVERIFY(Drive(p.Tree, 'D')->isExpanded());
    QCOMPARE(p.Tree->currentItem(), p.Tree->FindChild(Drive(p.Tree, 'E'), "Other"));
}

void TestFileTreeView::listDoubleClickSelectsTreeNode()
{
    NoMediumDrive('A');
    Build({"c/lvl1/lvl2", "c/lvl1/sibling"});
    const TPanel p = MakePanel(FFake->Services());
    QTRY_COMPARE(FReceiver.Msgs.size(), 1);
    QTreeWidgetItem *c = Drive(p.Tree, 'C');
    p.Tree->SetSelected(c);
    QTRY_VERIFY(!p.List->ListingPending());
    QCoreApplication::sendPostedEvents(&FReceiver);
    const int row = int(Captions(*p.List).indexOf("lvl1"));
    QVERIFY(row >= 0);
    p.List->SetItemIndex(row);
    // Acts on the item index set above. It emits FolderEntered, whose handler moves the tree, and
    // the tree's selection then fills the list.
    p.List->DblClick();
    QTRY_VERIFY(!p.Tree->ExpandingTree());
    QTRY_VERIFY(!p.List->ListingPending());

    QTreeWidgetItem *lvl1 = p.Tree->Selected();
    QVERIFY(lvl1);
    QCOMPARE(lvl1->text(0), QString("lvl1"));
    QCOMPARE(lvl1->parent(), c);
    QVERIFY(lvl1->isExpanded());
    QCOMPARE(GlobalParams.gSelectedPathW, QString("C:\\lvl1\\"));
    // This field and the list's last selected node refer to the folder that was left, C, while
    // gSelectedPathW already names the new one.
    QCOMPARE(GlobalParams.gSelectedNodeTextW, c->text(0));
    QCOMPARE(p.List->LastSelectedNode(), QString("C:\\"));
    QStringList listed = Captions(*p.List);
    listed.sort();
    QCOMPARE(listed, (QStringList{"lvl2", "sibling"}));
    QCoreApplication::sendPostedEvents(&FReceiver);
    // One notification each for the start, for selecting C and for the double click; the steps in
    // between post none.
    QCOMPARE(FReceiver.SelectedPaths(), (QStringList{"A:\\", "C:\\", "C:\\lvl1\\"}));
    QVERIFY(FMemo.Lines().contains("- SelectedNode.Text = " + c->text(0)));
}

void TestFileTreeView::listDoubleClickOnFolderTheTreeLeavesOut()
{
    Build({"c/dollar/$x", "c/dollar/{y}", "c/dollar/%z"});
    const TPanel p = MakePanel(FFake->Services());
    QTRY_COMPARE(FReceiver.Msgs.size(), 1);
    QTreeWidgetItem *dollar = nullptr;
    p.Tree->SetSelected(Drive(p.Tree, 'C'));
    QTRY_VERIFY(!p.List->ListingPending());
    dollar = p.Tree->FindChild(Drive(p.Tree, 'C'), "dollar");
    p.Tree->SetSelected(dollar);
    QTRY_VERIFY(!p.List->ListingPending());
    QCOMPARE(Captions(*p.List), QStringList{"$x"}); // the list leaves out "{y}" and "%z" only
    const int row = int(Captions(*p.List).indexOf("$x"));
    QVERIFY(row >= 0);
    p.List->SetItemIndex(row);
    // FollowListFolder() has no node "$x" below dollar to go to, though the list offers the entry.
    p.List->DblClick();
    QTRY_VERIFY(!p.List->ListingPending());
    // The tree has no node for it: it stays where it was, and so does the list.
    QCOMPARE(p.Tree->Selected(), dollar);
    QCOMPARE(GlobalParams.gSelectedPathW, QString("C:\\dollar\\"));
    QCOMPARE(p.List->RootDirectory(), QString("C:\\dollar\\"));
}

void TestFileTreeView::linkToAncestorStaysLazy()
{
    Build({"c/loopdir"});
    QVERIFY(::symlink("..", QFile::encodeName(FDir->filePath("c/loopdir/up")).constData()) == 0);
    const TPanel p = MakePanel(FFake->Services());
    QTRY_COMPARE(FReceiver.Msgs.size(), 1);
    QTreeWidgetItem *node = Drive(p.Tree, 'C');
    node->setExpanded(true);
    QVERIFY(Settled(p.Tree));
    node = p.Tree->FindChild(node, "loopdir");
    QString expected = "C:\\loopdir\\";
    for (int round = 0; round < 6; ++round) {
        node->setExpanded(true);
        QCOMPARE(GlobalParams.gExpandedPathW, expected);
        QVERIFY(Settled(p.Tree));
        QCOMPARE(ChildTexts(node), QStringList{"up"});
        node = node->child(0);
        node->setExpanded(true);
        expected += "up\\";
        QCOMPARE(GlobalParams.gExpandedPathW, expected);
        QVERIFY(Settled(p.Tree));
        QVERIFY(ChildTexts(node).contains("loopdir"));
        // Nothing below the expanded level is read ahead.
        QCOMPARE(p.Tree->FindChild(node, "loopdir")->childCount(), 0);
        node = p.Tree->FindChild(node, "loopdir");
        expected += "loopdir\\";
    }
}

void TestFileTreeView::pathOfNodes()
{
    Build({"c/lvl1", "c/a:b/child"});
    const TPanel p = MakePanel(FFake->Services());
    QTRY_COMPARE(FReceiver.Msgs.size(), 1);
    QTreeWidgetItem *c = Drive(p.Tree, 'C');
    c->setExpanded(true);
    QVERIFY(Settled(p.Tree));
    QTreeWidgetItem *ab = p.Tree->FindChild(c, "a:b");
    ab->setExpanded(true);
    QVERIFY(Settled(p.Tree));
    // A null node gives an empty path and the root its bare label. For a drive the label is
    // reduced to "C:\", and every folder below adds its text and a backslash.
    const QList<QPair<QTreeWidgetItem *, QString>> rows = {
        {nullptr, ""},
        {p.Tree->TopItem(), "Computer"},
        {c, "C:\\"},
        {p.Tree->FindChild(c, "lvl1"), "C:\\lvl1\\"},
        // A colon inside a folder's name is part of the name.
        {ab, "C:\\a:b\\"},
        {p.Tree->FindChild(ab, "child"), "C:\\a:b\\child\\"},
    };
    for (const auto &row : rows)
        QCOMPARE(p.Tree->GetFullPathNameFromNode(row.first), row.second);
    QCOMPARE(ChildTexts(ab), QStringList{"child"});
}

void TestFileTreeView::nestedExpansionIsRefused()
{
    NoMediumDrive('A');
    Build({"c/lvl1", "c/empty", "d/Data"});
    TMeddlingShell shell;
    TServices services = FFake->Services();
    // Exchanged before the panel is made, since the widgets receive the services when they are
    // constructed.
    services.Shell = &shell;
    const TPanel p = MakePanel(services);
    QTRY_COMPARE(FReceiver.Msgs.size(), 1);
    QFile log(LocalEventLog->FileName());
    QVERIFY(log.open(QIODevice::ReadOnly));
    // Moves to the end of the log, which all tests share, so that ReadLog() later returns only
    // what this test caused.
    log.readAll();

    QTreeWidgetItem *c = Drive(p.Tree, 'C');
    QTreeWidgetItem *d = Drive(p.Tree, 'D');
    shell.Trigger = "empty"; // the first of C's folders to join the tree
    // Opens D while C's children are being added, which is the moment the guard in the tree has to
    // cover.
    shell.Action = [&] { d->setExpanded(true); };
    c->setExpanded(true);
    QVERIFY(Settled(p.Tree));
    // Proves that the nested expansion was tried; otherwise the checks below would say nothing.
    QVERIFY(!shell.Action);
    // Qt still marks the node as open, while the tree's own handler did not fill it.
    QVERIFY(d->isExpanded());
    QCOMPARE(d->childCount(), 0); // refused: it keeps the children it had
    QCOMPARE(ChildTexts(c), (QStringList{"empty", "lvl1"}));
    // The refusal must not leave the view disabled when the outer filling is done.
    QVERIFY(p.Tree->isEnabled());
    QCOMPARE(ReadLog(log), QStringList{"TFileTreeView.TreeViewExpanding() called twice (or more often ?)"});

    // The guard is cleared afterwards.
    d->setExpanded(false);
    // Collapsed first, because D is still marked as open and expanding it again would send no
    // signal.
    d->setExpanded(true);
    QVERIFY(Settled(p.Tree));
    QCOMPARE(ChildTexts(d), QStringList{"Data"});
}

void TestFileTreeView::goneFolderAndMissingMedium()
{
    NoMediumDrive('A');
    Build({"c/lvl1/lvl2"});
    const TPanel p = MakePanel(FFake->Services());
    QTRY_COMPARE(FReceiver.Msgs.size(), 1);
    QTreeWidgetItem *a = Drive(p.Tree, 'A');
    QCOMPARE(p.Tree->Selected(), a);
    // The selection opens the drive even though there is nothing to show below it.
    QVERIFY(a->isExpanded());
    QCOMPARE(a->childCount(), 0);

    QTreeWidgetItem *c = Drive(p.Tree, 'C');
    c->setExpanded(true);
    QVERIFY(Settled(p.Tree));
    QTreeWidgetItem *lvl1 = p.Tree->FindChild(c, "lvl1");
    QVERIFY(QDir(FDir->filePath("c/lvl1")).removeRecursively());
    // Follows the removal with no turn of the event loop between, so the node is selected while
    // its folder is already gone.
    p.Tree->SetSelected(lvl1);
    QTRY_VERIFY(!p.List->ListingPending());
    QVERIFY(Settled(p.Tree));
    QCOMPARE(lvl1->childCount(), 0);
    QCOMPARE(p.List->ItemCount(), 0);
    // The path still names the folder that could not be read, so the selection itself is kept.
    QCOMPARE(GlobalParams.gSelectedPathW, QString("C:\\lvl1\\"));

    // The volume behind C goes away while it is shown.
    FFake->Volumes.Drives['C'].Root.clear();
    // The missing root is only met when C is read again, and that reading has to drop the children
    // it had.
    c->setExpanded(false);
    c->setExpanded(true);
    QVERIFY(Settled(p.Tree));
    QCOMPARE(c->childCount(), 0);
    // Neither the lost folder nor the lost volume may bring up a message box.
    QVERIFY(FFake->Dialogs.Boxes.isEmpty());
}

void TestFileTreeView::childrenInNameOrder()
{
    // Given out of order on purpose. The order wanted ignores case, puts "_x" ahead of the letters
    // and compares digits as numbers, so file_9 comes before file_10.
    Build({"c/order/b", "c/order/A", "c/order/_x", "c/order/a2", "c/order/B1", "c/order/file_10", "c/order/file_9"});
    const TPanel p = MakePanel(FFake->Services());
    QTRY_COMPARE(FReceiver.Msgs.size(), 1);
    QTreeWidgetItem *order = Open(p.Tree, "C:\\order\\");
    QVERIFY(order);
    order->setExpanded(true);
    QVERIFY(Settled(p.Tree));
    // Collected by hand, as ChildTexts() would sort the names and hide a wrong order.
    QStringList texts;
    for (int i = 0; i < order->childCount(); ++i)
        texts << order->child(i)->text(0);
    QCOMPARE(texts, (QStringList{"_x", "A", "a2", "b", "B1", "file_9", "file_10"}));
}

// A folder with more sub-folders than are asked at once whether they hold
// folders: they are asked in turns, and every button ends up as the disk
// says, also after a folder came and went meanwhile.
void TestFileTreeView::manySubfoldersAreAskedAfterwards()
{
    Build({"c/many"});
    // More than two full turns, so that the last probes have to be started by answers to earlier
    // ones.
    const int count = TFileTreeView::cProbeAtOnce * 2 + 40;
    const QString many = FDir->filePath("c/many/");
    // Folder 7 is "f0007". The loop at the end cuts off the "f" and gets the number back from the
    // rest.
    auto name = [](int i) { return QStringLiteral("f%1").arg(i, 4, 10, QLatin1Char('0')); };
    // Every third folder holds one; one of them only a hidden folder.
    for (int i = 0; i < count; ++i)
        QVERIFY(QDir().mkpath(many + name(i) + (i % 3 == 0 ? "/inner" : "")));
    QVERIFY(QDir().mkpath(many + name(count - 2) + "/.hidden"));
    const TPanel p = MakePanel(FFake->Services());
    QTRY_COMPARE(FReceiver.Msgs.size(), 1);
    QTreeWidgetItem *node = Open(p.Tree, "C:\\many\\");
    QVERIFY(node);
    node->setExpanded(true);
    // Waits for the reads only, so that probes may still be under way when the next step opens a
    // node.
    QTRY_VERIFY(!p.Tree->ReadingFolders());
    QCOMPARE(node->childCount(), count);
    // One is opened by the user, asked or not: it knows then.
    QTreeWidgetItem *last = node->child(count - 1);
    // The last folder must start out empty, so count - 1 may not be divisible by 3. It equals
    // twice cProbeAtOnce plus 39, so cProbeAtOnce itself may not be a multiple of 3.
    last->setExpanded(true);
    QVERIFY(Settled(p.Tree));
    QVERIFY(!p.Tree->HasChildrenFlag(last));
    // ... and shows its button again once a folder appears in it.
    QVERIFY(QDir().mkpath(many + name(count - 1) + "/new"));
    p.Tree->RefreshNodeOf("C:\\many\\" + name(count - 1) + "\\");
    QVERIFY(Settled(p.Tree));
    QCOMPARE(last->childCount(), 1);
    QVERIFY(p.Tree->HasChildrenFlag(last));
    // A folder goes.
    QVERIFY(QDir(many + name(1)).removeRecursively());
    p.Tree->RefreshNodeOf("C:\\many\\");
    QVERIFY(Settled(p.Tree));
    QCOMPARE(node->childCount(), count - 1);
    for (int i = 0; i < node->childCount(); ++i) {
        const int n = node->child(i)->text(0).mid(1).toInt();
        // Buttons are due for every third folder and for the last one, which has "new" by now. The
        // removed f0001 had none, so the rule holds for all that are left.
        QVERIFY2(p.Tree->HasChildrenFlag(node->child(i)) == (n % 3 == 0 || n == count - 1),
                 qPrintable(node->child(i)->text(0)));
    }
}

// A folder the program selects (as at start with a folder to show) is shown
// whole, also after the view's size changes as the window settles; once the
// user scrolls, the view stays where the user put it.
void TestFileTreeView::selectedNodeStaysWhollyInView()
{
    // The long names indent and widen the tree beyond its 160 pixels, and the forty "early"
    // folders sort before "epsilon" and push it down, so it starts out of view both ways.
    const QString deep = "c/alpha folder name/beta folder name/gamma folder name/delta folder name/epsilon";
    Build({deep.toUtf8().constData()});
    for (int i = 0; i < 40; ++i)
        QVERIFY(QDir().mkpath(FDir->filePath(QStringLiteral("c/alpha folder name/beta folder name/gamma folder "
                                                           "name/delta folder name/early %1")
                                                 .arg(i, 2, 10, QLatin1Char('0')))));
    const TPanel p = ShowPanel(FFake->Services());
    p.Tree->setFixedSize(160, 220);
    QVERIFY(Settled(p.Tree));
    QTreeWidgetItem *node = nullptr;
    // May call back after it has returned, so node stays null until then and the wait below
    // depends on it.
    p.Tree->OpenNodeOfPath("C:\\alpha folder name\\beta folder name\\gamma folder name\\delta folder name\\epsilon\\",
                           [&](QTreeWidgetItem *at, bool whole) {
                               QVERIFY(whole);
                               node = at;
                               p.Tree->SetSelected(at);
                           });
    QTRY_VERIFY(node);
    QVERIFY(Settled(p.Tree));
    // A lambda, so that each try measures the row and the viewport anew while the layout settles.
    const auto wholly = [&] { return p.Tree->viewport()->rect().contains(p.Tree->visualItemRect(node)); };
    QTRY_VERIFY(wholly());
    p.Tree->setFixedSize(130, 150);
    QTRY_VERIFY(wholly());
    // The user scrolls up: a later change of size leaves the view there.
    QWheelEvent up(QPointF(20, 20), p.Tree->viewport()->mapToGlobal(QPointF(20, 20)), QPoint(), QPoint(0, 480),
                   Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // An angle of 480 is four wheel steps of 120 upwards. Sent directly, it has taken effect
    // before the scroll position is read.
    QApplication::sendEvent(p.Tree->viewport(), &up);
    const int scrolled = p.Tree->verticalScrollBar()->value();
    // The scrolling must really have moved the row out of view, or the last comparison would prove
    // nothing.
    QVERIFY(!wholly());
    p.Tree->setFixedSize(140, 160);
    // Leaves time for a delayed scroll back to the node, which the unchanged position then rules
    // out.
    QTest::qWait(50);
    QCOMPARE(p.Tree->verticalScrollBar()->value(), scrolled);
}

namespace
{
// Works on real mouse events, so the list must be shown and laid out. If the caption is missing,
// only this helper returns, and the test goes on with a recorded failure.
void Click(TFileListView *list, const QString &caption, bool twice)
{
    const int row = int(Captions(*list).indexOf(caption));
    QVERIFY2(row >= 0, qPrintable(caption));
    const QPoint at = list->visualRect(list->model()->index(row, 0)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    if (twice)
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
}
} // namespace

void TestFileTreeView::listFolderIsTheTruthWhenTheSelectionIsLost()
{
    Build({"c/a/inner/deep"});
    QVERIFY(MakeFile(FDir->filePath("c/a/inner/deep/x.txt")));
    QVERIFY(MakeFile(FDir->filePath("c/a/inner/y.txt")));
    const TPanel p = ShowPanel(FFake->Services());
    QTRY_COMPARE(FReceiver.Msgs.size(), 1);
    p.Tree->SetSelected(Open(p.Tree, "C:\\a\\inner\\"));
    QTRY_VERIFY(!p.List->ListingPending());
    QCOMPARE(p.List->RootDirectory(), QString("C:\\a\\inner\\"));

    // Re-reading C deletes the selected node; the list still shows inner.
    QTreeWidgetItem *c = Drive(p.Tree, 'C');
    // Opening C again replaces its children and with them everything below, so the selected node
    // goes although its folder is still on disk.
    c->setExpanded(false);
    c->setExpanded(true);
    // Checked before waiting: the old nodes are dropped at the expansion, not when the new ones
    // arrive.
    QVERIFY(!p.Tree->Selected());
    QVERIFY(Settled(p.Tree));
    QCOMPARE(p.List->RootDirectory(), QString("C:\\a\\inner\\"));

    QTRY_VERIFY(!p.List->ListingPending());
    // With no selection in the tree, "deep" can only be found from the folder the list shows.
    Click(p.List, "deep", true);
    QTRY_COMPARE(p.List->RootDirectory(), QString("C:\\a\\inner\\deep\\"));
    QVERIFY(p.Tree->Selected());
    QCOMPARE(p.Tree->GetFullPathNameFromNode(p.Tree->Selected()), QString("C:\\a\\inner\\deep\\"));
    QTRY_VERIFY(!p.List->ListingPending());
    Click(p.List, "x.txt", false);
    QCOMPARE(GlobalParams.gFullFileNameW, QString("C:\\a\\inner\\deep\\x.txt"));
    // The full name is put together from a folder and a caption. That the file exists proves that
    // the folder was the right one.
    QVERIFY(QFile::exists(FFake->Volumes.ToNative(GlobalParams.gFullFileNameW)));
}

void TestFileTreeView::listFolderIsTheTruthAfterACollapsedAncestor()
{
    Build({"c/a/inner"});
    QVERIFY(MakeFile(FDir->filePath("c/a/inner/z.txt")));
    const TPanel p = ShowPanel(FFake->Services());
    QTRY_COMPARE(FReceiver.Msgs.size(), 1);
    p.Tree->SetSelected(Open(p.Tree, "C:\\a\\"));
    QTRY_VERIFY(!p.List->ListingPending());
    QCOMPARE(p.List->RootDirectory(), QString("C:\\a\\"));
    // Closes C without reading it again. The list goes on showing a, while the way to inner now
    // leads through a closed drive.
    Drive(p.Tree, 'C')->setExpanded(false);

    QTRY_VERIFY(!p.List->ListingPending());
    Click(p.List, "inner", true);
    // C is opened on the way, after a turn of the event loop.
    QVERIFY(p.Tree->ExpandingTree());
    QTRY_VERIFY(!p.Tree->ExpandingTree());
    QCOMPARE(p.List->RootDirectory(), QString("C:\\a\\inner\\"));
    QCOMPARE(p.Tree->GetFullPathNameFromNode(p.Tree->Selected()), QString("C:\\a\\inner\\"));
    QTRY_VERIFY(!p.List->ListingPending());
    Click(p.List, "z.txt", false);
    QCOMPARE(GlobalParams.gFullFileNameW, QString("C:\\a\\inner\\z.txt"));
}

void TestFileTreeView::labelsAreReadOnly()
{
    Build({"c/lvl1"});
    const TPanel p = ShowPanel(FFake->Services());
    QTRY_COMPARE(FReceiver.Msgs.size(), 1);
    // A drive and an ordinary folder, as their nodes carry different kinds of labels.
    for (const QString &path : {QString("C:\\"), QString("C:\\lvl1\\")}) {
        QTreeWidgetItem *node = Open(p.Tree, path);
        QVERIFY(node);
        p.Tree->SetSelected(node);
        QTRY_VERIFY(!p.List->ListingPending());
        p.Tree->setFocus();
        // F2 is Qt's usual key for editing an item.
        QTest::keyClick(p.Tree, Qt::Key_F2);
        const QPoint at = p.Tree->visualItemRect(node).center();
        QTest::mouseClick(p.Tree->viewport(), Qt::LeftButton, {}, at);
        // Longer than the double-click interval, so that the second click counts as a separate
        // click on a selected item, which is another way Qt starts an editor.
        QTest::qWait(QApplication::doubleClickInterval() + 50);
        QTest::mouseClick(p.Tree->viewport(), Qt::LeftButton, {}, at);
        QTest::qWait(QApplication::doubleClickInterval() + 50);
        QVERIFY(!(node->flags() & Qt::ItemIsEditable));
        for (QLineEdit *editor : p.Tree->findChildren<QLineEdit *>())
            QVERIFY(!editor->isVisible());
        QVERIFY(p.Tree->IsReadOnly());
    }
}

void TestFileTreeView::expandedFoldersFollowTheDisk()
{
    Build({"c/lvl1/lvl2", "c/empty"});
    const TPanel p = MakePanel(FFake->Services());
    QTRY_COMPARE(FReceiver.Msgs.size(), 1);
    // Opens C and lvl1 on the way, so that changes in both are followed below.
    QTreeWidgetItem *lvl2 = Open(p.Tree, "C:\\lvl1\\lvl2\\");
    QVERIFY(lvl2);
    lvl2->setExpanded(true);
    QVERIFY(Settled(p.Tree));
    QTreeWidgetItem *c = Drive(p.Tree, 'C');
    QTreeWidgetItem *lvl1 = p.Tree->FindChild(c, "lvl1");

    QVERIFY(QDir().mkpath(FDir->filePath("c/bnew")));
    QVERIFY(QDir().mkpath(FDir->filePath("c/.hidden2")));
    // No refresh is asked for: the new folder has to be noticed by the tree itself.
    QTRY_VERIFY(p.Tree->FindChild(c, "bnew"));
    QStringList texts;
    for (int i = 0; i < c->childCount(); ++i)
        texts << c->child(i)->text(0);
    // The new node is put in its place by name, and the hidden folder made along with it does not
    // appear.
    QCOMPARE(texts, (QStringList{"bnew", "empty", "lvl1"}));
    // The nodes that stayed are the same nodes, still open.
    QCOMPARE(p.Tree->FindChild(c, "lvl1"), lvl1);
    QVERIFY(lvl1->isExpanded() && lvl2->isExpanded());

    // A folder that goes away while it is shown: its parent is shown.
    p.Tree->SetSelected(lvl2);
    QTRY_VERIFY(!p.List->ListingPending());
    // The deleted folder is both selected and shown, so tree and list have to find another one to
    // stand on. The pointer lvl2 is not to be used once its node is gone.
    QVERIFY(QDir(FDir->filePath("c/lvl1/lvl2")).removeRecursively());
    QTRY_VERIFY(!p.Tree->FindChild(lvl1, "lvl2"));
    QCOMPARE(p.Tree->Selected(), lvl1);
    QCOMPARE(p.List->RootDirectory(), QString("C:\\lvl1\\"));
}

void TestFileTreeView::drivesComeAndGo()
{
    Build({"a", "c/lvl1", "c/empty"});
    QVERIFY(MakeFile(FDir->filePath("c/readme.txt")));
    const QString root = FDir->path();
    // Makes one line in the format of Linux's mountinfo: line(2, "/t/c", "/dev/sdb1") gives "2 1
    // 8:2 / /t/c rw - ext4 /dev/sdb1 rw".
    const auto line = [](int id, const QString &point, const char *source) -> QByteArray {
        return QByteArray::number(id) + " 1 8:" + QByteArray::number(id) + " / " + QFile::encodeName(point) +
               " rw - ext4 " + source + " rw\n";
    };
    TFakeMountTable table;
    // Two mounts at first: "/" becomes C and the folder c becomes D, which is why the test looks
    // for c's folders under D.
    table.Text = line(1, "/", "/dev/sda1") + line(2, root + "/c", "/dev/sdb1");
    TLinuxVolumeService volumes(&table);
    TServices services = FFake->Services();
    services.Volumes = &volumes;
    const TPanel p = MakePanel(services);
    QTRY_COMPARE(FReceiver.Msgs.size(), 1);
    QTreeWidgetItem *d = Drive(p.Tree, 'D');
    QVERIFY(d);
    p.Tree->SetSelected(d);
    QTRY_VERIFY(!p.List->ListingPending());
    QVERIFY(Settled(p.Tree));
    QCOMPARE(ChildTexts(d), (QStringList{"empty", "lvl1"}));
    QCoreApplication::sendPostedEvents(&FReceiver);

    // A volume whose mount point sorts first takes the next free letter.
    table.SetText(table.Text + line(3, root + "/a", "/dev/sdc1"));
    // Has the service take up the changed table, from which the tree learns of the new drive.
    volumes.Refresh();
    QTRY_VERIFY(Drive(p.Tree, 'E'));
    QCOMPARE(p.Tree->TopItem()->childCount(), 3);
    // Appended at the end, so that the nodes already there keep their places and their letters.
    QCOMPARE(p.Tree->TopItem()->child(2), Drive(p.Tree, 'E'));
    QCOMPARE(Drive(p.Tree, 'D'), d); // the same node, still its own volume
    QCOMPARE(ChildTexts(d), (QStringList{"empty", "lvl1"}));
    QCOMPARE(p.Tree->Selected(), d);
    QStringList listed = Captions(*p.List);
    QVERIFY(listed.contains("readme.txt"));

    // The shown volume goes away: its node shows no medium, the list empties
    // and the change is posted as a selection's is.
    FReceiver.Clear();
    // The table without the second line: c is unmounted while its node is selected.
    table.SetText(line(1, "/", "/dev/sda1") + line(3, root + "/a", "/dev/sdc1"));
    volumes.Refresh();
    QTRY_COMPARE(p.List->ItemCount(), 0);
    QCOMPARE(d->childCount(), 0);
    QVERIFY(!p.Tree->HasChildrenFlag(d));
    QTRY_COMPARE(FReceiver.Msgs, QList<int>{TV_SELECTION_CHANGED});
    // Posted although the selected node and its path are the same as before, since what the path
    // shows has changed.
    QCOMPARE(FReceiver.SelectedPaths(), QStringList{"D:\\"});

    // It comes back to its own letter.
    table.SetText(table.Text + line(2, root + "/c", "/dev/sdb1"));
    volumes.Refresh();
    // Nothing is selected anew here: the drive that is still selected fills the list again by
    // itself.
    QTRY_VERIFY(Captions(*p.List).contains("readme.txt"));
    QCOMPARE(p.Tree->TopItem()->childCount(), 3);
    QVERIFY(Settled(p.Tree));
    QCOMPARE(ChildTexts(d), (QStringList{"empty", "lvl1"}));

    // It goes while one of its folders is shown: the drive is shown instead.
    p.Tree->SetSelected(Open(p.Tree, "D:\\lvl1\\"));
    QTRY_VERIFY(!p.List->ListingPending());
    QCOMPARE(p.List->RootDirectory(), QString("D:\\lvl1\\"));
    table.SetText(line(1, "/", "/dev/sda1") + line(3, root + "/a", "/dev/sdc1"));
    volumes.Refresh();
    // The folder's node cannot stay without its volume, so the selection moves up to the drive,
    // whose own node is kept.
    QTRY_COMPARE(p.Tree->Selected(), d);
    QCOMPARE(p.List->RootDirectory(), QString("D:\\"));
    QCOMPARE(d->childCount(), 0);
    table.SetText(table.Text + line(2, root + "/c", "/dev/sdb1"));
    volumes.Refresh();
    QTRY_COMPARE(ChildTexts(d), (QStringList{"empty", "lvl1"}));
}

void TestFileTreeView::driveThatDoesNotAnswer()
{
    // D:'s volume hangs every call from the start: the tree comes up with C:
    // shown, D: says that it does not answer and is not read while it does
    // not; once it answers, its name and folders come.
    Build({"c/lvl1"});
    const QString root = FDir->path();
    TFakeMountTable table;
    table.Text = QByteArray("1 1 8:1 / / rw - ext4 /dev/sda1 rw\n") + "2 1 8:2 / " + QFile::encodeName(root + "/c") +
                 " rw - ext4 /dev/sdb1 rw\n";
    // Set before the service is made, so that even its first call to the volume hangs.
    table.Hang(root + "/c");
    // Declared ahead of the service that is given its address, and so destroyed after it.
    TIoService io;
    TLinuxVolumeService volumes(&table, &io);
    TServices services = FFake->Services();
    services.Volumes = &volumes;
    const TPanel p = MakePanel(services);
    QTRY_COMPARE(FReceiver.Msgs.size(), 1);
    QCOMPARE(FReceiver.SelectedPaths(), QStringList{"C:\\"});
    QTreeWidgetItem *d = Drive(p.Tree, 'D');
    QVERIFY(d);
    QVERIFY(p.Tree->HasChildrenFlag(d)); // not looked into
    // Needs far more than the usual five seconds of QTRY, since the label changes only when the
    // wait for the volume is given up.
    QTRY_COMPARE_WITH_TIMEOUT(d->text(0), QString("Local Disk (D:) (not answering)"), 30000);
    QCOMPARE(Drive(p.Tree, 'D'), d);
    // The changed label still leads to the right path, as the suffix plays no part in it.
    QCOMPARE(p.Tree->GetFullPathNameFromNode(d), QString("D:\\"));

    d->setExpanded(true);
    QCOMPARE(d->childCount(), 0);
    // Still the one call from the start: expanding the drive did not send a second one to hang
    // behind it.
    QCOMPARE(table.Waiting(), 1);

    table.Go();
    QTRY_COMPARE(d->text(0), QString("Local Disk (D:) (ext4)"));
    // The drive was left open above, so its folders arrive without another expansion.
    QTRY_COMPARE(ChildTexts(d), QStringList{"lvl1"});
    QVERIFY(!table.TouchedOnOwnThread());
}

void TestFileTreeView::parentKeys()
{
    Build({"c/lvl1/lvl2"});
    const TPanel p = ShowPanel(FFake->Services());
    QTRY_COMPARE(FReceiver.Msgs.size(), 1);
    // Two levels below the drive, which leaves room to go up by each of the keys in turn.
    p.Tree->SetSelected(Open(p.Tree, "C:\\lvl1\\lvl2\\"));
    QTRY_VERIFY(!p.List->ListingPending());
    QCOMPARE(p.List->RootDirectory(), QString("C:\\lvl1\\lvl2\\"));
    p.List->setFocus();
    // Up a level, the folder come from is selected: Enter goes back down.
    const auto selectedCaption = [&] {
        // Without a selected row the index is negative, and an empty caption then fails the
        // comparison in place of an invalid access.
        return p.List->ItemIndex() >= 0 ? p.List->ItemCaption(p.List->ItemIndex()) : QString();
    };
    // The list only asks for the parent; the tree selects that node, and the list follows.
    QTest::keyClick(p.List, Qt::Key_Backspace);
    QTRY_COMPARE(p.List->RootDirectory(), QString("C:\\lvl1\\"));
    QVERIFY(Settled(p.Tree));
    QTRY_VERIFY(!p.List->ListingPending());
    QCOMPARE(selectedCaption(), QString("lvl2"));
    // Relies on the row selected by going up. It takes the test back to where it was, ready for
    // the next key.
    QTest::keyClick(p.List, Qt::Key_Return);
    QTRY_COMPARE(p.List->RootDirectory(), QString("C:\\lvl1\\lvl2\\"));
    QTRY_VERIFY(!p.List->ListingPending());
    QTest::keyClick(p.List, Qt::Key_Backspace);
    QTRY_COMPARE(p.List->RootDirectory(), QString("C:\\lvl1\\"));
    // Alt+Up in the list does the same as Backspace.
    QTest::keyClick(p.List, Qt::Key_Up, Qt::AltModifier);
    QTRY_COMPARE(p.List->RootDirectory(), QString("C:\\"));
    QTRY_COMPARE(selectedCaption(), QString("lvl1"));
    // This time the key goes to the tree, which has C selected, so its parent is the root.
    QTest::keyClick(p.Tree, Qt::Key_Backspace);
    QCOMPARE(p.List->RootDirectory(), QString("Computer"));
    QCOMPARE(p.Tree->Selected(), p.Tree->TopItem());
    // C is the only drive here, so its row is the first.
    QCOMPARE(selectedCaption(), p.List->ItemCaption(0)); // the drive come from
    QVERIFY(selectedCaption().contains("(C:)"));
    // Enter on a folder entry goes into it, as a double click does.
    p.Tree->SetSelected(Drive(p.Tree, 'C'));
    QTRY_VERIFY(!p.List->ListingPending());
    p.List->SetItemIndex(int(Captions(*p.List).indexOf("lvl1")));
    QTest::keyClick(p.List, Qt::Key_Return);
    QTRY_VERIFY(!p.List->ListingPending());
    QCOMPARE(p.List->RootDirectory(), QString("C:\\lvl1\\"));
}

// The .moc include below is needed because a class with Q_OBJECT is defined in this source file
// and not in a header.
NORVANE_TEST_MAIN(TestFileTreeView)
#include "tst_filetreeview.moc"
