#include "hexviewer/focusframe.h"

#include <QAbstractScrollArea>
#include <QPainter>
#include <QPen>

void DrawFocusFrame(QPainter &painter, const QAbstractScrollArea &view)
{
    if (!view.hasFocus())
        return;
    constexpr int cWidth = 2;
    painter.save();
    painter.setPen(QPen(view.palette().color(QPalette::Active, QPalette::Highlight), cWidth, Qt::SolidLine,
                        Qt::SquareCap, Qt::MiterJoin));
    painter.setBrush(Qt::NoBrush);
    // The pen is centred on the rectangle's outline: inset by half its width
    // so that all of it lies inside the viewport.
    painter.drawRect(QRectF(view.viewport()->rect()).adjusted(cWidth / 2.0, cWidth / 2.0, -cWidth / 2.0, -cWidth / 2.0));
    painter.restore();
}
