#pragma once
// The simulated machine's clock, and the scheduler of the machine's threads.
//
// Free-running (the default): time moves only when a thread sleeps or a timed wait runs out;
// the sleeper's wake-up time becomes "now" if it is later than "now". A sleep costs its
// simulated length scaled down in real time, so sleeping threads still wake in their natural
// order without the test waiting for real time. Which simulated moment a thread's work lands
// on then depends on how fast other threads loop through their sleeps.
//
// Stepped (StartStepping): time moves only when every participating thread waits, and then
// straight to the earliest wake-up time, as a discrete-event simulation does. Threads the
// simulated machine starts take part; a thread that is blocked outside the simulation (on a
// std::mutex, say) still counts as running, so the clock moves on without it after a stretch
// of real time and counts a stall.
//
// Scheduled (StartStepping with a Schedule): stepped, and besides exactly one participant
// runs at a time. It holds the turn until it reaches a switch point (the start of a seam
// call, an acquire of a lock of the service's own), parks in a wait, or ends; the schedule's
// strategy, drawing on its seed, then picks which runnable participant goes on. Which thread
// runs when is therefore a function of the seed alone, and so is the whole run.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/sim/schedule.h"

namespace sim {

class Clock {
 public:
  Clock() = default;
  ~Clock();
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;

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
  void SleepUntil(std::uint64_t ms);

  // Local time zone of the machine, minutes east of UTC.
  int timeZoneOffsetMinutes = 0;

  // --- Stepped time ---
  // With a controlled schedule, the machine's threads also run one at a time as it picks.
  void StartStepping(std::chrono::milliseconds stallAfter = std::chrono::seconds(2),
                     std::optional<Schedule> schedule = std::nullopt);
  // Wakes every parked thread into free-running waits and stops the stepping thread.
  void StopStepping();
  bool Stepping() const { return stepping_.load(); }
  // Steps taken while some participant was still running; under a schedule, also each time
  // the turn was taken from a thread that held it without reaching a switch point (blocked
  // outside the simulated machine), after which the threads run freely.
  std::uint64_t Stalls() const { return stalls_.load(); }
  bool Scheduled() const { return scheduled_.load(); }
  // Switch points reached and turns passed under the schedule so far.
  ScheduleCounts ScheduleCountsSoFar() const;

  // One participating thread's place in the schedule.
  struct Task;

  // The calling thread takes part from now until the object goes. Under a schedule it waits
  // for its turn first.
  class Participation {
   public:
    explicit Participation(Clock& clock);
    ~Participation();
    Participation(const Participation&) = delete;
    Participation& operator=(const Participation&) = delete;

   private:
    Clock& clock_;
    bool counted_;
    std::shared_ptr<Task> task_;
  };
  // For a thread its creator waits for at once: the new thread takes part in the creator's
  // stead, and only if the creator does.
  std::function<void()> InCreatorsStead(std::function<void()> body);
  // Runs `body` on a new thread in the caller's stead and returns when it has returned, or
  // when it has parked for ever (its run of the service's process ended under it).
  void RunInCreatorsStead(std::function<void()> body);
  bool IsParticipant() const;

  // A point where the controlled scheduler may switch threads (see SwitchPoint in machine.h).
  // A yield (a zero-length sleep) gives the turn to another runnable thread if there is one:
  // a thread that spins until another acts must let it act, whatever its priority.
  // Returns whether another thread ran.
  bool SwitchPoint(bool yield = false);
  // Under a schedule, the strategy's pick of one of `count` things the machine may serve in
  // any order; otherwise the first, the oldest.
  std::size_t Choose(std::size_t count);

  // One parked wait. The clock or a notifier wakes it through its own lock and condition
  // variable, so no wake-up is lost between the sleeper's check and its wait, and only the
  // woken thread runs.
  struct Sleeper {
    std::optional<std::uint64_t> deadline;
    bool participant = false;
    const void* run = nullptr;  // the run of the service's process whose thread waits, if any
    Task* task = nullptr;  // under a schedule: the participant that waits
    std::atomic<bool> woken{false};
    std::mutex mutex;
    std::condition_variable cv;
  };
  // How long a parked thread waits, in real time, before it looks again at its condition on
  // its own. Every wake-up comes with a notification; this only guards against a change made
  // without one, which would otherwise leave the thread parked for good.
  static constexpr std::chrono::milliseconds kBackstop{100};
  // The sleeper stops counting as running and, with a deadline, waits for its time. When that
  // leaves no participant running, the clock steps at once on the calling thread.
  void Park(const std::shared_ptr<Sleeper>& sleeper);
  // Wakes the sleeper unless it is awake already; a woken participant counts as running
  // from here on, before its thread has run. Returns whether this call woke it.
  bool Wake(Sleeper& sleeper);
  // Waits (the caller holding no lock) until the sleeper is woken or `limit` comes. Under a
  // schedule, a participant waits until it is woken and has the turn; `limit` is then a
  // guard against a wait nobody ends, after which it wakes itself.
  bool AwaitWake(Sleeper& sleeper, std::chrono::steady_clock::time_point limit);
  // The calling participant's task under a schedule, else null.
  Task* ScheduledTask() const;
  // Forgets the sleeper (after it has been woken).
  void Unpark(const std::shared_ptr<Sleeper>& sleeper);

