#pragma once
// Helpers that many tests share.

#include <QTest>
#include <QtGlobal>

namespace testhelpers
{

// scripts/test.sh starts the sound server and the printer and sets
// NORVANE_REQUIRE_SERVICES=1: then a test that needs one of them and finds
// it missing fails. Run by hand without it, such a test is skipped.
inline bool ServicesRequired()
{
    return qEnvironmentVariableIntValue("NORVANE_REQUIRE_SERVICES") != 0;
}

} // namespace testhelpers

// Skips the current test function when `available` is false, or fails it
// when services are required; `service` names what is missing (a literal).
#define NORVANE_REQUIRE_SERVICE(available, service)                                                                    \
    do {                                                                                                               \
        if (!(available)) {                                                                                            \
            if (testhelpers::ServicesRequired())                                                                       \
                QFAIL("no " service ", although NORVANE_REQUIRE_SERVICES is set");                                     \
            QSKIP("no " service);                                                                                      \
        }                                                                                                              \
    } while (false)
