#include "readers/imageload.h"

#include "platform/dialogs.h"
#include "platform/fileio.h"
#include "platform/ioservice.h"
#include "readers/freeimage.h"
#include "readers/pictureview.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMetaObject>

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

namespace
{

// The reader a picture name of the preview asks for; empty for other names.
QByteArray QtFormatOfSuffix(const QString &suffix)
{
    const QString s = suffix.toLower();
    if (s == QLatin1String("bmp") || s == QLatin1String("dib"))
        return "bmp";
    if (s == QLatin1String("ico"))
        return "ico";
    if (s == QLatin1String("cur"))
        return "cur";
    if (s == QLatin1String("jpg") || s == QLatin1String("jpeg") || s == QLatin1String("jpe"))
        return "jpeg";
    if (s == QLatin1String("png"))
        return "png";
    if (s == QLatin1String("tif") || s == QLatin1String("tiff"))
        return "tiff";
    return QByteArray();
}

// Qt's BMP reader skips the pixels that an RLE picture or a short file does
// not reach, and its PNG reader some of an interlaced or not 8-bit picture.
// Clearing every picture first would cost an ordinary large PNG a tenth more.
bool ReaderLeavesPixelsUnset(QImageReader &reader)
{
    const QByteArray format = reader.format();
    if (format == "bmp")
        return true;
    if (format != "png")
        return false;
    const QByteArray head = reader.device()->peek(29);
    if (head.size() < 29 || head.mid(12, 4) != "IHDR")
        return true;
    const int bitDepth = quint8(head[24]);
    const int interlace = quint8(head[28]);
    return bitDepth != 8 || interlace != 0;
}

// What libjpeg may take for a progressive picture's coefficients when Qt
// decodes it: twice the picture limit, since they are two bytes a sample.
constexpr qint64 cMaxJpegBufferBytes = qint64(cMaxPictureMegabytes) * 2 * 1024 * 1024;

const QString cFreeImageError = QStringLiteral("Error while trying to load file with  FreeImage.dll:");

} // namespace

TPictureScale PictureScale(QSize picture, QSize client)
{
    TPictureScale result;
    if (picture.isEmpty() || (picture.width() <= client.width() && picture.height() <= client.height()))
        return result;
    const long double h = static_cast<long double>(client.height()) / picture.height();
    const long double w = static_cast<long double>(client.width()) / picture.width();
    result.Scale = double(w < h ? w : h);
    result.Reduce = true;
    return result;
}

