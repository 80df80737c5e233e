/*
 * Checks the properties of the installation constants that paths, commands and names built from
 * them rely on: single backslashes, exact lengths, a port number equal to its text form, and a
 * copy suffix that takes any number of digits.
 */
#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "DriverInstall/USBInstallService/provisioning/InstallConstants.h"

namespace {

TEST(InstallConstants, PortKeyPathTakesAPortNameWithOneBackslash) {
  // The key path brings its own closing backslash, so the port name follows directly.
  const std::wstring key = std::wstring(kTcpIpPortsKeyPath) + kUsbPortBaseName;
  EXPECT_EQ(std::wstring(kTcpIpPortsKeyPath).size(), 75u);
  EXPECT_NE(key.find(L"\\Ports\\USB VLX22 Port"), std::wstring::npos);
  EXPECT_EQ(key.find(L"\\\\"), std::wstring::npos);
}

TEST(InstallConstants, LengthsOtherCodeDependsOn) {
  EXPECT_EQ(std::wstring(kPrinterHardwareIdPrefix).size(), 22u);
  EXPECT_EQ(std::wstring(kStartLinkCommand), L"cmd.exe /c start \"link\" ");
  EXPECT_EQ(std::wstring(kStartLinkCommand).size(), 24u);
  EXPECT_EQ(std::to_wstring(kRawPortNumber), kRawPortNumberText);
}

TEST(InstallConstants, CopySuffixFormatsItsNumber) {
  wchar_t buf[32];
  std::swprintf(buf, 32, kCopySuffixFormat, 1);
  EXPECT_EQ(std::wstring(buf), L" (Copy 1)");
  std::swprintf(buf, 32, kCopySuffixFormat, 12);
  EXPECT_EQ(std::wstring(buf), L" (Copy 12)");
}

}  // namespace
