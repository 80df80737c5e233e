#pragma once
// The configuration manager of the simulated machine: the device interfaces present, the
// registrations for interface and device-handle notifications, and the delivery of Plug and
// Play events to them.
//
// Each event is delivered on a notification thread busy with no other delivery (the ...Async
// forms take an idle thread of the notification pool, as the system's pool reuses its
// threads, or start one); the test's call returns when every callback has returned (the
// ...Async forms return at once). Events of one device's
// handles (query-remove and the rest) reach their callbacks one at a time, as the PnP manager
// sequences a device's removal; interface arrivals and removals are not sequenced. An
// unregistration waits for the registration's running callbacks; one made on a thread that
// runs a notification callback, which can deadlock on Windows, is reported as a broken
// contract and fails with CR_FAILURE. A freed notification handle value is handed to the
// next registration, as a handle table does.
// Interfaces open with CreateFileW on their path ("\\?\..."), any letter case, while present.
// A registration belongs to the run of the service's process that made it: at the run's end
// it is gone at once (no callback after, no wait for one running, which never returns).
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/config_manager.h"
#include "platform/sim/condition.h"
#include "platform/sim/handle_table.h"

namespace sim {

class Machine;
class ProcessRun;
class ProcessRuns;

// One device as Plug and Play knows it, from its arrival to its removal: a device that
// arrives again under the same path is a new one. Handle registrations belong to it.
struct DeviceNode {
  std::wstring key;           // upper-case interface path
  bool vetoed = false;        // its last query-remove failed: no remove-complete follows
};

// An open handle on a device interface.
struct InterfaceFile : KernelObject {
  InterfaceFile(std::wstring p, std::shared_ptr<DeviceNode> n) : path(std::move(p)), node(std::move(n)) {}
  std::wstring path;
  std::shared_ptr<DeviceNode> node;
};

class ConfigManager {
 public:
  explicit ConfigManager(Machine& machine);
  ~ConfigManager();
  ConfigManager(const ConfigManager&) = delete;
  ConfigManager& operator=(const ConfigManager&) = delete;

  // An interface present from now on, without a notification (attached before the test).
  void AddInterface(const platform::Guid& interfaceClass, const std::wstring& path);
  // The interface paths of the class present now, in listing order.
  std::vector<std::wstring> PresentInterfaces(const platform::Guid& interfaceClass) const;

  // Interface arrival (the interface becomes present) and removal (it goes), to every
  // registration for the class.
  void Arrive(const platform::Guid& interfaceClass, const std::wstring& path);
  void Remove(const platform::Guid& interfaceClass, const std::wstring& path);
  // A device-handle event (query-remove, query-remove-failed, remove-pending,
  // remove-complete, custom) to every registration on a handle of the device now behind
  // `path` (the last one to arrive there). A query-remove that a callback vetoes
  // (ERROR_CANCELLED) or that leaves a handle to the device open fails: query-remove-failed
  // follows at once. A remove-pending or remove-complete after a failed query-remove is not
  // delivered (false), as the device stays.
  // Removal of an interface (Remove) also delivers remove-complete to the handle
  // registrations of its device, before or after the interface removal (each removal the
  // other way round from the one before).
  bool DeviceEvent(const std::wstring& path, std::uint32_t action);

  // The same, delivered on a notification thread of their own; the call returns at once.
  std::shared_future<void> ArriveAsync(const platform::Guid& interfaceClass, const std::wstring& path);
  std::shared_future<void> RemoveAsync(const platform::Guid& interfaceClass, const std::wstring& path);
  std::shared_future<void> DeviceEventAsync(const std::wstring& path, std::uint32_t action);
  // Waits until every delivery started so far has ended (on the simulated clock: a stepped
  // clock moves on meanwhile).
  void WaitForDeliveries();

  // Windows promises nothing about delivering one registration's notifications side by side.
  // Set, each registration's callbacks run one at a time, in the order the events came (the
  // less forgiving reading: a callback that blocks holds up every later event of its
  // registration). Unset, each event has a notification thread of its own.
  bool oneAtATime = false;

  // Runs between the size query and the filling of each interface listing, so a test can
  // change the interfaces present meanwhile.
  std::function<void()> beforeListFill;
  // Runs when an unregistration has freed its handle value, on the unregistering thread
  // before the call returns, so a test can register meanwhile and get that value.
  std::function<void(platform::CmNotification freed)> afterUnregister;

