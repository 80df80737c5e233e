// The fault sweep: runs a scenario once recording every call the service makes to the
// simulated Windows, then once per recorded call with that one call failing, for each error
// of that call's table, and checks the invariants (Invariants.h) after every run.
//
//   sweep [scenario.json ...] [--bounded N] [--timeout S] [--known FILE] [--jobs N]
//   sweep [scenario.json] --inject CALL --error NAME [--subject TEXT] [--occurrence K]
//   sweep [scenario.json] --here
//   sweep --swarm N [--seed S] [--kills] [--timeout S] [--known FILE] [--jobs N]
//   sweep [scenario.json ...] --kill [--bounded N] [--timeout S] [--known FILE] [--jobs N]
//   sweep [scenario.json] --kill-at K
//   each with [--schedules N] [--schedule-seed S] [--strategy random|pct] [--free-running]
//
// The runs go side by side, up to --jobs child processes at once (default: the cores this
// process may use); the output is the same whatever the number, run for run.
//
// Instead of a scenario file, --seed S names the swarm's random scenario of that seed.
// --swarm N runs seeds S (default 1) to S+N-1: each once without a fault and once with a
// random one of its calls failing.
//
// The machine's threads run one at a time as a seeded schedule picks (see
// platform/sim/schedule.h), so each run replays exactly. --schedules N runs the fault-free run
// and every injected fault under N schedule seeds, from --schedule-seed S (default 1) on; a
// broken run's replay line names its seed; with --here or --inject it runs that one run under
// N seeds and counts the broken ones. --free-running runs the threads as real threads.
//
// Without a scenario file it sweeps the built-in scenario. --bounded N injects only the
// first error of each call and only the first N calls with the same name and subject.
// --inject replays one run here, with the simulator's progress; --here runs once without a
// fault. --known names a file of findings already reported (one a line: the call, the error,
// the subject and the occurrence, separated by tabs, then the reason); they are shown but do
// not fail the sweep; so do "call<TAB>NAME<TAB>reason" for every run that made NAME fail,
// "error<TAB>NAME<TAB>ERROR<TAB>reason" for every run that made NAME fail with ERROR,
// "subject<TAB>NAME<TAB>TEXT<TAB>reason" for every run that made NAME fail on a subject
// holding TEXT, and
// "broken<TAB>TEXT<TAB>reason" for a run whose every broken invariant holds TEXT.
// --kills puts kills of the service's process and starts into the swarm's timelines.
// --kill is the kill sweep (KillSweep.h): the service's process ended at each switch point of
// its code in turn (--bounded N: at N of them, spread over the run) and started again;
// --kill-at K replays the run killed at the K-th.
// Exit codes: 0 every run sound, 1 a run broke an invariant, 2 bad arguments or an
// unreadable file, 3 an invalid scenario.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/text.h"
#include "tools/simulator/CommandLine.h"
#include "tools/simulator/DefaultScenario.h"
#include "tools/simulator/ScenarioLoader.h"
#include "tools/sweep/ErrorTable.h"
#include "tools/sweep/InjectionPoints.h"
#include "tools/sweep/KillSweep.h"
#include "tools/sweep/RunPool.h"
#include "tools/sweep/Swarm.h"
#include "tools/sweep/SweepRun.h"

