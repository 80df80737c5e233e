#include "DriverInstall/USBInstallService/service/StopSequence.h"

#include "DriverInstall/USBInstallService/devices/DeviceTracking.h"
#include "DriverInstall/USBInstallService/service/ServiceState.h"
#include "DriverInstall/USBInstallService/service/ServiceStatus.h"
#include "platform/synch.h"
#include "platform/thread_pool.h"
#include "platform/unique_handle.h"
#include "platform/waits.h"

void OnStopEventSignalled(void* context, std::uint8_t) {
  // Not on the wait thread: the stop waits for other threads for a while. A pool that cannot
  // take the item gets no second chance, so the stop then runs here rather than never.
  if (!platform::QueueUserWorkItem(&StopWorkItem, context, platform::kWtExecuteDefault)) StopWorkItem(context);
}

std::uint32_t StopWorkItem(void*) {
  // A start that failed with a stop control already under way stops with its own error.
  StopService(Service().startError.load());
  return 0;
}

bool BeginStop() { return !Service().stopBegun.exchange(true); }

void StopService(std::uint32_t exitCode) {
  auto& s = Service();
  if (!s.statusHandle) return;
  ReportServiceStatus(platform::kServiceStopPending, exitCode);
  if (s.pollState.load() & kPollRunning) {
    s.pollState.fetch_and(~kPollRunning);
    // Woken by the poll's event; should the poll fail to set it, its ended bit tells at the next look.
    while (platform::WaitForSingleObject(s.pollDoneEvent, kKeepAliveIntervalMs) == platform::kWaitTimeout &&
           !(s.pollState.load() & kPollEnded)) {
    }
  }
  StopDeviceTracking();
  if (s.stopWait) platform::UnregisterWait(s.stopWait);
  if (s.stopEvent) platform::CloseHandle(s.stopEvent);
  if (s.pollDoneEvent) platform::CloseHandle(s.pollDoneEvent);
  ReportServiceStatus(platform::kServiceStopped, exitCode);
}