  std::size_t InterfaceRegistrations() const;
  std::size_t HandleRegistrations() const;
  // The registrations not unregistered (yet), in handle-value order: for one on a device
  // handle, the interface path of the handle (in upper case).
  struct OpenRegistration {
    std::uintptr_t notification = 0;
    bool onDeviceHandle = false;
    platform::Guid interfaceClass;  // of an interface registration
    std::wstring devicePath;        // of a handle registration
  };
  std::vector<OpenRegistration> OpenRegistrations() const;
  // Those a run of the service's process still held when it ended, which the end took with it:
  // never unregistered either, whether the process was ended or exited with threads running.
  std::vector<OpenRegistration> RegistrationsLeftAtProcessEnds() const;
  // Unregistrations of a notification handle that was not (or no longer) registered.
  int InvalidUnregistrations() const;
  // Unregistrations waiting now for a running callback.
  int UnregistrationsWaiting() const;
  // Callbacks running now.
  int CallbacksRunning() const;

  // Seam side.
  platform::ConfigRet Register(const platform::CmNotifyFilter& filter, void* context,
                               platform::CmNotifyCallback callback, platform::CmNotification* notification);
  platform::ConfigRet Unregister(platform::CmNotification notification);
  platform::ConfigRet ListSize(std::uint32_t* length, const platform::Guid& interfaceClass);
  platform::ConfigRet List(const platform::Guid& interfaceClass, std::span<wchar_t> buffer);

 private:
  struct Registration {
    std::uintptr_t id = 0;
    std::uint32_t filterType = 0;
    platform::Guid interfaceClass;
    std::wstring deviceKey;  // upper-case interface path of a handle registration
    std::shared_ptr<DeviceNode> node;  // the device behind the handle
    bool allClasses = false;           // CM_NOTIFY_FILTER_FLAG_ALL_INTERFACE_CLASSES
    platform::CmNotifyCallback callback = nullptr;
    void* context = nullptr;
    bool alive = true;
    int running = 0;
    ProcessRun* run = nullptr;  // the run of the service's process that registered, if any
    bool delivering = false;    // one of its callbacks runs (one-at-a-time delivery)
  };
  using Snapshot = std::vector<std::shared_ptr<Registration>>;
  Snapshot InterfaceRegistrationsFor(const platform::Guid& interfaceClass) const;
  // True when a callback vetoed (ERROR_CANCELLED).
  bool Deliver(const Snapshot& registrations, std::uint32_t action, const platform::CmNotifyEventData& data,
               std::uint32_t dataSize);
  void DeliverInterfaceEvent(const platform::Guid& interfaceClass, const std::wstring& path, std::uint32_t action);
  bool DeliverDeviceEvent(const std::wstring& path, std::uint32_t action);
  void DeliverUnplug(const platform::Guid& interfaceClass, const std::wstring& path);
  std::shared_ptr<DeviceNode> NodeOfLocked(const std::wstring& path);
  // Delivers on a thread of its own and returns when the delivery has ended.
  void OnOwnThread(const std::function<void()>& delivery);
  std::shared_future<void> OnNotificationThread(std::function<void()> delivery);
  bool IsPresentLocked(const std::wstring& path) const;
  void EndRun(ProcessRun& run);

  Machine& machine_;
  ProcessRuns& runs_;
  int onEnd_ = 0;
  mutable std::mutex mutex_;
  Condition callbackEnded_;
  std::vector<std::pair<platform::Guid, std::wstring>> present_;
  // The device behind each path: the one that arrived there last.
  std::map<std::wstring, std::shared_ptr<DeviceNode>> nodes_;
  bool unplugHandleFirst_ = true;  // the order of the next unplug's two notifications
  static OpenRegistration Describe(std::uintptr_t id, const Registration& r);
  std::map<std::uintptr_t, std::shared_ptr<Registration>> registrations_;
  std::uintptr_t nextId_ = 0xC0000;
  std::vector<std::uintptr_t> freeIds_;  // freed handle values, the latest last
  // Devices whose handle events are being delivered: one device's events go out one after
  // the other. The wait for one is a wait of the machine's (sequenceFree_), which the clock
  // and the schedule see, since a delivery calls into the service with it held.
  std::set<std::wstring> sequencing_;
  Condition sequenceFree_;
  // A registration's callback has returned (one-at-a-time delivery).
  Condition registrationFree_;
  // Notification threads, as the system's pool keeps them: a delivery goes to an idle one, or
  // to a new one when every thread is busy, so deliveries made together run side by side.
  // A thread stays for the next delivery rather than end, as a new thread waits for the
  // scheduler far longer than a woken one (the bulk of a long timeline's real time).
  struct Delivery {
    std::function<void()> work;
    std::shared_ptr<std::promise<void>> done;
  };
  void NotificationLoop();
  Condition deliveryWaiting_;
  std::deque<Delivery> deliveries_;
  std::vector<Thread> notificationThreads_;
  int idleNotificationThreads_ = 0;  // counted idle until it takes a delivery
  bool closing_ = false;
  int invalidUnregistrations_ = 0;
  std::vector<OpenRegistration> leftAtEnds_;
  int unregistrationsWaiting_ = 0;
  int callbacksRunning_ = 0;
  int asyncDeliveries_ = 0;  // started on their own thread and not yet ended
};

}  // namespace sim
