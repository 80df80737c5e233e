// A program that never ends (a message box in session 0, where nobody can dismiss it) holds
// its pass only up to its tool's limit: then it is ended with everything it started (the tool
// cmd.exe runs), traced, and its step fails. The limits are written out here in minutes, as
// the tools' documentation of this service gives them, so that a changed constant shows.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "DriverInstall/USBInstallService/postinstall/PostInstallTasks.h"
#include "DriverInstall/USBInstallService/provisioning/DriverInstallation.h"
#include "DriverInstall/USBInstallService/system/ProcessLauncher.h"
#include "DriverInstall/USBInstallService/system/ToolLimits.h"
#include "platform/sim/filesystem.h"
#include "platform/sim/latencies.h"
#include "platform/sim/processes.h"
#include "platform/sim/spooler.h"
#include "platform/text.h"
#include "platform/time.h"
#include "tests/support/SimTest.h"

namespace {

using diag::TraceGroup;

constexpr std::uint32_t kMinute = 60 * 1000;
const std::wstring kDriverFolder = L"C:\\Windows\\System32\\spool\\drivers\\x64\\3";
const std::wstring kPrintUi = L"rundll32 printui.dll,PrintUIEntry /ia /m \"Arden Card Printer\" /f \"C:\\d\\a.inf\"";

struct HangCase {
  const char* name;
  const wchar_t* hangingText;   // what the never-ending program's command line holds
  bool neverIdle;               // nor does it ever wait for input
  std::function<void()> launch;
  std::function<bool()> failed;  // after the launch: its step reports failure
  std::uint32_t limitMs;
  int processesEnded;            // the interpreter and its tool, or the tool alone
};

void PrintTo(const HangCase& c, std::ostream* os) { *os << c.name; }

class ToolLimitTest : public SimTest, public ::testing::WithParamInterface<HangCase> {
 protected:
  ToolLimitTest() {
    StartTrace();
    fs().WriteTextFile(kDriverFolder + L"\\vlx22UI.dll", "MZ");
    fs().WriteTextFile(L"C:\\d\\a.inf", "[Version]");
  }
  sim::Processes& processes() { return machine.Get<sim::Processes>(); }
};

bool g_result = false;

TEST_P(ToolLimitTest, AProgramThatNeverEndsIsEndedWithItsJobAtItsLimitAndItsStepFails) {
  const auto& c = GetParam();
  processes().neverEnding.push_back(c.hangingText);
  if (c.neverIdle) processes().neverIdle.push_back(c.hangingText);
  const std::uint64_t start = platform::GetTickCount64();
  c.launch();
  const std::uint64_t spent = platform::GetTickCount64() - start;
  EXPECT_TRUE(c.failed());
  EXPECT_GE(spent, c.limitMs);
  EXPECT_LT(spent, c.limitMs + kMinute);  // the end is waited for, never the limit twice
  EXPECT_EQ(processes().terminated, c.processesEnded);
  // Nothing the launch started can still act, the tool cmd.exe started included; the ends
  // begun together are over a moment later.
  EXPECT_TRUE(processes().UnendedProcesses().empty());
  AwaitNoProcessRunning();
  // The limit's end, not the job's close after it, ended each one.
  for (const auto& run : processes().Runs()) EXPECT_EQ(run.exitCode, 1460u) << platform::ToUtf8(run.commandLine);
  const auto ended = EventsOf(TraceGroup::Utility, 95);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].arguments[1], std::to_string(c.limitMs / 1000));
  EXPECT_EQ(ended[0].arguments[2], "0");
  EXPECT_EQ(machine.handles().OpenCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Launchers, ToolLimitTest,
    ::testing::Values(
        HangCase{"QueueByThePrintUi", L"printui", false,
                 [] { InstallQueueByPrintUi(L"Arden Card Printer", L"Q", L"P"); }, [] { return true; }, 10 * kMinute,
                 2},
        HangCase{"DriverByThePrintUi", L"printui", false,
                 [] { g_result = AddPrinterDriverByPrintUi(L"Arden Card Printer", L"C:\\d\\a.inf"); },
                 [] { return !g_result; }, 10 * kMinute, 1},
        HangCase{"DriverByThePrintUiNeverIdle", L"printui", true,
                 [] { g_result = AddPrinterDriverByPrintUi(L"Arden Card Printer", L"C:\\d\\a.inf"); },
                 [] { return !g_result; }, 10 * kMinute, 1},
        HangCase{"SampleCard", L"PrintSampleCard", false, [] { g_result = postinstall::RunSampleCardPrint(L"Q"); },
                 [] { return !g_result; }, 5 * kMinute, 2},
        HangCase{"ConsoleUserWaitedNeverIdle", L"printui", true,
                 [] { g_result = LaunchProcessAsConsoleUser(kPrintUi, true); }, [] { return !g_result; },
                 10 * kMinute, 1}),
    [](const auto& info) { return std::string(info.param.name); });

class SlowToolTest : public SimTest {
 protected:
  SlowToolTest() {
    StartTrace();
    fs().WriteTextFile(L"C:\\d\\AMD64\\vlx22mon.dll", "MZ");
    fs().WriteTextFile(L"C:\\d\\a.inf", "[Version]");
  }
};

TEST_F(SlowToolTest, APrintUiRunOfFiveMinutesIsWaitedForAndSucceeds) {
  machine.Get<sim::Latencies>().printUiDriverInstall = 5 * kMinute;
  EXPECT_TRUE(AddPrinterDriverByPrintUi(L"Arden Card Printer", L"C:\\d\\a.inf"));
  EXPECT_FALSE(HasEvent(TraceGroup::Utility, 95));
  auto& spooler = machine.Get<sim::Spooler>();
  std::lock_guard lock(spooler.mutex);
  EXPECT_TRUE(spooler.FindDriverLocked(L"Arden Card Printer"));
}

class DriverStoreLimitTest : public SimTest {
 protected:
  DriverStoreLimitTest() { StartTrace(); }
};

TEST_F(DriverStoreLimitTest, ADriverStoreToolThatNeverEndsFailsTheStepWithNoSecondStart) {
  const std::wstring package = L"C:\\Arden\\usb\\Windows10";
  machine.Get<sim::FileSystem>().WriteTextFile(package + L"\\vlx22usbdrv.inf", "[Version]");
  machine.Get<sim::Processes>().neverEnding.push_back(L"pnputil");
  const std::uint64_t start = platform::GetTickCount64();
  EXPECT_FALSE(AddDriverPackageToStore(package + L"\\vlx22usbdrv.inf"));
  EXPECT_GE(platform::GetTickCount64() - start, 10 * kMinute);
  // The interpreter and the tool, each once, both ended.
  EXPECT_EQ(machine.Get<sim::Processes>().terminated, 2);
  EXPECT_TRUE(machine.Get<sim::Processes>().UnendedProcesses().empty());
  AwaitNoProcessRunning();
  EXPECT_EQ(machine.Get<sim::Processes>().Runs().size(), 2u);
  EXPECT_TRUE(HasEvent(TraceGroup::Provisioning, 47));
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 48).at(0).arguments[0], "FAILURE");
  EXPECT_EQ(machine.handles().OpenCount(), 0u);
}

}  // namespace
