/*
 * Drives a TFileListView through folders and drives and checks its rows, columns, sorting, posted
 * messages, log lines and its following of changes on disk. Each test gets a new temporary tree
 * mounted as drive C of a fake volume service, and most call Show, which sets the root and waits
 * until the worker's rows have come in. Selections and double clicks write to GlobalParams and
 * post to FReceiver, so tests deliver the posted events before they look at the messages.
 * GlobalParams, the receiver and the memo are global and are reset before each test.
 */
#include "common/testhelpers.h"
#include "explorer/eventlog.h"
#include "explorer/explorerconst.h"
#include "explorer/explorerimagelist.h"
#include "explorer/filelistview.h"
#include "explorer/globalparams.h"
#include "explorer/notifications.h"
#include "explorer/tracememo.h"
#include "fakes/fakeservices.h"
#include "fakes/testmain.h"
#include "platform/ioservice.h"
#include "platform/nativepath.h"

#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QMimeDatabase>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <dirent.h>

#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Runs an action each time an object receives an event of one type.
class TEventSpy : public QObject
{
public:
    // The spy takes no parent and must not outlive what its action captures. Qt drops the filter
    // by itself when either object is destroyed.
    TEventSpy(QObject *watched, QEvent::Type type, std::function<void()> action)
        : FType(type), FAction(std::move(action))
    {
        watched->installEventFilter(this);
    }

protected:
    // A filter runs before the watched object handles the event, so the action happens ahead of,
    // say, the painting. Returning false lets the event go on as usual.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == FType)
            FAction();
        return false;
    }

private:
    QEvent::Type FType;
    std::function<void()> FAction;
};

} // namespace

class TestFileListView : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void folderView();
    void folderColumns_data();
    void folderColumns();
    void drivesView();
    void drivesAreAppended();
    void driveThatDoesNotAnswer();
    void sameFolderIsNotReadAgain();
    void selectionPostsForFilesOnly();
    void doubleClickOnFilePostsAfterSelection();
    void doubleClickWithoutSelection();
    void doubleClickOnDriveStoresPath();
    void iconsSharedByTypeName();
    void typeNamesAsTheMimeDatabaseGivesThem();
    void specialFilesAreListedWithoutBlocking();
    void oddNamesCanBeSelectedAndOpened();
    void unreadableOrGoneFolder();
    void mouseDownEverywhere();
    void logLines();
    void nameOrder();
    void followsChangesOnDisk();
    void changeWhileReading();
    void keepsTopEntryWhenScrolled();
    void f5ReadsAgain();
    void enterActsAsDoubleClick();
    void headerClickSorts();

private:
    void Show(TFileListView &list, const QString &path);

    QTemporaryDir FLogDir;
    // Pointers, because init makes a new folder and new services for each test and cleanup deletes
    // them.
    QTemporaryDir *FDir = nullptr;
    TFakeServices *FFake = nullptr;
    TNotificationRecorder FReceiver;
    TTraceMemo FMemo;
};

void TestFileListView::initTestCase()
{
    // Sizes and dates are compared as text, such as "1,206 KiB", so the locale must not depend on
    // the machine.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QVERIFY(FLogDir.isValid());
    SetEventLogFileName(FLogDir.filePath("TExplorerPanel.log"));
    GMemo = &FMemo;
}

void TestFileListView::init()
{
    FDir = new QTemporaryDir;
    QVERIFY(FDir->isValid());
    const QString root = FDir->path() + '/';
    QVERIFY(QDir().mkpath(root + "sub/inner"));
    QVERIFY(QDir().mkpath(root + "zeta"));
    // The names .git, {abc}, %temp% and .hidden are there to be left out of the listing; $data
    // looks alike but is listed. folderView expects just the other eight entries.
    QVERIFY(QDir().mkpath(root + ".git"));
    QVERIFY(QDir().mkpath(root + "{abc}"));
    // The sizes sit on the edges of rounding up to whole KiB: 0 stays 0, 1024 gives 1, 1025 gives
    // 2.
    QVERIFY(MakeFile(root + "empty.txt", 0));
    QVERIFY(MakeFile(root + "k1.txt", 1024));
    QVERIFY(MakeFile(root + "k2.bin", 1025));
    QVERIFY(MakeFile(root + "big.dat", 1234567));
    QVERIFY(MakeFile(root + "%temp%", 1));
    QVERIFY(MakeFile(root + "$data", 1));
    QVERIFY(MakeFile(root + ".hidden", 1));
    QVERIFY(MakeFile(root + "locked.txt", 5));
    // Without write permission the entry gets the attribute "R".
    QVERIFY(::chmod(QFile::encodeName(root + "locked.txt").constData(), 0444) == 0);

    FFake = new TFakeServices;
    FFake->Volumes.AddDrive('C', FDir->path());
    QCoreApplication::removePostedEvents(&FReceiver); // left over from the last test
    FReceiver.Clear();
    SetNotificationReceiver(&FReceiver);
    GlobalParams = TGlobalParams();
    FMemo.Clear();
}

void TestFileListView::cleanup()
{
    // The order matters: no message may be posted any more, the process must not stand in a folder
    // about to be removed, and the services go before the folder their drive points to. The lists
    // are locals of the tests and are gone by now.
    SetNotificationReceiver(nullptr);
    QDir::setCurrent(QDir::tempPath());
    delete FFake;
    delete FDir;
}

// Brings the list to a path and returns when its rows are complete. The global path is set first,
// as the selected path and the list's root are two separate records. A path the list already shows
// starts no listing, so the wait ends at once.
void TestFileListView::Show(TFileListView &list, const QString &path)
{
    GlobalParams.gSelectedPathW = path;
    list.ListSetRootDirectory(path);
    // A folder is read on a worker: its rows come through the event loop.
    QTRY_VERIFY(!list.ListingPending());
}

