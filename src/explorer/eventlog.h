#pragma once
// The explorer's event log, "TExplorerPanel.log" next to the executable, or
// in the user's state folder when the executable's folder is not writable
// (an installed program). Created anew on first use in each run; each line
// is written at once.

#include "platform/fileio.h"

#include <QString>

class TEventLog
{
public:
    // Opens (truncating) the log file and keeps it locked while it lives.
    // When it cannot be created, or another running process writes it
    // (HeldByOther), lines are dropped.
    explicit TEventLog(const QString &fileName);
    ~TEventLog();
    TEventLog(const TEventLog &) = delete;
    TEventLog &operator=(const TEventLog &) = delete;

    void Info(const QString &msg) { Write(QStringLiteral("Info"), msg); }
    void Error(const QString &msg) { Write(QStringLiteral("Error"), msg); }
    bool IsOpen() const { return FFd.Valid(); }
    bool HeldByOther() const { return FHeldByOther; }
    QString FileName() const { return FFileName; }

    // " [yyyy-mm-dd hh:nn:ss.zzz Level] message\r\n"
    static QByteArray FormatLine(const QString &level, const QString &msg);

private:
    void Write(const QString &level, const QString &msg);
    QString FFileName;
    bool FHeldByOther = false;
    TUniqueFd FFd;
};

// The program's log; absent until CreateEventLog() is first called.
extern TEventLog *LocalEventLog;

// Creates the log if it is absent. The file name defaults to
// "TExplorerPanel.log" in EventLogFolder(); when the file cannot be created
// there, the state folder is tried next.
void CreateEventLog();
// Where CreateEventLog() puts the log; for tests that must not write next to
// their executable. Has no effect once the log exists.
void SetEventLogFileName(const QString &fileName);
QString EventLogFileName();

// The folder of the running executable; works before the application object exists.
QString ExecutableFolder();
// $XDG_STATE_HOME/norvane, or ~/.local/state/norvane when that variable is
// unset or not an absolute path.
QString EventLogStateFolder();
// exeFolder when this process may write there and it is not one of the
// system's program folders (/usr/bin, ...), otherwise EventLogStateFolder().
QString EventLogFolder(const QString &exeFolder);
