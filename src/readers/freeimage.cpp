/*
 * Decodes pictures from an open descriptor into a QImage through FreeImage and libtiff, after
 * checking from the headers how much memory they would take. Both libraries read through the same
 * callbacks, which keep their position in a local TFdStream; it has to outlive the handle that
 * reads from it. The general path sniffs the format, checks the size, loads, brings the bitmap
 * down to a standard type and passes it to Qt as a BMP in memory. Three TIFF readers use libtiff
 * directly: for grey of 9 to 15 bits, for L*a*b*, and for pictures reduced band by band; when they
 * return false the image is null.
 */
#include "readers/freeimage.h"

#include "platform/fileio.h"

#include <QBuffer>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <tiffio.h>

#include <cstring>
#include <stdexcept>
#include <vector>

using namespace picturebytes;

namespace
{

// FreeImage's I/O on a descriptor, with a position of its own: the descriptor
// may be shared with another process, whose position we must not move.
struct TFdStream {
    // Borrowed from the caller; nothing here closes it.
    int Fd = -1;
    // The offset of the next read, moved only by FdRead and FdSeek. Each load starts with a new
    // stream at 0, so an earlier header check does not disturb it.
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
    // The position moves by the bytes read, the result counts whole items: with 18 bytes left, a
    // request for ten items of 4 bytes returns 4 and moves on by 18.
    stream.Pos += n;
    return unsigned(n / size);
}

unsigned DLL_CALLCONV FdWrite(void *, unsigned, unsigned, fi_handle)
{
    // Nothing written, which the library takes as a failure; the streams here are for reading.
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
    // Refuses a negative base, a target before the start and one that would overflow, and leaves
    // the position as it was. From base 100 an offset of -100 leads to 0 and -101 fails. A target
    // past the end is accepted; the next read then finds no bytes.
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
    // Pixels of low depth are counted as if expanded to 32 bits: 1 bit per pixel counts as 4
    // bytes, 48 bits as 6 and 96 bits as 12.
    return qMax<qint64>(4, (qint64(FreeImage_GetBPP(bitmap)) + 7) / 8);
}

} // namespace

namespace
{

struct TTiffClose {
    // TIFFClose frees libtiff's own state and calls TiffCloseProc, which leaves the descriptor
    // open.
    void operator()(TIFF *tif) const { TIFFClose(tif); }
};

// libtiff reading through our stream over the descriptor: no second
// descriptor, no shared position, no memory mapping of a file that may change.
tmsize_t TiffRead(thandle_t handle, void *buffer, tmsize_t size)
{
    // The item size is 1, so the count that comes back is in bytes. The cap of 1 GiB keeps the
    // request within unsigned; a larger one is answered short.
    const unsigned n = FdRead(buffer, 1, unsigned(std::min<tmsize_t>(size, 1 << 30)), handle);
    return tmsize_t(n);
}

tmsize_t TiffWrite(thandle_t, void *, tmsize_t)
{
    return -1;
}

toff_t TiffSeek(thandle_t handle, toff_t offset, int whence)
{
    // toff_t is unsigned, so an absolute offset beyond long would turn negative in the cast below.
    // Relative offsets must pass: a step of -8 arrives as a huge unsigned value and becomes -8
    // again as a long.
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
    // A negative size would become a huge one as an unsigned toff_t, hence the floor at 0.
    return toff_t(std::max<qint64>(0, FdSize(StreamOf(handle).Fd)));
}

// "m": no memory mapping, the file may be changed while it is read.
std::unique_ptr<TIFF, TTiffClose> OpenTiff(TFdStream &stream)
{
    // The handle keeps the address of stream, so callers declare the stream first; locals are
    // destroyed in reverse order, and the TIFF is closed while its stream still exists.
    return std::unique_ptr<TIFF, TTiffClose>(TIFFClientOpen("picture", "rm", &stream, TiffRead, TiffWrite, TiffSeek,
                                                            TiffCloseProc, TiffSize, nullptr, nullptr));
}

} // namespace

