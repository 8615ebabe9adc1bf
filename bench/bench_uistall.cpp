// How long the window's thread is kept from its event loop while the user
// previews files, in the real window over the real file system, with the
// program's own picture helper.
//
// BM_Log64MB/<row>: a 64 MB log of short lines selected in the list.
// Row 0's time is the longest gap between two ticks of a 1 ms timer from the
// selection until the whole text is shown (the goal: one frame); row 1's is
// the time from the selection to the first screen of text; row 2's to the
// whole text with its lines. Counters: ui_work_max_ms, the most CPU time the
// window's thread spent between two ticks.
//
// BM_DownAcross1000Mixed/<row>: Down held (a key every 20 ms) across 1,000
// files of every kind: texts, pictures, WAVE files, binary files and a 2 GB
// file. Row 0's time is the longest gap between ticks while the keys come;
// row 1's the time from the last key until the last file's preview is
// complete.
//
// BM_SelectOnDeadMount/<row>: a folder of 40 files of every kind on a FUSE
// share whose server then stops answering: Down across them all, F5, and the
// tree's node of a folder there opened. Row 0's time is the longest gap
// between ticks meanwhile; row 1's the time from the server's return until
// the last file's preview is complete.

#include "app/appexception.h"
#include "app/mainunit.h"
#include "app/textmemo.h"
#ifdef NORVANE_STALL_MOUNT
#include "common/stallmount.h"
#endif
#include "explorer/filelistview.h"
#include "explorer/filetreeview.h"
#include "explorer/globalparams.h"
#include "explorer/notifications.h"
#include "fakes/fakeservices.h"
#include "readers/imageload.h"
#include "readers/sandboxeddecoder.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include "benchwait.h"

#include <chrono>
#include <ctime>
#include <memory>
#include <stdexcept>

namespace
{

constexpr qint64 cMiB = 1024 * 1024;
using namespace benchwait;

// Ticks every millisecond and keeps the longest gap between two ticks, and
// the most CPU time the thread spent in one.
class TStallMeter
{
public:
    TStallMeter()
    {
        FTimer.setInterval(1);
        FTimer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&FTimer, &QTimer::timeout, [this] { Tick(); });
    }
    void Start()
    {
        FGapMax = FCpuMax = 0;
        FLast = TClock::now();
        FLastCpu = ThreadCpuMs();
        FTimer.start();
    }
    void Stop()
    {
        Tick();
        FTimer.stop();
    }
    double GapMaxMs() const { return FGapMax; }
    double CpuMaxMs() const { return FCpuMax; }

private:
    void Tick()
    {
        const auto now = TClock::now();
        const double cpu = ThreadCpuMs();
        FGapMax = std::max(FGapMax, Ms(FLast, now));
        FCpuMax = std::max(FCpuMax, cpu - FLastCpu);
        FLast = now;
        FLastCpu = cpu;
    }
    QTimer FTimer;
    TClock::time_point FLast{};
    double FLastCpu = 0;
    double FGapMax = 0, FCpuMax = 0;
};

// Down held in the list (a key every 20 ms) from its selection to its last
// row.
void HoldDownToTheEnd(TFileListView *list)
{
    int pressed = 0;
    QTimer keys;
    keys.setInterval(20);
    QObject::connect(&keys, &QTimer::timeout, [&] {
        if (pressed >= list->ItemCount() - 1)
            return;
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
        QApplication::sendEvent(list, &down);
        QKeyEvent up(QEvent::KeyRelease, Qt::Key_Down, Qt::NoModifier);
        QApplication::sendEvent(list, &up);
        ++pressed;
    });
    keys.start();
    Wait([&] { return pressed >= list->ItemCount() - 1; }, 120000);
}

// A folder shown by the main window, its files made first.
struct TBenchWindow {
    QTemporaryDir Dir;
    TFakeServices Fake;
    std::unique_ptr<TMainWindow> W;

    void Open(int entries)
    {
        Fake.Volumes.AddDrive(QLatin1Char('C'), Dir.path());
        GlobalParams = TGlobalParams();
        W = std::make_unique<TMainWindow>(Fake.Services());
        SetNotificationReceiver(W.get());
        W->resize(1200, 900);
        W->show();
        Wait([&] { return W->ExpListView->ItemCount() == entries; });
    }
    ~TBenchWindow() { SetNotificationReceiver(nullptr); }
    int Row(const QString &caption) const
    {
        for (int i = 0; i < W->ExpListView->ItemCount(); ++i)
            if (W->ExpListView->ItemCaption(i) == caption)
                return i;
        throw std::runtime_error("no such row");
    }
    void Write(const QString &name, const QByteArray &bytes)
    {
        QFile f(Dir.filePath(name));
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            throw std::runtime_error("cannot write a fixture");
    }
};