namespace {

struct Options {
  std::vector<std::string> scenarios;
  sweep::SweepBounds bounds;
  int timeoutSeconds = 120;
  std::optional<sweep::Injection> inject;
  bool here = false;
  std::optional<std::uint32_t> seed;  // a swarm scenario instead of a file
  int swarm = 0;                      // seeds to run from `seed` (or 1)
  std::vector<std::string> known;  // Key()s of findings already reported
  std::optional<sim::Schedule> schedule = sim::DefaultSchedule();  // the first; none: free-running
  int schedules = 1;
  bool kill = false;
  std::optional<std::uint64_t> killAt;
  bool swarmKills = false;  // kills and starts in the swarm's timelines
  int jobs = sweep::AvailableCores();  // runs side by side
};

// The i-th schedule of the sweep (seeds follow on from the first).
std::optional<sim::Schedule> ScheduleNumber(const Options& options, int i) {
  auto schedule = options.schedule;
  if (schedule) schedule->seed += static_cast<std::uint64_t>(i);
  return schedule;
}

// Free-running runs do not replay, so the sweep makes each of them once; only the one run of
// --here or --inject is made N times then, to count how often luck finds a fault.
int ScheduleCount(const Options& options) { return options.schedule ? options.schedules : 1; }

std::string Key(const sweep::Injection& i) {
  return i.call + "\t" + i.error + "\t" + platform::ToUtf8(i.subject) + "\t" + std::to_string(i.occurrence);
}

// Known: the run itself is listed, or the call it made fail is ("call<TAB>NAME"), or that
// call with that error ("error<TAB>NAME<TAB>ERROR"), or that call on a subject holding a text
// ("subject<TAB>NAME<TAB>TEXT"), or every invariant it broke holds a listed text
// ("broken<TAB>TEXT").
bool IsKnown(const std::vector<std::string>& known, const std::optional<sweep::Injection>& injection,
             const std::vector<std::string>& broken) {
  bool allListed = !broken.empty();
  for (const auto& line : broken) {
    bool listed = false;
    for (const auto& k : known)
      if (k.rfind("broken\t", 0) == 0 && line.find(k.substr(7)) != std::string::npos) listed = true;
    allListed = allListed && listed;
  }
  if (allListed) return true;
  if (!injection) return false;
  return std::find(known.begin(), known.end(), Key(*injection)) != known.end() ||
         std::find(known.begin(), known.end(), "call\t" + injection->call) != known.end() ||
         std::find(known.begin(), known.end(), "error\t" + injection->call + "\t" + injection->error) != known.end() ||
         std::any_of(known.begin(), known.end(), [&](const std::string& k) {
           const std::string prefix = "subject\t" + injection->call + "\t";
           return k.rfind(prefix, 0) == 0 && platform::ToUtf8(injection->subject).find(k.substr(prefix.size())) != std::string::npos;
         });
}

bool ReadKnown(const std::string& path, std::vector<std::string>& known) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // The fields before the reason: two for a call or a broken invariant's text, three for a
    // call with one error, four for a run of a sweep.
    const int fields = line.rfind("call\t", 0) == 0 || line.rfind("broken\t", 0) == 0 ? 2
                       : line.rfind("error\t", 0) == 0 || line.rfind("subject\t", 0) == 0 ? 3
                                                                                        : 4;
    std::size_t end = 0;
    for (int field = 0; field < fields && end != std::string::npos; ++field) end = line.find('\t', end ? end + 1 : 0);
    known.push_back(line.substr(0, end));
  }
  return true;
}

int Usage() {
  std::fprintf(stderr,
               "usage: sweep [scenario.json ...] [--bounded N] [--timeout S] [--known FILE] [--jobs N]\n"
               "       sweep [scenario.json] --inject CALL --error NAME [--subject TEXT] [--occurrence K]\n"
               "       sweep [scenario.json] --here\n"
               "       sweep --swarm N [--seed S] [--kills] [--timeout S] [--known FILE] [--jobs N]\n"
               "       sweep [scenario.json ...] --kill [--bounded N] [--timeout S] [--known FILE] [--jobs N]\n"
               "       sweep [scenario.json] --kill-at K\n"
               "       each with [--schedules N] [--schedule-seed S] [--strategy random|pct] [--free-running]\n"
               "       (--seed S in place of scenario.json: the swarm's scenario of that seed)\n");
  return 2;
}

// A scenario as the command names it: a file, the built-in one (empty path) or a seed.
struct Source {
  std::string path;
  std::optional<std::uint32_t> seed;
  bool kills = false;
  std::string Name() const {
    return seed ? "swarm seed " + std::to_string(*seed) : path.empty() ? "built-in scenario" : path;
  }
  std::string Arguments() const {
    return seed ? "--seed " + std::to_string(*seed) + (kills ? " --kills" : "") : path.empty() ? "" : sweep::ShellQuote(path);
  }
};

bool Load(const std::string& path, simulator::Scenario& scenario);

bool Load(const Source& source, simulator::Scenario& scenario) {
  if (source.seed) {
    scenario = sweep::SwarmScenario(*source.seed, source.kills);
    return true;
  }
  return Load(source.path, scenario);
}

