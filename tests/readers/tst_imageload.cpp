/*
 * Checks how picture files get into a TPictureView and what the helper readers report about them.
 * The functions in the unnamed namespaces build inputs byte by byte or through Qt, FreeImage and
 * libtiff; the slots mostly write these to a temporary folder, run Load, and compare the scale,
 * the recorded dialog boxes, the view's state and the grabbed pixels. A load ends from the event
 * loop through a callback, so tests that act while one is under way call LoadImage themselves
 * instead of Load. The shared fixture has a reddish left and a bluish right half, which shows
 * mirrored pictures and swapped channels. Slots ending in _data fill the table whose rows the slot
 * of the same name fetches.
 */
#include "common/testhelpers.h"
#include "fakes/fakeservices.h"
#include "fakes/testmain.h"
#include "platform/nativepath.h"
#include "readers/freeimage.h"
#include "readers/imageload.h"
#include "readers/pictureview.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>

#include <array>
#include <bit>
#include <optional>
#include <tiffio.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Qt Test finds the private slots through the meta-object and runs them in the order declared,
// calling each _data slot before its partner. The class has no fields, so a test can rely on
// nothing left by an earlier one.
class TestImageLoad : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void pictureScale_data();
    void pictureScale();
    void loadScalesAndSwitchesProportional_data();
    void loadScalesAndSwitchesProportional();
    void largeJpegIsDecodedAtTheDrawnSize();
    void laterLoadReplacesTheOneUnderWay();
    void clearedViewDropsItsLoad();
    void grownViewGetsTheNewSizeLater();
    void stretchIsLeftAsTheCallerSetIt();
    void formatsNoPictureNameHolds_data();
    void formatsNoPictureNameHolds();
    void craftedPicturesFailCleanly_data();
    void craftedPicturesFailCleanly();
    void unreadableFilesLeaveTheControlEmpty_data();
    void unreadableFilesLeaveTheControlEmpty();
    void nameThatIsNotUtf8();
    void pictureBombsAreRefused_data();
    void pictureBombsAreRefused();
    void jpegFrame_data();
    void jpegFrame();
    void freeImageBitmapToQtImage();
    void fallbackPicture();
    void everyCorpusPicture();
    void bmpClasses_data();
    void bmpClasses();
    void deepGreyTiff_data();
    void deepGreyTiff();
    void tiffThatAsksTooMuch_data();
    void tiffThatAsksTooMuch();
    void twelveBitJpegFailsCleanly();
};

namespace
{
// cLeft has to satisfy Reddish and cRight Bluish, because VerifyHalves looks for them in that
// order.
const QColor cLeft = cLeftHalf;
const QColor cRight = cRightHalf;

// The limits are wide so that JPEG loss and smooth scaling don't fail a good picture. White fails
// here and in Bluish, as its blue and red both lie above 80, so a blank area can't pass for a
// half.
bool Reddish(QColor c)
{
    return c.red() > 120 && c.blue() < 80;
}

bool Bluish(QColor c)
{
    return c.blue() > 120 && c.red() < 80;
}

// The halves as the control shows them: at a quarter and three quarters of
// the drawn rectangle.
void VerifyHalves(TPictureView &view)
{
    // Grabbing paints the widget itself, so the check covers the drawing code and not just the
    // stored picture. It works on a view that was not shown.
    const QImage shot = view.grab().toImage();
    const QRect r = view.DestRect();
    // The middle row lies below the white top quarter of the BMP fixtures. For a drawn rectangle
    // at (0, 100) of 400 x 200 the samples are at x = 100 and x = 300 in row 199.
    const int y = r.center().y();
    // A failing QVERIFY2 returns from this helper only; the test is marked as failed but the
    // calling slot goes on with its next line.
    QVERIFY2(Reddish(shot.pixelColor(r.left() + r.width() / 4, y)), "left half");
    QVERIFY2(Bluish(shot.pixelColor(r.left() + 3 * r.width() / 4, y)), "right half");
}

// Replaces whatever the file held. An empty array gives an empty file, which the "empty file" row
// depends on. The QFile closes on return, so the bytes are flushed before a caller opens the path
// again.
void WriteBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

// The caller owns the returned bitmap; the callers here hand it to a TFiBitmap at once. FreeImage
// keeps rows bottom-up, which makes no difference because all rows are alike.
FIBITMAP *FreeImageHalves(int w, int h)
{
    FIBITMAP *dib = FreeImage_Allocate(w, h, 24);
    for (int y = 0; y < h; ++y) {
        // The row address is asked for each time, since FreeImage pads rows to a multiple of four
        // bytes and y * w * 3 would be wrong for many widths.
        BYTE *line = FreeImage_GetScanLine(dib, y);
        for (int x = 0; x < w; ++x) {
            const QColor c = x < w / 2 ? cLeft : cRight;
            // The FI_RGBA constants give the place of each channel in a pixel, which depends on
            // the byte order FreeImage was built for. Fixed offsets could swap red and blue.
            line[x * 3 + FI_RGBA_RED] = BYTE(c.red());
            line[x * 3 + FI_RGBA_GREEN] = BYTE(c.green());
            line[x * 3 + FI_RGBA_BLUE] = BYTE(c.blue());
        }
    }
    return dib;
}

// The same halves as three floats a pixel. The 4.0 lies above the nominal white of 1.0, which an
// ordinary 8-bit bitmap could not hold. The caller owns the result.
FIBITMAP *FreeImageFloatHalves(int w, int h)
{
    FIBITMAP *dib = FreeImage_AllocateT(FIT_RGBF, w, h);
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<FIRGBF *>(FreeImage_GetScanLine(dib, y));
        for (int x = 0; x < w; ++x)
            line[x] = x < w / 2 ? FIRGBF{4.0f, 0.05f, 0.05f} : FIRGBF{0.05f, 0.05f, 4.0f};
    }
    return dib;
}

// The caller must pair the format with a pixel type it can store, or FreeImage_Save fails: only
// the Radiance row asks for floats, the others get 24-bit pixels.
void WriteWithFreeImage(const QString &path, FREE_IMAGE_FORMAT format, bool floats, int w, int h)
{
    TFiBitmap dib(floats ? FreeImageFloatHalves(w, h) : FreeImageHalves(w, h));
    QVERIFY(FreeImage_Save(format, dib.get(), QFile::encodeName(path).constData(), 0));
}

// Overwrites two bytes, high byte first, and expects b to reach at least to at + 2. For example
// 474 is 0x01DA and is stored as 01 DA.
void Be16(QByteArray &b, int at, quint16 v)
{
    b[at] = char(v >> 8);
    b[at + 1] = char(v);
}

// Splits the value into two Be16 halves, the upper one first: 600 becomes 00 00 02 58.
void Be32(QByteArray &b, int at, quint32 v)
{
    Be16(b, at, quint16(v >> 16));
    Be16(b, at + 2, quint16(v));
}

// An uncompressed SGI picture, one byte per channel, planes one after another.
QByteArray SgiHeader(quint16 w, quint16 h, quint16 channels)
{
    // An SGI header has a fixed length of 512 bytes and the pixels start right after it. Fields
    // not set below stay zero, among them the smallest pixel value at offset 12.
    QByteArray b(512, '\0');
    Be16(b, 0, 474);
    b[2] = 0; // verbatim
    b[3] = 1; // bytes per channel
    // Three dimensions: width, height and channels, in the order of the next three fields.
    Be16(b, 4, 3);
    Be16(b, 6, w);
    Be16(b, 8, h);
    Be16(b, 10, channels);
    Be32(b, 16, 255);
    return b;
}

// The loop order is the file order: the whole red plane, then green, then blue. A 600 x 300
// picture comes to 512 + 3 * 180000 = 540512 bytes. SGI rows run bottom to top, which doesn't show
// as the rows are equal.
QByteArray SgiHalves(quint16 w, quint16 h)
{
    QByteArray b = SgiHeader(w, h, 3);
    for (int channel = 0; channel < 3; ++channel) {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const QColor c = x < w / 2 ? cLeft : cRight;
                b.append(char(channel == 0 ? c.red() : channel == 1 ? c.green() : c.blue()));
            }
        }
    }
    return b;
}

