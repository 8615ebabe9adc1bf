#pragma once
// The waveform preview: the start of a WAVE file drawn as one trace per
// channel, one sample frame per pixel column, or a one-line message when
// nothing can be drawn.

#include "platform/services.h"
#include "readers/wavefile.h"

#include <QWidget>

class QPainter;
class QScrollBar;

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
    // next paint.
    void LoadFile(const QString &FileName);

    TWavePanel *WavePanel = nullptr;
    QScrollBar *ScrollBar = nullptr;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void LayoutChildren();
};

class TWaveformPanel : public TCustomWaveformPanel
{
    Q_OBJECT
public:
    using TCustomWaveformPanel::TCustomWaveformPanel;
};
