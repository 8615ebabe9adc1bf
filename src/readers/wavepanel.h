#pragma once
// The waveform preview: the start of a WAVE file drawn as one trace per
// channel, one sample frame per pixel column, or a one-line message when
// nothing can be drawn.

#include "platform/services.h"
#include "readers/wavefile.h"

#include <QWidget>

class QPainter;
class QScrollBar;
class TWaveOverviewStrip;

class TWavePanel : public QWidget
{
    Q_OBJECT
public:
    TWavePanel(const TServices &services, QWidget *owner);
    ~TWavePanel() override;

    void SetFileName(const QString &FileName);

    bool FileSelected() const { return FFileSelected; }
    bool Stereo() const { return FStereo; }
    const RWave &Wave() const { return FWave; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void Paint(QPainter &painter);
    QTransform PaintBoxSetMapMode() const;
    void PaintBoxDisplayErrorText(QPainter &painter, const QTransform &map, const QString &Text);
    void DrawTextAt(QPainter &painter, QPoint topLeft, const QString &text, const QColor &colour);

    TServices FServices;
    bool FFileSelected = false;
    QByteArray FFileNameUTF8; // the name's bytes, UTF-8 whenever the name is
    RWave FWave;
    bool FPlayAll = false;
    bool FStereo = false;
    bool FShowAsSqRoot = false;
};

class TCustomWaveformPanel : public QWidget
{
    Q_OBJECT
public:
    TCustomWaveformPanel(const TServices &services, QWidget *owner);

    // Takes a native path. Reads the file now; the picture follows with the
    // next paint, the overview of the whole sound as it is read.
    void LoadFile(const QString &FileName);
    // The file on view changed on disk: its layout is read again; a file
    // that only grew has its overview extended from where it stopped
    // (work for what was appended only), any other change loads it again.
    void FollowFile();

    TWavePanel *WavePanel = nullptr;
    TWaveOverviewStrip *Overview = nullptr;
    QScrollBar *ScrollBar = nullptr;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void LayoutChildren();
    void MarkShownFrames();
    QString FFileName;
};

class TWaveformPanel : public TCustomWaveformPanel
{
    Q_OBJECT
public:
    using TCustomWaveformPanel::TCustomWaveformPanel;
};
