#pragma once
// Loading a picture file into the preview's picture control.

#include "platform/fileio.h"

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

#include <functional>
#include <map>
#include <memory>

class IDialogs;
class TPictureView;

// The largest picture Qt's readers may allocate, in megabytes.
constexpr int cMaxPictureMegabytes = 256;

// The most a single full-size copy of a picture may take when it is decoded
// for a preview of a given size. A larger picture is decoded reduced where its
// format allows it (JPEG by libjpeg's scaling, PNG row by row, uncompressed
// BMP and TIFF in bands of rows) and refused otherwise, so that the decoding
// helper stays small next to the explorer whatever the picture claims.
// Pictures past cMaxPictureMegabytes are refused by the readers as before.
constexpr qint64 cMaxFullDecodeBytes = qint64(48) * 1024 * 1024;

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
// take libjpeg more memory than allowed. With a valid fitTo, a picture larger
// than cMaxFullDecodeBytes that cannot be decoded reduced is not decoded:
// false, with tooLarge (when given) set and pictureSize telling its size.
bool ReadPictureWithQt(int fd, const QString &fileName, QSize fitTo, QImage &image, QSize &pictureSize,
                       bool *tooLarge = nullptr);

// What decoding one picture file gave.
enum class TDecodeStatus : quint8 {
    Decoded,
    Unreadable,      // no reader could read it, or it asked too much
    FreeImageFailed, // FreeImage's picture could not be handed over
    Cancelled,       // a later picture was asked for before this one ended
    TooLarge,        // its full decode would pass cMaxFullDecodeBytes and it cannot be reduced on the way
};

struct TDecodedPicture {
    TDecodeStatus Status = TDecodeStatus::Unreadable;
    QImage Image;       // possibly reduced to fit
    QSize PictureSize;  // the file's own size; also told with TooLarge
};

// The preview's text for a picture refused as TooLarge.
QString TooLargeText(QSize pictureSize);

// Our L*a*b* TIFF reader, then Qt's readers, then our deep grey TIFF reader,
// then FreeImage, all in the calling process. suffix is the file name's
// extension (no dot).
TDecodedPicture DecodePicture(int fd, const QString &suffix, QSize fitTo);

// Who decodes picture files for the preview: this process, or a helper.
// Decoding is a request: Decode returns a ticket at once and the picture comes
// back later through Decoded, from the event loop, never from within the
// call that asked for it.
class IPictureDecoder : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // Starts decoding the picture open on fd, which the caller may close as
    // soon as this returns. Never 0.
    virtual quint64 Decode(int fd, const QString &suffix, QSize fitTo) = 0;
    // The ticket's answer is no longer wanted and never comes; work still
    // being done for it stops.
    virtual void Cancel(quint64 ticket) = 0;

Q_SIGNALS:
    // Once per ticket that was neither cancelled nor replaced.
    void Decoded(quint64 ticket, const TDecodedPicture &picture);
};

// Decodes in this process, in a call posted to the event loop; several
// requests may wait at a time.
class TInProcessPictureDecoder : public IPictureDecoder
{
    Q_OBJECT
public:
    using IPictureDecoder::IPictureDecoder;
    quint64 Decode(int fd, const QString &suffix, QSize fitTo) override;
    void Cancel(quint64 ticket) override;

private:
    void Run(quint64 ticket);

    struct TRequest {
        TUniqueFd File;
        QString Suffix;
        QSize FitTo;
    };
    std::map<quint64, TRequest> FWaiting;
    quint64 FLastTicket = 0;
};

// The decoder LoadImage uses when given none; none means this process.
void SetPictureDecoder(std::shared_ptr<IPictureDecoder> decoder);
// The one set above, or else the one of this process.
std::shared_ptr<IPictureDecoder> PictureDecoder();

// Starts loading the picture of the file (a native path) into Image and
// returns; the picture is put in when its decoder answers, unless Image has
// been given another picture or another load meanwhile. Qt's readers first,
// FreeImage for what they cannot read, "sorry.jpg" from the current folder
// when everything fails. Boxes go through dialogs, which must outlive the
// load. Without a decoder the one of PictureDecoder() decodes. loaded, when
// given, is told the factor by which Image shows the picture reduced, once
// the picture is in.
void LoadImage(TPictureView *Image, const QString &FileName, IDialogs &dialogs,
               std::shared_ptr<IPictureDecoder> decoder = {}, std::function<void(double scale)> loaded = {});

// What Image shows when loading failed altogether.
void LoadFallbackPicture(TPictureView *Image);
