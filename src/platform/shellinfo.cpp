#include "platform/shellinfo.h"

#include "platform/nativepath.h"

#include <QDir>
#include <QRegularExpression>

#include <future>
#include <vector>

#include <sys/stat.h>

bool IShellInfo::GetTypeName(const QString &nativePath, quint32 mode, QString &typeName)
{
    Q_UNUSED(mode);
    TShellFileInfo info;
    if (!GetFileInfo(nativePath, true, info))
        return false;
    typeName = info.TypeName;
    return true;
}

bool IShellInfo::GetFileInfoOfMode(const QString &nativePath, quint32 mode, bool smallIcon, TShellFileInfo &info)
{
    Q_UNUSED(mode);
    return GetFileInfo(nativePath, smallIcon, info);
}

void TLinuxShellInfo::EnsureIconTheme()
{
    if (!QIcon::themeName().isEmpty() && !QIcon::fromTheme(QStringLiteral("folder")).isNull())
        return;
    QStringList paths = QIcon::themeSearchPaths();
    if (!paths.contains(QStringLiteral("/usr/share/icons")))
        paths << QStringLiteral("/usr/share/icons");
    QIcon::setThemeSearchPaths(paths);
    QIcon::setThemeName(QStringLiteral("Adwaita"));
}

namespace
{

// The name at the end of a path, without copying it.
QStringView LastComponent(QStringView nativePath)
{
    if (nativePath.size() > 1 && nativePath.endsWith(QLatin1Char('/')))
        nativePath.chop(1);
    if (nativePath == QLatin1String("/"))
        return nativePath;
    return nativePath.mid(nativePath.lastIndexOf(QLatin1Char('/')) + 1);
}

// Names that share everything after the first dot ("tar.gz") match the same
// "*.suffix" globs; names without a dot share the type of no suffix at all.
QStringView SuffixKey(QStringView name)
{
    const qsizetype dot = name.indexOf(QLatin1Char('.'), 1);
    return dot < 0 ? QStringView(u"/") : name.mid(dot);
}

// A QString over characters that stay put meanwhile, for looking up a hash
// without copying the key.
QString Borrowed(QStringView text)
{
    return QString::fromRawData(text.data(), text.size());
}

// Whether text holds an ASCII literal, ignoring the case of ASCII letters;
// names are short, so a plain scan beats a general case-folding search.
bool ContainsAsciiNoCase(QStringView text, QLatin1StringView literal)
{
    const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
    const qsizetype n = literal.size();
    for (qsizetype i = 0; i + n <= text.size(); ++i) {
        qsizetype k = 0;
        while (k < n && lower(text[i + k].unicode()) == lower(literal[k].unicode()))
            ++k;
        if (k == n)
            return true;
    }
    return false;
}

bool IsPlainSuffixGlob(const QString &glob)
{
    if (!glob.startsWith(QLatin1String("*.")))
        return false;
    for (qsizetype i = 2; i < glob.size(); ++i) {
        const QChar c = glob.at(i);
        if (c == QLatin1Char('*') || c == QLatin1Char('?') || c == QLatin1Char('['))
            return false;
    }
    return true;
}

} // namespace

TLinuxShellInfo::TTypeInfo TLinuxShellInfo::TypeOfMime(const QMimeType &mime)
{
    return TTypeInfo{mime.comment(), mime.iconName() + QLatin1Char('\n') + mime.genericIconName()};
}

namespace
{

// The ASCII characters (lower case) that the glob element at the front or the
// back of a glob can stand for; all of them for "*", "?" and negated classes.
QList<int> EndChars(const QString &glob, bool front)
{
    QList<int> all;
    for (int c = 0; c < 128; ++c)
        all << c;
    if (glob.isEmpty())
        return all;
    const QChar c = front ? glob.front() : glob.back();
    if (c == QLatin1Char('*') || c == QLatin1Char('?'))
        return all;
    if (c.unicode() >= 128)
        return all;
    QString cls;
    if (front && c == QLatin1Char('[')) {
        const qsizetype close = glob.indexOf(QLatin1Char(']'), 1);
        if (close < 0)
            return all;
        cls = glob.mid(1, close - 1);
    } else if (!front && c == QLatin1Char(']')) {
        const qsizetype open = glob.lastIndexOf(QLatin1Char('['));
        if (open < 0)
            return all;
        cls = glob.mid(open + 1, glob.size() - open - 2);
    } else {
        return {QChar(c).toLower().unicode()};
    }
    if (cls.isEmpty() || cls.front() == QLatin1Char('!') || cls.front() == QLatin1Char('^'))
        return all;
    QList<int> chars;
    for (qsizetype i = 0; i < cls.size(); ++i) {
        char16_t from = cls.at(i).toLower().unicode(), to = from;
        if (i + 2 < cls.size() && cls.at(i + 1) == QLatin1Char('-')) {
            to = cls.at(i + 2).toLower().unicode();
            i += 2;
        }
        for (char16_t x = from; x <= to && x < 128; ++x)
            chars << int(x);
        if (to >= 128)
            return all;
    }
    return chars;
}

// The longest run of plain characters in a glob.
QString LongestLiteral(const QString &glob)
{
    QString best, run;
    bool inClass = false;
    for (const QChar c : glob) {
        if (c == QLatin1Char('[')) {
            inClass = true;
        } else if (c == QLatin1Char(']')) {
            inClass = false;
            run.clear();
            continue;
        }
        if (inClass || c == QLatin1Char('*') || c == QLatin1Char('?')) {
            run.clear();
            continue;
        }
        run += c;
        if (run.size() > best.size())
            best = run;
    }
    return best;
}

} // namespace

