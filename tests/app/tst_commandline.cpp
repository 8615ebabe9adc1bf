// The command line: options, the path argument in its forms, and opening the
// window with that path selected.
#include "app/appexception.h"
#include "app/commandline.h"
#include "app/mainunit.h"
#include "app/textmemo.h"
#include "common/testhelpers.h"
#include "explorer/eventlog.h"
#include "explorer/filelistview.h"
#include "explorer/filetreeview.h"
#include "explorer/globalparams.h"
#include "explorer/notifications.h"
#include "fakes/fakeservices.h"
#include "platform/nativepath.h"

// Hands argument lists to ParseCommandLine and compares the exit code, the two output texts and
// the start path, then checks which folder the event log falls back to. The last test opens real
// main windows on a fake drive C: and follows OpenAtStartPath through the list, the tree and the
// text preview. The tests share one temporary folder, filled once by initTestCase, and put nothing
// lasting into it. The macro has to stay above the include of testmain.h to be seen there.
#define NORVANE_TEST_APPLICATION TApplication
#include "fakes/testmain.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTemporaryDir>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

class TestCommandLine : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void options_data();
    void options();
    void pathArgument_data();
    void pathArgument();
    void nonUtf8Uri();
    void logFolder_data();
    void logFolder();
    void openAtStartPath_data();
    void openAtStartPath();

private:
    // Lives as long as the test object, so the _data functions can build their paths from it.
    QTemporaryDir FDir;
};

void TestCommandLine::initTestCase()
{
    QVERIFY(FDir.isValid());
    QVERIFY(QDir().mkpath(FDir.filePath("docs/archive/old")));
    QVERIFY(QDir().mkpath(FDir.filePath(".hidden/inner")));
    QVERIFY(QDir().mkpath(FDir.filePath("with space")));
    QVERIFY(WriteFile(FDir.filePath("docs/guide.txt"), "Read me first\n"));
    QVERIFY(WriteFile(FDir.filePath("docs/zz.dat"), "\x01\x02"));
    QVERIFY(WriteFile(FDir.filePath("with space/a b.txt"), "spaced\n"));
    QVERIFY(WriteFile(FDir.filePath(".hidden/inner/note.txt"), "hidden note\n"));
    // More entries than the list has rows.
    QVERIFY(QDir().mkpath(FDir.filePath("long")));
    for (int i = 1; i <= 300; ++i)
        QVERIFY(WriteFile(FDir.filePath(QStringLiteral("long/file_%1.txt").arg(i)),
                          "line " + QByteArray::number(i) + '\n'));
}

// In these rows 0 goes with text in out, 2 with text in err, and -1 with neither, where parsing
// leaves the program to go on. The out and err columns hold just the beginning of the text
// expected.
void TestCommandLine::options_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");

    QTest::newRow("nothing") << QStringList{} << -1 << ""
                             << "";
    QTest::newRow("--version") << QStringList{"--version"} << 0 << "norvane 0.0.1\n"
                               << "";
    QTest::newRow("-v") << QStringList{"-v"} << 0 << "norvane 0.0.1\n"
                        << "";
    QTest::newRow("--help") << QStringList{"--help"} << 0 << "Usage: norvane [options] [PATH]\n"
                            << "";
    QTest::newRow("-h with a path") << QStringList{"-h", "/"} << 0 << "Usage: norvane [options] [PATH]\n"
                                    << "";
    QTest::newRow("unknown long") << QStringList{"--frobnicate"} << 2 << ""
                                  << "norvane: Unknown option 'frobnicate'.\nUsage: norvane [options] [PATH]\n";
    QTest::newRow("unknown short") << QStringList{"-x", "/"} << 2 << ""
                                   << "norvane: Unknown option 'x'.\n";
    // Qt's own options reach QApplication untouched.
    QTest::newRow("qt platform") << QStringList{"-platform", "offscreen"} << -1 << ""
                                 << "";
    QTest::newRow("qt style and reverse") << QStringList{"-style=fusion", "-reverse"} << -1 << ""
                                          << "";
}

