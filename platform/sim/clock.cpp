#include "platform/sim/clock.h"

#include <algorithm>

#include "platform/sim/condition.h"

namespace sim {

struct Clock::Task {
  std::uint32_t number = 0;
  bool runnable = true;
  bool done = false;
  std::condition_variable turn;  // with mutex_: the task has been given the turn
  std::vector<Task*> joiners;    // tasks that wait for this one to end
};

namespace {
thread_local const Clock* t_participantOf = nullptr;
thread_local Clock::Task* t_task = nullptr;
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
      // Under a schedule a yield gives the turn away; with no other thread to run, time
      // passes instead, as it does for a thread that spins on Windows.
      if (Scheduled() && !SwitchPoint(true) && ScheduledTask()) Sleep(1);
      if (!Scheduled()) std::this_thread::yield();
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
      if (!s->woken.exchange(true)) {
        if (s->participant) ++running_;
        parked.push_back(s);
      }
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
          std::any_of(parked_.begin(), parked_.end(), [](const std::shared_ptr<Sleeper>& s) { return s->deadline.has_value(); });
      if (othersWait) {
        stalls_.fetch_add(1);
        ReleaseScheduleLocked();
      }
      ChangedLocked();
      continue;
    }
    const bool waitsForTime =
        std::any_of(parked_.begin(), parked_.end(), [](const std::shared_ptr<Sleeper>& s) { return s->deadline.has_value(); });
    if (!waitsForTime) {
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
    if (step.empty() && std::none_of(parked_.begin(), parked_.end(),
                                     [](const std::shared_ptr<Sleeper>& s) { return s->deadline.has_value(); }))
      break;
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
    if (!s->woken.exchange(true)) {
      if (s->participant) ++running_;
      MarkRunnableLocked(s->task);
      woken.push_back(s);
    }
    return true;
  });
  ChangedLocked();
  return woken;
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

Clock::Participation::Participation(Clock& clock) : clock_(clock), counted_(clock.Stepping() && !clock.IsParticipant()) {
  if (!counted_) return;
  t_participantOf = &clock_;
  std::unique_lock lock(clock_.mutex_);
  ++clock_.running_;
  clock_.ChangedLocked();
  task_ = clock_.AddTaskLocked();
  t_task = task_.get();
  if (!task_) return;
  if (!clock_.current_) clock_.GiveTurnLocked(task_.get());
  clock_.WaitTurnLocked(lock, *task_);
}

Clock::Participation::~Participation() {
  if (!counted_) return;
  t_participantOf = nullptr;
  t_task = nullptr;
  clock_.EndTask(task_);
}

std::function<void()> Clock::InCreatorsStead(std::function<void()> body) {
  if (!IsParticipant()) return body;
  return [this, task = t_task, body = std::move(body)] {
    t_participantOf = this;
    t_task = task;
    body();
    t_participantOf = nullptr;
    t_task = nullptr;
  };
}

bool Clock::IsParticipant() const { return t_participantOf == this; }

Clock::Task* Clock::ScheduledTask() const { return scheduled_.load() && IsParticipant() ? t_task : nullptr; }

ScheduleCounts Clock::ScheduleCountsSoFar() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

bool Clock::SwitchPoint(bool yield) {
  Task* self = ScheduledTask();
  if (!self) return false;
  std::unique_lock lock(mutex_);
  if (!scheduled_.load() || current_ != self) return false;
  ChangedLocked();
  Task* next = PickLocked(yield ? self : nullptr);
  if (next == self) return false;
  GiveTurnLocked(next);
  WaitTurnLocked(lock, *self);
  return true;
}

std::shared_ptr<Clock::Task> Clock::AddTaskLocked() {
  if (!scheduled_.load()) return nullptr;
  auto task = std::make_shared<Task>();
  task->number = nextTask_++;
  tasks_.push_back(task);
  strategy_->Created(task->number);
  ++counts_.threads;
  return task;
}

void Clock::WaitTurnLocked(std::unique_lock<std::mutex>& lock, Task& task) {
  task.turn.wait(lock, [&] { return !scheduled_.load() || current_ == &task; });
}

Clock::Task* Clock::PickLocked(Task* passOver) {
  std::vector<std::uint32_t> numbers;
  std::vector<Task*> runnable;
  const bool othersRun = std::any_of(tasks_.begin(), tasks_.end(), [&](const std::shared_ptr<Task>& t) {
    return t.get() != passOver && t->runnable && !t->done;
  });
  for (auto& t : tasks_)
    if (t->runnable && !t->done && !(othersRun && t.get() == passOver)) {
      numbers.push_back(t->number);
      runnable.push_back(t.get());
    }
  if (runnable.empty()) return nullptr;
  std::optional<std::uint32_t> current;
  if (current_) current = current_->number;
  const std::size_t pick = strategy_->Pick(numbers, current, counts_.switchPoints++);
  return runnable[std::min(pick, runnable.size() - 1)];
}

