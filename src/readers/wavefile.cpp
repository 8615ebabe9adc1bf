#include "readers/wavefile.h"

#include "platform/dialogs.h"
#include "platform/nativepath.h"

#include <QList>
#include <QPair>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

// ---- file layer -----------------------------------------------------------

TBinaryFile::~TBinaryFile()
{
    if (FFd >= 0)
        ::close(FFd);
}

namespace
{
constexpr qint64 cFileBufferSize = 16 * 1024;
constexpr qint64 cMaxFileBufferSize = 256 * 1024;
constexpr qint64 cMaxPeek = 64 * 1024;
} // namespace

void TBinaryFile::Assign(const QString &nativePath)
{
    if (FFd >= 0) {
        ::close(FFd);
        FFd = -1;
    }
    FName = nativePath;
    FPos = 0;
    DropBuffer();
}

bool TBinaryFile::Usable()
{
    if (FError != 0)
        return false;
    if (FFd < 0) {
        FError = cIOFileNotOpen;
        return false;
    }
    return true;
}

void TBinaryFile::Reset()
{
    if (FError != 0)
        return;
    if (FFd >= 0)
        ::close(FFd);
    FPos = 0;
    FStream = false;
    DropBuffer();
    FFd = OpenNativeReadOnly(FName);
    if (FFd < 0)
        FError = errno ? errno : EIO;
}

void TBinaryFile::Close()
{
    DropBuffer();
    if (FBufCap > cFileBufferSize) {
        FBuf.reset();
        FBufCap = 0;
    }
    if (FFd < 0) {
        if (FError == 0)
            FError = cIOFileNotOpen;
        return;
    }
    // The descriptor goes in every case; a pending error stays pending.
    const int rc = ::close(FFd);
    FFd = -1;
    if (rc != 0 && FError == 0 && errno != EINTR)
        FError = errno;
}

qint64 TBinaryFile::FileSize()
{
    if (!Usable())
        return 0;
    struct stat st;
    if (::fstat(FFd, &st) != 0) {
        FError = errno;
        return 0;
    }
    return qint64(st.st_size);
}

