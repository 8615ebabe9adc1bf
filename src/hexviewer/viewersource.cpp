/*
 * Serves a file or a stream through a sliding byte buffer and finds line starts inside that
 * buffer. Loading a source resets the old state, then sizes the buffer for the current mode; a
 * later placement or ReadBuffer fills it. For an adopted file a fill copies cached blocks and
 * queues the missing ones, and a block put later is copied in if the buffer still covers it. A
 * file opened directly, or a stream, is read on the spot instead. Character access and line search
 * see only the buffer, so it must be placed around a position before they are asked about it.
 */
#include "hexviewer/viewersource.h"

#include "hexviewer/viewerstrproc.h"

#include <QIODevice>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

// Size of an open file: regular files report it, block devices only through
// seeking; FIFOs, sockets and character devices count as empty. -1 on error.
qint64 FGetFileSize(int handle, const TFileInfo &info)
{
    if (info.Kind == TFileKind::BlockDevice)
        return FdSize(handle);
    if (info.Kind != TFileKind::Regular)
        return 0;
    return info.Size;
}

} // namespace

// The descriptor is held until the function returns. A count of 0 still means Ok with empty Bytes;
// a negative count gives empty Bytes with Ok false. Replaced is asked for only when no descriptor
// could be had.
TViewerBytes ReadViewerBytes(const TSharedFile &file, qint64 pos, qint64 length)
{
    TViewerBytes r;
    const TIdleFile::TFd fd = file->Acquire();
    if (!fd) {
        r.Replaced = file->Replaced();
        return r;
    }
    r.Bytes = QByteArray(length, Qt::Uninitialized);
    const qint64 n = ReadFullyAt(fd->Get(), pos, r.Bytes.data(), length);
    r.Ok = n >= 0;
    r.Bytes.truncate(std::max<qint64>(0, n));
    return r;
}

// Every early return leaves File null, and that is what OpenFile and AdoptFile test; Size may then
// be -1.
TViewerOpened TViewerSource::OpenOnWorker(const QString &nativeName)
{
    TViewerOpened result;
    TUniqueFd fd = OpenReadOnly(nativeName, &result.Error);
    if (!fd)
        return result;
    TFileInfo opened;
    if (!StatFd(fd.Get(), opened))
        return result;
    result.Size = FGetFileSize(fd.Get(), opened);
    if (result.Size < 0)
        return result;
    // Looked up by name, whereas the size above comes from the descriptor, so the two can describe
    // different files if the name was reassigned in between.
    result.Info = StatPath(nativeName);
    // Ownership of the descriptor moves into the shared file here, so fd must not be used after
    // this line.
    result.File = std::make_shared<TIdleFile>(nativeName, std::move(fd), opened);
    return result;
}

TViewerSource::TViewerSource() = default;

TViewerSource::~TViewerSource()
{
    FreeData();
}

// Mode, line lengths, wrapping and byte table survive, as they belong to the viewer's settings and
// not to the source. FGeneration also stays, so that it keeps counting across loads. FStream keeps
// its pointer, but SourceAssigned goes by FFileSourceType and reports no source.
void TViewerSource::InitData()
{
    FFile.reset();
    FBlockwise = false;
    FBlocks.clear();
    FAsked.clear();
    FWanted.clear();
    FWindowReady.clear();
    FWindowMissing = 0;
    FPlacePending = false;
    FFileSize = 0;
    FFileOK = true;
    FFileUnicodeFmt = vbUnicodeFmtUnknown;
    FFileSourceType = vfSrcUnassigned;
    FBuffer = {};
    FBufferMaxOffset = 0;
    FBufferAllocSize = 0;
    FBufferPos = 0;
}

void TViewerSource::FreeData()
{
    InitData();
}