void TestFileListView::folderView()
{
    const QString cwd = QDir::currentPath();
    TFileListView list(FFake->Services(), nullptr);
    Show(list, "C:\\");

    // Folders come first, then files, each in name order.
    QCOMPARE(Captions(list),
             (QStringList{"sub", "zeta", "$data", "big.dat", "empty.txt", "k1.txt", "k2.bin", "locked.txt"}));

    // The sub-texts of a folder's row by index: 0 size, 1 type name, 2 modification time, 3
    // attributes, 4 full path, 5 a word for the kind.
    struct TRow {
        QString Caption, Size, Attributes, Path, Type;
        TEntryKind Kind;
    };
    // Sizes are rounded up: 1234567 / 1024 is 1205.6 and shows as 1,206, and the 5 bytes of
    // locked.txt show as 1 KiB. A folder's size is a single blank, not an empty text.
    const QList<TRow> rows = {
        {"sub", " ", "", "C:\\sub", "dir", TEntryKind::Dir},
        {"empty.txt", "0 KiB", "", "C:\\empty.txt", "file", TEntryKind::File},
        {"k1.txt", "1 KiB", "", "C:\\k1.txt", "file", TEntryKind::File},
        {"k2.bin", "2 KiB", "", "C:\\k2.bin", "file", TEntryKind::File},
        {"big.dat", "1,206 KiB", "", "C:\\big.dat", "file", TEntryKind::File},
        {"locked.txt", "1 KiB", "R", "C:\\locked.txt", "file", TEntryKind::File},
    };
    for (const TRow &r : rows) {
        const int i = IndexOf(list, r.Caption);
        QVERIFY2(i >= 0, qPrintable(r.Caption));
        QCOMPARE(list.ItemSubText(i, 0), r.Size);
        QCOMPARE(list.ItemSubText(i, 3), r.Attributes);
        QCOMPARE(list.ItemSubText(i, 4), r.Path);
        QCOMPARE(list.ItemSubText(i, 5), r.Type);
        QCOMPARE(list.ItemPath(i), r.Path);
        QCOMPARE(list.ItemKind(i), std::optional<TEntryKind>(r.Kind));
    }
    // Indexes outside the rows are allowed and give no kind and an empty path.
    QCOMPARE(list.ItemKind(list.ItemCount()), std::optional<TEntryKind>());
    QCOMPARE(list.ItemPath(-1), QString());
    const int txt = IndexOf(list, "k1.txt");
    // Two .txt files share a type name although one is empty and the other is not; a folder's type
    // name differs from theirs.
    QCOMPARE(list.ItemSubText(txt, 1), list.ItemSubText(IndexOf(list, "empty.txt"), 1));
    QVERIFY(!list.ItemSubText(txt, 1).isEmpty());
    QVERIFY(list.ItemSubText(txt, 1) != list.ItemSubText(IndexOf(list, "sub"), 1));
    // The modification time as the folder reports it, in UTC.
    struct stat st;
    QVERIFY(::stat(QFile::encodeName(FDir->filePath("k1.txt")).constData(), &st) == 0);
    const QDateTime mtime = QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec, Qt::UTC);
    // Only the date is compared; the text goes on after it.
    QVERIFY2(list.ItemSubText(txt, 2).startsWith(QLocale().toString(mtime.date(), QLocale::ShortFormat)),
             qPrintable(list.ItemSubText(txt, 2)));
    // The shown columns are the caption and the first four sub-texts.
    QCOMPARE(list.model()->index(txt, 1).data().toString(), QString("1 KiB"));
    QCOMPARE(list.model()->index(txt, 0).data().toString(), QString("k1.txt"));

    // The working directory stays: a listed folder must not keep its volume busy.
    QCOMPARE(QDir::currentPath(), cwd);
    QVERIFY(FFake->Dialogs.Boxes.isEmpty());
}

void TestFileListView::folderColumns_data()
{
    QTest::addColumn<bool>("drivesFirst");
    QTest::addColumn<QList<int>>("alignments");
    const int l = Qt::AlignLeft, r = Qt::AlignRight, c = Qt::AlignHCenter;
    QTest::newRow("fresh list") << false << QList<int>{l, r, l, l, l};
    // What the folder view does not set stays as the drives view left it.
    QTest::newRow("after the drives view") << true << QList<int>{l, r, r, r, c};
}

void TestFileListView::folderColumns()
{
    QFETCH(bool, drivesFirst);
    QFETCH(QList<int>, alignments);
    TFileListView list(FFake->Services(), nullptr);
    if (drivesFirst)
        Show(list, ROOT_NODE);
    Show(list, "C:\\");
    QCOMPARE(list.ColumnCount(), 5);
    const QStringList captions{"Name", "Size", "Type", "Modified", "Attributes"};
    const QList<int> widths{250, 70, 100, 140, 80};
    for (int c = 0; c < 5; ++c) {
        QCOMPARE(list.ColumnCaption(c), captions[c]);
        QCOMPARE(list.model()->headerData(c, Qt::Horizontal).toString(), captions[c]);
        // Size and Modified grow where the font needs more for a long size or date.
        if (c == 1 || c == 3)
            QVERIFY(list.ColumnWidth(c) >= widths[c]);
        else
            QCOMPARE(list.ColumnWidth(c), widths[c]);
        QCOMPARE(int(list.ColumnAlignment(c)), alignments[c]);
    }
    // The cells follow their column's alignment.
    const int sizeAlign = list.model()->index(0, 1).data(Qt::TextAlignmentRole).toInt();
    // The role also carries vertical flags, so the mask keeps the horizontal part alone.
    QCOMPARE(sizeAlign & Qt::AlignHorizontal_Mask, int(Qt::AlignRight));
}

