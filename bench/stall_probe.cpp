#include "bench/stall_probe.h"

#include <algorithm>

namespace velnar::bench {

namespace {

constexpr std::chrono::milliseconds kNap{2};

}  // namespace

StallProbe::StallProbe(Clock::time_point origin) : m_origin(origin), m_thread([this] { Run(); }) {}

StallProbe::~StallProbe()
{
    m_stop = true;
    m_thread.join();
}

double StallProbe::TakeLongestMs()
{
    return m_longestMs.exchange(0);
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
        double longest = m_longestMs.load();
        while (lateMs > longest && !m_longestMs.compare_exchange_weak(longest, lateMs)) {
        }
        if (lateMs > kStallMs) {
            std::lock_guard lock(m_mutex);
            m_stalls.push_back({std::chrono::duration<double>(awake - m_origin).count(), lateMs});
        }
    }
}

}  // namespace velnar::bench
