// libFuzzer target for the viewer's reading of arbitrary bytes: the line walk
// down from the start and up from the end in each mode (text, binary, hex,
// Unicode), with and without wrapping, the way the control moves its view,
// and the byte/text search over the same bytes with a needle and an offset
// taken from the input. The first input bytes choose the options; the rest is
// the file.

#include "hexviewer/viewersearch.h"
#include "hexviewer/viewersource.h"

#include <QBuffer>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace
{

using source_measure_t = TViewerSource::TMeasure;

void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

// Every character as wide as the next: a wrap at a fixed count of columns.
bool FixedMeasure(const QString &text, std::vector<int> &ends)
{
    ends.resize(size_t(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i)
        ends[size_t(i)] = int(i + 1) * 7;
    return true;
}

// Walks at most `limit` lines; each step must move the way it was asked and
// stay inside the file.
void WalkLines(TViewerSource &source, THexViewerDirection dir, int limit)
{
    QString line;
    qint64 p = dir == vdirDown ? 0 : source.FileSize();
    for (int i = 0; i < limit; ++i) {
        Check(source.PlaceForLines(p, 1, dir));
        const qint64 next = source.FindLinePos(p, dir, line);
        if (next < 0)
            return;
        Check(next <= source.FileSize());
        Check(dir == vdirDown ? next > p : next < p);
        p = next;
    }
}

void WalkModes(QIODevice &stream, qint64 size, int maxLength, int wrapWidth)
{
    for (const THexViewerMode mode : {vbmodeText, vbmodeBinary, vbmodeHex, vbmodeUnicode}) {
        TViewerSource source;
        source.SetMaxLength(mode, maxLength);
        source.SetMode(mode);
        source.AssignStream(&stream);
        source.AllocBuffer();
        source.DetectUnicodeFmt();
        Check(source.FileSize() == size);
        if (mode == vbmodeText || mode == vbmodeUnicode)
            source.SetWrap(wrapWidth, wrapWidth > 0 ? source_measure_t(FixedMeasure) : source_measure_t());
        Check(source.PlaceForView(0));
        // The control reads characters only where the buffer is placed.
        for (qint64 p = 0; p < std::min<qint64>(size, 4096); p += source.CharSize())
            if (!source.PosBad(p))
                (void)source.GetChar(p);
        // Every line of the fuzzer's inputs, at the lengths the options allow.
        const int limit = int(std::min<qint64>(size + 2, 70000));
        WalkLines(source, vdirDown, limit);
        WalkLines(source, vdirUp, limit);
        source.FreeData();
    }
}

void SearchOnce(const QByteArray &file, const QByteArray &needle, int align, bool backward, qint64 start)
{
    if (needle.isEmpty())
        return;
    const TSearchMatcher matcher(MakeBytesPattern(needle, align));
    TSearchRequest request;
    request.FileSize = file.size();
    request.Start = file.isEmpty() ? 0 : start % (file.size() + 1);
    request.Backward = backward;
    request.BlockSize = 64; // many block edges in a small input
    const std::atomic<bool> cancel{false};
    const TBlockReader reader = [&file](qint64 pos, char *buffer, qint64 size) -> qint64 {
        if (pos < 0 || pos > file.size())
            return -1;
        const qint64 n = std::min<qint64>(size, file.size() - pos);
        std::copy_n(file.constData() + pos, n, buffer);
        return n;
    };
    const TSearchResult result = SearchBlocks(matcher, reader, request, cancel);
    if (result.Status == TSearchStatus::Found) {
        Check(result.Pos >= 0 && result.Pos + result.Length <= file.size());
        Check(result.Pos % align == 0);
        // What the search reports is really there.
        Check(file.mid(result.Pos, result.Length) == needle);
    } else {
        Check(result.Status == TSearchStatus::NotFound);
        Check(!file.contains(needle) || align > 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    const int maxLength = 1 + data[0] % 200;
    const int wrapWidth = data[1] % 3 == 0 ? 0 : 7 * (1 + data[1] % 40);
    const int needleLength = 1 + data[2] % 8;
    const bool backward = data[3] & 1;
    const int align = (data[3] & 2) ? 2 : 1;
    const QByteArray file(reinterpret_cast<const char *>(data) + 4, qsizetype(size - 4));

    QByteArray bytes = file;
    QBuffer stream(&bytes);
    Check(stream.open(QIODevice::ReadOnly));
    WalkModes(stream, file.size(), maxLength, wrapWidth);

    // A needle cut from the file itself is found; one from the header maybe not.
    const QByteArray inside = file.mid(file.size() / 3, needleLength);
    SearchOnce(file, inside, align, backward, data[2]);
    SearchOnce(file, QByteArray(reinterpret_cast<const char *>(data), needleLength % 4 + 1), 1, !backward, 0);
    QString error;
    qint64 pos = 0;
    (void)ParseOffset(QString::fromLatin1(file.left(32)), file.size(), pos, error);
    Check(pos >= 0 && (file.isEmpty() || pos < file.size()));
    QByteArray parsed;
    (void)ParseHexBytes(QString::fromLatin1(file.left(64)), parsed, error);
    return 0;
}
