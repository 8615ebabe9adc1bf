/*
 * Checks how the main window starts programs and plays sounds, singly and as a play-all run over
 * the file list. A test builds a temporary folder, mounts it as drive C:, opens a window on it
 * with fake or real services, sets the selected file or triggers an action, then reads what the
 * services recorded. The selection travels through the shared GlobalParams, which opening and
 * tearing down the window both reset. Play-all runs step from the event loop, so a test has to
 * spin that loop until the run ends. The last four tests play on a real PulseAudio server and
 * begin with a check for one.
 */
#include "app/appexception.h"
#include "app/mainunit.h"
#include "common/testhelpers.h"
#include "explorer/explorerconst.h"
#include "explorer/filelistview.h"
#include "explorer/globalparams.h"
#include "explorer/notifications.h"
#include "fakes/fakeservices.h"
#include "platform/nativepath.h"
#include "platform/soundpulse.h"
#include "platform/tst_soundprobe.h"
#include "readers/wavepanel.h"
#define NORVANE_TEST_APPLICATION TApplication
#include "fakes/testmain.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <memory>

using namespace soundprobe;

namespace
{

// Flags the tests expect from a single play (cSingle) and from a try of the play-all run (cTry).
const unsigned cSingle = 0x22003;
const unsigned cTry = 0x20013;
const QString cFailText = QStringLiteral("\"PlaySound()\" failed, oh no...");

// A sound device whose sounds last a number of refused tries, as the real one
// refuses SND_NOSTOP while a sound plays.
class TScriptedSound : public ISoundService
{
public:
    // One recorded call, with the shared selection and preview as they stood at that moment. Both
    // globals move on during a run, so reading them after it would show just the final state.
    struct TCall {
        QString Path;
        unsigned Flags;
        bool Result;
        QString Selected;  // the list's selected file when the call came
        QString Previewed; // the file the preview showed then
    };
    int Devices = 1;
    int TriesWhilePlaying = 2;
    QSet<QString> Unplayable;
    QList<TCall> Calls;

    int OutputDeviceCount() const override { return Devices; }
    bool IsPlaying() const override { return FRemaining > 0; }
    // Time is counted in refused tries instead of milliseconds, which makes call counts exact.
    // With TriesWhilePlaying at 2, a start is followed by two refusals and the third try starts
    // the next file. An empty path stops the sound and reports success.
    bool PlaySound(const QString &nativePath, unsigned flags) override
    {
        bool result = true;
        if (nativePath.isEmpty()) {
            // The busy check comes before the unplayable one: a broken file tried during another
            // sound is refused like a good one and uses up a try, and it fails by itself only once
            // the device is idle.
            FRemaining = 0;
        } else if ((flags & SND_NOSTOP) && FRemaining > 0) {
            --FRemaining;
            result = false;
        } else if (Unplayable.contains(nativePath)) {
            FRemaining = 0;
            result = false;
        } else {
            FRemaining = TriesWhilePlaying;
        }
        Calls.append({nativePath, flags, result, GlobalParams.gFullFileNameW, GlobalParams.gOldFileNameW});
        return result;
    }
    // Stop calls also have a true result, so they are left out by their empty path.
    QStringList Started() const
    {
        QStringList started;
        for (const TCall &c : Calls)
            if (c.Result && !c.Path.isEmpty())
                started << QFileInfo(c.Path).fileName();
        return started;
    }

private:
    int FRemaining = 0;
};

// A folder that the fake volumes make drive C:, a main window listing it.
struct TWindowOnFolder {
    QTemporaryDir Dir;
    TFakeServices Fake;
    std::unique_ptr<TMainWindow> Window;

