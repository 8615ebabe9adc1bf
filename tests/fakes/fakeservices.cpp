/*
 * Answers the application's calls with values a test has put into public fields, and records what
 * was asked for the test to check. The drive queries look letters up in one map, so they report
 * whatever AddDrive and later edits of its entry have set. The mount table locks its records
 * because callers may come from several threads: StatVfs and IsDirectory pass through Touch first,
 * which notes the path and may hold the caller until Go().
 */
#include "fakes/fakeservices.h"

#include "platform/nativepath.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

void TFakeMountTable::SetText(const QByteArray &text)
{
    Text = text;
    Changed = true;
}

QByteArray TFakeMountTable::Read()
{
    ++Reads;
    Changed = false;
    return Text;
}

bool TFakeMountTable::TakeChange()
{
    // The flag is read and cleared in one step, so a change is reported at most once; Read()
    // clears it too.
    return std::exchange(Changed, false);
}

QStringList TFakeMountTable::Touched() const
{
    QMutexLocker lock(&FLock);
    return FTouched;
}

void TFakeMountTable::ClearTouched()
{
    QMutexLocker lock(&FLock);
    FTouched.clear();
}

void TFakeMountTable::Hang(const QString &mountPoint)
{
    QMutexLocker lock(&FLock);
    FHanging = mountPoint;
}

// The path is recorded before the wait, so a test sees the call even while it hangs. The wait
// happens outside the lock: otherwise Touched() and Hang() would block along with the caller. One
// permit of the gate lets one caller through.
void TFakeMountTable::Touch(const QString &nativePath)
{
    bool hang = false;
    {
        QMutexLocker lock(&FLock);
        FTouched << nativePath;
        hang = nativePath == FHanging;
    }
    if (QThread::currentThread() == FOwnThread)
        FOnOwnThread.store(true);
    if (hang) {
        ++FWaiting;
        FGate.acquire();
        --FWaiting;
    }
}

bool TFakeMountTable::StatVfs(const QString &nativePath, struct statvfs &out)
{
    Touch(nativePath);
    // Every volume of the table answers with the figures of the folder the test runs in.
    return ::statvfs(".", &out) == 0;
}

bool TFakeMountTable::IsDirectory(const QString &nativePath)
{
    Touch(nativePath);
    struct stat st;
    return ::stat(EncodeNativeName(nativePath).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

TFakeVolumes::TDrive &TFakeVolumes::AddDrive(QChar letter, const QString &root)
{
    TDrive &d = Drives[letter.toUpper()];
    d.Root = root;
    return d;
}

QList<QChar> TFakeVolumes::DriveLetters() const
{
    return Drives.keys();
}

TDriveKind TFakeVolumes::DriveKind(QChar letter) const
{
    const auto it = Drives.constFind(letter.toUpper());
    return it == Drives.cend() ? TDriveKind::NotExists : it->Kind;
}

std::optional<TVolumeSpace> TFakeVolumes::Space(QChar letter) const
{
    // A drive without media answers like an unknown letter here, while DriveKind still reports its
    // kind.
    const auto it = Drives.constFind(letter.toUpper());
    if (it == Drives.cend() || !it->MediaPresent)
        return std::nullopt;
    return it->Space;
}

std::optional<TVolumeIdentity> TFakeVolumes::Identity(QChar letter) const
{
    const auto it = Drives.constFind(letter.toUpper());
    if (it == Drives.cend() || !it->MediaPresent)
        return std::nullopt;
    return TVolumeIdentity{it->Label, it->Serial, it->FileSystem, it->MaxComponentLength, it->Flags};
}

QString TFakeVolumes::DisplayName(QChar letter) const
{
    const auto it = Drives.constFind(letter.toUpper());
    const QString label = it != Drives.cend() && !it->Label.isEmpty() ? it->Label : QStringLiteral("Local Disk");
    return label + QStringLiteral(" (") + letter.toUpper() + QStringLiteral(":)");
}

QString TFakeVolumes::MountPoint(QChar letter) const
{
    const auto it = Drives.constFind(letter.toUpper());
    return it == Drives.cend() ? QString() : it->Root;
}

int TRecordingDialogs::MessageDlg(const QString &caption, const QString &text, TMsgDlgType type, TMsgDlgButtons buttons)
{
    Boxes.append({caption, text, type, buttons});
    // Queued answers come first and are not checked against the buttons offered.
    if (!Answers.isEmpty())
        return Answers.dequeue();
    if (buttons & mbOK)
        return mrOk;
    if (buttons & mbYes)
        return mrYes;
    return mrNone;
}

QStringList TRecordingDialogs::Texts() const
{
    QStringList texts;
    for (const TBox &b : Boxes)
        texts << b.Text;
    return texts;
}

// An empty path stops the sound and succeeds. With SND_NOSTOP a playing sound is kept and the call
// fails. Otherwise Accept decides both the result and Playing, so a refused file also ends what
// was playing.
bool TFakeSound::PlaySound(const QString &nativePath, unsigned flags)
{
    bool result;
    if (nativePath.isEmpty()) {
        Playing = false;
        result = true;
    } else if ((flags & SND_NOSTOP) && Playing) {
        result = false;
    } else {
        result = Accept;
        Playing = Accept;
    }
    Calls.append({nativePath, flags, result});
    return result;
}

int TFakeLauncher::StartDetached(const QString &nativeProgram, const QStringList &arguments)
{
    Calls.append(QStringList{nativeProgram} + arguments);
    return Result;
}

bool TFakeDocuments::OpenDocument(const QString &nativePath)
{
    Opened << nativePath;
    return Result;
}

bool TFakeDocuments::OpenUrl(const QUrl &url)
{
    Opened << url.toString();
    return Result;
}

// The result holds plain pointers to this object's members, so the object must outlive everything
// that was given them.
TServices TFakeServices::Services()
{
    TServices s;
    s.Volumes = &Volumes;
    s.Shell = &Shell;
    s.Sound = &Sound;
    s.Launcher = &Launcher;
    s.Documents = &Documents;
    s.Dialogs = &Dialogs;
    s.Desktop = &Desktop;
    s.Encoding = &Encoding;
    return s;
}
