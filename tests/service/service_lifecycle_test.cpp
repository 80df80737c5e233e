// The service host under the simulated SCM: the status sequence of a start and a stop, the
// start-up failures, ignored controls and the waits of the stop sequence.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "DriverInstall/USBInstallService/diagnostics/TraceGroups.h"
#include "DriverInstall/USBInstallService/service/KeepAlivePoll.h"
#include "DriverInstall/USBInstallService/service/ServiceState.h"
#include "DriverInstall/USBInstallService/service/StopSequence.h"
#include "platform/sim/spooler.h"
#include "tests/support/ServiceHostTest.h"

namespace {

using platform::ServiceStatus;
constexpr std::uint32_t kStartPending = platform::kServiceStartPending;
constexpr std::uint32_t kStopPending = platform::kServiceStopPending;
constexpr std::uint32_t kRunning = platform::kServiceRunning;
constexpr std::uint32_t kStopped = platform::kServiceStopped;

ServiceStatus Pending(std::uint32_t state, std::uint32_t checkPoint, std::uint32_t exitCode = 0) {
  return {0x10, state, state == kStartPending ? 0u : 1u, exitCode, 0, checkPoint, 30000};
}
ServiceStatus Final(std::uint32_t state, std::uint32_t exitCode = 0) { return {0x10, state, 1, exitCode, 0, 0, 0}; }

class ServiceLifecycleTest : public ServiceHostTest {};

TEST_F(ServiceLifecycleTest, CleanStartAndStopReportTheFullSequence) {
  StartService();
  EXPECT_EQ(StopService(), 1);  // the dispatcher ran and returned
  EXPECT_EQ(scm().Statuses(), (std::vector<ServiceStatus>{
                                  Pending(kStartPending, 1), Pending(kStartPending, 2), Pending(kStartPending, 3),
                                  Final(kRunning), Pending(kStopPending, 4), Pending(kStopPending, 5),
                                  Final(kStopped)}));
  // Who reported what: the start on the service main thread, the handler's stop-pending on
  // the main thread, the rest of the stop on a pool thread.
  const auto reports = scm().Reports();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(reports[i].threadId, scm().ServiceMainThreadId()) << i;
  EXPECT_EQ(reports[4].threadId, scm().MainThreadId());
  EXPECT_NE(reports[5].threadId, scm().MainThreadId());
  EXPECT_NE(reports[5].threadId, scm().ServiceMainThreadId());
  EXPECT_EQ(reports[6].threadId, reports[5].threadId);
  // Everything the start created is gone.
  EXPECT_EQ(machine.handles().OpenCount(), 0u);
  EXPECT_EQ(cm().InterfaceRegistrations(), 0u);
  EXPECT_EQ(pool().RegisteredWaits(), 0u);
  WaitUntil("the keep-alive poll to return",
            [&] { return pool().CountsOf(reinterpret_cast<const void*>(&KeepAlivePoll)).finished == 1; });
}

TEST_F(ServiceLifecycleTest, StartedOutsideTheScmExitsWithZeroAndReportsNothing) {
  EXPECT_EQ(ProcessEntry(), 0);
  EXPECT_TRUE(scm().Reports().empty());
}

struct StartFailure {
  const char* name;
  const char* call;
  sim::Fault fault;
  std::uint32_t exitCode;
  std::vector<ServiceStatus> statuses;
};

class ServiceStartFailureTest : public ServiceLifecycleTest, public ::testing::WithParamInterface<StartFailure> {};

TEST_P(ServiceStartFailureTest, StopsWithTheErrorOfTheFailedStep) {
  const auto& c = GetParam();
  machine.faults().Inject(c.call, c.fault);
  scm().StartProcess(&ProcessEntry);
  EXPECT_EQ(WaitForExit(), 1);
  EXPECT_EQ(scm().Statuses(), c.statuses);
  EXPECT_EQ(machine.handles().OpenCount(), 0u);
  EXPECT_EQ(cm().InterfaceRegistrations(), 0u);
  EXPECT_EQ(pool().RegisteredWaits(), 0u);
}

const std::vector<ServiceStatus> kStoppedFromRunning(std::uint32_t code) {
  return {Pending(kStartPending, 1), Pending(kStartPending, 2), Pending(kStartPending, 3), Final(kRunning),
          Pending(kStopPending, 4, code), Final(kStopped, code)};
}
const std::vector<ServiceStatus> kStoppedFromStartPending(std::uint32_t code) {
  return {Pending(kStartPending, 1), Pending(kStartPending, 2), Pending(kStopPending, 3, code),
          Final(kStopped, code)};
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ServiceStartFailureTest,
    ::testing::Values(
        // Device tracking failures still reach running, then stop with the mapped code.
        StartFailure{"Subscription", "CM_Register_Notification", {.error = platform::kCrOutOfMemory}, 8,
                     kStoppedFromRunning(8)},
        StartFailure{"ListingSize", "CM_Get_Device_Interface_List_SizeW", {.error = platform::kCrFailure}, 13,
                     kStoppedFromRunning(13)},
        StartFailure{"Listing", "CM_Get_Device_Interface_ListW", {.error = platform::kCrAccessDenied}, 5,
                     kStoppedFromRunning(5)},
        // The stop machinery's failures skip the rest of the start.
        StartFailure{"StopEvent", "CreateEventW", {.error = 1450, .times = 1}, 1450, kStoppedFromStartPending(1450)},
        StartFailure{"StopWait", "RegisterWaitForSingleObject", {.error = 8}, 8, kStoppedFromStartPending(8)},
        StartFailure{"PollDoneEvent", "CreateEventW", {.error = 1816, .skip = 1, .times = 1}, 1816,
                     kStoppedFromStartPending(1816)},
        // No handler: nothing can be reported.
        StartFailure{"Handler", "RegisterServiceCtrlHandlerW", {.error = 1060}, 1060, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServiceLifecycleTest, OtherControlsThanStopAreIgnoredWithoutAReport) {
  StartService();
  const auto before = scm().Reports().size();
  // Interrogate, which every service accepts, and a user-defined code reach the handler.
  for (std::uint32_t control : {platform::kServiceControlInterrogate, 128u})
    EXPECT_TRUE(scm().Control(control)) << control;
  // The service accepts only stop: the SCM refuses the others itself.
  for (std::uint32_t control :
       {platform::kServiceControlPause, platform::kServiceControlContinue, platform::kServiceControlShutdown}) {
    std::uint32_t error = 0;
    EXPECT_FALSE(scm().Control(control, &error)) << control;
    EXPECT_EQ(error, 1052u) << control;  // ERROR_INVALID_SERVICE_CONTROL
  }
  EXPECT_EQ(scm().Reports().size(), before);
  EXPECT_EQ(StopService(), 1);
  EXPECT_EQ(scm().Statuses().back(), Final(kStopped));
}

TEST_F(ServiceLifecycleTest, APollThatCannotBeQueuedDoesNotHoldUpTheStop) {
  machine.faults().Inject("QueueUserWorkItem", {.error = 8, .times = 1});
  StartService();
  EXPECT_EQ(StopService(), 1);
  EXPECT_EQ(scm().Statuses().back(), Final(kStopped));
  EXPECT_EQ(pool().CountsOf(reinterpret_cast<const void*>(&KeepAlivePoll)).queued, 0);
}

struct StopStepFailure {
  const char* name;
  const char* call;
  sim::Fault fault;
};

class ServiceStopStepFailureTest : public ServiceLifecycleTest,
                                   public ::testing::WithParamInterface<StopStepFailure> {};

// A step of the stop that fails still ends in stopped, with everything the start made gone.
TEST_P(ServiceStopStepFailureTest, StillStops) {
  const auto& c = GetParam();
  StartService();
  machine.faults().Inject(c.call, c.fault);
  ASSERT_TRUE(scm().Control(platform::kServiceControlStop));
  WaitForState(kStopped, std::string("the stopped state (") + c.name + ")");
  EXPECT_EQ(WaitForExit(), 1);
  EXPECT_EQ(scm().Statuses().back(), Final(kStopped));
  EXPECT_EQ(machine.handles().OpenCount(), 0u);
  EXPECT_EQ(pool().RegisteredWaits(), 0u);
  EXPECT_GE(machine.faults().CallCount(c.call), 1);  // the failure was on the stop's path
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ServiceStopStepFailureTest,
    ::testing::Values(
        // The handler's signal to the stop's wait.
        StopStepFailure{"StopEventNotSet", "SetEvent", {.error = platform::kErrorInvalidHandle, .times = 1}},
        // The hand-off from the wait thread to a pool thread.
        StopStepFailure{"StopItemNotQueued", "QueueUserWorkItem", {.error = 1450, .times = 1}},
        // The keep-alive poll's signal that it has ended (after the handler's).
        StopStepFailure{"PollEndNotSignalled", "SetEvent", {.error = platform::kErrorInvalidHandle, .skip = 1, .times = 1}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServiceLifecycleTest, AStopDuringTheKeepAliveSleepEndsWithinThatSleep) {
  // Slow enough that the stop's own hand-offs between threads fit well inside one sleep.
  machine.clock().SetRealMicrosPerSimMs(50);
  StartService();
  EXPECT_EQ(StopService(), 1);
  const auto reports = scm().Reports();
  ASSERT_EQ(reports.size(), 7u);
  // From the stop sequence's own stop-pending report to the stopped state.
  const auto stopAt = reports[5].timeMs;
  const auto stoppedAt = reports[6].timeMs;
  EXPECT_GE(stoppedAt, stopAt);
  EXPECT_LE(stoppedAt - stopAt, 2000u);
}


struct PendingControlCase {
  const char* name;
  std::uint32_t state;       // the pending state reported
  std::uint32_t checkPoint;  // the report of that state to act at
  std::uint32_t control;
  std::uint32_t error;       // ControlService's error
};

class PendingControlTest : public ServiceLifecycleTest, public ::testing::WithParamInterface<PendingControlCase> {};

TEST_P(PendingControlTest, IsRefusedAsControlServiceDocumentsIt) {
  const auto& c = GetParam();
  std::atomic<bool> acted{false};
  bool delivered = true;
  std::uint32_t error = 0;
  // Sent from the reporting thread, right after the report (never from the dispatcher's own
  // thread, which would have to run the handler itself).
  scm().SetReportHook([&](const sim::ServiceControlManager::StatusReport& r) {
    if (r.status.currentState != c.state || r.status.checkPoint != c.checkPoint || acted.exchange(true)) return;
    delivered = scm().Control(c.control, &error);
  });
  StartService();
  EXPECT_EQ(StopService(), 1);
  scm().SetReportHook(nullptr);
  ASSERT_TRUE(acted);
  EXPECT_FALSE(delivered);
  EXPECT_EQ(error, c.error);
  EXPECT_EQ(scm().Statuses().back(), Final(kStopped));
}

INSTANTIATE_TEST_SUITE_P(
    States, PendingControlTest,
    ::testing::Values(
        // 1061: ERROR_SERVICE_CANNOT_ACCEPT_CTRL; 1052: ERROR_INVALID_SERVICE_CONTROL.
        PendingControlCase{"InterrogateWhileStartPending", kStartPending, 1, platform::kServiceControlInterrogate,
                           1061},
        // A start-pending service would get a stop it accepts; this one accepts none yet.
        PendingControlCase{"StopWhileStartPending", kStartPending, 2, platform::kServiceControlStop, 1052},
        // Check point 5 is the stop sequence's own report, on its pool thread.
        PendingControlCase{"StopWhileStopPending", kStopPending, 5, platform::kServiceControlStop, 1061},
        PendingControlCase{"InterrogateWhileStopPending", kStopPending, 5, platform::kServiceControlInterrogate,
                           1061}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServiceLifecycleTest, AStopControlOnTheTrackingFailurePathStopsOnce) {
  machine.faults().Inject("CM_Get_Device_Interface_ListW", {.error = platform::kCrAccessDenied});
  std::atomic<bool> sent{false};
  bool delivered = false;
  // The stop control comes between the running report and the start's own stop.
  scm().SetReportHook([&](const sim::ServiceControlManager::StatusReport& r) {
    if (r.status.currentState != kRunning || sent.exchange(true)) return;
    delivered = scm().Control(platform::kServiceControlStop);
  });
  scm().StartProcess(&ProcessEntry);
  // A second run of the stop would wait for the poll's event that the first one closed, and
  // the process would never end: look at the reports before waiting for it.
  WaitForState(kStopped, "the stopped state of the one stop");
  EXPECT_TRUE(delivered);
  // One stop sequence, begun by the handler, ending with the start's error.
  EXPECT_EQ(scm().Statuses(), (std::vector<ServiceStatus>{Pending(kStartPending, 1), Pending(kStartPending, 2),
                                                          Pending(kStartPending, 3), Final(kRunning),
                                                          Pending(kStopPending, 4), Pending(kStopPending, 5, 5),
                                                          Final(kStopped, 5)}));
  EXPECT_EQ(WaitForExit(), 1);
  scm().SetReportHook(nullptr);
  EXPECT_EQ(pool().CountsOf(reinterpret_cast<const void*>(&StopWorkItem)).queued, 1);
  // Each event once: the start's two and those of the stop's progress reports.
  EXPECT_EQ(machine.faults().CallCount("CloseHandle"), machine.faults().CallCount("CreateEventW"));
  EXPECT_EQ(machine.handles().OpenCount(), 0u);
}

TEST_F(ServiceLifecycleTest, TheStopWaitsForTheKeepAlivePollToEnd) {
  // Only the poll's sleeps move the clock here, each to its own end; slowed down, they keep
  // the poll asleep through nearly all of a stop that would not wait for it.
  machine.clock().SetRealMicrosPerSimMs(50);
  StartService();
  const std::uint64_t runningAt = machine.clock().NowMs();
  WaitUntil("the keep-alive poll's first sleep to pass",
            [&] { return machine.clock().NowMs() >= runningAt + kKeepAliveIntervalMs; });
  EXPECT_EQ(StopService(), 1);
  const void* poll = reinterpret_cast<const void*>(&KeepAlivePoll);
  WaitUntil("the keep-alive poll to return", [&] { return pool().CountsOf(poll).finished == 1; });
  // The poll's last wake-up is the latest time there is: the stopped state came after it.
  EXPECT_EQ(scm().Reports().back().timeMs, machine.clock().NowMs());
  EXPECT_EQ(scm().Statuses().back(), Final(kStopped));
}

// A failed wait for the poll is no sign of its end: the stop still reports stopped only after
// the poll has returned, which a stop that took the failure for the end would not.
TEST_F(ServiceLifecycleTest, AFailedWaitForTheKeepAlivePollIsNotItsEnd) {
  machine.clock().SetRealMicrosPerSimMs(50);
  StartService();
  const std::uint64_t runningAt = machine.clock().NowMs();
  WaitUntil("the keep-alive poll's first sleep to pass",
            [&] { return machine.clock().NowMs() >= runningAt + kKeepAliveIntervalMs; });
  // The stop's progress reports wait too: the first few waits of the stop fail, whoever makes them.
  machine.faults().Inject("WaitForSingleObject", {platform::kErrorNotEnoughMemory, 0, 0, 3});
  const void* poll = reinterpret_cast<const void*>(&KeepAlivePoll);
  std::optional<int> finishedAtStopped;
  scm().SetReportHook([&](const sim::ServiceControlManager::StatusReport& r) {
    if (r.status.currentState == kStopped) finishedAtStopped = pool().CountsOf(poll).finished;
  });
  EXPECT_EQ(StopService(), 1);
  scm().SetReportHook(nullptr);
  EXPECT_GE(machine.faults().CallCount("WaitForSingleObject"), 1);
  ASSERT_TRUE(finishedAtStopped.has_value());
  EXPECT_EQ(*finishedAtStopped, 1);
  EXPECT_EQ(scm().Statuses().back(), Final(kStopped));
}

}  // namespace
