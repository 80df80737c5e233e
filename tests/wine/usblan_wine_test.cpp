// The USB-LAN client where no USB-LAN driver is installed: the real CreateFileA fails.
#include <gtest/gtest.h>

#include "DriverInstall/USBInstallService/usblan/UsbLanClient.h"
#include "tests/support/Backend.h"

namespace {

// Runs the real client class and the one-call lookup function on a machine where the device cannot
// be opened, and checks that each failed lookup empties its output and adds one line to a log
// folder that the test removes and recreates first.
const std::wstring kLogFolder = L"C:\\ArdenPrinterDriverUSBLog";

TEST(UsbLanWine, AbsentDriverGivesFalseAndOneLogLine) {
  testing_backend::RemoveTree(kLogFolder);
  testing_backend::CreateFolder(kLogFolder);
  SerialAddressMap map{{L"stale", L"1.2.3.4"}};
  {
    UsbLanClient client;
    EXPECT_FALSE(client.GetUSBIPAddress(map));
  }
  EXPECT_TRUE(map.empty());
  std::wstring ip = L"left over";
  EXPECT_FALSE(GetUSBIPAddressForSerial(L"VLX22-0001", ip));
  EXPECT_EQ(ip, L"");

  const std::string log = testing_backend::ReadFileBytes(kLogFolder + L"\\log.txt").value_or("");
  const std::string line = "\tGetUSBIPAddress: CreateFile failed \\\\.\\UsbLan: 2\r\n";
  std::size_t count = 0;
  // Searching again from at + 1 steps past the match just counted; from at itself the loop would
  // find the same place forever.
  for (std::size_t at = log.find("GetUSBIPAddress"); at != std::string::npos; at = log.find("GetUSBIPAddress", at + 1))
    ++count;
  EXPECT_EQ(count, 2u) << log;  // one line per lookup
  EXPECT_NE(log.find(line), std::string::npos) << log;
  testing_backend::RemoveTree(kLogFolder);
}

}  // namespace
