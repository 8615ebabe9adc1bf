#pragma once
// The messages between the program and its picture decoding helper: one
// request (the size the preview needs and the file name's extension, the file
// itself travels as a descriptor) and one answer (the decode's outcome and the
// layout of the pixels, which travel in a sealed memory file). Everything the
// helper says is checked here before a byte of its pixels is used.
//
// Both messages start with a magic number and the wire's version; every
// field's place is in the tables below and nowhere else. A change of any
// field's meaning or place is a new version.

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

constexpr quint16 cPictureWireVersion = 3;
constexpr int cMaxSuffixLength = 15;

// Where a field sits in a message, and how many bytes it has (little-endian).
struct TWireField {
    int Offset;
    int Bytes;
    constexpr int End() const { return Offset + Bytes; }
};

namespace RequestField
{
constexpr TWireField Magic{0, 4};
constexpr TWireField Version{Magic.End(), 2};
constexpr TWireField FitWidth{Version.End(), 4};
constexpr TWireField FitHeight{FitWidth.End(), 4};
constexpr TWireField SuffixLength{FitHeight.End(), 1};
constexpr TWireField Suffix{SuffixLength.End(), 2 * cMaxSuffixLength}; // UTF-16 units
} // namespace RequestField

namespace AnswerField
{
constexpr TWireField Magic{0, 4};
constexpr TWireField Version{Magic.End(), 2};
constexpr TWireField Status{Version.End(), 1};
constexpr TWireField PictureWidth{Status.End(), 4};
constexpr TWireField PictureHeight{PictureWidth.End(), 4};
constexpr TWireField ImageWidth{PictureHeight.End(), 4};
constexpr TWireField ImageHeight{ImageWidth.End(), 4};
constexpr TWireField BytesPerLine{ImageHeight.End(), 8};
constexpr TWireField Format{BytesPerLine.End(), 4};
constexpr TWireField Retiring{Format.End(), 1};
constexpr TWireField Confined{Retiring.End(), 1};
} // namespace AnswerField

constexpr int cRequestBytes = RequestField::Suffix.End();
constexpr int cAnswerBytes = AnswerField::Confined.End();

struct TPictureRequest {
    QSize FitTo;
    QString Suffix; // at most cMaxSuffixLength characters are sent
};

struct TPictureAnswer {
    quint8 Status = 0; // a TDecodeStatus
    QSize PictureSize;
    QSize ImageSize;
    qint64 BytesPerLine = 0;
    QImage::Format Format = QImage::Format_Invalid;
    // The helper leaves after this answer (it has used up its CPU budget):
    // the next picture needs a new one.
    bool Retiring = false;
    // The helper runs in namespaces of its own with an empty root; false when
    // the system allowed only the system call filter.
    bool Confined = false;
};

// The largest picture a helper may hand over: what the readers may allocate,
// at up to 8 bytes a pixel.
constexpr qint64 cMaxAnswerPixelBytes = qint64(512) * 1024 * 1024;

QByteArray EncodeRequest(const TPictureRequest &request);
bool DecodeRequest(const QByteArray &bytes, TPictureRequest &request);

QByteArray EncodeAnswer(const TPictureAnswer &answer);
// False for anything but exactly one well-formed answer of this version whose
// layout is consistent: a known status and pixel format, sizes within bounds,
// lines long enough for the width, no more than cMaxAnswerPixelBytes, and no
// pixels unless the picture was decoded (a picture refused as too large
// tells its size, nothing more).
bool DecodeAnswer(const QByteArray &bytes, TPictureAnswer &answer);
// The bytes of pixels the answer announces.
qint64 AnswerPixelBytes(const TPictureAnswer &answer);
// The pixel formats a helper hands over; it converts others to one of them.
bool IsWireFormat(QImage::Format format);
// The size a picture is answered at for a request's FitTo: reduced to fit as
// the preview draws it, or its own size when it fits or FitTo is empty.
QSize AnswerImageSize(QSize picture, QSize fitTo);