namespace
{

// Whether one full-size copy of a picture of this size passes the budget of
// a preview of size fitTo; never without a preview size. A picture past what
// the readers may allocate at all stays theirs to refuse, as the bomb it
// most likely is: reducing it would take the time its size claims.
bool OverFullDecodeBudget(qint64 width, qint64 height, QSize fitTo)
{
    return !fitTo.isEmpty() && !picturebytes::PixelsWithin(width, height, 4, cMaxFullDecodeBytes) &&
           picturebytes::PixelsWithin(width, height, 4, qint64(cMaxPictureMegabytes) * 1024 * 1024);
}

QSize BoundedSize(qint64 width, qint64 height)
{
    constexpr qint64 cMost = qint64(1) << 30;
    return QSize(int(std::clamp<qint64>(width, 0, cMost)), int(std::clamp<qint64>(height, 0, cMost)));
}

// One read through a reader that has its device: JPEGs larger than fitTo
// decoded at the size they are drawn at, readers that skip pixels given a
// cleared image. A picture over the full-decode budget is read reduced by a
// reader that can (PNG, row by row), or not at all (tooLarge).
bool ReadWith(QImageReader &reader, QSize fitTo, QImage &image, QSize &pictureSize, bool *tooLarge)
{
    reader.setAllocationLimit(cMaxPictureMegabytes);
    const QSize size = reader.size();
    const QByteArray format = reader.format();
    const bool reduce = size.isValid() && PictureScale(size, fitTo).Reduce;
    const bool overBudget = size.isValid() && OverFullDecodeBudget(size.width(), size.height(), fitTo);
    // JPEG decodes directly at a fraction of its size, several times faster.
    // Other readers decode in full and then scale; the control does that as
    // well and can keep the full picture for a larger area, unless the full
    // picture is too large to hold: Qt's PNG reader then reduces each row as
    // it comes, holding no more than the reduced picture.
    const bool scaled = reduce && (format == "jpeg" || format == "jpg" || (overBudget && format == "png"));
    if (scaled) {
        // The fitted size as the control computes it, so that it draws the
        // decoded picture without scaling it again.
        reader.setScaledSize(PictureDestRect(size, fitTo, false, true, false).size());
    } else if (overBudget) {
        if (tooLarge)
            *tooLarge = true;
        pictureSize = size;
        return false;
    }
    QImage decoded;
    if (!scaled && ReaderLeavesPixelsUnset(reader) && size.isValid()) {
        // Such a reader fills an image that already has the right size and
        // format: give it a cleared one instead of raw heap memory. (A reduced
        // size is made from the full one afterwards.)
        const qint64 bytes = qint64(size.width()) * size.height() * 4;
        if (bytes <= qint64(cMaxPictureMegabytes) * 1024 * 1024) {
            decoded = QImage(size, reader.imageFormat());
            decoded.fill(0);
        }
    }
    if (!reader.read(&decoded) || decoded.isNull())
        return false;
    pictureSize = size.isValid() ? size : decoded.size();
    image = std::move(decoded);
    return true;
}

// The 52- and 56-byte BMP headers (Adobe's: the 40-byte header followed by
// the colour masks) are the start of the 108-byte one, which Qt reads. The
// file with its header grown to 108 bytes, or nothing for other files.
QByteArray BmpWithV4Header(int fd)
{
    unsigned char head[18];
    if (ReadFullyAt(fd, 0, head, sizeof head) != qint64(sizeof head) || head[0] != 'B' || head[1] != 'M')
        return QByteArray();
    const quint32 headerSize =
        quint32(head[14]) | quint32(head[15]) << 8 | quint32(head[16]) << 16 | quint32(head[17]) << 24;
    if (headerSize != 52 && headerSize != 56)
        return QByteArray();
    const qint64 size = FdSize(fd);
    if (size < 0 || size > qint64(cMaxPictureMegabytes) * 1024 * 1024 + 4096)
        return QByteArray();
    QByteArray file(qsizetype(size), Qt::Uninitialized);
    const qint64 done = ReadFullyAt(fd, 0, file.data(), size);
    if (done < 14 + qint64(headerSize))
        return QByteArray();
    file.truncate(done);
    QByteArray grown = file.left(14 + headerSize);
    if (headerSize == 52)
        grown += QByteArray(4, '\0'); // no alpha mask
    grown += QByteArray(108 - 56, '\0');
    grown[14] = char(108);
    const auto le32 = [&grown](int at) {
        return quint32(quint8(grown[at])) | quint32(quint8(grown[at + 1])) << 8 | quint32(quint8(grown[at + 2])) << 16 |
               quint32(quint8(grown[at + 3])) << 24;
    };
    const quint32 offset = le32(10) + 108 - headerSize;
    for (int i = 0; i < 4; ++i)
        grown[10 + i] = char(offset >> (8 * i));
    return grown + file.mid(14 + headerSize);
}

// Qt's BMP reader widens an alpha mask of fewer than 8 bits by a shift, so
// that opaque pixels of a 5-5-5-1 or 4-4-4-4 picture come out half or
// slightly transparent. Widens such alpha to the full range.
void FixNarrowBmpAlpha(int fd, QImage &image)
{
    unsigned char head[14 + 60];
    if (ReadFullyAt(fd, 0, head, sizeof head) != qint64(sizeof head) || head[0] != 'B' || head[1] != 'M')
        return;
    const auto le32 = [&head](int at) {
        return quint32(head[at]) | quint32(head[at + 1]) << 8 | quint32(head[at + 2]) << 16 |
               quint32(head[at + 3]) << 24;
    };
    const quint32 headerSize = le32(14);
    const quint32 compression = le32(30);
    if (headerSize < 56 || headerSize == 64 || (compression != 3 && compression != 6))
        return;
    const int bits = std::popcount(le32(66));
    if (bits <= 0 || bits >= 8 || !image.hasAlphaChannel())
        return;
    const int widest = 256 - (1 << (8 - bits));
    image.convertTo(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = (line[x] & 0x00FFFFFFu) | quint32(std::min(255, qAlpha(line[x]) * 255 / widest)) << 24;
    }
}

// An uncompressed BMP too large to hold whole, read in bands of rows that
// are each reduced to their share of the fitted size: only a band and the
// reduced picture are ever held. Each band goes to Qt's reader as a BMP of its
// own (the file's header and colour table, the band's height, the band's
// rows), so that every pixel layout Qt knows is read as it reads it. Rows a
// short file does not reach are cleared. False for a BMP that cannot be read
// this way (compressed, or a header Qt does not read).
bool ReadBmpInBands(int fd, QSize fitTo, QImage &image, QSize &pictureSize)
{
    using namespace picturebytes;
    unsigned char head[54];
    if (!ReadAt(fd, 0, head, sizeof head) || head[0] != 'B' || head[1] != 'M')
        return false;
    const quint32 dataOffset = Le32(head + 10);
    const quint32 headerSize = Le32(head + 14);
    const qint64 width = qint32(Le32(head + 18));
    const qint64 height = qint32(Le32(head + 22));
    const int bits = int(Le16(head + 28));
    const quint32 compression = Le32(head + 30);
    if ((headerSize != 40 && headerSize != 108 && headerSize != 124) || width <= 0 || height == 0 ||
        (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) ||
        (compression != 0 && !(compression == 3 && (bits == 16 || bits == 32))))
        return false;
    // Masks and colours lie between the header and the pixels.
    if (dataOffset < 14 + headerSize || dataOffset > 14 + headerSize + 64 * 1024)
        return false;
    const qint64 rows = height < 0 ? -height : height;
    const qint64 stride = (width * bits + 31) / 32 * 4;
    const QSize size = BoundedSize(width, rows);
    if (size.width() != width || size.height() != rows || !OverFullDecodeBudget(width, rows, fitTo) ||
        !PictureScale(size, fitTo).Reduce)
        return false;
    QByteArray header(qsizetype(dataOffset), Qt::Uninitialized);
    if (!ReadAt(fd, 0, reinterpret_cast<unsigned char *>(header.data()), dataOffset))
        return false;
    const QSize fitted = PictureDestRect(size, fitTo, false, true, false).size();
    const qint64 targetRows = fitted.height();
    const auto sourceRow = [&](qint64 t) { return t * rows / targetRows; };
    // About 4 MB of file rows a band; one reduced row's rows must fit in a few.
    constexpr qint64 cBandBytes = qint64(4) * 1024 * 1024;
    if ((sourceRow(1) + 1) * stride > cMaxFullDecodeBytes / 4)
        return false;
    const auto put32 = [](QByteArray &b, int at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = char(v >> (8 * i));
    };
    QImage reduced;
    for (qint64 t0 = 0; t0 < targetRows;) {
        const qint64 s0 = sourceRow(t0);
        qint64 t1 = t0 + 1;
        while (t1 < targetRows && (sourceRow(t1 + 1) - s0) * stride <= cBandBytes)
            ++t1;
        const qint64 n = sourceRow(t1) - s0;
        if (n <= 0)
            return false;
        QByteArray band = header;
        put32(band, 2, quint32(dataOffset + n * stride));
        put32(band, 22, quint32(height < 0 ? -n : n));
        put32(band, 34, quint32(n * stride));
        band.resize(qsizetype(dataOffset + n * stride));
        char *pixels = band.data() + dataOffset;
        std::memset(pixels, 0, size_t(n * stride));
        // Bottom-up files store the last row first.
        const qint64 firstStored = height < 0 ? s0 : rows - (s0 + n);
        if (ReadFullyAt(fd, dataOffset + firstStored * stride, pixels, n * stride) < 0)
            return false;
        QBuffer buffer(&band);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "bmp");
        reader.setAutoDetectImageFormat(false);
        QImage part;
        if (!reader.read(&part) || part.size() != QSize(int(width), int(n)))
            return false;
        FixNarrowBmpAlpha(fd, part);
        part = part.scaled(fitted.width(), int(t1 - t0), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (reduced.isNull()) {
            reduced = QImage(fitted, part.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
            if (reduced.isNull())
                return false;
        }
        part.convertTo(reduced.format());
        for (qint64 y = t0; y < t1; ++y)
            std::memcpy(reduced.scanLine(int(y)), part.constScanLine(int(y - t0)), size_t(reduced.bytesPerLine()));
        t0 = t1;
    }
    image = std::move(reduced);
    pictureSize = size;
    return true;
}

// Qt's icon reader leaves the AND mask of a 24- or 32-bit image unused, so
// that its transparent pixels show as black or white boxes; such images are
// read here, mask and all.
bool ReadTrueColourIconImage(int fd, QImage &image)
{
    const TIconPixels icon = ReadTrueColourIcon(fd);
    if (!icon.Valid())
        return false;
    QImage picture(icon.Width, icon.Height, QImage::Format_ARGB32);
    if (picture.isNull())
        return false;
    for (int y = 0; y < icon.Height; ++y)
        std::memcpy(picture.scanLine(y), icon.Argb.data() + qsizetype(y) * icon.Width, size_t(icon.Width) * 4);
    image = std::move(picture);
    return true;
}

} // namespace

bool ReadPictureWithQt(int fd, const QString &fileName, QSize fitTo, QImage &image, QSize &pictureSize,
                       bool *tooLarge)
{
    image = QImage();
    pictureSize = QSize();
    bool refused = false;
    if (!tooLarge)
        tooLarge = &refused;
    *tooLarge = false;
    // By content, before any reader: Qt finds a JPEG or a TIFF under any name.
    const TJpegFrame jpeg = ReadJpegFrame(fd);
    if (!JpegDecodable(jpeg, cMaxJpegBufferBytes) ||
        !TiffDecodable(ReadTiffHeader(fd), qint64(cMaxPictureMegabytes) * 1024 * 1024))
        return false;
    // A progressive JPEG holds all its coefficients at full size, whatever
    // size it is decoded at.
    if (jpeg.Buffered && !fitTo.isEmpty() && !JpegDecodable(jpeg, cMaxFullDecodeBytes)) {
        *tooLarge = true;
        pictureSize = BoundedSize(jpeg.Width, jpeg.Height);
        return false;
    }
    if (SniffPicture(fd) == TPictureKind::Bmp && ReadBmpInBands(fd, fitTo, image, pictureSize))
        return true;
    if (ReadTrueColourIconImage(fd, image)) {
        pictureSize = image.size();
        return true;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle) || !file.seek(0))
        return false;
    const auto read = [&](QImageReader &reader) {
        // Only the reader named: Qt would otherwise let every plugin guess by
        // content, among them readers of formats no picture name here holds.
        reader.setAutoDetectImageFormat(false);
        if (!ReadWith(reader, fitTo, image, pictureSize, tooLarge))
            return false;
        if (reader.format() == "bmp")
            FixNarrowBmpAlpha(fd, image);
        return true;
    };
    // The reader the extension names first; when it fails, the content decides.
    const QByteArray suffixFormat = QtFormatOfSuffix(QFileInfo(fileName).suffix());
    if (!suffixFormat.isEmpty()) {
        QImageReader reader(&file, suffixFormat);
        if (read(reader))
            return true;
        if (*tooLarge)
            return false;
    }
    const QByteArray contentFormat = QtFormatOfKind(SniffPicture(fd));
    if (!contentFormat.isEmpty() && contentFormat != suffixFormat && file.seek(0)) {
        QImageReader reader(&file, contentFormat);
        if (read(reader))
            return true;
        if (*tooLarge)
            return false;
    }
    const QByteArray bmp = BmpWithV4Header(fd);
    if (!bmp.isEmpty()) {
        QBuffer buffer;
        buffer.setData(bmp);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "bmp");
        if (read(reader))
            return true;
    }
    image = QImage();
    if (!*tooLarge)
        pictureSize = QSize();
    return false;
}

