#pragma once
// The chain of RIFF chunks that the WAVE reader keeps in memory: a doubly
// linked list of heap nodes, each with a copy of one chunk's payload.

#include "formats/riffwalk.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

struct TChunk {
    quint32 ChunkType = 0; // four-character code, bytes in file order
    qint64 FileOffset = 0; // where the payload starts in the file
    qint64 Size = 0;       // the payload's length in the file
    // A copy of the payload (or of its start) where the program shows it;
    // none for the others.
    std::unique_ptr<quint8[]> pMem;
    quint32 MemSize = 0;
    TChunk *pPrevious = nullptr;
    TChunk *pNext = nullptr;
};

// Broadcast Wave description ("bext"). The fixed-size text fields keep their
// raw bytes, zero-padded when the chunk is shorter than the record.
struct TBWFChunk {
    QByteArray Description;         // 256 bytes
    QByteArray Originator;          // 32
    QByteArray OriginatorReference; // 32
    QByteArray OriginationDate;     // 10
    QByteArray OriginationTime;     // 8
    quint32 TimeReferenceLow = 0;
    quint32 TimeReferenceHigh = 0;
    quint16 Version = 0;
    QByteArray UMID;          // 64
    QByteArray Reserved;      // 190
    QByteArray CodingHistory; // the rest of the payload
};

constexpr qint64 cBWFFixedSize = 256 + 32 + 32 + 10 + 8 + 4 + 4 + 2 + 64 + 190;

TChunk *FirstpChunk(TChunk *p);
TChunk *LastpChunk(TChunk *p);
// Frees the whole chain that p belongs to and sets p to none.
int DestroyChunkChain(TChunk *&p);
// The first "bext" chunk of the chain, decoded; none without one.
std::optional<TBWFChunk> PBextChunk(TChunk *p);

// The four bytes of v from the lowest up, so that a chunk type reads as in the file.
QString DWordTo4Chars(quint32 v);
// n characters for n bytes: control characters other than tab, LF and CR
// become blanks; every other byte stands for itself (Latin-1).
QString StrExtractReadableText(const quint8 *p, qint64 n);