void Clock::GiveTurnLocked(Task* next) {
  if (next != current_ && next) ++counts_.switches;
  current_ = next;
  if (next) next->turn.notify_all();
}

Clock::Woken Clock::PassTurnLocked() {
  Woken woken = StepWhileIdleLocked();
  GiveTurnLocked(PickLocked());
  return woken;
}

void Clock::MarkRunnableLocked(Task* task) {
  if (!task || task->done || task->runnable) return;
  task->runnable = true;
  // Someone outside the schedule woke the only waiting thread: nobody has the turn to give.
  if (scheduled_.load() && !current_) GiveTurnLocked(PickLocked());
}

void Clock::ReleaseScheduleLocked() {
  if (!scheduled_.exchange(false)) return;
  current_ = nullptr;
  for (auto& t : tasks_) t->turn.notify_all();
}

void Clock::EndTask(const std::shared_ptr<Task>& task) {
  Woken woken;
  {
    std::lock_guard lock(mutex_);
    --running_;
    ChangedLocked();
    if (task) {
      task->done = true;
      task->runnable = false;
      for (Task* joiner : task->joiners) {
        ++running_;
        MarkRunnableLocked(joiner);
      }
      task->joiners.clear();
      std::erase(tasks_, task);
    }
    if (task && current_ == task.get())
      woken = PassTurnLocked();
    else
      woken = StepWhileIdleLocked();
  }
  Signal(woken);
}

void Clock::AwaitEnd(const std::shared_ptr<Task>& task) {
  Task* self = ScheduledTask();
  if (!self || !task || self == task.get()) return;
  Woken woken;
  std::unique_lock lock(mutex_);
  if (task->done || !scheduled_.load()) return;
  // Blocked until the task ends: it makes this one runnable again as it does.
  task->joiners.push_back(self);
  self->runnable = false;
  --running_;
  ChangedLocked();
  if (current_ == self) woken = PassTurnLocked();
  lock.unlock();
  Signal(woken);
  lock.lock();
  WaitTurnLocked(lock, *self);
}

Thread::Thread(Clock& clock, std::function<void()> body) : clock_(&clock) {
  bool participant = false;
  {
    std::lock_guard lock(clock.mutex_);
    if (clock.stepping_.load()) {
      participant = true;
      ++clock.running_;
      clock.ChangedLocked();
      task_ = clock.AddTaskLocked();
    }
  }
  thread_ = std::thread([&clock, participant, task = task_, body = std::move(body)] {
    if (participant) t_participantOf = &clock;
    t_task = task.get();
    if (task) {
      std::unique_lock lock(clock.mutex_);
      clock.WaitTurnLocked(lock, *task);
    }
    body();
    t_participantOf = nullptr;
    t_task = nullptr;
    if (participant) clock.EndTask(task);
  });
}

void Thread::Join() {
  if (clock_ && task_) clock_->AwaitEnd(task_);
  thread_.join();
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
    if (sleeper.woken.exchange(true)) return false;
    if (sleeper.participant) ++running_;
    MarkRunnableLocked(sleeper.task);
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
    auto mine = [&] { return !scheduled_.load() || current_ == &task; };
    if (limit == std::chrono::steady_clock::time_point::max()) {
      task.turn.wait(lock, mine);
    } else if (!task.turn.wait_until(lock, limit, mine)) {
      // Nobody ended the wait within the real-time guard: it ends itself, when its turn comes.
      if (!sleeper.woken.exchange(true)) {
        if (sleeper.participant) ++running_;
        std::erase_if(parked_, [&](const std::shared_ptr<Sleeper>& s) { return s.get() == &sleeper; });
        ChangedLocked();
        MarkRunnableLocked(&task);
      }
      task.turn.wait(lock, mine);
    }
    if (scheduled_.load() || sleeper.woken.load()) return true;
  }
  std::unique_lock lock(sleeper.mutex);
  return sleeper.cv.wait_until(lock, limit, [&] { return sleeper.woken.load(); });
}

void Clock::Unpark(const std::shared_ptr<Sleeper>& sleeper) {
  std::lock_guard lock(mutex_);
  std::erase_if(parked_, [&](const std::shared_ptr<Sleeper>& s) { return s == sleeper; });
}

}  // namespace sim
