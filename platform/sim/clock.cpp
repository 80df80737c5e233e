#include "platform/sim/clock.h"

#include <thread>

namespace sim {

void Clock::AdvanceTo(std::uint64_t ms) {
  std::uint64_t now = nowMs_.load();
  while (ms > now && !nowMs_.compare_exchange_weak(now, ms)) {
  }
}

void Clock::Sleep(std::uint32_t ms) {
  const std::uint64_t start = NowMs();
  const std::uint64_t realUs = std::uint64_t{ms} * RealMicrosPerSimMs();
  if (realUs == 0)
    std::this_thread::yield();
  else
    std::this_thread::sleep_for(std::chrono::microseconds(realUs));
  AdvanceTo(start + ms);
}

}  // namespace sim