// Reads up to count bytes at the offset straight from the descriptor (a
// stream reads on where it is); stops early only at the end of the file or on
// an error, which it leaves pending.
qint64 TBinaryFile::ReadAt(char *out, qint64 count, qint64 at)
{
    qint64 done = 0;
    while (done < count) {
        const size_t want = size_t(std::min<qint64>(count - done, qint64(1) << 30));
        const ssize_t n = FStream ? ::read(FFd, out + done, want) : ::pread(FFd, out + done, want, off_t(at + done));
        if (n < 0 && errno == ESPIPE && !FStream) {
            FStream = true;
            continue;
        }
        if (n < 0) {
            if (errno == EINTR)
                continue;
            FError = errno;
            break;
        }
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

qint64 TBinaryFile::BlockRead(void *buffer, qint64 count)
{
    if (count <= 0 || !Usable())
        return 0;
    auto *out = static_cast<char *>(buffer);
    qint64 done = 0;
    while (done < count) {
        if (FBufLen > 0 && FPos >= FBufStart && FPos < FBufStart + FBufLen) {
            const qint64 n = std::min(count - done, FBufStart + FBufLen - FPos);
            std::memcpy(out + done, FBuf.get() + (FPos - FBufStart), size_t(n));
            done += n;
            FPos += n;
            continue;
        }
        const qint64 rest = count - done;
        if (rest >= cFileBufferSize / 2) {
            const qint64 n = ReadAt(out + done, rest, FPos);
            done += n;
            FPos += n;
            break;
        }
        if (!FBuf) {
            FBufCap = cFileBufferSize;
            FBuf = std::make_unique<char[]>(size_t(FBufCap));
        }
        FBufStart = FPos;
        FBufLen = ReadAt(FBuf.get(), FBufCap, FPos);
        if (FBufLen == 0)
            break;
    }
    if (done < count && FError == 0)
        FError = cIOReadPastEnd;
    return done;
}

const quint8 *TBinaryFile::PeekSlow(qint64 pos, qint64 count)
{
    if (!Usable())
        return nullptr;
    if (pos < 0 || count < 0 || count > cMaxPeek) {
        FError = EINVAL;
        return nullptr;
    }
    // What the buffer already holds from pos on stays: a stream cannot give it
    // again, and a header that straddles two blocks is not read twice.
    const bool inBuffer = FBufLen > 0 && pos >= FBufStart && pos <= FBufStart + FBufLen;
    if (FStream && !inBuffer && pos != FPos) {
        FError = ESPIPE;
        return nullptr;
    }
    const qint64 keep = inBuffer ? FBufStart + FBufLen - pos : 0;
    // A file walked block after block gets larger blocks, so that one of
    // many small chunks costs no system call of its own.
    const qint64 cap = !FBuf ? cFileBufferSize : std::min(FBufCap * (inBuffer ? 4 : 1), cMaxFileBufferSize);
    if (cap != FBufCap || !FBuf) {
        auto grown = std::make_unique<char[]>(size_t(cap));
        if (keep > 0)
            std::memcpy(grown.get(), FBuf.get() + (pos - FBufStart), size_t(keep));
        FBuf = std::move(grown);
        FBufCap = cap;
    } else if (keep > 0) {
        std::memmove(FBuf.get(), FBuf.get() + (pos - FBufStart), size_t(keep));
    }
    FBufStart = pos;
    FBufLen = keep + ReadAt(FBuf.get() + keep, FBufCap - keep, pos + keep);
    if (FBufLen < count) {
        if (FError == 0)
            FError = cIOReadPastEnd;
        FPos = FBufStart + FBufLen;
        return nullptr;
    }
    FPos = pos + count;
    return reinterpret_cast<const quint8 *>(FBuf.get());
}

qint64 TBinaryFile::NextNonZero(qint64 from, qint64 end, qint64 maxRead)
{
    qint64 pos = from;
    qint64 read = 0;
    while (pos < end) {
        if (!FStream && FFd >= 0) {
            // Holes read as zeros without being stored: jump over them.
            const off_t data = ::lseek(FFd, off_t(pos), SEEK_DATA);
            if (data < 0 && errno == ENXIO)
                return end;
            if (data > pos)
                pos = std::min<qint64>(data, end);
            if (pos >= end)
                return end;
        }
        const qint64 want = std::min<qint64>(end - pos, 1);
        const quint8 *p = PeekAt(pos, want);
        if (!p)
            return end; // the file ended early; the caller's next read tells
        const qint64 avail = std::min(FBufStart + FBufLen, end) - pos;
        const quint8 *stop = p + avail;
        const quint8 *q = p;
        while (q < stop && *q == 0)
            ++q;
        pos += q - p;
        if (q < stop)
            return pos;
        read += avail;
        if (read > maxRead)
            return -1;
    }
    return end;
}

void TBinaryFile::Seek(qint64 pos)
{
    if (!Usable())
        return;
    if (pos < 0) {
        FError = EINVAL;
        return;
    }
    // A stream cannot move except within what has been read ahead.
    if (FStream && pos != FPos && !(FBufLen > 0 && pos >= FBufStart && pos <= FBufStart + FBufLen)) {
        FError = ESPIPE;
        return;
    }
    FPos = pos;
}

int TBinaryFile::IOResult()
{
    const int code = FError;
    FError = 0;
    return code;
}

// ---- reporting ------------------------------------------------------------

QString WaveIOErrorText(int code)
{
    switch (code) {
    case cIOReadPastEnd:
        return QStringLiteral("Read past end of file");
    case cIOFileNotOpen:
        return QStringLiteral("File not open");
    default:
        return SysErrorText(code);
    }
}

void ShowSysErrorText(IDialogs *dialogs, const QString &Where, const QString &What, int Code)
{
    if (!dialogs)
        return;
    const QString text = Where + QLatin1Char('\r') + What + QStringLiteral("  (Code ") + QString::number(Code) +
                         QStringLiteral(")\r\r") + WaveIOErrorText(Code);
    dialogs->MessageDlg(text, TMsgDlgType::mtWarning, mbOK);
}

int ReadIOResult(RWave &W, const QString &Where, const QString &What)
{
    const int code = W.F.IOResult();
    if (code != 0)
        ShowSysErrorText(W.Dialogs, Where, What, code);
    return code;
}

namespace
{

void Show(const RWave &W, const QString &text)
{
    if (W.Dialogs)
        W.Dialogs->ShowMessage(text);
}

quint32 LE32(const quint8 *p)
{
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

quint16 LE16(const quint8 *p)
{
    return quint16(p[0] | p[1] << 8);
}

TWaveFormatEx DecodeFormat(const quint8 *raw)
{
    TWaveFormatEx h;
    h.wFormatTag = LE16(raw);
    h.nChannels = LE16(raw + 2);
    h.nSamplesPerSec = LE32(raw + 4);
    h.nAvgBytesPerSec = LE32(raw + 8);
    h.nBlockAlign = LE16(raw + 12);
    h.wBitsPerSample = LE16(raw + 14);
    h.cbSize = LE16(raw + 16);
    return h;
}

const QString cWhereRead = QStringLiteral("function ReadWaveFile");
const QString cWhereChunks = QStringLiteral("function ReadWaveChunks");
const QString cWhereAdd = QStringLiteral("function AddChunk");

} // namespace

// ---- reader ---------------------------------------------------------------

RWave::~RWave()
{
    DestroyChunkChain(pChunks);
}

int InitWaveFile(RWave &W)
{
    W.ChunkStrList = std::make_unique<QStringList>();
    W.WaveBufSize = WAVEBUFFERSIZE;
    W.pWaveBuf = std::make_unique<quint8[]>(W.WaveBufSize);
    return 0;
}

int ReadWaveFile(RWave &W)
{
    W.F.Assign(W.FullFileName);
    ReadIOResult(W, cWhereRead, QStringLiteral("WaveFile IOerror 100 AssignFile"));
    W.F.Reset();
    const int openCode = ReadIOResult(W, cWhereRead, QStringLiteral("WaveFile IOerror 101 Reset"));
    if (openCode != 0 && openCode != cIOReadPastEnd) {
        // Nothing of the previous file may pass for this one's content.
        DestroyChunkChain(W.pChunks);
        if (W.ChunkStrList)
            W.ChunkStrList->clear();
        W.NumChunks = 0;
        W.NumChunksNotKept = 0;
        W.Hdr = TWaveFormatEx();
        W.ValidBitsPerSample = 0;
        W.ChannelMask = 0;
        W.SubFormat = 0;
        W.DataBlockSize = 0;
        W.Corrupted = false;
        W.FormatSupported = true;
        if (W.Dialogs)
            W.Dialogs->MessageDlg(QStringLiteral("Error on OPEN (Code ") + QString::number(openCode) + QLatin1Char(')'),
                                  TMsgDlgType::mtWarning, mbOK);
        return openCode;
    }

    W.FileSize = W.F.FileSize();

    quint8 header[12] = {};
    W.F.BlockRead(header, sizeof header);
    ReadIOResult(W, cWhereRead, QStringLiteral("102 BlockRead"));
    // Broadcast recorders write files beyond 4 GiB as RF64 (or BW64), which
    // are RIFF files with their large sizes in a "ds64" chunk.
    const quint32 form = LE32(header);
    W.Rf64 = form == FourCC("RF64") || form == FourCC("BW64");
    if (form != FourCC("RIFF") && !W.Rf64)
        Show(W, WaveMsg::M1);
    if (LE32(header + 8) != FourCC("WAVE"))
        Show(W, WaveMsg::M2);

    try {
        DestroyChunkChain(W.pChunks);
    } catch (...) {
        Show(W, WaveMsg::M3);
    }
    try {
        if (W.ChunkStrList)
            W.ChunkStrList->clear();
    } catch (...) {
    }

    int result;
    try {
        result = WFReadWaveChunks(W);
    } catch (...) {
        Show(W, WaveMsg::M4);
        W.Corrupted = true;
        result = -1;
    }

    W.F.Close();
    ReadIOResult(W, cWhereRead, QStringLiteral("CloseFile"));
    return result;
}

namespace
{

bool IsPrintableId(const quint8 *p)
{
    return std::all_of(p, p + 4, [](quint8 c) { return c >= 0x20 && c <= 0x7E; });
}

// Whether a chunk header at pos looks like one a writer meant: a printable
// id and a payload that fits the file (a "data" chunk may be cut short).
bool PlausibleHeader(const quint8 *head, qint64 pos, qint64 fileSize)
{
    if (pos > fileSize - 8 || !IsPrintableId(head))
        return false;
    return LE32(head) == FourCC("data") || qint64(LE32(head + 4)) <= fileSize - pos - 8;
}

// The "ds64" chunk of an RF64 file: the real sizes of "data" and of any
// other chunk whose 32-bit size reads 0xFFFFFFFF.
struct TDs64 {
    bool Present = false;
    qint64 DataSize = 0;
    QList<QPair<quint32, qint64>> Table;
};

quint64 LE64(const quint8 *p)
{
    return quint64(LE32(p)) | quint64(LE32(p + 4)) << 32;
}

TDs64 DecodeDs64(const quint8 *p, qint64 size)
{
    TDs64 ds;
    if (size < 28)
        return ds;
    ds.Present = true;
    ds.DataSize = qint64(std::min<quint64>(LE64(p + 8), quint64(std::numeric_limits<qint64>::max())));
    const qint64 entries = std::min<qint64>(LE32(p + 24), (size - 28) / 12);
    for (qint64 i = 0; i < entries; ++i) {
        const quint8 *e = p + 28 + 12 * i;
        ds.Table.append({LE32(e), qint64(std::min<quint64>(LE64(e + 4), quint64(std::numeric_limits<qint64>::max())))});
    }
    return ds;
}

bool IsBaseGuidTail(const quint8 *g)
{
    // xxxxxxxx-0000-0010-8000-00AA00389B71, the GUIDs that carry a format tag.
    static const quint8 tail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    return std::equal(tail, tail + 12, g + 4);
}

} // namespace

int WFReadWaveChunks(RWave &W)
{
    W.DataBlockSize = 0;
    W.Corrupted = false;
    W.FormatSupported = true;
    W.NumChunks = 0;
    W.NumChunksNotKept = 0;
    // A file without "fmt " must not be drawn with the previous file's format.
    W.Hdr = TWaveFormatEx();
    W.ValidBitsPerSample = 0;
    W.ChannelMask = 0;
    W.SubFormat = 0;
    TDs64 ds64;

    const qint64 fileSize = W.FileSize;
    qint64 pos = W.F.FilePos();
    while (pos < fileSize - 7) {
        const quint8 *head = W.F.PeekAt(pos, 8);
        if (!head) {
            if (const int code = ReadIOResult(W, cWhereChunks, QStringLiteral("BlockRead")))
                return code;
            break;
        }
        quint32 type = LE32(head);
        quint32 declared32 = LE32(head + 4);
        if (W.NumChunks >= cMaxKeptChunks) {
            // Past the cap, ordinary chunks are only counted: walk over those
            // in the buffer without anything else.
            const qint64 avail = std::min(W.F.BufferedFrom(pos), fileSize - pos);
            qint64 at = 0;
            quint32 counted = 0;
            while (at + 8 <= avail) {
                const quint32 t = LE32(head + at);
                const quint32 sz = LE32(head + at + 4);
                if (t == 0 || t == FourCC("fmt ") || t == FourCC("data") || t == FourCC("ds64") || (sz & 1) ||
                    (W.Rf64 && sz == 0xFFFFFFFFu) || qint64(sz) > fileSize - pos - at - 8)
                    break;
                counted += sz != 0;
                at += 8 + qint64(sz);
            }
            if (at > 0) {
                W.NumChunksNotKept += counted;
                pos += at;
                continue;
            }
        }
        if (type == 0) {
            // Zeros between chunks read as empty chunks, eight bytes at a
            // time: step over the whole run at once. A gap whose length is
            // no multiple of eight ends where a real chunk header starts.
            const qint64 nonZero = W.F.NextNonZero(pos + 4, fileSize, cMaxZeroRun);
            if (nonZero < 0)
                break;
            const quint8 *after = nonZero <= fileSize - 8 ? W.F.PeekAt(nonZero, 8) : nullptr;
            W.F.IOResult();
            if (after && PlausibleHeader(after, nonZero, fileSize)) {
                pos = nonZero;
                continue;
            }
            if (declared32 == 0) {
                pos += (nonZero - pos) / 8 * 8;
                continue;
            }
            head = W.F.PeekAt(pos, 8); // a chunk with a zero id after all
            if (!head) {
                if (const int code = ReadIOResult(W, cWhereChunks, QStringLiteral("BlockRead")))
                    return code;
                break;
            }
            type = LE32(head);
            declared32 = LE32(head + 4);
        }
        qint64 declared = declared32;
        if (W.Rf64 && declared32 == 0xFFFFFFFFu && ds64.Present) {
            if (type == FourCC("data")) {
                declared = ds64.DataSize;
            } else {
                for (const auto &[id, size] : ds64.Table)
                    if (id == type)
                        declared = size;
            }
        }
        const qint64 payload = pos + 8;
        qint64 size = declared;

        if (fileSize - payload < size) {
            if (type != FourCC("data"))
                return -1;
            size = fileSize - payload;
        }

        if (type == FourCC("fmt ")) {
            if (size < 14)
                return -1;
            quint8 raw[cWaveFormatExtensibleSize] = {};
            W.F.Seek(payload);
            W.F.BlockRead(raw, std::min<qint64>(size, cWaveFormatExtensibleSize));
            W.F.IOResult(); // a damaged format header still shows what it has
            W.Hdr = DecodeFormat(raw);
            W.ValidBitsPerSample = 0;
            W.ChannelMask = 0;
            W.SubFormat = 0;
            const quint16 tag = W.Hdr.wFormatTag;
            if (tag == cWaveFormatExtensible && size >= cWaveFormatExtensibleSize && W.Hdr.cbSize >= 22) {
                W.ValidBitsPerSample = LE16(raw + 18);
                W.ChannelMask = LE32(raw + 20);
                if (IsBaseGuidTail(raw + 24) && LE16(raw + 26) == 0)
                    W.SubFormat = LE16(raw + 24);
            }
            const bool drawnCoding = tag == cWaveFormatPcm || tag == cWaveFormatFloat ||
                                     (tag == cWaveFormatExtensible &&
                                      (W.SubFormat == cWaveFormatPcm || W.SubFormat == cWaveFormatFloat));
            W.FormatSupported = drawnCoding;
            if (!drawnCoding && tag != 2)
                Show(W, WaveMsg::M5 + QString::number(tag));
        } else if (type == FourCC("data")) {
            if (!W.pWaveBuf) {
                Show(W, WaveMsg::M6);
                return -1;
            }
            W.DataBlockOffset = payload;
            W.DataBlockSize = size;
            const qint64 want = std::min<qint64>(W.DataBlockSize, W.WaveBufSize);
            W.F.Seek(payload);
            const qint64 got = W.F.BlockRead(W.pWaveBuf.get(), want);
            if (got < want) // a file that shrank must not show the previous file's samples
                std::memset(W.pWaveBuf.get() + got, 0, size_t(want - got));
            if (const int code = ReadIOResult(W, cWhereChunks, QStringLiteral("BlockRead")))
                return code;
            W.F.Seek(W.DataBlockOffset + W.DataBlockSize);
            if (const int code = ReadIOResult(W, cWhereChunks, QStringLiteral("Seek")))
                return code;
        } else if (size != 0) {
            if (type == FourCC("ds64") && W.Rf64 && !ds64.Present) {
                quint8 raw[28 + 12 * 16] = {};
                const qint64 take = std::min<qint64>(size, sizeof raw);
                W.F.Seek(payload);
                if (W.F.BlockRead(raw, take) == take)
                    ds64 = DecodeDs64(raw, take);
                W.F.IOResult();
            }
            if (W.NumChunks < cMaxKeptChunks) {
                try {
                    W.F.Seek(payload);
                    WFAddChunk(W, type, size, payload + size);
                    if (W.ChunkStrList)
                        W.ChunkStrList->append(DWordTo4Chars(type) + QLatin1Char('\t') +
                                               StrExtractReadableText(W.pChunks->pMem.get(), W.pChunks->MemSize) +
                                               QLatin1Char('\r'));
                } catch (...) {
                    // Out of memory for this chunk: go on with the next one.
                    W.F.IOResult();
                }
            } else {
                ++W.NumChunksNotKept;
            }
        }

        qint64 next = payload + size;
        // RIFF pads odd-sized chunks to an even length. Some writers leave the
        // pad byte out: then the header after it makes no sense, and the one
        // right behind the payload does.
        if (declared & 1) {
            next = payload + size + 1;
            if (next <= fileSize - 8) {
                const quint8 *both = W.F.PeekAt(payload + size, 9);
                if (both && !PlausibleHeader(both + 1, next, fileSize) &&
                    PlausibleHeader(both, payload + size, fileSize))
                    next = payload + size;
                W.F.IOResult();
            }
        }
        pos = next;
    }
    W.F.Seek(std::min(pos, fileSize));
    W.F.IOResult();
    return 0;
}

int WFAddChunk(RWave &W, quint32 ChunkType, qint64 MemSize, qint64 FilePos)
{
    if (MemSize <= 0)
        return 0;
    const qint64 at = W.F.FilePos();
    // The size comes from the file: never take more than the file still holds.
    if (MemSize > W.FileSize - at)
        return -1;

    auto node = std::make_unique<TChunk>();
    node->ChunkType = ChunkType;
    node->FileOffset = at;
    node->Size = MemSize;
    // Only what a list line or the broadcast description shows is copied.
    const bool bext = ChunkType == FourCC("bext");
    const qint64 copy = bext ? std::min(MemSize, cMaxCopiedBext) : MemSize <= cMaxCopiedChunk ? MemSize : 0;
    if (copy > 0) {
        node->MemSize = quint32(copy);
        node->pMem = std::make_unique<quint8[]>(size_t(copy));
        W.F.BlockRead(node->pMem.get(), copy);
        if (const int code = W.F.IOResult())
            ShowSysErrorText(W.Dialogs, cWhereAdd, QStringLiteral("BlockRead\rSize = ") + QString::number(MemSize),
                             code);
    }
    W.F.Seek(FilePos);
    if (const int code = W.F.IOResult())
        ShowSysErrorText(W.Dialogs, cWhereAdd, QStringLiteral("Seek\rFilePos = ") + QString::number(FilePos), code);

    // The node added last is the chain's end: append without walking it.
    TChunk *added = node.release();
    TChunk *last = LastpChunk(W.pChunks);
    if (!last) {
        W.NumChunks = 0;
    } else {
        last->pNext = added;
        added->pPrevious = last;
    }
    W.pChunks = added;
    ++W.NumChunks;
    return 0;
}

TSampleLayout WaveSampleLayout(const RWave &W)
{
    TSampleLayout layout;
    const TWaveFormatEx &h = W.Hdr;
    quint16 coding = h.wFormatTag;
    if (coding == cWaveFormatExtensible)
        coding = W.SubFormat;
    const int bits = h.wBitsPerSample;
    if (coding == cWaveFormatFloat) {
        if (bits == 32 || bits == 64) {
            layout.Coding = TSampleCoding::scFloat;
            layout.Bytes = bits / 8;
            layout.ValidBits = bits;
        }
        return layout;
    }
    if (coding != cWaveFormatPcm)
        return layout;
    const int bytes = bits == 8 ? 1 : bits == 16 ? 2 : bits == 20 || bits == 24 ? 3 : bits == 32 ? 4 : 0;
    if (bytes == 0)
        return layout;
    layout.Coding = TSampleCoding::scPcm;
    layout.Bytes = bytes;
    layout.ValidBits = bits;
    // Fewer valid bits than the container holds: the block alignment tells
    // the container (24 bits in 4 bytes, say).
    if (bytes >= 2 && h.nChannels > 0 && h.nBlockAlign % h.nChannels == 0) {
        const int container = h.nBlockAlign / h.nChannels;
        if (container > bytes && container <= 4)
            layout.Bytes = container;
    }
    if (h.wFormatTag == cWaveFormatExtensible && W.ValidBitsPerSample > 0 &&
        W.ValidBitsPerSample < layout.Bytes * 8)
        layout.ValidBits = W.ValidBitsPerSample;
    return layout;
}
