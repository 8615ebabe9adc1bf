/*
 * Turns the process arguments into a TCommandLine: an exit code, texts for the two output streams
 * and the path to open. ReadCommandLine decodes the native arguments, leaves the decisions to
 * ParseCommandLine and then prints the texts, so the parsing itself writes nothing. Help, version
 * and a wrong option set an exit code, while an unusable path only adds a message and leaves the
 * start path empty.
 */
#include "app/commandline.h"

#include "app/version.h"
#include "explorer/eventlog.h"
#include "platform/fileio.h"
#include "platform/nativepath.h"

#include <QCommandLineParser>
#include <QDir>
#include <QRegularExpression>
#include <QUrl>

#include <cstdio>

namespace
{

const QString cUsage = QStringLiteral("Usage: norvane [options] [PATH]");

void SetUpParser(QCommandLineParser &parser)
{
    // Qt's own options (-platform xcb, -style fusion, ...) take a single dash.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        QStringLiteral("A file explorer with a built-in preview: a folder tree, a detail list and a preview that\n"
                       "shows text, pictures, WAVE sound and, as a hex dump, any other file.\n"
                       "\n"
                       "PATH (a folder, a file or a file:// URI) is selected at start: a folder is shown in\n"
                       "the list, a file is selected in its folder and previewed.\n"
                       "\n"
                       "The event log TExplorerPanel.log is written beside the executable when that folder\n"
                       "is writable (and not a system folder like /usr/bin), otherwise in\n"
                       "$XDG_STATE_HOME/norvane/ (by default ~/.local/state/norvane/).\n"
                       "This run would write it to:\n  ") +
        EventLogFolder(ExecutableFolder()) + QStringLiteral("/TExplorerPanel.log"));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("PATH"), QStringLiteral("Folder or file to open with."),
                                 QStringLiteral("[PATH]"));
    // Accepted for Qt, which reads them itself; not shown in the help.
    static const char *const withValue[] = {"platform",
                                            "platformpluginpath",
                                            "platformtheme",
                                            "plugin",
                                            "qwindowgeometry",
                                            "qwindowicon",
                                            "qwindowtitle",
                                            "display",
                                            "geometry",
                                            "style",
                                            "stylesheet",
                                            "session",
                                            "name",
                                            "title"};
    // Each of these must be declared with a value: otherwise the xcb in "-platform xcb" would be
    // taken for PATH, and an undeclared option would end the program as a wrong one.
    for (const char *name : withValue) {
        QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    // These take no value, so in "-sync /tmp" the second word is still PATH.
    static const char *const flags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};
    for (const char *name : flags) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}


} // namespace

QString ParentFolder(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // "/a/b" gives "/a". For "/a" the slash is at 0 and a plain left() would return an empty
    // string, so the root is returned; a name without a slash gets the root too.
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

QString LocalPathFromArgument(const QString &argument)
{
    // Asks for "://" after the scheme, so a file name with a mere colon, like "note:1", still
    // counts as a path.
    static const QRegularExpression otherScheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    if (!argument.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
        return otherScheme.match(argument).hasMatch() ? QString() : argument;
    const QUrl url(argument);
    if (!url.isValid() || !url.isLocalFile())
        return QString();
    const QString host = url.host();
    if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
        return QString();
    // Percent escapes stand for bytes: names that are not UTF-8 stay exact.
    return DecodeNativeName(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()));
}

TCommandLine ParseCommandLine(const QStringList &arguments, const QString &currentDir)
{
    TCommandLine result;
    QCommandLineParser parser;
    SetUpParser(parser);
    // parse() only reports an error, whereas process() would print and exit by itself and needs
    // the application object.
    if (!parser.parse(arguments)) {
        result.ExitCode = 2;
        result.Err = QStringLiteral("norvane: ") + parser.errorText() + QLatin1Char('\n') + cUsage +
                     QStringLiteral("\nTry 'norvane --help' for more information.\n");
        return result;
    }
    // Asked before the paths are looked at, so --help works even beside a path that does not
    // exist. addHelpOption defines help-all as well.
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))) {
        result.ExitCode = 0;
        QString help = parser.helpText();
        // The usage line names the program as users type it, not its full path.
        const qsizetype end = help.indexOf(QLatin1Char('\n'));
        // Replaces everything up to the first line break; if there were none, mid() would start at
        // the end and only the usage line would be left.
        result.Out = cUsage + help.mid(end < 0 ? help.size() : end);
        return result;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        result.ExitCode = 0;
        result.Out = QStringLiteral("norvane ") + QLatin1String(cNorvaneVersion) + QLatin1Char('\n');
        return result;
    }

    const QStringList paths = parser.positionalArguments();
    // The defaults stand: exit code -1 and no start path, so the window opens as usual.
    if (paths.isEmpty())
        return result;
    // Messages are appended, since the first path may add a complaint of its own below.
    if (paths.size() > 1)
        result.Err += QStringLiteral("norvane: only the first path is opened: ") + paths.first() + QLatin1Char('\n');
    const QString argument = paths.first();
    QString path = LocalPathFromArgument(argument);
    if (path.isEmpty()) {
        result.Err += QStringLiteral("norvane: ") + argument + QStringLiteral(": not a local file or folder\n");
        return result;
    }
    if (!path.startsWith(QLatin1Char('/')))
        path = currentDir + QLatin1Char('/') + path;
    // Works on the text alone, without following links: from /srv/data, "docs/../a.txt" becomes
    // /srv/data/a.txt and "." becomes /srv/data. A trailing slash goes too, so ParentFolder finds
    // the real parent.
    path = QDir::cleanPath(path);
    int error = 0;
    // StatPath supplies the system error for the message, which quotes the argument as typed and
    // not the completed path.
    if (StatPath(path, &error).Kind == TFileKind::Missing) {
        result.Err +=
            QStringLiteral("norvane: ") + argument + QStringLiteral(": ") + SysErrorText(error) + QLatin1Char('\n');
        return result;
    }
    result.StartPath = path;
    return result;
}

TCommandLine ReadCommandLine(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << DecodeNativeName(QByteArray(argv[i]));
    const TCommandLine result = ParseCommandLine(arguments, QDir::currentPath());
    // Encoded back with the counterpart of the decoding above, as the texts may quote file names
    // from the arguments.
    if (!result.Out.isEmpty())
        std::fputs(EncodeNativeName(result.Out).constData(), stdout);
    if (!result.Err.isEmpty())
        std::fputs(EncodeNativeName(result.Err).constData(), stderr);
    // stdout may be buffered, so the text is pushed out before the caller acts on the exit code.
    std::fflush(stdout);
    return result;
}
