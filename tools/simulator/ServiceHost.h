#pragma once
// What the timeline does to the service: starts and stops it through the simulated Service
// Control Manager and delivers device events through the simulated configuration manager.
// The timeline runner (Timeline.h) calls these; nothing else of the simulator knows how the
// service is hosted.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/sim/machine.h"

namespace simulator {

struct StatusReport {
  std::string state;  // "start-pending", "running", "stop-pending", "stopped", ...
  std::uint32_t win32ExitCode = 0;
  std::uint32_t checkPoint = 0;
  std::uint32_t waitHint = 0;
  std::uint32_t controlsAccepted = 0;
  std::uint64_t timeMs = 0;  // absolute simulated time
};

class ServiceHost {
 public:
  explicit ServiceHost(sim::Machine& machine);
  ~ServiceHost();
  ServiceHost(const ServiceHost&) = delete;
  ServiceHost& operator=(const ServiceHost&) = delete;

  // Each returns a line for the progress output; false when the action cannot be carried out
  // in this state (the reason is in `note`). The device events start their notification on
  // a thread of its own and return at once, so that events at the same moment overlap.
  bool Start(std::string& note);
  bool Stop(std::string& note);
  // Ends the service's process at once, as TerminateProcess does: no stop control, no stop
  // sequence; the SCM sees the process gone, as after a crash.
  bool Kill(std::string& note);
  bool InterfaceArrival(const std::wstring& path, std::string& note);
  bool InterfaceRemoval(const std::wstring& path, std::string& note);
  bool QueryRemove(const std::wstring& path, std::string& note);
  bool QueryRemoveFailed(const std::wstring& path, std::string& note);
  bool RemovePending(const std::wstring& path, std::string& note);
  bool RemoveComplete(const std::wstring& path, std::string& note);
  // A printer attached before the timeline: present, without a notification.
  void AddAttachedInterface(const std::wstring& path);
  // Returns when every notification started so far has ended (the per-device worker runs
  // inside the arrival notification, so a plug has then been provisioned or has failed).
  void Settle();
  // Stops a running service at the end of a scenario that did not stop it.
  void Shutdown();

  std::vector<StatusReport> StatusReports() const;
  bool Running() const;

 private:
  sim::Machine& machine_;
  bool started_ = false;
};

}  // namespace simulator
