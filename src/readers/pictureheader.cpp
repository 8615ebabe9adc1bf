/*
 * Reads picture headers straight from a file descriptor, at explicit offsets, and judges whether
 * the sizes they claim may be decoded within a byte limit. SniffPicture tells the format from the
 * first bytes, and QtFormatOfKind turns that into a reader name. For JPEG and TIFF the work is
 * split in two: ReadJpegFrame or ReadTiffHeader fills a plain struct, which JpegDecodable or
 * TiffDecodable then measures without touching the file again. Icons have a bounds check of their
 * own and a small decoder that yields ARGB pixels. No state is kept between calls, so the
 * functions may be called in any order.
 */
#include "readers/pictureheader.h"

#include "platform/fileio.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace picturebytes
{

// A short read counts as failure, so callers learn of a truncated file here and use the buffer
// only after true.
bool ReadAt(int fd, qint64 offset, unsigned char *buffer, qint64 length)
{
    return ReadFullyAt(fd, offset, buffer, length) == length;
}

// The result is 32 bits wide so that Be32 can shift it up by 16 without losing bits. The bytes 01
// 02 give 258.
quint32 Be16(const unsigned char *p)
{
    return quint32(p[0]) << 8 | p[1];
}
quint32 Be32(const unsigned char *p)
{
    return Be16(p) << 16 | Be16(p + 2);
}
quint32 Le16(const unsigned char *p)
{
    return quint32(p[1]) << 8 | p[0];
}
quint32 Le32(const unsigned char *p)
{
    // Each byte is widened before its shift: a top byte of 0x80 or more, shifted by 24 as a plain
    // int, would run into the sign bit.
    return quint32(p[3]) << 24 | quint32(p[2]) << 16 | quint32(p[1]) << 8 | p[0];
}

bool PixelsWithin(qint64 w, qint64 h, qint64 bytesPerPixel, qint64 maxBytes)
{
    if (w < 0 || h < 0 || bytesPerPixel <= 0)
        return false;
    if (w == 0 || h == 0)
        return true;
    // Dividing the limit keeps huge sizes from wrapping, and rounding down twice still gives the
    // exact answer. With 4 bytes a pixel and a limit of 50331648, a height of 10000 leaves
    // 12582912 / 10000 = 1258, so a width of 1258 fits and 1259 does not.
    return w <= maxBytes / bytesPerPixel / h;
}

} // namespace picturebytes

using namespace picturebytes;

namespace
{

// Counts the scans from the one that starts at `at` (its SOS marker) to the
// end of the picture, stopping once there are more than `most`. A scan's
// entropy-coded data ends at the first marker other than a stuffed byte or a
// restart marker.
int CountScans(int fd, qint64 at, int most)
{
    unsigned char buffer[65536];
    qint64 bufferAt = 0;
    qint64 bufferLength = 0;
    // Serves single bytes from a 64 KB window that is refilled starting at the wanted position,
    // which suits a walk that goes forward. Gives -1 at the end of the file and when the read
    // fails.
    const auto byteAt = [&](qint64 pos) -> int {
        if (pos < bufferAt || pos >= bufferAt + bufferLength) {
            bufferAt = pos;
            bufferLength = std::max<qint64>(0, ReadFullyAt(fd, pos, buffer, sizeof buffer));
            if (bufferLength == 0)
                return -1;
        }
        return buffer[pos - bufferAt];
    };
    int scans = 0;
    // The result can reach most + 1 but no more, which is enough for the caller to see that the
    // limit was passed.
    while (scans <= most) {
        // at: a marker's FF.
        const int marker = byteAt(at + 1);
        if (marker < 0 || marker == 0xD9)
            break;
        const int hi = byteAt(at + 2);
        const int lo = byteAt(at + 3);
        if (hi < 0 || lo < 0)
            break;
        // The length counts its own two bytes but not the marker's, so this is the first byte
        // after the segment; after an SOS header it is the first entropy-coded byte. Even a length
        // of 0 moves on by two bytes, so the walk cannot stand still.
        qint64 pos = at + 2 + (hi << 8 | lo);
        if (marker == 0xDA) {
            ++scans;
            // Skip the entropy-coded data up to the next real marker.
            for (;;) {
                const int c = byteAt(pos);
                if (c < 0)
                    return scans;
                if (c != 0xFF) {
                    ++pos;
                    continue;
                }
                const int next = byteAt(pos + 1);
                if (next < 0)
                    return scans;
                // FF 00 is a data byte FF with its stuffing and D0 to D7 are restart markers, so
                // both pairs are passed whole. After FF FF only one byte is passed, because the
                // second FF may begin a real marker.
                if (next == 0x00 || next == 0xFF || (next >= 0xD0 && next <= 0xD7)) {
                    pos += next == 0xFF ? 1 : 2;
                    continue;
                }
                break;
            }
        } else {
            // Stray bytes between segments, as libjpeg skips them.
            for (int c = byteAt(pos); c >= 0 && c != 0xFF; c = byteAt(++pos)) {
            }
            // A marker may be preceded by several FF fill bytes. Stopping at the last one keeps
            // the rule that at + 1 holds the marker's code.
            while (byteAt(pos) == 0xFF && byteAt(pos + 1) == 0xFF)
                ++pos;
        }
        if (byteAt(pos) != 0xFF)
            break;
        at = pos;
    }
    return scans;
}

} // namespace

