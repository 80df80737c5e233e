#pragma once
// The process thread pool of the simulated machine: work items run on worker threads, and
// each registered wait has a thread of its own that runs or queues its callback. Windows
// promises no thread for an item: WT_EXECUTELONGFUNCTION only "helps the system decide" to
// add one. This pool takes the less forgiving reading: an item marked long gets a thread at
// once (a free worker or a new one); a default item gets a free worker, or a new thread only
// while no other default item runs, and otherwise waits until some item ends and frees its
// thread. A default item that waits for another default item may so wait for ever.
// Destroying the pool cancels every wait and lets queued and running items finish.
// Items and waits belong to the run of the service's process that queued or registered them:
// at its end its queued items and its waits are dropped, and its running items never finish.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/sim/condition.h"
#include "platform/thread_pool.h"
#include "platform/types.h"

namespace sim {

class Machine;
class ProcessRun;
class ProcessRuns;
struct Waitable;

class ThreadPool {
 public:
  explicit ThreadPool(Machine& machine);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // `tag` names the item for the counts below (the seam passes the work function). The item
  // belongs to `run` (the caller's run of the service's process, if any); `longFunction`: it
  // was queued with WT_EXECUTELONGFUNCTION.
  void Queue(std::function<void()> work, const void* tag, bool longFunction);
  void Queue(std::function<void()> work, const void* tag, ProcessRun* run, bool longFunction);

  // `handle` is the handle the caller passed: it must stay open while the wait is pending.
  platform::Handle RegisterWait(platform::Handle handle, std::shared_ptr<Waitable> object,
                                platform::WaitCallbackFunction callback,
                                void* context, std::uint32_t milliseconds, std::uint32_t flags);
  bool UnregisterWait(platform::Handle waitHandle);

  struct Counts {
    int queued = 0;
    int started = 0;
    int finished = 0;
    int ended = 0;  // dropped or cut short by the end of their process
    int held = 0;  // queued while no thread was free for them: they waited for another item's end
  };
  Counts CountsOf(const void* tag) const;
  // True on a worker thread of this pool or on one of its wait threads.
  static bool OnPoolThread();
  // Registered waits not yet unregistered.
  std::size_t RegisteredWaits() const;
  // Whether items of the run wait in the queue or waits of it are registered.
  bool HoldsWorkOf(const ProcessRun& run) const;
  // Work items queued but not yet finished nor ended with their process, whatever their tag.
  int UnfinishedItems() const;
  // Waits (a wait of the machine's, which the clock sees) until every item of `tag` queued so
  // far has finished.
  void WaitUntilFinished(const void* tag);

 private:
  struct Item {
    std::function<void()> work;
    const void* tag;
    ProcessRun* run;
    bool longFunction;
  };
  struct Wait {
    platform::Handle handle;
    std::atomic<bool> pending{true};  // until it is unregistered or, run once, has fired
    std::shared_ptr<Waitable> object;
    platform::WaitCallbackFunction callback;
    void* context;
    std::uint32_t milliseconds;
    std::uint32_t flags;
    std::atomic<bool> cancelled{false};
    // Callbacks the wait has fired that have not completed, queued to a worker or running
    // (on the wait thread or a worker); guarded by the pool's mutex, as is the decision to fire.
    int outstanding = 0;
    ProcessRun* run = nullptr;
    Thread thread;
  };
  void WorkerLoop();
  // Hands every queued item that may start now to a free worker or a new thread.
  void DispatchLocked();
  void WaitLoop(Wait& wait);
  void EndPending(Wait& wait);
  // The run of the service's process ended: its queued items and its waits go.
  void EndRun(ProcessRun& run);

  Machine& machine_;
  ProcessRuns& runs_;
  int onEnd_ = 0;
  mutable std::mutex mutex_;
  Condition workAvailable_;
  Condition idleChanged_;
  std::deque<Item> queue_;  // held: no thread for them yet
  std::deque<Item> ready_;  // each has a worker counted in idle_ that will take it
  std::vector<Thread> workers_;
  int idle_ = 0;
  int running_ = 0;
  int defaultsActive_ = 0;  // default items in ready_ or running
  bool shuttingDown_ = false;
  std::map<const void*, Counts> counts_;
  std::uintptr_t nextWait_ = 0x70000000;
  std::map<std::uintptr_t, std::shared_ptr<Wait>> waits_;
  std::vector<std::shared_ptr<Wait>> finishedWaits_;
};

}  // namespace sim
