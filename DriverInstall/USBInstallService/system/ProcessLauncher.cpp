#include "DriverInstall/USBInstallService/system/ProcessLauncher.h"

#include "DriverInstall/USBInstallService/diagnostics/Trace.h"
#include "DriverInstall/USBInstallService/system/ProcessLauncherJob.h"
#include "DriverInstall/USBInstallService/system/StopRequest.h"
#include "platform/jobs.h"
#include "platform/last_error.h"
#include "platform/processes.h"
#include "platform/time.h"
#include "platform/unique_handle.h"
#include "platform/waits.h"

namespace {

constexpr wchar_t kConsoleDesktop[] = L"Winsta0\\Default";

// The program a command line starts, as a full path in the system folder, for the
// application-name argument of the creation calls. Without it Windows looks for a bare
// program name ("rundll32", "cmd.exe") in the service's own folder and the current folder
// before the system folder, so a program planted there would run as LocalSystem or as the
// console user. A program named with its folder needs no search and gets no name here;
// the command line itself always stays as the caller gave it. False when the system folder
// cannot be read: then nothing may be started.
bool ApplicationNameFor(const std::wstring& commandLine, std::wstring& applicationName) {
  applicationName.clear();
  std::size_t start = commandLine.find_first_not_of(L' ');
  if (start == std::wstring::npos) return true;
  std::wstring program;
  if (commandLine[start] == L'"') {
    const std::size_t close = commandLine.find(L'"', start + 1);
    program = commandLine.substr(start + 1, close == std::wstring::npos ? std::wstring::npos : close - start - 1);
  } else {
    program = commandLine.substr(start, commandLine.find(L' ', start) - start);
  }
  if (program.empty() || program.find_first_of(L"\\/:") != std::wstring::npos) return true;
  const std::wstring systemFolder = platform::GetSystemDirectory();
  if (systemFolder.empty()) return false;
  applicationName = systemFolder + L"\\" + program;
  if (program.find(L'.') == std::wstring::npos) applicationName += L".exe";
  return true;
}

}  // namespace

bool GetActiveConsoleUserToken(platform::Handle* token) {
  if (!token) {
    TRACE_EVENT(Utility, 38);
    return false;
  }
  const std::uint32_t sessionId = platform::WTSGetActiveConsoleSessionId();
  TRACE_EVENT(Utility, 39, sessionId);
  platform::Handle queried = nullptr;
  if (!platform::WTSQueryUserToken(sessionId, &queried)) {
    TRACE_EVENT(Utility, 42, platform::GetLastError());
    return false;
  }
  platform::UniqueHandle queriedOwner(queried);
  platform::Handle duplicated = nullptr;
  const bool ok =
      platform::DuplicateTokenEx(queried, 0, platform::kSecurityImpersonation, platform::kTokenPrimary, &duplicated);
  if (ok) {
    TRACE_EVENT(Utility, 40);
    *token = duplicated;
  } else {
    TRACE_EVENT(Utility, 41, platform::GetLastError());
  }
  return ok;
}

bool LaunchProcessAsConsoleUser(const std::wstring& commandLine, bool wait, std::uint32_t limitMs) {
  platform::StartupInfo startup;
  startup.desktop = kConsoleDesktop;
  platform::ProcessInformation info;
  TRACE_EVENT(Utility, 48, commandLine);
  TRACE_EVENT(Utility, 49, static_cast<const wchar_t*>(nullptr));

  platform::Handle rawToken = nullptr;
  if (!GetActiveConsoleUserToken(&rawToken)) {
    TRACE_EVENT(Utility, 57);
    return false;
  }
  platform::UniqueHandle token(rawToken);
  TRACE_EVENT(Utility, 50, commandLine);
  platform::EnvironmentBlock environment = nullptr;
  if (!platform::CreateEnvironmentBlock(&environment, token.get(), false)) {
    TRACE_EVENT(Utility, 56);
    return false;
  }

  TRACE_EVENT(Utility, 51, commandLine);
  bool created = false;
  bool ended = true;
  std::wstring applicationName;
  const std::uint64_t startMs = platform::GetTickCount64();
  JobProgram program;
  if (ApplicationNameFor(commandLine, applicationName)) {
    const auto create = [&](std::uint32_t flags, platform::ProcessInformation& info) {
      std::wstring buffer = commandLine;
      return platform::CreateProcessAsUser(token.get(), applicationName, buffer, flags, environment, L"", startup, info);
    };
    // A program not waited for only hands its work on (the interpreter the page to the
    // user's browser): what it starts is the user's and leaves the job.
    created = program.Start(create, platform::kCreateUnicodeEnvironment | platform::kDetachedProcess,
                            wait ? 0 : platform::kJobObjectLimitSilentBreakawayOk);
  }
  if (!created) {
    TRACE_EVENT(Utility, 55, platform::GetLastError());
  } else {
    TRACE_EVENT(Utility, 52);
    program.AwaitInputIdle(startMs, wait ? limitMs : kInputIdleLimitMs);
    TRACE_EVENT(Utility, 53, commandLine);
    if (wait) {
      ended = program.AwaitEnd(commandLine, startMs, limitMs) == JobProgram::End::Ended;
      TRACE_EVENT(Utility, 54, commandLine);
    } else {
      // Its job ends as it goes; the program is given the input-idle time to do its part.
      platform::WaitForSingleObject(program.process(), RemainingMs(startMs, kInputIdleLimitMs));
    }
  }
  platform::DestroyEnvironmentBlock(environment);
  return created && ended;
}