// Walks the segments from just after the start marker to the first scan. Valid is set only there,
// and only if a frame header came before, so each earlier return leaves a frame that JpegDecodable
// refuses.
TJpegFrame ReadJpegFrame(int fd)
{
    TJpegFrame frame;
    unsigned char b[8];
    if (!ReadAt(fd, 0, b, 2) || b[0] != 0xFF || b[1] != 0xD8)
        return frame;
    // Set before the rest is checked: a file that breaks off after these two bytes must be refused
    // as a bad JPEG, not let through as no JPEG.
    frame.IsJpeg = true;
    qint64 at = 2;
    bool progressive = false;
    bool sawFrame = false;
    // libjpeg skips stray bytes between segments, so we do as well.
    for (int step = 0; step < 20000; ++step) {
        if (!ReadAt(fd, at, b, 4))
            return frame;
        // Moves by one byte only, so that of several FF bytes in a row the last is the one paired
        // with the marker's code. Each such byte uses up one of the loop's steps.
        if (b[0] != 0xFF || b[1] == 0xFF || b[1] == 0x00) {
            ++at;
            continue;
        }
        const int marker = b[1];
        const qint64 length = Be16(b + 2);
        // C0 to CF are frame headers except for C4 (Huffman tables), C8 (reserved) and CC
        // (arithmetic coding conditions).
        const bool isFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (isFrame) {
            // This overwrites b, which is why marker and length were taken out before. The six
            // bytes are the sample precision, height, width and number of components.
            if (!ReadAt(fd, at + 4, b, 6))
                return frame;
            frame.Height = Be16(b + 1);
            frame.Width = Be16(b + 3);
            frame.Components = b[5];
            // The progressive kinds are C2, C6, CA and CE, which share the low bits 10.
            progressive = (marker & 3) == 2;
            sawFrame = true;
        } else if (marker == 0xDA) {
            if (!sawFrame || !ReadAt(fd, at + 4, b, 1))
                return frame;
            // The first byte of a scan header is its number of components. A three-component
            // picture whose first scan holds only one needs further scans, so libjpeg must buffer
            // it even when it is not progressive.
            frame.Buffered = progressive || b[0] < frame.Components;
            frame.Valid = true;
            // Each scan of such a picture passes over all its coefficients.
            frame.Scans = frame.Buffered ? CountScans(fd, at, cMaxJpegScans) : 1;
            return frame;
        }
        at += 2 + length;
    }
    return frame;
}

bool JpegDecodable(const TJpegFrame &frame, qint64 maxBytes)
{
    if (!frame.IsJpeg)
        return true;
    if (!frame.Valid)
        return false; // no picture before the data ends, or a header we cannot follow
    if (!frame.Buffered)
        return true;
    // Width and height come from 16 bits and the components from 8, so the samples stay below
    // 1.1e12, and even times 1001 scans the product fits 64 bits.
    const qint64 samples = frame.Width * frame.Height * frame.Components;
    // For 5000 x 4000 pixels of 3 components, 60 million samples, the buffer counts as 120 million
    // bytes, and 66 scans (3.96e9) pass where 67 (4.02e9) do not.
    return samples * 2 <= maxBytes && frame.Scans <= cMaxJpegScans &&
           samples * frame.Scans <= cMaxJpegScanSamples;
}

