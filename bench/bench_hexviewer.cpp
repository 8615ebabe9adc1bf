// The hex/text viewer on small and huge files.
//
// BM_OpenRedrawHex: Open plus the first full drawing of a 1920 x 1080 view in
// hex mode, for a 1 KB file and a 10 GB sparse file; the counter rss_mb is the
// process's resident memory afterwards.
// BM_RedrawHex against BM_FloorDrawTextLines: one full hex drawing against the
// same rows drawn as whole lines with QPainter::drawText into an image.
// BM_Nav*: Ctrl+End, page down and a thumb drag, each up to the view drawn,
// on a 10 GB file without a line break and on a 1 GB text file of
// 700-character lines.
// BM_AccessibleTextHex: the text a screen reader reads of a 1920 x 1080 hex
// view (offset, byte cells and text of every row), built anew.
// BM_WheelBurst10GB: one of a burst of 100 eighth-notch wheel events on the
// 10 GB file, up to the view drawn (hex and text mode); worst_ms is the
// slowest event of all bursts.
// BM_UnicodeFirstRedraw against BM_UnicodeRedrawWarm: the first drawing of
// arbitrary UTF-16 in a fresh process (run as a child process) against a
// drawing of the same view once everything is warm.

#include "fakes/fakeservices.h"
#include "hexviewer/hexviewer.h"
#include "hexviewer/viewerstrproc.h"

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QWheelEvent>
#include <QPainter>
#include <QTemporaryDir>

#include "benchmain.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include <unistd.h>

namespace {

const QSize cView(1920, 1080);

struct TFiles {
    QTemporaryDir Dir;
    QString Small, Huge, Lines;
};

TFiles &Files()
{
    static std::unique_ptr<TFiles> files = [] {
        auto f = std::make_unique<TFiles>();
        f->Small = f->Dir.filePath(QStringLiteral("small.bin"));
        QFile small(f->Small);
        small.open(QIODevice::WriteOnly);
        QByteArray bytes(1024, '\0');
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = char(i * 31);
        small.write(bytes);
        small.close();
        f->Huge = f->Dir.filePath(QStringLiteral("huge.bin"));
        QFile huge(f->Huge);
        huge.open(QIODevice::WriteOnly);
        huge.close();
        if (::truncate(QFile::encodeName(f->Huge).constData(), 10000000000LL) != 0)
            qFatal("cannot size the sparse file");
        return f;
    }();
    return *files;
}

const QString &LinesFile()
{
    TFiles &f = Files();
    if (f.Lines.isEmpty()) {
        f.Lines = f.Dir.filePath(QStringLiteral("lines.txt"));
        QFile out(f.Lines);
        out.open(QIODevice::WriteOnly);
        QByteArray line(700, 'w');
        for (int i = 0; i < 700; i += 9)
            line[i] = ' ';
        line += '\n';
        QByteArray block;
        for (int i = 0; i < 1500; ++i)
            block += line;
        for (qint64 written = 0; written < 1000000000LL; written += block.size())
            out.write(block);
    }
    return f.Lines;
}

const QString &RandomFile()
{
    static QString path;
    if (path.isEmpty()) {
        path = Files().Dir.filePath(QStringLiteral("random.bin"));
        QFile out(path);
        out.open(QIODevice::WriteOnly);
        QByteArray bytes(1 << 20, '\0');
        QRandomGenerator gen(20261215);
        for (char &b : bytes)
            b = char(gen.bounded(256));
        out.write(bytes);
    }
    return path;
}

double ResidentMb()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(::sysconf(_SC_PAGESIZE)) / 1048576.0 : 0;
}

