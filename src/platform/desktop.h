/*
 * Separates callers that need monitor geometry from Qt, which the concrete class asks for its
 * screens.
 */
#pragma once
#include <QRect>

class IDesktopGeometry
{
public:
    virtual ~IDesktopGeometry() = default;
    // All monitors together.
    virtual QRect DesktopRect() const = 0;
    virtual QRect PrimaryScreenRect() const = 0;
};

class TQtDesktopGeometry : public IDesktopGeometry
{
public:
    QRect DesktopRect() const override;
    QRect PrimaryScreenRect() const override;
};
