#pragma once
// Runs of the service's process on the simulated machine, and their end.
//
// The service's process is not a process of its own here: its threads are threads of the test
// (the main thread and the service main thread the Service Control Manager starts, pool workers
// and wait threads while they run its work items and callbacks, notification threads while they
// run its callbacks). A thread runs a run's code inside an InRun scope; the run keeps its
// process-wide objects (platform::PerProcess).
//
// A run ends as TerminateProcess ends a process (Kill): at once, wherever its threads are.
// Each thread of the run stops at its next switch point or wait, before it runs another line
// of the service's code: it leaves the schedule and is parked for ever, its stack as it was,
// never unwound (no destructor of the service's runs). A parked thread is blocked on a
// condition variable nobody signals, made for it and never freed, and is detached rather than
// joined, so the sanitizers see neither a leak nor a thread still joinable at teardown. The
// bookkeeping of the machine's own frames below the service's code on such a thread (a callback
// the configuration manager was delivering, a pool item that was running) is done when the
// thread parks (IfParked). Once every thread of the run is parked, the facilities drop what the
// process held (OnEnd): registrations, queued items, waits, handles, lock state.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <typeindex>
#include <vector>

namespace sim {

class Machine;
class ProcessRuns;
[[noreturn]] void ParkForEver(std::unique_lock<std::mutex>* held);

class ProcessRun {
 public:
  ProcessRun(ProcessRuns& runs, int number) : runs_(runs), number_(number) {}
  // Its process-wide objects are never destroyed, as on Windows (platform::PerProcess): their
  // destructors would close handles and call the machine after the process has ended, and a
  // killed process's handles are closed already (their values may be another's by then).
  ~ProcessRun();
  ProcessRun(const ProcessRun&) = delete;
  ProcessRun& operator=(const ProcessRun&) = delete;

  // 0 is the machine's first run (tests that call the service without the SCM); each start of
  // the service's process by the SCM begins the next.
  int Number() const { return number_; }
  bool Ended() const { return ended_.load(std::memory_order_acquire); }
  // The run's process-wide object of `type`.
  void* Object(const std::type_info& type, std::shared_ptr<void> (*make)());
  // Threads in the run's code now, not parked.
  int Members() const;
  // The threads of the run parked for ever (once Kill has returned), as std::thread knows them.
  std::vector<std::thread::id> ParkedNativeThreads() const;
  ProcessRuns& Runs() { return runs_; }

 private:
  friend class ProcessRuns;
  friend class InRun;
  friend void ParkForEver(std::unique_lock<std::mutex>* held);
  void Leave(bool parked);

  ProcessRuns& runs_;
  const int number_;
  std::atomic<bool> ended_{false};
  mutable std::mutex mutex_;
  std::condition_variable left_;  // a member left or parked
  int members_ = 0;
  std::vector<std::uint32_t> parkedThreads_;  // thread ids, as GetCurrentThreadId gives them
  std::vector<std::thread::id> parkedNative_;
  std::recursive_mutex objectsMutex_;         // an object's constructor may ask for another
  std::map<std::type_index, std::shared_ptr<void>> objects_;
};

class ProcessRuns {
 public:
  explicit ProcessRuns(Machine& machine);
  ~ProcessRuns();
  ProcessRuns(const ProcessRuns&) = delete;
  ProcessRuns& operator=(const ProcessRuns&) = delete;

  // The latest run.
  ProcessRun& Latest();
  // Begins the next run (a start of the service's process).
  ProcessRun& Begin();

  // Ends the run: every thread of it parks for ever where it is (a caller of the run's own
  // parks at its next switch point after this returns), then every OnEnd action runs. Returns
  // when both are done. False when the run had ended already.
  bool Kill(ProcessRun& run);
  // An action of a facility's for the end of a run, after its threads have parked: it drops
  // what the process held. Actions run in the order they were added.
  // The id removes it again (a facility that goes before the machine).
  int OnEnd(std::function<void(ProcessRun&, const std::vector<std::uint32_t>& parkedThreads)> action);
  void RemoveOnEnd(int id);

  // Runs on the thread that reaches each switch point of the service's code (the start of a
  // seam call, an acquire of one of its locks) while its run has not ended, with the number
  // of such points reached so far on this machine, the first 1. Set before the service starts.
  std::function<void(std::uint64_t point)> atSwitchPoint;
  std::uint64_t SwitchPoints() const { return switchPoints_.load(); }
  void SwitchPointReached();

 private:
  Machine& machine_;
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<ProcessRun>> runs_;
  std::vector<std::pair<int, std::function<void(ProcessRun&, const std::vector<std::uint32_t>&)>>> onEnd_;
  int nextAction_ = 0;
  std::atomic<std::uint64_t> switchPoints_{0};
};

namespace run_detail {
// The run whose code the calling thread runs, and whether this thread counts as one of its
// members (a thread in its creator's stead does not: the creator does).
inline thread_local ProcessRun* t_run = nullptr;
inline thread_local bool t_member = false;
// The machine's frames below the service's code: what to do if the thread parks there.
inline thread_local std::vector<const std::function<void()>*> t_ifParked;
}  // namespace run_detail

inline ProcessRun* RunOfCallingThread() { return run_detail::t_run; }
inline bool CallingThreadsRunEnded() { return run_detail::t_run && run_detail::t_run->Ended(); }

// The calling thread runs `run`'s code while this lives (null: it stays as it is). Entered()
// is false when the run has ended: the caller must not call into the service then.
class InRun {
 public:
  explicit InRun(ProcessRun* run);
  ~InRun();
  InRun(const InRun&) = delete;
  InRun& operator=(const InRun&) = delete;
  bool Entered() const { return entered_; }

 private:
  ProcessRun* previous_;
  bool previousMember_;
  bool counted_ = false;
  bool entered_ = true;
};

// `action` runs if the thread parks for ever while this lives (innermost first).
class IfParked {
 public:
  explicit IfParked(std::function<void()> action) : action_(std::move(action)) {
    run_detail::t_ifParked.push_back(&action_);
  }
  ~IfParked() { run_detail::t_ifParked.pop_back(); }
  IfParked(const IfParked&) = delete;
  IfParked& operator=(const IfParked&) = delete;

 private:
  std::function<void()> action_;
};

// Parks the calling thread for ever (it must run a run's code): releases `held`, runs the
// IfParked actions, leaves the schedule, and blocks.
inline void ParkForEver() { ParkForEver(nullptr); }
// At a switch point or a wait: parks the calling thread if its run has ended.
inline void ParkIfEnded(std::unique_lock<std::mutex>* held = nullptr) {
  if (CallingThreadsRunEnded()) ParkForEver(held);
}

}  // namespace sim
