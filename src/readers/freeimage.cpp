#include "readers/freeimage.h"

#include "platform/nativepath.h"

#include <QBuffer>
#include <QImageReader>

#include <cmath>
#include <limits>

#include <tiffio.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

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
    // Some of FreeImage's format checks look at the bytes without checking how
    // many were read; what a short file did not fill must not be stack garbage.
    memset(bytes + done, 0, total - done);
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

bool ReadAt(int fd, off_t offset, unsigned char *buffer, size_t length)
{
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, buffer + done, length - done, offset + off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

quint32 Be16(const unsigned char *p)
{
    return quint32(p[0]) << 8 | p[1];
}
quint32 Be32(const unsigned char *p)
{
    return Be16(p) << 16 | Be16(p + 2);
}
quint32 Le32(const unsigned char *p)
{
    return quint32(p[3]) << 24 | quint32(p[2]) << 16 | quint32(p[1]) << 8 | p[0];
}

// Width and height from the headers of the formats FreeImage cannot load
// header-only. Unknown (0 x 0) when the header is not where it should be; the
// decoder then fails on its own.
struct TPictureHeader {
    qint64 Width = 0;
    qint64 Height = 0;
    qint64 BytesPerPixel = 4;
};

TPictureHeader HeaderWithoutPixels(int fd, FREE_IMAGE_FORMAT format)
{
    TPictureHeader header;
    unsigned char b[64] = {};
    switch (format) {
    case FIF_KOALA:
        header.Width = 320;
        header.Height = 200;
        break;
    case FIF_SGI:
        if (ReadAt(fd, 0, b, 12)) {
            header.Width = Be16(b + 6);
            header.Height = Be16(b + 8);
        }
        break;
    case FIF_DDS:
        if (ReadAt(fd, 0, b, 20)) {
            header.Height = Le32(b + 12);
            header.Width = Le32(b + 16);
        }
        break;
    case FIF_J2K:
        // SOC, then the SIZ segment: length, capabilities, width, height, offsets.
        if (ReadAt(fd, 0, b, 24) && Be16(b) == 0xFF4F && Be16(b + 2) == 0xFF51) {
            header.Width = qint64(Be32(b + 8)) - Be32(b + 16);
            header.Height = qint64(Be32(b + 12)) - Be32(b + 20);
            header.BytesPerPixel = 8;
        }
        break;
    case FIF_JP2:
        // The signature box and the file-type box, then the header box that
        // holds the image header box; its place varies, so search the start.
        if (ReadAt(fd, 0, b, sizeof b)) {
            for (size_t i = 0; i + 12 <= sizeof b; ++i) {
                if (b[i] == 'i' && b[i + 1] == 'h' && b[i + 2] == 'd' && b[i + 3] == 'r') {
                    header.Height = Be32(b + i + 4);
                    header.Width = Be32(b + i + 8);
                    header.BytesPerPixel = 8;
                    break;
                }
            }
        }
        break;
    case FIF_PICT:
        // A 512-byte preamble, the picture size word, then the frame rectangle.
        if (ReadAt(fd, 512, b, 10)) {
            header.Height = qint64(qint16(Be16(b + 6))) - qint16(Be16(b + 2));
            header.Width = qint64(qint16(Be16(b + 8))) - qint16(Be16(b + 4));
        }
        break;
    case FIF_IFF: {
        // FORM, its length and type, then chunks up to the bitmap header.
        off_t at = 12;
        for (int chunk = 0; chunk < 64 && ReadAt(fd, at, b, 12); ++chunk) {
            if (memcmp(b, "BMHD", 4) == 0) {
                header.Width = Be16(b + 8);
                header.Height = Be16(b + 10);
                break;
            }
            at += 8 + off_t(Be32(b + 4)) + (Be32(b + 4) & 1);
        }
        break;
    }
    default:
        break;
    }
    return header;
}

} // namespace

TJpegFrame ReadJpegFrame(int fd)
{
    TJpegFrame frame;
    unsigned char b[8];
    if (!ReadAt(fd, 0, b, 2) || b[0] != 0xFF || b[1] != 0xD8)
        return frame;
    frame.IsJpeg = true;
    off_t at = 2;
    bool progressive = false;
    bool sawFrame = false;
    // libjpeg skips stray bytes between segments, so we do as well.
    for (int step = 0; step < 20000; ++step) {
        if (!ReadAt(fd, at, b, 4))
            return frame;
        if (b[0] != 0xFF || b[1] == 0xFF || b[1] == 0x00) {
            ++at;
            continue;
        }
        const int marker = b[1];
        const off_t length = off_t(Be16(b + 2));
        const bool isFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (isFrame) {
            if (!ReadAt(fd, at + 4, b, 6))
                return frame;
            frame.Height = Be16(b + 1);
            frame.Width = Be16(b + 3);
            frame.Components = b[5];
            progressive = (marker & 3) == 2;
            sawFrame = true;
        } else if (marker == 0xDA) {
            if (!sawFrame || !ReadAt(fd, at + 4, b, 1))
                return frame;
            frame.Buffered = progressive || b[0] < frame.Components;
            frame.Valid = true;
            return frame;
        }
        at += 2 + length;
    }
    return frame;
}

