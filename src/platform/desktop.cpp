/*
 * Answers geometry queries from Qt's screen list on each call, with a fixed fallback rectangle.
 */
#include "platform/desktop.h"

#include <QGuiApplication>
#include <QScreen>

QRect TQtDesktopGeometry::DesktopRect() const
{
    // Starts null, which united() ignores, so no origin is forced in.
    QRect all;
    for (const QScreen *screen : QGuiApplication::screens())
        all = all.united(screen->geometry());
    return all.isValid() ? all : QRect(0, 0, 1024, 768);
}

QRect TQtDesktopGeometry::PrimaryScreenRect() const
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : QRect(0, 0, 1024, 768);
}
