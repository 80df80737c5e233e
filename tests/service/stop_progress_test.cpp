// The stop under the simulated SCM: it keeps the SCM informed while it waits for a long pass,
// it is never lost when its hand-offs fail, and it runs once whoever claims it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "DriverInstall/USBInstallService/devices/PrinterPasses.h"
#include "DriverInstall/USBInstallService/service/ServiceState.h"
#include "DriverInstall/USBInstallService/service/StopSequence.h"
#include "platform/sim/spooler.h"
#include "platform/time.h"
#include "tests/support/ServiceHostTest.h"

namespace {

constexpr std::uint32_t kStopPending = platform::kServiceStopPending;
constexpr std::uint32_t kStopped = platform::kServiceStopped;
constexpr std::uint32_t kRunning = platform::kServiceRunning;

class StopProgressTest : public ServiceHostTest {};

TEST_F(StopProgressTest, AStopDuringACallThatDoesNotReturnEndsInSecondsWithNoCheckPointFromATimer) {
  constexpr std::uint32_t kCallMs = 5 * 60 * 1000;
  // Stepped: the call's five minutes and the stop's waits move the clock in their true order,
  // however busy the machine running the test is.
  machine.clock().StartStepping(std::chrono::minutes(5));
  StartService();
  std::atomic<bool> stopSent{false};
  // The stop comes while the arrival's pass is inside a call that then takes five minutes, as
  // a synchronous WMI or spooler call can.
  machine.faults().BeforeCall("CoInitialize", L"", [&] {
    stopSent = scm().Control(platform::kServiceControlStop);
    platform::Sleep(kCallMs);
  });
  cm().ArriveAsync(kGuidDevinterfaceUsbDevice, PrinterPath(L"SN600"));
  // A stop that waited for the call would report stopped only when it returns, five minutes on.
  testsupport::WaitLimits limits;
  limits.simulatedMs = 60000;
  WaitForState(kStopped, "the stopped state, due 10 s after the stop began at the latest", limits);
  ASSERT_TRUE(stopSent);
  const auto reports = scm().Reports();
  std::size_t firstStop = 0;
  while (reports[firstStop].status.currentState != kStopPending) ++firstStop;
  // Stopped well inside the 30 s Windows Installer waits, with the pass left inside its call.
  EXPECT_LE(reports.back().timeMs - reports[firstStop].timeMs, 20000u);
  EXPECT_EQ(reports.back().status.currentState, kStopped);
  // The check points said only what advanced: the handler's, the stop's first, the entry
  // released; the pass that hangs gave none.
  std::vector<std::uint32_t> checkPoints;
  for (std::size_t i = firstStop; i + 1 < reports.size(); ++i) checkPoints.push_back(reports[i].status.checkPoint);
  EXPECT_EQ(checkPoints.size(), 3u);
  for (std::size_t i = 1; i < checkPoints.size(); ++i) EXPECT_GT(checkPoints[i], checkPoints[i - 1]);
  EXPECT_EQ(EventsOf(diag::TraceGroup::Device, 45).size(), 0u) << "no session recorded the trace";
  // The process ends with the stopped report, and the pass in it with the process: when its
  // call would have returned, nothing of it runs.
  EXPECT_EQ(scm().WaitForExit(), 1);
  machine.clock().Sleep(kCallMs);
  machine.clock().StopStepping();
  EXPECT_EQ(machine.Get<sim::Spooler>().ports.size(), 0u);
}

TEST_F(StopProgressTest, AStopWhoseEventAndWorkItemBothFailRunsInTheHandler) {
  StartService();
  // The handler's two hand-offs fail; nothing else would ever run the stop.
  machine.faults().Inject("SetEvent", {.error = platform::kErrorInvalidHandle, .times = 1});
  machine.faults().Inject("QueueUserWorkItem", {.error = 1450, .times = 1});
  ASSERT_TRUE(scm().Control(platform::kServiceControlStop));
  ASSERT_TRUE(scm().WaitForState(kStopped));
  EXPECT_EQ(scm().WaitForExit(), 1);
  const auto reports = scm().Reports();
  EXPECT_EQ(reports.back().status.currentState, kStopped);
  EXPECT_EQ(reports.back().threadId, scm().MainThreadId());  // run by the handler itself
  EXPECT_EQ(pool().CountsOf(reinterpret_cast<const void*>(&StopWorkItem)).queued, 0);
  EXPECT_EQ(cm().InterfaceRegistrations(), 0u);
}

// One refused status report, wherever it comes: the report is made again, so the SCM never
// keeps a state the service has left (a start pending that no stop control can reach, a stop
// pending whose dispatcher never returns).
class RefusedReportTest : public StopProgressTest, public ::testing::WithParamInterface<int> {};

TEST_P(RefusedReportTest, IsMadeAgainAndTheServiceRunsAndStops) {
  // The start's reports: three start-pending, then running; the stop's: stop-pending from the
  // handler, from the stop, then stopped.
  StartTrace();
  machine.faults().Inject("SetServiceStatus", {.error = platform::kErrorInvalidHandle, .skip = GetParam(), .times = 1});
  StartService();
  ASSERT_TRUE(scm().Control(platform::kServiceControlStop));
  testsupport::WaitLimits limits;
  WaitForState(kStopped, "the stopped state", limits);
  EXPECT_EQ(scm().WaitForExit(), 1);
  std::vector<std::uint32_t> states;
  for (const auto& r : scm().Reports()) states.push_back(r.status.currentState);
  const std::vector<std::uint32_t> expected{platform::kServiceStartPending, platform::kServiceStartPending,
                                            platform::kServiceStartPending, kRunning, kStopPending, kStopPending,
                                            kStopped};
  EXPECT_EQ(states, expected);
  const auto refused = EventsOf(diag::TraceGroup::Device, 52);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].arguments[0], std::to_string(expected[GetParam()]));
  EXPECT_EQ(refused[0].arguments[1], std::to_string(platform::kErrorInvalidHandle));
}

