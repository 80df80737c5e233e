#include "platform/sim/process_run.h"

#include <pthread.h>

#include <algorithm>

#include "platform/process_info.h"
#include "platform/process_state.h"
#include "platform/sim/machine.h"

namespace sim {

using run_detail::t_ifParked;
using run_detail::t_member;
using run_detail::t_run;

void* ProcessRun::Object(const std::type_info& type, std::shared_ptr<void> (*make)()) {
  std::lock_guard lock(objectsMutex_);
  auto& slot = objects_[std::type_index(type)];
  if (!slot) slot = make();
  return slot.get();
}

ProcessRun::~ProcessRun() {
  // Kept reachable, so the leak checker does not report them.
  static auto* keptMutex = new std::mutex;
  static auto* kept = new std::vector<std::map<std::type_index, std::shared_ptr<void>>>;
  std::lock_guard objects(objectsMutex_);
  std::lock_guard lock(*keptMutex);
  kept->push_back(std::move(objects_));
}

std::vector<std::thread::id> ProcessRun::ParkedNativeThreads() const {
  std::lock_guard lock(mutex_);
  return parkedNative_;
}

int ProcessRun::Members() const {
  std::lock_guard lock(mutex_);
  return members_;
}

void ProcessRun::Leave(bool parked) {
  std::lock_guard lock(mutex_);
  --members_;
  if (parked) {
    parkedThreads_.push_back(platform::GetCurrentThreadId());
    parkedNative_.push_back(std::this_thread::get_id());
  }
  left_.notify_all();
}

ProcessRuns::ProcessRuns(Machine& machine) : machine_(machine) {
  runs_.push_back(std::make_unique<ProcessRun>(*this, 0));
}

ProcessRuns::~ProcessRuns() = default;

ProcessRun& ProcessRuns::Latest() {
  std::lock_guard lock(mutex_);
  return *runs_.back();
}

ProcessRun& ProcessRuns::Begin() {
  std::lock_guard lock(mutex_);
  runs_.push_back(std::make_unique<ProcessRun>(*this, static_cast<int>(runs_.size())));
  return *runs_.back();
}

int ProcessRuns::OnEnd(std::function<void(ProcessRun&, const std::vector<std::uint32_t>&)> action) {
  std::lock_guard lock(mutex_);
  onEnd_.emplace_back(++nextAction_, std::move(action));
  return nextAction_;
}

void ProcessRuns::RemoveOnEnd(int id) {
  std::lock_guard lock(mutex_);
  std::erase_if(onEnd_, [&](const auto& a) { return a.first == id; });
}

void ProcessRuns::SwitchPointReached() {
  const std::uint64_t point = switchPoints_.fetch_add(1) + 1;
  if (atSwitchPoint) atSwitchPoint(point);
}

bool ProcessRuns::Kill(ProcessRun& run) {
  {
    std::lock_guard lock(run.mutex_);
    if (run.ended_.load()) return false;
    run.ended_.store(true, std::memory_order_release);
  }
  // Every wait of the run's threads ends, and each parks as it looks at its run again.
  machine_.clock().WakeRun(&run);
  const bool self = t_run == &run && t_member;
  std::vector<std::uint32_t> parked;
  {
    std::unique_lock lock(run.mutex_);
    run.left_.wait(lock, [&] { return run.members_ <= (self ? 1 : 0); });
    parked = run.parkedThreads_;
  }
  // The caller parks after this returns: what it holds goes too.
  if (self) {
    parked.push_back(platform::GetCurrentThreadId());
    std::lock_guard lock(run.mutex_);
    run.parkedNative_.push_back(std::this_thread::get_id());
  }
  std::vector<std::function<void(ProcessRun&, const std::vector<std::uint32_t>&)>> actions;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, action] : onEnd_) actions.push_back(action);
  }
  for (auto& action : actions) action(run, parked);
  // Last, so the registered waits on them are gone: each handle closes as CloseHandle closes
  // it, and its object's close action runs.
  for (platform::Handle h : machine_.handles().HandlesOf(&run)) machine_.handles().Close(h);
  return true;
}

InRun::InRun(ProcessRun* run) : previous_(t_run), previousMember_(t_member) {
  if (!run || run == t_run) return;
  {
    std::lock_guard lock(run->mutex_);
    if (run->ended_.load()) {
      entered_ = false;
      return;
    }
    ++run->members_;
  }
  counted_ = true;
  t_run = run;
  t_member = true;
}

InRun::~InRun() {
  if (!counted_) return;
  t_run->Leave(false);
  t_run = previous_;
  t_member = previousMember_;
}

void ParkForEver(std::unique_lock<std::mutex>* held) {
  if (held && held->owns_lock()) held->unlock();
  ProcessRun* run = t_run;
  const bool member = t_member;
  // The machine's frames between here and the service's code will never go on: what they
  // would have done on the way out, they do now.
  const auto actions = std::move(t_ifParked);
  t_ifParked.clear();
  for (auto it = actions.rbegin(); it != actions.rend(); ++it) (**it)();
  if (HasCurrent()) Current().clock().ParkCallingThread();
  if (run && member) run->Leave(true);
  // Detached by itself: whoever holds its std::thread keeps it without a join (KeepForEver).
  pthread_detach(pthread_self());
  // Made for this thread and never freed: nothing ever signals it, and no destructor of it
  // can run at exit under a waiter.
  auto* mutex = new std::mutex;
  auto* never = new std::condition_variable;
  std::unique_lock lock(*mutex);
  for (;;) never->wait(lock);
}

}  // namespace sim

namespace platform::process_detail {

void* Object(const std::type_info& type, std::shared_ptr<void> (*make)()) {
  sim::ProcessRun* run = sim::RunOfCallingThread();
  if (!run) run = &sim::Current().Get<sim::ProcessRuns>().Latest();
  return run->Object(type, make);
}

}  // namespace platform::process_detail
