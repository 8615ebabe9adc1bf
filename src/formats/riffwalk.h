#pragma once
// The walk over the chunks of a RIFF file (also RF64 and BW64, whose sizes of
// 4 GiB and more stand in a "ds64" chunk). Everything that reads WAVE files
// walks with this one, so that what one part finds the others find too: the
// chunk after a pad byte or after a writer that left the pad out, a run of
// zeros between chunks, sizes that claim more than the file holds.
//
// The walker never touches a file itself; it reads through an IRiffSource.

#include <QList>
#include <QPair>
#include <QtGlobal>

// Four-character codes as 32-bit little-endian values (bytes in file order).
constexpr quint32 FourCC(const char (&s)[5])
{
    return quint32(quint8(s[0])) | quint32(quint8(s[1])) << 8 | quint32(quint8(s[2])) << 16 |
           quint32(quint8(s[3])) << 24;
}

inline quint16 RiffLE16(const quint8 *p)
{
    return quint16(p[0] | p[1] << 8);
}

inline quint32 RiffLE32(const quint8 *p)
{
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

inline quint32 RiffBE32(const quint8 *p)
{
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | quint32(p[3]);
}

inline quint16 RiffBE16(const quint8 *p)
{
    return quint16(p[0] << 8 | p[1]);
}

inline quint64 RiffLE64(const quint8 *p)
{
    return quint64(RiffLE32(p)) | quint64(RiffLE32(p + 4)) << 32;
}

// Where the walk reads from: positioned reads through a buffer the source
// keeps. A failed read may leave an error pending in the source, for its
// owner to report; DiscardError drops one that the walk has dealt with.
class IRiffSource
{
public:
    virtual ~IRiffSource() = default;
    // The count bytes at pos (count at most 64 KiB), valid until the next
    // call; none when the source ends before them or cannot read them.
    virtual const quint8 *PeekAt(qint64 pos, qint64 count) = 0;
    // How many bytes the last successful PeekAt(pos, ...) left readable from
    // pos on (at least the count it was asked for).
    virtual qint64 BufferedFrom(qint64 pos) const = 0;
    // The start of the next stored data at or after pos, jumping over the
    // holes of a sparse file; pos itself when the source cannot tell.
    virtual qint64 NextDataAt(qint64 pos) { return pos; }
    virtual void DiscardError() {}
};

// The 12-byte file header.
struct TRiffForm {
    bool Riff = false; // "RIFF", "RIFX", "RF64" or "BW64"
    bool Rf64 = false; // "RF64" or "BW64"
    bool BigEndian = false; // "RIFX": sizes and samples stored most significant byte first
    bool Wave = false; // form type "WAVE"
};
TRiffForm RiffFormOf(const quint8 *header12);

// One chunk as the walk finds it.
struct TRiffChunk {
    quint32 Type = 0;
    qint64 HeaderPos = 0;
    qint64 PayloadPos = 0;
    qint64 Declared = 0; // the payload size the file gives (from "ds64" where it says so)
    qint64 Size = 0;     // the same, for "data" cut to the end of the file
    // The payload runs past the end of the file ("data" excepted: it is cut).
    bool Overruns = false;
};

// The "ds64" chunk of an RF64 file: the real size of "data" and of any other
// chunk whose 32-bit size reads 0xFFFFFFFF.
struct TDs64 {
    bool Present = false;
    qint64 DataSize = 0;
    QList<QPair<quint32, qint64>> Table;
};
TDs64 DecodeDs64(const quint8 *p, qint64 size);

class TRiffWalker
{
public:
    // The chunks start at `start` (12, after the file header); fileSize is
    // the end that no size in the file may pass.
    // A big-endian walk reads the sizes of a "RIFX" file.
    TRiffWalker(IRiffSource &source, qint64 fileSize, bool rf64, qint64 start = 12, bool bigEndian = false);

    // The next chunk, from at least eight bytes before the end of the file.
    // False at the end of the walk, or when a chunk header cannot be read
    // (ReadFailed() then tells, and the source holds the error).
    bool Next(TRiffChunk &chunk);
    bool ReadFailed() const { return FReadFailed; }
    // Where the walk ended, once Next has returned false.
    qint64 Pos() const { return FPos; }

    // Walks over a run of ordinary chunks that the source already holds in
    // its buffer (none of "fmt ", "data", "ds64", no odd or oversized ones),
    // without handing them out; returns how many of them have a payload.
    // Lets a caller that only counts chunks beyond some number go fast.
    quint32 SkipPlainChunks();

    // A run of zero bytes between chunks that goes on for more than this (not
    // counting holes of a sparse file) ends the walk.
    static constexpr qint64 cMaxZeroRun = qint64(64) * 1024 * 1024;

private:
    void Advance();
    qint64 NextNonZero(qint64 from, qint64 end, qint64 maxRead);
    bool PlausibleHeader(const quint8 *head, qint64 pos) const;
    quint32 SizeAt(const quint8 *p) const { return FBigEndian ? RiffBE32(p) : RiffLE32(p); }
    IRiffSource &FSource;
    qint64 FFileSize;
    bool FRf64;
    bool FBigEndian;
    qint64 FPos;
    bool FReadFailed = false;
    bool FPending = false; // a chunk was handed out and Pos() not yet moved past it
    TRiffChunk FLast;
    TDs64 FDs64;
};
