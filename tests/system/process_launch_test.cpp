// The launchers against the simulated machine's programs, console session and command
// interpreter: results, trace events, what ran where, and that nothing is left open.
#include <gtest/gtest.h>

#include "DriverInstall/USBInstallService/system/ProcessLauncher.h"
#include "platform/sim/processes.h"
#include "platform/unique_handle.h"
#include "platform/sim/sessions.h"
#include "tests/support/SimTest.h"

namespace {

using diag::TraceGroup;

const std::wstring kSystemFolder = L"C:\\Windows\\system32";
const std::wstring kCmd = kSystemFolder + L"\\cmd.exe";

class ProcessLaunchTest : public SimTest {
 protected:
  ProcessLaunchTest() { StartTrace(); }
  sim::Processes& processes() { return machine.Get<sim::Processes>(); }
  void Fail(const char* call, std::uint32_t error) { machine.faults().Inject(call, {.error = error}); }
  std::string Arg(std::uint16_t number, std::size_t index = 0) {
    auto events = EventsOf(TraceGroup::Utility, number);
    return events.empty() || events[0].arguments.size() <= index ? "<none>" : events[0].arguments[index];
  }
  // Every launch releases its process, thread and token handles and its environment block.
  void ExpectNothingLeftOpen() {
    EXPECT_EQ(machine.handles().OpenCount(), 0u);
    EXPECT_EQ(machine.Get<sim::SystemInfo>().liveEnvironmentBlocks.load(), 0);
  }
};

TEST_F(ProcessLaunchTest, RunCmdCommandReturnsTrueWhateverTheExitCodeAndTracesIt) {
  EXPECT_TRUE(RunCmdCommand(L"/C exit 5"));

  EXPECT_EQ(Arg(58), "/C exit 5");
  EXPECT_EQ(Arg(59), "true");
  EXPECT_EQ(Arg(60), "5");
  // Created: the line names no error, whatever the last error holds by then.
  EXPECT_EQ(Arg(61, 0), "C:\\Windows\\system32\\cmd.exe /C exit 5");
  EXPECT_EQ(Arg(61, 1), "<none>");
  EXPECT_FALSE(HasEvent(diag::TraceGroup::Utility, 120));
  auto runs = processes().Runs();
  ASSERT_EQ(runs.size(), 1u);
  // The interpreter is named by its full path, so no copy elsewhere can stand in for it.
  EXPECT_EQ(runs[0].applicationName, kCmd);
  EXPECT_EQ(runs[0].commandLine, kCmd + L" /C exit 5");
  EXPECT_EQ(runs[0].sessionId, 0u);
  EXPECT_EQ(runs[0].exitCode, 5u);
  ExpectNothingLeftOpen();
}

TEST_F(ProcessLaunchTest, RunCmdCommandRunsTheNamedToolThroughTheInterpreter) {
  std::wstring seen;
  processes().RegisterProgram(L"pnputil.exe", [&](const std::wstring& commandLine, std::uint32_t) {
    seen = commandLine;
    return 0u;
  });
  EXPECT_TRUE(RunCmdCommand(L"/C pnputil.exe -a C:\\DRIVER~1\\vlx22drv.inf"));
  EXPECT_EQ(seen, L"pnputil.exe -a C:\\DRIVER~1\\vlx22drv.inf");
  EXPECT_EQ(Arg(60), "0");
}

TEST_F(ProcessLaunchTest, RunCmdCommandWithoutTheSystemFolderStartsNothingAndWritesNothing) {
  Fail("GetSystemDirectoryW", 8);
  EXPECT_FALSE(RunCmdCommand(L"/C exit 0"));
  EXPECT_TRUE(TraceKeys().empty());
  EXPECT_TRUE(processes().Runs().empty());
}

TEST_F(ProcessLaunchTest, RunCmdCommandCreationFailureIsFalseWithItsError) {
  Fail("CreateProcessW", 2);
  EXPECT_FALSE(RunCmdCommand(L"/C exit 0"));
  EXPECT_EQ(Arg(59), "false");
  EXPECT_EQ(Arg(60), "0");
  EXPECT_FALSE(HasEvent(diag::TraceGroup::Utility, 61));
  EXPECT_EQ(Arg(120, 1), "2");
  EXPECT_TRUE(processes().Runs().empty());
}

class LaunchAndWaitExitCodes : public ProcessLaunchTest, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(LaunchAndWaitExitCodes, DirectStartHandsBackTheProgramsExitCode) {
  const std::uint32_t code = GetParam();
  processes().RegisterProgram(L"rundll32.exe", [code](const std::wstring&, std::uint32_t) { return code; });
  const std::wstring commandLine = L"rundll32 printui.dll,PrintUIEntry /ia /m \"Arden Card Printer\" /f \"x.inf\"";

