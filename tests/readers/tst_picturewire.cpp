/*
 * Checks the byte format of picture requests and answers by encoding values, decoding the bytes
 * and comparing. Round trips must give back what went in, while each malformed packet must make
 * the decoder return false. Bad packets come about in two ways: a good packet has bytes
 * overwritten at a field's offset, or the encoder is handed a contradictory answer, which works
 * only because it does not refuse one. Nothing is sent and no picture is read; the packets stay in
 * memory.
 */
#include "fakes/testmain.h"
#include "readers/imageload.h"
#include "readers/picturewire.h"

#include <QtEndian>

class TestPictureWire : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void requestRoundTrip();
    // Qt Test pairs the slots by name: the _data slot fills the table, then its partner runs once
    // per row.
    void malformedRequests_data();
    void malformedRequests();
    void answerRoundTrip_data();
    void answerRoundTrip();
    void untrustworthyAnswers_data();
    void untrustworthyAnswers();
};

namespace
{

// Sizes, line length and format are taken as given, unchecked against each other, so that rows can
// build impossible answers too.
TPictureAnswer Decoded(QSize picture, QSize image, qint64 bytesPerLine, QImage::Format format)
{
    TPictureAnswer a;
    a.Status = quint8(TDecodeStatus::Decoded);
    a.PictureSize = picture;
    a.ImageSize = image;
    a.BytesPerLine = bytesPerLine;
    a.Format = format;
    return a;
}

} // namespace

void TestPictureWire::requestRoundTrip()
{
    TPictureRequest r;
    r.FitTo = QSize(1536, 1000);
    // The accented letter shows that a suffix beyond ASCII survives the trip.
    r.Suffix = QStringLiteral("JPEG\u00e9");
    TPictureRequest back;
    QVERIFY(DecodeRequest(EncodeRequest(r), back));
    QCOMPARE(back.FitTo, r.FitTo);
    QCOMPARE(back.Suffix, r.Suffix);
    // A long extension is cut, not spilled.
    r.Suffix = QString(40, QLatin1Char('x'));
    QVERIFY(DecodeRequest(EncodeRequest(r), back));
    QCOMPARE(back.Suffix, QString(cMaxSuffixLength, QLatin1Char('x')));
}

void TestPictureWire::malformedRequests_data()
{
    QTest::addColumn<QByteArray>("bytes");
    TPictureRequest r;
    r.FitTo = QSize(10, 10);
    const QByteArray good = EncodeRequest(r);
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("one byte short") << good.left(good.size() - 1);
    QTest::newRow("one byte long") << good + 'x';
    QByteArray magic = good;
    magic[0] = 'X';
    QTest::newRow("wrong magic") << magic;
    QByteArray version = good;
    // The non-const data() detaches this copy, so good stays intact for the rows that follow.
    qToLittleEndian(quint16(cPictureWireVersion + 1), version.data() + RequestField::Version.Offset);
    QTest::newRow("another version") << version;
    QByteArray length = good;
    // The packet keeps its right size here, so a size check alone would not refuse it; the length
    // byte itself has to be checked.
    length[RequestField::SuffixLength.Offset] = char(cMaxSuffixLength + 1);
    QTest::newRow("extension longer than the field") << length;
    QByteArray width = good;
    // Read as a signed 32-bit number this is -2147483648.
    qToLittleEndian(quint32(0x80000000u), width.data() + RequestField::FitWidth.Offset);
    QTest::newRow("negative width") << width;
}

void TestPictureWire::malformedRequests()
{
    QFETCH(QByteArray, bytes);
    TPictureRequest r;
    QVERIFY(!DecodeRequest(bytes, r));
}

