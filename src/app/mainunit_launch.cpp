// Starting programs and playing sound from the file list.
#include "app/appexception.h"
#include "app/mainunit.h"
#include "app/previewdispatch.h"
#include "app/systemutils.h"
#include "explorer/explorerconst.h"
#include "explorer/filelistview.h"
#include "explorer/globalparams.h"
#include "platform/dialogs.h"
#include "platform/sound.h"
#include "platform/volumes.h"

#include <QTimer>

namespace
{

// Start at once, replacing whatever plays; no default sound for a bad file.
constexpr unsigned cSinglePlayFlags = SND_FILENAME | SND_NOWAIT | SND_NODEFAULT | SND_ASYNC;
// Start only when nothing plays any more, so that the files follow each other.
constexpr unsigned cPlayAllTryFlags = SND_FILENAME | SND_NOSTOP | SND_NODEFAULT | SND_ASYNC;
constexpr int cPlayAllPauseMs = 40;
// A file of the run that fails this many tries in a row while nothing plays
// can never be played, and the run goes on without it.
constexpr int cPlayAllIdleFailures = 2;

const QString cPlayFailed = QStringLiteral("\"PlaySound()\" failed, oh no...");

// The file system's name of an explorer path; a path that no drive holds
// stays as it is, so that a failure names what was asked for.
QString NativeOf(const TServices &services, const QString &explorerPath)
{
    const QString native = services.Volumes->ToNative(explorerPath);
    return native.isEmpty() ? explorerPath : native;
}

} // namespace

void TMainWindow::StartExe(const QString &FileName)
{
    const QString question = ASK_IF_EXECUTE_PROGRAM + QStringLiteral("\r\r") + FileName;
    if (FServices.Dialogs->MessageDlg(question, TMsgDlgType::mtWarning, mbYes | mbNo) != mrYes)
        return;
    StartProgram(FServices, NativeOf(FServices, FileName), DONT_WAIT_ON_TERMINATE);
}

void TMainWindow::PopupMenuItemStartProgramClick()
{
    if (UpperFileExt(GlobalParams.gFullFileNameW) == QLatin1String(".EXE"))
        StartExe(GlobalParams.gFullFileNameW);
}

void TMainWindow::PlayAudioFile()
{
    if (FServices.Sound->OutputDeviceCount() == 0 || GlobalParams.gFullFileNameW.isEmpty())
        return;
    const bool started = FServices.Sound->PlaySound(NativeOf(FServices, GlobalParams.gFullFileNameW), cSinglePlayFlags);
    StatusBar1->SetPanelText(5, started ? QStringLiteral("...") : cPlayFailed);
}

void TMainWindow::ActionPlayAllWavFilesExecute()
{
    ISoundService *sound = FServices.Sound;
    if (sound->OutputDeviceCount() == 0 || ExpListView->ItemCount() == 0)
        return;
    PlayAllEnd(); // a run asked for again starts over
    sound->PlaySound(QString(), SND_ASYNC);
    ExpListView->setFocus();
    if (!FPlayAllTimer) {
        FPlayAllTimer = new QTimer(this);
        FPlayAllTimer->setSingleShot(true);
        connect(FPlayAllTimer, &QTimer::timeout, this, Guarded([this] {
                    try {
                        PlayAllStep();
                    } catch (...) {
                        PlayAllEnd();
                        throw;
                    }
                }));
    }
    FPlayAll = TPlayAllRun();
    FPlayAll.Active = true;
    FPlayAll.List = ExpListView;
    FPlayAll.Stops = FSoundStops;
    PlayAllEnter(0);
}

void TMainWindow::PlayAllEnter(int index)
{
    TFileListView *list = FPlayAll.List;
    if (!list || index >= list->ItemCount()) {
        PlayAllEnd();
        return;
    }
    list->SetItemIndex(index);
    const QString path = list->ItemPath(index);
    if (list->ItemKind(index) != TEntryKind::File || UpperFileExt(path) != QLatin1String(".WAV")) {
        PlayAllEnd();
        return;
    }
    FPlayAll.Index = index;
    FPlayAll.Native = NativeOf(FServices, path);
    FPlayAll.IdleFailures = 0;
    PlayAllTry();
}

void TMainWindow::PlayAllTry()
{
    // A try fails while the previous file still plays; a try that fails
    // although nothing plays would fail for ever.
    ISoundService *sound = FServices.Sound;
    FPlayAll.Started = sound->PlaySound(FPlayAll.Native, cPlayAllTryFlags);
    if (!FPlayAll.Started)
        FPlayAll.IdleFailures = sound->IsPlaying() ? 0 : FPlayAll.IdleFailures + 1;
    // The event loop runs between tries, the successful one too, so that the
    // file's selection is handled and its preview shown while it plays; what
    // it runs may change the list, stop the sound or close the window.
    FPlayAllTimer->start(cPlayAllPauseMs);
}

void TMainWindow::PlayAllStep()
{
    if (!FPlayAll.Active)
        return;
    if (!FPlayAll.List || FSoundStops != FPlayAll.Stops || !isVisible()) {
        PlayAllEnd();
        return;
    }
    if (!FPlayAll.Started && FPlayAll.IdleFailures < cPlayAllIdleFailures)
        PlayAllTry();
    else
        PlayAllEnter(FPlayAll.Index + 1);
}

void TMainWindow::PlayAllEnd()
{
    FPlayAll = TPlayAllRun();
    if (FPlayAllTimer)
        FPlayAllTimer->stop();
}
