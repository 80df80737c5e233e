#pragma once
// The test configuration manager's registrations and their delivery, kept to the rules the
// Windows documentation gives for CM_Register_Notification and CM_Unregister_Notification:
// an unregistration waits for the registration's running callbacks and none starts after it;
// one made on a thread that runs a notification callback (of any registration) can deadlock on
// Windows, so it is recorded as a broken contract and fails with CR_FAILURE instead of
// hanging; a freed handle value goes to the very next registration (the latest freed first).
#include <windows.h>
#include <cfgmgr32.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace cmtest {

// What identifies the file behind an open device handle, kept from registration on: the
// service closes the handle on a query-remove and the later events must still find it.
struct FileIdentity {
  DWORD volume = 0;
  DWORD indexHigh = 0;
  DWORD indexLow = 0;
  bool operator==(const FileIdentity&) const = default;
};

// One callback's call: which registration, on which thread, what it returned.
struct CallRecord {
  std::uintptr_t notification = 0;
  DWORD thread = 0;
  DWORD result = 0;
};

// The calls the test can make fail once, each with the CONFIGRET it names.
enum class FailingCall { kInterfaceRegistration, kHandleRegistration, kUnregistration };

class NotificationTable {
 public:
  // The next call of that kind fails with `code`: a failed registration registers nothing; a
  // failed unregistration leaves the registration in place, its callbacks still called (the
  // documentation promises nothing else, so the caller must keep its context alive).
  void FailNext(FailingCall call, CONFIGRET code);

  CONFIGRET Register(const CM_NOTIFY_FILTER* filter, void* context, PCM_NOTIFY_CALLBACK callback,
                     HCMNOTIFICATION* notification);
  CONFIGRET Unregister(HCMNOTIFICATION notification);

  // Calls every live interface registration of `interfaceClass` (one after the other, on the
  // calling thread) with the action and the path; returns the calls made.
  std::vector<CallRecord> DeliverInterfaceEvent(const GUID& interfaceClass, const std::wstring& path,
                                                CM_NOTIFY_ACTION action);
  // The same for every live registration on a handle of the file `device`.
  std::vector<CallRecord> DeliverHandleEvent(const FileIdentity& device, CM_NOTIFY_ACTION action);

  // Text lines: the open registrations ("interface <value> <class>" / "handle <value>
  // <volume>:<index>"), then the broken contracts ("violation <rule>: <detail>").
  std::vector<std::string> OpenRegistrations() const;
  std::vector<std::string> Violations() const;
  int InvalidUnregistrations() const;

 private:
  struct Registration {
    std::uintptr_t id = 0;
    CM_NOTIFY_FILTER_TYPE type = CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE;
    GUID interfaceClass{};
    FileIdentity device;
    PCM_NOTIFY_CALLBACK callback = nullptr;
    void* context = nullptr;
    bool alive = true;
    int running = 0;
  };
  using Snapshot = std::vector<std::shared_ptr<Registration>>;
  std::vector<CallRecord> Deliver(const Snapshot& targets, CM_NOTIFY_ACTION action, CM_NOTIFY_EVENT_DATA* data,
                                  DWORD size);
  void Violate(const std::string& rule, const std::string& detail);

  mutable std::mutex mutex_;
  std::condition_variable callbackEnded_;
  std::map<std::uintptr_t, std::shared_ptr<Registration>> registrations_;
  std::uintptr_t nextId_ = 0x40;
  std::vector<std::uintptr_t> freeIds_;  // the latest freed last
  std::map<DWORD, std::vector<std::uintptr_t>> inCallback_;  // thread -> registrations it runs now
  std::vector<std::string> violations_;
  int invalidUnregistrations_ = 0;
  std::map<FailingCall, CONFIGRET> failNext_;
};

// The one table of the process.
NotificationTable& Notifications();

// The identity of an open handle's file; false when the handle names no file.
bool IdentityOfHandle(HANDLE handle, FileIdentity& identity);
// The identity of the file a path opens (without taking part in sharing); false when none.
bool IdentityOfPath(const std::wstring& path, FileIdentity& identity);

}  // namespace cmtest
