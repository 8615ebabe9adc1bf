#pragma once
// String and number helpers of the viewer that need no widget.

#include <QByteArray>
#include <QString>

#include <vector>

// Each byte as two upper-case hex digits, separated by single spaces.
QByteArray SToHex(const QByteArray &bytes);
// Every zero byte or zero character becomes a space.
QByteArray SReplaceZeros(QByteArray bytes);
QString SReplaceZerosW(QString text);
// (length div 2) UTF-16 units, little-endian unless swap asks for big-endian.
QString SetStringW(const char *buffer, qint64 length, bool swap);

// Decodes UTF-8 leniently: every byte that starts no valid sequence gives
// `replacement`. Overlong forms, surrogates and values above U+10FFFF are not valid.
// When `charStarts` is given it receives, for every UTF-16 unit of the
// result, the offset of the byte it came from, and the length at the end.
QString DecodeUtf8Lenient(const char *data, qint64 length, QChar replacement,
                          std::vector<int> *charStarts = nullptr);

// A row of binary or hex mode as shown: control bytes as ".", then UTF-8, or
// one character per byte from byteTable when it is given and not empty.
QString RowToDisplay(const char *data, qint64 length, std::vector<int> *charStarts = nullptr,
                     const std::vector<char16_t> *byteTable = nullptr);

// The text as it is measured and drawn: tabs expanded, and in 8-bit text
// mode every non-ASCII character narrowed to "?".
QString SConvertForOut(const QString &text, int tabSize, bool ansiDecode);

// Space, tab and backslash: where a wrapped line may break.
bool IsSeparator(QChar c);
int StringWrapPosition(const QString &text, int maxLen);

// Hex digits of the offset column for a source of the given size.
int HexOffsetLen(qint64 fileSize);
// Upper-case hex with at least `digits` digits.
QString HexOffsetText(qint64 value, int digits);

// The vertical scroll bar holds at most 32767 steps; one step stands for one
// row, or for more when the file has more rows than that.
constexpr int cScrollMaxSteps = 32767;
struct TScrollInfo {
    int Max = 0;
    int Page = 0;
    int Pos = 0;
};
TScrollInfo VScrollInfo(qint64 fileSize, qint64 colsNum, qint64 viewPos, qint64 pageSize, bool fileOk);
// The file position a thumb step stands for; 0 when the bar has no range.
qint64 VScrollThumbToPos(qint64 fileSize, qint64 colsNum, int thumb);