bool JpegDecodable(const TJpegFrame &frame, qint64 maxBytes)
{
    if (!frame.IsJpeg)
        return true;
    if (!frame.Valid)
        return false; // no picture before the data ends, or a header we cannot follow
    return !frame.Buffered || frame.Width * frame.Height * frame.Components * 2 <= maxBytes;
}

TTiffHeader ReadTiffHeader(int fd)
{
    TTiffHeader t;
    unsigned char b[16];
    if (!ReadAt(fd, 0, b, 8))
        return t;
    const bool le = b[0] == 'I' && b[1] == 'I';
    if (!le && !(b[0] == 'M' && b[1] == 'M'))
        return t;
    const auto u16 = [le](const unsigned char *p) { return le ? quint32(p[0] | p[1] << 8) : Be16(p); };
    const auto u32 = [le](const unsigned char *p) { return le ? Le32(p) : Be32(p); };
    const auto u64 = [&](const unsigned char *p) {
        return le ? quint64(u32(p)) | quint64(u32(p + 4)) << 32 : quint64(u32(p)) << 32 | u32(p + 4);
    };
    const quint32 magic = u16(b + 2);
    bool big = false;
    quint64 ifd = 0;
    if (magic == 42) {
        ifd = u32(b + 4);
    } else if (magic == 43) {
        if (!ReadAt(fd, 0, b, 16))
            return t;
        big = true;
        ifd = u64(b + 8);
    } else {
        return t;
    }
    t.IsTiff = true;
    struct stat st;
    if (::fstat(fd, &st) != 0 || ifd >= quint64(st.st_size))
        return t;
    const qint64 fileSize = st.st_size;
    unsigned char n[8];
    if (!ReadAt(fd, off_t(ifd), n, big ? 8 : 2))
        return t;
    const quint64 entries = std::min<quint64>(big ? u64(n) : u16(n), 4096);
    const int entrySize = big ? 20 : 12;
    const int fieldSize = big ? 8 : 4;
    std::vector<unsigned char> dir(size_t(entries * entrySize));
    if (entries == 0 || !ReadAt(fd, off_t(ifd + (big ? 8 : 2)), dir.data(), dir.size()))
        return t;
    // The n-th value of an entry of SHORT, LONG or LONG8 values, and the
    // largest of its first values.
    const auto typeSize = [](quint32 type) { return type == 3 ? 2 : type == 4 ? 4 : type == 16 ? 8 : 0; };
    const auto valueOf = [&](const unsigned char *p, quint32 type) -> quint64 {
        return type == 3 ? u16(p) : type == 4 ? u32(p) : u64(p);
    };
    const auto largest = [&](const unsigned char *e, quint64 &count) -> qint64 {
        const quint32 type = u16(e + 2);
        const int size = typeSize(type);
        count = big ? u64(e + 4) : u32(e + 4);
        if (size == 0 || count == 0)
            return 0;
        if (count > quint64(fileSize) / size)
            return std::numeric_limits<qint64>::max(); // an array larger than the file
        const quint64 take = std::min<quint64>(count, 4096);
        std::vector<unsigned char> values(size_t(take * size));
        const unsigned char *field = e + 4 + fieldSize;
        if (count * size <= quint64(fieldSize)) {
            std::memcpy(values.data(), field, values.size());
        } else {
            const quint64 at = big ? u64(field) : u32(field);
            if (!ReadAt(fd, off_t(at), values.data(), values.size()))
                return std::numeric_limits<qint64>::max();
        }
        quint64 most = 0;
        for (quint64 i = 0; i < take; ++i)
            most = std::max(most, valueOf(values.data() + i * size, type));
        return qint64(std::min<quint64>(most, quint64(std::numeric_limits<qint64>::max())));
    };
    for (quint64 i = 0; i < entries; ++i) {
        const unsigned char *e = dir.data() + i * entrySize;
        quint64 count = 0;
        switch (u16(e)) {
        case 256:
            t.Width = largest(e, count);
            break;
        case 257:
            t.Height = largest(e, count);
            break;
        case 258:
            t.BitsPerSample = int(std::min<qint64>(largest(e, count), 1 << 16));
            break;
        case 277:
            t.SamplesPerPixel = int(std::min<qint64>(largest(e, count), 1 << 16));
            break;
        case 278:
            t.RowsPerStrip = largest(e, count);
            break;
        case 322:
            t.TileWidth = largest(e, count);
            break;
        case 323:
            t.TileHeight = largest(e, count);
            break;
        case 279:
        case 325:
            t.LargestByteCount = std::max(t.LargestByteCount, largest(e, count));
            t.Blocks = qint64(std::min<quint64>(count, quint64(std::numeric_limits<qint64>::max())));
            break;
        default:
            break;
        }
    }
    t.Valid = true;
    return t;
}