// Reads the first directory only. IsTiff is set once byte order and magic number match, Valid only
// at the very end, so giving up anywhere between leaves a header that TiffDecodable refuses.
TTiffHeader ReadTiffHeader(int fd)
{
    TTiffHeader t;
    unsigned char b[16];
    if (!ReadAt(fd, 0, b, 8))
        return t;
    const bool le = b[0] == 'I' && b[1] == 'I';
    if (!le && !(b[0] == 'M' && b[1] == 'M'))
        return t;
    const auto u16 = [le](const unsigned char *p) { return le ? quint32(p[0] | p[1] << 8) : Be16(p); };
    const auto u32 = [le](const unsigned char *p) { return le ? Le32(p) : Be32(p); };
    const auto u64 = [&](const unsigned char *p) {
        return le ? quint64(u32(p)) | quint64(u32(p + 4)) << 32 : quint64(u32(p)) << 32 | u32(p + 4);
    };
    const quint32 magic = u16(b + 2);
    bool big = false;
    quint64 ifd = 0;
    // 42 marks a classic TIFF with a 32-bit directory offset at byte 4, 43 a BigTIFF with a 64-bit
    // one at byte 8, which needs the longer read.
    if (magic == 42) {
        ifd = u32(b + 4);
    } else if (magic == 43) {
        if (!ReadAt(fd, 0, b, 16))
            return t;
        big = true;
        ifd = u64(b + 8);
    } else {
        return t;
    }
    t.IsTiff = true;
    const qint64 fileSize = FdSize(fd);
    // Compared unsigned and before the cast below, so a huge 64-bit offset cannot turn into a
    // negative position.
    if (fileSize < 0 || ifd >= quint64(fileSize))
        return t;
    unsigned char n[8];
    if (!ReadAt(fd, qint64(ifd), n, big ? 8 : 2))
        return t;
    // Real directories hold a few dozen entries; a decoder reads them all, so
    // a size we did not see would go unchecked.
    const quint64 entries = big ? u64(n) : u16(n);
    if (entries == 0 || entries > 4096)
        return t;
    // An entry is a 2-byte tag, a 2-byte type, a count and a value field; count and field take 4
    // bytes each in a classic file and 8 in a BigTIFF.
    const int entrySize = big ? 20 : 12;
    const int fieldSize = big ? 8 : 4;
    std::vector<unsigned char> dir(size_t(entries * entrySize));
    if (!ReadAt(fd, qint64(ifd + (big ? 8 : 2)), dir.data(), qint64(dir.size())))
        return t;
    constexpr qint64 cUnbounded = std::numeric_limits<qint64>::max();
    // The largest of an entry's first values, of any integer type libtiff
    // takes for a size (BYTE, SHORT, LONG, LONG8 and their signed kinds). A
    // negative value or a type libtiff would not read as a size counts as
    // unbounded: the file is then refused rather than measured wrong.
    const auto typeSize = [](quint32 type) {
        switch (type) {
        case 1: // BYTE
        case 6: // SBYTE
            return 1;
        case 3: // SHORT
        case 8: // SSHORT
            return 2;
        case 4: // LONG
        case 9: // SLONG
        case 13: // IFD
            return 4;
        case 16: // LONG8
        case 17: // SLONG8
        case 18: // IFD8
            return 8;
        default:
            return 0;
        }
    };
    // Signed types are sign-extended so that largest can notice a negative value. The default case
    // reads 8 bytes; types of unknown size never get here, as largest turns them away first.
    const auto valueOf = [&](const unsigned char *p, quint32 type) -> qint64 {
        switch (type) {
        case 1:
            return p[0];
        case 6:
            return qint8(p[0]);
        case 3:
            return u16(p);
        case 8:
            return qint16(u16(p));
        case 4:
        case 13:
            return u32(p);
        case 9:
            return qint32(u32(p));
        default: {
            const quint64 v = u64(p);
            if (type == 17)
                return qint64(v);
            return v > quint64(cUnbounded) ? cUnbounded : qint64(v);
        }
        }
    };
    const auto largest = [&](const unsigned char *e, quint64 &count) -> qint64 {
        const quint32 type = u16(e + 2);
        const int size = typeSize(type);
        count = big ? u64(e + 4) : u32(e + 4);
        // An entry without values gives 0, so the std::max at the callers keeps what the field
        // held before.
        if (count == 0)
            return 0;
        if (size == 0)
            return cUnbounded;
        // Dividing avoids a wrap of count * size, and once this has passed the product below is no
        // larger than the file.
        if (count > quint64(fileSize) / size)
            return cUnbounded; // an array larger than the file
        const quint64 take = std::min<quint64>(count, 4096);
        std::vector<unsigned char> values(size_t(take * size));
        const unsigned char *field = e + 4 + fieldSize;
        // Values that fit the field are stored in the entry itself, others at the offset it holds.
        // In a classic file two SHORTs fit its 4 bytes, while the three SHORTs of an RGB picture's
        // bits per sample take 6 and lie elsewhere.
        if (count * size <= quint64(fieldSize)) {
            std::memcpy(values.data(), field, values.size());
        } else {
            const quint64 at = big ? u64(field) : u32(field);
            if (at > quint64(fileSize) || !ReadAt(fd, qint64(at), values.data(), qint64(values.size())))
                return cUnbounded;
        }
        qint64 most = 0;
        for (quint64 i = 0; i < take; ++i) {
            const qint64 v = valueOf(values.data() + i * size, type);
            if (v < 0)
                return cUnbounded;
            most = std::max(most, v);
        }
        return most;
    };
    for (quint64 i = 0; i < entries; ++i) {
        const unsigned char *e = dir.data() + i * entrySize;
        quint64 count = 0;
        switch (u16(e)) {
        // A tag given twice is measured by its larger value.
        case 256:
            t.Width = std::max(t.Width, largest(e, count));
            break;
        case 257:
            t.Height = std::max(t.Height, largest(e, count));
            break;
        case 258:
            // Capped before the cast to int: the unbounded value would not survive the narrowing
            // and could lose against the default of 1.
            t.BitsPerSample = std::max(t.BitsPerSample, int(std::min<qint64>(largest(e, count), 1 << 16)));
            break;
        case 277:
            t.SamplesPerPixel = std::max(t.SamplesPerPixel, int(std::min<qint64>(largest(e, count), 1 << 16)));
            break;
        case 262:
            t.Photometric = int(std::min<qint64>(largest(e, count), 1 << 16));
            break;
        case 278:
            t.RowsPerStrip = std::max(t.RowsPerStrip, largest(e, count));
            break;
        case 322:
            t.TileWidth = std::max(t.TileWidth, largest(e, count));
            break;
        case 323:
            t.TileHeight = std::max(t.TileHeight, largest(e, count));
            break;
        case 279:
        case 325:
            t.LargestByteCount = std::max(t.LargestByteCount, largest(e, count));
            // The number of byte counts is the number of strips or tiles; capped so that a 64-bit
            // count does not become negative.
            t.Blocks = qint64(std::min<quint64>(count, quint64(std::numeric_limits<qint64>::max())));
            break;
        default:
            break;
        }
    }
    t.Valid = true;
    return t;
}

