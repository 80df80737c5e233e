// The simulator against the length of its timeline: one printer plugged in and out again and
// again. Each step should cost the same whatever came before it, so the real time grows in
// proportion to the number of steps.
#include <benchmark/benchmark.h>

#include <string>

#include "tools/simulator/ScenarioLoader.h"
#include "tools/simulator/Timeline.h"

namespace {

std::string PlugUnplugScenario(int steps) {
  std::string timeline = R"({"at": 0, "action": "start"})";
  timeline.reserve(static_cast<std::size_t>(steps) * 48);
  for (int i = 0; i < steps; ++i)
    timeline += R"(, {"at": )" + std::to_string(1000 + i * 10) + R"(, "action": ")" + (i % 2 ? "unplug" : "plug") +
                R"(", "adapter": 0})";
  return R"({"formatVersion": 1, "machine": {
      "drivers": [{"name": "Arden Card Printer", "inf": "C:\\Windows\\INF\\oem7.inf"}]},
    "adapters": [{"number": 0, "serial": "A1B2C3D4", "deviceAddress": "169.254.10.2"}],
    "trace": {"flags": 1}, "timeline": [)" + timeline + "]}";
}

void BM_PlugUnplugTimeline(benchmark::State& state) {
  const int steps = static_cast<int>(state.range(0));
  const auto scenario = simulator::LoadScenario(PlugUnplugScenario(steps));
  for (auto _ : state) {
    const auto finalState = simulator::RunScenario(scenario, nullptr);
    if (finalState["ports"].size() != 1) state.SkipWithError("the printer was not provisioned exactly once");
  }
  state.counters["steps"] = steps;
  state.counters["us_per_step"] = benchmark::Counter(
      static_cast<double>(steps), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PlugUnplugTimeline)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
