// The simulator: runs the service's own code on a simulated Windows machine through the
// steps of a scenario, shows progress and the decoded trace, and writes the final state.
//
//   simulator [scenario.json] [--out final-state.json] [--svg run.svg] [--quiet | --trace]
//             [--keep-trace N|all] [--schedule-seed S] [--strategy random|pct] [--free-running]
//
// The progress tells the steps, each pass's milestones, the Application log entries and a
// summary; --trace adds every decoded trace event, --quiet prints nothing. The final state
// keeps the last N trace events (--keep-trace), so a long run's memory stays flat.
// Without a scenario file it runs the built-in one. The final state goes to the --out file,
// or to standard output after the progress when no --out is given; --svg draws the run. Exit codes: 0 the run
// finished, 2 bad arguments or an unreadable file, 3 an invalid scenario (nothing ran).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/text.h"
#include "tools/simulator/CommandLine.h"
#include "tools/simulator/DefaultScenario.h"
#include "tools/simulator/ScenarioLoader.h"
#include "tools/simulator/Readiness.h"
#include "tools/simulator/Timeline.h"
#include "tools/simulator/TimelineSvg.h"

int main(int argc, char** argv) {
  std::string error;
  const auto line = simulator::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), error);
  if (!line) {
    std::fprintf(stderr, "simulator: %s\n", error.c_str());
    return 2;
  }
  if (line->help) {
    std::printf(
        "usage: simulator [scenario.json] [--out final-state.json] [--svg run.svg] [--quiet | --trace]\n"
        "                 [--keep-trace N|all] [--schedule-seed S] [--strategy random|pct] [--free-running]\n"
        "The progress tells the steps, each pass's milestones, the Application log entries and a\n"
        "summary; --trace adds every decoded trace event. The final state keeps the last %zu trace\n"
        "events unless --keep-trace says otherwise.\n"
        "The machine's threads run one at a time as the schedule of seed S (default %llu) picks;\n"
        "the same seed gives the same run. --free-running runs them as real threads instead.\n",
        simulator::kDefaultKeepTrace, static_cast<unsigned long long>(sim::Schedule::kDefaultSeed));
    return 0;
  }
  const std::string& scenarioPath = line->scenarioPath;
  const std::string& outPath = line->outPath;
  const bool quiet = line->quiet;

  std::string text = simulator::DefaultScenarioText();
  if (!scenarioPath.empty()) {
    auto file = simulator::ReadScenarioFile(scenarioPath, error);
    if (!file) {
      std::fprintf(stderr, "simulator: %s\n", error.c_str());
      return 2;
    }
    text = std::move(*file);
  }

  simulator::Scenario scenario;
  try {
    scenario = simulator::LoadScenario(text);
  } catch (const simulator::ScenarioError& e) {
    std::fprintf(stderr, "simulator: invalid scenario: field %s %s\n", e.field().c_str(), e.reason().c_str());
    return 3;
  }

  // Progress goes to standard error when the final state takes standard output.
  FILE* progressOut = outPath.empty() ? stderr : stdout;
  simulator::ProgressSink progress;
  if (!quiet)
    progress = [progressOut](const std::string& line) {
      std::fprintf(progressOut, "%s\n", line.c_str());
      std::fflush(progressOut);
    };
  if (!quiet)
    std::fprintf(progressOut, "== %s, %s\n", scenarioPath.empty() ? "built-in scenario" : scenarioPath.c_str(),
                 simulator::ScheduleText(line->schedule).c_str());
  simulator::RunHooks hooks;
  hooks.schedule = line->schedule;
  hooks.traceInProgress = line->trace;
  hooks.traceLimit = line->keepTrace;
  const nlohmann::json finalState = simulator::RunScenario(scenario, progress, hooks);

  if (!quiet) {
    // What a reader wants to know first: which printers ended up with a port and a queue.
    std::fprintf(progressOut, "== result: %zu port(s), %zu queue(s), %zu program(s) run, %zu page(s) opened\n",
                 finalState["ports"].size(), finalState["queues"].size(), finalState["processes"].size(),
                 finalState["urlsOpened"].size());
    for (const auto& port : finalState["ports"]) {
      std::string queues;
      for (const auto& queue : finalState["queues"])
        if (queue["port"] == port["name"]) queues += " queue \"" + queue["name"].get<std::string>() + "\"";
      const auto& values = port["registryValues"];
      std::fprintf(progressOut, "   port \"%s\" host %s, BelcarraIPAddress %s:%s\n",
                   port["name"].get<std::string>().c_str(), port["hostAddress"].get<std::string>().c_str(),
                   values.contains("BelcarraIPAddress") ? values["BelcarraIPAddress"].dump().c_str() : "(none)",
                   queues.empty() ? " no queue" : queues.c_str());
    }
    simulator::PrintReadiness(finalState["readiness"], progressOut);
    // The entries themselves were told as they were written.
    std::fprintf(progressOut, "   %zu Application log entr%s\n", finalState["eventLog"].size(),
                 finalState["eventLog"].size() == 1 ? "y" : "ies");
    if (finalState["traceEventsDropped"].get<std::size_t>() > 0)
      std::fprintf(progressOut, "   the final state keeps the last %zu trace events of %zu (--keep-trace)\n",
                   finalState["trace"].size(),
                   finalState["trace"].size() + finalState["traceEventsDropped"].get<std::size_t>());
    std::fflush(progressOut);
  }

  if (outPath.empty()) {
    std::cout << finalState.dump(2) << "\n";
  } else {
    std::ofstream out(outPath, std::ios::binary);
    out << finalState.dump(2) << "\n";
    if (!out) {
      std::fprintf(stderr, "simulator: cannot write %s\n", outPath.c_str());
      return 2;
    }
    if (!quiet) std::fprintf(progressOut, "final state written to %s\n", outPath.c_str());
  }
  if (!line->svgPath.empty()) {
    const std::string title = scenario.name.empty() ? (scenarioPath.empty() ? "built-in scenario" : scenarioPath)
                                                    : scenario.name;
    std::ofstream svg(line->svgPath, std::ios::binary);
    svg << simulator::RenderTimelineSvg(finalState, title);
    if (!svg) {
      std::fprintf(stderr, "simulator: cannot write %s\n", line->svgPath.c_str());
      return 2;
    }
    if (!quiet) std::fprintf(progressOut, "picture of the run written to %s\n", line->svgPath.c_str());
  }
  if (!finalState["contractViolations"].empty()) {
    for (const auto& v : finalState["contractViolations"])
      std::fprintf(stderr, "simulator: the service broke a Windows contract: %s (%s)\n",
                   v["rule"].get<std::string>().c_str(), v["detail"].get<std::string>().c_str());
    return 4;
  }
  return 0;
}
