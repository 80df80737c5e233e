#include "tools/sweep/Invariants.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <thread>
#include <set>

#include "platform/sim/com_apartments.h"
#include "platform/sim/config_manager.h"
#include "platform/sim/filesystem.h"
#include "platform/sim/thread_pool.h"
#include "platform/text.h"

namespace sweep {

namespace {

using nlohmann::json;

std::string Upper(const std::string& text) { return platform::ToUtf8(platform::ToUpperAscii(platform::FromUtf8(text))); }

std::string Str(const json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

// "section\nkey" -> value, from INI text (names compared without regard to case, as the
// profile calls do).
std::map<std::string, std::string> IniValues(const std::string& text) {
  std::map<std::string, std::string> values;
  std::string section;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      section = Upper(line.substr(1, line.find(']') == std::string::npos ? std::string::npos : line.find(']') - 1));
    } else if (auto eq = line.find('='); eq != std::string::npos) {
      values[section + "\n" + Upper(line.substr(0, eq))] = line.substr(eq + 1);
    }
  }
  return values;
}

bool IsEvent(const json& event, const char* group, int number) {
  return event.value("group", std::string()) == group && event.value("number", -1) == number;
}

// The service's state as the SCM saw it at `atMs`: its last report, or "ended" when its process
// ended (killed, or a start that failed) after that report.
std::string ReportedStateAt(const CheckContext& c, std::uint64_t atMs) {
  std::string state;
  std::uint64_t reportMs = 0;
  for (const auto& r : c.finalState["statusReports"])
    if (r["timeMs"].get<std::uint64_t>() <= atMs) {
      state = Str(r["state"]);
      reportMs = r["timeMs"].get<std::uint64_t>();
    }
  for (const auto& e : c.finalState["processEnds"]) {
    const auto endMs = e.value("timeMs", std::uint64_t{0});
    if (endMs <= atMs && endMs >= reportMs && !state.empty() && state != "stopped") state = "ended";
  }
  return state;
}

void CheckStatus(const CheckContext& c, std::vector<std::string>& broken) {
  const auto& reports = c.finalState["statusReports"];
  // A process that ended after its last report (killed, or a start that failed before it could
  // report) leaves the SCM with the service stopped, whatever it reported last.
  const auto& ends = c.finalState["processEnds"];
  if (!reports.empty() && !ends.empty() && ends.back().value("timeMs", 0u) >= reports.back()["timeMs"].get<std::uint64_t>())
    return;
  if (!reports.empty() && reports.back()["state"] != "stopped")
    broken.push_back("the service's last status is \"" + Str(reports.back()["state"]) + "\", not stopped");
}

// The scenario's own port of that name, as the run found it: an administrator's, which the
// service leaves as it is.
bool PortBefore(const CheckContext& c, const std::string& name) {
  for (const auto& p : c.scenario.machine.ports)
    if (Upper(platform::ToUtf8(p.name)) == Upper(name)) return true;
  return false;
}

void CheckSpooler(const CheckContext& c, std::vector<std::string>& broken) {
  std::map<std::string, std::vector<std::string>> portsOfSerial;
  std::set<std::string> portNames, named;
  for (const auto& port : c.finalState["ports"])
    if (port["registryValues"].contains("PrinterInstanceName"))
      named.insert(Upper(Str(port["registryValues"]["PrinterInstanceName"])));
  for (const auto& port : c.finalState["ports"]) {
    const std::string name = Str(port["name"]), host = Str(port["hostAddress"]);
    portNames.insert(Upper(name));
    // A port an administrator gave another address is its printer's by the name it carries; a
    // stray port of the serial the run found beside it, naming nobody, is the administrator's.
    const auto& values = port["registryValues"];
    const bool before = PortBefore(c, name);
    const bool hasName = values.contains("PrinterInstanceName");
    if (!(before && !hasName && named.contains(Upper(host))))
      portsOfSerial[Upper(before && hasName ? Str(values["PrinterInstanceName"]) : host)].push_back(name);
    if (!before && values.contains("PrinterInstanceName") && Upper(Str(values["PrinterInstanceName"])) != Upper(host) &&
        Upper(Str(values["PrinterInstanceName"])) != Upper(name))
      broken.push_back("port \"" + name + "\" (printer " + host + ") has PrinterInstanceName " +
                       Str(values["PrinterInstanceName"]));
  }
  for (const auto& [serial, names] : portsOfSerial)
    if (names.size() > 1) {
      std::string list;
      for (const auto& n : names) list += " \"" + n + "\"";
      broken.push_back("printer " + serial + " has " + std::to_string(names.size()) + " ports:" + list);
    }
  std::set<std::string> queuesBefore;
  for (const auto& q : c.scenario.machine.queues)
    queuesBefore.insert(Upper(platform::ToUtf8(q.name)) + "\n" + Upper(platform::ToUtf8(q.port)));
  for (const auto& queue : c.finalState["queues"]) {
    const std::string port = Str(queue["port"]);
    if (!portNames.count(Upper(port)) && !queuesBefore.count(Upper(Str(queue["name"])) + "\n" + Upper(port)))
      broken.push_back("queue \"" + Str(queue["name"]) + "\" prints to port \"" + port + "\", which does not exist");
  }
}

bool TraceLost(const CheckContext& c) {
  return c.injectedCall == "TraceMessage" || c.injectedCall == "RegisterTraceGuidsW";
}

void CheckSettings(const CheckContext& c, std::vector<std::string>& broken) {
  if (TraceLost(c)) return;  // what the service meant to write is read from the trace
  const auto& file = c.finalState["settingsFile"];
  if (file.is_null()) return;
  auto allowed = IniValues(c.scenario.machine.settingsFile ? platform::ToUtf8(*c.scenario.machine.settingsFile) : "");
  std::multimap<std::string, std::string> written;
  for (const auto& e : c.finalState["trace"])
    if (IsEvent(e, "Settings", 11) && e["arguments"].size() >= 4)
      written.emplace(Upper(Str(e["arguments"][1])) + "\n" + Upper(Str(e["arguments"][2])), Str(e["arguments"][3]));
  for (const auto& [key, value] : IniValues(Str(file["text"]))) {
    bool ok = allowed.count(key) && allowed[key] == value;
    for (auto [it, end] = written.equal_range(key); it != end && !ok; ++it) ok = it->second == value;
    if (!ok) {
      std::string shown = key;
      shown[shown.find('\n')] = '/';
      broken.push_back("the settings file holds " + shown + "=" + value + ", which the service did not mean to write");
    }
  }
}

void CheckTrace(const CheckContext& c, std::vector<std::string>& broken) {
  int unknown = 0;
  for (const auto& e : c.finalState["trace"])
    if (!e.value("known", true) && unknown++ == 0)
      broken.push_back("the trace holds an unknown event: " + Str(e["group"]) + " " + Str(e["number"]));
  if (TraceLost(c)) return;
  // A plug while the service runs must end with its pass's outcome. Running means: started
  // and not stopped by the steps before the plug (steps at one moment run in timeline order),
  // and reporting running then. `readiness` has one entry per plug step, in timeline order.
  std::vector<bool> startedBefore;
  std::vector<bool> killedAfter;  // a kill of the service's process follows the plug
  bool started = false;
  for (const auto& step : c.scenario.timeline) {
    if (step.action == simulator::Action::Start) started = true;
    if (step.action == simulator::Action::Stop || step.action == simulator::Action::Kill) started = false;
    if (step.action == simulator::Action::Kill) std::fill(killedAfter.begin(), killedAfter.end(), true);
    if (step.action == simulator::Action::Plug) {
      startedBefore.push_back(started);
      killedAfter.push_back(false);
    }
  }
  // The table gives each pass's end to the earliest plug of its printer not yet given one, a
  // plug while the service was stopped too; so ends are counted per printer.
  std::map<std::string, int> plugs, ends;
  std::map<std::string, std::uint64_t> lastPlug;
  std::size_t plug = 0;
  for (const auto& r : c.finalState["readiness"]) {
    const auto at = r["pluggedMs"].get<std::uint64_t>();
    const std::string state = ReportedStateAt(c, at);
    const bool runningBefore = plug < startedBefore.size() && startedBefore[plug];
    // A kill after the plug may cut its pass short before it says anything; the convergence
    // check holds the printer to the next start instead.
    const bool killed = plug < killedAfter.size() && killedAfter[plug];
    ++plug;
    const std::string serial = Str(r["serial"]);
    if (runningBefore && state == "running" && !killed) {
      ++plugs[serial];
      lastPlug[serial] = at;
    }
    if (!r["pass"].is_null()) ++ends[serial];
  }
  for (const auto& [serial, n] : plugs)
    if (ends[serial] < n)
      broken.push_back("of " + std::to_string(n) + " arrival(s) of printer " + serial + " while the service ran (the last at " +
                       std::to_string(lastPlug[serial]) + " ms), " + std::to_string(n - ends[serial]) +
                       " ended with no provisioned or failed event");
}

// A port of the printer: its host address is the serial, or its "PrinterInstanceName" names it.
bool PortOfPrinter(const json& port, const std::string& serial) {
  const auto& values = port["registryValues"];
  return Str(port["hostAddress"]) == serial ||
         (values.contains("PrinterInstanceName") && Str(values["PrinterInstanceName"]) == serial);
}

// The model's queues printing to a port of that name (the spooler compares names without case).
int ModelQueuesOn(const CheckContext& c, const std::string& portName) {
  int n = 0;
  for (const auto& q : c.finalState["queues"])
    if (Upper(Str(q["port"])) == Upper(portName) && Upper(Str(q["driver"])) == "ARDEN CARD PRINTER") ++n;
  return n;
}

// Empty when the printer is bound: one port of its own with the three values, one model
// queue on it; else what is missing.
std::string BindingFault(const CheckContext& c, const std::string& serial) {
  // A port that names the printer is its own, whatever its host address; a stray port of its
  // serial beside it is not (the administrator's, left as it is).
  std::vector<const json*> own, named;
  for (const auto& port : c.finalState["ports"])
    if (PortOfPrinter(port, serial)) {
      own.push_back(&port);
      if (Str(port["registryValues"].value("PrinterInstanceName", json(""))) == serial) named.push_back(&port);
    }
  if (!named.empty()) own = named;
  if (own.empty()) return "no port";
  if (own.size() > 1) return std::to_string(own.size()) + " ports";
  const json& port = *own.front();
  const auto& values = port["registryValues"];
  std::string missing;
  for (const char* name : {"PrinterInstanceName", "BelcarraIPAddress", "gSoapPortNumber"})
    if (!values.contains(name)) missing += std::string(missing.empty() ? "" : ", ") + name;
  if (values.contains("PrinterInstanceName") && Str(values["PrinterInstanceName"]) != serial)
    return "its port names printer " + Str(values["PrinterInstanceName"]);
  if (!missing.empty()) return "port \"" + Str(port["name"]) + "\" lacks " + missing;
  const int queues = ModelQueuesOn(c, Str(port["name"]));
  if (queues != 1) return std::to_string(queues) + " queues of the model on port \"" + Str(port["name"]) + "\"";
  return {};
}

// A fault of the scenario's own that every attempt meets: no number of passes gets past it.
bool PermanentScenarioFault(const CheckContext& c) {
  for (const auto& f : c.scenario.machine.faults)
    if (f.fault.times < 0 || f.fault.times > 3) return true;
  return false;
}

// The Standard TCP/IP Port monitor's longest host address (MAX_NETWORKNAME_LEN, 49 with its
// terminator).
constexpr std::size_t kLongestHostAddress = 48;

// No driver of the model at the end: the spooler refused every queue, whatever the service did.
bool NoModelDriver(const CheckContext& c) {
  for (const auto& d : c.finalState["drivers"])
    if (Upper(Str(d["name"])) == "ARDEN CARD PRINTER") return false;
  return true;
}

// Every printer the run leaves attached ends bound if the service's last run had it attached:
// plugged in while that run went on, or attached (before the timeline, while the service was
// stopped, or when it was killed) when it started. A stop or a kill before does not excuse it:
// the next start completes what a pass left. A plug at the very moment of the final stop does
// not count, as the stop may come before its pass begins. Returns whether all did.
bool CheckConvergence(const CheckContext& c, std::vector<std::string>& broken) {
  using simulator::Action;
  const auto& timeline = c.scenario.timeline;
  const auto& reports = c.finalState["statusReports"];
  // Whether the service reported running at some moment from `fromMs` until `untilMs`, and
  // did not stop itself with an error meanwhile (a start that could not watch for printers:
  // nothing is set up until someone starts it again).
  auto ranBetween = [&](std::uint64_t fromMs, std::uint64_t untilMs) {
    bool ran = ReportedStateAt(c, fromMs) == "running";
    for (const auto& r : reports) {
      const auto at = r["timeMs"].get<std::uint64_t>();
      if (at > untilMs) break;
      if (at >= fromMs && Str(r["state"]) == "running") ran = true;
      if (at >= fromMs && Str(r["state"]) == "stopped" && r.value("win32ExitCode", 0u) != 0) return false;
    }
    return ran;
  };
  struct Printer {
    bool attached = false, counts = false, skip = false;
  };
  std::map<std::uint32_t, Printer> printers;
  for (const auto& a : c.scenario.adapters)
    if (a.attached) printers[a.adapter.number].attached = true;
  bool running = false;  // as the timeline has it: started, and not stopped or killed since
  for (std::size_t i = 0; i < timeline.size(); ++i) {
    const auto& step = timeline[i];
    if (step.action == Action::Start) running = true;
    if (step.action == Action::Stop || step.action == Action::Kill) running = false;
    // The moment the service's run from this step ends: the next stop or kill, or the end.
    std::uint64_t untilMs = ~std::uint64_t{0};
    for (std::size_t j = i + 1; j < timeline.size(); ++j)
      if (timeline[j].action == Action::Stop || timeline[j].action == Action::Kill) {
        untilMs = timeline[j].atMs;
        break;
      }
    if (step.action == Action::Start && step.atMs < untilMs && ranBetween(step.atMs, untilMs))
      for (auto& [n, p] : printers)
        if (p.attached) p.counts = true;
    // What a run left undone is the next start's to complete; with none after, nobody's.
    if ((step.action == Action::Stop || step.action == Action::Kill) && i + 1 != timeline.size())
      for (auto& [n, p] : printers) p.counts = false;
    if (!step.adapter) continue;
    Printer& p = printers[*step.adapter];
    if (step.interfacePath || step.change.serial) p.skip = true;
    if (step.action == Action::Plug) {
      p.attached = true;
      // Plugged while stopped, it counts from the next start on; plugged at the very moment of
      // the stop that ends the run, the stop may come before its pass begins.
      p.counts = running && step.atMs < untilMs && ranBetween(step.atMs, untilMs);
    }
    if (step.action == Action::Unplug) p.attached = false;
  }
  bool converged = true;
  for (const auto& [n, p] : printers) {
    if (p.skip || !p.attached || !p.counts) continue;
    const auto adapter = std::find_if(c.scenario.adapters.begin(), c.scenario.adapters.end(),
                                      [&](const auto& a) { return a.adapter.number == n; });
    if (adapter == c.scenario.adapters.end() || adapter->interfacePath) continue;
    const std::string serial = platform::ToUtf8(adapter->InterfaceSerial());
    if (serial.empty()) continue;  // nothing ties a port to a printer without a serial number
    const std::string fault = BindingFault(c, serial);
    if (fault.empty()) continue;
    converged = false;
    // A fault of the scenario's own that never passes, or a queue no spooler would make
    // without the driver, leaves the printer unbound whatever the service does; the run only
    // counts against the figure. Its ports and values are still held to the other checks.
    // So does a serial no port's host address can hold (the port monitor refuses it), and a
    // fault of the scenario's own with the sweep's on top: the promise is for any single fault.
    const bool queueOnly = fault.rfind("0 queues of the model", 0) == 0;
    const bool twoFaults = !c.injectedCall.empty() && c.scenario.machine.faults.size() > 1;
    if (!PermanentScenarioFault(c) && !(queueOnly && NoModelDriver(c)) && serial.size() <= kLongestHostAddress &&
        !twoFaults)
      broken.push_back("printer " + serial + " stayed attached but is not bound: " + fault);
  }
  return converged;
}

// A pass reported provisioned left its printer a model queue on a port of its own.
void CheckProvisionedPasses(const CheckContext& c, std::vector<std::string>& broken) {
  if (TraceLost(c)) return;
  std::set<std::string> reported;
  for (const auto& e : c.finalState["trace"])
    if (IsEvent(e, "Device", 17) && !e["arguments"].empty()) reported.insert(Str(e["arguments"][0]));
  for (const auto& serial : reported) {
    if (serial.empty()) continue;
    bool queued = false;
    for (const auto& port : c.finalState["ports"])
      if (PortOfPrinter(port, serial) && ModelQueuesOn(c, Str(port["name"])) > 0) queued = true;
    if (!queued) broken.push_back("a pass reported printer " + serial + " provisioned, but no queue of the model prints to a port of its own");
  }
}

}  // namespace