// Unpacks single-channel strips of 9 to 15 bits per sample into 16-bit grey. The header is checked
// before libtiff opens the file; other depths, tiled files and other channel counts return false,
// so that the caller can try another reader.
bool ReadDeepGreyTiff(int fd, QImage &image)
{
    image = QImage();
    const TTiffHeader header = ReadTiffHeader(fd);
    if (!header.Valid || header.SamplesPerPixel != 1 || header.BitsPerSample < 9 || header.BitsPerSample > 15 ||
        header.TileWidth > 0 || !TiffDecodable(header, cMaxFreeImageBytes))
        return false;
    TFdStream stream{fd, 0};
    const std::unique_ptr<TIFF, TTiffClose> tif = OpenTiff(stream);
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
    // The checks are repeated on libtiff's own values, since these set the buffer size and the
    // loops below. The depth must agree with the header that passed the memory check.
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
    // A file without the tag gets libtiff's default, the largest 32-bit number, which means one
    // strip for the whole picture; the bound by h turns it into a usable row count. The lower
    // bound keeps it at 1 or more.
    rowsPerStrip = std::max<uint32_t>(1, std::min(rowsPerStrip, h));
    const quint32 maxValue = (1u << bits) - 1;
    bool any = false;
    for (uint32_t s = 0; s < TIFFNumberOfStrips(tif.get()); ++s) {
        const tmsize_t got = TIFFReadEncodedStrip(tif.get(), s, strip.data(), stripSize);
        if (got <= 0)
            continue; // a damaged strip stays black; the rest still shows
        any = true;
        const qint64 firstRow = qint64(s) * rowsPerStrip;
        // Three limits end a strip: its nominal rows, the picture's last row, and the last row
        // that was decoded completely. With 250 rows in strips of 100, strip 2 starts at row 200
        // and stops after 50 rows.
        for (qint64 r = 0; r < rowsPerStrip && firstRow + r < h && (r + 1) * rowBytes <= got; ++r) {
            const unsigned char *in = strip.data() + r * rowBytes;
            auto *out = reinterpret_cast<quint16 *>(grey.scanLine(int(firstRow + r)));
            quint64 bit = 0;
            for (uint32_t x = 0; x < w; ++x, bit += bits) {
                quint32 v = 0;
                // Samples are packed without gaps, highest bit first. At 12 bits the second sample
                // starts at bit 12, which is byte 1 shifted right by 3, and goes on through byte
                // 2. Each row starts anew at a byte boundary.
                for (int k = 0; k < bits; ++k) {
                    const quint64 at = bit + quint64(k);
                    v = v << 1 | ((in[at >> 3] >> (7 - (at & 7))) & 1u);
                }
                if (photometric == PHOTOMETRIC_MINISWHITE)
                    v = maxValue - v;
                // Stretches the full range of the depth to 16 bits: at 12 bits, 4095 becomes 65535
                // and 2048 becomes 32775. The largest product, 32767 * 65535 at 15 bits, still
                // fits 32 bits; a greater depth would overflow here.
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

// L*a*b* relative to the picture's white to 8-bit sRGB, the white taken as
// D65, sRGB's own: Y is L* alone, X and Z are scaled by D65's.
class TLabToSrgb
{
public:
    TLabToSrgb()
    {
        // The sRGB transfer curve is tabulated once over linear light from 0 to 1, so that no
        // pixel needs pow; entry 0 is 0 and entry 4095 is 255.
        for (int i = 0; i < cSteps; ++i) {
            const double c = double(i) / (cSteps - 1);
            const double v = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
            FGamma[size_t(i)] = quint8(std::lround(std::clamp(v, 0.0, 1.0) * 255));
        }
    }
    QRgb operator()(double l, double a, double b) const
    {
        // Undoes the L*a*b* formulas, then applies the matrix from XYZ to linear sRGB. For L* 100
        // with a* and b* 0, fy is 1, X, Y and Z are the white's own values, and all three channels
        // come to about 1, hence 255.
        const double fy = (l + 16) / 116;
        const double x = 0.95047 * Inverse(fy + a / 500);
        const double y = Inverse(fy);
        const double z = 1.08883 * Inverse(fy - b / 200);
        return qRgb(Encode(3.2404542 * x - 1.5371385 * y - 0.4985314 * z),
                    Encode(-0.9692660 * x + 1.8760108 * y + 0.0415560 * z),
                    Encode(0.0556434 * x - 0.2040259 * y + 1.0572252 * z));
    }

private:
    static constexpr int cSteps = 4096;
    static double Inverse(double t)
    {
        constexpr double cDelta = 6.0 / 29;
        // The cube holds above 6/29, which is L* 8 for a neutral colour; below it the curve is a
        // straight line that meets the cube at that point.
        return t > cDelta ? t * t * t : 3 * cDelta * cDelta * (t - 4.0 / 29);
    }
    int Encode(double linear) const
    {
        // Rounded to the nearest step of the table; below the eye's notice.
        const double at = std::clamp(linear, 0.0, 1.0) * (cSteps - 1);
        return FGamma[size_t(std::lround(at))];
    }
    std::array<quint8, cSteps> FGamma{};
};

} // namespace

// Reads interleaved L*a*b* scanlines of 8 or 16 bits per sample and converts them pixel by pixel.
// Samples after the first three are skipped, not used as alpha.
bool ReadLabTiff(int fd, QImage &image)
{
    image = QImage();
    const TTiffHeader header = ReadTiffHeader(fd);
    if (!header.Valid || (header.Photometric != PHOTOMETRIC_CIELAB && header.Photometric != PHOTOMETRIC_ICCLAB) ||
        header.TileWidth > 0 || !TiffDecodable(header, cMaxFreeImageBytes))
        return false;
    TFdStream stream{fd, 0};
    const std::unique_ptr<TIFF, TTiffClose> tif = OpenTiff(stream);
    if (!tif)
        return false;
    uint32_t w = 0, h = 0;
    uint16_t bits = 0, samples = 0, photometric = 0, planar = PLANARCONFIG_CONTIG;
    if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h) ||
        !TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits) ||
        !TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples) ||
        !TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric))
        return false;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
    if ((bits != 8 && bits != 16) || samples < 3 || planar != PLANARCONFIG_CONTIG || w == 0 || h == 0 || w > 65535 ||
        h > 65535 || TIFFIsTiled(tif.get()) || (photometric != PHOTOMETRIC_CIELAB && photometric != PHOTOMETRIC_ICCLAB))
        return false;
    const tmsize_t lineSize = TIFFScanlineSize(tif.get());
    const qint64 needed = qint64(w) * samples * (bits / 8);
    // The pixel loop reads up to needed bytes of a line, so a shorter scanline would be overrun.
    if (lineSize < needed)
        return false;
    QImage picture(int(w), int(h), QImage::Format_RGB32);
    if (picture.isNull())
        return false;
    picture.fill(Qt::black);
    std::vector<unsigned char> line(static_cast<size_t>(lineSize));
    // The table is built on the first call and shared by later ones; it is only read after that.
    static const TLabToSrgb toSrgb;
    const bool icc = photometric == PHOTOMETRIC_ICCLAB;
    bool any = false;
    // Rows are read strictly in order, because compressed strips cannot be entered at an arbitrary
    // row.
    for (uint32_t y = 0; y < h; ++y) {
        if (TIFFReadScanline(tif.get(), line.data(), y, 0) < 0)
            break; // what was read still shows
        any = true;
        auto *out = reinterpret_cast<QRgb *>(picture.scanLine(int(y)));
        for (uint32_t x = 0; x < w; ++x) {
            double l, a, b;
            if (bits == 8) {
                const unsigned char *p = line.data() + size_t(x) * samples;
                // L* is unsigned in both variants and maps the full range to 0 to 100. For a* and
                // b* the variant matters: the byte F6 is -10 in CIELab and 118 in ICCLab.
                l = p[0] * 100.0 / 255;
                // CIELab keeps a* and b* signed, ICCLab offset by 128.
                a = icc ? p[1] - 128.0 : double(qint8(p[1]));
                b = icc ? p[2] - 128.0 : double(qint8(p[2]));
            } else {
                quint16 v[3];
                // libtiff has already put 16-bit samples into the machine's byte order. In them a*
                // and b* are in steps of 1/256, so the signed value -2560 is -10.
                std::memcpy(v, line.data() + size_t(x) * samples * 2, sizeof v);
                l = v[0] * 100.0 / 65535;
                a = icc ? v[1] / 256.0 - 128 : qint16(v[1]) / 256.0;
                b = icc ? v[2] / 256.0 - 128 : qint16(v[2]) / 256.0;
            }
            out[x] = toSrgb(l, a, b);
        }
    }
    if (!any)
        return false;
    image = std::move(picture);
    return true;
}

