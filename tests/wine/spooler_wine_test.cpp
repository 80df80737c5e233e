// The spooler calls of the product against Wine's spooler: queues added with AddPrinterW on
// the driver name the product looks for, then the Bidi check (OpenPrinterW, GetPrinterW level
// 2 asked for its size, then filled), the port-in-use and model-queue enumerations
// (EnumPrintersW, local and connections, level 2) and the queue wait (OpenPrinterW).
#include <windows.h>
#include <winspool.h>
// Plain seam names below, not the SDK's A/W macros.
#include "platform/win32/undef_sdk_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DriverInstall/USBInstallService/provisioning/DriverInstallation.h"
#include "DriverInstall/USBInstallService/provisioning/InstallConstants.h"
#include "DriverInstall/USBInstallService/provisioning/PrinterPorts.h"
#include "common/IBidiGetPrinterInfo.h"
#include "platform/printer_enum.h"

namespace {

struct Queue {
  const wchar_t* name;
  const wchar_t* port;
  DWORD attributes;
};

// A Bidi queue, one without Bidi, and a Bidi queue on a port the check never asks.
const Queue kQueues[] = {
    {L"Arden Wine Bidi Queue", L"ArdenWinePortBidi:", PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_ENABLE_BIDI},
    {L"Arden Wine Plain Queue", L"ArdenWinePortPlain:", PRINTER_ATTRIBUTE_LOCAL},
    {L"Arden Wine Nul Queue", L"nul:", PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_ENABLE_BIDI},
};

void DeleteQueue(const wchar_t* name) {
  PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
  HANDLE printer = nullptr;
  if (::OpenPrinterW(const_cast<wchar_t*>(name), &printer, &all)) {
    ::DeletePrinter(printer);
    ::ClosePrinter(printer);
  }
  // A queue Wine lists but cannot open (see WineDiffersInWhatAddPrinterRefuses) goes by its key.
  ::RegDeleteTreeW(HKEY_LOCAL_MACHINE,
                   (std::wstring(L"System\\CurrentControlSet\\Control\\Print\\Printers\\") + name).c_str());
}

// AddPrinterW of one queue on the model's driver: the handle (closed here) and the last error.
HANDLE AddQueue(const Queue& q, DWORD& error, const wchar_t* datatype = L"RAW") {
  PRINTER_INFO_2W info{};
  info.pPrinterName = const_cast<wchar_t*>(q.name);
  info.pPortName = const_cast<wchar_t*>(q.port);
  info.pDriverName = const_cast<wchar_t*>(kCardPrinterName);
  info.pPrintProcessor = const_cast<wchar_t*>(L"winprint");
  info.pDatatype = const_cast<wchar_t*>(datatype);
  info.Attributes = q.attributes;
  ::SetLastError(0);
  HANDLE printer = ::AddPrinterW(nullptr, 2, reinterpret_cast<BYTE*>(&info));
  error = ::GetLastError();
  if (printer) ::ClosePrinter(printer);
  return printer;
}

class SpoolerWine : public ::testing::Test {
 protected:
  void SetUp() override {
    // The model's driver, made of a file every Wine prefix has: the spooler only records it.
    const std::wstring file = L"C:\\windows\\system32\\wineps.drv";
    DRIVER_INFO_3W driver{};
    driver.cVersion = 3;
    driver.pName = const_cast<wchar_t*>(kCardPrinterName);
    driver.pDriverPath = driver.pDataFile = driver.pConfigFile = const_cast<wchar_t*>(file.c_str());
    ASSERT_TRUE(::AddPrinterDriverExW(nullptr, 3, reinterpret_cast<BYTE*>(&driver), APD_COPY_NEW_FILES))
        << ::GetLastError();
    for (const auto& q : kQueues) {
      DeleteQueue(q.name);
      DWORD error = 0;
      ASSERT_NE(AddQueue(q, error), nullptr) << "AddPrinterW failed with " << error;
    }
  }
  void TearDown() override {
    for (const auto& q : kQueues) DeleteQueue(q.name);
    DeleteQueue(L"Arden Wine Untyped Queue");
  }
};

TEST_F(SpoolerWine, TheBidiCheckReadsTheQueueThroughItsSizeThenFill) {
  // Only the filled PRINTER_INFO_2 tells these apart: its attributes, then its port.
  EXPECT_TRUE(IsBidiPrinter(L"Arden Wine Bidi Queue"));
  EXPECT_FALSE(IsBidiPrinter(L"Arden Wine Plain Queue"));
  EXPECT_FALSE(IsBidiPrinter(L"Arden Wine Nul Queue"));
}

TEST_F(SpoolerWine, GetPrinterLevel2AsTheBidiCheckCallsIt) {
  HANDLE printer = nullptr;
  ASSERT_TRUE(::OpenPrinterW(const_cast<wchar_t*>(L"Arden Wine Bidi Queue"), &printer, nullptr));
  DWORD needed = 0;
  ::SetLastError(0);
  EXPECT_FALSE(::GetPrinterW(printer, 2, nullptr, 0, &needed));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  ASSERT_GT(needed, sizeof(PRINTER_INFO_2W));
  std::vector<BYTE> buffer(needed);
  ASSERT_TRUE(::GetPrinterW(printer, 2, buffer.data(), needed, &needed));
  const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
  EXPECT_STREQ(info->pPortName, L"ArdenWinePortBidi:");
  EXPECT_STREQ(info->pDriverName, kCardPrinterName);
  EXPECT_EQ(info->Attributes & PRINTER_ATTRIBUTE_ENABLE_BIDI, static_cast<DWORD>(PRINTER_ATTRIBUTE_ENABLE_BIDI));
  ::ClosePrinter(printer);
}

TEST_F(SpoolerWine, AQueueThatDoesNotExistIsTakenForBidiAsTheCheckIntends) {
  // OpenPrinterW: ERROR_INVALID_PRINTER_NAME; the check goes on with no handle, GetPrinterW
  // fails with ERROR_INVALID_HANDLE, and a queue it cannot read counts as Bidi.
  HANDLE printer = nullptr;
  ::SetLastError(0);
  EXPECT_FALSE(::OpenPrinterW(const_cast<wchar_t*>(L"Arden Wine No Such Queue"), &printer, nullptr));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));
  DWORD needed = 0;
  EXPECT_FALSE(::GetPrinterW(nullptr, 2, nullptr, 0, &needed));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_TRUE(IsBidiPrinter(L"Arden Wine No Such Queue"));
}

