// Find in the viewer on large files.
//
// BM_Search* search a 2 GB file held in the page cache for a string that is
// not in it, through the viewer's own block scan and file handle: as text, as
// hex bytes and as text in any case. BM_GrepF and BM_GrepFi run
// `grep -c -F` and `grep -c -F -i` (the user's locale) on the same file in
// the same run; BM_MemmemFloor reads the same blocks and runs memmem over
// them, the floor of any such search.
// BM_CancelSparse10GB: a search of a 10 GB sparse file stopped after 100 ms;
// the time from the stop to the end of its thread. BM_EscapeSparse10GB: the
// same through the viewer: Escape pressed in the find bar, the time until the
// bar is idle again.
// BM_LongestStall: while the find bar searches the 2 GB file for a string near
// its end and shows the match, a 1 ms timer ticks on the user-interface
// thread; the time is the most processor time that thread spent between two
// ticks (work that kept the loop from answering), the counter wall_gap_ms the
// longest gap on the clock, which on a busy machine also holds the time the
// thread waited for a processor. BM_IdleStall: the clock gaps of the same
// timer on an idle loop, what the machine adds by itself. BM_ShowMatch: selecting a
// match near the end and scrolling it into view, the user-interface thread's
// part of a found search.

#include "fakes/fakeservices.h"
#include "hexviewer/hexviewer.h"
#include "hexviewer/viewerfindbar.h"
#include "hexviewer/viewersearch.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include "benchmain.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include <time.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

constexpr qint64 cBigSize = 2LL << 30;
constexpr qint64 cSparseSize = 10000000000LL;
const QByteArray cAbsent = "Norvane-absent-needle";
const QByteArray cPresent = "Norvane-present-needle";

struct TFiles {
    QTemporaryDir Dir{QDir::tempPath() + QStringLiteral("/norvane-bench-search-XXXXXX")};
    QString Big, Sparse;
};

// Text lines, as logs and sources are; the present needle 4 KB before the end.
TFiles &Files()
{
    static std::unique_ptr<TFiles> files = [] {
        auto f = std::make_unique<TFiles>();
        f->Big = f->Dir.filePath(QStringLiteral("big.txt"));
        QFile out(f->Big);
        if (!out.open(QIODevice::WriteOnly))
            qFatal("cannot write the test file");
        QByteArray block;
        for (int i = 0; block.size() < (1 << 20); ++i)
            block += QByteArray("2026-12-15 16:20:") + QByteArray::number(i % 60) +
                     " worker[" + QByteArray::number(i % 977) + "] request handled in " +
                     QByteArray::number(i * 7 % 1000) + " ms, status OK, path /srv/data/item" +
                     QByteArray::number(i) + "\n";
        block.truncate(1 << 20);
        for (qint64 written = 0; written < cBigSize; written += block.size())
            out.write(block);
        out.seek(cBigSize - 4096);
        out.write(cPresent);
        out.close();
        f->Sparse = f->Dir.filePath(QStringLiteral("sparse.bin"));
        QFile sparse(f->Sparse);
        sparse.open(QIODevice::WriteOnly);
        sparse.close();
        if (::truncate(QFile::encodeName(f->Sparse).constData(), cSparseSize) != 0)
            qFatal("cannot size the sparse file");
        return f;
    }();
    return *files;
}