// An uncompressed RGB Photoshop picture, planes one after another. Written by
// hand: FreeImage's own PSD writer leaks.
QByteArray PsdHalves(quint16 w, quint16 h)
{
    QByteArray b("8BPS");
    // Signature and these 22 bytes make the 26-byte Photoshop header. All its numbers are
    // big-endian, and the height at 14 comes before the width at 18.
    b.append(QByteArray(22, '\0'));
    Be16(b, 4, 1);
    Be16(b, 12, 3);
    Be32(b, 14, h);
    Be32(b, 18, w);
    Be16(b, 22, 8);
    Be16(b, 24, 3);
    // Three 4-byte lengths of zero, at offsets 26, 30 and 34. The rows with damaged Photoshop
    // files patch or cut at these places, so the layout here must stay as it is.
    b.append(QByteArray(12, '\0')); // no colour data, resources or layers
    b.append(QByteArray(2, '\0'));  // raw pixels
    for (int channel = 0; channel < 3; ++channel) {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const QColor c = x < w / 2 ? cLeft : cRight;
                b.append(char(channel == 0 ? c.red() : channel == 1 ? c.green() : c.blue()));
            }
        }
    }
    return b;
}

// The checksum PNG uses, worked out bit by bit without a table: start with all ones, shift right,
// and invert at the end. A decoder that checks it would otherwise reject the chunk before looking
// at the claimed size.
quint32 Crc32(const QByteArray &bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (char ch : bytes) {
        // The cast matters where char is signed: a byte such as 0x89 would be sign-extended and
        // flip the upper 24 bits too.
        crc ^= quint8(ch);
        // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is applied only to a 1 bit, without a branch.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG whose header claims the size and whose pixel data is a few bytes.
QByteArray PngBomb(quint32 w, quint32 h)
{
    // The array starts with the chunk type, so the offsets are four higher than in the chunk's
    // data: width at 4, height at 8, then depth and colour type.
    QByteArray ihdr("IHDR");
    ihdr.append(QByteArray(13, '\0'));
    Be32(ihdr, 4, w);
    Be32(ihdr, 8, h);
    ihdr[12] = 8; // bit depth
    ihdr[13] = 6; // RGBA
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QByteArray len(4, '\0');
    // A PNG length counts the 13 data bytes alone, while the checksum covers type and data. That
    // is why Crc32 gets the whole array here but the length leaves the type out.
    Be32(len, 0, 13);
    QByteArray crc(4, '\0');
    Be32(crc, 0, Crc32(ihdr));
    png += len + ihdr + crc;
    const QByteArray idat = QByteArray("IDAT") + QByteArray::fromHex("789c636000000002000");
    // Takes the four letters of the type off again. No IEND chunk follows, so this is not a
    // complete picture even where its size is allowed.
    Be32(len, 0, quint32(idat.size() - 4));
    Be32(crc, 0, Crc32(idat));
    return png + len + idat + crc;
}

QByteArray BmpBomb(qint32 w, qint32 h)
{
    // A 14-byte file header and a 40-byte info header, followed by 64 filler bytes. At 30000 x
    // 30000 and 24 bits the pixels would take 2.7 GB, yet the file has 118 bytes.
    QByteArray b(54, '\0');
    auto le32 = [&b](int at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = char(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    le32(2, 54 + 64);
    le32(10, 54);
    le32(14, 40);
    le32(18, quint32(w));
    le32(22, quint32(h));
    // One plane, and 24 bits a pixel below. Both are 16-bit fields whose high byte is already
    // zero.
    b[26] = 1;
    b[28] = 24;
    return b + QByteArray(64, '\x55');
}

// A progressive JPEG whose frame header claims the size; its few scans
// belong to a small picture.
QByteArray ProgressiveJpegBomb(quint16 w, quint16 h)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(true);
    writer.write(TwoHalves(64, 64));
    QByteArray b = buffer.data();
    // FF C2 marks the frame header of a progressive JPEG. If the encoder wrote none, the result is
    // empty and the patches below don't run.
    const int sof = b.indexOf("\xFF\xC2");
    if (sof < 0)
        return QByteArray();
    // After the marker come two bytes of length and one of precision, so the height is at + 5 and
    // the width at + 7, height first.
    Be16(b, sof + 5, h);
    Be16(b, sof + 7, w);
    return b;
}

// libjpeg steps over junk between segments; put some before the frame.
QByteArray WithStrayBytes(QByteArray jpeg)
{
    // The argument is a copy, so inserting leaves the caller's bytes alone. The explicit length of
    // 8 keeps the closing zero: FF 00 looks like the start of a marker but is none, and a reader
    // has to go on searching after it.
    const int sof = jpeg.indexOf("\xFF\xC2");
    return sof < 0 ? QByteArray() : jpeg.insert(sof, QByteArray("\x01\x02junk\xFF\x00", 8));
}

// A BMP of the given header size whose pixels carry the colours through the
// masks (r, g, b, a): left half cLeft, right half cRight, the top quarter
// white, so that both the halves and the row order show.
struct TBmpLayout {
    // Bmp writes bit masks only for the header sizes that have room for them, so a layout with bit
    // fields needs 56, 108 or 124 here.
    int HeaderSize = 40;
    int Bits = 32;
    // An alpha mask of zero means the picture has no alpha channel, and the unused bits are then
    // written as zero.
    quint32 Masks[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0};
    // Must be set to 0 for 8 and 24 bits, which have no masks.
    int Compression = 3; // BI_BITFIELDS
    // Stored as a negative height, with the first file row at the top of the picture.
    bool TopDown = false;
    // Added to the true file length in the header, to make that field wrong by a known amount.
    qint64 StatedLengthDelta = 0;
    qint64 StatedLength = -1; // instead of the delta
};

// y counts from the top of the picture, whatever the row order in the file. With a height of 32,
// rows 0 to 7 are white; a height below 4 has no white row.
QColor FixtureColour(int x, int y, int w, int h)
{
    if (y < h / 4)
        return Qt::white;
    return x < w / 2 ? cLeft : cRight;
}

QByteArray Bmp(const TBmpLayout &layout, int w, int h)
{
    // Stores the low bytes of v in little-endian order. Higher bytes are dropped without notice,
    // so the field width must fit the value.
    const auto put = [](QByteArray &b, int at, quint32 v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            b[at + i] = char(v >> (8 * i));
    };
    // Scales 0..255 to the width of the mask with rounding and moves it into place. For the mask
    // 0x07E0 the shift is 5 and the maximum 63, so 128 becomes (8064 + 127) / 255 = 32 and is
    // stored as 0x0400. The bits of a mask must be adjacent.
    const auto channel = [](int v, quint32 mask) -> quint32 {
        // Without this exit a zero mask would give a shift of 32, which is undefined for a 32-bit
        // value.
        if (mask == 0)
            return 0;
        const int shift = std::countr_zero(mask);
        const quint32 max = mask >> shift;
        return (quint32(v) * max + 127) / 255 << shift;
    };
    // BMP rows are padded to four bytes: 61 pixels of 24 bits need 183 bytes and take 184. The
    // padding stays zero.
    const int rowBytes = (w * layout.Bits + 31) / 32 * 4;
    // The palette has room for all 256 entries though three are used, so the pixels of an 8-bit
    // OS/2 file start at 14 + 64 + 1024 = 1102.
    const int paletteBytes = layout.Bits == 8 ? 256 * 4 : 0;
    const int offset = 14 + layout.HeaderSize + paletteBytes;
    QByteArray b(offset + rowBytes * h, '\0');
    b[0] = 'B';
    b[1] = 'M';
    // A StatedLength of zero or more wins over the delta. Only this field is falsified; the array
    // keeps its true size.
    put(b, 2, quint32(layout.StatedLength >= 0 ? layout.StatedLength : b.size() + layout.StatedLengthDelta), 4);
    // Palette (four bytes an entry): white, the left and the right colour.
    const QColor palette[3] = {Qt::white, cLeft, cRight};
    // Masking off the alpha and writing little-endian gives blue, green, red, zero, the order of a
    // BMP palette entry. The loop does nothing for depths without a palette.
    for (int i = 0; i < 3 && paletteBytes > 0; ++i)
        put(b, 14 + layout.HeaderSize + 4 * i, palette[i].rgb() & 0xFFFFFF, 4);
    put(b, 10, quint32(offset), 4);
    put(b, 14, quint32(layout.HeaderSize), 4);
    put(b, 18, quint32(w), 4);
    put(b, 22, quint32(layout.TopDown ? -h : h), 4);
    put(b, 26, 1, 2);
    put(b, 28, quint32(layout.Bits), 2);
    put(b, 30, quint32(layout.Compression), 4);
    put(b, 34, quint32(rowBytes * h), 4);
    put(b, 38, 2835, 4);
    put(b, 42, 2835, 4);
    // The masks sit at 14 + 40 = 54, inside the header. The 64-byte OS/2 header is long enough too
    // but has other fields at that place, so it is left out.
    if (layout.HeaderSize >= 56 && layout.HeaderSize != 64)
        for (int i = 0; i < 4; ++i)
            put(b, 54 + 4 * i, layout.Masks[i], 4);
    if (layout.HeaderSize >= 108)
        put(b, 70, 0x73524742, 4); // sRGB
    if (layout.HeaderSize >= 124)
        put(b, 122, 4, 4); // perceptual
    // row counts in file order and y in picture order. In a bottom-up file of 32 rows the first
    // row written is picture row 31.
    for (int row = 0; row < h; ++row) {
        const int y = layout.TopDown ? row : h - 1 - row;
        const int at = offset + row * rowBytes;
        for (int x = 0; x < w; ++x) {
            const QColor c = FixtureColour(x, y, w, h);
            if (layout.Bits == 8) {
                // The indices must match the order of the palette above: white, left, right.
                b[at + x] = char(c == Qt::white ? 0 : c == cLeft ? 1 : 2);
                continue;
            }
            if (layout.Bits == 24) {
                b[at + 3 * x] = char(c.blue());
                b[at + 3 * x + 1] = char(c.green());
                b[at + 3 * x + 2] = char(c.red());
                continue;
            }
            // Alpha is written as fully opaque where there is a mask for it; with a zero mask
            // channel() returns 0 and adds nothing.
            const quint32 v = channel(c.red(), layout.Masks[0]) | channel(c.green(), layout.Masks[1]) |
                              channel(c.blue(), layout.Masks[2]) | channel(255, layout.Masks[3]);
            put(b, at + x * layout.Bits / 8, v, layout.Bits / 8);
        }
    }
    return b;
}

// A little-endian TIFF of one uncompressed strip and the given entries
// (tag, type, count, value); the strip's offset entry is added.
QByteArray TinyTiff(QList<std::array<quint32, 4>> entries, const QByteArray &pixels)
{
    // Returns the value as a new little-endian array of the given length, so that the file can be
    // put together by concatenation.
    const auto le = [](quint32 v, int bytes) {
        QByteArray b(bytes, '\0');
        for (int i = 0; i < bytes; ++i)
            b[i] = char(v >> (8 * i));
        return b;
    };
    entries.append({273, 4, 1, 0}); // strip offset, filled in below
    // TIFF requires directory entries in ascending tag order, and the offset entry was appended at
    // the end. The list is this function's own copy, so the caller's stays unsorted.
    std::sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) { return a[0] < b[0]; });
    // Two bytes of entry count, 12 for each entry and four for the next directory. Six given
    // entries become seven, so the directory takes 90 bytes and the pixels start at 98.
    const int ifdSize = 2 + 12 * int(entries.size()) + 4;
    const quint32 pixelsAt = 8 + quint32(ifdSize);
    QByteArray b = "II" + le(42, 2) + le(8, 4) + le(quint32(entries.size()), 2);
    for (const auto &e : entries) {
        const quint32 value = e[0] == 273 ? pixelsAt : e[3];
        // Type 3 is a 16-bit value, stored in the first half of the 4-byte field and padded. Other
        // types get all four bytes, so for a type too long for the field the value acts as a file
        // offset.
        b += le(e[0], 2) + le(e[1], 2) + le(e[2], 4) + le(value, e[1] == 3 ? 2 : 4) + (e[1] == 3 ? le(0, 2) : "");
    }
    return b + le(0, 4) + pixels;
}

// Writes a grey TIFF of the given depth with libtiff: the left half dark,
// the right half bright, the top quarter white.
void WriteGreyTiff(const QString &path, int bits, int compression, int w, int h)
{
    TIFF *tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    QVERIFY(tif);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    // Five rows a strip make eight strips out of 40 rows, so a reader must get past the first one.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 5);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    const quint32 max = (1u << bits) - 1;
    // Rounded up to whole bytes: 61 samples of 12 bits are 732 bits, hence 92 bytes with half a
    // byte unused.
    QByteArray row((w * bits + 7) / 8, '\0');
    for (int y = 0; y < h; ++y) {
        // The bits below are only switched on, so the row has to be cleared or values of the
        // previous row would shine through.
        row.fill('\0');
        for (int x = 0; x < w; ++x) {
            // For 12 bits the maximum is 4095, the dark half 409 and the bright half 3685. For 10
            // bits they are 1023, 102 and 920.
            const quint32 v = y < h / 4 ? max : x < w / 2 ? max / 10 : max * 9 / 10;
            // Packs the samples highest bit first with no gaps. At 12 bits sample 1 covers bits 12
            // to 23: the low half of byte 1 and all of byte 2.
            for (int k = 0; k < bits; ++k) {
                const int at = x * bits + k;
                if (v >> (bits - 1 - k) & 1)
                    row[at / 8] = char(quint8(row[at / 8]) | (0x80 >> (at % 8)));
            }
        }
        QVERIFY(TIFFWriteScanline(tif, row.data(), quint32(y), 0) == 1);
    }
    // Closing writes the directory, without which the file can't be read, so it must happen before
    // the test loads the path.
    TIFFClose(tif);
}

// What Load hands back. A file that could not be shown still ends its load with a scale of 1.0, so
// tests tell failure by HasPicture and use the scale to see that the load ended.
struct TLoadResult {
    double Scale;
    QList<TRecordingDialogs::TBox> Boxes;
};

// Loads through the decoder of this process and waits until the picture is
// in; a scale of -1 when the load never ended.
TLoadResult Load(TPictureView &view, const QString &path)
{
    TRecordingDialogs dialogs;
    std::optional<double> scale;
    LoadImage(&view, path, dialogs, {}, [&scale](double s) { scale = s; });
    // The load ends from the event loop, never within LoadImage.
    if (scale || !view.Loading())
        return {-1.0, dialogs.Boxes};
    // Runs the event loop for up to a minute until the callback has set the scale. The view must
    // have left its loading state by then, or the result counts as a load that did not end.
    if (!QTest::qWaitFor([&] { return scale.has_value(); }, 60000) || view.Loading())
        return {-1.0, dialogs.Boxes};
    return {*scale, dialogs.Boxes};
}
} // namespace