// The MIME database's globs that look at more than a name's suffix, as one
// expression each for globs anchored at the front and those that begin
// with "*".
class TSpecialNameGlobs
{
public:
    TSpecialNameGlobs();
    bool Matches(const QString &name) const;

    // The globs of this process, made once. Reading every type's globs parses
    // the database's files, which takes a noticeable time, so the first
    // shell info starts it on a thread of its own.
    static void StartBuilding();
    static std::shared_ptr<const TSpecialNameGlobs> Shared();

private:
    static std::shared_future<std::shared_ptr<const TSpecialNameGlobs>> &Future();

    QRegularExpression FAnchored;
    QRegularExpression FTails; // the globs that begin with "*", searched from the end
    // Which first and last characters of a name can let those globs match at
    // all, so that most names never reach the expressions.
    bool FAnchoredEnds[128][128] = {};
    bool FTailEnds[128] = {};
    // The literals inside globs that begin and end with "*": a name without
    // one of them cannot match those.
    std::vector<QByteArray> FTailInnerAscii;
    QStringList FTailInner;
};

TSpecialNameGlobs::TSpecialNameGlobs()
{
    const QMimeDatabase database;
    QStringList anchored, tails;
    for (const QMimeType &mime : database.allMimeTypes()) {
        for (const QString &glob : mime.globPatterns()) {
            if (IsPlainSuffixGlob(glob))
                continue;
            // A leading "*" as ".*" would make every name a long search; without
            // it the search only starts where the rest of the glob can begin.
            if (glob.startsWith(QLatin1Char('*')) && glob.size() > 1) {
                tails << QRegularExpression::wildcardToRegularExpression(
                    glob.mid(1), QRegularExpression::UnanchoredWildcardConversion);
                if (glob.endsWith(QLatin1Char('*'))) {
                    const QString inner = LongestLiteral(glob);
                    bool ascii = true;
                    for (const QChar c : inner)
                        ascii = ascii && c.unicode() < 128;
                    if (ascii)
                        FTailInnerAscii.push_back(inner.toLatin1());
                    else
                        FTailInner << inner;
                } else {
                    for (const int last : EndChars(glob, false))
                        FTailEnds[last] = true;
                }
            } else {
                anchored << QRegularExpression::wildcardToRegularExpression(
                    glob, QRegularExpression::UnanchoredWildcardConversion);
                const QList<int> lasts = EndChars(glob, false);
                for (const int first : EndChars(glob, true))
                    for (const int last : lasts)
                        FAnchoredEnds[first][last] = true;
            }
        }
    }
    anchored.removeDuplicates();
    tails.removeDuplicates();
    const auto options = QRegularExpression::CaseInsensitiveOption;
    FAnchored = QRegularExpression(QStringLiteral("("));
    FTails = FAnchored; // invalid: matches nothing until set
    if (!anchored.isEmpty()) {
        FAnchored = QRegularExpression(
            QStringLiteral("\\A(?:") + anchored.join(QLatin1Char('|')) + QStringLiteral(")\\z"), options);
        FAnchored.optimize();
    }
    if (!tails.isEmpty()) {
        FTails =
            QRegularExpression(QStringLiteral("(?:") + tails.join(QLatin1Char('|')) + QStringLiteral(")\\z"), options);
        FTails.optimize();
    }
}

