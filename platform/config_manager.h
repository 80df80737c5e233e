#pragma once
// The configuration manager: device-interface and device-handle notifications, interface
// lists and the mapping of its result codes to Win32 errors.
#include <cstdint>
#include <span>
#include <string>

#include "platform/types.h"

namespace platform {

// CONFIGRET.
using ConfigRet = std::uint32_t;
inline constexpr ConfigRet kCrSuccess = 0x00;
inline constexpr ConfigRet kCrOutOfMemory = 0x02;
inline constexpr ConfigRet kCrInvalidPointer = 0x03;
inline constexpr ConfigRet kCrInvalidFlag = 0x04;
inline constexpr ConfigRet kCrFailure = 0x13;
inline constexpr ConfigRet kCrBufferSmall = 0x1A;
inline constexpr ConfigRet kCrInvalidData = 0x1F;
inline constexpr ConfigRet kCrAccessDenied = 0x33;
inline constexpr ConfigRet kCrNoSuchDeviceInterface = 0x37;

// HCMNOTIFICATION.
using CmNotification = void*;

inline constexpr std::uint32_t kCmNotifyFilterTypeDeviceInterface = 0;
inline constexpr std::uint32_t kCmNotifyFilterTypeDeviceHandle = 1;
// sizeof(CM_NOTIFY_FILTER): the size the caller puts into cbSize.
inline constexpr std::uint32_t kCmNotifyFilterSize = 416;

inline constexpr std::uint32_t kCmNotifyActionDeviceInterfaceArrival = 0;
inline constexpr std::uint32_t kCmNotifyActionDeviceInterfaceRemoval = 1;
inline constexpr std::uint32_t kCmNotifyActionDeviceQueryRemove = 2;
inline constexpr std::uint32_t kCmNotifyActionDeviceQueryRemoveFailed = 3;
inline constexpr std::uint32_t kCmNotifyActionDeviceRemovePending = 4;
inline constexpr std::uint32_t kCmNotifyActionDeviceRemoveComplete = 5;
inline constexpr std::uint32_t kCmNotifyActionDeviceCustomEvent = 6;

inline constexpr std::uint32_t kCmGetDeviceInterfaceListPresent = 0x0;

// CM_NOTIFY_FILTER_FLAG_ALL_INTERFACE_CLASSES: an interface filter for every class (its
// class GUID then zero). The only flag a filter of the two types used may carry.
inline constexpr std::uint32_t kCmNotifyFilterFlagAllInterfaceClasses = 0x1;

// CM_NOTIFY_FILTER for the two filter types the system uses.
struct CmNotifyFilter {
  std::uint32_t cbSize = 0;
  std::uint32_t flags = 0;
  std::uint32_t filterType = 0;
  std::uint32_t reserved = 0;  // must be zero
  Guid interfaceClass;             // kCmNotifyFilterTypeDeviceInterface
  Handle deviceHandle = nullptr;   // kCmNotifyFilterTypeDeviceHandle
};

// CM_NOTIFY_EVENT_DATA: the interface fields for interface events; handle events carry
// only the filter type here.
struct CmNotifyEventData {
  std::uint32_t filterType = 0;
  Guid interfaceClass;
  std::wstring symbolicLink;
};

// PCM_NOTIFY_CALLBACK: (notification, context, action, event data, event data size) -> Win32 code.
using CmNotifyCallback = std::uint32_t (*)(CmNotification notification, void* context, std::uint32_t action,
                                           const CmNotifyEventData& eventData, std::uint32_t eventDataSize);

ConfigRet CM_Register_Notification(const CmNotifyFilter& filter, void* context, CmNotifyCallback callback,
                                   CmNotification* notification);
// Returns only when no callback of the registration runs any more; never call it from a
// notification callback (of any registration): it can deadlock there. The handle value may
// go to another registration as soon as this returns.
ConfigRet CM_Unregister_Notification(CmNotification notification);

// CM_Get_Device_Interface_List_SizeW with no device id: the length, in wide characters, of
// the multi-string list, its final terminator included.
ConfigRet CM_Get_Device_Interface_List_Size(std::uint32_t* length, const Guid& interfaceClass, std::uint32_t flags);
// CM_Get_Device_Interface_ListW with no device id: fills `buffer` with the multi-string list;
// kCrBufferSmall when it does not fit.
ConfigRet CM_Get_Device_Interface_List(const Guid& interfaceClass, std::span<wchar_t> buffer, std::uint32_t flags);

std::uint32_t CM_MapCrToWin32Err(ConfigRet result, std::uint32_t defaultError);

}  // namespace platform
