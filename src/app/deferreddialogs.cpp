/*
 * Queues notices that have only an OK button until Release shows them one by one, and passes other
 * boxes straight to the target.
 */
#include "app/deferreddialogs.h"

#include <QScopeGuard>

int TDeferredDialogs::MessageDlg(const QString &caption, const QString &text, TMsgDlgType type, TMsgDlgButtons buttons)
{
    if ((FHolding || FReleasing) && buttons == mbOK) {
        // The caller gets mrOk before the box is seen; with a single button the answer is known
        // beforehand.
        FHeld.append({caption, text, type, buttons});
        return mrOk;
    }
    return FTarget ? FTarget->MessageDlg(caption, text, type, buttons) : mrNone;
}

void TDeferredDialogs::Release()
{
    // A call from inside a shown box leaves the queue to the loop already running.
    if (FReleasing)
        return;
    FHolding = false;
    FReleasing = true;
    // Resets the flag even if a box throws.
    const auto done = qScopeGuard([this] { FReleasing = false; });
    // Each box runs a modal loop, in which handlers may ask for more boxes.
    while (!FHeld.isEmpty()) {
        const TBox box = FHeld.takeFirst();
        if (FTarget)
            FTarget->MessageDlg(box.Caption, box.Text, box.Type, box.Buttons);
    }
}
