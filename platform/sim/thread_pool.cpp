/*
 * Runs work items on workers created on demand, and gives each registered wait its own thread. An
 * item goes into queue_, DispatchLocked moves it to ready_ once a worker is assured, and
 * WorkerLoop takes it, runs it without the mutex and dispatches again. A wait thread calls its
 * callback itself or sends it down that same path. The queues, counters and wait maps share
 * mutex_, and the per-tag counts are what WaitUntilFinished and UnfinishedItems work from. When a
 * run ends, its queued items and waits are dropped; the destructor cancels waits first, then
 * drains the items, then joins the workers.
 */
#include "platform/sim/thread_pool.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/last_error.h"
#include "platform/sim/machine.h"
#include "platform/sim/process_run.h"
#include "platform/sim/waitable.h"

namespace sim {

namespace {
thread_local bool t_poolThread = false;
}

bool ThreadPool::OnPoolThread() { return t_poolThread; }

ThreadPool::ThreadPool(Machine& machine)
    : machine_(machine),
      runs_(machine.Get<ProcessRuns>()),
      workAvailable_(machine.clock()),
      idleChanged_(machine.clock()) {
  onEnd_ = runs_.OnEnd([this](ProcessRun& run, const std::vector<std::uint32_t>&) { EndRun(run); });
}

void ThreadPool::EndRun(ProcessRun& run) {
  std::vector<std::shared_ptr<Wait>> ended;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(queue_, [&](const Item& item) {
      if (item.run != &run) return false;
      ++counts_[item.tag].ended;
      return true;
    });
    // Handed to a worker but not taken yet: the worker stays, free for the next item.
    std::erase_if(ready_, [&](const Item& item) {
      if (item.run != &run) return false;
      ++counts_[item.tag].ended;
      // Dispatch already counted this default item as active. Without the decrement, later default
      // items could be held for one that will never run.
      if (!item.longFunction) --defaultsActive_;
      return true;
    });
    // Dropped ready items leave their workers free, so items held for other runs may start now.
    DispatchLocked();
    for (auto it = waits_.begin(); it != waits_.end();) {
      if (it->second->run != &run) {
        ++it;
        continue;
      }
      ended.push_back(it->second);
      // Keeps the Wait alive after it leaves the map, since its thread still uses it by raw
      // pointer until the destructor joins it.
      finishedWaits_.push_back(it->second);
      it = waits_.erase(it);
    }
    idleChanged_.NotifyAll();
  }
  for (auto& w : ended) {
    w->cancelled = true;
    EndPending(*w);
  }
  WakeWaiters();
}

ThreadPool::~ThreadPool() {
  // Comes first, so that the end of a run no longer calls into a pool that is being taken down.
  runs_.RemoveOnEnd(onEnd_);
  std::vector<std::shared_ptr<Wait>> waits;
  {
    std::lock_guard lock(mutex_);
    shuttingDown_ = true;
    for (auto& [h, w] : waits_) waits.push_back(w);
    waits_.clear();
    for (auto& w : finishedWaits_) waits.push_back(w);
    finishedWaits_.clear();
  }
  for (auto& w : waits) {
    w->cancelled = true;
    EndPending(*w);
    WakeWaiters();
  }
  // Wait threads can still queue callbacks, so they are joined before the queues are checked for
  // being empty.
  for (auto& w : waits)
    if (w->thread.Joinable()) w->thread.Join();
  {
    // The process would end here and take its threads with it; the simulated machine cannot,
    // so an item that never ends is a fault of the test or of the code under it.
    std::unique_lock lock(mutex_);
    if (!idleChanged_.WaitReal(lock, std::chrono::seconds(60),
                               [&] { return queue_.empty() && ready_.empty() && running_ == 0; })) {
      std::fprintf(stderr, "sim::ThreadPool: a work item still runs as the machine shuts down\n");
      std::abort();
    }
    // Idle workers sleep until notified; this makes them check the shutdown condition again and
    // leave. The joins follow outside the lock, which the workers need to get out.
    workAvailable_.NotifyAll();
  }
  for (auto& t : workers_) t.Join();
}

