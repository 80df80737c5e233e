// The passes of an attached, unbound printer off the straight path: a stop during a failing
// pass, an arrival during a pass, and a removal delivered after the next arrival. Each of the
// printer's passes fails.
#include <gtest/gtest.h>

#include <atomic>

#include "DriverInstall/USBInstallService/devices/DeviceList.h"
#include "DriverInstall/USBInstallService/provisioning/InstallConstants.h"
#include "platform/sim/event_log.h"
#include "platform/sim/spooler.h"
#include "platform/sim/usblan_driver.h"
#include "tests/support/ServiceHostTest.h"

namespace {

class PrinterPassesTest : public ServiceHostTest {
 protected:
  const std::wstring printer = PrinterPath(L"SN700");

  void SetUp() override { StartTracing(); }

  std::size_t Count(std::uint16_t number) { return EventsOf(diag::TraceGroup::Device, number).size(); }
  std::size_t Passes() { return Count(14); }
  // Application log entries with this number (the log keeps the full identifier, severity bits
  // included).
  int Entries(std::uint32_t number) {
    int n = 0;
    for (const auto& e : machine.Get<sim::EventLog>().Entries()) n += (e.eventId & 0xFFFFu) == number ? 1 : 0;
    return n;
  }
};

// The stop comes while a pass that fails runs: the pass tells nothing of a later attempt, since
// the next start looks at the printer again.
TEST_F(PrinterPassesTest, AStopDuringAFailingPassWritesNoRetryWarningAndSetsNoAttempt) {
  StartService();
  std::atomic<bool> stopSent{false};
  machine.faults().BeforeCall("CoInitialize", L"", [&] { stopSent = scm().Control(platform::kServiceControlStop); });
  cm().ArriveAsync(kGuidDevinterfaceUsbDevice, printer);
  EXPECT_EQ(WaitForExit(), 1);
  ASSERT_TRUE(stopSent);
  EXPECT_EQ(Passes(), 1u);
  EXPECT_EQ(Count(18), 1u) << "the pass failed";
  EXPECT_EQ(Entries(2001), 0);
  EXPECT_EQ(Entries(3001), 0);
  EXPECT_EQ(Count(41), 0u) << "no later attempt set";
}

// The printer is attached anew while its pass runs (a re-plug whose removal was lost): the new
// attachment gets a pass of its own after the running one.
TEST_F(PrinterPassesTest, AnArrivalDuringARunningPassGetsAPassOfItsOwn) {
  StartService();
  machine.faults().BeforeCall("CoInitialize", L"", [&] {
    WaitForCallback(cm().ArriveAsync(kGuidDevinterfaceUsbDevice, printer), "the second arrival's callback to return");
  });
  Arrive(printer);
  EXPECT_EQ(Passes(), 2u);
  EXPECT_EQ(Count(13), 2u) << "each a first pass of its attachment";
  EXPECT_EQ(StopService(), 1);
}

// Re-plugged, with the notifications side by side: the new interface's arrival is delivered
// before the old one's removal. The printer is present and stays in the list, tracked, with
// its attempts going on.
TEST_F(PrinterPassesTest, ARemovalDeliveredAfterTheNextArrivalLeavesThePrinterAttachedAndTried) {
  // Its port cannot be created: each pass fails at once. The poll's sleeps, slowed down, keep
  // the later attempts well behind the steps of the test.
  machine.Get<sim::Spooler>().AddDriver({kCardPrinterName, L""});
  sim::UsbLanAdapter adapter;
  adapter.serial = L"SN700";
  adapter.deviceAddress = {169, 254, 71, 2};
  machine.Get<sim::UsbLanDriver>().AddAdapter(adapter);
  machine.faults().Inject("PutInstance", {.hresult = static_cast<std::int32_t>(0x80041004), .subject = L"Win32_TCPIPPrinterPort"});
  machine.clock().SetRealMicrosPerSimMs(50);
  cm().AddInterface(kGuidDevinterfaceUsbDevice, printer);
  StartService();
  ASSERT_EQ(Count(41), 1u);
  WaitForCallback(cm().ArriveAsync(kGuidDevinterfaceUsbDevice, printer), "the new interface's arrival to return");
  WaitForPasses("the new attachment's pass to end");
  // The removal takes the interface out of the simulated list; on the machine it is the new
  // one's, present all along: whoever lists the interfaces from now on finds it.
  cm().beforeListFill = [&] { cm().AddInterface(kGuidDevinterfaceUsbDevice, printer); };
  Remove(printer);
  const std::size_t attemptsBefore = Count(40);
  const std::uint64_t until = machine.clock().NowMs() + 20000;
  WaitUntil("twenty seconds of the poll's time", [&] { return machine.clock().NowMs() >= until; },
            testsupport::RealTimeOnly());
  cm().beforeListFill = nullptr;
  EXPECT_EQ(Count(46), 1u) << "the listing took the printer on again";
  EXPECT_TRUE(IsPrinterAttached(printer));
  EXPECT_EQ(TrackedDeviceCount(), 1u);
  EXPECT_GT(Count(40), attemptsBefore) << "its later attempt ran";
  EXPECT_EQ(StopService(), 1);
}

}  // namespace
