#include "explorer/notifications.h"

#include <QCoreApplication>
#include <QList>
#include <QPointer>

const QEvent::Type TNotificationEvent::EventType = static_cast<QEvent::Type>(QEvent::registerEventType());

namespace {
QPointer<QObject> gReceiver;
// Posted while no window was there to take them (a box shown while the window
// is built runs the event loop early); handed over when the window is set.
QList<int> gPending;
// False while a receiver is set and after it was destroyed without being
// unset: a window that has gone takes nothing, and keeps nothing for later.
bool gQueueing = true;
// Far more than a start can post; only a bound against a receiver never set.
constexpr qsizetype cMaxPending = 1000;
// The controls that hold notifications back, and what they hold.
QList<const QObject *> gHolders;
QList<int> gHeld;
} // namespace

void SetNotificationReceiver(QObject *receiver)
{
    gReceiver = receiver;
    gQueueing = receiver == nullptr;
    if (!receiver) {
        // Whatever was meant for a window that has gone is not for the next one.
        gPending.clear();
        gHeld.clear();
        return;
    }
    const QList<int> pending = std::exchange(gPending, {});
    for (const int msg : pending)
        QCoreApplication::postEvent(receiver, new TNotificationEvent(msg));
}

QObject *NotificationReceiver()
{
    return gReceiver.data();
}

void PostNotification(int msg)
{
    if (!gHolders.isEmpty()) {
        if (gHeld.size() < cMaxPending)
            gHeld.append(msg);
        return;
    }
    if (QObject *receiver = gReceiver.data())
        QCoreApplication::postEvent(receiver, new TNotificationEvent(msg));
    else if (gQueueing && gPending.size() < cMaxPending)
        gPending.append(msg);
}

void HoldNotifications(const QObject *holder)
{
    if (!gHolders.contains(holder))
        gHolders.append(holder);
}

void ReleaseNotifications(const QObject *holder)
{
    if (!gHolders.removeOne(holder) || !gHolders.isEmpty())
        return;
    const QList<int> held = std::exchange(gHeld, {});
    for (const int msg : held)
        PostNotification(msg);
}
