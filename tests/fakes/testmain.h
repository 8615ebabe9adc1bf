#pragma once
// A test main. Tests of the application layer define NORVANE_TEST_APPLICATION
// as TApplication, so that exceptions escaping handlers reach AppException as
// they do in the program.

#include <QApplication>
#include <QStandardPaths>
#include <QTest>

#ifndef NORVANE_TEST_APPLICATION
#define NORVANE_TEST_APPLICATION QApplication
#endif

// A test whose process must be set up before Qt starts any thread (a mount
// namespace of its own, see tests/common/stallmount.h) names a function that
// does it: it returns -1 to go on, or the exit code to end with at once.
#define NORVANE_TEST_MAIN_PREPARED(TestClass, Prepare)                                                                 \
    int main(int argc, char **argv)                                                                                    \
    {                                                                                                                  \
        if (const int early = Prepare(); early >= 0)                                                                   \
            return early;                                                                                              \
        NORVANE_TEST_APPLICATION app(argc, argv);                                                                      \
        QApplication::setApplicationName(QStringLiteral("Norvane"));                                                   \
        QStandardPaths::setTestModeEnabled(true);                                                                      \
        TestClass tc;                                                                                                  \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }

inline int NoProcessPreparation()
{
    return -1;
}

#define NORVANE_TEST_MAIN(TestClass) NORVANE_TEST_MAIN_PREPARED(TestClass, NoProcessPreparation)
