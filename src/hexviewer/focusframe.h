#pragma once
// The mark of a text view that holds the keyboard focus: a frame along its
// viewport's edges in the palette's highlight colour, drawn over the text.

class QPainter;
class QAbstractScrollArea;

void DrawFocusFrame(QPainter &painter, const QAbstractScrollArea &view);
