#pragma once
// Random scenarios from a seed, on the built-in scenario's machine: one to three adapters
// with random serials, addresses and resets, and a timeline of plugs, unplugs, query-removes
// with either outcome, stops and starts; and a random single fault for each.
#include <cstdint>
#include <random>

#include "tools/simulator/Scenario.h"
#include "tools/sweep/SweepRun.h"

namespace sweep {

// The same seed gives the same scenario.
// With `kills`, some of its stops are kills of the service's process, most followed at once by
// a start, and a kill is always followed by a start before the end.
simulator::Scenario SwarmScenario(std::uint32_t seed, bool kills = false);

// One of the recorded calls and one error of its table, chosen from the seed.
Injection SwarmFault(std::uint32_t seed, const std::vector<sim::Faults::LoggedCall>& calls);

}  // namespace sweep