bool TSpecialNameGlobs::Matches(const QString &name) const
{
    if (name.isEmpty())
        return false;
    const char16_t first = name.front().toLower().unicode(), last = name.back().toLower().unicode();
    const bool ascii = first < 128 && last < 128;
    const bool tryAnchored = !ascii || FAnchoredEnds[first][last];
    bool tryTails = !ascii || FTailEnds[last];
    for (size_t i = 0; !tryTails && i < FTailInnerAscii.size(); ++i)
        tryTails = ContainsAsciiNoCase(name, QLatin1StringView(FTailInnerAscii[i]));
    for (qsizetype i = 0; !tryTails && i < FTailInner.size(); ++i)
        tryTails = name.contains(FTailInner.at(i), Qt::CaseInsensitive);
    return (tryAnchored && FAnchored.isValid() && FAnchored.match(name).hasMatch()) ||
           (tryTails && FTails.isValid() && FTails.match(name).hasMatch());
}

std::shared_future<std::shared_ptr<const TSpecialNameGlobs>> &TSpecialNameGlobs::Future()
{
    static std::shared_future<std::shared_ptr<const TSpecialNameGlobs>> future =
        std::async(std::launch::async, [] {
            return std::shared_ptr<const TSpecialNameGlobs>(new TSpecialNameGlobs);
        }).share();
    return future;
}

void TSpecialNameGlobs::StartBuilding()
{
    Future();
}

std::shared_ptr<const TSpecialNameGlobs> TSpecialNameGlobs::Shared()
{
    return Future().get();
}

bool TLinuxShellInfo::IsSpecialName(const QString &name)
{
    std::call_once(FSpecialGlobsTaken, [this] { FSpecialGlobs = TSpecialNameGlobs::Shared(); });
    return FSpecialGlobs->Matches(name);
}

TLinuxShellInfo::TLinuxShellInfo()
{
    EnsureIconTheme();
    TSpecialNameGlobs::StartBuilding();
}

TLinuxShellInfo::TTypeInfo TLinuxShellInfo::TypeOf(const QString &nativePath, quint32 mode)
{
    const char *special = nullptr;
    if (S_ISDIR(mode))
        special = "inode/directory";
    else if (S_ISFIFO(mode))
        special = "inode/fifo";
    else if (S_ISSOCK(mode))
        special = "inode/socket";
    else if (S_ISCHR(mode))
        special = "inode/chardevice";
    else if (S_ISBLK(mode))
        special = "inode/blockdevice";
    // Most names look their type up by their suffix, in place.
    const QString name = Borrowed(LastComponent(nativePath));
    QString ownKey;
    QStringView key;
    if (special)
        key = ownKey = QLatin1String(special);
    else if (IsSpecialName(name))
        key = ownKey = QLatin1Char('/') + name;
    else
        key = SuffixKey(name);
    const std::lock_guard<std::mutex> lock(FTypesLock);
    const auto it = FBySuffix.constFind(Borrowed(key));
    if (it != FBySuffix.cend())
        return *it;
    // Types come from the name only: the content of a FIFO or device is never read.
    const QMimeType mime =
        special ? FDatabase.mimeTypeForName(QLatin1String(special))
                : FDatabase.mimeTypeForFile(QString(name.constData(), name.size()), QMimeDatabase::MatchExtension);
    const TTypeInfo type = TypeOfMime(mime);
    FBySuffix.insert(key.toString(), type);
    return type;
}

QIcon TLinuxShellInfo::IconOf(const TTypeInfo &type)
{
    const auto it = FIcons.constFind(type.IconName);
    if (it != FIcons.cend())
        return *it;
    const QString iconName = type.IconName.section(QLatin1Char('\n'), 0, 0);
    const QString generic = type.IconName.section(QLatin1Char('\n'), 1, 1);
    const QIcon icon = QIcon::fromTheme(iconName, QIcon::fromTheme(generic));
    FIcons.insert(type.IconName, icon);
    return icon;
}

bool TLinuxShellInfo::GetFileInfo(const QString &nativePath, bool smallIcon, TShellFileInfo &info)
{
    Q_UNUSED(smallIcon);
    struct stat st;
    if (::stat(EncodeNativeName(nativePath).constData(), &st) != 0)
        return false;
    info.DisplayName = LastComponent(nativePath).toString();
    const TTypeInfo type = TypeOf(nativePath, st.st_mode);
    info.TypeName = type.TypeName;
    info.Icon = IconOf(type);
    return true;
}

bool TLinuxShellInfo::GetFileInfoOfMode(const QString &nativePath, quint32 mode, bool smallIcon, TShellFileInfo &info)
{
    Q_UNUSED(smallIcon);
    info.DisplayName = LastComponent(nativePath).toString();
    const TTypeInfo type = TypeOf(nativePath, mode);
    info.TypeName = type.TypeName;
    info.Icon = IconOf(type);
    return true;
}

bool TLinuxShellInfo::GetTypeName(const QString &nativePath, quint32 mode, QString &typeName)
{
    typeName = TypeOf(nativePath, mode).TypeName;
    return true;
}