bool TiffDecodable(const TTiffHeader &tiff, qint64 maxBytes)
{
    if (!tiff.IsTiff)
        return true;
    if (!tiff.Valid)
        return false;
    // Sizes in floating point: the fields are 64 bits and their products
    // must not wrap.
    const double bitsPerPixel = double(tiff.BitsPerSample) * tiff.SamplesPerPixel;
    const double limit = double(maxBytes);
    const double w = double(tiff.Width);
    const double h = double(tiff.Height);
    if (w * h * std::max(4.0, std::ceil(bitsPerPixel / 8)) > limit)
        return false;
    const double rowBytes = std::ceil(w * bitsPerPixel / 8);
    if (tiff.TileWidth > 0 || tiff.TileHeight > 0) {
        if (double(tiff.TileWidth) * double(tiff.TileHeight) * bitsPerPixel / 8 > limit)
            return false;
    } else {
        const double rows = tiff.RowsPerStrip > 0 ? std::min(double(tiff.RowsPerStrip), h) : h;
        if (rows * rowBytes > limit)
            return false;
    }
    return double(tiff.LargestByteCount) <= limit;
}

namespace
{

struct TTiffClose {
    void operator()(TIFF *tif) const { TIFFClose(tif); }
};

} // namespace

bool ReadDeepGreyTiff(int fd, QImage &image)
{
    image = QImage();
    const TTiffHeader header = ReadTiffHeader(fd);
    if (!header.Valid || header.SamplesPerPixel != 1 || header.BitsPerSample < 9 || header.BitsPerSample > 15 ||
        header.TileWidth > 0 || !TiffDecodable(header, cMaxFreeImageBytes))
        return false;
    const int own = ::dup(fd);
    if (own < 0)
        return false;
    ::lseek(own, 0, SEEK_SET);
    // "m": no memory mapping, the file may be changed while it is read.
    std::unique_ptr<TIFF, TTiffClose> tif(TIFFFdOpen(own, "picture", "rm"));
    if (!tif) {
        ::close(own);
        return false;
    }
    uint32_t w = 0, h = 0, rowsPerStrip = 0;
    uint16_t bits = 0, samples = 1, photometric = PHOTOMETRIC_MINISBLACK;
    if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h) ||
        !TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits) ||
        !TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples) ||
        !TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ROWSPERSTRIP, &rowsPerStrip))
        return false;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric);
    if (samples != 1 || bits != header.BitsPerSample || w == 0 || h == 0 || w > 65535 || h > 65535 ||
        TIFFIsTiled(tif.get()) || (photometric != PHOTOMETRIC_MINISBLACK && photometric != PHOTOMETRIC_MINISWHITE))
        return false;
    QImage grey(int(w), int(h), QImage::Format_Grayscale16);
    if (grey.isNull())
        return false;
    grey.fill(0);
    const tmsize_t stripSize = TIFFStripSize(tif.get());
    if (stripSize <= 0)
        return false;
    std::vector<unsigned char> strip(static_cast<size_t>(stripSize));
    const qint64 rowBytes = (qint64(w) * bits + 7) / 8;
    rowsPerStrip = std::max<uint32_t>(1, std::min(rowsPerStrip, h));
    const quint32 maxValue = (1u << bits) - 1;
    bool any = false;
    for (uint32_t s = 0; s < TIFFNumberOfStrips(tif.get()); ++s) {
        const tmsize_t got = TIFFReadEncodedStrip(tif.get(), s, strip.data(), stripSize);
        if (got <= 0)
            continue; // a damaged strip stays black; the rest still shows
        any = true;
        const qint64 firstRow = qint64(s) * rowsPerStrip;
        for (qint64 r = 0; r < rowsPerStrip && firstRow + r < h && (r + 1) * rowBytes <= got; ++r) {
            const unsigned char *in = strip.data() + r * rowBytes;
            auto *out = reinterpret_cast<quint16 *>(grey.scanLine(int(firstRow + r)));
            quint64 bit = 0;
            for (uint32_t x = 0; x < w; ++x, bit += bits) {
                quint32 v = 0;
                for (int k = 0; k < bits; ++k) {
                    const quint64 at = bit + quint64(k);
                    v = v << 1 | ((in[at >> 3] >> (7 - (at & 7))) & 1u);
                }
                if (photometric == PHOTOMETRIC_MINISWHITE)
                    v = maxValue - v;
                out[x] = quint16(v * 65535u / maxValue);
            }
        }
    }
    if (!any)
        return false;
    image = std::move(grey);
    return true;
}

