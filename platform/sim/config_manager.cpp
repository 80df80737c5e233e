/*
 * Simulates the configuration manager: which device interfaces are present, who registered for
 * their notifications, and how those are delivered. An event updates the tables and copies the
 * matching registrations under mutex_, then Deliver calls them with the mutex released. Unregister
 * takes a registration out and waits until no callback of it is running, so alive and running
 * change only under that mutex. Synchronous events go through OnOwnThread, asynchronous ones
 * through a queue whose threads are started on demand. The CM_ calls at the end, apart from the
 * error mapping, check for an injected fault and forward to the current machine's manager.
 */
#include "platform/sim/config_manager.h"

#include <algorithm>

#include "platform/cm_subscriptions.h"
#include "platform/config_manager.h"
#include "platform/last_error.h"
#include "platform/sim/contracts.h"
#include "platform/sim/devices.h"
#include "platform/sim/machine.h"
#include "platform/sim/process_run.h"
#include "platform/sim/thread_pool.h"
#include "platform/text.h"

namespace sim {

namespace {
// Registrations whose callback runs on this thread now, innermost last.
thread_local std::vector<std::uintptr_t> t_inCallback;

constexpr std::uint32_t kErrorCancelled = 1223;

// CM_NOTIFY_EVENT_DATA: filter type, reserved word, class GUID, then the symbolic link.
constexpr std::uint32_t kEventDataHeader = 4 + 4 + 16;
}  // namespace

ConfigManager::ConfigManager(Machine& machine)
    : machine_(machine),
      runs_(machine.Get<ProcessRuns>()),
      callbackEnded_(machine.clock()),
      sequenceFree_(machine.clock()),
      registrationFree_(machine.clock()),
      deliveryWaiting_(machine.clock()) {
  onEnd_ = runs_.OnEnd([this](ProcessRun& run, const std::vector<std::uint32_t>&) { EndRun(run); });
  // Callbacks queue pool work; the pool must outlive the deliveries joined here.
  machine.Get<ThreadPool>();
  machine.Get<Devices>().Register(L"\\\\?\\", [this](const std::wstring& path, std::uint32_t) -> platform::Handle {
    std::shared_ptr<DeviceNode> node;
    {
      std::lock_guard lock(mutex_);
      if (!IsPresentLocked(path)) {
        platform::SetLastError(platform::kErrorFileNotFound);
        return platform::InvalidHandleValue();
      }
      // Taken under the same lock as the presence check, so the file is bound to the device that
      // is present at the open. If a new device later arrives at this path it gets another node,
      // and this file keeps the old one.
      node = NodeOfLocked(path);
    }
    return machine_.handles().Insert(std::make_shared<InterfaceFile>(path, std::move(node)));
  });
}

// Drops the registrations made by threads of the ended run and keeps a description of each. A
// delivery may still hold them in its snapshot; alive = false makes it pass over those it has not
// called yet.
void ConfigManager::EndRun(ProcessRun& run) {
  std::lock_guard lock(mutex_);
  for (auto it = registrations_.begin(); it != registrations_.end();) {
    if (it->second->run != &run) {
      ++it;
      continue;
    }
    it->second->alive = false;
    leftAtEnds_.push_back(Describe(it->first, *it->second));
    freeIds_.push_back(it->first);
    it = registrations_.erase(it);
  }
  callbackEnded_.NotifyAll();
}

ConfigManager::~ConfigManager() {
  runs_.RemoveOnEnd(onEnd_);
  std::vector<Thread> threads;
  {
    // The threads are moved out under the lock but joined without it, because NotificationLoop
    // needs mutex_ to finish. Deliveries still queued are run before the threads end.
    std::lock_guard lock(mutex_);
    closing_ = true;
    deliveryWaiting_.NotifyAll();
    threads.swap(notificationThreads_);
  }
  for (auto& t : threads) t.Join();
  // The machine's registrations end with it, as a process's do.
  platform::DropCmSubscriptions();
}

bool ConfigManager::IsPresentLocked(const std::wstring& path) const {
  return std::any_of(present_.begin(), present_.end(),
                     [&](const auto& p) { return platform::EqualsIgnoreCase(p.second, path); });
}

// Returns the node for a path in any ASCII letter case, making one if there is none, even for a
// path that is not present. Nodes are compared by pointer, so replacing the map entry is what
// makes a device a new one. Call with mutex_ held.
std::shared_ptr<DeviceNode> ConfigManager::NodeOfLocked(const std::wstring& path) {
  const std::wstring key = platform::ToUpperAscii(path);
  auto& node = nodes_[key];
  if (!node) node = std::make_shared<DeviceNode>(DeviceNode{key});
  return node;
}

// Makes an interface present without notifying anyone; Arrive is the way that tells the
// registrations. A path already present keeps its node and its class.
void ConfigManager::AddInterface(const platform::Guid& interfaceClass, const std::wstring& path) {
  std::lock_guard lock(mutex_);
  if (!IsPresentLocked(path)) {
    present_.emplace_back(interfaceClass, path);
    nodes_[platform::ToUpperAscii(path)] = std::make_shared<DeviceNode>(DeviceNode{platform::ToUpperAscii(path)});
  }
}

std::vector<std::wstring> ConfigManager::PresentInterfaces(const platform::Guid& interfaceClass) const {
  std::lock_guard lock(mutex_);
  std::vector<std::wstring> out;
  for (auto& [c, p] : present_)
    if (c == interfaceClass) out.push_back(p);
  return out;
}

// Callers pass lambdas that capture their arguments by reference, and DeviceEvent reads its result
// straight afterwards, so this relies on the delivery having ended when the call returns.
void ConfigManager::OnOwnThread(const std::function<void()>& delivery) {
  machine_.clock().RunInCreatorsStead(delivery);
}

std::shared_future<void> ConfigManager::OnNotificationThread(std::function<void()> delivery) {
  auto promise = std::make_shared<std::promise<void>>();
  std::shared_future<void> done = promise->get_future().share();
  std::lock_guard lock(mutex_);
  // Counted when queued, not when started, so WaitForDeliveries also waits for work that no thread
  // has picked up yet.
  ++asyncDeliveries_;
  deliveries_.push_back({std::move(delivery), std::move(promise)});
  // Keeps one idle thread for each queued delivery, so none waits behind a callback that blocks.
  // With one idle thread and one delivery not yet taken, a second makes the queue 2 against 1
  // idle, and another thread is started. It counts as idle from here on, before it has run.
  if (idleNotificationThreads_ < static_cast<int>(deliveries_.size())) {
    ++idleNotificationThreads_;
    notificationThreads_.emplace_back(machine_.clock(), [this] { NotificationLoop(); });
  }
  // Counts the idle threads as running before this thread goes on, so the clock cannot step
  // before the delivery starts.
  deliveryWaiting_.NotifyAll();
  return done;
}

void ConfigManager::NotificationLoop() {
  std::unique_lock lock(mutex_);
  while (true) {
    deliveryWaiting_.Wait(lock, [&] { return !deliveries_.empty() || closing_; });
    // Closing alone does not end the loop: the queue is emptied first, so the future of each
    // queued delivery still becomes ready.
    if (deliveries_.empty()) break;
    Delivery delivery = std::move(deliveries_.front());
    deliveries_.pop_front();
    --idleNotificationThreads_;
    lock.unlock();
    {
      // A delivery cut short by the end of the service's process ends there; the thread is lost.
      IfParked lost([this, done = delivery.done] {
        done->set_value();
        std::lock_guard l(mutex_);
        --asyncDeliveries_;
        callbackEnded_.NotifyAll();
      });
      delivery.work();
    }
    delivery.done->set_value();
    // Destroys the work and what it captured while mutex_ is free, and before the delivery stops
    // being counted.
    delivery = {};
    lock.lock();
    ++idleNotificationThreads_;
    --asyncDeliveries_;
    callbackEnded_.NotifyAll();
  }
}

void ConfigManager::Arrive(const platform::Guid& interfaceClass, const std::wstring& path) {
  OnOwnThread([&] { DeliverInterfaceEvent(interfaceClass, path, platform::kCmNotifyActionDeviceInterfaceArrival); });
}

void ConfigManager::Remove(const platform::Guid& interfaceClass, const std::wstring& path) {
  OnOwnThread([&] { DeliverUnplug(interfaceClass, path); });
}

// False means the event was held back because the device's removal had been vetoed; true says
// nothing about whether a query-remove was granted.
bool ConfigManager::DeviceEvent(const std::wstring& path, std::uint32_t action) {
  bool delivered = false;
  OnOwnThread([&] { delivered = DeliverDeviceEvent(path, action); });
  return delivered;
}

// Tells both kinds of listener that the device is gone. The order flips with each unplug,
// whichever device it is: if handle registrations hear first this time, interface registrations do
// the next time, so no listener can count on either order.
void ConfigManager::DeliverUnplug(const platform::Guid& interfaceClass, const std::wstring& path) {
  bool handleFirst;
  {
    std::lock_guard lock(mutex_);
    handleFirst = unplugHandleFirst_;
    unplugHandleFirst_ = !unplugHandleFirst_;
  }
  // A device pulled out is gone whatever its handles' holders would say: no query-remove.
  auto handles = [&] {
    {
      std::lock_guard lock(mutex_);
      // DeliverDeviceEvent holds back a remove-complete for a vetoed node, so a veto left by an
      // earlier query has to be cleared first.
      if (auto it = nodes_.find(platform::ToUpperAscii(path)); it != nodes_.end()) it->second->vetoed = false;
    }
    DeliverDeviceEvent(path, platform::kCmNotifyActionDeviceRemoveComplete);
  };
  if (handleFirst) handles();
  // This takes the path out of present_ but leaves its node in nodes_, so a handle event that
  // follows still finds the registrations on that device.
  DeliverInterfaceEvent(interfaceClass, path, platform::kCmNotifyActionDeviceInterfaceRemoval);
  if (!handleFirst) handles();
}

std::shared_future<void> ConfigManager::ArriveAsync(const platform::Guid& interfaceClass, const std::wstring& path) {
  // Captures copies, since the delivery may run after the caller's arguments are gone.
  return OnNotificationThread([this, interfaceClass, path] {
    DeliverInterfaceEvent(interfaceClass, path, platform::kCmNotifyActionDeviceInterfaceArrival);
  });
}

std::shared_future<void> ConfigManager::RemoveAsync(const platform::Guid& interfaceClass, const std::wstring& path) {
  return OnNotificationThread([this, interfaceClass, path] { DeliverUnplug(interfaceClass, path); });
}

// Waits for queued deliveries and for callbacks of synchronous ones on other threads. It must not
// be called from a callback: that callback is itself counted in callbacksRunning_ until it
// returns, so the wait would not end.
void ConfigManager::WaitForDeliveries() {
  std::unique_lock lock(mutex_);
  callbackEnded_.Wait(lock, [&] { return asyncDeliveries_ == 0 && callbacksRunning_ == 0; });
}

std::shared_future<void> ConfigManager::DeviceEventAsync(const std::wstring& path, std::uint32_t action) {
  return OnNotificationThread([this, path, action] { DeliverDeviceEvent(path, action); });
}

// Call with mutex_ held. The shared pointers keep each registration valid for the delivery even if
// it is unregistered meanwhile.
ConfigManager::Snapshot ConfigManager::InterfaceRegistrationsFor(const platform::Guid& interfaceClass) const {
  Snapshot out;
  for (auto& [id, r] : registrations_)
    if (r->filterType == platform::kCmNotifyFilterTypeDeviceInterface &&
        (r->allClasses || r->interfaceClass == interfaceClass))
      out.push_back(r);
  return out;
}

// Changes the list and takes the snapshot under one lock. A callback that lists the interfaces
// therefore sees the change already, and a registration made too late for the event finds it in
// the list. Any action other than arrival is treated as a removal.
void ConfigManager::DeliverInterfaceEvent(const platform::Guid& interfaceClass, const std::wstring& path,
                                          std::uint32_t action) {
  Snapshot targets;
  {
    std::lock_guard lock(mutex_);
    if (action == platform::kCmNotifyActionDeviceInterfaceArrival) {
      if (!IsPresentLocked(path)) {
        present_.emplace_back(interfaceClass, path);
        // A new device: registrations on handles of the one before do not hear of it.
        nodes_[platform::ToUpperAscii(path)] = std::make_shared<DeviceNode>(DeviceNode{platform::ToUpperAscii(path)});
      }
    } else {
      std::erase_if(present_, [&](const auto& p) { return platform::EqualsIgnoreCase(p.second, path); });
    }
    targets = InterfaceRegistrationsFor(interfaceClass);
  }
  platform::CmNotifyEventData data{platform::kCmNotifyFilterTypeDeviceInterface, interfaceClass, path};
  // The size counts two bytes per character and includes the terminator: a path of 10 characters
  // gives 24 + 11 * 2 = 46.
  Deliver(targets, action, data, kEventDataHeader + static_cast<std::uint32_t>(path.size() + 1) * 2);
}

// Delivers one event to the registrations on a device's handles. For a query-remove it also
// settles whether the removal is vetoed and, if so, sends the query-remove-failed that follows.
bool ConfigManager::DeliverDeviceEvent(const std::wstring& path, std::uint32_t action) {
  const std::wstring key = platform::ToUpperAscii(path);
  std::shared_ptr<DeviceNode> node;
  {
    std::unique_lock lock(mutex_);
    // Events for one device run one whole sequence at a time, so nothing comes between a query and
    // its query-remove-failed. A callback must not raise an event for the same path and wait for
    // it, as the path stays taken until that callback returns.
    sequenceFree_.Wait(lock, [&] { return !sequencing_.contains(key); });
    sequencing_.insert(key);
    // Looked up after the wait, so an event that had to queue goes to the device that has the path
    // now, not to one replaced meanwhile.
    node = NodeOfLocked(path);
  }
  struct EndOfSequence {
    ConfigManager& cm;
    const std::wstring& key;
    ~EndOfSequence() {
      std::lock_guard lock(cm.mutex_);
      cm.sequencing_.erase(key);
      cm.sequenceFree_.NotifyAll();
    }
  } endOfSequence{*this, key};
  // A thread parked for ever does not unwind, so endOfSequence would not run for it. Without this
  // the key would stay taken and later events for the device would wait for ever.
  IfParked cutShort([this, key] {
    std::lock_guard lock(mutex_);
    sequencing_.erase(key);
    sequenceFree_.NotifyAll();
  });
  Snapshot targets;
  {
    std::lock_guard lock(mutex_);
    const bool removal = action == platform::kCmNotifyActionDeviceRemovePending ||
                         action == platform::kCmNotifyActionDeviceRemoveComplete;
    // The device stayed: its removal is not on its way.
    if (removal && node->vetoed) return false;
    // The mark holds back removal events until the next query-remove decides afresh or
    // DeliverUnplug clears it.
    if (action == platform::kCmNotifyActionDeviceQueryRemoveFailed) node->vetoed = true;
    for (auto& [id, r] : registrations_)
      if (r->filterType == platform::kCmNotifyFilterTypeDeviceHandle && r->node == node) targets.push_back(r);
  }
  platform::CmNotifyEventData data{platform::kCmNotifyFilterTypeDeviceHandle, {}, {}};
  const bool cancelled = Deliver(targets, action, data, kEventDataHeader);
  if (action != platform::kCmNotifyActionDeviceQueryRemove) return true;
  // Any handle to the device still open vetoes its removal, as a callback's ERROR_CANCELLED does.
  bool open = false;
  // Looked at after the callbacks have run, so a holder that closes its handle in answer to the
  // query does not block the removal.
  for (const auto& file : machine_.handles().OpenObjectsOf<InterfaceFile>())
    if (file->node == node) open = true;
  {
    std::lock_guard lock(mutex_);
    node->vetoed = cancelled || open;
  }
  // Goes to the same snapshot as the query, so those who were asked learn that the device stays;
  // Deliver leaves out any that have unregistered since.
  if (cancelled || open) Deliver(targets, platform::kCmNotifyActionDeviceQueryRemoveFailed, data, kEventDataHeader);
  return true;
}

// Calls the targets in turn with mutex_ free, so a callback may itself register or list
// interfaces. One veto is enough for a true result, but the remaining targets are still called.
bool ConfigManager::Deliver(const Snapshot& targets, std::uint32_t action, const platform::CmNotifyEventData& data,
                            std::uint32_t dataSize) {
  bool cancelled = false;
  for (auto& r : targets) {
    // Read once per target, so that taking the registration and releasing it go by the same value
    // even if the setting changes during the callback.
    const bool serial = oneAtATime;
    {
      std::unique_lock lock(mutex_);
      if (serial) registrationFree_.Wait(lock, [&] { return !r->delivering || !r->alive; });
      // Checked under the same lock that raises running. Unregister thus either comes first and
      // the callback is not made, or comes later and waits for it.
      if (!r->alive) continue;
      r->delivering = serial;
      ++r->running;
      ++callbacksRunning_;
    }
    struct EndOfDelivery {
      ConfigManager& cm;
      Registration& r;
      bool serial;
      ~EndOfDelivery() {
        if (!serial) return;
        std::lock_guard lock(cm.mutex_);
        r.delivering = false;
        cm.registrationFree_.NotifyAll();
      }
    } endOfDelivery{*this, *r, serial};
    // Undoes the two counts when the callback cannot finish normally: its run can no longer be
    // entered, or its thread is parked in the middle. Without it Unregister and WaitForDeliveries
    // would wait for ever. It holds its own shared pointer to the registration.
    auto ended = [this, r] {
      std::lock_guard lock(mutex_);
      --r->running;
      --callbacksRunning_;
      callbackEnded_.NotifyAll();
    };
    InRun in(r->run);
    if (!in.Entered()) {
      ended();
      continue;
    }
    IfParked cutShort(ended);
    // Unregister reads this list to recognise a call from inside a callback, so both ways out of
    // the callback take the entry off again.
    t_inCallback.push_back(r->id);
    std::uint32_t result = 0;
    try {
      result = r->callback(reinterpret_cast<platform::CmNotification>(r->id), r->context, action, data, dataSize);
    } catch (...) {
      t_inCallback.pop_back();
      {
        std::lock_guard lock(mutex_);
        --r->running;
        --callbacksRunning_;
        callbackEnded_.NotifyAll();
      }
      // Undefined on Windows: the unwinding would cross the system's own frames.
      sim::ViolateContract("A notification callback must not let an exception escape into the configuration manager");
      // The delivery goes on with the next registration, and a callback that threw casts no veto.
      continue;
    }
    t_inCallback.pop_back();
    // The callback's result: ERROR_SUCCESS, or ERROR_CANCELLED to veto a query-remove.
    if (result != platform::kErrorSuccess &&
        !(result == kErrorCancelled && action == platform::kCmNotifyActionDeviceQueryRemove))
      sim::ViolateContract("PCM_NOTIFY_CALLBACK returns ERROR_SUCCESS, or ERROR_CANCELLED for a query-remove",
                           "returned " + std::to_string(result) + " for action " + std::to_string(action));
    if (result == kErrorCancelled && action == platform::kCmNotifyActionDeviceQueryRemove) cancelled = true;
    {
      std::lock_guard lock(mutex_);
      // Once this reaches 0 a waiting Unregister can return and its caller may free the context,
      // so the context must not be touched after this. The registration itself is kept valid by
      // the snapshot.
      --r->running;
      --callbacksRunning_;
      callbackEnded_.NotifyAll();
    }
  }
  return cancelled;
}


// Checks the whole filter before changing anything, so a refused call leaves no registration and
// does not write *notification.
platform::ConfigRet ConfigManager::Register(const platform::CmNotifyFilter& filter, void* context,
                                            platform::CmNotifyCallback callback,
                                            platform::CmNotification* notification) {
  if (!notification || !callback) return platform::kCrInvalidPointer;
  if (filter.cbSize != platform::kCmNotifyFilterSize || filter.reserved != 0) return platform::kCrInvalidData;
  // Flags: all interface classes only with an interface filter, no flag with a handle filter.
  const bool allClasses = filter.flags == platform::kCmNotifyFilterFlagAllInterfaceClasses;
  if (filter.flags != 0 && !(allClasses && filter.filterType == platform::kCmNotifyFilterTypeDeviceInterface))
    return platform::kCrInvalidFlag;
  if (allClasses && !(filter.interfaceClass == platform::Guid{})) return platform::kCrInvalidData;
  auto r = std::make_shared<Registration>();
  r->allClasses = allClasses;
  r->filterType = filter.filterType;
  r->callback = callback;
  r->context = context;
  // Ties the registration to the caller's run: Deliver enters that run for each callback, and
  // EndRun drops the registration with it.
  r->run = RunOfCallingThread();
  if (filter.filterType == platform::kCmNotifyFilterTypeDeviceInterface) {
    r->interfaceClass = filter.interfaceClass;
  } else if (filter.filterType == platform::kCmNotifyFilterTypeDeviceHandle) {
    auto file = machine_.handles().Get<InterfaceFile>(filter.deviceHandle);
    if (!file) return platform::kCrInvalidData;
    r->deviceKey = platform::ToUpperAscii(file->path);
    // Holds the device's node, not the file, so closing the handle afterwards does not end the
    // registration.
    r->node = file->node;
  } else {
    return platform::kCrInvalidData;
  }
  std::lock_guard lock(mutex_);
  // As a handle table does: the value freed last is handed out first.
  if (!freeIds_.empty()) {
    // A handle kept after its Unregister can therefore name a newer registration, and
    // unregistering it again would end that one instead of counting as invalid.
    r->id = freeIds_.back();
    freeIds_.pop_back();
  } else {
    nextId_ += 8;
    r->id = nextId_;
  }
  // Stored and reported under mutex_, which a delivery needs for its snapshot, so no callback of
  // this registration runs before *notification is written.
  registrations_[r->id] = r;
  *notification = reinterpret_cast<platform::CmNotification>(r->id);
  return platform::kCrSuccess;
}

platform::ConfigRet ConfigManager::Unregister(platform::CmNotification notification) {
  const auto id = reinterpret_cast<std::uintptr_t>(notification);
  if (!t_inCallback.empty()) {
    // Windows waits for the pending callbacks, the caller's own among them, and may never
    // return: refuse the call instead of hanging.
    sim::ViolateContract("Do not call CM_Unregister_Notification from a notification callback",
                         id == t_inCallback.back() ? "called from a callback of the same registration"
                                                   : "called from a callback of another registration");
    return platform::kCrFailure;
  }
  std::unique_lock lock(mutex_);
  auto it = registrations_.find(id);
  if (it == registrations_.end()) {
    ++invalidUnregistrations_;
    return platform::kCrInvalidPointer;
  }
  auto r = it->second;
  // Out of the table before the wait, so new snapshots miss it and a second call with the same
  // handle fails at once instead of waiting too.
  registrations_.erase(it);
  r->alive = false;
  ++unregistrationsWaiting_;
  // The wait releases mutex_, which running callbacks need to lower the count. After it the caller
  // may free the context, as no callback will use it again.
  callbackEnded_.Wait(lock, [&] { return r->running == 0; });
  --unregistrationsWaiting_;
  // Given back only now: a callback still running was passed this id, and reusing it sooner would
  // give two registrations the same handle.
  freeIds_.push_back(id);
  lock.unlock();
  // Called with mutex_ free, so the hook may call back into the manager.
  if (afterUnregister) afterUnregister(notification);
  return platform::kCrSuccess;
}

// Counts characters, with a terminator for each path and one for the list. Two paths of 10 and 20
// characters give 1 + 11 + 21 = 33; with no path it is 1.
platform::ConfigRet ConfigManager::ListSize(std::uint32_t* length, const platform::Guid& interfaceClass) {
  if (!length) return platform::kCrInvalidPointer;
  std::lock_guard lock(mutex_);
  std::uint32_t n = 1;
  for (auto& [c, p] : present_)
    if (c == interfaceClass) n += static_cast<std::uint32_t>(p.size() + 1);
  *length = n;
  return platform::kCrSuccess;
}

platform::ConfigRet ConfigManager::List(const platform::Guid& interfaceClass, std::span<wchar_t> buffer) {
  // Runs before the lock, so the hook can add or remove interfaces between a caller's size query
  // and its fill. The size obtained earlier may then be too small.
  if (beforeListFill) beforeListFill();
  std::lock_guard lock(mutex_);
  std::wstring multi;
  for (auto& [c, p] : present_)
    if (c == interfaceClass) {
      multi += p;
      multi.push_back(L'\0');
    }
  multi.push_back(L'\0');
  // Nothing is written to a buffer that is too small. The size needed is the one ListSize reports
  // for the same set of interfaces.
  if (buffer.size() < multi.size()) return platform::kCrBufferSmall;
  std::copy(multi.begin(), multi.end(), buffer.begin());
  return platform::kCrSuccess;
}

std::size_t ConfigManager::InterfaceRegistrations() const {
  std::lock_guard lock(mutex_);
  return std::count_if(registrations_.begin(), registrations_.end(), [](const auto& r) {
    return r.second->filterType == platform::kCmNotifyFilterTypeDeviceInterface;
  });
}

std::size_t ConfigManager::HandleRegistrations() const {
  std::lock_guard lock(mutex_);
  return std::count_if(registrations_.begin(), registrations_.end(), [](const auto& r) {
    return r.second->filterType == platform::kCmNotifyFilterTypeDeviceHandle;
  });
}

ConfigManager::OpenRegistration ConfigManager::Describe(std::uintptr_t id, const Registration& r) {
  return {id, r.filterType == platform::kCmNotifyFilterTypeDeviceHandle, r.interfaceClass, r.deviceKey};
}

std::vector<ConfigManager::OpenRegistration> ConfigManager::OpenRegistrations() const {
  std::lock_guard lock(mutex_);
  std::vector<OpenRegistration> out;
  for (const auto& [id, r] : registrations_) out.push_back(Describe(id, *r));
  return out;
}

// Collected over all runs that have ended so far. The entries are copies, so they outlast the
// registrations they describe.
std::vector<ConfigManager::OpenRegistration> ConfigManager::RegistrationsLeftAtProcessEnds() const {
  std::lock_guard lock(mutex_);
  return leftAtEnds_;
}

int ConfigManager::InvalidUnregistrations() const {
  std::lock_guard lock(mutex_);
  return invalidUnregistrations_;
}

int ConfigManager::UnregistrationsWaiting() const {
  std::lock_guard lock(mutex_);
  return unregistrationsWaiting_;
}

int ConfigManager::CallbacksRunning() const {
  std::lock_guard lock(mutex_);
  return callbacksRunning_;
}

}  // namespace sim

