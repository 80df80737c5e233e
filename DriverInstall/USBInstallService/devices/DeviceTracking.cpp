#include "DriverInstall/USBInstallService/devices/DeviceTracking.h"

#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "DriverInstall/USBInstallService/devices/DeviceList.h"
#include "DriverInstall/USBInstallService/devices/InterfacePath.h"
#include "DriverInstall/USBInstallService/devices/PrinterPasses.h"
#include "DriverInstall/USBInstallService/diagnostics/Trace.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/thread_pool.h"
#include "platform/time.h"
#include "platform/unique_handle.h"

namespace {

constexpr std::uint32_t kErrorInvalidData = 13;
constexpr std::uint32_t kErrorOutOfMemory = 14;

std::uint32_t MapCr(platform::ConfigRet cr) { return platform::CM_MapCrToWin32Err(cr, kErrorInvalidData); }

// Closes the entry's handle once, whoever comes first: its query-remove callback or the
// entry's end.
void CloseDeviceHandle(DeviceEntry* entry) {
  platform::Handle handle = platform::InvalidHandleValue();
  {
    std::lock_guard lock(entry->lock);
    handle = std::exchange(entry->deviceHandle, platform::InvalidHandleValue());
  }
  if (platform::IsValidHandle(handle)) platform::CloseHandle(handle);
}

// An entry whose subscription is still registered: its next event would write into freed
// memory and could close a handle value another object has by then. It stays allocated
// and inert instead; the handle goes now, so the device can still be removed.
void RetireDeviceEntry(DeviceEntry* entry, platform::ConfigRet cr) {
  {
    std::lock_guard lock(entry->lock);
    entry->retired = true;
  }
  CloseDeviceHandle(entry);
  TRACE_EVENT(Device, 50, cr);
  auto& s = DeviceTracking();
  std::unique_lock pending(s.pendingLock);
  s.retiredEntries.push_back(entry);
}

// Unregisters the entry's subscription (which waits for its running callbacks), closes its
// handle and frees it. The entry is unlinked and claimed by the caller.
void DestroyDeviceEntry(DeviceEntry* entry) {
  if (auto notification = entry->notification.load()) {
    const platform::ConfigRet cr = platform::CM_Unregister_Notification(notification);
    if (cr != platform::kCrSuccess) return RetireDeviceEntry(entry, cr);
  }
  CloseDeviceHandle(entry);
  delete entry;
}

// Claims the entry for the caller; false when another party has claimed it.
bool ClaimDeviceEntry(DeviceEntry* entry) {
  std::lock_guard lock(entry->lock);
  if (entry->releasing) return false;
  entry->releasing = true;
  return true;
}

// The interface list of the class now, as a multi-string; CONFIGRET of the failing call.
platform::ConfigRet ListPresentInterfaces(std::unique_ptr<wchar_t[]>& buffer, std::uint32_t& length) {
  while (true) {
    platform::ConfigRet cr = platform::CM_Get_Device_Interface_List_Size(&length, kGuidDevinterfaceUsbDevice,
                                                                         platform::kCmGetDeviceInterfaceListPresent);
    if (cr != platform::kCrSuccess) return cr;
    buffer.reset(new (std::nothrow) wchar_t[length]);
    if (!buffer) return platform::kCrOutOfMemory;
    cr = platform::CM_Get_Device_Interface_List(kGuidDevinterfaceUsbDevice, std::span<wchar_t>(buffer.get(), length),
                                                platform::kCmGetDeviceInterfaceListPresent);
    // The list grew between the two calls: ask its size again.
    if (cr == platform::kCrBufferSmall) continue;
    return cr;
  }
}

}  // namespace

std::uint32_t StartDeviceTracking() {
  ResetPrinterPasses();
  auto& s = DeviceTracking();
  platform::CmNotifyFilter filter;
  filter.cbSize = platform::kCmNotifyFilterSize;
  filter.filterType = platform::kCmNotifyFilterTypeDeviceInterface;
  filter.interfaceClass = kGuidDevinterfaceUsbDevice;
  platform::CmNotification notification = nullptr;
  std::unique_ptr<DeviceTrackingState::InterfaceSubscription> subscription(
      new (std::nothrow) DeviceTrackingState::InterfaceSubscription);
  if (!subscription) return kErrorOutOfMemory;
  const platform::ConfigRet cr =
      platform::CM_Register_Notification(filter, subscription.get(), &OnInterfaceEvent, &notification);
  if (cr != platform::kCrSuccess) return MapCr(cr);
  s.interfaceNotification = notification;
  s.interfaceSubscription = subscription.release();

  std::unique_ptr<wchar_t[]> buffer;
  std::uint32_t length = 0;
  const platform::ConfigRet listed = ListPresentInterfaces(buffer, length);
  if (listed != platform::kCrSuccess) return MapCr(listed);
  // Attached before the service started (installed after the printer, plugged in while the
  // PC was off, a restart after a failed pass): tracked, and provisioned unless bound, once
  // the service runs.
  for (std::uint32_t at = 0; at < length && buffer[at] != L'\0';) {
    const std::wstring path(&buffer[at]);
    RegisterDevice(path);
    NotePrinterAttached(path);
    at += static_cast<std::uint32_t>(path.size()) + 1;
  }
  return 0;
}