  EXPECT_EQ(LaunchProcessAndWait(commandLine), static_cast<std::int32_t>(code));

  EXPECT_EQ(TraceKeys(), (std::vector<std::string>{"Utility 43", "Utility 44", "Utility 45"}));
  EXPECT_EQ(Arg(45), std::to_string(static_cast<std::int32_t>(code)));
  auto runs = processes().Runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].applicationName, kSystemFolder + L"\\rundll32.exe");
  EXPECT_EQ(runs[0].commandLine, commandLine);
  EXPECT_EQ(runs[0].sessionId, 0u);
  ExpectNothingLeftOpen();
}
INSTANTIATE_TEST_SUITE_P(Codes, LaunchAndWaitExitCodes, ::testing::Values(0u, 3u, 0xC0000005u));

TEST_F(ProcessLaunchTest, LaunchAndWaitFallsBackToTheConsoleUserAndReportsZero) {
  processes().RegisterProgram(L"rundll32.exe", [](const std::wstring&, std::uint32_t) { return 7u; });
  Fail("CreateProcessW", 5);

  EXPECT_EQ(LaunchProcessAndWait(L"rundll32 printui.dll,PrintUIEntry /ia"), 0);

  EXPECT_EQ(Arg(46), "5");
  EXPECT_TRUE(HasEvent(TraceGroup::Utility, 54));  // the fallback waits for the end
  EXPECT_FALSE(HasEvent(TraceGroup::Utility, 47));
  auto runs = processes().Runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].sessionId, processes().consoleSessionId);
  EXPECT_TRUE(runs[0].asConsoleUser);
  ExpectNothingLeftOpen();
}

TEST_F(ProcessLaunchTest, LaunchAndWaitWithBothStartsFailingIsMinusOne) {
  Fail("CreateProcessW", 2);
  Fail("CreateProcessAsUserW", 2);

  EXPECT_EQ(LaunchProcessAndWait(L"rundll32 printui.dll,PrintUIEntry /ia"), -1);

  EXPECT_EQ(Arg(46), "2");
  EXPECT_EQ(Arg(55), "2");
  EXPECT_EQ(Arg(47), "rundll32 printui.dll,PrintUIEntry /ia");
  EXPECT_TRUE(processes().Runs().empty());
  ExpectNothingLeftOpen();
}

TEST_F(ProcessLaunchTest, AnUnknownProgramFailsBothStarts) {
  EXPECT_EQ(LaunchProcessAndWait(L"nosuchtool /x"), -1);
  EXPECT_EQ(Arg(46), "2");
  EXPECT_TRUE(HasEvent(TraceGroup::Utility, 47));
}

TEST_F(ProcessLaunchTest, NoUserAtTheConsoleStartsNothing) {
  processes().consoleUserLoggedOn = false;

  EXPECT_FALSE(LaunchProcessAsConsoleUser(L"cmd.exe /c start http://169.254.1.2", false));

  EXPECT_EQ(TraceKeys(), (std::vector<std::string>{"Utility 48", "Utility 49", "Utility 39", "Utility 42",
                                                   "Utility 57"}));
  EXPECT_EQ(Arg(49), "NULL");
  EXPECT_EQ(Arg(42), "1008");
  EXPECT_TRUE(processes().Runs().empty());
  ExpectNothingLeftOpen();
}

