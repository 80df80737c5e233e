#include "DriverInstall/USBInstallService/service/KeepAlivePoll.h"

#include "DriverInstall/USBInstallService/devices/DeviceList.h"
#include "DriverInstall/USBInstallService/service/ServiceState.h"
#include "platform/synch.h"
#include "platform/time.h"

std::uint32_t KeepAlivePoll(void*) {
  auto& s = Service();
  // The running bit was set before the item was queued, so a stop that comes before the
  // item starts still waits for it; setting it here again could outlive that stop.
  while (s.pollState.load() & kPollRunning) {
    { std::shared_lock lock(DeviceTracking().deviceListLock); }
    platform::Sleep(kKeepAliveIntervalMs);
  }
  // Set only after the call failed, so the stop never closes the event under it.
  if (!platform::SetEvent(s.pollDoneEvent)) s.pollState.fetch_or(kPollEnded);
  return 0;
}