  // --- The end of a run of the service's process (process_run.h) ---
  // Wakes every parked wait of the run's threads and every thread waiting for its turn, so
  // that each looks at its run again.
  void WakeRun(const void* run);
  // The calling thread parks for ever: it leaves the schedule as if it had ended, and a join
  // of it detaches it instead of waiting.
  void ParkCallingThread();
  // How a sim::Thread ended: its body returned, or it parked for ever.
  struct ThreadEnd {
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
    bool parked = false;
  };
  // Parked threads that found their condition holding when the backstop woke them: a change
  // made without a notification, which the clock could have stepped past.
  std::uint64_t MissedNotifications() const { return missed_.load(); }
  void CountMissedNotification() { missed_.fetch_add(1); }

 private:
  using Woken = std::vector<std::shared_ptr<Sleeper>>;
  void SteppingLoop();
  // Steps while no participant runs and someone waits for a time; returns whom it woke.
  Woken StepWhileIdleLocked();
  Woken StepLocked();
  void ChangeRunning(int delta);
  void ChangedLocked() { lastChange_ = std::chrono::steady_clock::now(); }
  static void Signal(const Woken& woken);
  bool SomeoneWaitsForTimeLocked() const;
  // Marks a parked sleeper woken (and its participant runnable) unless it is already;
  // returns whether this call woke it. The caller unparks and signals it.
  bool WakeLocked(Sleeper& sleeper);
  // --- the schedule; all under mutex_ ---
  friend class Thread;
  // The calling thread's creator counts a new participant as running, and under a schedule
  // gives it a task (null otherwise).
  std::shared_ptr<Task> TakePartLocked();
  void WaitTurnLocked(std::unique_lock<std::mutex>& lock, Task& task);
  // The current task can run no longer (parked, joining, ended): steps the clock if no
  // participant runs, then hands the turn to the pick among the runnable tasks.
  Woken PassTurnLocked();
  void GiveTurnLocked(Task* next);
  // Picks among the runnable tasks, passing over `passOver` if any other can run.
  Task* PickLocked(Task* passOver = nullptr);
  void MarkRunnableLocked(Task* task);
  void ReleaseScheduleLocked();
  void EndTask(const std::shared_ptr<Task>& task);
  void AwaitEnd(const std::shared_ptr<Task>& task);

  std::atomic<std::uint64_t> nowMs_{1767225600000ull};  // 2026-01-01 00:00:00 UTC
  std::atomic<std::uint32_t> realMicrosPerMs_{1};

  std::atomic<bool> stepping_{false};
  std::atomic<std::uint64_t> stalls_{0};
  std::atomic<std::uint64_t> missed_{0};
  mutable std::mutex mutex_;
  std::condition_variable stopped_;  // wakes the stall watch when stepping stops
  std::thread stepper_;              // steps only after a stall
  bool stopping_ = false;
  std::chrono::milliseconds stallAfter_{2000};
  int running_ = 0;  // participants not parked
  std::chrono::steady_clock::time_point lastChange_;  // of running_ or of the parked threads
  std::vector<std::shared_ptr<Sleeper>> parked_;

  std::atomic<bool> scheduled_{false};
  std::unique_ptr<ScheduleStrategy> strategy_;
  std::vector<std::shared_ptr<Task>> tasks_;  // live tasks, in order of creation
  Task* current_ = nullptr;                   // the task that has the turn
  std::uint32_t nextTask_ = 0;
  ScheduleCounts counts_;
};

// A thread of the simulated machine. It takes part in stepping (and in the schedule) from its
// creation, so the clock cannot step, nor the turn pass it by, before it starts. Joining is a
// wait the clock and the schedule see. Like std::thread, it must be joined before it goes.
// Takes a thread parked for ever (it has detached itself) off the caller's hands: its
// std::thread object is kept, never joined nor destroyed, for as long as the program runs.
void KeepForEver(std::thread&& thread);

class Thread {
 public:
  Thread() = default;
  Thread(Clock& clock, std::function<void()> body);
  Thread(Thread&&) noexcept = default;
  Thread& operator=(Thread&&) noexcept = default;
  bool Joinable() const { return thread_.joinable(); }
  // Waits for the thread to end; one that has parked for ever is detached instead.
  void Join();
  // Lets go of a thread that will never end (its run of the service's process has ended).
  void Detach();
  // For a thread of an ended run of the service's process: joins it if it has ended, else keeps
  // it (it is parked for ever, or parks soon); never waits.
  void Release();

 private:
  Clock* clock_ = nullptr;
  std::shared_ptr<Clock::Task> task_;
  std::shared_ptr<Clock::ThreadEnd> end_;
  std::thread thread_;
};

}  // namespace sim
