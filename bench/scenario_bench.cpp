// Scenarios from start to end on the stepped clock: the real time one run takes (the simulated
// minutes of it cost only the work done), under the controlled scheduler (one thread at a
// time, as the seed picks) against free-running threads.
#include <benchmark/benchmark.h>

#include <string>

#include "tools/simulator/DefaultScenario.h"
#include "tools/simulator/ScenarioLoader.h"
#include "tools/simulator/Timeline.h"

namespace {

// Sixteen printers plugged in at the same moment, each provisioned before the stop.
std::string SixteenPrinters() {
  std::string adapters, plugs;
  for (int i = 0; i < 16; ++i) {
    const std::string n = std::to_string(i);
    adapters += std::string(i ? "," : "") + R"({"number": )" + n + R"(, "serial": "MANY)" + (i < 10 ? "00" : "0") + n +
                R"(", "deviceAddress": "169.254.)" + std::to_string(100 + i) + R"(.2"})";
    plugs += R"(, {"at": 1000, "action": "plug", "adapter": )" + n + "}";
  }
  return R"({"formatVersion": 1, "machine": {"drivers": [{"name": "Arden Card Printer", "inf": "C:\\Windows\\INF\\oem7.inf"}]},)"
         R"( "adapters": [)" + adapters + R"(], "timeline": [{"at": 0, "action": "start"})" + plugs +
         R"(, {"at": 600000, "action": "stop"}]})";
}

// range(0): 0 free-running, 1 random walk, 2 PCT.
void RunScenarioBench(benchmark::State& state, const std::string& text, std::size_t queues) {
  const auto scenario = simulator::LoadScenario(text);
  simulator::RunHooks hooks;
  if (state.range(0) == 0) {
    hooks.schedule.reset();
  } else {
    hooks.schedule = sim::Schedule{};
    if (state.range(0) == 2) hooks.schedule->strategy = sim::ScheduleStrategyKind::Pct;
  }
  double simulatedMs = 0, switches = 0, points = 0;
  std::uint64_t seed = 1;
  for (auto _ : state) {
    if (hooks.schedule) hooks.schedule->seed = seed++;
    const auto finalState = simulator::RunScenario(scenario, nullptr, hooks);
    simulatedMs += finalState["timeMs"].get<double>();
    if (finalState.contains("schedule")) {
      switches += finalState["schedule"]["switches"].get<double>();
      points += finalState["schedule"]["switchPoints"].get<double>();
      if (!finalState["schedule"]["keptToTheEnd"].get<bool>()) state.SkipWithError("the run lost its schedule");
    }
    if (finalState["queues"].size() < queues) state.SkipWithError("the scenario did not provision every printer");
  }
  state.counters["simulated_ms_per_run"] = benchmark::Counter(simulatedMs, benchmark::Counter::kAvgIterations);
  state.counters["switch_points_per_run"] = benchmark::Counter(points, benchmark::Counter::kAvgIterations);
  state.counters["switches_per_run"] = benchmark::Counter(switches, benchmark::Counter::kAvgIterations);
}

void BM_BuiltInScenario(benchmark::State& state) { RunScenarioBench(state, simulator::DefaultScenarioText(), 2); }
BENCHMARK(BM_BuiltInScenario)->ArgName("schedule")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SixteenPrintersAtOnce(benchmark::State& state) { RunScenarioBench(state, SixteenPrinters(), 16); }
BENCHMARK(BM_SixteenPrintersAtOnce)
    ->ArgName("schedule")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
