#include "readers/pictureview.h"

#include <QColor>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>

#include <utility>

QRect PictureDestRect(QSize picture, QSize client, bool stretch, bool proportional, bool center)
{
    if (picture.isEmpty() || client.isEmpty())
        return QRect(QPoint(0, 0), picture.isEmpty() ? QSize(0, 0) : picture);

    qint64 w = picture.width();
    qint64 h = picture.height();
    const qint64 cw = client.width();
    const qint64 ch = client.height();
    if (stretch || (proportional && (w > cw || h > ch))) {
        if (proportional) {
            // Fit the width first; if that makes it too tall, fit the height.
            qint64 fw = cw;
            qint64 fh = h * cw / w;
            if (fh > ch) {
                fh = ch;
                fw = w * ch / h;
            }
            w = qMax<qint64>(fw, 1);
            h = qMax<qint64>(fh, 1);
        } else {
            w = cw;
            h = ch;
        }
    }
    qint64 x = 0;
    qint64 y = 0;
    if (center) {
        x = (cw - w) / 2;
        y = (ch - h) / 2;
    }
    return QRect(int(x), int(y), int(w), int(h));
}

namespace
{
// Resizing by dragging sends many sizes; decode again only after a pause.
constexpr int cReloadDelayMs = 250;

// Half the size, each pixel the mean of four (a box filter), for 32-bit
// pictures; others by taking every second pixel.
QImage Halved(const QImage &image)
{
    const int w = image.width() / 2;
    const int h = image.height() / 2;
    const QImage::Format format = image.format();
    if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 &&
        format != QImage::Format_ARGB32_Premultiplied)
        return image.scaled(w, h, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    QImage half(w, h, format);
    if (half.isNull())
        return half;
    for (int y = 0; y < h; ++y) {
        const auto *a = reinterpret_cast<const quint32 *>(image.constScanLine(2 * y));
        const auto *b = reinterpret_cast<const quint32 *>(image.constScanLine(2 * y + 1));
        auto *out = reinterpret_cast<quint32 *>(half.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const quint32 p[4] = {a[2 * x], a[2 * x + 1], b[2 * x], b[2 * x + 1]};
            // Two channels at a time: each sum of four bytes fits in 10 bits.
            const quint32 rb = ((p[0] & 0x00FF00FF) + (p[1] & 0x00FF00FF) + (p[2] & 0x00FF00FF) +
                                (p[3] & 0x00FF00FF) + 0x00020002) >> 2 & 0x00FF00FF;
            const quint32 ag = (((p[0] >> 8) & 0x00FF00FF) + ((p[1] >> 8) & 0x00FF00FF) + ((p[2] >> 8) & 0x00FF00FF) +
                                ((p[3] >> 8) & 0x00FF00FF) + 0x00020002) >> 2 & 0x00FF00FF;
            out[x] = rb | ag << 8;
        }
    }
    return half;
}

// A large reduction in steps: halving while the picture is at least twice
// the size, then one smooth step. One smooth step over a very large picture
// costs many times its decoding.
QImage Reduced(const QImage &image, QSize size)
{
    QImage step = image;
    while (step.width() >= 2 * size.width() && step.height() >= 2 * size.height() && step.width() >= 2 &&
           step.height() >= 2) {
        QImage half = Halved(step);
        if (half.isNull())
            break;
        step = std::move(half);
    }
    return step.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}
} // namespace

TPictureView::TPictureView(QWidget *parent) : QWidget(parent)
{
    setAccessibleName(QStringLiteral("Picture"));
    FReloadTimer.setSingleShot(true);
    FReloadTimer.setInterval(cReloadDelayMs);
    connect(&FReloadTimer, &QTimer::timeout, this, &TPictureView::ReloadIfTooSmall);
}

TPictureView::~TPictureView()
{
    CancelLoad();
    CancelReload();
}

void TPictureView::CancelLoad()
{
    // Moved out first: the cancelling may come back here.
    const TCancel cancel = std::exchange(FLoadCancel, TCancel());
    if (cancel)
        cancel();
}

void TPictureView::CancelReload()
{
    const TCancel cancel = std::exchange(FReloadCancel, TCancel());
    if (cancel)
        cancel();
}

quint64 TPictureView::BeginLoad(TCancel cancel)
{
    CancelLoad();
    // The picture on view will be replaced: a better copy of it is moot.
    CancelReload();
    FLoadCancel = cancel ? std::move(cancel) : TCancel([] {});
    return ++FLoad;
}

void TPictureView::EndLoad(quint64 load)
{
    if (load == FLoad)
        FLoadCancel = TCancel();
}

void TPictureView::SetPicture(const QImage &image, QSize pictureSize, TReloader reloader)
{
    CancelLoad();
    CancelReload();
    FPicture = image;
    FPictureSize = image.isNull() ? QSize() : (pictureSize.isValid() ? pictureSize : image.size());
    // Kept also for a picture held at its full size: once it is drawn
    // reduced, only the reduced copy stays, and growing decodes it again.
    FReloader = image.isNull() ? TReloader() : std::move(reloader);
    FReloadedFor = QSize();
    FReloadTimer.stop();
    FIsCanvas = false;
    DropScaled();
    update();
}