void TestFileListView::drivesView()
{
    // A drive without a medium is still listed, but with empty sizes. It is added after C and yet
    // comes first, so the rows go by letter.
    FFake->Volumes.AddDrive('A', "/nonexistent-floppy").MediaPresent = false;
    FFake->Volumes.Drives['A'].Kind = TDriveKind::Removable;
    TFakeVolumes::TDrive &d = FFake->Volumes.AddDrive('D', FDir->filePath("sub"));
    d.Label = "Photos";
    // The last two values are the total and the free bytes. 500107862016 / 2^30 is 465.76 and
    // shows as 465,7: the decimals are cut off, not rounded. 3 GiB and one byte show as 3,0.
    d.Space = TVolumeSpace{8, 512, 1, 2, 500107862016LL, (qint64(3) << 30) + 1};
    TFileListView list(FFake->Services(), nullptr);
    Show(list, ROOT_NODE);

    QCOMPARE(Captions(list), (QStringList{"Local Disk (A:)", "Local Disk (C:)", "Photos (D:)"}));
    // Here the sub-texts mean something else: 0 the kind of drive, 1 its size, 2 the free space, 4
    // the path, 5 "drv". The decimal comma stays although the default locale is US English.
    const QList<QStringList> subTexts = {
        {"Removable", "", "", "", "A:\\", "drv"},
        {"Fixed", "0,0 GiB", "0,0 GiB", "", "C:\\", "drv"},
        {"Fixed", "465,7 GiB", "3,0 GiB", "", "D:\\", "drv"},
    };
    for (int i = 0; i < 3; ++i) {
        for (int k = 0; k < 6; ++k)
            QCOMPARE(list.ItemSubText(i, k), subTexts[i][k]);
        QCOMPARE(list.ItemPath(i), subTexts[i][4]);
        QCOMPARE(list.ItemKind(i), std::optional<TEntryKind>(TEntryKind::Drive));
    }
    const QStringList captions{"Name", "Type", "Disk Size", "Free Space", "-"};
    const QList<int> widths{300, 120, 80, 85};
    const QList<int> aligns{Qt::AlignLeft, Qt::AlignLeft, Qt::AlignRight, Qt::AlignRight, Qt::AlignHCenter};
    for (int c = 0; c < 5; ++c) {
        QCOMPARE(list.ColumnCaption(c), captions[c]);
        QCOMPARE(int(list.ColumnAlignment(c)), aligns[c]);
        // There are four widths for five columns; the width of the last one, "-", is not compared.
        if (c < 4)
            QCOMPARE(list.ColumnWidth(c), widths[c]);
    }
    QVERIFY(list.ItemImageIndex(1) >= 0); // mounted drives have an icon
    QVERIFY(FFake->Dialogs.Boxes.isEmpty());
}

void TestFileListView::drivesAreAppended()
{
    TFileListView list(FFake->Services(), nullptr);
    Show(list, "C:\\");
    const QStringList folderRows = Captions(list);
    // Adds rows without clearing the list, in contrast to a change of root. Called on the drives
    // view it therefore shows each drive twice, as checked below.
    list.AddTopLevelDrives();
    QCOMPARE(list.ItemCount(), folderRows.size() + 1);
    QCOMPARE(list.ItemSubText(int(folderRows.size()), 5), QString("drv"));
    QCOMPARE(Captions(list).mid(0, folderRows.size()), folderRows); // the folder rows stay, in their order

    Show(list, ROOT_NODE);
    list.AddTopLevelDrives();
    QCOMPARE(Captions(list), (QStringList{"Local Disk (C:)", "Local Disk (C:)"}));
}

void TestFileListView::driveThatDoesNotAnswer()
{
    // The "Computer" rows of a drive whose volume hangs: shown at once, the
    // drive marked and without sizes while it does not answer, with them
    // once it does; the selection stays on the drive meanwhile.
    TFakeMountTable table;
    // Two lines in the format of Linux's mountinfo: the root file system, which becomes C:, and
    // the folder "sub", which becomes D:.
    table.Text = QByteArray("1 1 8:1 / / rw - ext4 /dev/sda1 rw\n") + "2 1 8:2 / " +
                 QFile::encodeName(FDir->filePath("sub")) + " rw - ext4 /dev/sdb1 rw\n";
    table.Hang(FDir->filePath("sub"));
    TIoService io;
    // The service keeps working with the table and the I/O service, and the list with the volume
    // service. Locals are destroyed in reverse order, so each of them goes before what it uses.
    TLinuxVolumeService volumes(&table, &io);
    TServices services = FFake->Services();
    services.Volumes = &volumes;
    TFileListView list(services, nullptr);
    Show(list, ROOT_NODE);
    QCOMPARE(list.ItemCount(), 2);
    // C: gets its sizes while D: still hangs: one silent volume must not hold up the others.
    QTRY_VERIFY(!list.ItemSubText(0, 1).isEmpty()); // C: answers
    // The mark appears only after the service has waited for an answer, hence the long timeout.
    QTRY_COMPARE_WITH_TIMEOUT(Captions(list), (QStringList{"Local Disk (C:)", "Local Disk (D:) (not answering)"}), 30000);
    QCOMPARE(list.ItemSubText(1, 1), QString());
    QCOMPARE(list.ItemSubText(1, 2), QString());
    QCOMPARE(list.ItemPath(1), QString("D:\\"));
    // Selected while the drive is silent, to show below that the answer updates the row in place
    // and does not drop the selection.
    list.SetItemIndex(1);

    table.Go();
    QTRY_COMPARE(list.ItemCaption(1), QString("Local Disk (D:)"));
    QVERIFY(!list.ItemSubText(1, 1).isEmpty());
    QVERIFY(!list.ItemSubText(1, 2).isEmpty());
    QCOMPARE(list.ItemIndex(), 1);
    QVERIFY(!table.TouchedOnOwnThread());
}

