/*
 * Works out, for each plug, when its printer's queue first opened and when the pass for it ended,
 * and prints the result as a table. ReadinessTable joins three sources: the plugs, the spooler's
 * queues and ports, and the recorded pass outcomes. Queues are matched through the port's host
 * address, outcomes through the serial and the time. The plugs must be in order of time, because
 * the search through a serial's pass ends never goes back.
 */
#include "tools/simulator/Readiness.h"

#include <map>
#include <optional>

#include "platform/sim/spooler.h"
#include "platform/text.h"

namespace simulator {

namespace {

struct PassEnd {
  std::uint64_t atMs;
  bool provisioned;
  bool taken = false;
};

// One serial's pass ends in the order recorded, and the first that a later plug may still take.
struct SerialEnds {
  std::vector<PassEnd> ends;
  std::size_t next = 0;
};

// Grouping by serial keeps the order of recording within each group; every end starts out not
// taken.
std::map<std::string, SerialEnds> PassEnds(const std::vector<PassOutcome>& outcomes) {
  std::map<std::string, SerialEnds> ends;
  for (const auto& o : outcomes) ends[o.serial].ends.push_back({o.atMs, o.provisioned});
  return ends;
}

// A time that is not known becomes JSON null, which keeps it apart from a real 0 ms.
nlohmann::json OrNull(const std::optional<std::uint64_t>& ms) { return ms ? nlohmann::json(*ms) : nlohmann::json(); }

}  // namespace

nlohmann::json ReadinessTable(sim::Machine& machine, const std::vector<PlugRecord>& plugs,
                              const std::vector<PassOutcome>& outcomes, std::uint64_t startMs) {
  auto ends = PassEnds(outcomes);
  std::vector<sim::SimQueue> queues;
  std::vector<sim::SimPort> ports;
  {
    // Queues and ports are copied together under one lock, so they belong to the same moment and
    // the matching below needs no lock.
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
          // firstOpenedMs is on the machine's clock, plug.atMs counts from the scenario's start.
          // With startMs 1000, a plug at 500 and an opening at 1800, the test is 1800 >= 1500 and
          // the table shows 800. An opening before the plug, as when a printer comes back, stays
          // null.
          if (q.firstOpenedMs && *q.firstOpenedMs >= startMs + plug.atMs) openedMs = *q.firstOpenedMs - startMs;
        }
      // The first queue that matches is the one reported, even if it has no opening time to show.
      if (queueName) break;
    }
    std::optional<std::uint64_t> endedMs;
    // Stays null when no pass end is left for this plug, for instance when the run stopped before
    // the pass did.
    nlohmann::json outcome;
    if (const auto it = ends.find(serial); it != ends.end()) {
      // Plugs come in order of time, so an end before this plug can end no later one either.
      SerialEnds& mine = it->second;
      // With ends at 300 and 900 and plugs at 100 and 400, the first plug takes 300; the second
      // moves past it and takes 900.
      while (mine.next < mine.ends.size() &&
             (mine.ends[mine.next].taken || mine.ends[mine.next].atMs < plug.atMs))
        ++mine.next;
      for (std::size_t i = mine.next; i < mine.ends.size(); ++i) {
        PassEnd& end = mine.ends[i];
        if (end.taken || end.atMs < plug.atMs) continue;
        endedMs = end.atMs;
        outcome = end.provisioned ? "provisioned" : "failed";
        end.taken = true;  // each pass ends one plug
        break;
      }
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

// Expects the table as ReadinessTable builds it; an empty one prints nothing, not even the
// heading.
void PrintReadiness(const nlohmann::json& readiness, FILE* out) {
  if (readiness.empty()) return;
  std::fprintf(out, "   %-8s %-20s %10s %14s %12s  %s\n", "adapter", "serial", "plugged", "queue opened", "pass ended",
               "queue");
  // Null times print as "-", others with their unit, such as "800 ms".
  auto ms = [](const nlohmann::json& v) { return v.is_null() ? std::string("-") : std::to_string(v.get<std::uint64_t>()) + " ms"; };
  for (const auto& r : readiness) {
    std::string serial = r["serial"].get<std::string>();
    if (serial.empty()) serial = "(none)";
    std::string queue = r["queue"].is_null() ? "(none)" : "\"" + r["queue"].get<std::string>() + "\"";
    // The outcome goes behind the queue name in the last column, as in "Cards" (provisioned);
    // without a pass end the name stands alone.
    if (!r["pass"].is_null()) queue += " (" + r["pass"].get<std::string>() + ")";
    std::fprintf(out, "   %-8u %-20s %10s %14s %12s  %s\n", r["adapter"].get<unsigned>(), serial.c_str(),
                 ms(r["pluggedMs"]).c_str(), ms(r["queueOpenedMs"]).c_str(), ms(r["passEndedMs"]).c_str(),
                 queue.c_str());
  }
}

}  // namespace simulator
