#pragma once
// The simulator's command line and the reading of its scenario file, with the messages a
// user sees when either is wrong.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/schedule.h"

namespace simulator {

// Enough for every pass of a scenario of sixteen printers many times over, and small enough
// that a run of a hundred thousand steps keeps its memory flat.
inline constexpr std::size_t kDefaultKeepTrace = 20000;

struct CommandLine {
  std::string scenarioPath;  // empty: the built-in scenario
  std::string outPath;       // empty: the final state goes to standard output
  std::string svgPath;       // empty: no picture of the run
  // The machine's threads run one at a time as this schedule picks; none: they run freely.
  std::optional<sim::Schedule> schedule = sim::DefaultSchedule();
  bool freeRunning = false;  // --free-running: no schedule, whatever else the line says
  bool quiet = false;
  bool trace = false;  // --trace: the decoded trace in the progress too
  // --keep-trace N|all: how many of the last trace events the final state keeps; none: all.
  std::optional<std::size_t> keepTrace = kDefaultKeepTrace;
  bool help = false;
};

// --schedule-seed S or --strategy random|pct (the option, then its value) applied to `schedule`,
// made with its defaults if absent; false with `error` set when the value is wrong.
bool ApplyScheduleOption(const std::string& option, const std::string& value, std::optional<sim::Schedule>& schedule,
                         std::string& error);

// The arguments after the program's name; nullopt with `error` set when they are wrong.
std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& args, std::string& error);

// The whole file; nullopt with `error` set (a folder, a missing or unreadable file).
std::optional<std::string> ReadScenarioFile(const std::string& path, std::string& error);

}  // namespace simulator
