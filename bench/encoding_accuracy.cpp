// How often the text preview reads a text in the encoding it was written in.
//
// Every file of the given folders carries its encoding in its name (the name
// up to the first dot, as in uchardet's test suite; "utf-16.le" is UTF-16LE).
// A file counts as read right when its text equals the text decoded with that
// encoding. Three readers are compared on the same files in the same run:
//   ours      the text stream on a UTF-8 desktop, asking libuchardet
//   fallback  the same stream whose guesser never answers: ISO-8859-1 for
//             everything that is not UTF-8
//   uchardet  the `uchardet` command alone, its answer decoded with iconv
// With --reencoded, every UTF-8 sample is also stored in each encoding of the
// preview's list that holds it whole and belongs to a family its language's
// files come in (and as UTF-8/16/32 with and without a BOM), and those files
// are counted as a second corpus.
//
// Usage: encoding_accuracy [--reencoded] [folder ...]

#include "fakes/fakeservices.h"
#include "platform/sysencoding.h"
#include "readers/charencconvert.h"
#include "readers/charencstreams.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <cstdio>
#include <utility>
#include <vector>

namespace
{

struct TTally {
    int Files = 0;
    int Ours = 0;
    int Fallback = 0;
    int Uchardet = 0;
};

QString Family(const QString &label)
{
    static const std::vector<std::pair<const char *, std::vector<const char *>>> cFamilies = {
        {"Unicode", {"utf-8", "utf-16", "utf-16le", "utf-16be", "utf-32", "utf-32le", "utf-32be", "ascii"}},
        {"Cyrillic", {"windows-1251", "koi8-r", "koi8-u", "ibm866", "ibm855", "iso-8859-5", "mac-cyrillic",
                      "x-mac-cyrillic"}},
        {"Western", {"iso-8859-1", "windows-1252", "iso-8859-15", "ibm865", "macintosh", "iso-8859-14"}},
        {"Central European", {"windows-1250", "iso-8859-2", "ibm852", "mac-centraleurope", "iso-8859-16"}},
        {"Baltic", {"iso-8859-4", "iso-8859-13", "windows-1257"}},
        {"Other Latin", {"iso-8859-3", "iso-8859-9", "windows-1254", "iso-8859-10", "windows-1258", "viscii"}},
        {"Greek", {"iso-8859-7", "windows-1253", "cp737"}},
        {"Hebrew", {"iso-8859-8", "windows-1255", "ibm862"}},
        {"Arabic", {"iso-8859-6", "windows-1256"}},
        {"Thai", {"tis-620", "iso-8859-11"}},
        {"Japanese", {"shift_jis", "euc-jp", "iso-2022-jp"}},
        {"Chinese", {"gb18030", "gb2312", "big5", "euc-tw"}},
        {"Korean", {"euc-kr", "uhc", "johab", "iso-2022-kr"}},
        {"Georgian", {"georgian-ps", "georgian-academy"}},
    };
    const QByteArray wanted = label.toLatin1();
    for (const auto &[family, labels] : cFamilies)
        for (const char *l : labels)
            if (wanted == l)
                return QString::fromLatin1(family);
    return QStringLiteral("Other");
}

// The encoding a file name states, as iconv takes it.
QByteArray LabelOf(const QString &fileName)
{
    const QString lower = fileName.toLower();
    const QString charset = lower.section(u'.', 0, 0);
    const QString next = lower.section(u'.', 1, 1);
    if ((charset == u"utf-16" || charset == u"utf-32") && (next == u"le" || next == u"be"))
        return (charset + next).toLatin1();
    return charset.toLatin1();
}

// Decoded and without a leading BOM character, so that readers that keep or
// drop the mark compare alike. Empty with ok false when iconv lacks the name.
QString Decode(const QByteArray &raw, const QByteArray &encoding, bool *ok)
{
    QString text = QString::fromUtf8(IconvConvert(raw, encoding, "UTF-8", ok));
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return text;
}

QString WithoutBom(QString text)
{
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return text;
}

QString StreamText(const QString &path, const ISystemEncoding &encoding)
{
    TCharEncStream stream(&encoding);
    stream.LoadFromFile(path);
    return WithoutBom(QString::fromUtf8(stream.GetUTF8Text()));
}

QByteArray UchardetAnswer(const QString &program, const QString &path)
{
    QProcess p;
    p.start(program, {path});
    if (!p.waitForFinished(30000))
        return {};
    return p.readAllStandardOutput().trimmed();
}

void Count(const QString &folder, const QString &program, QMap<QString, TTally> &tally, QStringList &misses)
{
    TFakeEncoding detector;
    detector.UseDetector = true;
    TFakeEncoding fallback; // a guesser without an answer
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QByteArray label = LabelOf(it.fileName());
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray raw = f.readAll();
        bool ok = false;
        const QString expected = Decode(raw, label, &ok);
        if (!ok)
            continue; // iconv cannot tell what the text should be
        TTally &t = tally[Family(QString::fromLatin1(label))];
        ++t.Files;
        const bool ours = StreamText(path, detector) == expected;
        t.Ours += ours;
        t.Fallback += StreamText(path, fallback) == expected;
        const QByteArray answer = UchardetAnswer(program, path);
        bool known = false;
        const QString theirs = Decode(raw, answer, &known);
        t.Uchardet += known && theirs == expected;
        if (!ours)
            misses << QStringLiteral("%1 (uchardet says %2)").arg(path, QString::fromLatin1(answer));
    }
}

