#pragma once
// Our own reading of picture headers, before any decoder sees a byte: which
// format a file holds, and whether the sizes its header claims can be decoded
// within the memory a preview may take. Qt Core only, so that the fuzz target
// and the picture decoding helper can use it alone.

#include <QByteArray>
#include <QtGlobal>

#include <vector>

// The picture formats a file named like a picture of the preview may hold,
// told by the file's first bytes. Nothing else is given to a decoder.
enum class TPictureKind { Unknown, Bmp, Ico, Cur, Jpeg, Png, Tiff, Gif, Webp };
TPictureKind SniffPicture(int fd);
// The name of Qt's reader for a kind; empty for Unknown.
QByteArray QtFormatOfKind(TPictureKind kind);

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
    int Photometric = -1;        // how samples stand for colours; -1 when not given
};
TTiffHeader ReadTiffHeader(int fd);
// Whether a decoder may read a file with this header: the picture, one strip
// or tile and each compressed block within maxBytes. True for a file that is
// no TIFF; false for a TIFF whose directory cannot be read.
bool TiffDecodable(const TTiffHeader &tiff, qint64 maxBytes);

// An icon's directory and every image it points to lie within the file:
// decoders size their reads from these fields.
bool IconDirectoryFits(int fd);

// The first image of an icon or cursor file when it is a plain 24- or 32-bit
// bitmap, with its AND mask applied: a pixel the mask marks is transparent.
// A 32-bit image's own alpha counts where it has any; one whose alpha is all
// zero (written by tools that rely on the mask) takes the mask. Empty for any
// other file, or when the image's fields disagree or its bytes are missing.
struct TIconPixels {
    int Width = 0;
    int Height = 0;
    std::vector<quint32> Argb; // 0xAARRGGBB, not premultiplied, top row first
    bool Valid() const { return Width > 0 && Height > 0; }
};
TIconPixels ReadTrueColourIcon(int fd);

// Little helpers of the header walks, shared with the decoders' checks.
namespace picturebytes
{
bool ReadAt(int fd, qint64 offset, unsigned char *buffer, qint64 length);
quint32 Be16(const unsigned char *p);
quint32 Be32(const unsigned char *p);
quint32 Le16(const unsigned char *p);
quint32 Le32(const unsigned char *p);
// Whether w x h pictures of bytesPerPixel fit in maxBytes, without a product
// that could wrap.
bool PixelsWithin(qint64 w, qint64 h, qint64 bytesPerPixel, qint64 maxBytes);
} // namespace picturebytes
