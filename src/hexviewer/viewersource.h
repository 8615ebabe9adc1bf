#pragma once
// The viewer's source (a file or a stream), its buffer window and the line
// search over it. Nothing here needs a widget.

#include "platform/fileio.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

class QIODevice;

enum THexViewerMode : std::uint8_t { vbmodeText, vbmodeBinary, vbmodeHex, vbmodeUnicode };
enum THexViewerEncoding : std::uint8_t { vencANSI, vencOEM };
enum THexViewerUnicodeFormat : std::uint8_t { vbUnicodeFmtUnknown, vbUnicodeFmtLE, vbUnicodeFmtBE };
enum THexViewerDirection : std::uint8_t { vdirUp, vdirDown };
enum THexViewerSource : std::uint8_t { vfSrcUnassigned, vfSrcFile, vfSrcStream };
enum THexViewerPopupCommand : std::uint8_t { vpcmdCopy, vpcmdCopyHex, vpcmdSelectLine, vpcmdSelectAll };
using THexViewerPopupCommands = std::uint8_t; // bit n for command n

constexpr THexViewerPopupCommands PopupCommandBit(THexViewerPopupCommand c)
{
    return THexViewerPopupCommands(1u << c);
}

constexpr int cMaxLines = 200;
constexpr int cMaxLengthDefault = 300;
constexpr int cMaxLength = 2048;
constexpr int cMinLength = 2;
constexpr int cMinTabSize = 1;
constexpr int cMaxTabSize = 16;
constexpr int cMaxSearchIndent = 80;
constexpr char16_t cSpecialChar = u'.';
constexpr char16_t cHexOffsetSep = u':';
constexpr int cPositionX0 = 2;
constexpr int cArrowScrollSize = 200;
constexpr int cMWheelLines = 3;
constexpr int cMSScrollLines = 3;
constexpr int cMSScrollTime = 150;
constexpr int cHexLinesWidth = 2;
constexpr int cMaxClipboardDataSizeMb = 16;
constexpr int cSelectionRightIndent = 4;

// Bytes per character in each mode.
constexpr int Sizes[4] = {1, 1, 1, 2};

class TViewerSource
{
public:
    TViewerSource();
    ~TViewerSource();
    TViewerSource(const TViewerSource &) = delete;
    TViewerSource &operator=(const TViewerSource &) = delete;

    // Sources. OpenFile returns false with errno's value in `error` when the
    // file cannot be opened, and false with error 0 when its size cannot be had.
    bool OpenFile(const QString &nativeName, int &error);
    void AssignStream(QIODevice *stream);
    void FreeData();
    void InitData();
    bool SourceAssigned() const;
    THexViewerSource SourceType() const { return FFileSourceType; }
    QIODevice *Stream() const { return FStream; }
    // Counts the sources loaded: a search over one source is moot once another is.
    quint64 Generation() const { return FGeneration; }
    // A descriptor of the open file of its own, for reading on another
    // thread; not valid (error EBADF) unless a file is the source.
    TUniqueFd OpenReadHandle(int *error = nullptr) const;

    qint64 FileSize() const { return FFileSize; }
    // After the open file grew on disk: takes its new size, true when it is
    // the file the name leads to now and it is no shorter than before.
    bool TakeGrowth(const TFileInfo &byName);
    bool FileOK() const { return FFileOK; }
    THexViewerUnicodeFormat UnicodeFormat() const { return FFileUnicodeFmt; }

    // The mode fixes the buffer's size at the next load.
    THexViewerMode Mode() const { return FMode; }
    void SetMode(THexViewerMode mode) { FMode = mode; }
    // Longest line of the current mode, and of each mode from the next load on.
    int MaxLength() const { return FMaxLength; }
    int MaxLengthOf(THexViewerMode mode) const { return FMaxLengths[mode]; }
    void SetMaxLength(THexViewerMode mode, int value);

    void AllocBuffer();
    // Zeroes the buffer, then reads up to `size` bytes at `pos`; `readSize`
    // gets the count or -1. Throws on a broken internal state.
    bool ReadSource(qint64 pos, char *buffer, qint64 size, qint64 &readSize) const;
    // Fills the buffer from BufferPos; false when the read failed.
    bool ReadBuffer();
    // Buffer placement: a jump to a view position, and a move by lines.
    bool PlaceForView(qint64 viewPos);
    bool PlaceForLines(qint64 startPos, int lines, THexViewerDirection dir);
    qint64 BufferPos() const { return FBufferPos; }
    qint64 BufferMaxOffset() const { return FBufferMaxOffset; }
    qint64 BufferAllocSize() const { return FBufferAllocSize; }
    // The bytes of the buffer: the source's from BufferPos on.
    const char *BufferData() const { return FBuffer.data(); }

    int CharSize() const { return Sizes[FMode]; }
    bool FileIsEmpty() const { return FFileSize < CharSize(); }
    qint64 NormalizedPos(qint64 pos) const;
    qint64 PosLast() const;
    bool PosBad(qint64 pos) const;
    char16_t GetChar(qint64 pos) const;
    void DetectUnicodeFmt();
    bool AnsiDecode() const { return FMode == vbmodeText && FByteTable.empty(); }

    // The characters of the 256 bytes in the 8-bit modes when a code page is
    // chosen; empty for the process's own 8-bit code page.
    const std::vector<char16_t> &ByteTable() const { return FByteTable; }
    void SetByteTable(std::vector<char16_t> table) { FByteTable = std::move(table); }

    // Wrapping of the text modes: the width available, 0 for none, and the
    // measure that gives the cumulative pixel width after each character.
    using TMeasure = std::function<bool(const QString &, std::vector<int> &)>;
    void SetWrap(int width, TMeasure measure);

    void NextPos(qint64 &pos, THexViewerDirection dir, qint64 chars = 1) const;
    int FindLineLength(qint64 startPos, THexViewerDirection dir, QString &line) const;
    qint64 FindLinePos(qint64 startPos, THexViewerDirection dir, QString &line) const;

private:
    const char *BufferAt(qint64 pos) const;

    TUniqueFd FFile;
    qint64 FFileSize = 0;
    bool FFileOK = true;
    THexViewerUnicodeFormat FFileUnicodeFmt = vbUnicodeFmtUnknown;
    THexViewerSource FFileSourceType = vfSrcUnassigned;
    QIODevice *FStream = nullptr;
    quint64 FGeneration = 0;
    std::vector<char> FBuffer;
    qint64 FBufferMaxOffset = 0;
    qint64 FBufferAllocSize = 0;
    qint64 FBufferPos = 0;
    THexViewerMode FMode = vbmodeText;
    int FMaxLength = 0;
    int FMaxLengths[4] = {cMaxLengthDefault, cMaxLengthDefault, cMaxLengthDefault, cMaxLengthDefault};
    std::vector<char16_t> FByteTable;
    int FWrapWidth = 0;
    TMeasure FMeasure;
};
