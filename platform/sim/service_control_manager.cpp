#include "platform/sim/service_control_manager.h"

#include <chrono>
#include <optional>
#include <string>

#include "platform/last_error.h"
#include "platform/process_info.h"
#include "platform/sim/config_manager.h"
#include "platform/sim/contracts.h"
#include "platform/sim/machine.h"
#include "platform/sim/process_run.h"
#include "platform/sim/thread_pool.h"
#include "platform/types.h"

namespace sim {

namespace {
thread_local ServiceControlManager* t_process = nullptr;
constexpr std::uint32_t kErrorServiceNotActive = 1062;
constexpr std::uint32_t kErrorServiceCannotAcceptCtrl = 1061;
constexpr std::uint32_t kErrorServiceDoesNotExist = 1060;
constexpr std::uint32_t kErrorServiceAlreadyRunning = 1056;
constexpr std::uint32_t kErrorInvalidServiceControl = 1052;
// What the SCM records for a service process that ended without reporting stopped
// (ERROR_PROCESS_ABORTED: "The process terminated unexpectedly").
constexpr int kErrorProcessAborted = 1067;

// The SERVICE_ACCEPT_* bit a control needs; 0 for interrogate, which every service accepts,
// and for user-defined codes (128 to 255); nullopt for a code ControlService cannot send.
std::optional<std::uint32_t> AcceptBitFor(std::uint32_t control) {
  switch (control) {
    case platform::kServiceControlStop: return 0x1u;       // SERVICE_ACCEPT_STOP
    case platform::kServiceControlPause:
    case platform::kServiceControlContinue: return 0x2u;   // SERVICE_ACCEPT_PAUSE_CONTINUE
    case platform::kServiceControlInterrogate: return 0u;
    case 6: return 0x8u;                                   // PARAMCHANGE: SERVICE_ACCEPT_PARAMCHANGE
    case 7: case 8: case 9: case 10: return 0x10u;         // NETBIND*: SERVICE_ACCEPT_NETBINDCHANGE
    default: break;
  }
  if (control >= 128 && control <= 255) return 0u;
  return std::nullopt;  // shutdown and the system's other codes come only from the system
}

bool IsPending(std::uint32_t state) {
  return state == platform::kServiceStartPending || state == platform::kServiceStopPending ||
         state == 5 || state == 6;  // continue pending, pause pending
}
}  // namespace

ServiceControlManager::ServiceControlManager(Machine& machine) : machine_(machine), changed_(machine.clock()) {
  // The service's threads use the pool and the configuration manager; they must outlive the
  // SCM, which stops the service when the machine goes.
  machine.Get<ThreadPool>();
  machine.Get<ConfigManager>();
}

ServiceControlManager::~ServiceControlManager() {
  if (!process_.Joinable()) return;
  // The machine is shutting down with the service still up: stop it as Windows would.
  while (ProcessRunning()) {
    {
      std::unique_lock lock(mutex_);
      if (stopped_ || !dispatcherRunning_) break;
    }
    if (!Control(platform::kServiceControlStop)) machine_.clock().Sleep(0);
    else break;
  }
  process_.Join();
}

ServiceControlManager* ServiceControlManager::OfCallingThread() { return t_process; }

void ServiceControlManager::StartProcess(std::function<int()> entry) {
  if (process_.Joinable()) process_.Join();
  std::lock_guard lock(mutex_);
  processEnded_ = false;
  ++run_;
  dispatcherRunning_ = false;
  serviceMainReturned_ = false;
  stopped_ = false;
  handler_ = nullptr;
  controlsAccepted_ = 0;
  currentState_ = platform::kServiceStartPending;
  progressSince_.reset();
  ProcessRun& run = machine_.Get<ProcessRuns>().Begin();
  processRun_ = &run;
  process_ = Thread(machine_.clock(), [this, &run, entry = std::move(entry)] {
    int code = 0;
    {
      InRun in(&run);
      if (!in.Entered()) return;  // killed before it began
      t_process = this;
      {
        std::lock_guard l(mutex_);
        mainThreadId_ = platform::GetCurrentThreadId();
      }
      code = entry();
      t_process = nullptr;
    }
    // ExitProcess: the threads of the process still running end where they are, and its work
    // still queued in the pool never starts.
    const int left = run.Members();
    if (left > 0 || machine_.Get<ThreadPool>().HoldsWorkOf(run)) machine_.Get<ProcessRuns>().Kill(run);
    std::lock_guard l(mutex_);
    if (processEnded_) return;  // killed as its entry returned
    exitCode_ = code;
    processEnded_ = true;
    ends_.push_back({run_, machine_.clock().NowMs(),
                     left > 0 ? "exited with " + std::to_string(left) + " thread(s) still running" : "exited", code});
    changed_.NotifyAll();
  });
}

bool ServiceControlManager::KillProcess() {
  ProcessRun* run = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (processEnded_ || !processRun_) return false;
    run = processRun_;
  }
  if (!machine_.Get<ProcessRuns>().Kill(*run)) return false;
  Thread service;
  {
    std::lock_guard lock(mutex_);
    if (processEnded_) return false;  // its entry returned first
    EndKilledLocked();
    // Its dispatcher, parked, will not join the service main thread: ended or parked, it is
    // joined here if it has ended, else kept.
    service = std::move(serviceThread_);
  }
  service.Release();
  return true;
}

