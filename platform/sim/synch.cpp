#include "platform/synch.h"

#include <deque>
#include <map>
#include <set>
#include <string>
#include <unordered_map>

#include "platform/last_error.h"
#include "platform/process_info.h"
#include "platform/sim/machine.h"
#include "platform/sim/process_run.h"
#include "platform/sim/waitable.h"

namespace sim {

void EventObject::Set() {
  std::lock_guard lock(Hub().mutex);
  signalled = true;
  Hub().Changed();
}

void EventObject::Reset() {
  std::lock_guard lock(Hub().mutex);
  signalled = false;
}

bool EventObject::IsSet() const {
  std::lock_guard lock(Hub().mutex);
  return signalled;
}

WaitOutcome WaitForObject(Waitable& object, std::uint32_t timeoutMs, const std::function<bool()>& stop) {
  const std::uint32_t self = platform::GetCurrentThreadId();
  auto& hub = Hub();
  std::unique_lock lock(hub.mutex);
  hub.changed.WaitFor(lock, timeoutMs, [&] { return object.IsSignalledFor(self) || (stop && stop()); });
  if (object.IsSignalledFor(self)) {
    object.Acquire(self);
    hub.Changed();
    return WaitOutcome::Signalled;
  }
  return stop && stop() ? WaitOutcome::Stopped : WaitOutcome::TimedOut;
}

void WakeWaiters() {
  std::lock_guard lock(Hub().mutex);
  Hub().Changed();
}

}  // namespace sim

