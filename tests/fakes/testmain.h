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

#define NORVANE_TEST_MAIN(TestClass)                                                                                   \
    int main(int argc, char **argv)                                                                                    \
    {                                                                                                                  \
        NORVANE_TEST_APPLICATION app(argc, argv);                                                                      \
        QApplication::setApplicationName(QStringLiteral("Norvane"));                                                   \
        QStandardPaths::setTestModeEnabled(true);                                                                      \
        TestClass tc;                                                                                                  \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }
