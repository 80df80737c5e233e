#include "platform/device_io.h"

#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/sim/device_object.h"
#include "platform/sim/machine.h"

namespace platform {

Handle CreateFileA(const std::string& path, std::uint32_t access, std::uint32_t share, std::uint32_t disposition,
                   std::uint32_t flagsAndAttributes) {
  const std::wstring wide = AnsiToWide(path);
  if (sim::InjectedFault("CreateFileA", wide)) return InvalidHandleValue();
  return CreateFile(wide, access, share, disposition, flagsAndAttributes);
}

bool DeviceIoControl(Handle device, std::uint32_t controlCode, std::span<const std::uint8_t> input,
                     std::span<std::uint8_t> output, std::uint32_t* bytesReturned) {
  if (bytesReturned) *bytesReturned = 0;
  if (sim::InjectedFault("DeviceIoControl")) return false;
  auto object = sim::Current().handles().Get<sim::DeviceObject>(device);
  if (!object) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  std::uint32_t returned = 0;
  const bool ok = object->Control(controlCode, input, output, returned);
  if (bytesReturned) *bytesReturned = returned;
  return ok;
}

bool InetNtopW(std::uint32_t family, std::span<const std::uint8_t> address, std::size_t capacity, std::wstring& text) {
  if (sim::InjectedFault("InetNtopW")) return false;
  if (family != kAfInet) {
    SetLastError(10047);  // WSAEAFNOSUPPORT
    return false;
  }
  if (address.size() < 4) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  std::wstring out;
  for (int i = 0; i < 4; ++i) out += (i ? L"." : L"") + std::to_wstring(address[i]);
  if (out.size() + 1 > capacity) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  text = out;
  return true;
}

}  // namespace platform