bool Load(const std::string& path, simulator::Scenario& scenario) {
  std::string text = simulator::DefaultScenarioText();
  if (!path.empty()) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "sweep: cannot read %s\n", path.c_str());
      std::exit(2);
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    text = buffer.str();
  }
  try {
    scenario = simulator::LoadScenario(text);
    return true;
  } catch (const simulator::ScenarioError& e) {
    std::fprintf(stderr, "sweep: invalid scenario %s: field %s %s\n", path.c_str(), e.field().c_str(),
                 e.reason().c_str());
    return false;
  }
}

void Say(const char* format, auto... args) {
  std::printf(format, args...);
  std::fflush(stdout);
}

std::string Describe(const sweep::Injection& i) {
  return i.call + (i.subject.empty() ? "" : " \"" + platform::ToUtf8(i.subject) + "\"") + " #" +
         std::to_string(i.occurrence) + " " + i.error;
}

std::string Describe(const std::optional<sweep::Injection>& i, const std::optional<sim::Schedule>& schedule) {
  return (i ? Describe(*i) : std::string("no fault")) + (schedule ? ", schedule seed " + std::to_string(schedule->seed) : "");
}

std::string ReplayLine(const std::string& program, const std::string& path, const std::optional<sweep::Injection>& i,
                       const std::optional<sim::Schedule>& schedule) {
  if (i) return sweep::ReplayLine(program, path, *i, schedule);
  return program + (path.empty() ? "" : " " + path) + " --here" + sweep::ScheduleArguments(schedule);
}

void ShowBroken(const std::vector<std::string>& broken, const std::string& replay) {
  for (const auto& line : broken) Say("    broken: %s\n", line.c_str());
  Say("    replay: %s\n", replay.c_str());
}

// Counts runs and reports each that broke an invariant, with the line that replays it.
struct Tally {
  const std::string& program;
  const Options& options;
  std::string scenarioArguments;  // as the replay line names the scenario
  std::string context;            // what goes before the fault in a report ("seed 7, " or "")
  int runs = 0, broken = 0, known = 0, converged = 0;

  void Record(const std::optional<sweep::Injection>& fault, const std::optional<sim::Schedule>& schedule,
              const sweep::RunResult& result) {
    ++runs;
    if (result.converged) ++converged;
    if (result.broken.empty()) return;
    const bool isKnown = IsKnown(options.known, fault, result.broken);
    ++(isKnown ? known : broken);
    Say("%s with %s%s:\n", isKnown ? "known finding" : "BROKEN", context.c_str(), Describe(fault, schedule).c_str());
    ShowBroken(result.broken, ReplayLine(program, scenarioArguments, fault, schedule));
  }
  // The run with `fault` under schedules `from` to the last.
  void RunSchedules(const simulator::Scenario& scenario, const std::optional<sweep::Injection>& fault, int from) {
    for (int s = from; s < ScheduleCount(options); ++s)
      Record(fault, ScheduleNumber(options, s),
             sweep::RunIsolated(scenario, fault, false, options.timeoutSeconds, ScheduleNumber(options, s)));
  }
  // The fault-free run under every schedule; the first records its calls, which it returns.
  sweep::RunResult RunFaultFree(const simulator::Scenario& scenario) {
    auto recording = sweep::RunIsolated(scenario, std::nullopt, true, options.timeoutSeconds, ScheduleNumber(options, 0));
    Record(std::nullopt, ScheduleNumber(options, 0), recording);
    RunSchedules(scenario, std::nullopt, 1);
    return recording;
  }
};

