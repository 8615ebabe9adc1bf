/*
 * Shows a window of a sound's samples with its markers, and keeps the overview strip, the loudness
 * line and the scroll bar laid out beneath it. A file is taken in two halves: Read does the slow
 * work without touching a panel and keeps the message boxes, then Adopt puts the result on view. A
 * place chosen on the strip comes back as a request for one window of bytes, and the frames then
 * shown are marked on the strip again. Loading blocks such moves until the new file is adopted.
 */
#include "readers/wavepanel.h"

#include "platform/dialogs.h"
#include "platform/fileio.h"
#include "platform/ioservice.h"
#include "platform/nativepath.h"
#include "platform/sound.h"
#include "readers/wavedraw.h"
#include "readers/waveoverviewstrip.h"

#include <QPainter>
#include <QLabel>
#include <QScrollBar>

namespace
{

// Keeps the reader's boxes until the reading is taken in on the window's
// thread.
class TKeptBoxes : public IDialogs
{
public:
    // Holds only a reference: the list must outlive this object.
    explicit TKeptBoxes(QList<TWaveRead::TBox> &boxes) : FBoxes(boxes) {}
    using IDialogs::MessageDlg;
    // Answers OK at once, so the reader never waits for a user. The type and buttons are kept for
    // Adopt to show the same box later.
    int MessageDlg(const QString &caption, const QString &text, TMsgDlgType type, TMsgDlgButtons buttons) override
    {
        FBoxes.append({caption, text, type, buttons});
        return mrOk;
    }

private:
    QList<TWaveRead::TBox> &FBoxes;
};

const QColor cGrey(0x80, 0x80, 0x80);
const QColor cLightGrey(0xEE, 0xEE, 0xEE);

} // namespace

TWavePanel::TWavePanel(const TServices &services, QWidget *owner) : QWidget(owner), FServices(services)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAccessibleName(QStringLiteral("Waveform"));
    if (FServices.Sound && FServices.Sound->OutputDeviceCount() == 0 && FServices.Dialogs)
        FServices.Dialogs->ShowMessage(WavePanelText::NoSoundCard);
    // FWave exists from the start, so the mapping and the drawing have a header to work with
    // before any file is read.
    FWave = std::make_unique<RWave>();
    FWave->Dialogs = FServices.Dialogs;
    InitWaveFile(*FWave);
}

TWavePanel::~TWavePanel()
{
    // An exception must not leave a destructor, since that would end the program; it is reported
    // instead.
    try {
        if (FServices.Sound)
            FServices.Sound->PlaySound(QString(), SND_ASYNC);
    } catch (...) {
        if (FServices.Dialogs)
            FServices.Dialogs->ShowMessage(WavePanelText::DestroyFailed);
    }
}

// Both halves in one call: the caller waits for the whole reading.
void TWavePanel::SetFileName(const QString &FileName)
{
    TWaveRead read = Read(FileName);
    Adopt(read);
}

// Touches no member of a panel, so it can run on a worker. Everything it finds travels in the
// returned value.
TWaveRead TWavePanel::Read(const QString &FileName)
{
    TWaveRead read;
    read.FileName = FileName;
    if (FileName.isEmpty())
        return read;
    read.Info = StatPath(FileName);
    // The caller still gets Info, and with Selected left unset Adopt shows the panel as having no
    // file.
    if (read.Info.Kind == TFileKind::Missing || read.Info.Kind == TFileKind::Directory)
        return read;
    // Set before the content is read: a damaged file is still the selected one, and Paint shows
    // its state as a text.
    read.Selected = true;
    read.Wave = std::make_unique<RWave>();
    TKeptBoxes boxes(read.Boxes);
    read.Wave->Dialogs = &boxes;
    InitWaveFile(*read.Wave);
    read.Wave->FullFileName = FileName;
    ReadWaveFile(*read.Wave);
    // The keeper is a local object and the wave outlives it, so the pointer must not stay behind.
    read.Wave->Dialogs = nullptr;
    read.Markers = WaveMarkersOf(*read.Wave);
    read.Layout = WaveLayoutOf(FileName);
    return read;
}

