#pragma once
// Starting programs from the service: in its own session (RunCmdCommand, LaunchProcessAndWait)
// or on the desktop of the user at the console (LaunchProcessAsConsoleUser). The calling
// provisioning pass is blocked while the program runs, up to the program's limit
// (ToolLimits.h): a program still running then is ended, and its run counts as failed.
#include <cstdint>
#include <string>

#include "DriverInstall/USBInstallService/system/ToolLimits.h"
#include "platform/types.h"

// A new primary token of the user logged on at the active console session; the caller
// closes it. False (token untouched) when nobody is logged on there or a step fails.
bool GetActiveConsoleUserToken(platform::Handle* token);

// Starts the command line on "Winsta0\Default" under the console user's token and
// environment. True when the process was created; waits for its end only when `wait`, and
// then false when it was still running after `limitMs` and had to be ended.
bool LaunchProcessAsConsoleUser(const std::wstring& commandLine, bool wait,
                                std::uint32_t limitMs = kDefaultToolLimitMs);

// Starts the command line as the service and returns its exit code; when that start fails,
// tries the console user's desktop (0 when that works, -1 when it does not either). A
// program still running after `limitMs` is ended: kToolTimedOutExitCode.
std::int32_t LaunchProcessAndWait(const std::wstring& commandLine, std::uint32_t limitMs = kDefaultToolLimitMs);

// Runs "<system folder>\cmd.exe <arguments>" without a window and waits for it. True when
// the interpreter was created, whatever its exit code; false too when it was still running
// after `limitMs` and had to be ended.
bool RunCmdCommand(const std::wstring& arguments, std::uint32_t limitMs = kDefaultToolLimitMs);

// True when the path holds no blank (trace only: callers use it to show a short path that
// still has one).
bool CheckPathWithoutSpaces(const std::wstring& path);
