#include "app/appexception.h"
#include "app/commandline.h"
#include "app/mainunit.h"
#include "explorer/eventlog.h"
#include "explorer/notifications.h"
#include "platform/desktop.h"
#include "platform/dialogs.h"
#include "platform/documents.h"
#include "platform/launcher.h"
#include "platform/shellinfo.h"
#include "platform/soundpulse.h"
#include "platform/sysencoding.h"
#include "platform/volumes.h"
#include "readers/imageload.h"
#include "readers/picturehelper.h"
#include "readers/sandboxeddecoder.h"

#include <FreeImage.h>

int main(int argc, char *argv[])
{
    // The program's own picture decoding helper: no window, no display.
    if (IsPictureDecoderCommandLine(argc, argv))
        return RunPictureDecoderHelper(argc, argv);
    // --help, --version and wrong options are answered without a display.
    const TCommandLine commandLine = ReadCommandLine(argc, argv);
    if (commandLine.ExitCode >= 0)
        return commandLine.ExitCode;
    TApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Norvane"));
    QApplication::setOrganizationName(QStringLiteral("Norvane"));
    // Bind to the picture decoder now, so a missing library shows at start.
    (void)FreeImage_GetVersion();
    // Pictures are decoded in a helper process, started now so that the
    // first picture does not wait for it.
    auto pictureDecoder = std::make_shared<TSandboxedPictureDecoder>(QCoreApplication::applicationFilePath());
    pictureDecoder->SetNoticeReceiver([](const QString &line) {
        CreateEventLog();
        if (LocalEventLog)
            LocalEventLog->Info(line);
    });
    pictureDecoder->StartHelper();
    SetPictureDecoder(pictureDecoder);

    TLinuxVolumeService volumes;
    TLinuxShellInfo shell;
    TPulseSoundService sound;
    TPosixLauncher launcher;
    TDesktopDocumentOpener documents;
    TQtDialogs dialogs;
    TQtDesktopGeometry desktop;
    TLocaleEncoding encoding;
    TServices services;
    services.Volumes = &volumes;
    services.Shell = &shell;
    services.Sound = &sound;
    services.Launcher = &launcher;
    services.Documents = &documents;
    services.Dialogs = &dialogs;
    services.Desktop = &desktop;
    services.Encoding = &encoding;
    InstallAppException(&dialogs);

    int rc = 1;
    try {
        TMainWindow window(services);
        SetNotificationReceiver(&window); // it is now the main window
        window.show();
        // Queued after the tree's selection of its first drive.
        QMetaObject::invokeMethod(
            &window, [&window, &commandLine] { OpenAtStartPath(window, commandLine.StartPath); }, Qt::QueuedConnection);
        rc = app.exec();
    } catch (const std::exception &e) {
        AppException(e);
    }
    SetPictureDecoder(nullptr);
    return rc;
}
