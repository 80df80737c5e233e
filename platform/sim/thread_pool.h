#pragma once
// The process thread pool of the simulated machine: work items run on worker threads that
// the pool starts as needed (no item waits for another to end, as with the Windows pool),
// and each registered wait has a thread of its own that runs or queues its callback.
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
  // belongs to `run` (the caller's run of the service's process, if any).
  void Queue(std::function<void()> work, const void* tag);
  void Queue(std::function<void()> work, const void* tag, ProcessRun* run);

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

 private:
  struct Item {
    std::function<void()> work;
    const void* tag;
    ProcessRun* run;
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
  std::deque<Item> queue_;
  std::vector<Thread> workers_;
  int idle_ = 0;
  int running_ = 0;
  bool shuttingDown_ = false;
  std::map<const void*, Counts> counts_;
  std::uintptr_t nextWait_ = 0x70000000;
  std::map<std::uintptr_t, std::shared_ptr<Wait>> waits_;
  std::vector<std::shared_ptr<Wait>> finishedWaits_;
};

}  // namespace sim
