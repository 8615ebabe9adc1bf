// The preview following a growing log, in the real window over the real file
// system: a line appended to a previewed 50 MB log, timed from the write to
// the paint that shows it; and the event loop while a log grows by 10 MB/s
// with its preview at the end.
//
// Counters: BM_AppendToPainted/<gap ms> mean_ms and max_ms from the write of
// a line to the memo painting it, with <gap> ms between writes (0 waits out
// the coalescing interval, so each write is the first of a quiet time; 50 is
// a shell loop's `sleep 0.05`). BM_FloorRepaint: the same memo asked to paint
// with nothing new, the floor for those figures. BM_Grow10MBps: ui_work_max_ms
// the most UI-thread CPU time spent between two ticks of a 1 ms timer (the
// longest stall of the UI thread's own work), gap_max_ms the longest wall time
// between ticks (with the writer's and the machine's load in it), MB the text
// grown, lines_late 0 when the last line written was on screen at the end.

#include "app/appexception.h"
#include "app/mainunit.h"
#include "app/textmemo.h"
#include "explorer/filelistview.h"
#include "explorer/globalparams.h"
#include "explorer/notifications.h"
#include "fakes/fakeservices.h"

#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <thread>

#include "benchwait.h"

namespace
{

constexpr qint64 cMiB = 1024 * 1024;
using namespace benchwait;

// Log lines of about 100 bytes, numbered from `from`.
QByteArray LogLines(qint64 from, qint64 bytes)
{
    QByteArray out;
    out.reserve(bytes + 128);
    for (qint64 i = from; out.size() < bytes; ++i)
        out += "2026-12-16 04:00:00.000 INFO  worker[7] request " + QByteArray::number(i)
               + " handled in 12 ms, status 200, 512 bytes\n";
    return out;
}

// A folder with one log, shown by the main window with the log previewed at
// its end.
struct TLiveWindow {
    QTemporaryDir Dir;
    TFakeServices Fake;
    std::unique_ptr<TMainWindow> W;
    QString Path;

    explicit TLiveWindow(qint64 size)
    {
        Path = Dir.filePath(QStringLiteral("app.log"));
        QFile f(Path);
        if (!f.open(QIODevice::WriteOnly))
            throw std::runtime_error("cannot write the log");
        for (qint64 n = 0; n < size; n += 4 * cMiB)
            f.write(LogLines(n, std::min(4 * cMiB, size - n)));
        f.close();
        Fake.Volumes.AddDrive(QLatin1Char('C'), Dir.path());
        GlobalParams = TGlobalParams();
        W = std::make_unique<TMainWindow>(Fake.Services());
        SetNotificationReceiver(W.get());
        W->resize(1200, 900);
        W->show();
        Wait([&] { return W->ExpListView->ItemCount() == 1; });
        W->ExpListView->SetItemIndex(0);
        Wait([&] { return W->FileMemo->isVisible() && W->FileMemo->LineCount() > 1; });
        W->FileMemo->setFocus();
        QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::ControlModifier);
        QApplication::sendEvent(W->FileMemo, &end);
        QCoreApplication::processEvents();
    }
    ~TLiveWindow() { SetNotificationReceiver(nullptr); }

    template <typename F> static void Wait(F done, int ms = 20000) { benchwait::Wait(done, ms); }
};

// Tells when the memo paints a view that holds a marker.
class TPaintWatch : public QObject
{
public:
    QString Marker;
    TClock::time_point Painted{};
    bool Seen = false;
    TTextMemo *Memo = nullptr;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !Seen && Memo->VisibleLines().contains(Marker)) {
            Seen = true;
            Painted = TClock::now();
        }
        return false;
    }
};