// Returns the number of runs that broke an invariant.
int Sweep(const std::string& program, const Source& source, const Options& options, int& runsOut,
          std::size_t& pointsOut, int& convergedOut) {
  simulator::Scenario scenario;
  if (!Load(source, scenario)) std::exit(3);
  const std::string name = source.Name();
  const auto start = std::chrono::steady_clock::now();
  const int schedules = ScheduleCount(options);
  Say("== sweep of %s\n", name.c_str());
  Tally tally{program, options, source.Arguments(), ""};
  const auto shared = std::make_shared<const simulator::Scenario>(scenario);
  sweep::RunPool pool(options.jobs, options.timeoutSeconds);
  std::uint64_t order = 0;
  // The recording comes first: the injection points are its calls.
  sweep::RunResult recording;
  for (int s = 0; s < schedules; ++s)
    pool.Add(order++, {shared, std::nullopt, s == 0, ScheduleNumber(options, s)},
             [&recording, s](const sweep::RunResult& r) {
               if (s == 0) recording = r;
             },
             [&tally, &options, s](const sweep::RunResult& r) { tally.Record(std::nullopt, ScheduleNumber(options, s), r); });
  pool.Wait();
  const auto points = sweep::InjectionPoints(recording.calls, options.bounds);
  const std::size_t runs = points.size() * static_cast<std::size_t>(schedules);
  Say("recorded %zu calls (%.1f s): %zu runs to make\n", recording.calls.size(), recording.seconds, runs);
  auto lastShown = std::chrono::steady_clock::now();
  for (const auto& point : points)
    for (int s = 0; s < schedules; ++s)
      pool.Add(order++, {shared, point, false, ScheduleNumber(options, s)}, {}, [&, point, s](const sweep::RunResult& r) {
        tally.Record(point, ScheduleNumber(options, s), r);
        const auto now = std::chrono::steady_clock::now();
        if (now - lastShown > std::chrono::seconds(10) || tally.runs == static_cast<int>(runs) + schedules) {
          lastShown = now;
          Say("[%d/%zu] %.0f s, %d broken\n", tally.runs - schedules, runs,
              std::chrono::duration<double>(now - start).count(), tally.broken);
        }
      });
  pool.Wait();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  Say("== %s: %zu calls recorded, %zu injection points, %d runs, %d broken, %d known, %.1f s\n", name.c_str(),
      recording.calls.size(), points.size(), tally.runs, tally.broken, tally.known, seconds);
  Say("== %s: convergence %d of %d runs end with every attached printer bound\n", name.c_str(), tally.converged,
      tally.runs);
  convergedOut += tally.converged;
  runsOut += tally.runs;
  pointsOut += points.size();
  return tally.broken;
}