// The former source is dropped before the open is tried, so a failure leaves no source at all. The
// buffer is sized but still zeroed on success; ReadBuffer or a placement has to fill it.
bool TViewerSource::OpenFile(const QString &nativeName, int &error)
{
    FreeData();
    const TViewerOpened opened = OpenOnWorker(nativeName);
    error = opened.Error;
    if (!opened.File)
        return false;
    FFile = opened.File;
    FFileSize = opened.Size;
    FFileSourceType = vfSrcFile;
    ++FGeneration;
    AllocBuffer();
    return true;
}

void TViewerSource::AdoptFile(const TViewerOpened &opened)
{
    FreeData();
    if (!opened.File)
        return;
    FFile = opened.File;
    FFileSize = opened.Size;
    FFileSourceType = vfSrcFile;
    FBlockwise = true;
    ++FGeneration;
    AllocBuffer();
}

// FBlocks, FAsked and FWanted are left alone, so a mode change reuses what was read. The byte
// order goes back to unknown and DetectUnicodeFmt must run again, and the buffer needs a
// ReadBuffer after this.
void TViewerSource::Relayout()
{
    FFileUnicodeFmt = vbUnicodeFmtUnknown;
    FFileOK = true;
    FBufferPos = 0;
    AllocBuffer();
}

// Only the queue is emptied. The indexes remain in FAsked until PutBlock gets them, which keeps
// them from being queued twice.
std::vector<qint64> TViewerSource::TakeWanted()
{
    std::vector<qint64> wanted;
    wanted.swap(FWanted);
    return wanted;
}

// Queues the blocks that a buffer starting at bufferPos would need, stopping at the end of the
// file. With 180000 bytes of buffer at 140000 in a large file, these are blocks 2 to 4.
void TViewerSource::WantMissing(qint64 bufferPos)
{
    if (FFileSize <= 0)
        return;
    const qint64 first = bufferPos / cViewerBlockSize;
    const qint64 end = std::min(bufferPos + FBufferAllocSize, FFileSize);
    for (qint64 b = first; b * cViewerBlockSize < end; ++b) {
        if (FBlocks.count(b) || FAsked.count(b))
            continue;
        FAsked.insert(b);
        FWanted.push_back(b);
    }
}

bool TViewerSource::AllCached(qint64 bufferPos) const
{
    const qint64 end = std::min(bufferPos + FBufferAllocSize, FFileSize);
    for (qint64 b = bufferPos / cViewerBlockSize; b * cViewerBlockSize < end; ++b)
        if (!FBlocks.count(b))
            return false;
    return true;
}

// Rebuilds the buffer and its per-block flags together; FWindowMissing must equal the number of
// zero flags, since Ready and PosBad rely on it. Missing bytes read as zero until PutBlock
// delivers them.
void TViewerSource::FillFromCache()
{
    std::fill(FBuffer.begin(), FBuffer.end(), 0);
    const qint64 first = FirstBlock();
    const qint64 last = (FBufferPos + FBufferAllocSize - 1) / cViewerBlockSize;
    FWindowReady.assign(size_t(last - first + 1), 0);
    FWindowMissing = 0;
    for (qint64 b = first; b <= last; ++b) {
        const qint64 start = b * cViewerBlockSize;
        if (start >= FFileSize) {
            FWindowReady[size_t(b - first)] = 1; // nothing there to wait for
            continue;
        }
        const auto it = FBlocks.find(b);
        if (it == FBlocks.end()) {
            ++FWindowMissing;
            continue;
        }
        FWindowReady[size_t(b - first)] = 1;
        const qint64 from = std::max(start, FBufferPos);
        // The last block of a file can be short, so the copy ends at its real size as well as at
        // the buffer's end.
        const qint64 to = std::min({start + qint64(it->second.size()), FBufferPos + FBufferAllocSize});
        if (to > from)
            std::memcpy(FBuffer.data() + (from - FBufferPos), it->second.constData() + (from - start), size_t(to - from));
    }
    WantMissing(FBufferPos);
}

