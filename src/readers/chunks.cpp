/*
 * Walks and frees a doubly linked chain of RIFF chunks, decodes the Broadcast Wave record from a
 * node's payload copy and turns raw bytes into text that can be shown. The chain functions take a
 * pointer to any node and run to one end of the chain first. The record's fields are read in file
 * order through one shared offset, so their order in the code must stay that of the record.
 */
#include "readers/chunks.h"

#include <cstring>

TChunk *FirstpChunk(TChunk *p)
{
    if (!p)
        return nullptr;
    while (p->pPrevious)
        p = p->pPrevious;
    return p;
}

TChunk *LastpChunk(TChunk *p)
{
    if (!p)
        return nullptr;
    while (p->pNext)
        p = p->pNext;
    return p;
}

int DestroyChunkChain(TChunk *&p)
{
    // Iterative on purpose: a file may hold millions of tiny chunks.
    TChunk *node = LastpChunk(p);
    // The predecessor is fetched while doomed still owns the node, which is freed at the end of
    // the pass.
    while (node) {
        std::unique_ptr<TChunk> doomed(node);
        node = node->pPrevious;
    }
    p = nullptr;
    return 0;
}

namespace
{

QByteArray TakeField(const quint8 *mem, qint64 size, qint64 &offset, qint64 length)
{
    QByteArray field(length, '\0');
    // With 10 bytes left for a 32-byte field, 10 are copied and 22 stay zero.
    if (offset < size)
        std::memcpy(field.data(), mem + offset, size_t(std::min(length, size - offset)));
    offset += length;
    return field;
}

quint32 TakeLE(const quint8 *mem, qint64 size, qint64 &offset, int bytes)
{
    quint32 v = 0;
    // The bytes 34 12 give 0x1234; bytes past the end count as zero.
    for (int i = 0; i < bytes; ++i)
        if (offset + i < size)
            v |= quint32(mem[offset + i]) << (8 * i);
    offset += bytes;
    return v;
}

} // namespace

std::optional<TBWFChunk> PBextChunk(TChunk *p)
{
    for (TChunk *node = FirstpChunk(p); node; node = node->pNext) {
        if (node->ChunkType != FourCC("bext"))
            continue;
        // A short chunk must not be read past its end.
        const quint8 *mem = node->pMem.get();
        const qint64 size = mem ? node->MemSize : 0;
        qint64 at = 0;
        TBWFChunk b;
        b.Description = TakeField(mem, size, at, 256);
        b.Originator = TakeField(mem, size, at, 32);
        b.OriginatorReference = TakeField(mem, size, at, 32);
        b.OriginationDate = TakeField(mem, size, at, 10);
        b.OriginationTime = TakeField(mem, size, at, 8);
        b.TimeReferenceLow = TakeLE(mem, size, at, 4);
        b.TimeReferenceHigh = TakeLE(mem, size, at, 4);
        b.Version = quint16(TakeLE(mem, size, at, 2));
        b.UMID = TakeField(mem, size, at, 64);
        b.Reserved = TakeField(mem, size, at, 190);
        // Here at is 602, the sum of the fixed fields, so a shorter payload leaves CodingHistory
        // empty.
        if (size > at)
            b.CodingHistory = QByteArray(reinterpret_cast<const char *>(mem + at), size - at);
        return b;
    }
    return std::nullopt;
}

QString DWordTo4Chars(quint32 v)
{
    QString s(4, QChar());
    for (int i = 0; i < 4; ++i)
        s[i] = QChar(ushort((v >> (8 * i)) & 0xFF));
    return s;
}

QString StrExtractReadableText(const quint8 *p, qint64 n)
{
    if (!p || n <= 0)
        return QString();
    QString s(n, QChar(u' '));
    QChar *out = s.data();
    for (qint64 i = 0; i < n; ++i) {
        const quint8 b = p[i];
        if (b > 0x1F || b == 0x09 || b == 0x0A || b == 0x0D)
            out[i] = QChar(ushort(b));
    }
    return s;
}
