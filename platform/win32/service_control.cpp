#include "platform/win32/windows_clean.h"

#include "platform/service_control.h"

namespace platform {

namespace {
ServiceMainFunction g_serviceMain = nullptr;
void WINAPI ServiceMainThunk(DWORD argc, LPWSTR* argv) { g_serviceMain(argc, argv); }
}  // namespace

bool StartServiceCtrlDispatcher(const std::wstring& serviceName, ServiceMainFunction serviceMain) {
  g_serviceMain = serviceMain;
  std::wstring name = serviceName;
  SERVICE_TABLE_ENTRYW table[] = {{name.data(), &ServiceMainThunk}, {nullptr, nullptr}};
  return ::StartServiceCtrlDispatcherW(table) != FALSE;
}

}  // namespace platform