QString TooLargeText(QSize pictureSize)
{
    return QStringLiteral("The picture is too large to preview (%1 x %2 pixels)")
        .arg(pictureSize.width())
        .arg(pictureSize.height());
}

TDecodedPicture DecodePicture(int fd, const QString &suffix, QSize fitTo)
{
    TDecodedPicture result;
    const QString name = QStringLiteral("picture.") + suffix;
    // A TIFF too large to hold whole is read in bands of rows, reduced on the
    // way, or not at all.
    const TTiffHeader tiff = ReadTiffHeader(fd);
    if (tiff.Valid && OverFullDecodeBudget(tiff.Width, tiff.Height, fitTo) &&
        TiffDecodable(tiff, qint64(cMaxPictureMegabytes) * 1024 * 1024)) {
        result.PictureSize = BoundedSize(tiff.Width, tiff.Height);
        try {
            if (PictureScale(result.PictureSize, fitTo).Reduce &&
                ReadTiffInBands(fd, PictureDestRect(result.PictureSize, fitTo, false, true, false).size(),
                                cMaxFullDecodeBytes / 4, result.Image)) {
                result.Status = TDecodeStatus::Decoded;
                return result;
            }
        } catch (...) {
        }
        result.Image = QImage();
        result.Status = TDecodeStatus::TooLarge;
        return result;
    }
    bool read = false;
    bool tooLarge = false;
    try {
        // Before Qt's reader, which shows the white of L*a*b* pictures yellowish.
        read = ReadLabTiff(fd, result.Image);
        if (read)
            result.PictureSize = result.Image.size();
        else
            read = ReadPictureWithQt(fd, name, fitTo, result.Image, result.PictureSize, &tooLarge);
    } catch (...) {
        read = false;
    }
    if (tooLarge) {
        result.Image = QImage();
        result.Status = TDecodeStatus::TooLarge;
        return result;
    }
    if (!read && ReadDeepGreyTiff(fd, result.Image)) {
        read = true;
        result.PictureSize = result.Image.size();
    }
    if (!read) {
        try {
            // FreeImage holds the picture at least twice on its way: its own
            // bitmap and our copy.
            const qint64 limit = fitTo.isEmpty() ? cMaxFreeImageBytes : cMaxFullDecodeBytes / 2;
            QSize refusedSize;
            if (LoadWithFreeImage(fd, result.Image, limit, &refusedSize)) {
                read = true;
                result.PictureSize = result.Image.size();
            } else if (refusedSize.isValid()) {
                result.Image = QImage();
                result.PictureSize = refusedSize;
                result.Status = TDecodeStatus::TooLarge;
                return result;
            }
        } catch (...) {
            result.Image = QImage();
            result.Status = TDecodeStatus::FreeImageFailed;
            return result;
        }
    }
    result.Status = read ? TDecodeStatus::Decoded : TDecodeStatus::Unreadable;
    if (!read) {
        result.Image = QImage();
        result.PictureSize = QSize();
    }
    return result;
}

