// The USB-LAN client against a control device, through the real CreateFileA and
// DeviceIoControl: the suite starts the stand-in driver (tests/wine/usblan_driver/) as a kernel
// driver service of its prefix, which Wine's device host loads, describes the adapters in the
// service's Parameters key, and stops and deletes the service at the end (the suite's other
// USB-LAN test wants no device).
#include <windows.h>
// Plain seam names below, not the SDK's A/W macros.
#include "platform/win32/undef_sdk_names.h"

#include <gtest/gtest.h>

#include <string>

#include "DriverInstall/USBInstallService/system/StopRequest.h"
#include "DriverInstall/USBInstallService/usblan/UsbLanClient.h"
#include "tests/support/Backend.h"

namespace {

constexpr wchar_t kService[] = L"ArdenUsbLanStandIn";
const std::wstring kAdapters = std::wstring(L"System\\CurrentControlSet\\Services\\") + kService + L"\\Parameters\\Adapters";
const std::wstring kLogFolder = L"C:\\ArdenPrinterDriverUSBLog";

struct Adapter {
  DWORD number;
  BYTE address[4];
  DWORD serialIndex;
  std::wstring serial;
};

std::wstring WindowsPath(std::wstring path) {
  for (auto& c : path)
    if (c == L'/') c = L'\\';
  return path;
}

void SetAdapter(const Adapter& a) {
  HKEY key = nullptr;
  const std::wstring path = kAdapters + L"\\" + std::to_wstring(a.number);
  ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), 0);
  const DWORD vendor = 0x7C4E, product = 0x0300;
  const BYTE host[4] = {169, 254, 10, 1};
  ::RegSetValueExW(key, L"VendorId", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&vendor), 4);
  ::RegSetValueExW(key, L"ProductId", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&product), 4);
  ::RegSetValueExW(key, L"SerialIndex", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&a.serialIndex), 4);
  ::RegSetValueExW(key, L"DeviceAddress", 0, REG_BINARY, a.address, 4);
  ::RegSetValueExW(key, L"HostAddress", 0, REG_BINARY, host, 4);
  const auto text = [&](const wchar_t* name, const std::wstring& value) {
    ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  };
  text(L"Manufacturer", L"Arden");
  text(L"Product", L"VLX22");
  text(L"Serial", a.serial);
  ::RegCloseKey(key);
}

DWORD Resets(DWORD number) {
  DWORD value = 0, size = sizeof(value);
  ::RegGetValueW(HKEY_LOCAL_MACHINE, (kAdapters + L"\\" + std::to_wstring(number)).c_str(), L"Resets", RRF_RT_REG_DWORD,
                 nullptr, &value, &size);
  return value;
}

std::string Log() { return testing_backend::ReadFileBytes(kLogFolder + L"\\log.txt").value_or(""); }

class UsbLanDeviceWine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    StopDriver();
    ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kAdapters.c_str());
    SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr);
    const std::wstring image = WindowsPath(USBLAN_STANDIN_SYS);
    SC_HANDLE service = ::CreateServiceW(manager, kService, kService, SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                                         SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, image.c_str(), nullptr, nullptr,
                                         nullptr, nullptr, nullptr);
    ASSERT_NE(service, nullptr) << ::GetLastError();
    // The driver reads the adapters' key at each request: it must exist before the start.
    HKEY key = nullptr;
    ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kAdapters.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    ::RegCloseKey(key);
    EXPECT_TRUE(::StartServiceW(service, 0, nullptr)) << ::GetLastError();
    ::CloseServiceHandle(service);
    ::CloseServiceHandle(manager);
  }
  static void TearDownTestSuite() { StopDriver(); }
  static void StopDriver() {
    SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = manager ? ::OpenServiceW(manager, kService, SERVICE_ALL_ACCESS) : nullptr;
    if (service) {
      SERVICE_STATUS status{};
      ::ControlService(service, SERVICE_CONTROL_STOP, &status);
      ::DeleteService(service);
      ::CloseServiceHandle(service);
    }
    if (manager) ::CloseServiceHandle(manager);
  }
  void SetUp() override {
    HKEY key = nullptr;
    ASSERT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kAdapters.c_str(), 0, KEY_ALL_ACCESS, &key), 0);
    ::RegDeleteTreeW(key, nullptr);
    ::RegCloseKey(key);
    testing_backend::RemoveTree(kLogFolder);
    testing_backend::CreateFolder(kLogFolder);
  }
  void TearDown() override { testing_backend::RemoveTree(kLogFolder); }
};