simulator::Scenario WithSettleTime(simulator::Scenario scenario) {
  auto& timeline = scenario.timeline;
  const bool finalStop = !timeline.empty() && timeline.back().action == simulator::Action::Stop;
  const std::uint64_t last = timeline.empty() ? 0 : timeline.back().atMs;
  simulator::TimelineStep settle;
  settle.atMs = last + kSettleMs;
  settle.action = simulator::Action::Wait;
  if (finalStop) {
    timeline.back().atMs = settle.atMs;
    timeline.insert(timeline.end() - 1, settle);
  } else {
    timeline.push_back(settle);
  }
  return scenario;
}

LinkSnapshot SnapshotLinks(const simulator::Scenario& scenario, sim::Machine& machine) {
  LinkSnapshot snapshot;
  auto& fs = machine.Get<sim::FileSystem>();
  for (const auto& link : scenario.machine.links) {
    LinkSnapshot::Target t;
    t.path = link.target;
    t.folder = link.kind == simulator::LinkEntry::Kind::Folder;
    if (t.folder)
      t.entries = fs.List(link.target);
    else
      t.bytes = fs.ReadFile(link.target);
    snapshot.targets.push_back(std::move(t));
  }
  return snapshot;
}

std::vector<std::string> CheckMachine(sim::Machine& machine, const LinkSnapshot& links,
                                      const std::string& injectedCall) {
  std::vector<std::string> broken;
  auto left = [&](std::size_t n, const std::string& what, std::initializer_list<const char*> releases) {
    for (const char* release : releases)
      if (injectedCall == release && n > 0) --n;
    if (n) broken.push_back(std::to_string(n) + " " + what + " left after the stop");
  };
  left(machine.handles().OpenCount(), "simulated handle(s)", {"CloseHandle", "ClosePrinter"});
  auto& cm = machine.Get<sim::ConfigManager>();
  left(cm.InterfaceRegistrations() + cm.HandleRegistrations(), "notification registration(s)",
       {"CM_Unregister_Notification"});
  left(machine.Get<sim::ComApartments>().All().size(), "thread(s) with an unbalanced COM initialisation", {});
  auto& pool = machine.Get<sim::ThreadPool>();
  left(pool.RegisteredWaits(), "registered wait(s)", {"UnregisterWait"});
  // An item that has signalled its end may still be returning: it gets a moment of real
  // time (never simulated time, which an item still waiting for something would need).
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (pool.UnfinishedItems() > 0 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  left(static_cast<std::size_t>(std::max(0, pool.UnfinishedItems())), "unfinished thread-pool item(s)", {});
  auto& fs = machine.Get<sim::FileSystem>();
  for (const auto& t : links.targets) {
    const bool changed = t.folder ? fs.List(t.path) != t.entries : fs.ReadFile(t.path) != t.bytes;
    if (changed) broken.push_back("something was written through a link to " + platform::ToUtf8(t.path));
  }
  return broken;
}

std::vector<std::string> CheckFinalState(const CheckContext& context, bool* converged) {
  std::vector<std::string> broken;
  CheckStatus(context, broken);
  CheckSpooler(context, broken);
  const bool allBound = CheckConvergence(context, broken);
  if (converged) *converged = allBound;
  CheckProvisionedPasses(context, broken);
  CheckSettings(context, broken);
  CheckTrace(context, broken);
  if (context.finalState.contains("schedule") && !context.finalState["schedule"].value("keptToTheEnd", true))
    broken.push_back(
        "the run lost its schedule: a thread held the turn without reaching a switch point (blocked outside the "
        "simulated machine), and the threads ran freely from then on, so this run may not replay");
  for (const auto& v : context.finalState["contractViolations"])
    broken.push_back("Windows contract broken: " + Str(v["rule"]) + " (" + Str(v["detail"]) + ")");
  return broken;
}

}  // namespace sweep
