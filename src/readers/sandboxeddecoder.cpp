#include "readers/sandboxeddecoder.h"

#include "readers/picturehelper.h"

#include <QEventLoop>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTimer>

TSandboxedPictureDecoder::TSandboxedPictureDecoder(QString exe) : FExe(std::move(exe)) {}

TSandboxedPictureDecoder::~TSandboxedPictureDecoder()
{
    StopHelper();
}

void TSandboxedPictureDecoder::SetTestFault(THelperFault fault)
{
    if (!FTestFaults) {
        StopHelper(); // a helper of ours without the switch would ignore it
        FTestFaults = true;
    }
    FFault = fault;
}

bool TSandboxedPictureDecoder::StartHelper()
{
    if (FHelper.Pid > 0)
        return true;
    QStringList env;
    if (FTestFaults)
        env << QString::fromLatin1(cHelperTestFaultsVariable) + QStringLiteral("=1");
    if (!StartHelperProcess(FExe, {QString::fromLatin1(cPictureDecoderArgument)}, env, FHelper))
        return false;
    ++FStarts;
    return true;
}

void TSandboxedPictureDecoder::StopHelper()
{
    KillHelperProcess(FHelper);
    FBusy = false;
}

bool TSandboxedPictureDecoder::SendRequest(int fd, const QString &suffix, QSize fitTo)
{
    TPictureRequest request;
    request.FitTo = fitTo;
    request.Suffix = suffix;
    request.Fault = FFault;
    return SendPacket(FHelper.Socket.Get(), EncodeRequest(request), fd);
}

TSandboxedPictureDecoder::TWait TSandboxedPictureDecoder::WaitForAnswer(quint64 generation)
{
    // A quick answer needs no event loop.
    if (WaitReadable(FHelper.Socket.Get(), 0))
        return TWait::Ready;
    QEventLoop loop;
    QSocketNotifier notifier(FHelper.Socket.Get(), QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &loop, &QEventLoop::quit);
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(FTimeLimitMs);
    QEventLoop *outer = FWaitLoop;
    FWaitLoop = &loop;
    loop.exec();
    FWaitLoop = outer;
    if (generation != FGeneration)
        return TWait::Cancelled;
    if (FHelper.Socket && WaitReadable(FHelper.Socket.Get(), 0))
        return TWait::Ready;
    return TWait::TimedOut;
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
    // A retiring helper's answer is good, but it is not asked again.
    const auto keep = qScopeGuard([&] {
        if (answer.Retiring)
            trusted = false;
    });
    if (answer.Status != quint8(TDecodeStatus::Decoded)) {
        if (memory)
            return failed;
        failed.Status = TDecodeStatus(answer.Status);
        trusted = true;
        return failed;
    }
    if (!memory)
        return failed;
    const qint64 size = AnswerPixelBytes(answer);
    const unsigned char *pixels = MapSealedMemory(memory.Get(), size);
    if (!pixels)
        return failed;
    // The image uses the mapping as it is; the mapping goes with the image.
    struct TMapping {
        const unsigned char *Data;
        qint64 Size;
    };
    auto *mapping = new TMapping{pixels, size};
    TDecodedPicture result;
    result.Image = QImage(
        pixels, answer.ImageSize.width(), answer.ImageSize.height(), qsizetype(answer.BytesPerLine), answer.Format,
        [](void *info) {
            std::unique_ptr<TMapping> m(static_cast<TMapping *>(info));
            UnmapMemory(m->Data, m->Size);
        },
        mapping);
    if (result.Image.isNull())
        return failed;
    result.PictureSize = answer.PictureSize;
    result.Status = TDecodeStatus::Decoded;
    trusted = true;
    return result;
}

TDecodedPicture TSandboxedPictureDecoder::Decode(int fd, const QString &suffix, QSize fitTo)
{
    const quint64 generation = ++FGeneration;
    if (FBusy) {
        // The picture being decoded is no longer wanted; its helper goes,
        // and the waiting call finds itself cancelled.
        StopHelper();
        if (FWaitLoop)
            FWaitLoop->quit();
    }
    // A helper that left or died since the last picture shows only when the
    // request cannot be sent: then one fresh helper is tried.
    bool sent = false;
    for (int attempt = 0; attempt < 2 && !sent; ++attempt) {
        if (!StartHelper())
            return TDecodedPicture();
        sent = SendRequest(fd, suffix, fitTo);
        if (!sent)
            StopHelper();
    }
    if (!sent)
        return TDecodedPicture();
    FBusy = true;
    const TWait wait = WaitForAnswer(generation);
    if (wait == TWait::Cancelled) {
        TDecodedPicture cancelled;
        cancelled.Status = TDecodeStatus::Cancelled;
        return cancelled;
    }
    FBusy = false;
    if (wait == TWait::TimedOut) {
        StopHelper();
        return TDecodedPicture();
    }
    bool trusted = false;
    TDecodedPicture result = ReadAnswer(trusted);
    // A helper that crashed, closed or said something we cannot trust is not
    // asked again; the next picture gets a fresh one.
    if (!trusted)
        StopHelper();
    return result;
}
