#pragma once
// The process-wide device list and the state of its releases.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "DriverInstall/USBInstallService/devices/DeviceEntry.h"
#include "platform/synch.h"

struct DeviceTrackingState {
  DeviceTrackingState() = default;
  DeviceTrackingState(const DeviceTrackingState&) = delete;
  DeviceTrackingState& operator=(const DeviceTrackingState&) = delete;
  // Runs only where the process's state ends before the process does (the simulated machine,
  // after the run ended and its registrations went): on Windows it lives to the process's end.
  ~DeviceTrackingState();
  DeviceListLinks deviceList;
  // Shared for lookups, exclusive for any change of the list or of an entry's path.
  platform::SrwLock deviceListLock;
  // False once the stop has begun to release the entries: no entry is added after that.
  bool acceptingEntries = true;
  platform::CmNotification interfaceNotification = nullptr;
  // The class subscription's context: set once its unregistration has failed, after which
  // Windows may still deliver arrivals that must not start passes. Freed only after a
  // successful unregistration.
  struct InterfaceSubscription {
    std::atomic<bool> retired{false};
  };
  InterfaceSubscription* interfaceSubscription = nullptr;
  // Subscriptions whose unregistration failed, kept for the process's lifetime.
  std::vector<InterfaceSubscription*> retiredSubscriptions;

  std::uint32_t pendingReleases = 0;
  platform::SrwLock pendingLock;
  platform::ConditionVariable pendingDrained;
  // Released entries whose work item could not be queued; the stop destroys them.
  std::vector<DeviceEntry*> unqueuedReleases;
  // Entries whose subscription is still registered after a failed unregistration: kept for
  // the process's lifetime, as Windows can still call them (guarded by pendingLock).
  std::vector<DeviceEntry*> retiredEntries;
};

DeviceTrackingState& DeviceTracking();

// Empties the list and opens it for entries (the start of the service main function).
void ResetDeviceList();

// With the list lock held: the first entry whose path equals `path` ignoring the case of
// A to Z (entries without a path are passed over), or null.
DeviceEntry* FindDeviceEntryLocked(const std::wstring& path);
// With the list lock held exclusive.
void AppendDeviceEntryLocked(DeviceEntry* entry);
void UnlinkDeviceEntryLocked(DeviceEntry* entry);
// With the list lock held: the first entry or null.
DeviceEntry* FirstDeviceEntryLocked();

// Entries in the list now (for the tests and the simulator's report).
std::size_t TrackedDeviceCount();
// Entries kept after their subscription could not be unregistered.
std::size_t RetiredDeviceCount();