void TestCommandLine::options()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    // The first entry takes the place of the program name, as in argv. The folder is the one that
    // relative paths are resolved against.
    const TCommandLine cl = ParseCommandLine(QStringList{"/usr/bin/norvane"} + args, FDir.path());
    QCOMPARE(cl.ExitCode, exitCode);
    // With nothing expected the text has to be empty; otherwise its beginning is compared, so the
    // rest of the help can change without touching the rows.
    QVERIFY2(out.isEmpty() ? cl.Out.isEmpty() : cl.Out.startsWith(out), qPrintable(cl.Out));
    QVERIFY2(err.isEmpty() ? cl.Err.isEmpty() : cl.Err.startsWith(err), qPrintable(cl.Err));
    if (args.contains("--help")) {
        QVERIFY(cl.Out.contains("TExplorerPanel.log"));
        QVERIFY(cl.Out.contains("$XDG_STATE_HOME/norvane/"));
        QVERIFY(cl.Out.contains("--version"));
        QVERIFY(!cl.Out.contains("platform")); // Qt's options stay out of the help
    }
}

void TestCommandLine::pathArgument_data()
{
    QTest::addColumn<QString>("arg");
    QTest::addColumn<QString>("startPath"); // relative to the fixture; "-" for none
    QTest::addColumn<QString>("err");

    QTest::newRow("absolute folder") << FDir.filePath("docs") << "docs"
                                     << "";
    QTest::newRow("trailing slash") << FDir.filePath("docs") + "/"
                                    << "docs"
                                    << "";
    // Has no leading slash, so it is found through the folder the test passes to ParseCommandLine
    // and not through the process's own working folder.
    QTest::newRow("relative file") << "docs/guide.txt"
                                   << "docs/guide.txt"
                                   << "";
    QTest::newRow("dot dot") << "docs/archive/../guide.txt"
                             << "docs/guide.txt"
                             << "";
    // FDir's path starts with a slash, so the URI has three and an empty host. The %20 escapes
    // must come out as blanks.
    QTest::newRow("file uri") << "file://" + FDir.filePath("with%20space/a%20b.txt") << "with space/a b.txt"
                              << "";
    QTest::newRow("file uri localhost") << "file://localhost" + FDir.filePath("docs") << "docs"
                                        << "";
    // The message repeats the argument as it was typed, not the full path it was resolved to.
    QTest::newRow("missing") << "no/such/thing"
                             << "-"
                             << "norvane: no/such/thing: No such file or directory\n";
    // Any host but an empty one or localhost is foreign, even though the path /etc by itself would
    // exist here.
    QTest::newRow("remote uri") << "file://elsewhere/etc"
                                << "-"
                                << "norvane: file://elsewhere/etc: not a local file or folder\n";
    QTest::newRow("other scheme") << "sftp://host/x"
                                  << "-"
                                  << "norvane: sftp://host/x: not a local file or folder\n";
    // The test itself adds the second path and compares its own message for this row, so the err
    // column is not used.
    QTest::newRow("two paths") << "docs"
                               << "docs"
                               << "";
}

void TestCommandLine::pathArgument()
{
    QFETCH(QString, arg);
    QFETCH(QString, startPath);
    QFETCH(QString, err);
    QStringList args{"norvane", arg};
    // Made a QByteArray because comparing the plain pointers would compare addresses and not the
    // text.
    const bool two = QByteArray(QTest::currentDataTag()) == "two paths";
    if (two)
        args << "with space";
    const TCommandLine cl = ParseCommandLine(args, FDir.path());
    // A path that cannot be opened is reported but does not end the program, so -1 holds for every
    // row here.
    QCOMPARE(cl.ExitCode, -1);
    // A dash stands for no start path. Otherwise the path is absolute and tidied, so
    // docs/archive/../guide.txt comes out as docs/guide.txt in the fixture.
    QCOMPARE(cl.StartPath, startPath == "-" ? QString() : QDir::cleanPath(FDir.filePath(startPath)));
    if (two)
        QCOMPARE(cl.Err, QString("norvane: only the first path is opened: docs\n"));
    else
        QCOMPARE(cl.Err, err);
}

