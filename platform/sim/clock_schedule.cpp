// The clock's schedule: participants as tasks, the turn and who gets it, threads and joins.
// (Time and parking are in clock.cpp.)
#include <algorithm>

#include "platform/sim/clock.h"
#include "platform/sim/clock_task.h"

namespace sim {

using clock_detail::t_participantOf;
using clock_detail::t_task;

Clock::Participation::Participation(Clock& clock) : clock_(clock), counted_(clock.Stepping() && !clock.IsParticipant()) {
  if (!counted_) return;
  t_participantOf = &clock_;
  std::unique_lock lock(clock_.mutex_);
  task_ = clock_.TakePartLocked();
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

std::shared_ptr<Clock::Task> Clock::TakePartLocked() {
  ++running_;
  ChangedLocked();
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
  std::vector<Task*> runnable;
  for (auto& t : tasks_)
    if (t->runnable && !t->done) runnable.push_back(t.get());
  if (runnable.size() > 1) std::erase(runnable, passOver);
  if (runnable.empty()) return nullptr;
  std::vector<std::uint32_t> numbers;
  for (Task* t : runnable) numbers.push_back(t->number);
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
      task_ = clock.TakePartLocked();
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

}  // namespace sim
