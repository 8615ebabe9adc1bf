#include "readers/wavefile.h"

#include "platform/dialogs.h"
#include "platform/nativepath.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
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

// Reads up to count bytes at FPos straight from the descriptor; stops early
// only at the end of the file or on an error, which it leaves pending.
qint64 TBinaryFile::ReadAt(char *out, qint64 count)
{
    qint64 done = 0;
    while (done < count) {
        const size_t want = size_t(std::min<qint64>(count - done, qint64(1) << 30));
        ssize_t n = FStream ? ::read(FFd, out + done, want) : ::pread(FFd, out + done, want, off_t(FPos + done));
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
            const qint64 n = ReadAt(out + done, rest);
            done += n;
            FPos += n;
            break;
        }
        if (!FBuf)
            FBuf = std::make_unique<char[]>(size_t(cFileBufferSize));
        FBufStart = FPos;
        FBufLen = ReadAt(FBuf.get(), cFileBufferSize);
        if (FBufLen == 0)
            break;
    }
    if (done < count && FError == 0)
        FError = cIOReadPastEnd;
    return done;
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

bool IsChunkId(const quint8 *p)
{
    return std::all_of(p, p + 4, [](quint8 c) { return c >= 0x20 && c <= 0x7E; });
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
        W.Hdr = TWaveFormatEx();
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
    if (LE32(header) != FourCC("RIFF"))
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

int WFReadWaveChunks(RWave &W)
{
    W.DataBlockSize = 0;
    W.Corrupted = false;
    W.FormatSupported = true;
    W.NumChunks = 0;
    // A file without "fmt " must not be drawn with the previous file's format.
    W.Hdr = TWaveFormatEx();

    while (W.F.FilePos() < W.FileSize - 7) {
        quint8 head[8];
        W.F.BlockRead(head, sizeof head);
        if (const int code = ReadIOResult(W, cWhereChunks, QStringLiteral("BlockRead")))
            return code;
        const quint32 type = LE32(head);
        // Chunk ids are four printable characters. Anything else is not a
        // chunk, and walking on through zeros or noise eight bytes at a time
        // would take ages on a large file.
        if (!IsChunkId(head))
            break;
        const qint64 declared = LE32(head + 4);
        const qint64 pos = W.F.FilePos();
        qint64 size = declared;

        if (W.FileSize - pos < size) {
            if (type != FourCC("data"))
                return -1;
            size = W.FileSize - pos;
        }

        if (type == FourCC("fmt ")) {
            if (size < 14)
                return -1;
            quint8 raw[cWaveFormatExSize] = {};
            W.F.BlockRead(raw, std::min<qint64>(size, cWaveFormatExSize));
            W.F.Seek(pos + size);
            W.F.IOResult(); // a damaged format header still shows what it has
            W.Hdr = DecodeFormat(raw);
            W.FormatSupported = W.Hdr.wFormatTag == 1;
            if (W.Hdr.wFormatTag != 1 && W.Hdr.wFormatTag != 2)
                Show(W, WaveMsg::M5 + QString::number(W.Hdr.wFormatTag));
        } else if (type == FourCC("data")) {
            if (!W.pWaveBuf) {
                Show(W, WaveMsg::M6);
                return -1;
            }
            W.DataBlockOffset = pos;
            W.DataBlockSize = size;
            const qint64 want = std::min<qint64>(W.DataBlockSize, W.WaveBufSize);
            const qint64 got = W.F.BlockRead(W.pWaveBuf.get(), want);
            if (got < want) // a file that shrank must not show the previous file's samples
                std::memset(W.pWaveBuf.get() + got, 0, size_t(want - got));
            if (const int code = ReadIOResult(W, cWhereChunks, QStringLiteral("BlockRead")))
                return code;
            W.F.Seek(W.DataBlockOffset + W.DataBlockSize);
            if (const int code = ReadIOResult(W, cWhereChunks, QStringLiteral("Seek")))
                return code;
        } else if (size != 0) {
            try {
                WFAddChunk(W, type, quint32(size), pos + size);
                if (W.ChunkStrList)
                    W.ChunkStrList->append(DWordTo4Chars(type) + QLatin1Char('\t') +
                                           StrExtractReadableText(W.pChunks->pMem.get(), W.pChunks->MemSize) +
                                           QLatin1Char('\r'));
            } catch (...) {
                // Out of memory for this chunk: go on with the next one.
                W.F.IOResult();
                W.F.Seek(pos + size);
                W.F.IOResult();
            }
        }

        // RIFF pads odd-sized chunks to an even length.
        if (declared & 1) {
            W.F.Seek(pos + size + 1);
            W.F.IOResult();
        }
    }
    return 0;
}

int WFAddChunk(RWave &W, quint32 ChunkType, quint32 MemSize, qint64 FilePos)
{
    if (MemSize == 0)
        return 0;
    // The size comes from the file: never allocate more than the file still holds.
    if (qint64(MemSize) > W.FileSize - W.F.FilePos())
        return -1;

    auto node = std::make_unique<TChunk>();
    node->ChunkType = ChunkType;
    node->MemSize = MemSize;
    node->pMem = std::make_unique<quint8[]>(MemSize);

    W.F.BlockRead(node->pMem.get(), MemSize);
    if (const int code = W.F.IOResult())
        ShowSysErrorText(W.Dialogs, cWhereAdd, QStringLiteral("BlockRead\rSize = ") + QString::number(MemSize), code);
    W.F.Seek(FilePos);
    if (const int code = W.F.IOResult())
        ShowSysErrorText(W.Dialogs, cWhereAdd, QStringLiteral("Seek\rFilePos = ") + QString::number(FilePos), code);

    TChunk *added = node.release();
    if (!W.pChunks) {
        W.NumChunks = 0;
    } else {
        TChunk *last = LastpChunk(W.pChunks);
        last->pNext = added;
        added->pPrevious = last;
    }
    W.pChunks = added;
    ++W.NumChunks;
    return 0;
}