void LoadFallbackPicture(TPictureView *Image)
{
    Image->SetStretch(false);
    Image->SetProportional(false);
    QImage picture;
    const TUniqueFd fd = OpenRegularReadOnly(QStringLiteral("sorry.jpg"));
    QSize size;
    if (fd && ReadPictureWithQt(fd.Get(), QStringLiteral("sorry.jpg"), QSize(), picture, size))
        Image->SetPicture(picture, size);
    else
        Image->ClearPicture();
}

quint64 TInProcessPictureDecoder::Decode(int fd, const QString &suffix, QSize fitTo)
{
    const quint64 ticket = ++FLastTicket;
    // A descriptor of our own: the caller's may be closed before the call runs.
    FWaiting[ticket] = TRequest{ReopenReadOnly(fd), suffix, fitTo};
    QMetaObject::invokeMethod(
        this, [this, ticket] { Run(ticket); }, Qt::QueuedConnection);
    return ticket;
}

void TInProcessPictureDecoder::Cancel(quint64 ticket)
{
    FWaiting.erase(ticket);
}

void TInProcessPictureDecoder::Run(quint64 ticket)
{
    const auto it = FWaiting.find(ticket);
    if (it == FWaiting.end())
        return;
    const TRequest request = std::move(it->second);
    FWaiting.erase(it);
    TDecodedPicture picture;
    if (request.File)
        picture = DecodePicture(request.File.Get(), request.Suffix, request.FitTo);
    Q_EMIT Decoded(ticket, picture);
}