void TestPictureWire::answerRoundTrip_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("image");
    QTest::addColumn<qint64>("bytesPerLine");
    QTest::addColumn<int>("format");
    // 800 pixels of 4 bytes make a line of 3200.
    QTest::newRow("reduced JPEG") << int(TDecodeStatus::Decoded) << QSize(6000, 4000) << QSize(800, 533)
                                  << qint64(3200) << int(QImage::Format_RGB32);
    // 61 pixels of 2 bytes are 122 bytes, padded to 124, the next multiple of 4.
    QTest::newRow("odd grey line, padded") << int(TDecodeStatus::Decoded) << QSize(61, 40) << QSize(61, 40)
                                           << qint64(124) << int(QImage::Format_Grayscale16);
    QTest::newRow("unreadable") << int(TDecodeStatus::Unreadable) << QSize() << QSize() << qint64(0)
                                << int(QImage::Format_Invalid);
    QTest::newRow("FreeImage failed") << int(TDecodeStatus::FreeImageFailed) << QSize() << QSize() << qint64(0)
                                      << int(QImage::Format_Invalid);
    // Refused with the size it claims, for the preview to tell.
    QTest::newRow("too large") << int(TDecodeStatus::TooLarge) << QSize(2554, 18803) << QSize() << qint64(0)
                               << int(QImage::Format_Invalid);
}

void TestPictureWire::answerRoundTrip()
{
    QFETCH(int, status);
    QFETCH(QSize, picture);
    QFETCH(QSize, image);
    QFETCH(qint64, bytesPerLine);
    QFETCH(int, format);
    TPictureAnswer a = Decoded(picture, image, bytesPerLine, QImage::Format(format));
    a.Status = quint8(status);
    // Set for one status only, so that the rows carry the flag both on and off.
    a.Retiring = status == int(TDecodeStatus::FreeImageFailed);
    // The rows' QSize() is -1 x -1, and a negative size is refused on decoding. Answers without
    // pixels therefore carry 0 x 0; only TooLarge keeps its picture size.
    if (status != int(TDecodeStatus::Decoded)) {
        a.ImageSize = QSize(0, 0);
        if (status != int(TDecodeStatus::TooLarge))
            a.PictureSize = QSize(0, 0);
    }
    TPictureAnswer back;
    QVERIFY(DecodeAnswer(EncodeAnswer(a), back));
    QCOMPARE(int(back.Status), status);
    QCOMPARE(back.ImageSize, a.ImageSize);
    QCOMPARE(back.PictureSize, a.PictureSize);
    QCOMPARE(back.BytesPerLine, bytesPerLine);
    QCOMPARE(int(back.Format), format);
    QCOMPARE(back.Retiring, a.Retiring);
    // For the reduced JPEG this is 3200 * 533 = 1705600 bytes; without an image both factors are
    // 0.
    QCOMPARE(AnswerPixelBytes(back), bytesPerLine * a.ImageSize.height());
}

