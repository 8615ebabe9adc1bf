#pragma once
// The waveform's geometry without a widget: the logical coordinate system,
// the axis lines, the traces and where texts go. The panel paints what these
// return, and tests check them point by point.

#include "readers/wavefile.h"

#include <QColor>
#include <QList>
#include <QPolygon>
#include <QRect>
#include <QTransform>

constexpr int SIZE8 = 264;    // logical height of one 8-bit lane
constexpr int SIZE16 = 67584; // = 264 * 256
constexpr int SIZE20 = SIZE16;
constexpr int SIZE24 = SIZE16;

// Logical y of the top edge of the drawing (upper lane) and the lane height.
int WaveTopY(const TWaveFormatEx &hdr);

// Logical to device coordinates: x is one pixel per unit from the panel's
// left edge, y grows upwards and spans the layout of the sample width and
// channel count over the panel's height.
QTransform WaveMapping(const TWaveFormatEx &hdr, const QRect &geometry);

struct TWaveAxis {
    int Y;
    QColor Colour;
};
QList<TWaveAxis> WaveAxes(const TWaveFormatEx &hdr, bool stereo);

struct TWaveTrace {
    int Channel; // 1-based
    QColor Colour;
    QPolygon Points; // logical
};
// Whether traces exist for the file's samples: integer PCM of 8, 16, 20, 24
// and 32 bits (also in a wider container) and floats of 32 and 64 bits.
bool WaveDrawable(const RWave &W);
// The pen of a channel's trace, and of the lane label that names it.
QColor WaveChannelColour(const TWaveFormatEx &hdr, int channel);
// The pen of a marker of the kind, in the lanes and on the overview.
QColor WaveMarkerColour(TWaveMarker::TKind kind);
// One polyline per channel for a paint area width pixels wide, from the
// samples whose bytes all lie in the part of the buffer that may be drawn.
QList<TWaveTrace> WaveTraces(const RWave &W, int width, bool stereo);

// How many frames from the start of the sound the traces show.
qint64 WaveShownFrames(const RWave &W, int width);

// The text that replaces the traces, or an empty string when they can be drawn.
QString WaveStateText(const RWave &W);
// Logical top-left corner of the panel's messages, about an eighth of the
// height below the top edge in every layout.
QPoint WaveMessagePos(const TWaveFormatEx &hdr);

namespace WavePanelText
{
inline const QString NoFile = QStringLiteral("No File selected");
inline const QString NotSupported = QStringLiteral("TWavePanel: Sorry - this file format is not supported !");
inline const QString Corrupted = QStringLiteral("TWavePanel: Sorry - this file is corrupted !");
inline const QString Empty = QStringLiteral("TWavePanel: Sorry - this file is empty !");
inline const QString WidthNotSupported = QStringLiteral(" Sorry - this file format is not supported !");
inline const QString Left = QStringLiteral("links");
inline const QString Right = QStringLiteral("rechts");
inline const QString NoSoundCard = QStringLiteral("Hinweis:  es wurde keine Soundkarte in Ihrem System gefunden!");
inline const QString DestroyFailed = QStringLiteral("Fehler in  TWavePanel.Destroy!");
} // namespace WavePanelText
