#pragma once
// One run of a scenario for the sweep: with at most one call made to fail, in a child process
// of its own, so that a crash, a sanitizer's report or a hang ends only that run and is
// reported as a broken invariant; or in this process, with progress, to replay a finding.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/faults.h"
#include "platform/sim/schedule.h"
#include "tools/simulator/Scenario.h"
#include "tools/simulator/Timeline.h"

namespace sweep {

// Fail the `occurrence`-th call (from 0) named `call` whose subject contains `subject`, once.
struct Injection {
  std::string call;
  std::wstring subject;
  int occurrence = 0;
  std::string error;  // a name from ErrorTable.h
};

// The service's process killed at the `switchPoint`-th switch point of its code (from 1) and
// started again at once (KillSweep.h); 0 kills nothing and only counts the points.
struct Kill {
  std::uint64_t switchPoint = 0;
};

struct RunResult {
  std::vector<std::string> broken;          // one line per broken invariant
  std::vector<sim::Faults::LoggedCall> calls;  // the calls made, in order (when recorded)
  double seconds = 0;                        // real time the run took
  bool converged = false;                    // every printer left attached ended bound
  std::uint64_t switchPoints = 0;            // of the service's code, when a Kill was given
};

// Runs in a forked child; `timeoutSeconds` of real time ends a run that hangs. The machine's
// threads run under `schedule` (none: freely).
RunResult RunIsolated(const simulator::Scenario& scenario, const std::optional<Injection>& injection,
                      bool recordCalls, int timeoutSeconds, const std::optional<sim::Schedule>& schedule,
                      const std::optional<Kill>& kill = std::nullopt);
// A run started in a child process and not yet collected (RunPool.h runs several at once).
struct ChildRun {
  pid_t pid = -1;
  int fd = -1;              // the child's report comes through it; -1 once it ended
  std::string errPath;      // the child's standard error, for a sanitizer's report
  std::string output;
  std::chrono::steady_clock::time_point start, deadline;
  int timeoutSeconds = 0;
  std::optional<RunResult> failed;  // the run could not be started
};
ChildRun StartIsolated(const simulator::Scenario& scenario, const std::optional<Injection>& injection,
                       bool recordCalls, int timeoutSeconds, const std::optional<sim::Schedule>& schedule,
                       const std::optional<Kill>& kill = std::nullopt);
// Reads what the child has written so far (call when its descriptor is readable); false once
// the child closed its end.
bool ReadChild(ChildRun& run);
// Reaps the child, killing it first when `hung`, and makes its result.
RunResult FinishIsolated(ChildRun& run, bool hung);

// Runs here, showing the simulator's progress through `progress`.
RunResult RunHere(const simulator::Scenario& scenario, const std::optional<Injection>& injection,
                  const simulator::ProgressSink& progress, const std::optional<sim::Schedule>& schedule,
                  const std::optional<Kill>& kill = std::nullopt);

}  // namespace sweep
