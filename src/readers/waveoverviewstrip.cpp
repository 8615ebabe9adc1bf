/*
 * Draws a whole sound into a narrow strip and turns clicks and keys on it into a first frame for
 * the lanes above. Two jobs read the file on threads of their own, and what they publish is taken
 * into FState and FLoudness by Poll, on a timer and once more when a job ends. New samples, sizes,
 * markers or a moved range redraw one image, which a paint then copies. Whatever replaces or
 * pauses the work cancels both jobs first and only then takes their last state, so that nothing
 * newer can arrive behind it.
 */
#include "readers/waveoverviewstrip.h"

#include "platform/fileio.h"
#include "platform/soundpulse.h"
#include "readers/wavedraw.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

// An empty name and a file that cannot be opened both give none, the same answer as a file without
// a usable layout, so callers have a single case to handle.
std::optional<TWavePlayLayout> WaveLayoutOf(const QString &nativePath)
{
    if (nativePath.isEmpty())
        return std::nullopt;
    TUniqueFd fd = OpenRegularReadOnly(nativePath);
    if (!fd)
        return std::nullopt;
    return ReadWavePlayLayout(fd.Get());
}

namespace
{

// DataLength is not compared, so a file that only grew still has the same coding. DataOffset is,
// because the jobs count their bytes from the start of the data.
bool SameCoding(const TWavePlayLayout &a, const TWavePlayLayout &b)
{
    return a.Codec.Scheme == b.Codec.Scheme && a.Codec.OutKind == b.Codec.OutKind &&
           a.Codec.InSampleBytes == b.Codec.InSampleBytes && a.Codec.Channels == b.Codec.Channels &&
           a.Codec.UnitBytes == b.Codec.UnitBytes && a.Codec.Coefs == b.Codec.Coefs && a.Rate == b.Rate &&
           a.DataOffset == b.DataOffset;
}

// Channel 1 in the first lane's colour, the others in the second's, as the
// lanes above draw 16-bit sound.
QColor ChannelColour(int channel)
{
    return channel == 0 ? QColor(0xC0, 0x20, 0x20) : QColor(0x20, 0x40, 0xC0);
}

const QColor cBackground(0xFA, 0xFA, 0xFA);
const QColor cEmpty(0xEE, 0xEE, 0xEE);
const QColor cProbe(0xA8, 0xA8, 0xA8);

} // namespace

TWaveOverviewStrip::TWaveOverviewStrip(QWidget *owner) : QWidget(owner)
{
    // Qt does not clear the background for an opaque widget, so paintEvent has to cover the whole
    // rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAccessibleName(QStringLiteral("Waveform overview"));
    // Reached by Tab: the arrows, Home and End move the lanes.
    setFocusPolicy(Qt::StrongFocus);
    FPoll = new QTimer(this);
    FPoll->setInterval(40);
    connect(FPoll, &QTimer::timeout, this, &TWaveOverviewStrip::Poll);
    // The end is shown at once, not at the next turn of the timer.
    const auto finished = [this] {
        // The job calls this on its worker's thread. The queued call moves Poll to the strip's own
        // thread, and Qt drops it if the strip is destroyed first.
        QMetaObject::invokeMethod(
            this, [this] { Poll(); }, Qt::QueuedConnection);
    };
    FJob.SetOnFinished(finished);
    FLoudnessJob.SetOnFinished(finished);
    // The loudness reads what the overview has read, not further.
    FJob.SetOnRead([this](qint64 dataBytes) { FLoudnessJob.Allow(dataBytes); });
}

TWaveOverviewStrip::~TWaveOverviewStrip()
{
    // The workers' calls capture this strip, and FLoudnessJob is destroyed before FJob, whose
    // worker calls Allow on it. Both must be cancelled while the members still exist.
    CancelJobs();
}

// The overview first: its worker tells the other one how far it may go.
void TWaveOverviewStrip::CancelJobs()
{
    FJob.Cancel();
    FLoudnessJob.Cancel();
}

// Counted from the length in the layout, not from what has been read, so the scale of the picture
// is right from the first block on.
qint64 TWaveOverviewStrip::TotalFrames() const
{
    return FLayout ? FLayout->Codec.FramesIn(FLayout->DataLength) : 0;
}

