#pragma once
// Starting programs: CreateProcessW / CreateProcessAsUserW and what goes with them (input-idle
// wait, exit code, the system folder), the console session's user token and environment.
#include <cstdint>
#include <string>

#include "platform/types.h"

namespace platform {

// Creation flags.
inline constexpr std::uint32_t kDetachedProcess = 0x00000008u;
inline constexpr std::uint32_t kCreateUnicodeEnvironment = 0x00000400u;
inline constexpr std::uint32_t kCreateNoWindow = 0x08000000u;
// GetExitCodeProcess while the process runs.
inline constexpr std::uint32_t kStillActive = 259;
// WTSGetActiveConsoleSessionId when no session is attached to the console.
inline constexpr std::uint32_t kNoConsoleSession = 0xFFFFFFFFu;
// DuplicateTokenEx: SECURITY_IMPERSONATION_LEVEL and TOKEN_TYPE values.
inline constexpr std::uint32_t kSecurityImpersonation = 2;
inline constexpr std::uint32_t kTokenPrimary = 1;
// STARTUPINFOW's size on 64-bit Windows, its cb field.
inline constexpr std::uint32_t kStartupInfoSize = 104;

// The fields of STARTUPINFOW the system sets; everything else is zero.
struct StartupInfo {
  std::uint32_t size = kStartupInfoSize;
  std::wstring desktop;  // empty: no desktop named (lpDesktop null)
  bool fromCaller = false;  // true: filled by GetStartupInfo, passed on as the process got it
};

struct ProcessInformation {
  Handle process = nullptr;
  Handle thread = nullptr;
  std::uint32_t processId = 0;
  std::uint32_t threadId = 0;
};

// An environment block from CreateEnvironmentBlock, opaque to the caller.
using EnvironmentBlock = void*;

// GetStartupInfoW.
StartupInfo GetStartupInfo();

// CreateProcessW. An empty applicationName or currentDirectory is passed as null. The
// command line is passed as a writable buffer, as the call requires; environment null
// inherits the caller's. No security attributes, no handle inheritance.
bool CreateProcess(const std::wstring& applicationName, std::wstring& commandLine, std::uint32_t creationFlags,
                   EnvironmentBlock environment, const std::wstring& currentDirectory, const StartupInfo& startup,
                   ProcessInformation& info);
// CreateProcessAsUserW, the same with the primary token the process runs under.
bool CreateProcessAsUser(Handle token, const std::wstring& applicationName, std::wstring& commandLine,
                         std::uint32_t creationFlags, EnvironmentBlock environment,
                         const std::wstring& currentDirectory, const StartupInfo& startup, ProcessInformation& info);

// WaitForInputIdle: 0 when idle, kWaitTimeout, or kWaitFailed.
std::uint32_t WaitForInputIdle(Handle process, std::uint32_t milliseconds);
bool GetExitCodeProcess(Handle process, std::uint32_t& exitCode);
// TerminateProcess: begins the end of the process with `exitCode`; its handle is signalled
// once it has ended.
bool TerminateProcess(Handle process, std::uint32_t exitCode);

// GetSystemDirectoryW into a buffer of 260 wide characters: empty when the call returns 0.
std::wstring GetSystemDirectory();

std::uint32_t WTSGetActiveConsoleSessionId();
bool WTSQueryUserToken(std::uint32_t sessionId, Handle* token);
bool DuplicateTokenEx(Handle existing, std::uint32_t desiredAccess, std::uint32_t impersonationLevel,
                      std::uint32_t tokenType, Handle* newToken);
bool CreateEnvironmentBlock(EnvironmentBlock* environment, Handle token, bool inherit);
bool DestroyEnvironmentBlock(EnvironmentBlock environment);

// GetShortPathNameW: the 8.3 form of an existing path (the path itself where the volume
// keeps no short names); empty with the last error set on failure.
std::wstring GetShortPathName(const std::wstring& path);

}  // namespace platform
