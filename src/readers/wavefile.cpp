/*
 * Reads a RIFF wave file into an RWave: its format, a buffer of samples and a chain of its other
 * chunks. TBinaryFile keeps the first error pending and refuses further work until IOResult
 * fetches it, so every step that may fail is followed by a check or a deliberate discard.
 * InitWaveFile provides the buffer, ReadWaveFile opens the file and checks its header,
 * WFReadWaveChunks walks the chunks, and PrepareDrawBuffer makes the samples drawable. Later parts
 * of the sound come in through WaveWindowAt and SetWaveWindow. The Decoded flag ties the last
 * functions together: layout, header and byte count all switch on it.
 */
#include "readers/wavefile.h"

#include "platform/dialogs.h"
#include "platform/nativepath.h"

#include <QList>
#include <QPair>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

// ---- file layer -----------------------------------------------------------

namespace
{
// Buffers start at the first size and grow fourfold while PeekSlow moves forward: 16, 64, then 256
// KiB.
constexpr qint64 cFileBufferSize = 16 * 1024;
constexpr qint64 cMaxFileBufferSize = 256 * 1024;
constexpr qint64 cMaxPeek = 64 * 1024;
} // namespace

// Only names the file and lets go of the old one; Reset opens it. A pending error survives this
// call.
void TBinaryFile::Assign(const QString &nativePath)
{
    FFd.Reset();
    FName = nativePath;
    FPos = 0;
    DropBuffer();
}

bool TBinaryFile::Usable()
{
    if (FError != 0)
        return false;
    if (!FFd) {
        FError = cIOFileNotOpen;
        return false;
    }
    return true;
}

// Opens the file, or opens it again from the start. With an error pending it does nothing, so
// callers fetch that first.
void TBinaryFile::Reset()
{
    if (FError != 0)
        return;
    FFd.Reset();
    FPos = 0;
    // Whether the new file is a stream is not known until the first positioned read fails in
    // ReadAt.
    FStream = false;
    DropBuffer();
    int error = EIO;
    FFd = OpenReadOnly(FName, &error);
    if (!FFd)
        FError = error;
}

void TBinaryFile::Close()
{
    DropBuffer();
    // A buffer grown by peeking is given back; one of the basic size is kept for the next file.
    if (FBufCap > cFileBufferSize) {
        FBuf.reset();
        FBufCap = 0;
    }
    if (!FFd) {
        if (FError == 0)
            FError = cIOFileNotOpen;
        return;
    }
    // The descriptor goes in every case; a pending error stays pending.
    const int rc = FFd.Close();
    // An interrupted close is not reported as a failure. An earlier error outranks the one from
    // closing.
    if (rc != 0 && FError == 0 && rc != EINTR)
        FError = rc;
}

qint64 TBinaryFile::FileSize()
{
    if (!Usable())
        return 0;
    TFileInfo info;
    int error = EIO;
    if (!StatFd(FFd.Get(), info, &error)) {
        FError = error;
        return 0;
    }
    return info.Size;
}

// Reads up to count bytes at the offset straight from the descriptor (a
// stream reads on where it is); stops early only at the end of the file or on
// an error, which it leaves pending.
qint64 TBinaryFile::ReadAt(char *out, qint64 count, qint64 at)
{
    if (!FStream) {
        const qint64 n = ReadFullyAt(FFd.Get(), at, out, count);
        if (n >= 0)
            return n;
        // ESPIPE marks a pipe or the like, which has no positions. From then on, until Reset,
        // reads are sequential and the offset is ignored.
        if (errno != ESPIPE) {
            FError = errno;
            return 0;
        }
        FStream = true;
    }
    const qint64 n = ReadAvailable(FFd.Get(), out, count);
    if (n < 0) {
        FError = errno;
        return 0;
    }
    return n;
}

// Copies what the buffer holds, then either reads a large rest directly or refills the buffer for
// a small one. For 20000 bytes with 5000 buffered, 5000 are copied and 15000 read straight into
// the caller's memory. A short read returns the bytes it got and leaves an error pending.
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
        // From 8 KiB on, going through the buffer would only add a copy. The buffer keeps its old
        // range, which stays valid for its own offsets.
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