void TWaveOverviewStrip::LoadFile(const QString &nativePath)
{
    LoadLayout(nativePath, WaveLayoutOf(nativePath));
}

void TWaveOverviewStrip::LoadLayout(const QString &nativePath, std::optional<TWavePlayLayout> layout)
{
    FResume = false;
    CancelJobs();
    // Nothing of the file before may come back later.
    FJob.Take(FState);
    FLoudnessJob.Take(FLoudness);
    // The name is kept even without a layout, so that FollowFile can try the file again once it
    // has changed.
    FPath = nativePath;
    FLayout = nativePath.isEmpty() ? std::nullopt : std::move(layout);
    FState = TWaveOverviewJob::TState();
    FLoudness = TWaveLoudnessJob::TState();
    FLoudnessFigures = TLoudnessFigures();
    FMarkers = TWaveMarkers();
    if (FLayout)
        Start(TWaveOverviewJob::TState(), TWaveLoudnessJob::TState());
    else
        FPoll->stop();
    UpdateTexts();
    Render();
}

void TWaveOverviewStrip::FollowFile()
{
    if (!FPath.isEmpty())
        FollowLayout(WaveLayoutOf(FPath));
}

void TWaveOverviewStrip::FollowLayout(std::optional<TWavePlayLayout> layout)
{
    if (FPath.isEmpty())
        return;
    // Without a layout on both sides, or with another coding, the samples read so far cannot be
    // joined to new ones: start over.
    if (!layout || !FLayout || !SameCoding(*layout, *FLayout)) {
        LoadLayout(FPath, layout);
        return;
    }
    if (layout->DataLength == FLayout->DataLength && FState.Complete && FLoudness.Complete)
        return;
    // What the workers have done counts; then they go on from there.
    CancelJobs();
    // After the cancel nothing more is published, so this takes the final state, and the checks
    // below judge just what a new worker would go on from.
    Poll();
    const qint64 unit = layout->Codec.UnitBytes;
    // A pass that ended inside a unit cannot be continued. With units of 4 bytes, 10 bytes read
    // leave a remainder of 2, and the next read would begin in the middle of a frame.
    const bool partOfUnitRead = FState.DataBytes % unit != 0 || FLoudness.DataBytes % unit != 0;
    if (layout->DataLength < FState.DataBytes || partOfUnitRead || FState.Overview.IsNull()) {
        LoadLayout(FPath, layout);
        return;
    }
    FLayout = layout;
    // Complete is cleared in the copies so that Start runs both jobs, and in the members so that
    // Poll does not stop the timer before the new end is reached. The loudness figures belonged to
    // the shorter sound and go too.
    TWaveOverviewJob::TState from = FState;
    from.Complete = false;
    FState.Complete = false;
    TWaveLoudnessJob::TState loudness = FLoudness;
    loudness.Complete = false;
    FLoudness.Complete = false;
    FLoudnessFigures = TLoudnessFigures();
    Start(std::move(from), std::move(loudness));
    UpdateTexts();
    Render();
}

void TWaveOverviewStrip::Start(TWaveOverviewJob::TState from, TWaveLoudnessJob::TState loudness)
{
    // The loudness first, so that none of what the overview reads is missed.
    const qint64 allowed = from.Complete ? std::numeric_limits<qint64>::max() : from.DataBytes;
    // A finished job is not started again. If only the overview is complete, no worker is left to
    // call Allow, which is why the loudness then gets the largest limit at once.
    if (!loudness.Complete)
        FLoudnessJob.Start(FPath, *FLayout, std::move(loudness), allowed);
    if (!from.Complete)
        FJob.Start(FPath, *FLayout, std::move(from));
    FPoll->start();
}

// An unchanged range costs nothing, which matters because the panel sets it again at every layout.
void TWaveOverviewStrip::SetShownRange(qint64 first, qint64 frames)
{
    if (first == FShownFirst && frames == FShownFrames)
        return;
    FShownFirst = first;
    FShownFrames = frames;
    Render();
}

