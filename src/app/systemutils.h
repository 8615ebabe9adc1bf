#pragma once
// Starting programs.

#include "platform/services.h"

#include <QString>

inline constexpr int DONT_WAIT_ON_TERMINATE = 0;
inline constexpr int WAIT_ON_TERMINATE = 1;

// Starts exactly the program file S (a native path) with no arguments, never
// through a shell, and returns 0 at once; the program runs on its own. On
// failure a box shows the system's text for the error and S on the next line
// (or "Windows error code:  " and the number when the system has no text for
// it), and the error number is returned. The main window never waits for a
// program, so Wait is accepted but a started program is never waited for.
quint32 StartProgram(const TServices &services, const QString &S, int Wait);