    // Folders are made first, since a file may lie inside one. The first failure returns false
    // with no drive added, so callers wrap the call in QVERIFY.
    bool Make(const QStringList &folders, const QMap<QString, QByteArray> &files)
    {
        for (const QString &f : folders)
            if (!QDir().mkpath(Dir.filePath(f)))
                return false;
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            if (!WriteFile(Dir.filePath(it.key()), it.value()))
                return false;
        Fake.Volumes.AddDrive('C', Dir.path());
        return true;
    }
    // A null service keeps the fake one. GlobalParams is reset before the window is built, so no
    // selection from an earlier test is seen. The returned pointer stays owned by Window and
    // dangles once that is reset.
    TMainWindow *Open(ISoundService *sound = nullptr, IProcessLauncher *launcher = nullptr)
    {
        TServices services = Fake.Services();
        if (sound)
            services.Sound = sound;
        if (launcher)
            services.Launcher = launcher;
        GlobalParams = TGlobalParams();
        Window = std::make_unique<TMainWindow>(services);
        SetNotificationReceiver(Window.get());
        Window->show();
        return Window.get();
    }
    // The receiver is cleared first so that no notification can reach a window being destroyed.
    // The window then goes before Fake and Dir, which it was built on.
    ~TWindowOnFolder()
    {
        SetNotificationReceiver(nullptr);
        Window.reset();
        GlobalParams = TGlobalParams();
    }
    // Joins names without looking at the disk, so it also gives the expected path of a file that
    // was never created.
    QString Native(const QString &name) const { return Dir.filePath(name); }
};

// The script writes the path it was started by into "ran" beside itself.
bool WriteScript(const QString &path)
{
    // The quotes around $0 and dirname keep a path with spaces in one piece, which
    // yesStartsThatVeryFile relies on.
    if (!WriteFile(path, "#!/bin/sh\nprintf '%s' \"$0\" > \"$(dirname \"$0\")/ran\"\n"))
        return false;
    return QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Starts a play-all run and waits for its end; it runs from the event loop.
void RunPlayAll(TMainWindow *w)
{
    // The trigger returns while the run is still going. If the wait times out, the macro leaves
    // just this helper: the failure is recorded, but the calling test carries on with its next
    // line. When no run starts, the wait is over at once.
    w->ActionPlayAllWavFiles->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!w->PlayingAll(), 60000);
}

#define SKIP_WITHOUT_SERVER() NORVANE_REQUIRE_SERVICE(ServerAvailable(), "PulseAudio server (PULSE_SERVER)")

} // namespace

// Qt Test runs the private slots as tests; a slot ending in _data supplies the rows for the test
// of the same name, which runs once per row.
class TestLaunch : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void startQuestion_data();
    void startQuestion();
    void popupStartsOnlyExeFiles_data();
    void popupStartsOnlyExeFiles();
    void yesStartsThatVeryFile();
    void notAProgramShowsSystemText();

    void playAudioFile_data();
    void playAudioFile();
    void playAll_data();
    void playAll();
    void playAllGivesUpOnAFileThatNeverPlays();
    void playAllPreviewsEachFileInTurn();
    void stopEndsPlayAll_data();
    void stopEndsPlayAll();
    void closingTheWindowEndsPlayAll_data();
    void closingTheWindowEndsPlayAll();

    // With a PulseAudio server.
    void doubleClickPlaysAndReplaces();
    void everyWalkedLayoutPlays_data();
    void everyWalkedLayoutPlays();
    void invalidWaveShowsFailure();
    void playAllPlaysThreeInTurn();
};

void TestLaunch::startQuestion_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("starts");
    QTest::newRow("yes") << int(mrYes) << true;
    QTest::newRow("no") << int(mrNo) << false;
    // Closing the box answers neither Yes nor No, and must count as a refusal.
    QTest::newRow("closed") << int(mrCancel) << false;
}

void TestLaunch::startQuestion()
{
    QFETCH(int, answer);
    QFETCH(bool, starts);
    TWindowOnFolder f;
    QVERIFY(f.Make({"my progs"}, {}));
    TMainWindow *w = f.Open();
    // The answer has to be queued before StartExe, which asks and acts on it within the call.
    f.Fake.Dialogs.Answers.enqueue(answer);
    w->StartExe("C:\\my progs\\setup.exe");
    QCOMPARE(f.Fake.Dialogs.Boxes.size(), 1);
    const auto &box = f.Fake.Dialogs.Boxes.first();
    QCOMPARE(box.Text, QStringLiteral("Do You want to execute this program:\r\rC:\\my progs\\setup.exe"));
    QCOMPARE(box.Type, TMsgDlgType::mtWarning);
    QCOMPARE(box.Buttons, TMsgDlgButtons(mbYes | mbNo));
    // One launch with one argument: the space in "my progs" must not split the path. The program
    // itself does not exist, as the fake launcher just records the call.
    const QList<QStringList> expected =
        starts ? QList<QStringList>{{f.Native("my progs/setup.exe")}} : QList<QStringList>{};
    QCOMPARE(f.Fake.Launcher.Calls, expected);
}