void ResyncPresentPrinters() {
  std::unique_ptr<wchar_t[]> buffer;
  std::uint32_t length = 0;
  // A listing that fails is looked at again at the next request.
  if (ListPresentInterfaces(buffer, length) != platform::kCrSuccess) return;
  for (std::uint32_t at = 0; at < length && buffer[at] != L'\0';) {
    const std::wstring path(&buffer[at]);
    at += static_cast<std::uint32_t>(path.size()) + 1;
    std::wstring serial;
    if (!ParsePrinterInterfacePath(path, serial) || IsPrinterAttached(path)) continue;
    TRACE_EVENT(Device, 46, path);
    RegisterDevice(path);
    NotePrinterAttached(path);
  }
}

std::uint32_t RegisterDevice(const std::wstring& path) {
  std::wstring serial;
  if (!ParsePrinterInterfacePath(path, serial)) return 0;
  auto& s = DeviceTracking();
  std::unique_lock listLock(s.deviceListLock);
  if (!s.acceptingEntries || FindDeviceEntryLocked(path)) return 0;

  DeviceEntry* entry = nullptr;
  std::uint32_t error = 0;
  try {
    entry = new DeviceEntry;
    entry->symbolicLink = path;
  } catch (const std::bad_alloc&) {
    delete entry;
    entry = nullptr;
    error = kErrorOutOfMemory;
  }
  if (entry) {
    entry->deviceHandle = platform::CreateFile(
        path, platform::kGenericRead | platform::kGenericWrite, platform::kFileShareRead | platform::kFileShareWrite,
        platform::kOpenExisting, platform::kFileAttributeNormal | platform::kFileFlagOverlapped);
    if (!platform::IsValidHandle(entry->deviceHandle)) {
      error = platform::GetLastError();
    } else {
      platform::CmNotifyFilter filter;
      filter.cbSize = platform::kCmNotifyFilterSize;
      filter.filterType = platform::kCmNotifyFilterTypeDeviceHandle;
      filter.deviceHandle = entry->deviceHandle;
      platform::CmNotification notification = nullptr;
      const platform::ConfigRet cr =
          platform::CM_Register_Notification(filter, entry, &OnDeviceHandleEvent, &notification);
      if (cr != platform::kCrSuccess)
        error = MapCr(cr);
      else
        entry->notification.store(notification);
    }
  }
  if (error == 0) {
    AppendDeviceEntryLocked(entry);
    return 0;
  }
  listLock.unlock();
  if (entry) {
    if (platform::IsValidHandle(entry->deviceHandle)) platform::CloseHandle(entry->deviceHandle);
    delete entry;
  }
  return error;
}

std::uint32_t OnInterfaceEvent(platform::CmNotification, void* context, std::uint32_t action,
                               const platform::CmNotifyEventData& eventData, std::uint32_t) {
  // A subscription the stop could not end: the service is going, nothing new starts.
  if (auto* subscription = static_cast<DeviceTrackingState::InterfaceSubscription*>(context);
      subscription && subscription->retired.load())
    return 0;
  const std::wstring path = eventData.symbolicLink;
  std::wstring serial;
  if (!ParsePrinterInterfacePath(path, serial)) return 0;

  if (action == platform::kCmNotifyActionDeviceInterfaceArrival) {
    // Recorded, and the pass left to a work item: the callback returns at once, as the
    // configuration manager asks of its handlers.
    RegisterDevice(path);
    NotePrinterAttached(path);
  } else if (action == platform::kCmNotifyActionDeviceInterfaceRemoval) {
    NotePrinterRemoved(path);
    auto& s = DeviceTracking();
    DeviceEntry* claimed = nullptr;
    {
      // Claimed under the list lock: once it is released, only the claim keeps the entry
      // from being destroyed by another party.
      std::shared_lock listLock(s.deviceListLock);
      DeviceEntry* entry = FindDeviceEntryLocked(path);
      if (!entry) return 0;
      if (ClaimDeviceEntry(entry)) claimed = entry;
    }
    // The destruction unregisters the entry's handle subscription, which must not happen on
    // a notification thread: it waits for callbacks and can deadlock there.
    if (claimed) ReleaseClaimedDeviceEntryAsync(claimed);
  }
  return 0;
}

