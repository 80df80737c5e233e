#pragma once
// The Service Control Manager of the simulated machine. It starts the service's process
// (the process entry runs on a thread of its own, the process's main thread), serves that
// thread's dispatcher call: it starts the service main function on a new thread, delivers
// controls to the handler on the main thread, and ends the dispatcher when the service
// reports the stopped state. It records every status report.
//
// Each start is a new run of the service's process (process_run.h). The process ends when its
// entry returns; threads of it still running then end with it, as ExitProcess ends them.
// KillProcess ends it at once, as TerminateProcess does. Either way the SCM sees the process
// gone: a killed one keeps its last reported state, with no stopped report, as after a crash.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sim/condition.h"
#include "platform/service_control.h"

namespace sim {

class Machine;
class ProcessRun;

class ServiceControlManager {
 public:
  explicit ServiceControlManager(Machine& machine);
  ~ServiceControlManager();
  ServiceControlManager(const ServiceControlManager&) = delete;
  ServiceControlManager& operator=(const ServiceControlManager&) = delete;

  struct StatusReport {
    platform::ServiceStatus status;
    std::uint64_t timeMs = 0;    // simulated clock when reported
    std::uint32_t threadId = 0;  // reporting thread
    int run = 0;                 // which start of the process (1, 2, ...)
  };

  // The service the SCM knows (the name its database holds).
  std::wstring serviceName = L"ArdenCardPrinterUSBInstall";

  // Starts the service's process: `entry` (the process entry) runs on a new main thread.
  void StartProcess(std::function<int()> entry);
  // Ends the running process at once, wherever its threads are: no stop sequence, its threads
  // never run again, and what it held goes (process_run.h). Callable from any thread, one of
  // the process's own too (which then parks at its next switch point). False when no process
  // runs.
  bool KillProcess();
  // How each run of the process ended, in order.
  struct ProcessEnd {
    int run = 0;
    std::uint64_t timeMs = 0;
    std::string how;  // "exited", "exited with N threads still running", "killed"
    int exitCode = 0;
  };
  std::vector<ProcessEnd> ProcessEnds() const;
  // The number of the latest start (1, 2, ...; 0 before the first).
  int Run() const;
  // Waits for the process's entry to return and gives its result.
  int WaitForExit() { return WaitForExit(Run()); }
  // The same for the process of start `run`, which may have ended already: a caller that
  // controlled a process waits for that one, not for the one a restart may have put after it.
  int WaitForExit(int run);
  bool ProcessRunning() const;
  // Whether the service main function of the latest start has returned.
  bool ServiceMainReturned() const;

  // ControlService: the dispatcher runs the handler on the main thread, and this returns
  // when the handler has returned. False with the SCM's error when the control cannot be
  // delivered, as ControlService's table has it: 1062 (not active), 1061 (stop pending, or
  // start pending and not a stop), 1052 (a control the service does not accept, or one
  // ControlService cannot send).
  bool Control(std::uint32_t control, std::uint32_t* error = nullptr);

  // `hook` runs on the reporting thread after each recorded report, before SetServiceStatus
  // returns, so a test can act at an exact point of the service's start or stop; null ends it,
  // and returns when no hook runs any more.
  void SetReportHook(std::function<void(const StatusReport&)> hook);

  std::vector<StatusReport> Reports() const;
  std::vector<platform::ServiceStatus> Statuses() const;
  // Waits (without moving the clock) until a report satisfies `match`; false after a real
  // minute, which only a hung service takes.
  bool WaitForReport(const std::function<bool(const StatusReport&)>& match) const;
  bool WaitForState(std::uint32_t state) const;
  // As WaitForReport, but also returns (false) once the process has ended without such a
  // report: one that failed before it could report anything.
  bool WaitForReportOrExit(const std::function<bool(const StatusReport&)>& match) const;
  // The thread the current process's dispatcher runs on (its main thread).
  std::uint32_t MainThreadId() const;
  std::uint32_t ServiceMainThreadId() const;

  // Seam side.
  static ServiceControlManager* OfCallingThread();
  bool RunDispatcher(const std::wstring& name, platform::ServiceMainFunction serviceMain);
  platform::ServiceStatusHandle RegisterHandler(const std::wstring& name, platform::ServiceHandlerFunction handler);
  bool SetStatus(platform::ServiceStatusHandle handle, const platform::ServiceStatus& status);

 private:
  struct PendingControl {
    std::uint32_t code;
    bool done = false;
    bool lost = false;  // the process ended while its handler ran it
  };
  // The control the dispatcher is running the handler for now.
  std::shared_ptr<PendingControl> delivering_;
  // The SCM's side of a killed process: ended, its dispatcher gone.
  void EndKilledLocked();
  // Reports that break SetServiceStatus's rules are broken contracts.
  void CheckReportLocked(const platform::ServiceStatus& status, std::uint64_t now);

  Machine& machine_;
  mutable std::mutex mutex_;
  mutable Condition changed_;
  Thread process_;
  Thread serviceThread_;  // the service main thread, while the dispatcher runs
  ProcessRun* processRun_ = nullptr;
  std::vector<ProcessEnd> ends_;
  int exitCode_ = 0;
  bool processEnded_ = true;
  int run_ = 0;
  bool dispatcherRunning_ = false;
  bool serviceMainReturned_ = false;
  bool stopped_ = false;
  std::uint32_t mainThreadId_ = 0;
  std::uint32_t serviceMainThreadId_ = 0;
  platform::ServiceHandlerFunction handler_ = nullptr;
  std::uintptr_t statusHandle_ = 0;
  std::uint32_t controlsAccepted_ = 0;
  std::uint32_t currentState_ = 0;  // as last reported
  // While a pending state is reported: when its check point last rose, and the hint then given.
  std::optional<std::uint64_t> progressSince_;
  std::uint32_t progressHint_ = 0;
  std::uint32_t lastCheckPoint_ = 0;
  std::deque<std::shared_ptr<PendingControl>> controls_;
  std::vector<StatusReport> reports_;
  std::shared_ptr<const std::function<void(const StatusReport&)>> reportHook_;
  int hooksRunning_ = 0;
};

}  // namespace sim