void TestFileListView::sameFolderIsNotReadAgain()
{
    TFileListView list(FFake->Services(), nullptr);
    Show(list, "C:\\");
    const int before = list.ItemCount();
    QVERIFY(MakeFile(FDir->filePath("new.txt")));
    // The root is the same, so nothing is read and Show returns without running the event loop,
    // through which a change on disk would reach the list. Only leaving the folder and coming back
    // brings in new.txt.
    Show(list, "C:\\");
    QCOMPARE(list.ItemCount(), before);
    Show(list, "C:\\sub\\");
    QCOMPARE(Captions(list), QStringList{"inner"});
    Show(list, "C:\\");
    QCOMPARE(list.ItemCount(), before + 1);
    QVERIFY(Captions(list).contains("new.txt"));
}

void TestFileListView::selectionPostsForFilesOnly()
{
    TFileListView list(FFake->Services(), nullptr);
    Show(list, "C:\\");
    const int file = IndexOf(list, "k1.txt"), other = IndexOf(list, "k2.bin"), dir = IndexOf(list, "sub");

    list.SetItemIndex(dir);
    QCOMPARE(list.ItemIndex(), dir);
    // Messages are posted, not sent, so they must be delivered before their absence proves
    // anything.
    QCoreApplication::sendPostedEvents(&FReceiver);
    QVERIFY(FReceiver.Msgs.isEmpty());
    QVERIFY(GlobalParams.gFullFileNameW.isEmpty());

    // Choosing the first file a second time counts as a new selection, because another one came
    // between: three selections, three messages.
    for (int i : {file, other, file}) {
        list.SetItemIndex(i);
        QCOMPARE(list.ItemIndex(), i);
    }
    QCoreApplication::sendPostedEvents(&FReceiver);
    QCOMPARE(FReceiver.Msgs, (QList<int>{FLV_FILE_SELECTED, FLV_FILE_SELECTED, FLV_FILE_SELECTED}));
    // The record is read when the message is handled: the last selection wins.
    QCOMPARE(FReceiver.FullNames().last(), QString("C:\\k1.txt"));

    // Clearing the selection posts nothing, and neither does the folder chosen next; the count of
    // three below covers both.
    list.SetItemIndex(-1);
    QCOMPARE(list.ItemIndex(), -1);
    list.SetItemIndex(dir);
    QCOMPARE(GlobalParams.gFullFileNameW, QString("C:\\k1.txt")); // unchanged by a folder
    QCoreApplication::sendPostedEvents(&FReceiver);
    QCOMPARE(FReceiver.Msgs.size(), 3);

    // Without a receiver the record is still kept up to date.
    SetNotificationReceiver(nullptr);
    list.SetItemIndex(other);
    QCOMPARE(GlobalParams.gFullFileNameW, QString("C:\\k2.bin"));
}

void TestFileListView::doubleClickOnFilePostsAfterSelection()
{
    TFileListView list(FFake->Services(), nullptr);
    list.resize(600, 400);
    list.show();
    // The row's rectangle and the mouse events need a window that is laid out and on screen.
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    Show(list, "C:\\");
    const int file = IndexOf(list, "big.dat");
    const QPoint at = list.visualRect(list.model()->index(file, 0)).center();
    // visualRect is in viewport coordinates, so the events go to the viewport and not to the list.
    // The click selects the file; the double click finds it selected and must not post a second
    // selection.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, at);
    QCoreApplication::sendPostedEvents(&FReceiver);
    QCOMPARE(FReceiver.Msgs, (QList<int>{FLV_FILE_SELECTED, FLV_FILE_DOUBLECLICKED}));
    QCOMPARE(GlobalParams.gSelectedNodeTextW, QString("big.dat"));
    QCOMPARE(GlobalParams.gFullFileNameW, QString("C:\\big.dat"));
    QVERIFY(FMemo.Lines().contains("++ TFileListView.DblClick() - initial action ++++++++++++++++"));
}

void TestFileListView::doubleClickWithoutSelection()
{
    TFileListView list(FFake->Services(), nullptr);
    Show(list, "C:\\");
    list.DblClick();
    // The memo is compared as a whole: init cleared it, so listing the folder must not have
    // written to it.
    QCOMPARE(FMemo.Lines(),
             (QStringList{"", "++ TFileListView.DblClick() - initial action ++++++++++++++++", "- Selected = NIL"}));
    QCoreApplication::sendPostedEvents(&FReceiver);
    QVERIFY(FReceiver.Msgs.isEmpty());
}

void TestFileListView::doubleClickOnDriveStoresPath()
{
    FFake->Volumes.AddDrive('D', FDir->filePath("sub"));
    TFileListView list(FFake->Services(), nullptr);
    Show(list, ROOT_NODE);
    // Row 0 is C:, row 1 is D:.
    list.SetItemIndex(1);
    list.DblClick();
    QCOMPARE(GlobalParams.gSelectedPathW, QString("D:\\"));
    QCOMPARE(list.ItemCount(), 2); // still the drives
    QCoreApplication::sendPostedEvents(&FReceiver);
    QVERIFY(FReceiver.Msgs.isEmpty());
    QVERIFY(FMemo.Lines().contains("- OBJECT_TYPE_DIR or OBJECT_TYPE_DRIVE"));
    // contains compares whole lines, so the longer line checked above does not match this one. The
    // shorter line would mean that the branch for folders had run.
    QVERIFY(!FMemo.Lines().contains("- OBJECT_TYPE_DIR"));

    // A folder: the path is stored and the folder is handed on for the tree
    // to follow; on its own the list stays where it is.
    QSignalSpy entered(&list, &TFileListView::FolderEntered);
    Show(list, "C:\\");
    list.SetItemIndex(IndexOf(list, "zeta"));
    list.DblClick();
    // The stored path ends in a backslash, unlike the path in the row, "C:\zeta".
    QCOMPARE(GlobalParams.gSelectedPathW, QString("C:\\zeta\\"));
    QCOMPARE(list.RootDirectory(), QString("C:\\"));
    QCOMPARE(entered.size(), 1);
    // The signal carries the folder's name alone; the receiver has to know the parent.
    QCOMPARE(entered[0][0].toString(), QString("zeta"));
}

