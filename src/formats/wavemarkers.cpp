/*
 * Turns the payloads of a WAVE file's side chunks into one sorted list of markers and a broadcast
 * description, and words both as lines of text. Add routes a payload by its chunk type; cues,
 * names, notes, regions and loops pile up in separate lists, because a name may arrive before or
 * after the cue it belongs to. Result joins them by cue id and leaves the parser unchanged, so it
 * belongs after the last Add. Entries that fail a check raise FSkipped and cost no more than
 * themselves or their chunk.
 */
#include "formats/wavemarkers.h"

#include "formats/riffwalk.h"

#include <QStringDecoder>
#include <QStringList>

#include <algorithm>

namespace
{

// Does no bounds check: a caller must have made sure that four bytes from `at` on lie inside the
// payload, which the size tests below do before they read.
quint32 Le32At(const QByteArray &p, qsizetype at)
{
    return RiffLE32(reinterpret_cast<const quint8 *>(p.constData()) + at);
}

// Text as writers store it: UTF-8 where it is valid, Latin-1 otherwise; cut
// at the first NUL and at cMaxText characters.
QString TextOf(const char *p, qsizetype n)
{
    // A character takes at most four bytes in UTF-8, so this many bytes can fill cMaxText
    // characters, and a huge chunk is not decoded whole.
    n = std::min<qsizetype>(n, TWaveMarkerParser::cMaxText * 4);
    const qsizetype end = std::find(p, p + n, '\0') - p;
    const QByteArray bytes(p, end);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes);
    // Only known after the conversion has run. Latin-1 gives every byte a character, so the
    // fallback itself cannot fail.
    if (utf8.hasError())
        text = QString::fromLatin1(bytes);
    // Line breaks and other controls would break a list line.
    for (QChar &c : text)
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    // Cut first, trimmed after, so that a cut which lands behind a space leaves no blank at the
    // end.
    return text.left(TWaveMarkerParser::cMaxText).trimmed();
}

// "1:02.345", or "1:02:03.456" from an hour on.
QString PositionText(qint64 frames, int rate)
{
    // Without a rate there is no time to tell, so the bare frame number stands in.
    if (rate <= 0)
        return QString::number(frames);
    // Rounds to the nearest millisecond before the split, so a carry reaches seconds and minutes:
    // 72000 frames at 48000 give 1500 ms, shown as "0:01.500".
    const qint64 ms = qint64(double(frames) * 1000 / rate + 0.5);
    const qint64 hours = ms / 3600000;
    const QString rest = QStringLiteral("%1:%2.%3")
                             .arg(ms / 60000 % 60, hours > 0 ? 2 : 1, 10, QLatin1Char('0'))
                             .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
                             .arg(ms % 1000, 3, 10, QLatin1Char('0'));
    return hours > 0 ? QString::number(hours) + QLatin1Char(':') + rest : rest;
}

QString Quoted(const QString &s)
{
    return QChar(0x201C) + s + QChar(0x201D);
}

} // namespace

void TWaveMarkerParser::Add(quint32 type, const QByteArray &payload)
{
    if (type == FourCC("cue "))
        AddCue(payload);
    else if (type == FourCC("LIST"))
        AddList(payload);
    else if (type == FourCC("smpl"))
        AddSampler(payload);
    else if (type == FourCC("bext"))
        AddBext(payload);
}

// A count, then 24 bytes a point: id, position, chunk, chunk start, block
// start, sample offset (the frame in the sound).
void TWaveMarkerParser::AddCue(const QByteArray &p)
{
    if (p.size() < 4) {
        ++FSkipped;
        return;
    }
    const quint32 count = Le32At(p, 0);
    // Divides the payload instead of multiplying the count, so a huge count cannot overflow. 52
    // bytes hold (52 - 4) / 24 = 2 points; a count of 3 drops the chunk and counts as one skip.
    if (qint64(count) > (p.size() - 4) / 24) {
        ++FSkipped; // a count that does not fit tells nothing to trust
        return;
    }
    for (quint32 i = 0; i < count; ++i) {
        const qsizetype at = 4 + qsizetype(i) * 24;
        const quint32 id = Le32At(p, at);
        const qint64 frame = Le32At(p, at + 20);
        // A point exactly at FFrames, the end of the sound, is kept. Every point past it or over
        // the limit counts as a skip of its own.
        if (frame > FFrames || FCues.size() >= cMaxMarkers) {
            ++FSkipped;
            continue;
        }
        FCues.append({id, frame});
    }
}