void TestImageLoad::pictureScale_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("client");
    QTest::addColumn<double>("scale");
    QTest::addColumn<bool>("reduce");
    const QSize c(400, 400);
    QTest::newRow("wide: width ratio below height ratio") << QSize(800, 400) << c << 0.5 << true;
    QTest::newRow("tall: from the height ratio") << QSize(400, 800) << c << 0.5 << true;
    QTest::newRow("wide, not tall: smaller ratio") << QSize(800, 100) << c << 0.5 << true;
    QTest::newRow("equal ratios") << QSize(800, 800) << c << 0.5 << true;
    QTest::newRow("one pixel taller") << QSize(400, 401) << c << 400.0 / 401.0 << true;
    QTest::newRow("exactly fitting") << QSize(400, 400) << c << 1.0 << false;
    QTest::newRow("smaller") << QSize(100, 50) << c << 1.0 << false;
    QTest::newRow("photo in a wide pane") << QSize(6000, 4000) << QSize(900, 300) << 0.075 << true;
    // A default QSize is -1 x -1; dividing by it would give a negative scale, so it must yield 1.0
    // without reducing.
    QTest::newRow("nothing loaded") << QSize() << c << 1.0 << false;
}

void TestImageLoad::pictureScale()
{
    QFETCH(QSize, picture);
    QFETCH(QSize, client);
    QFETCH(double, scale);
    QFETCH(bool, reduce);
    const TPictureScale result = PictureScale(picture, client);
    // QCOMPARE allows doubles a small relative difference, so 400 / 401 need not match to the last
    // bit.
    QCOMPARE(result.Scale, scale);
    QCOMPARE(result.Reduce, reduce);
}

