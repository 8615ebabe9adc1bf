/*
 * Shows a modal box over the active window and turns the pressed button into a TModalResult value.
 * The type selects the icon and the fallback caption, while a single table serves both to add the
 * requested buttons and to translate the answer back.
 */
#include "platform/dialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

QString DefaultDialogCaption(TMsgDlgType type)
{
    switch (type) {
    case TMsgDlgType::mtWarning:
        return QStringLiteral("Warning");
    case TMsgDlgType::mtError:
        return QStringLiteral("Error");
    case TMsgDlgType::mtInformation:
        return QStringLiteral("Information");
    case TMsgDlgType::mtConfirmation:
        return QStringLiteral("Confirmation");
    case TMsgDlgType::mtCustom:
        break;
    }
    // Reached by mtCustom, which has no caption of its own.
    return QApplication::applicationName();
}

int TQtDialogs::MessageDlg(const QString &caption, const QString &text, TMsgDlgType type, TMsgDlgButtons buttons)
{
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (type) {
    case TMsgDlgType::mtWarning:
        icon = QMessageBox::Warning;
        break;
    case TMsgDlgType::mtError:
        icon = QMessageBox::Critical;
        break;
    case TMsgDlgType::mtInformation:
        icon = QMessageBox::Information;
        break;
    case TMsgDlgType::mtConfirmation:
        icon = QMessageBox::Question;
        break;
    case TMsgDlgType::mtCustom:
        break;
    }
    QMessageBox box(icon, caption.isEmpty() ? DefaultDialogCaption(type) : caption, text, QMessageBox::NoButton,
                    QApplication::activeWindow());
    struct Map {
        TMsgDlgBtn Button;
        QMessageBox::StandardButton Standard;
        int Result;
    };
    static const Map map[] = {
        {mbYes, QMessageBox::Yes, mrYes},          {mbNo, QMessageBox::No, mrNo},
        {mbOK, QMessageBox::Ok, mrOk},             {mbCancel, QMessageBox::Cancel, mrCancel},
        {mbAbort, QMessageBox::Abort, mrAbort},    {mbRetry, QMessageBox::Retry, mrRetry},
        {mbIgnore, QMessageBox::Ignore, mrIgnore},
    };
    // An empty mask becomes a plain OK box, so there is a button whose press maps to a result.
    if (buttons == 0)
        buttons = mbOK;
    // For mbYes | mbNo the mask is 0x03, so only the first two rows add buttons; pressing No then
    // matches the second row below and returns mrNo.
    for (const Map &m : map)
        if (buttons & m.Button)
            box.addButton(m.Standard);
    const int pressed = box.exec();
    for (const Map &m : map)
        if (pressed == m.Standard)
            return m.Result;
    // No row matched the answer: mrCancel is reported only to a caller that offered Cancel.
    return (buttons & mbCancel) ? mrCancel : mrNone;
}
