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
    QTimer FTimer;
};
