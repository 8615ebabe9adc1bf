#pragma once
// The marks a WAVE file carries beside its sound: cue points ("cue ") with
// their names, notes and regions from a "LIST" of type "adtl" ("labl",
// "note", "ltxt"), the loops of a sampler ("smpl"), and the broadcast
// description ("bext"). Parsed from payloads already in memory, never from a
// file; whatever is damaged (a count past its chunk, a name without its end,
// a point or loop past the sound) is left out, and the rest kept.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

struct TWaveMarker {
    enum TKind { mkCue, mkRegion, mkLoop };
    TKind Kind = mkCue;
    quint32 Id = 0;    // the cue point's; for a loop, the cue point it names
    qint64 Start = 0;  // frames from the start of the sound
    qint64 Length = 0; // frames; 0 for a point; a loop's runs to its last frame
    QString Label;     // from "labl" (or the text of "ltxt")
    QString Note;      // from "note"
    // Loops: 0 forward, 1 alternating, 2 backward, others the sampler's own;
    // a play count of 0 loops for ever.
    quint32 LoopType = 0;
    quint32 PlayCount = 0;
};

struct TWaveBext {
    bool Present = false;
    QString Description;
    QString Originator;
    QString OriginatorReference;
    QString OriginationDate; // "yyyy-mm-dd" as the file gives it
    QString OriginationTime; // "hh:mm:ss"
    quint64 TimeReference = 0; // samples since midnight
};

struct TWaveMarkers {
    QList<TWaveMarker> Markers; // by start, then in the file's order
    TWaveBext Bext;
    int Skipped = 0; // damaged entries and chunks left out
    bool IsEmpty() const { return Markers.isEmpty() && !Bext.Present; }
};

class TWaveMarkerParser
{
public:
    // The sound's length in frames: points and loops past it are left out.
    explicit TWaveMarkerParser(qint64 frames) : FFrames(frames) {}
    // One chunk's payload (or the start of it, as much as was kept); other
    // types than "cue ", "LIST", "smpl" and "bext" are passed over.
    void Add(quint32 type, const QByteArray &payload);
    TWaveMarkers Result() const;

    // At most this many markers are kept; names are cut at cMaxText.
    static constexpr int cMaxMarkers = 4096;
    static constexpr int cMaxText = 1024;

private:
    void AddCue(const QByteArray &p);
    void AddList(const QByteArray &p);
    void AddSampler(const QByteArray &p);
    void AddBext(const QByteArray &p);
    struct TCue {
        quint32 Id = 0;
        qint64 Frame = 0;
    };
    struct TText {
        quint32 Id = 0;
        QString Text;
    };
    struct TRegion {
        quint32 Id = 0;
        qint64 Length = 0;
        QString Text;
    };
    qint64 FFrames;
    QList<TCue> FCues;
    QList<TText> FLabels;
    QList<TText> FNotes;
    QList<TRegion> FRegions;
    QList<TWaveMarker> FLoops;
    TWaveBext FBext;
    int FSkipped = 0;
};

// A time as "hh:mm:ss.mmm" (frames at rate from midnight or from the start).
QString WaveTimeCode(quint64 frames, int rate);
// "Cue 1 “Verse” at 0:01.500", "Region 2 “Intro” 0:00.000–0:04.000",
// "Loop 1 (forward, endless) 0:01.000–0:02.000": one line for a list.
QString WaveMarkerText(const TWaveMarker &marker, int rate);
// The lines of the broadcast description that it has: "Description: …",
// "Originator: …", "Reference: …", "Originated 2024-05-01 12:00:00",
// "Time reference 01:00:00.000".
QStringList WaveBextLines(const TWaveBext &bext, int rate);
