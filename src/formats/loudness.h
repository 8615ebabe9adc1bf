#pragma once
// Loudness as broadcasters measure it, from decoded samples in the order of
// the file: the K-weighted integrated loudness with its absolute and relative
// gates, the loudness range, the true (inter-sample) peak, each channel's DC
// offset and the silence before the first and after the last sound.
//
// K-weighting: a high-shelf and a high-pass filter whose coefficients are
// made for the sample rate from their analog prototypes. Gating blocks are
// 400 ms long, one every 100 ms; the range is taken over 3 s blocks, one a
// second. The true peak is the largest magnitude of the sound upsampled four
// times by a 48-tap polyphase filter.

#include "formats/waveformat.h"

#include <QList>
#include <QString>

#include <array>
#include <limits>
#include <vector>

struct TLoudnessFigures {
    bool Valid = false; // a meter with a sample rate and channels made these
    // LUFS; minus infinity when no gating block is loud enough to count
    // (silence, or less than 400 ms of sound).
    double Integrated = -std::numeric_limits<double>::infinity();
    // LU; 0 when fewer than two 3 s blocks pass the gates.
    double Range = 0;
    double TruePeak = 0;    // largest magnitude over all channels, 1.0 at full scale
    QList<double> DcOffset; // per channel, the mean sample as a fraction of full scale
    qint64 Frames = 0;
    // Frames before the first and after the last that holds sound (a sample
    // above cSilence). A file without sound is silent from end to end: both
    // are Frames.
    qint64 LeadingSilence = 0;
    qint64 TrailingSilence = 0;
};

class TLoudnessMeter
{
public:
    // The lowest rate weighed: the filters are made for sound that reaches
    // well above their corners.
    static constexpr int cMinRate = 8000;
    // Magnitudes at or below this (−60 dBFS) are silence.
    static constexpr double cSilence = 0.001;

    TLoudnessMeter() = default;
    // channelMask: speaker positions as an extensible header gives them (0
    // for the usual order: L, R, C, LFE, Ls, Rs).
    TLoudnessMeter(int rate, int channels, quint32 channelMask = 0);

    bool IsNull() const { return FChannels == 0; }
    int Rate() const { return FRate; }
    qint64 Frames() const { return FFrames; }

    // Decoded samples (little-endian, of kind), whole frames.
    void Add(const quint8 *decoded, qint64 frames, TWaveSampleKind kind);
    // One decoded frame `frames` times over, as a hole in a sparse file
    // reads; long runs cost little.
    void AddRepeated(const quint8 *frame, qint64 frames, TWaveSampleKind kind);

    TLoudnessFigures Figures() const;

    // What a channel counts for in the sum of powers: 1 for the front
    // channels, 1.41 for surround ones, 0 for the LFE.
    static double ChannelWeight(int channel, int channels, quint32 channelMask);
    // The two biquads of the K-weighting for a rate: b0 b1 b2 a1 a2 each.
    static std::array<double, 10> KWeighting(int rate);

    // Frames converted and filtered in one go.
    static constexpr int cPiece = 1024;
    static constexpr int cTaps = 12; // per phase of the true-peak filter

private:
    struct TChannel {
        double Weight = 1;
        // High-shelf, then high-pass (direct form I).
        double X1 = 0, X2 = 0, Y1 = 0, Y2 = 0, Z1 = 0, Z2 = 0;
        double Energy = 0; // K-weighted sum of squares in the current 100 ms
        double Sum = 0;    // of all samples, for the DC offset
        float History[cTaps - 1] = {};
        float TruePeak = 0;
    };
    void AddPiece(const double *const *planes, qint64 frames);
    void EndSegment();

    int FRate = 0;
    int FChannels = 0;
    qint64 FSegmentFrames = 0; // frames in 100 ms
    std::array<double, 10> FK{};
    std::vector<TChannel> FState;
    qint64 FFrames = 0;
    qint64 FInSegment = 0;
    qint64 FSegments = 0;
    double FRing[30] = {}; // the last 30 segments' weighted energies, by segment % 30
    qint64 FFirstSound = -1;
    qint64 FLastSound = -1;
    // Mean powers of the gating blocks and of the 3 s blocks above the
    // absolute gate.
    std::vector<double> FBlocks;
    std::vector<double> FShortTerm;
};

// "−23.0 LUFS, LRA 6.1 LU, true peak −1.2 dBTP"; "−∞ LUFS" when nothing counts.
QString LoudnessSummary(const TLoudnessFigures &figures);
// "DC offset 0.00 / −0.12 %, silence 1.2 s at the start, 0.3 s at the end".
QString LoudnessDetails(const TLoudnessFigures &figures, int rate);
// A level in dB with one decimal and a true minus sign; "−∞" for nothing.
QString LoudnessDbText(double db);
