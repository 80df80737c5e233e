// The WMI steps of a provisioning pass under Wine, through the real COM runtime and WMI calls:
// the test prefix's administrative locator is the stand-in (tests/wine/wbem/), which connects
// Wine's own and adds the printing classes Wine lacks: the port creation (PutInstance of
// Win32_TCPIPPrinterPort and its call result), the port values (Wine's own StdRegProv), the
// driver (ExecMethod of Win32_PrinterDriver.AddPrinterDriver with an embedded DriverInfo),
// the queue (PutInstance of Win32_Printer, then Wine's spooler), and the printer-state
// reading (the port query's Like literal, the queue through Wine's spooler).
#include <windows.h>
#include <winspool.h>
// Plain seam names below, not the SDK's A/W macros.
#include "platform/win32/undef_sdk_names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "DriverInstall/USBInstallService/provisioning/DriverInstallation.h"
#include "DriverInstall/USBInstallService/provisioning/InstallConstants.h"
#include "DriverInstall/USBInstallService/provisioning/PortRegistryValues.h"
#include "DriverInstall/USBInstallService/provisioning/PrinterPorts.h"
#include "DriverInstall/USBInstallService/provisioning/PrinterState.h"
#include "platform/wmi.h"
#include "tests/support/Backend.h"
#include "tests/wine/WineWmiSession.h"

namespace {

constexpr wchar_t kLocatorKey[] = L"Software\\Classes\\CLSID\\{CB8555CC-9128-11D1-AD9B-00C04FD8FDFF}\\InprocServer32";
// What Wine registers for the class; a run that ended without its tear-down left the
// stand-in's path, which must not be taken for Wine's.
constexpr wchar_t kWineLocator[] = L"C:\\windows\\system32\\wbem\\wbemprox.dll";
const std::wstring kSerial = L"VLX22-WMI0001";
const std::wstring kPort = L"Arden Wine WMI Port";
const std::wstring kQueue = L"Arden Wine WMI Queue";
const std::wstring kModel = L"Arden Wine WMI Model";
const std::wstring kPackage = L"C:\\arden wine wmi package";

std::wstring WindowsPath(std::wstring path) {
  for (auto& c : path)
    if (c == L'/') c = L'\\';
  return path;
}

void SetLocator(const std::wstring& path) {
  ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, kLocatorKey, nullptr, REG_SZ, path.c_str(),
                    static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
}

void DeleteQueue(const std::wstring& name) {
  PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
  HANDLE printer = nullptr;
  if (::OpenPrinterW(const_cast<wchar_t*>(name.c_str()), &printer, &all)) {
    ::DeletePrinter(printer);
    ::ClosePrinter(printer);
  }
}

class PrintingWmiWine : public ::testing::Test, public WineWmiSession {
 protected:
  static void SetUpTestSuite() {
    SetLocator(WindowsPath(WBEM_STANDIN_DLL));
  }
  static void TearDownTestSuite() { SetLocator(kWineLocator); }
  void SetUp() override {
    Clean();
    testing_backend::CreateFolder(kPackage);
    std::ofstream(std::filesystem::path(kPackage + L"\\model.inf")) << "[Version]\r\n";
    Open();
    ASSERT_GE(ConnectWmiNamespace(kDefaultNamespace, *request.locator, request.registryServices), 0);
  }
  void TearDown() override {
    Close();
    Clean();
  }
  static void Clean() {
    DeleteQueue(kQueue);
    ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, (std::wstring(kTcpIpPortsKeyPath) + kPort).c_str());
    ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, (std::wstring(kTcpIpPortsKeyPath) + kPort + L" (Copy 1)").c_str());
    testing_backend::RemoveTree(kPackage);
  }
  platform::WbemServices& printing() { return *request.printingServices; }
};

TEST_F(PrintingWmiWine, APrinterIsBoundStepByStepAndEachStepShowsInTheStateRead) {
  // Nothing yet: no port holds the serial.
  PrinterState state = ReadPrinterState(printing(), kSerial);
  EXPECT_EQ(state.provisioned, Provisioned::No);
  EXPECT_EQ(state.port, L"");

  ASSERT_EQ(CreatePrinterPort(printing(), kPort, kSerial), 0);
  // A second port of that name is refused with the documented "already exists".
  EXPECT_EQ(CreatePrinterPort(printing(), kPort, kSerial), platform::kWbemEAlreadyExists);
  state = ReadPrinterState(printing(), kSerial);
  EXPECT_EQ(state.provisioned, Provisioned::No);
  EXPECT_EQ(state.port, kPort);  // half made: its values and queue are missing
  EXPECT_TRUE(state.valuesMissing);

  ASSERT_GE(SetPortRegistryValues(*request.registryServices, kPort, kSerial, L"169.254.10.2", kRawPortNumberText), 0);
  state = ReadPrinterState(printing(), kSerial);
  EXPECT_FALSE(state.valuesMissing);
  EXPECT_EQ(state.queue, L"");

  // The driver: its package's INF must be there.
  EXPECT_FALSE(AddPrinterDriverByWmi(printing(), kModel, kPackage + L"\\missing.inf"));
  ASSERT_TRUE(AddPrinterDriverByWmi(printing(), kModel, kPackage + L"\\model.inf"));
  // The queue as a pass makes it once the print UI's wait has run out (Wine's print UI makes
  // none: the wait's minute is left out here).
  ASSERT_EQ(CreateQueueInstance(printing(), kModel, kQueue, kPort), 0);
  EXPECT_TRUE(WaitForQueue(kQueue, false, kPort));
  // The same queue again: refused, as WMI refuses an instance that exists.
  EXPECT_EQ(CreateQueueInstance(printing(), kModel, kQueue, kPort), platform::kWbemEAlreadyExists);
  // A queue of another model on the port does not bind the printer: only the card printer's does.
  state = ReadPrinterState(printing(), kSerial);
  EXPECT_EQ(state.queue, L"");
  EXPECT_EQ(state.provisioned, Provisioned::No);
}

