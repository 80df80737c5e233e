#include "platform/sim/clock.h"

#include <algorithm>

#include "platform/sim/clock_task.h"
#include "platform/sim/condition.h"
#include "platform/sim/process_run.h"

namespace sim {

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
      // Under a schedule a yield gives the turn away; with no other thread to run, time
      // passes instead, as it does for a thread that spins on Windows.
      if (!ScheduledTask())
        std::this_thread::yield();
      else if (!SwitchPoint(true))
        Sleep(1);
      ParkIfEnded();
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
  // A sleep is a wait: a thread of an ended run of the service's process goes no further.
  ParkIfEnded();
}

void Clock::SleepUntil(std::uint64_t ms) {
  const std::uint64_t now = NowMs();
  if (ms > now) Sleep(static_cast<std::uint32_t>(std::min<std::uint64_t>(ms - now, 0xFFFFFFFEu)));
}

void Clock::StartStepping(std::chrono::milliseconds stallAfter, std::optional<Schedule> schedule) {
  std::lock_guard lock(mutex_);
  if (stepping_.load()) return;
  stallAfter_ = stallAfter;
  stopping_ = false;
  ChangedLocked();
  if (schedule) {
    strategy_ = MakeScheduleStrategy(*schedule);
    counts_ = {};
    scheduled_.store(true);
  }
  stepping_.store(true);
  stepper_ = std::thread([this] { SteppingLoop(); });
}

void Clock::StopStepping() {
  Woken parked;
  {
    std::lock_guard lock(mutex_);
    if (!stepping_.load()) return;
    stepping_.store(false);
    stopping_ = true;
    ReleaseScheduleLocked();
    for (auto& s : parked_)
      if (WakeLocked(*s)) parked.push_back(s);
    parked_.clear();
  }
  stopped_.notify_all();
  if (stepper_.joinable()) stepper_.join();
  // Woken, they find the clock free-running and wait on in that way.
  Signal(parked);
}

void Clock::SteppingLoop() {
  // The threads themselves step the clock when the last participant waits; this thread only
  // watches for a participant that runs on while nothing changes (blocked outside the
  // simulation, or very slow), and then steps rather than hang.
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    const auto due = lastChange_ + stallAfter_;
    if (std::chrono::steady_clock::now() < due) {
      stopped_.wait_until(lock, due, [&] { return stopping_; });
      continue;
    }
    if (scheduled_.load() && current_) {
      // The thread with the turn has neither reached a switch point nor waited for a stall's
      // length. If another thread waits for the turn or for a time, it is blocked outside the
      // simulated machine, maybe on one of them: the threads run freely from here on, as when
      // only stepped. Otherwise it holds up nobody.
      const bool othersWait =
          std::any_of(tasks_.begin(), tasks_.end(), [&](const std::shared_ptr<Task>& t) {
            return t.get() != current_ && t->runnable && !t->done;
          }) ||
          SomeoneWaitsForTimeLocked();
      if (othersWait) {
        stalls_.fetch_add(1);
        ReleaseScheduleLocked();
      }
      ChangedLocked();
      continue;
    }
    if (!SomeoneWaitsForTimeLocked()) {
      // Nothing to step to: look again a stall's length after the next change.
      stopped_.wait_for(lock, stallAfter_, [&] { return stopping_; });
      continue;
    }
    if (running_ > 0) stalls_.fetch_add(1);
    Woken woken = StepLocked();
    Woken more = StepWhileIdleLocked();
    woken.insert(woken.end(), more.begin(), more.end());
    lock.unlock();
    Signal(woken);
    lock.lock();
  }
}

Clock::Woken Clock::StepWhileIdleLocked() {
  Woken woken;
  while (stepping_.load() && running_ <= 0) {
    Woken step = StepLocked();
    if (step.empty() && !SomeoneWaitsForTimeLocked()) break;
    woken.insert(woken.end(), step.begin(), step.end());
  }
  return woken;
}