// Scales a TIFF down to fitted without holding it whole: libtiff renders a band of source rows as
// RGBA, Qt scales it to its share of the target rows, and the result is copied into place. It only
// reduces; a picture smaller than fitted in either direction returns false.
bool ReadTiffInBands(int fd, QSize fitted, qint64 maxBandBytes, QImage &image)
{
    image = QImage();
    const TTiffHeader header = ReadTiffHeader(fd);
    if (!header.Valid || fitted.isEmpty() || header.Width <= 0 || header.Height < fitted.height() ||
        header.Width < fitted.width() || !TiffDecodable(header, cMaxFreeImageBytes))
        return false;
    // libtiff decodes a whole strip or tile for any of its rows.
    const qint64 sampleBytes = (qint64(header.BitsPerSample) * header.SamplesPerPixel + 7) / 8;
    // A file of 10000 pixels per row, 3 bytes per pixel and 16 rows per strip needs 480000 bytes
    // for a strip. Without a strip height the whole picture counts as one strip.
    const qint64 blockBytes = header.TileWidth > 0
                                  ? header.TileWidth * header.TileHeight * sampleBytes
                                  : header.Width * sampleBytes *
                                        (header.RowsPerStrip > 0 ? std::min(header.RowsPerStrip, header.Height)
                                                                 : header.Height);
    if (blockBytes > maxBandBytes)
        return false;
    TFdStream stream{fd, 0};
    const std::unique_ptr<TIFF, TTiffClose> tif = OpenTiff(stream);
    if (!tif)
        return false;
    char message[1024] = {};
    if (!TIFFRGBAImageOK(tif.get(), message))
        return false;
    TIFFRGBAImage rgba{};
    if (!TIFFRGBAImageBegin(&rgba, tif.get(), 0, message))
        return false;
    // Releases libtiff's rendering state on every return below; declared after tif, it runs before
    // the file is closed.
    const std::unique_ptr<TIFFRGBAImage, void (*)(TIFFRGBAImage *)> end(&rgba, TIFFRGBAImageEnd);
    // The raster then starts with the top row, as QImage expects; libtiff's default puts the
    // bottom row first.
    rgba.req_orientation = ORIENTATION_TOPLEFT;
    const qint64 w = rgba.width;
    const qint64 rows = rgba.height;
    if (w != header.Width || rows != header.Height)
        return false;
    const qint64 targetRows = fitted.height();
    // The first source row of target row t. With 1000 source rows and 300 target rows, rows 0 to 4
    // start at 0, 3, 6, 10 and 13; t equal to targetRows gives rows, so the bands cover the source
    // without gap or overlap.
    const auto sourceRow = [&](qint64 t) { return t * rows / targetRows; };
    // By rounding, a target row can cover one source row more than the first does; if even that
    // exceeds the limit, no band would fit.
    if ((sourceRow(1) + 1) * w * 4 > maxBandBytes)
        return false;
    QImage reduced(fitted, QImage::Format_ARGB32_Premultiplied);
    if (reduced.isNull())
        return false;
    std::vector<uint32_t> raster;
    for (qint64 t0 = 0; t0 < targetRows;) {
        const qint64 s0 = sourceRow(t0);
        qint64 t1 = t0 + 1;
        // Adds target rows while the band stays within half the limit; a single target row may
        // take more. In the example above, with 4000 bytes per source row and a limit of 80000,
        // the first band takes 10 source rows for 3 target rows.
        while (t1 < targetRows && (sourceRow(t1 + 1) - s0) * w * 4 <= maxBandBytes / 2)
            ++t1;
        const qint64 n = sourceRow(t1) - s0;
        if (n <= 0)
            return false;
        raster.assign(size_t(w * n), 0);
        rgba.row_offset = int(s0);
        rgba.col_offset = 0;
        if (!TIFFRGBAImageGet(&rgba, raster.data(), uint32_t(w), uint32_t(n)))
            return false;
        // libtiff's pixels are R, G, B, A in memory, alpha premultiplied.
        const QImage band(reinterpret_cast<const uchar *>(raster.data()), int(w), int(n), qsizetype(w) * 4,
                          QImage::Format_RGBA8888_Premultiplied);
        const QImage part = band.scaled(fitted.width(), int(t1 - t0), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                .convertToFormat(reduced.format());
        if (part.isNull())
            return false;
        for (qint64 y = t0; y < t1; ++y)
            std::memcpy(reduced.scanLine(int(y)), part.constScanLine(int(y - t0)), size_t(reduced.bytesPerLine()));
        t0 = t1;
    }
    // Without alpha in the file the picture is handed out as plain RGB32.
    image = rgba.alpha ? std::move(reduced) : reduced.convertToFormat(QImage::Format_RGB32);
    return !image.isNull();
}

// Judges the memory a full load would take without decoding pixels. JPEG is settled by its frame
// header alone; TIFF and ICO pass a check of their own first and then, like the rest, a
// header-only load. A format that FreeImage cannot load without pixels is refused.
bool FreeImagePictureSizeAllowed(int fd, FREE_IMAGE_FORMAT format, qint64 maxBytes)
{
    if (format == FIF_JPEG) {
        // FreeImage's header-only JPEG load starts the decompressor, which
        // already allocates a progressive picture's whole buffer.
        const TJpegFrame frame = ReadJpegFrame(fd);
        return frame.Valid && PixelsWithin(frame.Width, frame.Height, 4, maxBytes) && JpegDecodable(frame, maxBytes);
    }
    if (format == FIF_TIFF && !TiffDecodable(ReadTiffHeader(fd), maxBytes))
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
                        BytesPerPixel(header.get()), maxBytes);
}

