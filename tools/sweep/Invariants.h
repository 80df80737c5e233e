#pragma once
// What must hold after every run of a scenario, whatever single call failed: the service
// stopped when told to, left nothing behind, and left the machine consistent. Each check
// returns one line per breach; an empty list is a sound run.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/sim/machine.h"
#include "tools/simulator/Scenario.h"

namespace sweep {

// Taken in the run's `before` hook: the files a link of the scenario leads to, as they were.
struct LinkSnapshot {
  struct Target {
    std::wstring path;
    bool folder = false;
    std::optional<std::vector<std::uint8_t>> bytes;  // a file's bytes (nullopt: absent)
    std::vector<std::wstring> entries;                // a folder's entries
  };
  std::vector<Target> targets;
};
LinkSnapshot SnapshotLinks(const simulator::Scenario& scenario, sim::Machine& machine);

struct CheckContext {
  const simulator::Scenario& scenario;
  const nlohmann::json& finalState;
  // The call made to fail, if any: a failed trace call (TraceMessage, RegisterTraceGuidsW)
  // loses events, so the checks that read the trace do not hold the service to events it
  // could not record.
  std::string injectedCall;
};

// The checks that need the machine itself (what is left open after the stop, links). A failed
// release (CloseHandle, ClosePrinter, CM_Unregister_Notification, UnregisterWait) leaves its
// object as Windows would: that one is not counted.
std::vector<std::string> CheckMachine(sim::Machine& machine, const LinkSnapshot& links,
                                      const std::string& injectedCall);
// The checks read from the final state. `converged` (when given) tells whether every printer
// the run left attached, plugged while the service ran with no stop after it but the last,
// ended bound: one port of its own with its three values and one queue of the model on it.
std::vector<std::string> CheckFinalState(const CheckContext& context, bool* converged = nullptr);

// Simulated time the sweep gives a scenario before its final stop, so that the service's
// attempts after a failed pass (15 s, 1 min and 5 min after each other, each pass taking up
// to two minutes when its queue never opens) can run.
inline constexpr std::uint64_t kSettleMs = 900000;
// The scenario with that time added before its final stop (or at its end).
simulator::Scenario WithSettleTime(simulator::Scenario scenario);

}  // namespace sweep