bool TiffDecodable(const TTiffHeader &tiff, qint64 maxBytes)
{
    if (!tiff.IsTiff)
        return true;
    if (!tiff.Valid)
        return false;
    // Sizes in floating point: the fields are 64 bits and their products
    // must not wrap.
    const double bitsPerPixel = double(tiff.BitsPerSample) * tiff.SamplesPerPixel;
    const double limit = double(maxBytes);
    const double w = double(tiff.Width);
    const double h = double(tiff.Height);
    // At least four bytes are counted for each pixel, however few bits the file uses: a 1-bit
    // picture of 10000 x 10000 counts as 400 million bytes, though its packed rows take 12.5
    // million.
    if (w * h * std::max(4.0, std::ceil(bitsPerPixel / 8)) > limit)
        return false;
    const double rowBytes = std::ceil(w * bitsPerPixel / 8);
    if (tiff.TileWidth > 0 || tiff.TileHeight > 0) {
        if (double(tiff.TileWidth) * double(tiff.TileHeight) * bitsPerPixel / 8 > limit)
            return false;
    } else {
        // RowsPerStrip may be far above the height, as with the usual 0xFFFFFFFF for a single
        // strip, so only rows the picture has are counted.
        const double rows = tiff.RowsPerStrip > 0 ? std::min(double(tiff.RowsPerStrip), h) : h;
        if (rows * rowBytes > limit)
            return false;
    }
    return double(tiff.LargestByteCount) <= limit;
}