TEST_F(ProcessLaunchTest, ConsoleUserStartRunsInTheConsoleSessionWithoutWaitingForTheEnd) {
  processes().consoleSessionId = 3;

  EXPECT_TRUE(LaunchProcessAsConsoleUser(L"cmd.exe /c start http://169.254.1.2", false));

  EXPECT_EQ(TraceKeys(), (std::vector<std::string>{"Utility 48", "Utility 49", "Utility 39", "Utility 40",
                                                   "Utility 50", "Utility 51", "Utility 52", "Utility 53"}));
  EXPECT_EQ(Arg(39), "3");
  auto runs = processes().Runs();
  ASSERT_EQ(runs.size(), 2u);  // the start target, then the interpreter that started it
  EXPECT_EQ(runs[0].commandLine, L"http://169.254.1.2");
  EXPECT_EQ(runs[0].sessionId, 3u);
  EXPECT_EQ(runs[1].applicationName, kCmd);
  EXPECT_EQ(runs[1].commandLine, L"cmd.exe /c start http://169.254.1.2");
  EXPECT_EQ(runs[1].sessionId, 3u);
  EXPECT_TRUE(runs[1].asConsoleUser);
  ExpectNothingLeftOpen();
}

struct TokenStepFailure {
  const char* call;
  std::uint16_t event;      // the event that carries the failure
  std::uint16_t lastEvent;  // the last event written
};
class ConsoleUserFailures : public ProcessLaunchTest, public ::testing::WithParamInterface<TokenStepFailure> {};

TEST_P(ConsoleUserFailures, EachStepsFailureIsFalseAndReleasesWhatWasObtained) {
  Fail(GetParam().call, 1450);
  EXPECT_FALSE(LaunchProcessAsConsoleUser(L"cmd.exe /c exit 0", true));
  EXPECT_TRUE(HasEvent(TraceGroup::Utility, GetParam().event));
  EXPECT_EQ(TraceKeys().back(), "Utility " + std::to_string(GetParam().lastEvent));
  EXPECT_TRUE(processes().Runs().empty());
  ExpectNothingLeftOpen();
}
INSTANTIATE_TEST_SUITE_P(Steps, ConsoleUserFailures,
                         ::testing::Values(TokenStepFailure{"WTSQueryUserToken", 42, 57},
                                           TokenStepFailure{"DuplicateTokenEx", 41, 57},
                                           TokenStepFailure{"CreateEnvironmentBlock", 56, 56},
                                           TokenStepFailure{"CreateProcessAsUserW", 55, 55}));

TEST_F(ProcessLaunchTest, TokenStepWithoutAnOutputLocation) {
  EXPECT_FALSE(GetActiveConsoleUserToken(nullptr));
  EXPECT_EQ(TraceKeys(), std::vector<std::string>{"Utility 38"});
}

TEST_F(ProcessLaunchTest, TokenStepGivesAPrimaryTokenOfTheConsoleSession) {
  platform::Handle token = nullptr;
  ASSERT_TRUE(GetActiveConsoleUserToken(&token));
  auto t = machine.handles().Get<sim::TokenObject>(token);
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->primary);
  EXPECT_EQ(t->sessionId, processes().consoleSessionId);
  EXPECT_EQ(machine.handles().OpenCount(), 1u);  // the queried token is closed
  platform::CloseHandle(token);
}

struct PathCase {
  const wchar_t* path;
  bool result;
  const char* word;
};
class PathCheck : public ProcessLaunchTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(PathCheck, BlankMeansFail) {
  EXPECT_EQ(CheckPathWithoutSpaces(GetParam().path), GetParam().result);
  EXPECT_EQ(HasEvent(TraceGroup::Utility, 78), !GetParam().result);
  EXPECT_EQ(Arg(79), GetParam().word);
}
INSTANTIATE_TEST_SUITE_P(Paths, PathCheck,
                         ::testing::Values(PathCase{L"C:\\PROGRA~1\\Arden\\DRIVER~1\\", true, "Success"},
                                           PathCase{L"C:\\Program Files\\Arden\\driver\\", false, "Fail"},
                                           PathCase{L"C:\\Arden\\driver\\ ", false, "Fail"},
                                           PathCase{L"", true, "Success"}));

}  // namespace
