#pragma once
// The strip under the waveform's lanes that shows the whole sound: per
// channel the range of the samples under each pixel column with their power,
// and the stretch the lanes above show marked. It fills while a worker reads
// the file; its tool tip and accessible description give the duration, the
// peak level per channel and the count of clipped samples.

#include "formats/waveformat.h"
#include "formats/wavemarkers.h"
#include "readers/waveloudnessjob.h"
#include "readers/waveoverviewjob.h"

#include <QImage>
#include <QWidget>

#include <optional>

class QTimer;

// The sound's layout for the overview; none for a file without sound to
// draw. Reads the file: call it where waiting is allowed.
std::optional<TWavePlayLayout> WaveLayoutOf(const QString &nativePath);

class TWaveOverviewStrip : public QWidget
{
    Q_OBJECT
public:
    explicit TWaveOverviewStrip(QWidget *owner);
    ~TWaveOverviewStrip() override;

    // Starts over with the file (native path); one without sound to draw, or
    // an empty name, leaves the strip empty. The work for the file before
    // is dropped.
    void LoadFile(const QString &nativePath);
    // The same with the file's layout read already (on a worker).
    void LoadLayout(const QString &nativePath, std::optional<TWavePlayLayout> layout);
    // The file on view changed on disk: a file that only grew is read on
    // from where the overview stopped, any other change starts over.
    void FollowFile();
    void FollowLayout(std::optional<TWavePlayLayout> layout);
    // The frames that the lanes above show, marked on the strip.
    void SetShownRange(qint64 first, qint64 frames);
    qint64 ShownFirst() const { return FShownFirst; }
    qint64 ShownFrames() const { return FShownFrames; }
    // The file's markers and broadcast description: ticks on the strip,
    // lines in its texts. LoadLayout drops them.
    void SetMarkers(const TWaveMarkers &markers);
    const TWaveMarkers &Markers() const { return FMarkers; }
    // The markers' lines for a list, the broadcast description first.
    QStringList MarkerLines() const;

    const TWaveOverview &Overview() const { return FState.Overview; }
    const TWaveOverviewJob::TState &State() const { return FState; }
    bool Complete() const { return FState.Complete; }
    qint64 TotalFrames() const;
    // The figures of the tool tip, empty without a sound: duration, peaks,
    // clipped samples and, once the whole sound is read, its loudness.
    QString Summary() const;
    // "−23.0 LUFS, LRA 6.1 LU, true peak −1.2 dBTP" once the whole sound is
    // measured; empty before, and for rates too low to weigh.
    QString LoudnessText() const;
    // DC offset and silence at either end, as LoudnessText.
    QString LoudnessDetailsText() const;
    // The loudness is being measured: its figures are still to come.
    bool MeasuringLoudness() const;
    bool LoudnessComplete() const { return FLoudness.Complete; }
    const TWaveLoudnessJob::TState &LoudnessState() const { return FLoudness; }
    // Not Valid until the whole sound is measured.
    const TLoudnessFigures &LoudnessFigures() const { return FLoudnessFigures; }

    static constexpr int cHeight = 72;

Q_SIGNALS:
    // New figures have arrived from the worker.
    void Progressed();
    // The tool tip's figures changed (a new file, new figures).
    void TextsChanged();
    // A click, a drag or a key asks the lanes to start at this frame.
    void Navigated(qint64 firstFrame);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void Poll();
    void Start(TWaveOverviewJob::TState from, TWaveLoudnessJob::TState loudness);
    void CancelJobs();
    void Render();
    void UpdateTexts();
    // A first frame kept within the sound.
    qint64 FirstFor(qint64 first) const;
    void NavigateTo(qint64 first);

    QString FPath;
    std::optional<TWavePlayLayout> FLayout;
    TWaveOverviewJob FJob;
    TWaveOverviewJob::TState FState;
    TWaveLoudnessJob FLoudnessJob;
    TWaveLoudnessJob::TState FLoudness;
    TLoudnessFigures FLoudnessFigures;
    QTimer *FPoll = nullptr;
    QImage FImage;
    qint64 FShownFirst = 0;
    qint64 FShownFrames = 0;
    TWaveMarkers FMarkers;
    bool FResume = false; // hidden while it was read: goes on when shown
};
