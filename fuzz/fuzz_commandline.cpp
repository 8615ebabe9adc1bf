// libFuzzer target for the command line: arguments split from the input at
// zero bytes, parsed as the program parses its own, and each one read as a
// path or a file:// URI. Names need not be UTF-8, so the arguments are
// decoded the way the program decodes native bytes.

#include "app/commandline.h"
#include "platform/nativepath.h"

#include <QCoreApplication>

#include <cstdint>

namespace
{

void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "norvane";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);

    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    QStringList arguments{QStringLiteral("norvane")};
    for (const QByteArray &part : input.split('\0'))
        arguments.append(DecodeNativeName(part));
    if (arguments.size() > 16)
        arguments.resize(16);

    const TCommandLine line = ParseCommandLine(arguments, QStringLiteral("/nonexistent-fuzz-dir"));
    Check(line.ExitCode >= -1);
    if (line.ExitCode == -1 && !line.StartPath.isEmpty())
        Check(line.StartPath.startsWith(QLatin1Char('/')));
    if (line.ExitCode > 0)
        Check(!line.Err.isEmpty());

    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString path = LocalPathFromArgument(arguments.at(i));
        // A path keeps its exact bytes through the native encoding.
        Check(DecodeNativeName(EncodeNativeName(path)) == path);
    }
    return 0;
}
