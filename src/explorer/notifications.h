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

// A control that awaits what the next notifications are about (the list
// while the rows of the folder it shows are read) holds them: they are kept
// and posted, in their order, once no control holds them any more. A holder
// that holds already, or releases without holding, changes nothing.
void HoldNotifications(const QObject *holder);
void ReleaseNotifications(const QObject *holder);
