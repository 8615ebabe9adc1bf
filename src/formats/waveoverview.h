#pragma once
// The whole of a sound at a glance: per channel the lowest and highest sample
// and the power of the samples in bins of consecutive frames, the peak level
// and the count of clipped samples. Filled from decoded samples in the order
// of the file, a block at a time; the bins double in length as a growing file
// needs more of them, so their number stays small whatever the length.

#include "formats/waveformat.h"

#include <QList>
#include <QString>

#include <vector>

class TWaveOverview
{
public:
    // Bins are made this many or fewer for the frames expected; a file that
    // grows beyond twice that merges them pairwise.
    static constexpr qint64 cTargetBins = 4096;

    TWaveOverview() = default;
    TWaveOverview(const TWaveCodec &codec, qint64 expectedFrames);

    bool IsNull() const { return FChannels == 0; }
    int Channels() const { return FChannels; }
    const TWaveCodec &Codec() const { return FCodec; }
    qint64 Frames() const { return FFrames; }
    qint64 FramesPerBin() const { return FFramesPerBin; }
    qint64 Bins() const { return FFrames == 0 ? 0 : (FFrames - 1) / FFramesPerBin + 1; }

    // Decoded samples (little-endian, of the codec's OutKind), whole frames,
    // appended behind the ones before.
    void Add(const quint8 *decoded, qint64 frames);
    // The same decoded frame `frames` times over (a hole in a sparse file).
    void AddRepeated(const quint8 *frame, qint64 frames);
    // A sample of the sound at `atFrame`, ahead of the frames added so far:
    // it stands for its bin until the bin is filled.
    void Probe(qint64 atFrame, const quint8 *decoded, qint64 frames);

    // Largest magnitude per channel, 1.0 at full scale; 0 for silence.
    double Peak(int channel) const;
    // Samples at full scale, all channels together.
    qint64 Clipped() const { return FClipped; }

    struct TColumn {
        float Min = 0; // fractions of full scale
        float Max = 0;
        float Rms = 0;
        bool Valid = false; // nothing known yet of these frames
        bool Exact = false; // from every sample, not from a probe
    };
    // The frames [0, totalFrames) spread over `width` columns.
    QList<TColumn> Columns(int channel, int width, qint64 totalFrames) const;

private:
    struct TBin {
        float Min = 0;
        float Max = 0;
        double SumSq = 0;
    };
    void AddRun(const quint8 *decoded, qint64 frames, TBin *into, bool fresh);
    void Merge();

    TWaveCodec FCodec;
    int FChannels = 0;
    qint64 FFrames = 0;
    qint64 FFramesPerBin = 1;
    qint64 FClipped = 0;
    std::vector<TBin> FBins;   // bin * channels + channel
    std::vector<TBin> FProbes; // the same layout; FProbeFrames tells which hold a probe
    std::vector<qint64> FProbeFrames;
};

// "3:12.5", "1:02:03.4": hours only when there are some.
QString WaveDurationText(double seconds);
// The overview's figures for a tool tip, e.g.
// "3:12.5, peak −0.4 / −1.1 dBFS, 0 clipped".
QString WaveOverviewSummary(const TWaveOverview &overview, double seconds);
