// The service with its real per-device worker: arrivals provision printers, and a stop that
// comes while passes run returns only after every one of them has ended.
#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "DriverInstall/USBInstallService/provisioning/InstallConstants.h"
#include "platform/sim/spooler.h"
#include "platform/sim/usblan_driver.h"
#include "tests/support/ServiceHostTest.h"

namespace {

class ServiceProvisioningTest : public ServiceHostTest {};

TEST_F(ServiceProvisioningTest, StopRightAfterSixteenArrivalsWaitsForEveryPass) {
  machine.Get<sim::Spooler>().AddDriver({kCardPrinterName, L""});
  for (std::uint32_t n = 0; n < 16; ++n) {
    sim::UsbLanAdapter adapter;
    adapter.number = n;
    adapter.serial = L"SN" + std::to_wstring(n);
    adapter.deviceAddress = {10, 0, static_cast<std::uint8_t>(n), 2};
    machine.Get<sim::UsbLanDriver>().AddAdapter(adapter);
  }
  StartTracing();
  StartService();
  std::vector<std::shared_future<void>> arrivals;
  for (int n = 0; n < 16; ++n)
    arrivals.push_back(cm().ArriveAsync(kGuidDevinterfaceUsbDevice,
                                        L"\\\\?\\USB#VID_7C4E&PID_0300#SN" + std::to_wstring(n) +
                                            L"#{a5dcbf10-6530-11d2-901f-00c04fb951ed}"));
  EXPECT_EQ(StopService(), 1);
  // By the time the process has ended, every pass it ran has finished and been traced.
  const auto finished = EventsOf(diag::TraceGroup::Device, 17).size() + EventsOf(diag::TraceGroup::Device, 18).size();
  const auto started = EventsOf(diag::TraceGroup::Device, 13).size();
  EXPECT_EQ(finished, started);
  for (auto& a : arrivals) WaitForCallback(a, "an arrival's callback to return");
  EXPECT_EQ(scm().Statuses().back().currentState, platform::kServiceStopped);
  EXPECT_EQ(OpenInterfaceHandles(), 0u);
}

}  // namespace
