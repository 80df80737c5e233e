// The launchers' jobs against the simulated machine: the service's stop ends a running program
// with the tool it started, a stop that came first starts nothing, the end of an ended program
// is waited for, a failed end still fails the step, and a job that cannot be made runs nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "DriverInstall/USBInstallService/system/ProcessLauncher.h"
#include "DriverInstall/USBInstallService/system/StopRequest.h"
#include "DriverInstall/USBInstallService/system/ToolLimits.h"
#include "platform/sim/latencies.h"
#include "platform/sim/processes.h"
#include "platform/sim/spooler.h"
#include "platform/text.h"
#include "platform/time.h"
#include "tests/support/SimTest.h"

namespace {

using diag::TraceGroup;

constexpr std::uint32_t kMinute = 60 * 1000;
const std::wstring kQueueByPrintUi = L"/C rundll32 printui.dll,PrintUIEntry /q /if /b \"Q\" /r \"P\" /m \"M\"";
const std::wstring kPrintUi = L"rundll32 printui.dll,PrintUIEntry /ia /m \"M\" /f \"C:\\d\\a.inf\"";

class ProcessJobTest : public SimTest {
 protected:
  ProcessJobTest() { StartTrace(); }
  ~ProcessJobTest() override { CloseStopRequest(); }
  sim::Processes& processes() { return machine.Get<sim::Processes>(); }
  // A program that counts its runs and takes `ms` of simulated time.
  void RegisterSlow(const std::wstring& image, std::uint32_t ms) {
    processes().RegisterProgram(image, [this, ms](const std::wstring&, std::uint32_t) {
      ++ran;
      sim::Spend(ms);
      ++finished;
      return 0u;
    });
  }
  std::atomic<int> ran{0};
  std::atomic<int> finished{0};
};

struct StopCase {
  const char* name;
  std::function<bool()> launchFailed;
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }
class StopDuringAProgram : public ProcessJobTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopDuringAProgram, EndsTheProgramAndItsToolAtOnceAndFailsTheLaunch) {
  RegisterSlow(L"rundll32.exe", 10 * kMinute);
  ASSERT_TRUE(OpenStopRequest());
  const std::uint64_t start = platform::GetTickCount64();
  sim::Thread stopper(machine.clock(), [this] {
    machine.clock().Sleep(30'000);
    RequestStop();
  });
  EXPECT_TRUE(GetParam().launchFailed());
  stopper.Join();
  const std::uint64_t spent = platform::GetTickCount64() - start;
  EXPECT_GE(spent, 30'000u);
  EXPECT_LT(spent, 35'000u);
  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(finished.load(), 0);  // ended half way, not run to its end
  EXPECT_TRUE(processes().UnendedProcesses().empty());
  AwaitNoProcessRunning();
  ASSERT_FALSE(processes().Runs().empty());
  for (const auto& run : processes().Runs()) EXPECT_EQ(run.exitCode, 1223u) << platform::ToUtf8(run.commandLine);
  const auto stopped = EventsOf(TraceGroup::Utility, 96);
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0].arguments[1], "0");
  EXPECT_FALSE(HasEvent(TraceGroup::Utility, 95));
}

INSTANTIATE_TEST_SUITE_P(
    Launchers, StopDuringAProgram,
    ::testing::Values(StopCase{"CommandInterpreter", [] { return !RunCmdCommand(kQueueByPrintUi); }},
                      StopCase{"DirectStart",
                               [] { return LaunchProcessAndWait(kPrintUi) == static_cast<std::int32_t>(kToolStoppedExitCode); }},
                      StopCase{"ConsoleUserWaited", [] { return !LaunchProcessAsConsoleUser(kPrintUi, true); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProcessJobTest, AStopAskedForBeforeTheLaunchStartsNothing) {
  RegisterSlow(L"rundll32.exe", 0);
  ASSERT_TRUE(OpenStopRequest());
  RequestStop();
  EXPECT_FALSE(RunCmdCommand(kQueueByPrintUi));
  EXPECT_EQ(LaunchProcessAndWait(kPrintUi), -1);
  EXPECT_FALSE(LaunchProcessAsConsoleUser(kPrintUi, true));
  EXPECT_EQ(ran.load(), 0);
  EXPECT_TRUE(processes().Runs().empty());
  EXPECT_TRUE(processes().RunningProcesses().empty());
}

TEST_F(ProcessJobTest, AnEndThatTakesTimeIsWaitedForBeforeTheLaunchReturns) {
  processes().neverEnding.push_back(L"printui");
  processes().terminationDelayMs = 40'000;
  const std::uint64_t start = platform::GetTickCount64();
  EXPECT_EQ(LaunchProcessAndWait(kPrintUi), static_cast<std::int32_t>(kToolTimedOutExitCode));
  EXPECT_GE(platform::GetTickCount64() - start, 10u * kMinute + 40'000u);
  EXPECT_TRUE(processes().RunningProcesses().empty());
  EXPECT_EQ(processes().Runs().at(0).exitCode, kToolTimedOutExitCode);
}

TEST_F(ProcessJobTest, AFailedEndStillFailsTheStepWithTheTimeOutCodeAndTheJobsCloseEndsTheProgram) {
  processes().neverEnding.push_back(L"printui");
  machine.faults().Inject("TerminateJobObject", {.error = 5});
  const std::uint64_t start = platform::GetTickCount64();
  EXPECT_EQ(LaunchProcessAndWait(kPrintUi), static_cast<std::int32_t>(kToolTimedOutExitCode));
  EXPECT_LT(platform::GetTickCount64() - start, 10u * kMinute + kMinute);
  const auto ended = EventsOf(TraceGroup::Utility, 95);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].arguments[2], "5");
  EXPECT_EQ(EventsOf(TraceGroup::Utility, 45).at(0).arguments[0], "1460");
  EXPECT_TRUE(processes().UnendedProcesses().empty());  // kill-on-close, as the job's handle went
}

class JobStepFailure : public ProcessJobTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(JobStepFailure, RunsNothingOfTheProgramAndReportsTheStartsError) {
  RegisterSlow(L"rundll32.exe", 0);
  machine.faults().Inject(GetParam(), {.error = 1450});
  EXPECT_FALSE(RunCmdCommand(kQueueByPrintUi));
  machine.clock().Sleep(1000);
  EXPECT_EQ(ran.load(), 0);
  EXPECT_TRUE(processes().RunningProcesses().empty());
  EXPECT_EQ(EventsOf(TraceGroup::Utility, 59).at(0).arguments[0], "false");
  EXPECT_EQ(EventsOf(TraceGroup::Utility, 120).at(0).arguments[1], "1450");
  EXPECT_EQ(machine.handles().OpenCount(), 0u);
}
INSTANTIATE_TEST_SUITE_P(Steps, JobStepFailure,
                         ::testing::Values("CreateJobObjectW", "SetInformationJobObject", "AssignProcessToJobObject",
                                           "ResumeThread"));

TEST_F(ProcessJobTest, WhatAPageForTheUserStartsIsTheUsersAndOutlivesTheLaunch) {
  processes().neverEnding.push_back(L"browser");
  processes().RegisterProgram(L"browser.exe", [](const std::wstring&, std::uint32_t) { return 0u; });
  EXPECT_TRUE(LaunchProcessAsConsoleUser(L"cmd.exe /c start browser.exe http://169.254.1.2", false));
  const auto running = processes().UnendedProcesses();
  ASSERT_EQ(running.size(), 1u);
  EXPECT_EQ(running[0].commandLine, L"browser.exe http://169.254.1.2");
  EXPECT_EQ(running[0].sessionId, processes().consoleSessionId);
  EXPECT_EQ(processes().terminated, 0);
}

}  // namespace
