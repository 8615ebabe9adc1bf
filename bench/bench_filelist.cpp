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
#include <QWindow>

#include "benchmain.h"

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sys/stat.h>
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
    QCoreApplication::processEvents();
    QScrollBar *bar = list.verticalScrollBar();
    for (auto _ : state) {
        // One page further each time, as a held Page Down does.
        bar->setValue((bar->value() + bar->pageStep()) % std::max(1, bar->maximum()));
        list.viewport()->repaint();
    }
    state.counters["rows"] = list.ItemCount();
}

void ExpandManySubfolders(benchmark::State &state)
{
    static QTemporaryDir dir;
    static bool made = false;
    if (!made) {
        const QByteArray root = QFile::encodeName(dir.path()) + QByteArray("/many");
        ::mkdir(root.constData(), 0755);
        for (int i = 0; i < 10000; ++i) {
            const QByteArray sub = root + "/sub" + QByteArray::number(i);
            ::mkdir(sub.constData(), 0755);
            if (i % 2 == 0)
                ::mkdir(QByteArray(sub + "/inner").constData(), 0755);
        }
        made = true;
    }
    TFakeServices fake;
    fake.Volumes.AddDrive(QLatin1Char('C'), dir.path());
    TTraceMemo memo;
    GMemo = &memo;
    TFileTreeView tree(fake.Services(), nullptr);
    tree.resize(300, 700);
    ShowAndWait(tree);
    QTreeWidgetItem *drive = tree.TopItem()->child(0);
    drive->setExpanded(true);
    QTreeWidgetItem *many = tree.FindChild(drive, QStringLiteral("many"));
    for (auto _ : state) {
        many->setExpanded(false);
        many->setExpanded(true);
        tree.viewport()->repaint();
        benchmark::DoNotOptimize(many->childCount());
    }
    state.counters["children"] = many->childCount();
    GMemo = nullptr;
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
        w.ExpListView->viewport()->repaint();
        SetNotificationReceiver(nullptr);
    }
}

} // namespace

BENCHMARK(ReaddirStatFloor)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(ListSetRootDirectory)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(FilePassOnly)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(ScrollLongList)->Unit(benchmark::kMillisecond);
BENCHMARK(ExpandManySubfolders)->Unit(benchmark::kMillisecond);
BENCHMARK(StartToFirstListing)->Unit(benchmark::kMillisecond)->Iterations(7);

NORVANE_BENCHMARK_MAIN()
