#pragma once
// Starting programs from the service: in its own session (RunCmdCommand, LaunchProcessAndWait)
// or on the desktop of the user at the console (LaunchProcessAsConsoleUser). Each program runs
// in a job of its own (ProcessLauncherJob.h) with everything it starts. The calling
// provisioning pass is blocked while the program runs, up to the program's limit
// (ToolLimits.h), or until the service's stop is asked for (StopRequest.h): the whole job is
// then ended, and the run counts as failed. Once the stop is asked for, nothing is started.
#include <cstdint>
#include <string>

#include "DriverInstall/USBInstallService/system/ToolLimits.h"
#include "platform/types.h"

// A new primary token of the user logged on at the active console session; the caller
// closes it. False (token untouched) when nobody is logged on there or a step fails.
bool GetActiveConsoleUserToken(platform::Handle* token);

// Starts the command line on "Winsta0\Default" under the console user's token and
// environment. True when the process was created; waits for its end only when `wait`, and
// then false when it was still running after `limitMs` (or at the stop) and had to be ended.
// Without `wait` the program is given the input-idle limit to hand its work on; what it
// starts leaves the job (the user's browser is the user's), and the job then ends whatever
// of the program still runs.
bool LaunchProcessAsConsoleUser(const std::wstring& commandLine, bool wait,
                                std::uint32_t limitMs = kDefaultToolLimitMs);

// Starts the command line as the service and returns its exit code; when that start fails,
// tries the console user's desktop (0 when that works, -1 when it does not either). A
// program still running after `limitMs` is ended: kToolTimedOutExitCode; at the stop:
// kToolStoppedExitCode.
std::int32_t LaunchProcessAndWait(const std::wstring& commandLine, std::uint32_t limitMs = kDefaultToolLimitMs);

// Runs "<system folder>\cmd.exe <arguments>" without a window and waits for it. True when
// the interpreter was created, whatever its exit code; false too when it was still running
// after `limitMs` (or at the stop) and had to be ended with the tool it started.
bool RunCmdCommand(const std::wstring& arguments, std::uint32_t limitMs = kDefaultToolLimitMs);

// True when the path holds no blank (trace only: callers use it to show a short path that
// still has one).
bool CheckPathWithoutSpaces(const std::wstring& path);