// The program's own picture helper decodes, as it does in the program.
void UseTheProgramsPictureHelper()
{
    static bool set = false;
    if (set)
        return;
    set = true;
    auto decoder = std::make_shared<TSandboxedPictureDecoder>(QStringLiteral(NORVANE_EXE));
    decoder->StartHelper();
    SetPictureDecoder(decoder);
}

void BM_Log64MB(benchmark::State &state)
{
    const int row = int(state.range(0));
    TBenchWindow win;
    {
        QFile f(win.Dir.filePath(QStringLiteral("big.log")));
        if (!f.open(QIODevice::WriteOnly))
            throw std::runtime_error("cannot write the log");
        QByteArray chunk;
        for (qint64 i = 0; f.size() < 64 * cMiB; ++i) {
            chunk += "line " + QByteArray::number(i) + '\n';
            if (chunk.size() > cMiB) {
                f.write(chunk);
                chunk.clear();
            }
        }
    }
    win.Write(QStringLiteral("small.txt"), "small\n");
    win.Open(2);
    TStallMeter meter;
    double cpuMax = 0;
    for (auto _ : state) {
        win.W->ExpListView->SetItemIndex(win.Row(QStringLiteral("small.txt")));
        Wait([&] { return !win.W->PreviewPending() && win.W->FileMemo->Line(0) == QLatin1String("small"); });
        meter.Start();
        const auto t0 = TClock::now();
        win.W->ExpListView->SetItemIndex(win.Row(QStringLiteral("big.log")));
        Wait([&] { return win.W->FileMemo->Line(0) == QLatin1String("line 0"); });
        const auto first = TClock::now();
        Wait([&] { return !win.W->PreviewPending(); });
        const auto whole = TClock::now();
        meter.Stop();
        cpuMax = std::max(cpuMax, meter.CpuMaxMs());
        const double ms = row == 0 ? meter.GapMaxMs() : row == 1 ? Ms(t0, first) : Ms(t0, whole);
        state.SetIterationTime(ms / 1000);
    }
    state.counters["ui_work_max_ms"] = cpuMax;
}
BENCHMARK(BM_Log64MB)->Arg(0)->Arg(1)->Arg(2)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