namespace
{

std::shared_ptr<IPictureDecoder> &GlobalDecoder()
{
    static std::shared_ptr<IPictureDecoder> decoder;
    return decoder;
}

// What a decoder answers goes to done, once; the returned function stops the
// request, after which done is never called. A file that cannot be opened is
// answered from the event loop as well, so that every caller has one path.
TPictureView::TCancel RequestPicture(const std::shared_ptr<IPictureDecoder> &decoder, QObject *context,
                                     const QString &fileName, QSize fitTo,
                                     std::function<void(const TDecodedPicture &)> done)
{
    struct TWaiting {
        quint64 Ticket = 0;
        bool Over = false;
        QMetaObject::Connection Connection;
        // Opens the file away from the window's thread: a volume that does
        // not answer holds up only this picture.
        std::unique_ptr<TIoChannel> Io;
    };
    auto waiting = std::make_shared<TWaiting>();
    waiting->Io = std::make_unique<TIoChannel>(context);
    const std::weak_ptr<TWaiting> weak = waiting;
    const auto fail = [weak, done](const TDecodedPicture &picture) {
        if (const auto w = weak.lock(); w && !w->Over) {
            w->Over = true;
            done(picture);
        }
    };
    waiting->Io->Request<TUniqueFd>(
        fileName,
        // Only regular files are decoded: a FIFO or a device would block or never end.
        [fileName](const TIoCancel &) { return OpenRegularReadOnly(fileName); },
        [weak, decoder, context, fileName, fitTo, done, fail](TUniqueFd fd) {
            const auto alive = weak.lock();
            if (!alive || alive->Over)
                return;
            if (!fd) {
                fail(TDecodedPicture());
                return;
            }
            alive->Connection = QObject::connect(decoder.get(), &IPictureDecoder::Decoded, context,
                                                   [weak, done](quint64 ticket, const TDecodedPicture &picture) {
                                                       const auto w = weak.lock();
                                                       if (!w || w->Over || ticket != w->Ticket)
                                                           return;
                                                       w->Over = true;
                                                       QObject::disconnect(w->Connection);
                                                       done(picture);
                                                   });
            try {
                alive->Ticket = decoder->Decode(fd.Get(), QFileInfo(fileName).suffix(), fitTo);
            } catch (...) {
                QObject::disconnect(alive->Connection);
                fail(TDecodedPicture());
            }
        });
    return [waiting, decoder] {
        if (waiting->Over)
            return;
        waiting->Over = true;
        waiting->Io->NewGeneration();
        QObject::disconnect(waiting->Connection);
        if (waiting->Ticket)
            decoder->Cancel(waiting->Ticket);
    };
}

// Decodes the picture again at the size it is drawn at; only the same
// picture may come back, at the size asked for.
TPictureView::TReloader Reloader(TPictureView *view, const QString &fileName, QSize pictureSize,
                                 const std::shared_ptr<IPictureDecoder> &decoder)
{
    return [view, fileName, pictureSize, decoder](QSize drawn, TPictureView::TReloadDone done) {
        return RequestPicture(
            decoder, view, fileName, drawn, [pictureSize, done = std::move(done)](const TDecodedPicture &again) {
                const bool same = again.Status == TDecodeStatus::Decoded && again.PictureSize == pictureSize;
                done(same ? again.Image : QImage());
            });
    };
}

} // namespace

