#include "platform/service_control.h"

#include "platform/last_error.h"
#include "platform/sim/machine.h"
#include "platform/sim/service_control_manager.h"
#include "platform/types.h"

namespace platform {

namespace {
sim::ServiceControlManager* Scm() {
  auto* scm = sim::ServiceControlManager::OfCallingThread();
  return scm ? scm : &sim::Current().Get<sim::ServiceControlManager>();
}
}  // namespace

// A process the simulated SCM did not start (a test calling the entry directly, the
// simulator's own process) meets the dispatcher's answer for a program started from a prompt.
bool StartServiceCtrlDispatcher(const std::wstring& serviceName, ServiceMainFunction serviceMain) {
  if (sim::InjectedFault("StartServiceCtrlDispatcherW")) return false;
  auto* scm = sim::ServiceControlManager::OfCallingThread();
  if (!scm) {
    SetLastError(kErrorFailedServiceControllerConnect);
    return false;
  }
  return scm->RunDispatcher(serviceName, serviceMain);
}

ServiceStatusHandle RegisterServiceCtrlHandler(const std::wstring& serviceName, ServiceHandlerFunction handler) {
  if (sim::InjectedFault("RegisterServiceCtrlHandlerW", serviceName)) return nullptr;
  return Scm()->RegisterHandler(serviceName, handler);
}

bool SetServiceStatus(ServiceStatusHandle handle, const ServiceStatus& status) {
  if (sim::InjectedFault("SetServiceStatus")) return false;
  return Scm()->SetStatus(handle, status);
}

}  // namespace platform