// Makes the buffer start at pos and returns a pointer into it, or null with an error pending. The
// pointer holds until the buffer is next refilled, replaced or released. On success the position
// moves past the count bytes, though more may have been read ahead.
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
    // Bytes of a stream that were neither kept nor come next cannot be fetched.
    if (FStream && !inBuffer && pos != FPos) {
        FError = ESPIPE;
        return nullptr;
    }
    // With bytes 0 to 16383 buffered and pos 16000, 384 bytes are kept, the buffer grows to 64 KiB
    // and reading goes on at 16384. A pos right at the buffer's end keeps nothing but still counts
    // as walking on, so the buffer grows there too.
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
        // Source and target may overlap, which memcpy does not allow.
        std::memmove(FBuf.get(), FBuf.get() + (pos - FBufStart), size_t(keep));
    }
    FBufStart = pos;
    FBufLen = keep + ReadAt(FBuf.get() + keep, FBufCap - keep, pos + keep);
    if (FBufLen < count) {
        if (FError == 0)
            FError = cIOReadPastEnd;
        // After a short read the position is the end of the data held, not the pos asked for.
        FPos = FBufStart + FBufLen;
        return nullptr;
    }
    FPos = pos + count;
    return reinterpret_cast<const quint8 *>(FBuf.get());
}

// Falls back to pos itself whenever no better answer is available, so a caller can use the result
// without a check. No error is left pending.
qint64 TBinaryFile::NextDataAt(qint64 pos)
{
    if (FStream || !FFd)
        return pos;
    const qint64 data = ::NextDataAt(FFd.Get(), pos);
    return data < 0 ? pos : data;
}

// Moves the position without a system call and leaves the buffer alone. A position past the end is
// accepted here and shows only when something is read.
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

// Fetching the error also clears it, which is what lets the file be used again. A second call in a
// row returns 0.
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

// Reports the pending error and clears it, so the caller must act on the returned code: the file
// no longer remembers it.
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

const QString cWhereRead = QStringLiteral("function ReadWaveFile");
const QString cWhereChunks = QStringLiteral("function ReadWaveChunks");
const QString cWhereAdd = QStringLiteral("function AddChunk");

} // namespace

// ---- reader ---------------------------------------------------------------

RWave::~RWave()
{
    // The chunks are linked by raw pointers, so the chain is released here by hand.
    DestroyChunkChain(pChunks);
}

// Must run before ReadWaveFile: without the buffer a data chunk ends the reading with -1.
int InitWaveFile(RWave &W)
{
    W.ChunkStrList = std::make_unique<QStringList>();
    W.WaveBufSize = WAVEBUFFERSIZE;
    W.pWaveBuf = std::make_unique<quint8[]>(W.WaveBufSize);
    return 0;
}

// Returns 0, the error code of a failed open or read, or -1 for contents that cannot be used. A
// missing RIFF or WAVE mark only brings a message, and reading goes on.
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
        W.Decoded = false;
        W.DecodedBytes = 0;
        W.Corrupted = false;
        W.FormatSupported = true;
        if (W.Dialogs)
            W.Dialogs->MessageDlg(QStringLiteral("Error on OPEN (Code ") + QString::number(openCode) + QLatin1Char(')'),
                                  TMsgDlgType::mtWarning, mbOK);
        return openCode;
    }

    W.FileSize = W.F.FileSize();

    // Zeroed, so that a file shorter than 12 bytes is judged by zeros instead of leftover memory.
    quint8 header[12] = {};
    W.F.BlockRead(header, sizeof header);
    ReadIOResult(W, cWhereRead, QStringLiteral("102 BlockRead"));
    const TRiffForm form = RiffFormOf(header);
    W.Rf64 = form.Rf64;
    W.BigEndian = form.BigEndian;
    if (!form.Riff)
        Show(W, WaveMsg::M1);
    if (!form.Wave)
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
    // Whatever is thrown while walking or decoding ends up as a corrupted file with result -1, and
    // the file is still closed below.
    try {
        result = WFReadWaveChunks(W);
        PrepareDrawBuffer(W);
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

// Well-known codings the panel does not draw: their files are not damaged,
// only of a kind it cannot show.
bool KnownUndrawnTag(quint16 tag)
{
    static constexpr quint16 tags[] = {0x0022, 0x0031, 0x0040, 0x0050, 0x0055, 0x0064, 0x0065,
                                       0x00FF, 0x0160, 0x0161, 0x0162, 0x1610, 0x2000, 0x2001, 0xF1AC};
    return std::find(std::begin(tags), std::end(tags), tag) != std::end(tags);
}

// Leaves Coefs alone; WFReadWaveChunks clears or sets it right after each call.
void SetFormat(RWave &W, const TWaveFormat &f)
{
    W.Hdr = f.Ex;
    W.ValidBitsPerSample = f.ValidBitsPerSample;
    W.ChannelMask = f.ChannelMask;
    W.SubFormat = f.SubFormat;
}

} // namespace