QByteArray SilentWave(quint32 frames)
{
    const auto le = [](quint32 v, int bytes) {
        QByteArray out;
        for (int i = 0; i < bytes; ++i)
            out.append(char((v >> (8 * i)) & 0xFF));
        return out;
    };
    const quint32 data = frames * 4;
    return "RIFF" + le(36 + data, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(2, 2) + le(44100, 4) + le(44100 * 4, 4) +
           le(4, 2) + le(16, 2) + "data" + le(data, 4) + QByteArray(qsizetype(data), '\0');
}

void BM_DownAcross1000Mixed(benchmark::State &state)
{
    const int row = int(state.range(0));
    UseTheProgramsPictureHelper();
    TBenchWindow win;
    QImage picture(320, 240, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
    }
    const QByteArray wave = SilentWave(44100);
    QByteArray text;
    for (int i = 0; i < 2000; ++i)
        text += "a line of text in a small file, number " + QByteArray::number(i) + '\n';
    const QByteArray binary(64 * 1024, '\x5A');
    for (int i = 0; i < 999; ++i) {
        const QString stem = QStringLiteral("f%1").arg(i, 4, 10, QLatin1Char('0'));
        switch (i % 4) {
        case 0:
            win.Write(stem + QStringLiteral(".txt"), text);
            break;
        case 1:
            win.Write(stem + QStringLiteral(".png"), png);
            break;
        case 2:
            win.Write(stem + QStringLiteral(".wav"), wave);
            break;
        default:
            win.Write(stem + QStringLiteral(".bin"), binary);
        }
    }
    {
        QFile big(win.Dir.filePath(QStringLiteral("f0500 big.dat")));
        if (!big.open(QIODevice::WriteOnly) || !big.resize(2048 * cMiB))
            throw std::runtime_error("cannot make the 2 GB file");
    }
    win.Open(1000);
    TFileListView *list = win.W->ExpListView;
    TStallMeter meter;
    double cpuMax = 0;
    for (auto _ : state) {
        list->SetItemIndex(0);
        Wait([&] { return !win.W->PreviewPending(); });
        list->setFocus();
        meter.Start();
        HoldDownToTheEnd(list);
        const auto last = TClock::now();
        meter.Stop();
        const QString lastFile = QStringLiteral("C:\\") + list->ItemCaption(list->ItemCount() - 1);
        Wait([&] { return GlobalParams.gOldFileNameW == lastFile && !win.W->PreviewPending(); });
        const auto shown = TClock::now();
        cpuMax = std::max(cpuMax, meter.CpuMaxMs());
        state.SetIterationTime((row == 0 ? meter.GapMaxMs() : Ms(last, shown)) / 1000);
    }
    state.counters["ui_work_max_ms"] = cpuMax;
}
BENCHMARK(BM_DownAcross1000Mixed)->Arg(0)->Arg(1)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

#ifdef NORVANE_STALL_MOUNT
void BM_SelectOnDeadMount(benchmark::State &state)
{
    const int row = int(state.range(0));
    UseTheProgramsPictureHelper();
    TStallMount mount;
    if (!mount.IsLive()) {
        state.SkipWithError(qPrintable(QStringLiteral("no stall mount: ") + mount.Error() + TStallMount::Unavailable()));
        return;
    }
    QImage picture(320, 240, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
    }
    const QByteArray wave = SilentWave(44100);
    const QByteArray text = QByteArray("a line of text\n").repeated(500);
    const QByteArray binary(64 * 1024, '\x5A');
    const QString share = mount.BackingDir() + QStringLiteral("/share/");
    if (!QDir().mkpath(share + QStringLiteral("inner/deeper")))
        throw std::runtime_error("cannot make the share's folders");
    constexpr int cFiles = 40;
    for (int i = 0; i < cFiles; ++i) {
        const QString stem = share + QStringLiteral("f%1").arg(i, 2, 10, QLatin1Char('0'));
        const QString suffix[] = {QStringLiteral(".txt"), QStringLiteral(".png"), QStringLiteral(".wav"),
                                  QStringLiteral(".bin")};
        const QByteArray *bytes[] = {&text, &png, &wave, &binary};
        QFile f(stem + suffix[i % 4]);
        if (!f.open(QIODevice::WriteOnly) || f.write(*bytes[i % 4]) != bytes[i % 4]->size())
            throw std::runtime_error("cannot write a fixture");
    }
    TBenchWindow win;
    win.Write(QStringLiteral("local.txt"), "local\n");
    win.Fake.Volumes.AddDrive(QLatin1Char('D'), mount.MountPoint());
    win.Open(1);
    TFileListView *list = win.W->ExpListView;
    TFileTreeView *tree = win.W->ExpTreeView;
    TStallMeter meter;
    double cpuMax = 0;
    for (auto _ : state) {
        // The share's folder shown while the server answers.
        tree->OpenNodeOfPath(QStringLiteral("D:\\share\\"), [tree](QTreeWidgetItem *node, bool) {
            tree->SetSelected(node);
        });
        Wait([&] { return list->RootDirectory() == QLatin1String("D:\\share\\") && list->ItemCount() == cFiles + 1; });
        list->SetItemIndex(0);
        list->setFocus();
        if (!mount.Stop())
            throw std::runtime_error("the server did not stop");
        meter.Start();
        HoldDownToTheEnd(list);
        QKeyEvent f5(QEvent::KeyPress, Qt::Key_F5, Qt::NoModifier);
        QApplication::sendEvent(list, &f5);
        if (QTreeWidgetItem *inner = tree->NodeOfPath(QStringLiteral("D:\\share\\inner\\"), false))
            inner->setExpanded(true);
        // A second of the stopped server, with the window going on.
        const auto until = TClock::now() + std::chrono::seconds(1);
        Wait([&] { return TClock::now() >= until; });
        meter.Stop();
        cpuMax = std::max(cpuMax, meter.CpuMaxMs());
        const auto back = TClock::now();
        if (!mount.Resume())
            throw std::runtime_error("the server did not resume");
        const QString lastFile = QStringLiteral("D:\\share\\") + list->ItemCaption(list->ItemCount() - 1);
        Wait([&] {
            return GlobalParams.gOldFileNameW == lastFile && !win.W->PreviewPending() && !list->ListingPending() &&
                   !tree->ReadingFolders();
        });
        const auto shown = TClock::now();
        state.SetIterationTime((row == 0 ? meter.GapMaxMs() : Ms(back, shown)) / 1000);
        tree->SetSelected(tree->NodeOfPath(QStringLiteral("C:\\"), false));
        Wait([&] { return list->RootDirectory() == QLatin1String("C:\\") && !list->ListingPending(); });
    }
    state.counters["ui_work_max_ms"] = cpuMax;
}
BENCHMARK(BM_SelectOnDeadMount)->Arg(0)->Arg(1)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
#endif

} // namespace

int main(int argc, char **argv)
{
    // The stall mount lives in a mount namespace of this process's own, made
    // before any thread starts.
#ifdef NORVANE_STALL_MOUNT
    (void)TStallMount::PrepareProcess();
#endif
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    SetPictureDecoder(nullptr);
    return 0;
}