// The block is known by its index alone, so the caller must pass only blocks read from the current
// source. A failed block leaves FAsked without entering the cache, so the next fill asks for it
// again, while FFileOK stays false until Relayout or another load.
bool TViewerSource::PutBlock(qint64 index, const QByteArray &bytes, bool ok)
{
    FAsked.erase(index);
    if (!ok) {
        FFileOK = false;
        return true;
    }
    FBlocks[index] = bytes;
    TrimCache();
    const qint64 first = FirstBlock();
    const qint64 slot = index - first;
    // A block outside the buffer is only cached. One whose flag is already set must not be counted
    // again, or FWindowMissing would fall too low.
    if (slot < 0 || slot >= qint64(FWindowReady.size()) || FWindowReady[size_t(slot)])
        return false;
    const qint64 start = index * cViewerBlockSize;
    const qint64 from = std::max(start, FBufferPos);
    const qint64 to = std::min(start + qint64(bytes.size()), FBufferPos + FBufferAllocSize);
    if (to > from)
        std::memcpy(FBuffer.data() + (from - FBufferPos), bytes.constData() + (from - start), size_t(to - from));
    FWindowReady[size_t(slot)] = 1;
    --FWindowMissing;
    return true;
}

// Drops blocks from either end of the map until the cache fits its room. Blocks under the buffer
// and under a pending move are exempt, and the room counts the window twice to leave space for
// both.
void TViewerSource::TrimCache()
{
    const qint64 first = FirstBlock();
    const qint64 last = first + qint64(FWindowReady.size()) - 1;
    // The blocks a move by lines waits for stay too, or it would wait for ever.
    const qint64 pendingFirst = FPlacePending ? FPendingBufferPos / cViewerBlockSize : -1;
    // Without a pending move the range runs from -1 to -2, which is empty and so keeps nothing.
    const qint64 pendingLast = FPlacePending ? (FPendingBufferPos + FBufferAllocSize - 1) / cViewerBlockSize : -2;
    const auto kept = [&](qint64 b) { return (b >= first && b <= last) || (b >= pendingFirst && b <= pendingLast); };
    const size_t room = size_t(cViewerCachedBlocks) + 2 * FWindowReady.size();
    while (FBlocks.size() > room) {
        // The block farthest from the window goes.
        auto low = FBlocks.begin();
        while (low != FBlocks.end() && kept(low->first))
            ++low;
        if (low == FBlocks.end())
            break;
        auto high = std::prev(FBlocks.end());
        while (kept(high->first))
            --high; // low is not kept, so this stops there at the latest
        // With a window of blocks 10 to 12 and candidates 2 and 30, the distances are 8 and 18, so
        // block 30 goes. On a tie the lower block goes.
        const qint64 lowDistance = low->first < first ? first - low->first : 0;
        const qint64 highDistance = high->first > last ? high->first - last : 0;
        FBlocks.erase(lowDistance >= highDistance ? low : high);
    }
}

// A position outside the buffer counts as not ready while blocks are missing. A length of 0 is
// checked as one byte, and anything past the end of the file needs no waiting.
bool TViewerSource::Ready(qint64 pos, qint64 length) const
{
    if (!FBlockwise || FWindowMissing == 0)
        return true;
    const qint64 first = FirstBlock();
    const qint64 end = std::min(pos + std::max<qint64>(length, 1), FFileSize);
    for (qint64 b = pos / cViewerBlockSize; b * cViewerBlockSize < end; ++b) {
        const qint64 slot = b - first;
        if (slot < 0 || slot >= qint64(FWindowReady.size()) || !FWindowReady[size_t(slot)])
            return false;
    }
    return true;
}