void TestFileListView::iconsSharedByTypeName()
{
    QVERIFY(MakeFile(FDir->filePath("other.txt")));
    TFileListView list(FFake->Services(), nullptr);
    Show(list, "C:\\");
    const int sub = IndexOf(list, "sub"), zeta = IndexOf(list, "zeta");
    const int a = IndexOf(list, "k1.txt"), b = IndexOf(list, "other.txt"), bin = IndexOf(list, "k2.bin");
    // Checked before the comparison, as two rows without an icon would both have -1 and pass for
    // sharing one.
    QVERIFY(list.ItemImageIndex(sub) >= 0);
    QCOMPARE(list.ItemImageIndex(zeta), list.ItemImageIndex(sub));
    QVERIFY(list.ItemImageIndex(a) >= 0);
    QCOMPARE(list.ItemImageIndex(b), list.ItemImageIndex(a));
    QVERIFY(list.ItemImageIndex(bin) != list.ItemImageIndex(a));
    // One image per type name in the list's own image list.
    QSet<QString> types;
    for (int i = 0; i < list.ItemCount(); ++i)
        types << list.ItemSubText(i, 1);
    // The count fits only if every type shown has an icon and no type was added twice.
    QCOMPARE(list.sImageList->Count(), int(types.size()));
    QVERIFY(!list.model()->index(a, 0).data(Qt::DecorationRole).isNull());
}

void TestFileListView::typeNamesAsTheMimeDatabaseGivesThem()
{
    // Types are remembered per suffix; names that other globs decide must not
    // take the type of an earlier name with the same suffix.
    const QString dir = FDir->filePath("types");
    QVERIFY(QDir().mkpath(dir));
    // a.txt sets the type for the suffix "txt" first; README.txt and CMakeLists.txt end the same
    // way but can be matched by their whole names. b.TXT tests the case of a suffix, and x.tar.gz
    // beside y.gz a suffix of two parts.
    const QStringList names{"a.txt",      "README",   "notes",  "Makefile",  "b.TXT",          "x.tar.gz", "y.gz",
                            "README.txt", "lib.so.1", "page.1", "file.txt~", "CMakeLists.txt", "c.txt",    "plain"};
    for (const QString &n : names)
        QVERIFY(MakeFile(dir + '/' + n));
    TFileListView list(FFake->Services(), nullptr);
    Show(list, "C:\\types\\");
    QCOMPARE(list.ItemCount(), names.size());
    QMimeDatabase db;
    for (int i = 0; i < list.ItemCount(); ++i) {
        // MatchExtension decides by the name alone, without opening the file, and the list must
        // come to the same answer.
        const QString expected = db.mimeTypeForFile(list.ItemCaption(i), QMimeDatabase::MatchExtension).comment();
        QCOMPARE(list.ItemSubText(i, 1), expected);
    }
}

void TestFileListView::specialFilesAreListedWithoutBlocking()
{
    const QString dir = FDir->filePath("special");
    QVERIFY(QDir().mkpath(dir));
    // Opening a pipe for reading waits for a writer, and /dev/zero can be read without end. A
    // listing that looked into the files for their type would hang on either.
    QVERIFY(::mkfifo(QFile::encodeName(dir + "/pipe.txt").constData(), 0600) == 0);
    QVERIFY(::symlink("/dev/zero", QFile::encodeName(dir + "/zero.bin").constData()) == 0);
    QVERIFY(::symlink("..", QFile::encodeName(dir + "/up").constData()) == 0);
    TFileListView list(FFake->Services(), nullptr);
    Show(list, "C:\\special\\");
    QStringList captions = Captions(list);
    QCOMPARE(captions.first(), QString("up")); // a link to a folder lists as a folder
    // Sorted, because only the place of the folder matters here.
    captions.sort();
    QCOMPARE(captions, (QStringList{"pipe.txt", "up", "zero.bin"}));
    const int pipe = IndexOf(list, "pipe.txt");
    QCOMPARE(list.ItemSubText(pipe, 0), QString("0 KiB"));
    QVERIFY(!list.ItemSubText(pipe, 1).isEmpty());
    QCOMPARE(list.ItemSubText(IndexOf(list, "zero.bin"), 0), QString("0 KiB"));
    QVERIFY(FFake->Dialogs.Boxes.isEmpty());
}

