// Provisioning operations against the real calls under Wine: registry reads, short paths,
// drive listing, file status, and the WMI session with the parts of WMI Wine implements
// (no Win32_Printer rows; StdRegProv's SetStringValue).
#include <windows.h>
// Plain seam names below, not the SDK's A/W macros.
#include "platform/win32/undef_sdk_names.h"

#include <gtest/gtest.h>

#include "DriverInstall/USBInstallService/provisioning/DriverPackageLocation.h"
#include "DriverInstall/USBInstallService/provisioning/InstallConstants.h"
#include "DriverInstall/USBInstallService/provisioning/PortRegistryValues.h"
#include "DriverInstall/USBInstallService/provisioning/PrinterPorts.h"
#include "DriverInstall/USBInstallService/provisioning/QueueNaming.h"
#include "DriverInstall/USBInstallService/provisioning/WmiSession.h"
#include "platform/drives.h"
#include "platform/com.h"
#include "tests/support/Backend.h"
#include "tests/wine/WineWmiSession.h"

namespace {

// Runs the provisioning functions against the live registry, files, drives and WMI service of a
// Wine prefix. The port tests share one key under HKEY_LOCAL_MACHINE, which they delete, build up
// with the helpers and delete again, so they must not run at the same time. The folder test
// changes the process-wide current directory and puts it back. The WMI tests use a session that
// their fixture opens and closes around each test.
const std::wstring kTestPort = L"Arden Wine Test Port";

std::wstring PortKey() { return std::wstring(kTcpIpPortsKeyPath) + kTestPort; }

void CreatePortKey() {
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, PortKey().c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
            ERROR_SUCCESS);
  ::RegCloseKey(key);
}

// The byte count includes the terminator: SERIAL1 has 7 characters, so (7 + 1) * 2 = 16 bytes are
// stored.
void SetPortValue(const std::wstring& value) {
  ASSERT_EQ(::RegSetKeyValueW(HKEY_LOCAL_MACHINE, PortKey().c_str(), kPrinterInstanceNameValue, REG_SZ, value.c_str(),
                              static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
}

// A failed read, whether from a missing value, another type or text over 259 characters, gives the
// absent marker, which keeps it apart from a value that exists but is empty.
std::wstring ReadPortValue(const wchar_t* name) {
  wchar_t buffer[260] = {};
  DWORD size = sizeof(buffer);
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, PortKey().c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &size) !=
      ERROR_SUCCESS)
    return L"<absent>";
  return buffer;
}

// The tree is deleted first because a run that stopped early can leave the key behind. The steps
// then add the key and the value one at a time, so a wrong answer points to its step.
TEST(ProvisioningWine, PortRegistryValueIsComparedExactly) {
  ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, PortKey().c_str());
  EXPECT_EQ(PortRegistryMatchesSerial(kTestPort, L"SERIAL1"), Provisioned::No);  // no key
  CreatePortKey();
  EXPECT_EQ(PortRegistryMatchesSerial(kTestPort, L"SERIAL1"), Provisioned::No);  // no value
  SetPortValue(L"SERIAL1");
  EXPECT_EQ(PortRegistryMatchesSerial(kTestPort, L"SERIAL1"), Provisioned::Yes);
  EXPECT_EQ(PortRegistryMatchesSerial(kTestPort, L"serial1"), Provisioned::No);
  EXPECT_EQ(PortRegistryMatchesSerial(kTestPort, L"SERIAL"), Provisioned::No);
  ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, PortKey().c_str());
}

TEST(ProvisioningWine, PackageBelowACurrentDirectoryWithABlankIsFoundByItsShortFolder) {
  const std::wstring current = L"C:\\arden wine pkg";
  testing_backend::RemoveTree(current);
  testing_backend::CreateFolder(current + L"\\usb\\Windows10");
  testing_backend::WriteFileBytes(current + L"\\usb\\Windows10\\vlx22usbdrv.inf", "[Version]");
  wchar_t saved[MAX_PATH] = {};
  ::GetCurrentDirectoryW(MAX_PATH, saved);
  ASSERT_TRUE(::SetCurrentDirectoryW(current.c_str()));
  std::wstring folder, inf;
  // The result is kept so that the old directory is back before the checks. Windows does not
  // remove a folder that is a process's current directory, so the final RemoveTree depends on
  // this.
  const int result = LocateUsbDriverPackage(folder, inf);
  ::SetCurrentDirectoryW(saved);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(inf, L"vlx22usbdrv.inf");
  EXPECT_EQ(folder.find(L' '), std::wstring::npos);
  // The next check joins folder and inf without a separator, so the backslash has to be there.
  EXPECT_TRUE(folder.ends_with(L"\\"));
  EXPECT_EQ(FileExists(folder + inf), 0);  // the short form names the same file
  testing_backend::RemoveTree(current);
}

