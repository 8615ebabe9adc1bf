/*
 * Reports exceptions that nothing else caught: TApplication::notify and the Guarded wrapper both
 * end in AppException, which shows an error box when a dialogs service is installed and otherwise
 * logs a warning.
 */
#include "app/appexception.h"

#include "platform/dialogs.h"

#include <QPointer>

namespace {
IDialogs *gExceptionDialogs = nullptr;
}

void InstallAppException(IDialogs *dialogs)
{
    gExceptionDialogs = dialogs;
}

void AppException(const std::exception &e)
{
    const QString text = QString::fromUtf8(e.what());
    if (gExceptionDialogs)
        gExceptionDialogs->MessageDlg(QApplication::applicationName(), text, TMsgDlgType::mtError, mbOK);
    else
        qWarning("%s", e.what());
}

void AppExceptionUnknown()
{
    AppException(std::runtime_error("Unknown exception"));
}

TApplication::TApplication(int &argc, char **argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &e) {
        AppException(e);
    } catch (...) {
        AppExceptionUnknown();
    }
    // Reached only after an exception; the event counts as handled.
    return true;
}
