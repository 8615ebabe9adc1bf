#include "readers/picturehelper.h"

#include "platform/sandbox.h"
#include "readers/imageload.h"
#include "readers/picturewire.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <QImageWriter>
#include <QSemaphore>
#include <QThreadPool>

#include <FreeImage.h>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

namespace
{

// A helper that has used this much CPU leaves after its next answer, long
// before the hard limit; the program starts a fresh one for the next picture.
constexpr double cRetireCpuSeconds = 30;

// Loads every image plugin and the libraries behind them while files may
// still be opened: once the filter is in place, nothing can be loaded.
void LoadDecodersNow()
{
    QImage sample(16, 16, QImage::Format_RGB32);
    sample.fill(Qt::gray);
    for (const char *format : {"bmp", "ico", "cur", "jpeg", "png", "tiff", "gif", "webp"}) {
        QBuffer buffer;
        buffer.open(QIODevice::ReadWrite);
        if (QImageWriter::supportedImageFormats().contains(format)) {
            QImageWriter writer(&buffer, format);
            writer.write(sample);
        }
        buffer.seek(0);
        QImageReader reader(&buffer, format);
        reader.setAutoDetectImageFormat(false);
        (void)reader.canRead();
        (void)reader.read();
    }
    // A smooth reduction, so that scaling's own setup has happened as well.
    (void)sample.scaled(8, 8, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    (void)FreeImage_GetVersion();
    FreeImage_Initialise(FALSE);
}

// Qt reduces large pictures on the threads of its pool. A thread that starts
// sets up an event notifier, which the filter forbids; so the pool's threads
// are all started now and kept for the helper's life.
void StartWorkerThreadsNow()
{
    QThreadPool *pool = QThreadPool::globalInstance();
    const int threads = std::clamp(pool->maxThreadCount(), 1, 4);
    pool->setMaxThreadCount(threads);
    pool->setExpiryTimeout(-1);
    // Each first task waits until all have started, so each gets a thread.
    // The tasks share the semaphores with this function: a task can still be
    // inside release() or acquire() after the wait it answers has returned,
    // and semaphores on this stack would be written to after the stack had
    // moved on to the decoding loop.
    const auto started = std::make_shared<QSemaphore>();
    const auto go = std::make_shared<QSemaphore>();
    for (int i = 0; i < threads; ++i) {
        pool->start([started, go] {
            started->release();
            go->acquire();
        });
    }
    started->acquire(threads);
    go->release(threads);
}

QImage ToWireFormat(QImage image)
{
    if (IsWireFormat(image.format()))
        return image;
    return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
}

bool Answer(int socket, const TDecodedPicture &decoded, THelperFault fault, bool retiring)
{
    TPictureAnswer answer;
    answer.Status = quint8(decoded.Status);
    answer.Retiring = retiring;
    if (decoded.Status != TDecodeStatus::Decoded || decoded.Image.isNull()) {
        answer.Status = quint8(decoded.Status == TDecodeStatus::Decoded ? TDecodeStatus::Unreadable : decoded.Status);
        return SendPacket(socket, EncodeAnswer(answer));
    }
    const QImage image = ToWireFormat(decoded.Image);
    answer.PictureSize = decoded.PictureSize.expandedTo(image.size());
    answer.ImageSize = image.size();
    answer.BytesPerLine = image.bytesPerLine();
    answer.Format = image.format();
    const qint64 bytes = AnswerPixelBytes(answer);
    TSealedMemoryWriter memory(bytes);
    if (!memory.Valid()) {
        TPictureAnswer failed;
        failed.Status = quint8(TDecodeStatus::Unreadable);
        failed.Retiring = retiring;
        return SendPacket(socket, EncodeAnswer(failed));
    }
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(memory.Data() + qint64(y) * answer.BytesPerLine, image.constScanLine(y),
                    size_t(answer.BytesPerLine));
    const TUniqueFd sealed = memory.Seal();
    QByteArray header = EncodeAnswer(answer);
    switch (fault) {
    case THelperFault::ShortAnswer:
        header.chop(5);
        break;
    case THelperFault::OversizedAnswer:
        header += QByteArray(4096, 'x');
        break;
    case THelperFault::WrongSizes:
        // Claims more lines than the memory holds.
        answer.ImageSize.setHeight(answer.ImageSize.height() * 4);
        answer.PictureSize.setHeight(answer.PictureSize.height() * 4);
        header = EncodeAnswer(answer);
        break;
    default:
        break;
    }
    return SendPacket(socket, header, sealed.Get());
}

} // namespace

bool IsPictureDecoderCommandLine(int argc, char **argv)
{
    return argc == 2 && std::strcmp(argv[1], cPictureDecoderArgument) == 0;
}

int RunPictureDecoderHelper(int argc, char **argv)
{
    if (!DieWithParent())
        return 2;
    const int socket = cHelperSocketFd;
    const bool testFaults = std::getenv(cHelperTestFaultsVariable) != nullptr;
    // Few malloc arenas: each reserves 64 MB of the limited address space.
    mallopt(M_ARENA_MAX, 2);
    QCoreApplication app(argc, argv);
    LoadDecodersNow();
    StartWorkerThreadsNow();
    QString error;
    if (!EnterSandbox(socket, TSandboxLimits(), error)) {
        std::fprintf(stderr, "norvane %s: %s\n", cPictureDecoderArgument, qPrintable(error));
        return 3;
    }
    for (;;) {
        QByteArray bytes;
        TUniqueFd file;
        const int got = ReceivePacket(socket, cRequestBytes, bytes, file);
        if (got == 0)
            std::_Exit(0); // the program is done with us; nothing to tidy
        TPictureRequest request;
        if (got < 0 || !file || !DecodeRequest(bytes, request))
            std::_Exit(4);
        const THelperFault fault = testFaults ? request.Fault : THelperFault::None;
        if (fault == THelperFault::Crash)
            std::abort();
        if (fault == THelperFault::Hang) {
            for (;;)
                std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        const TDecodedPicture decoded = DecodePicture(file.Get(), request.Suffix, request.FitTo);
        file.Reset();
        const bool retiring = UsedCpuSeconds() > cRetireCpuSeconds;
        if (!Answer(socket, decoded, fault, retiring))
            std::_Exit(5);
        if (retiring)
            std::_Exit(0);
    }
}
