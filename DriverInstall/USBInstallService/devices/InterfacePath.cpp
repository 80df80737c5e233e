/*
 * Recognizes the printer's interface paths by their USB identity and cuts out the serial number
 * that follows it.
 */
#include "DriverInstall/USBInstallService/devices/InterfacePath.h"

#include <string_view>

#include "DriverInstall/USBInstallService/diagnostics/Trace.h"

bool ParsePrinterInterfacePath(std::wstring path, std::wstring& serial) {
  serial.clear();
  if (path.empty()) {
    TRACE_EVENT(Device, 12);
    return false;
  }
  TRACE_EVENT(Device, 10, path);
  const std::wstring_view identity = kPrinterUsbIdentity;
  const std::size_t d = path.find(identity);
  if (d == std::wstring::npos) {
    TRACE_EVENT(Device, 11);
    return false;
  }
  std::size_t f = path.find(L"#{");
  if (f == std::wstring::npos || f < d) f = path.size();
  // For "VID_7C4E&PID_0300#AB12#{...}" the part is "VID_7C4E&PID_0300#AB12" and the serial AB12;
  // without a later "#{" it runs to the path's end.
  const std::wstring_view part = std::wstring_view(path).substr(d, f - d);
  // The identity ends with '#': the serial number follows the first '#' of the part.
  serial = std::wstring(part.substr(part.find(L'#') + 1));
  return true;
}
