#pragma once
// Time to a ready printer: for every plug of the timeline, when the printer was plugged in,
// when its queue first opened (from then on a user can print to it) and when the service's
// pass for it ended, as the final state's `readiness` and the summary's table show them.
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/sim/machine.h"

namespace simulator {

struct PlugRecord {
  std::uint32_t adapter = 0;
  std::wstring serial;  // as the interface path gives it
  std::uint64_t atMs = 0;  // simulated ms after the scenario began
};

// The worker's last event of a pass: device 17 (the pass returned true) or 18 (false), each
// naming the serial; collected from the trace as the run goes.
struct PassOutcome {
  std::string serial;
  std::uint64_t atMs = 0;  // simulated ms after the scenario began
  bool provisioned = false;
};

nlohmann::json ReadinessTable(sim::Machine& machine, const std::vector<PlugRecord>& plugs,
                              const std::vector<PassOutcome>& outcomes, std::uint64_t startMs);

// The table as the summary prints it, one line per plug.
void PrintReadiness(const nlohmann::json& readiness, FILE* out);

}  // namespace simulator
