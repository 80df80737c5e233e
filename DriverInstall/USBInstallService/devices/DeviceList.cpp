/*
 * Keeps the tracked entries in a circular, doubly linked list whose head is a sentinel and no
 * entry, so adding and unlinking need no case for an empty list. The functions ending in Locked
 * take no lock themselves: the caller holds deviceListLock across a lookup and the change that
 * rests on it, as RegisterDevice does so that a path is not added twice.
 */
#include "DriverInstall/USBInstallService/devices/DeviceList.h"

#include <mutex>

#include "platform/process_state.h"
#include "platform/text.h"

// Never destroyed: what it keeps after a failed unregistration (retired entries and
// subscriptions) must stay reachable for as long as Windows can call it, to the process's very
// end, after static destructors have run.
DeviceTrackingState& DeviceTracking() { return platform::PerProcess<DeviceTrackingState>(); }

DeviceTrackingState::~DeviceTrackingState() {
  for (auto* subscription : retiredSubscriptions) delete subscription;
  delete interfaceSubscription;
  for (auto* entry : retiredEntries) delete entry;
  for (auto* entry : unqueuedReleases) delete entry;
  for (DeviceListLinks* l = deviceList.next; l != &deviceList;) {
    // Read before the delete, since the links are part of the entry.
    DeviceListLinks* next = l->next;
    delete static_cast<DeviceEntry*>(l);
    l = next;
  }
}

void ResetDeviceList() {
  auto& s = DeviceTracking();
  std::unique_lock lock(s.deviceListLock);
  s.deviceList.prev = s.deviceList.next = &s.deviceList;
  s.acceptingEntries = true;
  s.interfaceNotification = nullptr;
  s.interfaceSubscription = nullptr;
}

DeviceEntry* FindDeviceEntryLocked(const std::wstring& path) {
  auto& head = DeviceTracking().deviceList;
  for (DeviceListLinks* l = head.next; l != &head; l = l->next) {
    auto* entry = static_cast<DeviceEntry*>(l);
    // An entry whose path was taken out no longer matches, so its device can be registered anew
    // while the old entry is still linked.
    if (entry->symbolicLink && platform::EqualsIgnoreCase(*entry->symbolicLink, path)) return entry;
  }
  return nullptr;
}

void AppendDeviceEntryLocked(DeviceEntry* entry) {
  auto& head = DeviceTracking().deviceList;
  entry->prev = head.prev;
  entry->next = &head;
  head.prev->next = entry;
  head.prev = entry;
}

void UnlinkDeviceEntryLocked(DeviceEntry* entry) {
  entry->prev->next = entry->next;
  entry->next->prev = entry->prev;
  // Linked to itself, the entry can be unlinked again without touching the list.
  entry->prev = entry->next = entry;
}

DeviceEntry* FirstDeviceEntryLocked() {
  auto& head = DeviceTracking().deviceList;
  return head.next == &head ? nullptr : static_cast<DeviceEntry*>(head.next);
}

std::size_t TrackedDeviceCount() {
  auto& s = DeviceTracking();
  std::shared_lock lock(s.deviceListLock);
  std::size_t n = 0;
  for (DeviceListLinks* l = s.deviceList.next; l != &s.deviceList; l = l->next) ++n;
  return n;
}

std::size_t RetiredDeviceCount() {
  auto& s = DeviceTracking();
  // Retired entries have left the list, so pendingLock guards them.
  std::shared_lock lock(s.pendingLock);
  return s.retiredEntries.size();
}
