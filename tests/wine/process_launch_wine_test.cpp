// The launchers and the path check against the real process and path calls: the real
// command interpreter's exit codes, and short paths from the real file system.
#include <windows.h>
#include <tlhelp32.h>
// Plain seam names below, not the SDK's A/W macros.
#include "platform/win32/undef_sdk_names.h"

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

// CreateProcessAsUserW runs the program with the environment block made from the console
// user's token, not the caller's: a variable only the caller has is not there, the user's
// profile folder is.
TEST(ProcessLaunchWine, ConsoleUserStartGivesTheProgramTheUsersEnvironment) {
  const std::wstring out = L"C:\\arden_console_user.txt";
  testing_backend::RemoveTree(out);
  ASSERT_TRUE(::SetEnvironmentVariableW(L"ARDEN_ONLY_IN_CALLER", L"caller"));
  EXPECT_TRUE(LaunchProcessAsConsoleUser(L"cmd.exe /c echo %USERPROFILE%;%ARDEN_ONLY_IN_CALLER%> " + out, true));
  ::SetEnvironmentVariableW(L"ARDEN_ONLY_IN_CALLER", nullptr);
  wchar_t profile[MAX_PATH] = {};
  ASSERT_GT(::GetEnvironmentVariableW(L"USERPROFILE", profile, MAX_PATH), 0u);
  const auto written = testing_backend::ReadFileBytes(out);
  ASSERT_TRUE(written.has_value()) << "the program did not run";
  const std::wstring p(profile);
  EXPECT_EQ(*written, std::string(p.begin(), p.end()) + ";%ARDEN_ONLY_IN_CALLER%\r\n");
  testing_backend::RemoveTree(out);
}

// How many processes of the image name run now.
int RunningCount(const wchar_t* imageName) {
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  int count = 0;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry))
    count += ::lstrcmpiW(entry.szExeFile, imageName) == 0;
  ::CloseHandle(snapshot);
  return count;
}

// A tool's limit ends the interpreter and the tool it started: the ping cmd.exe runs is gone
// soon after the launch returns (its end was begun with the interpreter's), where a ping left
// running would go on for two minutes.
TEST(ProcessLaunchWine, ALimitEndsTheToolTheInterpreterStartedAsWellAsTheInterpreter) {
  ASSERT_EQ(RunningCount(L"ping.exe"), 0);
  const ULONGLONG start = ::GetTickCount64();
  EXPECT_FALSE(RunCmdCommand(L"/C ping -n 120 127.0.0.1", 3000));
  EXPECT_LT(::GetTickCount64() - start, 60'000u);
  int left = RunningCount(L"ping.exe");
  for (ULONGLONG until = ::GetTickCount64() + 10'000; left != 0 && ::GetTickCount64() < until; ::Sleep(50))
    left = RunningCount(L"ping.exe");
  EXPECT_EQ(left, 0) << "the tool the interpreter started still runs";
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
