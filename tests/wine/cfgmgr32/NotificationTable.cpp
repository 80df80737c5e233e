/*
 * Stands in for the Windows device-notification calls: it registers callbacks, delivers events to
 * them on the calling thread and ends registrations. A delivery copies the matching registrations
 * under the mutex, then calls them without it, so a registration can end in between. Two fields
 * settle that race: alive stops calls not yet begun, and running makes an unregistration wait for
 * those under way. Handle registrations are matched by file identity rather than by handle value,
 * so callers obtain that identity first.
 */
#include "tests/wine/cfgmgr32/NotificationTable.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace cmtest {

namespace {

std::string Hex(std::uintptr_t v) {
  char text[32];
  // The cast matches %llx whether uintptr_t has 32 or 64 bits.
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
  return text;
}

std::string GuidText(const GUID& g) {
  char text[64];
  std::snprintf(text, sizeof text, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

}  // namespace

NotificationTable& Notifications() {
  // Never destroyed: callbacks and the control thread may still use it while the process ends.
  static auto* table = new NotificationTable;
  return *table;
}

// On false, identity keeps its old value. Two handles opened separately on one file give equal
// identities, which is what lets DeliverHandleEvent find a registration through another handle or
// a path.
bool IdentityOfHandle(HANDLE handle, FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION info;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(handle, &info))
    return false;
  identity = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  return true;
}

bool IdentityOfPath(const std::wstring& path, FileIdentity& identity) {
  // No read, write or delete access: the open takes no part in the sharing check.
  HANDLE h = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = IdentityOfHandle(h, identity);
  ::CloseHandle(h);
  return ok;
}

void NotificationTable::Violate(const std::string& rule, const std::string& detail) {
  std::fprintf(stderr, "cfgmgr32 test library: broken contract: %s: %s\n", rule.c_str(), detail.c_str());
  violations_.push_back(rule + ": " + detail);
}

// One code is kept for each kind of call, so arming the same kind again before it is used replaces
// the earlier code.
void NotificationTable::FailNext(FailingCall call, CONFIGRET code) {
  std::lock_guard lock(mutex_);
  failNext_[call] = code;
}

CONFIGRET NotificationTable::Register(const CM_NOTIFY_FILTER* filter, void* context, PCM_NOTIFY_CALLBACK callback,
                                      HCMNOTIFICATION* notification) {
  if (!filter || !notification || !callback) return CR_INVALID_POINTER;
  // Flags only for an interface filter of every class (none is used here); Reserved must be 0.
  if (filter->cbSize != sizeof(CM_NOTIFY_FILTER) || filter->Flags != 0 || filter->Reserved != 0) return CR_INVALID_DATA;
  // Filled before the mutex is taken, so the file query in IdentityOfHandle holds up no other
  // thread. A return before the insertion below simply drops it.
  auto r = std::make_shared<Registration>();
  r->type = filter->FilterType;
  r->callback = callback;
  r->context = context;
  if (filter->FilterType == CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE) {
    r->interfaceClass = filter->u.DeviceInterface.ClassGuid;
  } else if (filter->FilterType == CM_NOTIFY_FILTER_TYPE_DEVICEHANDLE) {
    // A handle filter needs an open handle of a device interface.
    if (!IdentityOfHandle(filter->u.DeviceHandle.hTarget, r->device)) return CR_INVALID_DATA;
  } else {
    return CR_INVALID_DATA;
  }
  std::lock_guard lock(mutex_);
  // Looked up only after the filter has passed its checks: a call refused for bad arguments leaves
  // the armed failure waiting for the next valid one.
  const auto failing = failNext_.find(r->type == CM_NOTIFY_FILTER_TYPE_DEVICEHANDLE ? FailingCall::kHandleRegistration
                                                                                    : FailingCall::kInterfaceRegistration);
  if (failing != failNext_.end()) {
    const CONFIGRET code = failing->second;
    failNext_.erase(failing);
    return code;
  }
  // Values start at 0x48 and rise by 8 (0x48, 0x50, ...). If 0x48 and then 0x50 are freed, the
  // next registration gets 0x50. A caller that still uses a stale handle therefore soon hits
  // somebody else's registration.
  if (!freeIds_.empty()) {
    r->id = freeIds_.back();
    freeIds_.pop_back();
  } else {
    nextId_ += 8;
    r->id = nextId_;
  }
  registrations_[r->id] = r;
  *notification = reinterpret_cast<HCMNOTIFICATION>(r->id);
  return CR_SUCCESS;
}

CONFIGRET NotificationTable::Unregister(HCMNOTIFICATION notification) {
  const auto id = reinterpret_cast<std::uintptr_t>(notification);
  std::unique_lock lock(mutex_);
  // Checked before the handle is looked up, so a call from a callback is refused even for an
  // unknown value, and neither uses up an armed failure nor counts as an invalid unregistration.
  auto running = inCallback_.find(::GetCurrentThreadId());
  if (running != inCallback_.end() && !running->second.empty()) {
    // Windows waits for the pending callbacks, this thread's own among them, and may never
    // return: refuse instead of hanging.
    Violate("Do not call CM_Unregister_Notification from a notification callback",
            std::string(id == running->second.back() ? "from a callback of the same registration "
                                                      : "from a callback of another registration ") +
                Hex(id));
    return CR_FAILURE;
  }
  auto it = registrations_.find(id);
  if (it == registrations_.end()) {
    ++invalidUnregistrations_;
    return CR_INVALID_POINTER;
  }
  if (auto failing = failNext_.find(FailingCall::kUnregistration); failing != failNext_.end()) {
    const CONFIGRET code = failing->second;
    failNext_.erase(failing);
    return code;
  }
  auto r = it->second;
  // Erasing hides the registration from new snapshots, and a second unregistration of the value is
  // now invalid. A snapshot already taken still shares the object and sees alive turn false.
  registrations_.erase(it);
  r->alive = false;
  // The wait releases the mutex, which Deliver needs to lower running. The value is freed only
  // afterwards, so no new registration can carry it while an old callback still runs with it.
  callbackEnded_.wait(lock, [&] { return r->running == 0; });
  freeIds_.push_back(id);
  return CR_SUCCESS;
}

// Works through the snapshot in order. A registration added by a callback is not called in this
// round, and one ended before its turn is skipped and leaves no record.
std::vector<CallRecord> NotificationTable::Deliver(const Snapshot& targets, CM_NOTIFY_ACTION action,
                                                   CM_NOTIFY_EVENT_DATA* data, DWORD size) {
  std::vector<CallRecord> calls;
  const DWORD thread = ::GetCurrentThreadId();
  for (auto& r : targets) {
    {
      std::lock_guard lock(mutex_);
      // The test and the increment share one lock. Either Unregister comes first and the call is
      // skipped, or it finds running above 0 and waits; split in two, a callback could start after
      // Unregister had returned.
      if (!r->alive) continue;
      ++r->running;
      // A stack, because a callback may itself deliver an event on this thread; the innermost
      // registration is last.
      inCallback_[thread].push_back(r->id);
    }
    // Called without the mutex: it is not recursive, so a callback that registers or unregisters
    // would otherwise block on its own thread.
    const DWORD result = r->callback(reinterpret_cast<HCMNOTIFICATION>(r->id), r->context, action, data, size);
    calls.push_back({r->id, thread, result});
    // A callback answers ERROR_SUCCESS; only a query-remove may be vetoed, with ERROR_CANCELLED.
    if (result != ERROR_SUCCESS && !(action == CM_NOTIFY_ACTION_DEVICEQUERYREMOVE && result == ERROR_CANCELLED))
      Violate("A notification callback returns ERROR_SUCCESS, or ERROR_CANCELLED to veto a query-remove",
              "registration " + Hex(r->id) + " answered " + std::to_string(result) + " to action " +
                  std::to_string(static_cast<int>(action)));
    {
      std::lock_guard lock(mutex_);
      --r->running;
      auto& stack = inCallback_[thread];
      stack.pop_back();
      if (stack.empty()) inCallback_.erase(thread);
    }
    callbackEnded_.notify_all();
  }
  return calls;
}

std::vector<CallRecord> NotificationTable::DeliverInterfaceEvent(const GUID& interfaceClass, const std::wstring& path,
                                                                 CM_NOTIFY_ACTION action) {
  Snapshot targets;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, r] : registrations_)
      if (r->type == CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE && IsEqualGUID(r->interfaceClass, interfaceClass))
        targets.push_back(r);
  }
  // The size runs from the start of the structure through the link's terminator, at 2 bytes a
  // character: a path of 10 characters adds 22 bytes to the link's offset.
  const DWORD size =
      static_cast<DWORD>(offsetof(CM_NOTIFY_EVENT_DATA, u.DeviceInterface.SymbolicLink) + (path.size() + 1) * 2);
  // The vector starts zeroed, so fields not set below read as 0.
  std::vector<std::byte> bytes(size);
  auto* data = reinterpret_cast<CM_NOTIFY_EVENT_DATA*>(bytes.data());
  data->FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE;
  data->u.DeviceInterface.ClassGuid = interfaceClass;
  std::memcpy(data->u.DeviceInterface.SymbolicLink, path.c_str(), (path.size() + 1) * 2);
  return Deliver(targets, action, data, size);
}

