#include "explorer/eventlog.h"

#include "platform/nativepath.h"

#include <QCoreApplication>
#include <QDateTime>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

TEventLog *LocalEventLog = nullptr;

namespace {
QString gLogFileName;
}

TEventLog::TEventLog(const QString &fileName) : FFileName(fileName)
{
    const QByteArray path = EncodeNativeName(fileName);
    do {
        FFd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0644);
    } while (FFd < 0 && errno == EINTR);
}

TEventLog::~TEventLog()
{
    if (FFd >= 0)
        ::close(FFd);
}

QByteArray TEventLog::FormatLine(const QString &level, const QString &msg)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    return (QStringLiteral(" [") + stamp + QLatin1Char(' ') + level + QStringLiteral("] ") + msg).toUtf8() + "\r\n";
}

void TEventLog::Write(const QString &level, const QString &msg)
{
    if (FFd < 0)
        return;
    const QByteArray line = FormatLine(level, msg);
    qsizetype done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(FFd, line.constData() + done, size_t(line.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // a line that cannot be written is dropped
        done += n;
    }
}

void SetEventLogFileName(const QString &fileName)
{
    gLogFileName = fileName;
}

QString EventLogFileName()
{
    if (!gLogFileName.isEmpty())
        return gLogFileName;
    return QCoreApplication::applicationDirPath() + QStringLiteral("/TExplorerPanel.log");
}

void CreateEventLog()
{
    if (LocalEventLog)
        return;
    // Lives until the process ends, like the file it writes.
    static TEventLog log(EventLogFileName());
    LocalEventLog = &log;
}