void TPictureView::ClearPicture()
{
    CancelLoad();
    CancelReload();
    // Swap with empties so that the pixel memory is given back now.
    QImage().swap(FPicture);
    FPictureSize = QSize();
    FReloader = TReloader();
    FReloadTimer.stop();
    FIsCanvas = false;
    DropScaled();
    update();
}

void TPictureView::SetProportional(bool value)
{
    if (FProportional == value)
        return;
    FProportional = value;
    update();
}

void TPictureView::SetStretch(bool value)
{
    if (FStretch == value)
        return;
    FStretch = value;
    update();
}

void TPictureView::SetCenter(bool value)
{
    if (FCenter == value)
        return;
    FCenter = value;
    update();
}

QRect TPictureView::DestRect() const
{
    return PictureDestRect(FPictureSize, size(), FStretch, FProportional, FCenter);
}

QSize TPictureView::DrawnSize(QSize picture) const
{
    return PictureDestRect(picture, size(), FStretch, FProportional, FCenter).size();
}

QImage &TPictureView::Canvas()
{
    if (!FIsCanvas || FPicture.size() != size()) {
        QImage canvas(size().expandedTo(QSize(1, 1)), QImage::Format_RGB32);
        canvas.fill(Qt::white);
        if (FIsCanvas && !FPicture.isNull()) {
            QPainter p(&canvas);
            p.drawImage(0, 0, FPicture);
        }
        FPicture = std::move(canvas);
        FPictureSize = FPicture.size();
        FReloader = TReloader();
        FReloadTimer.stop();
        CancelReload();
        FIsCanvas = true;
    }
    DropScaled();
    return FPicture;
}

void TPictureView::CanvasFillRect(const QRect &rect, const QColor &color)
{
    QPainter p(&Canvas());
    p.fillRect(rect, color);
    update();
}

int TPictureView::CanvasTextWidth(const QString &text) const
{
    return QFontMetrics(font()).horizontalAdvance(text);
}

void TPictureView::CanvasTextOut(int x, int y, const QString &text)
{
    QPainter p(&Canvas());
    p.setFont(font());
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(x, y + QFontMetrics(font()).ascent(), text);
    update();
}

void TPictureView::DropScaled()
{
    QPixmap().swap(FScaled);
}

const QPixmap &TPictureView::ScaledFor(QSize size)
{
    if (FScaled.isNull() || FScaled.size() != size) {
        // Scale once per drawn size; painting then only copies.
        if (FPicture.size() == size) {
            FScaled = QPixmap::fromImage(FPicture);
        } else {
            QImage reduced = Reduced(FPicture, size);
            ++FScaleCount;
            // A picture that can be decoded again need not be held larger
            // than it is drawn.
            if (FReloader && !FIsCanvas && size.width() <= FPicture.width() && size.height() <= FPicture.height()) {
                FPicture = reduced;
                FScaled = QPixmap::fromImage(std::move(reduced));
            } else {
                FScaled = QPixmap::fromImage(reduced);
            }
        }
    }
    return FScaled;
}

void TPictureView::paintEvent(QPaintEvent *event)
{
    if (FPicture.isNull())
        return;
    const QRect dest = DestRect();
    if (dest.isEmpty())
        return;
    // A size set while the control was hidden arrives without a resize.
    if (!FReloadTimer.isActive() && NeedsReload())
        FReloadTimer.start();
    QPainter p(this);
    p.setClipRect(event->rect());
    p.drawPixmap(dest.topLeft(), ScaledFor(dest.size()));
}

void TPictureView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Restarted by every size of a drag, so it fires once the size settles.
    if (NeedsReload())
        FReloadTimer.start();
    update();
}

bool TPictureView::NeedsReload() const
{
    if (!FReloader)
        return false;
    const QSize drawn = DestRect().size();
    // Once per drawn size: a stretched picture may stay wider than the file.
    return drawn != FReloadedFor && (drawn.width() > FPicture.width() || drawn.height() > FPicture.height());
}

void TPictureView::ReloadIfTooSmall()
{
    if (!NeedsReload())
        return;
    FReloadedFor = DestRect().size();
    // An answer for a size asked before is moot now.
    CancelReload();
    const quint64 reload = ++FReload;
    const QPointer<TPictureView> self(this);
    const TReloader reloader = FReloader;
    TCancel cancel;
    try {
        cancel = reloader(FReloadedFor.boundedTo(FPictureSize), [self, reload](const QImage &image) {
            if (self && self->FReload == reload && self->FReloadCancel)
                self->ReloadArrived(image);
        });
    } catch (...) {
        // Runs from a timer: nothing may leave it. The enlarged picture stays.
        FReloader = TReloader();
        return;
    }
    FReloadCancel = cancel ? std::move(cancel) : TCancel([] {});
}

void TPictureView::ReloadArrived(const QImage &image)
{
    FReloadCancel = TCancel();
    if (image.isNull()) {
        FReloader = TReloader(); // the file is gone or changed: keep what we have
        return;
    }
    FPicture = image;
    DropScaled();
    update();
}
