#include "tools/simulator/Readiness.h"

#include <optional>

#include "DriverInstall/USBInstallService/diagnostics/TraceGroups.h"
#include "platform/sim/etw.h"
#include "platform/sim/spooler.h"
#include "platform/text.h"
#include "tools/tracefmt/TraceDecoder.h"

namespace simulator {

namespace {

struct PassEnd {
  std::string serial;
  std::uint64_t atMs;
  bool provisioned;
};

// The worker's last events: 17 (the pass returned true) or 18 (false), each naming the serial.
std::vector<PassEnd> PassEnds(sim::Machine& machine, std::uint64_t startMs) {
  std::vector<PassEnd> ends;
  for (const auto& e : machine.Get<sim::Etw>().Events()) {
    const auto d = tracefmt::Decode(e.messageGuid, e.messageNumber, e.arguments);
    if (!d.known || d.group != diag::TraceGroup::Device || (d.number != 17 && d.number != 18) || d.arguments.empty())
      continue;
    ends.push_back({d.arguments[0], e.timeMs - startMs, d.number == 17});
  }
  return ends;
}

nlohmann::json OrNull(const std::optional<std::uint64_t>& ms) { return ms ? nlohmann::json(*ms) : nlohmann::json(); }

}  // namespace

nlohmann::json ReadinessTable(sim::Machine& machine, const std::vector<PlugRecord>& plugs, std::uint64_t startMs) {
  auto ends = PassEnds(machine, startMs);
  std::vector<sim::SimQueue> queues;
  std::vector<sim::SimPort> ports;
  {
    auto& spooler = machine.Get<sim::Spooler>();
    std::lock_guard lock(spooler.mutex);
    queues = spooler.queues;
    ports = spooler.ports;
  }
  nlohmann::json table = nlohmann::json::array();
  for (const auto& plug : plugs) {
    const std::string serial = platform::ToUtf8(plug.serial);
    // The printer's queue prints to the port whose host address is its serial.
    std::optional<std::wstring> queueName;
    std::optional<std::uint64_t> openedMs;
    for (const auto& q : queues) {
      for (const auto& p : ports)
        if (platform::EqualsIgnoreCase(p.name, q.portName) && platform::EqualsIgnoreCase(p.hostAddress, plug.serial)) {
          queueName = q.name;
          if (q.firstOpenedMs && *q.firstOpenedMs >= startMs + plug.atMs) openedMs = *q.firstOpenedMs - startMs;
        }
      if (queueName) break;
    }
    std::optional<std::uint64_t> endedMs;
    nlohmann::json outcome;
    for (auto it = ends.begin(); it != ends.end(); ++it)
      if (it->serial == serial && it->atMs >= plug.atMs) {
        endedMs = it->atMs;
        outcome = it->provisioned ? "provisioned" : "failed";
        ends.erase(it);  // each pass ends one plug
        break;
      }
    table.push_back({{"adapter", plug.adapter},
                     {"serial", serial},
                     {"pluggedMs", plug.atMs},
                     {"queue", queueName ? nlohmann::json(platform::ToUtf8(*queueName)) : nlohmann::json()},
                     {"queueOpenedMs", OrNull(openedMs)},
                     {"passEndedMs", OrNull(endedMs)},
                     {"pass", outcome}});
  }
  return table;
}

void PrintReadiness(const nlohmann::json& readiness, FILE* out) {
  if (readiness.empty()) return;
  std::fprintf(out, "   %-8s %-20s %10s %14s %12s  %s\n", "adapter", "serial", "plugged", "queue opened", "pass ended",
               "queue");
  auto ms = [](const nlohmann::json& v) { return v.is_null() ? std::string("-") : std::to_string(v.get<std::uint64_t>()) + " ms"; };
  for (const auto& r : readiness) {
    std::string serial = r["serial"].get<std::string>();
    if (serial.empty()) serial = "(none)";
    std::string queue = r["queue"].is_null() ? "(none)" : "\"" + r["queue"].get<std::string>() + "\"";
    if (!r["pass"].is_null()) queue += " (" + r["pass"].get<std::string>() + ")";
    std::fprintf(out, "   %-8u %-20s %10s %14s %12s  %s\n", r["adapter"].get<unsigned>(), serial.c_str(),
                 ms(r["pluggedMs"]).c_str(), ms(r["queueOpenedMs"]).c_str(), ms(r["passEndedMs"]).c_str(),
                 queue.c_str());
  }
}

}  // namespace simulator
