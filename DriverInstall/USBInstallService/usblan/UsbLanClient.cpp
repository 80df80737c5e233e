/*
 * Asks the USB-over-LAN driver for the address of each active adapter and builds a map from serial
 * number to address. A lookup reads the mask of active adapters, then requests one info record per
 * set bit; an adapter whose device address is still zero is sent a reset and skipped. Creating the
 * client enables the process's privileges, so that happens before the driver is opened. Failures
 * go to both the trace and the file log. The lookup of a single serial builds a whole map and
 * searches it.
 */
#include "DriverInstall/USBInstallService/usblan/UsbLanClient.h"

#include <array>
#include <cstdarg>
#include <cstdio>

#include "DriverInstall/USBInstallService/diagnostics/FileLog.h"
#include "DriverInstall/USBInstallService/diagnostics/Trace.h"
#include "DriverInstall/USBInstallService/system/StopRequest.h"
#include "DriverInstall/USBInstallService/usblan/UsbLanRecords.h"
#include "platform/codepage.h"
#include "platform/device_io.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/text.h"
#include "platform/time.h"
#include "platform/unique_handle.h"
#include "platform/waits.h"

namespace {

constexpr std::uint32_t kResetSettleMs = 10000;
constexpr std::size_t kAddressTextCapacity = 256;

// Shared for reading and writing because a reset opens the device again while the lookup still
// holds its own handle.
platform::UniqueHandle OpenDriver() {
  platform::Handle h = platform::CreateFileA(kUsbLanDeviceName, platform::kGenericRead | platform::kGenericWrite,
                                             platform::kFileShareRead | platform::kFileShareWrite,
                                             platform::kOpenExisting, 0);
  return platform::UniqueHandle(h);
}

// Lays the number out low byte first whatever the host's byte order: adapter 2 becomes 02 00 00
// 00.
std::array<std::uint8_t, 4> AdapterInput(std::uint32_t n) {
  return {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n >> 16),
          static_cast<std::uint8_t>(n >> 24)};
}

}  // namespace

// A two-byte wchar_t already compares by code unit. With a wider one, plain comparison goes by
// code point and differs above U+FFFF: U+1F600 is D83D DE00 in UTF-16 and must sort before U+FF5E,
// though its code point is larger.
bool Utf16OrdinalLess::operator()(const std::wstring& a, const std::wstring& b) const {
  if constexpr (sizeof(wchar_t) == 2) return a < b;
  return platform::ToUtf16(a) < platform::ToUtf16(b);
}

UsbLanClient::UsbLanClient() : elevator_(std::make_unique<PrivilegeElevator>()) {}

UsbLanClient::~UsbLanClient() { elevator_.reset(); }

// Text beyond 1023 characters is cut off by vsnprintf, which still terminates the buffer. Nothing
// converts the arguments, so they must match the format: hence the casts to int for %d and the
// narrow strings for %s.
void UsbLanClient::Log(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  message_ = buffer;
  diag::WriteLogLine(message_, diag::kLogFilePath);
}

