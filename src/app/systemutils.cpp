#include "app/systemutils.h"

#include "platform/dialogs.h"
#include "platform/launcher.h"
#include "platform/nativepath.h"

#include <cstring>

namespace
{
// Whether the system knows a text for the error number; unknown numbers only
// get a generic "Unknown error" text, which says nothing.
bool HasSystemText(int code)
{
    return code != 0 && ::strerrorname_np(code) != nullptr;
}
} // namespace

quint32 StartProgram(const TServices &services, const QString &S, int Wait)
{
    Q_UNUSED(Wait);
    const int error = services.Launcher->StartDetached(S, {});
    if (error == 0)
        return 0;
    if (HasSystemText(error))
        services.Dialogs->ShowMessage(SysErrorText(error) + QLatin1Char('\r') + S);
    else
        services.Dialogs->ShowMessage(QStringLiteral("Windows error code:  ") + QString::number(error));
    return quint32(error);
}
