/*
 * Checks how paths are turned into indexes of a shared icon list: a path's type name is looked up
 * in TypeNames, and an icon is appended when that name is new. Names and images grow together, so
 * one index serves both. Every test starts from an empty list and passes a TServices whose drive C
 * leads to a temporary folder. Two small shells take the place of the fake one where a test has to
 * count the questions or hold back the icon.
 */
#include "explorer/explorerimagelist.h"
#include "fakes/fakeservices.h"
#include "fakes/testmain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace
{

// A shell that hands out one distinct icon per file, as a desktop shell does
// for programs with icons of their own, and counts the questions.
class TPerFileIconShell : public IShellInfo
{
public:
    int Calls = 0;
    bool GetFileInfo(const QString &nativePath, bool, TShellFileInfo &info) override
    {
        // Counted before the file is looked at, so a question about a missing file counts too.
        ++Calls;
        struct stat st;
        if (::stat(QFile::encodeName(nativePath).constData(), &st) != 0)
            return false;
        QPixmap pm(16, 16);
        // The low 24 bits of the path's hash give the colour, so x.exe and y.exe differ in icon
        // while sharing the type name "Application".
        pm.fill(QColor::fromRgb(qHash(nativePath) & 0xFFFFFF));
        info.Icon = QIcon(pm);
        info.TypeName = nativePath.endsWith(".exe") ? "Application" : "Other";
        return true;
    }
};

class TNoIconShell : public IShellInfo
{
public:
    bool GetFileInfo(const QString &, bool, TShellFileInfo &info) override
    {
        info.TypeName = "Folder";
        return true; // known, but without an icon
    }
};

} // namespace

class TestExplorerImageList : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void foldersShareOneImage();
    void oneImagePerTypeName();
    void firstIconOfATypeWins();
    void noIcon();

private:
    QTemporaryDir FDir;
    TFakeServices FFake;
};

void TestExplorerImageList::init()
{
    // Runs before each test on the same folder. mkpath accepts a folder that exists and WriteOnly
    // empties a file, so a repeat leaves the same tree.
    QVERIFY(FDir.isValid());
    const QString root = FDir.path();
    QVERIFY(QDir().mkpath(root + "/one") && QDir().mkpath(root + "/two"));
    for (const char *name : {"/a.txt", "/b.txt", "/c.png", "/x.exe", "/y.exe"}) {
        QFile f(root + name);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    FFake.Volumes.AddDrive('C', root);
}

void TestExplorerImageList::foldersShareOneImage()
{
    TXplorerImageList list;
    const TServices s = FFake.Services();
    QCOMPARE(GetIconImageAndIndex(s, "C:\\one\\", &list, true), 0);
    QCOMPARE(list.Count(), 1);
    QCOMPARE(list.TypeNames.size(), 1);
    QCOMPARE(list.Image(0).size(), QSize(16, 16));
    QCOMPARE(GetIconImageAndIndex(s, "C:\\two", &list, true), 0);
    QCOMPARE(list.Count(), 1);
    QVERIFY(FFake.Dialogs.Boxes.isEmpty());
}

void TestExplorerImageList::oneImagePerTypeName()
{
    TXplorerImageList list;
    const TServices s = FFake.Services();
    const int txt = GetIconImageAndIndex(s, "C:\\a.txt", &list, true);
    const int png = GetIconImageAndIndex(s, "C:\\c.png", &list, true);
    const int dir = GetIconImageAndIndex(s, "C:\\one\\", &list, true);
    // Indexes are given in the order in which new types are asked for.
    QCOMPARE(QList<int>({txt, png, dir}), QList<int>({0, 1, 2}));
    QCOMPARE(GetIconImageAndIndex(s, "C:\\b.txt", &list, true), txt);
    QCOMPARE(list.Count(), 3);
    QCOMPARE(list.TypeNames.size(), 3);
    // indexOf finds the first match, so this also proves that the name was not entered earlier
    // under another index.
    QCOMPARE(list.TypeNames.indexOf(list.TypeNames.at(png)), png);
    QVERIFY(list.TypeNames.at(txt) != list.TypeNames.at(png));
}

void TestExplorerImageList::firstIconOfATypeWins()
{
    TPerFileIconShell shell;
    TServices s = FFake.Services();
    s.Shell = &shell;
    TXplorerImageList list;
    const int x = GetIconImageAndIndex(s, "C:\\x.exe", &list, true);
    const int y = GetIconImageAndIndex(s, "C:\\y.exe", &list, true);
    QCOMPARE(x, 0);
    QCOMPARE(y, 0); // y.exe's own icon is never used
    QCOMPARE(list.Count(), 1);
    QCOMPARE(shell.Calls, 2); // the type name is asked for every time
    QCOMPARE(GetIconImageAndIndex(s, "C:\\a.txt", &list, true), 1);
}

void TestExplorerImageList::noIcon()
{
    const TServices s = FFake.Services();
    TXplorerImageList list;
    QCOMPARE(GetIconImageAndIndex(s, "C:\\missing.txt", &list, true), -1);
    QCOMPARE(GetIconImageAndIndex(s, "Q:\\", &list, true), -1); // no such drive
    QCOMPARE(GetIconImageAndIndex(s, "C:\\a.txt", nullptr, true), -1);
    QCOMPARE(list.Count(), 0);
    QVERIFY(list.TypeNames.isEmpty());

    TNoIconShell shell;
    // A copy, so that s keeps the shell with icons for the last request.
    TServices noIcons = s;
    noIcons.Shell = &shell;
    QCOMPARE(GetIconImageAndIndex(noIcons, "C:\\one\\", &list, true), -1);
    QCOMPARE(list.Count(), 0);
    // Only what was added is remembered: the next request asks again and succeeds.
    QCOMPARE(GetIconImageAndIndex(s, "C:\\one\\", &list, true), 0);
    QVERIFY(FFake.Dialogs.Boxes.isEmpty());
}

NORVANE_TEST_MAIN(TestExplorerImageList)
#include "tst_explorerimagelist.moc"