void TestLaunch::popupStartsOnlyExeFiles_data()
{
    QTest::addColumn<QString>("selected");
    QTest::addColumn<bool>("asks");
    QTest::newRow("text file") << "C:\\notes.TXT" << false;
    QTest::newRow("lower-case exe") << "C:\\setup.exe" << true;
    QTest::newRow("upper-case exe") << "C:\\SETUP.EXE" << true;
    // The only dot here belongs to the folder, so a search for the extension must not reach back
    // past the last backslash.
    QTest::newRow("exe folder, no extension") << "C:\\tools.exe\\readme" << false;
    QTest::newRow("exe inside a longer extension") << "C:\\setup.exe.bak" << false;
    QTest::newRow("nothing selected") << "" << false;
}

void TestLaunch::popupStartsOnlyExeFiles()
{
    QFETCH(QString, selected);
    QFETCH(bool, asks);
    TWindowOnFolder f;
    QVERIFY(f.Make({}, {}));
    TMainWindow *w = f.Open();
    GlobalParams.gFullFileNameW = selected;
    // With No queued, even the rows that ask must launch nothing, which lets the last check hold
    // for all rows alike.
    f.Fake.Dialogs.Answers.enqueue(mrNo);
    w->PopupMenuItemStartProgram->trigger();
    QCOMPARE(f.Fake.Dialogs.Boxes.size(), asks ? 1 : 0);
    if (asks)
        QVERIFY(f.Fake.Dialogs.Boxes.first().Text.endsWith("\r\r" + selected));
    QVERIFY(f.Fake.Launcher.Calls.isEmpty());
}

void TestLaunch::yesStartsThatVeryFile()
{
    // Declared before the folder fixture, so it is destroyed after the window that holds a pointer
    // to it. The tests with their own sound service keep the same order.
    TPosixLauncher launcher;
    TWindowOnFolder f;
    QVERIFY(f.Make({"my progs"}, {}));
    QVERIFY(WriteScript(f.Native("my progs/run me.exe")));
    TMainWindow *w = f.Open(nullptr, &launcher);
    GlobalParams.gFullFileNameW = "C:\\my progs\\run me.exe";
    w->PopupMenuItemStartProgram->trigger(); // the recording dialogs answer Yes
    QCOMPARE(f.Fake.Dialogs.Boxes.size(), 1);
    QFile ran(f.Native("my progs/ran"));
    // The shell creates "ran" when it opens the redirection, before printf writes to it, so
    // existence alone could lead to reading an empty file.
    QTRY_VERIFY_WITH_TIMEOUT(ran.exists() && ran.size() > 0, 10000);
    QVERIFY(ran.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(ran.readAll()), f.Native("my progs/run me.exe"));
}

