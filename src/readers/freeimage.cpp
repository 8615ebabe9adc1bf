#include "readers/freeimage.h"

#include "platform/nativepath.h"

#include <QBuffer>
#include <QImageReader>

#include <cerrno>
#include <stdexcept>
#include <unistd.h>

namespace {

// FreeImage's I/O on a POSIX descriptor; the handle is a pointer to the fd.
int HandleFd(fi_handle handle)
{
    return *static_cast<int *>(handle);
}

unsigned DLL_CALLCONV FdRead(void *buffer, unsigned size, unsigned count, fi_handle handle)
{
    if (size == 0 || count == 0)
        return 0;
    const size_t total = size_t(size) * count;
    size_t done = 0;
    auto *bytes = static_cast<char *>(buffer);
    while (done < total) {
        const ssize_t n = ::read(HandleFd(handle), bytes + done, total - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += size_t(n);
    }
    // A short read of the last item leaves the stream where the data ended,
    // like fread.
    return unsigned(done / size);
}

unsigned DLL_CALLCONV FdWrite(void *, unsigned, unsigned, fi_handle)
{
    return 0;
}

int DLL_CALLCONV FdSeek(fi_handle handle, long offset, int origin)
{
    return ::lseek(HandleFd(handle), off_t(offset), origin) < 0 ? -1 : 0;
}

long DLL_CALLCONV FdTell(fi_handle handle)
{
    return long(::lseek(HandleFd(handle), 0, SEEK_CUR));
}

FreeImageIO FdIO()
{
    FreeImageIO io;
    io.read_proc = FdRead;
    io.write_proc = FdWrite;
    io.seek_proc = FdSeek;
    io.tell_proc = FdTell;
    return io;
}

qint64 BytesPerPixel(FIBITMAP *bitmap)
{
    return qMax<qint64>(4, (qint64(FreeImage_GetBPP(bitmap)) + 7) / 8);
}

// FreeImage formats whose header tells the size before any pixel is
// allocated are checked that way; the other ones are refused rather than
// trusted with a size we cannot see.
void CheckPictureSize(int fd, FREE_IMAGE_FORMAT format, FreeImageIO &io)
{
    if (!FreeImage_FIFSupportsNoPixels(format))
        throw std::runtime_error("picture size cannot be checked before decoding");
    int handle = fd;
    TFiBitmap header(FreeImage_LoadFromHandle(format, &io, &handle, FIF_LOAD_NOPIXELS));
    ::lseek(fd, 0, SEEK_SET);
    if (!header)
        return; // the full load will fail the same way
    const qint64 w = FreeImage_GetWidth(header.get());
    const qint64 h = FreeImage_GetHeight(header.get());
    if (w * h * BytesPerPixel(header.get()) > cMaxFreeImageBytes)
        throw std::runtime_error("picture too large");
}

// Brings pictures of more than 8 bits per channel down to an ordinary bitmap,
// which the BMP encoder needs.
TFiBitmap ToStandardBitmap(TFiBitmap bitmap)
{
    switch (FreeImage_GetImageType(bitmap.get())) {
    case FIT_BITMAP:
        return bitmap;
    case FIT_RGB16:
    case FIT_RGBA16:
        return TFiBitmap(FreeImage_ConvertTo32Bits(bitmap.get()));
    case FIT_RGBF:
    case FIT_RGBAF:
        return TFiBitmap(FreeImage_ToneMapping(bitmap.get(), FITMO_DRAGO03));
    default:
        return TFiBitmap(FreeImage_ConvertToStandardType(bitmap.get(), TRUE));
    }
}

} // namespace

qint32 TFreeWinBitmapToTBitmap(FIBITMAP *Source, QImage &Bitmap)
{
    if (!Source)
        return -1;
    TFiBitmap clone(FreeImage_Clone(Source));
    TFiMemory memory(FreeImage_OpenMemory(nullptr, 0));
    if (!clone || !memory || !FreeImage_SaveToMemory(FIF_BMP, clone.get(), memory.get(), 0))
        return -1;
    BYTE *data = nullptr;
    DWORD size = 0;
    if (!FreeImage_AcquireMemory(memory.get(), &data, &size) || !data || size == 0)
        return -1;
    QImage loaded;
    if (!loaded.loadFromData(data, int(qMin<DWORD>(size, DWORD(INT_MAX))), "BMP"))
        throw std::runtime_error("the decoded picture cannot be read back");
    Bitmap = std::move(loaded);
    return 0;
}

FREE_IMAGE_FORMAT FreeImageFormatOf(int fd, const QString &fileName)
{
    FreeImageIO io = FdIO();
    int handle = fd;
    ::lseek(fd, 0, SEEK_SET);
    FREE_IMAGE_FORMAT format = FreeImage_GetFileTypeFromHandle(&io, &handle, 0);
    ::lseek(fd, 0, SEEK_SET);
    if (format == FIF_UNKNOWN)
        format = FreeImage_GetFIFFromFilename(EncodeNativeName(fileName).constData());
    return format;
}

QByteArray QtFormatOfFreeImageFormat(FREE_IMAGE_FORMAT format)
{
    QByteArray name;
    switch (format) {
    case FIF_BMP: name = "bmp"; break;
    case FIF_ICO: name = "ico"; break;
    case FIF_JPEG: name = "jpeg"; break;
    case FIF_PNG: name = "png"; break;
    case FIF_GIF: name = "gif"; break;
    case FIF_PBM:
    case FIF_PBMRAW: name = "pbm"; break;
    case FIF_PGM:
    case FIF_PGMRAW: name = "pgm"; break;
    case FIF_PPM:
    case FIF_PPMRAW: name = "ppm"; break;
    case FIF_XBM: name = "xbm"; break;
    case FIF_XPM: name = "xpm"; break;
    case FIF_TARGA: name = "tga"; break;
    case FIF_TIFF: name = "tiff"; break;
    case FIF_WBMP: name = "wbmp"; break;
    case FIF_MNG: name = "mng"; break;
    case FIF_WEBP: name = "webp"; break;
    default: return QByteArray();
    }
    return QImageReader::supportedImageFormats().contains(name) ? name : QByteArray();
}

bool LoadWithFreeImage(int fd, const QString &fileName, QImage &image)
{
    image = QImage();
    const FREE_IMAGE_FORMAT format = FreeImageFormatOf(fd, fileName);
    if (format == FIF_UNKNOWN || !FreeImage_FIFSupportsReading(format))
        return false;

    FreeImageIO io = FdIO();
    CheckPictureSize(fd, format, io);
    int handle = fd;
    TFiBitmap bitmap(FreeImage_LoadFromHandle(format, &io, &handle, 0));
    if (!bitmap || !FreeImage_HasPixels(bitmap.get()))
        return false;
    bitmap = ToStandardBitmap(std::move(bitmap));
    if (!bitmap)
        return false;
    return TFreeWinBitmapToTBitmap(bitmap.get(), image) == 0;
}