// Keeps the last screen full: with 1000 frames and 300 shown, the last start is 700. A sound
// shorter than the screen gives 0, and the inner max keeps the bounds of the clamp in order.
qint64 TWaveOverviewStrip::FirstFor(qint64 first) const
{
    const qint64 total = std::max(TotalFrames(), FState.Overview.Frames());
    return std::clamp<qint64>(first, 0, std::max<qint64>(0, total - FShownFrames));
}

// Clicks, drags and keys all end here, so callers may pass a frame outside the sound.
void TWaveOverviewStrip::NavigateTo(qint64 first)
{
    first = FirstFor(first);
    // The mark moves at once; the lanes follow when their samples are read.
    SetShownRange(first, FShownFrames);
    Q_EMIT Navigated(first);
}

// A click or a drag centres the lanes on the place under the pointer.
void TWaveOverviewStrip::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !FLayout || FShownFrames <= 0 || width() <= 0) {
        QWidget::mousePressEvent(event);
        return;
    }
    const qint64 total = std::max(TotalFrames(), FState.Overview.Frames());
    // During a drag the pointer can leave the strip while its events still arrive here.
    const qint64 x = std::clamp<qint64>(qint64(event->position().x()), 0, width() - 1);
    // At x 250 of 500 pixels in 100000 frames the place is frame 50000; with 400 frames shown the
    // lanes start at 49800. A negative start near the left edge is clamped by NavigateTo.
    NavigateTo(x * total / width() - FShownFrames / 2);
    event->accept();
}

void TWaveOverviewStrip::mouseMoveEvent(QMouseEvent *event)
{
    if (event->buttons() & Qt::LeftButton) {
        // A move event names no button of its own, and the press handler takes only the left one,
        // so the drag is passed on as a press at the new place.
        QMouseEvent press(QEvent::MouseButtonPress, event->position(), event->globalPosition(), Qt::LeftButton,
                          event->buttons(), event->modifiers());
        mousePressEvent(&press);
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

// Left and Right move by a screen of the lanes, Home and End go to the ends.
void TWaveOverviewStrip::keyPressEvent(QKeyEvent *event)
{
    if (!FLayout || FShownFrames <= 0) {
        QWidget::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Left:
        NavigateTo(FShownFirst - FShownFrames);
        break;
    case Qt::Key_Right:
        NavigateTo(FShownFirst + FShownFrames);
        break;
    case Qt::Key_Home:
        NavigateTo(0);
        break;
    case Qt::Key_End:
        // Far beyond the sound; FirstFor brings it back to the last start that fills the lanes.
        NavigateTo(std::numeric_limits<qint64>::max() / 2);
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

// The focus frame is drawn by paintEvent and is not part of the image, so a repaint is enough.
void TWaveOverviewStrip::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    update();
}

void TWaveOverviewStrip::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    update();
}

// To be called after LoadLayout, which empties the markers. Without a layout there is no rate or
// length to place them by, so they are dropped.
void TWaveOverviewStrip::SetMarkers(const TWaveMarkers &markers)
{
    FMarkers = FLayout ? markers : TWaveMarkers();
    UpdateTexts();
    Render();
}

QStringList TWaveOverviewStrip::MarkerLines() const
{
    if (!FLayout)
        return {};
    QStringList lines = WaveBextLines(FMarkers.Bext, FLayout->Rate);
    for (const TWaveMarker &m : FMarkers.Markers)
        lines << WaveMarkerText(m, FLayout->Rate);
    return lines;
}

void TWaveOverviewStrip::Poll()
{
    // Both states are taken before the test, so that news from one job never leaves the other's
    // waiting.
    const bool drawn = FJob.Take(FState);
    const bool measured = FLoudnessJob.Take(FLoudness);
    if (!drawn && !measured)
        return;
    if (FState.Complete && FLoudness.Complete)
        FPoll->stop();
    // The figures are worked out once, from the meter of the whole sound; until then they stay as
    // reset.
    if (measured && FLoudness.Complete)
        FLoudnessFigures = FLoudness.Meter.Figures();
    UpdateTexts();
    // Loudness alone changes the texts but not the picture.
    if (drawn) {
        Render();
        Q_EMIT Progressed();
    }
}

QString TWaveOverviewStrip::Summary() const
{
    if (!FLayout || FState.Overview.IsNull())
        return QString();
    // The duration comes from the layout and is complete at once, while the levels grow with what
    // has been read.
    QString summary = WaveOverviewSummary(FState.Overview, double(TotalFrames()) / FLayout->Rate);
    // The loudness only of the whole sound: part of it would mislead.
    if (const QString loudness = LoudnessText(); !loudness.isEmpty())
        summary += QStringLiteral(", ") + loudness;
    return summary;
}

QString TWaveOverviewStrip::LoudnessText() const
{
    if (!FLayout || FState.Overview.IsNull())
        return QString();
    return LoudnessSummary(FLoudnessFigures);
}

QString TWaveOverviewStrip::LoudnessDetailsText() const
{
    if (!FLayout || FState.Overview.IsNull())
        return QString();
    return LoudnessDetails(FLoudnessFigures, FLayout->Rate);
}

// Below the meter's lowest rate no figures will come, so none are announced.
bool TWaveOverviewStrip::MeasuringLoudness() const
{
    return FLayout && !FLoudness.Complete && FLayout->Rate >= TLoudnessMeter::cMinRate;
}

void TWaveOverviewStrip::UpdateTexts()
{
    QString summary = Summary();
    if (const QString details = LoudnessDetailsText(); !details.isEmpty())
        summary += QStringLiteral("\n") + details;
    else if (MeasuringLoudness() && !summary.isEmpty())
        summary += QStringLiteral("\nmeasuring loudness\u2026");
    if (const QStringList markers = MarkerLines(); !markers.isEmpty())
        summary += (summary.isEmpty() ? QString() : QStringLiteral("\n")) + markers.join(QLatin1Char('\n'));
    // The tool tip serves as the record of the last text: a poll that changes nothing emits no
    // signal.
    if (summary == toolTip())
        return;
    setToolTip(summary);
    setAccessibleDescription(summary);
    Q_EMIT TextsChanged();
}

// While another preview is on view, a long file is not read on behind it.
void TWaveOverviewStrip::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (!FJob.Running() && !FLoudnessJob.Running())
        return;
    // Cancelled first, then taken, so FState holds the last block published and showEvent goes on
    // from there. FResume stays false when nothing is left to read.
    CancelJobs();
    Poll();
    FResume = FLayout && !(FState.Complete && FLoudness.Complete);
    FPoll->stop();
}

void TWaveOverviewStrip::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!FResume)
        return;
    FResume = false;
    Start(FState, FLoudness);
}

