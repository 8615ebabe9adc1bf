#pragma once
// Helpers that several tests share.

#include "explorer/globalparams.h"
#include "explorer/notifications.h"

#include <QByteArray>
#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPainter>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtGlobal>

#include <algorithm>

#include <unistd.h>

// ---------------------------------------------------------------------------
// Fixture files, pictures, list contents and posted notifications
// ---------------------------------------------------------------------------

// A file of the given size, its bytes all zero.
inline bool MakeFile(const QString &path, qint64 size = 0)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.resize(size);
}

// A file named name in dir holding bytes; its path. Stops the run when it
// cannot be written.
inline QString MakeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// A file of size bytes that are all a hole: no disk space, however large.
inline QString MakeSparseFile(const QTemporaryDir &dir, const QString &name, qint64 size)
{
    const QString path = MakeFile(dir, name, QByteArray());
    if (::truncate(QFile::encodeName(path).constData(), size) != 0)
        qFatal("cannot size %s", qPrintable(path));
    return path;
}

inline bool WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

inline const QColor cLeftHalf(220, 20, 20);
inline const QColor cRightHalf(20, 20, 220);

// Left half cLeftHalf, right half cRightHalf, so that a grab shows where the
// picture went and that it was not mirrored or cropped.
inline QImage TwoHalves(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    p.fillRect(0, 0, w / 2, h, cLeftHalf);
    p.fillRect(w / 2, 0, w - w / 2, h, cRightHalf);
    return image;
}

// The captions of a file list's entries, in the list's order.
template <class TList> QStringList Captions(const TList &list)
{
    QStringList captions;
    for (int i = 0; i < list.ItemCount(); ++i)
        captions << list.ItemCaption(i);
    return captions;
}

template <class TList> int IndexOf(const TList &list, const QString &caption)
{
    return int(Captions(list).indexOf(caption));
}

// Stands for the main window: records each notification it is posted and
// the shared record as it is when the notification is handled.
class TNotificationRecorder : public QObject
{
public:
    QList<int> Msgs;
    QList<TGlobalParams> Params;

    void Clear()
    {
        Msgs.clear();
        Params.clear();
    }
    QStringList SelectedPaths() const
    {
        QStringList paths;
        for (const TGlobalParams &p : Params)
            paths << p.gSelectedPathW;
        return paths;
    }
    QStringList FullNames() const
    {
        QStringList names;
        for (const TGlobalParams &p : Params)
            names << p.gFullFileNameW;
        return names;
    }

protected:
    void customEvent(QEvent *event) override
    {
        if (event->type() == TNotificationEvent::EventType) {
            Msgs << static_cast<TNotificationEvent *>(event)->Msg();
            Params << GlobalParams;
        }
    }
};

// File access as the user "nobody" while it lives, for the whole process (the
// C library sets it for every thread); the tests run as root, whom
// permissions do not stop. The saved user id stays root, so the effective
// one can be restored.
class TAsNobody
{
public:
    TAsNobody() { FOk = ::seteuid(65534) == 0; }
    ~TAsNobody()
    {
        // The tests that follow would run without root's rights.
        if (FOk && ::seteuid(0) != 0)
            qFatal("cannot take back root's user id");
    }
    TAsNobody(const TAsNobody &) = delete;
    TAsNobody &operator=(const TAsNobody &) = delete;
    bool Ok() const { return FOk; }

private:
    bool FOk = false;
};

// The files this process has open at or below a path (its descriptors, as
// /proc/self/fd names them): what keeps a volume from being unmounted.
inline QStringList OpenFilesUnder(const QString &path)
{
    QStringList open;
    const QByteArray prefix = QFile::encodeName(path);
    const QStringList fds = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &fd : fds) {
        char target[4096];
        const QByteArray link = QFile::encodeName(QStringLiteral("/proc/self/fd/") + fd);
        const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
        if (n <= 0)
            continue;
        const QByteArray name(target, n);
        if (name == prefix || name.startsWith(QByteArray(prefix + '/')))
            open << QFile::decodeName(name);
    }
    return open;
}

// Runs the event loop until the hex viewer has everything it asked its file
// for (the open, the bytes in view, a move waiting for them); false when that
// takes longer than ms.
template <class TViewer> [[nodiscard]] bool WaitUntilLoaded(const TViewer &viewer, int ms = 10000)
{
    // The events the last answer posted (the scroll bars laid out, a repaint)
    // run too, and may ask for more.
    return QTest::qWaitFor(
        [&] {
            if (viewer.Loading())
                return false;
            QTest::qWait(50);
            return !viewer.Loading();
        },
        ms);
}

// Runs the event loop until the tree and the list have what they were asked
// for: folders are read on workers, and the tree opens its nodes on the way
// to a folder as their folders arrive. False when that takes longer than ms.
template <class TTree, class TList> [[nodiscard]] bool ExplorerSettled(const TTree &tree, const TList &list, int ms = 20000)
{
    return QTest::qWaitFor(
        [&] {
            return !tree.ReadingFolders() && !tree.ExpandingTree() && !tree.SubfolderProbesPending() &&
                   !list.ListingPending();
        },
        ms);
}

// ---------------------------------------------------------------------------
// Services a test needs
// ---------------------------------------------------------------------------

namespace testhelpers
{

// scripts/test.sh starts the sound server and the printer and sets
// NORVANE_REQUIRE_SERVICES=1: then a test that needs one of them and finds
// it missing fails. Run by hand without it, such a test is skipped.
inline bool ServicesRequired()
{
    return qEnvironmentVariableIntValue("NORVANE_REQUIRE_SERVICES") != 0;
}

} // namespace testhelpers

// Skips the current test function when `available` is false, or fails it
// when services are required; `service` names what is missing (a literal).
#define NORVANE_REQUIRE_SERVICE(available, service)                                                                    \
    do {                                                                                                               \
        if (!(available)) {                                                                                            \
            if (testhelpers::ServicesRequired())                                                                       \
                QFAIL("no " service ", although NORVANE_REQUIRE_SERVICES is set");                                     \
            QSKIP("no " service);                                                                                      \
        }                                                                                                              \
    } while (false)

// Whether the event loop goes on turning: a 10 ms timer fires again and
// again. A window held up on a file would never let it. A check that the
// window does not hang, not of its speed.
inline bool EventLoopRuns()
{
    int ticks = 0;
    QTimer tick;
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start();
    return QTest::qWaitFor([&] { return ticks >= 5; }, 20000);
}