void TestImageLoad::loadScalesAndSwitchesProportional_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<double>("scale");
    QTest::addColumn<bool>("proportional");
    QTest::addColumn<QRect>("drawn");
    // Five shapes in each of three formats. The drawn rectangle is centred in 400 x 400: 800 x 100
    // at half size is 400 x 50, so its top is at (400 - 50) / 2 = 175. Small pictures are centred
    // without being enlarged.
    for (const char *format : {"png", "jpg", "bmp"}) {
        const QString f = QString::fromLatin1(format);
        QTest::addRow("%s 800x400", format) << f << QSize(800, 400) << 0.5 << true << QRect(0, 100, 400, 200);
        QTest::addRow("%s 400x800", format) << f << QSize(400, 800) << 0.5 << true << QRect(100, 0, 200, 400);
        QTest::addRow("%s 800x100", format) << f << QSize(800, 100) << 0.5 << true << QRect(0, 175, 400, 50);
        QTest::addRow("%s fitting", format) << f << QSize(400, 400) << 1.0 << false << QRect(0, 0, 400, 400);
        QTest::addRow("%s smaller", format) << f << QSize(200, 100) << 1.0 << false << QRect(100, 150, 200, 100);
    }
}

void TestImageLoad::loadScalesAndSwitchesProportional()
{
    QFETCH(QString, format);
    QFETCH(QSize, picture);
    QFETCH(double, scale);
    QFETCH(bool, proportional);
    QFETCH(QRect, drawn);
    QTemporaryDir dir;
    const QString path = dir.filePath("p." + format);
    // QImage picks the file format from the suffix, so the content agrees with the name here.
    QVERIFY(TwoHalves(picture.width(), picture.height()).save(path));

    TPictureView view;
    view.resize(400, 400);
    // The switch must follow each picture, whatever the previous one left.
    view.SetProportional(!proportional);
    const TLoadResult r = Load(view, path);
    QCOMPARE(r.Scale, scale);
    QVERIFY(r.Boxes.isEmpty());
    QCOMPARE(view.Proportional(), proportional);
    // PictureSize is the size in the file, also when the drawn rectangle is smaller.
    QCOMPARE(view.PictureSize(), picture);
    QCOMPARE(view.DestRect(), drawn);
    VerifyHalves(view);
}

// The user selects another picture before the first is in: only the second
// ever shows, and the first is not decoded for nothing.
void TestImageLoad::laterLoadReplacesTheOneUnderWay()
{
    QTemporaryDir dir;
    const QString first = dir.filePath("first.png");
    const QString second = dir.filePath("second.png");
    QVERIFY(TwoHalves(200, 100).save(first));
    QVERIFY(TwoHalves(300, 150).save(second));
    TPictureView view;
    view.resize(400, 400);
    TRecordingDialogs dialogs;
    QStringList loaded;
    // Both loads start without a return to the event loop, so the first can't have ended when the
    // second takes its place. The lambdas refer to the local list, which has to outlive both
    // loads.
    LoadImage(&view, first, dialogs, {}, [&](double) { loaded << "first"; });
    LoadImage(&view, second, dialogs, {}, [&](double) { loaded << "second"; });
    QVERIFY(loaded.isEmpty());
    QTRY_VERIFY(!view.Loading());
    QCOMPARE(loaded, QStringList{"second"});
    // Everything posted so far has run: the first has nothing left to say.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(loaded, QStringList{"second"});
    QCOMPARE(view.PictureSize(), QSize(300, 150));
    VerifyHalves(view);
}

// The preview moves on to a text file while a picture loads: the picture
// never arrives in the cleared control.
void TestImageLoad::clearedViewDropsItsLoad()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("p.png");
    QVERIFY(TwoHalves(200, 100).save(path));
    TPictureView view;
    view.resize(400, 400);
    TRecordingDialogs dialogs;
    bool loaded = false;
    LoadImage(&view, path, dialogs, {}, [&](double) { loaded = true; });
    QVERIFY(view.Loading());
    view.ClearPicture();
    QVERIFY(!view.Loading());
    // Delivers whatever the dropped load may have posted already. A late callback would set the
    // flag here and not slip past the checks.
    QCoreApplication::sendPostedEvents();
    QVERIFY(!loaded);
    QVERIFY(!view.HasPicture());
}

// A photo held at the size it was first drawn at: the grown control paints
// it enlarged at once, and the sharper copy replaces it once decoded.
void TestImageLoad::grownViewGetsTheNewSizeLater()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("photo.jpg");
    QVERIFY(TwoHalves(3000, 2000).save(path, "JPEG", 90));
    TPictureView view;
    view.resize(400, 400);
    const TLoadResult r = Load(view, path);
    // The ratios are 400 / 3000 and 400 / 2000, and the smaller wins. The height held is 2000 *
    // 400 / 3000 = 266.67, cut to 266.
    QCOMPARE(r.Scale, 400.0 / 3000.0);
    QCOMPARE(view.Picture().size(), QSize(400, 266));
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    view.resize(800, 800);
    // Paints at the new size without waiting for a decode; the next checks show that the old copy
    // was used, enlarged.
    view.grab();
    QCOMPARE(view.Picture().size(), QSize(400, 266)); // painting decoded nothing
    VerifyHalves(view);
    // Waits until the new decode has replaced the copy. 800 / 3000 of 2000 rows is 533.33, so 533
    // are held. PictureSize must still report the file's size afterwards.
    QTRY_COMPARE(view.Picture().size(), QSize(800, 533));
    QVERIFY(!view.Reloading());
    QCOMPARE(view.PictureSize(), QSize(3000, 2000));
    VerifyHalves(view);
}

void TestImageLoad::largeJpegIsDecodedAtTheDrawnSize()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("photo.jpg");
    QVERIFY(TwoHalves(3000, 2000).save(path, "JPEG", 90));
    TPictureView view;
    view.resize(800, 600);
    const TLoadResult r = Load(view, path);
    QCOMPARE(r.Scale, 800.0 / 3000.0);
    QCOMPARE(view.PictureSize(), QSize(3000, 2000));
    QCOMPARE(view.Picture().size(), QSize(800, 533));
    VerifyHalves(view);
    // Has to come after VerifyHalves, which paints the view. A count of zero then means the
    // picture was held at the drawn size and painting had nothing to scale.
    QCOMPARE(view.ScaleCount(), 0);

    // A larger pane gets the picture decoded again from the file, not enlarged.
    view.show();
    view.resize(1200, 900);
    // Here the ratios are 1200 / 3000 = 0.4 and 900 / 2000 = 0.45, so the width decides and 1200 x
    // 800 results.
    QTRY_COMPARE(view.Picture().size(), QSize(1200, 800));
    QCOMPARE(view.PictureSize(), QSize(3000, 2000));
    VerifyHalves(view);
}

void TestImageLoad::stretchIsLeftAsTheCallerSetIt()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("p.png");
    QVERIFY(TwoHalves(100, 50).save(path));
    TPictureView view;
    view.resize(400, 400);
    view.SetStretch(true);
    QCOMPARE(Load(view, path).Scale, 1.0);
    QVERIFY(view.Stretch());
    QVERIFY(!view.Proportional());
    // Stretching fills the whole view: the 100 x 50 picture is drawn as a square, though the
    // reported scale stays 1.0.
    QCOMPARE(view.DestRect(), QRect(0, 0, 400, 400));
}

void TestImageLoad::formatsNoPictureNameHolds_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("format");
    QTest::addColumn<bool>("floats");
    // FreeImage and Qt read these well, but no preview name holds them, and
    // their decoders are where crafted files do harm.
    QTest::newRow("Photoshop") << "p.psd" << int(FIF_PSD) << false;
    // With a name the preview does know, only the content can give the format away. The rows below
    // do the same with other pairs.
    QTest::newRow("Photoshop named png") << "p.png" << int(FIF_PSD) << false;
    QTest::newRow("JPEG 2000 file named jpg") << "p.jpg" << int(FIF_JP2) << false;
    QTest::newRow("JPEG 2000 code stream") << "p.j2k" << int(FIF_J2K) << false;
    QTest::newRow("Radiance named tif") << "p.tif" << int(FIF_HDR) << true;
    QTest::newRow("SGI named bmp") << "p.bmp" << int(FIF_SGI) << false;
    // The test doesn't require FreeImage to recognise this file by its content, as it does for the
    // other formats.
    QTest::newRow("Targa named bmp") << "p.bmp" << int(FIF_TARGA) << false;
}

