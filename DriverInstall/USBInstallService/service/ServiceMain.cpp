#include "DriverInstall/USBInstallService/service/ServiceMain.h"

#include "DriverInstall/USBInstallService/devices/DeviceList.h"
#include "DriverInstall/USBInstallService/devices/DeviceTracking.h"
#include "DriverInstall/USBInstallService/devices/PrinterPasses.h"
#include "DriverInstall/USBInstallService/diagnostics/EventLog.h"
#include "DriverInstall/USBInstallService/service/KeepAlivePoll.h"
#include "DriverInstall/USBInstallService/service/ProcessEntry.h"
#include "DriverInstall/USBInstallService/service/ServiceState.h"
#include "DriverInstall/USBInstallService/service/ServiceStatus.h"
#include "DriverInstall/USBInstallService/service/StopSequence.h"
#include "DriverInstall/USBInstallService/system/StopRequest.h"
#include "platform/last_error.h"
#include "platform/service_control.h"
#include "platform/synch.h"
#include "platform/thread_pool.h"

namespace {

// Creates the stop machinery and starts the keep-alive poll; 0 or the error of the step
// that failed.
std::uint32_t StartStopMachinery() {
  auto& s = Service();
  s.stopEvent = platform::CreateEvent(true, false);
  if (!s.stopEvent) return platform::GetLastError();
  platform::Handle wait = nullptr;
  if (!platform::RegisterWaitForSingleObject(&wait, s.stopEvent, &OnStopEventSignalled, nullptr, platform::kInfinite,
                                             platform::kWtExecuteOnlyOnce | platform::kWtExecuteInPersistentThread))
    return platform::GetLastError();
  s.stopWait = wait;
  s.pollDoneEvent = platform::CreateEvent(true, false);
  if (!s.pollDoneEvent) return platform::GetLastError();
  // Without these the poll sleeps its interval out and the stop waits up to that long for it,
  // and a pass waits its programs and pauses out.
  s.pollWakeEvent = platform::CreateEvent(false, false);
  OpenStopRequest();

  ReportServiceStatus(platform::kServiceStartPending, 0);
  // A poll that cannot be queued now is queued again when a later attempt is set for a time.
  EnsureKeepAlivePoll();
  SetPassScheduler([] { EnsureKeepAlivePoll(); });
  ReportServiceStatus(platform::kServiceRunning, 0);
  // The printers attached at the start get their passes now, never holding up the start.
  if (!s.startError) StartPasses();
  return 0;
}

}  // namespace

void ServiceMain(unsigned, wchar_t**) {
  auto& s = Service();
  // The state starts afresh with each start of the service (once per process on Windows).
  s.statusHandle = nullptr;
  s.checkPoint = 1;
  s.stopEvent = s.stopWait = s.pollDoneEvent = s.pollWakeEvent = nullptr;
  s.pollState = 0;
  s.stopBegun = false;
  s.stoppedReported = false;
  s.startError = 0;
  ResetDeviceList();
  eventlog::ForgetReportedLinks();
  ResetStopRequest();

  s.statusHandle = platform::RegisterServiceCtrlHandler(kServiceName, &ServiceCtrlHandler);
  std::uint32_t error = 0;
  if (!s.statusHandle) {
    error = platform::GetLastError();
  } else {
    ReportServiceStatus(platform::kServiceStartPending, 0);
    // A tracking failure still lets the service reach running; it stops right after.
    error = StartDeviceTracking();
    if (error) eventlog::CannotWatchForPrinters(error);
    // Known before running is reported: a stop control from then on stops with it too.
    s.startError = error;
    ReportServiceStatus(platform::kServiceStartPending, 0);
    if (const std::uint32_t machineryError = StartStopMachinery()) error = machineryError;
  }
  s.startError = error;
  // A stop control may have begun the stop since running was reported: it runs once.
  if (error && BeginStop()) StopService(error);
}

void ServiceCtrlHandler(std::uint32_t control) {
  if (control != platform::kServiceControlStop) return;
  // A stop that has begun (from a failed start) must not run again: it closes the events.
  if (!BeginStop()) return;
  ReportServiceStatus(platform::kServiceStopPending, 0);
  // Stop-pending is reported and the claim taken: an event that cannot be set must not leave
  // the stop undone, so the stop is then queued directly, and run here as the last resort.
  const bool handedOff = platform::SetEvent(Service().stopEvent) ||
                         platform::QueueUserWorkItem(&StopWorkItem, nullptr, platform::kWtExecuteDefault);
  // Passes end at their next step from here on, and the programs they started with them.
  RequestStop();
  if (!handedOff) StopWorkItem(nullptr);
}
