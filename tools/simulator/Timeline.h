#pragma once
// Runs a scenario from start to end on a fresh simulated machine and returns its final
// state. Progress lines (the steps and the decoded trace as it is recorded) go to `progress`.
#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include <optional>

#include "platform/sim/machine.h"
#include "platform/sim/schedule.h"
#include "tools/simulator/Scenario.h"

namespace simulator {

using ProgressSink = std::function<void(const std::string& line)>;

// The progress line that says the simulated clock had to move on while a thread of the
// service was blocked outside the simulated machine: the run's times may then differ from
// another run's.
inline constexpr const char* kStallNote =
    "note: the clock moved on while a thread was blocked outside the simulated machine; times may differ between runs";

nlohmann::json RunScenario(const Scenario& scenario, const ProgressSink& progress);

// For tools that look at the machine itself: `before` runs once the scenario's starting
// state is on the machine, before the first step; `after` runs once the service has
// stopped and the final state is made, while the machine still exists.
// `schedule`: the machine's threads run one at a time as it picks (see platform/sim/schedule.h);
// none, and they run freely as real threads.
struct RunHooks {
  std::function<void(sim::Machine&)> before;
  std::function<void(sim::Machine&, nlohmann::json& finalState)> after;
  std::optional<sim::Schedule> schedule = sim::DefaultSchedule();
  // Every decoded trace event in the progress as it is recorded; without it the progress
  // tells the steps, each pass's milestones and the Application log entries only.
  bool traceInProgress = true;
  // How many of the last trace events the final state keeps; none: every one. A limit keeps
  // memory flat however long the run (the earlier events are counted, not kept).
  std::optional<std::size_t> traceLimit;
};
nlohmann::json RunScenario(const Scenario& scenario, const ProgressSink& progress, const RunHooks& hooks);

// "schedule seed 1 (random)" or "free-running": how a run's threads were run, for its report.
std::string ScheduleText(const std::optional<sim::Schedule>& schedule);

}  // namespace simulator
