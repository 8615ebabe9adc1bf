/*
 * Cuts text and bytes to a length of at most 255.
 */
#include "app/morestr.h"

QString LeftStr(const QString &S, quint8 Count)
{
    return S.size() > Count ? S.left(Count) : S;
}

QByteArray RightStr(const QByteArray &S, quint8 Count)
{
    return S.size() > Count ? S.right(Count) : QByteArray();
}