// Works on the cache alone, wherever the buffer stands. On false, out may already be partly
// filled; on true, bytes beyond a short last block are zero.
bool TViewerSource::ReadCached(qint64 pos, qint64 length, QByteArray &out) const
{
    out = QByteArray(length, '\0');
    for (qint64 b = pos / cViewerBlockSize; b * cViewerBlockSize < pos + length; ++b) {
        const auto it = FBlocks.find(b);
        if (it == FBlocks.end())
            return false;
        const qint64 start = b * cViewerBlockSize;
        const qint64 from = std::max(start, pos);
        const qint64 to = std::min(start + qint64(it->second.size()), pos + length);
        if (to > from)
            std::memcpy(out.data() + (from - pos), it->second.constData() + (from - start), size_t(to - from));
    }
    return true;
}

bool TViewerSource::TakeGrowth(const TFileInfo &byName)
{
    TFileInfo open;
    if (FFileSourceType != vfSrcFile || !FFile || !FFile->Stat(open))
        return false;
    return TakeGrowth(byName, open);
}

bool TViewerSource::TakeGrowth(const TFileInfo &byName, const TFileInfo &open)
{
    if (FFileSourceType != vfSrcFile || !FFile || open.Kind != TFileKind::Regular)
        return false;
    // Device and inode together identify the file, so growth of a different file under the same
    // name is refused. An equal size is accepted.
    if (open.Device != byName.Device || open.Inode != byName.Inode || open.Size < FFileSize)
        return false;
    // The block that held the old end was read short: it is read again.
    for (auto it = FBlocks.lower_bound(FFileSize / cViewerBlockSize); it != FBlocks.end();)
        it = FBlocks.erase(it);
    FFileSize = open.Size;
    return true;
}

// The stream is borrowed: it is not deleted here or in the destructor, so it must outlive its use
// as the source. Null leaves no source assigned.
void TViewerSource::AssignStream(QIODevice *stream)
{
    FreeData();
    FStream = stream;
    if (!FStream)
        return;
    FFileSize = FStream->size();
    FFileSourceType = vfSrcStream;
    ++FGeneration;
    AllocBuffer();
}

bool TViewerSource::SourceAssigned() const
{
    switch (FFileSourceType) {
    case vfSrcFile:
        return FFile != nullptr;
    case vfSrcStream:
        return FStream != nullptr;
    default:
        return false;
    }
}

// One third of the buffer holds cMaxLines lines of the longest length. In text mode with the
// default 300 that is 300 * 200 * 1 = 60000 bytes, so the buffer takes 180000; Unicode mode
// doubles both. CharSize follows SetMode at once but these sizes do not, so this has to run before
// the buffer is used in a new mode.
void TViewerSource::AllocBuffer()
{
    FMaxLength = FMaxLengths[FMode];
    FBufferMaxOffset = qint64(FMaxLength) * cMaxLines * CharSize();
    FBufferAllocSize = 3 * FBufferMaxOffset;
    FBuffer.assign(size_t(FBufferAllocSize), 0);
    FWindowReady.clear();
    FWindowMissing = 0;
    FPlacePending = false;
}

// The two kinds of failure differ: an unassigned source or null buffer throws, whereas a failed
// read returns false. For a stream, the seek moves the position that its other users see.
bool TViewerSource::ReadSource(qint64 pos, char *buffer, qint64 size, qint64 &readSize) const
{
    if (!buffer)
        throw std::runtime_error("Buffer not allocated: ReadSource");
    std::memset(buffer, 0, size_t(size));
    readSize = 0;
    if (FFileSourceType == vfSrcUnassigned)
        throw std::runtime_error("File source not assigned: ReadSource");
    if (FFileSourceType == vfSrcFile) {
        if (!FFile)
            throw std::runtime_error("File handle not open: ReadSource");
        const TIdleFile::TFd fd = FFile->Acquire();
        if (!fd)
            return false;
        // A file that shrank reads short: the rest stays zero.
        readSize = ReadFullyAt(fd->Get(), pos, buffer, size);
        return readSize >= 0;
    }
    if (!FStream)
        throw std::runtime_error("File stream not assigned: ReadSource");
    if (!FStream->seek(pos))
        return false;
    const qint64 n = FStream->read(buffer, size);
    if (n < 0)
        return false;
    readSize = n;
    return true;
}

