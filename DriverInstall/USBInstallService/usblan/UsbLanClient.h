#pragma once
// The service's client of the USB-over-LAN driver: which IP address belongs to which
// printer serial number. One client per lookup; never shared between threads.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "DriverInstall/USBInstallService/system/PrivilegeElevator.h"

// Orders serial numbers by their UTF-16 code units, as the driver reports them, so every
// build walks the map in the same order.
struct Utf16OrdinalLess {
  bool operator()(const std::wstring& a, const std::wstring& b) const;
};

// Serial-number text to dotted-decimal device address.
using SerialAddressMap = std::map<std::wstring, std::wstring, Utf16OrdinalLess>;

class UsbLanClient {
 public:
  // Enables the process's privileges (through its PrivilegeElevator) every time.
  UsbLanClient();
  ~UsbLanClient();
  UsbLanClient(const UsbLanClient&) = delete;
  UsbLanClient& operator=(const UsbLanClient&) = delete;

  // Clears `map` and fills it from every active adapter. True when at least one pair was
  // added and no request failed. An adapter without an address yet is reset (costing a
  // ten-second wait) and left out of this answer.
  bool GetUSBIPAddress(SerialAddressMap& map);
  void ResetAdapterUsingIOCTL(std::uint32_t adapterNumber);

 private:
  void Log(const char* format, ...);

  std::string message_;
  std::unique_ptr<PrivilegeElevator> elevator_;
};

// The address of exactly this serial (case-sensitive), from a fresh lookup; `ip` is empty
// when the result is false.
bool GetUSBIPAddressForSerial(std::wstring serial, std::wstring& ip);
