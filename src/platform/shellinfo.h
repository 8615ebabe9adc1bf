#pragma once
// What the desktop shell knows about a file, folder or drive root: the name it
// shows, the name of its type and its icon.

#include <QHash>
#include <QIcon>
#include <QMimeDatabase>
#include <QString>

#include <memory>
#include <mutex>

class TSpecialNameGlobs;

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
    // The type name of an entry whose st_mode the caller has read already, so
    // that listing a large folder asks the file system only once per entry.
    // May be called from any thread.
    virtual bool GetTypeName(const QString &nativePath, quint32 mode, QString &typeName);
    // As GetFileInfo, for an entry whose st_mode the caller has read already:
    // the file itself is not asked again (its volume may have stopped
    // answering since).
    virtual bool GetFileInfoOfMode(const QString &nativePath, quint32 mode, bool smallIcon, TShellFileInfo &info);
};

// Type names from the MIME database, icons from the icon theme.
class TLinuxShellInfo : public IShellInfo
{
public:
    TLinuxShellInfo();
    bool GetFileInfo(const QString &nativePath, bool smallIcon, TShellFileInfo &info) override;
    bool GetTypeName(const QString &nativePath, quint32 mode, QString &typeName) override;
    bool GetFileInfoOfMode(const QString &nativePath, quint32 mode, bool smallIcon, TShellFileInfo &info) override;

    // Makes theme icons available without a desktop session.
    static void EnsureIconTheme();

private:
    struct TTypeInfo {
        QString TypeName;
        QString IconName;
    };
    TTypeInfo TypeOf(const QString &nativePath, quint32 mode);
    TTypeInfo TypeOfMime(const QMimeType &mime);
    QIcon IconOf(const TTypeInfo &type);
    bool IsSpecialName(const QString &name);

    QMimeDatabase FDatabase;
    // Looking a name up in the MIME database costs far more than a hash, and a
    // folder holds few distinct suffixes. Type names are also asked for from
    // the workers that read folders: the table has a lock of its own.
    std::mutex FTypesLock;
    QHash<QString, TTypeInfo> FBySuffix;
    QHash<QString, QIcon> FIcons;
    // Globs that look at more than the suffix ("README*", "Makefile", "*~"):
    // names they match are looked up on their own.
    std::shared_ptr<const TSpecialNameGlobs> FSpecialGlobs;
    std::once_flag FSpecialGlobsTaken;
};