INSTANTIATE_TEST_SUITE_P(EachReport, RefusedReportTest, ::testing::Range(0, 7));

TEST_F(StopProgressTest, AStopControlBetweenAFailedStartsClaimAndItsReportStopsOnce) {
  machine.faults().Inject("CM_Get_Device_Interface_ListW", {.error = platform::kCrAccessDenied});
  std::atomic<bool> armed{false}, sent{false};
  bool delivered = false;
  std::uint32_t error = 0;
  // After running is reported, the next report is the failed start's own stop-pending: the
  // control arrives just before it, when the start has claimed the stop.
  scm().SetReportHook([&](const sim::ServiceControlManager::StatusReport& r) {
    if (r.status.currentState != kRunning || armed.exchange(true)) return;
    machine.faults().BeforeCall("SetServiceStatus", L"", [&] {
      sent = true;
      delivered = scm().Control(platform::kServiceControlStop, &error);
    });
  });
  scm().StartProcess(&ProcessEntry);
  ASSERT_TRUE(scm().WaitForState(kStopped));
  EXPECT_EQ(scm().WaitForExit(), 1);
  scm().SetReportHook(nullptr);
  ASSERT_TRUE(sent);
  EXPECT_TRUE(delivered) << error;
  // One stop: one stopped state, with the start's error; every handle closed once.
  int stopped = 0;
  for (const auto& s : scm().Statuses())
    if (s.currentState == kStopped) {
      ++stopped;
      EXPECT_EQ(s.win32ExitCode, 5u);
    }
  EXPECT_EQ(stopped, 1);
  EXPECT_EQ(pool().CountsOf(reinterpret_cast<const void*>(&StopWorkItem)).queued, 0);
  EXPECT_EQ(machine.faults().CallCount("CloseHandle"), machine.faults().CallCount("CreateEventW"));
  EXPECT_EQ(machine.handles().OpenCount(), 0u);
}

}  // namespace
