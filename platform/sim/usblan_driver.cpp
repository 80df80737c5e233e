#include "platform/sim/usblan_driver.h"

#include <algorithm>
#include <cstring>

#include "platform/device_io.h"
#include "platform/last_error.h"
#include "platform/sim/device_object.h"
#include "platform/sim/devices.h"
#include "platform/sim/machine.h"
#include "platform/text.h"

namespace sim {

namespace {
constexpr wchar_t kDeviceName[] = L"\\\\.\\UsbLan";
constexpr std::uint32_t kErrorDeviceNotConnected = 1167;

void PutU32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
std::uint32_t GetU32(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[3]} << 24;
}
// 256 UTF-16 code units: the text, cut to fit; a text of 256 units or more has no terminator.
void PutText(std::vector<std::uint8_t>& bytes, std::size_t at, const std::wstring& text) {
  auto units = platform::ToUtf16LeBytes(text);
  std::copy_n(units.begin(), std::min<std::size_t>(units.size(), 512), bytes.begin() + at);
}
}  // namespace

struct UsbLanHandle : DeviceObject {
  UsbLanDriver* driver = nullptr;
  bool Control(std::uint32_t code, std::span<const std::uint8_t> input, std::span<std::uint8_t> output,
               std::uint32_t& bytesReturned) override {
    return driver->Control(code, input.data(), input.size(), output.data(), output.size(), bytesReturned);
  }
};

UsbLanDriver::UsbLanDriver(Machine& machine) {
  machine.Get<Devices>().Register(kDeviceName, [this](const std::wstring& path, std::uint32_t) {
    if (!platform::EqualsIgnoreCase(path, kDeviceName) || !present) {
      platform::SetLastError(platform::kErrorFileNotFound);
      return platform::InvalidHandleValue();
    }
    auto handle = std::make_shared<UsbLanHandle>();
    handle->driver = this;
    return Current().handles().Insert(handle);
  });
}

UsbLanDriver& UsbLanDriver::Of(Machine& machine) { return machine.Get<UsbLanDriver>(); }

void UsbLanDriver::AddAdapter(UsbLanAdapter adapter) {
  std::lock_guard lock(mutex);
  adapters_.push_back(std::move(adapter));
}

bool UsbLanDriver::RemoveAdapter(std::uint32_t number) {
  std::lock_guard lock(mutex);
  for (auto it = adapters_.begin(); it != adapters_.end(); ++it)
    if (it->number == number) {
      adapters_.erase(it);
      return true;
    }
  return false;
}

void UsbLanDriver::Reset() {
  std::lock_guard lock(mutex);
  adapters_.clear();
  requests_.clear();
  present = true;
  activeDevices.reset();
  mask.reset();
  activeError = 0;
  rawActive.reset();
  activeBytesReturned.reset();
}

UsbLanAdapter* UsbLanDriver::Adapter(std::uint32_t number) {
  for (auto& a : adapters_)
    if (a.number == number) return &a;
  return nullptr;
}

std::vector<UsbLanRequest> UsbLanDriver::Requests() const {
  std::lock_guard lock(mutex);
  return requests_;
}

std::vector<std::uint8_t> UsbLanDriver::DevicesActiveRecord(std::uint32_t activeDevices, std::uint32_t mask) {
  std::vector<std::uint8_t> bytes(8, 0);
  PutU32(bytes, 0, activeDevices);
  PutU32(bytes, 4, mask);
  return bytes;
}

std::vector<std::uint8_t> UsbLanDriver::DeviceInfoRecord(const UsbLanAdapter& a, bool withAddress) {
  std::vector<std::uint8_t> bytes(kUsbLanDeviceInfoSize, 0);
  PutU32(bytes, 0, a.number);
  PutU32(bytes, 4, a.idVendor);
  PutU32(bytes, 8, a.idProduct);
  if (withAddress) std::copy(a.deviceAddress.begin(), a.deviceAddress.end(), bytes.begin() + 12);
  std::copy(a.hostAddress.begin(), a.hostAddress.end(), bytes.begin() + 16);
  bytes[20] = 1;
  PutText(bytes, 22, a.manufacturer);
  bytes[534] = 2;
  PutText(bytes, 536, a.product);
  bytes[1048] = a.serialIndex;
  PutText(bytes, 1050, a.serial);
  return bytes;
}

bool UsbLanDriver::Control(std::uint32_t code, const std::uint8_t* input, std::size_t inputSize,
                           std::uint8_t* output, std::size_t outputSize, std::uint32_t& bytesReturned) {
  bytesReturned = 0;
  std::lock_guard lock(mutex);
  const bool perAdapter = code == kIoctlUsbLanResetAdapter || code == kIoctlUsbLanDeviceInfo;
  const std::uint32_t number = perAdapter && inputSize >= 4 ? GetU32(input) : 0;
  requests_.push_back({code, number});
  auto fail = [](std::uint32_t error) {
    platform::SetLastError(error);
    return false;
  };
  // Copies an answer as METHOD_BUFFERED does: no more than the caller's buffer holds.
  auto answer = [&](const std::vector<std::uint8_t>& bytes, std::optional<std::uint32_t> reported) {
    const std::size_t n = std::min(bytes.size(), outputSize);
    if (n) std::memcpy(output, bytes.data(), n);
    bytesReturned = reported.value_or(static_cast<std::uint32_t>(n));
    return true;
  };

  if (code == kIoctlUsbLanDevicesActive) {
    if (activeError) return fail(activeError);
    if (rawActive) return answer(*rawActive, activeBytesReturned);
    if (outputSize < 8) return fail(platform::kErrorInsufficientBuffer);
    std::uint32_t bits = 0;
    for (auto& a : adapters_)
      if (a.number < 32) bits |= 1u << a.number;
    return answer(DevicesActiveRecord(activeDevices.value_or(static_cast<std::uint32_t>(adapters_.size())),
                                      mask.value_or(bits)),
                  activeBytesReturned);
  }
  if (!perAdapter) return fail(platform::kErrorInvalidFunction);
  if (inputSize < 4) return fail(platform::kErrorInvalidParameter);
  UsbLanAdapter* adapter = Adapter(number);
  if (!adapter) return fail(kErrorDeviceNotConnected);

  if (code == kIoctlUsbLanResetAdapter) {
    if (adapter->resetError) return fail(adapter->resetError);
    ++adapter->resetsDone;
    return true;
  }
  if (adapter->infoError && adapter->infoErrorTimes != 0) {
    if (adapter->infoErrorTimes > 0) --adapter->infoErrorTimes;
    return fail(adapter->infoError);
  }
  if (adapter->rawInfo) return answer(*adapter->rawInfo, adapter->infoBytesReturned);
  if (outputSize < kUsbLanDeviceInfoSize) return fail(platform::kErrorInsufficientBuffer);
  return answer(DeviceInfoRecord(*adapter, adapter->resetsDone >= adapter->resetsBeforeAddress),
                adapter->infoBytesReturned);
}

}  // namespace sim
