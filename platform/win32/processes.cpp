/*
 * Starts, watches and ends processes, including ones started for the user of another session. For
 * those, WTSGetActiveConsoleSessionId gives the session, WTSQueryUserToken its token,
 * DuplicateTokenEx a primary copy and CreateEnvironmentBlock the variables, all leading to
 * CreateProcessAsUser. Both creation calls share ToStartupInfo and return two handles that the
 * caller has to close. The environment block has to be released with DestroyEnvironmentBlock.
 */
#include "platform/win32/windows_clean.h"
#include <userenv.h>
#include <wtsapi32.h>

#include "platform/win32/undef_sdk_names.h"

#include "platform/processes.h"
#include "platform/waits.h"

namespace platform {

static_assert(kDetachedProcess == DETACHED_PROCESS && kCreateUnicodeEnvironment == CREATE_UNICODE_ENVIRONMENT);
static_assert(kCreateNoWindow == CREATE_NO_WINDOW && kStillActive == STILL_ACTIVE);
static_assert(kSecurityImpersonation == SecurityImpersonation && kTokenPrimary == TokenPrimary);
static_assert(kStartupInfoSize == sizeof(STARTUPINFOW));
static_assert(kInfinite == INFINITE && kWaitObject0 == WAIT_OBJECT_0 && kWaitTimeout == WAIT_TIMEOUT);
static_assert(kWaitFailed == WAIT_FAILED && kWaitAbandoned0 == WAIT_ABANDONED_0);

namespace {

// Null means "not given" to CreateProcessW: the program is then taken from the command line, and
// the directory from the parent. An empty string would not mean the same.
const wchar_t* OrNull(const std::wstring& s) { return s.empty() ? nullptr : s.c_str(); }

// si.lpDesktop points into desktop, so the caller owns that string and has to keep it unchanged
// until the process is created. It is a copy because the SDK field is not const.
STARTUPINFOW ToStartupInfo(const StartupInfo& startup, std::wstring& desktop) {
  STARTUPINFOW si{};
  if (startup.fromCaller) {
    ::GetStartupInfoW(&si);
    return si;
  }
  si.cb = startup.size;
  desktop = startup.desktop;
  si.lpDesktop = desktop.empty() ? nullptr : desktop.data();
  return si;
}

void FromProcessInformation(const PROCESS_INFORMATION& pi, ProcessInformation& info) {
  info.process = pi.hProcess;
  info.thread = pi.hThread;
  info.processId = pi.dwProcessId;
  info.threadId = pi.dwThreadId;
}

}  // namespace

// Only sets a marker. The real startup information is read in ToStartupInfo, when a process is
// created.
StartupInfo GetStartupInfo() {
  StartupInfo info;
  info.fromCaller = true;
  return info;
}

bool CreateProcess(const std::wstring& applicationName, std::wstring& commandLine, std::uint32_t creationFlags,
                   EnvironmentBlock environment, const std::wstring& currentDirectory, const StartupInfo& startup,
                   ProcessInformation& info) {
  std::wstring desktop;
  STARTUPINFOW si = ToStartupInfo(startup, desktop);
  PROCESS_INFORMATION pi{};
  // Cleared first, so a failed call leaves no old handles in info.
  info = {};
  // CreateProcessW may write into the command line, so it gets the caller's own mutable string.
  // FALSE keeps the child from inheriting handles. A wide environment block also needs
  // CREATE_UNICODE_ENVIRONMENT in creationFlags.
  const BOOL ok = ::CreateProcessW(OrNull(applicationName), commandLine.empty() ? nullptr : commandLine.data(),
                                   nullptr, nullptr, FALSE, creationFlags, environment, OrNull(currentDirectory),
                                   &si, &pi);
  if (ok) FromProcessInformation(pi, info);
  return ok != FALSE;
}

bool CreateProcessAsUser(Handle token, const std::wstring& applicationName, std::wstring& commandLine,
                         std::uint32_t creationFlags, EnvironmentBlock environment,
                         const std::wstring& currentDirectory, const StartupInfo& startup, ProcessInformation& info) {
  std::wstring desktop;
  STARTUPINFOW si = ToStartupInfo(startup, desktop);
  PROCESS_INFORMATION pi{};
  info = {};
  // The token has to be a primary token; otherwise this matches CreateProcess.
  const BOOL ok = ::CreateProcessAsUserW(token, OrNull(applicationName),
                                         commandLine.empty() ? nullptr : commandLine.data(), nullptr, nullptr, FALSE,
                                         creationFlags, environment, OrNull(currentDirectory), &si, &pi);
  if (ok) FromProcessInformation(pi, info);
  return ok != FALSE;
}

bool TerminateProcess(Handle process, std::uint32_t exitCode) { return ::TerminateProcess(process, exitCode) != FALSE; }

std::uint32_t WaitForInputIdle(Handle process, std::uint32_t milliseconds) {
  return ::WaitForInputIdle(process, milliseconds);
}

bool GetExitCodeProcess(Handle process, std::uint32_t& exitCode) {
  DWORD code = 0;
  if (!::GetExitCodeProcess(process, &code)) return false;
  // STILL_ACTIVE here normally means the process is running, but a process can also exit with that
  // number; waiting on the handle settles it.
  exitCode = code;
  return true;
}

std::wstring GetSystemDirectory() {
  wchar_t buffer[MAX_PATH] = {};
  const UINT n = ::GetSystemDirectoryW(buffer, MAX_PATH);
  if (n == 0) return {};
  // Below MAX_PATH, n is the length; from there on it is the size needed. The error is set here so
  // that the caller finds a reason for the empty result.
  if (n >= MAX_PATH) {
    ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return {};
  }
  return std::wstring(buffer, n);
}

// Returns 0xFFFFFFFF while no session is attached to the console.
std::uint32_t WTSGetActiveConsoleSessionId() { return ::WTSGetActiveConsoleSessionId(); }

// Succeeds only for a caller running as LocalSystem with the SE_TCB_NAME privilege.
bool WTSQueryUserToken(std::uint32_t sessionId, Handle* token) {
  return ::WTSQueryUserToken(sessionId, token) != FALSE;
}

bool DuplicateTokenEx(Handle existing, std::uint32_t desiredAccess, std::uint32_t impersonationLevel,
                      std::uint32_t tokenType, Handle* newToken) {
  return ::DuplicateTokenEx(existing, desiredAccess, nullptr,
                            static_cast<SECURITY_IMPERSONATION_LEVEL>(impersonationLevel),
                            static_cast<TOKEN_TYPE>(tokenType), newToken) != FALSE;
}

bool CreateEnvironmentBlock(EnvironmentBlock* environment, Handle token, bool inherit) {
  return ::CreateEnvironmentBlock(environment, token, inherit ? TRUE : FALSE) != FALSE;
}

bool DestroyEnvironmentBlock(EnvironmentBlock environment) { return ::DestroyEnvironmentBlock(environment) != FALSE; }

std::wstring GetShortPathName(const std::wstring& path) {
  DWORD n = ::GetShortPathNameW(path.c_str(), nullptr, 0);
  if (n == 0) return {};
  std::wstring out(n, L'\0');
  n = ::GetShortPathNameW(path.c_str(), out.data(), n);
  // The first call counts the terminator, the second does not: a size of 20 is followed by a
  // length of 19. A result of 20 or more means the path grew in between and did not fit.
  if (n == 0 || n >= out.size()) return {};
  out.resize(n);
  return out;
}

}  // namespace platform