void TWavePanel::Adopt(TWaveRead &read)
{
    FPending = false;
    FFileSelected = read.Selected;
    FFileNameUTF8 = EncodeNativeName(read.FileName);
    // The boxes kept during the reading appear here, on the window's thread. Without a dialogs
    // service they are dropped.
    if (FServices.Dialogs)
        for (const TWaveRead::TBox &box : std::as_const(read.Boxes))
            FServices.Dialogs->MessageDlg(box.Caption, box.Text, box.Type, box.Buttons);
    // A reading without a wave leaves the old one in place, so FWave never becomes null;
    // FFileSelected keeps it from being painted.
    if (read.Wave) {
        FWave = std::move(read.Wave);
        FWave->Dialogs = FServices.Dialogs;
        FStereo = FWave->Hdr.nChannels == 2;
    }
    FMarkers = read.Selected ? read.Markers : TWaveMarkers();
    // A new reading starts at the first frame, and PaintMarkers needs this to match the samples
    // held in FWave.
    FFirstFrame = 0;
    // Each marker named for screen readers.
    QStringList names;
    for (const TWaveMarker &m : std::as_const(FMarkers.Markers))
        names << WaveMarkerText(m, int(FWave->Hdr.nSamplesPerSec));
    setAccessibleDescription(names.join(QLatin1Char('\n')));
    setToolTip(names.join(QLatin1Char('\n')));
    update();
}

void TWavePanel::ShowWindow(const TWaveWindow &window, const QByteArray &bytes)
{
    if (!FFileSelected)
        return;
    // Samples and first frame change together, because the markers are placed by their distance
    // from FFirstFrame. Fewer bytes than the window asked for may arrive here.
    SetWaveWindow(*FWave, window.Start, bytes);
    FFirstFrame = window.FirstFrame;
    update();
}

void TWavePanel::SetPending(bool pending)
{
    FPending = pending;
    update();
}

QTransform TWavePanel::PaintBoxSetMapMode() const
{
    // The viewport sits at the panel's offset inside its parent.
    return WaveMapping(WaveDrawHeader(*FWave), QRect(x(), y(), width(), height()));
}

void TWavePanel::DrawTextAt(QPainter &painter, QPoint topLeft, const QString &text, const QColor &colour)
{
    // Texts keep their size in pixels whatever the logical scale.
    painter.save();
    // The point must therefore be in pixels already: callers map logical positions before they
    // pass them.
    painter.resetTransform();
    painter.setPen(colour);
    const QFontMetrics fm = painter.fontMetrics();
    // Qt places text by its baseline; adding the ascent makes topLeft the top of the letters.
    painter.drawText(topLeft.x(), topLeft.y() + fm.ascent(), text);
    painter.restore();
}

void TWavePanel::PaintBoxDisplayErrorText(QPainter &painter, const QTransform &map, const QString &Text)
{
    // The position is logical and is mapped to pixels here; red marks a corrupted file, blue any
    // other message.
    DrawTextAt(painter, map.map(WaveMessagePos(WaveDrawHeader(*FWave))), Text, FWave->Corrupted ? Qt::red : Qt::blue);
}

void TWavePanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    Paint(painter);
}

