#pragma once
// The USB-LAN driver's control codes and answer records. The records are read from the
// bytes the driver returned, little-endian, each field at its fixed offset; texts are
// UTF-16LE in 256 code units and are read only within them, terminator or not.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

inline constexpr char kUsbLanDeviceName[] = "\\\\.\\UsbLan";
inline constexpr wchar_t kUsbLanDeviceNameW[] = L"\\\\.\\UsbLan";

inline constexpr std::uint32_t kIoctlUsbLanResetAdapter = 0x0022100C;
inline constexpr std::uint32_t kIoctlUsbLanDevicesActive = 0x00221010;
inline constexpr std::uint32_t kIoctlUsbLanDeviceInfo = 0x00221014;
inline constexpr std::uint32_t kUsbLanAdapterCount = 16;

inline constexpr std::size_t kUsbLanDevicesActiveSize = 8;
inline constexpr std::size_t kUsbLanDeviceInfoSize = 1578;

struct UsbLanDevicesActive {
  std::uint32_t activeDevices = 0;
  std::uint32_t mask = 0;
};

struct UsbLanDeviceInfo {
  std::uint32_t adapterNumber = 0;
  std::uint32_t idVendor = 0;
  std::uint32_t idProduct = 0;
  std::array<std::uint8_t, 4> devIP{};   // network order: first octet first
  std::array<std::uint8_t, 4> hostIp{};
  std::uint8_t serialIndex = 0;
  std::wstring manufacturer;
  std::wstring product;
  std::wstring serial;
};

// `record` is exactly the client's buffer of the record's size.
UsbLanDevicesActive ParseDevicesActive(std::span<const std::uint8_t, kUsbLanDevicesActiveSize> record);
UsbLanDeviceInfo ParseDeviceInfo(std::span<const std::uint8_t, kUsbLanDeviceInfoSize> record);

// An address's four bytes as the little-endian 32-bit number the driver's field holds.
std::uint32_t AddressAsNumber(const std::array<std::uint8_t, 4>& address);
