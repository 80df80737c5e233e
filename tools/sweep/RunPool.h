#pragma once
// Runs of the sweep side by side: up to `jobs` child processes at once, each with its own
// watchdog, so a hang costs its own slot only. Each run's report comes in the order the
// caller numbered it, whichever ends first, so the output is the same as one run at a time.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "tools/sweep/SweepRun.h"

namespace sweep {

// The machine's cores as this process may use them (its affinity), at least 1.
int AvailableCores();

class RunPool {
 public:
  using Callback = std::function<void(const RunResult&)>;
  struct Run {
    std::shared_ptr<const simulator::Scenario> scenario;
    std::optional<Injection> injection;
    bool recordCalls = false;
    std::optional<sim::Schedule> schedule;
    std::optional<Kill> kill;
  };

  RunPool(int jobs, int timeoutSeconds) : jobs_(jobs < 1 ? 1 : jobs), timeoutSeconds_(timeoutSeconds) {}
  ~RunPool();

  // A run numbered `order` (numbers from 0 up, each used once, by a run or by a note).
  // `ended` is called as soon as it ends, in any order, and may add runs; `report` once every
  // lower number is reported. Runs with the lowest numbers start first.
  void Add(std::uint64_t order, Run run, Callback ended, Callback report);
  // No run for `order`: `report` (if any) is called in its turn.
  void Note(std::uint64_t order, std::function<void()> report = {});
  // Runs until every run added, also while waiting, has ended and every number up to the
  // highest added has been reported.
  void Wait();

 private:
  struct Pending {
    Run run;
    Callback ended, report;
  };
  struct Running {
    ChildRun child;
    Callback ended, report;
  };
  struct Done {
    std::optional<RunResult> result;  // none: a note
    Callback report;
    std::function<void()> note;
  };
  void StartRuns();
  void ReportInOrder();
  void End(std::uint64_t order, bool hung);

  int jobs_;
  int timeoutSeconds_;
  std::map<std::uint64_t, Pending> pending_;
  std::map<std::uint64_t, Running> running_;
  std::map<std::uint64_t, Done> done_;
  std::uint64_t nextReport_ = 0;
};

}  // namespace sweep
