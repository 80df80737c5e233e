#pragma once
// How the simulated machine's scheduler picks the thread that runs next.
//
// Under a schedule exactly one thread of the machine runs at a time. Each time the turn can
// pass (a switch point, or the running thread waits or ends) the strategy picks one of the
// runnable threads, drawing only on its seed and on what it has been told, so the same
// seed and the same program give the same run.
//
// - Random walk: each pick is uniform among the runnable threads.
// - PCT (probabilistic concurrency testing, Burckhardt et al., ASPLOS 2010): each thread gets a
//   random priority when it is created and the highest-priority runnable thread always runs;
//   at `depth - 1` switch points drawn at random from the first `steps`, the running thread
//   drops below every other. A fault that needs `depth` events in a given order among n threads
//   and k steps is found with probability at least 1 / (n * k^(depth-1)) per run.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace sim {

enum class ScheduleStrategyKind { Random, Pct };

struct Schedule {
  static constexpr std::uint64_t kDefaultSeed = 1;
  std::uint64_t seed = kDefaultSeed;
  ScheduleStrategyKind strategy = ScheduleStrategyKind::Random;
  int pctDepth = 3;
  // About the switch points of one run: a pass makes a few hundred, the built-in scenario about
  // a thousand, sixteen printers at once about eight thousand. Change points drawn past a run's
  // end never come, so a shorter guess is the better one.
  std::uint64_t pctSteps = 2000;
};

struct ScheduleCounts {
  std::uint64_t switchPoints = 0;  // decisions the strategy made
  std::uint64_t switches = 0;      // of them, those that gave the turn to another thread
  std::uint64_t threads = 0;       // threads that took part
};

class ScheduleStrategy {
 public:
  virtual ~ScheduleStrategy() = default;
  // A thread numbered `thread` (threads are numbered in order of creation) takes part.
  virtual void Created(std::uint32_t thread) = 0;
  // Picks one of `runnable` (thread numbers, ascending, never empty); `current` is the thread
  // that had the turn, runnable or not; `decision` counts the picks made before this one.
  virtual std::size_t Pick(const std::vector<std::uint32_t>& runnable, std::optional<std::uint32_t> current,
                           std::uint64_t decision) = 0;
  // Picks one of `count` (at least two) things the machine may serve in any order, such as the
  // waiters one wake-up of a condition variable may wake. Drawn apart from the thread picks,
  // so that a run without such a choice takes the same course as before.
  virtual std::size_t Choose(std::size_t count) = 0;
};

std::unique_ptr<ScheduleStrategy> MakeScheduleStrategy(const Schedule& schedule);
std::optional<ScheduleStrategyKind> ParseScheduleStrategy(std::string_view name);
const char* ScheduleStrategyName(ScheduleStrategyKind kind);

// The default when nothing asks otherwise: a controlled schedule with the default seed, so
// that a plain run is the same every time; free-running under ThreadSanitizer, which needs
// threads that really run at once to see data races.
std::optional<Schedule> DefaultSchedule();

}  // namespace sim