void ServiceControlManager::EndKilledLocked() {
  processEnded_ = true;
  exitCode_ = kErrorProcessAborted;
  ends_.push_back({run_, machine_.clock().NowMs(), "killed", kErrorProcessAborted});
  // The dispatcher went with the process: its controls are lost, its handler gone. The last
  // reported state stays, as the SCM saw it.
  dispatcherRunning_ = false;
  handler_ = nullptr;
  for (auto& c : controls_) c->done = true;
  controls_.clear();
  // A handler cut short where it was: ControlService learns that the process ended.
  if (delivering_) {
    delivering_->lost = true;
    delivering_->done = true;
    delivering_.reset();
  }
  changed_.NotifyAll();
  // Never ends: a thread of the process, parked for ever (or parking, if it called this).
  process_.Detach();
}

std::vector<ServiceControlManager::ProcessEnd> ServiceControlManager::ProcessEnds() const {
  std::lock_guard lock(mutex_);
  return ends_;
}

int ServiceControlManager::Run() const {
  std::lock_guard lock(mutex_);
  return run_;
}

int ServiceControlManager::WaitForExit(int run) {
  int code = 0;
  {
    // Waiting here rather than in the join lets the clock step while the process ends. A
    // killed one may be followed at once by the next.
    std::unique_lock lock(mutex_);
    changed_.Wait(lock, [&] {
      for (const auto& e : ends_)
        if (e.run == run) return code = e.exitCode, true;
      return run_ != run || processEnded_;
    });
    if (run_ != run) return code;
  }
  if (process_.Joinable()) process_.Join();
  std::lock_guard lock(mutex_);
  return exitCode_;
}

bool ServiceControlManager::ServiceMainReturned() const {
  std::lock_guard lock(mutex_);
  return serviceMainReturned_;
}

bool ServiceControlManager::ProcessRunning() const {
  std::lock_guard lock(mutex_);
  return !processEnded_;
}

