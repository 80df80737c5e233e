/*
 * Connects portable service functions to the service control manager. StartServiceCtrlDispatcher
 * stores the main function and enters the dispatcher, which calls it through ServiceMainThunk.
 * That function is the place to call RegisterServiceCtrlHandler, whose handle SetServiceStatus
 * then needs.
 */
#include "platform/win32/windows_clean.h"

#include "platform/service_control.h"

namespace platform {

static_assert(kServiceWin32OwnProcess == SERVICE_WIN32_OWN_PROCESS);
static_assert(kServiceStopped == SERVICE_STOPPED && kServiceStartPending == SERVICE_START_PENDING);
static_assert(kServiceStopPending == SERVICE_STOP_PENDING && kServiceRunning == SERVICE_RUNNING);
static_assert(kServiceAcceptStop == SERVICE_ACCEPT_STOP);
static_assert(kServiceControlStop == SERVICE_CONTROL_STOP && kServiceControlInterrogate == SERVICE_CONTROL_INTERROGATE);
static_assert(kServiceControlShutdown == SERVICE_CONTROL_SHUTDOWN);

namespace {
// The process hosts one service: one main function and one handler.
ServiceMainFunction g_serviceMain = nullptr;
ServiceHandlerFunction g_handler = nullptr;
// The SDK's signature has no context argument, so both thunks find their target in a global.
void WINAPI ServiceMainThunk(DWORD argc, LPWSTR* argv) { g_serviceMain(argc, argv); }
void WINAPI HandlerThunk(DWORD control) { g_handler(control); }
}  // namespace

bool StartServiceCtrlDispatcher(const std::wstring& serviceName, ServiceMainFunction serviceMain) {
  // Has to be set before the dispatcher starts, since the thunk runs on another thread during that
  // call.
  g_serviceMain = serviceMain;
  std::wstring name = serviceName;
  // The SDK wants a writable name, hence the copy. It lives long enough because the dispatcher
  // returns only after the service has stopped. The null entry ends the table.
  SERVICE_TABLE_ENTRYW table[] = {{name.data(), &ServiceMainThunk}, {nullptr, nullptr}};
  return ::StartServiceCtrlDispatcherW(table) != FALSE;
}

ServiceStatusHandle RegisterServiceCtrlHandler(const std::wstring& serviceName, ServiceHandlerFunction handler) {
  // Stored before registering, because a control can arrive as soon as the system knows the
  // handler.
  g_handler = handler;
  return ::RegisterServiceCtrlHandlerW(serviceName.c_str(), &HandlerThunk);
}

bool SetServiceStatus(ServiceStatusHandle handle, const ServiceStatus& status) {
  SERVICE_STATUS s{};
  s.dwServiceType = status.serviceType;
  s.dwCurrentState = status.currentState;
  s.dwControlsAccepted = status.controlsAccepted;
  s.dwWin32ExitCode = status.win32ExitCode;
  // The system reads this only if the exit code above is ERROR_SERVICE_SPECIFIC_ERROR.
  s.dwServiceSpecificExitCode = status.serviceSpecificExitCode;
  s.dwCheckPoint = status.checkPoint;
  s.dwWaitHint = status.waitHint;
  return ::SetServiceStatus(static_cast<SERVICE_STATUS_HANDLE>(handle), &s) != FALSE;
}

}  // namespace platform