void ThreadPool::Queue(std::function<void()> work, const void* tag, bool longFunction) {
  Queue(std::move(work), tag, RunOfCallingThread(), longFunction);
}

void ThreadPool::Queue(std::function<void()> work, const void* tag, ProcessRun* run, bool longFunction) {
  std::lock_guard lock(mutex_);
  // Items held already stay held (nothing has ended since they were), so the queue grows by
  // one exactly when this item is held too.
  const std::size_t held = queue_.size();
  queue_.push_back({std::move(work), tag, run, longFunction});
  ++counts_[tag].queued;
  DispatchLocked();
  if (queue_.size() > held) ++counts_[tag].held;
}

void ThreadPool::DispatchLocked() {
  // Each item in ready_ has already claimed an idle worker: with idle_ 2 and one ready item, only
  // one worker is free.
  int free = idle_ - static_cast<int>(ready_.size());
  for (auto it = queue_.begin(); it != queue_.end();) {
    // Two default items queued on an empty pool: the first gets a new worker and makes
    // defaultsActive_ 1; the second finds free at 1 - 1 = 0 and is held. When the first ends, free
    // is 1 and the second takes its worker. A long item behind a held one is not stopped by it and
    // may start earlier.
    if (free == 0 && !it->longFunction && defaultsActive_ > 0) {
      ++it;
      continue;
    }
    if (free > 0) {
      --free;
    } else {
      ++idle_;  // counted as idle until it takes an item
      workers_.emplace_back(machine_.clock(), [this] { WorkerLoop(); });
    }
    if (!it->longFunction) ++defaultsActive_;
    ready_.push_back(std::move(*it));
    it = queue_.erase(it);
  }
  if (!ready_.empty()) workAvailable_.NotifyAll();
}

void ThreadPool::WorkerLoop() {
  t_poolThread = true;
  std::unique_lock lock(mutex_);
  while (true) {
    // A worker leaves only when nothing is ready, held or running, because a running item may
    // still queue another.
    workAvailable_.Wait(lock, [&] { return !ready_.empty() || (shuttingDown_ && running_ == 0 && queue_.empty()); });
    if (ready_.empty()) break;
    Item item = std::move(ready_.front());
    ready_.pop_front();
    // idle_ falls together with the size of ready_, so the number of free workers that dispatch
    // computes stays the same.
    --idle_;
    ++running_;
    ++counts_[item.tag].started;
    lock.unlock();
    bool entered = false;
    {
      InRun in(item.run);
      entered = in.Entered();
      if (entered) {
        // Cut short where it is: the worker is lost with the item, as the process's threads are.
        IfParked lost([this, tag = item.tag, longFunction = item.longFunction] {
          std::lock_guard l(mutex_);
          --running_;
          if (!longFunction) --defaultsActive_;
          ++counts_[tag].ended;
          DispatchLocked();
          idleChanged_.NotifyAll();
        });
        item.work();
      }
    }
    lock.lock();
    --running_;
    ++idle_;
    if (!item.longFunction) --defaultsActive_;
    ++counts_[item.tag].finished;
    // The item's run could not be entered, so the work was never called: it counts as ended
    // instead of finished. Both changes happen under the lock, so no reader sees the step between.
    if (!entered) {
      --counts_[item.tag].finished;
      ++counts_[item.tag].ended;
    }
    // Must follow the counter updates above, so that a held default item sees this worker as free.
    DispatchLocked();
    idleChanged_.NotifyAll();
  }
  --idle_;
  workAvailable_.NotifyAll();
}