bool ServiceControlManager::RunDispatcher(const std::wstring& name, platform::ServiceMainFunction serviceMain) {
  {
    std::lock_guard lock(mutex_);
    if (dispatcherRunning_) {
      platform::SetLastError(kErrorServiceAlreadyRunning);
      return false;
    }
    dispatcherRunning_ = true;
    serviceThread_ = Thread(machine_.clock(), [this, name, serviceMain, run = RunOfCallingThread()] {
      InRun in(run);
      if (!in.Entered()) return;
      {
        std::lock_guard l(mutex_);
        serviceMainThreadId_ = platform::GetCurrentThreadId();
      }
      std::wstring argv0 = name;
      wchar_t* argv[] = {argv0.data(), nullptr};
      serviceMain(1, argv);
      std::lock_guard l(mutex_);
      serviceMainReturned_ = true;
      changed_.NotifyAll();
    });
  }
  std::unique_lock lock(mutex_);
  while (true) {
    // Without a handler, a returned service main function has failed to start: nothing can
    // reach the service any more and the dispatcher gives up.
    changed_.Wait(lock, [&] { return !controls_.empty() || stopped_ || (serviceMainReturned_ && !handler_); });
    if (controls_.empty()) break;
    auto control = controls_.front();
    controls_.pop_front();
    delivering_ = control;
    auto handler = handler_;
    lock.unlock();
    if (handler) handler(control->code);
    lock.lock();
    delivering_.reset();
    control->done = true;
    changed_.NotifyAll();
  }
  dispatcherRunning_ = false;
  for (auto& c : controls_) c->done = true;
  controls_.clear();
  changed_.NotifyAll();
  lock.unlock();
  Thread serviceThread;
  {
    std::lock_guard l(mutex_);
    serviceThread = std::move(serviceThread_);
  }
  serviceThread.Join();
  return true;
}

platform::ServiceStatusHandle ServiceControlManager::RegisterHandler(const std::wstring& name,
                                                                     platform::ServiceHandlerFunction handler) {
  std::lock_guard lock(mutex_);
  if (!dispatcherRunning_ || name != serviceName) {
    platform::SetLastError(kErrorServiceDoesNotExist);
    return nullptr;
  }
  handler_ = handler;
  statusHandle_ = 0x5C0000 + static_cast<std::uintptr_t>(run_) * 8;
  return reinterpret_cast<platform::ServiceStatusHandle>(statusHandle_);
}

bool ServiceControlManager::SetStatus(platform::ServiceStatusHandle handle, const platform::ServiceStatus& status) {
  std::unique_lock lock(mutex_);
  if (handle != nullptr && reinterpret_cast<std::uintptr_t>(handle) == statusHandle_ && stopped_ &&
      status.currentState == platform::kServiceStopped)
    sim::ViolateContract("SetServiceStatus: report SERVICE_STOPPED once",
                         "a second stopped state after the service had reported stopped");
  if (handle == nullptr || reinterpret_cast<std::uintptr_t>(handle) != statusHandle_ || !dispatcherRunning_) {
    platform::SetLastError(platform::kErrorInvalidHandle);
    return false;
  }
  const std::uint64_t now = machine_.clock().NowMs();
  CheckReportLocked(status, now);
  reports_.push_back({status, now, platform::GetCurrentThreadId(), run_});
  controlsAccepted_ = status.controlsAccepted;
  currentState_ = status.currentState;
  if (status.currentState == platform::kServiceStopped) stopped_ = true;
  changed_.NotifyAll();
  if (auto hook = reportHook_) {
    const StatusReport report = reports_.back();
    ++hooksRunning_;
    lock.unlock();
    (*hook)(report);
    lock.lock();
    --hooksRunning_;
    changed_.NotifyAll();
  }
  return true;
}

void ServiceControlManager::CheckReportLocked(const platform::ServiceStatus& status, std::uint64_t now) {
  if (status.currentState == platform::kServiceStartPending && status.controlsAccepted != 0)
    sim::ViolateContract("SetServiceStatus: a start-pending service accepts no controls",
                         "controls accepted 0x" + std::to_string(status.controlsAccepted));
  // A pending state lives on its check points: the SCM takes a service that lets its wait
  // hint pass without a new one for hung. Judged on the stepped clock only: free-running, a
  // sleeping thread moves every thread's time, so a reporter the host machine is slow to run
  // (a sanitizer build under load) would seem to miss a hint that it kept in simulated time.
  if (machine_.clock().Stepping() && progressSince_ && IsPending(currentState_) &&
      now - *progressSince_ > progressHint_)
    sim::ViolateContract("SetServiceStatus: a pending service reports a new check point within its wait hint",
                         std::to_string(now - *progressSince_) + " ms since the last check point, wait hint " +
                             std::to_string(progressHint_) + " ms");
  if (!IsPending(status.currentState)) {
    progressSince_.reset();
  } else if (status.currentState != currentState_ || !progressSince_ || status.checkPoint > lastCheckPoint_) {
    progressSince_ = now;
    progressHint_ = status.waitHint;
    lastCheckPoint_ = status.checkPoint;
  }
}