void TestFileListView::oddNamesCanBeSelectedAndOpened()
{
    // Made with POSIX calls on raw bytes, since one name is not valid UTF-8 and might not survive
    // the way through a QString.
    const QByteArray dir = QFile::encodeName(FDir->filePath("odd"));
    QVERIFY(::mkdir(dir.constData(), 0755) == 0);
    // The third name is written as two literals because a hex escape takes in all hex digits that
    // follow, and the "a" of "alike" is one.
    const QList<QPair<QByteArray, QByteArray>> files = {
        {"latin1-\xe9t\xe9.txt", "not utf-8"},
        {"back\\slash.txt", "backslash"},
        // a real name with the full-width look-alike of a backslash
        {"look\xEF\xBC\xBC"
         "alike.txt",
         "look-alike"},
    };
    for (const auto &f : files) {
        const int fd = ::open(QByteArray(dir + '/' + f.first).constData(), O_CREAT | O_WRONLY, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, f.second.constData(), size_t(f.second.size())), ssize_t(f.second.size()));
        ::close(fd);
    }
    TFileListView list(FFake->Services(), nullptr);
    Show(list, "C:\\odd\\");
    QCOMPARE(list.ItemCount(), 3);
    QVERIFY(!Captions(list).join(QString()).contains('\\')); // never a path separator inside a name
    // Shown as the names they are.
    QStringList shown;
    for (int i = 0; i < list.ItemCount(); ++i)
        shown << list.model()->index(i, 0).data().toString();
    QVERIFY(shown.contains("back\\slash.txt"));
    QVERIFY(shown.contains(QStringLiteral("look\uFF3Calike.txt")));
    QStringList contents;
    for (int i = 0; i < list.ItemCount(); ++i) {
        list.SetItemIndex(i);
        QCOMPARE(list.ItemSubText(i, 4), GlobalParams.gFullFileNameW);
        // The way back: the path stored by the selection must lead to the exact bytes of the name
        // on disk. Reading the contents proves that the right file was opened.
        const QString native = FFake->Volumes.ToNative(GlobalParams.gFullFileNameW);
        const int fd = OpenNativeReadOnly(native);
        QVERIFY2(fd >= 0, qPrintable(native));
        char buf[64];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        ::close(fd);
        contents << QString::fromLatin1(buf, int(n));
    }
    contents.sort();
    QCOMPARE(contents, (QStringList{"backslash", "look-alike", "not utf-8"}));
    // Removed by their raw names, as the temporary folder's own clean-up may not be able to name
    // all of them.
    for (const auto &f : files)
        ::unlink(QByteArray(dir + '/' + f.first).constData());
}

void TestFileListView::unreadableOrGoneFolder()
{
    TFileListView list(FFake->Services(), nullptr);
    Show(list, "C:\\");
    QVERIFY(list.ItemCount() > 0);
    const QString cwd = QDir::currentPath();

    // Removed while listed, then asked for again.
    QVERIFY(QDir(FDir->filePath("zeta")).removeRecursively());
    const int shown = list.ItemCount();
    // The call succeeds although the folder is gone: the reading happens later on the worker,
    // which then has no rows to give.
    QVERIFY(list.AddListItems("C:\\zeta\\", TFileListView::faNormal));
    QTRY_VERIFY(!list.ListingPending());
    QCOMPARE(list.ItemCount(), shown); // nothing to add
    Show(list, "C:\\zeta\\");
    QCOMPARE(list.ItemCount(), 0);
    QCOMPARE(QDir::currentPath(), cwd); // nothing listed, nowhere moved

    // A drive whose volume went away.
    FFake->Volumes.Drives['C'].Root.clear();
    Show(list, "C:\\sub\\");
    QCOMPARE(list.ItemCount(), 0);
    QVERIFY(FFake->Dialogs.Boxes.isEmpty());

    // A folder its owner locked: as root, whom permissions do not stop, the
    // listing runs as "nobody".
    FFake->Volumes.Drives['C'].Root = FDir->path();
    const QByteArray sub = QFile::encodeName(FDir->filePath("sub"));
    // A temporary folder is open to its owner only. Without this, "nobody" would be stopped at the
    // parent and not at the locked folder.
    QVERIFY(::chmod(QFile::encodeName(FDir->path()).constData(), 0755) == 0);
    QVERIFY(::chmod(sub.constData(), 0) == 0);
    {
        // Lives until the end of the block, so the process has its own rights back before the mode
        // of "sub" is restored. Without that mode the tree could not be removed by an ordinary
        // user.
        std::unique_ptr<TAsNobody> nobody;
        if (::geteuid() == 0) {
            nobody = std::make_unique<TAsNobody>();
            QVERIFY(nobody->Ok());
        }
        QVERIFY(::opendir(sub.constData()) == nullptr); // the lock holds
        QCOMPARE(errno, EACCES);
        Show(list, "C:\\sub\\");
        QCOMPARE(list.ItemCount(), 0);
        QVERIFY(FFake->Dialogs.Boxes.isEmpty());
    }
    ::chmod(sub.constData(), 0755);
}

void TestFileListView::mouseDownEverywhere()
{
    TFileListView list(FFake->Services(), nullptr);
    list.resize(600, 400);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    Show(list, "C:\\");
    QSignalSpy spy(&list, &TFileListView::MouseDown);
    const QPoint onItem = list.visualRect(list.model()->index(0, 0)).center();
    // Near the lower edge, under the eight rows; the next line makes sure that no row reaches
    // there.
    const QPoint empty(10, list.viewport()->height() - 5);
    QVERIFY(!list.indexAt(empty).isValid());
    QTest::mouseClick(list.viewport(), Qt::RightButton, Qt::ShiftModifier, empty);
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, onItem);
    QCOMPARE(spy.size(), 2);
    QCOMPARE(spy[0][0].value<Qt::MouseButton>(), Qt::RightButton);
    QCOMPARE(spy[0][1].value<Qt::KeyboardModifiers>(), Qt::KeyboardModifiers(Qt::ShiftModifier));
    // The signal's position is in viewport coordinates, the same as the click's.
    QCOMPARE(spy[0][2].toPoint(), empty);
    QCOMPARE(spy[1][0].value<Qt::MouseButton>(), Qt::LeftButton);
    QCOMPARE(list.ItemIndex(), 0); // the list's own handling goes on
}

