/*
 * Bridges the portable configuration manager calls to cfgmgr32. Registration copies the portable
 * filter into a native one and gives SubscribeCmNotification a lambda that makes the native call,
 * with the subscription object as its context. Events come back through NotifyThunk, which puts
 * the native data into portable form and passes it to DispatchCmNotification. Unregistration hands
 * its native call to UnsubscribeCmNotification in the same way. The interface list calls only
 * convert the GUID and forward.
 */
#include "platform/win32/windows_clean.h"
#include "platform/win32/guid.h"
#include <cfgmgr32.h>

#include "platform/win32/undef_sdk_names.h"

#include "platform/cm_subscriptions.h"
#include "platform/config_manager.h"
#include "platform/files.h"

// mingw-w64 has the types of the notification calls but not their prototypes.
extern "C" {
CMAPI CONFIGRET WINAPI CM_Register_Notification(PCM_NOTIFY_FILTER pFilter, PVOID pContext,
                                                PCM_NOTIFY_CALLBACK pCallback, PHCMNOTIFICATION pNotifyContext);
CMAPI CONFIGRET WINAPI CM_Unregister_Notification(HCMNOTIFICATION NotifyContext);
CMAPI DWORD WINAPI CM_MapCrToWin32Err(CONFIGRET CmReturnCode, DWORD DefaultErr);
}

