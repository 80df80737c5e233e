#pragma once
// The device interfaces present now, by class, in arrival order: what
// CM_Get_Device_Interface_List_SizeW and CM_Get_Device_Interface_ListW report.
#include <windows.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace cmtest {

// GUID_DEVINTERFACE_USB_DEVICE, the class of every interface the control folder names.
inline constexpr GUID kUsbDeviceClass = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

class InterfaceList {
 public:
  void Add(const GUID& interfaceClass, const std::wstring& path);
  void Remove(const std::wstring& path);
  // The multi-string of the class, its final terminator included.
  std::wstring MultiString(const GUID& interfaceClass) const;

 private:
  bool ContainsLocked(const std::wstring& path) const;
  mutable std::mutex mutex_;
  std::vector<std::pair<GUID, std::wstring>> present_;
};

InterfaceList& Interfaces();

}  // namespace cmtest
