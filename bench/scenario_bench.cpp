// The built-in scenario from start to end on the stepped clock: the real time one run takes
// (the simulated minute of it costs only the work done), and the simulated time it covers.
#include <benchmark/benchmark.h>

#include "tools/simulator/DefaultScenario.h"
#include "tools/simulator/ScenarioLoader.h"
#include "tools/simulator/Timeline.h"

namespace {

void BM_BuiltInScenario(benchmark::State& state) {
  const auto scenario = simulator::LoadScenario(simulator::DefaultScenarioText());
  double simulatedMs = 0;
  for (auto _ : state) {
    const auto finalState = simulator::RunScenario(scenario, nullptr);
    simulatedMs += finalState["timeMs"].get<double>();
    if (finalState["queues"].size() < 2) state.SkipWithError("the scenario did not provision both printers");
  }
  state.counters["simulated_ms_per_run"] = benchmark::Counter(simulatedMs, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_BuiltInScenario)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