namespace
{

// Brings pictures of more than 8 bits per channel down to an ordinary bitmap,
// which the BMP encoder needs.
TFiBitmap ToStandardBitmap(TFiBitmap bitmap)
{
    // The function owns the bitmap it is given and returns either that one or a converted one,
    // which is null when the conversion fails. Floating-point colour is tone mapped; the remaining
    // types, such as 16-bit grey, are scaled linearly to 8 bits.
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

namespace
{

// The BMP image carries no alpha that Qt reads: a transparent 32-bit
// bitmap's alpha is copied over. One whose alpha is all zero is shown
// opaque, as such files mean it.
void CopyAlpha(FIBITMAP *source, QImage &image)
{
    // Both pictures are walked with the same row and column numbers below, so their sizes must
    // agree.
    if (FreeImage_GetImageType(source) != FIT_BITMAP || FreeImage_GetBPP(source) != 32 ||
        !FreeImage_IsTransparent(source) || int(FreeImage_GetWidth(source)) != image.width() ||
        int(FreeImage_GetHeight(source)) != image.height())
        return;
    const int w = image.width();
    const int h = image.height();
    bool any = false;
    for (int y = 0; y < h && !any; ++y) {
        const BYTE *line = FreeImage_GetScanLine(source, y);
        for (int x = 0; x < w && !any; ++x)
            any = line[4 * x + FI_RGBA_ALPHA] != 0;
    }
    if (!any)
        return;
    // The format must have an alpha channel before the rows are written.
    image.convertTo(QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y) {
        // FreeImage keeps the bottom row first.
        const BYTE *line = FreeImage_GetScanLine(source, h - 1 - y);
        auto *out = reinterpret_cast<QRgb *>(image.scanLine(y));
        // Replaces the top byte only: FF336699 with an alpha of 80 (hex) becomes 80336699.
        for (int x = 0; x < w; ++x)
            out[x] = (out[x] & 0x00FFFFFFu) | quint32(line[4 * x + FI_RGBA_ALPHA]) << 24;
    }
}

} // namespace

// Encodes the bitmap as a BMP in memory and lets Qt decode it. Returns 0 on success and -1 for a
// null source or a failed encoding; it throws std::runtime_error when Qt cannot read the BMP.
// Bitmap is changed on success only.
qint32 TFreeWinBitmapToTBitmap(FIBITMAP *Source, QImage &Bitmap)
{
    if (!Source)
        return -1;
    TFiBitmap clone(FreeImage_Clone(Source));
    TFiMemory memory(FreeImage_OpenMemory(nullptr, 0));
    if (!clone || !memory || !FreeImage_SaveToMemory(FIF_BMP, clone.get(), memory.get(), 0))
        return -1;
    // Will point into the buffer that memory owns, so it must not be freed and is valid only as
    // long as memory is.
    BYTE *data = nullptr;
    DWORD size = 0;
    if (!FreeImage_AcquireMemory(memory.get(), &data, &size) || !data || size == 0)
        return -1;
    QImage loaded;
    if (!loaded.loadFromData(data, int(qMin<DWORD>(size, DWORD(INT_MAX))), "BMP"))
        throw std::runtime_error("the decoded picture cannot be read back");
    CopyAlpha(Source, loaded);
    Bitmap = std::move(loaded);
    return 0;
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

bool LoadWithFreeImage(int fd, QImage &image, qint64 maxBytes, QSize *refusedSize)
{
    image = QImage();
    const FREE_IMAGE_FORMAT format = FreeImageFormatOf(fd);
    if (format == FIF_UNKNOWN || !FreeImage_FIFSupportsReading(format))
        return false;
    // A picture too large to hold is a picture FreeImage cannot load.
    if (!FreeImagePictureSizeAllowed(fd, format, std::min(maxBytes, cMaxFreeImageBytes))) {
        // The size is reported only when the caller's tighter limit was the reason: the picture
        // must pass the same check under the default limit. Otherwise refusedSize is left as it
        // was.
        if (refusedSize && maxBytes < cMaxFreeImageBytes && FreeImagePictureSizeAllowed(fd, format)) {
            FreeImageIO io = FdIO();
            TFdStream stream{fd, 0};
            const TFiBitmap header(FreeImage_LoadFromHandle(format, &io, &stream, FIF_LOAD_NOPIXELS));
            if (header)
                *refusedSize = QSize(int(FreeImage_GetWidth(header.get())), int(FreeImage_GetHeight(header.get())));
        }
        return false;
    }
    FreeImageIO io = FdIO();
    TFdStream stream{fd, 0};
    // An icon's AND mask becomes alpha; FreeImage leaves it unused otherwise.
    TFiBitmap bitmap(FreeImage_LoadFromHandle(format, &io, &stream, format == FIF_ICO ? ICO_MAKEALPHA : 0));
    if (!bitmap || !FreeImage_HasPixels(bitmap.get()))
        return false;
    // From here on the alpha, if any, is that of the standard bitmap, which CopyAlpha reads when
    // it has 32 bits.
    bitmap = ToStandardBitmap(std::move(bitmap));
    if (!bitmap)
        return false;
    return TFreeWinBitmapToTBitmap(bitmap.get(), image) == 0;
}
