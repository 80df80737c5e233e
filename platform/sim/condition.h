#pragma once
// A condition variable of the simulated machine. Timed waits run on the simulated clock,
// and when the clock is stepped, a waiting thread counts as blocked: a notification wakes
// (and counts as running again) every waiter whose condition now holds, before its thread
// runs, so the clock cannot step in between.
//
// Every wait and every NotifyAll happens under the one mutex that guards what the waiters'
// conditions read.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/sim/clock.h"

namespace sim {

class Condition {
 public:
  static constexpr std::uint32_t kForever = 0xFFFFFFFFu;

  explicit Condition(Clock& clock) : clock_(clock) {}
  Condition(const Condition&) = delete;
  Condition& operator=(const Condition&) = delete;

  // Waits until ready() holds or `timeoutMs` of simulated time pass; returns ready().
  bool WaitFor(std::unique_lock<std::mutex>& lock, std::uint32_t timeoutMs, const std::function<bool()>& ready);
  void Wait(std::unique_lock<std::mutex>& lock, const std::function<bool()>& ready) {
    WaitFor(lock, kForever, ready);
  }
  // Waits until ready() holds or `limit` of real time passes: a guard against a hung test,
  // not a simulated time-out.
  bool WaitReal(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds limit,
                const std::function<bool()>& ready);
  void NotifyAll();

 private:
  struct Waiter {
    const std::function<bool()>* ready;
    std::shared_ptr<Clock::Sleeper> sleeper;
  };
  bool WaitFreeInRun(std::unique_lock<std::mutex>& lock, std::uint32_t timeoutMs, const std::function<bool()>& ready);
  bool WaitStepped(std::unique_lock<std::mutex>& lock, std::uint32_t timeoutMs,
                   std::chrono::steady_clock::time_point realLimit, const std::function<bool()>& ready);

  Clock& clock_;
  std::condition_variable cv_;  // the free-running waits
  std::vector<Waiter*> waiters_;
};

}  // namespace sim
