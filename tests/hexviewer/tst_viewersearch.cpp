// Finding bytes and text block by block, and reading typed offsets and bytes.
#include "hexviewer/viewersearch.h"
#include "fakes/testmain.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Stands in for a file: a short count where the data runs out and 0 from the end on, as a file
// read would give. The lambda holds its own QByteArray, so the reader stays valid after the
// caller's is gone.
TBlockReader MemoryReader(const QByteArray &data)
{
    return [data](qint64 pos, char *buffer, qint64 size) -> qint64 {
        if (pos >= data.size())
            return 0;
        const qint64 n = std::min<qint64>(size, data.size() - pos);
        std::memcpy(buffer, data.constData() + pos, size_t(n));
        return n;
    };
}

// Runs one search over bytes in memory with a flag that is never raised, so it cannot end as
// cancelled. A backward search considers matches that begin before start, so data.size() takes in
// the whole file, and passing a match's own position moves on to the one before it.
TSearchResult Search(const TSearchPattern &pattern, const QByteArray &data, qint64 start, bool backward,
                     qint64 block, bool wrap = true)
{
    const TSearchMatcher m(pattern);
    TSearchRequest r;
    r.Start = start;
    r.Backward = backward;
    r.FileSize = data.size();
    r.BlockSize = block;
    r.Wrap = wrap;
    std::atomic<bool> cancel{false};
    return SearchBlocks(m, MemoryReader(data), r, cancel);
}

// Every start at which one of the pattern's alternatives' products matches,
// found the slow way.
bool NaiveMatch(const TSearchPattern &p, const QByteArray &data, qint64 at, size_t element = 0)
{
    if (element == p.Elements.size())
        return true;
    // Alternatives of one element may differ in length, so the next element is tried right behind
    // the one that fitted, and when the rest fails the loop goes on to the next alternative. The
    // size check comes first, so a match cut off by the end of the data does not count.
    for (const QByteArray &a : p.Elements[element])
        if (at + a.size() <= data.size() && data.mid(at, a.size()) == a && NaiveMatch(p, data, at + a.size(), element + 1))
            return true;
    return false;
}

TSearchEncoding Enc(TSearchEncodingKind kind, const QByteArray &codePage = {})
{
    TSearchEncoding e;
    e.Kind = kind;
    e.CodePage = codePage;
    return e;
}

// Works on UTF-16 units, so a character outside the BMP comes out as its two surrogates, four
// bytes. "A" gives 41 00 in little endian and 00 41 in big endian.
QByteArray Utf16(const QString &s, bool bigEndian)
{
    QByteArray out;
    for (QChar c : s) {
        const char16_t v = c.unicode();
        out.append(char(bigEndian ? v >> 8 : v & 0xFF));
        out.append(char(bigEndian ? v & 0xFF : v >> 8));
    }
    return out;
}

} // namespace

