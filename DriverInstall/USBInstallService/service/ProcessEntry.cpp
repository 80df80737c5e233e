#include "DriverInstall/USBInstallService/service/ProcessEntry.h"

#include "DriverInstall/USBInstallService/diagnostics/TraceProvider.h"
#include "DriverInstall/USBInstallService/service/ServiceMain.h"
#include "platform/service_control.h"

int ProcessEntry() {
  diag::RegisterTraceProvider();
  return platform::StartServiceCtrlDispatcher(kServiceName, &ServiceMain) ? 1 : 0;
}
