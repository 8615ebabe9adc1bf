// Texts that are hard on the preview, opened as the text preview opens them
// (load, detect, convert, show in the memo) with a screen reader listening,
// then End pressed: tens of MB of tabs, of one line and of empty lines, and
// a text that names its own encoding with a name of a mebibyte.
//
// Counters: open_ms from the file name to the text on screen, end_ms for
// Ctrl+End and End with the screen reader's text read afterwards, peak_MB the
// process's peak resident size from the open on (reset before each), lines
// the text's line count, a11y_chars the length of the text a screen reader
// gets after End; index_MB and bytes_per_line what the line index holds.

#include "app/textmemo.h"
#include "benchmain.h"
#include "fakes/fakeservices.h"
#include "readers/charencstreams.h"

#include <QAccessible>
#include <QFile>
#include <QKeyEvent>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <stdexcept>

namespace
{

constexpr qint64 cMiB = 1024 * 1024;

QTemporaryDir &Dir()
{
    static QTemporaryDir dir;
    if (!dir.isValid())
        throw std::runtime_error("no temporary folder");
    return dir;
}

// Writes the file once per run, in slices so that the bench itself does not
// hold the whole text.
QString Fixture(const QString &name, const QByteArray &head, char fill, qint64 size)
{
    const QString path = Dir().filePath(name);
    if (QFile::exists(path))
        return path;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(head) != head.size())
        throw std::runtime_error("cannot write " + path.toStdString());
    const QByteArray slice(cMiB, fill);
    for (qint64 left = size - head.size(); left > 0; left -= slice.size())
        if (f.write(slice.constData(), std::min<qint64>(left, slice.size())) < 0)
            throw std::runtime_error("cannot write " + path.toStdString());
    return path;
}

qint64 StatusKiB(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Starts the peak resident size afresh from the present one.
void ResetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

double Ms(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

void Press(QWidget &w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QKeyEvent press(QEvent::KeyPress, key, mods);
    QApplication::sendEvent(&w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods);
    QApplication::sendEvent(&w, &release);
}

void OpenAndEnd(benchmark::State &state, const QString &path)
{
    QAccessible::setActive(true);
    TFakeEncoding encoding;
    encoding.UseDetector = true;
    double openMs = 0, endMs = 0;
    qint64 peakKiB = 0, lines = 0, a11yChars = 0;
    for (auto _ : state) {
        auto memo = std::make_unique<TTextMemo>();
        memo->resize(1000, 600);
        memo->show();
        QCoreApplication::processEvents();
        ResetPeak();
        const auto open = std::chrono::steady_clock::now();
        {
            TCharEncStream stream(&encoding);
            stream.LoadFromFile(path);
            memo->SetText(stream.GetUTF8Text());
        }
        memo->viewport()->repaint();
        openMs += Ms(open);
        const auto end = std::chrono::steady_clock::now();
        Press(*memo, Qt::Key_End, Qt::ControlModifier);
        Press(*memo, Qt::Key_End);
        memo->viewport()->repaint();
        QAccessibleTextInterface *text = QAccessible::queryAccessibleInterface(memo.get())->textInterface();
        a11yChars = text->text(0, text->characterCount()).size();
        endMs += Ms(end);
        peakKiB = std::max(peakKiB, StatusKiB("VmHWM:"));
        lines = memo->LineCount();
        memo.reset();
        QCoreApplication::processEvents();
    }
    QAccessible::setActive(false);
    const double n = double(state.iterations());
    state.counters["open_ms"] = openMs / n;
    state.counters["end_ms"] = endMs / n;
    state.counters["peak_MB"] = double(peakKiB) / 1024;
    state.counters["a11y_chars"] = double(a11yChars);
    state.counters["lines"] = double(lines);
}

void BM_Tabs16MB(benchmark::State &state)
{
    OpenAndEnd(state, Fixture(QStringLiteral("tabs16.txt"), {}, '\t', 16 * cMiB));
}

void BM_Tabs64MB(benchmark::State &state)
{
    OpenAndEnd(state, Fixture(QStringLiteral("tabs64.txt"), {}, '\t', 64 * cMiB));
}

void BM_OneLine64MB(benchmark::State &state)
{
    OpenAndEnd(state, Fixture(QStringLiteral("line64.txt"), {}, 'a', 64 * cMiB));
}

void BM_Newlines64MB(benchmark::State &state)
{
    OpenAndEnd(state, Fixture(QStringLiteral("newlines64.txt"), {}, '\n', 64 * cMiB));
}

void BM_SelfNamed1MiB(benchmark::State &state)
{
    OpenAndEnd(state, Fixture(QStringLiteral("named.txt"), QByteArray("{%encoding "), 'x', cMiB + 11));
}

// The line index alone on 64 MB of empty lines.
void BM_LineIndex64MBNewlines(benchmark::State &state)
{
    const QByteArray text(64 * cMiB, '\n');
    qint64 bytes = 0;
    for (auto _ : state) {
        TLineIndex index;
        index.Build(text);
        bytes = index.MemoryBytes();
        benchmark::DoNotOptimize(index.LineOf(text.size() / 2));
    }
    state.counters["index_MB"] = double(bytes) / double(cMiB);
    state.counters["bytes_per_line"] = double(bytes) / double(text.size() + 1);
}

} // namespace

BENCHMARK(BM_LineIndex64MBNewlines)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SelfNamed1MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Tabs16MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Tabs64MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_OneLine64MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Newlines64MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

NORVANE_BENCHMARK_MAIN()
