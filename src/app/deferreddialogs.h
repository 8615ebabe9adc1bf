#pragma once
// Boxes asked for while the main window is being built would run a modal loop
// inside its constructor and appear before the window. This service holds the
// plain notices (an OK button only) until the window is up and then shows them
// in the order they came; questions cannot wait for their answer and go
// through at once.

#include "platform/dialogs.h"

#include <QList>

class TDeferredDialogs : public IDialogs
{
public:
    explicit TDeferredDialogs(IDialogs *target) : FTarget(target) {}

    using IDialogs::MessageDlg;
    int MessageDlg(const QString &caption, const QString &text, TMsgDlgType type, TMsgDlgButtons buttons) override;

    // Shows what was held, in order; from then on every box goes straight
    // through. Boxes asked for while the held ones are shown queue behind them.
    void Release();
    bool Holding() const { return FHolding; }
    qsizetype HeldCount() const { return FHeld.size(); }

private:
    struct TBox {
        QString Caption;
        QString Text;
        TMsgDlgType Type;
        TMsgDlgButtons Buttons;
    };
    IDialogs *FTarget;
    QList<TBox> FHeld;
    bool FHolding = true;
    bool FReleasing = false;
};