std::uint32_t OnDeviceHandleEvent(platform::CmNotification notification, void* context, std::uint32_t action,
                                  const platform::CmNotifyEventData&, std::uint32_t) {
  auto* entry = static_cast<DeviceEntry*>(context);
  {
    std::lock_guard lock(entry->lock);
    if (entry->retired) return 0;
  }
  entry->notification.store(notification);
  switch (action) {
    case platform::kCmNotifyActionDeviceQueryRemove:
      // Let the removal go ahead: an open handle would veto it.
      CloseDeviceHandle(entry);
      break;
    case platform::kCmNotifyActionDeviceQueryRemoveFailed: {
      // The device stays: its old entry goes and a new one opens a new handle.
      std::optional<std::wstring> path;
      {
        // Lookups read the path under the list lock; take it out under the same lock.
        std::unique_lock listLock(DeviceTracking().deviceListLock);
        path.swap(entry->symbolicLink);
      }
      ReleaseDeviceEntryAsync(entry);
      if (path) RegisterDevice(*path);
      break;
    }
    case platform::kCmNotifyActionDeviceRemovePending:
    case platform::kCmNotifyActionDeviceRemoveComplete:
      ReleaseDeviceEntryAsync(entry);
      break;
    default:
      break;
  }
  return 0;
}

void ReleaseDeviceEntryAsync(DeviceEntry* entry) {
  if (ClaimDeviceEntry(entry)) ReleaseClaimedDeviceEntryAsync(entry);
}

void ReleaseClaimedDeviceEntryAsync(DeviceEntry* entry) {
  auto& s = DeviceTracking();
  {
    // Counted before it leaves the list: a stop that finds the list empty must still find
    // this release pending.
    std::unique_lock pending(s.pendingLock);
    ++s.pendingReleases;
  }
  {
    std::unique_lock listLock(s.deviceListLock);
    UnlinkDeviceEntryLocked(entry);
  }
  if (!platform::QueueUserWorkItem(&ReleaseDeviceEntryWork, entry, platform::kWtExecuteDefault)) {
    // No work item will count this release down: hand the entry to the stop instead, which
    // would otherwise wait for it forever.
    {
      std::unique_lock pending(s.pendingLock);
      --s.pendingReleases;
      s.unqueuedReleases.push_back(entry);
    }
    s.pendingDrained.NotifyAll();
  }
}

std::uint32_t ReleaseDeviceEntryWork(void* context) {
  DestroyDeviceEntry(static_cast<DeviceEntry*>(context));
  auto& s = DeviceTracking();
  {
    std::unique_lock pending(s.pendingLock);
    --s.pendingReleases;
  }
  s.pendingDrained.NotifyAll();
  return 0;
}

void StopDeviceTracking() {
  auto& s = DeviceTracking();
  if (s.interfaceNotification) {
    auto* subscription = std::exchange(s.interfaceSubscription, nullptr);
    // Retired first: an arrival delivered while the unregistration fails must not start a pass.
    if (subscription) subscription->retired.store(true);
    const platform::ConfigRet cr = platform::CM_Unregister_Notification(s.interfaceNotification);
    if (cr == platform::kCrSuccess) {
      delete subscription;
    } else {
      TRACE_EVENT(Device, 51, cr);  // still registered: its context stays for Windows to call
      s.retiredSubscriptions.push_back(subscription);
    }
    s.interfaceNotification = nullptr;
  }
  {
    // A failed query-remove still re-registers its device from a handle callback; from here
    // on that must not add an entry the loop below could miss.
    std::unique_lock listLock(s.deviceListLock);
    s.acceptingEntries = false;
  }
  while (true) {
    DeviceEntry* claimed = nullptr;
    {
      std::shared_lock listLock(s.deviceListLock);
      DeviceEntry* first = FirstDeviceEntryLocked();
      if (!first) break;
      if (ClaimDeviceEntry(first)) claimed = first;
    }
    if (!claimed) {
      // Its releaser is about to unlink it.
      platform::Sleep(0);
      continue;
    }
    {
      std::unique_lock listLock(s.deviceListLock);
      UnlinkDeviceEntryLocked(claimed);
    }
    DestroyDeviceEntry(claimed);
  }
  std::vector<DeviceEntry*> unqueued;
  {
    std::shared_lock pending(s.pendingLock);
    s.pendingDrained.Wait(pending, [&] { return s.pendingReleases == 0; });
  }
  {
    std::unique_lock pending(s.pendingLock);
    unqueued.swap(s.unqueuedReleases);
  }
  for (DeviceEntry* entry : unqueued) DestroyDeviceEntry(entry);
}