namespace platform {

namespace {
std::shared_ptr<sim::EventObject> EventOf(Handle h) {
  auto event = sim::Current().handles().Get<sim::EventObject>(h);
  if (!event) SetLastError(kErrorInvalidHandle);
  return event;
}
}  // namespace

Handle CreateEvent(bool manualReset, bool initialState) {
  if (sim::InjectedFault("CreateEventW")) return nullptr;
  return sim::Current().handles().Insert(std::make_shared<sim::EventObject>(manualReset, initialState));
}

bool SetEvent(Handle event) {
  if (sim::InjectedFault("SetEvent")) return false;
  auto e = EventOf(event);
  if (!e) return false;
  e->Set();
  return true;
}

bool ResetEvent(Handle event) {
  if (sim::InjectedFault("ResetEvent")) return false;
  auto e = EventOf(event);
  if (!e) return false;
  e->Reset();
  return true;
}

// --- SRW locks and condition variables ---
//
// Their state lives on the machine, keyed by the object's address, and changes under the wait
// hub's mutex like every kernel object's, so a thread blocked on one is parked where the
// stepped clock sees it. Every acquire and every condition wait begins with a switch point,
// taken before any lock of the machine.

namespace {

const char kRecursiveExclusive[] = "Exclusive mode SRW locks cannot be acquired recursively";
const char kNoUpgrade[] =
    "A thread that owns an SRW lock in shared mode cannot upgrade its ownership of the lock to exclusive mode";
const char kRecursiveShared[] = "Shared mode SRW locks should not be acquired recursively";
const char kReleaseByAcquirer[] = "The SRW lock must be released by the same thread that acquired it";
const char kSleepHeld[] =
    "SleepConditionVariableSRW: the lock must be held in the manner specified by the Flags parameter";

struct LockState {
  std::uint32_t exclusiveOwner = 0;
  // Shared owners and how often each holds it (more than once only after a broken rule).
  std::map<std::uint32_t, int> sharedOwners;
  // Threads blocked on an exclusive acquire. A shared acquire queues behind them, as Windows
  // mostly does; that is what turns a recursive shared acquire into a deadlock there.
  std::multiset<std::uint32_t> exclusiveWaiters;
  std::multiset<std::uint32_t> sharedWaiters;
  bool Free() const { return exclusiveOwner == 0 && sharedOwners.empty(); }
  bool Idle() const { return Free() && exclusiveWaiters.empty() && sharedWaiters.empty(); }
  bool AdmitsShared() const { return exclusiveOwner == 0 && exclusiveWaiters.empty(); }
};

struct ConditionWaiter {
  std::uint32_t thread = 0;
  bool woken = false;
};

// Keyed by address; an entry exists only while its object is held or waited on, so an object
// freed and another made at its address start alike. The end of a run of the service's
// process takes its parked threads out of every entry: a lock they held is free, as the lock
// of a process that is gone.
struct SyncObjects {
  explicit SyncObjects(sim::Machine& machine) : runs(machine.Get<sim::ProcessRuns>()) {
    onEnd = runs.OnEnd([this](sim::ProcessRun&, const std::vector<std::uint32_t>& parked) { Drop(parked); });
  }
  ~SyncObjects() { runs.RemoveOnEnd(onEnd); }
  void Drop(const std::vector<std::uint32_t>& parked);
  sim::ProcessRuns& runs;
  int onEnd = 0;
  std::unordered_map<const void*, LockState> locks;
  std::unordered_map<const void*, std::deque<ConditionWaiter*>> conditions;
};

void SyncObjects::Drop(const std::vector<std::uint32_t>& parked) {
  auto& hub = sim::Hub();
  std::lock_guard guard(hub.mutex);
  const std::set<std::uint32_t> gone(parked.begin(), parked.end());
  for (auto it = locks.begin(); it != locks.end();) {
    LockState& state = it->second;
    if (gone.contains(state.exclusiveOwner)) state.exclusiveOwner = 0;
    std::erase_if(state.sharedOwners, [&](const auto& owner) { return gone.contains(owner.first); });
    std::erase_if(state.exclusiveWaiters, [&](std::uint32_t t) { return gone.contains(t); });
    std::erase_if(state.sharedWaiters, [&](std::uint32_t t) { return gone.contains(t); });
    it = state.Idle() ? locks.erase(it) : std::next(it);
  }
  for (auto it = conditions.begin(); it != conditions.end();) {
    std::erase_if(it->second, [&](const ConditionWaiter* w) { return gone.contains(w->thread); });
    it = it->second.empty() ? conditions.erase(it) : std::next(it);
  }
  hub.Changed();
}

enum class Mode { Exclusive, Shared };

std::string Describe(const char* call, const char* what) { return std::string(call) + " " + what; }

// The machine's parts a lock call uses, looked up before its mutex is taken.
struct Scope {
  Scope() : hub(sim::Hub()), objects(sim::Current().Get<SyncObjects>()), self(platform::GetCurrentThreadId()) {}
  sim::WaitHub& hub;
  SyncObjects& objects;
  const std::uint32_t self;
};

void DropIfIdle(SyncObjects& objects, const void* lock) {
  auto it = objects.locks.find(lock);
  if (it != objects.locks.end() && it->second.Idle()) objects.locks.erase(it);
}

// With the hub's mutex held: a rule the caller breaks, or null.
const char* AcquireRuleBroken(const LockState& state, std::uint32_t self, Mode mode) {
  if (state.exclusiveOwner == self) return kRecursiveExclusive;
  if (state.sharedOwners.contains(self)) return mode == Mode::Exclusive ? kNoUpgrade : kRecursiveShared;
  return nullptr;
}

void Grant(LockState& state, std::uint32_t self, Mode mode) {
  if (mode == Mode::Exclusive)
    state.exclusiveOwner = self;
  else
    ++state.sharedOwners[self];
}

// With the hub's mutex held and no rule broken: blocks until the lock admits the caller.
void AcquireLocked(Scope& s, std::unique_lock<std::mutex>& guard, const void* lock, Mode mode) {
  LockState& state = s.objects.locks[lock];
  if (mode == Mode::Exclusive) {
    state.exclusiveWaiters.insert(s.self);
    s.hub.changed.Wait(guard, [&] { return state.Free(); });
    state.exclusiveWaiters.erase(state.exclusiveWaiters.find(s.self));
  } else {
    state.sharedWaiters.insert(s.self);
    s.hub.changed.Wait(guard, [&] { return state.AdmitsShared(); });
    state.sharedWaiters.erase(state.sharedWaiters.find(s.self));
  }
  Grant(state, s.self, mode);
}

void Acquire(const void* lock, Mode mode, const char* call) {
  sim::SwitchPoint();
  Scope s;
  std::unique_lock guard(s.hub.mutex);
  LockState& state = s.objects.locks[lock];
  if (const char* rule = AcquireRuleBroken(state, s.self, mode)) {
    // Windows deadlocks here; the simulation reports it instead of hanging. A second shared
    // hold is granted, as Windows grants it while no exclusive acquire waits.
    const bool grant = rule == kRecursiveShared;
    if (grant) Grant(state, s.self, mode);
    guard.unlock();
    sim::ViolateContract(rule, Describe(call, grant ? "by a thread that already holds it shared"
                                                    : "by a thread that already holds it: a deadlock"));
    return;
  }
  AcquireLocked(s, guard, lock, mode);
}

bool TryAcquire(const void* lock, Mode mode, const char* call) {
  sim::SwitchPoint();
  Scope s;
  std::unique_lock guard(s.hub.mutex);
  LockState& state = s.objects.locks[lock];
  const char* rule = AcquireRuleBroken(state, s.self, mode);
  const bool admitted = mode == Mode::Exclusive ? state.Free() : state.AdmitsShared();
  const bool granted = admitted && (rule == nullptr || rule == kRecursiveShared);
  if (granted) Grant(state, s.self, mode);
  DropIfIdle(s.objects, lock);
  guard.unlock();
  if (rule) sim::ViolateContract(rule, Describe(call, "by a thread that already holds it"));
  return granted;
}

// With the hub's mutex held: false when the caller does not hold the lock in that mode.
bool ReleaseLocked(Scope& s, const void* lock, Mode mode) {
  auto it = s.objects.locks.find(lock);
  if (it == s.objects.locks.end()) return false;
  LockState& state = it->second;
  if (mode == Mode::Exclusive) {
    if (state.exclusiveOwner != s.self) return false;
    state.exclusiveOwner = 0;
  } else {
    auto owner = state.sharedOwners.find(s.self);
    if (owner == state.sharedOwners.end()) return false;
    if (--owner->second == 0) state.sharedOwners.erase(owner);
  }
  DropIfIdle(s.objects, lock);
  s.hub.Changed();
  return true;
}

void Release(const void* lock, Mode mode, const char* call) {
  Scope s;
  std::unique_lock guard(s.hub.mutex);
  if (ReleaseLocked(s, lock, mode)) return;
  guard.unlock();
  sim::ViolateContract(kReleaseByAcquirer, Describe(call, mode == Mode::Exclusive
                                                              ? "by a thread that does not hold it exclusive"
                                                              : "by a thread that does not hold it shared"));
}

// Releases the lock and starts waiting in one step under the hub's mutex, so a notification
// made after the release cannot pass the waiter by; then acquires the lock again.
bool SleepOn(const void* condition, const void* lock, Mode mode) {
  sim::SwitchPoint();
  Scope s;
  std::unique_lock guard(s.hub.mutex);
  if (!ReleaseLocked(s, lock, mode)) {
    guard.unlock();
    sim::ViolateContract(kSleepHeld, mode == Mode::Exclusive ? "an exclusive-mode wait by a thread that does not hold "
                                                               "the lock exclusive"
                                                             : "a CONDITION_VARIABLE_LOCKMODE_SHARED wait by a thread "
                                                               "that does not hold the lock shared");
    return false;
  }
  ConditionWaiter self{s.self};
  s.objects.conditions[condition].push_back(&self);
  s.hub.changed.Wait(guard, [&] { return self.woken; });
  AcquireLocked(s, guard, lock, mode);
  return true;
}

void Wake(const void* condition, bool all) {
  Scope s;
  std::lock_guard guard(s.hub.mutex);
  auto it = s.objects.conditions.find(condition);
  if (it == s.objects.conditions.end()) return;
  auto& waiters = it->second;
  if (all) {
    for (ConditionWaiter* w : waiters) w->woken = true;
    waiters.clear();
  } else {
    // WakeConditionVariable names no order among the waiters: the schedule picks the one.
    const auto chosen = waiters.begin() + static_cast<std::ptrdiff_t>(sim::Current().clock().Choose(waiters.size()));
    (*chosen)->woken = true;
    waiters.erase(chosen);
  }
  if (waiters.empty()) s.objects.conditions.erase(it);
  s.hub.Changed();
}

}  // namespace

void SrwLock::lock() { Acquire(this, Mode::Exclusive, "AcquireSRWLockExclusive"); }
void SrwLock::unlock() { Release(this, Mode::Exclusive, "ReleaseSRWLockExclusive"); }
bool SrwLock::try_lock() { return TryAcquire(this, Mode::Exclusive, "TryAcquireSRWLockExclusive"); }
void SrwLock::lock_shared() { Acquire(this, Mode::Shared, "AcquireSRWLockShared"); }
void SrwLock::unlock_shared() { Release(this, Mode::Shared, "ReleaseSRWLockShared"); }
bool SrwLock::try_lock_shared() { return TryAcquire(this, Mode::Shared, "TryAcquireSRWLockShared"); }

bool ConditionVariable::Wait(std::unique_lock<SrwLock>& lock) { return SleepOn(this, lock.mutex(), Mode::Exclusive); }
bool ConditionVariable::Wait(std::shared_lock<SrwLock>& lock) { return SleepOn(this, lock.mutex(), Mode::Shared); }
void ConditionVariable::NotifyOne() { Wake(this, false); }
void ConditionVariable::NotifyAll() { Wake(this, true); }

}  // namespace platform
