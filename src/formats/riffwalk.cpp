#include "formats/riffwalk.h"

#include <algorithm>
#include <limits>

TRiffForm RiffFormOf(const quint8 *header12)
{
    TRiffForm form;
    const quint32 magic = RiffLE32(header12);
    // Broadcast recorders write files beyond 4 GiB as RF64 (or BW64), which
    // are RIFF files with their large sizes in a "ds64" chunk.
    form.Rf64 = magic == FourCC("RF64") || magic == FourCC("BW64");
    // Big-endian machines wrote RIFX files, with every number the other way round.
    form.BigEndian = magic == FourCC("RIFX");
    form.Riff = magic == FourCC("RIFF") || form.Rf64 || form.BigEndian;
    form.Wave = RiffLE32(header12 + 8) == FourCC("WAVE");
    return form;
}

TDs64 DecodeDs64(const quint8 *p, qint64 size)
{
    TDs64 ds;
    if (size < 28)
        return ds;
    const auto clamp = [](quint64 v) {
        return qint64(std::min<quint64>(v, quint64(std::numeric_limits<qint64>::max())));
    };
    ds.Present = true;
    ds.DataSize = clamp(RiffLE64(p + 8));
    const qint64 entries = std::min<qint64>(RiffLE32(p + 24), (size - 28) / 12);
    for (qint64 i = 0; i < entries; ++i) {
        const quint8 *e = p + 28 + 12 * i;
        ds.Table.append({RiffLE32(e), clamp(RiffLE64(e + 4))});
    }
    return ds;
}

TRiffWalker::TRiffWalker(IRiffSource &source, qint64 fileSize, bool rf64, qint64 start, bool bigEndian)
    : FSource(source), FFileSize(fileSize), FRf64(rf64 && !bigEndian), FBigEndian(bigEndian), FPos(start)
{
}

namespace
{

bool IsPrintableId(const quint8 *p)
{
    return std::all_of(p, p + 4, [](quint8 c) { return c >= 0x20 && c <= 0x7E; });
}

} // namespace

// Whether a chunk header at pos looks like one a writer meant: a printable
// id and a payload that fits the file (a "data" chunk may be cut short).
bool TRiffWalker::PlausibleHeader(const quint8 *head, qint64 pos) const
{
    if (pos > FFileSize - 8 || !IsPrintableId(head))
        return false;
    return RiffLE32(head) == FourCC("data") || qint64(SizeAt(head + 4)) <= FFileSize - pos - 8;
}

