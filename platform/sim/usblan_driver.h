#pragma once
// The USB-over-LAN driver of the simulated machine, behind "\\.\UsbLan": up to sixteen
// adapters, answered with the driver's own byte records (little-endian, UTF-16LE texts),
// so clients parse bytes exactly as they would from the real driver.
//
//   IOCTL_USBLAN_RESET_ADAPTER  0x0022100C  in: adapter number (4 bytes)   out: none
//   IOCTL_USBLAN_DEVICES_ACTIVE 0x00221010  in: none    out: activeDevices(4) mask(4)
//   IOCTL_USBLAN_DEVICE_INFO    0x00221014  in: adapter number (4 bytes)   out: 1578 bytes
//     0 adapterNumber(4) 4 idVendor(4) 8 idProduct(4) 12 devIP(4, network order)
//     16 hostIp(4) 20 iManufacturer index(1) 22 manufacturer(512) 534 iProduct index(1)
//     536 product(512) 1048 iSerialNumber index(1) 1050 serial(512) 1562 reserved(16)
//
// The driver exists once the facility is created (UsbLanDriver::Of()); with `present`
// false, or never created, opening "\\.\UsbLan" fails with ERROR_FILE_NOT_FOUND.
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sim {

class Machine;

inline constexpr std::uint32_t kIoctlUsbLanResetAdapter = 0x0022100C;
inline constexpr std::uint32_t kIoctlUsbLanDevicesActive = 0x00221010;
inline constexpr std::uint32_t kIoctlUsbLanDeviceInfo = 0x00221014;
inline constexpr std::size_t kUsbLanDeviceInfoSize = 1578;

struct UsbLanAdapter {
  std::uint32_t number = 0;
  std::wstring serial;
  std::wstring manufacturer = L"Arden";
  std::wstring product = L"Arden Card Printer";
  std::uint8_t serialIndex = 3;  // 0: the device has no serial-number string
  std::array<std::uint8_t, 4> deviceAddress{};  // first octet first
  std::array<std::uint8_t, 4> hostAddress{};
  std::uint32_t idVendor = 0x7C4E;
  std::uint32_t idProduct = 0x0300;
  // The device address reads as 0 until the adapter has been reset this many times.
  int resetsBeforeAddress = 0;
  // Failures: the information request or the reset fails with this error (0: none),
  // for this many requests (-1: every one).
  std::uint32_t infoError = 0;
  int infoErrorTimes = -1;
  std::uint32_t resetError = 0;
  // Verbatim answer to the information request instead of the built record, and the
  // byte count to report with it (default: the bytes copied).
  std::optional<std::vector<std::uint8_t>> rawInfo;
  std::optional<std::uint32_t> infoBytesReturned;

  int resetsDone = 0;
};

struct UsbLanRequest {
  std::uint32_t code = 0;
  std::uint32_t adapter = 0;  // for the per-adapter requests
};

class UsbLanDriver {
 public:
  explicit UsbLanDriver(Machine& machine);
  static UsbLanDriver& Of(Machine& machine);

  void AddAdapter(UsbLanAdapter adapter);
  // The adapter is unplugged: it no longer answers. False when there was none.
  bool RemoveAdapter(std::uint32_t number);
  // Back to no adapters, default answers and no recorded requests.
  void Reset();
  UsbLanAdapter* Adapter(std::uint32_t number);  // call with `mutex` held, or before use

  bool present = true;
  // The active-adapter answer: by default the count and bit mask of the adapters added.
  std::optional<std::uint32_t> activeDevices;
  std::optional<std::uint32_t> mask;
  std::uint32_t activeError = 0;
  std::optional<std::vector<std::uint8_t>> rawActive;
  std::optional<std::uint32_t> activeBytesReturned;

  // Every request received, in order.
  std::vector<UsbLanRequest> Requests() const;

  // The records as the driver writes them (also for seeding fuzzers).
  static std::vector<std::uint8_t> DevicesActiveRecord(std::uint32_t activeDevices, std::uint32_t mask);
  static std::vector<std::uint8_t> DeviceInfoRecord(const UsbLanAdapter& adapter, bool withAddress);

  mutable std::mutex mutex;

 private:
  friend struct UsbLanHandle;
  bool Control(std::uint32_t code, const std::uint8_t* input, std::size_t inputSize, std::uint8_t* output,
               std::size_t outputSize, std::uint32_t& bytesReturned);
  std::vector<UsbLanAdapter> adapters_;
  std::vector<UsbLanRequest> requests_;
};

}  // namespace sim
