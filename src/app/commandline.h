#pragma once
// The program's command line: norvane [options] [PATH]. It is read before the
// application object exists, so that --help and --version work without a display.

#include <QString>
#include <QStringList>

class TMainWindow;

struct TCommandLine {
    // The process ends at once with this code when it is 0 or more
    // (--help, --version, a wrong option); -1 starts the window.
    int ExitCode = -1;
    QString Out; // for stdout
    QString Err; // for stderr
    // The native absolute path to open with, empty for none.
    QString StartPath;
};

// arguments[0] is the program; relative paths are taken from currentDir.
// A path that does not exist is reported in Err and the window starts as usual.
TCommandLine ParseCommandLine(const QStringList &arguments, const QString &currentDir);

// ParseCommandLine on the process's own arguments (native bytes kept), with
// its texts written to stdout and stderr.
TCommandLine ReadCommandLine(int argc, char **argv);

// The folder that holds a native path ("/" for a name at the root).
QString ParentFolder(const QString &path);

// "file:///home/ann/a%20b" -> "/home/ann/a b"; plain paths are returned as they are.
// Empty for URIs that name no local file.
QString LocalPathFromArgument(const QString &argument);

// Once the tree has selected its first drive: shows a folder (the tree
// expanded down to it), or a file's folder with the file selected and previewed.
void OpenAtStartPath(TMainWindow &window, const QString &nativePath);
