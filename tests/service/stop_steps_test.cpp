// The stop's check points, one for each step it made and none for a step it did not, and the
// keep-alive poll held at its pace while the start has not yet let passes run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "DriverInstall/USBInstallService/service/ServiceState.h"
#include "platform/time.h"
#include "tests/support/ServiceHostTest.h"

namespace {

using platform::ServiceStatus;
constexpr std::uint32_t kStopPending = platform::kServiceStopPending;
constexpr std::uint32_t kStopped = platform::kServiceStopped;
constexpr std::uint32_t kRunning = platform::kServiceRunning;

ServiceStatus StopPending(std::uint32_t checkPoint) { return {0x10, kStopPending, 1, 0, 0, checkPoint, 30000}; }
ServiceStatus Stopped() { return {0x10, kStopped, 1, 0, 0, 0, 0}; }

struct StopCase {
  const char* name;
  bool attachedAtStart;  // a printer present at the start: an entry for the stop to release
  bool stopDuringPass;   // the stop comes while an arrival's pass runs; the pass ends at its next step
  std::vector<ServiceStatus> fromStop;
};

class StopCheckPointTest : public ServiceHostTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopCheckPointTest, ReportsOneCheckPointPerStepMade) {
  const auto& c = GetParam();
  // Stepped: the pass's pause below ends only once the stop waits for it.
  machine.clock().StartStepping();
  // A printer no port can be tied to (a serial number longer than a port name can hold): it
  // is tracked and gets its one pass, and no later attempt the stepping clock could bring on
  // before the stop.
  if (c.attachedAtStart) cm().AddInterface(kGuidDevinterfaceUsbDevice, PrinterPath(std::wstring(49, L'S')));
  StartService();
  const std::size_t before = scm().Reports().size();
  std::atomic<bool> stopSent{false};
  if (c.stopDuringPass) {
    machine.faults().BeforeCall("CoInitialize", L"", [&] {
      stopSent = scm().Control(platform::kServiceControlStop);
      platform::Sleep(1000);
    });
    cm().ArriveAsync(kGuidDevinterfaceUsbDevice, PrinterPath(L"SN801"));
  } else {
    stopSent = scm().Control(platform::kServiceControlStop);
  }
  WaitForState(kStopped, std::string("the stopped state (") + c.name + ")");
  EXPECT_EQ(WaitForExit(), 1);
  machine.clock().StopStepping();
  ASSERT_TRUE(stopSent);
  const auto statuses = scm().Statuses();
  EXPECT_EQ(std::vector<ServiceStatus>(statuses.begin() + static_cast<std::ptrdiff_t>(before), statuses.end()),
            c.fromStop);
}

INSTANTIATE_TEST_SUITE_P(
    Stops, StopCheckPointTest,
    ::testing::Values(
        // The handler's report, the stop's own; nothing released.
        StopCase{"NothingToRelease", false, false, {StopPending(4), StopPending(5), Stopped()}},
        // ... and the entry released.
        StopCase{"AnEntry", true, false, {StopPending(4), StopPending(5), StopPending(6), Stopped()}},
        // ... the pass that ended, then the entry released.
        StopCase{"APassThatEndsAndAnEntry", false, true,
                 {StopPending(4), StopPending(5), StopPending(6), StopPending(7), Stopped()}}),
    [](const auto& info) { return std::string(info.param.name); });

// Between queueing the poll and reporting running, the start lets no pass run yet: a printer
// listed at the start is due, and the poll must still sleep its interval rather than spin on it
// (under a controlled schedule, a poll that never waits keeps the start off its turn for good).
class KeepAlivePollBeforeTheStart : public ServiceHostTest {};

TEST_F(KeepAlivePollBeforeTheStart, WaitsItsIntervalWhileThePassesAreHeld) {
  cm().AddInterface(kGuidDevinterfaceUsbDevice, PrinterPath(L"SN802"));
  std::atomic<bool> held{false};
  int waits = 0;
  std::uint64_t heldMs = 0;
  // Running is reported after the poll is queued and before the start's passes: hold the start
  // there for ten seconds of the poll's time, or until the poll has waited fifty times.
  scm().SetReportHook([&](const sim::ServiceControlManager::StatusReport& r) {
    if (r.status.currentState != kRunning || held.exchange(true)) return;
    const int waitsBefore = machine.faults().CallCount("WaitForSingleObject");
    const std::uint64_t from = machine.clock().NowMs();
    WaitUntil("ten seconds of the poll's waits, or fifty of them", [&] {
      waits = machine.faults().CallCount("WaitForSingleObject") - waitsBefore;
      return machine.clock().NowMs() >= from + 10000 || waits >= 50;
    }, testsupport::RealTimeOnly());
    heldMs = machine.clock().NowMs() - from;
  });
  StartService();
  scm().SetReportHook(nullptr);
  ASSERT_TRUE(held);
  // One wait per interval held, and a spare for each end; the clock runs on while the test's
  // thread looks, so the hold can outlast its ten seconds on a loaded machine.
  EXPECT_LE(waits, static_cast<int>(heldMs / kKeepAliveIntervalMs) + 2) << "the poll's waits over " << heldMs << " ms";
  EXPECT_GE(heldMs, 10000u);
  EXPECT_EQ(StopService(), 1);
}

}  // namespace
