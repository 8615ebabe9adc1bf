#pragma once
// Every modal box of the program goes through this service, so that tests can
// record the boxes and answer them instead of blocking.

#include <QString>

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

enum TMsgDlgBtn : unsigned {
    mbYes = 0x01,
    mbNo = 0x02,
    mbOK = 0x04,
    mbCancel = 0x08,
    mbAbort = 0x10,
    mbRetry = 0x20,
    mbIgnore = 0x40,
};
using TMsgDlgButtons = unsigned;

// What a box returns: the button pressed, or mrNone/mrCancel when closed otherwise.
enum TModalResult : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6, mrNo = 7 };

class IDialogs
{
public:
    virtual ~IDialogs() = default;
    // A modal box with a type (icon and default caption) and buttons. An empty
    // caption takes the usual caption of the type.
    virtual int MessageDlg(const QString &caption, const QString &text, TMsgDlgType type, TMsgDlgButtons buttons) = 0;

    // The plain box with an OK button, captioned with the program's name.
    void ShowMessage(const QString &text) { MessageDlg(QString(), text, TMsgDlgType::mtCustom, mbOK); }
    int MessageDlg(const QString &text, TMsgDlgType type, TMsgDlgButtons buttons)
    {
        return MessageDlg(QString(), text, type, buttons);
    }
};

// Boxes shown with QMessageBox over the active window.
class TQtDialogs : public IDialogs
{
public:
    using IDialogs::MessageDlg;
    int MessageDlg(const QString &caption, const QString &text, TMsgDlgType type, TMsgDlgButtons buttons) override;
};

// The usual caption of a box of the given type ("Warning", "Error", ...).
QString DefaultDialogCaption(TMsgDlgType type);
