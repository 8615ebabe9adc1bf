// libFuzzer target for our own picture code over untrusted bytes: the
// format sniffing, the JPEG frame and scan walk, the TIFF directory check, the
// BMP header variants we rewrite for Qt (through the in-process load of a
// file that starts like a BMP), the true-colour icon reader, the deep grey and
// L*a*b* TIFF readers, and the messages a
// picture decoding helper sends back. Each input is a memory file, read
// through a descriptor as the preview reads a picture file.

#include "readers/freeimage.h"
#include "readers/imageload.h"
#include "readers/picturewire.h"

#include <QGuiApplication>

#include <cstdint>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

namespace
{

void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

int MemoryFile(const uint8_t *data, size_t size)
{
    const int fd = ::memfd_create("fuzz-picture", MFD_CLOEXEC);
    Check(fd >= 0);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        Check(n > 0);
        done += size_t(n);
    }
    return fd;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // Qt's readers need an application object; no display is involved.
    static QGuiApplication *app = [&] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QGuiApplication(*argc, *argv);
    }();
    (void)app;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const int fd = MemoryFile(data, size);
    const TPictureKind kind = SniffPicture(fd);

    const TJpegFrame frame = ReadJpegFrame(fd);
    Check(frame.IsJpeg == (kind == TPictureKind::Jpeg || (size >= 2 && data[0] == 0xFF && data[1] == 0xD8)));
    Check(frame.Scans >= 0 && frame.Scans <= cMaxJpegScans + 1);
    (void)JpegDecodable(frame, qint64(256) * 1024 * 1024);

    const TTiffHeader tiff = ReadTiffHeader(fd);
    Check(!tiff.Valid || tiff.IsTiff);
    Check(tiff.Width >= 0 && tiff.Height >= 0 && tiff.TileWidth >= 0 && tiff.LargestByteCount >= 0);
    (void)TiffDecodable(tiff, qint64(256) * 1024 * 1024);

    if (kind == TPictureKind::Tiff) {
        QImage grey;
        if (ReadDeepGreyTiff(fd, grey))
            Check(!grey.isNull() && grey.width() <= 65535 && grey.height() <= 65535);
        QImage lab;
        if (ReadLabTiff(fd, lab))
            Check(!lab.isNull() && lab.width() <= 65535 && lab.height() <= 65535);
        // Our banded reduction of pictures too large to hold whole.
        QImage reduced;
        if (ReadTiffInBands(fd, QSize(8, 6), qint64(4) * 1024 * 1024, reduced))
            Check(reduced.size() == QSize(8, 6));
    }
    if (kind == TPictureKind::Ico || kind == TPictureKind::Cur) {
        // Our reading of true-colour icons with their masks.
        const TIconPixels icon = ReadTrueColourIcon(fd);
        Check(icon.Argb.size() == size_t(icon.Width) * size_t(icon.Height));
        Check(icon.Width <= 256 && icon.Height <= 256);
        QImage image;
        QSize pictureSize;
        if (ReadPictureWithQt(fd, QStringLiteral("fuzz.ico"), QSize(200, 200), image, pictureSize))
            Check(!image.isNull() && !pictureSize.isEmpty());
    }
    if (kind == TPictureKind::Bmp) {
        // Our header rewriting and alpha widening, behind Qt's BMP reader.
        QImage image;
        QSize pictureSize;
        if (ReadPictureWithQt(fd, QStringLiteral("fuzz.bmp"), QSize(200, 200), image, pictureSize))
            Check(!image.isNull() && !pictureSize.isEmpty());
    }

    // The same bytes as a helper's answer and as a request.
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    TPictureAnswer answer;
    if (DecodeAnswer(bytes, answer) && answer.Status == quint8(TDecodeStatus::Decoded))
        Check(AnswerPixelBytes(answer) > 0 && AnswerPixelBytes(answer) <= cMaxAnswerPixelBytes);
    TPictureRequest request;
    if (DecodeRequest(bytes, request))
        Check(request.Suffix.size() <= cMaxSuffixLength);

    ::close(fd);
    return 0;
}