void TestFileListView::logLines()
{
    TFileListView list(FFake->Services(), nullptr);
    QVERIFY(LocalEventLog);
    QFile log(LocalEventLog->FileName());
    QVERIFY(log.open(QIODevice::ReadOnly));
    // Moves this handle past what is in the log so far. The later readAll then returns only what
    // the calls to Show append.
    log.readAll();
    Show(list, "C:\\sub\\");
    Show(list, ROOT_NODE);
    Show(list, ROOT_NODE); // the same again writes nothing
    QStringList lines;
    for (const QByteArray &raw : log.readAll().split('\n')) {
        if (raw.isEmpty())
            continue;
        QVERIFY(raw.endsWith('\r'));
        const int close = raw.indexOf("] ");
        // Drops everything up to the first "] " as well as the closing carriage return, so the
        // comparison does not depend on what stands before the text.
        lines << QString::fromUtf8(raw.mid(close + 2).chopped(1));
    }
    QCOMPARE(lines,
             (QStringList{"", "++ TFileListView.SetRootDirectory()", "- fRootDirectory = ", "- aValue = C:\\sub\\",
                          "+ Action:  AddListItems", "", "++ TFileListView.SetRootDirectory()",
                          "- fRootDirectory = C:\\sub\\", "- aValue = Computer", "+ Action:  AddTopLevelDrives"}));
}

void TestFileListView::nameOrder()
{
    const QString dir = FDir->filePath("order");
    QVERIFY(QDir().mkpath(dir + "/Beta") && QDir().mkpath(dir + "/alpha"));
    // file_10 and file_9 tell sorting by value from sorting by character, where 10 would come
    // first. The last name is an a with two dots in UTF-8.
    for (const char *n : {"b.txt", "A.txt", "_u.txt", "a2.txt", "B1.txt", "file_10", "file_9", "Zeta", "\xC3\xA4.txt"})
        QVERIFY(MakeFile(dir + '/' + QString::fromUtf8(n)));
    TFileListView list(FFake->Services(), nullptr);
    Show(list, "C:\\order\\");
    // Folders first, then files; digits by their value, letters by the
    // locale: case and accents beside the plain letter.
    QCOMPARE(Captions(list), (QStringList{"alpha", "Beta", "_u.txt", "A.txt", QString::fromUtf8("\xC3\xA4.txt"),
                                          "a2.txt", "b.txt", "B1.txt", "file_9", "file_10", "Zeta"}));

    // A folder of many files in the order of their names, not of the disk.
    const QString many = FDir->filePath("many");
    QVERIFY(QDir().mkpath(many));
    QStringList expected;
    // The numbers have no leading zeros, so the expected order holds only if file_10 comes after
    // file_9 and not after file_1.
    for (int i = 0; i < 2000; ++i) {
        const QString name = QStringLiteral("file_%1").arg(i);
        QVERIFY(MakeFile(many + '/' + name));
        expected << name;
    }
    Show(list, "C:\\many\\");
    QCOMPARE(Captions(list), expected);
}

void TestFileListView::followsChangesOnDisk()
{
    TFileListView list(FFake->Services(), nullptr);
    list.resize(600, 400);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    Show(list, "C:\\");
    list.SetItemIndex(IndexOf(list, "k1.txt"));
    QCoreApplication::sendPostedEvents(&FReceiver);
    // The selection above posted one message; dropping it lets the later check prove that updates
    // post none.
    FReceiver.Msgs.clear();

    QVERIFY(MakeFile(FDir->filePath("a-new.txt"), 3000));
    QTRY_VERIFY(Captions(list).contains("a-new.txt"));
    QCOMPARE(Captions(list), (QStringList{"sub", "zeta", "$data", "a-new.txt", "big.dat", "empty.txt", "k1.txt",
                                          "k2.bin", "locked.txt"}));
    // 3000 bytes are 2.9 KiB, shown as 3. With the 5000 added below they are 8000 bytes, 7.8 KiB,
    // shown as 8.
    QCOMPARE(list.ItemSubText(IndexOf(list, "a-new.txt"), 0), QString("3 KiB"));
    QCOMPARE(list.ItemCaption(list.ItemIndex()), QString("k1.txt")); // the selection stays on its entry

    // Sizes follow writes; removed entries go.
    {
        // The block closes the file, which writes out what is still buffered before the wait
        // begins.
        QFile f(FDir->filePath("a-new.txt"));
        QVERIFY(f.open(QIODevice::Append));
        f.write(QByteArray(5000, 'x'));
    }
    // The row is looked up anew at each try, since an update may move it.
    QTRY_COMPARE(list.ItemSubText(IndexOf(list, "a-new.txt"), 0), QString("8 KiB"));
    QVERIFY(QFile::remove(FDir->filePath("empty.txt")));
    QVERIFY(QDir(FDir->filePath("zeta")).removeRecursively());
    QTRY_VERIFY(!Captions(list).contains("empty.txt"));
    QTRY_VERIFY(!Captions(list).contains("zeta"));
    QCOMPARE(list.ItemCaption(list.ItemIndex()), QString("k1.txt"));
    QCOMPARE(list.currentIndex().row(), IndexOf(list, "k1.txt"));
    // Nothing was selected anew, so nothing was posted.
    QCoreApplication::sendPostedEvents(&FReceiver);
    QVERIFY(FReceiver.Msgs.isEmpty());

    // A burst of new files updates the list a few times, not once per file.
    int resets = 0;
    // layoutChanged stands for one update of the rows. The list is the context, so the connection
    // ends with it.
    connect(list.model(), &QAbstractItemModel::layoutChanged, &list, [&] { ++resets; });
    for (int i = 0; i < 500; ++i)
        QVERIFY(MakeFile(FDir->filePath(QStringLiteral("burst%1").arg(i))));
    // Seven rows remain from before: the eight of the start, plus a-new.txt, minus empty.txt and
    // zeta.
    QTRY_COMPARE(list.ItemCount(), 7 + 500);
    QVERIFY2(resets < 20, qPrintable(QString::number(resets)));
}