platform::Handle ThreadPool::RegisterWait(platform::Handle handle, std::shared_ptr<Waitable> object,
                                          platform::WaitCallbackFunction callback, void* context,
                                          std::uint32_t milliseconds, std::uint32_t flags) {
  auto wait = std::make_shared<Wait>();
  wait->handle = handle;
  // Balanced by EndPending, which takes the mark off the handle again.
  machine_.handles().AddPendingWait(handle);
  wait->object = std::move(object);
  wait->callback = callback;
  wait->context = context;
  wait->milliseconds = milliseconds;
  wait->flags = flags;
  wait->run = RunOfCallingThread();
  std::lock_guard lock(mutex_);
  // Wait handles are numbers of the pool's own, not entries of the handle table: the first is
  // 0x70000004, the next 0x70000008.
  nextWait_ += 4;
  waits_[nextWait_] = wait;
  // The thread gets a raw pointer because the Wait owns the thread; waits_ or finishedWaits_ keeps
  // the Wait alive until the join.
  wait->thread = Thread(machine_.clock(), [this, w = wait.get()] { WaitLoop(*w); });
  return reinterpret_cast<platform::Handle>(nextWait_);
}

void ThreadPool::WaitLoop(Wait& wait) {
  t_poolThread = true;
  const bool inWaitThread =
      (wait.flags & (platform::kWtExecuteInWaitThread | platform::kWtExecuteInPersistentThread)) != 0;
  while (true) {
    // A signalled object wins over a stop request, so the outcome can be Signalled although the
    // wait was cancelled. That is why cancelled is tested again below. A timeout fires the
    // callback too, and unless the wait runs only once, the loop then starts a new timeout period.
    const auto outcome = WaitForObject(*wait.object, wait.milliseconds, [&] { return wait.cancelled.load(); });
    {
      // Fired or cancelled, one or the other: an unregistration that has returned TRUE sees
      // no callback start after it.
      std::lock_guard lock(mutex_);
      if (outcome == WaitOutcome::Stopped || wait.cancelled) break;
      // Counted under the same lock as the decision to fire, so UnregisterWait either prevents the
      // callback or sees it as outstanding.
      ++wait.outstanding;
    }
    const std::uint8_t timedOut = outcome == WaitOutcome::TimedOut ? 1 : 0;
    if (wait.flags & platform::kWtExecuteOnlyOnce) EndPending(wait);
    auto completed = [this, &wait] {
      std::lock_guard lock(mutex_);
      --wait.outstanding;
    };
    // Callbacks run on the wait thread do not appear in the counts; queued ones are counted under
    // the callback's address as tag.
    if (inWaitThread) {
      InRun in(wait.run);
      if (!in.Entered()) break;
      IfParked lost(completed);
      wait.callback(wait.context, timedOut);
      completed();
    } else {
      // The wait outlives its queued callbacks: the pool holds it until it goes.
      Queue([callback = wait.callback, context = wait.context, timedOut, completed] {
        callback(context, timedOut);
        completed();
      }, reinterpret_cast<const void*>(wait.callback), wait.run, (wait.flags & platform::kWtExecuteLongFunction) != 0);
    }
    // The thread ends here, but the wait stays in waits_, and so in RegisteredWaits, until it is
    // unregistered or its run ends.
    if (wait.flags & platform::kWtExecuteOnlyOnce) break;
  }
}

void ThreadPool::EndPending(Wait& wait) {
  // Firing once, unregistering, the end of a run and the destructor can all get here for one wait;
  // the exchange lets only the first remove the mark.
  if (wait.pending.exchange(false)) machine_.handles().RemovePendingWait(wait.handle);
}