TUniqueFd TViewerSource::OpenReadHandle(int *error) const
{
    if (FFileSourceType != vfSrcFile || !FFile) {
        if (error)
            *error = EBADF;
        return TUniqueFd();
    }
    // The open descriptor duplicated, as long as there is one: opening anew
    // would ask the file system, which may not answer.
    return FFile->OpenOwn(error);
}

TFileOpener TViewerSource::ReadHandleOpener() const
{
    if (FFileSourceType != vfSrcFile || !FFile)
        return {};
    // The lambda holds its own share of the file, so it can still be called after this source has
    // moved on or been destroyed.
    return [file = FFile](int *error) { return file->OpenOwn(error); };
}

void TViewerSource::SetMaxLength(THexViewerMode mode, int value)
{
    // Takes effect at the next load, which sizes the buffer.
    FMaxLengths[mode] = std::clamp(value, cMinLength, cMaxLength);
}

void TViewerSource::SetWrap(int width, TMeasure measure)
{
    FWrapWidth = width;
    FMeasure = std::move(measure);
}

// Having no source counts as success. For an adopted file, true does not mean that the bytes are
// there, only that no read has failed; WindowComplete tells the rest.
bool TViewerSource::ReadBuffer()
{
    if (!SourceAssigned())
        return true;
    // Nothing to read; a FIFO or device would only report an error here.
    if (FFileSize == 0) {
        std::fill(FBuffer.begin(), FBuffer.end(), 0);
        FFileOK = true;
        return true;
    }
    if (FBlockwise) {
        FPlacePending = false;
        FillFromCache();
        return FFileOK;
    }
    qint64 n;
    FFileOK = ReadSource(FBufferPos, FBuffer.data(), FBufferAllocSize, n);
    return FFileOK;
}

// The buffer stays put while viewPos is in its first two thirds, which leaves at least a third of
// it ahead. Otherwise it is placed a third before viewPos: with a third of 60000, a jump to 200000
// puts the start at 140000 and the end at 320000.
bool TViewerSource::PlaceForView(qint64 viewPos)
{
    if (viewPos >= FBufferPos && viewPos < FBufferPos + 2 * FBufferMaxOffset)
        return true;
    FBufferPos = std::max<qint64>(0, viewPos - FBufferMaxOffset);
    return ReadBuffer();
}

// Moves by the longest possible lines, so that the real ones are sure to fit. With a length of
// 300, going 200 lines down from 500000 gives target 560000 and buffer start 500000; going up
// gives 440000 and 380000, and the start position stays covered both ways.
bool TViewerSource::PlaceForLines(qint64 startPos, int lines, THexViewerDirection dir)
{
    qint64 target = NormalizedPos(startPos);
    NextPos(target, dir, qint64(FMaxLength) * lines);
    target = std::clamp<qint64>(target, 0, PosLast());
    const qint64 bufferPos = std::max<qint64>(0, target - FBufferMaxOffset);
    // Lines are found in bytes: the buffer moves once they are all there.
    if (FBlockwise && !AllCached(bufferPos)) {
        WantMissing(bufferPos);
        // The old buffer remains in use meanwhile. Nothing here resumes the move: the caller has
        // to ask again once the blocks have been put.
        FPlacePending = true;
        FPendingBufferPos = bufferPos;
        return FFileOK;
    }
    FBufferPos = bufferPos;
    return ReadBuffer();
}

qint64 TViewerSource::NormalizedPos(qint64 pos) const
{
    if (FMode == vbmodeUnicode)
        return pos / 2 * 2;
    return pos;
}

// Start of the last whole character: a 7-byte file in Unicode mode gives 6 - 2 = 4, and the odd
// byte is ignored. An empty file gives 0 as well.
qint64 TViewerSource::PosLast() const
{
    return std::max<qint64>(0, NormalizedPos(FFileSize) - CharSize());
}

