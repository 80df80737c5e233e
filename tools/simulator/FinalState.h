#pragma once
// The final state of a scenario run as JSON (format in docs/simulator.md): what the service
// left on the machine and what it did on the way. Times are simulated milliseconds after
// `startMs`, the moment the scenario began.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

#include "platform/sim/machine.h"
#include "tools/simulator/ServiceHost.h"

namespace simulator {

inline constexpr int kFinalStateFormatVersion = 1;

nlohmann::json DumpFinalState(sim::Machine& machine, const std::vector<StatusReport>& statusReports,
                              std::uint64_t startMs);

}  // namespace simulator
