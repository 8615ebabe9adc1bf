#pragma once
// Small string helpers.

#include <QByteArray>
#include <QString>

// The first Count characters of S, or S itself when it is not longer.
QString LeftStr(const QString &S, quint8 Count);

// The last Count characters (bytes) of S when S is longer than Count;
// otherwise the empty string. Unlike LeftStr, a short string gives nothing.
QByteArray RightStr(const QByteArray &S, quint8 Count);
