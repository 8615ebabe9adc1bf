/*
 * Routes trace lines through one global pointer to a capped list, dropping them while it is null.
 */
#include "explorer/tracememo.h"

TTraceMemo *GMemo = nullptr;

TTraceMemo::TTraceMemo(QObject *owner) : QObject(owner) {}

TTraceMemo::~TTraceMemo()
{
    if (GMemo == this)
        GMemo = nullptr;
}

void TTraceMemo::Append(const QString &line)
{
    // At 200000 lines the oldest 20000 go together, so removals stay rare.
    if (FLines.size() >= cMaxTraceLines)
        FLines.remove(0, cMaxTraceLines / 10);
    FLines.append(line);
}

void TraceLine(const QString &line)
{
    if (GMemo)
        GMemo->Append(line);
}
