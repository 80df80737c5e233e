// A cfgmgr32.dll for the Wine tests only, never shipped: the configuration-manager calls the
// service imports, over interfaces and events a test drives through the control folder
// (ControlFolder.h). Wine's own cfgmgr32 lacks the notification calls; a Wine prefix's
// DllOverrides for the service's executable make it load this one instead.
#define _CFGMGR32_
#include <windows.h>
#include <cfgmgr32.h>

#include <algorithm>

#include "tests/wine/cfgmgr32/ControlFolder.h"
#include "tests/wine/cfgmgr32/InterfaceList.h"
#include "tests/wine/cfgmgr32/NotificationTable.h"

extern "C" {

CONFIGRET WINAPI CM_Register_Notification(PCM_NOTIFY_FILTER filter, PVOID context, PCM_NOTIFY_CALLBACK callback,
                                          PHCMNOTIFICATION notification) {
  cmtest::StartControlFolder();
  return cmtest::Notifications().Register(filter, context, callback, notification);
}

CONFIGRET WINAPI CM_Unregister_Notification(HCMNOTIFICATION notification) {
  cmtest::StartControlFolder();
  return cmtest::Notifications().Unregister(notification);
}

CONFIGRET WINAPI CM_Get_Device_Interface_List_SizeW(PULONG length, LPGUID interfaceClass, DEVINSTID_W deviceId,
                                                    ULONG flags) {
  cmtest::StartControlFolder();
  if (!length || !interfaceClass) return CR_INVALID_POINTER;
  if (flags & ~CM_GET_DEVICE_INTERFACE_LIST_BITS) return CR_INVALID_FLAG;
  // Interfaces of one device instance are not modelled: the service never asks for them.
  if (deviceId && *deviceId) return CR_INVALID_DEVICE_ID;
  *length = static_cast<ULONG>(cmtest::Interfaces().MultiString(*interfaceClass).size());
  return CR_SUCCESS;
}

CONFIGRET WINAPI CM_Get_Device_Interface_ListW(LPGUID interfaceClass, DEVINSTID_W deviceId, PWCHAR buffer,
                                               ULONG length, ULONG flags) {
  cmtest::StartControlFolder();
  if (!buffer || !interfaceClass) return CR_INVALID_POINTER;
  if (length == 0) return CR_INVALID_DATA;
  if (flags & ~CM_GET_DEVICE_INTERFACE_LIST_BITS) return CR_INVALID_FLAG;
  if (deviceId && *deviceId) return CR_INVALID_DEVICE_ID;
  const std::wstring multi = cmtest::Interfaces().MultiString(*interfaceClass);
  if (multi.size() > length) {
    buffer[0] = L'\0';
    return CR_BUFFER_SMALL;
  }
  std::copy(multi.begin(), multi.end(), buffer);
  return CR_SUCCESS;
}

// The codes the service can meet, mapped as Windows maps them; the rest take the default.
DWORD WINAPI CM_MapCrToWin32Err(CONFIGRET result, DWORD defaultError) {
  switch (result) {
    case CR_SUCCESS: return ERROR_SUCCESS;
    case CR_OUT_OF_MEMORY: return ERROR_NOT_ENOUGH_MEMORY;
    case CR_INVALID_POINTER: return ERROR_INVALID_USER_BUFFER;
    case CR_INVALID_FLAG: return ERROR_INVALID_FLAGS;
    case CR_BUFFER_SMALL: return ERROR_INSUFFICIENT_BUFFER;
    case CR_INVALID_DATA: return ERROR_INVALID_DATA;
    case CR_ACCESS_DENIED: return ERROR_ACCESS_DENIED;
    case CR_NO_SUCH_DEVICE_INTERFACE: return ERROR_FILE_NOT_FOUND;
    default: return defaultError;
  }
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  // The process is ending: what the service left registered goes to report.txt.
  if (reason == DLL_PROCESS_DETACH) cmtest::WriteFinalReport();
  return TRUE;
}

}  // extern "C"