int OpenBig()
{
    const int fd = ::open(QFile::encodeName(Files().Big).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        qFatal("cannot open the test file");
    return fd;
}

void SearchBig(benchmark::State &state, const TSearchPattern &pattern)
{
    const int viewerFd = OpenBig();
    const TSearchMatcher matcher(pattern);
    TSearchRequest request;
    request.FileSize = cBigSize;
    request.Wrap = false;
    std::atomic<bool> cancel{false};
    for (auto _ : state) {
        TUniqueFd own = ReopenReadOnly(viewerFd);
        AdviseSequential(own.Get());
        const int fd = own.Get();
        const TSearchResult r = SearchBlocks(
            matcher, [fd](qint64 pos, char *b, qint64 n) { return ReadFullyAt(fd, pos, b, n); }, request, cancel);
        own.Reset();
        if (r.Status != TSearchStatus::NotFound)
            state.SkipWithError("the absent string was found");
    }
    ::close(viewerFd);
    state.SetBytesProcessed(state.iterations() * cBigSize);
}

void BM_SearchText(benchmark::State &state)
{
    TSearchPattern p;
    QString error;
    TSearchEncoding utf8;
    MakeTextPattern(QString::fromLatin1(cAbsent), utf8, true, p, error);
    SearchBig(state, p);
}
BENCHMARK(BM_SearchText)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SearchHexBytes(benchmark::State &state)
{
    QByteArray bytes;
    QString error;
    ParseHexBytes(QString::fromLatin1(cAbsent.toHex(' ')), bytes, error);
    SearchBig(state, MakeBytesPattern(bytes));
}
BENCHMARK(BM_SearchHexBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SearchAnyCase(benchmark::State &state)
{
    TSearchPattern p;
    QString error;
    TSearchEncoding utf8;
    MakeTextPattern(QString::fromLatin1(cAbsent), utf8, false, p, error);
    SearchBig(state, p);
}
BENCHMARK(BM_SearchAnyCase)->Unit(benchmark::kMillisecond)->UseRealTime();

// grep by its exact path, its output thrown away; it exits 1 when it finds nothing.
void RunGrep(benchmark::State &state, bool anyCase)
{
    Files();
    static const QByteArray grep = QFile::encodeName(QStandardPaths::findExecutable(QStringLiteral("grep")));
    if (grep.isEmpty()) {
        state.SkipWithError("no grep");
        return;
    }
    const QByteArray path = QFile::encodeName(Files().Big);
    QList<QByteArray> args{grep, "-c", "-F"};
    if (anyCase)
        args.append("-i");
    args.append(cAbsent);
    args.append(path);
    std::vector<char *> argv;
    for (QByteArray &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        pid_t pid;
        if (posix_spawn(&pid, grep.constData(), &actions, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("grep did not start");
            break;
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) > 1)
            state.SkipWithError("grep failed");
    }
    posix_spawn_file_actions_destroy(&actions);
    state.SetBytesProcessed(state.iterations() * cBigSize);
}

void BM_GrepF(benchmark::State &state)
{
    RunGrep(state, false);
}
BENCHMARK(BM_GrepF)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GrepFi(benchmark::State &state)
{
    RunGrep(state, true);
}
BENCHMARK(BM_GrepFi)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemmemFloor(benchmark::State &state)
{
    const int fd = OpenBig();
    const qint64 block = TSearchRequest().BlockSize;
    std::vector<char> buffer(size_t(block + cAbsent.size()));
    for (auto _ : state) {
        for (qint64 pos = 0; pos < cBigSize; pos += block) {
            const qint64 n =
                ReadFullyAt(fd, pos, buffer.data(), std::min<qint64>(block + cAbsent.size() - 1, cBigSize - pos));
            if (::memmem(buffer.data(), size_t(n), cAbsent.constData(), size_t(cAbsent.size())))
                state.SkipWithError("found");
        }
    }
    ::close(fd);
    state.SetBytesProcessed(state.iterations() * cBigSize);
}
BENCHMARK(BM_MemmemFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CancelSparse10GB(benchmark::State &state)
{
    const int viewerFd = ::open(QFile::encodeName(Files().Sparse).constData(), O_RDONLY | O_CLOEXEC);
    TSearchRequest request;
    request.FileSize = cSparseSize;
    request.Wrap = false;
    for (auto _ : state) {
        TSearchTask task(ReopenReadOnly(viewerFd), MakeBytesPattern(cAbsent), request, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto t0 = std::chrono::steady_clock::now();
        task.Cancel();
        task.Join();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        if (task.Done() >= cSparseSize)
            state.SkipWithError("the search ended before it was stopped");
    }
    ::close(viewerFd);
}
BENCHMARK(BM_CancelSparse10GB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

// Processor time of the calling thread: what the user-interface thread spent
// itself, apart from waiting for a processor on a busy machine.
qint64 ThreadCpuNs()
{
    timespec ts;
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct TViewWithBar {
    TFakeServices Fakes;
    THexViewer Viewer{Fakes.Services()};
    TViewWithBar(const QString &path)
    {
        Viewer.resize(1200, 800);
        Viewer.show();
        Viewer.SetMode(vbmodeHex);
        Viewer.Open(path);
        Viewer.ShowFind();
    }
    void Key(QWidget *w, int key)
    {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QApplication::sendEvent(w, &release);
    }
    // The view back at the start with nothing selected, the text typed.
    void Reset(const QByteArray &text)
    {
        Viewer.FindBar()->FindEdit()->setText(QString::fromLatin1(text));
        Viewer.SetSelection(0, 0, false, false);
        Viewer.PosBegin(true);
        QApplication::processEvents();
    }
    void Search(const QByteArray &text)
    {
        Reset(text);
        Key(Viewer.FindBar()->FindEdit(), Qt::Key_Return);
    }
};

void BM_EscapeSparse10GB(benchmark::State &state)
{
    TViewWithBar v(Files().Sparse);
    for (auto _ : state) {
        v.Search(cAbsent);
        QEventLoop loop;
        QTimer::singleShot(100, &loop, &QEventLoop::quit);
        loop.exec();
        const auto t0 = std::chrono::steady_clock::now();
        v.Key(v.Viewer.FindBar()->FindEdit(), Qt::Key_Escape);
        const bool idle = !v.Viewer.FindBar()->Searching();
        QApplication::processEvents();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        if (!idle)
            state.SkipWithError("still searching after Escape");
    }
}
BENCHMARK(BM_EscapeSparse10GB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

// A fixed count of runs here and below: each is a whole search, of which only
// milliseconds are timed, so a minimum time would ask for hundreds.
void BM_LongestStall(benchmark::State &state)
{
    TViewWithBar v(Files().Big);
    for (auto _ : state) {
        qint64 longest = 0, longestAt = 0, longestBusy = 0;
        QElapsedTimer gap, all;
        QTimer tick;
        tick.setInterval(1);
        tick.setTimerType(Qt::PreciseTimer);
        qint64 cpu = ThreadCpuNs();
        QObject::connect(&tick, &QTimer::timeout, [&] {
            if (gap.nsecsElapsed() > longest) {
                longest = gap.nsecsElapsed();
                longestAt = all.elapsed();
            }
            const qint64 now = ThreadCpuNs();
            longestBusy = std::max(longestBusy, now - cpu);
            cpu = now;
            gap.restart();
        });
        v.Reset(cPresent);
        cpu = ThreadCpuNs();
        gap.start();
        all.start();
        tick.start();
        QEventLoop loop;
        QObject::connect(v.Viewer.FindBar(), &TViewerFindBar::SearchEnded, &loop, &QEventLoop::quit);
        v.Key(v.Viewer.FindBar()->FindEdit(), Qt::Key_Return);
        if (v.Viewer.FindBar()->Searching())
            loop.exec();
        longest = std::max(longest, gap.nsecsElapsed());
        tick.stop();
        longestBusy = std::max(longestBusy, ThreadCpuNs() - cpu);
        state.SetIterationTime(double(longestBusy) / 1e9);
        state.counters["wall_gap_ms"] = double(longest) / 1e6;
        state.counters["at_ms"] = double(longestAt);
        state.counters["total_ms"] = double(all.elapsed());
        if (v.Viewer.SelStart() != cBigSize - 4096)
            state.SkipWithError("the match was not selected");
    }
}
BENCHMARK(BM_LongestStall)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// The same 1 ms timer on an idle event loop for as long as a search takes:
// what the machine itself adds to every gap.
void BM_IdleStall(benchmark::State &state)
{
    TViewWithBar v(Files().Big);
    for (auto _ : state) {
        qint64 longest = 0;
        QElapsedTimer gap;
        QTimer tick;
        tick.setInterval(1);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            longest = std::max(longest, gap.nsecsElapsed());
            gap.restart();
        });
        gap.start();
        tick.start();
        QEventLoop loop;
        QTimer::singleShot(1000, &loop, &QEventLoop::quit);
        loop.exec();
        tick.stop();
        state.SetIterationTime(double(longest) / 1e9);
        state.counters["wall_gap_ms"] = double(longest) / 1e6;
    }
    state.SetLabel("clock gaps of a 1 ms timer on an idle loop: the machine's own stalls");
}
BENCHMARK(BM_IdleStall)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void BM_ShowMatch(benchmark::State &state)
{
    TViewWithBar v(Files().Big);
    for (auto _ : state) {
        v.Viewer.PosBegin(true);
        QElapsedTimer t;
        t.start();
        v.Viewer.SetSelection(cBigSize - 4096, 22, true, true);
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
    }
}
BENCHMARK(BM_ShowMatch)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace

NORVANE_BENCHMARK_MAIN();
