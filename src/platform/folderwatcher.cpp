#include "platform/folderwatcher.h"

#include "platform/nativepath.h"

#include <QSocketNotifier>

#include <cerrno>
#include <sys/inotify.h>
#include <unistd.h>

namespace
{
constexpr int cDefaultDelayMs = 100;
constexpr uint32_t cMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_CLOSE_WRITE | IN_MODIFY
                           | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
} // namespace

TFolderWatcher::TFolderWatcher(QObject *parent) : QObject(parent), FFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
    FTimer.setSingleShot(true);
    FTimer.setInterval(cDefaultDelayMs);
    connect(&FTimer, &QTimer::timeout, this, &TFolderWatcher::Tell);
    if (FFd >= 0) {
        FNotifier = new QSocketNotifier(FFd, QSocketNotifier::Read, this);
        connect(FNotifier, &QSocketNotifier::activated, this, &TFolderWatcher::ReadEvents);
    }
}

TFolderWatcher::~TFolderWatcher()
{
    delete FNotifier;
    if (FFd >= 0)
        ::close(FFd);
}

QString TFolderWatcher::Normal(const QString &nativeDir)
{
    QString dir = nativeDir;
    while (dir.size() > 1 && dir.endsWith(QLatin1Char('/')))
        dir.chop(1);
    return dir;
}

bool TFolderWatcher::Watch(const QString &nativeDir)
{
    const QString dir = Normal(nativeDir);
    if (FFd < 0 || dir.isEmpty())
        return false;
    if (FWatches.contains(dir))
        return true;
    const int wd = ::inotify_add_watch(FFd, EncodeNativeName(dir).constData(), cMask);
    if (wd < 0)
        return false;
    // Two names of one folder (a link) share the descriptor; the last name wins.
    FFolders.insert(wd, dir);
    FWatches.insert(dir, wd);
    return true;
}

void TFolderWatcher::Unwatch(const QString &nativeDir)
{
    const QString dir = Normal(nativeDir);
    const auto it = FWatches.find(dir);
    if (it == FWatches.end())
        return;
    const int wd = *it;
    FWatches.erase(it);
    FPending.remove(dir);
    if (FFolders.value(wd) == dir) {
        FFolders.remove(wd);
        ::inotify_rm_watch(FFd, wd);
    }
}

void TFolderWatcher::UnwatchAll()
{
    for (auto it = FFolders.cbegin(); it != FFolders.cend(); ++it)
        ::inotify_rm_watch(FFd, it.key());
    FFolders.clear();
    FWatches.clear();
    FPending.clear();
    FTimer.stop();
}

void TFolderWatcher::ReadEvents()
{
    alignas(struct inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(FFd, buffer, sizeof buffer);
        if (n <= 0)
            break; // EAGAIN: all read
        for (ssize_t at = 0; at < n;) {
            const auto *e = reinterpret_cast<const struct inotify_event *>(buffer + at);
            at += ssize_t(sizeof(struct inotify_event) + e->len);
            if (e->mask & IN_Q_OVERFLOW) {
                // Events were lost: every folder may have changed.
                for (auto it = FWatches.cbegin(); it != FWatches.cend(); ++it)
                    FPending.insert(it.key());
                continue;
            }
            const auto it = FFolders.constFind(e->wd);
            if (it == FFolders.cend())
                continue;
            FPending.insert(*it);
            if (e->mask & IN_IGNORED) {
                // The folder is gone or its volume was unmounted.
                FWatches.remove(*it);
                FFolders.remove(e->wd);
            }
        }
    }
    if (!FPending.isEmpty() && !FTimer.isActive())
        FTimer.start();
}

void TFolderWatcher::Tell()
{
    const QSet<QString> pending = std::exchange(FPending, {});
    for (const QString &dir : pending)
        Q_EMIT FolderChanged(dir);
}
