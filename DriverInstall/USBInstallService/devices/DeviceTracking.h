#pragma once
// Tracking of the printer's USB device interfaces: the class subscription, one entry per
// printer interface (an open handle with its own removal subscription), and the release of
// entries when Windows removes the device or the service stops.
#include <cstdint>
#include <string>

#include "DriverInstall/USBInstallService/devices/DeviceEntry.h"
#include "platform/config_manager.h"

// Subscribes to the interface class and records the printers present now (tracked, not
// provisioned). Win32 error code, 0 on success.
std::uint32_t StartDeviceTracking();
// Looks at the printer interfaces present now and takes on any the list does not hold as
// attached (an arrival whose removal notification came after it, a notification lost): the
// list follows what is, not only the events that said so.
void ResyncPresentPrinters();
// Unsubscribes (waiting for running callbacks), releases every entry and waits for the
// releases in flight, those of interface removals included.
void StopDeviceTracking();

// Tracks a printer interface: 0 when the path is not a printer's, is tracked already, or
// was registered; else the Win32 error of the step that failed.
std::uint32_t RegisterDevice(const std::wstring& path);

std::uint32_t OnInterfaceEvent(platform::CmNotification notification, void* context, std::uint32_t action,
                               const platform::CmNotifyEventData& eventData, std::uint32_t eventDataSize);
std::uint32_t OnDeviceHandleEvent(platform::CmNotification notification, void* context, std::uint32_t action,
                                  const platform::CmNotifyEventData& eventData, std::uint32_t eventDataSize);

// Takes on the release of an entry (unless someone has) and leaves its destruction to a
// pool work item: no subscription may be unregistered from a notification callback.
void ReleaseDeviceEntryAsync(DeviceEntry* entry);
// The same for an entry the caller has claimed already: counts the release as pending, then
// unlinks the entry and queues its destruction.
void ReleaseClaimedDeviceEntryAsync(DeviceEntry* entry);
std::uint32_t ReleaseDeviceEntryWork(void* entry);