// Starts at the current position, which ReadWaveFile has left behind the 12 header bytes. Should
// "fmt " or "data" occur twice, the later one replaces the earlier.
int WFReadWaveChunks(RWave &W)
{
    W.DataBlockSize = 0;
    W.WindowStart = 0;
    W.Corrupted = false;
    W.FormatSupported = true;
    W.NumChunks = 0;
    W.NumChunksNotKept = 0;
    W.Decoded = false;
    W.DecodedBytes = 0;
    // A file without "fmt " must not be drawn with the previous file's format.
    SetFormat(W, TWaveFormat());
    W.Coefs.clear();

    const qint64 fileSize = W.FileSize;
    TRiffWalker walker(W.F, fileSize, W.Rf64, W.F.FilePos(), W.BigEndian);
    TRiffChunk chunk;
    for (;;) {
        // Past the cap, ordinary chunks are only counted.
        if (W.NumChunks >= cMaxKeptChunks)
            W.NumChunksNotKept += walker.SkipPlainChunks();
        if (!walker.Next(chunk)) {
            // The walk stops both at the end and on a failed read; only the latter is reported and
            // returned.
            if (walker.ReadFailed())
                if (const int code = ReadIOResult(W, cWhereChunks, QStringLiteral("BlockRead")))
                    return code;
            break;
        }
        if (chunk.Overruns)
            return -1;
        const quint32 type = chunk.Type;
        const qint64 payload = chunk.PayloadPos;
        const qint64 size = chunk.Size;

        if (type == FourCC("fmt ")) {
            if (size < cMinFormatChunk)
                return -1;
            // Zeroed because a chunk may be shorter than the array. The decoder gets the chunk's
            // true size, which can exceed what was read.
            quint8 raw[cMaxFormatRead] = {};
            W.F.Seek(payload);
            W.F.BlockRead(raw, std::min<qint64>(size, cMaxFormatRead));
            W.F.IOResult(); // a damaged format header still shows what it has
            const TWaveFormat format = DecodeWaveFormat(raw, size, W.BigEndian);
            SetFormat(W, format);
            W.Coefs = format.AdpcmCoefs;
            const quint16 tag = W.Hdr.wFormatTag;
            const quint16 coding = WaveCoding(format);
            const bool drawnCoding = coding == cWaveFormatPcm || coding == cWaveFormatFloat || WaveCodingKnown(format, W.BigEndian);
            W.FormatSupported = drawnCoding;
            // Three outcomes: a drawable coding passes; a known one is marked unsupported without
            // a message; any other also brings a message with the tag from the header.
            const bool known = coding == cWaveFormatAdpcm || coding == cWaveFormatALaw || coding == cWaveFormatMuLaw ||
                               coding == cWaveFormatImaAdpcm || KnownUndrawnTag(coding);
            if (!drawnCoding && !known)
                Show(W, WaveMsg::M5 + QString::number(tag));
        } else if (type == FourCC("data")) {
            if (!W.pWaveBuf) {
                Show(W, WaveMsg::M6);
                return -1;
            }
            W.DataBlockOffset = payload;
            W.DataBlockSize = size;
            // Only the start of the samples is loaded, while DataBlockSize keeps the full length
            // for the window arithmetic.
            const qint64 want = std::min<qint64>(W.DataBlockSize, W.WaveBufSize);
            W.F.Seek(payload);
            const qint64 got = W.F.BlockRead(W.pWaveBuf.get(), want);
            // The clearing has to come before the error check, since a short read leaves an error
            // pending and returns from there.
            if (got < want) // a file that shrank must not show the previous file's samples
                std::memset(W.pWaveBuf.get() + got, 0, size_t(want - got));
            if (const int code = ReadIOResult(W, cWhereChunks, QStringLiteral("BlockRead")))
                return code;
            W.F.Seek(W.DataBlockOffset + W.DataBlockSize);
            if (const int code = ReadIOResult(W, cWhereChunks, QStringLiteral("Seek")))
                return code;
        } else if (size != 0) {
            // Chunks of size 0 are neither kept nor counted. This check backs up the one at the
            // top of the loop, since the walker may still hand over a chunk past the cap.
            if (W.NumChunks < cMaxKeptChunks) {
                try {
                    // WFAddChunk copies from the current position, so the file has to stand at the
                    // payload.
                    W.F.Seek(payload);
                    WFAddChunk(W, type, size, payload + size);
                    // pChunks now points at the chunk just added, as the chain is held by its end.
                    if (W.ChunkStrList)
                        W.ChunkStrList->append(DWordTo4Chars(type) + QLatin1Char('\t') +
                                               StrExtractReadableText(W.pChunks->pMem.get(), ListedBytes(*W.pChunks)) +
                                               QLatin1Char('\r'));
                } catch (...) {
                    // Out of memory for this chunk: go on with the next one.
                    W.F.IOResult();
                }
            } else {
                ++W.NumChunksNotKept;
            }
        }
    }
    W.F.Seek(std::min(walker.Pos(), fileSize));
    // An error from this last seek is dropped, so that it is not reported as one of closing the
    // file.
    W.F.IOResult();
    return 0;
}