void TestImageLoad::formatsNoPictureNameHolds()
{
    QFETCH(QString, name);
    QFETCH(int, format);
    QFETCH(bool, floats);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    // SGI and Photoshop files come from the hand-written builders, the rest from FreeImage's own
    // writers.
    if (format == FIF_SGI)
        WriteBytes(path, SgiHalves(600, 300));
    else if (format == FIF_PSD)
        WriteBytes(path, PsdHalves(600, 300));
    else
        WriteWithFreeImage(path, FREE_IMAGE_FORMAT(format), floats, 600, 300);
    // The file is a good picture of its format...
    QCOMPARE(FreeImage_GetFileType(QFile::encodeName(path).constData(), 0) == FREE_IMAGE_FORMAT(format) ||
                 format == FIF_TARGA,
             true);

    // ...which the preview does not read.
    TPictureView view;
    view.resize(400, 400);
    // An earlier picture is put in first. Otherwise an empty view at the end would not show that
    // the load had cleared it.
    view.SetPicture(TwoHalves(10, 10));
    const TLoadResult r = Load(view, path);
    QVERIFY(r.Boxes.isEmpty());
    QVERIFY(!view.HasPicture());
}

namespace
{

// A progressive JPEG whose last scan is repeated until there are `scans`.
QByteArray ManyScanJpeg(int w, int h, int scans)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(true);
    writer.write(TwoHalves(w, h));
    const QByteArray b = buffer.data();
    // FF DA starts a scan and FF D9 ends the picture. Inside compressed data an FF is followed by
    // 00 or a restart marker, so neither pair turns up there by chance.
    const int last = b.lastIndexOf("\xFF\xDA");
    const int eoi = b.lastIndexOf("\xFF\xD9");
    if (last < 0 || eoi < last)
        return QByteArray();
    const int existing = int(b.count("\xFF\xDA"));
    // Copies of the last scan go in before the end marker, as many as are lacking. If 10 scans
    // exist and 1500 are wanted, 1490 are added; asking for fewer than exist changes nothing.
    return b.left(eoi) + b.mid(last, eoi - last).repeated(qMax(0, scans - existing)) + b.mid(eoi);
}

} // namespace

void TestImageLoad::craftedPicturesFailCleanly_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    using E = QList<std::array<quint32, 4>>;
    // An icon directory of 65535 entries in a 15-byte file.
    QTest::newRow("truncated icon directory")
        << "a.ico" << QByteArray::fromHex("00000100ffff") + QByteArray::fromHex("100f00000100200000");
    // The entry states 0x468 = 1128 bytes at offset 0x16 = 22. Directory and entry take 6 + 16 =
    // 22 bytes, so the data would begin exactly where the file ends.
    QTest::newRow("icon entry past the end")
        << "a.ico" << QByteArray::fromHex("000001000100") + QByteArray::fromHex("10100000010020006804000016000000");
    QTest::newRow("JNG signature alone") << "a.png" << QByteArray("\x8bJNG\r\n\x1a\n", 8);
    QTest::newRow("JNG signature alone named jpg") << "a.jpg" << QByteArray("\x8bJNG\r\n\x1a\n", 8);
    const QByteArray pixels(64, '\x40');
    // In these entries 256 and 257 are width and height, 258 the bits a sample, 259 the
    // compression, 262 the photometric kind and 279 the bytes in the strip. Type 9 is a signed
    // 32-bit number, unusual for sizes. The picture claims 1.6 billion pixels and brings 64 bytes.
    QTest::newRow("TIFF sizes as SLONG") << "t.tif"
                                         << TinyTiff(E{{256, 9, 1, 40000}, {257, 9, 1, 40000}, {258, 3, 1, 8},
                                                       {259, 3, 1, 1}, {262, 3, 1, 1}, {279, 4, 1, 64}},
                                                      pixels);
    QTest::newRow("12-bit grey TIFF sizes as SLONG") << "t.tif"
                                                     << TinyTiff(E{{256, 9, 1, 40000}, {257, 9, 1, 40000},
                                                                   {258, 3, 1, 12}, {259, 3, 1, 1}, {262, 3, 1, 1},
                                                                   {279, 4, 1, 64}},
                                                                  pixels);
    // Tags 322 and 323 are the tile's width and height. 0xFFFFFFF0 is -16 when read as signed and
    // 4294967280 as unsigned; neither is a usable tile size.
    QTest::newRow("TIFF tile as negative SLONG") << "t.tif"
                                                 << TinyTiff(E{{256, 3, 1, 16}, {257, 3, 1, 16}, {258, 3, 1, 8},
                                                               {259, 3, 1, 1}, {262, 3, 1, 1}, {322, 9, 1, 0xFFFFFFF0},
                                                               {323, 9, 1, 0xFFFFFFF0}},
                                                              pixels);
    // A RATIONAL takes eight bytes and doesn't fit into the entry, so the value 0 is an offset
    // that points at the start of the file.
    QTest::newRow("TIFF width as a RATIONAL") << "t.tif"
                                              << TinyTiff(E{{256, 5, 1, 0}, {257, 3, 1, 8}, {258, 3, 1, 8},
                                                            {259, 3, 1, 1}, {262, 3, 1, 1}, {279, 4, 1, 64}},
                                                           pixels);
    // Photoshop: a colour block of 2 GB, and a run of negative length.
    QByteArray psd = PsdHalves(8, 8);
    // Offset 26 holds the length of the colour data, right after the header; 0x7ffffff0 is
    // 2147483632 bytes.
    psd.replace(26, 4, QByteArray::fromHex("7ffffff0"));
    QTest::newRow("PSD colour block of 2 GB named png") << "a.png" << psd;
    // Keeps the header and the three empty blocks, then switches to compression 1, run lengths.
    // Three channels of eight rows need 24 row lengths, each stating two bytes, and then 24 rows
    // of 80 00. The count 0x80 is -128 as a signed byte.
    QByteArray rle = PsdHalves(8, 8).left(26 + 12) + QByteArray::fromHex("0001") +
                     QByteArray::fromHex("0002").repeated(24) + QByteArray::fromHex("8000").repeated(24);
    QTest::newRow("PSD negative run named bmp") << "a.bmp" << rle;
    QTest::newRow("SVG named png") << "a.png"
                                   << QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"9000\" "
                                                 "height=\"9000\"><rect width=\"9000\" height=\"9000\"/></svg>");
    // Byte 2 is the type, 10 for run-length true colour. The sizes are 65535 x 65535 at 32 bits,
    // with 16 bytes of data behind the header.
    QTest::newRow("Targa RLE named ico")
        << "a.ico" << QByteArray::fromHex("00000a000000000000000000ffffffff2000") + QByteArray(16, '\xff');
    QTest::newRow("progressive JPEG of 1500 scans") << "a.jpg" << ManyScanJpeg(64, 64, 1500);
    // The same bytes under another name: the limit on scans must not depend on the suffix.
    QTest::newRow("progressive JPEG of 1500 scans named tif") << "a.tif" << ManyScanJpeg(64, 64, 1500);
}

void TestImageLoad::craftedPicturesFailCleanly()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    // ManyScanJpeg returns nothing when it finds no scan markers. An empty file would leave the
    // view empty as well, and the row would pass without testing anything.
    QVERIFY(!content.isEmpty());
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    WriteBytes(path, content);
    TPictureView view;
    view.resize(400, 400);
    view.SetPicture(TwoHalves(10, 10));
    const TLoadResult r = Load(view, path);
    QVERIFY(r.Boxes.isEmpty());
    QVERIFY(!view.HasPicture());
    // Tells a load that ended without a picture from one that did not end, for which Load returns
    // -1.
    QCOMPARE(r.Scale, 1.0);
}

void TestImageLoad::unreadableFilesLeaveTheControlEmpty_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("noise named png") << "noise.png" << QByteArray(5000, '\x5a');
    QTest::newRow("text file") << "readme.txt" << QByteArray("just some words\n");
    QTest::newRow("empty file") << "empty.jpg" << QByteArray();
    QTest::newRow("PNG signature only") << "cut.png" << QByteArray("\x89PNG\r\n\x1a\n", 8);
    QTest::newRow("JPEG start only") << "cut.jpg" << QByteArray::fromHex("ffd8ffe000104a46494600");
    // The length is given because the literal contains a zero byte, at which it would otherwise be
    // cut.
    QTest::newRow("PSD header only") << "cut.psd" << QByteArray("8BPS\0\1", 6);
    // The contents in angle brackets are marks for the test and not file data: it creates nothing,
    // a FIFO or a folder instead.
    QTest::newRow("missing file") << "gone.png" << QByteArray("<missing>");
    // Opening a FIFO for reading normally blocks until someone writes to it. Nobody does here, so
    // the load has to end without waiting for that.
    QTest::newRow("FIFO") << "pipe.png" << QByteArray("<fifo>");
    QTest::newRow("folder") << "folder.png" << QByteArray("<folder>");
}