void TestLaunch::notAProgramShowsSystemText()
{
    TPosixLauncher launcher;
    TWindowOnFolder f;
    QVERIFY(f.Make({}, {{"bad.exe", "MZ not a program for this system"}}));
    // The execute bit lets the start get as far as the file's content. Without it the system would
    // refuse for lack of permission, with another error than ENOEXEC.
    QVERIFY(QFile::setPermissions(f.Native("bad.exe"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    TMainWindow *w = f.Open(nullptr, &launcher);
    w->StartExe("C:\\bad.exe");
    // Two boxes in order: the question with the drive-letter path, then the system's error text
    // with the native path.
    QCOMPARE(f.Fake.Dialogs.Texts(), (QStringList{"Do You want to execute this program:\r\rC:\\bad.exe",
                                                  SysErrorText(ENOEXEC) + '\r' + f.Native("bad.exe")}));
}

void TestLaunch::playAudioFile_data()
{
    QTest::addColumn<int>("devices");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<bool>("playable");
    // True when the service is asked to play, whether or not it succeeds: "cannot be played" has
    // playable false and plays true, and expects the failure text in the panel.
    QTest::addColumn<bool>("plays");
    QTest::addColumn<QString>("panel");
    QTest::newRow("plays") << 1 << "C:\\song.wav" << true << true << "...";
    QTest::newRow("cannot be played") << 1 << "C:\\song.wav" << false << true << cFailText;
    QTest::newRow("no output device") << 0 << "C:\\song.wav" << true << false << "untouched";
    QTest::newRow("nothing selected") << 1 << "" << true << false << "untouched";
}

void TestLaunch::playAudioFile()
{
    QFETCH(int, devices);
    QFETCH(QString, selected);
    QFETCH(bool, playable);
    QFETCH(bool, plays);
    TWindowOnFolder f;
    QVERIFY(f.Make({}, {}));
    f.Fake.Sound.Devices = devices;
    f.Fake.Sound.Accept = playable;
    TMainWindow *w = f.Open();
    // A marker that shows whether PlayAudioFile wrote to the panel: without a device or a
    // selection it must return and leave this text alone.
    w->StatusBar1->SetPanelText(5, "untouched");
    GlobalParams.gFullFileNameW = selected;
    w->PlayAudioFile();
    QCOMPARE(f.Fake.Sound.Calls.size(), plays ? 1 : 0);
    if (plays) {
        QCOMPARE(f.Fake.Sound.Calls.first().Path, f.Native("song.wav"));
        QCOMPARE(f.Fake.Sound.Calls.first().Flags, cSingle);
    }
    QTEST(w->StatusBar1->PanelText(5), "panel");
}

void TestLaunch::playAll_data()
{
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<int>("devices");

    QTest::newRow("sounds only") << QStringList{} << QStringList{"a.wav", "b.WAV", "c.wav"} << 1;
    QTest::newRow("sounds and a text file") << QStringList{} << QStringList{"a.wav", "b.wav", "t.txt", "d.wav"} << 1;
    // The name "wav" has no dot, so it is not a WAVE file and ends the run where the list shows
    // it.
    QTest::newRow("sounds and a sound-less name") << QStringList{} << QStringList{"a.wav", "wav", "b.wav"} << 1;
    // The folder's name ends in .wav, yet it must end the run like any other entry that is not a
    // sound file.
    QTest::newRow("subfolder first") << QStringList{"sub.wav"} << QStringList{"a.wav"} << 1;
    QTest::newRow("no output device") << QStringList{} << QStringList{"a.wav"} << 0;
    QTest::newRow("empty folder") << QStringList{} << QStringList{} << 1;
}

void TestLaunch::playAll()
{
    QFETCH(QStringList, folders);
    QFETCH(QStringList, files);
    QFETCH(int, devices);
    TScriptedSound sound;
    sound.Devices = devices;
    TWindowOnFolder f;
    QMap<QString, QByteArray> content;
    // The scripted sound goes by the path alone, so the content need not be a playable wave.
    for (const QString &name : files)
        content[name] = "RIFF";
    QVERIFY(f.Make(folders, content));
    TMainWindow *w = f.Open(&sound);
    // The list fills from the event loop, and the expected run below is read from its order, so
    // all entries must be there first.
    QTRY_COMPARE(w->ExpListView->ItemCount(), int(folders.size() + files.size()));

    // The list shows entries in the folder's own order: the run is the WAVE
    // files at its head, and it ends on the first entry that is not one.
    const bool runs = devices > 0 && !files.isEmpty();
    QStringList expected;
    // Without a stopping entry the selection ends on the last row; without a run it stays at -1.
    // For a.wav, b.wav, t.txt, d.wav in that order, expected becomes a.wav and b.wav, and last
    // becomes 2.
    int last = runs ? w->ExpListView->ItemCount() - 1 : -1;
    for (int i = 0; runs && i < w->ExpListView->ItemCount(); ++i) {
        const QString caption = w->ExpListView->ItemCaption(i);
        if (folders.contains(caption) || !caption.endsWith(".wav", Qt::CaseInsensitive)) {
            last = i;
            break;
        }
        expected << caption;
    }

    RunPlayAll(w);
    QCOMPARE(sound.Started(), expected);
    QCOMPARE(w->ExpListView->ItemIndex(), last);
    if (!runs) {
        QVERIFY(sound.Calls.isEmpty());
        return;
    }
    // First whatever plays is stopped; every try of the run comes with the
    // run's flags while its entry is the selected one, and starts only when
    // the sound before it has ended.
    QCOMPARE(sound.Calls.first().Path, QString());
    QCOMPARE(sound.Calls.first().Flags, unsigned(SND_ASYNC));
    for (const auto &call : sound.Calls.mid(1)) {
        QCOMPARE(call.Flags, cTry);
        QCOMPARE(call.Selected, "C:\\" + QFileInfo(call.Path).fileName());
    }
    // The first file starts on its first try, and each later one needs TriesWhilePlaying refusals
    // plus the try that succeeds. Three files give 1 + 2 * 3 = 7 tries. The run does not wait for
    // the last file to end, so nothing is added for it; a list headed by another entry gives 0.
    const int tries = int(sound.Calls.size()) - 1;
    QCOMPARE(tries, expected.isEmpty() ? 0 : 1 + int(expected.size() - 1) * (sound.TriesWhilePlaying + 1));
    QCOMPARE(w->focusWidget(), static_cast<QWidget *>(w->ExpListView));
}

void TestLaunch::playAllGivesUpOnAFileThatNeverPlays()
{
    TScriptedSound sound;
    TWindowOnFolder f;
    QVERIFY(f.Make({}, {{"a.wav", "RIFF"}, {"b.wav", "broken"}, {"c.wav", "RIFF"}}));
    // Holds the native path, since that is the form in which PlaySound receives it.
    sound.Unplayable = {f.Native("b.wav")};
    TMainWindow *w = f.Open(&sound);
    QTRY_COMPARE(w->ExpListView->ItemCount(), 3);
    QStringList playable;
    for (int i = 0; i < 3; ++i)
        if (w->ExpListView->ItemCaption(i) != "b.wav")
            playable << w->ExpListView->ItemCaption(i);
    RunPlayAll(w);
    // The run did not hang on b.wav: it gave it up after a few tries while
    // nothing played, and went on with the next file.
    QCOMPARE(sound.Started(), playable);
    // The run reaches the last row wherever the folder order puts b.wav, even when the file given
    // up is itself the last.
    QCOMPARE(w->ExpListView->ItemIndex(), 2);
    qsizetype tries = 0;
    for (const auto &call : sound.Calls)
        tries += call.Path == f.Native("b.wav");
    // At most the tries while the file before it played, and a few more.
    QVERIFY2(tries >= 1 && tries <= sound.TriesWhilePlaying + 3, qPrintable(QString::number(tries)));
}

void TestLaunch::playAllPreviewsEachFileInTurn()
{
    TScriptedSound sound;
    TWindowOnFolder f;
    QVERIFY(f.Make({}, {{"a.wav", "RIFF"}, {"b.wav", "RIFF"}, {"c.wav", "RIFF"}}));
    TMainWindow *w = f.Open(&sound);
    QTRY_COMPARE(w->ExpListView->ItemCount(), 3);
    QStringList run;
    for (int i = 0; i < 3; ++i)
        run << "C:\\" + w->ExpListView->ItemCaption(i);
    RunPlayAll(w);
    QCOMPARE(sound.Started().size(), 3);

    // While a file plays, the tries for the next one see it in the preview;
    // the last one is previewed once it has started.
    for (int i = 1; i < run.size(); ++i) {
        const auto first = std::find_if(sound.Calls.cbegin(), sound.Calls.cend(),
                                        [&](const auto &call) { return call.Selected == run.at(i); });
        QVERIFY(first != sound.Calls.cend());
        QCOMPARE(first->Previewed, run.at(i - 1));
    }
    QCOMPARE(GlobalParams.gOldFileNameW, run.last());
    QVERIFY(w->WavePanel->isVisible());
}

void TestLaunch::stopEndsPlayAll_data()
{
    QTest::addColumn<bool>("byKey");
    QTest::newRow("Escape") << true;
    QTest::newRow("Stop Sound") << false;
}

void TestLaunch::stopEndsPlayAll()
{
    QFETCH(bool, byKey);
    TScriptedSound sound;
    // Fifty refusals keep the first file playing long enough for the timer below to step in.
    sound.TriesWhilePlaying = 50;
    TWindowOnFolder f;
    QVERIFY(f.Make({}, {{"a.wav", "RIFF"}, {"b.wav", "RIFF"}, {"c.wav", "RIFF"}}));
    TMainWindow *w = f.Open(&sound);
    QApplication::setActiveWindow(w);
    QVERIFY(QTest::qWaitForWindowActive(w));
    QTRY_COMPARE(w->ExpListView->ItemCount(), 3);

    // The user stops while the run waits for the first file to end.
    qsizetype callsAtStop = -1;
    QTimer stop;
    stop.setInterval(100);
    QObject::connect(&stop, &QTimer::timeout, [&] {
        // Four calls are the opening stop, the start of the first file and two refused tries for
        // the second, so the run is surely waiting by then. The first condition makes the
        // repeating timer act just once.
        if (callsAtStop >= 0 || sound.Calls.size() < 4)
            return;
        callsAtStop = sound.Calls.size();
        if (byKey)
            QTest::keyClick(w->ExpListView, Qt::Key_Escape);
        else
            w->MenuItemStopSound->trigger();
    });
    stop.start();
    RunPlayAll(w);
    stop.stop();
    // Still -1 if the run ended before the timer acted, in which case the checks below would prove
    // nothing.
    QVERIFY(callsAtStop >= 0);
    // The stop is the last call: no file of the run is tried after it.
    QCOMPARE(sound.Calls.size(), callsAtStop + 1);
    QCOMPARE(sound.Calls.last().Path, QString());
    QVERIFY(!sound.IsPlaying());
    QCOMPARE(sound.Started().size(), 1);
    // The second entry was already selected for its tries, and stopping leaves the selection
    // there.
    QCOMPARE(w->ExpListView->ItemIndex(), 1);
}

void TestLaunch::closingTheWindowEndsPlayAll_data()
{
    QTest::addColumn<bool>("destroy");
    QTest::newRow("closed") << false;
    QTest::newRow("closed and destroyed") << true;
}

// The user closes the window while a run waits for its first file to end and
// quits: the event loop ends, and no file is tried after the close.
void TestLaunch::closingTheWindowEndsPlayAll()
{
    QFETCH(bool, destroy);
    TScriptedSound sound;
    // Large enough that the run cannot get past its first file before the close, so its end must
    // come from the close.
    sound.TriesWhilePlaying = 1000;
    TWindowOnFolder f;
    QVERIFY(f.Make({}, {{"a.wav", "RIFF"}, {"b.wav", "RIFF"}, {"c.wav", "RIFF"}}));
    TMainWindow *w = f.Open(&sound);
    QTRY_COMPARE(w->ExpListView->ItemCount(), 3);

    qsizetype callsAtClose = -1;
    QTimer close;
    close.setInterval(20);
    QObject::connect(&close, &QTimer::timeout, [&] {
        if (callsAtClose >= 0 || sound.Calls.size() < 4)
            return;
        callsAtClose = sound.Calls.size();
        f.Window->close();
        if (destroy) {
            // Same order as in the fixture's destructor: the receiver is cleared before the window
            // it points to is destroyed.
            SetNotificationReceiver(nullptr);
            f.Window.reset();
        }
        QCoreApplication::quit();
    });
    close.start();
    w->ActionPlayAllWavFiles->trigger();
    // The run has begun but goes on only from the event loop, so exec() is entered with it still
    // pending and returns 0 through the quit() in the timer.
    QVERIFY(w->PlayingAll());
    QCOMPARE(QApplication::exec(), 0);
    close.stop();
    QVERIFY(callsAtClose >= 0);
    // The run ends at its next step; a destroyed window takes its timer along.
    if (!destroy) {
        QVERIFY(!w->isVisible());
        QTRY_VERIFY(!w->PlayingAll());
    }
    QCoreApplication::sendPostedEvents();
    // No file is tried after the close (the destroyed preview stops the sound).
    for (const auto &call : sound.Calls.mid(callsAtClose))
        QCOMPARE(call.Path, QString());
    // A window that was just closed adds no call, while a destroyed one adds exactly one stop:
    // from 4 calls at the close, the totals are 4 and 5.
    QCOMPARE(sound.Calls.size(), callsAtClose + (destroy ? 1 : 0));
    QCOMPARE(sound.Started().size(), 1);
}

void TestLaunch::doubleClickPlaysAndReplaces()
{
    SKIP_WITHOUT_SERVER();
    TPulseSoundService sound;
    TWindowOnFolder f;
    QVERIFY(f.Make({}, {{"long.wav", ToneWave(6000, 0.3)}, {"short.wav", ToneWave(1000, 0.3)}}));
    TMainWindow *w = f.Open(&sound);
    GlobalParams.gFullFileNameW = "C:\\long.wav";
    w->PlayAudioFile();
    QCOMPARE(w->StatusBar1->PanelText(5), QStringLiteral("..."));
    const int first = WaitForOwnStream();
    QVERIFY(first >= 0);
    GlobalParams.gFullFileNameW = "C:\\short.wav";
    // Cleared so that the "..." checked next must come from the second play and not be left over
    // from the first.
    w->StatusBar1->SetPanelText(5, QString());
    w->PlayAudioFile();
    QCOMPARE(w->StatusBar1->PanelText(5), QStringLiteral("..."));
    QTRY_VERIFY_WITH_TIMEOUT(OwnStreams().size() == 1 && OwnStreams().first() != first, 5000);
    sound.PlaySound(QString(), SND_ASYNC);
}

void TestLaunch::everyWalkedLayoutPlays_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray fmt = Chunk("fmt ", FmtBody(1, 1, 22050, 2, 16));
    const QByteArray tone = Tone16(22050, 2000, 0.3);
    QTest::newRow("RF64") << wavefixture::Rf64(fmt, tone);
    QTest::newRow("BW64") << wavefixture::Rf64(fmt, tone, -1, "BW64");
    // The LIST body has three bytes, so without padding the data chunk starts at an odd offset. A
    // reader that always skipped to an even offset would miss its header by one byte.
    QTest::newRow("odd chunk without pad byte") << Riff(fmt + Chunk("LIST", "abc", -1, false) + Chunk("data", tone));
}

// The files the waveform draws through the shared chunk walk play when
// chosen in the list, on the real sound server.
void TestLaunch::everyWalkedLayoutPlays()
{
    SKIP_WITHOUT_SERVER();
    QFETCH(QByteArray, bytes);
    TPulseSoundService sound;
    TWindowOnFolder f;
    QVERIFY(f.Make({}, {{"walked.wav", bytes}}));
    TMainWindow *w = f.Open(&sound);
    GlobalParams.gFullFileNameW = "C:\\walked.wav";
    w->PlayAudioFile();
    QCOMPARE(w->StatusBar1->PanelText(5), QStringLiteral("..."));
    QVERIFY(WaitForOwnStream() >= 0);
    QVERIFY(sound.IsPlaying());
    sound.Stop();
    // The stream is given time to leave the server, so the next row's wait cannot take it for its
    // own.
    QTRY_VERIFY_WITH_TIMEOUT(OwnStreams().isEmpty(), 5000);
}

void TestLaunch::invalidWaveShowsFailure()
{
    SKIP_WITHOUT_SERVER();
    TPulseSoundService sound;
    TWindowOnFolder f;
    // A RIFF file with neither a format nor a data chunk, so there is nothing to play.
    QVERIFY(f.Make({}, {{"noise.wav", Riff(Chunk("junk", "no sound in here"))}}));
    TMainWindow *w = f.Open(&sound);
    GlobalParams.gFullFileNameW = "C:\\noise.wav";
    w->PlayAudioFile();
    QCOMPARE(w->StatusBar1->PanelText(5), cFailText);
    // No default sound stands in for it.
    QVERIFY(!sound.IsPlaying());
    // A stream could turn up on the server a little late, so its absence is checked only after a
    // pause.
    QTest::qWait(200);
    QVERIFY(OwnStreams().isEmpty());
}

void TestLaunch::playAllPlaysThreeInTurn()
{
    SKIP_WITHOUT_SERVER();
    TPulseSoundService sound;
    TWindowOnFolder f;
    QVERIFY(f.Make({}, {{"a.wav", ToneWave(500, 0.3)}, {"b.wav", ToneWave(500, 0.3)}, {"c.wav", ToneWave(500, 0.3)}}));
    TMainWindow *w = f.Open(&sound);
    QTRY_COMPARE(w->ExpListView->ItemCount(), 3);

    // Watch the server while the run waits: never two of our streams at once,
    // and three different ones in all.
    QSet<int> seen;
    int mostAtOnce = 0;
    QTimer probe;
    // Fires while RunPlayAll and the later wait spin the event loop. One snapshot serves both the
    // count and the set, so the two cannot disagree.
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const QList<int> streams = OwnStreams();
        mostAtOnce = std::max(mostAtOnce, int(streams.size()));
        for (int s : streams)
            seen.insert(s);
    });
    probe.start(50);
    RunPlayAll(w);
    QCOMPARE(w->ExpListView->ItemIndex(), 2);
    QVERIFY(sound.IsPlaying()); // the last one plays on by itself
    // The probe keeps running until the last file has ended, which leaves it time to see the third
    // stream.
    QTRY_VERIFY_WITH_TIMEOUT(!sound.IsPlaying(), 10000);
    probe.stop();
    QCOMPARE(mostAtOnce, 1);
    QCOMPARE(seen.size(), 3);
}

NORVANE_TEST_MAIN(TestLaunch)
#include "tst_launch.moc"
