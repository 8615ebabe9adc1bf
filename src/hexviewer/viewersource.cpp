#include "hexviewer/viewersource.h"

#include "hexviewer/viewerstrproc.h"

#include <QIODevice>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

// Size of an open file: regular files report it, block devices only through
// seeking; FIFOs, sockets and character devices count as empty. -1 on error.
qint64 FGetFileSize(int handle)
{
    TFileInfo info;
    if (!StatFd(handle, info))
        return -1;
    if (info.Kind == TFileKind::BlockDevice)
        return FdSize(handle);
    if (info.Kind != TFileKind::Regular)
        return 0;
    return info.Size;
}

} // namespace

TViewerSource::TViewerSource() = default;

TViewerSource::~TViewerSource()
{
    FreeData();
}

void TViewerSource::InitData()
{
    FFile.Reset();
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

bool TViewerSource::OpenFile(const QString &nativeName, int &error)
{
    error = 0;
    FreeData();
    TUniqueFd fd = OpenReadOnly(nativeName, &error);
    if (!fd)
        return false;
    const qint64 size = FGetFileSize(fd.Get());
    if (size < 0)
        return false;
    FFile = std::move(fd);
    FFileSize = size;
    FFileSourceType = vfSrcFile;
    ++FGeneration;
    AllocBuffer();
    return true;
}

bool TViewerSource::TakeGrowth(const TFileInfo &byName)
{
    TFileInfo open;
    if (FFileSourceType != vfSrcFile || !FFile || !StatFd(FFile.Get(), open) || open.Kind != TFileKind::Regular)
        return false;
    if (open.Device != byName.Device || open.Inode != byName.Inode || open.Size < FFileSize)
        return false;
    FFileSize = open.Size;
    return true;
}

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
        return FFile.Valid();
    case vfSrcStream:
        return FStream != nullptr;
    default:
        return false;
    }
}

void TViewerSource::AllocBuffer()
{
    FMaxLength = FMaxLengths[FMode];
    FBufferMaxOffset = qint64(FMaxLength) * cMaxLines * CharSize();
    FBufferAllocSize = 3 * FBufferMaxOffset;
    FBuffer.assign(size_t(FBufferAllocSize), 0);
}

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
        // A file that shrank reads short: the rest stays zero.
        readSize = ReadFullyAt(FFile.Get(), pos, buffer, size);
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
    return ReopenReadOnly(FFile.Get(), error);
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
    qint64 n;
    FFileOK = ReadSource(FBufferPos, FBuffer.data(), FBufferAllocSize, n);
    return FFileOK;
}

bool TViewerSource::PlaceForView(qint64 viewPos)
{
    if (viewPos >= FBufferPos && viewPos < FBufferPos + 2 * FBufferMaxOffset)
        return true;
    FBufferPos = std::max<qint64>(0, viewPos - FBufferMaxOffset);
    return ReadBuffer();
}

bool TViewerSource::PlaceForLines(qint64 startPos, int lines, THexViewerDirection dir)
{
    qint64 target = NormalizedPos(startPos);
    NextPos(target, dir, qint64(FMaxLength) * lines);
    target = std::clamp<qint64>(target, 0, PosLast());
    FBufferPos = std::max<qint64>(0, target - FBufferMaxOffset);
    return ReadBuffer();
}

qint64 TViewerSource::NormalizedPos(qint64 pos) const
{
    if (FMode == vbmodeUnicode)
        return pos / 2 * 2;
    return pos;
}

qint64 TViewerSource::PosLast() const
{
    return std::max<qint64>(0, NormalizedPos(FFileSize) - CharSize());
}

bool TViewerSource::PosBad(qint64 pos) const
{
    return pos < 0 || pos > PosLast() || pos - FBufferPos < 0 || pos - FBufferPos >= FBufferAllocSize;
}

const char *TViewerSource::BufferAt(qint64 pos) const
{
    const qint64 offset = pos - FBufferPos;
    if (offset < 0 || offset + CharSize() > FBufferAllocSize)
        throw std::runtime_error("Buffer position out of range: GetChar");
    return FBuffer.data() + offset;
}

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

void TViewerSource::DetectUnicodeFmt()
{
    if (FFileUnicodeFmt != vbUnicodeFmtUnknown)
        return;
    FFileUnicodeFmt = vbUnicodeFmtLE;
    if (!SourceAssigned() || FFileSize < 2)
        return;
    char mark[2];
    qint64 n;
    if (ReadSource(0, mark, 2, n) && n == 2 && uchar(mark[0]) == 0xFE && uchar(mark[1]) == 0xFF)
        FFileUnicodeFmt = vbUnicodeFmtBE;
}

void TViewerSource::NextPos(qint64 &pos, THexViewerDirection dir, qint64 chars) const
{
    pos += (dir == vdirDown ? chars : -chars) * CharSize();
}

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
        if (FMeasure(line, ext) && ext.size() > size_t(line.size()) && ext[size_t(line.size())] > w) {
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