// Runs the event loop until the viewer has the bytes it asked its workers for.
void Settle(THexViewer &viewer)
{
    QElapsedTimer clock;
    clock.start();
    while (viewer.Loading() && clock.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

struct TViewer {
    TFakeServices Fakes;
    THexViewer Viewer;
    explicit TViewer(THexViewerMode mode)
        : Viewer(Fakes.Services())
    {
        Viewer.resize(cView);
        Viewer.show();
        Viewer.SetMode(mode);
    }
};

void BM_OpenRedrawHex(benchmark::State &state)
{
    const QString path = state.range(0) == 0 ? Files().Small : Files().Huge;
    TViewer v(vbmodeHex);
    for (auto _ : state) {
        v.Viewer.Open(QString(), false);
        v.Viewer.Open(path, true);
        Settle(v.Viewer);
        benchmark::DoNotOptimize(v.Viewer.Bitmap().constBits());
    }
    state.counters["rss_mb"] = ResidentMb();
    state.SetLabel(state.range(0) == 0 ? "1 KB" : "10 GB sparse");
}

void BM_RedrawHex(benchmark::State &state)
{
    TViewer v(vbmodeHex);
    v.Viewer.Open(Files().Huge, true);
    Settle(v.Viewer);
    v.Viewer.PosAt(5000000000LL, true);
    Settle(v.Viewer);
    for (auto _ : state) {
        v.Viewer.Redraw(false);
        benchmark::DoNotOptimize(v.Viewer.Bitmap().constBits());
    }
    state.counters["rows"] = v.Viewer.Strings().Count();
}

void BM_FloorDrawTextLines(benchmark::State &state)
{
    TViewer v(vbmodeHex);
    v.Viewer.Open(Files().Small, true);
    Settle(v.Viewer);
    const int rows = std::min(v.Viewer.LinesNum() + 1, cMaxLines);
    QImage image(v.Viewer.viewport()->size(), QImage::Format_RGB32);
    const QFontMetrics fm(v.Viewer.font(), &image);
    const QString line = QStringLiteral(
        "12A05F2000:  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00   ................");
    for (auto _ : state) {
        image.fill(Qt::white);
        QPainter p(&image);
        p.setFont(v.Viewer.font());
        for (int i = 0; i < rows; ++i)
            p.drawText(2, i * fm.height() + fm.ascent(), line);
        p.end();
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["rows"] = rows;
}

// Times `step` alone; `reset` puts the view back between runs.
template <class TStep, class TReset>
void TimeStep(benchmark::State &state, TStep step, TReset reset)
{
    using clock = std::chrono::steady_clock;
    for (auto _ : state) {
        reset();
        const auto start = clock::now();
        step();
        state.SetIterationTime(std::chrono::duration<double>(clock::now() - start).count());
    }
}

void NavCase(benchmark::State &state, const QString &path, int what)
{
    TViewer v(vbmodeText);
    v.Viewer.Open(path, true);
    Settle(v.Viewer);
    qint64 thumb = 0;
    switch (what) {
    case 0:
        TimeStep(
            state, [&] { v.Viewer.KeyDown(Qt::Key_End, Qt::ControlModifier); Settle(v.Viewer); },
            [&] { v.Viewer.KeyDown(Qt::Key_Home, Qt::ControlModifier); Settle(v.Viewer); });
        break;
    case 1:
        TimeStep(
            state, [&] { v.Viewer.KeyDown(Qt::Key_PageDown, Qt::NoModifier); Settle(v.Viewer); },
            [&] {
                if (v.Viewer.ViewAtEnd())
                    v.Viewer.PosBegin(true);
                Settle(v.Viewer);
            });
        break;
    default:
        TimeStep(
            state, [&] { v.Viewer.VScrollCode(5, int(thumb)); Settle(v.Viewer); },
            [&] { thumb = (thumb + 7919) % cScrollMaxSteps; });
        break;
    }
    state.counters["view_pos"] = double(v.Viewer.ViewPos());
}

void BM_NavNoBreaks10GB(benchmark::State &state)
{
    NavCase(state, Files().Huge, int(state.range(0)));
}

void BM_NavLines1GB(benchmark::State &state)
{
    NavCase(state, LinesFile(), int(state.range(0)));
}

void BM_AccessibleTextHex(benchmark::State &state)
{
    TViewer v(vbmodeHex);
    v.Viewer.Open(Files().Small, true);
    Settle(v.Viewer);
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&v.Viewer);
    QAccessibleTextInterface *text = iface->textInterface();
    for (auto _ : state) {
        v.Viewer.InvalidateAccessibleLines();
        benchmark::DoNotOptimize(text->text(0, text->characterCount()));
    }
    state.counters["chars"] = text->characterCount();
}

void BM_WheelBurst10GB(benchmark::State &state)
{
    using clock = std::chrono::steady_clock;
    TViewer v(state.range(0) == 0 ? vbmodeHex : vbmodeText);
    v.Viewer.Open(Files().Huge, true);
    Settle(v.Viewer);
    v.Viewer.PosAt(5000000000LL, true);
    Settle(v.Viewer);
    const QPoint at(100, 100);
    double worst = 0;
    int events = 0;
    for (auto _ : state) {
        double total = 0;
        for (int i = 0; i < 100; ++i) {
            // Down and back up, so the view stays in the middle of the file.
            const int delta = (events++ / 100) % 2 == 0 ? -15 : 15;
            QWheelEvent e(at, v.Viewer.viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
            const auto start = clock::now();
            QApplication::sendEvent(v.Viewer.viewport(), &e);
            const double t = std::chrono::duration<double>(clock::now() - start).count();
            total += t;
            worst = std::max(worst, t);
        }
        state.SetIterationTime(total / 100);
    }
    state.counters["worst_ms"] = worst * 1000;
    state.SetLabel(state.range(0) == 0 ? "hex" : "text");
}

// Runs in a child process: the first Unicode drawing of the process, with
// (argument 1) or without (0) one hex drawing before it, as the program
// shows at its start.
void BM_UnicodeFirstRedrawChild(benchmark::State &state)
{
    using clock = std::chrono::steady_clock;
    for (auto _ : state) {
        TViewer v(vbmodeHex);
        if (state.range(0) == 1) {
            v.Viewer.Open(Files().Small, true);
            Settle(v.Viewer);
            v.Viewer.Redraw(false);
            v.Viewer.Open(QString(), false);
        }
        v.Viewer.SetMode(vbmodeUnicode);
        v.Viewer.Open(RandomFile(), false);
        Settle(v.Viewer);
        const auto start = clock::now();
        v.Viewer.Redraw(false);
        state.SetIterationTime(std::chrono::duration<double>(clock::now() - start).count());
    }
}

void BM_UnicodeFirstRedraw(benchmark::State &state)
{
    RandomFile();
    for (auto _ : state) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--benchmark_filter=BM_UnicodeFirstRedrawChild/%1").arg(state.range(0)),
                     QStringLiteral("--benchmark_format=json")});
        child.waitForFinished(60000);
        const QJsonObject run =
            QJsonDocument::fromJson(child.readAllStandardOutput()).object().value(QStringLiteral("benchmarks"))
                .toArray().first().toObject();
        const double seconds = run.value(QStringLiteral("real_time")).toDouble() / 1e6; // reported in µs
        if (seconds <= 0) {
            state.SkipWithError("the child process gave no time");
            return;
        }
        state.SetIterationTime(seconds);
    }
}

