#pragma once
// The messages between the program and its picture decoding helper: one
// request (the size the preview needs and the file name's extension, the file
// itself travels as a descriptor) and one answer (the decode's outcome and the
// layout of the pixels, which travel in a sealed memory file). Everything the
// helper says is checked here before a byte of its pixels is used.

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

// What a test may ask a helper to do wrong; a helper honours it only when it
// was started for tests (an environment switch), never because of a file.
enum class THelperFault : quint8 { None, Crash, Hang, ShortAnswer, OversizedAnswer, WrongSizes };

struct TPictureRequest {
    QSize FitTo;
    QString Suffix; // at most cMaxSuffixLength characters are sent
    THelperFault Fault = THelperFault::None;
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
};

constexpr int cMaxSuffixLength = 15;
constexpr int cRequestBytes = 4 + 4 + 4 + 1 + 1 + 2 * cMaxSuffixLength;
constexpr int cAnswerBytes = 4 + 1 + 4 * 4 + 8 + 4 + 1;
// The largest picture a helper may hand over: what the readers may allocate,
// at up to 8 bytes a pixel.
constexpr qint64 cMaxAnswerPixelBytes = qint64(512) * 1024 * 1024;

QByteArray EncodeRequest(const TPictureRequest &request);
bool DecodeRequest(const QByteArray &bytes, TPictureRequest &request);

QByteArray EncodeAnswer(const TPictureAnswer &answer);
// False for anything but exactly one well-formed answer whose layout is
// consistent: a known status and pixel format, sizes within bounds, lines
// long enough for the width, and no pixels unless the picture was decoded.
bool DecodeAnswer(const QByteArray &bytes, TPictureAnswer &answer);
// The bytes of pixels the answer announces.
qint64 AnswerPixelBytes(const TPictureAnswer &answer);
// The pixel formats a helper hands over; it converts others to one of them.
bool IsWireFormat(QImage::Format format);