bool UsbLanClient::GetUSBIPAddress(SerialAddressMap& map) {
  map.clear();
  platform::UniqueHandle driver = OpenDriver();
  if (!driver) {
    // Read before tracing and logging, whose own calls may change the last error.
    const std::uint32_t error = platform::GetLastError();
    TRACE_EVENT(UsbLan, 13, kUsbLanDeviceNameW, error);
    Log("GetUSBIPAddress: CreateFile failed %s: %x", kUsbLanDeviceName, error);
    return false;
  }

  std::array<std::uint8_t, kUsbLanDevicesActiveSize> activeRecord{};
  std::uint32_t bytesReturned = 0;
  if (!platform::DeviceIoControl(driver.get(), kIoctlUsbLanDevicesActive, {}, activeRecord, &bytesReturned)) {
    const std::uint32_t error = platform::GetLastError();
    TRACE_EVENT(UsbLan, 14, error);
    Log("GetUSBIPAddress: DeviceIoControl failed %x", error);
    return false;
  }
  const UsbLanDevicesActive active = ParseDevicesActive(activeRecord);
  TRACE_EVENT(UsbLan, 15, active.activeDevices, active.mask, bytesReturned);
  Log("GetUSBIPAddress: IOCTL_USBLAN_DEVICES_ACTIVE: activeDevices: %d mask: %x br: %d",
      static_cast<int>(active.activeDevices), active.mask, static_cast<int>(bytesReturned));

  bool result = false;
  for (std::uint32_t n = 0; n < kUsbLanAdapterCount; ++n) {
    // Bit n stands for adapter n: a mask of 0x5 leads to requests for adapters 0 and 2 only.
    if (!(active.mask & (1u << n))) continue;
    // Zeroed afresh for each adapter, so a short answer cannot leave bytes of the previous
    // adapter's record in this one.
    std::array<std::uint8_t, kUsbLanDeviceInfoSize> infoRecord{};
    const auto input = AdapterInput(n);
    if (!platform::DeviceIoControl(driver.get(), kIoctlUsbLanDeviceInfo, input, infoRecord, &bytesReturned)) {
      const std::uint32_t error = platform::GetLastError();
      TRACE_EVENT(UsbLan, 16, error);
      Log("GetUSBIPAddress: DeviceIoControl failed %x", error);
      // One failed request fails the whole lookup, though the map may already hold pairs from
      // earlier adapters. Callers must go by the result, not by whether the map is empty.
      return false;
    }
    const UsbLanDeviceInfo info = ParseDeviceInfo(infoRecord);
    const std::uint32_t devIP = AddressAsNumber(info.devIP);
    const std::uint32_t hostIp = AddressAsNumber(info.hostIp);
    TRACE_EVENT(UsbLan, 17, info.manufacturer);
    TRACE_EVENT(UsbLan, 18, info.product);
    TRACE_EVENT(UsbLan, 19, info.serial);
    TRACE_EVENT(UsbLan, 20, info.adapterNumber, info.idVendor, info.idProduct, devIP, hostIp);
    Log("GetUSBIPAddress: IOCTL_USBLAN_DEVICE_INFO:[%d] idVendor: %4x idProduct: %4x devIP: %8x hostIp: %8x",
        static_cast<int>(info.adapterNumber), info.idVendor, info.idProduct, devIP, hostIp);

    if (devIP == 0) {
      Log("GetUSBIPAddress: Call ResetAdapterUsingIOCTL for deviceInfo.adapterNumber[%d]",
          static_cast<int>(info.adapterNumber));
      // Can block for the full settling time per adapter, so two without an address cost about
      // twenty seconds. The record is not read again afterwards; a new address shows up only in a
      // later lookup.
      ResetAdapterUsingIOCTL(info.adapterNumber);
      continue;
    }
    // In USB descriptors a string index of 0 means there is no such string, so this adapter has no
    // key to be stored under.
    if (info.serialIndex == 0) continue;

    std::wstring address;
    // A failed conversion costs only this adapter its entry; the loop goes on, unlike after a
    // failed request.
    if (!platform::InetNtopW(platform::kAfInet, info.devIP, kAddressTextCapacity, address)) {
      const std::uint32_t error = platform::GetLastError();
      TRACE_EVENT(UsbLan, 21, error);
      Log("GetUSBIPAddress: InetNtopW(): %d", static_cast<int>(error));
      continue;
    }
    map.emplace(info.serial, address);  // a serial already present keeps its first address
    Log("GetUSBIPAddress: InetNtopW(): iSerialNumber: %s IPAddress: %s", platform::WideToAnsi(info.serial).c_str(),
        platform::WideToAnsi(address).c_str());
    TRACE_EVENT(UsbLan, 22, address);
    result = true;
  }
  return result;
}

// Opens its own handle, so it needs no lookup in progress. The caller gets no result: success and
// failure show only in the trace and the log.
void UsbLanClient::ResetAdapterUsingIOCTL(std::uint32_t adapterNumber) {
  platform::UniqueHandle driver = OpenDriver();
  if (!driver) {
    const std::uint32_t error = platform::GetLastError();
    TRACE_EVENT(UsbLan, 10, adapterNumber, kUsbLanDeviceNameW, error);
    Log("ResetAdapterUsingIOCTL: CreateFile failed adapterNumber: %d %s: %x", static_cast<int>(adapterNumber),
        kUsbLanDeviceName, error);
    return;
  }
  const auto input = AdapterInput(adapterNumber);
  std::uint32_t bytesReturned = 0;
  // The stop's event doubles as the timer: a timeout means the adapter had its full time, a signal
  // ends the pause at once. Without an event, or when the wait fails, a plain sleep keeps the
  // pause.
  if (platform::DeviceIoControl(driver.get(), kIoctlUsbLanResetAdapter, input, {}, &bytesReturned)) {
    TRACE_EVENT(UsbLan, 12, adapterNumber);
    Log("ResetAdapterUsingIOCTL: DeviceIoControl success adapterNumber: %d", static_cast<int>(adapterNumber));
    // The service's stop does not wait for the adapter to settle.
    if (const platform::Handle stop = StopRequestEvent();
        !stop || platform::WaitForSingleObject(stop, kResetSettleMs) == platform::kWaitFailed)
      platform::Sleep(kResetSettleMs);
  } else {
    const std::uint32_t error = platform::GetLastError();
    TRACE_EVENT(UsbLan, 11, adapterNumber, kUsbLanDeviceNameW, error);
    Log("ResetAdapterUsingIOCTL: DeviceIoControl failed %s: %d adapterNumber: %d", kUsbLanDeviceName,
        static_cast<int>(error), static_cast<int>(adapterNumber));
  }
}

// Each call repeats the full lookup, resets and their waits included, so it can block for many
// seconds. When the lookup fails the map is not searched, even if it already holds this serial.
bool GetUSBIPAddressForSerial(std::wstring serial, std::wstring& ip) {
  ip.clear();
  UsbLanClient client;
  SerialAddressMap map;
  if (!client.GetUSBIPAddress(map)) return false;
  for (const auto& [key, address] : map) {
    if (key == serial) {
      ip = address;
      return true;
    }
  }
  return false;
}
