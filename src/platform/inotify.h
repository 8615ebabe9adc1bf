#pragma once
// One inotify instance read as the event loop finds events waiting: each
// event is handed to a function, then a second function is told that the
// waiting events are all read.

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

struct inotify_event;
class QSocketNotifier;

class TInotify : public QObject
{
public:
    using TOnEvent = std::function<void(const inotify_event &)>;
    TInotify(TOnEvent onEvent, std::function<void()> onRead, QObject *parent = nullptr);
    ~TInotify() override;
    TInotify(const TInotify &) = delete;
    TInotify &operator=(const TInotify &) = delete;

    bool IsValid() const { return FFd >= 0; }
    // The watch descriptor, or -1 when the path cannot be watched.
    int AddWatch(const QString &nativePath, quint32 mask);
    void RemoveWatch(int wd);
    // Adds watches to this instance from any thread, also after the
    // instance is gone (the adder keeps a descriptor of its own): a worker
    // that may wait on the folder's volume adds the watch, not the window.
    using TWatchAdder = std::function<int(const QString &nativePath, quint32 mask)>;
    TWatchAdder Adder() const;

private:
    void ReadEvents();

    int FFd = -1;
    QSocketNotifier *FNotifier = nullptr;
    TOnEvent FOnEvent;
    std::function<void()> FOnRead;
};