void TWavePanel::Paint(QPainter &painter)
{
    const int w = width();
    const int h = height();
    const QColor back = FFileSelected ? QColor(Qt::white) : cLightGrey;
    painter.fillRect(rect(), back);
    // A pen of width 0 stays one pixel wide under any transform, which the scaled axes and traces
    // below depend on.
    painter.setPen(QPen(cGrey, 0));
    painter.drawLine(0, 0, w, 0);
    painter.setPen(QPen(Qt::black, 0));
    painter.drawLine(0, 1, w, 1);
    if (FPending)
        return; // blank until the file has been read

    if (!FFileSelected) {
        DrawTextAt(painter, QPoint(5, 8), WavePanelText::NoFile, Qt::black);
        painter.setPen(QPen(Qt::black, 0));
        painter.drawLine(0, h / 2 + 1, w, h / 2 + 1);
        return;
    }

    if (w <= 0 || h <= 0)
        return;
    const QTransform map = PaintBoxSetMapMode();
    // From here on the painter works in logical units; texts and markers reset this for
    // themselves.
    painter.setTransform(map);
    for (const TWaveAxis &axis : WaveAxes(WaveDrawHeader(*FWave), FStereo)) {
        painter.setPen(QPen(axis.Colour, 0));
        painter.drawLine(0, axis.Y, w, axis.Y);
    }

    const QString state = WaveStateText(*FWave);
    // A file with a state to report shows its axes and the text, but no traces, markers or channel
    // labels.
    if (!state.isEmpty()) {
        PaintBoxDisplayErrorText(painter, map, state);
        return;
    }

    if (WaveDrawable(*FWave)) {
        for (const TWaveTrace &trace : WaveTraces(*FWave, w, FStereo)) {
            painter.setPen(QPen(trace.Colour, 0));
            // A polyline of one point draws nothing, so a single sample is drawn as a point.
            if (trace.Points.size() == 1)
                painter.drawPoint(trace.Points.first());
            else
                painter.drawPolyline(trace.Points);
        }
    } else {
        // Unlike the state text above, this does not end the painting: markers and labels still
        // follow.
        PaintBoxDisplayErrorText(painter, map, WavePanelText::WidthNotSupported);
    }

    PaintMarkers(painter);

    if (FStereo) {
        // Channel 1, the left one, is drawn in the lower lane: each label
        // sits just below the top edge of the lane it names, in its trace's colour.
        const QPoint upper = map.map(QPoint(3, WaveTopY(WaveDrawHeader(*FWave))));
        const QPoint lower = map.map(QPoint(3, 0));
        DrawTextAt(painter, upper + QPoint(0, 3), WavePanelText::Right, WaveChannelColour(WaveDrawHeader(*FWave), 2));
        DrawTextAt(painter, lower + QPoint(0, 3), WavePanelText::Left, WaveChannelColour(WaveDrawHeader(*FWave), 1));
    }
}

// Markers over the traces, in pixels (one frame a column): a line with its
// name for a cue point, a shaded span for a region or a loop.
void TWavePanel::PaintMarkers(QPainter &painter)
{
    if (FMarkers.Markers.isEmpty())
        return;
    painter.save();
    painter.resetTransform();
    const int w = width();
    const int h = height();
    const QFontMetrics fm = painter.fontMetrics();
    for (const TWaveMarker &m : std::as_const(FMarkers.Markers)) {
        // With the first frame at 1000, a region from 1200 of length 100 spans columns 200 to 300.
        // The sums stay in 64 bits until the part outside the panel is cut off, as a far marker
        // would not fit an int.
        const qint64 x0 = m.Start - FFirstFrame;
        const qint64 x1 = x0 + m.Length;
        if (x1 < 0 || x0 >= w)
            continue;
        const QColor colour = WaveMarkerColour(m.Kind);
        if (m.Length > 0) {
            QColor shade = colour;
            shade.setAlpha(0x30);
            // A region that starts to the left or ends to the right of the panel is shaded for its
            // visible part only.
            const int left = int(std::max<qint64>(x0, 0));
            const int right = int(std::min<qint64>(x1, w));
            painter.fillRect(QRect(left, 2, std::max(1, right - left), h - 2), shade);
        }
        // The start lies to the left of the view, so there is no place for its line and name; the
        // shade above is all that shows.
        if (x0 < 0)
            continue;
        painter.setPen(QPen(colour, 0));
        painter.drawLine(int(x0), 2, int(x0), h);
        // A marker without a label is named by its number.
        const QString name = m.Label.isEmpty() ? QString::number(m.Id) : m.Label;
        painter.drawText(int(x0) + 3, 3 + fm.ascent(), fm.elidedText(name, Qt::ElideRight, 160));
    }
    painter.restore();
}

