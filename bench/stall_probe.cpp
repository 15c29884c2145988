/*
 * Runs a thread that sleeps 2 ms at a time, keeps the worst wake-up lateness until taken, and logs
 * each wake-up later than kStallMs; one mutex guards both.
 */
#include "bench/stall_probe.h"

#include <algorithm>
#include <utility>

namespace velnar::bench {

namespace {

constexpr std::chrono::milliseconds kNap{2};

}  // namespace

// m_thread is declared last, so Run starts only after the other members exist.
StallProbe::StallProbe(Clock::time_point origin) : m_origin(origin), m_thread([this] { Run(); }) {}

StallProbe::~StallProbe()
{
    m_stop = true;
    m_thread.join();
}

double StallProbe::TakeLongestMs()
{
    std::lock_guard lock(m_mutex);
    // Resetting to 0 makes each call report only the stretch since the previous one.
    return std::exchange(m_longestMs, 0);
}

std::vector<StallProbe::Stall> StallProbe::Stalls() const
{
    std::lock_guard lock(m_mutex);
    return m_stalls;
}

void StallProbe::Run()
{
    while (!m_stop) {
        const auto asleep = Clock::now();
        std::this_thread::sleep_for(kNap);
        const auto awake = Clock::now();
        const double lateMs =
            std::chrono::duration<double, std::milli>(awake - asleep - kNap).count();
        std::lock_guard lock(m_mutex);
        m_longestMs = std::max(m_longestMs, lateMs);
        if (lateMs > kStallMs)
            m_stalls.push_back({std::chrono::duration<double>(awake - m_origin).count(), lateMs});
    }
}

}  // namespace velnar::bench
