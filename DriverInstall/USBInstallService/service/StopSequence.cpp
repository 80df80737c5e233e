#include "DriverInstall/USBInstallService/service/StopSequence.h"

#include "DriverInstall/USBInstallService/devices/DeviceList.h"
#include "DriverInstall/USBInstallService/devices/DeviceTracking.h"
#include "DriverInstall/USBInstallService/devices/PrinterPasses.h"
#include "DriverInstall/USBInstallService/service/KeepAlivePoll.h"
#include "DriverInstall/USBInstallService/service/ServiceState.h"
#include "DriverInstall/USBInstallService/service/ServiceStatus.h"
#include "DriverInstall/USBInstallService/system/StopRequest.h"
#include "platform/synch.h"
#include "platform/thread_pool.h"
#include "platform/time.h"
#include "platform/unique_handle.h"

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

namespace {

// A new check point for each step the stop has made, and only then: a stop that hangs shows
// as one to the SCM instead of rising check points that say it advances.
void ReportStopAdvanced() { ReportServiceStatus(platform::kServiceStopPending, Service().stopExitCode.load()); }

}  // namespace

void StopService(std::uint32_t exitCode) {
  auto& s = Service();
  if (!s.statusHandle) return;
  s.stopExitCode = exitCode;
  // Also for a start that failed, which comes here without the handler.
  RequestStop();
  ReportServiceStatus(platform::kServiceStopPending, exitCode);
  const std::uint64_t passesDeadline = platform::GetTickCount64() + kStopPassesGraceMs;
  // At most one poll interval, and at once when its wake-up event works.
  StopKeepAlivePoll();
  // Passes end at their next step; one still inside a call that does not return is left to
  // end with the process, which follows the stopped report.
  const bool passesEnded = StopPasses(passesDeadline, &ReportStopAdvanced);
  const bool entries = TrackedDeviceCount() > 0;
  StopDeviceTracking();
  if (entries) ReportStopAdvanced();
  if (s.stopWait) platform::UnregisterWait(s.stopWait);
  if (s.stopEvent) platform::CloseHandle(s.stopEvent);
  if (s.pollDoneEvent) platform::CloseHandle(s.pollDoneEvent);
  if (s.pollWakeEvent) platform::CloseHandle(s.pollWakeEvent);
  if (passesEnded) CloseStopRequest();
  ReportServiceStatus(platform::kServiceStopped, exitCode);
}