Clock::Woken Clock::StepLocked() {
  std::uint64_t next = UINT64_MAX;
  for (auto& s : parked_)
    if (s->deadline) next = std::min(next, *s->deadline);
  Woken woken;
  if (next == UINT64_MAX) return woken;
  AdvanceTo(next);
  std::erase_if(parked_, [&](const std::shared_ptr<Sleeper>& s) {
    if (!s->deadline || *s->deadline > NowMs()) return false;
    if (WakeLocked(*s)) woken.push_back(s);
    return true;
  });
  ChangedLocked();
  return woken;
}

bool Clock::SomeoneWaitsForTimeLocked() const {
  return std::any_of(parked_.begin(), parked_.end(), [](const std::shared_ptr<Sleeper>& s) { return s->deadline.has_value(); });
}

bool Clock::WakeLocked(Sleeper& sleeper) {
  if (sleeper.woken.exchange(true)) return false;
  if (sleeper.participant) ++running_;
  MarkRunnableLocked(sleeper.task);
  return true;
}

void Clock::Signal(const Woken& woken) {
  for (auto& s : woken) {
    { std::lock_guard lock(s->mutex); }
    s->cv.notify_all();
  }
}

void Clock::ChangeRunning(int delta) {
  Woken woken;
  {
    std::lock_guard lock(mutex_);
    running_ += delta;
    ChangedLocked();
    if (delta < 0) woken = StepWhileIdleLocked();
  }
  Signal(woken);
}

void Clock::Park(const std::shared_ptr<Sleeper>& sleeper) {
  Woken woken;
  {
    std::lock_guard lock(mutex_);
    if (!stepping_.load()) {
      // Stepping ended meanwhile: the caller waits on free-running instead.
      sleeper->woken.store(true);
      return;
    }
    parked_.push_back(sleeper);
    if (sleeper->participant) --running_;
    if (sleeper->task) sleeper->task->runnable = false;
    ChangedLocked();
    woken = sleeper->task && current_ == sleeper->task ? PassTurnLocked() : StepWhileIdleLocked();
  }
  Signal(woken);
}

bool Clock::Wake(Sleeper& sleeper) {
  {
    // Under the clock's lock, so that no step comes between the wake-up and its count.
    std::lock_guard lock(mutex_);
    if (!WakeLocked(sleeper)) return false;
    std::erase_if(parked_, [&](const std::shared_ptr<Sleeper>& s) { return s.get() == &sleeper; });
    ChangedLocked();
  }
  { std::lock_guard lock(sleeper.mutex); }
  sleeper.cv.notify_all();
  return true;
}

bool Clock::AwaitWake(Sleeper& sleeper, std::chrono::steady_clock::time_point limit) {
  if (sleeper.task && scheduled_.load()) {
    std::unique_lock lock(mutex_);
    Task& task = *sleeper.task;
    auto mine = [&] { return !scheduled_.load() || current_ == &task || CallingThreadsRunEnded(); };
    if (limit == std::chrono::steady_clock::time_point::max()) {
      task.turn.wait(lock, mine);
    } else if (!task.turn.wait_until(lock, limit, mine)) {
      // Nobody ended the wait within the real-time guard: it ends itself, when its turn comes.
      if (WakeLocked(sleeper)) {
        std::erase_if(parked_, [&](const std::shared_ptr<Sleeper>& s) { return s.get() == &sleeper; });
        ChangedLocked();
      }
      task.turn.wait(lock, mine);
    }
    if (scheduled_.load() || sleeper.woken.load()) return true;
  }
  std::unique_lock lock(sleeper.mutex);
  return sleeper.cv.wait_until(lock, limit, [&] { return sleeper.woken.load(); });
}

void Clock::WakeRun(const void* run) {
  Woken woken;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(parked_, [&](const std::shared_ptr<Sleeper>& s) {
      if (s->run != run) return false;
      if (WakeLocked(*s)) woken.push_back(s);
      return true;
    });
    for (auto& t : tasks_) t->turn.notify_all();
    ChangedLocked();
  }
  Signal(woken);
}

void Clock::Unpark(const std::shared_ptr<Sleeper>& sleeper) {
  std::lock_guard lock(mutex_);
  std::erase_if(parked_, [&](const std::shared_ptr<Sleeper>& s) { return s == sleeper; });
}

}  // namespace sim
