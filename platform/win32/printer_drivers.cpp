#include "platform/win32/windows_clean.h"

#include <winspool.h>

#include <vector>

#include "platform/printer_drivers.h"
#include "platform/win32/undef_sdk_names.h"

namespace platform {

bool EnumPrinterDriverNames(std::vector<std::wstring>& names) {
  names.clear();
  DWORD needed = 0, count = 0;
  std::vector<BYTE> buffer;
  // A driver installed between the size query and the fill makes the second call fail with
  // ERROR_INSUFFICIENT_BUFFER and the new size: ask again with that.
  for (int tries = 0; tries < 8; ++tries) {
    if (::EnumPrinterDriversW(nullptr, nullptr, 1, buffer.empty() ? nullptr : buffer.data(),
                              static_cast<DWORD>(buffer.size()), &needed, &count)) {
      const auto* records = reinterpret_cast<const DRIVER_INFO_1W*>(buffer.data());
      for (DWORD i = 0; i < count; ++i) names.emplace_back(records[i].pName ? records[i].pName : L"");
      return true;
    }
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
    buffer.assign(needed, 0);
  }
  return false;
}

}  // namespace platform
