#pragma once
// Notifications from the explorer controls to the main window: a posted event
// that carries only its message number, handled later on the user-interface
// thread, in posting order.

#include <QEvent>

class QObject;

class TNotificationEvent : public QEvent
{
public:
    static const QEvent::Type EventType;
    explicit TNotificationEvent(int msg) : QEvent(EventType), FMsg(msg) {}
    int Msg() const { return FMsg; }

private:
    int FMsg;
};

// The window that receives notifications (the application's main window).
// Notifications posted before one is set are kept and posted to it, in their
// order, when it is set; setting none drops what is kept.
void SetNotificationReceiver(QObject *receiver);
QObject *NotificationReceiver();

// Posts the message number to the main window and returns at once.
void PostNotification(int msg);
