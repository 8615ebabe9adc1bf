#include "readers/imageload.h"

#include "platform/dialogs.h"
#include "platform/nativepath.h"
#include "readers/freeimage.h"
#include "readers/pictureview.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>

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

bool ReadPictureWithQt(int fd, const QString &fileName, QSize fitTo, QImage &image, QSize &pictureSize)
{
    image = QImage();
    pictureSize = QSize();
    if (::lseek(fd, 0, SEEK_SET) != 0)
        return false;
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return false;
    QImageReader reader(&file, QFileInfo(fileName).suffix().toLower().toLatin1());
    reader.setAllocationLimit(cMaxPictureMegabytes);
    const QSize size = reader.size();
    const QByteArray format = reader.format();
    // By content: Qt finds a JPEG under any name.
    if (!JpegDecodable(ReadJpegFrame(fd), cMaxJpegBufferBytes))
        return false;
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