void TestImageLoad::unreadableFilesLeaveTheControlEmpty()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    if (content == "<fifo>")
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (content == "<folder>")
        QVERIFY(QDir(dir.path()).mkdir(name));
    else if (content != "<missing>")
        WriteBytes(path, content);

    TPictureView view;
    view.resize(400, 400);
    // Both the picture and the proportional switch are set beforehand, so the checks at the end
    // show that a failed load resets them.
    view.SetPicture(TwoHalves(800, 400));
    view.SetProportional(true);
    const TLoadResult r = Load(view, path);
    QVERIFY(r.Boxes.isEmpty());
    QCOMPARE(r.Scale, 1.0);
    QVERIFY(!view.HasPicture());
    QVERIFY(!view.Proportional());
}

void TestImageLoad::nameThatIsNotUtf8()
{
    QTemporaryDir dir;
    // The folder is kept as native bytes, since the final name is put together from bytes that no
    // UTF-8 text holds.
    const QByteArray folder = QFile::encodeName(dir.path()) + '/';
    for (const char *ext : {"png", "bmp"}) {
        const QString plain = dir.filePath(QStringLiteral("plain.") + QLatin1String(ext));
        // One file is written by Qt and one by FreeImage, under a plain name; the rename below
        // then gives it the raw bytes.
        if (qstrcmp(ext, "png") == 0)
            QVERIFY(TwoHalves(300, 100).save(plain));
        else
            WriteWithFreeImage(plain, FIF_BMP, false, 300, 100);
        // E9 is a Latin-1 letter that lacks its UTF-8 continuation bytes, and FF does not occur in
        // UTF-8 at all.
        const QByteArray raw = folder + "caf\xe9-\xff." + ext;
        QCOMPARE(::rename(QFile::encodeName(plain).constData(), raw.constData()), 0);

        TPictureView view;
        view.resize(400, 400);
        // The decoded name must lead back to the same bytes on opening. The file is removed
        // straight after the load, before any check that could leave the function early.
        const TLoadResult r = Load(view, DecodeNativeName(raw));
        ::unlink(raw.constData()); // QTemporaryDir cannot remove such a name
        QVERIFY(r.Boxes.isEmpty());
        QCOMPARE(view.PictureSize(), QSize(300, 100));
        VerifyHalves(view);
    }
}

void TestImageLoad::pictureBombsAreRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("allowed");
    // 10,000,000,000 pixels, a number that no longer fits into 32 bits.
    QTest::newRow("PNG 100000 x 100000") << "bomb.png" << PngBomb(100000, 100000) << false;
    QTest::newRow("PNG 30000 x 30000") << "big.png" << PngBomb(30000, 30000) << false;
    QTest::newRow("PNG 5000 x 5000") << "fine.png" << PngBomb(5000, 5000) << true;
    QTest::newRow("BMP 100000 x 100000") << "bomb.bmp" << BmpBomb(100000, 100000) << false;
    QTest::newRow("BMP 30000 x 30000") << "big.bmp" << BmpBomb(30000, 30000) << false;
    QTest::newRow("BMP 9000 x 9000") << "big.bmp" << BmpBomb(9000, 9000) << false;
    // 8192 x 8192 is 67,108,864 pixels and still allowed; the next row adds 8192 more and is
    // refused. The pair pins the limit from both sides.
    QTest::newRow("BMP 8192 x 8192, at the limit") << "edge.bmp" << BmpBomb(8192, 8192) << true;
    QTest::newRow("BMP 8192 x 8193, one row over") << "over.bmp" << BmpBomb(8192, 8193) << false;
    // The name says Photoshop, the bytes say BMP: measuring must go by the bytes.
    QTest::newRow("BMP 100000 x 100000 named psd") << "bomb.psd" << BmpBomb(100000, 100000) << false;
    QTest::newRow("progressive JPEG 30000 x 30000") << "bomb.jpg" << ProgressiveJpegBomb(30000, 30000) << false;
    QTest::newRow("progressive JPEG 2000 x 2000") << "fine.jpg" << ProgressiveJpegBomb(2000, 2000) << true;
    QTest::newRow("progressive JPEG 30000 x 30000 named png")
        << "bomb.png" << ProgressiveJpegBomb(30000, 30000) << false;
    QTest::newRow("progressive JPEG 30000 x 30000 behind stray bytes")
        << "stray.jpg" << WithStrayBytes(ProgressiveJpegBomb(30000, 30000)) << false;
}

void TestImageLoad::pictureBombsAreRefused()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(bool, allowed);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    WriteBytes(path, content);

    // FreeImage is measured before it allocates the pixels...
    const int fd = OpenNativeReadOnly(path);
    QVERIFY(fd >= 0);
    // The format comes from the open file, not from the name. An unknown one would leave nothing
    // to measure, so that is ruled out before the size is judged.
    const FREE_IMAGE_FORMAT format = FreeImageFormatOf(fd);
    QVERIFY(format != FIF_UNKNOWN);
    QCOMPARE(FreeImagePictureSizeAllowed(fd, format), allowed);
    ::close(fd);
    // The allowed files have a proper header but too little pixel data, so loading them would say
    // nothing about the limit.
    if (allowed)
        return;

    // ...and the whole load, Qt first, stays empty and quiet.
    TPictureView view;
    view.resize(400, 400);
    const TLoadResult r = Load(view, path);
    QVERIFY(r.Boxes.isEmpty());
    QVERIFY(!view.HasPicture());
}

void TestImageLoad::jpegFrame_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("isJpeg");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QSize>("size");
    // Buffered is expected for progressive frames, whose scans each refine the whole picture, so
    // its coefficients stay in memory until the end. A baseline frame can be decoded row by row.
    QTest::addColumn<bool>("buffered");
    QTest::addColumn<bool>("decodableIn1MB");
    QBuffer baseline;
    baseline.open(QIODevice::WriteOnly);
    TwoHalves(300, 200).save(&baseline, "JPEG");
    QBuffer png;
    png.open(QIODevice::WriteOnly);
    TwoHalves(300, 200).save(&png, "PNG");

    QTest::newRow("baseline") << baseline.data() << true << true << QSize(300, 200) << false << true;
    QTest::newRow("progressive, small") << ProgressiveJpegBomb(300, 200) << true << true << QSize(300, 200) << true
                                        << true;
    // About 700,000 pixels, too much for the 1 MB limit; the 60,000 pixels of the small one fit.
    // The bound concerns memory for decoding, not the size of the file.
    QTest::newRow("progressive") << ProgressiveJpegBomb(1234, 567) << true << true << QSize(1234, 567) << true << false;
    QTest::newRow("stray bytes") << WithStrayBytes(ProgressiveJpegBomb(900, 800)) << true << true << QSize(900, 800)
                                 << true << false;
    // Recognised as a JPEG by its first bytes but without a frame header: not valid, sized 0 x 0,
    // and not to be decoded.
    QTest::newRow("start of image only") << QByteArray("\xFF\xD8", 2) << true << false << QSize(0, 0) << false << false;
    // The quantisation tables come before the frame header and one alone takes more than 40 bytes,
    // so the cut falls short of the size.
    QTest::newRow("cut inside the header")
        << baseline.data().left(40) << true << false << QSize(0, 0) << false << false;
    // Not a JPEG, so the JPEG limit has no say and the answer is yes; other checks have to deal
    // with such a file.
    QTest::newRow("PNG") << png.data() << false << false << QSize(0, 0) << false << true;
}

void TestImageLoad::jpegFrame()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, isJpeg);
    QFETCH(bool, valid);
    QFETCH(QSize, size);
    QFETCH(bool, buffered);
    QFETCH(bool, decodableIn1MB);
    QTemporaryDir dir;
    const QString path = dir.filePath("f.jpg");
    WriteBytes(path, content);
    const int fd = OpenNativeReadOnly(path);
    QVERIFY(fd >= 0);
    const TJpegFrame frame = ReadJpegFrame(fd);
    ::close(fd);
    QCOMPARE(frame.IsJpeg, isJpeg);
    QCOMPARE(frame.Valid, valid);
    QCOMPARE(QSize(int(frame.Width), int(frame.Height)), size);
    QCOMPARE(frame.Buffered, buffered);
    QCOMPARE(JpegDecodable(frame, 1024 * 1024), decodableIn1MB);
}

