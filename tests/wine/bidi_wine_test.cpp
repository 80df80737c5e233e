// The Bidi query, the dashboard address and the page's launch under Wine, through the real COM
// runtime and spooler: the test prefix registers the stand-in Bidi spooler (tests/wine/bidispl/,
// Wine has none) for CLSID_BidiSpl and CLSID_BidiRequest, and gives the http and https
// protocols a program that writes down the address it was asked to open, in place of a browser.
#include <windows.h>
#include <winspool.h>
// Plain seam names below, not the SDK's A/W macros.
#include "platform/win32/undef_sdk_names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "DriverInstall/USBInstallService/postinstall/DashboardLauncher.h"
#include "DriverInstall/USBInstallService/provisioning/InstallConstants.h"
#include "common/IBidiGetPrinterInfo.h"
#include "common/PrinterInfo.h"
#include "platform/text.h"

namespace {

// The build gives the path with forward slashes.
std::wstring WindowsPath(std::wstring path) {
  for (auto& c : path)
    if (c == L'/') c = L'\\';
  return path;
}
const std::wstring kLibrary = WindowsPath(BIDISPL_STANDIN_DLL);
const std::wstring kAnswers = kLibrary.substr(0, kLibrary.find_last_of(L'\\') + 1) + L"bidispl-answers\\";
const std::wstring kQueue = L"Arden Wine Dashboard Queue";
const wchar_t* const kClassKeys[] = {L"Software\\Classes\\CLSID\\{2A614240-A4C5-4C33-BD87-1BC709331639}",
                                     L"Software\\Classes\\CLSID\\{B9162A23-45F9-47CC-80F5-FE0FE9B9E1A2}"};
const wchar_t* const kProtocols[] = {L"http", L"https"};

void SetValue(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  HKEY k = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr), 0);
  ::RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(k);
}

