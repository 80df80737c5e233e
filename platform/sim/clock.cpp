#include "platform/sim/clock.h"

#include <algorithm>

#include "platform/sim/condition.h"

namespace sim {

namespace {
thread_local const Clock* t_participantOf = nullptr;
}

Clock::~Clock() { StopStepping(); }

void Clock::AdvanceTo(std::uint64_t ms) {
  std::uint64_t now = nowMs_.load();
  while (ms > now && !nowMs_.compare_exchange_weak(now, ms)) {
  }
}

void Clock::Sleep(std::uint32_t ms) {
  const std::uint64_t start = NowMs();
  if (Stepping()) {
    if (ms == 0) {
      std::this_thread::yield();
      return;
    }
    // A wait for a condition that never holds: parked until the clock reaches the deadline.
    std::mutex own;
    Condition never(*this);
    std::unique_lock lock(own);
    never.WaitFor(lock, ms, [] { return false; });
    AdvanceTo(start + ms);  // reached already unless stepping stopped on the way
    return;
  }
  const std::uint64_t realUs = std::uint64_t{ms} * RealMicrosPerSimMs();
  if (realUs == 0)
    std::this_thread::yield();
  else
    std::this_thread::sleep_for(std::chrono::microseconds(realUs));
  AdvanceTo(start + ms);
}

void Clock::SleepUntil(std::uint64_t ms) {
  const std::uint64_t now = NowMs();
  if (ms > now) Sleep(static_cast<std::uint32_t>(std::min<std::uint64_t>(ms - now, 0xFFFFFFFEu)));
}

void Clock::StartStepping(std::chrono::milliseconds stallAfter) {
  std::lock_guard lock(mutex_);
  if (stepping_.load()) return;
  stallAfter_ = stallAfter;
  stopping_ = false;
  stepping_.store(true);
  stepper_ = std::thread([this] { SteppingLoop(); });
}

void Clock::StopStepping() {
  std::vector<std::shared_ptr<Sleeper>> parked;
  {
    std::lock_guard lock(mutex_);
    if (!stepping_.load()) return;
    stepping_.store(false);
    stopping_ = true;
    parked.swap(sleepers_);
  }
  changed_.notify_all();
  if (stepper_.joinable()) stepper_.join();
  // Parked threads notice on their next recheck; the notification only saves them the wait.
  for (auto& s : parked) s->cv->notify_all();
}

void Clock::SteppingLoop() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (sleepers_.empty()) {
      changed_.wait(lock);
      continue;
    }
    if (running_ <= 0) {
      StepLocked(lock);
      continue;
    }
    // Someone still runs. If nothing changes for a stretch of real time, it is blocked
    // outside the simulation (or very slow): step anyway rather than hang.
    const std::uint64_t seen = transitions_;
    if (!changed_.wait_for(lock, stallAfter_, [&] { return stopping_ || transitions_ != seen || running_ <= 0; })) {
      stalls_.fetch_add(1);
      StepLocked(lock);
    }
  }
}

void Clock::StepLocked(std::unique_lock<std::mutex>& lock) {
  std::uint64_t next = UINT64_MAX;
  for (auto& s : sleepers_) next = std::min(next, *s->deadline);
  AdvanceTo(next);
  std::vector<std::shared_ptr<std::condition_variable>> toNotify;
  std::erase_if(sleepers_, [&](const std::shared_ptr<Sleeper>& s) {
    if (*s->deadline > NowMs()) return false;
    if (!s->woken.exchange(true)) {
      if (s->participant) ++running_;
      toNotify.push_back(s->cv);
    }
    return true;
  });
  ++transitions_;
  lock.unlock();
  for (auto& cv : toNotify) cv->notify_all();
  lock.lock();
}

void Clock::ChangeRunning(int delta) {
  {
    std::lock_guard lock(mutex_);
    running_ += delta;
    ++transitions_;
  }
  changed_.notify_all();
}

Clock::Participation::Participation(Clock& clock) : clock_(clock), counted_(clock.Stepping() && !clock.IsParticipant()) {
  if (!counted_) return;
  t_participantOf = &clock_;
  clock_.ChangeRunning(+1);
}

Clock::Participation::~Participation() {
  if (!counted_) return;
  t_participantOf = nullptr;
  clock_.ChangeRunning(-1);
}

std::function<void()> Clock::Participant(std::function<void()> body) {
  if (!Stepping()) return body;
  ChangeRunning(+1);
  return [this, body = std::move(body)] {
    t_participantOf = this;
    body();
    t_participantOf = nullptr;
    ChangeRunning(-1);
  };
}

std::function<void()> Clock::InCreatorsStead(std::function<void()> body) {
  if (!IsParticipant()) return body;
  return [this, body = std::move(body)] {
    t_participantOf = this;
    body();
    t_participantOf = nullptr;
  };
}

bool Clock::IsParticipant() const { return t_participantOf == this; }

void Clock::Park(const std::shared_ptr<Sleeper>& sleeper) {
  {
    std::lock_guard lock(mutex_);
    if (sleeper->deadline && stepping_.load()) sleepers_.push_back(sleeper);
    if (sleeper->participant) --running_;
    ++transitions_;
  }
  changed_.notify_all();
}

bool Clock::Wake(Sleeper& sleeper) {
  if (sleeper.woken.exchange(true)) return false;
  {
    std::lock_guard lock(mutex_);
    if (sleeper.participant) ++running_;
    std::erase_if(sleepers_, [&](const std::shared_ptr<Sleeper>& s) { return s.get() == &sleeper; });
    ++transitions_;
  }
  changed_.notify_all();
  return true;
}

void Clock::Unpark(const std::shared_ptr<Sleeper>& sleeper) {
  std::lock_guard lock(mutex_);
  std::erase_if(sleepers_, [&](const std::shared_ptr<Sleeper>& s) { return s == sleeper; });
}

}  // namespace sim
