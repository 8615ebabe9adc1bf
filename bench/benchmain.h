/*
 * Supplies a benchmark program's entry point as a macro, which a source file expands once, outside
 * any namespace, so that its registered benchmarks run while a QApplication exists.
 */
#pragma once
// The main() of a benchmark that needs widgets: offscreen unless a platform
// is chosen, one application object for the whole run.

#include <QApplication>
#include <benchmark/benchmark.h>

// The order matters: Qt picks its platform plugin while QApplication is constructed, so the
// variable must be set before that, and one that is set but empty counts as not chosen.
// QApplication then takes its own options out of argc and argv, and Initialize takes the
// --benchmark_ ones. Whatever is left, such as a mistyped flag, is reported and ends the program
// with 1 before a benchmark runs.
#define NORVANE_BENCHMARK_MAIN()                                                                                       \
    int main(int argc, char **argv)                                                                                    \
    {                                                                                                                  \
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))                                                            \
            qputenv("QT_QPA_PLATFORM", "offscreen");                                                                   \
        QApplication app(argc, argv);                                                                                  \
        benchmark::Initialize(&argc, argv);                                                                            \
        if (benchmark::ReportUnrecognizedArguments(argc, argv))                                                        \
            return 1;                                                                                                  \
        benchmark::RunSpecifiedBenchmarks();                                                                           \
        benchmark::Shutdown();                                                                                         \
        return 0;                                                                                                      \
    }
