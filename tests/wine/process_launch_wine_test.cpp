// The launchers and the path check against the real process and path calls: the real
// command interpreter's exit codes, and short paths from the real file system.
#include <windows.h>
#include <tlhelp32.h>
// Plain seam names below, not the SDK's A/W macros.
#include "platform/win32/undef_sdk_names.h"

#include <gtest/gtest.h>

#include "DriverInstall/USBInstallService/system/ProcessLauncher.h"
#include "DriverInstall/USBInstallService/system/ProcessLauncherJob.h"
#include "DriverInstall/USBInstallService/system/StopRequest.h"
#include "platform/last_error.h"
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

// How many still run once an end begun for them has had up to 10 s to complete.
int RunningAfterItsEnd(const wchar_t* imageName) {
  int left = RunningCount(imageName);
  for (ULONGLONG until = ::GetTickCount64() + 10'000; left != 0 && ::GetTickCount64() < until; ::Sleep(50))
    left = RunningCount(imageName);
  return left;
}

// A tool's limit ends the interpreter and the tool it started: the ping cmd.exe runs is gone
// soon after the launch returns (its end was begun with the interpreter's), where a ping left
// running would go on for two minutes.
TEST(ProcessLaunchWine, ALimitEndsTheToolTheInterpreterStartedAsWellAsTheInterpreter) {
  ASSERT_EQ(RunningCount(L"ping.exe"), 0);
  const ULONGLONG start = ::GetTickCount64();
  EXPECT_FALSE(RunCmdCommand(L"/C ping -n 120 127.0.0.1", 3000));
  EXPECT_LT(::GetTickCount64() - start, 60'000u);
  EXPECT_EQ(RunningAfterItsEnd(L"ping.exe"), 0) << "the tool the interpreter started still runs";
}

// The service's stop, asked for before or during a launch, through the real process and job
// calls. A program run here first writes a marker file, so what it ran shows.
class StopWine : public ::testing::Test {
 protected:
  StopWine() {
    testing_backend::RemoveTree(kFolder);
    testing_backend::CreateFolder(kFolder);
    ResetStopRequest();
  }
  ~StopWine() override {
    CloseStopRequest();
    testing_backend::RemoveTree(kFolder);
  }
  static bool MarkerWritten() { return ::GetFileAttributesW(kMarker.c_str()) != INVALID_FILE_ATTRIBUTES; }
  static inline const std::wstring kFolder = L"C:\\arden stop test";
  static inline const std::wstring kMarker = kFolder + L"\\ran.txt";
  static inline const std::wstring kWrite = L"echo ran>\"" + kMarker + L"\"";
};

TEST_F(StopWine, OnceTheStopIsAskedForNoLauncherStartsAProgram) {
  ASSERT_TRUE(OpenStopRequest());
  RequestStop();
  JobProgram program;
  bool created = false;
  platform::SetLastError(0);
  EXPECT_FALSE(program.Start([&](std::uint32_t, platform::ProcessInformation&) { return created = true; }, 0));
  EXPECT_EQ(platform::GetLastError(), kToolStoppedExitCode);
  EXPECT_FALSE(created);
  EXPECT_FALSE(RunCmdCommand(L"/C " + kWrite));
  EXPECT_EQ(LaunchProcessAndWait(L"cmd.exe /c " + kWrite), -1) << "nor through the console user's start";
  EXPECT_FALSE(LaunchProcessAsConsoleUser(L"cmd.exe /c " + kWrite, true));
  EXPECT_FALSE(MarkerWritten());
}

// The stop comes once the program has begun (its marker is there): the launch fails with the
// stop's code at once and the tool the interpreter started ends with it.
TEST_F(StopWine, AStopDuringAProgramEndsItAndItsToolAndFailsTheLaunch) {
  ASSERT_TRUE(OpenStopRequest());
  ASSERT_EQ(RunningCount(L"ping.exe"), 0);
  HANDLE change = ::FindFirstChangeNotificationW(kFolder.c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
  ASSERT_NE(change, INVALID_HANDLE_VALUE);
  HANDLE stopper = ::CreateThread(
      nullptr, 0,
      [](void* c) -> DWORD {
        for (int i = 0; i < 300 && !MarkerWritten(); ++i) {
          ::WaitForSingleObject(static_cast<HANDLE>(c), 100);
          ::FindNextChangeNotification(static_cast<HANDLE>(c));
        }
        RequestStop();
        return 0;
      },
      change, 0, nullptr);
  ASSERT_NE(stopper, nullptr);
  const ULONGLONG start = ::GetTickCount64();
  EXPECT_EQ(LaunchProcessAndWait(L"cmd.exe /c " + kWrite + L"& ping -n 120 127.0.0.1"),
            static_cast<std::int32_t>(kToolStoppedExitCode));
  EXPECT_LT(::GetTickCount64() - start, 60'000u);
  ::WaitForSingleObject(stopper, INFINITE);
  ::CloseHandle(stopper);
  ::FindCloseChangeNotification(change);
  EXPECT_TRUE(MarkerWritten());
  EXPECT_EQ(RunningAfterItsEnd(L"ping.exe"), 0) << "the tool the interpreter started still runs";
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
