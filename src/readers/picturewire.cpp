/*
 * Packs picture requests and answers into fixed-size byte arrays and unpacks them with checks. Put
 * and Get move single fields by the offset tables, so both directions share one layout. Encoders
 * clamp or cut what would not fit, while decoders refuse the whole message and leave the caller's
 * struct as it was. The pixels themselves are not here: a decoded answer only describes them, and
 * its numbers bound the later mapping of their memory.
 */
#include "readers/picturewire.h"

#include "readers/imageload.h"
#include "readers/pictureview.h"

#include <QtEndian>

namespace
{

// Put writes the low byte first, so on the wire these letters stand in reverse, as QRPN.
constexpr quint32 cRequestMagic = 0x4e505251; // "NPRQ"
constexpr quint32 cAnswerMagic = 0x4e50414e;  // "NPAN"
// Wider than any picture the readers accept (256 MB at 4 bytes a pixel).
constexpr int cMaxSide = 1 << 20;

// Keeps only the low field.Bytes bytes of v and drops the rest silently, so callers bound their
// values first. Version 3 in two bytes becomes 03 00.
void Put(QByteArray &b, TWireField field, quint64 v)
{
    for (int i = 0; i < field.Bytes; ++i)
        b[field.Offset + i] = char(v >> (8 * i));
}

// The quint8 cast matters where char is signed: byte 0xFF would otherwise widen to all ones and
// spoil the higher bytes. The offset is not checked, so decoders compare the message size before
// the first Get.
quint64 Get(const QByteArray &b, TWireField field)
{
    quint64 v = 0;
    for (int i = 0; i < field.Bytes; ++i)
        v |= quint64(quint8(b[field.Offset + i])) << (8 * i);
    return v;
}

// Zero marks a format the wire does not carry; IsWireFormat and DecodeAnswer both rely on that.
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
    using namespace RequestField;
    QByteArray b(cRequestBytes, '\0');
    Put(b, Magic, cRequestMagic);
    Put(b, Version, cPictureWireVersion);
    Put(b, FitWidth, quint32(qBound(0, request.FitTo.width(), cMaxSide)));
    Put(b, FitHeight, quint32(qBound(0, request.FitTo.height(), cMaxSide)));
    // The cut keeps the length within its one-byte field and the units within the message.
    const QString suffix = request.Suffix.left(cMaxSuffixLength);
    Put(b, SuffixLength, quint64(suffix.size()));
    for (int i = 0; i < suffix.size(); ++i)
        qToLittleEndian(quint16(suffix[i].unicode()), b.data() + Suffix.Offset + 2 * i);
    return b;
}

bool DecodeRequest(const QByteArray &bytes, TPictureRequest &request)
{
    using namespace RequestField;
    if (bytes.size() != cRequestBytes || Get(bytes, Magic) != cRequestMagic || Get(bytes, Version) != cPictureWireVersion)
        return false;
    const quint64 w = Get(bytes, FitWidth);
    const quint64 h = Get(bytes, FitHeight);
    const quint64 length = Get(bytes, SuffixLength);
    // Checked before the sizes narrow to int and before the loop reads units: the longest length,
    // 15, ends exactly at the message's last byte.
    if (w > quint64(cMaxSide) || h > quint64(cMaxSide) || length > quint64(cMaxSuffixLength))
        return false;
    request.FitTo = QSize(int(w), int(h));
    request.Suffix.clear();
    for (quint64 i = 0; i < length; ++i)
        request.Suffix += QChar(qFromLittleEndian<quint16>(bytes.constData() + Suffix.Offset + 2 * i));
    return true;
}