// The offset of the first byte at or after from (below end) that is not
// zero; end when there is none; -1 when more than maxRead stored zero bytes
// come first.
qint64 TRiffWalker::NextNonZero(qint64 from, qint64 end, qint64 maxRead)
{
    qint64 pos = from;
    qint64 read = 0;
    while (pos < end) {
        // Holes read as zeros without being stored: jump over them.
        const qint64 data = FSource.NextDataAt(pos);
        if (data > pos)
            pos = std::min(data, end);
        if (pos >= end)
            return end;
        const quint8 *p = FSource.PeekAt(pos, 1);
        if (!p)
            return end; // the file ended early; the next read tells
        const qint64 avail = std::min(FSource.BufferedFrom(pos), end - pos);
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

void TRiffWalker::Advance()
{
    if (FPending) {
        FPending = false;
        // RIFF pads odd-sized chunks to an even length. Some writers leave
        // the pad byte out: then the header after it makes no sense, and the
        // one right behind the payload does.
        const qint64 end = FLast.PayloadPos + FLast.Size;
        FPos = end;
        if (FLast.Declared & 1) {
            FPos = end + 1;
            if (FPos <= FFileSize - 8) {
                const quint8 *both = FSource.PeekAt(end, 9);
                if (both && !PlausibleHeader(both + 1, FPos) && PlausibleHeader(both, end))
                    FPos = end;
                FSource.DiscardError();
            }
        }
    }
}

bool TRiffWalker::Next(TRiffChunk &chunk)
{
    Advance();
    while (FPos < FFileSize - 7) {
        const quint8 *head = FSource.PeekAt(FPos, 8);
        if (!head) {
            FReadFailed = true;
            return false;
        }
        quint32 type = RiffLE32(head);
        quint32 declared32 = SizeAt(head + 4);
        if (type == 0) {
            // Zeros between chunks read as empty chunks, eight bytes at a
            // time: step over the whole run at once. A gap whose length is
            // no multiple of eight ends where a real chunk header starts.
            const qint64 nonZero = NextNonZero(FPos + 4, FFileSize, cMaxZeroRun);
            if (nonZero < 0)
                return false;
            const quint8 *after = nonZero <= FFileSize - 8 ? FSource.PeekAt(nonZero, 8) : nullptr;
            FSource.DiscardError();
            if (after && PlausibleHeader(after, nonZero)) {
                FPos = nonZero;
                continue;
            }
            if (declared32 == 0) {
                FPos += (nonZero - FPos) / 8 * 8;
                continue;
            }
            head = FSource.PeekAt(FPos, 8); // a chunk with a zero id after all
            if (!head) {
                FReadFailed = true;
                return false;
            }
            type = RiffLE32(head);
            declared32 = SizeAt(head + 4);
        }
        qint64 declared = declared32;
        if (FRf64 && declared32 == 0xFFFFFFFFu && FDs64.Present) {
            if (type == FourCC("data")) {
                declared = FDs64.DataSize;
            } else {
                for (const auto &[id, size] : FDs64.Table)
                    if (id == type)
                        declared = size;
            }
        }
        chunk = TRiffChunk();
        chunk.Type = type;
        chunk.HeaderPos = FPos;
        chunk.PayloadPos = FPos + 8;
        chunk.Declared = declared;
        chunk.Size = declared;
        if (FFileSize - chunk.PayloadPos < declared) {
            if (type == FourCC("data"))
                chunk.Size = FFileSize - chunk.PayloadPos;
            else
                chunk.Overruns = true;
        } else if (type == FourCC("data") && declared == 0 && FFileSize - chunk.PayloadPos >= 8) {
            // A recorder still writing leaves the size 0 until it ends: what
            // follows is sound, unless it reads as the next chunk.
            const quint8 *next = FSource.PeekAt(chunk.PayloadPos, 8);
            if (next && !PlausibleHeader(next, chunk.PayloadPos))
                chunk.Size = FFileSize - chunk.PayloadPos;
            FSource.DiscardError();
        }
        if (type == FourCC("ds64") && FRf64 && !FDs64.Present && chunk.Size != 0 && !chunk.Overruns) {
            const qint64 take = std::min<qint64>(chunk.Size, 28 + 12 * 16);
            if (const quint8 *raw = FSource.PeekAt(chunk.PayloadPos, take))
                FDs64 = DecodeDs64(raw, take);
            FSource.DiscardError();
        }
        FLast = chunk;
        FPending = true;
        FPos = chunk.PayloadPos + chunk.Size;
        return true;
    }
    return false;
}

quint32 TRiffWalker::SkipPlainChunks()
{
    Advance();
    quint32 counted = 0;
    for (;;) {
        if (FPos >= FFileSize - 7)
            return counted;
        const quint8 *head = FSource.PeekAt(FPos, 8);
        if (!head)
            return counted; // Next reads it again and tells
        const qint64 avail = std::min(FSource.BufferedFrom(FPos), FFileSize - FPos);
        qint64 at = 0;
        while (at + 8 <= avail) {
            const quint32 t = RiffLE32(head + at);
            const quint32 sz = SizeAt(head + at + 4);
            if (t == 0 || t == FourCC("fmt ") || t == FourCC("data") || t == FourCC("ds64") || (sz & 1) ||
                (FRf64 && sz == 0xFFFFFFFFu) || qint64(sz) > FFileSize - FPos - at - 8)
                break;
            counted += sz != 0;
            at += 8 + qint64(sz);
        }
        if (at == 0)
            return counted;
        FPos += at;
    }
}
