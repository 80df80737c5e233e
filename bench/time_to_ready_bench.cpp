// Time to a ready printer, in simulated time, with a four-second print UI and the round trips
// of every WMI and spooler call (a query 20 ms): how long until every queue can be printed to
// when 1, 4 or 16 printers are plugged in at one moment, with the configuration manager
// delivering the arrivals side by side (0) or one at a time (1); and how long a stop takes
// right after sixteen arrivals, and during a print UI of ten minutes. Passes run side by side on
// the service's own work items, so sixteen printers should be ready in little more than one
// printer's time in either delivery mode, and a stop should end in seconds whatever the tools do.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "tools/simulator/ScenarioLoader.h"
#include "tools/simulator/Timeline.h"

namespace {

constexpr int kPlugAt = 1000;

// `printers` adapters plugged in at kPlugAt; then, when `stopAtOnce`, the stop at that moment.
std::string ScenarioText(int printers, bool stopAtOnce, bool oneAtATime = false, int printUiMs = 4000) {
  std::string adapters, timeline = R"({"at": 0, "action": "start"})";
  for (int n = 0; n < printers; ++n) {
    adapters += std::string(n ? "," : "") + R"({"number": )" + std::to_string(n) + R"(, "serial": "SN)" +
                std::to_string(n) + R"(", "deviceAddress": "169.254.)" + std::to_string(10 + n) + R"(.2"})";
    timeline += R"(, {"at": )" + std::to_string(kPlugAt) + R"(, "action": "plug", "adapter": )" + std::to_string(n) + "}";
  }
  if (stopAtOnce) timeline += R"(, {"at": )" + std::to_string(kPlugAt) + R"(, "action": "stop"})";
  return std::string(R"({"formatVersion": 1, "machine": {"notificationDelivery": ")") +
         (oneAtATime ? "one-at-a-time" : "side-by-side") + R"(",
      "drivers": [{"name": "Arden Card Printer", "inf": "C:\\Windows\\INF\\oem7.inf"}],
      "latencies": {"printUiQueueInstall": )" + std::to_string(printUiMs) + R"(, "wmiPortCreate": 300, "wmiConnect": 40, "wmiQuery": 20,
                    "wmiMethod": 20, "wmiObject": 5, "spoolerCall": 2}},
    "adapters": [)" + adapters + R"(], "trace": {"flags": 1}, "timeline": [)" + timeline + "]}";
}

// Simulated ms from the plug until the last queue first opened.
void BM_AllQueuesReady(benchmark::State& state) {
  const int printers = static_cast<int>(state.range(0));
  const auto scenario = simulator::LoadScenario(ScenarioText(printers, false, state.range(1) != 0));
  double readyMs = 0;
  for (auto _ : state) {
    const auto finalState = simulator::RunScenario(scenario, nullptr);
    std::uint64_t last = 0;
    int ready = 0;
    for (const auto& r : finalState["readiness"])
      if (!r["queueOpenedMs"].is_null()) {
        last = std::max(last, r["queueOpenedMs"].get<std::uint64_t>());
        ++ready;
      }
    if (ready != printers) state.SkipWithError("a printer's queue never opened");
    readyMs = static_cast<double>(last - kPlugAt);
  }
  state.counters["simulated_ms_until_all_ready"] = readyMs;
}
BENCHMARK(BM_AllQueuesReady)
    ->ArgsProduct({{1, 4, 16}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// Runs `scenario` and reports the simulated ms from `stopAtMs` (its stop control) until the
// service reported stopped.
void MeasureStop(benchmark::State& state, const simulator::Scenario& scenario, int stopAtMs) {
  double stopMs = 0;
  for (auto _ : state) {
    const auto finalState = simulator::RunScenario(scenario, nullptr);
    for (const auto& report : finalState["statusReports"])
      if (report["state"] == "stopped") stopMs = report["timeMs"].get<double>() - stopAtMs;
  }
  state.counters["simulated_ms_until_stopped"] = stopMs;
}

// Sixteen arrivals and the stop at the same moment: the passes end at their next step.
void BM_StopRightAfterSixteenArrivals(benchmark::State& state) {
  MeasureStop(state, simulator::LoadScenario(ScenarioText(16, true)), kPlugAt);
}
BENCHMARK(BM_StopRightAfterSixteenArrivals)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A stop control 30 s into a pass whose print UI takes ten minutes less ten seconds: the stop
// ends the print UI's job and the pass.
void BM_StopDuringASlowPrintUi(benchmark::State& state) {
  std::string text = ScenarioText(1, false, false, 590000);
  constexpr int kStopAt = kPlugAt + 30000;
  text.replace(text.rfind("]}"), 2, R"(, {"at": )" + std::to_string(kStopAt) + R"(, "action": "stop", "wait": false}]})");
  MeasureStop(state, simulator::LoadScenario(text), kStopAt);
}
BENCHMARK(BM_StopDuringASlowPrintUi)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
