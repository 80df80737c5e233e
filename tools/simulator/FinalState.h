#pragma once
// The final state of a scenario run as JSON (format in docs/simulator.md): what the service
// left on the machine and what it did on the way. Times are simulated milliseconds after
// `startMs`, the moment the scenario began.
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "platform/sim/machine.h"
#include "tools/simulator/ServiceHost.h"

namespace simulator {

inline constexpr int kFinalStateFormatVersion = 1;

// The trace as the run kept it while it went: the last events, decoded (the earliest
// `dropped` were let go to keep memory flat in a long run), and the run's threads numbered in
// the order of their first trace event (thread identifiers differ from run to run).
struct KeptTrace {
  nlohmann::json events = nlohmann::json::array();
  std::size_t dropped = 0;
  std::map<std::uint32_t, int> threads;
};

// The Application log's entries from the `first` on, as the final state's `eventLog` shows them.
nlohmann::json EventLogEntries(sim::Machine& machine, std::uint64_t startMs, std::size_t first = 0);

nlohmann::json DumpFinalState(sim::Machine& machine, const std::vector<StatusReport>& statusReports,
                              std::uint64_t startMs, KeptTrace trace);

}  // namespace simulator
