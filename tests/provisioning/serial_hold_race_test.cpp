// Two passes of one printer at one moment (two interfaces of the printer, or two adapters
// reporting its serial), run under many schedules of the controlled scheduler: the other pass
// may run at any switch point between one pass's provisioned-port check and its port
// creation, and on every interleaving the printer must end with one port and one queue.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

#include "DriverInstall/USBInstallService/diagnostics/TraceProvider.h"
#include "DriverInstall/USBInstallService/provisioning/InstallConstants.h"
#include "DriverInstall/USBInstallService/provisioning/ProvisioningPass.h"
#include "platform/com.h"
#include "platform/sim/machine.h"
#include "platform/sim/spooler.h"
#include "platform/sim/usblan_driver.h"
#include "tests/support/Participants.h"
#include "tests/support/UnderSchedules.h"
#include "tools/simulator/ScenarioLoader.h"
#include "tools/simulator/Timeline.h"

namespace {

const wchar_t kSerial[] = L"TWIN01";

// The random walk passes the turn at about every other switch point, so without the hold
// nearly every seed puts the second pass inside the first one's check-to-creation window.
// PCT, with its priority changes spread over far more switch points than two passes make,
// lands there about once in a hundred seeds.
constexpr int kSeeds = 50;

// A pass as the per-device worker runs it: COM initialised on its thread.
bool Pass() {
  ProvisioningRequest request;
  const std::int32_t hr = platform::CoInitialize();
  request.ComInitialized = platform::Succeeded(hr);
  request.ComUsable = platform::Succeeded(hr) || hr == platform::kRpcEChangedMode;
  return ProvisionPrinter(request, L"", kSerial, L"169.254.31.2");
}

// One run on a fresh machine under `schedule`: what went wrong, or nothing.
std::string RunTwoPasses(const sim::Schedule& schedule) {
  sim::Machine machine;
  diag::RegisterTraceProvider();
  machine.Get<sim::Spooler>().AddDriver({kCardPrinterName, L""});
  sim::UsbLanAdapter adapter;
  adapter.number = 0;
  adapter.serial = kSerial;
  adapter.deviceAddress = {169, 254, 31, 2};
  machine.Get<sim::UsbLanDriver>().AddAdapter(adapter);

  bool results[2] = {};
  machine.clock().StartStepping(std::chrono::minutes(5), schedule);
  RunAsParticipants(machine.clock(), {[&] { results[0] = Pass(); }, [&] { results[1] = Pass(); }});
  machine.clock().StopStepping();

  std::string failure;
  auto add = [&](const std::string& what) { failure += (failure.empty() ? "" : "; ") + what; };
  if (machine.clock().Stalls() != 0) add("the schedule was not kept to the end");
  for (const auto& v : machine.contracts().Take()) add("Windows contract broken: " + v.rule);
  if (!results[0] || !results[1]) add("a pass failed");
  auto& spooler = machine.Get<sim::Spooler>();
  std::lock_guard lock(spooler.mutex);
  int ports = 0, queues = 0;
  for (const auto& p : spooler.ports) ports += p.hostAddress == kSerial;
  for (const auto& q : spooler.queues) {
    const auto* port = spooler.FindPortLocked(q.portName);
    queues += port && port->hostAddress == kSerial;
  }
  if (ports != 1 || queues != 1)
    add("the printer has " + std::to_string(ports) + " port(s) and " + std::to_string(queues) + " queue(s)");
  return failure;
}

TEST(SerialHoldRaceTest, OnePortAndOneQueueUnderEverySchedule) {
  EXPECT_TRUE(UnderSchedules(kSeeds, sim::ScheduleStrategyKind::Random, RunTwoPasses));
}

// The same through the whole service: the printer's interface arrives under two paths at one
// moment, each on a notification thread of its own, and each arrival runs its worker and pass.
constexpr const char* kTwoInterfacesAtOnce = R"json({
  "formatVersion": 1,
  "machine": {"drivers": [{"name": "Arden Card Printer", "inf": "C:\\Windows\\INF\\oem7.inf"}]},
  "adapters": [{"number": 0, "serial": "TWIN01", "deviceAddress": "169.254.31.2"}],
  "timeline": [
    {"at": 0, "action": "start"},
    {"at": 1000, "action": "plug", "adapter": 0},
    {"at": 1000, "action": "plug", "adapter": 0,
     "interfacePath": "\\\\?\\USB#VID_7C4E&PID_0300#TWIN01#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}"},
    {"at": 9000, "action": "stop"}
  ]
})json";

// A whole scenario costs several times two passes; the random walk breaks the unheld pass
// on nearly every seed, so a few seeds keep the arrival path covered.
constexpr int kScenarioSeeds = 16;

std::string RunTwoInterfaces(const sim::Schedule& schedule) {
  simulator::RunHooks hooks;
  hooks.schedule = schedule;
  const nlohmann::json state = simulator::RunScenario(simulator::LoadScenario(kTwoInterfacesAtOnce), nullptr, hooks);
  std::string failure;
  auto add = [&](const std::string& what) { failure += (failure.empty() ? "" : "; ") + what; };
  if (!state["schedule"]["keptToTheEnd"].get<bool>()) add("the schedule was not kept to the end");
  if (!state["contractViolations"].empty()) add("Windows contract broken: " + state["contractViolations"].dump());
  std::set<std::string> ports;
  for (const auto& p : state["ports"])
    if (p["hostAddress"] == "TWIN01") ports.insert(p["name"].get<std::string>());
  int queues = 0;
  for (const auto& q : state["queues"]) queues += ports.count(q["port"].get<std::string>()) != 0;
  if (ports.size() != 1 || queues != 1)
    add("the printer has " + std::to_string(ports.size()) + " port(s) and " + std::to_string(queues) + " queue(s)");
  return failure;
}

TEST(SerialHoldRaceTest, TwoInterfacesAtOneMomentGiveOnePortAndOneQueueUnderEverySchedule) {
  EXPECT_TRUE(UnderSchedules(kScenarioSeeds, sim::ScheduleStrategyKind::Random, RunTwoInterfaces));
}

}  // namespace
