#pragma once
// What the desktop shell knows about a file, folder or drive root: the name it
// shows, the name of its type and its icon.

#include <QIcon>
#include <QString>

struct TShellFileInfo {
    QString DisplayName;
    QString TypeName;
    QIcon Icon;
};

class IShellInfo
{
public:
    virtual ~IShellInfo() = default;
    // False when the shell knows nothing of the path (it does not exist).
    // Never reads the content of a FIFO, socket or device.
    virtual bool GetFileInfo(const QString &nativePath, bool smallIcon, TShellFileInfo &info) = 0;
};

// Type names from the MIME database, icons from the icon theme.
class TLinuxShellInfo : public IShellInfo
{
public:
    TLinuxShellInfo();
    bool GetFileInfo(const QString &nativePath, bool smallIcon, TShellFileInfo &info) override;

    // Makes theme icons available without a desktop session.
    static void EnsureIconTheme();
};