bool MarkerChunk(quint32 type)
{
    return type == FourCC("cue ") || type == FourCC("LIST") || type == FourCC("smpl");
}

quint32 ListedBytes(const TChunk &chunk)
{
    // The markers' chunks are copied whole (nearly); their list line is not.
    return chunk.ChunkType == FourCC("bext") ? chunk.MemSize : std::min<quint32>(chunk.MemSize, cMaxCopiedChunk);
}

// Collects the markers from the chunk copies in memory; the file is not read again. The frame
// count covers the whole data block, not the loaded window, and is 0 without a codec.
TWaveMarkers WaveMarkersOf(const RWave &W)
{
    // Frames as the codec counts them (an ADPCM block holds many).
    const std::optional<TWaveCodec> codec = WaveCodecFor(WaveFormatOf(W), W.BigEndian);
    TWaveMarkerParser parser(codec ? codec->FramesIn(W.DataBlockSize) : 0);
    // pChunks is the end of the chain, so the walk first goes back to the start to keep the file's
    // order.
    for (TChunk *node = FirstpChunk(W.pChunks); node; node = node->pNext)
        if (node->pMem && (MarkerChunk(node->ChunkType) || node->ChunkType == FourCC("bext")))
            parser.Add(node->ChunkType,
                       QByteArray::fromRawData(reinterpret_cast<const char *>(node->pMem.get()), node->MemSize));
    return parser.Result();
}

// Appends a chunk whose content begins at the current position and leaves the file at FilePos.
// Returns -1 when the size exceeds what the file still holds. A failed copy is reported, yet the
// chunk is still added.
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
    // Only what a list line, the broadcast description or the markers show
    // is copied.
    const bool bext = ChunkType == FourCC("bext");
    // The broadcast description and marker chunks are cut to their limits. Any other chunk is
    // copied whole or, above cMaxCopiedChunk, not at all: then just its type, offset and size are
    // recorded.
    const qint64 copy = bext                      ? std::min(MemSize, cMaxCopiedBext)
                        : MarkerChunk(ChunkType) ? std::min(MemSize, cMaxCopiedMarkers)
                        : MemSize <= cMaxCopiedChunk ? MemSize
                                                     : 0;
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

// Puts together again what SetFormat and Coefs spread over the RWave, in the form the codec lookup
// takes.
TWaveFormat WaveFormatOf(const RWave &W)
{
    TWaveFormat f;
    f.Ex = W.Hdr;
    f.ValidBitsPerSample = W.ValidBitsPerSample;
    f.ChannelMask = W.ChannelMask;
    f.SubFormat = W.SubFormat;
    f.AdpcmCoefs = W.Coefs;
    return f;
}

TSampleLayout WaveSampleLayout(const RWave &W)
{
    // Decoded samples are 16-bit PCM whatever the file's format says.
    if (W.Decoded)
        return TSampleLayout{TSampleCoding::scPcm, 2, 16};
    return WaveSampleLayout(WaveFormatOf(W));
}

// The header that fits the bytes now in the buffer. W.Hdr keeps the file's own values; for decoded
// stereo the copy gets a block of 4 bytes.
TWaveFormatEx WaveDrawHeader(const RWave &W)
{
    TWaveFormatEx h = W.Hdr;
    if (W.Decoded) {
        h.wFormatTag = cWaveFormatPcm;
        h.wBitsPerSample = 16;
        h.nBlockAlign = quint16(2 * h.nChannels);
    }
    return h;
}

qint64 WaveDrawableBytes(const RWave &W)
{
    // Near the end of the data the window is shorter than the buffer: 100000 data bytes with the
    // window at 90000 leave at most 10000.
    return W.Decoded ? qint64(W.DecodedBytes) : std::clamp<qint64>(W.DataBlockSize - W.WindowStart, 0, W.WaveBufSize);
}

