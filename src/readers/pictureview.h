#pragma once
// The picture control of the preview: shows one picture, reduced to fit when it
// is larger than the control (Proportional) or stretched over it (Stretch), and
// centred when asked. The picture may be held at a reduced resolution while it
// still reports the size of the file's picture, so that a large photo need not
// be decoded at full size just to be shown small.

#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QSize>
#include <QTimer>
#include <QWidget>

#include <functional>

class QColor;

// Where a picture of the given size is drawn in a client area.
QRect PictureDestRect(QSize picture, QSize client, bool stretch, bool proportional, bool center);

class TPictureView : public QWidget
{
    Q_OBJECT
public:
    explicit TPictureView(QWidget *parent = nullptr);

    // Decodes the picture again at a given size; a null image when it cannot.
    using TReloader = std::function<QImage(QSize)>;

    // The picture and the size it stands for; an empty size means the image's own.
    // A picture held reduced can come with a reloader: when the control grows
    // past the held size, it is decoded again at the new size once the
    // resizing has settled, and drawn enlarged until then.
    void SetPicture(const QImage &image, QSize pictureSize = QSize(), TReloader reloader = {});
    // Drops the picture and every scaled copy of it.
    void ClearPicture();
    bool HasPicture() const { return !FPicture.isNull(); }
    const QImage &Picture() const { return FPicture; }
    // The size of the picture as the file has it, not as it is held.
    QSize PictureSize() const { return FPictureSize; }

    bool Proportional() const { return FProportional; }
    void SetProportional(bool value);
    bool Stretch() const { return FStretch; }
    void SetStretch(bool value);
    bool Center() const { return FCenter; }
    void SetCenter(bool value);

    // The rectangle the picture takes in the control now.
    QRect DestRect() const;
    // The size a picture of the given size is drawn at in the control now.
    QSize DrawnSize(QSize picture) const;

    // A drawing surface of the control's size that becomes the picture, so
    // that what is drawn on it stays until the next picture replaces it.
    QImage &Canvas();
    void CanvasFillRect(const QRect &rect, const QColor &color);
    int CanvasTextWidth(const QString &text) const;
    // Draws text whose top edge is at y, in the control's font.
    void CanvasTextOut(int x, int y, const QString &text);

    // How many times the picture has been scaled for drawing; the scaled copy
    // is kept until the picture or the drawn size changes.
    int ScaleCount() const { return FScaleCount; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void DropScaled();
    const QPixmap &ScaledFor(QSize size);
    bool NeedsReload() const;
    void ReloadIfTooSmall();

    QImage FPicture;
    QSize FPictureSize;
    bool FProportional = false;
    bool FStretch = false;
    bool FCenter = true;
    bool FIsCanvas = false;
    QPixmap FScaled;
    int FScaleCount = 0;
    TReloader FReloader;
    quint64 FPictureGeneration = 0; // moves on with every picture set or cleared
    QTimer FReloadTimer;
    QSize FReloadedFor;
};