namespace platform {

// Codes, flags and actions cross this layer by plain integer conversion, with no translation
// table, so the portable values have to equal the SDK's. A mismatch stops the build here.
static_assert(kCrSuccess == CR_SUCCESS && kCrOutOfMemory == CR_OUT_OF_MEMORY && kCrBufferSmall == CR_BUFFER_SMALL);
static_assert(kCmNotifyFilterFlagAllInterfaceClasses == CM_NOTIFY_FILTER_FLAG_ALL_INTERFACE_CLASSES);
static_assert(kCrInvalidData == CR_INVALID_DATA && kCrInvalidPointer == CR_INVALID_POINTER);
static_assert(kCrInvalidFlag == CR_INVALID_FLAG && kCrFailure == CR_FAILURE && kCrAccessDenied == CR_ACCESS_DENIED);
static_assert(kCrNoSuchDeviceInterface == CR_NO_SUCH_DEVICE_INTERFACE);
static_assert(kCmNotifyFilterSize == sizeof(CM_NOTIFY_FILTER));
static_assert(kCmNotifyFilterTypeDeviceInterface == CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE);
static_assert(kCmNotifyFilterTypeDeviceHandle == CM_NOTIFY_FILTER_TYPE_DEVICEHANDLE);
static_assert(kCmNotifyActionDeviceInterfaceArrival == CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL);
static_assert(kCmNotifyActionDeviceInterfaceRemoval == CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL);
static_assert(kCmNotifyActionDeviceQueryRemove == CM_NOTIFY_ACTION_DEVICEQUERYREMOVE);
static_assert(kCmNotifyActionDeviceQueryRemoveFailed == CM_NOTIFY_ACTION_DEVICEQUERYREMOVEFAILED);
static_assert(kCmNotifyActionDeviceRemovePending == CM_NOTIFY_ACTION_DEVICEREMOVEPENDING);
static_assert(kCmNotifyActionDeviceRemoveComplete == CM_NOTIFY_ACTION_DEVICEREMOVECOMPLETE);
static_assert(kCmGetDeviceInterfaceListPresent == CM_GET_DEVICE_INTERFACE_LIST_PRESENT);
// Interfaces are opened for overlapped I/O.
static_assert(kFileFlagOverlapped == FILE_FLAG_OVERLAPPED);

namespace {

using win32::ToGuid;

Guid FromGuid(const GUID& g) {
  Guid out;
  out.data1 = g.Data1;
  out.data2 = g.Data2;
  out.data3 = g.Data3;
  for (int i = 0; i < 8; ++i) out.data4[i] = g.Data4[i];
  return out;
}

// The system passes back the CmSubscription given at registration as context. The return value
// answers the event: for a query-remove, anything but ERROR_SUCCESS vetoes the removal, so the
// dispatcher's answer goes back unchanged.
DWORD CALLBACK NotifyThunk(HCMNOTIFICATION notification, PVOID context, CM_NOTIFY_ACTION action,
                           PCM_NOTIFY_EVENT_DATA data, DWORD size) {
  auto* s = static_cast<CmSubscription*>(context);
  // Copying the path can throw too: nothing may unwind into the configuration manager.
  try {
    CmNotifyEventData portable;
    if (data) {
      portable.filterType = data->FilterType;
      // The event data is a union selected by FilterType, and the class GUID and link exist only
      // for interface events. Reading them for a handle event would take other bytes for a path.
      if (data->FilterType == CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE) {
        portable.interfaceClass = FromGuid(data->u.DeviceInterface.ClassGuid);
        portable.symbolicLink = data->u.DeviceInterface.SymbolicLink;
      }
    }
    return DispatchCmNotification(*s, notification, static_cast<std::uint32_t>(action), portable, size);
  } catch (...) {
    // An exception is answered as success, so a failure in here does not veto a device removal.
    return ERROR_SUCCESS;
  }
}

}  // namespace

ConfigRet CM_Register_Notification(const CmNotifyFilter& filter, void* context, CmNotifyCallback callback,
                                   CmNotification* notification) {
  CM_NOTIFY_FILTER f;
  ZeroMemory(&f, sizeof f);
  f.cbSize = filter.cbSize;
  f.Flags = filter.flags;
  f.FilterType = static_cast<CM_NOTIFY_FILTER_TYPE>(filter.filterType);
  f.Reserved = filter.reserved;
  if (filter.filterType == kCmNotifyFilterTypeDeviceInterface)
    f.u.DeviceInterface.ClassGuid = ToGuid(filter.interfaceClass);
  else if (filter.filterType == kCmNotifyFilterTypeDeviceHandle)
    f.u.DeviceHandle.hTarget = filter.deviceHandle;
  // The lambda refers to f on this stack frame, so it has to run before this function returns. The
  // native handle starts as null and is stored whatever the result.
  return SubscribeCmNotification(callback, context, notification, [&](CmSubscription* s, CmNotification* h) {
    HCMNOTIFICATION native = nullptr;
    const CONFIGRET cr = ::CM_Register_Notification(&f, s, &NotifyThunk, &native);
    *h = native;
    return cr;
  });
}

ConfigRet CM_Unregister_Notification(CmNotification notification) {
  return UnsubscribeCmNotification(notification, [](CmNotification h) {
    // The native call waits for running callbacks of this registration, so making it from inside
    // one of them would deadlock.
    return ::CM_Unregister_Notification(static_cast<HCMNOTIFICATION>(h));
  });
}

ConfigRet CM_Get_Device_Interface_List_Size(std::uint32_t* length, const Guid& interfaceClass, std::uint32_t flags) {
  GUID g = ToGuid(interfaceClass);
  ULONG n = 0;
  // The null device ID asks for the whole interface class. The count is in characters, not bytes,
  // and includes the extra null that ends the list.
  const CONFIGRET cr = ::CM_Get_Device_Interface_List_SizeW(&n, &g, nullptr, flags);
  *length = n;
  return cr;
}

ConfigRet CM_Get_Device_Interface_List(const Guid& interfaceClass, std::span<wchar_t> buffer, std::uint32_t flags) {
  GUID g = ToGuid(interfaceClass);
  // Fills the buffer with null-terminated paths, ended by an empty one. If an interface arrived
  // after the size query, the result can be CR_BUFFER_SMALL, and the size has to be asked for
  // again.
  return ::CM_Get_Device_Interface_ListW(&g, nullptr, buffer.data(), static_cast<ULONG>(buffer.size()), flags);
}

std::uint32_t CM_MapCrToWin32Err(ConfigRet result, std::uint32_t defaultError) {
  return ::CM_MapCrToWin32Err(result, defaultError);
}

}  // namespace platform