TCustomWaveformPanel::TCustomWaveformPanel(const TServices &services, QWidget *owner) : QWidget(owner)
{
    // The scroll bar has no range and no handler: it only takes its place.
    setAccessibleName(QStringLiteral("Waveform preview"));
    // Whole files and windows have a channel each, so a new place on the strip can replace an
    // older window request without dropping a load.
    FIo = std::make_unique<TIoChannel>(this);
    FWindowIo = std::make_unique<TIoChannel>(this);
    WavePanel = new TWavePanel(services, this);
    Overview = new TWaveOverviewStrip(this);
    ScrollBar = new QScrollBar(Qt::Horizontal, this);
    ScrollBar->setAccessibleName(QStringLiteral("Waveform scroll bar"));
    Readout = new QLabel(this);
    Readout->setAccessibleName(QStringLiteral("Loudness"));
    Readout->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Readout->setContentsMargins(4, 1, 4, 1);
    Readout->hide();
    connect(Overview, &TWaveOverviewStrip::TextsChanged, this, &TCustomWaveformPanel::UpdateReadout);
    connect(Overview, &TWaveOverviewStrip::Navigated, this, &TCustomWaveformPanel::ShowFrom);
    LayoutChildren();
}

void TCustomWaveformPanel::ShowFrom(qint64 frame)
{
    // While a file loads, the wave on the panel is still the old one, and a window worked out from
    // it would not fit the new file.
    if (!WavePanel->FileSelected() || FLoading)
        return;
    const std::optional<TWaveWindow> window = WaveWindowAt(WavePanel->Wave(), frame);
    if (!window)
        return;
    // Only the last place asked for counts.
    FWindowIo->NewGeneration();
    FMoving = true;
    // The worker gets copies of the path and the window and uses no member; only the second
    // function touches the panel.
    FWindowIo->Request<QByteArray>(
        FFileName,
        [path = FFileName, w = *window](const TIoCancel &) {
            QByteArray bytes(w.Length, Qt::Uninitialized);
            const TUniqueFd fd = OpenRegularReadOnly(path);
            // A failed open or read counts as 0 bytes, and the array is cut to what arrived, so
            // its uninitialised rest never reaches the drawing.
            const qint64 got = fd ? ReadFullyAt(fd.Get(), w.Offset, bytes.data(), w.Length) : 0;
            bytes.resize(std::max<qint64>(0, got));
            return bytes;
        },
        [this, w = *window](QByteArray bytes) {
            FMoving = false;
            WavePanel->ShowWindow(w, bytes);
            // Sets the strip's mark from the window really shown, after NavigateTo had moved it
            // ahead.
            MarkShownFrames();
        });
}

void TCustomWaveformPanel::UpdateReadout()
{
    QString text = Overview->LoudnessText();
    if (const QString details = Overview->LoudnessDetailsText(); !text.isEmpty() && !details.isEmpty())
        text += QStringLiteral("; ") + details;
    // The line keeps its place while the figures are still to come.
    if (text.isEmpty() && Overview->MeasuringLoudness() && !Overview->Overview().IsNull())
        text = QStringLiteral("Measuring loudness\u2026");
    // isVisibleTo asks whether the label would show with its parent. isVisible would be false
    // while the whole panel is hidden, and the comparison would then fail each time.
    if (text == Readout->text() && Readout->isVisibleTo(this) == !text.isEmpty())
        return;
    Readout->setText(text);
    Readout->setToolTip(text);
    Readout->setAccessibleDescription(text);
    Readout->setVisible(!text.isEmpty());
    // Showing or hiding the line changes the height left for the lanes.
    LayoutChildren();
}

// The lanes fill the panel above the overview strip, and the strip sits on
// the scroll bar. Laid out by hand: the panel is hidden and shown as the
// preview switches, and must follow every size it is given at once.
void TCustomWaveformPanel::LayoutChildren()
{
    const int bar = ScrollBar->sizeHint().height();
    // The readout only where the lanes keep room enough.
    int readout = Readout->isVisibleTo(this) ? Readout->sizeHint().height() : 0;
    // With a bar of 16 and a readout of 18 the line needs a height of 106; below that it gets no
    // height at all.
    if (height() < bar + 5 * readout)
        readout = 0;
    const int below = bar + readout;
    // At most a third of the space left. With the same sizes a height of 400 gives a strip of 72
    // and lanes of 294, and a height of 120 gives 28 and 58.
    const int strip = std::min(TWaveOverviewStrip::cHeight, std::max(0, height() - below) / 3);
    const int lanes = std::max(0, height() - below - strip);
    WavePanel->setGeometry(0, 0, width(), lanes);
    Overview->setGeometry(0, lanes, width(), strip);
    ScrollBar->setGeometry(0, std::max(0, height() - below), width(), bar);
    Readout->setGeometry(0, std::max(0, height() - readout), width(), readout);
    // The number of frames shown depends on the width just set.
    MarkShownFrames();
}

