#pragma once
// Follows one file on disk through inotify: its writes, and its name being
// deleted, renamed away or replaced. The folder that holds the name is what
// is watched, so that a file replaced by a rename (as editors save) is still
// followed under its name. Bursts of changes are told sparingly: Changed at
// most once an interval while they go on, Settled once they have stopped.

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

struct inotify_event;
class TInotify;

class TFileWatcher : public QObject
{
    Q_OBJECT
public:
    explicit TFileWatcher(QObject *parent = nullptr);
    ~TFileWatcher() override;

    // Follows the file instead of the one followed before. False when its
    // folder cannot be watched.
    bool Watch(const QString &nativePath);
    void Unwatch();
    // Watching in two steps, for a file whose volume may not answer: the
    // function returned adds the watch of the file's folder on any thread (a
    // worker of the folder's volume), and Adopt() then follows the file with
    // it on the watcher's thread, instead of the one followed before.
    std::function<int()> WatchLater(const QString &nativePath) const;
    bool Adopt(const QString &nativePath, int wd);
    QString File() const { return FPath; }
    // The least time between two Changed.
    void SetInterval(int ms) { FInterval = ms; }
    int Interval() const { return FInterval; }
    // The quiet time after which a burst counts as settled.
    void SetSettleDelay(int ms) { FSettle.setInterval(ms); }

Q_SIGNALS:
    // The file was written, truncated, replaced, deleted or renamed away.
    void Changed();
    // Changes came and none has come for the settle delay.
    void Settled();

private:
    void Take(const inotify_event &e);
    void EventsRead();
    void Tell();

    TInotify *FInotify = nullptr;
    int FWatch = -1;
    bool FHit = false; // an event of the file among those being read
    QString FPath;
    QByteArray FName; // the file's name in its folder, as the kernel tells it
    int FInterval = 250;
    QTimer FThrottle;
    QTimer FSettle;
    QElapsedTimer FSinceTold;
};