// Works out which bytes to load to show the given frame; it reads nothing itself. Nothing comes
// back without a codec or data, and the checks also keep the divisions from dividing by zero.
std::optional<TWaveWindow> WaveWindowAt(const RWave &W, qint64 frame)
{
    const std::optional<TWaveCodec> codec = WaveCodecFor(WaveFormatOf(W), W.BigEndian);
    if (!codec || codec->UnitBytes <= 0 || codec->UnitFrames <= 0 || W.DataBlockSize <= 0)
        return std::nullopt;
    const qint64 units = W.DataBlockSize / codec->UnitBytes;
    // Windows begin on whole units, since a block cannot be decoded from its middle. With units of
    // 256 bytes and 505 frames, frame 1200 falls in unit 2, so the window starts at frame 1010 and
    // byte 512. Frames past the end get the last whole unit.
    const qint64 unit = std::clamp<qint64>(frame / codec->UnitFrames, 0, std::max<qint64>(0, units - 1));
    TWaveWindow window;
    window.FirstFrame = unit * codec->UnitFrames;
    window.Start = unit * codec->UnitBytes;
    window.Offset = W.DataBlockOffset + window.Start;
    window.Length = std::min<qint64>(W.WaveBufSize, W.DataBlockSize - window.Start);
    return window;
}

// Takes bytes as stored in the file, not decoded, with start counted from the beginning of the
// data block. Bytes beyond the buffer's size are ignored.
void SetWaveWindow(RWave &W, qint64 start, const QByteArray &bytes)
{
    if (!W.pWaveBuf)
        return;
    const qint64 n = std::min<qint64>(bytes.size(), W.WaveBufSize);
    std::memcpy(W.pWaveBuf.get(), bytes.constData(), size_t(n));
    // A file that shrank meanwhile must not show what the buffer held before.
    std::memset(W.pWaveBuf.get() + n, 0, size_t(W.WaveBufSize - n));
    // Has to be set before PrepareDrawBuffer, which derives the number of usable bytes from it.
    W.WindowStart = std::clamp<qint64>(start, 0, W.DataBlockSize);
    W.WaveBufBytesRead = quint32(n);
    PrepareDrawBuffer(W);
}

bool WaveCodingKnown(const TWaveFormat &f, bool bigEndian)
{
    return WaveCodecFor(f, bigEndian).has_value();
}

// Samples the traces cannot read as stored become ones they can: big-endian
// ones are turned round, G.711 and ADPCM decoded to 16 bits.
void PrepareDrawBuffer(RWave &W)
{
    // Expects freshly loaded bytes and so may run once per filling: a second run would turn
    // swapped samples back or decode samples already decoded.
    W.Decoded = false;
    W.DecodedBytes = 0;
    if (!W.pWaveBuf || W.DataBlockSize <= 0 || !W.FormatSupported)
        return;
    const std::optional<TWaveCodec> codec = WaveCodecFor(WaveFormatOf(W), W.BigEndian);
    if (!codec)
        return;
    const qint64 have = std::clamp<qint64>(W.DataBlockSize - W.WindowStart, 0, W.WaveBufSize);
    quint8 *buf = W.pWaveBuf.get();
    switch (codec->Scheme) {
    case TWaveScheme::wsPcm:
    case TWaveScheme::wsFloat64:
        return;
    case TWaveScheme::wsSwapped:
    case TWaveScheme::wsFloat64Swapped: {
        const int bytes = codec->InSampleBytes;
        // Turned round in place, 12 34 becoming 34 12. Size and layout stay the same, so Decoded
        // remains false; an incomplete sample at the end is left as it is.
        for (qint64 at = 0; at + bytes <= have; at += bytes)
            std::reverse(buf + at, buf + at + bytes);
        return;
    }
    default:
        break;
    }
    const qint64 frames = codec->FramesIn(have);
    // Decoding needs a buffer of its own because the output can outgrow the input: a G.711 byte
    // becomes two.
    std::vector<quint8> out(size_t(frames * codec->OutFrameBytes()));
    const qint64 got = WaveDecode(*codec, buf, have, out.data(), true);
    // What does not fit back is cut off, so a buffer full of G.711 shows about half of its
    // samples.
    const qint64 keep = std::min<qint64>(got * codec->OutFrameBytes(), W.WaveBufSize);
    std::memcpy(buf, out.data(), size_t(keep));
    // From here on WaveSampleLayout, WaveDrawHeader and WaveDrawableBytes describe the decoded
    // samples, so the flag and the byte count must be set together.
    W.Decoded = true;
    W.DecodedBytes = quint32(keep);
}
