/*
 * Runs StartProgram on files in a temporary folder and checks its return code and the message
 * boxes it raises. Two of the tests put a TPosixLauncher into otherwise fake services, so the
 * system itself accepts or refuses the file while the dialogs are only recorded. The last test
 * keeps the fake launcher and has it return a number of its own. Tests with several cases take
 * them from the _data method beside them.
 */
#include "app/systemutils.h"
#include "fakes/fakeservices.h"
#include "fakes/testmain.h"
#include "platform/nativepath.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>

class TestSystemUtils : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void startsExactlyThatFile_data();
    void startsExactlyThatFile();
    void failureShowsSystemText_data();
    void failureShowsSystemText();
    void unknownErrorShowsNumber();
};

namespace
{
// A script that writes the path it was started by, and its argument count,
// into "ran" beside itself.
bool WriteScript(const QString &path,
                 const QString &body = QStringLiteral("printf '%s|%s' \"$0\" \"$#\" > \"$(dirname \"$0\")/ran\"\n"),
                 QFile::Permissions perms = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write("#!/bin/sh\n" + body.toUtf8());
    f.close();
    // Sets the mode explicitly after the file is closed, so it doesn't depend on the umask.
    // Passing perms without ExeOwner gives a script that may not be started.
    return f.setPermissions(perms);
}

struct TRealLauncherServices {
    TFakeServices Fake;
    TPosixLauncher Launcher;
    TServices Services()
    {
        TServices s = Fake.Services();
        // The services returned point at this struct's own Launcher, so the struct must outlive
        // every use of them.
        s.Launcher = &Launcher;
        return s;
    }
};
} // namespace

void TestSystemUtils::startsExactlyThatFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << "setup.sh";
    QTest::newRow("blanks in the name") << "my setup program.exe";
    // A shell would split this name at ; and & and run the substitutions. It holds no slash, so it
    // is still one valid file name.
    QTest::newRow("shell characters") << "a;touch pwned;$(touch pwned2)&`touch pwned3`.exe";
    QTest::newRow("quotes") << "it's \"quoted\".exe";
}

void TestSystemUtils::startsExactlyThatFile()
{
    QFETCH(QString, name);
    QTemporaryDir dir;
    const QString folder = dir.filePath("folder with blank");
    QVERIFY(QDir().mkpath(folder));
    const QString program = folder + '/' + name;
    QVERIFY(WriteScript(program));

    TRealLauncherServices s;
    QCOMPARE(StartProgram(s.Services(), program, DONT_WAIT_ON_TERMINATE), 0u);
    QVERIFY(s.Fake.Dialogs.Boxes.isEmpty());
    QFile ran(folder + "/ran");
    // StartProgram doesn't wait here, and the shell creates "ran" empty before printf fills it.
    // Hence the polling, and the check of the size as well as of existence.
    QTRY_VERIFY_WITH_TIMEOUT(ran.exists() && ran.size() > 0, 10000);
    QVERIFY(ran.open(QIODevice::ReadOnly));
    // Started by its full path, with no arguments, and nothing else ran.
    QCOMPARE(QString::fromUtf8(ran.readAll()), program + "|0");
    // Two files: the script and "ran".
    QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 2);
}

void TestSystemUtils::failureShowsSystemText_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("error");
    QTest::newRow("not a program") << "text" << ENOEXEC;
    QTest::newRow("not executable") << "noexec" << EACCES;
    QTest::newRow("missing") << "missing" << ENOENT;
    QTest::newRow("a folder") << "folder" << EACCES;
}

void TestSystemUtils::failureShowsSystemText()
{
    QFETCH(QString, kind);
    QFETCH(int, error);
    QTemporaryDir dir;
    const QString path = dir.filePath("odd program.exe");
    // "missing" has no branch, so nothing exists at the path.
    if (kind == "text") {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("MZ this is not a program for this system\n");
        f.close();
        // With the execute bit set, the content is what gets refused (ENOEXEC); without it the
        // error would be EACCES.
        QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    } else if (kind == "noexec") {
        QVERIFY(WriteScript(path, "exit 0\n", QFile::ReadOwner | QFile::WriteOwner));
    } else if (kind == "folder") {
        QVERIFY(QDir().mkpath(path));
    }

    TRealLauncherServices s;
    QCOMPARE(StartProgram(s.Services(), path, DONT_WAIT_ON_TERMINATE), quint32(error));
    // Exactly one box: the system's text, a carriage return, then the path.
    QCOMPARE(s.Fake.Dialogs.Texts(), QStringList{SysErrorText(error) + '\r' + path});
    QCOMPARE(s.Fake.Dialogs.Boxes.first().Buttons, TMsgDlgButtons(mbOK));
}

void TestSystemUtils::unknownErrorShowsNumber()
{
    TFakeServices fake;
    fake.Launcher.Result = 98765;
    QCOMPARE(StartProgram(fake.Services(), "/bin/true", DONT_WAIT_ON_TERMINATE), 98765u);
    // One launch, with the program path as its only element.
    QCOMPARE(fake.Launcher.Calls, (QList<QStringList>{{"/bin/true"}}));
    QCOMPARE(fake.Dialogs.Texts(), QStringList{"Windows error code:  98765"});
}

NORVANE_TEST_MAIN(TestSystemUtils)
#include "tst_systemutils.moc"
