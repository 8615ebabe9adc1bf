#include "explorer/notifications.h"

#include <QCoreApplication>
#include <QPointer>

const QEvent::Type TNotificationEvent::EventType = static_cast<QEvent::Type>(QEvent::registerEventType());

namespace {
QPointer<QObject> gReceiver;
}

void SetNotificationReceiver(QObject *receiver)
{
    gReceiver = receiver;
}

QObject *NotificationReceiver()
{
    return gReceiver.data();
}

void PostNotification(int msg)
{
    if (QObject *receiver = gReceiver.data())
        QCoreApplication::postEvent(receiver, new TNotificationEvent(msg));
}
