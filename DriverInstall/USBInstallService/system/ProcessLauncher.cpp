#include "DriverInstall/USBInstallService/system/ProcessLauncher.h"

#include "DriverInstall/USBInstallService/diagnostics/Trace.h"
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

// Milliseconds left of `limitMs` since `startMs` (GetTickCount64), 0 once it has passed.
std::uint32_t RemainingMs(std::uint64_t startMs, std::uint32_t limitMs) {
  const std::uint64_t spent = platform::GetTickCount64() - startMs;
  return spent >= limitMs ? 0 : static_cast<std::uint32_t>(limitMs - spent);
}

// A program whose wait ran out: ended, traced, and its handle waited for (the end is only
// begun by TerminateProcess), within a limit too.
void EndOverdueProgram(platform::Handle process, const std::wstring& commandLine, std::uint32_t limitMs) {
  const bool ended = platform::TerminateProcess(process, kToolTimedOutExitCode);
  const std::uint32_t error = ended ? 0 : platform::GetLastError();
  TRACE_EVENT(Utility, 95, commandLine, limitMs / 1000, error);
  if (ended) platform::WaitForSingleObject(process, kTerminationLimitMs);
}

// Waits for the started program up to the rest of its limit; false when it had to be ended.
bool AwaitProgramEnd(platform::Handle process, const std::wstring& commandLine, std::uint64_t startMs,
                     std::uint32_t limitMs) {
  const platform::Handle handles[] = {process};
  if (platform::WaitForMultipleObjects(handles, false, RemainingMs(startMs, limitMs)) != platform::kWaitTimeout)
    return true;
  EndOverdueProgram(process, commandLine, limitMs);
  return false;
}

void CloseProcessHandles(platform::ProcessInformation& info) {
  if (info.thread) platform::CloseHandle(info.thread);
  if (info.process) platform::CloseHandle(info.process);
  info.thread = info.process = nullptr;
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
  if (ApplicationNameFor(commandLine, applicationName)) {
    std::wstring buffer = commandLine;
    created = platform::CreateProcessAsUser(token.get(), applicationName, buffer,
                                            platform::kCreateUnicodeEnvironment | platform::kDetachedProcess,
                                            environment, L"", startup, info);
  }
  if (!created) {
    TRACE_EVENT(Utility, 55, platform::GetLastError());
  } else {
    TRACE_EVENT(Utility, 52);
    platform::WaitForInputIdle(info.process, wait ? RemainingMs(startMs, limitMs) : kInputIdleLimitMs);
    TRACE_EVENT(Utility, 53, commandLine);
    if (wait) {
      ended = AwaitProgramEnd(info.process, commandLine, startMs, limitMs);
      TRACE_EVENT(Utility, 54, commandLine);
    }
    CloseProcessHandles(info);
  }
  platform::DestroyEnvironmentBlock(environment);
  return created && ended;
}

std::int32_t LaunchProcessAndWait(const std::wstring& commandLine, std::uint32_t limitMs) {
  const platform::StartupInfo startup = platform::GetStartupInfo();
  platform::ProcessInformation info;
  bool created = false;
  const std::uint64_t startMs = platform::GetTickCount64();
  std::wstring applicationName;
  if (ApplicationNameFor(commandLine, applicationName)) {
    std::wstring buffer = commandLine;
    created = platform::CreateProcess(applicationName, buffer, 0, nullptr, L"", startup, info);
  }
  if (!created) {
    TRACE_EVENT(Utility, 46, platform::GetLastError());
    if (LaunchProcessAsConsoleUser(commandLine, true, limitMs)) return 0;
    TRACE_EVENT(Utility, 47, commandLine);
    return -1;
  }
  platform::WaitForInputIdle(info.process, RemainingMs(startMs, limitMs));
  TRACE_EVENT(Utility, 43, commandLine);
  const bool ended = AwaitProgramEnd(info.process, commandLine, startMs, limitMs);
  TRACE_EVENT(Utility, 44, commandLine);
  std::uint32_t exitCode = 0;
  platform::GetExitCodeProcess(info.process, exitCode);
  // Ended for running too long: a failure whatever the code the end left.
  if (!ended) exitCode = kToolTimedOutExitCode;
  TRACE_EVENT(Utility, 45, exitCode);
  CloseProcessHandles(info);
  return static_cast<std::int32_t>(exitCode);
}

bool RunCmdCommand(const std::wstring& arguments, std::uint32_t limitMs) {
  const std::wstring systemFolder = platform::GetSystemDirectory();
  if (systemFolder.empty()) return false;
  TRACE_EVENT(Utility, 58, arguments);

  const std::wstring interpreter = systemFolder + L"\\cmd.exe";
  std::wstring commandLine = interpreter + L" " + arguments;
  platform::StartupInfo startup;
  platform::ProcessInformation info;
  std::wstring buffer = commandLine;
  const bool created =
      platform::CreateProcess(interpreter, buffer, platform::kCreateNoWindow, nullptr, L"", startup, info);
  const std::uint32_t createError = created ? 0 : platform::GetLastError();
  TRACE_EVENT(Utility, 59, created ? "true" : "false");

  std::uint32_t exitCode = 0;
  bool ended = true;
  if (info.process) {
    if (platform::WaitForSingleObject(info.process, limitMs) == platform::kWaitTimeout) {
      EndOverdueProgram(info.process, commandLine, limitMs);
      ended = false;
    }
    platform::GetExitCodeProcess(info.process, exitCode);
  }
  TRACE_EVENT(Utility, 60, exitCode);
  if (created) {
    TRACE_EVENT(Utility, 61, commandLine);
  } else {
    TRACE_EVENT(Utility, 120, commandLine, createError);
  }
  CloseProcessHandles(info);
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
