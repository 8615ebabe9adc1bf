// GetUTF8Text on 50 MB files, UTF-16LE and cp1252, against iconv converting
// the same bytes in the same run; the legacy-encoding guess on a 64 KiB
// sample; a 50 MB windows-1251 file loaded, guessed, converted and shown in
// the memo beside a UTF-16 file of that size; reading it again in a chosen
// encoding; and the decoders we could convert with (our tables, iconv, Qt).
//
// Counters: MB_per_s is our throughput (file bytes per second), iconv_MB_per_s
// iconv's on the same data, x_iconv how many times faster we are.

#include "fakes/fakeservices.h"
#include "app/textmemo.h"
#include "benchmain.h"
#include "platform/sysencoding.h"
#include "readers/charencconvert.h"
#include "readers/charencstreams.h"

#include <QDirIterator>
#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <iconv.h>
#include <memory>
#include <stdexcept>

namespace
{

constexpr qint64 cFileSize = 50 * 1000 * 1000;

QString CorpusDir()
{
    return QStringLiteral(NORVANE_CORPORA_DIR) + QStringLiteral("/text/uchardet");
}

// Every UTF-8 sample of the corpus, so that the text mixes scripts the way
// real files of many languages do.
QString MixedText()
{
    QString text;
    QDirIterator it(CorpusDir(), {QStringLiteral("utf-8.txt")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(f.readAll());
    }
    if (text.isEmpty())
        throw std::runtime_error("no text samples found under " + CorpusDir().toStdString());
    return text;
}

// The Western European samples, which cp1252 can hold.
QByteArray WesternCp1252()
{
    QByteArray text;
    for (const char *lang : {"de", "fr", "es", "it", "da", "nl", "pt", "fi", "sv", "ca", "en"}) {
        QFile f(CorpusDir() + QStringLiteral("/%1/windows-1252.txt").arg(QLatin1String(lang)));
        if (!f.open(QIODevice::ReadOnly)) {
            QFile latin(CorpusDir() + QStringLiteral("/%1/iso-8859-1.txt").arg(QLatin1String(lang)));
            if (!latin.open(QIODevice::ReadOnly))
                continue;
            text += latin.readAll();
            continue;
        }
        text += f.readAll();
    }
    if (text.isEmpty())
        throw std::runtime_error("no cp1252 samples found");
    return text;
}

QByteArray Repeat(const QByteArray &unit, qint64 size)
{
    QByteArray out;
    out.reserve(size);
    while (out.size() + unit.size() <= size)
        out += unit;
    return out;
}

// Cyrillic samples of the corpus, stored as windows-1251 would hold them.
QByteArray CyrillicText(const char *encoding)
{
    QString text;
    for (const char *lang : {"ru", "bg", "uk", "be", "mk", "sr"}) {
        QFile f(CorpusDir() + QStringLiteral("/%1/utf-8.txt").arg(QLatin1String(lang)));
        if (f.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(f.readAll());
    }
    if (text.isEmpty())
        throw std::runtime_error("no Cyrillic samples found");
    return QStringEncoder(encoding).encode(text);
}

struct TSample {
    QTemporaryDir Dir;
    QString Utf16Path;
    QString Cp1252Path;
    QString Cp1251Path;
    QByteArray Utf16Bytes;
    QByteArray Cp1252Bytes;
    QByteArray Cp1251Bytes;
    QByteArray ShiftJisBytes;
};

void WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

TSample &Sample()
{
    static std::unique_ptr<TSample> sample = [] {
        auto s = std::make_unique<TSample>();
        QStringEncoder toUtf16(QStringConverter::Utf16LE);
        QByteArray utf16 = toUtf16.encode(MixedText());
        // Even length, so that the repeats stay aligned on units.
        utf16.truncate(utf16.size() & ~qsizetype(1));
        s->Utf16Bytes = QByteArray("\xFF\xFE") + Repeat(utf16, cFileSize - 2);
        s->Cp1252Bytes = Repeat(WesternCp1252(), cFileSize);
        s->Cp1251Bytes = Repeat(CyrillicText("windows-1251"), cFileSize);
        {
            QFile f(CorpusDir() + QStringLiteral("/ja/utf-8.txt"));
            if (!f.open(QIODevice::ReadOnly))
                throw std::runtime_error("no Japanese sample found");
            s->ShiftJisBytes = Repeat(QStringEncoder("Shift_JIS").encode(QString::fromUtf8(f.readAll())), cFileSize);
        }
        s->Cp1251Path = s->Dir.filePath(QStringLiteral("cp1251.txt"));
        WriteFile(s->Cp1251Path, s->Cp1251Bytes);
        s->Utf16Path = s->Dir.filePath(QStringLiteral("utf16le.txt"));
        s->Cp1252Path = s->Dir.filePath(QStringLiteral("cp1252.txt"));
        WriteFile(s->Utf16Path, s->Utf16Bytes);
        WriteFile(s->Cp1252Path, s->Cp1252Bytes);
        return s;
    }();
    return *sample;
}

// One iconv conversion of the whole buffer into a buffer allocated once.
size_t IconvOnce(const char *from, const QByteArray &bytes, QByteArray &out)
{
    iconv_t cd = iconv_open("UTF-8", from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error("iconv cannot convert from this encoding");
    char *in = const_cast<char *>(bytes.constData());
    size_t inLeft = size_t(bytes.size());
    char *o = out.data();
    size_t outLeft = size_t(out.size());
    iconv(cd, &in, &inLeft, &o, &outLeft);
    iconv_close(cd);
    return size_t(out.size()) - outLeft;
}

double SecondsOf(auto &&work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double IconvSeconds(const char *from, const QByteArray &bytes)
{
    QByteArray out(bytes.size() * 3, Qt::Uninitialized);
    double best = 1e9;
    for (int i = 0; i < 3; ++i)
        best = std::min(best, SecondsOf([&] { benchmark::DoNotOptimize(IconvOnce(from, bytes, out)); }));
    return best;
}

void RunGetUTF8Text(benchmark::State &state, const QString &path, const QByteArray &bytes, const QByteArray &system,
                    const char *iconvName)
{
    TFakeEncoding encoding;
    encoding.Encoding = system;
    TCharEncStream stream(&encoding);
    stream.LoadFromFile(path);
    double total = 0;
    for (auto _ : state) {
        // Every round detects and guesses afresh, as a newly loaded file would.
        stream.Reset();
        total += SecondsOf([&] { benchmark::DoNotOptimize(stream.GetUTF8Text()); });
    }
    const double ours = total / double(state.iterations());
    const double iconvTime = IconvSeconds(iconvName, bytes);
    state.SetBytesProcessed(state.iterations() * bytes.size());
    state.counters["MB_per_s"] = double(bytes.size()) / 1e6 / ours;
    state.counters["iconv_MB_per_s"] = double(bytes.size()) / 1e6 / iconvTime;
    state.counters["x_iconv"] = iconvTime / ours;
}

void BM_GetUTF8Text_Utf16le(benchmark::State &state)
{
    TSample &s = Sample();
    RunGetUTF8Text(state, s.Utf16Path, s.Utf16Bytes, "cp1252", "UTF-16LE");
}

void BM_GetUTF8Text_Cp1252(benchmark::State &state)
{
    TSample &s = Sample();
    RunGetUTF8Text(state, s.Cp1252Path, s.Cp1252Bytes, "cp1252", "CP1252");
}

// Loading included: what a text preview pays before it has the text.
void BM_LoadAndGetUTF8Text_Utf16le(benchmark::State &state)
{
    TSample &s = Sample();
    TFakeEncoding encoding;
    for (auto _ : state) {
        TCharEncStream stream(&encoding);
        stream.LoadFromFile(s.Utf16Path);
        benchmark::DoNotOptimize(stream.GetUTF8Text());
    }
    state.SetBytesProcessed(state.iterations() * s.Utf16Bytes.size());
}

void BM_Iconv_Utf16le(benchmark::State &state)
{
    TSample &s = Sample();
    QByteArray out(s.Utf16Bytes.size() * 3, Qt::Uninitialized);
    for (auto _ : state)
        benchmark::DoNotOptimize(IconvOnce("UTF-16LE", s.Utf16Bytes, out));
    state.SetBytesProcessed(state.iterations() * s.Utf16Bytes.size());
}

void BM_Iconv_Cp1252(benchmark::State &state)
{
    TSample &s = Sample();
    QByteArray out(s.Cp1252Bytes.size() * 3, Qt::Uninitialized);
    for (auto _ : state)
        benchmark::DoNotOptimize(IconvOnce("CP1252", s.Cp1252Bytes, out));
    state.SetBytesProcessed(state.iterations() * s.Cp1252Bytes.size());
}

// The detector alone on the sample the stream hands it.
void BM_GuessLegacy64KiB(benchmark::State &state)
{
    const QByteArrayView sample = QByteArrayView(Sample().Cp1251Bytes).first(cEncodingSampleSize);
    QByteArray answer;
    for (auto _ : state)
        benchmark::DoNotOptimize(answer = DetectTextEncoding(sample));
    if (answer != "windows-1251")
        state.SkipWithError("the detector did not recognise windows-1251");
}

// What a text preview pays from the file name to the text on screen: load,
// detect, guess, convert, lay out and paint the memo.
void LoadAndShow(benchmark::State &state, const QString &path, qint64 size)
{
    TFakeEncoding encoding;
    encoding.UseDetector = true;
    TTextMemo memo;
    memo.resize(1000, 600);
    memo.show();
    for (auto _ : state) {
        TCharEncStream stream(&encoding);
        stream.LoadFromFile(path);
        memo.SetText(stream.GetUTF8Text());
        memo.viewport()->repaint();
        QCoreApplication::processEvents();
    }
    state.SetBytesProcessed(state.iterations() * size);
}

void BM_LoadAndShow_Utf16le(benchmark::State &state)
{
    LoadAndShow(state, Sample().Utf16Path, Sample().Utf16Bytes.size());
}

void BM_LoadAndShow_Cp1251(benchmark::State &state)
{
    LoadAndShow(state, Sample().Cp1251Path, Sample().Cp1251Bytes.size());
}

// Another encoding chosen for the file on view: the bytes are in memory.
void BM_ChooseEncoding_Cp1251(benchmark::State &state)
{
    TFakeEncoding encoding;
    encoding.UseDetector = true;
    TCharEncStream stream(&encoding);
    stream.LoadFromFile(Sample().Cp1251Path);
    TTextMemo memo;
    memo.resize(1000, 600);
    memo.show();
    memo.SetText(stream.GetUTF8Text());
    bool koi8 = false;
    for (auto _ : state) {
        koi8 = !koi8;
        stream.ChooseEncoding(koi8 ? "KOI8-R" : "windows-1251");
        memo.SetText(stream.GetUTF8Text());
        memo.viewport()->repaint();
        QCoreApplication::processEvents();
    }
    state.SetBytesProcessed(state.iterations() * Sample().Cp1251Bytes.size());
}

// The decoders the stream could convert a legacy text with, on the same bytes.
void BM_Decode_Cp1251_Ours(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(ConvertEncoding(Sample().Cp1251Bytes, "windows-1251", "utf8"));
    state.SetBytesProcessed(state.iterations() * Sample().Cp1251Bytes.size());
}

void BM_Decode_Cp1251_Iconv(benchmark::State &state)
{
    QByteArray out(Sample().Cp1251Bytes.size() * 3, Qt::Uninitialized);
    for (auto _ : state)
        benchmark::DoNotOptimize(IconvOnce("WINDOWS-1251", Sample().Cp1251Bytes, out));
    state.SetBytesProcessed(state.iterations() * Sample().Cp1251Bytes.size());
}

void BM_Decode_Cp1251_Qt(benchmark::State &state)
{
    for (auto _ : state) {
        QStringDecoder decoder("windows-1251");
        benchmark::DoNotOptimize(QString(decoder.decode(Sample().Cp1251Bytes)).toUtf8());
    }
    state.SetBytesProcessed(state.iterations() * Sample().Cp1251Bytes.size());
}

void BM_Decode_ShiftJis_Ours(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(ConvertEncoding(Sample().ShiftJisBytes, "Shift_JIS", "utf8"));
    state.SetBytesProcessed(state.iterations() * Sample().ShiftJisBytes.size());
}

void BM_Decode_ShiftJis_Qt(benchmark::State &state)
{
    for (auto _ : state) {
        QStringDecoder decoder("Shift_JIS");
        benchmark::DoNotOptimize(QString(decoder.decode(Sample().ShiftJisBytes)).toUtf8());
    }
    state.SetBytesProcessed(state.iterations() * Sample().ShiftJisBytes.size());
}

} // namespace

BENCHMARK(BM_GuessLegacy64KiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadAndShow_Utf16le)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadAndShow_Cp1251)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChooseEncoding_Cp1251)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Decode_Cp1251_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Decode_Cp1251_Iconv)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Decode_Cp1251_Qt)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Decode_ShiftJis_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Decode_ShiftJis_Qt)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GetUTF8Text_Utf16le)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GetUTF8Text_Cp1252)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadAndGetUTF8Text_Utf16le)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Iconv_Utf16le)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Iconv_Cp1252)->Unit(benchmark::kMillisecond)->UseRealTime();

NORVANE_BENCHMARK_MAIN()