TEST_F(UsbLanDeviceWine, EveryActiveAdapterWithAnAddressAndASerialGivesItsPair) {
  SetAdapter({0, {169, 254, 10, 2}, 3, L"VLX22-0001"});
  SetAdapter({2, {169, 254, 10, 5}, 3, L"VLX22-0002"});
  // No serial string: left out.
  SetAdapter({5, {169, 254, 10, 9}, 0, L"VLX22-0009"});
  // 256 code units and no terminator: read in full, nothing past it.
  SetAdapter({15, {10, 0, 0, 7}, 3, std::wstring(256, L'S')});
  SerialAddressMap map{{L"stale", L"1.2.3.4"}};
  {
    UsbLanClient client;
    EXPECT_TRUE(client.GetUSBIPAddress(map));
  }
  const SerialAddressMap expected{{L"VLX22-0001", L"169.254.10.2"},
                                  {L"VLX22-0002", L"169.254.10.5"},
                                  {std::wstring(256, L'S'), L"10.0.0.7"}};
  EXPECT_EQ(map, expected);
  std::wstring ip;
  EXPECT_TRUE(GetUSBIPAddressForSerial(L"VLX22-0002", ip));
  EXPECT_EQ(ip, L"169.254.10.5");
  EXPECT_FALSE(GetUSBIPAddressForSerial(L"VLX22-0009", ip));
  EXPECT_EQ(ip, L"");
  const std::string log = Log();
  EXPECT_NE(log.find("IOCTL_USBLAN_DEVICES_ACTIVE: activeDevices: 4 mask: 8025 br: 8"), std::string::npos) << log;
  EXPECT_NE(log.find("IOCTL_USBLAN_DEVICE_INFO:[2] idVendor: 7c4e idProduct:  300 devIP:  50afea9 hostIp:  10afea9"),
            std::string::npos)
      << log;
}

TEST_F(UsbLanDeviceWine, AnAdapterWithoutAnAddressIsResetAndLeftOut) {
  SetAdapter({1, {0, 0, 0, 0}, 3, L"VLX22-0003"});
  // The stop cuts the settling wait after the reset short, as the service's stop does.
  ASSERT_TRUE(OpenStopRequest());
  RequestStop();
  SerialAddressMap map;
  {
    UsbLanClient client;
    EXPECT_FALSE(client.GetUSBIPAddress(map));
    // An adapter the driver does not have: the reset fails with the driver's error.
    client.ResetAdapterUsingIOCTL(9);
  }
  CloseStopRequest();
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(Resets(1), 1u);
  const std::string log = Log();
  EXPECT_NE(log.find("ResetAdapterUsingIOCTL: DeviceIoControl success adapterNumber: 1"), std::string::npos) << log;
  EXPECT_NE(log.find("ResetAdapterUsingIOCTL: DeviceIoControl failed \\\\.\\UsbLan: 1167 adapterNumber: 9"),
            std::string::npos)
      << log;
}

// An adapter unplugged between the list of active adapters and its own record: the failed
// request ends the whole lookup with false, whatever the adapters before it gave.
TEST_F(UsbLanDeviceWine, AnAdapterGoneBetweenTheListAndItsRecordEndsTheLookup) {
  SetAdapter({0, {169, 254, 10, 2}, 3, L"VLX22-0001"});
  SetAdapter({1, {169, 254, 10, 3}, 3, L"VLX22-0004"});
  HKEY key = nullptr;
  ASSERT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, (kAdapters + L"\\1").c_str(), 0, KEY_SET_VALUE, &key), 0);
  const DWORD gone = 1;
  ::RegSetValueExW(key, L"Gone", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&gone), 4);
  ::RegCloseKey(key);
  SerialAddressMap map;
  {
    UsbLanClient client;
    EXPECT_FALSE(client.GetUSBIPAddress(map));
  }
  std::wstring ip;
  EXPECT_FALSE(GetUSBIPAddressForSerial(L"VLX22-0001", ip));
  EXPECT_EQ(ip, L"");
  const std::string log = Log();
  EXPECT_NE(log.find("GetUSBIPAddress: DeviceIoControl failed 48f"), std::string::npos) << log;  // 1167
}

}  // namespace