std::vector<CallRecord> NotificationTable::DeliverHandleEvent(const FileIdentity& device, CM_NOTIFY_ACTION action) {
  Snapshot targets;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, r] : registrations_)
      if (r->type == CM_NOTIFY_FILTER_TYPE_DEVICEHANDLE && r->device == device) targets.push_back(r);
  }
  CM_NOTIFY_EVENT_DATA data;
  // Cleared so that callbacks read zeros, not leftover stack contents, in the fields that stay
  // unset.
  std::memset(&data, 0, sizeof data);
  data.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEHANDLE;
  return Deliver(targets, action, &data, sizeof data);
}

std::vector<std::string> NotificationTable::OpenRegistrations() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  // Lines come in order of handle value, not of registration. The two index halves are joined into
  // one number: high 1 and low 2 print as 0x100000002.
  for (auto& [id, r] : registrations_) {
    if (r->type == CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE)
      out.push_back("interface " + Hex(id) + " " + GuidText(r->interfaceClass));
    else
      out.push_back("handle " + Hex(id) + " " + Hex(r->device.volume) + ":" +
                    Hex((static_cast<std::uint64_t>(r->device.indexHigh) << 32) | r->device.indexLow));
  }
  return out;
}

std::vector<std::string> NotificationTable::Violations() const {
  std::lock_guard lock(mutex_);
  return violations_;
}

// Counts only values that named no open registration, such as one unregistered twice; refusals
// inside a callback are not among them.
int NotificationTable::InvalidUnregistrations() const {
  std::lock_guard lock(mutex_);
  return invalidUnregistrations_;
}

}  // namespace cmtest
