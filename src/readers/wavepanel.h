#pragma once
// The waveform preview: the start of a WAVE file drawn as one trace per
// channel, one sample frame per pixel column, or a one-line message when
// nothing can be drawn.

#include "platform/services.h"
#include "readers/wavefile.h"

#include "platform/dialogs.h"
#include "platform/fileio.h"
#include "readers/waveoverviewstrip.h"

#include <QList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QPainter;
class QScrollBar;
class TWaveOverviewStrip;
class QLabel;

// A WAVE file as read for the preview, on any thread: its start for the
// lanes, its layout for the overview, and the boxes the reading asked for,
// to be shown where the reading is taken in.
struct TWaveRead {
    QString FileName;
    bool Selected = false;
    std::unique_ptr<RWave> Wave;
    std::optional<TWavePlayLayout> Layout;
    TWaveMarkers Markers;
    TFileInfo Info; // as the file was before it was read
    struct TBox {
        QString Caption, Text;
        TMsgDlgType Type;
        TMsgDlgButtons Buttons;
    };
    QList<TBox> Boxes;
};

class TWavePanel : public QWidget
{
    Q_OBJECT
public:
    TWavePanel(const TServices &services, QWidget *owner);
    ~TWavePanel() override;

    // Reads the file now (see Read and Adopt).
    void SetFileName(const QString &FileName);
    // Reads a file for the panel; safe on any thread.
    static TWaveRead Read(const QString &FileName);
    // Takes in what Read gave: its boxes are shown, then its sound drawn.
    void Adopt(TWaveRead &read);
    // Drawn blank while a file is being read.
    void SetPending(bool pending);
    // Shows the stretch of the sound read for a window (on a worker).
    void ShowWindow(const TWaveWindow &window, const QByteArray &bytes);

    bool FileSelected() const { return FFileSelected; }
    bool Stereo() const { return FStereo; }
    const RWave &Wave() const { return *FWave; }
    const TWaveMarkers &Markers() const { return FMarkers; }
    // The frame at the left edge of the lanes.
    qint64 FirstFrame() const { return FFirstFrame; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void Paint(QPainter &painter);
    QTransform PaintBoxSetMapMode() const;
    void PaintBoxDisplayErrorText(QPainter &painter, const QTransform &map, const QString &Text);
    void DrawTextAt(QPainter &painter, QPoint topLeft, const QString &text, const QColor &colour);
    void PaintMarkers(QPainter &painter);

    TServices FServices;
    bool FFileSelected = false;
    QByteArray FFileNameUTF8; // the name's bytes, UTF-8 whenever the name is
    std::unique_ptr<RWave> FWave;
    TWaveMarkers FMarkers;
    qint64 FFirstFrame = 0;
    bool FPending = false;
    bool FPlayAll = false;
    bool FStereo = false;
    bool FShowAsSqRoot = false;
};

class TCustomWaveformPanel : public QWidget
{
    Q_OBJECT
public:
    TCustomWaveformPanel(const TServices &services, QWidget *owner);

    ~TCustomWaveformPanel() override;
    // Takes a native path. The file is read on a worker of its volume; the
    // lanes show it when it arrives, the overview of the whole sound as it
    // is read. loaded is called then, with the file's state as it was read.
    void LoadFile(const QString &FileName, std::function<void(const TFileInfo &)> loaded = {});
    // The file on view changed on disk: its layout is read again (on a
    // worker too); a file that only grew has its overview extended from
    // where it stopped (work for what was appended only), any other change
    // loads it again.
    void FollowFile(std::function<void(const TFileInfo &)> loaded = {});
    // Whether a file is still being read.
    bool Loading() const { return FLoading; }
    // Whether the lanes wait for the samples of a new place.
    bool Moving() const { return FMoving; }
    // Drops the reading under way: its answer is not taken in.
    void CancelLoad();

    TWavePanel *WavePanel = nullptr;
    TWaveOverviewStrip *Overview = nullptr;
    QScrollBar *ScrollBar = nullptr;
    // One line under the scroll bar with the loudness of the whole sound
    // once it is measured ("Measuring loudness…" until then); hidden
    // without a sound.
    QLabel *Readout = nullptr;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void LayoutChildren();
    void MarkShownFrames();
    void UpdateReadout();
    // Moves the lanes to start at (the coding unit that holds) a frame; the
    // samples are read on a worker.
    void ShowFrom(qint64 frame);
    QString FFileName;
    std::unique_ptr<class TIoChannel> FIo;
    std::unique_ptr<class TIoChannel> FWindowIo; // the lanes' window, apart from the file's reading
    bool FLoading = false;
    bool FMoving = false;
};

class TWaveformPanel : public TCustomWaveformPanel
{
    Q_OBJECT
public:
    using TCustomWaveformPanel::TCustomWaveformPanel;
};