std::int32_t LaunchProcessAndWait(const std::wstring& commandLine, std::uint32_t limitMs) {
  const platform::StartupInfo startup = platform::GetStartupInfo();
  bool created = false;
  const std::uint64_t startMs = platform::GetTickCount64();
  std::wstring applicationName;
  JobProgram program;
  if (ApplicationNameFor(commandLine, applicationName)) {
    created = program.Start(
        [&](std::uint32_t flags, platform::ProcessInformation& info) {
          std::wstring buffer = commandLine;
          return platform::CreateProcess(applicationName, buffer, flags, nullptr, L"", startup, info);
        },
        0);
  }
  if (!created) {
    TRACE_EVENT(Utility, 46, platform::GetLastError());
    if (StopRequested()) return -1;
    if (LaunchProcessAsConsoleUser(commandLine, true, limitMs)) return 0;
    TRACE_EVENT(Utility, 47, commandLine);
    return -1;
  }
  program.AwaitInputIdle(startMs, limitMs);
  TRACE_EVENT(Utility, 43, commandLine);
  const JobProgram::End end = program.AwaitEnd(commandLine, startMs, limitMs);
  TRACE_EVENT(Utility, 44, commandLine);
  std::uint32_t exitCode = 0;
  platform::GetExitCodeProcess(program.process(), exitCode);
  // Ended before its own end: a failure whatever the code the end left (even when the end
  // could not be made and the program still runs).
  if (end == JobProgram::End::OverLimit) exitCode = kToolTimedOutExitCode;
  if (end == JobProgram::End::Stopped) exitCode = kToolStoppedExitCode;
  TRACE_EVENT(Utility, 45, exitCode);
  return static_cast<std::int32_t>(exitCode);
}

bool RunCmdCommand(const std::wstring& arguments, std::uint32_t limitMs) {
  const std::wstring systemFolder = platform::GetSystemDirectory();
  if (systemFolder.empty()) return false;
  TRACE_EVENT(Utility, 58, arguments);

  const std::wstring interpreter = systemFolder + L"\\cmd.exe";
  const std::wstring commandLine = interpreter + L" " + arguments;
  const std::uint64_t startMs = platform::GetTickCount64();
  JobProgram program;
  const bool created = program.Start(
      [&](std::uint32_t flags, platform::ProcessInformation& info) {
        platform::StartupInfo startup;
        std::wstring buffer = commandLine;
        return platform::CreateProcess(interpreter, buffer, flags, nullptr, L"", startup, info);
      },
      platform::kCreateNoWindow);
  const std::uint32_t startError = created ? 0 : platform::GetLastError();
  TRACE_EVENT(Utility, 59, created ? "true" : "false");

  std::uint32_t exitCode = 0;
  bool ended = true;
  if (created) {
    ended = program.AwaitEnd(commandLine, startMs, limitMs) == JobProgram::End::Ended;
    platform::GetExitCodeProcess(program.process(), exitCode);
  }
  TRACE_EVENT(Utility, 60, exitCode);
  if (created) {
    TRACE_EVENT(Utility, 61, commandLine);
  } else {
    TRACE_EVENT(Utility, 120, commandLine, startError);
  }
  return created && ended;
}

bool CheckPathWithoutSpaces(const std::wstring& path) {
  const std::wstring copy = path;
  TRACE_EVENT(Utility, 77, copy);
  const bool result = copy.find(L" ") == std::wstring::npos;
  if (!result) TRACE_EVENT(Utility, 78);
  TRACE_EVENT(Utility, 79, result ? "Success" : "Fail");
  return result;
}
