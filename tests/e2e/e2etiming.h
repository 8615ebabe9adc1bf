#pragma once
// Bounds of the whole-program tests. A watchdog or a wait is there to catch a
// hang, which never ends, not to measure speed: the bounds lie far beyond what
// a slow step takes on a busy machine, and grow under the sanitizers, which
// make everything several times slower.

#include <QtGlobal>

namespace e2etiming
{

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int cSanitizerSlowdown = 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr int cSanitizerSlowdown = 4;
#else
constexpr int cSanitizerSlowdown = 1;
#endif
#else
constexpr int cSanitizerSlowdown = 1;
#endif

// NORVANE_TEST_SLOWDOWN (a whole number) stretches the bounds further, for a
// machine known to be slower still, such as one under valgrind.
inline int Slowdown()
{
    bool ok = false;
    const int extra = qEnvironmentVariableIntValue("NORVANE_TEST_SLOWDOWN", &ok);
    return cSanitizerSlowdown * (ok && extra > 1 ? extra : 1);
}

// How long one user step may take before it counts as hung.
inline int StepSeconds()
{
    return 60 * Slowdown();
}

// How long a test waits for something the program does by itself.
inline int WaitMs()
{
    return 30000 * Slowdown();
}

} // namespace e2etiming
