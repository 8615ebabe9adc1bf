#pragma once
// The WAVE reader: checks the RIFF header, walks the chunks, keeps the format
// header and the first block of sample bytes, and keeps every other chunk in
// the chunk chain with a one-line summary each. The file is opened and closed
// within one ReadWaveFile call.

#include "formats/waveformat.h"
#include "formats/wavemarkers.h"
#include "platform/fileio.h"
#include "readers/chunks.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class IDialogs;

constexpr quint32 WAVEBUFFERSIZE = 4096;

// File-layer error numbers beside the system's errno values.
constexpr int cIOReadPastEnd = 100;
constexpr int cIOFileNotOpen = 103;

// Read-only byte file with a pending error number, taken (and cleared) by
// IOResult. While an error is pending, further operations do nothing, so one
// failure is reported once and not buried under the ones it causes.
class TBinaryFile : public IRiffSource
{
public:
    TBinaryFile() = default;
    TBinaryFile(const TBinaryFile &) = delete;
    TBinaryFile &operator=(const TBinaryFile &) = delete;
    ~TBinaryFile() override = default;

    void Assign(const QString &nativePath);
    void Reset();
    void Close();
    bool IsOpen() const { return FFd.Valid(); }
    qint64 FileSize();
    qint64 FilePos() const { return FPos; }
    // Returns the number of bytes read; fewer than count leaves 100 pending.
    qint64 BlockRead(void *buffer, qint64 count);
    // The count bytes at pos, straight from the read-ahead buffer, as if they
    // had been read (the position moves behind them); none when the file ends
    // before them (100 pending) or the bytes cannot be had. The pointer holds
    // until the next operation. The chunk walk runs on this: one call a chunk.
    const quint8 *PeekAt(qint64 pos, qint64 count) final
    {
        return FError == 0 && FBufLen > 0 && pos >= FBufStart && pos + count <= FBufStart + FBufLen
                   ? (FPos = pos + count, reinterpret_cast<const quint8 *>(FBuf.get()) + (pos - FBufStart))
                   : PeekSlow(pos, count);
    }
    // How many bytes the read-ahead buffer holds from pos on (after a
    // successful PeekAt at pos).
    qint64 BufferedFrom(qint64 pos) const final { return FBufStart + FBufLen - pos; }
    qint64 NextDataAt(qint64 pos) final;
    void DiscardError() final { IOResult(); }
    void Seek(qint64 pos);
    int IOResult();

private:
    bool Usable();
    qint64 ReadAt(char *out, qint64 count, qint64 at);
    const quint8 *PeekSlow(qint64 pos, qint64 count);
    void DropBuffer() { FBufLen = 0; }
    QString FName;
    TUniqueFd FFd;
    qint64 FPos = 0;
    int FError = 0;
    // Chunk headers and small payloads come from one buffered read, so a
    // file of many small chunks does not cost a system call per field.
    std::unique_ptr<char[]> FBuf;
    qint64 FBufCap = 0;
    qint64 FBufStart = 0;
    qint64 FBufLen = 0;
    bool FStream = false; // no positioned reads (FIFO, character device)
};

// The walk keeps (in the chain and the list) at most this many chunks; the
// ones after them are walked over and counted, so that the samples are still
// found. Kept chunks hold their place in the file; only small payloads (the
// ones a list line shows) and "bext" are copied.
constexpr quint32 cMaxKeptChunks = 4096;
constexpr qint64 cMaxCopiedChunk = 4096;
constexpr qint64 cMaxCopiedBext = 64 * 1024;
// "cue ", "LIST" and "smpl" hold the markers: copied up to this much.
constexpr qint64 cMaxCopiedMarkers = 256 * 1024;

struct RWave {
    RWave() = default;
    RWave(const RWave &) = delete;
    RWave &operator=(const RWave &) = delete;
    ~RWave();

