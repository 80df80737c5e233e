// The clock's schedule: participants as tasks, the turn and who gets it, threads and joins.
// (Time and parking are in clock.cpp.)
#include <algorithm>

#include "platform/sim/clock.h"
#include "platform/sim/clock_task.h"
#include "platform/sim/process_run.h"

namespace sim {

using clock_detail::t_end;
using clock_detail::t_helper;
using clock_detail::t_participantOf;
using clock_detail::t_task;

// Keeps count of the participating threads and, under a schedule, lets one of them at a time hold
// the turn, which is current_. Participation and Thread register through TakePartLocked and leave
// through EndTask. A thread gives up the turn at a switch point, in a park, in a join or at its
// end; PickLocked asks the strategy who goes on, and GiveTurnLocked wakes that task in
// WaitTurnLocked. This state is guarded by the clock's mutex_, and woken sleepers are signalled
// only after it is released. With stepping alone the task is null and only running_ matters.
Clock::Participation::Participation(Clock& clock) : clock_(clock), counted_(clock.Stepping() && !clock.IsParticipant()) {
  if (!counted_) return;
  t_participantOf = &clock_;
  std::unique_lock lock(clock_.mutex_);
  task_ = clock_.TakePartLocked();
  t_task = task_.get();
  if (!task_) return;
  // The first participant finds the turn vacant and must take it itself, or it would wait below
  // with nobody to pass it on.
  if (!clock_.current_) clock_.GiveTurnLocked(task_.get());
  clock_.WaitTurnLocked(lock, *task_);
}

Clock::Participation::~Participation() {
  if (!counted_) return;
  t_participantOf = nullptr;
  t_task = nullptr;
  clock_.EndTask(task_);
}

// The creator's task is borrowed and running_ stays as it is, because creator and new thread count
// as one participant.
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

void Clock::RunInCreatorsStead(std::function<void()> body) {
  struct Outcome {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    bool parked = false;
  };
  // Shared, because a helper that parks for ever can outlive this call.
  auto outcome = std::make_shared<Outcome>();
  auto finish = [outcome](bool parked) {
    std::lock_guard lock(outcome->mutex);
    outcome->done = true;
    outcome->parked = parked;
    outcome->changed.notify_all();
  };
  ProcessRun* run = RunOfCallingThread();
  std::thread helper(InCreatorsStead([body = std::move(body), finish, run] {
    // Makes ParkCallingThread leave the borrowed task alone, since the creator goes on with it.
    t_helper = true;
    run_detail::t_run = run;
    {
      IfParked parked([&] { finish(true); });
      body();
    }
    finish(false);
  }));
  bool parked = false;
  {
    std::unique_lock lock(outcome->mutex);
    outcome->changed.wait(lock, [&] { return outcome->done; });
    parked = outcome->parked;
  }
  if (!parked) {
    helper.join();
    return;
  }
  KeepForEver(std::move(helper));
  // The helper waited for the turn in this thread's stead; it is this thread's again once given.
  if (Task* self = ScheduledTask()) {
    std::unique_lock lock(mutex_);
    WaitTurnLocked(lock, *self);
  }
  ParkIfEnded();
}

void Clock::ParkCallingThread() {
  if (ThreadEnd* end = t_end) {
    std::lock_guard lock(end->mutex);
    end->parked = true;
    end->changed.notify_all();
  }
  // A thread in its creator's stead leaves the task to the creator, which goes on.
  if (!IsParticipant() || t_helper) return;
  std::shared_ptr<Task> task;
  {
    std::lock_guard lock(mutex_);
    for (auto& t : tasks_)
      if (t.get() == t_task) task = t;
    // AwaitEnd has already taken a blocked task off running_ and EndTask will do so again, so it
    // is added back first: 2 becomes 1 in AwaitEnd, 2 here, 1 in EndTask. Dropping it from the
    // joiners keeps the joined task from later reaching a task that is gone.
    if (task && task->blocked) {
      // It left off waiting for a joined thread: counted again, as the joined one's end would.
      for (auto& t : tasks_) std::erase(t->joiners, task.get());
      task->blocked = false;
      ++running_;
    }
  }
  t_participantOf = nullptr;
  t_task = nullptr;
  EndTask(task);
}

bool Clock::IsParticipant() const { return t_participantOf == this; }

// The schedule is checked as well, because t_task stays set after a release.
Clock::Task* Clock::ScheduledTask() const { return scheduled_.load() && IsParticipant() ? t_task : nullptr; }

ScheduleCounts Clock::ScheduleCountsSoFar() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

std::size_t Clock::Choose(std::size_t count) {
  // With nothing to choose between, the strategy is not asked, so no draw is spent.
  if (count < 2 || !scheduled_.load()) return 0;
  std::lock_guard lock(mutex_);
  if (!scheduled_.load() || !strategy_) return 0;
  // Clamped to the last index: an answer of 5 for 3 things becomes 2.
  return std::min(strategy_->Choose(count), count - 1);
}

bool Clock::SwitchPoint(bool yield) {
  Task* self = ScheduledTask();
  if (!self) return false;
  std::unique_lock lock(mutex_);
  if (!scheduled_.load() || current_ != self) return false;
  ChangedLocked();
  // Without a yield the pick may be the caller itself; with one, that happens only if no other
  // task can run, and Sleep(0) then lets a millisecond pass.
  Task* next = PickLocked(yield ? self : nullptr);
  if (next == self) return false;
  GiveTurnLocked(next);
  WaitTurnLocked(lock, *self);
  return true;
}

// running_ goes up even when null is returned, so each call needs one EndTask, with or without a
// task.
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

// Returns with the lock held, but not necessarily with the turn: a released schedule lets every
// waiter through.
void Clock::WaitTurnLocked(std::unique_lock<std::mutex>& lock, Task& task) {
  // A thread whose run of the service's process has ended goes on without the turn, only to
  // park at once.
  task.turn.wait(lock, [&] { return !scheduled_.load() || current_ == &task || CallingThreadsRunEnded(); });
}

Clock::Task* Clock::PickLocked(Task* passOver) {
  std::vector<Task*> runnable;
  for (auto& t : tasks_)
    if (t->runnable && !t->done) runnable.push_back(t.get());
  // The task passed over stays if it is the only one that can run.
  if (runnable.size() > 1) std::erase(runnable, passOver);
  if (runnable.empty()) return nullptr;
  std::vector<std::uint32_t> numbers;
  for (Task* t : runnable) numbers.push_back(t->number);
  std::optional<std::uint32_t> current;
  if (current_) current = current_->number;
  // Each pick counts as a switch point, even with one candidate; the strategy gets the count
  // before it, 0 for the first.
  const std::size_t pick = strategy_->Pick(numbers, current, counts_.switchPoints++);
  return runnable[std::min(pick, runnable.size() - 1)];
}

// Null leaves the turn vacant until MarkRunnableLocked or a new Participation fills it; only a
// change to another task counts as a switch.
void Clock::GiveTurnLocked(Task* next) {
  if (next != current_ && next) ++counts_.switches;
  current_ = next;
  if (next) next->turn.notify_all();
}

Clock::Woken Clock::PassTurnLocked() {
  // Stepping comes first so that the sleepers it wakes are candidates. The old holder stays in
  // current_ meanwhile, which keeps MarkRunnableLocked from giving the turn to the first one
  // woken: of two sleepers due at the same time, both are runnable before the pick.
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
      // Joiners count as running before their threads wake; otherwise running_ could be 0 below
      // and the clock would step past them.
      for (Task* joiner : task->joiners) {
        ++running_;
        joiner->blocked = false;
        MarkRunnableLocked(joiner);
      }
      task->joiners.clear();
      std::erase(tasks_, task);
    }
    // Only the holder has a turn to pass on; another thread's end can at most leave the clock free
    // to step.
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
  // Checked under the lock that EndTask takes, so the task cannot end between this check and the
  // joiner's entry.
  if (task->done || !scheduled_.load()) return;
  // Blocked until the task ends: it makes this one runnable again as it does.
  task->joiners.push_back(self);
  self->runnable = false;
  // Tells ParkCallingThread that running_ has already been lowered for this task.
  self->blocked = true;
  --running_;
  ChangedLocked();
  if (current_ == self) woken = PassTurnLocked();
  lock.unlock();
  Signal(woken);
  lock.lock();
  WaitTurnLocked(lock, *self);
}