void BM_UnicodeRedrawWarm(benchmark::State &state)
{
    TViewer v(vbmodeUnicode);
    v.Viewer.Open(RandomFile(), true);
    Settle(v.Viewer);
    for (auto _ : state) {
        v.Viewer.Redraw(false);
        benchmark::DoNotOptimize(v.Viewer.Bitmap().constBits());
    }
}

} // namespace

BENCHMARK(BM_OpenRedrawHex)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RedrawHex)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FloorDrawTextLines)->Unit(benchmark::kMicrosecond);
// 0 Ctrl+End, 1 page down, 2 thumb drag.
BENCHMARK(BM_NavNoBreaks10GB)->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NavLines1GB)->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AccessibleTextHex)->Unit(benchmark::kMicrosecond);
// 0 hex, 1 text.
BENCHMARK(BM_WheelBurst10GB)->DenseRange(0, 1)->UseManualTime()->Unit(benchmark::kMicrosecond);
// 0 the process's very first drawing, 1 after one hex drawing.
BENCHMARK(BM_UnicodeFirstRedrawChild)->DenseRange(0, 1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UnicodeFirstRedraw)->DenseRange(0, 1)->Iterations(3)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UnicodeRedrawWarm)->Unit(benchmark::kMicrosecond);

NORVANE_BENCHMARK_MAIN()
