#include "DriverInstall/USBInstallService/service/StopSequence.h"

#include "DriverInstall/USBInstallService/devices/DeviceTracking.h"
#include "DriverInstall/USBInstallService/service/ServiceState.h"
#include "DriverInstall/USBInstallService/service/ServiceStatus.h"
#include "platform/synch.h"
#include "platform/thread_pool.h"
#include "platform/unique_handle.h"

void OnStopEventSignalled(void* context, std::uint8_t) {
  // Not on the wait thread: the stop waits for other threads for a while.
  platform::QueueUserWorkItem(&StopWorkItem, context, platform::kWtExecuteDefault);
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
    platform::WaitForSingleObject(s.pollDoneEvent, platform::kInfinite);
  }
  StopDeviceTracking();
  if (s.stopWait) platform::UnregisterWait(s.stopWait);
  if (s.stopEvent) platform::CloseHandle(s.stopEvent);
  if (s.pollDoneEvent) platform::CloseHandle(s.pollDoneEvent);
  ReportServiceStatus(platform::kServiceStopped, exitCode);
}
