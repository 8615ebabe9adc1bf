#pragma once
// Decoding through FreeImage, for the formats Qt's own readers cannot read.
// FreeImage reads straight from the open descriptor, so native names that are
// not valid UTF-8 and files that change while being read need no special path.

#include <QImage>
#include <QSize>
#include <QString>

#include "readers/pictureheader.h"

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

// Copies a FreeImage bitmap into a Qt image through an in-memory BMP image,
// with the alpha of a transparent 32-bit bitmap. 0 on success; -1 when Source is empty or FreeImage hands out no
// encoded bytes. Throws std::runtime_error when Qt cannot read the BMP image.
qint32 TFreeWinBitmapToTBitmap(FIBITMAP *Source, QImage &Bitmap);

// FreeImage's format for the file open on fd, by content and among the kinds
// above only; FIF_UNKNOWN for anything else.
FREE_IMAGE_FORMAT FreeImageFormatOf(int fd);

// Grey TIFF pictures of 9 to 15 bits a sample (12-bit scans and medical
// pictures), which neither Qt nor FreeImage decodes, as a 16-bit grey image.
bool ReadDeepGreyTiff(int fd, QImage &image);

// CIE L*a*b* TIFF pictures (8 or 16 bits a sample, in strips), as sRGB.
// libtiff's own conversion, which Qt's reader uses, takes L* 100 for a
// yellowish D50 white; here the file's white is the screen's white, so that
// white paper shows white and greys stay grey.
bool ReadLabTiff(int fd, QImage &image);

// A TIFF picture reduced to fitted while it is read, a band of rows at a
// time through libtiff's RGBA conversion: neither the full picture nor more
// than maxBandBytes of decoded rows is ever held. False when libtiff cannot
// convert it, or when a strip or tile (which libtiff decodes whole) or one
// reduced row's rows would pass maxBandBytes.
bool ReadTiffInBands(int fd, QSize fitted, qint64 maxBandBytes, QImage &image);

// Whether FreeImage may decode the picture of the file open on fd: its size,
// read from the header before any pixel is allocated, stays within
// cMaxFreeImageBytes, and the header's own tables lie within the file.
bool FreeImagePictureSizeAllowed(int fd, FREE_IMAGE_FORMAT format, qint64 maxBytes = cMaxFreeImageBytes);

// Decodes the file open on fd with FreeImage. Returns false, leaving image
// empty, when the file holds none of the formats above, the picture would need
// more memory than allowed, or the load fails. Throws std::runtime_error when
// its pixels cannot be handed over. maxBytes bounds the decoded bitmap; a
// picture refused for that bound alone, which cMaxFreeImageBytes would
// allow, has its size told in refusedSize (when given).
bool LoadWithFreeImage(int fd, QImage &image, qint64 maxBytes = cMaxFreeImageBytes, QSize *refusedSize = nullptr);
