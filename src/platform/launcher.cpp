#include "platform/launcher.h"

#include "platform/nativepath.h"

#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char **environ;

int TPosixLauncher::StartDetached(const QString &nativeProgram, const QStringList &arguments)
{
    QList<QByteArray> storage;
    storage.append(EncodeNativeName(nativeProgram));
    for (const QString &arg : arguments)
        storage.append(EncodeNativeName(arg));
    std::vector<char *> argv;
    for (QByteArray &s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, storage.first().constData(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0)
        return rc;
    // The program lives on its own; a small waiter collects its exit status so
    // that it does not linger as a zombie.
    std::thread([pid] {
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return 0;
}