void TestImageLoad::freeImageBitmapToQtImage()
{
    QImage image(5, 5, QImage::Format_RGB32);
    image.fill(Qt::green);
    // A null bitmap yields -1 and must leave the target untouched, which the green pixel shows.
    QCOMPARE(TFreeWinBitmapToTBitmap(nullptr, image), -1);
    QCOMPARE(image.pixelColor(0, 0), QColor(Qt::green));

    TFiBitmap dib(FreeImageHalves(40, 10));
    QCOMPARE(TFreeWinBitmapToTBitmap(dib.get(), image), 0);
    QCOMPARE(image.size(), QSize(40, 10));
    // The halves meet at x = 20, so the samples lie well inside each half, in the first and the
    // last row. The colours must match exactly, as nothing here is lossy.
    QCOMPARE(image.pixelColor(5, 0), cLeft);
    QCOMPARE(image.pixelColor(35, 9), cRight);
    // The source is only read: it is still whole.
    QCOMPARE(FreeImage_GetWidth(dib.get()), 40u);
}

void TestImageLoad::fallbackPicture()
{
    QTemporaryDir dir;
    // The fallback picture is looked up in the current folder, which belongs to the whole process.
    // The test moves into its own folder for that.
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    // Runs on early returns too, and before the temporary folder is deleted because it was
    // declared after it. Later tests thus don't start in a folder that is gone.
    auto restore = qScopeGuard([&] { QDir::setCurrent(before); });

    TPictureView view;
    view.resize(400, 400);
    view.SetStretch(true);
    view.SetProportional(true);
    view.SetPicture(TwoHalves(10, 10));
    // There is no sorry.jpg yet: the view ends up empty, with both switches off.
    LoadFallbackPicture(&view);
    QVERIFY(!view.HasPicture());
    QVERIFY(!view.Stretch());
    QVERIFY(!view.Proportional());

    QVERIFY(TwoHalves(800, 100).save(dir.filePath("sorry.jpg")));
    view.SetStretch(true);
    LoadFallbackPicture(&view);
    QVERIFY(!view.Stretch());
    QCOMPARE(view.PictureSize(), QSize(800, 100));
    // The fallback is drawn unscaled and centred, so a picture wider than the view is cropped on
    // both sides: (400 - 800) / 2 = -200.
    QCOMPARE(view.DestRect(), QRect(-200, 150, 800, 100));
}

void TestImageLoad::everyCorpusPicture()
{
    const QString root = QStringLiteral(NORVANE_CORPORA_DIR "/pictures");
    QFile manifest(root + "/MANIFEST.tsv");
    if (!manifest.open(QIODevice::ReadOnly))
        QSKIP("picture corpus not present");
    // Skips the line with the column titles.
    manifest.readLine();
    int valid = 0;
    int files = 0;
    QStringList undecoded;
    while (!manifest.atEnd()) {
        const QList<QByteArray> fields = manifest.readLine().split('\t');
        // Lines with fewer than three columns, such as blank ones, are passed over and not
        // counted.
        if (fields.size() < 3)
            continue;
        const QString path = root + '/' + QString::fromUtf8(fields[0]);
        const QByteArray verdict = fields[2];
        TPictureView view;
        view.resize(300, 200);
        const TLoadResult r = Load(view, path);
        ++files;
        QVERIFY2(r.Boxes.isEmpty(), qPrintable(path));
        // A file need not give a picture, but if it does, the size and the scale must make sense.
        // Grabbing then runs the painting code on it.
        if (view.HasPicture()) {
            QVERIFY2(!view.PictureSize().isEmpty(), qPrintable(path));
            QVERIFY2(r.Scale > 0.0 && r.Scale <= 1.0, qPrintable(path));
            view.grab();
        }
        if (verdict == "valid") {
            ++valid;
            if (!view.HasPicture())
                undecoded << path;
        }
    }
    // Guards against a cut or empty manifest, with which the loop would check next to nothing and
    // pass.
    QVERIFY(files > 200);
    QVERIFY(valid > 100);
    // Failures are gathered and reported together, so one run names all valid files that were not
    // decoded.
    QVERIFY2(undecoded.isEmpty(), qPrintable(undecoded.join(", ")));
}

void TestImageLoad::bmpClasses_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    // An empty mask list leaves the default masks of TBmpLayout in place; more than four masks
    // would write past the array.
    const auto layout = [](int header, int bits, std::initializer_list<quint32> masks, bool topDown) {
        TBmpLayout s;
        s.HeaderSize = header;
        s.Bits = bits;
        std::copy(masks.begin(), masks.end(), s.Masks);
        s.TopDown = topDown;
        return s;
    };
    const int w = 64;
    const int h = 32;
    // The 56-byte header as Adobe's tools write it: the masks inside the header.
    QTest::newRow("V3 5-6-5, bottom-up") << "a.bmp" << Bmp(layout(56, 16, {0xF800, 0x07E0, 0x001F, 0}, false), w, h);
    QTest::newRow("V3 5-6-5, top-down") << "a.bmp" << Bmp(layout(56, 16, {0xF800, 0x07E0, 0x001F, 0}, true), w, h);
    // The single alpha bit 0x8000 is set for each pixel. If it were ignored or taken for colour,
    // the halves would come out differently.
    QTest::newRow("V3 5-5-5 + 1 alpha, bottom-up")
        << "a.bmp" << Bmp(layout(56, 16, {0x7C00, 0x03E0, 0x001F, 0x8000}, false), w, h);
    QTest::newRow("V3 5-5-5 + 1 alpha, top-down")
        << "a.bmp" << Bmp(layout(56, 16, {0x7C00, 0x03E0, 0x001F, 0x8000}, true), w, h);
    QTest::newRow("V3 4-4-4-4 with alpha, bottom-up")
        << "a.bmp" << Bmp(layout(56, 16, {0x0F00, 0x00F0, 0x000F, 0xF000}, false), w, h);
    QTest::newRow("V3 4-4-4-4 with alpha, top-down")
        << "a.bmp" << Bmp(layout(56, 16, {0x0F00, 0x00F0, 0x000F, 0xF000}, true), w, h);
    // The same masks without alpha: the top four bits are zero and must be ignored, not read as
    // fully transparent.
    QTest::newRow("V3 4-4-4-4 without alpha, bottom-up")
        << "a.bmp" << Bmp(layout(56, 16, {0x0F00, 0x00F0, 0x000F, 0}, false), w, h);
    QTest::newRow("V3 4-4-4-4 without alpha, top-down")
        << "a.bmp" << Bmp(layout(56, 16, {0x0F00, 0x00F0, 0x000F, 0}, true), w, h);
    QTest::newRow("V3 X8R8G8B8, bottom-up")
        << "a.bmp" << Bmp(layout(56, 32, {0xFF0000, 0xFF00, 0xFF, 0}, false), w, h);
    QTest::newRow("V3 X8R8G8B8, top-down") << "a.bmp" << Bmp(layout(56, 32, {0xFF0000, 0xFF00, 0xFF, 0}, true), w, h);
    // V4 and V5 headers with bit fields, also under a name that says JPEG.
    QTest::newRow("V4 32-bit bit fields")
        << "a.bmp" << Bmp(layout(108, 32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, false), w, h);
    // The content is a BMP, so the name must not keep it from the right reader.
    QTest::newRow("V4 32-bit bit fields named .jpeg")
        << "a.jpeg" << Bmp(layout(108, 32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, false), w, h);
    QTest::newRow("V5 32-bit bit fields named .jpeg")
        << "a.jpeg" << Bmp(layout(124, 32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, true), w, h);
    QTest::newRow("V5 X8R8G8B8 named .jpg") << "a.jpg" << Bmp(layout(124, 32, {0xFF0000, 0xFF00, 0xFF, 0}, false), w, h);
    // OS/2 2.x: the 64-byte header, here with a file length that is wrong.
    TBmpLayout os2 = layout(64, 24, {}, false);
    // The default is bit fields, which 24-bit pixels don't have.
    os2.Compression = 0;
    // The true length is 14 + 64 + 192 * 32 = 6222 bytes; this row states 10318 and the next 5222.
    // The pixels are whole in both, so the picture must still load.
    os2.StatedLengthDelta = 4096;
    QTest::newRow("OS/2 2.x, stated length too long") << "a.bmp" << Bmp(os2, w, h);
    os2.StatedLengthDelta = -1000;
    QTest::newRow("OS/2 2.x, stated length too short") << "a.bmp" << Bmp(os2, w, h);
    os2.Bits = 8;
    // Takes precedence over the delta still set above. It covers file header and info header only,
    // leaving out palette and pixels.
    os2.StatedLength = 14 + 64; // the headers only
    QTest::newRow("OS/2 2.x, 8-bit, stated length of the headers") << "a.bmp" << Bmp(os2, w, h);
    os2.StatedLength = 1 << 30;
    QTest::newRow("OS/2 2.x, 8-bit, stated length of a gigabyte") << "a.bmp" << Bmp(os2, w, h);
}

