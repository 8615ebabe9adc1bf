#include "explorer/eventlog.h"

#include "platform/fileio.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <optional>

TEventLog *LocalEventLog = nullptr;

namespace {
QString gLogFileName;
}

TEventLog::TEventLog(const QString &fileName)
    : FFileName(fileName), FFd(OpenLockedForWriting(fileName, &FHeldByOther))
{
}

TEventLog::~TEventLog() = default;

QByteArray TEventLog::FormatLine(const QString &level, const QString &msg)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    return (QStringLiteral(" [") + stamp + QLatin1Char(' ') + level + QStringLiteral("] ") + msg).toUtf8() + "\r\n";
}

void TEventLog::Write(const QString &level, const QString &msg)
{
    if (!FFd)
        return;
    const QByteArray line = FormatLine(level, msg);
    // A line that cannot be written is dropped.
    WriteFully(FFd.Get(), line.constData(), line.size());
}

void SetEventLogFileName(const QString &fileName)
{
    gLogFileName = fileName;
}

namespace {
const QString cLogName = QStringLiteral("TExplorerPanel.log");
}

QString ExecutableFolder()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).absolutePath();
}

QString EventLogStateFolder()
{
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    // Relative values are invalid and are ignored, as the base directory rules say.
    if (!base.startsWith(QLatin1Char('/')))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return QDir::cleanPath(base + QStringLiteral("/norvane"));
}

QString EventLogFolder(const QString &exeFolder)
{
    // The system's program folders are writable for root, but a log there
    // would litter them when root runs the installed program.
    static const QStringList systemFolders{QStringLiteral("/bin"),
                                           QStringLiteral("/sbin"),
                                           QStringLiteral("/usr/bin"),
                                           QStringLiteral("/usr/sbin"),
                                           QStringLiteral("/usr/games"),
                                           QStringLiteral("/usr/local/bin"),
                                           QStringLiteral("/usr/local/sbin"),
                                           QStringLiteral("/usr/local/games")};
    if (!exeFolder.isEmpty() && !systemFolders.contains(QDir::cleanPath(exeFolder)) && IsWritableFolder(exeFolder))
        return exeFolder;
    return EventLogStateFolder();
}

QString EventLogFileName()
{
    if (!gLogFileName.isEmpty())
        return gLogFileName;
    return EventLogFolder(ExecutableFolder()) + QLatin1Char('/') + cLogName;
}

void CreateEventLog()
{
    if (LocalEventLog)
        return;
    // Lives until the process ends, like the file it writes.
    static std::optional<TEventLog> log;
    const QString fileName = EventLogFileName();
    const QString stateFolder = EventLogStateFolder();
    if (gLogFileName.isEmpty() && QFileInfo(fileName).absolutePath() == stateFolder)
        QDir().mkpath(stateFolder);
    log.emplace(fileName);
    // A folder we may write to can still hold an old log of another user.
    if (!log->IsOpen() && !log->HeldByOther() && gLogFileName.isEmpty() &&
        QFileInfo(fileName).absolutePath() != stateFolder) {
        QDir().mkpath(stateFolder);
        log.emplace(stateFolder + QLatin1Char('/') + cLogName);
    }
    // Another copy of the program is running and writes that log: this one
    // keeps a log of its own, named by its process, in the state folder.
    if (log->HeldByOther()) {
        QDir().mkpath(stateFolder);
        log.emplace(stateFolder + QStringLiteral("/TExplorerPanel-") + QString::number(QCoreApplication::applicationPid()) +
                    QStringLiteral(".log"));
    }
    LocalEventLog = &*log;
}
