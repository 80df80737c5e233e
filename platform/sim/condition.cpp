#include "platform/sim/condition.h"

#include <algorithm>

#include "platform/sim/process_run.h"

namespace sim {

bool Condition::WaitFor(std::unique_lock<std::mutex>& lock, std::uint32_t timeoutMs,
                        const std::function<bool()>& ready) {
  ParkIfEnded(&lock);
  if (clock_.Stepping()) return WaitStepped(lock, timeoutMs, std::chrono::steady_clock::time_point::max(), ready);
  if (RunOfCallingThread()) return WaitFreeInRun(lock, timeoutMs, ready);
  if (timeoutMs == kForever) {
    cv_.wait(lock, ready);
    return true;
  }
  const std::uint64_t start = clock_.NowMs();
  const auto real = std::chrono::microseconds(std::uint64_t{timeoutMs} * clock_.RealMicrosPerSimMs());
  if (cv_.wait_for(lock, real, ready)) return true;
  clock_.AdvanceTo(start + timeoutMs);
  return ready();
}

bool Condition::WaitFreeInRun(std::unique_lock<std::mutex>& lock, std::uint32_t timeoutMs,
                              const std::function<bool()>& ready) {
  // Nothing notifies a waiter of its run's end: a thread of the service's process looks at it
  // between slices of its wait.
  constexpr auto kSlice = std::chrono::milliseconds(10);
  const std::uint64_t start = clock_.NowMs();
  const auto end = std::chrono::steady_clock::now() +
                   std::chrono::microseconds(std::uint64_t{timeoutMs} * clock_.RealMicrosPerSimMs());
  while (!ready()) {
    ParkIfEnded(&lock);
    const auto now = std::chrono::steady_clock::now();
    if (timeoutMs != kForever && now >= end) {
      clock_.AdvanceTo(start + timeoutMs);
      return ready();
    }
    cv_.wait_until(lock, timeoutMs == kForever ? now + kSlice : std::min(end, now + kSlice));
  }
  return true;
}

bool Condition::WaitReal(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds limit,
                         const std::function<bool()>& ready) {
  if (clock_.Stepping()) return WaitStepped(lock, kForever, std::chrono::steady_clock::now() + limit, ready);
  return cv_.wait_for(lock, limit, ready);
}

bool Condition::WaitStepped(std::unique_lock<std::mutex>& lock, std::uint32_t timeoutMs,
                            std::chrono::steady_clock::time_point realLimit, const std::function<bool()>& ready) {
  std::optional<std::uint64_t> deadline;
  if (timeoutMs != kForever) deadline = clock_.NowMs() + timeoutMs;
  while (true) {
    ParkIfEnded(&lock);
    if (ready()) return true;
    if (deadline && clock_.NowMs() >= *deadline) return false;
    if (std::chrono::steady_clock::now() >= realLimit) return false;
    if (!clock_.Stepping()) {
      const std::uint64_t now = clock_.NowMs();
      return WaitFor(lock, deadline ? static_cast<std::uint32_t>(*deadline > now ? *deadline - now : 0) : kForever,
                     ready);
    }
    auto sleeper = std::make_shared<Clock::Sleeper>();
    sleeper->deadline = deadline;
    sleeper->participant = clock_.IsParticipant();
    sleeper->task = clock_.ScheduledTask();
    sleeper->run = RunOfCallingThread();
    Waiter self{&ready, sleeper};
    waiters_.push_back(&self);
    clock_.Park(sleeper);
    while (true) {
      // Woken by NotifyAll, by a step of the clock or by the end of stepping; the lock is
      // free meanwhile, as in any condition wait.
      lock.unlock();
      // A thread under a schedule needs no backstop: the scheduler, not the thread's own look,
      // decides when it runs again.
      const auto limit = sleeper->task ? realLimit : std::min(realLimit, std::chrono::steady_clock::now() + Clock::kBackstop);
      const bool woken = clock_.AwaitWake(*sleeper, limit);
      lock.lock();
      if (woken || sleeper->woken.load()) break;
      const bool nowReady = ready();
      if (nowReady) clock_.CountMissedNotification();
      if (nowReady || !clock_.Stepping() || std::chrono::steady_clock::now() >= realLimit) {
        clock_.Wake(*sleeper);
        break;
      }
    }
    std::erase(waiters_, &self);
    clock_.Unpark(sleeper);
    // Woken but not ready: another waiter took what was there, or the deadline passed.
  }
}

void Condition::NotifyAll() {
  for (Waiter* w : waiters_)
    if (!w->sleeper->woken.load() && (*w->ready)()) clock_.Wake(*w->sleeper);
  cv_.notify_all();
}

}  // namespace sim
