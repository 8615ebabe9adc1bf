/*
 * Lays out a panel's children along its edges and lets a bar resize the child before it. Realign
 * walks the entries in the order they were registered, each edge child cutting its strip off a
 * free rectangle, and the client child gets what is left. A resize of the panel, or a registered
 * child being shown, hidden or resized, starts the layout again. During a drag the bar takes its
 * limits from the client rectangle of the last layout, resizes its target and calls Realign.
 */
#include "app/alignpanel.h"

#include <QEvent>
#include <QMouseEvent>

#include <algorithm>

TAlignPanel::TAlignPanel(QWidget *parent) : QWidget(parent) {}

TAlignPanel::~TAlignPanel()
{
    // The children report their destruction back here, so they must go while
    // the entries still exist.
    qDeleteAll(findChildren<QWidget *>(Qt::FindDirectChildrenOnly));
}

void TAlignPanel::SetAlign(QWidget *child, TAlign align)
{
    // Registering a child again only changes its alignment: it keeps its place in the order and
    // gets no second event filter or connection.
    for (TEntry &e : FEntries) {
        if (e.Widget == child) {
            e.Align = align;
            Realign();
            return;
        }
    }
    FEntries.append({child, align});
    child->installEventFilter(this);
    // By now only the QObject part of the child is left, so the handler compares pointers and
    // calls nothing on it.
    connect(child, &QObject::destroyed, this, [this](QObject *gone) {
        FEntries.removeIf([gone](const TEntry &e) { return e.Widget == gone; });
    });
    Realign();
}

TAlign TAlignPanel::Align(QWidget *child) const
{
    for (const TEntry &e : FEntries)
        if (e.Widget == child)
            return e.Align;
    return TAlign::alNone;
}

void TAlignPanel::Realign()
{
    // The setGeometry calls below send resize events that come back through eventFilter; without
    // this flag the layout would start again inside itself.
    if (FRealigning)
        return;
    FRealigning = true;
    // In a 200 by 100 panel a top child 20 high leaves 200 by 80; a left child 50 wide then
    // becomes 80 high and leaves 150 by 80 for the client.
    QRect free = rect();
    for (const TEntry &e : FEntries) {
        QWidget *w = e.Widget;
        if (w->isHidden())
            continue;
        switch (e.Align) {
        case TAlign::alTop:
            w->setGeometry(free.left(), free.top(), free.width(), w->height());
            free.setTop(free.top() + w->height());
            break;
        case TAlign::alBottom:
            // QRect::bottom() is the last row inside, hence the + 1: with 100 rows it is 99, and a
            // child 20 high starts at 80.
            w->setGeometry(free.left(), free.bottom() + 1 - w->height(), free.width(), w->height());
            free.setBottom(free.bottom() - w->height());
            break;
        case TAlign::alLeft:
            w->setGeometry(free.left(), free.top(), w->width(), free.height());
            free.setLeft(free.left() + w->width());
            break;
        case TAlign::alRight:
            w->setGeometry(free.right() + 1 - w->width(), free.top(), w->width(), free.height());
            free.setRight(free.right() - w->width());
            break;
        case TAlign::alClient:
        case TAlign::alNone:
            break;
        }
    }
    // Strips that need more than the panel has make the free size negative: 120 rows of top
    // children in a height of 100 give -20, which becomes 0.
    FClientRect = QRect(free.left(), free.top(), std::max(0, free.width()), std::max(0, free.height()));
    // A second pass, so the client child may be registered before the edge children and still gets
    // the final remainder.
    for (const TEntry &e : FEntries)
        if (e.Align == TAlign::alClient && !e.Widget->isHidden())
            e.Widget->setGeometry(FClientRect);
    FRealigning = false;
}

QWidget *TAlignPanel::ClientWidget() const
{
    for (const TEntry &e : FEntries)
        if (e.Align == TAlign::alClient && !e.Widget->isHidden())
            return e.Widget;
    return nullptr;
}

void TAlignPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    Realign();
}

bool TAlignPanel::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Resize:
        if (!FRealigning)
            Realign();
        break;
    default:
        break;
    }
    // The event is only watched, not consumed, so the child still receives it.
    return QWidget::eventFilter(watched, event);
}

TSplitterBar::TSplitterBar(TAlignPanel *parent) : QWidget(parent), FPanel(parent) {}

QWidget *TSplitterBar::Target() const
{
    const TAlign mine = FPanel->Align(const_cast<TSplitterBar *>(this));
    QWidget *target = nullptr;
    // Goes through the children in their order in the panel and stops at the bar, so the last
    // match is the nearest one before it.
    for (QObject *o : FPanel->children()) {
        if (o == this)
            break;
        auto *w = qobject_cast<QWidget *>(o);
        if (w && !w->isHidden() && FPanel->Align(w) == mine)
            target = w;
    }
    return target;
}

std::pair<int, int> TSplitterBar::TargetRange(QWidget *target) const
{
    const TAlign a = FPanel->Align(const_cast<TSplitterBar *>(this));
    const bool vertical = a == TAlign::alTop || a == TAlign::alBottom;
    const int lowest = std::max(FMinSize, vertical ? target->minimumHeight() : target->minimumWidth());
    // The target may grow into the client area as far as the client side
    // keeps its own minimum.
    int farMinimum = FMinSize;
    if (const QWidget *client = FPanel->ClientWidget())
        farMinimum = std::max(farMinimum, vertical ? client->minimumHeight() : client->minimumWidth());
    const QRect free = FPanel->ClientRect();
    const int current = vertical ? target->height() : target->width();
    // A target 100 wide beside a client area of 300, with a far minimum of 30, may reach 100 + 300
    // - 30 = 370.
    const int highest = current + (vertical ? free.height() : free.width()) - farMinimum;
    // Keeps the upper bound from falling below the lower one, which std::clamp does not allow.
    return {lowest, std::max(lowest, highest)};
}

void TSplitterBar::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    QWidget *target = Target();
    if (!target)
        return;
    const TAlign a = FPanel->Align(this);
    FPressPos = event->globalPosition().toPoint();
    // Also marks a running drag: it stays -1 when the press found no target, and mouseMoveEvent
    // then does nothing.
    FStartSize = (a == TAlign::alTop || a == TAlign::alBottom) ? target->height() : target->width();
}

void TSplitterBar::mouseMoveEvent(QMouseEvent *event)
{
    QWidget *target = Target();
    if (FStartSize < 0 || !target)
        return;
    // Measured from the press in screen coordinates, because the bar itself moves with each layout
    // and its local positions would shift under the mouse.
    const QPoint delta = event->globalPosition().toPoint() - FPressPos;
    const auto [lowest, highest] = TargetRange(target);
    switch (FPanel->Align(this)) {
    case TAlign::alTop:
        target->resize(target->width(), std::clamp(FStartSize + delta.y(), lowest, highest));
        break;
    case TAlign::alBottom:
        // A bottom or right target lies beyond the bar, so it grows when the mouse moves up or
        // left; hence the minus.
        target->resize(target->width(), std::clamp(FStartSize - delta.y(), lowest, highest));
        break;
    case TAlign::alLeft:
        target->resize(std::clamp(FStartSize + delta.x(), lowest, highest), target->height());
        break;
    case TAlign::alRight:
        target->resize(std::clamp(FStartSize - delta.x(), lowest, highest), target->height());
        break;
    default:
        break;
    }
    FPanel->Realign();
}

void TSplitterBar::mouseReleaseEvent(QMouseEvent *)
{
    FStartSize = -1;
}