Thread::Thread(Clock& clock, std::function<void()> body) : clock_(&clock), end_(std::make_shared<Clock::ThreadEnd>()) {
  bool participant = false;
  {
    std::lock_guard lock(clock.mutex_);
    if (clock.stepping_.load()) {
      participant = true;
      task_ = clock.TakePartLocked();
    }
  }
  // `participant` is fixed at creation, so EndTask balances the count even if stepping stops
  // meanwhile. Task and end are shared, so they last even if the Thread object is moved or goes
  // first; the clock is held by reference and must outlive the thread.
  thread_ = std::thread([&clock, participant, task = task_, end = end_, body = std::move(body)] {
    if (participant) t_participantOf = &clock;
    t_task = task.get();
    t_end = end.get();
    if (task) {
      std::unique_lock lock(clock.mutex_);
      clock.WaitTurnLocked(lock, *task);
    }
    body();
    t_participantOf = nullptr;
    t_task = nullptr;
    // Comes before `ended` is set: a scheduled joiner is first made runnable here and then waits
    // on the end record.
    if (participant) clock.EndTask(task);
    t_end = nullptr;
    std::lock_guard lock(end->mutex);
    end->ended = true;
    end->changed.notify_all();
  });
}

void KeepForEver(std::thread&& thread) {
  // Reachable from here for good, so no leak checker counts it, and never destroyed, so no
  // joinable std::thread ends the program.
  static std::mutex* mutex = new std::mutex;
  static std::vector<std::thread>* kept = new std::vector<std::thread>;
  std::lock_guard lock(*mutex);
  kept->push_back(std::move(thread));
}

void Thread::Detach() {
  if (thread_.joinable()) KeepForEver(std::move(thread_));
}

// `ended` is set in the thread's last step, so the join below is brief; without it a join might
// never return.
void Thread::Release() {
  if (!thread_.joinable()) return;
  bool ended = false;
  if (end_) {
    std::lock_guard lock(end_->mutex);
    ended = end_->ended;
  }
  if (ended)
    thread_.join();
  else
    KeepForEver(std::move(thread_));
}

void Thread::Join() {
  // First a wait that the schedule sees, so that others can run; the end record then tells an
  // ended thread from a parked one.
  if (clock_ && task_) clock_->AwaitEnd(task_);
  if (end_) {
    std::unique_lock lock(end_->mutex);
    // A joiner of the service's process looks at its run's end now and then: nothing tells it.
    while (!end_->changed.wait_for(lock, std::chrono::milliseconds(10),
                                   [&] { return end_->ended || end_->parked; })) {
      if (CallingThreadsRunEnded()) {
        // Released before parking for ever, because the joined thread still needs this mutex to
        // report its end.
        lock.unlock();
        ParkForEver();
      }
    }
    if (end_->parked) {
      lock.unlock();
      KeepForEver(std::move(thread_));
      ParkIfEnded();
      return;
    }
  }
  thread_.join();
  ParkIfEnded();
}

}  // namespace sim
