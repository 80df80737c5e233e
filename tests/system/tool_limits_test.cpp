// A program that never ends (a message box in session 0, where nobody can dismiss it) holds
// its pass only up to its tool's limit: then it is ended, traced, and its step fails.
#include <gtest/gtest.h>

#include <functional>

#include "DriverInstall/USBInstallService/provisioning/DriverInstallation.h"
#include "DriverInstall/USBInstallService/system/ProcessLauncher.h"
#include "DriverInstall/USBInstallService/system/ToolLimits.h"
#include "platform/sim/filesystem.h"
#include "platform/sim/processes.h"
#include "platform/sim/volumes.h"
#include "platform/time.h"
#include "tests/support/SimTest.h"

namespace {

using diag::TraceGroup;

struct HangCase {
  const char* name;
  const wchar_t* hangingText;           // what the never-ending program's command line holds
  std::function<bool()> launchFailed;   // runs the launch; true when it reports failure
  std::uint32_t limitMs;
};

class ToolLimitTest : public SimTest, public ::testing::WithParamInterface<HangCase> {
 protected:
  ToolLimitTest() { StartTrace(); }
  sim::Processes& processes() { return machine.Get<sim::Processes>(); }
};

TEST_P(ToolLimitTest, AProgramThatNeverEndsIsEndedAtItsLimitAndItsStepFails) {
  const auto& c = GetParam();
  processes().neverEnding.push_back(c.hangingText);
  const std::uint64_t start = platform::GetTickCount64();
  EXPECT_TRUE(c.launchFailed());
  const std::uint64_t spent = platform::GetTickCount64() - start;
  EXPECT_GE(spent, c.limitMs);
  EXPECT_LT(spent, c.limitMs + kTerminationLimitMs);
  EXPECT_EQ(processes().terminated, 1);
  const auto ended = EventsOf(TraceGroup::Utility, 95);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].arguments[1], std::to_string(c.limitMs / 1000));
  EXPECT_EQ(ended[0].arguments[2], "0");
  EXPECT_EQ(machine.handles().OpenCount(), 0u);
}

const std::wstring kPrintUi = L"rundll32 printui.dll,PrintUIEntry /ia /m \"Arden Card Printer\" /f \"C:\\d\\a.inf\"";

INSTANTIATE_TEST_SUITE_P(
    Launchers, ToolLimitTest,
    ::testing::Values(
        HangCase{"CommandInterpreter", L"printui",
                 [] { return !RunCmdCommand(L"/C " + kPrintUi); }, kDefaultToolLimitMs},
        HangCase{"CommandInterpreterWithItsToolsLimit", L"PrintSampleCard",
                 [] { return !RunCmdCommand(L"/C rundll32 C:\\d\\ui.dll,PrintSampleCard", kSampleCardLimitMs); },
                 kSampleCardLimitMs},
        HangCase{"DirectStart", L"printui", [] { return LaunchProcessAndWait(kPrintUi) == 1460; },
                 kDefaultToolLimitMs},
        HangCase{"ConsoleUserWaited", L"printui", [] { return !LaunchProcessAsConsoleUser(kPrintUi, true); },
                 kDefaultToolLimitMs}),
    [](const auto& info) { return std::string(info.param.name); });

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
  EXPECT_GE(platform::GetTickCount64() - start, kDriverStoreLimitMs);
  EXPECT_EQ(machine.Get<sim::Processes>().terminated, 1);
  EXPECT_EQ(machine.Get<sim::Processes>().Runs().size(), 1u);  // the interpreter only, once
  EXPECT_TRUE(HasEvent(TraceGroup::Provisioning, 47));
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 48).at(0).arguments[0], "FAILURE");
  EXPECT_EQ(machine.handles().OpenCount(), 0u);
}

}  // namespace