void TestCommandLine::nonUtf8Uri()
{
    // A Latin-1 name on disk, as a desktop passes it: one percent escape per byte.
    const QByteArray native = QFile::encodeName(FDir.path()) + "/caf\xe9";
    // Made with the system call, since the raw byte E9 has to reach the disk as it is; Qt's own
    // functions take a QString and would encode the name again.
    QVERIFY(::mkdir(native.constData(), 0755) == 0);
    // QTemporaryDir cannot remove a name that is not UTF-8.
    const auto removeIt = qScopeGuard([&native] { ::rmdir(native.constData()); });
    // The URI is absolute, so the folder given here plays no part.
    const TCommandLine cl = ParseCommandLine({"norvane", "file://" + FDir.path() + "/caf%E9"}, QStringLiteral("/"));
    QCOMPARE(cl.Err, QString());
    // A lone E9 is not valid UTF-8 and would be lost in a plain conversion. StartPath must carry
    // it in a form that EncodeNativeName turns back into the same bytes.
    QCOMPARE(EncodeNativeName(cl.StartPath), native);
}

void TestCommandLine::logFolder_data()
{
    QTest::addColumn<QString>("xdgStateHome");
    QTest::addColumn<QString>("stateFolder");
    QTest::newRow("set") << "/var/tmp/state"
                         << "/var/tmp/state/norvane";
    QTest::newRow("unset") << "" << QDir::homePath() + "/.local/state/norvane";
    // The XDG rules ask for absolute paths, so "state" counts as if the variable were not set.
    QTest::newRow("relative is ignored") << "state" << QDir::homePath() + "/.local/state/norvane";
}

void TestCommandLine::logFolder()
{
    QFETCH(QString, xdgStateHome);
    QFETCH(QString, stateFolder);
    const QByteArray saved = qgetenv("XDG_STATE_HOME");
    // An empty column means the variable is absent, which is not the same as set to an empty text.
    if (xdgStateHome.isEmpty())
        qunsetenv("XDG_STATE_HOME");
    else
        qputenv("XDG_STATE_HOME", xdgStateHome.toUtf8());
    QCOMPARE(EventLogStateFolder(), stateFolder);
    // A writable folder keeps the log; one that does not exist cannot.
    QCOMPARE(EventLogFolder(FDir.path()), FDir.path());
    // The fallback is the state folder just checked, so in each row it follows XDG_STATE_HOME.
    QCOMPARE(EventLogFolder(FDir.filePath("not-there")), stateFolder);
    // Not even when root may write there.
    QCOMPARE(EventLogFolder("/usr/bin"), stateFolder);
    QCOMPARE(EventLogFolder("/usr/local/bin/"), stateFolder);
    qputenv("XDG_STATE_HOME", saved);
}

// The path is relative to the fixture with slashes, while listed is the same folder as the list
// names it, with backslashes and one at the end unless it is the root. For the drive root both are
// empty, which leaves "C:\".
void TestCommandLine::openAtStartPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("listed");   // the list's folder, relative to drive C:
    QTest::addColumn<QString>("selected"); // the list entry selected, or empty
    QTest::addColumn<QString>("memoLine"); // the preview's first line, or empty

    QTest::newRow("deep folder") << "docs/archive/old"
                                 << "docs\\archive\\old\\"
                                 << ""
                                 << "";
    QTest::newRow("folder") << "docs"
                            << "docs\\"
                            << ""
                            << "";
    QTest::newRow("drive root") << ""
                                << ""
                                << ""
                                << "";
    QTest::newRow("file") << "docs/guide.txt"
                          << "docs\\"
                          << "guide.txt"
                          << "Read me first";
    // Among 300 files this row starts out of view, so the list has to scroll to it.
    QTest::newRow("file far down a long list") << "long/file_280.txt"
                                               << "long\\"
                                               << "file_280.txt"
                                               << "line 280";
    QTest::newRow("file with blanks") << "with space/a b.txt"
                                      << "with space\\"
                                      << "a b.txt"
                                      << "spaced";
    // The tree leaves out hidden folders; the list shows them all the same.
    QTest::newRow("hidden folder's file") << ".hidden/inner/note.txt"
                                          << ".hidden\\inner\\"
                                          << "note.txt"
                                          << "hidden note";
}

