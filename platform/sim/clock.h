#pragma once
// The simulated machine's clock. Time moves only when a thread sleeps or a timed wait
// runs out: the sleeper's wake-up time becomes "now" if it is later than "now". The real
// cost of a sleep is its simulated length scaled down, so sleeping threads still wake
// in their natural order without the test waiting for real time.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace sim {

class Clock {
 public:
  // Milliseconds since 1970-01-01 00:00:00 UTC on the simulated machine.
  std::uint64_t NowMs() const { return nowMs_.load(); }
  void SetNowMs(std::uint64_t ms) { nowMs_.store(ms); }
  // Moves the clock forward to `ms` unless it is already later.
  void AdvanceTo(std::uint64_t ms);
  void Advance(std::uint64_t ms) { AdvanceTo(NowMs() + ms); }

  // Real microseconds spent per simulated millisecond of sleep (default 1: 1000x faster).
  void SetRealMicrosPerSimMs(std::uint32_t us) { realMicrosPerMs_.store(us); }
  std::uint32_t RealMicrosPerSimMs() const { return realMicrosPerMs_.load(); }

  void Sleep(std::uint32_t ms);

  // Waits on `cv` until `ready()` holds or `timeoutMs` of simulated time pass
  // (0xFFFFFFFF: no time-out). Returns ready(). On a time-out the clock moves on.
  template <typename Pred>
  bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::uint32_t timeoutMs, Pred ready);

  // Local time zone of the machine, minutes east of UTC.
  int timeZoneOffsetMinutes = 0;

 private:
  std::atomic<std::uint64_t> nowMs_{1767225600000ull};  // 2026-01-01 00:00:00 UTC
  std::atomic<std::uint32_t> realMicrosPerMs_{1};
};

template <typename Pred>
bool Clock::WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::uint32_t timeoutMs,
                    Pred ready) {
  if (timeoutMs == 0xFFFFFFFFu) {
    cv.wait(lock, ready);
    return true;
  }
  const std::uint64_t start = NowMs();
  const auto real = std::chrono::microseconds(std::uint64_t{timeoutMs} * RealMicrosPerSimMs());
  if (cv.wait_for(lock, real, ready)) return true;
  AdvanceTo(start + timeoutMs);
  return ready();
}

}  // namespace sim
