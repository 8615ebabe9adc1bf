#include "readers/picturewire.h"

#include "readers/imageload.h"

#include <QtEndian>

namespace
{

constexpr quint32 cRequestMagic = 0x4e505251; // "NPRQ"
constexpr quint32 cAnswerMagic = 0x4e50414e;  // "NPAN"
// Wider than any picture the readers accept (256 MB at 4 bytes a pixel).
constexpr int cMaxSide = 1 << 20;

void Put32(QByteArray &b, int at, quint32 v)
{
    qToLittleEndian(v, b.data() + at);
}

quint32 Get32(const QByteArray &b, int at)
{
    return qFromLittleEndian<quint32>(b.constData() + at);
}

bool SideOk(int v)
{
    return v >= 0 && v <= cMaxSide;
}

int BytesPerPixel(QImage::Format format)
{
    switch (format) {
    case QImage::Format_Grayscale8:
        return 1;
    case QImage::Format_Grayscale16:
        return 2;
    case QImage::Format_RGB888:
        return 3;
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        return 4;
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64:
    case QImage::Format_RGBA64_Premultiplied:
        return 8;
    default:
        return 0;
    }
}

} // namespace

bool IsWireFormat(QImage::Format format)
{
    return BytesPerPixel(format) > 0;
}

QByteArray EncodeRequest(const TPictureRequest &request)
{
    QByteArray b(cRequestBytes, '\0');
    Put32(b, 0, cRequestMagic);
    Put32(b, 4, quint32(qBound(0, request.FitTo.width(), cMaxSide)));
    Put32(b, 8, quint32(qBound(0, request.FitTo.height(), cMaxSide)));
    b[12] = char(request.Fault);
    const QString suffix = request.Suffix.left(cMaxSuffixLength);
    b[13] = char(suffix.size());
    for (int i = 0; i < suffix.size(); ++i)
        qToLittleEndian(quint16(suffix[i].unicode()), b.data() + 14 + 2 * i);
    return b;
}

bool DecodeRequest(const QByteArray &bytes, TPictureRequest &request)
{
    if (bytes.size() != cRequestBytes || Get32(bytes, 0) != cRequestMagic)
        return false;
    const int w = int(Get32(bytes, 4));
    const int h = int(Get32(bytes, 8));
    const int fault = quint8(bytes[12]);
    const int length = quint8(bytes[13]);
    if (!SideOk(w) || !SideOk(h) || fault > int(THelperFault::WrongSizes) || length > cMaxSuffixLength)
        return false;
    request.FitTo = QSize(w, h);
    request.Fault = THelperFault(fault);
    request.Suffix.clear();
    for (int i = 0; i < length; ++i)
        request.Suffix += QChar(qFromLittleEndian<quint16>(bytes.constData() + 14 + 2 * i));
    return true;
}

QByteArray EncodeAnswer(const TPictureAnswer &answer)
{
    QByteArray b(cAnswerBytes, '\0');
    Put32(b, 0, cAnswerMagic);
    b[4] = char(answer.Status);
    // An invalid size (-1 x -1) goes as no size.
    Put32(b, 5, quint32(qMax(0, answer.PictureSize.width())));
    Put32(b, 9, quint32(qMax(0, answer.PictureSize.height())));
    Put32(b, 13, quint32(qMax(0, answer.ImageSize.width())));
    Put32(b, 17, quint32(qMax(0, answer.ImageSize.height())));
    qToLittleEndian(quint64(answer.BytesPerLine), b.data() + 21);
    Put32(b, 29, quint32(answer.Format));
    b[33] = char(answer.Retiring ? 1 : 0);
    return b;
}

qint64 AnswerPixelBytes(const TPictureAnswer &answer)
{
    return answer.BytesPerLine * answer.ImageSize.height();
}

bool DecodeAnswer(const QByteArray &bytes, TPictureAnswer &answer)
{
    if (bytes.size() != cAnswerBytes || Get32(bytes, 0) != cAnswerMagic)
        return false;
    TPictureAnswer a;
    a.Status = quint8(bytes[4]);
    const int pw = int(Get32(bytes, 5));
    const int ph = int(Get32(bytes, 9));
    const int iw = int(Get32(bytes, 13));
    const int ih = int(Get32(bytes, 17));
    const qint64 bpl = qint64(qFromLittleEndian<quint64>(bytes.constData() + 21));
    const quint32 format = Get32(bytes, 29);
    const int retiring = quint8(bytes[33]);
    if (retiring > 1)
        return false;
    a.Retiring = retiring == 1;
    if (a.Status > quint8(TDecodeStatus::FreeImageFailed) || a.Status == quint8(TDecodeStatus::Cancelled) ||
        !SideOk(pw) || !SideOk(ph) || !SideOk(iw) || !SideOk(ih) || format >= quint32(QImage::NImageFormats))
        return false;
    a.PictureSize = QSize(pw, ph);
    a.ImageSize = QSize(iw, ih);
    a.BytesPerLine = bpl;
    a.Format = QImage::Format(format);
    if (a.Status != quint8(TDecodeStatus::Decoded)) {
        // No pixels come with a failure.
        if (iw != 0 || ih != 0 || pw != 0 || ph != 0 || bpl != 0 || a.Format != QImage::Format_Invalid)
            return false;
        answer = a;
        return true;
    }
    const int pixel = BytesPerPixel(a.Format);
    // A decoded picture is never empty, and the image is the picture or a
    // reduction of it.
    if (pixel == 0 || iw == 0 || ih == 0 || iw > pw || ih > ph)
        return false;
    // Qt's lines are 4-byte aligned; a line may be longer, not shorter.
    const qint64 least = (qint64(iw) * pixel + 3) / 4 * 4;
    if (bpl < least || bpl % 4 != 0 || bpl > least + 64 || bpl > cMaxAnswerPixelBytes / ih)
        return false;
    answer = a;
    return true;
}