bool TViewerSource::PosBad(qint64 pos) const
{
    if (pos < 0 || pos > PosLast() || pos - FBufferPos < 0 || pos - FBufferPos >= FBufferAllocSize)
        return true;
    // A byte not yet read ends a line search as the buffer's end does.
    if (FWindowMissing > 0) {
        const qint64 slot = pos / cViewerBlockSize - FirstBlock();
        // The last byte of the character is checked too, since a two-byte character at an odd
        // position could lie across two blocks.
        const qint64 slotEnd = (pos + CharSize() - 1) / cViewerBlockSize - FirstBlock();
        return !FWindowReady[size_t(slot)] || !FWindowReady[size_t(slotEnd)];
    }
    return false;
}

const char *TViewerSource::BufferAt(qint64 pos) const
{
    const qint64 offset = pos - FBufferPos;
    if (offset < 0 || offset + CharSize() > FBufferAllocSize)
        throw std::runtime_error("Buffer position out of range: GetChar");
    return FBuffer.data() + offset;
}

// Positions outside the file, and control characters other than tab, LF and CR, come back as
// cSpecialChar. A position inside the file but outside the buffer throws, so callers test PosBad
// first.
char16_t TViewerSource::GetChar(qint64 pos) const
{
    char16_t c = 0;
    if (pos >= 0 && pos <= PosLast()) {
        const auto *p = reinterpret_cast<const unsigned char *>(BufferAt(pos));
        if (FMode == vbmodeUnicode)
            c = FFileUnicodeFmt == vbUnicodeFmtBE ? char16_t(p[0] << 8 | p[1]) : char16_t(p[1] << 8 | p[0]);
        else if (!FByteTable.empty())
            c = FByteTable[p[0]];
        else
            c = p[0] < 0x80 ? char16_t(p[0]) : char16_t(0xFFFD); // a lone byte is never whole UTF-8
    }
    if (c < 32 && c != 9 && c != 10 && c != 13)
        c = cSpecialChar;
    return c;
}

// Only the mark FE FF selects big-endian; everything else is taken as little-endian. The answer
// sticks until Relayout or another load resets it.
void TViewerSource::DetectUnicodeFmt()
{
    if (FFileUnicodeFmt != vbUnicodeFmtUnknown)
        return;
    FFileUnicodeFmt = vbUnicodeFmtLE;
    if (!SourceAssigned() || FFileSize < 2)
        return;
    if (FBlockwise) {
        // Told once the first block is there; little-endian until then.
        const auto it = FBlocks.find(0);
        if (it == FBlocks.end()) {
            // Back to unknown, so that a later call tries again; GetChar treats unknown as
            // little-endian.
            FFileUnicodeFmt = vbUnicodeFmtUnknown;
            WantMissing(0);
            return;
        }
        if (it->second.size() >= 2 && uchar(it->second[0]) == 0xFE && uchar(it->second[1]) == 0xFF)
            FFileUnicodeFmt = vbUnicodeFmtBE;
        return;
    }
    char mark[2];
    qint64 n;
    if (ReadSource(0, mark, 2, n) && n == 2 && uchar(mark[0]) == 0xFE && uchar(mark[1]) == 0xFF)
        FFileUnicodeFmt = vbUnicodeFmtBE;
}

void TViewerSource::NextPos(qint64 &pos, THexViewerDirection dir, qint64 chars) const
{
    pos += (dir == vdirDown ? chars : -chars) * CharSize();
}