// "adtl", then sub-chunks: "labl" and "note" (a cue id and a text with its
// NUL), "ltxt" (a cue id, a length in frames, purpose, country, language,
// dialect, code page, and a text that may be missing).
void TWaveMarkerParser::AddList(const QByteArray &p)
{
    // Lists of another type are not damaged, merely of no interest here, so they do not count as
    // skipped.
    if (p.size() < 4 || Le32At(p, 0) != FourCC("adtl"))
        return;
    qsizetype at = 4;
    while (at + 8 <= p.size()) {
        const quint32 type = Le32At(p, at);
        const qint64 size = Le32At(p, at + 8 - 4);
        const qsizetype body = at + 8;
        if (size > p.size() - body) {
            ++FSkipped; // past the list: the rest cannot be found
            return;
        }
        const char *b = p.constData() + body;
        // Looks for a NUL anywhere from `from` to the end of the sub-chunk, never beyond it. A
        // body with no byte after `from` fails as well.
        const auto endsWithNul = [&](qsizetype from) {
            return size > from && std::find(b + from, b + size, '\0') != b + size;
        };
        if (type == FourCC("labl") || type == FourCC("note")) {
            if (size < 4 || !endsWithNul(4)) {
                ++FSkipped;
            } else {
                QList<TText> &into = type == FourCC("labl") ? FLabels : FNotes;
                // Texts over the limit are dropped without raising FSkipped, unlike surplus cues.
                if (into.size() < cMaxMarkers)
                    into.append({Le32At(p, body), TextOf(b + 4, qsizetype(size) - 4)});
            }
        } else if (type == FourCC("ltxt")) {
            // Its text, where there is one, ends with a NUL as well.
            if (size < 20 || (size > 20 && !endsWithNul(20))) {
                ++FSkipped;
            } else if (FRegions.size() < cMaxMarkers) {
                // The length is stored unclamped, since the cue that tells where the region starts
                // may not have been read yet; Result does the clamping.
                FRegions.append({Le32At(p, body), qint64(Le32At(p, body + 4)),
                                 size > 20 ? TextOf(b + 20, qsizetype(size) - 20) : QString()});
            }
        }
        // Sub-chunks start at even offsets, and the padding byte is not part of the size: a body
        // of 7 bytes moves on by 8.
        at = body + qsizetype(size) + (size & 1);
    }
}

// 36 bytes of sampler data with the count of loops at 28, then 24 bytes a
// loop: cue id, type, first frame, last frame, fraction, play count.
void TWaveMarkerParser::AddSampler(const QByteArray &p)
{
    if (p.size() < 36) {
        ++FSkipped;
        return;
    }
    const quint32 count = Le32At(p, 28);
    // The same test as for cue points, here behind the 36 fixed bytes: 84 bytes have room for two
    // loops.
    if (qint64(count) > (p.size() - 36) / 24) {
        ++FSkipped;
        return;
    }
    for (quint32 i = 0; i < count; ++i) {
        const qsizetype at = 36 + qsizetype(i) * 24;
        const qint64 first = Le32At(p, at + 8);
        const qint64 last = Le32At(p, at + 12);
        // The last frame is itself played, so it must lie below FFrames, while a cue point may sit
        // right on it.
        if (first > last || last >= FFrames || FLoops.size() >= cMaxMarkers) {
            ++FSkipped;
            continue;
        }
        TWaveMarker loop;
        loop.Kind = TWaveMarker::mkLoop;
        loop.Id = Le32At(p, at);
        loop.Start = first;
        // Both ends belong to the loop: frames 100 to 199 make a length of 100. It is at least 1,
        // as first is not above last.
        loop.Length = last - first + 1;
        loop.LoopType = Le32At(p, at + 4);
        loop.PlayCount = Le32At(p, at + 20);
        FLoops.append(loop);
    }
}

// Description 256, originator 32, its reference 32, date 10, time 8, the
// time reference as two 32-bit halves; the rest is not shown.
void TWaveMarkerParser::AddBext(const QByteArray &p)
{
    if (FBext.Present)
        return; // the first one counts
    // The fields up to the time reference take 346 bytes; a shorter payload is refused whole and
    // leaves Present unset, so a later chunk can still fill FBext.
    if (p.size() < 256 + 32 + 32 + 10 + 8 + 8) {
        ++FSkipped;
        return;
    }
    const char *b = p.constData();
    FBext.Present = true;
    FBext.Description = TextOf(b, 256);
    FBext.Originator = TextOf(b + 256, 32);
    FBext.OriginatorReference = TextOf(b + 288, 32);
    FBext.OriginationDate = TextOf(b + 320, 10);
    FBext.OriginationTime = TextOf(b + 330, 8);
    // The low half comes first. The high half is widened before the shift, which would otherwise
    // push it out of 32 bits.
    FBext.TimeReference = quint64(Le32At(p, 338)) | quint64(Le32At(p, 342)) << 32;
}

