#pragma once
// The Service Control Manager's dispatcher.
#include <string>

namespace platform {
using ServiceMainFunction = void (*)(unsigned argc, wchar_t** argv);

// StartServiceCtrlDispatcherW with a one-entry table; returns when the service has stopped,
// or at once with false (last error set) when the process was not started by the SCM.
bool StartServiceCtrlDispatcher(const std::wstring& serviceName, ServiceMainFunction serviceMain);
}  // namespace platform
