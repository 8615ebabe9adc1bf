#pragma once
// The viewer's source (a file or a stream), its buffer window and the line
// search over it. Nothing here needs a widget.

#include "platform/fileio.h"
#include "platform/idlefile.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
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

// A file the viewer has open, as the workers that read it share it; its
// descriptor is let go while it is not read (see TIdleFile). The last
// holder closes it; a holder that may be the UI thread hands the close to a
// worker (see THexViewer), since closing a file on a network mount can wait
// for the server.
using TSharedFile = std::shared_ptr<TIdleFile>;

// What opening a file found: its descriptor and size, or errno's value
// (0 when the file opened but its size could not be had).
struct TViewerOpened {
    TSharedFile File;
    qint64 Size = 0;
    int Error = 0;
    // The file as its name leads to it, for following changes.
    TFileInfo Info;
};

// Bytes read at an offset on a worker (fewer at the end of the file).
struct TViewerBytes {
    QByteArray Bytes;
    bool Ok = false;
    // The file was let go, and its name now leads to another file or none.
    bool Replaced = false;
};
TViewerBytes ReadViewerBytes(const TSharedFile &file, qint64 pos, qint64 length);

// The bytes of the file come in blocks of this size, at offsets that are
// multiples of it.
constexpr qint64 cViewerBlockSize = 64 * 1024;
// Blocks kept besides those of the window in view.
constexpr int cViewerCachedBlocks = 64;

class TViewerSource
{
public:
    // Opens and sizes a file; blocks, so it runs on a worker for a viewer.
    static TViewerOpened OpenOnWorker(const QString &nativeName);

    TViewerSource();
    ~TViewerSource();
    TViewerSource(const TViewerSource &) = delete;
    TViewerSource &operator=(const TViewerSource &) = delete;

    // Sources. OpenFile returns false with errno's value in `error` when the
    // file cannot be opened, and false with error 0 when its size cannot be had.
    bool OpenFile(const QString &nativeName, int &error);
    // Takes a file opened on a worker. Its bytes then come only through
    // PutBlock: filling the buffer takes what is cached and notes the
    // blocks still wanted, which TakeWanted hands out to be read.
    void AdoptFile(const TViewerOpened &opened);
    bool Blockwise() const { return FBlockwise; }
    // The buffer sized and placed anew for the mode, the bytes kept.
    void Relayout();
    TSharedFile SharedFile() const { return FFile; }
    // Blocks to read (their indexes), each handed out once until it arrives.
    std::vector<qint64> TakeWanted();
    // A block read; ok false when the read failed. True when it changed
    // what is in the buffer.
    bool PutBlock(qint64 index, const QByteArray &bytes, bool ok);
    // Whether every byte of [pos, pos + length) in the buffer has arrived.
    bool Ready(qint64 pos, qint64 length) const;
    // Whether the buffer holds all of its bytes.
    bool WindowComplete() const { return FWindowMissing == 0; }
    // Whether a move by lines waits for blocks it asked for.
    bool PlacePending() const { return FPlacePending; }
    // Copies [pos, pos + length) from the cache; false when a block is not there.
    bool ReadCached(qint64 pos, qint64 length, QByteArray &out) const;
    void AssignStream(QIODevice *stream);
    void FreeData();
    void InitData();
    bool SourceAssigned() const;
    THexViewerSource SourceType() const { return FFileSourceType; }
    QIODevice *Stream() const { return FStream; }
    // Counts the sources loaded: a search over one source is moot once another is.
    quint64 Generation() const { return FGeneration; }
    // A descriptor of the open file of its own, for reading on another
    // thread; not valid (error EBADF) unless a file is the source. A file
    // let go is opened again by name, which may wait for its volume: the
    // opener does that where it is called, on the thread that reads.
    TUniqueFd OpenReadHandle(int *error = nullptr) const;
    TFileOpener ReadHandleOpener() const;

    qint64 FileSize() const { return FFileSize; }
    // After the open file grew on disk: takes its new size, true when it is
    // the file the name leads to now and it is no shorter than before.
    bool TakeGrowth(const TFileInfo &byName);
    // The same, with the open file's own information read on a worker.
    bool TakeGrowth(const TFileInfo &byName, const TFileInfo &open);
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
    // Fills the buffer from the cache; notes the blocks missing.
    void FillFromCache();
    bool AllCached(qint64 bufferPos) const;
    void WantMissing(qint64 bufferPos);
    void TrimCache();
    qint64 FirstBlock() const { return FBufferPos / cViewerBlockSize; }

    TSharedFile FFile;
    bool FBlockwise = false;
    std::map<qint64, QByteArray> FBlocks;
    std::set<qint64> FAsked;
    std::vector<qint64> FWanted;
    // Per block of the buffer: whether its bytes are there.
    std::vector<char> FWindowReady;
    int FWindowMissing = 0;
    bool FPlacePending = false;
    qint64 FPendingBufferPos = 0;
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