TWaveMarkers TWaveMarkerParser::Result() const
{
    TWaveMarkers r;
    r.Bext = FBext;
    r.Skipped = FSkipped;
    // The first text with the id wins where a file repeats one; an id without a text gives an
    // empty string.
    const auto textFor = [](const QList<TText> &texts, quint32 id) {
        for (const TText &t : texts)
            if (t.Id == id)
                return t.Text;
        return QString();
    };
    for (const TCue &cue : FCues) {
        TWaveMarker m;
        m.Id = cue.Id;
        m.Start = cue.Frame;
        m.Label = textFor(FLabels, cue.Id);
        m.Note = textFor(FNotes, cue.Id);
        for (const TRegion &region : FRegions) {
            if (region.Id != cue.Id)
                continue;
            // A region ends where the sound ends at the latest.
            m.Length = std::min(region.Length, FFrames - cue.Frame);
            // A cue at the very end of the sound leaves nothing for its region, so the marker
            // stays a plain cue of length 0.
            if (m.Length > 0)
                m.Kind = TWaveMarker::mkRegion;
            // A name from "labl" goes before the region's own text.
            if (m.Label.isEmpty())
                m.Label = region.Text;
            // The first region of a cue decides; further ones with the same id are ignored.
            break;
        }
        r.Markers.append(m);
    }
    // Loops are copied so that the label goes into the result and not into FLoops. They get no
    // note.
    for (TWaveMarker loop : FLoops) {
        loop.Label = textFor(FLabels, loop.Id);
        r.Markers.append(loop);
    }
    // Stable, so that at equal starts cues stay before loops and each group keeps the file's
    // order.
    std::stable_sort(r.Markers.begin(), r.Markers.end(),
                     [](const TWaveMarker &a, const TWaveMarker &b) { return a.Start < b.Start; });
    // Cues and loops each have their own limit and together may pass it. Cutting after the sort
    // drops the latest starts; these are not added to Skipped.
    if (r.Markers.size() > cMaxMarkers)
        r.Markers.resize(cMaxMarkers);
    return r;
}

// Unlike PositionText, it shows hours at all times and gives an empty string when there is no
// rate. Hours do not wrap at 24.
QString WaveTimeCode(quint64 frames, int rate)
{
    if (rate <= 0)
        return QString();
    const quint64 ms = quint64(double(frames) * 1000 / rate + 0.5);
    return QStringLiteral("%1:%2:%3.%4")
        .arg(ms / 3600000, 2, 10, QLatin1Char('0'))
        .arg(ms / 60000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

QString WaveMarkerText(const TWaveMarker &m, int rate)
{
    QString text;
    switch (m.Kind) {
    case TWaveMarker::mkCue:
        text = QStringLiteral("Cue %1").arg(m.Id);
        break;
    case TWaveMarker::mkRegion:
        text = QStringLiteral("Region %1").arg(m.Id);
        break;
    case TWaveMarker::mkLoop: {
        static const char *const types[] = {"forward", "alternating", "backward"};
        // The test keeps the index inside the three names; any other value is shown as its number.
        const QString type = m.LoopType < 3 ? QString::fromLatin1(types[m.LoopType])
                                            : QStringLiteral("type %1").arg(m.LoopType);
        const QString count = m.PlayCount == 0   ? QStringLiteral("endless")
                              : m.PlayCount == 1 ? QStringLiteral("once")
                                                 : QStringLiteral("%1 times").arg(m.PlayCount);
        text = QStringLiteral("Loop (%1, %2)").arg(type, count);
        break;
    }
    }
    if (!m.Label.isEmpty())
        text += QLatin1Char(' ') + Quoted(m.Label);
    // The end shown is the frame after the last one, so a loop over frames 0 to 47999 at 48000
    // ends at 0:01.000.
    if (m.Length > 0)
        text += QLatin1Char(' ') + PositionText(m.Start, rate) + QChar(0x2013) +
                PositionText(m.Start + m.Length, rate);
    else
        text += QStringLiteral(" at ") + PositionText(m.Start, rate);
    if (!m.Note.isEmpty())
        text += QStringLiteral(": ") + m.Note;
    return text;
}

QStringList WaveBextLines(const TWaveBext &b, int rate)
{
    QStringList lines;
    if (!b.Present)
        return lines;
    if (!b.Description.isEmpty())
        lines << QStringLiteral("Description: ") + b.Description;
    if (!b.Originator.isEmpty())
        lines << QStringLiteral("Originator: ") + b.Originator;
    if (!b.OriginatorReference.isEmpty())
        lines << QStringLiteral("Reference: ") + b.OriginatorReference;
    // With date or time missing, trimming takes the joining space away; with both missing nothing
    // is left and the line is dropped.
    const QString when = QString(b.OriginationDate + QLatin1Char(' ') + b.OriginationTime).trimmed();
    if (!when.isEmpty())
        lines << QStringLiteral("Originated ") + when;
    // Shown for a reference of zero too, since midnight is a valid time.
    if (rate > 0)
        lines << QStringLiteral("Time reference ") + WaveTimeCode(b.TimeReference, rate);
    return lines;
}