namespace platform {

namespace {
sim::ConfigManager& Cm() { return sim::Current().Get<sim::ConfigManager>(); }
// Configuration-manager calls return their code: an injected fault's `error` is that code.
std::optional<ConfigRet> Fault(std::string_view call, std::wstring_view subject = {}) {
  if (auto f = sim::InjectedFault(call, subject)) return f->error;
  return std::nullopt;
}
// The native callback: the registration's context is the portable subscription.
std::uint32_t SubscriptionThunk(CmNotification notification, void* context, std::uint32_t action,
                                const CmNotifyEventData& data, std::uint32_t size) {
  return DispatchCmNotification(*static_cast<CmSubscription*>(context), notification, action, data, size);
}
}  // namespace

ConfigRet CM_Register_Notification(const CmNotifyFilter& filter, void* context, CmNotifyCallback callback,
                                   CmNotification* notification) {
  // A fault returns before a subscription is made, so there is nothing to undo.
  if (auto f = Fault("CM_Register_Notification")) return *f;
  return SubscribeCmNotification(callback, context, notification, [&](CmSubscription* s, CmNotification* h) {
    // The manager gets the subscription as its context and the thunk as its callback; the caller's
    // own callback and context went to SubscribeCmNotification.
    return Cm().Register(filter, s, &SubscriptionThunk, h);
  });
}

ConfigRet CM_Unregister_Notification(CmNotification notification) {
  // With a fault the registration stays in force, and its callbacks go on.
  if (auto f = Fault("CM_Unregister_Notification")) return *f;
  return UnsubscribeCmNotification(notification, [](CmNotification h) { return Cm().Unregister(h); });
}

ConfigRet CM_Get_Device_Interface_List_Size(std::uint32_t* length, const Guid& interfaceClass, std::uint32_t flags) {
  // The fault name carries the W suffix that the function here lacks, so a fault must be injected
  // under that spelling. The same goes for the list call below.
  if (auto f = Fault("CM_Get_Device_Interface_List_SizeW")) return *f;
  if (flags != kCmGetDeviceInterfaceListPresent) return kCrInvalidFlag;
  return Cm().ListSize(length, interfaceClass);
}

ConfigRet CM_Get_Device_Interface_List(const Guid& interfaceClass, std::span<wchar_t> buffer, std::uint32_t flags) {
  if (auto f = Fault("CM_Get_Device_Interface_ListW")) return *f;
  if (flags != kCmGetDeviceInterfaceListPresent) return kCrInvalidFlag;
  return Cm().List(interfaceClass, buffer);
}

// The codes the system can meet, mapped as Windows maps them; the rest take the default.
std::uint32_t CM_MapCrToWin32Err(ConfigRet result, std::uint32_t defaultError) {
  switch (result) {
    case kCrSuccess: return kErrorSuccess;
    case kCrOutOfMemory: return kErrorNotEnoughMemory;
    case kCrInvalidPointer: return 1784;  // ERROR_INVALID_USER_BUFFER
    case kCrInvalidFlag: return 1004;     // ERROR_INVALID_FLAGS
    case kCrBufferSmall: return kErrorInsufficientBuffer;
    case kCrInvalidData: return 13;       // ERROR_INVALID_DATA
    case kCrAccessDenied: return kErrorAccessDenied;
    case kCrNoSuchDeviceInterface: return kErrorFileNotFound;
    default: return defaultError;
  }
}

}  // namespace platform
