#include "DriverInstall/USBInstallService/devices/ProvisionDevice.h"

#include "DriverInstall/USBInstallService/diagnostics/Trace.h"

void ProvisionDevice(const std::wstring& path) {
  const std::wstring copy = path;
  TRACE_EVENT(Device, 13, copy);
  // The address lookup and the provisioning pass follow here once the USB-LAN client and
  // the provisioning orchestrator exist.
}