bool ServiceControlManager::Control(std::uint32_t code, std::uint32_t* error) {
  auto fail = [&](std::uint32_t e) {
    if (error) *error = e;
    return false;
  };
  std::unique_lock lock(mutex_);
  if (!dispatcherRunning_ || !handler_ || stopped_) return fail(kErrorServiceNotActive);
  // ControlService's table: a stop-pending service gets no control; a start-pending one only
  // a stop, and only if it accepts stop; otherwise a control the service does not accept is
  // an invalid one for it.
  const auto acceptBit = AcceptBitFor(code);
  if (currentState_ == platform::kServiceStopPending) return fail(kErrorServiceCannotAcceptCtrl);
  if (currentState_ == platform::kServiceStartPending && code != platform::kServiceControlStop)
    return fail(kErrorServiceCannotAcceptCtrl);
  if (!acceptBit || (*acceptBit && !(controlsAccepted_ & *acceptBit))) return fail(kErrorInvalidServiceControl);
  auto control = std::make_shared<PendingControl>(PendingControl{code});
  controls_.push_back(control);
  changed_.NotifyAll();
  changed_.Wait(lock, [&] { return control->done; });
  if (control->lost) return fail(kErrorProcessAborted);
  if (error) *error = 0;
  return true;
}

void ServiceControlManager::SetReportHook(std::function<void(const StatusReport&)> hook) {
  std::unique_lock lock(mutex_);
  if (hook)
    reportHook_ = std::make_shared<const std::function<void(const StatusReport&)>>(std::move(hook));
  else
    reportHook_.reset();
  // The old hook may hold the caller's locals: it is done with them when this returns.
  changed_.Wait(lock, [&] { return hooksRunning_ == 0; });
}

std::vector<ServiceControlManager::StatusReport> ServiceControlManager::Reports() const {
  std::lock_guard lock(mutex_);
  return reports_;
}

std::vector<platform::ServiceStatus> ServiceControlManager::Statuses() const {
  std::lock_guard lock(mutex_);
  std::vector<platform::ServiceStatus> out;
  for (auto& r : reports_) out.push_back(r.status);
  return out;
}

bool ServiceControlManager::WaitForReport(const std::function<bool(const StatusReport&)>& match) const {
  std::unique_lock lock(mutex_);
  return changed_.WaitReal(lock, std::chrono::minutes(1), [&] {
    for (auto& r : reports_)
      if (match(r)) return true;
    return false;
  });
}

bool ServiceControlManager::WaitForReportOrExit(const std::function<bool(const StatusReport&)>& match) const {
  std::unique_lock lock(mutex_);
  bool matched = false;
  // The process running now; a killed one may be followed at once by the next.
  const int run = run_;
  changed_.WaitReal(lock, std::chrono::minutes(1), [&] {
    for (auto& r : reports_)
      if (match(r)) return matched = true;
    return processEnded_ || run_ != run;
  });
  return matched;
}

bool ServiceControlManager::WaitForState(std::uint32_t state) const {
  return WaitForReport([&](const StatusReport& r) { return r.run == run_ && r.status.currentState == state; });
}

std::uint32_t ServiceControlManager::MainThreadId() const {
  std::lock_guard lock(mutex_);
  return mainThreadId_;
}

std::uint32_t ServiceControlManager::ServiceMainThreadId() const {
  std::lock_guard lock(mutex_);
  return serviceMainThreadId_;
}

}  // namespace sim
