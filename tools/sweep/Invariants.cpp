#include "tools/sweep/Invariants.h"

#include <chrono>
#include <map>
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

void CheckStatus(const CheckContext& c, std::vector<std::string>& broken) {
  const auto& reports = c.finalState["statusReports"];
  if (!reports.empty() && reports.back()["state"] != "stopped")
    broken.push_back("the service's last status is \"" + Str(reports.back()["state"]) + "\", not stopped");
}

void CheckSpooler(const CheckContext& c, std::vector<std::string>& broken) {
  std::map<std::string, std::vector<std::string>> portsOfSerial;
  std::set<std::string> portNames;
  for (const auto& port : c.finalState["ports"]) {
    const std::string name = Str(port["name"]), host = Str(port["hostAddress"]);
    portNames.insert(Upper(name));
    portsOfSerial[Upper(host)].push_back(name);
    const auto& values = port["registryValues"];
    if (values.contains("PrinterInstanceName") && Upper(Str(values["PrinterInstanceName"])) != Upper(host) &&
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
  const auto& reports = c.finalState["statusReports"];
  std::vector<bool> startedBefore;
  bool started = false;
  for (const auto& step : c.scenario.timeline) {
    if (step.action == simulator::Action::Start) started = true;
    if (step.action == simulator::Action::Stop) started = false;
    if (step.action == simulator::Action::Plug) startedBefore.push_back(started);
  }
  // The table gives each pass's end to the earliest plug of its printer not yet given one, a
  // plug while the service was stopped too; so ends are counted per printer.
  std::map<std::string, int> plugs, ends;
  std::map<std::string, std::uint64_t> lastPlug;
  std::size_t plug = 0;
  for (const auto& r : c.finalState["readiness"]) {
    const auto at = r["pluggedMs"].get<std::uint64_t>();
    std::string state;
    for (const auto& s : reports)
      if (s["timeMs"].get<std::uint64_t>() <= at) state = Str(s["state"]);
    const bool runningBefore = plug < startedBefore.size() && startedBefore[plug];
    ++plug;
    const std::string serial = Str(r["serial"]);
    if (runningBefore && state == "running") {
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

}  // namespace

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

std::vector<std::string> CheckFinalState(const CheckContext& context) {
  std::vector<std::string> broken;
  CheckStatus(context, broken);
  CheckSpooler(context, broken);
  CheckSettings(context, broken);
  CheckTrace(context, broken);
  for (const auto& v : context.finalState["contractViolations"])
    broken.push_back("Windows contract broken: " + Str(v["rule"]) + " (" + Str(v["detail"]) + ")");
  return broken;
}

}  // namespace sweep
