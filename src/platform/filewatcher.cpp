#include "platform/filewatcher.h"

#include "platform/inotify.h"
#include "platform/nativepath.h"

#include <algorithm>
#include <cstring>
#include <sys/inotify.h>
#include <utility>

namespace
{
constexpr int cDefaultSettleMs = 300;
// What happens to a name in the folder, and to the folder itself.
constexpr uint32_t cMask = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                           IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
} // namespace

TFileWatcher::TFileWatcher(QObject *parent)
    : QObject(parent),
      FInotify(new TInotify([this](const inotify_event &e) { Take(e); }, [this] { EventsRead(); }, this))
{
    FThrottle.setSingleShot(true);
    FSettle.setSingleShot(true);
    FSettle.setInterval(cDefaultSettleMs);
    connect(&FThrottle, &QTimer::timeout, this, &TFileWatcher::Tell);
    connect(&FSettle, &QTimer::timeout, this, &TFileWatcher::Settled);
}

TFileWatcher::~TFileWatcher() = default;

bool TFileWatcher::Watch(const QString &nativePath)
{
    Unwatch();
    const qsizetype slash = nativePath.lastIndexOf(QLatin1Char('/'));
    if (!FInotify->IsValid() || slash < 0 || slash + 1 >= nativePath.size())
        return false;
    const QString dir = slash == 0 ? QStringLiteral("/") : nativePath.left(slash);
    FWatch = FInotify->AddWatch(dir, cMask);
    if (FWatch < 0)
        return false;
    FPath = nativePath;
    FName = EncodeNativeName(nativePath.mid(slash + 1));
    return true;
}

std::function<int()> TFileWatcher::WatchLater(const QString &nativePath) const
{
    const qsizetype slash = nativePath.lastIndexOf(QLatin1Char('/'));
    if (!FInotify->IsValid() || slash < 0 || slash + 1 >= nativePath.size())
        return [] { return -1; };
    const QString dir = slash == 0 ? QStringLiteral("/") : nativePath.left(slash);
    return [adder = FInotify->Adder(), dir] { return adder(dir, cMask); };
}

bool TFileWatcher::Adopt(const QString &nativePath, int wd)
{
    // A file of the folder followed before shares its descriptor.
    if (FWatch != wd)
        Unwatch();
    FThrottle.stop();
    FSettle.stop();
    const qsizetype slash = nativePath.lastIndexOf(QLatin1Char('/'));
    if (wd < 0 || slash < 0 || slash + 1 >= nativePath.size()) {
        Unwatch();
        return false;
    }
    FWatch = wd;
    FPath = nativePath;
    FName = EncodeNativeName(nativePath.mid(slash + 1));
    return true;
}

void TFileWatcher::Unwatch()
{
    FInotify->RemoveWatch(FWatch);
    FWatch = -1;
    FPath.clear();
    FName.clear();
    FThrottle.stop();
    FSettle.stop();
}

void TFileWatcher::Take(const inotify_event &e)
{
    if (e.mask & IN_Q_OVERFLOW) {
        FHit = true; // events were lost: ours may be among them
        return;
    }
    if (e.wd != FWatch)
        return; // a folder watched before
    if (e.mask & IN_IGNORED) {
        // The folder is gone (or unmounted): so is the file's name.
        FWatch = -1;
        FHit = true;
        return;
    }
    // The folder itself moved or went: the path no longer leads here.
    if (e.len == 0)
        FHit = FHit || (e.mask & (IN_DELETE_SELF | IN_MOVE_SELF));
    else if (std::strcmp(e.name, FName.constData()) == 0)
        FHit = true;
}

void TFileWatcher::EventsRead()
{
    const bool hit = std::exchange(FHit, false);
    if (!hit || FPath.isEmpty())
        return;
    FSettle.start();
    if (FThrottle.isActive())
        return;
    // The first change of a quiet time is told at once; later ones wait out
    // the rest of the interval.
    const qint64 since = FSinceTold.isValid() ? FSinceTold.elapsed() : FInterval;
    FThrottle.start(int(std::max<qint64>(0, FInterval - since)));
}

void TFileWatcher::Tell()
{
    FSinceTold.start();
    Q_EMIT Changed();
}