void TCustomWaveformPanel::MarkShownFrames()
{
    if (WavePanel->FileSelected())
        Overview->SetShownRange(WavePanel->FirstFrame(), WaveShownFrames(WavePanel->Wave(), WavePanel->width()));
    else
        Overview->SetShownRange(0, 0);
}

void TCustomWaveformPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    LayoutChildren();
}

TCustomWaveformPanel::~TCustomWaveformPanel() = default;

void TCustomWaveformPanel::LoadFile(const QString &FileName, std::function<void(const TFileInfo &)> loaded)
{
    FFileName = FileName;
    // Both channels leave their earlier requests behind before the new one is made, so an answer
    // for the old file cannot land on the new one.
    FIo->NewGeneration();
    FWindowIo->NewGeneration();
    FMoving = false;
    FLoading = true;
    WavePanel->SetPending(true);
    // Emptying the strip also cancels its jobs, so the old file is not read on while the new one
    // loads.
    Overview->LoadLayout(QString(), std::nullopt);
    MarkShownFrames();
    // TWaveRead owns its wave through a unique pointer and cannot be copied, so the result travels
    // behind a shared one.
    FIo->Request<std::shared_ptr<TWaveRead>>(
        FileName, [FileName](const TIoCancel &) { return std::make_shared<TWaveRead>(TWavePanel::Read(FileName)); },
        [this, loaded = std::move(loaded)](std::shared_ptr<TWaveRead> read) {
            FLoading = false;
            // Adopt comes first, because the selection, the markers and the shown frames below are
            // all read from the panel.
            WavePanel->Adopt(*read);
            Overview->LoadLayout(WavePanel->FileSelected() ? read->FileName : QString(), read->Layout);
            // After LoadLayout, which drops the markers.
            Overview->SetMarkers(WavePanel->Markers());
            MarkShownFrames();
            // Called last, when the lanes and the strip already show the new file.
            if (loaded)
                loaded(read->Info);
        });
}

void TCustomWaveformPanel::CancelLoad()
{
    FIo->NewGeneration();
    FWindowIo->NewGeneration();
    FMoving = false;
    // Without this ShowFrom would go on refusing every move, as the answer that clears the flag is
    // no longer awaited.
    FLoading = false;
}

// Unlike LoadFile this neither blanks the lanes nor empties the strip: the old picture stays until
// the new reading is there, and the strip can go on from what it has.
void TCustomWaveformPanel::FollowFile(std::function<void(const TFileInfo &)> loaded)
{
    if (FFileName.isEmpty())
        return;
    FIo->NewGeneration();
    FWindowIo->NewGeneration();
    FMoving = false;
    FLoading = true;
    FIo->Request<std::shared_ptr<TWaveRead>>(
        FFileName,
        [name = FFileName](const TIoCancel &) { return std::make_shared<TWaveRead>(TWavePanel::Read(name)); },
        [this, loaded = std::move(loaded)](std::shared_ptr<TWaveRead> read) {
            FLoading = false;
            WavePanel->Adopt(*read);
            // A file that has gone, or become a directory, is no longer selected, and the strip is
            // emptied with the lanes.
            if (WavePanel->FileSelected())
                Overview->FollowLayout(read->Layout);
            else
                Overview->LoadLayout(QString(), std::nullopt);
            // Needed on either path: FollowLayout may have kept the old markers or started over
            // without any.
            Overview->SetMarkers(WavePanel->Markers());
            MarkShownFrames();
            if (loaded)
                loaded(read->Info);
        });
}