void TestPictureWire::untrustworthyAnswers_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // The base for the rows below: 100 pixels of 4 bytes fill a line of 400 exactly, so each row
    // breaks one thing.
    const TPictureAnswer good = Decoded(QSize(100, 50), QSize(100, 50), 400, QImage::Format_RGB32);
    const QByteArray g = EncodeAnswer(good);
    QTest::newRow("short") << g.left(g.size() - 5);
    QTest::newRow("long") << g + QByteArray(4096, 'x');
    QByteArray magic = g;
    magic[1] = 'x';
    QTest::newRow("wrong magic") << magic;
    QByteArray status = g;
    status[4] = char(17);
    QTest::newRow("unknown status") << status;
    TPictureAnswer cancelled;
    cancelled.Status = quint8(TDecodeStatus::Cancelled);
    QTest::newRow("a helper cannot cancel") << EncodeAnswer(cancelled);
    // 396 bytes hold only 99 of the 100 pixels, though the length is a multiple of 4.
    QTest::newRow("line shorter than the width")
        << EncodeAnswer(Decoded(QSize(100, 50), QSize(100, 50), 396, QImage::Format_RGB32));
    // 402 bytes are enough for the pixels but no multiple of 4.
    QTest::newRow("line not aligned")
        << EncodeAnswer(Decoded(QSize(100, 50), QSize(100, 50), 402, QImage::Format_RGB32));
    // 1048576 is aligned and long enough, so only an upper bound on the padding can refuse it.
    QTest::newRow("line far longer than the width")
        << EncodeAnswer(Decoded(QSize(100, 50), QSize(100, 50), 1 << 20, QImage::Format_RGB32));
    // One row more than the picture has: an image may be reduced, never enlarged.
    QTest::newRow("image larger than the picture")
        << EncodeAnswer(Decoded(QSize(100, 50), QSize(100, 51), 400, QImage::Format_RGB32));
    QTest::newRow("empty image") << EncodeAnswer(Decoded(QSize(100, 50), QSize(0, 50), 0, QImage::Format_RGB32));
    // At one byte a pixel, 100 is a correct line length; the format alone is at fault.
    QTest::newRow("indexed pixels without a palette")
        << EncodeAnswer(Decoded(QSize(100, 50), QSize(100, 50), 100, QImage::Format_Indexed8));
    // The line length fits the width, 2^20 * 4 = 2^22, but 2^20 such lines come to 2^42 bytes.
    QTest::newRow("pixels past the limit")
        << EncodeAnswer(Decoded(QSize(1 << 20, 1 << 20), QSize(1 << 20, 1 << 20), qint64(1) << 22,
                                QImage::Format_RGB32));
    TPictureAnswer failedWithPixels = good;
    failedWithPixels.Status = quint8(TDecodeStatus::Unreadable);
    QTest::newRow("failure with pixels") << EncodeAnswer(failedWithPixels);
    // A picture size is allowed with this status, so the image left in the answer is what must be
    // refused.
    TPictureAnswer tooLargeWithPixels = good;
    tooLargeWithPixels.Status = quint8(TDecodeStatus::TooLarge);
    QTest::newRow("too large with pixels") << EncodeAnswer(tooLargeWithPixels);
    // Here there is no image; the picture size alone is wrong, as an unreadable file has none to
    // report.
    TPictureAnswer unreadableWithSize;
    unreadableWithSize.Status = quint8(TDecodeStatus::Unreadable);
    unreadableWithSize.PictureSize = QSize(100, 50);
    QTest::newRow("unreadable with a size") << EncodeAnswer(unreadableWithSize);
    QByteArray format = g;
    qToLittleEndian(quint32(12345), format.data() + AnswerField::Format.Offset);
    QTest::newRow("unknown format") << format;
    QByteArray width = g;
    // As a signed 32-bit number this is -1.
    qToLittleEndian(quint32(0xFFFFFFFFu), width.data() + AnswerField::ImageWidth.Offset);
    QTest::newRow("negative width") << width;
    QByteArray retiring = g;
    retiring[AnswerField::Retiring.Offset] = char(2);
    QTest::newRow("retiring neither yes nor no") << retiring;
    QByteArray confined = g;
    confined[AnswerField::Confined.Offset] = char(2);
    QTest::newRow("confined neither yes nor no") << confined;
    QByteArray version = g;
    // With the newer version among the malformed requests, this pins the check to an exact match
    // rather than a minimum.
    qToLittleEndian(quint16(cPictureWireVersion - 1), version.data() + AnswerField::Version.Offset);
    QTest::newRow("an older version") << version;
    QByteArray lines = g;
    // 2^62 is still positive as a qint64, so a sign check misses it, and multiplied by 50 lines it
    // would overflow 64 bits.
    qToLittleEndian(quint64(1) << 62, lines.data() + AnswerField::BytesPerLine.Offset);
    QTest::newRow("line length past the cap") << lines;
}

void TestPictureWire::untrustworthyAnswers()
{
    QFETCH(QByteArray, bytes);
    TPictureAnswer a;
    QVERIFY(!DecodeAnswer(bytes, a));
}

// The .moc include after it is needed because the Q_OBJECT class is declared in a .cpp file.
NORVANE_TEST_MAIN(TestPictureWire)
#include "tst_picturewire.moc"
