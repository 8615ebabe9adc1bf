#pragma once
// Decoding pictures in the helper process: kept warm between pictures, one
// decode at a time, killed when it runs past its time, replaced after it
// died. A decode returns at once; the helper's answer is read when its socket
// becomes readable, so the window paints and takes keys meanwhile. A decode
// asked for while another runs replaces it: the busy helper is killed and the
// old ticket gets no answer.

#include "platform/sandbox.h"
#include "readers/imageload.h"
#include "readers/picturewire.h"

#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

class QSocketNotifier;

class TSandboxedPictureDecoder : public IPictureDecoder
{
    Q_OBJECT
public:
    // exe: the program's own executable (a test's, in tests).
    explicit TSandboxedPictureDecoder(QString exe, QObject *parent = nullptr);
    ~TSandboxedPictureDecoder() override;
    TSandboxedPictureDecoder(const TSandboxedPictureDecoder &) = delete;
    TSandboxedPictureDecoder &operator=(const TSandboxedPictureDecoder &) = delete;

    quint64 Decode(int fd, const QString &suffix, QSize fitTo) override;
    void Cancel(quint64 ticket) override;

    // Starts the helper now, so the first picture does not wait for it. The
    // start goes on on a thread of its own; requests may be sent at once.
    bool StartHelper();
    // The running helper's process id, or -1. Waits for a start in progress.
    pid_t HelperPid() { return ::HelperPid(FHelper); }
    // How many helpers were started so far.
    int HelperStarts() const { return FStarts; }
    // Whether a helper is working on a request.
    bool Busy() const { return FBusy; }

    // The wall-clock limit of one decode.
    void SetTimeLimitMs(int ms) { FTimeLimitMs = ms; }
    // The helper's arguments (cPictureDecoderArgument alone unless set), for
    // the helpers started from now on: a test's own helper takes others.
    void SetHelperArguments(const QStringList &args) { FArgs = args; }
    // How the helpers started from now on are held (namespaces unless set).
    void SetHelperIsolation(THelperIsolation isolation) { FIsolation = isolation; }
    // Told once, with a line for the event log, when a helper runs under the
    // system call filter alone because the system allows no namespaces.
    void SetNoticeReceiver(std::function<void(const QString &)> receiver) { FNotice = std::move(receiver); }

private:
    bool SendRequest(int fd, const QString &suffix, QSize fitTo);
    void AnswerReadable();
    void TimedOut();
    // The answer to the waiting ticket; the last thing a handler does, since
    // whoever listens may ask for the next picture or let us go.
    void Answer(const TDecodedPicture &picture);
    // trusted: the helper answered as it should and may be asked again.
    TDecodedPicture ReadAnswer(bool &trusted);
    void StopHelper();

    QString FExe;
    // Outlives FHelper: its thread is the parent of the helpers it starts.
    THelperStarter FStarter;
    THelperProcess FHelper;
    QSocketNotifier *FNotifier = nullptr; // on FHelper.Socket while it lives
    QTimer FTimeLimit;
    int FStarts = 0;
    int FTimeLimitMs = 10000;
    bool FBusy = false;
    quint64 FLastTicket = 0;
    quint64 FWaiting = 0; // the ticket whose answer is due, or 0
    QStringList FArgs;
    THelperIsolation FIsolation = THelperIsolation::Namespaces;
    QSize FFitTo; // of the request out
    std::function<void(const QString &)> FNotice;
    bool FNoticed = false;
};
