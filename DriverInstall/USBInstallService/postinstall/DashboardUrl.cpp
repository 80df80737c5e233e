#include "DriverInstall/USBInstallService/postinstall/DashboardUrl.h"

#include "DriverInstall/USBInstallService/diagnostics/Trace.h"
#include "DriverInstall/USBInstallService/provisioning/InstallConstants.h"
#include "platform/text.h"

namespace postinstall {

std::wstring ChooseDashboardScheme(const std::wstring& firmwareNumber) {
  TRACE_EVENT(Shortcut, 12);
  std::wstring scheme = L"https://";
  if (firmwareNumber.empty()) {
    TRACE_EVENT(Shortcut, 13);
  } else {
    std::size_t start = 0;
    while (start < firmwareNumber.size() &&
           (firmwareNumber[start] == L' ' || (firmwareNumber[start] >= L'\t' && firmwareNumber[start] <= L'\r')))
      ++start;
    const std::wstring trimmed = platform::ToUpperAscii(firmwareNumber.substr(start));
    TRACE_EVENT(Shortcut, 14, trimmed);
    if (trimmed.size() > 1) {
      TRACE_EVENT(Shortcut, 15);
      if (trimmed.starts_with(L"D2")) scheme = L"http://";
    }
  }
  TRACE_EVENT(Shortcut, 16, scheme);
  TRACE_EVENT(Shortcut, 17);
  return scheme;
}

bool IsUsableDashboardAddress(const std::wstring& address) {
  if (address.empty() || address == kUnknownAddress) return false;
  for (wchar_t c : address) {
    const bool allowed = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
                         c == L'.' || c == L':' || c == L'-';
    if (!allowed) return false;
  }
  return true;
}

}  // namespace postinstall
