// Process creation on the simulated machine: a registered program runs on a thread of its own
// (sim::Processes), from the creation unless it is created suspended.
#include <atomic>

#include "platform/jobs.h"
#include "platform/last_error.h"
#include "platform/processes.h"
#include "platform/sim/seam_text.h"
#include "platform/sim/command_interpreter.h"
#include "platform/sim/print_tools.h"
#include "platform/sim/filesystem.h"
#include "platform/sim/machine.h"
#include "platform/sim/processes.h"
#include "platform/sim/sessions.h"
#include "platform/sim/tokens.h"
#include "platform/sim/waitable.h"
#include "platform/waits.h"
#include "platform/text.h"

namespace platform {

namespace {

constexpr std::uint32_t kErrorNoToken = 1008;
std::atomic<std::uint32_t> g_nextProcessId{0x1000};

sim::SystemInfo& Info() { return sim::Current().Get<sim::SystemInfo>(); }

struct EnvironmentBlockObject {
  std::uint32_t sessionId = 0;
};

// The registered programs are the system's own tools, installed in the system folder; any
// other module must be a file of the simulated file system.
bool ModuleExists(const std::wstring& applicationName) {
  auto& fs = sim::Current().Get<sim::FileSystem>();
  if (fs.Exists(applicationName)) return true;
  const std::wstring folder = Info().systemDirectory + L"\\";
  if (applicationName.size() <= folder.size() || !EqualsIgnoreCase(applicationName.substr(0, folder.size()), folder))
    return false;
  const std::wstring name = applicationName.substr(folder.size());
  return name.find(L'\\') == std::wstring::npos && sim::Current().Get<sim::Processes>().FindProgram(name).has_value();
}

bool StartProcess(const std::wstring& applicationName, std::wstring& commandLine, std::uint32_t sessionId,
                  bool asConsoleUser, std::uint32_t creationFlags, ProcessInformation& info) {
  info = {};
  sim::Current().Get<sim::CommandInterpreter>();
  sim::Current().Get<sim::PrintTools>();  // rundll32's print UI and pnputil, as Windows has them
  auto& processes = sim::Current().Get<sim::Processes>();
  // An application name names the module's file itself, which must be there.
  if (!applicationName.empty() && !ModuleExists(applicationName)) {
    SetLastError(kErrorFileNotFound);
    return false;
  }
  auto program = processes.FindProgram(sim::ImageNameOf(applicationName, commandLine));
  if (!program) {
    SetLastError(kErrorFileNotFound);
    return false;
  }
  const bool suspended = (creationFlags & kCreateSuspended) != 0;
  // The service's own process is in no job, so neither is a process it starts.
  auto process = processes.Create({applicationName, commandLine, sessionId, asConsoleUser, kStillActive,
                                   sim::Current().clock().NowMs()},
                                  *program, nullptr, suspended);
  auto thread = std::make_shared<sim::PrimaryThread>();
  thread->process = process;
  thread->suspendCount = suspended ? 1 : 0;
  auto& handles = sim::Current().handles();
  info.process = handles.Insert(process);
  info.thread = handles.Insert(thread);
  info.processId = g_nextProcessId.fetch_add(4);
  info.threadId = g_nextProcessId.fetch_add(4);
  return true;
}

}  // namespace

StartupInfo GetStartupInfo() {
  StartupInfo info;
  info.fromCaller = true;
  return info;
}

bool CreateProcess(const std::wstring& applicationNameArgument, std::wstring& commandLineArgument, std::uint32_t creationFlags,
                   EnvironmentBlock environment, const std::wstring& currentDirectory, const StartupInfo& startup,
                   ProcessInformation& info) {
  const std::wstring applicationName = sim::AsPassed(applicationNameArgument);
  std::wstring commandLine = sim::AsPassed(commandLineArgument);
  info = {};
  if (sim::InjectedFault("CreateProcessW", applicationName.empty() ? commandLine : applicationName)) return false;
  return StartProcess(applicationName, commandLine, 0, false, creationFlags, info);
}

bool CreateProcessAsUser(Handle token, const std::wstring& applicationNameArgument, std::wstring& commandLineArgument,
                         std::uint32_t creationFlags, EnvironmentBlock environment,
                         const std::wstring& currentDirectory, const StartupInfo& startup, ProcessInformation& info) {
  const std::wstring applicationName = sim::AsPassed(applicationNameArgument);
  std::wstring commandLine = sim::AsPassed(commandLineArgument);
  info = {};
  if (sim::InjectedFault("CreateProcessAsUserW", applicationName.empty() ? commandLine : applicationName))
    return false;
  auto t = sim::Current().handles().Get<sim::TokenObject>(token);
  if (!t) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  // A Unicode block read as ANSI would be garbage: Windows refuses it without the flag.
  if (environment && !(creationFlags & kCreateUnicodeEnvironment)) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  if (!t->primary) {
    SetLastError(1349);  // ERROR_BAD_TOKEN_TYPE: a primary token is required
    return false;
  }
  return StartProcess(applicationName, commandLine, t->sessionId, t->consoleUser, creationFlags, info);
}

std::uint32_t WaitForInputIdle(Handle process, std::uint32_t milliseconds) {
  if (sim::InjectedFault("WaitForInputIdle")) return 0xFFFFFFFFu;
  auto p = sim::Current().handles().Get<sim::Process>(process);
  if (!p) {
    SetLastError(kErrorInvalidHandle);
    return 0xFFFFFFFFu;
  }
  // Simulated programs have no message loop: like console programs they are idle as soon as
  // they run. A process still suspended runs nothing, so it never becomes idle, nor does one
  // that is busy for good.
  auto& hub = sim::Hub();
  auto& processes = sim::Current().Get<sim::Processes>();
  std::unique_lock lock(hub.mutex);
  const auto idle = [&] { return p->ended || (p->started && !processes.NeverIdleLocked(*p)); };
  if (!hub.changed.WaitFor(lock, milliseconds, idle)) return kWaitTimeout;
  return 0;
}

bool TerminateProcess(Handle process, std::uint32_t exitCode) {
  if (sim::InjectedFault("TerminateProcess")) return false;
  auto p = sim::Current().handles().Get<sim::Process>(process);
  if (!p) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  std::lock_guard lock(sim::Hub().mutex);
  if (!sim::Current().Get<sim::Processes>().TerminateLocked(*p, exitCode)) {
    SetLastError(kErrorAccessDenied);  // an ended process can no longer be terminated
    return false;
  }
  return true;
}

bool GetExitCodeProcess(Handle process, std::uint32_t& exitCode) {
  if (sim::InjectedFault("GetExitCodeProcess")) return false;
  auto p = sim::Current().handles().Get<sim::ProcessObject>(process);
  if (!p) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  std::lock_guard lock(sim::Hub().mutex);
  exitCode = p->ended ? p->exitCode : kStillActive;
  return true;
}

std::wstring GetSystemDirectory() {
  if (sim::InjectedFault("GetSystemDirectoryW")) return {};
  return Info().systemDirectory;
}

std::uint32_t WTSGetActiveConsoleSessionId() { return sim::Current().Get<sim::Processes>().consoleSessionId; }

bool WTSQueryUserToken(std::uint32_t sessionId, Handle* token) {
  if (sim::InjectedFault("WTSQueryUserToken")) return false;
  if (!token) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  // Only a caller holding SE_TCB_NAME, enabled (LocalSystem's is by default), gets a user's token.
  bool tcb = false;
  {
    auto& token = sim::Current().Get<sim::ProcessToken>();
    std::lock_guard lock(token.mutex);
    for (const auto& p : token.privileges)
      if (p.name == L"SeTcbPrivilege" && (p.attributes & kSePrivilegeEnabled)) tcb = true;
  }
  if (!tcb) {
    SetLastError(1314);  // ERROR_PRIVILEGE_NOT_HELD
    return false;
  }
  auto& processes = sim::Current().Get<sim::Processes>();
  if (sessionId == kNoConsoleSession || sessionId != processes.consoleSessionId || !processes.consoleUserLoggedOn) {
    SetLastError(kErrorNoToken);
    return false;
  }
  auto t = std::make_shared<sim::TokenObject>();
  t->sessionId = sessionId;
  t->primary = true;  // the user's primary token, as documented
  t->consoleUser = true;
  *token = sim::Current().handles().Insert(t);
  return true;
}

bool DuplicateTokenEx(Handle existing, std::uint32_t, std::uint32_t impersonationLevel, std::uint32_t tokenType,
                      Handle* newToken) {
  if (sim::InjectedFault("DuplicateTokenEx")) return false;
  auto t = sim::Current().handles().Get<sim::TokenObject>(existing);
  if (!t || !newToken) {
    SetLastError(t ? kErrorInvalidParameter : kErrorInvalidHandle);
    return false;
  }
  if (impersonationLevel > 3) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  auto copy = std::make_shared<sim::TokenObject>(*t);
  copy->primary = tokenType == kTokenPrimary;
  *newToken = sim::Current().handles().Insert(copy);
  return true;
}

bool CreateEnvironmentBlock(EnvironmentBlock* environment, Handle token, bool) {
  if (sim::InjectedFault("CreateEnvironmentBlock")) return false;
  auto t = sim::Current().handles().Get<sim::TokenObject>(token);
  if (!environment || (token && !t)) {
    SetLastError(environment ? kErrorInvalidHandle : kErrorInvalidParameter);
    return false;
  }
  *environment = new EnvironmentBlockObject{t ? t->sessionId : 0};
  ++Info().liveEnvironmentBlocks;
  return true;
}

bool DestroyEnvironmentBlock(EnvironmentBlock environment) {
  if (!environment) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  delete static_cast<EnvironmentBlockObject*>(environment);
  --Info().liveEnvironmentBlocks;
  return true;
}

std::wstring GetShortPathName(const std::wstring& pathArgument) {
  const std::wstring path = sim::AsPassed(pathArgument);
  if (sim::InjectedFault("GetShortPathNameW", path)) return {};
  // Each component takes its short name where the volume made one; a path already given
  // (partly) in short form is accepted, as Windows accepts it.
  auto result = sim::Current().Get<sim::FileSystem>().ShortPathOf(path);
  if (!result) {
    SetLastError(kErrorFileNotFound);
    return {};
  }
  return *result;
}

}  // namespace platform
