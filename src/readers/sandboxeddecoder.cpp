#include "readers/sandboxeddecoder.h"

#include "readers/picturehelper.h"

#include <QScopeGuard>
#include <QSocketNotifier>

TSandboxedPictureDecoder::TSandboxedPictureDecoder(QString exe, QObject *parent)
    : IPictureDecoder(parent), FExe(std::move(exe)), FArgs{QString::fromLatin1(cPictureDecoderArgument)}
{
    FTimeLimit.setSingleShot(true);
    connect(&FTimeLimit, &QTimer::timeout, this, &TSandboxedPictureDecoder::TimedOut);
}

TSandboxedPictureDecoder::~TSandboxedPictureDecoder()
{
    StopHelper();
}

bool TSandboxedPictureDecoder::StartHelper()
{
    if (FHelper.Socket)
        return true;
    if (!FStarter.Start(FExe, FArgs, FIsolation, FHelper))
        return false;
    ++FStarts;
    // Quiet until a request is out: an idle helper that leaves shows when the
    // next request cannot be sent.
    FNotifier = new QSocketNotifier(FHelper.Socket.Get(), QSocketNotifier::Read, this);
    FNotifier->setEnabled(false);
    connect(FNotifier, &QSocketNotifier::activated, this, &TSandboxedPictureDecoder::AnswerReadable);
    return true;
}

void TSandboxedPictureDecoder::StopHelper()
{
    // The notifier goes before the socket it watches is closed.
    delete FNotifier;
    FNotifier = nullptr;
    KillHelperProcess(FHelper);
    FTimeLimit.stop();
    FBusy = false;
}

bool TSandboxedPictureDecoder::SendRequest(int fd, const QString &suffix, QSize fitTo)
{
    TPictureRequest request;
    request.FitTo = fitTo;
    request.Suffix = suffix;
    FFitTo = fitTo;
    return SendPacket(FHelper.Socket.Get(), EncodeRequest(request), fd);
}

quint64 TSandboxedPictureDecoder::Decode(int fd, const QString &suffix, QSize fitTo)
{
    const quint64 ticket = ++FLastTicket;
    // The picture being decoded is no longer wanted; its helper goes.
    if (FBusy)
        StopHelper();
    FWaiting = ticket;
    // A helper that left or died since the last picture shows only when the
    // request cannot be sent: then one fresh helper is tried.
    bool sent = false;
    for (int attempt = 0; attempt < 2 && !sent; ++attempt) {
        if (!StartHelper())
            break;
        sent = SendRequest(fd, suffix, fitTo);
        if (!sent)
            StopHelper();
    }
    if (!sent) {
        // Answered from the event loop all the same, as every ticket is.
        QMetaObject::invokeMethod(
            this,
            [this, ticket] {
                if (FWaiting == ticket && !FBusy)
                    Answer(TDecodedPicture());
            },
            Qt::QueuedConnection);
        return ticket;
    }
    FBusy = true;
    FNotifier->setEnabled(true);
    FTimeLimit.start(FTimeLimitMs);
    return ticket;
}

void TSandboxedPictureDecoder::Cancel(quint64 ticket)
{
    if (ticket == 0 || ticket != FWaiting)
        return;
    FWaiting = 0;
    // Killed rather than waited for: its answer could take up to the limit.
    if (FBusy)
        StopHelper();
}

void TSandboxedPictureDecoder::AnswerReadable()
{
    if (!FBusy) {
        FNotifier->setEnabled(false);
        return;
    }
    FBusy = false;
    FTimeLimit.stop();
    FNotifier->setEnabled(false);
    bool trusted = false;
    const TDecodedPicture result = ReadAnswer(trusted);
    // A helper that crashed, closed or said something we cannot trust is not
    // asked again; the next picture gets a fresh one.
    if (!trusted)
        StopHelper();
    Answer(result);
}

void TSandboxedPictureDecoder::TimedOut()
{
    if (!FBusy)
        return;
    StopHelper();
    Answer(TDecodedPicture());
}

void TSandboxedPictureDecoder::Answer(const TDecodedPicture &picture)
{
    const quint64 ticket = FWaiting;
    FWaiting = 0;
    if (ticket != 0)
        Q_EMIT Decoded(ticket, picture);
}

TDecodedPicture TSandboxedPictureDecoder::ReadAnswer(bool &trusted)
{
    trusted = false;
    TDecodedPicture failed;
    QByteArray bytes;
    TUniqueFd memory;
    TPictureAnswer answer;
    if (ReceivePacket(FHelper.Socket.Get(), cAnswerBytes, bytes, memory) != 1 || !DecodeAnswer(bytes, answer))
        return failed;
    if (!answer.Confined && !FNoticed) {
        FNoticed = true;
        if (FNotice)
            FNotice(QStringLiteral("Picture decoder runs under its system call filter only: "
                                   "this system does not allow it namespaces of its own"));
    }
    // A retiring helper's answer is good, but it is not asked again.
    const auto keep = qScopeGuard([&] {
        if (answer.Retiring)
            trusted = false;
    });
    if (answer.Status != quint8(TDecodeStatus::Decoded)) {
        if (memory)
            return failed;
        failed.Status = TDecodeStatus(answer.Status);
        if (failed.Status == TDecodeStatus::TooLarge)
            failed.PictureSize = answer.PictureSize;
        trusted = true;
        return failed;
    }
    if (!memory)
        return failed;
    // The helper was asked for no more than the preview draws.
    if (!FFitTo.isEmpty() &&
        (answer.ImageSize.width() > FFitTo.width() || answer.ImageSize.height() > FFitTo.height()))
        return failed;
    const qint64 size = AnswerPixelBytes(answer);
    if (size > cMaxAnswerPixelBytes)
        return failed;
    const unsigned char *pixels = MapSealedMemory(memory.Get(), size);
    if (!pixels)
        return failed;
    // Copied out and unmapped at once: nothing of the helper's memory file
    // outlives this call, whatever becomes of the picture or the helper.
    const auto unmap = qScopeGuard([&] { UnmapMemory(pixels, size); });
    const QImage mapped(pixels, answer.ImageSize.width(), answer.ImageSize.height(),
                        qsizetype(answer.BytesPerLine), answer.Format);
    TDecodedPicture result;
    result.Image = mapped.copy();
    if (result.Image.isNull())
        return failed;
    result.PictureSize = answer.PictureSize;
    result.Status = TDecodeStatus::Decoded;
    trusted = true;
    return result;
}
