#include "tools/simulator/FinalState.h"

#include <map>

#include "DriverInstall/USBInstallService/diagnostics/FileLog.h"
#include "platform/sim/event_log.h"
#include "platform/sim/fault_strikes.h"
#include "platform/sim/filesystem.h"
#include "platform/sim/processes.h"
#include "platform/sim/registry.h"
#include "platform/sim/service_control_manager.h"
#include "platform/sim/shell_state.h"
#include "platform/sim/spooler.h"
#include "platform/text.h"
#include "tools/simulator/EventMessageFile.h"
#include "tools/simulator/MachineSetup.h"

namespace simulator {

namespace {

std::string U8(const std::wstring& text) { return platform::ToUtf8(text); }

nlohmann::json RegistryValues(sim::Registry& registry, const std::wstring& key) {
  nlohmann::json values = nlohmann::json::object();
  for (const auto& name : registry.ValueNames(key)) {
    auto v = registry.Value(key, name);
    if (!v) continue;
    if (v->type == 4 && v->bytes.size() == 4) {
      values[U8(name)] = static_cast<std::uint32_t>(v->bytes[0] | v->bytes[1] << 8 | v->bytes[2] << 16 |
                                                    static_cast<std::uint32_t>(v->bytes[3]) << 24);
    } else if (v->type == 1 || v->type == 2) {
      values[U8(name)] = U8(platform::FromUtf16LeBytes(v->bytes));
    } else {
      std::string hex;
      static const char kDigits[] = "0123456789abcdef";
      for (auto b : v->bytes) hex += {kDigits[b >> 4], kDigits[b & 15]};
      values[U8(name)] = {{"type", v->type}, {"hex", hex}};
    }
  }
  return values;
}

nlohmann::json Spooler(sim::Machine& machine, nlohmann::json& state) {
  auto& spooler = machine.Get<sim::Spooler>();
  auto& registry = machine.Get<sim::Registry>();
  std::vector<sim::SimPort> ports;
  {
    std::lock_guard lock(spooler.mutex);
    ports = spooler.ports;
    for (const auto& q : spooler.queues)
      state["queues"].push_back(
          {{"name", U8(q.name)}, {"port", U8(q.portName)}, {"driver", U8(q.driverName)}, {"attributes", q.attributes}});
    for (const auto& d : spooler.drivers) state["drivers"].push_back({{"name", U8(d.name)}, {"inf", U8(d.infPath)}});
    for (const auto& inf : spooler.driverStore) state["driverStore"].push_back(U8(inf));
  }
  // Registry reads happen outside the spooler's lock.
  for (const auto& p : ports)
    state["ports"].push_back({{"name", U8(p.name)},
                              {"hostAddress", U8(p.hostAddress)},
                              {"protocol", p.protocol},
                              {"portNumber", p.portNumber},
                              {"registryValues", RegistryValues(registry, PortKeyPath(p.name))}});
  return state;
}

bool IsWebAddress(const std::wstring& text) {
  return text.rfind(L"http://", 0) == 0 || text.rfind(L"https://", 0) == 0;
}

void ProcessesAndShell(sim::Machine& machine, std::uint64_t startMs, nlohmann::json& state) {
  for (const auto& run : machine.Get<sim::Processes>().Runs()) {
    state["processes"].push_back({{"application", U8(run.applicationName)},
                                  {"commandLine", U8(run.commandLine)},
                                  {"session", run.sessionId},
                                  {"asConsoleUser", run.asConsoleUser},
                                  {"exitCode", run.exitCode},
                                  {"timeMs", run.startMs - startMs}});
    // The command interpreter's start command records the address it opened as a run.
    if (IsWebAddress(run.commandLine))
      state["urlsOpened"].push_back({{"url", U8(run.commandLine)}, {"by", "start"}, {"session", run.sessionId}});
  }
  state["runningProcesses"] = nlohmann::json::array();
  for (const auto& run : machine.Get<sim::Processes>().RunningProcesses())
    state["runningProcesses"].push_back({{"application", U8(run.applicationName)},
                                         {"commandLine", U8(run.commandLine)},
                                         {"session", run.sessionId},
                                         {"timeMs", run.startMs - startMs}});
  auto& shell = machine.Get<sim::Shell>();
  for (const auto& l : shell.Links())
    state["shortcuts"].push_back({{"path", U8(l.path)},
                                  {"target", U8(l.target)},
                                  {"arguments", U8(l.arguments)},
                                  {"description", U8(l.description)},
                                  {"saved", l.saveCompleted}});
}

// Log lines are "time TAB module TAB ThreadID:n TAB message"; thread identifiers differ from
// run to run, so threads are numbered in the order of their first line instead.
nlohmann::json LogLines(sim::Machine& machine) {
  nlohmann::json lines = nlohmann::json::array();
  auto text = machine.Get<sim::FileSystem>().ReadTextFile(platform::FromUtf8(diag::kLogFilePath));
  if (!text) return lines;
  std::map<std::string, int> threads;
  std::size_t start = 0;
  while (start < text->size()) {
    std::size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    std::string line = text->substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> parts;
    for (std::size_t p = 0, tab; parts.size() < 3 && (tab = line.find('\t', p)) != std::string::npos; p = tab + 1)
      parts.push_back(line.substr(p, tab - p));  // the fields before the message
    if (parts.size() == 3) {
      std::size_t messageStart = parts[0].size() + parts[1].size() + parts[2].size() + 3;
      auto [it, added] = threads.emplace(parts[2], static_cast<int>(threads.size()) + 1);
      lines.push_back({{"time", parts[0]}, {"module", parts[1]}, {"thread", it->second},
                       {"message", line.substr(messageStart)}});
    } else {
      lines.push_back({{"message", line}});
    }
  }
  return lines;
}

const char* EventTypeName(std::uint16_t type) {
  switch (type) {
    case 0x0001: return "error";
    case 0x0002: return "warning";
    case 0x0004: return "information";
    case 0x0008: return "auditSuccess";
    case 0x0010: return "auditFailure";
    default: return "success";
  }
}

// Faults are numbered on from the trace's threads, so a fault shows on the pass it struck.
using ThreadNumbers = std::map<std::uint32_t, int>;
int ThreadNumber(ThreadNumbers& threads, std::uint32_t id) {
  return threads.emplace(id, static_cast<int>(threads.size()) + 1).first->second;
}

nlohmann::json FaultsStruck(sim::Machine& machine, std::uint64_t startMs, ThreadNumbers& threads) {
  nlohmann::json struck = nlohmann::json::array();
  for (const auto& f : machine.Get<sim::FaultStrikes>().All())
    struck.push_back({{"call", f.call},
                      {"subject", U8(f.subject)},
                      {"error", f.error},
                      {"hresult", f.hresult},
                      {"thread", ThreadNumber(threads, f.threadId)},
                      {"timeMs", f.timeMs >= startMs ? f.timeMs - startMs : 0}});
  return struck;
}

}  // namespace

// The Application log as Event Viewer lists it: the number it shows (the identifier's low
// sixteen bits), the type, the inserts and the text the message file makes of them.
nlohmann::json EventLogEntries(sim::Machine& machine, std::uint64_t startMs, std::size_t first) {
  nlohmann::json entries = nlohmann::json::array();
  const auto all = machine.Get<sim::EventLog>().Entries();
  for (std::size_t i = first; i < all.size(); ++i) {
    const auto& e = all[i];
    std::vector<std::string> strings;
    for (const auto& s : e.strings) strings.push_back(U8(s));
    const std::string text = FormatEventMessage(e.eventId, strings);
    entries.push_back({{"source", U8(e.source)},
                       {"eventId", e.eventId & 0xFFFFu},
                       {"type", EventTypeName(e.type)},
                       {"strings", strings},
                       {"text", text.empty() ? nlohmann::json() : nlohmann::json(text)},
                       {"timeMs", e.timeMs - startMs}});
  }
  return entries;
}

nlohmann::json DumpFinalState(sim::Machine& machine, const std::vector<StatusReport>& statusReports,
                              std::uint64_t startMs, KeptTrace trace) {
  nlohmann::json state;
  state["formatVersion"] = kFinalStateFormatVersion;
  state["timeMs"] = machine.clock().NowMs() - startMs;
  state["statusReports"] = nlohmann::json::array();
  for (const auto& r : statusReports)
    state["statusReports"].push_back({{"state", r.state},
                                      {"win32ExitCode", r.win32ExitCode},
                                      {"checkPoint", r.checkPoint},
                                      {"waitHint", r.waitHint},
                                      {"controlsAccepted", r.controlsAccepted},
                                      {"timeMs", r.timeMs - startMs}});
  // How each run of the service's process ended: a killed one has no stopped report.
  state["processEnds"] = nlohmann::json::array();
  for (const auto& e : machine.Get<sim::ServiceControlManager>().ProcessEnds())
    state["processEnds"].push_back({{"run", e.run}, {"how", e.how}, {"exitCode", e.exitCode}, {"timeMs", e.timeMs - startMs}});
  for (const char* key : {"ports", "queues", "drivers", "driverStore", "shortcuts", "processes", "urlsOpened"})
    state[key] = nlohmann::json::array();
  Spooler(machine, state);
  ProcessesAndShell(machine, startMs, state);
  // Sorted by name: which thread makes a call first differs between runs, how often does not.
  state["calls"] = nlohmann::json::object();
  for (const auto& [call, count] : machine.faults().CallCounts()) state["calls"][call] = count;

  const std::wstring settingsPath = SettingsFilePath(machine);
  if (auto bytes = machine.Get<sim::FileSystem>().ReadFile(settingsPath)) {
    std::wstring text;
    if (bytes->size() >= 2 && (*bytes)[0] == 0xFF && (*bytes)[1] == 0xFE)
      text = platform::FromUtf16LeBytes(std::span(*bytes).subspan(2));
    else
      text = platform::FromUtf8(std::string(bytes->begin(), bytes->end()));
    state["settingsFile"] = {{"path", U8(settingsPath)}, {"text", U8(text)}};
  } else {
    state["settingsFile"] = nullptr;
  }
  // A scenario that made the service break a documented Windows rule did not run as Windows would.
  state["contractViolations"] = nlohmann::json::array();
  for (const auto& v : machine.contracts().Violations())
    state["contractViolations"].push_back({{"rule", v.rule}, {"detail", v.detail}});
  state["log"] = LogLines(machine);
  state["eventLog"] = EventLogEntries(machine, startMs);
  state["trace"] = std::move(trace.events);
  state["traceEventsDropped"] = trace.dropped;
  state["faultsStruck"] = FaultsStruck(machine, startMs, trace.threads);
  return state;
}

}  // namespace simulator