// Every UTF-8 sample of the folders, stored in each encoding that holds it.
int WriteReencoded(const QStringList &folders, const QString &target)
{
    int written = 0;
    for (const QString &folder : folders) {
        QDirIterator it(folder, {QStringLiteral("utf-8.txt")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString lang = QFileInfo(path).dir().dirName();
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly))
                continue;
            const QString text = QString::fromUtf8(f.readAll());
            QDir().mkpath(target + u'/' + lang);
            auto put = [&](const QString &name, const QByteArray &bytes) {
                QFile out(target + u'/' + lang + u'/' + name);
                if (out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size())
                    ++written;
            };
            const QByteArray utf8 = text.toUtf8();
            put(QStringLiteral("utf-8.bom.txt"), QByteArray("\xEF\xBB\xBF") + utf8);
            for (const char *unicode : {"UTF-16LE", "UTF-16BE", "UTF-32LE", "UTF-32BE"}) {
                QStringEncoder plain(unicode);
                QStringEncoder marked(unicode, QStringConverter::Flag::WriteBom);
                const QString lower = QString::fromLatin1(unicode).toLower();
                put(lower.left(6) + u'.' + lower.mid(6) + QStringLiteral(".nobom.txt"), plain.encode(text));
                put(lower.left(6) + u'.' + lower.mid(6) + QStringLiteral(".bom.txt"), marked.encode(text));
            }
            // The encodings of the families the language's own files are in.
            QSet<QString> families;
            for (const QString &sibling : QFileInfo(path).dir().entryList(QDir::Files))
                families.insert(Family(QString::fromLatin1(LabelOf(sibling))));
            for (const TTextEncodingChoice &choice : TextEncodingChoices()) {
                const QByteArray name(choice.Name);
                if (name.startsWith("UTF") || !families.contains(Family(QString::fromLatin1(name).toLower())))
                    continue;
                bool ok = false;
                const QByteArray bytes = IconvConvert(utf8, "UTF-8", name, &ok);
                bool back = false;
                // Only texts the encoding holds whole, and that are not ASCII.
                if (!ok || bytes == utf8 || QString::fromUtf8(IconvConvert(bytes, name, "UTF-8", &back)) != text)
                    continue;
                put(QString::fromLatin1(name).toLower() + QStringLiteral(".txt"), bytes);
            }
        }
    }
    return written;
}

void Print(const char *title, const QMap<QString, TTally> &tally)
{
    std::printf("\n%s\n\n| family | files | ours | fallback ISO-8859-1 | uchardet command |\n|---|---:|---:|---:|---:|\n",
                title);
    TTally all;
    auto pct = [](int n, int of) { return of ? 100.0 * n / of : 0.0; };
    for (auto it = tally.cbegin(); it != tally.cend(); ++it) {
        const TTally &t = it.value();
        std::printf("| %s | %d | %d (%.0f%%) | %d (%.0f%%) | %d (%.0f%%) |\n", qPrintable(it.key()), t.Files, t.Ours,
                    pct(t.Ours, t.Files), t.Fallback, pct(t.Fallback, t.Files), t.Uchardet, pct(t.Uchardet, t.Files));
        all.Files += t.Files;
        all.Ours += t.Ours;
        all.Fallback += t.Fallback;
        all.Uchardet += t.Uchardet;
    }
    std::printf("| **all** | %d | %d (%.1f%%) | %d (%.1f%%) | %d (%.1f%%) |\n", all.Files, all.Ours,
                pct(all.Ours, all.Files), all.Fallback, pct(all.Fallback, all.Files), all.Uchardet,
                pct(all.Uchardet, all.Files));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList folders = app.arguments().mid(1);
    const bool reencoded = folders.removeAll(QStringLiteral("--reencoded")) > 0;
    if (folders.isEmpty())
        folders << QStringLiteral(NORVANE_CORPORA_DIR) + QStringLiteral("/text/uchardet");
    const QString program = QStandardPaths::findExecutable(QStringLiteral("uchardet"));
    if (program.isEmpty()) {
        std::fprintf(stderr, "the uchardet command is not installed\n");
        return 1;
    }
    QMap<QString, TTally> tally;
    QStringList misses;
    for (const QString &folder : folders)
        Count(folder, program, tally, misses);
    Print("Labelled corpus (file names state the encoding)", tally);
    if (reencoded) {
        QTemporaryDir dir;
        const int n = WriteReencoded(folders, dir.path());
        QMap<QString, TTally> second;
        Count(dir.path(), program, second, misses);
        Print(qPrintable(QStringLiteral("Re-encoded samples (%1 files)").arg(n)), second);
    }
    std::printf("\nRead wrong by us:\n");
    for (const QString &miss : misses)
        std::printf("  %s\n", qPrintable(miss));
    return 0;
}
