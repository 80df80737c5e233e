// The configuration manager for the service host built to run under Wine, whose cfgmgr32
// lacks the notification calls (calling them aborts the process): a machine with no USB
// device interfaces. Linked into that build in place of platform/win32/config_manager.cpp;
// everything else is the product's own code.
#include "platform/config_manager.h"

namespace platform {

namespace {
int g_subscription;  // its address serves as the notification handle
}

ConfigRet CM_Register_Notification(const CmNotifyFilter&, void*, CmNotifyCallback, CmNotification* notification) {
  *notification = &g_subscription;
  return kCrSuccess;
}

ConfigRet CM_Unregister_Notification(CmNotification) { return kCrSuccess; }

ConfigRet CM_Get_Device_Interface_List_Size(std::uint32_t* length, const Guid&, std::uint32_t) {
  *length = 1;
  return kCrSuccess;
}

ConfigRet CM_Get_Device_Interface_List(const Guid&, std::span<wchar_t> buffer, std::uint32_t) {
  if (buffer.empty()) return kCrBufferSmall;
  buffer[0] = L'\0';
  return kCrSuccess;
}

std::uint32_t CM_MapCrToWin32Err(ConfigRet result, std::uint32_t defaultError) {
  return result == kCrSuccess ? 0 : defaultError;
}

}  // namespace platform
