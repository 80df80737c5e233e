// Printers plugged in at one moment choose their port and queue names one at a time, while the
// passes that chose before them make their port and queue and end, all at the same simulated
// moment (every tool answers at once). Run under many interleavings of the machine's threads:
// whichever moment a pass ends in, no other pass may take its names. Two printers given one
// name leave the later one without a port (the port exists) or without a queue (the print UI
// opens the other printer's queue).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "DriverInstall/USBInstallService/devices/ProvisionDevice.h"
#include "DriverInstall/USBInstallService/diagnostics/TraceProvider.h"
#include "DriverInstall/USBInstallService/provisioning/InstallConstants.h"
#include "platform/sim/machine.h"
#include "platform/sim/registry.h"
#include "platform/sim/schedule.h"
#include "platform/sim/spooler.h"
#include "platform/sim/usblan_driver.h"
#include "platform/text.h"
#include "tests/support/Participants.h"
#include "tests/support/UnderSchedules.h"

namespace {

constexpr int kPrinters = 3;

std::wstring SerialOf(int n) { return L"RACE" + std::to_wstring(n); }
std::wstring PathOf(const std::wstring& serial) {
  return L"\\\\?\\USB#VID_7C4E&PID_0300#" + serial + L"#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
}

// What is wrong with the printers once every pass has ended: each must have exactly one port
// of its own (its host address and "PrinterInstanceName" its serial) and exactly one queue
// on that port.
std::string PrintersNotBoundOnce(sim::Machine& machine) {
  auto& spooler = machine.Get<sim::Spooler>();
  auto& registry = machine.Get<sim::Registry>();
  std::string wrong;
  std::lock_guard lock(spooler.mutex);
  std::map<std::wstring, int> portsOf, queuesOf;
  for (const auto& p : spooler.ports) {
    ++portsOf[p.hostAddress];
    const auto instance = registry.String(std::wstring(kTcpIpPortsKeyPath) + p.name, kPrinterInstanceNameValue);
    if (!instance || *instance != p.hostAddress)
      wrong += "port \"" + platform::ToUtf8(p.name) + "\" of " + platform::ToUtf8(p.hostAddress) +
               " names another printer; ";
  }
  for (const auto& q : spooler.queues) {
    const auto* port = spooler.FindPortLocked(q.portName);
    if (!port) {
      wrong += "queue \"" + platform::ToUtf8(q.name) + "\" has no port; ";
      continue;
    }
    ++queuesOf[port->hostAddress];
  }
  for (int n = 0; n < kPrinters; ++n) {
    const std::wstring serial = SerialOf(n);
    if (portsOf[serial] != 1 || queuesOf[serial] != 1)
      wrong += platform::ToUtf8(serial) + " has " + std::to_string(portsOf[serial]) + " ports and " +
               std::to_string(queuesOf[serial]) + " queues; ";
  }
  return wrong;
}

// The printers arrive together on a fresh machine whose threads run as `schedule` picks.
std::string ArriveTogether(sim::Schedule schedule) {
  sim::Machine machine;
  diag::RegisterTraceProvider();
  machine.Get<sim::Spooler>().AddDriver({kCardPrinterName, L""});
  for (int n = 0; n < kPrinters; ++n) {
    sim::UsbLanAdapter adapter;
    adapter.number = static_cast<std::uint32_t>(n);
    adapter.serial = SerialOf(n);
    adapter.deviceAddress = {10, 7, static_cast<std::uint8_t>(n), 2};
    adapter.hostAddress = {10, 7, static_cast<std::uint8_t>(n), 1};
    machine.Get<sim::UsbLanDriver>().AddAdapter(adapter);
  }
  machine.clock().StartStepping(std::chrono::minutes(5), schedule);
  std::vector<std::function<void()>> arrivals;
  bool provisioned[kPrinters] = {};
  PassOutcome outcomes[kPrinters];
  for (int n = 0; n < kPrinters; ++n)
    arrivals.push_back([n, &provisioned, &outcomes] { provisioned[n] = ProvisionDevice(PathOf(SerialOf(n)), 0, &outcomes[n]); });
  RunAsParticipants(machine.clock(), std::move(arrivals));
  const bool kept = machine.clock().Scheduled();
  machine.clock().StopStepping();

  std::string wrong = kept ? "" : "the schedule was given up; ";
  for (int n = 0; n < kPrinters; ++n)
    if (!provisioned[n])
      wrong += platform::ToUtf8(SerialOf(n)) + " not provisioned (" + platform::ToUtf8(outcomes[n].failedStep) + ", " +
               std::to_string(outcomes[n].error) + "); ";
  wrong += PrintersNotBoundOnce(machine);
  for (const auto& v : machine.contracts().Take()) wrong += "Windows contract broken: " + v.rule + "; ";
  return wrong;
}

// The race's window is narrow: a chooser is between its spooler query and its reading of the
// reservations for one or two switch points, and another pass has to make its port or queue
// and run to its end in there, dozens of switch points on. A random walk practically never
// stays off the chooser that long. PCT does whenever a change point drops the chooser inside
// that window, since the other passes then run ahead of it; more change points give more
// chances to land there, so the test draws ten from the few hundred steps three passes take.
// With the reservations read after the query, about one seed in eighty breaks: nine of these
// 800, the first seed 34 (queue names; the port names alone, seed 141).
TEST(NamingRace, PrintersArrivingTogetherKeepTheirOwnNamesUnderEverySchedule) {
  EXPECT_TRUE(UnderSchedules(800, sim::ScheduleStrategyKind::Pct, [](sim::Schedule schedule) {
    schedule.pctSteps = 400;
    schedule.pctDepth = 10;
    return ArriveTogether(schedule);
  }));
}

}  // namespace
