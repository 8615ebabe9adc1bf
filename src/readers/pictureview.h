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
    ~TPictureView() override;

    // Stops a request for a picture; its answer is then never delivered.
    using TCancel = std::function<void()>;
    // Where a reloader's answer goes: a null image when it cannot be had.
    using TReloadDone = std::function<void(const QImage &)>;
    // Asks for the picture again at a given size and returns at once; done is
    // called later, from the event loop, unless the request was stopped.
    using TReloader = std::function<TCancel(QSize, TReloadDone)>;

    // The picture and the size it stands for; an empty size means the image's own.
    // A picture held reduced can come with a reloader: when the control grows
    // past the held size, it is asked for again at the new size once the
    // resizing has settled, and drawn enlarged until it arrives.
    // Stops a load that was under way.
    void SetPicture(const QImage &image, QSize pictureSize = QSize(), TReloader reloader = {});
    // Drops the picture and every scaled copy of it; stops a load under way.
    void ClearPicture();

    // A picture on its way into the control: cancel stops it, and is called
    // when the control no longer wants it (another load begins, a picture is
    // set or cleared, the control goes). The number tells the answer whether
    // it is still wanted; the answer calls EndLoad before it sets its picture.
    quint64 BeginLoad(TCancel cancel);
    bool IsCurrentLoad(quint64 load) const { return load != 0 && load == FLoad && FLoadCancel; }
    void EndLoad(quint64 load);
    // Whether a load has begun that has not ended.
    bool Loading() const { return bool(FLoadCancel); }
    // Whether a picture is being asked for again at another size.
    bool Reloading() const { return bool(FReloadCancel); }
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
    void ReloadArrived(const QImage &image);
    void CancelLoad();
    void CancelReload();

    QImage FPicture;
    QSize FPictureSize;
    bool FProportional = false;
    bool FStretch = false;
    bool FCenter = true;
    bool FIsCanvas = false;
    QPixmap FScaled;
    int FScaleCount = 0;
    TReloader FReloader;
    QTimer FReloadTimer;
    QSize FReloadedFor;
    TCancel FReloadCancel;
    quint64 FReload = 0; // the reload whose answer is wanted
    TCancel FLoadCancel;
    quint64 FLoad = 0;
};