// Counts characters from startPos, itself included, up to a line break, the longest length or an
// unreadable position. Going up, line is collected in reverse order. The early returns of 0 leave
// line as it was.
int TViewerSource::FindLineLength(qint64 startPos, THexViewerDirection dir, QString &line) const
{
    if (startPos < 0)
        return 0;
    qint64 p = NormalizedPos(startPos);
    int result = 0;
    if (dir == vdirUp) {
        p = std::min(p, PosLast());
        if (PosBad(p))
            return 0;
    }
    line.clear();
    for (int i = 0; i < FMaxLength; ++i) {
        if (PosBad(p))
            break;
        const char16_t c = GetChar(p);
        if (c == 13 || c == 10)
            break;
        line.append(QChar(c));
        ++result;
        NextPos(p, dir);
    }
    if (FWrapWidth > 0 && result > 0 && FMeasure) {
        const int w = FWrapWidth;
        std::vector<int> ext;
        // ext[i] is taken as the width of the first i characters, so the entry at line.size() is
        // the whole width.
        if (FMeasure(line, ext) && ext.size() > size_t(line.size()) && ext[size_t(line.size())] > w) {
            // At least one character is kept even if none fits, or a search down would never
            // advance.
            result = 1;
            for (qsizetype i = line.size(); i >= 1; --i) {
                if (ext[size_t(i)] <= w) {
                    result = StringWrapPosition(line, int(i));
                    break;
                }
            }
            line.truncate(result);
        }
    }
    return result;
}

// Down gives the start of the next line, up the start of the line before, and -1 means none can be
// reached in the buffer. In "ab\r\ncd", down from 0 skips both break characters and gives 4; up
// from 4 steps back over them and gives 0.
qint64 TViewerSource::FindLinePos(qint64 startPos, THexViewerDirection dir, QString &line) const
{
    if (startPos < 0)
        return -1;
    qint64 p = NormalizedPos(startPos);
    // Up from past the end: as from just behind the last character, so that
    // the first step lands on the start of the last line.
    if (dir == vdirUp && p > PosLast())
        p = PosLast() + CharSize();
    int len = FindLineLength(p, dir, line);
    const auto prevPos = [this](qint64 q) { return q - CharSize(); };
    if (dir == vdirUp) {
        if (len > 1) {
            // The line counts from the last character when starting past the end.
            p = std::min(p, PosLast());
            // A line cut at the longest length: the start position begins a
            // piece of it, and the piece before is a whole length back.
            qint64 back = p;
            NextPos(back, vdirUp, len);
            // Without a break in sight and a length of 300, going up from 600 counts 600 to 301
            // and returns 300. The ordinary path below would return 301 and shift the pieces by
            // one.
            if (len == FMaxLength && !PosBad(back) && GetChar(back) != 13 && GetChar(back) != 10)
                return back;
            NextPos(p, vdirUp, len - 1);
            return PosBad(p) ? -1 : p;
        }
        if (PosBad(prevPos(p)))
            return -1;
        NextPos(p, vdirUp);
    } else {
        NextPos(p, vdirDown, len);
        if (PosBad(p))
            return -1;
    }
    bool found = false;
    const char16_t c = GetChar(p);
    if (c == 10 || c == 13) {
        // CR LF and LF CR both count as one break, whereas two equal characters are two breaks
        // with an empty line between them.
        const char16_t pair = c == 10 ? 13 : 10;
        found = true;
        NextPos(p, dir);
        if (PosBad(p))
            return -1;
        if (GetChar(p) == pair) {
            NextPos(p, dir);
            if (PosBad(p))
                return -1;
        }
    }
    if (found && dir == vdirUp) {
        len = FindLineLength(p, vdirUp, line);
        if (len == 0) {
            // An empty line: in "a\n\nb", going up from 3 has stepped to the first break at 1, so
            // one step down gives 2, where the empty line starts.
            NextPos(p, vdirDown);
            return PosBad(p) ? -1 : p;
        }
        for (int i = 0; i < len - 1; ++i) {
            if (PosBad(prevPos(p)))
                return -1;
            const char16_t b = GetChar(prevPos(p));
            if (b == 13 || b == 10)
                break;
            NextPos(p, vdirUp);
        }
        return p;
    }
    return p;
}
