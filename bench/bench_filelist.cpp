// Listing a large folder against the floor of reading it, expanding a folder
// with many sub-folders, scrolling a long list, and starting the window.
#include "app/mainunit.h"
#include "explorer/explorerconst.h"
#include "explorer/filelistview.h"
#include "explorer/filetreeview.h"
#include "explorer/globalparams.h"
#include "explorer/notifications.h"
#include "explorer/tracememo.h"
#include "fakes/fakeservices.h"
#include "platform/volumes.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTreeWidgetItem>
#include <QWindow>

#include "benchmain.h"

#include <benchmark/benchmark.h>
#include <atomic>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{

// Painting is real only once the window is on the (offscreen) screen.
void ShowAndWait(QWidget &w)
{
    w.show();
    QElapsedTimer t;
    t.start();
    while ((!w.windowHandle() || !w.windowHandle()->isExposed()) && t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::processEvents();
}

const char *const cSuffixes[] = {".txt", ".png", ".wav",  ".pdf", ".cpp", ".h",      ".jpg", ".mp3",
                                 ".zip", ".bin", ".html", ".md",  "",     ".tar.gz", ".xml", ".json"};

// One folder of `files` files of mixed suffixes and files/100 folders, made once per size.
QString BigFolder(int files)
{
    static std::map<int, std::unique_ptr<QTemporaryDir>> made;
    auto &dir = made[files];
    if (dir)
        return dir->path();
    dir = std::make_unique<QTemporaryDir>();
    const QByteArray root = QFile::encodeName(dir->path());
    for (int i = 0; i < files / 100; ++i)
        ::mkdir(QByteArray(root + "/folder" + QByteArray::number(i)).constData(), 0755);
    for (int i = 0; i < files; ++i) {
        const QByteArray name = root + "/file" + QByteArray::number(i) + cSuffixes[i % std::size(cSuffixes)];
        const int fd = ::open(name.constData(), O_CREAT | O_WRONLY, 0644);
        if (fd >= 0) {
            if (i % 3 == 0 && ::write(fd, "0123456789", 10) < 0)
                break;
            ::close(fd);
        }
    }
    return dir->path();
}

void ReaddirStatFloor(benchmark::State &state)
{
    const QByteArray path = QFile::encodeName(BigFolder(int(state.range(0))));
    for (auto _ : state) {
        DIR *d = ::opendir(path.constData());
        const int fd = ::dirfd(d);
        int n = 0;
        while (const dirent *e = ::readdir(d)) {
            struct stat st;
            if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                ++n;
        }
        ::closedir(d);
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The list reads on a worker: its rows arrive through the event loop.
void WaitForRows(TFileListView &list)
{
    while (list.ListingPending())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void ListSetRootDirectory(benchmark::State &state)
{
    const QString folder = BigFolder(int(state.range(0)));
    TFakeServices fake;
    fake.Volumes.AddDrive(QLatin1Char('C'), folder);
    TTraceMemo memo;
    GMemo = &memo;
    TFileListView list(fake.Services(), nullptr);
    list.resize(900, 700);
    ShowAndWait(list);
    for (auto _ : state) {
        state.PauseTiming();
        GlobalParams.gSelectedPathW = ROOT_NODE;
        list.ListSetRootDirectory(ROOT_NODE);
        state.ResumeTiming();
        GlobalParams.gSelectedPathW = QStringLiteral("C:\\");
        list.ListSetRootDirectory(GlobalParams.gSelectedPathW);
        WaitForRows(list);
        list.viewport()->repaint();
        benchmark::DoNotOptimize(list.ItemCount());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["rows"] = list.ItemCount();
    GMemo = nullptr;
}

// The file pass alone, on a list that is not shown: reading, types and icons.
void FilePassOnly(benchmark::State &state)
{
    const QString folder = BigFolder(int(state.range(0)));
    TFakeServices fake;
    fake.Volumes.AddDrive(QLatin1Char('C'), folder);
    TFileListView list(fake.Services(), nullptr);
    GlobalParams.gSelectedPathW = QStringLiteral("C:\\");
    for (auto _ : state) {
        state.PauseTiming();
        list.ListSetRootDirectory(ROOT_NODE);
        state.ResumeTiming();
        list.AddListItems(GlobalParams.gSelectedPathW, TFileListView::faNormal);
        WaitForRows(list);
        benchmark::DoNotOptimize(list.ItemCount());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void ScrollLongList(benchmark::State &state)
{
    const QString folder = BigFolder(100000);
    TFakeServices fake;
    fake.Volumes.AddDrive(QLatin1Char('C'), folder);
    TFileListView list(fake.Services(), nullptr);
    list.resize(900, 700);
    ShowAndWait(list);
    GlobalParams.gSelectedPathW = QStringLiteral("C:\\");
    list.ListSetRootDirectory(GlobalParams.gSelectedPathW);
    WaitForRows(list);
    QCoreApplication::processEvents();
    QScrollBar *bar = list.verticalScrollBar();
    for (auto _ : state) {
        // One page further each time, as a held Page Down does.
        bar->setValue((bar->value() + bar->pageStep()) % std::max(1, bar->maximum()));
        list.viewport()->repaint();
    }
    state.counters["rows"] = list.ItemCount();
}

// A folder of 10,000 sub-folders, half of them with a folder inside.
QString ManySubfolders()
{
    static QTemporaryDir dir;
    static bool made = false;
    const QByteArray root = QFile::encodeName(dir.path()) + QByteArray("/many");
    if (!made) {
        ::mkdir(root.constData(), 0755);
        for (int i = 0; i < 10000; ++i) {
            const QByteArray sub = root + "/sub" + QByteArray::number(i);
            ::mkdir(sub.constData(), 0755);
            if (i % 2 == 0)
                ::mkdir(QByteArray(sub + "/inner").constData(), 0755);
        }
        made = true;
    }
    return QFile::decodeName(root);
}

// The floor of the expansion below: one readdir and one stat per entry.
void ReaddirStatManyFloor(benchmark::State &state)
{
    const QByteArray path = QFile::encodeName(ManySubfolders());
    for (auto _ : state) {
        DIR *d = ::opendir(path.constData());
        const int fd = ::dirfd(d);
        int n = 0;
        while (const dirent *e = ::readdir(d)) {
            struct stat st;
            if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                ++n;
        }
        ::closedir(d);
        benchmark::DoNotOptimize(n);
    }
}

// Through the drives of this machine, as the program reads them; /0 until the
// folder is shown, /1 until every sub-folder was asked whether it holds folders.
void ExpandManySubfolders(benchmark::State &state)
{
    const QString many = ManySubfolders();
    TLinuxVolumeService volumes;
    TFakeServices fake;
    TServices services = fake.Services();
    services.Volumes = &volumes;
    const QString path = volumes.FromNative(many + QLatin1Char('/'));
    TTraceMemo memo;
    GMemo = &memo;
    TFileTreeView tree(services, nullptr);
    tree.resize(300, 700);
    ShowAndWait(tree);
    // Opened down to the folder as a user does, each level once it is read.
    QTreeWidgetItem *node = nullptr;
    bool found = false;
    tree.OpenNodeOfPath(path, [&](QTreeWidgetItem *at, bool whole) {
        node = whole ? at : nullptr;
        found = true;
    });
    while (!found || tree.ReadingFolders())
        QCoreApplication::processEvents();
    if (!node) {
        state.SkipWithError("the folder has no node");
        return;
    }
    const bool settle = state.range(0) != 0;
    for (auto _ : state) {
        node->setExpanded(false);
        node->setExpanded(true);
        // The folders are read on a worker: shown once they are in.
        while (tree.ReadingFolders())
            QCoreApplication::processEvents();
        tree.viewport()->repaint();
        // Until every sub-folder was asked whether it holds folders.
        while (settle && tree.SubfolderProbesPending())
            QCoreApplication::processEvents();
        benchmark::DoNotOptimize(node->childCount());
    }
    state.counters["children"] = node->childCount();
    GMemo = nullptr;
}

// 10,000 files created in the shown folder by another process: the time from
// the last file to the list holding all of them, and the longest time the
// event loop did not run meanwhile.
void BurstOfNewFiles(benchmark::State &state)
{
    TFakeServices fake;
    TFileListView list(fake.Services(), nullptr);
    list.resize(900, 700);
    ShowAndWait(list);
    constexpr int cFiles = 10000;
    double longestStallMs = 0;
    for (auto _ : state) {
        QTemporaryDir dir;
        fake.Volumes.Drives.clear();
        fake.Volumes.AddDrive(QLatin1Char('C'), dir.path());
        GlobalParams.gSelectedPathW = ROOT_NODE;
        list.ListSetRootDirectory(ROOT_NODE);
        GlobalParams.gSelectedPathW = QStringLiteral("C:\\");
        list.ListSetRootDirectory(GlobalParams.gSelectedPathW);

        const QByteArray root = QFile::encodeName(dir.path());
        std::atomic<bool> done{false};
        QElapsedTimer clock;
        clock.start();
        std::atomic<qint64> lastFileNs{0};
        std::thread writer([&] {
            for (int i = 0; i < cFiles; ++i) {
                const QByteArray name = root + "/file_" + QByteArray::number(i) + ".txt";
                const int fd = ::open(name.constData(), O_CREAT | O_WRONLY, 0644);
                if (fd >= 0) {
                    if (::write(fd, "0123456789", 10) < 0) {
                    }
                    ::close(fd);
                }
            }
            lastFileNs = clock.nsecsElapsed();
            done = true;
        });
        qint64 previous = clock.nsecsElapsed(), stall = 0;
        while (!done || list.ItemCount() < cFiles) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            const qint64 now = clock.nsecsElapsed();
            stall = std::max(stall, now - previous);
            previous = now;
            if (now > qint64(30) * 1000 * 1000 * 1000)
                break;
        }
        const qint64 complete = clock.nsecsElapsed();
        writer.join();
        state.SetIterationTime(double(complete - lastFileNs) / 1e9);
        longestStallMs = std::max(longestStallMs, double(stall) / 1e6);
    }
    state.counters["longest_stall_ms"] = longestStallMs;
    state.counters["rows"] = list.ItemCount();
}

// From constructing the window to its list showing the first drive's listing,
// with the real drives and shell of this machine.
void StartToFirstListing(benchmark::State &state)
{
    TLinuxVolumeService volumes;
    TLinuxShellInfo shell;
    TFakeServices fake;
    TServices services = fake.Services();
    services.Volumes = &volumes;
    services.Shell = &shell;
    for (auto _ : state) {
        GlobalParams = TGlobalParams();
        TMainWindow w(services);
        SetNotificationReceiver(&w);
        ShowAndWait(w);
        while (w.ExpListView->RootDirectory().isEmpty())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        WaitForRows(*w.ExpListView);
        w.ExpListView->viewport()->repaint();
        SetNotificationReceiver(nullptr);
    }
}

} // namespace

BENCHMARK(ReaddirStatFloor)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(ListSetRootDirectory)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(FilePassOnly)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(ScrollLongList)->Unit(benchmark::kMillisecond);
BENCHMARK(ReaddirStatManyFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(ExpandManySubfolders)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BurstOfNewFiles)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(StartToFirstListing)->Unit(benchmark::kMillisecond)->Iterations(7);

NORVANE_BENCHMARK_MAIN()