bool FreeImagePictureSizeAllowed(int fd, FREE_IMAGE_FORMAT format)
{
    if (format == FIF_JPEG) {
        // FreeImage's header-only JPEG load starts the decompressor, which
        // already allocates a progressive picture's whole buffer.
        const TJpegFrame frame = ReadJpegFrame(fd);
        return frame.Valid && frame.Width * frame.Height * 4 <= cMaxFreeImageBytes &&
               JpegDecodable(frame, cMaxFreeImageBytes);
    }
    FreeImageIO io = FdIO();
    qint64 w = 0;
    qint64 h = 0;
    qint64 bytes = 4;
    if (FreeImage_FIFSupportsNoPixels(format)) {
        int handle = fd;
        ::lseek(fd, 0, SEEK_SET);
        TFiBitmap header(FreeImage_LoadFromHandle(format, &io, &handle, FIF_LOAD_NOPIXELS));
        ::lseek(fd, 0, SEEK_SET);
        if (!header)
            return true; // the full load fails the same way
        w = FreeImage_GetWidth(header.get());
        h = FreeImage_GetHeight(header.get());
        bytes = BytesPerPixel(header.get());
    } else {
        const TPictureHeader header = HeaderWithoutPixels(fd, format);
        w = header.Width;
        h = header.Height;
        bytes = header.BytesPerPixel;
    }
    return w >= 0 && h >= 0 && w * h <= cMaxFreeImageBytes / bytes;
}

namespace
{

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
    case FIF_BMP:
        name = "bmp";
        break;
    case FIF_ICO:
        name = "ico";
        break;
    case FIF_JPEG:
        name = "jpeg";
        break;
    case FIF_PNG:
        name = "png";
        break;
    case FIF_GIF:
        name = "gif";
        break;
    case FIF_PBM:
    case FIF_PBMRAW:
        name = "pbm";
        break;
    case FIF_PGM:
    case FIF_PGMRAW:
        name = "pgm";
        break;
    case FIF_PPM:
    case FIF_PPMRAW:
        name = "ppm";
        break;
    case FIF_XBM:
        name = "xbm";
        break;
    case FIF_XPM:
        name = "xpm";
        break;
    case FIF_TARGA:
        name = "tga";
        break;
    case FIF_TIFF:
        name = "tiff";
        break;
    case FIF_WBMP:
        name = "wbmp";
        break;
    case FIF_MNG:
        name = "mng";
        break;
    case FIF_WEBP:
        name = "webp";
        break;
    default:
        return QByteArray();
    }
    return QImageReader::supportedImageFormats().contains(name) ? name : QByteArray();
}

bool LoadWithFreeImage(int fd, const QString &fileName, QImage &image)
{
    image = QImage();
    if (!TiffDecodable(ReadTiffHeader(fd), cMaxFreeImageBytes))
        return false;
    const FREE_IMAGE_FORMAT format = FreeImageFormatOf(fd, fileName);
    if (format == FIF_UNKNOWN || !FreeImage_FIFSupportsReading(format))
        return false;

    // FreeImage cannot measure these before decoding and Qt has already
    // turned the file down with a reader of its own.
    if (!FreeImage_FIFSupportsNoPixels(format) && !QtFormatOfFreeImageFormat(format).isEmpty())
        return false;

    FreeImageIO io = FdIO();
    // A picture too large to hold is a picture FreeImage cannot load.
    if (!FreeImagePictureSizeAllowed(fd, format))
        return false;
    int handle = fd;
    TFiBitmap bitmap(FreeImage_LoadFromHandle(format, &io, &handle, 0));
    if (!bitmap || !FreeImage_HasPixels(bitmap.get()))
        return false;
    bitmap = ToStandardBitmap(std::move(bitmap));
    if (!bitmap)
        return false;
    return TFreeWinBitmapToTBitmap(bitmap.get(), image) == 0;
}
