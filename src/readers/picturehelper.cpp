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

// The picture at the size the preview draws it: the program holds no more.
QImage ToPreviewSize(QImage image, QSize fitTo)
{
    const QSize size = AnswerImageSize(image.size(), fitTo);
    if (size == image.size())
        return image;
    return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

bool Answer(int socket, const TDecodedPicture &decoded, QSize fitTo, bool retiring, bool confined,
            IPictureHelperHooks *hooks)
{
    TPictureAnswer answer;
    answer.Status = quint8(decoded.Status);
    answer.Retiring = retiring;
    answer.Confined = confined;
    QImage image;
    if (decoded.Status == TDecodeStatus::Decoded && !decoded.Image.isNull())
        image = ToWireFormat(ToPreviewSize(decoded.Image, fitTo));
    TSealedMemoryWriter memory(image.isNull() ? 0 : qint64(image.bytesPerLine()) * image.height(), cHelperMemoryFd);
    if (image.isNull() || !memory.Valid()) {
        TPictureAnswer failed;
        failed.Status = quint8(decoded.Status == TDecodeStatus::Decoded ? TDecodeStatus::Unreadable : decoded.Status);
        failed.Retiring = retiring;
        failed.Confined = confined;
        if (decoded.Status == TDecodeStatus::TooLarge)
            failed.PictureSize = decoded.PictureSize;
        QByteArray header = EncodeAnswer(failed);
        TUniqueFd none;
        if (hooks)
            hooks->BeforeAnswer(failed, header, none);
        return SendPacket(socket, header, none.Get());
    }
    answer.PictureSize = decoded.PictureSize.expandedTo(decoded.Image.size());
    answer.ImageSize = image.size();
    answer.BytesPerLine = image.bytesPerLine();
    answer.Format = image.format();
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(memory.Data() + qint64(y) * answer.BytesPerLine, image.constScanLine(y),
                    size_t(answer.BytesPerLine));
    // The decoded picture goes before the answer does: the helper holds no
    // more than it must while it waits for the next request.
    image = QImage();
    TUniqueFd sealed = memory.Seal();
    QByteArray header = EncodeAnswer(answer);
    if (hooks)
        hooks->BeforeAnswer(answer, header, sealed);
    return SendPacket(socket, header, sealed.Get());
}

} // namespace

bool IsPictureDecoderCommandLine(int argc, char **argv)
{
    return argc == 2 && std::strcmp(argv[1], cPictureDecoderArgument) == 0;
}

int RunPictureDecoderHelper(int argc, char **argv, IPictureHelperHooks *hooks)
{
    if (!DieWithParent())
        return 2;
    // Without namespaces (a system that forbids them) the filter alone holds
    // the decoder, and every answer says so.
    const bool namespaces = StartedInNamespaces();
    const int socket = cHelperSocketFd;
    // Few malloc arenas: each reserves 64 MB of the limited address space.
    mallopt(M_ARENA_MAX, 2);
    QCoreApplication app(argc, argv);
    LoadDecodersNow();
    StartWorkerThreadsNow();
    // The sandbox counts the threads there are before the paths go.
    const int threads = ThreadCount();
    const bool confined = namespaces && MoveToEmptyRoot();
    QString error;
    // The capability kept for the move goes, whatever came of the move.
    if (namespaces && !DropCapabilities()) {
        std::fprintf(stderr, "norvane %s: capabilities stay\n", cPictureDecoderArgument);
        return 3;
    }
    TSandboxLimits limits;
    limits.FileBytes = cMaxAnswerPixelBytes;
    limits.Threads = threads;
    if (!EnterSandbox(socket, limits, error)) {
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
        if (hooks)
            hooks->BeforeDecode(socket, file.Get());
        TDecodedPicture decoded = DecodePicture(file.Get(), request.Suffix, request.FitTo);
        file.Reset();
        const bool retiring = UsedCpuSeconds() > cRetireCpuSeconds;
        if (!Answer(socket, decoded, request.FitTo, retiring, confined, hooks))
            std::_Exit(5);
        if (retiring)
            std::_Exit(0);
    }
}