void TestImageLoad::bmpClasses()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    WriteBytes(path, content);
    TPictureView view;
    view.resize(400, 400);
    const TLoadResult r = Load(view, path);
    QVERIFY(r.Boxes.isEmpty());
    QCOMPARE(view.PictureSize(), QSize(64, 32));
    QCOMPARE(r.Scale, 1.0);
    VerifyHalves(view);
    const QImage shot = view.grab().toImage();
    const QRect dest = view.DestRect();
    // The picture is centred at (168, 184), so this is its pixel (5, 2), in the white rows 0 to 7.
    // A picture shown upside down has cLeft here, which VerifyHalves can't notice because it looks
    // at the middle row.
    const QColor top = shot.pixelColor(dest.left() + 5, dest.top() + 2);
    QVERIFY2(top.red() > 200 && top.green() > 200 && top.blue() > 200, "the top quarter is white");
}

void TestImageLoad::deepGreyTiff_data()
{
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("compression");
    QTest::newRow("12-bit, uncompressed") << 12 << COMPRESSION_NONE;
    QTest::newRow("12-bit, LZW") << 12 << COMPRESSION_LZW;
    QTest::newRow("12-bit, deflate") << 12 << COMPRESSION_ADOBE_DEFLATE;
    QTest::newRow("10-bit, uncompressed") << 10 << COMPRESSION_NONE;
}

void TestImageLoad::deepGreyTiff()
{
    QFETCH(int, bits);
    QFETCH(int, compression);
    QTemporaryDir dir;
    const QString path = dir.filePath("grey.tif");
    // An odd width makes a 12-bit row end in the middle of a byte, so a reader that loses the
    // padding shifts the following rows.
    WriteGreyTiff(path, bits, compression, 61, 40);
    TPictureView view;
    view.resize(400, 400);
    const TLoadResult r = Load(view, path);
    QVERIFY(r.Boxes.isEmpty());
    QCOMPARE(view.PictureSize(), QSize(61, 40));
    const QImage shot = view.grab().toImage();
    const QRect dest = view.DestRect();
    // Picture row 30, well below the white rows 0 to 9. The halves meet at x = 30, between the
    // samples at 10 and 50.
    const int y = dest.top() + 30;
    QCOMPARE(qGray(shot.pixel(dest.left() + 10, y)), 25);        // a tenth
    // 3685 * 255 / 4095 is 229.5, cut to 229. Just dropping the low four bits would give 230, so
    // the value tells scaling from shifting. The 10-bit row agrees: 920 * 255 / 1023 is 229.3.
    QCOMPARE(qGray(shot.pixel(dest.left() + 50, y)), 229);       // nine tenths
    QCOMPARE(qGray(shot.pixel(dest.left() + 10, dest.top() + 2)), 255);
}

void TestImageLoad::tiffThatAsksTooMuch_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("decodable");
    using E = QList<std::array<quint32, 4>>;
    const QByteArray pixels(64, '\x40');
    // 65535 x 65535 pixels of five 64-bit samples, one strip: 171 GB asked
    // for by a file of a few hundred bytes.
    QTest::newRow("171 GB strip") << TinyTiff(E{{256, 3, 1, 65535}, {257, 3, 1, 65535}, {258, 3, 1, 64},
                                                {259, 3, 1, 1}, {262, 3, 1, 1}, {277, 3, 1, 5}, {279, 4, 1, 64}},
                                               pixels)
                                  << false;
    // 0x40000000 samples of four bytes are exactly 2^32 bytes for the one row, a number that
    // becomes 0 in 32 bits.
    QTest::newRow("small picture, one strip row of 4 GB") << TinyTiff(E{{256, 4, 1, 0x40000000}, {257, 3, 1, 1},
                                                                       {258, 3, 1, 32}, {259, 3, 1, 1},
                                                                       {262, 3, 1, 1}, {279, 4, 1, 64}},
                                                                      pixels)
                                                          << false;
    // The picture is only 8 x 8; the size lies in the byte count of the LZW strip, so checking
    // width and height alone would let it through.
    QTest::newRow("compressed strip claiming 4 GB") << TinyTiff(E{{256, 3, 1, 8}, {257, 3, 1, 8}, {258, 3, 1, 8},
                                                                 {259, 3, 1, 5}, {262, 3, 1, 1}, {279, 4, 1, 0xFFFFFFF0}},
                                                                pixels)
                                                    << false;
    // Again a small picture, 16 x 16, but its single tile measures 0x10000000 x 640 bytes.
    QTest::newRow("tiles of 171 GB") << TinyTiff(E{{256, 3, 1, 16}, {257, 3, 1, 16}, {258, 3, 1, 8}, {259, 3, 1, 1},
                                                   {262, 3, 1, 1}, {322, 4, 1, 0x10000000}, {323, 4, 1, 640}},
                                                  pixels)
                                     << false;
    // The counterpart that must load: 64 bytes for 64 pixels. It shows that the other rows fail
    // for their sizes and not for the way TinyTiff builds them.
    QTest::newRow("8 x 8 grey") << TinyTiff(E{{256, 3, 1, 8}, {257, 3, 1, 8}, {258, 3, 1, 8}, {259, 3, 1, 1},
                                              {262, 3, 1, 1}, {278, 3, 1, 8}, {279, 4, 1, 64}},
                                             pixels)
                                << true;
}

void TestImageLoad::tiffThatAsksTooMuch()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, decodable);
    QTemporaryDir dir;
    // Also under names that send it to other readers first.
    for (const char *name : {"t.tif", "t.png", "t.dat"}) {
        const QString path = dir.filePath(QLatin1String(name));
        WriteBytes(path, content);
        const int fd = OpenNativeReadOnly(path);
        QVERIFY(fd >= 0);
        const TTiffHeader header = ReadTiffHeader(fd);
        ::close(fd);
        // The header counts as valid in the refused rows too, as its entries are well formed.
        // Whether it asks for too much is decided separately by TiffDecodable.
        QVERIFY(header.Valid);
        // The limit is 256 MB; the qint64 factor keeps the product in 64 bits.
        QCOMPARE(TiffDecodable(header, qint64(256) * 1024 * 1024), decodable);
        TPictureView view;
        view.resize(400, 400);
        const TLoadResult r = Load(view, path);
        QVERIFY(r.Boxes.isEmpty());
        QCOMPARE(view.HasPicture(), decodable);
        if (decodable)
            QCOMPARE(view.PictureSize(), QSize(8, 8));
    }
}

void TestImageLoad::twelveBitJpegFailsCleanly()
{
    // The frame header of a 12-bit JPEG (extended sequential, precision 12):
    // the system's libjpeg decodes 8 bits only, so neither reader shows it.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(TwoHalves(64, 32).save(&buffer, "JPEG"));
    QByteArray jpeg = buffer.data();
    // FF C0 is the baseline frame header. Its marker is changed to C1 and the precision, behind
    // two bytes of length, to 12; the size and the scans stay as they were.
    const int sof = jpeg.indexOf("\xFF\xC0");
    QVERIFY(sof > 0);
    jpeg[sof + 1] = char(0xC1);
    jpeg[sof + 4] = 12;
    QTemporaryDir dir;
    const QString path = dir.filePath("deep.jpg");
    WriteBytes(path, jpeg);
    TPictureView view;
    view.resize(400, 400);
    // Put in so that the empty view below proves that the load cleared it.
    view.SetPicture(TwoHalves(10, 10));
    const TLoadResult r = Load(view, path);
    QVERIFY(r.Boxes.isEmpty());
    QVERIFY(!view.HasPicture());
    QCOMPARE(r.Scale, 1.0);
}

// The moc file included last is needed because the Q_OBJECT class is declared in a source file and
// not in a header.
NORVANE_TEST_MAIN(TestImageLoad)
#include "tst_imageload.moc"
