#include "tools/simulator/ServiceHost.h"

#include <chrono>
#include <thread>

#include "DriverInstall/USBInstallService/devices/InterfacePath.h"
#include "DriverInstall/USBInstallService/devices/PrinterPasses.h"
#include "DriverInstall/USBInstallService/service/ProcessEntry.h"
#include "platform/config_manager.h"
#include "platform/service_control.h"
#include "platform/sim/config_manager.h"
#include "platform/sim/service_control_manager.h"
#include "platform/sim/thread_pool.h"

namespace simulator {

namespace {

const char* StateName(std::uint32_t state) {
  switch (state) {
    case 1: return "stopped";
    case 2: return "start-pending";
    case 3: return "stop-pending";
    case 4: return "running";
    case 5: return "continue-pending";
    case 6: return "pause-pending";
    case 7: return "paused";
  }
  return "unknown";
}

}  // namespace

ServiceHost::ServiceHost(sim::Machine& machine) : machine_(machine) {}

// A service left running (a timeline that ended without "stop") is stopped before the
// machine goes away, so no thread of the service outlives it.
ServiceHost::~ServiceHost() { Shutdown(); }

bool ServiceHost::Start(std::string& note) {
  auto& scm = machine_.Get<sim::ServiceControlManager>();
  if (scm.ProcessRunning()) {
    note = "the service is already running";
    return false;
  }
  scm.StartProcess(&ProcessEntry);
  const int run = scm.Run();
  // Started means: this run reported running, or it gave up and reported stopped, or its
  // process ended before it could report anything.
  scm.WaitForReportOrExit([run](const sim::ServiceControlManager::StatusReport& r) {
    return r.run == run &&
           (r.status.currentState == platform::kServiceRunning || r.status.currentState == platform::kServiceStopped);
  });
  started_ = true;
  const auto reports = scm.Reports();
  note = std::string("the service reported ") + (reports.empty() ? "nothing" : StateName(reports.back().status.currentState));
  return true;
}

bool ServiceHost::Stop(std::string& note) {
  auto& scm = machine_.Get<sim::ServiceControlManager>();
  if (!scm.ProcessRunning()) {
    note = "the service is not running";
    return false;
  }
  // The process stopped; a kill and the restart after it may come between the control and
  // the wait.
  const int run = scm.Run();
  std::uint32_t error = 0;
  if (!scm.Control(platform::kServiceControlStop, &error)) {
    note = "the stop control was refused with error " + std::to_string(error);
    return false;
  }
  const int exitCode = scm.WaitForExit(run);
  started_ = false;
  note = "the service stopped; its process ended with " + std::to_string(exitCode);
  return true;
}

bool ServiceHost::Kill(std::string& note) {
  auto& scm = machine_.Get<sim::ServiceControlManager>();
  if (!scm.KillProcess()) {
    note = "the service is not running";
    return false;
  }
  started_ = false;
  const auto reports = scm.Reports();
  note = std::string("the service's process was ended; its last reported state stays ") +
         (reports.empty() ? "none" : StateName(reports.back().status.currentState));
  return true;
}

bool ServiceHost::InterfaceArrival(const std::wstring& path, std::string& note) {
  machine_.Get<sim::ConfigManager>().ArriveAsync(kGuidDevinterfaceUsbDevice, path);
  return true;
}

bool ServiceHost::InterfaceRemoval(const std::wstring& path, std::string& note) {
  machine_.Get<sim::ConfigManager>().RemoveAsync(kGuidDevinterfaceUsbDevice, path);
  return true;
}

bool ServiceHost::QueryRemove(const std::wstring& path, std::string& note) {
  machine_.Get<sim::ConfigManager>().DeviceEventAsync(path, platform::kCmNotifyActionDeviceQueryRemove);
  return true;
}

bool ServiceHost::QueryRemoveFailed(const std::wstring& path, std::string& note) {
  machine_.Get<sim::ConfigManager>().DeviceEventAsync(path, platform::kCmNotifyActionDeviceQueryRemoveFailed);
  return true;
}

bool ServiceHost::RemovePending(const std::wstring& path, std::string& note) {
  machine_.Get<sim::ConfigManager>().DeviceEventAsync(path, platform::kCmNotifyActionDeviceRemovePending);
  return true;
}

bool ServiceHost::RemoveComplete(const std::wstring& path, std::string& note) {
  machine_.Get<sim::ConfigManager>().DeviceEventAsync(path, platform::kCmNotifyActionDeviceRemoveComplete);
  return true;
}

void ServiceHost::AddAttachedInterface(const std::wstring& path) {
  machine_.Get<sim::ConfigManager>().AddInterface(kGuidDevinterfaceUsbDevice, path);
}

void ServiceHost::Settle() {
  machine_.Get<sim::ConfigManager>().WaitForDeliveries();
  // The passes run on work items of their own, queued by the callbacks.
  machine_.Get<sim::ThreadPool>().WaitUntilFinished(reinterpret_cast<const void*>(&ProvisionPassWork));
}

void ServiceHost::Shutdown() {
  auto& scm = machine_.Get<sim::ServiceControlManager>();
  if (!scm.ProcessRunning()) return;
  // A stop is refused while a start (one right after a kill, say) is still pending: it goes
  // once the service can take it.
  std::string note;
  while (scm.ProcessRunning() && !Stop(note)) machine_.clock().Sleep(1000);
}

std::vector<StatusReport> ServiceHost::StatusReports() const {
  std::vector<StatusReport> out;
  for (const auto& r : machine_.Get<sim::ServiceControlManager>().Reports())
    out.push_back({StateName(r.status.currentState), r.status.win32ExitCode, r.status.checkPoint, r.status.waitHint,
                   r.status.controlsAccepted, r.timeMs});
  return out;
}

bool ServiceHost::Running() const { return machine_.Get<sim::ServiceControlManager>().ProcessRunning(); }

}  // namespace simulator
