/*
 * Keeps two maps in step, folder to descriptor and descriptor to folder, and gathers changed
 * folders in a pending set. While inotify is being read, Take turns each event into a pending
 * folder; EventsRead then starts the single-shot timer, and Tell emits the signal for each folder
 * gathered. A watch added by WatchLater's function can report before Adopt has named its folder,
 * so such descriptors wait in FUnclaimed until then.
 */
#include "platform/folderwatcher.h"

#include "platform/inotify.h"

#include <cerrno>
#include <sys/inotify.h>

namespace
{
constexpr int cDefaultDelayMs = 100;
constexpr uint32_t cMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_CLOSE_WRITE |
                           IN_MODIFY | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
} // namespace

TFolderWatcher::TFolderWatcher(QObject *parent)
    : QObject(parent),
      FInotify(new TInotify([this](const inotify_event &e) { Take(e); }, [this] { EventsRead(); }, this))
{
    FTimer.setSingleShot(true);
    FTimer.setInterval(cDefaultDelayMs);
    connect(&FTimer, &QTimer::timeout, this, &TFolderWatcher::Tell);
}

TFolderWatcher::~TFolderWatcher() = default;

QString TFolderWatcher::Normal(const QString &nativeDir)
{
    QString dir = nativeDir;
    // "/home/" and "/home" become one key, while "/" alone stays as it is.
    while (dir.size() > 1 && dir.endsWith(QLatin1Char('/')))
        dir.chop(1);
    return dir;
}

bool TFolderWatcher::Watch(const QString &nativeDir)
{
    const QString dir = Normal(nativeDir);
    if (!FInotify->IsValid() || dir.isEmpty())
        return false;
    if (FWatches.contains(dir))
        return true;
    const int wd = FInotify->AddWatch(dir, cMask);
    if (wd < 0)
        return false;
    // Two names of one folder (a link) share the descriptor; the last name wins.
    FFolders.insert(wd, dir);
    FWatches.insert(dir, wd);
    return true;
}

std::function<int()> TFolderWatcher::WatchLater(const QString &nativeDir) const
{
    const QString dir = Normal(nativeDir);
    if (!FInotify->IsValid() || dir.isEmpty())
        return [] { return -1; };
    // Captures the adder and the path but not this, so the function does not depend on the
    // watcher's lifetime.
    return [adder = FInotify->Adder(), dir] { return adder(dir, cMask); };
}

bool TFolderWatcher::Adopt(const QString &nativeDir, int wd)
{
    const QString dir = Normal(nativeDir);
    if (wd < 0 || dir.isEmpty())
        return false;
    if (!FWatches.contains(dir)) {
        FFolders.insert(wd, dir);
        FWatches.insert(dir, wd);
    }
    // The early change is told now, since no further event may come to start the timer.
    if (FUnclaimed.remove(wd)) {
        FPending.insert(dir);
        EventsRead();
    }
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
    // With two names on one descriptor, dropping the earlier name leaves the kernel's watch to the
    // later one.
    if (FFolders.value(wd) == dir) {
        FFolders.remove(wd);
        FInotify->RemoveWatch(wd);
    }
}

void TFolderWatcher::UnwatchAll()
{
    for (auto it = FFolders.cbegin(); it != FFolders.cend(); ++it)
        FInotify->RemoveWatch(it.key());
    FFolders.clear();
    FWatches.clear();
    FPending.clear();
    FTimer.stop();
}

void TFolderWatcher::Take(const inotify_event &e)
{
    // An overflow event has wd -1 and would find no folder below, so it is handled first.
    if (e.mask & IN_Q_OVERFLOW) {
        // Events were lost: every folder may have changed.
        for (auto it = FWatches.cbegin(); it != FWatches.cend(); ++it)
            FPending.insert(it.key());
        return;
    }
    const auto it = FFolders.constFind(e.wd);
    if (it == FFolders.cend()) {
        // Added on a worker and not adopted yet, or gone.
        if (e.mask & IN_IGNORED)
            FUnclaimed.remove(e.wd);
        else if (FUnclaimed.size() < 1024)
            FUnclaimed.insert(e.wd);
        return;
    }
    FPending.insert(*it);
    if (e.mask & IN_IGNORED) {
        // The folder is gone or its volume was unmounted.
        FWatches.remove(*it);
        FFolders.remove(e.wd);
    }
}

void TFolderWatcher::EventsRead()
{
    // A running timer is not restarted, so steady changes cannot put off the telling: with a 100
    // ms delay, changes at 0, 40 and 90 ms are told together at about 100.
    if (!FPending.isEmpty() && !FTimer.isActive())
        FTimer.start();
}

void TFolderWatcher::Tell()
{
    // Emptied before emitting, so that a slot may watch or unwatch folders without disturbing this
    // loop.
    const QSet<QString> pending = std::exchange(FPending, {});
    for (const QString &dir : pending)
        Q_EMIT FolderChanged(dir);
}
