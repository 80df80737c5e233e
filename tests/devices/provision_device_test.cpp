// The per-device worker's exception boundary: whatever a provisioning pass lets through ends
// there, is traced, and still leaves the pass's WMI session released and COM uninitialised on
// the notification thread.
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "DriverInstall/USBInstallService/devices/ProvisionDevice.h"
#include "DriverInstall/USBInstallService/provisioning/InstallConstants.h"
#include "platform/sim/com_apartments.h"
#include "platform/sim/spooler.h"
#include "platform/sim/wmi.h"
#include "tests/support/SimTest.h"

namespace {

using diag::TraceGroup;

const std::wstring kPath = L"\\\\?\\USB#VID_7C4E&PID_0300#SN1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

struct ThrowingPass {
  const char* name;
  std::uint16_t event;                  // the worker's event for the exception
  std::vector<std::string> arguments;   // as the trace shows them
};

class ProvisionDeviceTest : public SimTest, public ::testing::WithParamInterface<ThrowingPass> {
 protected:
  void SetUp() override {
    StartTrace();
    // A tracked port whose host address names the printer, so the pass looks its queues up.
    auto& spooler = machine.Get<sim::Spooler>();
    spooler.AddDriver({kCardPrinterName, L""});
    spooler.AddPort({kUsbPortBaseName, L"SN1"});
    spooler.AddQueue({kCardPrinterName, kUsbPortBaseName, kCardPrinterName});
  }
};

TEST_P(ProvisionDeviceTest, AnExceptionEndsThePassTracedWithItsSessionReleased) {
  const auto& c = GetParam();
  if (c.event == 20) {
    // A spooler record without a driver name: the queue listing raises a COM error.
    machine.Get<sim::Spooler>().AddQueue({L"Broken", L"LPT1:", L""});
  } else {
    // An allocation that fails while the session is open, halfway through the pass.
    const auto provisioning = diag::MessageGuid(TraceGroup::Provisioning);
    etw().onEvent = [provisioning](const sim::TraceRecord& r) {
      if (r.messageGuid == provisioning && r.messageNumber == 24) throw std::bad_alloc();
    };
  }
  ProvisionDevice(kPath);
  etw().onEvent = nullptr;

  const auto caught = EventsOf(TraceGroup::Device, c.event);
  ASSERT_EQ(caught.size(), 1u);
  EXPECT_EQ(caught[0].arguments, c.arguments);
  EXPECT_TRUE(HasEvent(TraceGroup::Device, 18));
  EXPECT_FALSE(HasEvent(TraceGroup::Device, 17));
  // The session went before COM did, and COM is as the thread had it.
  EXPECT_TRUE(HasEvent(TraceGroup::Provisioning, 118));
  EXPECT_EQ(machine.Get<sim::Wmi>().LiveObjects(), 0);
  EXPECT_TRUE(machine.Get<sim::ComApartments>().All().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Exceptions, ProvisionDeviceTest,
    ::testing::Values(ThrowingPass{"ComError", 20, {"SN1", "80004005"}},
                      ThrowingPass{"StandardException", 21, {"SN1", "std::bad_alloc"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