void SetPictureDecoder(std::shared_ptr<IPictureDecoder> decoder)
{
    GlobalDecoder() = std::move(decoder);
}

std::shared_ptr<IPictureDecoder> PictureDecoder()
{
    if (const std::shared_ptr<IPictureDecoder> &set = GlobalDecoder())
        return set;
    static const auto inProcess = std::make_shared<TInProcessPictureDecoder>();
    return inProcess;
}

void LoadImage(TPictureView *Image, const QString &FileName, IDialogs &dialogs,
               std::shared_ptr<IPictureDecoder> decoder, std::function<void(double scale)> loaded)
{
    if (!Image)
        return;
    if (!decoder)
        decoder = PictureDecoder();
    const auto load = std::make_shared<quint64>(0);
    const auto finish = [Image, FileName, dialogs = &dialogs, decoder, loaded, load](const TDecodedPicture &decoded) {
        // Runs with Image alive: it is the answer's context.
        if (!Image->IsCurrentLoad(*load))
            return;
        try {
            if (decoded.Status == TDecodeStatus::FreeImageFailed) {
                dialogs->ShowMessage(cFreeImageError + QLatin1Char('\r') + FileName);
                // The box let events run: a later picture may have taken over.
                if (!Image->IsCurrentLoad(*load))
                    return;
            }
            Image->EndLoad(*load);
            if (decoded.Status == TDecodeStatus::TooLarge) {
                // Said in the preview itself: a box for each such picture
                // would stop every walk through a folder of them.
                Image->ClearPicture();
                Image->SetProportional(false);
                Image->CanvasFillRect(QRect(QPoint(0, 0), Image->size()), Qt::white);
                const QString text = TooLargeText(decoded.PictureSize);
                Image->CanvasTextOut(std::max(0, (Image->width() - Image->CanvasTextWidth(text)) / 2),
                                     Image->height() / 2, text);
                if (loaded)
                    loaded(1.0);
                return;
            }
            const QSize pictureSize = decoded.PictureSize;
            const TPictureScale scale = PictureScale(pictureSize, Image->size());
            Image->SetProportional(scale.Reduce);
            Image->SetPicture(decoded.Image, pictureSize, Reloader(Image, FileName, pictureSize, decoder));
            if (loaded)
                loaded(scale.Scale);
        } catch (...) {
            // Runs from the event loop: nothing may leave it.
            LoadFallbackPicture(Image);
            if (loaded)
                loaded(1.0);
        }
    };
    try {
        // In device pixels: the helper answers at the size the screen shows.
        const QSize fitTo = Image->size() * Image->devicePixelRatioF();
        *load = Image->BeginLoad(RequestPicture(decoder, Image, FileName, fitTo, finish));
    } catch (...) {
        LoadFallbackPicture(Image);
        if (loaded)
            loaded(1.0);
    }
}
