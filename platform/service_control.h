#pragma once
// The Service Control Manager as the service sees it: the dispatcher, the control handler's
// registration and status reports.
#include <cstdint>
#include <string>

namespace platform {

using ServiceMainFunction = void (*)(unsigned argc, wchar_t** argv);
// LPHANDLER_FUNCTION: the one-argument handler (no event type, no context, no result).
using ServiceHandlerFunction = void (*)(std::uint32_t control);
// SERVICE_STATUS_HANDLE; null when registration failed.
using ServiceStatusHandle = void*;

inline constexpr std::uint32_t kServiceWin32OwnProcess = 0x10;

inline constexpr std::uint32_t kServiceStopped = 1;
inline constexpr std::uint32_t kServiceStartPending = 2;
inline constexpr std::uint32_t kServiceStopPending = 3;
inline constexpr std::uint32_t kServiceRunning = 4;

inline constexpr std::uint32_t kServiceAcceptStop = 0x1;

inline constexpr std::uint32_t kServiceControlStop = 1;
inline constexpr std::uint32_t kServiceControlPause = 2;
inline constexpr std::uint32_t kServiceControlContinue = 3;
inline constexpr std::uint32_t kServiceControlInterrogate = 4;
inline constexpr std::uint32_t kServiceControlShutdown = 5;

// SERVICE_STATUS, field for field.
struct ServiceStatus {
  std::uint32_t serviceType = 0;
  std::uint32_t currentState = 0;
  std::uint32_t controlsAccepted = 0;
  std::uint32_t win32ExitCode = 0;
  std::uint32_t serviceSpecificExitCode = 0;
  std::uint32_t checkPoint = 0;
  std::uint32_t waitHint = 0;
  friend bool operator==(const ServiceStatus&, const ServiceStatus&) = default;
};

// StartServiceCtrlDispatcherW with a one-entry table; returns when the service has stopped,
// or at once with false (last error set) when the process was not started by the SCM.
bool StartServiceCtrlDispatcher(const std::wstring& serviceName, ServiceMainFunction serviceMain);

// RegisterServiceCtrlHandlerW; null with the last error set on failure.
ServiceStatusHandle RegisterServiceCtrlHandler(const std::wstring& serviceName, ServiceHandlerFunction handler);

bool SetServiceStatus(ServiceStatusHandle handle, const ServiceStatus& status);

}  // namespace platform
