#include "readers/imageload.h"

#include "platform/dialogs.h"
#include "platform/nativepath.h"
#include "readers/freeimage.h"
#include "readers/pictureview.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <bit>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

class TFd
{
public:
    explicit TFd(int fd) : FFd(fd) {}
    ~TFd()
    {
        if (FFd >= 0)
            ::close(FFd);
    }
    TFd(const TFd &) = delete;
    TFd &operator=(const TFd &) = delete;
    int Get() const { return FFd; }

private:
    int FFd;
};

// Only regular files are decoded: a FIFO or a device would block or never end.
int OpenPictureFile(const QString &fileName)
{
    const int fd = OpenNativeReadOnly(fileName);
    if (fd < 0)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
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

// One read through a reader that has its device: JPEGs larger than fitTo
// decoded at the size they are drawn at, readers that skip pixels given a
// cleared image.
bool ReadWith(QImageReader &reader, QSize fitTo, QImage &image, QSize &pictureSize)
{
    reader.setAllocationLimit(cMaxPictureMegabytes);
    const QSize size = reader.size();
    const QByteArray format = reader.format();
    // JPEG decodes directly at a fraction of its size, several times faster.
    // Other readers would decode in full and then scale; the control does that
    // as well and can keep the full picture for a larger area.
    if (size.isValid() && PictureScale(size, fitTo).Reduce && (format == "jpeg" || format == "jpg")) {
        // The fitted size as the control computes it, so that it draws the
        // decoded picture without scaling it again.
        reader.setScaledSize(PictureDestRect(size, fitTo, false, true, false).size());
    }
    QImage decoded;
    if (ReaderLeavesPixelsUnset(reader) && size.isValid()) {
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
    if (::pread(fd, head, sizeof head, 0) != ssize_t(sizeof head) || head[0] != 'B' || head[1] != 'M')
        return QByteArray();
    const quint32 headerSize = quint32(head[14]) | quint32(head[15]) << 8 | quint32(head[16]) << 16 |
                               quint32(head[17]) << 24;
    if (headerSize != 52 && headerSize != 56)
        return QByteArray();
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_size > qint64(cMaxPictureMegabytes) * 1024 * 1024 + 4096)
        return QByteArray();
    QByteArray file(qsizetype(st.st_size), Qt::Uninitialized);
    qint64 done = 0;
    while (done < file.size()) {
        const ssize_t n = ::pread(fd, file.data() + done, size_t(file.size() - done), off_t(done));
        if (n <= 0)
            break;
        done += n;
    }
    if (done < 14 + qint64(headerSize))
        return QByteArray();
    file.truncate(done);
    QByteArray grown = file.left(14 + headerSize);
    if (headerSize == 52)
        grown += QByteArray(4, '\0'); // no alpha mask
    grown += QByteArray(108 - 56, '\0');
    grown[14] = char(108);
    const auto le32 = [&grown](int at) {
        return quint32(quint8(grown[at])) | quint32(quint8(grown[at + 1])) << 8 |
               quint32(quint8(grown[at + 2])) << 16 | quint32(quint8(grown[at + 3])) << 24;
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
    if (::pread(fd, head, sizeof head, 0) != ssize_t(sizeof head) || head[0] != 'B' || head[1] != 'M')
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

} // namespace

bool ReadPictureWithQt(int fd, const QString &fileName, QSize fitTo, QImage &image, QSize &pictureSize)
{
    image = QImage();
    pictureSize = QSize();
    // By content, before any reader: Qt finds a JPEG or a TIFF under any name.
    if (!JpegDecodable(ReadJpegFrame(fd), cMaxJpegBufferBytes) ||
        !TiffDecodable(ReadTiffHeader(fd), qint64(cMaxPictureMegabytes) * 1024 * 1024))
        return false;
    if (::lseek(fd, 0, SEEK_SET) != 0)
        return false;
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return false;
    const auto read = [&](QImageReader &reader) {
        if (!ReadWith(reader, fitTo, image, pictureSize))
            return false;
        if (reader.format() == "bmp")
            FixNarrowBmpAlpha(fd, image);
        return true;
    };
    // The reader the extension names first; when it fails, the content decides.
    const QByteArray suffix = QFileInfo(fileName).suffix().toLower().toLatin1();
    QByteArray triedFormat;
    {
        QImageReader reader(&file, suffix);
        if (read(reader))
            return true;
        triedFormat = reader.format();
    }
    if (file.seek(0)) {
        QImageReader reader(&file);
        reader.setDecideFormatFromContent(true);
        if (!reader.format().isEmpty() && reader.format() != triedFormat && read(reader))
            return true;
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
    pictureSize = QSize();
    return false;
}

void LoadFallbackPicture(TPictureView *Image)
{
    Image->SetStretch(false);
    Image->SetProportional(false);
    QImage picture;
    const TFd fd(OpenPictureFile(QStringLiteral("sorry.jpg")));
    QSize size;
    if (fd.Get() >= 0 && ReadPictureWithQt(fd.Get(), QStringLiteral("sorry.jpg"), QSize(), picture, size))
        Image->SetPicture(picture, size);
    else
        Image->ClearPicture();
}

double LoadImage(TPictureView *Image, const QString &FileName, IDialogs &dialogs)
{
    if (!Image)
        return 1.0;
    try {
        const TFd fd(OpenPictureFile(FileName));
        QImage picture;
        QSize pictureSize;
        bool read = false;
        if (fd.Get() >= 0) {
            try {
                read = ReadPictureWithQt(fd.Get(), FileName, Image->size(), picture, pictureSize);
            } catch (...) {
                read = false;
            }
        }
        if (!read && fd.Get() >= 0 && ReadDeepGreyTiff(fd.Get(), picture)) {
            read = true;
            pictureSize = picture.size();
        }
        if (!read && fd.Get() >= 0) {
            try {
                if (LoadWithFreeImage(fd.Get(), FileName, picture))
                    pictureSize = picture.size();
            } catch (...) {
                picture = QImage();
                dialogs.ShowMessage(cFreeImageError + QLatin1Char('\r') + FileName);
            }
        }

        const TPictureScale scale = PictureScale(pictureSize, Image->size());
        Image->SetProportional(scale.Reduce);
        Image->SetPicture(picture, pictureSize, [FileName, pictureSize](QSize drawn) {
            // Only the same picture may come back, at the size asked for.
            QImage again;
            QSize againSize;
            const TFd againFd(OpenPictureFile(FileName));
            if (againFd.Get() < 0 || !ReadPictureWithQt(againFd.Get(), FileName, drawn, again, againSize) ||
                againSize != pictureSize)
                return QImage();
            return again;
        });
        return scale.Scale;
    } catch (...) {
        LoadFallbackPicture(Image);
        return 1.0;
    }
}