QByteArray EncodeAnswer(const TPictureAnswer &answer)
{
    using namespace AnswerField;
    QByteArray b(cAnswerBytes, '\0');
    Put(b, Magic, cAnswerMagic);
    Put(b, Version, cPictureWireVersion);
    Put(b, Status, answer.Status);
    // An invalid size (-1 x -1) goes as no size; a refused picture may claim
    // more than the wire carries.
    Put(b, PictureWidth, quint32(qBound(0, answer.PictureSize.width(), cMaxSide)));
    Put(b, PictureHeight, quint32(qBound(0, answer.PictureSize.height(), cMaxSide)));
    // Unlike the picture's size, this has no upper clamp; a side over cMaxSide is refused by
    // DecodeAnswer.
    Put(b, ImageWidth, quint32(qMax(0, answer.ImageSize.width())));
    Put(b, ImageHeight, quint32(qMax(0, answer.ImageSize.height())));
    Put(b, BytesPerLine, quint64(answer.BytesPerLine));
    Put(b, Format, quint32(answer.Format));
    Put(b, Retiring, answer.Retiring ? 1 : 0);
    Put(b, Confined, answer.Confined ? 1 : 0);
    return b;
}

// For an answer DecodeAnswer accepted, the product is at most cMaxAnswerPixelBytes, and zero when
// no picture was decoded.
qint64 AnswerPixelBytes(const TPictureAnswer &answer)
{
    return answer.BytesPerLine * answer.ImageSize.height();
}

bool DecodeAnswer(const QByteArray &bytes, TPictureAnswer &answer)
{
    using namespace AnswerField;
    if (bytes.size() != cAnswerBytes || Get(bytes, Magic) != cAnswerMagic || Get(bytes, Version) != cPictureWireVersion)
        return false;
    TPictureAnswer a;
    const quint64 status = Get(bytes, Status);
    const quint64 pw = Get(bytes, PictureWidth);
    const quint64 ph = Get(bytes, PictureHeight);
    const quint64 iw = Get(bytes, ImageWidth);
    const quint64 ih = Get(bytes, ImageHeight);
    const quint64 bpl = Get(bytes, BytesPerLine);
    const quint64 format = Get(bytes, Format);
    const quint64 retiring = Get(bytes, Retiring);
    const quint64 confined = Get(bytes, Confined);
    if (retiring > 1 || confined > 1)
        return false;
    // These bounds come before the casts below, so no value changes in narrowing and the format is
    // a real enum index.
    if (status > quint8(TDecodeStatus::TooLarge) || status == quint8(TDecodeStatus::Cancelled) ||
        pw > quint64(cMaxSide) || ph > quint64(cMaxSide) || iw > quint64(cMaxSide) || ih > quint64(cMaxSide) ||
        format >= quint64(QImage::NImageFormats) || bpl > quint64(cMaxAnswerPixelBytes))
        return false;
    a.Status = quint8(status);
    a.Retiring = retiring == 1;
    a.Confined = confined == 1;
    a.PictureSize = QSize(int(pw), int(ph));
    a.ImageSize = QSize(int(iw), int(ih));
    a.BytesPerLine = qint64(bpl);
    a.Format = QImage::Format(format);
    if (a.Status != quint8(TDecodeStatus::Decoded)) {
        // No pixels come with a failure; a refused picture's size may.
        const bool sized = a.Status == quint8(TDecodeStatus::TooLarge);
        if (iw != 0 || ih != 0 || (!sized && (pw != 0 || ph != 0)) || bpl != 0 || a.Format != QImage::Format_Invalid)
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
    // For 5 pixels of 3 bytes, least is 15 rounded up to 16, so lines of 16 to 80 bytes in steps
    // of 4 pass. The division caps the whole image: at height 1000 a line may have at most 536870
    // bytes. It needs ih above zero, which the check above ensures.
    if (a.BytesPerLine < least || a.BytesPerLine % 4 != 0 || a.BytesPerLine > least + 64 ||
        a.BytesPerLine > cMaxAnswerPixelBytes / qint64(ih))
        return false;
    answer = a;
    return true;
}

// When a reduction is due, 4000 x 3000 for 800 x 800 gives 800 x 600: the width is fitted first
// and the height follows.
QSize AnswerImageSize(QSize picture, QSize fitTo)
{
    if (fitTo.isEmpty() || !PictureScale(picture, fitTo).Reduce)
        return picture;
    // As the control computes it, so that it draws the picture unscaled.
    return PictureDestRect(picture, fitTo, false, true, false).size();
}
