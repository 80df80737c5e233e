// Two whole provisioning passes of two printers plugged in together, with the one-shot
// requests of the settings file set: they are carried out once for the machine.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "DriverInstall/USBInstallService/provisioning/InstallConstants.h"
#include "DriverInstall/USBInstallService/provisioning/ProvisioningPass.h"
#include "DriverInstall/USBInstallService/provisioning/ProvisioningRequest.h"
#include "platform/com.h"
#include "platform/time.h"
#include "platform/sim/rundll32.h"
#include "platform/sim/spooler.h"
#include "tests/support/SimTest.h"

namespace {

const std::wstring kSettings = L"C:\\ProgramData\\Kestrel\\Arden Card Printer\\PrinterSettings.ini";

class TwoPassesTest : public SimTest {
 protected:
  TwoPassesTest() {
    StartTrace();
    machine.Get<sim::Spooler>().AddDriver({kCardPrinterName, L""});
    machine.Get<sim::Rundll32>();
    fs().WriteTextFile(L"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\vlx22UI.dll", "MZ");
    fs().CreateFolder(L"C:\\ProgramData\\Kestrel\\Arden Card Printer");
  }
  static bool Pass(const std::wstring& serial, const std::wstring& address) {
    ProvisioningRequest request;
    const std::int32_t hr = platform::CoInitialize();
    request.ComInitialized = platform::Succeeded(hr);
    request.ComUsable = platform::Succeeded(hr);
    return ProvisionPrinter(request, L"", serial, address);
  }
};

// The first pass to clear a request is held there for a simulated second; on the stepped
// clock the other pass runs to its post-install tasks within that second, and must find the
// request cleared, or the second printer prints a sample card of its own.
TEST_F(TwoPassesTest, PrintOneSampleCardAsOnePrinterAloneWould) {
  fs().WriteTextFile(kSettings, "[Global]\r\nPrintSampleCard=1\r\n");
  machine.faults().BeforeCall("WritePrivateProfileStringW", L"PrinterSettings.ini", [] { platform::Sleep(1000); });
  bool results[2] = {};
  machine.clock().StartStepping();
  std::vector<sim::Thread> passes;
  {
    sim::Clock::Participation starting(machine.clock());
    passes.emplace_back(machine.clock(), [&] { results[0] = Pass(L"SNA", L"10.0.1.2"); });
    passes.emplace_back(machine.clock(), [&] { results[1] = Pass(L"SNB", L"10.0.2.2"); });
  }
  for (auto& pass : passes) pass.Join();
  machine.clock().StopStepping();

  EXPECT_TRUE(results[0]);
  EXPECT_TRUE(results[1]);
  EXPECT_EQ(machine.clock().Stalls(), 0u);
  const auto cards = machine.Get<sim::Rundll32>().SampleCardsPrinted();
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_TRUE(cards[0] == kCardPrinterName || cards[0] == std::wstring(kCardPrinterName) + L" (Copy 1)");
  EXPECT_EQ(EventsOf(diag::TraceGroup::Provisioning, 140).size(), 1u);
  EXPECT_EQ(EventsOf(diag::TraceGroup::Provisioning, 141).size(), 2u);
  EXPECT_EQ(fs().ReadTextFile(kSettings), "[Global]\r\nPrintSampleCard=0\r\n");
}

}  // namespace
