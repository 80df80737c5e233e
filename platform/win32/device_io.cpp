/*
 * Opens devices, sends them control requests and formats network addresses, turning spans into the
 * pointer and length pairs of the SDK. A handle from CreateFileA is what DeviceIoControl works on.
 */
#include "platform/win32/windows_clean.h"
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/win32/undef_sdk_names.h"

#include <vector>

#include "platform/device_io.h"

namespace platform {

static_assert(kAfInet == AF_INET && kErrorInvalidFunction == ERROR_INVALID_FUNCTION);

Handle CreateFileA(const std::string& path, std::uint32_t access, std::uint32_t share, std::uint32_t disposition,
                   std::uint32_t flagsAndAttributes) {
  return ::CreateFileA(path.c_str(), access, share, nullptr, disposition, flagsAndAttributes, nullptr);
}

bool DeviceIoControl(Handle device, std::uint32_t controlCode, std::span<const std::uint8_t> input,
                     std::span<std::uint8_t> output, std::uint32_t* bytesReturned) {
  DWORD returned = 0;
  // An empty span goes down as a null pointer with length 0. The SDK declares the input as
  // non-const, hence the cast.
  const BOOL ok = ::DeviceIoControl(device, controlCode,
                                    input.empty() ? nullptr : const_cast<std::uint8_t*>(input.data()),
                                    static_cast<DWORD>(input.size()), output.empty() ? nullptr : output.data(),
                                    static_cast<DWORD>(output.size()), &returned, nullptr);
  // Stored on failure too: with ERROR_MORE_DATA the call fails, yet the output holds this many
  // valid bytes.
  if (bytesReturned) *bytesReturned = returned;
  return ok != FALSE;
}

bool InetNtopW(std::uint32_t family, std::span<const std::uint8_t> address, std::size_t capacity, std::wstring& text) {
  // One element more than the system is told about, so a terminator remains: capacity 16 gives 17
  // elements.
  std::vector<wchar_t> buffer(capacity + 1, L'\0');
  if (!::InetNtopW(static_cast<INT>(family), address.data(), buffer.data(), capacity)) return false;
  text.assign(buffer.data());
  return true;
}

}  // namespace platform
