#include "readers/freeimage.h"

#include "platform/fileio.h"

#include <QBuffer>

#include <cmath>
#include <limits>

#include <tiffio.h>

#include <cstring>
#include <stdexcept>
#include <vector>

namespace
{

// FreeImage's I/O on a descriptor, with a position of its own: the descriptor
// may be shared with another process, whose position we must not move.
struct TFdStream {
    int Fd = -1;
    qint64 Pos = 0;
};

TFdStream &StreamOf(fi_handle handle)
{
    return *static_cast<TFdStream *>(handle);
}

// As fread: what the file has, never more. FreeImage's loaders size some
// reads from the file's own fields, so the count asked for may be larger
// than the buffer; only bytes that exist may be written into it.
unsigned DLL_CALLCONV FdRead(void *buffer, unsigned size, unsigned count, fi_handle handle)
{
    if (size == 0 || count == 0)
        return 0;
    TFdStream &stream = StreamOf(handle);
    const qint64 n = ReadFullyAt(stream.Fd, stream.Pos, buffer, qint64(size) * count);
    if (n <= 0)
        return 0;
    stream.Pos += n;
    return unsigned(n / size);
}

unsigned DLL_CALLCONV FdWrite(void *, unsigned, unsigned, fi_handle)
{
    return 0;
}

int DLL_CALLCONV FdSeek(fi_handle handle, long offset, int origin)
{
    TFdStream &stream = StreamOf(handle);
    qint64 base = 0;
    if (origin == SEEK_CUR)
        base = stream.Pos;
    else if (origin == SEEK_END)
        base = FdSize(stream.Fd);
    else if (origin != SEEK_SET)
        return -1;
    if (base < 0 || (offset < 0 && -qint64(offset) > base) ||
        (offset > 0 && qint64(offset) > std::numeric_limits<qint64>::max() - base))
        return -1;
    stream.Pos = base + offset;
    return 0;
}

long DLL_CALLCONV FdTell(fi_handle handle)
{
    return long(StreamOf(handle).Pos);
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

bool ReadAt(int fd, qint64 offset, unsigned char *buffer, qint64 length)
{
    return ReadFullyAt(fd, offset, buffer, length) == length;
}

quint32 Be16(const unsigned char *p)
{
    return quint32(p[0]) << 8 | p[1];
}
quint32 Be32(const unsigned char *p)
{
    return Be16(p) << 16 | Be16(p + 2);
}
quint32 Le16(const unsigned char *p)
{
    return quint32(p[1]) << 8 | p[0];
}
quint32 Le32(const unsigned char *p)
{
    return quint32(p[3]) << 24 | quint32(p[2]) << 16 | quint32(p[1]) << 8 | p[0];
}

// Whether w x h pictures of bytesPerPixel fit in maxBytes, without a product
// that could wrap.
bool PixelsWithin(qint64 w, qint64 h, qint64 bytesPerPixel, qint64 maxBytes)
{
    if (w < 0 || h < 0 || bytesPerPixel <= 0)
        return false;
    if (w == 0 || h == 0)
        return true;
    return w <= maxBytes / bytesPerPixel / h;
}

} // namespace

namespace
{

// Counts the scans from the one that starts at `at` (its SOS marker) to the
// end of the picture, stopping once there are more than `most`. A scan's
// entropy-coded data ends at the first marker other than a stuffed byte or a
// restart marker.
int CountScans(int fd, qint64 at, int most)
{
    unsigned char buffer[65536];
    qint64 bufferAt = 0;
    qint64 bufferLength = 0;
    const auto byteAt = [&](qint64 pos) -> int {
        if (pos < bufferAt || pos >= bufferAt + bufferLength) {
            bufferAt = pos;
            bufferLength = std::max<qint64>(0, ReadFullyAt(fd, pos, buffer, sizeof buffer));
            if (bufferLength == 0)
                return -1;
        }
        return buffer[pos - bufferAt];
    };
    int scans = 0;
    while (scans <= most) {
        // at: a marker's FF.
        const int marker = byteAt(at + 1);
        if (marker < 0 || marker == 0xD9)
            break;
        const int hi = byteAt(at + 2);
        const int lo = byteAt(at + 3);
        if (hi < 0 || lo < 0)
            break;
        qint64 pos = at + 2 + (hi << 8 | lo);
        if (marker == 0xDA) {
            ++scans;
            // Skip the entropy-coded data up to the next real marker.
            for (;;) {
                const int c = byteAt(pos);
                if (c < 0)
                    return scans;
                if (c != 0xFF) {
                    ++pos;
                    continue;
                }
                const int next = byteAt(pos + 1);
                if (next < 0)
                    return scans;
                if (next == 0x00 || next == 0xFF || (next >= 0xD0 && next <= 0xD7)) {
                    pos += next == 0xFF ? 1 : 2;
                    continue;
                }
                break;
            }
        } else {
            // Stray bytes between segments, as libjpeg skips them.
            for (int c = byteAt(pos); c >= 0 && c != 0xFF; c = byteAt(++pos)) {
            }
            while (byteAt(pos) == 0xFF && byteAt(pos + 1) == 0xFF)
                ++pos;
        }
        if (byteAt(pos) != 0xFF)
            break;
        at = pos;
    }
    return scans;
}

} // namespace

TJpegFrame ReadJpegFrame(int fd)
{
    TJpegFrame frame;
    unsigned char b[8];
    if (!ReadAt(fd, 0, b, 2) || b[0] != 0xFF || b[1] != 0xD8)
        return frame;
    frame.IsJpeg = true;
    qint64 at = 2;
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
        const qint64 length = Be16(b + 2);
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
            // Each scan of such a picture passes over all its coefficients.
            frame.Scans = frame.Buffered ? CountScans(fd, at, cMaxJpegScans) : 1;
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
    if (!frame.Buffered)
        return true;
    const qint64 samples = frame.Width * frame.Height * frame.Components;
    return samples * 2 <= maxBytes && frame.Scans <= cMaxJpegScans &&
           samples * frame.Scans <= cMaxJpegScanSamples;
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
    const qint64 fileSize = FdSize(fd);
    if (fileSize < 0 || ifd >= quint64(fileSize))
        return t;
    unsigned char n[8];
    if (!ReadAt(fd, qint64(ifd), n, big ? 8 : 2))
        return t;
    // Real directories hold a few dozen entries; a decoder reads them all, so
    // a size we did not see would go unchecked.
    const quint64 entries = big ? u64(n) : u16(n);
    if (entries == 0 || entries > 4096)
        return t;
    const int entrySize = big ? 20 : 12;
    const int fieldSize = big ? 8 : 4;
    std::vector<unsigned char> dir(size_t(entries * entrySize));
    if (!ReadAt(fd, qint64(ifd + (big ? 8 : 2)), dir.data(), qint64(dir.size())))
        return t;
    constexpr qint64 cUnbounded = std::numeric_limits<qint64>::max();
    // The largest of an entry's first values, of any integer type libtiff
    // takes for a size (BYTE, SHORT, LONG, LONG8 and their signed kinds). A
    // negative value or a type libtiff would not read as a size counts as
    // unbounded: the file is then refused rather than measured wrong.
    const auto typeSize = [](quint32 type) {
        switch (type) {
        case 1: // BYTE
        case 6: // SBYTE
            return 1;
        case 3: // SHORT
        case 8: // SSHORT
            return 2;
        case 4: // LONG
        case 9: // SLONG
        case 13: // IFD
            return 4;
        case 16: // LONG8
        case 17: // SLONG8
        case 18: // IFD8
            return 8;
        default:
            return 0;
        }
    };
    const auto valueOf = [&](const unsigned char *p, quint32 type) -> qint64 {
        switch (type) {
        case 1:
            return p[0];
        case 6:
            return qint8(p[0]);
        case 3:
            return u16(p);
        case 8:
            return qint16(u16(p));
        case 4:
        case 13:
            return u32(p);
        case 9:
            return qint32(u32(p));
        default: {
            const quint64 v = u64(p);
            if (type == 17)
                return qint64(v);
            return v > quint64(cUnbounded) ? cUnbounded : qint64(v);
        }
        }
    };
    const auto largest = [&](const unsigned char *e, quint64 &count) -> qint64 {
        const quint32 type = u16(e + 2);
        const int size = typeSize(type);
        count = big ? u64(e + 4) : u32(e + 4);
        if (count == 0)
            return 0;
        if (size == 0)
            return cUnbounded;
        if (count > quint64(fileSize) / size)
            return cUnbounded; // an array larger than the file
        const quint64 take = std::min<quint64>(count, 4096);
        std::vector<unsigned char> values(size_t(take * size));
        const unsigned char *field = e + 4 + fieldSize;
        if (count * size <= quint64(fieldSize)) {
            std::memcpy(values.data(), field, values.size());
        } else {
            const quint64 at = big ? u64(field) : u32(field);
            if (at > quint64(fileSize) || !ReadAt(fd, qint64(at), values.data(), qint64(values.size())))
                return cUnbounded;
        }
        qint64 most = 0;
        for (quint64 i = 0; i < take; ++i) {
            const qint64 v = valueOf(values.data() + i * size, type);
            if (v < 0)
                return cUnbounded;
            most = std::max(most, v);
        }
        return most;
    };
    for (quint64 i = 0; i < entries; ++i) {
        const unsigned char *e = dir.data() + i * entrySize;
        quint64 count = 0;
        switch (u16(e)) {
        // A tag given twice is measured by its larger value.
        case 256:
            t.Width = std::max(t.Width, largest(e, count));
            break;
        case 257:
            t.Height = std::max(t.Height, largest(e, count));
            break;
        case 258:
            t.BitsPerSample = std::max(t.BitsPerSample, int(std::min<qint64>(largest(e, count), 1 << 16)));
            break;
        case 277:
            t.SamplesPerPixel = std::max(t.SamplesPerPixel, int(std::min<qint64>(largest(e, count), 1 << 16)));
            break;
        case 278:
            t.RowsPerStrip = std::max(t.RowsPerStrip, largest(e, count));
            break;
        case 322:
            t.TileWidth = std::max(t.TileWidth, largest(e, count));
            break;
        case 323:
            t.TileHeight = std::max(t.TileHeight, largest(e, count));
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

// libtiff reading through our stream over the descriptor: no second
// descriptor, no shared position, no memory mapping of a file that may change.
tmsize_t TiffRead(thandle_t handle, void *buffer, tmsize_t size)
{
    const unsigned n = FdRead(buffer, 1, unsigned(std::min<tmsize_t>(size, 1 << 30)), handle);
    return tmsize_t(n);
}

tmsize_t TiffWrite(thandle_t, void *, tmsize_t)
{
    return -1;
}

toff_t TiffSeek(thandle_t handle, toff_t offset, int whence)
{
    if (offset > toff_t(std::numeric_limits<long>::max()) && whence == SEEK_SET)
        return toff_t(-1);
    if (FdSeek(handle, long(offset), whence) != 0)
        return toff_t(-1);
    return toff_t(StreamOf(handle).Pos);
}

int TiffCloseProc(thandle_t)
{
    return 0;
}

toff_t TiffSize(thandle_t handle)
{
    return toff_t(std::max<qint64>(0, FdSize(StreamOf(handle).Fd)));
}

} // namespace

bool ReadDeepGreyTiff(int fd, QImage &image)
{
    image = QImage();
    const TTiffHeader header = ReadTiffHeader(fd);
    if (!header.Valid || header.SamplesPerPixel != 1 || header.BitsPerSample < 9 || header.BitsPerSample > 15 ||
        header.TileWidth > 0 || !TiffDecodable(header, cMaxFreeImageBytes))
        return false;
    TFdStream stream{fd, 0};
    // "m": no memory mapping, the file may be changed while it is read.
    std::unique_ptr<TIFF, TTiffClose> tif(TIFFClientOpen("picture", "rm", &stream, TiffRead, TiffWrite, TiffSeek,
                                                          TiffCloseProc, TiffSize, nullptr, nullptr));
    if (!tif)
        return false;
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

namespace
{

// An icon's directory and every image it points to lie within the file.
// FreeImage sizes its reads from these fields.
bool IconDirectoryFits(int fd)
{
    const qint64 size = FdSize(fd);
    unsigned char head[6];
    if (size < 6 || !ReadAt(fd, 0, head, 6))
        return false;
    const qint64 count = Le16(head + 4);
    if (count == 0 || 6 + 16 * count > size)
        return false;
    std::vector<unsigned char> dir(size_t(16 * count));
    if (!ReadAt(fd, 6, dir.data(), qint64(dir.size())))
        return false;
    for (qint64 i = 0; i < count; ++i) {
        const unsigned char *e = dir.data() + 16 * i;
        const qint64 bytes = Le32(e + 8);
        const qint64 offset = Le32(e + 12);
        if (bytes < 40 || offset < 6 + 16 * count || offset + bytes > size)
            return false;
    }
    return true;
}

} // namespace

bool FreeImagePictureSizeAllowed(int fd, FREE_IMAGE_FORMAT format)
{
    if (format == FIF_JPEG) {
        // FreeImage's header-only JPEG load starts the decompressor, which
        // already allocates a progressive picture's whole buffer.
        const TJpegFrame frame = ReadJpegFrame(fd);
        return frame.Valid && PixelsWithin(frame.Width, frame.Height, 4, cMaxFreeImageBytes) &&
               JpegDecodable(frame, cMaxFreeImageBytes);
    }
    if (format == FIF_TIFF && !TiffDecodable(ReadTiffHeader(fd), cMaxFreeImageBytes))
        return false;
    if (format == FIF_ICO && !IconDirectoryFits(fd))
        return false;
    if (!FreeImage_FIFSupportsNoPixels(format))
        return false;
    FreeImageIO io = FdIO();
    TFdStream stream{fd, 0};
    TFiBitmap header(FreeImage_LoadFromHandle(format, &io, &stream, FIF_LOAD_NOPIXELS));
    if (!header)
        return true; // the full load fails the same way
    return PixelsWithin(FreeImage_GetWidth(header.get()), FreeImage_GetHeight(header.get()),
                        BytesPerPixel(header.get()), cMaxFreeImageBytes);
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

TPictureKind SniffPicture(int fd)
{
    unsigned char b[12] = {};
    const qint64 n = ReadFullyAt(fd, 0, b, sizeof b);
    if (n >= 2 && b[0] == 'B' && b[1] == 'M')
        return TPictureKind::Bmp;
    if (n >= 6 && b[0] == 0 && b[1] == 0 && (b[2] == 1 || b[2] == 2) && b[3] == 0 && (b[4] | b[5]) != 0)
        return b[2] == 1 ? TPictureKind::Ico : TPictureKind::Cur;
    if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF)
        return TPictureKind::Jpeg;
    if (n >= 8 && std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0)
        return TPictureKind::Png;
    if (n >= 4 && (std::memcmp(b, "II*\0", 4) == 0 || std::memcmp(b, "MM\0*", 4) == 0 ||
                   std::memcmp(b, "II+\0", 4) == 0 || std::memcmp(b, "MM\0+", 4) == 0))
        return TPictureKind::Tiff;
    if (n >= 6 && (std::memcmp(b, "GIF87a", 6) == 0 || std::memcmp(b, "GIF89a", 6) == 0))
        return TPictureKind::Gif;
    if (n >= 12 && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "WEBP", 4) == 0)
        return TPictureKind::Webp;
    return TPictureKind::Unknown;
}

QByteArray QtFormatOfKind(TPictureKind kind)
{
    switch (kind) {
    case TPictureKind::Bmp:
        return "bmp";
    case TPictureKind::Ico:
        return "ico";
    case TPictureKind::Cur:
        return "cur";
    case TPictureKind::Jpeg:
        return "jpeg";
    case TPictureKind::Png:
        return "png";
    case TPictureKind::Tiff:
        return "tiff";
    case TPictureKind::Gif:
        return "gif";
    case TPictureKind::Webp:
        return "webp";
    case TPictureKind::Unknown:
        break;
    }
    return QByteArray();
}

FREE_IMAGE_FORMAT FreeImageFormatOf(int fd)
{
    // Only the formats a picture name of the preview can hold, and only by
    // content: FreeImage's own guess would reach readers of formats nobody
    // names .bmp or .png, some of which read past their buffers.
    switch (SniffPicture(fd)) {
    case TPictureKind::Bmp:
        return FIF_BMP;
    case TPictureKind::Ico:
        return FIF_ICO;
    case TPictureKind::Jpeg:
        return FIF_JPEG;
    case TPictureKind::Png:
        return FIF_PNG;
    case TPictureKind::Tiff:
        return FIF_TIFF;
    default:
        return FIF_UNKNOWN;
    }
}

bool LoadWithFreeImage(int fd, QImage &image)
{
    image = QImage();
    const FREE_IMAGE_FORMAT format = FreeImageFormatOf(fd);
    if (format == FIF_UNKNOWN || !FreeImage_FIFSupportsReading(format))
        return false;
    // A picture too large to hold is a picture FreeImage cannot load.
    if (!FreeImagePictureSizeAllowed(fd, format))
        return false;
    FreeImageIO io = FdIO();
    TFdStream stream{fd, 0};
    TFiBitmap bitmap(FreeImage_LoadFromHandle(format, &io, &stream, 0));
    if (!bitmap || !FreeImage_HasPixels(bitmap.get()))
        return false;
    bitmap = ToStandardBitmap(std::move(bitmap));
    if (!bitmap)
        return false;
    return TFreeWinBitmapToTBitmap(bitmap.get(), image) == 0;
}