TEST_F(SpoolerWine, PortInUseAndModelQueuesComeFromTheEnumeration) {
  EXPECT_TRUE(IsPortNameInUse(L"ArdenWinePortBidi"));
  EXPECT_TRUE(IsPortNameInUse(L"ArdenWinePortPlain:"));
  EXPECT_FALSE(IsPortNameInUse(L"ArdenWinePortNone"));
  const auto queues = ListModelQueues();
  ASSERT_TRUE(queues) << "the spooler did not list its queues";
  for (const auto& q : kQueues) {
    ASSERT_TRUE(queues->contains(q.name)) << std::string(q.name, q.name + wcslen(q.name));
    EXPECT_EQ(queues->at(q.name), q.port);
  }
}

TEST_F(SpoolerWine, EnumerationAsTheProductAsksAndWithTheNetworkFlag) {
  // The product's flags: a buffer of 0 gives ERROR_INSUFFICIENT_BUFFER and the size.
  std::vector<platform::PrinterInfo2> printers;
  std::uint32_t needed = 0, returned = 0;
  const std::uint32_t flags = platform::kPrinterEnumLocal | platform::kPrinterEnumConnections;
  ::SetLastError(0);
  EXPECT_FALSE(platform::EnumPrinters2(flags, 0, printers, needed, returned));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_GT(needed, 0u);
  ASSERT_TRUE(platform::EnumPrinters2(flags, needed, printers, needed, returned));
  EXPECT_GE(returned, std::size(kQueues));
  // PRINTER_ENUM_NETWORK is valid only at level 1 ([MS-RPRN] RpcEnumPrinters: the level MUST be
  // 1). Wine differs: it takes the flag at level 2 and answers as without it.
  std::uint32_t networkNeeded = 0, networkReturned = 0;
  std::vector<platform::PrinterInfo2> network;
  ::SetLastError(0);
  EXPECT_FALSE(platform::EnumPrinters2(flags | platform::kPrinterEnumNetwork, 0, network, networkNeeded, networkReturned));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(networkNeeded, needed);
}

TEST_F(SpoolerWine, TheQueueWaitOpensAnExistingQueueOnly) {
  EXPECT_TRUE(WaitForQueue(L"Arden Wine Bidi Queue", false));
  EXPECT_FALSE(WaitForQueue(L"Arden Wine No Such Queue", false));
}

TEST_F(SpoolerWine, WineDiffersInWhatAddPrinterRefuses) {
  // An existing name: Windows fails with ERROR_PRINTER_ALREADY_EXISTS; Wine hands out a handle.
  DWORD error = 0;
  EXPECT_NE(AddQueue(kQueues[0], error), nullptr);
  // No data type: Wine records the queue but cannot open it (AddPrinterW fails with
  // ERROR_INVALID_PRINTER_NAME, OpenPrinterW too) although it lists it.
  const Queue untyped{L"Arden Wine Untyped Queue", L"ArdenWinePortUntyped:", PRINTER_ATTRIBUTE_LOCAL};
  EXPECT_EQ(AddQueue(untyped, error, nullptr), nullptr);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));
  EXPECT_FALSE(WaitForQueue(untyped.name, false));
  EXPECT_TRUE(IsPortNameInUse(L"ArdenWinePortUntyped:"));
}

}  // namespace
