// The launchers and the path check against the real process and path calls: the real
// command interpreter's exit codes, and short paths from the real file system.
#include <gtest/gtest.h>

#include "DriverInstall/USBInstallService/system/ProcessLauncher.h"
#include "platform/processes.h"
#include "tests/support/Backend.h"

namespace {

TEST(ProcessLaunchWine, RunCmdCommandIsTrueWhateverTheInterpreterExitsWith) {
  EXPECT_TRUE(RunCmdCommand(L"/C exit 5"));
  EXPECT_TRUE(RunCmdCommand(L"/C exit 0"));
}

TEST(ProcessLaunchWine, LaunchAndWaitHandsBackTheInterpretersExitCode) {
  EXPECT_EQ(LaunchProcessAndWait(L"cmd.exe /c exit 3"), 3);
  EXPECT_EQ(LaunchProcessAndWait(L"cmd.exe /c exit 0"), 0);
  EXPECT_EQ(LaunchProcessAndWait(L"cmd /c exit 9"), 9);
}

TEST(ProcessLaunchWine, AProgramThatDoesNotExistFailsBothStarts) {
  EXPECT_EQ(LaunchProcessAndWait(L"arden_no_such_program_4711 /x"), -1);
}

// Wine hands out the process's own token as the console user's, so the whole console-user
// path (token duplication, environment block, CreateProcessAsUserW) runs for real.
TEST(ProcessLaunchWine, ConsoleUserStartRunsTheInterpreter) {
  EXPECT_TRUE(LaunchProcessAsConsoleUser(L"cmd.exe /c exit 4", true));
  EXPECT_TRUE(LaunchProcessAsConsoleUser(L"cmd.exe /c exit 0", false));
  EXPECT_FALSE(LaunchProcessAsConsoleUser(L"arden_no_such_program_4711", true));
}

TEST(ProcessLaunchWine, ShortPathOfAFolderWithBlanksPassesTheCheckAndItsLongFormFails) {
  const std::wstring folder = L"C:\\arden launch test\\driver package";
  testing_backend::RemoveTree(L"C:\\arden launch test");
  testing_backend::CreateFolder(folder);
  testing_backend::WriteFileBytes(folder + L"\\vlx22drv.inf", "x");

  const std::wstring shortPath = platform::GetShortPathName(folder + L"\\vlx22drv.inf");
  ASSERT_FALSE(shortPath.empty());
  EXPECT_TRUE(CheckPathWithoutSpaces(shortPath)) << std::string(shortPath.begin(), shortPath.end());
  EXPECT_FALSE(CheckPathWithoutSpaces(folder + L"\\vlx22drv.inf"));
  const std::wstring shortFolder = platform::GetShortPathName(folder + L"\\");
  EXPECT_TRUE(shortFolder.ends_with(L"\\"));
  EXPECT_TRUE(CheckPathWithoutSpaces(shortFolder));

  EXPECT_TRUE(platform::GetShortPathName(L"C:\\arden launch test\\absent").empty());
  testing_backend::RemoveTree(L"C:\\arden launch test");
}

}  // namespace