// An icon's directory and every image it points to lie within the file.
// FreeImage sizes its reads from these fields.
bool IconDirectoryFits(int fd)
{
    const qint64 size = FdSize(fd);
    unsigned char head[6];
    if (size < 6 || !ReadAt(fd, 0, head, 6))
        return false;
    const qint64 count = Le16(head + 4);
    // The directory is 6 bytes and 16 for each entry, so two images need 38 bytes before any
    // picture data.
    if (count == 0 || 6 + 16 * count > size)
        return false;
    std::vector<unsigned char> dir(size_t(16 * count));
    if (!ReadAt(fd, 6, dir.data(), qint64(dir.size())))
        return false;
    for (qint64 i = 0; i < count; ++i) {
        const unsigned char *e = dir.data() + 16 * i;
        const qint64 bytes = Le32(e + 8);
        const qint64 offset = Le32(e + 12);
        // 40 bytes is the size of a plain bitmap header. Offset and length were 32-bit values and
        // are added in 64 bits, so the sum cannot wrap.
        if (bytes < 40 || offset < 6 + 16 * count || offset + bytes > size)
            return false;
    }
    return true;
}

TIconPixels ReadTrueColourIcon(int fd)
{
    TIconPixels icon;
    const TPictureKind kind = SniffPicture(fd);
    if (kind != TPictureKind::Ico && kind != TPictureKind::Cur)
        return icon;
    // The first entry, as Qt's reader takes it.
    unsigned char entry[16];
    unsigned char header[40];
    if (!ReadAt(fd, 6, entry, sizeof entry))
        return icon;
    const qint64 offset = Le32(entry + 12);
    // 22 is the end of a directory with a single entry, the earliest place an image can start.
    if (offset < 22 || !ReadAt(fd, offset, header, sizeof header))
        return icon;
    const quint32 headerSize = Le32(header);
    const qint32 bmpWidth = qint32(Le32(header + 4));
    const qint32 bmpHeight = qint32(Le32(header + 8));
    const quint32 bits = Le16(header + 14);
    const quint32 compression = Le32(header + 16);
    // Width and height 0 in the entry stand for 256; the bitmap holds the
    // colour image and the mask one above the other, so it is twice as tall.
    const qint32 width = entry[0] ? entry[0] : 256;
    const qint32 height = entry[1] ? entry[1] : 256;
    // An entry stored as PNG fails here, as its first four bytes do not read as 40. Width and
    // height come from one byte each and the bitmap must agree with them, so the colour buffer
    // below is at most 256 x 256 x 4 bytes.
    if (headerSize != 40 || (bits != 24 && bits != 32) || compression != 0 || bmpWidth != width ||
        bmpHeight != 2 * height)
        return icon;
    // Rows are padded to whole 32-bit words: 17 pixels of 24 bits are 51 bytes and take 52, and
    // their mask row takes 4.
    const qint64 colourRow = (qint64(width) * bits + 31) / 32 * 4;
    const qint64 maskRow = (qint64(width) + 31) / 32 * 4;
    const qint64 colourAt = offset + headerSize;
    const qint64 maskAt = colourAt + colourRow * height;
    std::vector<unsigned char> colour(size_t(colourRow * height));
    std::vector<unsigned char> mask(size_t(maskRow * height));
    if (!ReadAt(fd, colourAt, colour.data(), qint64(colour.size())) ||
        !ReadAt(fd, maskAt, mask.data(), qint64(mask.size())))
        return icon;
    const int step = int(bits / 8);
    // Stays false for 24-bit images, which have no alpha byte.
    bool anyAlpha = false;
    if (bits == 32) {
        for (qint64 y = 0; y < height && !anyAlpha; ++y)
            for (qint64 x = 0; x < width && !anyAlpha; ++x)
                anyAlpha = colour[size_t(y * colourRow + x * 4 + 3)] != 0;
    }
    icon.Argb.resize(size_t(width) * size_t(height));
    for (qint32 y = 0; y < height; ++y) {
        // Rows are stored bottom up.
        const unsigned char *c = colour.data() + (height - 1 - y) * colourRow;
        const unsigned char *m = mask.data() + (height - 1 - y) * maskRow;
        quint32 *out = icon.Argb.data() + size_t(y) * size_t(width);
        for (qint32 x = 0; x < width; ++x, c += step) {
            // The leftmost pixel is the highest bit of its byte: x = 10 is bit 5 of byte 1.
            const bool masked = (m[x >> 3] >> (7 - (x & 7))) & 1;
            // c[3] is read only when some alpha was found, hence only for 32-bit images; with 24
            // bits it would belong to the next pixel.
            const quint32 alpha = anyAlpha ? c[3] : masked ? 0 : 255;
            out[x] = alpha << 24 | quint32(c[2]) << 16 | quint32(c[1]) << 8 | c[0];
        }
    }
    // Set last, so that Valid() holds only for an icon whose pixels are all filled in.
    icon.Width = width;
    icon.Height = height;
    return icon;
}

