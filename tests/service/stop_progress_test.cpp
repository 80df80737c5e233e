// The stop under the simulated SCM: it keeps the SCM informed while it waits for a long pass,
// it is never lost when its hand-offs fail, and it runs once whoever claims it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "DriverInstall/USBInstallService/service/ServiceState.h"
#include "DriverInstall/USBInstallService/service/StopSequence.h"
#include "platform/time.h"
#include "tests/support/ServiceHostTest.h"

namespace {

constexpr std::uint32_t kStopPending = platform::kServiceStopPending;
constexpr std::uint32_t kStopped = platform::kServiceStopped;
constexpr std::uint32_t kRunning = platform::kServiceRunning;

class StopProgressTest : public ServiceHostTest {};

TEST_F(StopProgressTest, AStopDuringALongPassReportsANewCheckPointWithinEveryWaitHint) {
  constexpr std::uint32_t kPassMs = 5 * 60 * 1000;
  // Stepped: the pass's five minutes and the stop's waits move the clock in their true order,
  // however busy the machine running the test is.
  machine.clock().StartStepping(std::chrono::minutes(5));
  StartService();
  std::atomic<bool> stopSent{false};
  // The stop comes while the arrival's pass has begun; the pass then takes five minutes.
  machine.faults().BeforeCall("CoInitialize", L"", [&] {
    stopSent = scm().Control(platform::kServiceControlStop);
    platform::Sleep(kPassMs);
  });
  auto arrival = cm().ArriveAsync(kGuidDevinterfaceUsbDevice, PrinterPath(L"SN600"));
  EXPECT_EQ(scm().WaitForExit(), 1);
  arrival.wait();
  machine.clock().StopStepping();
  ASSERT_TRUE(stopSent);
  const auto reports = scm().Reports();
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports.back().status.currentState, kStopped);
  std::size_t firstStop = 0;
  while (reports[firstStop].status.currentState != kStopPending) ++firstStop;
  // From the handler's stop-pending to stopped: about five minutes, every gap inside the
  // wait hint, each stop-pending with a higher check point than the one before.
  EXPECT_GE(reports.back().timeMs - reports[firstStop].timeMs, kPassMs);
  for (std::size_t i = firstStop + 1; i < reports.size(); ++i) {
    EXPECT_LE(reports[i].timeMs - reports[i - 1].timeMs, kPendingWaitHintMs) << i;
    if (reports[i].status.currentState == kStopPending)
      EXPECT_GT(reports[i].status.checkPoint, reports[i - 1].status.checkPoint) << i;
  }
  EXPECT_GE(reports.size() - firstStop, 2u + kPassMs / kPendingWaitHintMs);
  EXPECT_EQ(machine.handles().OpenCount(), 0u);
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
