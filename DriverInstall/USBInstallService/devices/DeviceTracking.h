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
// Unsubscribes (waiting for running callbacks), releases every entry and waits for the
// releases in flight.
void StopDeviceTracking();

// Tracks a printer interface: 0 when the path is not a printer's, is tracked already, or
// was registered; else the Win32 error of the step that failed.
std::uint32_t RegisterDevice(const std::wstring& path);

std::uint32_t OnInterfaceEvent(platform::CmNotification notification, void* context, std::uint32_t action,
                               const platform::CmNotifyEventData& eventData, std::uint32_t eventDataSize);
std::uint32_t OnDeviceHandleEvent(platform::CmNotification notification, void* context, std::uint32_t action,
                                  const platform::CmNotifyEventData& eventData, std::uint32_t eventDataSize);

// Takes on the release of an entry (unless someone has) and leaves its destruction to a
// pool work item: a subscription cannot be unregistered from its own callback.
void ReleaseDeviceEntryAsync(DeviceEntry* entry);
std::uint32_t ReleaseDeviceEntryWork(void* entry);
