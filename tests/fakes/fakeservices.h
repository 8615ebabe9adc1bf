#pragma once
// Fakes of the operating system's services for tests.

#include "platform/desktop.h"
#include "platform/dialogs.h"
#include "platform/documents.h"
#include "platform/launcher.h"
#include "platform/services.h"
#include "platform/shellinfo.h"
#include "platform/sound.h"
#include "platform/sysencoding.h"
#include "platform/volumes.h"

#include <QList>
#include <QMap>
#include <QMutex>
#include <QQueue>
#include <QSemaphore>
#include <QStringList>
#include <QThread>

#include <atomic>

// Drive letters over folders of the test's choosing.
class TFakeVolumes : public IVolumeService
{
public:
    struct TDrive {
        QString Root; // native folder the letter stands for
        TDriveKind Kind = TDriveKind::Fixed;
        bool MediaPresent = true;
        QString Label;
        quint32 Serial = 0x1A2B3C4D;
        QString FileSystem = QStringLiteral("ext4");
        quint32 MaxComponentLength = 255;
        quint32 Flags = FS_CASE_SENSITIVE | FS_CASE_IS_PRESERVED;
        TVolumeSpace Space{8, 512, 1000, 2000, 2000LL * 4096, 1000LL * 4096};
    };
    QMap<QChar, TDrive> Drives;

    TDrive &AddDrive(QChar letter, const QString &root);

    QList<QChar> DriveLetters() const override;
    TDriveKind DriveKind(QChar letter) const override;
    std::optional<TVolumeSpace> Space(QChar letter) const override;
    std::optional<TVolumeIdentity> Identity(QChar letter) const override;
    QString DisplayName(QChar letter) const override;
    QString MountPoint(QChar letter) const override;
};

// A mount table of the test's making: volumes mount and unmount when the
// test says so, every call that would touch a volume is counted, and a
// volume can stop answering until the test lets it go on.
class TFakeMountTable : public IMountTable
{
public:
    QByteArray Text;
    bool Changed = false;
    int Reads = 0;
    // Replaces the table and reports the change, as the kernel does.
    void SetText(const QByteArray &text);

    // The mount points asked about, one entry per call, from any thread.
    QStringList Touched() const;
    void ClearTouched();
    // Whether a call touched a volume on the thread that made the table.
    bool TouchedOnOwnThread() const { return FOnOwnThread.load(); }
    // Calls on this mount point wait until Go() (each Go lets one through).
    void Hang(const QString &mountPoint);
    void Go(int calls = 1) { FGate.release(calls); }
    int Waiting() const { return FWaiting.load(); }

    QByteArray Read() override;
    int ChangeDescriptor() const override { return -1; }
    bool TakeChange() override;
    bool StatVfs(const QString &nativePath, struct statvfs &out) override;
    bool IsDirectory(const QString &nativePath) override;

private:
    void Touch(const QString &nativePath);

    mutable QMutex FLock;
    QStringList FTouched;
    QString FHanging;
    QSemaphore FGate;
    std::atomic<int> FWaiting{0};
    std::atomic<bool> FOnOwnThread{false};
    QThread *FOwnThread = QThread::currentThread();
};

// Records every box and answers with the queued results (mrOk, or mrYes for a
// Yes/No question, when nothing is queued).
class TRecordingDialogs : public IDialogs
{
public:
    struct TBox {
        QString Caption;
        QString Text;
        TMsgDlgType Type;
        TMsgDlgButtons Buttons;
    };
    QList<TBox> Boxes;
    QQueue<int> Answers;

    using IDialogs::MessageDlg;
    int MessageDlg(const QString &caption, const QString &text, TMsgDlgType type, TMsgDlgButtons buttons) override;
    QStringList Texts() const;
};

class TFakeDesktop : public IDesktopGeometry
{
public:
    QRect Desktop{0, 0, 1920, 1080};
    QRect Primary{0, 0, 1920, 1080};
    QRect DesktopRect() const override { return Desktop; }
    QRect PrimaryScreenRect() const override { return Primary; }
};

class TFakeSound : public ISoundService
{
public:
    int Devices = 1;
    bool Playing = false;
    bool Accept = true; // whether a file can be started
    struct TCall {
        QString Path;
        unsigned Flags;
        bool Result;
    };
    QList<TCall> Calls;
    int Stops = 0; // calls of Stop()
    int OutputDeviceCount() const override { return Devices; }
    bool PlaySound(const QString &nativePath, unsigned flags) override;
    bool IsPlaying() const override { return Playing; }
    void Stop() override
    {
        ++Stops;
        Playing = false;
    }
};

class TFakeLauncher : public IProcessLauncher
{
public:
    int Result = 0;
    QList<QStringList> Calls; // program followed by its arguments
    int StartDetached(const QString &nativeProgram, const QStringList &arguments) override;
};

class TFakeDocuments : public IDocumentOpener
{
public:
    bool Result = true;
    QStringList Opened;
    bool OpenDocument(const QString &nativePath) override;
    bool OpenUrl(const QUrl &url) override;
};

class TFakeEncoding : public ISystemEncoding
{
public:
    QByteArray Encoding = "utf8";
    QByteArray DefaultTextEncoding() const override { return Encoding; }
    // The detector's answer: Guess as it stands, or the real detector's when
    // UseDetector is set. Samples records the size of every sample asked about.
    QByteArray Guess;
    bool UseDetector = false;
    // Asked from the preview's workers.
    mutable QList<qsizetype> Samples;
    mutable QMutex SamplesLock;
    QByteArray GuessTextEncoding(QByteArrayView sample) const override
    {
        QMutexLocker lock(&SamplesLock);
        Samples.append(sample.size());
        return UseDetector ? DetectTextEncoding(sample) : Guess;
    }
    std::shared_ptr<const ISystemEncoding> Copy() const override
    {
        auto copy = std::make_shared<TFakeEncoding>();
        copy->Encoding = Encoding;
        copy->Guess = Guess;
        copy->UseDetector = UseDetector;
        return copy;
    }
};

// All services of a test: fakes, except the shell, which reads the real files
// of the test's folders.
class TFakeServices
{
public:
    TFakeVolumes Volumes;
    TLinuxShellInfo Shell;
    TFakeSound Sound;
    TFakeLauncher Launcher;
    TFakeDocuments Documents;
    TRecordingDialogs Dialogs;
    TFakeDesktop Desktop;
    TFakeEncoding Encoding;

    TServices Services();
};
