#pragma once
// From the calls a run made, in order, the runs of a sweep: one per call (the k-th call of
// that name whose subject holds the same text, as the fault table counts them) and per error
// of that call's table.
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/schedule.h"
#include "platform/sim/faults.h"
#include "tools/sweep/SweepRun.h"

namespace sweep {

struct SweepBounds {
  // Calls with the same name and subject past this many are not injected (0: no limit).
  int maxRepeats = 0;
  // Only the first error of each call's table.
  bool firstErrorOnly = false;
};

std::vector<Injection> InjectionPoints(const std::vector<sim::Faults::LoggedCall>& calls, const SweepBounds& bounds);

std::string ShellQuote(const std::string& text);
// The command line that replays one run; `scenarioArguments` name the scenario as the
// command takes it (already quoted; empty for the built-in one).
std::string ReplayLine(const std::string& program, const std::string& scenarioArguments, const Injection& injection,
                       const std::optional<sim::Schedule>& schedule);
// " --schedule-seed S" (with " --strategy pct" for PCT), or " --free-running": the schedule a
// run had, as the sweep's and the simulator's command lines take it.
std::string ScheduleArguments(const std::optional<sim::Schedule>& schedule);

}  // namespace sweep
