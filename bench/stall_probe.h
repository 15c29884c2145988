// Whether the machine itself kept the call from running: a thread of its
// own sleeps 2 ms at a time and notes each wake-up that comes late. When the
// host stops running this machine for a moment, or something else takes
// both cores, every process of the call (phone, echo service, sound server)
// is late at once, and no playout policy can hide that; the measuring
// programs print these stalls beside the delays they spoil.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace velnar::bench {

class StallProbe {
public:
    using Clock = std::chrono::steady_clock;
    // A wake-up this much later than asked counts as a stall.
    static constexpr double kStallMs = 8;

    struct Stall {
        double atSeconds;  // since the origin
        double lateMs;
    };

    // Times stalls from `origin`.
    explicit StallProbe(Clock::time_point origin);
    ~StallProbe();
    StallProbe(const StallProbe&) = delete;
    StallProbe& operator=(const StallProbe&) = delete;

    // How late the latest wake-up since the last call came, in ms.
    double TakeLongestMs();
    std::vector<Stall> Stalls() const;

private:
    void Run();

    Clock::time_point m_origin;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;  // guards the two below
    double m_longestMs = 0;
    std::vector<Stall> m_stalls;
    std::thread m_thread;
};

}  // namespace velnar::bench
