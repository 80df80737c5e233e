#include "platform/service_control.h"

#include "platform/last_error.h"
#include "platform/sim/machine.h"
#include "platform/types.h"

namespace platform {

// Until a simulated Service Control Manager runs the process, the dispatcher behaves as
// it does for a program started from a prompt.
bool StartServiceCtrlDispatcher(const std::wstring&, ServiceMainFunction) {
  if (sim::InjectedFault("StartServiceCtrlDispatcherW")) return false;
  SetLastError(kErrorFailedServiceControllerConnect);
  return false;
}

}  // namespace platform
