#pragma once
// Decoding pictures in the helper process: kept warm between pictures, one
// decode at a time, killed when it runs past its time, replaced after it
// died. While it decodes, the caller's event loop keeps running, so the
// window paints and takes keys; a decode asked for meanwhile cancels the one
// waiting.

#include "platform/sandbox.h"
#include "readers/imageload.h"
#include "readers/picturewire.h"

#include <QString>

class QEventLoop;

class TSandboxedPictureDecoder : public IPictureDecoder
{
public:
    // exe: the program's own executable (a test's, in tests).
    explicit TSandboxedPictureDecoder(QString exe);
    ~TSandboxedPictureDecoder() override;
    TSandboxedPictureDecoder(const TSandboxedPictureDecoder &) = delete;
    TSandboxedPictureDecoder &operator=(const TSandboxedPictureDecoder &) = delete;

    TDecodedPicture Decode(int fd, const QString &suffix, QSize fitTo) override;

    // Starts the helper now, so the first picture does not wait for it.
    bool StartHelper();
    // The running helper's process id, or -1.
    pid_t HelperPid() const { return FHelper.Pid; }
    // How many helpers were started so far.
    int HelperStarts() const { return FStarts; }

    // The wall-clock limit of one decode.
    void SetTimeLimitMs(int ms) { FTimeLimitMs = ms; }
    // For tests: helpers started from now on honour THelperFault requests,
    // and the next requests carry fault.
    void SetTestFault(THelperFault fault);

private:
    bool SendRequest(int fd, const QString &suffix, QSize fitTo);
    // Waits for the answer while events run. False on timeout, or when a
    // later decode took over (FGeneration moved on).
    enum class TWait { Ready, TimedOut, Cancelled };
    TWait WaitForAnswer(quint64 generation);
    // trusted: the helper answered as it should and may be asked again.
    TDecodedPicture ReadAnswer(bool &trusted);
    void StopHelper();

    QString FExe;
    THelperProcess FHelper;
    int FStarts = 0;
    int FTimeLimitMs = 10000;
    bool FBusy = false;
    quint64 FGeneration = 0;
    QEventLoop *FWaitLoop = nullptr;
    bool FTestFaults = false;
    THelperFault FFault = THelperFault::None;
};