// Each seed: a run without a fault, recording the calls, then one with a random one of them
// failing, each under every schedule. Returns the number of runs that broke an invariant.
int Swarm(const std::string& program, const Options& options) {
  const std::uint32_t first = options.seed.value_or(1);
  const auto start = std::chrono::steady_clock::now();
  auto lastShown = start;
  Tally tally{program, options, "", ""};
  Say("== swarm: seeds %u to %u\n", first, first + options.swarm - 1);
  // Each seed's numbers: its fault-free runs, its runs with the fault, and a note for the
  // progress line; the fault is chosen once the first fault-free run has recorded the calls.
  const int schedules = ScheduleCount(options);
  const std::uint64_t perSeed = 2 * static_cast<std::uint64_t>(schedules) + 1;
  sweep::RunPool pool(options.jobs, options.timeoutSeconds);
  auto record = [&tally, &options](std::uint32_t seed, const std::optional<sweep::Injection>& fault,
                                   const std::optional<sim::Schedule>& schedule, const sweep::RunResult& r) {
    tally.scenarioArguments = Source{"", seed, options.swarmKills}.Arguments();
    tally.context = "seed " + std::to_string(seed) + ", ";
    tally.Record(fault, schedule, r);
  };
  for (int i = 0; i < options.swarm; ++i) {
    const std::uint32_t seed = first + static_cast<std::uint32_t>(i);
    const auto scenario = std::make_shared<const simulator::Scenario>(sweep::SwarmScenario(seed, options.swarmKills));
    const std::uint64_t base = static_cast<std::uint64_t>(i) * perSeed;
    for (int s = 0; s < schedules; ++s) {
      auto ended = [&, scenario, seed, base](const sweep::RunResult& plain) {
        const std::uint64_t faults = base + static_cast<std::uint64_t>(schedules);
        if (plain.calls.empty()) {
          for (int f = 0; f < schedules; ++f) pool.Note(faults + static_cast<std::uint64_t>(f));
          return;
        }
        const auto fault = sweep::SwarmFault(seed, plain.calls);
        for (int f = 0; f < schedules; ++f)
          pool.Add(faults + static_cast<std::uint64_t>(f), {scenario, fault, false, ScheduleNumber(options, f)}, {},
                   [&record, seed, fault, f, &options](const sweep::RunResult& r) {
                     record(seed, fault, ScheduleNumber(options, f), r);
                   });
      };
      pool.Add(base + static_cast<std::uint64_t>(s), {scenario, std::nullopt, s == 0, ScheduleNumber(options, s)},
               s == 0 ? sweep::RunPool::Callback(ended) : sweep::RunPool::Callback(),
               [&record, seed, s, &options](const sweep::RunResult& r) {
                 record(seed, std::nullopt, ScheduleNumber(options, s), r);
               });
    }
    pool.Note(base + perSeed - 1, [&, i] {
      const auto now = std::chrono::steady_clock::now();
      if (now - lastShown > std::chrono::seconds(10) || i + 1 == options.swarm) {
        lastShown = now;
        Say("[%d/%d seeds] %.0f s, %d broken\n", i + 1, options.swarm,
            std::chrono::duration<double>(now - start).count(), tally.broken);
      }
    });
  }
  pool.Wait();
  Say("== swarm: %d seeds from %u, %d runs, %d broken, %d known, %.1f s\n", options.swarm, first, tally.runs,
      tally.broken, tally.known, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  Say("== swarm: convergence %d of %d runs end with every attached printer bound\n", tally.converged, tally.runs);
  return tally.broken;
}

// --schedules N with --here or --inject: the one run under N schedules, each in a child
// process, printing each broken one with its replay line. Returns the number broken.
int Explore(const std::string& program, const Source& source, const Options& options) {
  simulator::Scenario scenario;
  if (!Load(source, scenario)) return 3;
  const auto start = std::chrono::steady_clock::now();
  int broken = 0, firstBroken = 0;
  const std::string how = options.schedule ? "schedules from seed " + std::to_string(options.schedule->seed) + " (" +
                                                 sim::ScheduleStrategyName(options.schedule->strategy) + ")"
                                           : "free-running runs (luck: none replays)";
  Say("== %s under %d %s\n", source.Name().c_str(), options.schedules, how.c_str());
  const auto shared = std::make_shared<const simulator::Scenario>(scenario);
  sweep::RunPool pool(options.jobs, options.timeoutSeconds);
  for (int s = 0; s < options.schedules; ++s) {
    const auto schedule = ScheduleNumber(options, s);
    pool.Add(static_cast<std::uint64_t>(s), {shared, options.inject, false, schedule}, {},
             [&, s, schedule](const sweep::RunResult& result) {
               if (result.broken.empty()) return;
               if (++broken == 1) firstBroken = s + 1;
               Say("BROKEN with %s:\n", Describe(options.inject, schedule).c_str());
               ShowBroken(result.broken, ReplayLine(program, source.Arguments(), options.inject, schedule));
             });
  }
  pool.Wait();
  const std::string first = broken ? ", the first the run of schedule number " + std::to_string(firstBroken) : "";
  Say("== %d of %d schedules broken%s, %.1f s\n", broken, options.schedules, first.c_str(),
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  return broken;
}

int Replay(const Source& source, const Options& options) {
  simulator::Scenario scenario;
  if (!Load(source, scenario)) return 3;
  if (options.inject && !sweep::FindError(options.inject->call, options.inject->error)) {
    std::fprintf(stderr, "sweep: %s has no error named %s; its errors:", options.inject->call.c_str(),
                 options.inject->error.c_str());
    for (const auto& e : sweep::ErrorsFor(options.inject->call)) std::fprintf(stderr, " %s", e.name.c_str());
    std::fprintf(stderr, "\n");
    return 2;
  }
  const auto result = sweep::RunHere(
      scenario, options.inject, [](const std::string& line) { std::printf("%s\n", line.c_str()); }, options.schedule);
  if (result.broken.empty()) {
    Say("== every invariant holds\n");
    return 0;
  }
  for (const auto& line : result.broken) Say("broken: %s\n", line.c_str());
  return 1;
}

// The kill sweep, or the replay of one of its runs.
int KillSweepCommand(const std::string& program, const std::vector<Source>& sources, const Options& options) {
  std::vector<sweep::KillSweepSource> loaded;
  for (const auto& source : sources) {
    loaded.push_back({source.Name(), source.Arguments(), {}});
    if (!Load(source, loaded.back().scenario)) return 3;
  }
  if (options.killAt) return loaded.size() == 1 ? sweep::ReplayKill(loaded[0].scenario, *options.killAt, options.schedule) : Usage();
  sweep::KillSweepOptions kill{options.bounds.maxRepeats, options.timeoutSeconds, options.schedule,
                               [&](const std::vector<std::string>& broken) { return IsKnown(options.known, std::nullopt, broken); },
                               options.jobs};
  return sweep::KillSweep(program, loaded, kill) ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  bool freeRunning = false;
  const std::string program = argv[0];
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    auto inject = [&]() -> sweep::Injection& {
      if (!options.inject) options.inject.emplace();
      return *options.inject;
    };
    try {
      if (arg == "--bounded" && hasValue) {
        options.bounds = {std::stoi(argv[++i]), true};
      } else if (arg == "--timeout" && hasValue) {
        options.timeoutSeconds = std::stoi(argv[++i]);
      } else if (arg == "--jobs" && hasValue) {
        options.jobs = std::stoi(argv[++i]);
        if (options.jobs < 1) {
          std::fprintf(stderr, "sweep: --jobs needs a number of at least 1\n");
          return 2;
        }
      } else if (arg == "--inject" && hasValue) {
        inject().call = argv[++i];
      } else if (arg == "--error" && hasValue) {
        inject().error = argv[++i];
      } else if (arg == "--subject" && hasValue) {
        inject().subject = platform::FromUtf8(argv[++i]);
      } else if (arg == "--occurrence" && hasValue) {
        inject().occurrence = std::stoi(argv[++i]);
      } else if (arg == "--known" && hasValue) {
        if (!ReadKnown(argv[++i], options.known)) {
          std::fprintf(stderr, "sweep: cannot read %s\n", argv[i]);
          return 2;
        }
      } else if (arg == "--seed" && hasValue) {
        options.seed = static_cast<std::uint32_t>(std::stoul(argv[++i]));
      } else if (arg == "--swarm" && hasValue) {
        options.swarm = std::stoi(argv[++i]);
      } else if (arg == "--schedules" && hasValue) {
        options.schedules = std::stoi(argv[++i]);
        if (options.schedules < 1) {
          std::fprintf(stderr, "sweep: --schedules needs a number of at least 1\n");
          return 2;
        }
      } else if ((arg == "--schedule-seed" || arg == "--strategy") && hasValue) {
        std::string error;
        if (!simulator::ApplyScheduleOption(arg, argv[++i], options.schedule, error)) {
          std::fprintf(stderr, "sweep: %s\n", error.c_str());
          return 2;
        }
      } else if (arg == "--free-running") {
        freeRunning = true;
      } else if (arg == "--kills") {
        options.swarmKills = true;
      } else if (arg == "--kill") {
        options.kill = true;
      } else if (arg == "--kill-at" && hasValue) {
        options.killAt = std::stoull(argv[++i]);
      } else if (arg == "--here") {
        options.here = true;
      } else if (arg == "--help" || arg == "-h") {
        Usage();
        return 0;
      } else if (!arg.empty() && arg[0] != '-') {
        options.scenarios.push_back(arg);
      } else {
        std::fprintf(stderr, "sweep: unexpected argument \"%s\"\n", arg.c_str());
        return Usage();
      }
    } catch (const std::exception&) {
      std::fprintf(stderr, "sweep: \"%s\" needs a number\n", argv[i]);
      return 2;
    }
  }
  if (freeRunning) options.schedule.reset();
  if (options.seed && !options.scenarios.empty()) return Usage();  // a seed is the scenario
  if (options.swarm > 0) {
    if (options.inject || options.here || !options.scenarios.empty()) return Usage();
    return Swarm(program, options) ? 1 : 0;
  }
  std::vector<Source> sources;
  for (const auto& path : options.scenarios) sources.push_back({path, std::nullopt});
  if (sources.empty()) sources.push_back({"", options.seed, options.swarmKills});
  if (options.kill || options.killAt) return KillSweepCommand(program, sources, options);
  if (options.inject || options.here) {
    if (sources.size() > 1 || (options.inject && (options.inject->call.empty() || options.inject->error.empty())))
      return Usage();
    if (options.schedules > 1) return Explore(program, sources[0], options) ? 1 : 0;
    return Replay(sources[0], options);
  }
  int broken = 0, runs = 0, converged = 0;
  std::size_t points = 0;
  const auto start = std::chrono::steady_clock::now();
  for (const auto& source : sources) broken += Sweep(program, source, options, runs, points, converged);
  Say("== sweep: %zu scenario(s), %zu injection points, %d runs, %d broken, %.1f s\n", sources.size(),
      points, runs, broken,
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  Say("== sweep: convergence %d of %d runs end with every attached printer bound\n", converged, runs);
  return broken ? 1 : 0;
}