TEST(ProvisioningWine, DrivesAreListedAndNoneIsACdRomWithThePackage) {
  std::vector<wchar_t> none;
  const std::uint32_t needed = platform::GetLogicalDriveStrings(none);
  ASSERT_GT(needed, 4u);
  std::vector<wchar_t> roots(needed);
  const std::uint32_t written = platform::GetLogicalDriveStrings(roots);
  ASSERT_EQ(written, needed - 1);
  EXPECT_EQ(std::wstring(roots.data()), L"C:\\");
  EXPECT_EQ(platform::GetDriveType(L"C:\\"), platform::kDriveFixed);
  std::wstring folder = L"stale";
  EXPECT_EQ(FindDriverOnMedia(folder), 2);
  EXPECT_EQ(folder, L"stale");  // no CD-ROM was looked at
}

TEST(ProvisioningWine, FileStatusOfFilesFoldersAndAbsentPaths) {
  EXPECT_EQ(FileExists(L"C:\\windows"), 0);
  EXPECT_EQ(FileExists(L"C:\\windows\\system32\\cmd.exe"), 0);
  EXPECT_EQ(FileExists(L"C:\\arden no such file.inf"), 2);
  EXPECT_EQ(platform::WStat(L"C:\\arden no such file.inf"), 2);
}

// Protected inheritance keeps request within reach of the TEST_F bodies, which are classes derived
// from this one.
class WmiWine : public ::testing::Test, protected WineWmiSession {
 protected:
  void SetUp() override { Open(); }
  void TearDown() override { Close(); }
};

TEST_F(WmiWine, QueueAndPortNamesOnASystemWithoutThem) {
  // A second locator in the process: process security is already set (RPC_E_TOO_LATE).
  std::unique_ptr<platform::WbemLocator> second;
  EXPECT_GE(CreateWmiLocator(second), 0);
  std::wstring queue, port = kUsbPortBaseName;
  EXPECT_EQ(ChooseQueueName(*request.printingServices, queue), 0);
  EXPECT_EQ(queue, kCardPrinterName);
  EXPECT_EQ(ChoosePortName(*request.printingServices, port), 0);
  EXPECT_EQ(port, kUsbPortBaseName);
  // Wine has no port class: its answer is "no port" or "no answer", never "provisioned".
  EXPECT_NE(FindProvisionedPort(*request.printingServices, L"O'BRIEN%_["), Provisioned::Yes);
}

TEST_F(WmiWine, PortRegistryValuesThroughStdRegProv) {
  ASSERT_GE(ConnectWmiNamespace(kDefaultNamespace, *request.locator, request.registryServices), 0);
  ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, PortKey().c_str());
  CreatePortKey();
  // Written through WMI but read back through the Win32 registry calls. The value names and 9100
  // are spelled out below, so a changed product constant fails here instead of agreeing with
  // itself.
  EXPECT_GE(SetPortRegistryValues(*request.registryServices, kTestPort, L"SERIAL1", L"", kRawPortNumberText), 0);
  EXPECT_EQ(ReadPortValue(L"PrinterInstanceName"), L"SERIAL1");
  // Empty text, not the absent marker, shows that the empty value was really stored.
  EXPECT_EQ(ReadPortValue(L"BelcarraIPAddress"), L"");
  EXPECT_EQ(ReadPortValue(L"gSoapPortNumber"), L"9100");
  EXPECT_EQ(PortRegistryMatchesSerial(kTestPort, L"SERIAL1"), Provisioned::Yes);
  ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, PortKey().c_str());
}

}  // namespace
