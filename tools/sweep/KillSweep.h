#pragma once
// The kill sweep: a run of a scenario counts the switch points of the service's code (the
// start of each seam call it makes, each acquire of one of its locks); then, for each point k
// in turn, a run ends the service's process at its k-th point, as TerminateProcess would (a
// shutdown, a crash), starts it again at once, lets the timeline go on, and checks every
// invariant. Each step of a pass must be safe to be cut after.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/machine.h"
#include "platform/sim/schedule.h"
#include "tools/simulator/Scenario.h"
#include "tools/sweep/SweepRun.h"

namespace sweep {

// One run's kill, from arming the machine to the steps the checks see.
class KillPlan {
 public:
  explicit KillPlan(const std::optional<Kill>& kill) : kill_(kill) {}
  // Counts the service's switch points from now on and, at the chosen one, kills its process
  // and starts it again.
  void Arm(sim::Machine& machine);
  std::uint64_t SwitchPoints(sim::Machine& machine) const;
  // The scenario with a "kill" and a "start" step at the kill's moment, after the steps
  // before it: the checks then treat the restart as they treat any start.
  simulator::Scenario AsSteps(simulator::Scenario scenario) const;

 private:
  std::optional<Kill> kill_;
  std::uint64_t startMs_ = 0;
  std::optional<std::uint64_t> killedAtMs_;  // since the scenario's start
};

struct KillSweepSource {
  std::string name;       // for the report
  std::string arguments;  // as the replay line names the scenario
  simulator::Scenario scenario;
};

struct KillSweepOptions {
  int bounded = 0;  // kills spread evenly over the run, at most this many (0: every point)
  int timeoutSeconds = 120;
  std::optional<sim::Schedule> schedule;
  // Whether a run's broken lines are all findings already reported.
  std::function<bool(const std::vector<std::string>& broken)> known;
  int jobs = 1;  // runs side by side (RunPool.h)
};

// Returns the number of runs that broke an invariant and were not known.
int KillSweep(const std::string& program, const std::vector<KillSweepSource>& sources, const KillSweepOptions& options);
// One run killed at `switchPoint`, here, with the simulator's progress. Returns 0 when every
// invariant holds, 1 otherwise.
int ReplayKill(const simulator::Scenario& scenario, std::uint64_t switchPoint, const std::optional<sim::Schedule>& schedule);

}  // namespace sweep