class TestViewerSearch : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void hexBytes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes"); // empty: an error
        // The length is given because the bytes contain a zero, at which a plain C string would
        // end.
        QTest::newRow("spaced") << "4D 5A 90 00" << QByteArray("\x4D\x5A\x90\x00", 4);
        QTest::newRow("packed lower case") << "4d5a9000" << QByteArray("\x4D\x5A\x90\x00", 4);
        QTest::newRow("mixed and padded") << "  4D5A 90\t00 " << QByteArray("\x4D\x5A\x90\x00", 4);
        QTest::newRow("0x prefixes") << "0x4D 0x5A" << QByteArray("\x4D\x5A");
        // A single digit standing alone between spaces is a whole byte, so "A 0 FF" is 0A 00 FF.
        // In the next row three digits run together, and the odd one out is an error instead.
        QTest::newRow("a lone digit") << "A 0 FF" << QByteArray("\x0A\x00\xFF", 3);
        QTest::newRow("odd digits") << "4D5" << QByteArray();
        QTest::newRow("not hex") << "4G" << QByteArray();
        QTest::newRow("nothing") << "   " << QByteArray();
    }
    void hexBytes()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QByteArray got;
        QString error;
        QCOMPARE(ParseHexBytes(text, got, error), !bytes.isEmpty());
        if (bytes.isEmpty())
            QVERIFY(!error.isEmpty());
        else
            QCOMPARE(got, bytes);
    }

    void offsets_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("pos"); // -1: an error
        // 0x1F40 is 4096 + 3840 + 64 = 8000, so the first four rows are the same offset in
        // different spellings.
        QTest::newRow("0x") << "0x1F40" << 100000LL << 8000LL;
        QTest::newRow("h suffix") << "1f40H" << 100000LL << 8000LL;
        QTest::newRow("dollar") << "$1F40" << 100000LL << 8000LL;
        QTest::newRow("decimal") << " 8000 " << 100000LL << 8000LL;
        QTest::newRow("half") << "50%" << 6000000000LL << 3000000000LL;
        QTest::newRow("fraction") << "12.5%" << 1000LL << 125LL;
        // 100% of 1000 would be 1000, one past the last byte, so the result is held at 999.
        // Anything larger is held there too, even numbers that do not fit in a qint64; they are
        // not errors.
        QTest::newRow("all") << "100%" << 1000LL << 999LL;
        QTest::newRow("over all") << "250%" << 1000LL << 999LL;
        QTest::newRow("past the end") << "0x7FFFFFFFFFFFFFFFFFFF" << 1000LL << 999LL;
        QTest::newRow("huge decimal") << "99999999999999999999999" << 1000LL << 999LL;
        QTest::newRow("empty file") << "50%" << 0LL << 0LL;
        // Hex digits without a prefix or suffix are refused, not guessed at: "8000" already means
        // a decimal number.
        QTest::newRow("bare hex") << "1F40" << 100000LL << -1LL;
        QTest::newRow("negative") << "-5" << 100000LL << -1LL;
        QTest::newRow("prefix only") << "0x" << 100000LL << -1LL;
        QTest::newRow("infinite percent") << "inf%" << 100000LL << -1LL;
        // A floating-point parser would accept this as 100 and "inf" as infinity; only plain
        // digits with a fraction may stand before the percent sign.
        QTest::newRow("exponent percent") << "1e2%" << 100000LL << -1LL;
        QTest::newRow("nothing") << "" << 100000LL << -1LL;
    }
    void offsets()
    {
        QFETCH(QString, text);
        QFETCH(qint64, size);
        QFETCH(qint64, pos);
        // No row expects -7, so a parser that reports success without setting the position fails
        // the comparison.
        qint64 got = -7;
        QString error;
        QCOMPARE(ParseOffset(text, size, got, error), pos >= 0);
        if (pos >= 0)
            QCOMPARE(got, pos);
        else
            QVERIFY(error.contains(QStringLiteral("0x1F40")));
    }

    // Text in each encoding, with and without case, placed where only the
    // right encoding, case rule and alignment find it.
    void textPatterns_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("codePage");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("matchCase");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<qint64>("pos");
        QTest::addColumn<qint64>("length");
        using K = TSearchEncodingKind;
        // Ä is C4 and ä is E4 in CP1252. The literal is split after \xC4 because B and C are hex
        // digits too and would be taken into the escape.
        QTest::newRow("cp1252 any case") << int(K::CodePage) << QByteArray("CP1252") << QString::fromUtf8("äbc")
                                         << false << QByteArray("xx\xC4" "BC") << 2LL << 3LL;
        // The upper-case form at 0 must be passed over; the exact bytes come after its three bytes
        // and the dash, at 4.
        QTest::newRow("cp1252 match case") << int(K::CodePage) << QByteArray("CP1252") << QString::fromUtf8("äbc")
                                           << true << QByteArray("\xC4" "BC-\xE4" "bc") << 4LL << 3LL;
        // The same letters have other codes here: ä is 84 in CP437, so a pattern built with CP1252
        // bytes would miss it.
        QTest::newRow("cp437 (OEM) any case") << int(K::CodePage) << QByteArray("CP437") << QString::fromUtf8("Äb")
                                              << false << QByteArray("..\x84" "B") << 2LL << 2LL;
        QTest::newRow("cp1251 any case") << int(K::CodePage) << QByteArray("CP1251") << QString::fromUtf8("мир")
                                         << false << QByteArray("\xCC\xC8\xD0") << 0LL << 3LL;
        QTest::newRow("utf-8 any case") << int(K::Utf8) << QByteArray() << QString::fromUtf8("été") << false
                                        << QByteArray("L'\xC3\x89T\xC3\x89") << 2LL << 5LL;
        QTest::newRow("utf-8 match case") << int(K::Utf8) << QByteArray() << QString::fromUtf8("été") << true
                                          << QByteArray("\xC3\x89T\xC3\x89 \xC3\xA9t\xC3\xA9") << 6LL << 5LL;
        // The long s folds to a one-byte s: matches of different lengths.
        QTest::newRow("utf-8 lengths differ") << int(K::Utf8) << QByteArray() << QString::fromUtf8("ſt") << false
                                              << QByteArray("--ST") << 2LL << 2LL;
        // "ab" also occurs at offset 1, behind the first Z, but UTF-16 matches must begin at an
        // even offset. The second Z at 5 brings "aB" to 6, the first place that counts.
        QTest::newRow("utf-16le aligned only") << int(K::Utf16LE) << QByteArray() << QStringLiteral("Ab") << false
                                               << QByteArray("Z") + Utf16(QStringLiteral("ab"), false) + "Z" +
                                                      Utf16(QStringLiteral("aB"), false)
                                               << 6LL << 4LL;
        QTest::newRow("utf-16be any case") << int(K::Utf16BE) << QByteArray() << QString::fromUtf8("Σx") << false
                                           << Utf16(QString::fromUtf8("..σX"), true) << 4LL << 4LL;
        // The emoji is a surrogate pair, so the match is 2 + 4 = 6 bytes long, starting behind the
        // two bytes of "x".
        QTest::newRow("utf-16le outside the BMP") << int(K::Utf16LE) << QByteArray() << QString::fromUtf8("a😀")
                                                  << true << Utf16(QString::fromUtf8("xa😀"), false) << 2LL << 6LL;
    }
    void textPatterns()
    {
        QFETCH(int, kind);
        QFETCH(QByteArray, codePage);
        QFETCH(QString, text);
        QFETCH(bool, matchCase);
        QFETCH(QByteArray, data);
        QFETCH(qint64, pos);
        QFETCH(qint64, length);
        TSearchPattern p;
        QString error;
        QVERIFY2(MakeTextPattern(text, Enc(TSearchEncodingKind(kind), codePage), matchCase, p, error), qPrintable(error));
        // Blocks of 1 byte are shorter than every match in the table, so each match has to be put
        // together across block boundaries. Each row's data holds one valid match, so the backward
        // search from the end must arrive at the same place.
        for (qint64 block : {1LL, 3LL, 4096LL}) {
            const TSearchResult r = Search(p, data, 0, false, block, false);
            QCOMPARE(r.Status, TSearchStatus::Found);
            QCOMPARE(r.Pos, pos);
            QCOMPARE(r.Length, length);
            const TSearchResult back = Search(p, data, data.size(), true, block, false);
            QCOMPARE(back.Pos, pos);
        }
    }

    void textThatCannotBeWritten()
    {
        TSearchPattern p;
        QString error;
        QVERIFY(!MakeTextPattern(QString::fromUtf8("Жук"), Enc(TSearchEncodingKind::CodePage, "CP1252"), false, p, error));
        QVERIFY(error.contains(QStringLiteral("CP1252")));
        // The failed call leaves the pattern empty, and a search for an empty pattern finds
        // nothing, as notFoundAndEmpty() shows.
        QVERIFY(p.IsEmpty());
        QVERIFY(!MakeTextPattern(QString(), Enc(TSearchEncodingKind::Utf8), false, p, error));
    }

    // A code page with shift states: the whole text, as iconv writes it.
    void statefulCodePage()
    {
        TSearchPattern p;
        QString error;
        const QString text = QString::fromUtf8("日本");
        QVERIFY(MakeTextPattern(text, Enc(TSearchEncodingKind::CodePage, "ISO-2022-JP"), false, p, error));
        // ESC $ B switches to the two-byte set, four bytes hold the two characters, and ESC ( B
        // switches back: ten bytes in all. Encoding each character by itself would put escapes
        // between them, and that sequence does not occur in the data.
        const QByteArray written = QByteArray("\x1B$BF|K\\\x1B(B");
        const QByteArray data = QByteArray("abc") + written + "def";
        const TSearchResult r = Search(p, data, 0, false, 4);
        QCOMPARE(r.Status, TSearchStatus::Found);
        QCOMPARE(r.Pos, 3);
        QCOMPARE(r.Length, written.size());
    }

    // The needle at every place around block boundaries, at the first and
    // the last byte, both ways.
    void blockBoundaries_data()
    {
        QTest::addColumn<qint64>("block");
        QTest::addColumn<qint64>("at");
        const qint64 size = 200;
        for (qint64 block : {7LL, 16LL, 64LL, 1LL << 20}) {
            // The needle is 5 bytes long, so block - 3 to block - 1 split it across the boundary,
            // block puts it just behind, and 2 * block - 1 splits it at the next one. Places where
            // it would not fit into 200 bytes are dropped; for the largest block only 0 and 195
            // remain.
            for (qint64 at : {0LL, block - 3, block - 2, block - 1, block, 2 * block - 1, size - 5})
                if (at >= 0 && at <= size - 5)
                    QTest::addRow("block %lld at %lld", block, at) << block << at;
        }
    }
    void blockBoundaries()
    {
        QFETCH(qint64, block);
        QFETCH(qint64, at);
        // The filler does not occur in the needle, so there is exactly one match.
        QByteArray data(200, 'n');
        data.replace(at, 5, "ABCDE");
        const TSearchPattern hex = MakeBytesPattern("ABCDE");
        TSearchPattern text;
        QString error;
        QVERIFY(MakeTextPattern(QStringLiteral("abcde"), Enc(TSearchEncodingKind::Utf8), false, text, error));
        for (const TSearchPattern &p : {hex, text}) {
            TSearchResult r = Search(p, data, 0, false, block, false);
            QCOMPARE(r.Status, TSearchStatus::Found);
            QCOMPARE(r.Pos, at);
            QCOMPARE(r.Length, 5);
            r = Search(p, data, data.size(), true, block, false);
            QCOMPARE(r.Pos, at);
            // Behind the match forwards, before it backwards: only by wrapping.
            r = Search(p, data, at + 1, false, block, false);
            QCOMPARE(r.Status, TSearchStatus::NotFound);
            r = Search(p, data, at + 1, false, block, true);
            QCOMPARE(r.Pos, at);
            QVERIFY(r.Wrapped);
            // The start is not included in a backward search, so the match that begins right at it
            // is reached only by going round from the end of the file.
            r = Search(p, data, at, true, block, true);
            QCOMPARE(r.Pos, at);
            QVERIFY(r.Wrapped);
        }
        // A needle one byte too long for the file's end is not found.
        data.chop(200 - at - 4);
        // The file now has at + 4 bytes and ends in "ABCD". With at = 0 it is shorter than the
        // needle as a whole.
        QCOMPARE(Search(hex, data, 0, false, block).Status, TSearchStatus::NotFound);
    }

    // Many matches in random data over a small alphabet: every one found in
    // order both ways, the vector scan agreeing with a naive one.
    void everyMatchBothWays()
    {
        // The fixed seed gives the same data on each run, so a failure can be repeated.
        QRandomGenerator rng(1234);
        QByteArray data(3000, '\0');
        // C3 A9 is é and C3 89 is É, but the bytes are drawn one by one, so the data is full of
        // broken sequences and near misses as well as real matches.
        for (char &c : data)
            c = "aAbB\xC3\xA9\x89"[rng.bounded(7)];
        TSearchPattern p;
        QString error;
        QVERIFY(MakeTextPattern(QString::fromUtf8("abé"), Enc(TSearchEncodingKind::Utf8), false, p, error));
        const TSearchPattern hex = MakeBytesPattern("aB");
        for (const TSearchPattern &pat : {p, hex}) {
            QList<qint64> expected;
            for (qint64 i = 0; i < data.size(); ++i)
                if (NaiveMatch(pat, data, i))
                    expected.append(i);
            // Keeps the test from passing on data with hardly any matches, where comparing two
            // nearly empty lists would prove little.
            QVERIFY(expected.size() > 3);
            for (qint64 block : {5LL, 33LL, 1000LL}) {
                QList<qint64> found;
                for (qint64 start = 0;;) {
                    const TSearchResult r = Search(pat, data, start, false, block, false);
                    if (r.Status != TSearchStatus::Found)
                        break;
                    found.append(r.Pos);
                    // Goes on one byte behind the start of the match, not behind its end, so that
                    // the list can be compared with the naive one, which tries every offset.
                    start = r.Pos + 1;
                }
                QCOMPARE(found, expected);
                QList<qint64> back;
                for (qint64 start = data.size();;) {
                    const TSearchResult r = Search(pat, data, start, true, block, false);
                    if (r.Status != TSearchStatus::Found)
                        break;
                    back.prepend(r.Pos);
                    // The position itself is enough to make progress, as a backward search leaves
                    // out its start. Prepending keeps the list in ascending order for the
                    // comparison.
                    start = r.Pos;
                }
                QCOMPARE(back, expected);
            }
        }
    }

    void notFoundAndEmpty()
    {
        const QByteArray data(10000, 'x');
        // Every byte equals the needle's first one, so every offset is a candidate that has to be
        // refused at its second byte.
        QCOMPARE(Search(MakeBytesPattern("xy"), data, 0, false, 64).Status, TSearchStatus::NotFound);
        QCOMPARE(Search(MakeBytesPattern("xy"), data, 5000, true, 64).Status, TSearchStatus::NotFound);
        QCOMPARE(Search(MakeBytesPattern("x"), QByteArray(), 0, false, 64).Status, TSearchStatus::NotFound);
        // An empty pattern is not found, although by plain logic it would match at every offset.
        QCOMPARE(Search(TSearchPattern(), data, 0, false, 64).Status, TSearchStatus::NotFound);
    }

    // Stopping between blocks: no block is read once the flag is up.
    void cancel()
    {
        const TSearchMatcher m(MakeBytesPattern("zz"));
        std::atomic<bool> cancel{false};
        int reads = 0;
        // Fills each block with bytes the needle does not contain, so only the flag can end the
        // search early. The flag goes up during the third read, before its data is looked at.
        TBlockReader reader = [&](qint64, char *buffer, qint64 size) -> qint64 {
            ++reads;
            std::memset(buffer, 'a', size_t(size));
            if (reads == 3)
                cancel = true;
            return size;
        };
        TSearchRequest r;
        // The size is only claimed, and the reader would go on supplying it; a search that missed
        // the flag would be reading a terabyte.
        r.FileSize = 1LL << 40;
        r.BlockSize = 4096;
        std::atomic<qint64> done{0};
        QCOMPARE(SearchBlocks(m, reader, r, cancel, &done).Status, TSearchStatus::Cancelled);
        QCOMPARE(reads, 3);
        // The block during which the flag went up still counts as done: 3 * 4096 = 12288 bytes.
        QCOMPARE(done.load(), 3 * 4096);
    }

    void readError()
    {
        const TSearchMatcher m(MakeBytesPattern("zz"));
        std::atomic<bool> cancel{false};
        // The first block reads well and the next one fails. The reader can return only -1, so the
        // reason has to travel through errno, and the result must carry it.
        TBlockReader reader = [](qint64 pos, char *buffer, qint64 size) -> qint64 {
            if (pos > 0) {
                errno = EIO;
                return -1;
            }
            std::memset(buffer, 'a', size_t(size));
            return size;
        };
        TSearchRequest r;
        r.FileSize = 100000;
        r.BlockSize = 4096;
        const TSearchResult res = SearchBlocks(m, reader, r, cancel);
        QCOMPARE(res.Status, TSearchStatus::ReadError);
        QCOMPARE(res.Error, EIO);
    }

    // A real file cut short after the first block is read: a match in what
    // was read is still found, one beyond the new end ends the search cleanly.
    void fileThatShrinks_data()
    {
        QTest::addColumn<qint64>("at");
        QTest::addColumn<int>("status");
        QTest::newRow("match before the cut") << 5000LL << int(TSearchStatus::Found);
        QTest::newRow("match after the cut") << 90000LL << int(TSearchStatus::Shrunk);
    }
    void fileThatShrinks()
    {
        QFETCH(qint64, at);
        QFETCH(int, status);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("shrinks.bin"));
        QByteArray data(100000, 'q');
        data.replace(at, 6, "needle");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(data);
        // Closing writes out what QFile still buffers, so the descriptor opened next sees all
        // 100000 bytes.
        f.close();
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
        QVERIFY(fd >= 0);
        const QByteArray native = QFile::encodeName(path);
        int reads = 0;
        bool cut = true;
        // Cuts the file to 20000 bytes as soon as the first block has been read. The match at 5000
        // is already in memory by then; the one at 90000 is gone before the search gets there. The
        // outcome of truncate is kept in a variable because QVERIFY contains a plain return, which
        // a lambda returning a value cannot have.
        TBlockReader reader = [&](qint64 pos, char *buffer, qint64 size) -> qint64 {
            const qint64 n = ReadFullyAt(fd, pos, buffer, size);
            if (++reads == 1)
                cut = ::truncate(native.constData(), 20000) == 0;
            return n;
        };
        const TSearchMatcher m(MakeBytesPattern("needle"));
        TSearchRequest r;
        r.FileSize = data.size();
        r.BlockSize = 16384;
        r.Wrap = false;
        std::atomic<bool> cancel{false};
        const TSearchResult res = SearchBlocks(m, reader, r, cancel);
        ::close(fd);
        // Checked only after the descriptor is closed, since a failing QVERIFY leaves the function
        // at once.
        QVERIFY(cut);
        QCOMPARE(int(res.Status), status);
        if (res.Status == TSearchStatus::Found)
            QCOMPARE(res.Pos, at);
        // The full 100000 bytes would take seven blocks of 16384, so the search must stop at the
        // new end and not go on through the size it was given.
        QVERIFY(reads <= 3);
    }

    // The thread over its own handle: found at the last bytes of a file
    // larger than a block, and a FIFO ends at once instead of blocking.
    void taskOnRealFiles()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("big.bin"));
        QByteArray data(3 * 1024 * 1024 + 17, '\0');
        data.replace(data.size() - 4, 4, "\xDE\xAD\xBE\xEF");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(data);
        f.close();
        const int viewerFd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
        QVERIFY(viewerFd >= 0);

        // These are declared before the tasks that use them through the callback, so they are
        // destroyed later, even when a failing QVERIFY leaves the function early.
        std::mutex mutex;
        std::condition_variable cv;
        std::optional<TSearchResult> result;
        auto finished = [&](const TSearchResult &r) {
            std::lock_guard lock(mutex);
            result = r;
            cv.notify_all();
        };
        auto wait = [&] {
            std::unique_lock lock(mutex);
            // The predicate is checked before waiting, so a search that finishes first is not
            // missed, and a spurious wake-up does not count. After 60 seconds without a result it
            // returns false and the test fails.
            return cv.wait_for(lock, std::chrono::seconds(60), [&] { return result.has_value(); });
        };
        TSearchRequest r;
        r.FileSize = data.size();
        {
            // The task gets a handle of its own, and the test closes only viewerFd. The inner
            // block destroys the task before the result is read below without the mutex.
            TSearchTask task(ReopenReadOnly(viewerFd), MakeBytesPattern("\xDE\xAD\xBE\xEF"), r, finished);
            QVERIFY(wait());
            // Requires that the task already counts as finished by the time its callback has
            // delivered the result.
            QVERIFY(task.Finished());
            QCOMPARE(task.Done(), data.size());
        }
        QCOMPARE(result->Status, TSearchStatus::Found);
        QCOMPARE(result->Pos, data.size() - 4);
        ::close(viewerFd);

        const QByteArray fifo = QFile::encodeName(dir.filePath(QStringLiteral("fifo")));
        QVERIFY(::mkfifo(fifo.constData(), 0600) == 0);
        // Without O_NONBLOCK this open would wait for a writer, and none ever comes.
        const int fifoFd = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK);
        QVERIFY(fifoFd >= 0);
        // Otherwise the result of the first search would still be there and wait() would return at
        // once.
        result.reset();
        r.FileSize = 1000; // as if it had claimed a size
        {
            TSearchTask task(ReopenReadOnly(fifoFd), MakeBytesPattern("x"), r, finished);
            QVERIFY(wait());
        }
        // Either ending is accepted for a FIFO; what matters is that the search ends, and without
        // claiming to have looked through the data.
        QVERIFY(result->Status == TSearchStatus::ReadError || result->Status == TSearchStatus::Shrunk);
        ::close(fifoFd);
    }
};

// The class with Q_OBJECT is defined in this source file and not in a header, so the moc output
// has to be included below it.
NORVANE_TEST_MAIN(TestViewerSearch)
#include "tst_viewersearch.moc"