void BM_AppendToPainted(benchmark::State &state)
{
    const int gapMs = int(state.range(0));
    TLiveWindow win(50 * cMiB);
    TPaintWatch watch;
    watch.Memo = win.W->FileMemo;
    win.W->FileMemo->viewport()->installEventFilter(&watch);
    QFile log(win.Path);
    if (!log.open(QIODevice::Append | QIODevice::Unbuffered))
        throw std::runtime_error("cannot append");
    double total = 0, worst = 0;
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Out of the coalescing interval of the write before, or a shell
        // loop's pace.
        const auto until = TClock::now() + std::chrono::milliseconds(gapMs == 0 ? 300 : gapMs);
        while (TClock::now() < until)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        state.ResumeTiming();
        const QByteArray line = "appended line " + QByteArray::number(n++) + '\n';
        watch.Marker = QString::fromLatin1(line.chopped(1));
        watch.Seen = false;
        const auto written = TClock::now();
        log.write(line);
        TLiveWindow::Wait([&] { return watch.Seen; });
        const double ms = Ms(written, watch.Painted);
        total += ms;
        worst = std::max(worst, ms);
    }
    state.counters["mean_ms"] = total / double(n);
    state.counters["max_ms"] = worst;
}
BENCHMARK(BM_AppendToPainted)->Arg(0)->Arg(50)->Iterations(40)->Unit(benchmark::kMillisecond);

void BM_FloorRepaint(benchmark::State &state)
{
    TLiveWindow win(50 * cMiB);
    TPaintWatch watch;
    watch.Memo = win.W->FileMemo;
    watch.Marker = win.W->FileMemo->VisibleLines().value(0);
    win.W->FileMemo->viewport()->installEventFilter(&watch);
    double total = 0;
    int n = 0;
    for (auto _ : state) {
        watch.Seen = false;
        const auto asked = TClock::now();
        win.W->FileMemo->viewport()->update();
        TLiveWindow::Wait([&] { return watch.Seen; });
        total += Ms(asked, watch.Painted);
        ++n;
    }
    state.counters["mean_ms"] = total / double(n);
}
BENCHMARK(BM_FloorRepaint)->Iterations(40)->Unit(benchmark::kMillisecond);

void BM_Grow10MBps(benchmark::State &state)
{
    for (auto _ : state) {
        TLiveWindow win(8 * cMiB);
        std::atomic<bool> stop{false};
        std::atomic<qint64> written{0};
        QByteArray lastLine;
        // 100 KB every 10 ms for three seconds.
        std::thread writer([&] {
            QFile log(win.Path);
            if (!log.open(QIODevice::Append | QIODevice::Unbuffered))
                return;
            qint64 line = 1'000'000;
            const auto start = TClock::now();
            for (int tick = 0; tick < 300 && !stop; ++tick) {
                const QByteArray chunk = LogLines(line, 100 * 1024);
                line += chunk.count('\n');
                log.write(chunk);
                written += chunk.size();
                if (tick == 299)
                    lastLine = chunk.chopped(1).mid(chunk.chopped(1).lastIndexOf('\n') + 1);
                std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * (tick + 1)));
            }
        });
        double worstWork = 0, worstGap = 0;
        QTimer tick;
        tick.setInterval(1);
        TClock::time_point last = TClock::now();
        double lastCpu = ThreadCpuMs();
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const auto now = TClock::now();
            const double cpu = ThreadCpuMs();
            worstGap = std::max(worstGap, Ms(last, now));
            worstWork = std::max(worstWork, cpu - lastCpu);
            last = now;
            lastCpu = cpu;
        });
        tick.start();
        const auto end = TClock::now() + std::chrono::milliseconds(3200);
        while (TClock::now() < end)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        writer.join();
        tick.stop();
        // The last line written reaches the screen.
        const QString want = QString::fromLatin1(lastLine);
        bool shown = false;
        try {
            TLiveWindow::Wait([&] { return win.W->FileMemo->VisibleLines().contains(want); }, 2000);
            shown = true;
        } catch (const std::exception &) {
        }
        state.counters["ui_work_max_ms"] = worstWork;
        state.counters["gap_max_ms"] = worstGap;
        state.counters["MB"] = double(written) / double(cMiB);
        state.counters["lines_late"] = shown ? 0 : 1;
    }
}
BENCHMARK(BM_Grow10MBps)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
