#include "platform/shellinfo.h"

#include "platform/nativepath.h"

#include <QDir>
#include <QMimeDatabase>

#include <sys/stat.h>

void TLinuxShellInfo::EnsureIconTheme()
{
    if (!QIcon::themeName().isEmpty() && !QIcon::fromTheme(QStringLiteral("folder")).isNull())
        return;
    QStringList paths = QIcon::themeSearchPaths();
    if (!paths.contains(QStringLiteral("/usr/share/icons")))
        paths << QStringLiteral("/usr/share/icons");
    QIcon::setThemeSearchPaths(paths);
    QIcon::setThemeName(QStringLiteral("Adwaita"));
}

TLinuxShellInfo::TLinuxShellInfo()
{
    EnsureIconTheme();
}

bool TLinuxShellInfo::GetFileInfo(const QString &nativePath, bool smallIcon, TShellFileInfo &info)
{
    Q_UNUSED(smallIcon);
    struct stat st;
    if (::stat(EncodeNativeName(nativePath).constData(), &st) != 0)
        return false;

    QString name = nativePath;
    if (name.size() > 1 && name.endsWith(QLatin1Char('/')))
        name.chop(1);
    info.DisplayName = name == QLatin1String("/") ? name : name.section(QLatin1Char('/'), -1);

    static QMimeDatabase db;
    QMimeType mime;
    if (S_ISDIR(st.st_mode))
        mime = db.mimeTypeForName(QStringLiteral("inode/directory"));
    else if (S_ISFIFO(st.st_mode))
        mime = db.mimeTypeForName(QStringLiteral("inode/fifo"));
    else if (S_ISSOCK(st.st_mode))
        mime = db.mimeTypeForName(QStringLiteral("inode/socket"));
    else if (S_ISCHR(st.st_mode))
        mime = db.mimeTypeForName(QStringLiteral("inode/chardevice"));
    else if (S_ISBLK(st.st_mode))
        mime = db.mimeTypeForName(QStringLiteral("inode/blockdevice"));
    else
        mime = db.mimeTypeForFile(info.DisplayName, QMimeDatabase::MatchExtension);

    info.TypeName = mime.comment();
    info.Icon = QIcon::fromTheme(mime.iconName(), QIcon::fromTheme(mime.genericIconName()));
    return true;
}
