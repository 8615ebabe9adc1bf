#pragma once
// Loading a picture file into the preview's picture control.

#include <QImage>
#include <QSize>
#include <QString>

#include <memory>

class IDialogs;
class TPictureView;

// The largest picture Qt's readers may allocate, in megabytes.
constexpr int cMaxPictureMegabytes = 256;

// The factor by which a picture is shown reduced in a client area, and
// whether it has to be reduced at all.
struct TPictureScale {
    double Scale = 1.0;
    bool Reduce = false;
};
TPictureScale PictureScale(QSize picture, QSize client);

// Reads the file open on fd with Qt's readers, choosing the reader by the
// name's extension (and by content when that fails); a 24- or 32-bit icon or
// cursor is read by ReadTrueColourIcon, which applies its mask. A JPEG larger than fitTo
// is decoded directly at the size it is drawn at there; pictureSize always
// tells the file's own size. False when Qt cannot read it or when it would
// take libjpeg more memory than allowed.
bool ReadPictureWithQt(int fd, const QString &fileName, QSize fitTo, QImage &image, QSize &pictureSize);

// What decoding one picture file gave.
enum class TDecodeStatus : quint8 {
    Decoded,
    Unreadable,      // no reader could read it, or it asked too much
    FreeImageFailed, // FreeImage's picture could not be handed over
    Cancelled,       // a later picture was asked for before this one ended
};

struct TDecodedPicture {
    TDecodeStatus Status = TDecodeStatus::Unreadable;
    QImage Image;       // possibly reduced to fit
    QSize PictureSize;  // the file's own size
};

// Our L*a*b* TIFF reader, then Qt's readers, then our deep grey TIFF reader,
// then FreeImage, all in the calling process. suffix is the file name's
// extension (no dot).
TDecodedPicture DecodePicture(int fd, const QString &suffix, QSize fitTo);

// Who decodes picture files for the preview: this process, or a helper.
class IPictureDecoder
{
public:
    virtual ~IPictureDecoder() = default;
    virtual TDecodedPicture Decode(int fd, const QString &suffix, QSize fitTo) = 0;
};

// The decoder LoadImage uses when given none; none means this process.
void SetPictureDecoder(std::shared_ptr<IPictureDecoder> decoder);
std::shared_ptr<IPictureDecoder> PictureDecoder();

// Puts the picture of the file (a native path) into Image and returns the
// factor by which Image shows it reduced: Qt's readers first, FreeImage for
// what they cannot read, "sorry.jpg" from the current folder when everything
// fails. Boxes go through dialogs. Without a decoder the one set above
// decodes, and without that this process. A decode cancelled by a later one leaves Image as the
// later one left it.
double LoadImage(TPictureView *Image, const QString &FileName, IDialogs &dialogs,
                 std::shared_ptr<IPictureDecoder> decoder = {});

// What Image shows when loading failed altogether.
void LoadFallbackPicture(TPictureView *Image);