// Each test first checks that enough bytes were read, so a short or unreadable file falls through
// to Unknown.
TPictureKind SniffPicture(int fd)
{
    unsigned char b[12] = {};
    const qint64 n = ReadFullyAt(fd, 0, b, sizeof b);
    if (n >= 2 && b[0] == 'B' && b[1] == 'M')
        return TPictureKind::Bmp;
    // Icons have no distinctive signature, only a zero word and a type of 1 or 2, so a count of
    // zero images is turned down as well.
    if (n >= 6 && b[0] == 0 && b[1] == 0 && (b[2] == 1 || b[2] == 2) && b[3] == 0 && (b[4] | b[5]) != 0)
        return b[2] == 1 ? TPictureKind::Ico : TPictureKind::Cur;
    if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF)
        return TPictureKind::Jpeg;
    if (n >= 8 && std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0)
        return TPictureKind::Png;
    // The forms with a plus sign are BigTIFF, whose magic number 43 is that character;
    // ReadTiffHeader knows the same four beginnings.
    if (n >= 4 && (std::memcmp(b, "II*\0", 4) == 0 || std::memcmp(b, "MM\0*", 4) == 0 ||
                   std::memcmp(b, "II+\0", 4) == 0 || std::memcmp(b, "MM\0+", 4) == 0))
        return TPictureKind::Tiff;
    if (n >= 6 && (std::memcmp(b, "GIF87a", 6) == 0 || std::memcmp(b, "GIF89a", 6) == 0))
        return TPictureKind::Gif;
    // RIFF is a container that sound and video files use too, so the form name at byte 8 has to
    // match as well.
    if (n >= 12 && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "WEBP", 4) == 0)
        return TPictureKind::Webp;
    return TPictureKind::Unknown;
}

QByteArray QtFormatOfKind(TPictureKind kind)
{
    // Without a default label a compiler can warn when a newly added kind has no name here.
    switch (kind) {
    case TPictureKind::Bmp:
        return "bmp";
    case TPictureKind::Ico:
        return "ico";
    case TPictureKind::Cur:
        return "cur";
    case TPictureKind::Jpeg:
        return "jpeg";
    case TPictureKind::Png:
        return "png";
    case TPictureKind::Tiff:
        return "tiff";
    case TPictureKind::Gif:
        return "gif";
    case TPictureKind::Webp:
        return "webp";
    case TPictureKind::Unknown:
        break;
    }
    return QByteArray();
}

