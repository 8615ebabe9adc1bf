#pragma once
// Decoding through FreeImage, for the formats Qt's own readers cannot read.
// FreeImage reads straight from the open descriptor, so native names that are
// not valid UTF-8 and files that change while being read need no special path.

#include <QImage>
#include <QSize>
#include <QString>

#include <FreeImage.h>

#include <memory>

struct TFiBitmapUnload {
    void operator()(FIBITMAP *bitmap) const { FreeImage_Unload(bitmap); }
};
using TFiBitmap = std::unique_ptr<FIBITMAP, TFiBitmapUnload>;

struct TFiMemoryClose {
    void operator()(FIMEMORY *memory) const { FreeImage_CloseMemory(memory); }
};
using TFiMemory = std::unique_ptr<FIMEMORY, TFiMemoryClose>;

// The most pixel memory FreeImage may allocate for one picture: as much as
// Qt's readers may, so that a 24-megapixel camera raw file (48 bits a pixel)
// still opens. The picture then exists up to four times on the way (decoded,
// clone, BMP image, Qt's copy), at most 4 bytes a pixel after the first.
constexpr qint64 cMaxFreeImageBytes = qint64(256) * 1024 * 1024;

// Copies a FreeImage bitmap into a Qt image through an in-memory BMP image.
// 0 on success; -1 when Source is empty or FreeImage hands out no encoded
// bytes. Throws std::runtime_error when Qt cannot read the BMP image.
qint32 TFreeWinBitmapToTBitmap(FIBITMAP *Source, QImage &Bitmap);

// The picture formats a file named like a picture of the preview may hold,
// told by the file's first bytes. Nothing else is given to a decoder.
enum class TPictureKind { Unknown, Bmp, Ico, Cur, Jpeg, Png, Tiff, Gif, Webp };
TPictureKind SniffPicture(int fd);
// The name of Qt's reader for a kind; empty for Unknown.
QByteArray QtFormatOfKind(TPictureKind kind);

// FreeImage's format for the file open on fd, by content and among the kinds
// above only; FIF_UNKNOWN for anything else.
FREE_IMAGE_FORMAT FreeImageFormatOf(int fd);

// Progressive pictures with more scans than this are refused; and the scans
// times the samples must stay below the second figure: every scan passes over
// all the picture's coefficients, so a few kilobytes of empty scans can keep
// libjpeg busy for minutes.
constexpr int cMaxJpegScans = 1000;
constexpr qint64 cMaxJpegScanSamples = qint64(4) * 1000 * 1000 * 1000;

// The frame of a JPEG file as its markers tell it, read without libjpeg.
struct TJpegFrame {
    bool IsJpeg = false; // starts like a JPEG file
    bool Valid = false;  // a frame header was found before the first scan
    qint64 Width = 0;
    qint64 Height = 0;
    int Components = 0;
    // Progressive and multi-scan pictures are decoded through a buffer of all
    // their coefficients at full size, whatever size is asked for.
    bool Buffered = false;
    // Scans of a buffered picture, counted up to one past cMaxJpegScans.
    int Scans = 1;
};
TJpegFrame ReadJpegFrame(int fd);

// Whether libjpeg can decode a file with this frame without its coefficient
// buffer (two bytes a sample, as if no colour were subsampled) passing
// maxBytes, and without too many scans: a few kilobytes that claim 30000 x
// 30000 progressive pixels would otherwise take gigabytes, even for
// FreeImage's header-only load. True for a file that is no JPEG at all, false
// for a JPEG whose header we cannot follow.
bool JpegDecodable(const TJpegFrame &frame, qint64 maxBytes);

// The first picture of a TIFF file as its directory tells it, read without
// any decoder: a few hundred bytes may claim strips or pixels of hundreds of
// gigabytes, which a decoder would try to allocate before it finds out.
struct TTiffHeader {
    bool IsTiff = false;
    bool Valid = false; // the first directory could be read
    qint64 Width = 0;
    qint64 Height = 0;
    int BitsPerSample = 1;
    int SamplesPerPixel = 1;
    qint64 RowsPerStrip = 0; // 0: the whole picture is one strip
    qint64 TileWidth = 0;
    qint64 TileHeight = 0;
    qint64 LargestByteCount = 0; // of the strips or tiles
    qint64 Blocks = 0;           // strips or tiles
};
TTiffHeader ReadTiffHeader(int fd);
// Whether a decoder may read a file with this header: the picture, one strip
// or tile and each compressed block within maxBytes. True for a file that is
// no TIFF; false for a TIFF whose directory cannot be read.
bool TiffDecodable(const TTiffHeader &tiff, qint64 maxBytes);

// Grey TIFF pictures of 9 to 15 bits a sample (12-bit scans and medical
// pictures), which neither Qt nor FreeImage decodes, as a 16-bit grey image.
bool ReadDeepGreyTiff(int fd, QImage &image);

// Whether FreeImage may decode the picture of the file open on fd: its size,
// read from the header before any pixel is allocated, stays within
// cMaxFreeImageBytes, and the header's own tables lie within the file.
bool FreeImagePictureSizeAllowed(int fd, FREE_IMAGE_FORMAT format);

// Decodes the file open on fd with FreeImage. Returns false, leaving image
// empty, when the file holds none of the formats above, the picture would need
// more memory than allowed, or the load fails. Throws std::runtime_error when
// its pixels cannot be handed over.
bool LoadWithFreeImage(int fd, QImage &image);
