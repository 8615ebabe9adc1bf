/*
 * Owns a non-blocking inotify descriptor and lets a socket notifier call ReadEvents when events
 * wait. That drains the descriptor, passing each event to FOnEvent, and calls FOnRead once at the
 * end. Watches are added directly or through an adder that works on a duplicate of the descriptor.
 */
#include "platform/inotify.h"

#include "platform/nativepath.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

TInotify::TInotify(TOnEvent onEvent, std::function<void()> onRead, QObject *parent)
    : QObject(parent), FFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), FOnEvent(std::move(onEvent)),
      FOnRead(std::move(onRead))
{
    if (FFd >= 0) {
        FNotifier = new QSocketNotifier(FFd, QSocketNotifier::Read, this);
        connect(FNotifier, &QSocketNotifier::activated, this, &TInotify::ReadEvents);
    }
}

TInotify::~TInotify()
{
    // The notifier goes before the descriptor it listens on is closed.
    delete FNotifier;
    if (FFd >= 0)
        ::close(FFd);
}

int TInotify::AddWatch(const QString &nativePath, quint32 mask)
{
    if (FFd < 0)
        return -1;
    return ::inotify_add_watch(FFd, EncodeNativeName(nativePath).constData(), mask);
}

namespace
{
// A second descriptor of an inotify instance, closed with the last adder.
struct TOwnedFd {
    int Fd = -1;
    explicit TOwnedFd(int fd) : Fd(fd) {}
    ~TOwnedFd()
    {
        if (Fd >= 0)
            ::close(Fd);
    }
    TOwnedFd(const TOwnedFd &) = delete;
    TOwnedFd &operator=(const TOwnedFd &) = delete;
};
} // namespace

TInotify::TWatchAdder TInotify::Adder() const
{
    // The duplicate refers to the same inotify instance, so watch descriptors it returns match
    // those in events read here. Copies of the adder share it through the pointer.
    auto fd = std::make_shared<TOwnedFd>(FFd >= 0 ? ::fcntl(FFd, F_DUPFD_CLOEXEC, 0) : -1);
    return [fd](const QString &nativePath, quint32 mask) {
        return fd->Fd < 0 ? -1 : ::inotify_add_watch(fd->Fd, EncodeNativeName(nativePath).constData(), mask);
    };
}

void TInotify::RemoveWatch(int wd)
{
    if (FFd >= 0 && wd >= 0)
        ::inotify_rm_watch(FFd, wd);
}

void TInotify::ReadEvents()
{
    alignas(struct inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(FFd, buffer, sizeof buffer);
        if (n <= 0)
            break; // EAGAIN: all read
        for (ssize_t at = 0; at < n;) {
            const auto *e = reinterpret_cast<const struct inotify_event *>(buffer + at);
            // The name after the header has variable length, padding included in len: a 16-byte
            // header with len 16 moves on by 32.
            at += ssize_t(sizeof(struct inotify_event) + e->len);
            FOnEvent(*e);
        }
    }
    FOnRead();
}
