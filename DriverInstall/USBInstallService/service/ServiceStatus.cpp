#include "DriverInstall/USBInstallService/service/ServiceStatus.h"

#include "DriverInstall/USBInstallService/service/ServiceState.h"
#include "DriverInstall/USBInstallService/diagnostics/Trace.h"
#include "platform/last_error.h"
#include "platform/process_state.h"
#include "platform/time.h"
#include "platform/service_control.h"

ServiceState& Service() { return platform::PerProcess<ServiceState>(); }

bool ReportServiceStatus(std::uint32_t state, std::uint32_t exitCode) {
  auto& s = Service();
  platform::ServiceStatus status;
  status.serviceType = platform::kServiceWin32OwnProcess;
  status.currentState = state;
  // Stop is accepted from the first report after start pending on, stop pending included.
  status.controlsAccepted = state == platform::kServiceStartPending ? 0 : platform::kServiceAcceptStop;
  status.win32ExitCode = exitCode;
  status.serviceSpecificExitCode = 0;
  if (s.stoppedReported.load()) return false;
  if (state != platform::kServiceRunning && state != platform::kServiceStopped) {
    status.checkPoint = s.checkPoint.fetch_add(1);
    status.waitHint = kPendingWaitHintMs;
  }
  if (state == platform::kServiceStopped && s.stoppedReported.exchange(true)) return false;
  for (int attempt = 1;; ++attempt) {
    if (platform::SetServiceStatus(s.statusHandle, status)) return true;
    TRACE_EVENT(Device, 52, state, platform::GetLastError(), attempt);
    if (attempt == kStatusReportAttempts) return false;
    platform::Sleep(kStatusReportRetryMs);
  }
}
