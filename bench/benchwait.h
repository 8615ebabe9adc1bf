#pragma once
// Timing and waiting shared by the benchmarks that drive the real window:
// wall and thread CPU time, and running the event loop until a condition
// holds (the window's work arrives from workers).

#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>
#include <ctime>
#include <stdexcept>

namespace benchwait
{

using TClock = std::chrono::steady_clock;

inline double Ms(TClock::time_point from, TClock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// The CPU time the calling thread has used.
inline double ThreadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Runs the event loop until done() holds; throws when that takes over ms.
template <typename F> void Wait(F done, int ms = 60000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            throw std::runtime_error("timed out");
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

} // namespace benchwait