    QString FullFileName; // native path
    TBinaryFile F;
    qint64 FileSize = 0;
    TWaveFormatEx Hdr;
    std::unique_ptr<quint8[]> pWaveBuf;
    quint32 WaveBufSize = 0;
    quint32 WaveBufBytesRead = 0;
    TChunk *pChunks = nullptr; // the node added last
    std::unique_ptr<QStringList> ChunkStrList;
    quint32 NumChunks = 0;
    quint32 NumCuePoints = 0;
    qint64 DataBlockOffset = 0;
    qint64 DataBlockSize = 0;
    // Where in the data the buffer's samples start: 0 after the reading,
    // elsewhere once the lanes are moved along the sound.
    qint64 WindowStart = 0;
    quint32 Pages = 0;
    bool Corrupted = false;
    bool FormatSupported = false;
    // From an extensible "fmt ": the bits that carry the sample, and the
    // format tag its sub-format GUID stands for (0 for none or another GUID).
    quint16 ValidBitsPerSample = 0;
    quint32 ChannelMask = 0;
    quint16 SubFormat = 0;
    bool Rf64 = false;           // "RF64" or "BW64": sizes of 4 GiB and more come from "ds64"
    bool BigEndian = false;      // "RIFX": numbers and samples most significant byte first
    // The buffer holds the first samples decoded to 16 bits (G.711, ADPCM),
    // DecodedBytes of them, instead of the file's bytes. Big-endian samples
    // are turned round in the buffer either way.
    bool Decoded = false;
    quint32 DecodedBytes = 0;
    QList<QPair<qint16, qint16>> Coefs; // MS ADPCM predictor pairs from "fmt "
    quint32 NumChunksNotKept = 0; // chunks walked over beyond cMaxKeptChunks
    IDialogs *Dialogs = nullptr; // where the reader's boxes go; none shows nothing
};

int InitWaveFile(RWave &W);
int ReadWaveFile(RWave &W);
int WFReadWaveChunks(RWave &W);
// Appends a node for the chunk whose payload of MemSize bytes starts at the
// file's position and seeks to FilePos; copies the payload when it is small
// or a "bext".
int WFAddChunk(RWave &W, quint32 ChunkType, qint64 MemSize, qint64 FilePos);

// Whether a chunk of this type may hold markers ("cue ", "LIST", "smpl").
bool MarkerChunk(quint32 type);
// The bytes of a kept chunk that its list line shows.
quint32 ListedBytes(const TChunk &chunk);
// The markers and the broadcast description of the chunks read (their
// copies in the chain; no file access).
TWaveMarkers WaveMarkersOf(const RWave &W);

// The format of the last "fmt " chunk read, as the player sees it too.
TWaveFormat WaveFormatOf(const RWave &W);
// How the samples in the buffer are coded, as far as they can be drawn.
TSampleLayout WaveSampleLayout(const RWave &W);
// The format header the buffer's samples are drawn by: the file's, or 16-bit
// PCM for samples decoded into the buffer.
TWaveFormatEx WaveDrawHeader(const RWave &W);
// The bytes of the buffer that hold samples to draw.
qint64 WaveDrawableBytes(const RWave &W);
// A stretch of the data for the buffer: from the whole coding unit (frame
// or ADPCM block) that holds a frame, as much as the buffer takes.
struct TWaveWindow {
    qint64 FirstFrame = 0; // the frame the stretch starts with
    qint64 Start = 0;      // bytes into the data
    qint64 Offset = 0;     // bytes into the file
    qint64 Length = 0;
};
std::optional<TWaveWindow> WaveWindowAt(const RWave &W, qint64 frame);
// Puts the bytes read for a window (from `start` bytes into the data) in
// the buffer and makes them drawable.
void SetWaveWindow(RWave &W, qint64 start, const QByteArray &bytes);
// Makes the buffer's samples drawable (after the chunk walk has read them).
void PrepareDrawBuffer(RWave &W);
// Whether the file's sample coding is one the panel draws and the player plays.
bool WaveCodingKnown(const TWaveFormat &f, bool bigEndian);

// Takes the pending error of W.F and, when there is one, shows it.
int ReadIOResult(RWave &W, const QString &Where, const QString &What);
// The warning box for a file-system error, with the system's text for the code.
void ShowSysErrorText(IDialogs *dialogs, const QString &Where, const QString &What, int Code);
// The text for a file-layer error number.
QString WaveIOErrorText(int code);

namespace WaveMsg
{
inline const QString M1 = QStringLiteral("File is possibly corrupted:\r\"RIFF\" missing");
inline const QString M2 = QStringLiteral("File is possibly corrupted:\r\"WAVE\" missing");
inline const QString M3 = QStringLiteral("Sorry, EXCEPTION in  \"DestroyChunkChain\" !");
inline const QString M4 = QStringLiteral("function ReadWaveFile\r\rSorry, an EXCEPTION occured while reading this File "
                                         "!\rPlease choose other files for loading !");
inline const QString M5 = QStringLiteral("File is possibly corrupted:\rW.Hdr.wFormatTag <> 1 or 2 = ");
inline const QString M6 = QStringLiteral("Internal Error:\rPointer is NIL");
} // namespace WaveMsg