// A file made while the folder is being read (here as the folders are
// painted, before the files are read) shows up, and a file removed then goes.
void TestFileListView::changeWhileReading()
{
    TFileListView list(FFake->Services(), nullptr);
    list.resize(600, 400);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    bool changed = false;
    // Declared after the list and the flag, so the filter is gone before either of them.
    TEventSpy spy(list.viewport(), QEvent::Paint, [&] {
        // Paints before the list has its root do not count, and the flag keeps later paints from
        // making the changes again.
        if (changed || list.RootDirectory() != "C:\\")
            return;
        changed = true;
        QVERIFY(MakeFile(FDir->filePath("made-while-read.txt"), 10));
        QVERIFY(QFile::remove(FDir->filePath("k2.bin")));
    });
    Show(list, "C:\\");
    QVERIFY(changed);
    QTRY_VERIFY(Captions(list).contains("made-while-read.txt"));
    QTRY_VERIFY(!Captions(list).contains("k2.bin"));
    QCOMPARE(list.ItemSubText(IndexOf(list, "made-while-read.txt"), 0), QString("1 KiB"));
}

void TestFileListView::keepsTopEntryWhenScrolled()
{
    const QString dir = FDir->filePath("scroll");
    QVERIFY(QDir().mkpath(dir));
    // Padded to three digits, m000 to m299, so that row 150 holds m150.
    for (int i = 0; i < 300; ++i)
        QVERIFY(MakeFile(dir + QStringLiteral("/m%1").arg(i, 3, 10, QLatin1Char('0'))));
    TFileListView list(FFake->Services(), nullptr);
    list.resize(600, 300);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    Show(list, "C:\\scroll\\");
    list.scrollTo(list.model()->index(150, 0), QAbstractItemView::PositionAtTop);
    const QString top = list.indexAt(QPoint(1, 1)).data().toString();
    QCOMPARE(top, QString("m150"));
    // These names sort before all the others and push them down by 20 rows. With an unchanged
    // scroll position the top row would show m130.
    for (int i = 0; i < 20; ++i)
        QVERIFY(MakeFile(dir + QStringLiteral("/a%1").arg(i)));
    QTRY_COMPARE(list.ItemCount(), 320);
    QCOMPARE(list.indexAt(QPoint(1, 1)).data().toString(), top);
}

void TestFileListView::f5ReadsAgain()
{
    TFileListView list(FFake->Services(), nullptr);
    Show(list, "C:\\");
    QVERIFY(MakeFile(FDir->filePath("by-hand.txt")));
    QTest::keyClick(&list, Qt::Key_F5);
    // Read again at once, not when the folder's change is told.
    QVERIFY(list.ListingPending());
    QTRY_VERIFY(!list.ListingPending());
    QVERIFY(Captions(list).contains("by-hand.txt"));
}

void TestFileListView::enterActsAsDoubleClick()
{
    TFileListView list(FFake->Services(), nullptr);
    Show(list, "C:\\");
    list.SetItemIndex(IndexOf(list, "big.dat"));
    QTest::keyClick(&list, Qt::Key_Return);
    QCoreApplication::sendPostedEvents(&FReceiver);
    // The same two messages in the same order as for a mouse double click: the first from the
    // selection, the second from the key.
    QCOMPARE(FReceiver.Msgs, (QList<int>{FLV_FILE_SELECTED, FLV_FILE_DOUBLECLICKED}));
    QCOMPARE(GlobalParams.gSelectedNodeTextW, QString("big.dat"));
}

void TestFileListView::headerClickSorts()
{
    TFileListView list(FFake->Services(), nullptr);
    list.resize(800, 400);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    Show(list, "C:\\");
    QHeaderView *header = list.header();
    const auto clickColumn = [&](int column) {
        // The middle of the section, in the coordinates of the header's viewport; near an edge the
        // click could grab the handle for resizing.
        const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                        header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    };
    list.SetItemIndex(IndexOf(list, "k2.bin"));
    clickColumn(1); // Size
    // Sorted by bytes, not by the text shown: $data with 1, locked.txt with 5 and k1.txt with 1024
    // bytes all read "1 KiB", and by name k1.txt would come before locked.txt.
    QCOMPARE(Captions(list),
             (QStringList{"sub", "zeta", "empty.txt", "$data", "locked.txt", "k1.txt", "k2.bin", "big.dat"}));
    QCOMPARE(list.ItemCaption(list.ItemIndex()), QString("k2.bin"));
    clickColumn(1); // again: the other way round, folders still first
    // The folders have no sizes to compare, yet their order turns round as well, while the group
    // stays on top.
    QCOMPARE(Captions(list),
             (QStringList{"zeta", "sub", "big.dat", "k2.bin", "k1.txt", "locked.txt", "$data", "empty.txt"}));
    QCOMPARE(header->sortIndicatorSection(), 1);
    QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
    // A column other than the sorted one starts in ascending order, although the last sort was
    // descending.
    clickColumn(0); // Name
    QCOMPARE(Captions(list),
             (QStringList{"sub", "zeta", "$data", "big.dat", "empty.txt", "k1.txt", "k2.bin", "locked.txt"}));
}

// The .moc file included after this is needed because the test class, with its Q_OBJECT, is
// declared in a .cpp file; without it the class has no meta-object and does not link.
NORVANE_TEST_MAIN(TestFileListView)
#include "tst_filelistview.moc"
