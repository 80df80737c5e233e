#include "DriverInstall/USBInstallService/usblan/UsbLanRecords.h"

#include "platform/text.h"

namespace {

constexpr std::size_t kTextUnits = 256;

std::uint32_t U32At(std::span<const std::uint8_t> bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 | std::uint32_t{bytes[at + 2]} << 16 |
         std::uint32_t{bytes[at + 3]} << 24;
}

// Up to the first zero unit, or all 256 units when the driver left no terminator.
std::wstring TextAt(std::span<const std::uint8_t> bytes, std::size_t at) {
  std::size_t units = 0;
  while (units < kTextUnits && (bytes[at + 2 * units] | bytes[at + 2 * units + 1]) != 0) ++units;
  return platform::FromUtf16LeBytes(bytes.subspan(at, 2 * units));
}

}  // namespace

UsbLanDevicesActive ParseDevicesActive(std::span<const std::uint8_t, kUsbLanDevicesActiveSize> record) {
  return {U32At(record, 0), U32At(record, 4)};
}

UsbLanDeviceInfo ParseDeviceInfo(std::span<const std::uint8_t, kUsbLanDeviceInfoSize> record) {
  UsbLanDeviceInfo info;
  info.adapterNumber = U32At(record, 0);
  info.idVendor = U32At(record, 4);
  info.idProduct = U32At(record, 8);
  for (std::size_t i = 0; i < 4; ++i) {
    info.devIP[i] = record[12 + i];
    info.hostIp[i] = record[16 + i];
  }
  info.manufacturer = TextAt(record, 22);
  info.product = TextAt(record, 536);
  info.serialIndex = record[1048];
  info.serial = TextAt(record, 1050);
  return info;
}

std::uint32_t AddressAsNumber(const std::array<std::uint8_t, 4>& a) {
  return std::uint32_t{a[0]} | std::uint32_t{a[1]} << 8 | std::uint32_t{a[2]} << 16 | std::uint32_t{a[3]} << 24;
}