std::string ReadFile(const std::wstring& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void DeleteQueue() {
  PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
  HANDLE printer = nullptr;
  if (::OpenPrinterW(const_cast<wchar_t*>(kQueue.c_str()), &printer, &all)) {
    ::DeletePrinter(printer);
    ::ClosePrinter(printer);
  }
}

class BidiWine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const wchar_t* key : kClassKeys) {
      SetValue(std::wstring(key) + L"\\InprocServer32", nullptr, kLibrary);
      SetValue(std::wstring(key) + L"\\InprocServer32", L"ThreadingModel", L"Both");
    }
    for (const wchar_t* protocol : kProtocols) {
      const std::wstring key = std::wstring(L"Software\\Classes\\") + protocol;
      // The protocol's own key is kept as Wine made it; only its open command is replaced.
      HKEY k = nullptr;
      if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, (key + L"\\shell\\open\\command").c_str(), 0, KEY_READ, &k) == 0) {
        wchar_t old[1024] = {};
        DWORD size = sizeof(old);
        ::RegQueryValueExW(k, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(old), &size);
        // A run that ended without its tear-down left its own command: Wine's goes back.
        savedCommands().push_back(std::wstring(old).find(L"pages.txt") == std::wstring::npos
                                      ? std::wstring(old)
                                      : L"\"C:\\windows\\system32\\winebrowser.exe\" \"%1\"");
        ::RegCloseKey(k);
      } else {
        savedCommands().push_back(L"");
      }
      SetValue(key + L"\\shell\\open\\command", nullptr,
               L"C:\\windows\\system32\\cmd.exe /c echo %1>>\"" + kAnswers + L"pages.txt\"");
    }
    ::CreateDirectoryW(kAnswers.c_str(), nullptr);
    DeleteQueue();
    const std::wstring file = L"C:\\windows\\system32\\wineps.drv";
    DRIVER_INFO_3W driver{};
    driver.cVersion = 3;
    driver.pName = const_cast<wchar_t*>(kCardPrinterName);
    driver.pDriverPath = driver.pDataFile = driver.pConfigFile = const_cast<wchar_t*>(file.c_str());
    ASSERT_TRUE(::AddPrinterDriverExW(nullptr, 3, reinterpret_cast<BYTE*>(&driver), APD_COPY_NEW_FILES));
    PRINTER_INFO_2W info{};
    info.pPrinterName = const_cast<wchar_t*>(kQueue.c_str());
    info.pPortName = const_cast<wchar_t*>(L"ArdenWinePortDashboard:");
    info.pDriverName = const_cast<wchar_t*>(kCardPrinterName);
    info.pPrintProcessor = const_cast<wchar_t*>(L"winprint");
    info.pDatatype = const_cast<wchar_t*>(L"RAW");
    info.Attributes = PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_ENABLE_BIDI;
    HANDLE printer = ::AddPrinterW(nullptr, 2, reinterpret_cast<BYTE*>(&info));
    ASSERT_NE(printer, nullptr) << ::GetLastError();
    ::ClosePrinter(printer);
  }
  static void TearDownTestSuite() {
    DeleteQueue();
    for (const wchar_t* key : kClassKeys) ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, key);
    for (std::size_t i = 0; i < std::size(kProtocols); ++i) {
      const std::wstring key = std::wstring(L"Software\\Classes\\") + kProtocols[i] + L"\\shell\\open\\command";
      if (savedCommands()[i].empty())
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
      else
        SetValue(key, nullptr, savedCommands()[i]);
    }
  }
  static std::vector<std::wstring>& savedCommands() {
    static std::vector<std::wstring> saved;
    return saved;
  }

  void SetUp() override {
    ::DeleteFileW((kAnswers + L"calls.log").c_str());
    ::DeleteFileW((kAnswers + L"pages.txt").c_str());
    ::DeleteFileW((kAnswers + kQueue + L".bin").c_str());
  }
  // The printer's answer: the record's document as UTF-16 bytes, as the printer's driver sends it.
  static void Answer(std::int32_t portType, const std::wstring& address, const std::wstring& firmware) {
    PrinterInfo info;
    info.PortType = portType;
    info.PrinterAddress = address;
    info.FirmwareNumber = firmware;
    const auto xml = info.ToXml();
    ASSERT_TRUE(xml.has_value());
    const std::vector<std::uint8_t> bytes = platform::ToUtf16LeBytes(*xml);
    std::ofstream(std::filesystem::path(kAnswers + kQueue + L".bin"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  static std::string Calls() { return ReadFile(kAnswers + L"calls.log"); }
  // The addresses the protocol's program was given, once the first has been written (within
  // 20 s: the page goes through cmd's start and the shell's protocol lookup).
  static std::string PagesOpened() {
    const std::wstring pages = kAnswers + L"pages.txt";
    HANDLE change = ::FindFirstChangeNotificationW(kAnswers.c_str(), FALSE,
                                                  FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE);
    for (int i = 0; i < 100 && ReadFile(pages).find('\n') == std::string::npos; ++i) {
      ::WaitForSingleObject(change, 200);
      ::FindNextChangeNotification(change);
    }
    ::FindCloseChangeNotification(change);
    std::string text = ReadFile(pages);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
  }
};

TEST_F(BidiWine, TheRecordComesFromTheQueuesAnswerAndTheBindingEnds) {
  Answer(1, L"169.254.10.2", L"D2.10.3");
  PrinterInfo record;
  EXPECT_EQ(BidiGetPrinterInfo(kQueue, kPrinterStatusSchema, record), S_OK);
  EXPECT_EQ(record.PortType, 1);
  EXPECT_EQ(record.PrinterAddress, L"169.254.10.2");
  EXPECT_EQ(record.FirmwareNumber, L"D2.10.3");
  EXPECT_EQ(Calls(), "BindDevice " + platform::ToUtf8(kQueue) + " 2\n"
                     "SendRecv Get \\Printer.PrinterStatus:Read\n"
                     "UnbindDevice\n");
}

TEST_F(BidiWine, EachFailingStepGivesItsHResultAndLeavesTheRecordAlone) {
  struct Case {
    const char* what;
    std::wstring queue;
    bool emptyAnswer;
    HRESULT expected;
    bool unbound;
  } cases[] = {
      // Not on the spooler: the check counts it as Bidi, the binding is refused as OpenPrinter is.
      {"absent queue", L"Arden Wine No Such Dashboard Queue", false, HRESULT_FROM_WIN32(ERROR_INVALID_PRINTER_NAME),
       false},
      // The printer does not answer: the request fails and holds no output entry 0.
      {"no answer", kQueue, false, E_INVALIDARG, false},
      // An answer of no bytes: nothing to read, the binding ends.
      {"empty answer", kQueue, true, S_OK, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    if (c.emptyAnswer) std::ofstream(std::filesystem::path(kAnswers + kQueue + L".bin"), std::ios::binary);
    PrinterInfo record;
    EXPECT_EQ(BidiGetPrinterInfo(c.queue, kPrinterStatusSchema, record), c.expected);
    EXPECT_EQ(record.PrinterAddress, L"0.0.0.0");
    EXPECT_EQ(record.PortType, 0);
    // A failed step after the binding leaves it for the object's release.
    EXPECT_EQ(Calls().find("UnbindDevice") != std::string::npos, c.unbound) << Calls();
  }
}

TEST_F(BidiWine, AUsbPrintersPageStartsAsTheConsoleUserThroughCmdsStart) {
  Answer(1, L"169.254.10.2", L"D2.10.3");
  postinstall::DashboardLauncher launcher(kQueue);
  ASSERT_TRUE(launcher.openInUserSession());
  const std::wstring url = launcher.GetDashboardUrl();
  ASSERT_FALSE(url.empty());
  EXPECT_NE(url.find(L"://169.254.10.2"), std::wstring::npos) << platform::ToUtf8(url);
  launcher.OpenDashboardUrl(url, true);
  EXPECT_EQ(PagesOpened(), platform::ToUtf8(url));
}

TEST_F(BidiWine, ANetworkPrintersPageAlsoGoesToTheConsoleUser) {
  Answer(0, L"printer-7.example", L"");
  postinstall::DashboardLauncher launcher(kQueue);
  EXPECT_FALSE(launcher.openInUserSession());
  const std::wstring url = launcher.GetDashboardUrl();
  EXPECT_EQ(url, L"https://printer-7.example");
  launcher.OpenDashboardUrl(url, true);
  EXPECT_EQ(PagesOpened(), platform::ToUtf8(url));
}

}  // namespace
