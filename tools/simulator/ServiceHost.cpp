#include "tools/simulator/ServiceHost.h"

// The simulated Service Control Manager and configuration manager are not part of this
// build yet: every service action reports that, and the device events only change the
// USB-LAN driver (done by the timeline runner).
namespace simulator {

namespace {
constexpr char kNoHost[] = "no simulated Service Control Manager in this build";
constexpr char kNoCm[] = "no simulated configuration manager in this build";
}  // namespace

ServiceHost::ServiceHost(sim::Machine& machine) : machine_(machine) {}
ServiceHost::~ServiceHost() = default;

bool ServiceHost::Start(std::string& note) {
  note = kNoHost;
  return false;
}
bool ServiceHost::Stop(std::string& note) {
  note = kNoHost;
  return false;
}
bool ServiceHost::InterfaceArrival(const std::wstring&, std::string& note) {
  note = kNoCm;
  return false;
}
bool ServiceHost::InterfaceRemoval(const std::wstring&, std::string& note) {
  note = kNoCm;
  return false;
}
bool ServiceHost::QueryRemove(const std::wstring&, std::string& note) {
  note = kNoCm;
  return false;
}
bool ServiceHost::QueryRemoveFailed(const std::wstring&, std::string& note) {
  note = kNoCm;
  return false;
}
bool ServiceHost::RemoveComplete(const std::wstring&, std::string& note) {
  note = kNoCm;
  return false;
}
void ServiceHost::Settle() {}
void ServiceHost::Shutdown() {}
std::vector<StatusReport> ServiceHost::StatusReports() const { return {}; }
bool ServiceHost::Running() const { return started_; }

}  // namespace simulator
