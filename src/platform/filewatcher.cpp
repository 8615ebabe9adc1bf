#include "platform/filewatcher.h"

#include "platform/nativepath.h"

#include <QSocketNotifier>

#include <algorithm>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

namespace
{
constexpr int cDefaultSettleMs = 300;
// What happens to a name in the folder, and to the folder itself.
constexpr uint32_t cMask = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO
                           | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
} // namespace

TFileWatcher::TFileWatcher(QObject *parent) : QObject(parent), FFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
    FThrottle.setSingleShot(true);
    FSettle.setSingleShot(true);
    FSettle.setInterval(cDefaultSettleMs);
    connect(&FThrottle, &QTimer::timeout, this, &TFileWatcher::Tell);
    connect(&FSettle, &QTimer::timeout, this, &TFileWatcher::Settled);
    if (FFd >= 0) {
        FNotifier = new QSocketNotifier(FFd, QSocketNotifier::Read, this);
        connect(FNotifier, &QSocketNotifier::activated, this, &TFileWatcher::ReadEvents);
    }
}

TFileWatcher::~TFileWatcher()
{
    delete FNotifier;
    if (FFd >= 0)
        ::close(FFd);
}

bool TFileWatcher::Watch(const QString &nativePath)
{
    Unwatch();
    const qsizetype slash = nativePath.lastIndexOf(QLatin1Char('/'));
    if (FFd < 0 || slash < 0 || slash + 1 >= nativePath.size())
        return false;
    const QString dir = slash == 0 ? QStringLiteral("/") : nativePath.left(slash);
    FWatch = ::inotify_add_watch(FFd, EncodeNativeName(dir).constData(), cMask);
    if (FWatch < 0)
        return false;
    FPath = nativePath;
    FName = EncodeNativeName(nativePath.mid(slash + 1));
    return true;
}

void TFileWatcher::Unwatch()
{
    if (FWatch >= 0)
        ::inotify_rm_watch(FFd, FWatch);
    FWatch = -1;
    FPath.clear();
    FName.clear();
    FThrottle.stop();
    FSettle.stop();
}

void TFileWatcher::ReadEvents()
{
    alignas(struct inotify_event) char buffer[16384];
    bool hit = false;
    for (;;) {
        const ssize_t n = ::read(FFd, buffer, sizeof buffer);
        if (n <= 0)
            break; // EAGAIN: all read
        for (ssize_t at = 0; at < n;) {
            const auto *e = reinterpret_cast<const struct inotify_event *>(buffer + at);
            at += ssize_t(sizeof(struct inotify_event) + e->len);
            if (e->mask & IN_Q_OVERFLOW) {
                hit = true; // events were lost: ours may be among them
                continue;
            }
            if (e->wd != FWatch)
                continue; // a folder watched before
            if (e->mask & IN_IGNORED) {
                // The folder is gone (or unmounted): so is the file's name.
                FWatch = -1;
                hit = true;
                continue;
            }
            // The folder itself moved or went: the path no longer leads here.
            if (e->len == 0)
                hit = hit || (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF));
            else if (std::strcmp(e->name, FName.constData()) == 0)
                hit = true;
        }
    }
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