void TestCommandLine::openAtStartPath()
{
    QFETCH(QString, path);
    QFETCH(QString, listed);
    QFETCH(QString, selected);
    QFETCH(QString, memoLine);

    // The parameters are global and still hold the path of the row before; without the reset the
    // wait below could be met before this window has listed anything.
    GlobalParams = TGlobalParams();
    TFakeServices fake;
    fake.Volumes.AddDrive('C', FDir.path());
    TMainWindow window(fake.Services());
    SetNotificationReceiver(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_COMPARE(GlobalParams.gSelectedPathW, QString("C:\\"));
    // The start path is opened on a window at rest, so that its first listing does not mix with
    // the one asked for next.
    QVERIFY(ExplorerSettled(*window.ExpTreeView, *window.ExpListView));

    OpenAtStartPath(window, QDir::cleanPath(FDir.filePath(path)));
    // What the path is, a worker finds out first.
    QTRY_COMPARE(window.ExpListView->RootDirectory(), "C:\\" + listed);
    QVERIFY(ExplorerSettled(*window.ExpTreeView, *window.ExpListView));
    // Delivers what is still queued, so the checks below see the final state.
    QCoreApplication::sendPostedEvents();
    TFileListView *list = window.ExpListView;
    TFileTreeView *tree = window.ExpTreeView;
    QCOMPARE(list->RootDirectory(), "C:\\" + listed);
    QCOMPARE(GlobalParams.gSelectedPathW, "C:\\" + listed);
    QVERIFY(tree->Selected());
    // The tree is expanded down to the folder, as far as it shows folders.
    const QString treePath = tree->GetFullPathNameFromNode(tree->Selected());
    // For a hidden folder the tree has no node and its selection stays at the drive, while the
    // list goes all the way down.
    QVERIFY2(listed.startsWith(".") ? treePath == "C:\\" : treePath == "C:\\" + listed, qPrintable(treePath));
    // Starts at the parent: the folder itself may stay collapsed, but everything above it has to
    // be open for it to be seen.
    for (QTreeWidgetItem *n = tree->Selected()->parent(); n; n = n->parent())
        QVERIFY(n->isExpanded());
    if (selected.isEmpty()) {
        // A folder opens with none of its entries selected.
        QCOMPARE(list->ItemIndex(), -1);
    } else {
        // Checked first, because ItemCaption is asked for this index next.
        QVERIFY(list->ItemIndex() >= 0);
        QCOMPARE(list->ItemCaption(list->ItemIndex()), selected);
        QTRY_VERIFY(window.FileMemo->isVisible());
        QTRY_COMPARE(window.FileMemo->Line(0), memoLine);
        // Its row is in view, also once the window has settled a smaller size.
        const QModelIndex row = list->model()->index(list->ItemIndex(), 0);
        QVERIFY(list->viewport()->rect().contains(list->visualRect(row)));
        const int listHeight = list->height();
        window.resize(window.width(), 300);
        // The new size has to arrive before the row is looked at, or the check would pass on the
        // old layout.
        QTRY_VERIFY(list->height() < listHeight);
        QTRY_VERIFY(list->viewport()->rect().contains(list->visualRect(row)));
        // The user moving away is not undone by the next resize.
        QTest::keyClick(list, Qt::Key_Home);
        // Home moves to the first row, so file_280.txt is far out of view again and a renewed
        // scroll to it would show.
        QCOMPARE(list->verticalScrollBar()->value(), 0);
        window.resize(window.width(), window.height() - 40);
        // A fixed wait, as there is no event to wait for: the point is that the list does not
        // scroll.
        QTest::qWait(100);
        QCOMPARE(list->verticalScrollBar()->value(), 0);
    }
    // The window is a local and goes when the function returns; notifications must not be sent to
    // it after that.
    SetNotificationReceiver(nullptr);
}

NORVANE_TEST_MAIN(TestCommandLine)
#include "tst_commandline.moc"