bool ThreadPool::UnregisterWait(platform::Handle waitHandle) {
  std::shared_ptr<Wait> wait;
  bool callbacksOutstanding = false;
  {
    std::lock_guard lock(mutex_);
    auto it = waits_.find(reinterpret_cast<std::uintptr_t>(waitHandle));
    // A handle that was already unregistered, or whose run has ended, is no longer in the map and
    // fails here.
    if (it == waits_.end()) {
      platform::SetLastError(platform::kErrorInvalidHandle);
      return false;
    }
    wait = it->second;
    waits_.erase(it);
    // Its thread is joined when the pool goes; it ends on its own now.
    finishedWaits_.push_back(wait);
    wait->cancelled = true;
    callbacksOutstanding = wait->outstanding > 0;
  }
  EndPending(*wait);
  // Wakes the wait thread so that it sees cancelled; otherwise it could sleep on until its object
  // is signalled or its timeout passes.
  WakeWaiters();
  // A callback queued to a worker or running anywhere: the wait is cancelled, but the caller
  // must not free what the callback uses yet.
  if (callbacksOutstanding) {
    platform::SetLastError(platform::kErrorIoPending);
    return false;
  }
  return true;
}

ThreadPool::Counts ThreadPool::CountsOf(const void* tag) const {
  std::lock_guard lock(mutex_);
  auto it = counts_.find(tag);
  return it == counts_.end() ? Counts{} : it->second;
}

std::size_t ThreadPool::RegisteredWaits() const {
  std::lock_guard lock(mutex_);
  return waits_.size();
}

void ThreadPool::WaitUntilFinished(const void* tag) {
  std::unique_lock lock(mutex_);
  idleChanged_.Wait(lock, [&] {
    auto it = counts_.find(tag);
    // Ended items count as well, or a dropped item would block the caller for ever: queued 3 is
    // reached by finished 2 and ended 1. The comparison uses the current total, so items of the
    // tag queued during the wait are waited for too. An unknown tag returns at once.
    return it == counts_.end() || it->second.finished + it->second.ended == it->second.queued;
  });
}

// Looks at held items, ready items and registered waits; an item that a worker has already taken
// does not count.
bool ThreadPool::HoldsWorkOf(const ProcessRun& run) const {
  std::lock_guard lock(mutex_);
  for (const auto& item : queue_)
    if (item.run == &run) return true;
  for (const auto& item : ready_)
    if (item.run == &run) return true;
  for (const auto& [h, w] : waits_)
    if (w->run == &run) return true;
  return false;
}

int ThreadPool::UnfinishedItems() const {
  std::lock_guard lock(mutex_);
  int n = 0;
  // Held, ready and running items all remain in this difference: queued 5, finished 3 and ended 1
  // leave 1.
  for (auto& [tag, c] : counts_) n += c.queued - c.finished - c.ended;
  return n;
}

}  // namespace sim

namespace platform {

namespace {
sim::ThreadPool& Pool() { return sim::Current().Get<sim::ThreadPool>(); }
}  // namespace

bool QueueUserWorkItem(WorkItemFunction function, void* context, std::uint32_t flags) {
  if (sim::InjectedFault("QueueUserWorkItem")) return false;
  // The function's address is the tag, so items with the same function share one set of counts
  // whatever their context.
  Pool().Queue([function, context] { function(context); }, reinterpret_cast<const void*>(function),
               (flags & kWtExecuteLongFunction) != 0);
  return true;
}

bool RegisterWaitForSingleObject(Handle* waitHandle, Handle object, WaitCallbackFunction callback, void* context,
                                 std::uint32_t milliseconds, std::uint32_t flags) {
  if (sim::InjectedFault("RegisterWaitForSingleObject")) return false;
  auto waitable = sim::Current().handles().Get<sim::Waitable>(object);
  if (!waitable || !callback || !waitHandle) {
    // A bad object handle is reported ahead of a null callback or null result pointer when both
    // are wrong.
    SetLastError(waitable ? kErrorInvalidParameter : kErrorInvalidHandle);
    return false;
  }
  *waitHandle = Pool().RegisterWait(object, std::move(waitable), callback, context, milliseconds, flags);
  return true;
}

bool UnregisterWait(Handle waitHandle) {
  if (sim::InjectedFault("UnregisterWait")) return false;
  return Pool().UnregisterWait(waitHandle);
}

}  // namespace platform
