#pragma once
// Follows folders on disk through inotify and tells once per burst of
// changes: the first change of a folder starts a short wait, and whatever
// else happens meanwhile is told with it. Native names go in as they are (raw
// bytes escaped as the rest of the program carries them).

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <functional>

struct inotify_event;
class TInotify;

class TFolderWatcher : public QObject
{
    Q_OBJECT
public:
    explicit TFolderWatcher(QObject *parent = nullptr);
    ~TFolderWatcher() override;

    // False when the folder cannot be watched (gone, or no watches left).
    bool Watch(const QString &nativeDir);
    void Unwatch(const QString &nativeDir);
    // Watching in two steps, for a folder whose volume may not answer: the
    // function returned adds the watch on any thread (a worker of the
    // folder's volume) and gives its descriptor, which Adopt() then makes
    // one of the watched folders on the watcher's thread. Changes told in
    // between are not lost.
    std::function<int()> WatchLater(const QString &nativeDir) const;
    bool Adopt(const QString &nativeDir, int wd);
    void UnwatchAll();
    bool IsWatched(const QString &nativeDir) const { return FWatches.contains(Normal(nativeDir)); }
    // The wait between the first change of a burst and the telling.
    void SetDelay(int ms) { FTimer.setInterval(ms); }
    int Delay() const { return FTimer.interval(); }

Q_SIGNALS:
    // The folder (as it was given to Watch) changed, or went away.
    void FolderChanged(const QString &nativeDir);

private:
    static QString Normal(const QString &nativeDir);
    void Take(const inotify_event &e);
    void EventsRead();
    void Tell();

    TInotify *FInotify = nullptr;
    QHash<QString, int> FWatches; // folder -> watch descriptor
    QHash<int, QString> FFolders; // watch descriptor -> folder
    QSet<QString> FPending;
    QSet<int> FUnclaimed; // descriptors that told changes before they were adopted
    QTimer FTimer;
};