TEST_F(PrintingWmiWine, TheModelsQueueOnThePortBindsThePrinter) {
  ASSERT_EQ(CreatePrinterPort(printing(), kPort, kSerial), 0);
  ASSERT_GE(SetPortRegistryValues(*request.registryServices, kPort, kSerial, L"169.254.10.2", kRawPortNumberText), 0);
  ASSERT_TRUE(AddPrinterDriverByWmi(printing(), kCardPrinterName, kPackage + L"\\model.inf"));
  ASSERT_EQ(CreateQueueInstance(printing(), kCardPrinterName, kQueue, kPort), 0);
  ASSERT_TRUE(WaitForQueue(kQueue, false, kPort));
  const PrinterState state = ReadPrinterState(printing(), kSerial);
  EXPECT_EQ(state.provisioned, Provisioned::Yes);
  EXPECT_EQ(state.port, kPort);
  EXPECT_EQ(state.queue, kQueue);
  EXPECT_EQ(FindProvisionedPort(printing(), kSerial), Provisioned::Yes);
  // Another printer's serial finds nothing: the Like literal matches only its own text.
  EXPECT_EQ(FindProvisionedPort(printing(), L"VLX22-WMI000%"), Provisioned::No);
}

// The port query's Like literal also lists a port of a longer serial that begins with this
// one: its values name that other printer, and the port is passed over, not completed.
TEST_F(PrintingWmiWine, APortOfALongerSerialIsAnotherPrintersAndIsPassedOver) {
  const std::wstring longer = kSerial + L"7";
  ASSERT_EQ(CreatePrinterPort(printing(), kPort, longer), 0);
  ASSERT_GE(SetPortRegistryValues(*request.registryServices, kPort, longer, L"169.254.10.3", kRawPortNumberText), 0);
  const PrinterState state = ReadPrinterState(printing(), kSerial);
  EXPECT_EQ(state.provisioned, Provisioned::No);
  EXPECT_EQ(state.port, L"");
  EXPECT_EQ(ReadPrinterState(printing(), longer).port, kPort);
}

// An administrator set the bound port's address by hand: the query no longer lists it, but its
// queue's port still names the serial, so the printer stays bound and gets no second port.
TEST_F(PrintingWmiWine, ABoundPortWhoseAddressWasChangedByHandStillBindsThePrinter) {
  ASSERT_EQ(CreatePrinterPort(printing(), kPort, kSerial), 0);
  ASSERT_GE(SetPortRegistryValues(*request.registryServices, kPort, kSerial, L"169.254.10.2", kRawPortNumberText), 0);
  ASSERT_TRUE(AddPrinterDriverByWmi(printing(), kCardPrinterName, kPackage + L"\\model.inf"));
  ASSERT_EQ(CreateQueueInstance(printing(), kCardPrinterName, kQueue, kPort), 0);
  ASSERT_TRUE(WaitForQueue(kQueue, false, kPort));
  const std::wstring address = L"169.254.10.2";
  ASSERT_EQ(::RegSetKeyValueW(HKEY_LOCAL_MACHINE, (std::wstring(kTcpIpPortsKeyPath) + kPort).c_str(), L"HostName",
                              REG_SZ, address.c_str(), static_cast<DWORD>((address.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  // Without WMI: the model's queues and their ports' values.
  EXPECT_EQ(IsSerialBoundToModelQueue(kSerial), Provisioned::Yes);
  EXPECT_EQ(IsSerialBoundToModelQueue(kSerial + L"7"), Provisioned::No);
  const PrinterState state = ReadPrinterState(printing(), kSerial);
  EXPECT_EQ(state.provisioned, Provisioned::Yes);
  EXPECT_EQ(state.port, kPort);
  EXPECT_EQ(state.queue, kQueue);
}

// A printer without a serial number is known by its port of empty host address: none at first,
// then the port a pass made (half made, no values are written for it), then bound once a
// model queue prints to it. A port of a serial is never taken for it.
TEST_F(PrintingWmiWine, APrinterWithoutASerialNumberIsFoundByItsPortOfEmptyHostAddress) {
  ASSERT_EQ(CreatePrinterPort(printing(), kPort + L" (Copy 1)", kSerial), 0);
  PrinterState state = ReadPrinterState(printing(), L"");
  EXPECT_EQ(state.provisioned, Provisioned::No);
  EXPECT_EQ(state.port, L"");
  ASSERT_EQ(CreatePrinterPort(printing(), kPort, L""), 0);
  state = ReadPrinterState(printing(), L"");
  EXPECT_EQ(state.provisioned, Provisioned::No);
  EXPECT_EQ(state.port, kPort);
  EXPECT_FALSE(state.valuesMissing);
  ASSERT_TRUE(AddPrinterDriverByWmi(printing(), kCardPrinterName, kPackage + L"\\model.inf"));
  ASSERT_EQ(CreateQueueInstance(printing(), kCardPrinterName, kQueue, kPort), 0);
  ASSERT_TRUE(WaitForQueue(kQueue, false, kPort));
  state = ReadPrinterState(printing(), L"");
  EXPECT_EQ(state.provisioned, Provisioned::Yes);
  EXPECT_EQ(state.port, kPort);
  EXPECT_EQ(state.queue, kQueue);
}

}  // namespace

