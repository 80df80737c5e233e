/*
 * Turns the simulator's arguments into a CommandLine and loads the scenario text, reporting a
 * failure as an empty or false result plus a message in `error`. ParseCommandLine walks the
 * arguments once; an option that takes a value reads the next argument and moves the index past
 * it. Seed and strategy go through ApplyScheduleOption, which changes one part of the schedule and
 * keeps the other, so the two options combine in either order. The first wrong argument ends the
 * parse and discards what was gathered.
 */
#include "tools/simulator/CommandLine.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace simulator {

namespace {

// A schedule seed or a count: decimal digits only, within 64 bits.
std::optional<std::uint64_t> ParseSeed(const std::string& text) {
  // UINT64_MAX has 20 digits; a longer text is refused even when it is only padded with leading
  // zeros.
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, as unsigned overflow would wrap silently. With value
    // 1844674407370955161, digit 5 passes and gives UINT64_MAX, while digit 6 lowers the limit to
    // 1844674407370955160 and is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

bool ApplyScheduleOption(const std::string& option, const std::string& value, std::optional<sim::Schedule>& schedule,
                         std::string& error) {
  if (!schedule) schedule = sim::Schedule{};
  if (option == "--strategy") {
    const auto kind = sim::ParseScheduleStrategy(value);
    if (!kind) {
      error = "--strategy " + value + " is not a strategy: give random or pct";
      return false;
    }
    schedule->strategy = *kind;
    return true;
  }
  const auto seed = ParseSeed(value);
  if (!seed) {
    error = "--schedule-seed " + value + " is not a number from 0 to 18446744073709551615";
    return false;
  }
  schedule->seed = *seed;
  return true;
}

std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& args, std::string& error) {
  CommandLine line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--out" || arg == "--svg") {
      const char* example = arg == "--out" ? "final-state.json" : "run.svg";
      // "--out --quiet" most likely forgot the name rather than meant a file called "--quiet".
      if (i + 1 >= args.size() || args[i + 1].empty() || args[i + 1].starts_with("--")) {
        error = arg + " needs a file name: " + arg + " " + example;
        return std::nullopt;
      }
      std::string& path = arg == "--out" ? line.outPath : line.svgPath;
      // `path` refers into `line`, so this stores the name; a repeated option overwrites the
      // earlier one.
      path = args[++i];
      std::error_code ec;
      if (std::filesystem::is_directory(path, ec)) {
        error = arg + " " + path + " is a folder; give the name of the file to write";
        return std::nullopt;
      }
    } else if (arg == "--schedule-seed" || arg == "--strategy") {
      if (i + 1 >= args.size() || args[i + 1].starts_with("--")) {
        error = arg + (arg == "--strategy" ? " needs random or pct" : " needs a number: --schedule-seed 7");
        return std::nullopt;
      }
      // An empty seed passes the check above and is refused in ParseSeed.
      if (!ApplyScheduleOption(arg, args[++i], line.schedule, error)) return std::nullopt;
    } else if (arg == "--free-running") {
      line.freeRunning = true;
    } else if (arg == "--quiet") {
      line.quiet = true;
    } else if (arg == "--trace") {
      line.trace = true;
    } else if (arg == "--keep-trace") {
      const auto count = i + 1 < args.size() ? ParseSeed(args[i + 1]) : std::nullopt;
      if (i + 1 < args.size() && args[i + 1] == "all") {
        line.keepTrace.reset();
      } else if (count && *count > 0 && *count <= 100000000) {
        line.keepTrace = static_cast<std::size_t>(*count);
      } else {
        error = "--keep-trace needs a number of events from 1 to 100000000, or all: --keep-trace 50000";
        return std::nullopt;
      }
      // Both accepted branches have shown that args[i + 1] exists.
      ++i;
    } else if (arg == "--help" || arg == "-h") {
      line.help = true;
    } else if (!arg.empty() && arg[0] != '-' && line.scenarioPath.empty()) {
      // Taken once: a second path falls through to the error below.
      line.scenarioPath = arg;
    } else {
      error = "unexpected argument \"" + arg + "\" (see --help)";
      return std::nullopt;
    }
  }
  // Done after the loop so that --free-running wins wherever it stands; a bad seed beside it is
  // still an error.
  if (line.freeRunning) line.schedule.reset();
  return line;
}

std::optional<std::string> ReadScenarioFile(const std::string& path, std::string& error) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (std::filesystem::is_directory(status)) {
    error = path + " is a folder, not a scenario file: give one of the .json files in it";
    return std::nullopt;
  }
  if (!std::filesystem::exists(status)) {
    error = "cannot read " + path + ": no such file";
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buffer;
  if (in) buffer << in.rdbuf();
  // Tests `in`, not `buffer`: inserting an empty file sets failbit on `buffer`, yet it is a valid
  // read returning empty text.
  if (!in || in.bad()) {
    error = "cannot read " + path;
    return std::nullopt;
  }
  return buffer.str();
}

}  // namespace simulator