void TWaveOverviewStrip::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    Render();
}

// Drawn once per change into an image, so that a paint only copies it.
void TWaveOverviewStrip::Render()
{
    const int w = width();
    const int h = height();
    if (w <= 0 || h <= 0) {
        FImage = QImage();
        return;
    }
    if (FImage.size() != size())
        FImage = QImage(size(), QImage::Format_RGB32);
    const TWaveOverview &ov = FState.Overview;
    FImage.fill(ov.IsNull() ? cEmpty : cBackground);
    QPainter p(&FImage);
    p.setPen(QColor(0x80, 0x80, 0x80));
    p.drawLine(0, 0, w, 0);
    if (ov.IsNull()) {
        update();
        return;
    }
    const qint64 total = std::max(TotalFrames(), ov.Frames());
    const int lanes = ov.Channels();
    auto *bits = reinterpret_cast<QRgb *>(FImage.bits());
    // The step from row to row in pixels, taken from the image's own line length.
    const qsizetype stride = FImage.bytesPerLine() / qsizetype(sizeof(QRgb));
    // A column's span straight into the image: a few thousand of them per
    // picture, far cheaper than as many lines through the painter.
    const auto span = [&](int x, int y0, int y1, QRgb colour) {
        // Rows count downwards, so a larger sample has the smaller y. The limits protect the line
        // in row 0 and the memory past the last row.
        if (y0 > y1)
            std::swap(y0, y1);
        for (int y = std::max(y0, 1); y <= std::min(y1, h - 1); ++y)
            bits[y * stride + x] = colour;
    };
    for (int c = 0; c < lanes; ++c) {
        // As in the lanes above, the first channel (the left one) is at the
        // bottom and the last at the top.
        const int lane = lanes - 1 - c;
        // For two channels and a height of 72, lane 0 takes rows 1 to 35 and lane 1 rows 36 to 71,
        // without gap or overlap. In lane 1 the middle is 53.5 and the half 17.5, so a sample of 1
        // lands on row 36 and -1 on row 71.
        const int top = 1 + (h - 1) * lane / lanes;
        const int bottom = 1 + (h - 1) * (lane + 1) / lanes - 1;
        const double mid = (top + bottom) / 2.0;
        const double half = std::max(0.5, (bottom - top) / 2.0);
        const auto y = [&](float v) { return int(std::lround(mid - std::clamp(v, -1.0f, 1.0f) * half)); };
        p.setPen(QColor(0xC8, 0xC8, 0xC8));
        p.drawLine(0, int(mid), w, int(mid));
        if (lane > 0) {
            p.setPen(QColor(0x80, 0x80, 0x80));
            p.drawLine(0, top, w, top);
        }
        const QColor colour = ChannelColour(c);
        const QRgb strong = colour.rgb();
        const QRgb light =
            QColor::fromRgbF(0.55 + 0.45 * colour.redF(), 0.55 + 0.45 * colour.greenF(), 0.55 + 0.45 * colour.blueF())
                .rgb();
        const QRgb probe = cProbe.rgb();
        const QRgb probeLight = cProbe.lighter(115).rgb();
        const QList<TWaveOverview::TColumn> columns = ov.Columns(c, w, total);
        for (int x = 0; x < columns.size(); ++x) {
            const TWaveOverview::TColumn &col = columns[x];
            if (!col.Valid)
                continue;
            // The range goes first in the light tint and the power over it in the strong one; the
            // other order would hide the power. Columns that are not exact yet are grey, and those
            // without samples keep the background.
            span(x, y(col.Max), y(col.Min), col.Exact ? light : probeLight);
            span(x, y(col.Rms), y(-col.Rms), col.Exact ? strong : probe);
        }
    }
    // The stretch the lanes above show.
    if (total > 0 && FShownFrames > 0) {
        // At least two pixels wide, or it would vanish in a long sound: 400 frames from 500000 of
        // 1000000 on 500 pixels start and end at 250, and the right edge is moved to 252.
        const int left = int(std::min<qint64>(w - 2, FShownFirst * w / total));
        const int right = std::max(left + 2, int(std::min<qint64>(w, (FShownFirst + FShownFrames) * w / total)));
        p.fillRect(QRect(left, 1, right - left, h - 1), QColor(0xFF, 0xC0, 0x00, 0x38));
        p.setPen(QColor(0xD0, 0x90, 0x00));
        p.drawRect(QRect(left, 1, right - left - 1, h - 2));
    }
    // The markers over it all: a tick at the top and the bottom edge, regions and loops
    // shaded over their span.
    if (total > 0)
        for (const TWaveMarker &m : std::as_const(FMarkers.Markers)) {
            // A marker beyond the end is kept in the last column.
            const int x0 = int(std::min<qint64>(w - 1, m.Start * w / total));
            const QColor colour = WaveMarkerColour(m.Kind);
            if (m.Length > 0) {
                const int x1 = int(std::min<qint64>(w, (m.Start + m.Length) * w / total));
                QColor shade = colour;
                shade.setAlpha(0x28);
                p.fillRect(QRect(x0, 1, std::max(1, x1 - x0), h - 1), shade);
            }
            p.setPen(colour);
            p.drawLine(x0, 1, x0, std::min(h - 1, 8));
            p.drawLine(x0, std::max(1, h - 8), x0, h - 1);
        }
    update();
}

void TWaveOverviewStrip::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // There is no image before the first Render or when the strip has no area.
    if (FImage.isNull())
        p.fillRect(rect(), cEmpty);
    else
        p.drawImage(0, 0, FImage);
    if (hasFocus()) {
        p.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DotLine));
        p.drawRect(rect().adjusted(0, 1, -1, -1));
    }
}
