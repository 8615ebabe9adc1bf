#pragma once
// Starts programs: exactly the named file, with an argument vector, never
// through a shell.

#include <QString>
#include <QStringList>

class IProcessLauncher
{
public:
    virtual ~IProcessLauncher() = default;
    // Starts the program and returns 0, or the system's error number.
    virtual int StartDetached(const QString &nativeProgram, const QStringList &arguments) = 0;
};

class TPosixLauncher : public IProcessLauncher
{
public:
    int StartDetached(const QString &nativeProgram, const QStringList &arguments) override;
};
