#include "platform/sim/schedule.h"

#include <algorithm>
#include <map>

namespace sim {

namespace {

// SplitMix64: small, fast, and the same numbers on every platform and library (the
// standard distributions are not).
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::uint64_t Below(std::uint64_t n) { return n == 0 ? 0 : Next() % n; }

 private:
  std::uint64_t state_;
};

// The stream the choices other than thread picks draw on.
constexpr std::uint64_t kChoiceStream = 0xC6A4A7935BD1E995ull;

class RandomWalk final : public ScheduleStrategy {
 public:
  explicit RandomWalk(std::uint64_t seed) : random_(seed), choices_(seed ^ kChoiceStream) {}
  void Created(std::uint32_t) override {}
  std::size_t Pick(const std::vector<std::uint32_t>& runnable, std::optional<std::uint32_t>, std::uint64_t) override {
    return runnable.size() == 1 ? 0 : static_cast<std::size_t>(random_.Below(runnable.size()));
  }
  std::size_t Choose(std::size_t count) override { return static_cast<std::size_t>(choices_.Below(count)); }

 private:
  Random random_;
  Random choices_;
};

class Pct final : public ScheduleStrategy {
 public:
  Pct(std::uint64_t seed, int depth, std::uint64_t steps)
      : random_(seed), choices_(seed ^ kChoiceStream), depth_(std::max(depth, 1)) {
    for (int i = 1; i < depth_; ++i) changePoints_[1 + random_.Below(std::max<std::uint64_t>(steps, 1))] = i;
  }
  void Created(std::uint32_t thread) override {
    // Initial priorities lie above every change point's, so a lowered thread runs last.
    priority_[thread] = static_cast<std::uint64_t>(depth_) + random_.Below(1ull << 40);
  }
  std::size_t Pick(const std::vector<std::uint32_t>& runnable, std::optional<std::uint32_t> current,
                   std::uint64_t decision) override {
    if (auto it = changePoints_.find(decision); it != changePoints_.end() && current)
      priority_[*current] = static_cast<std::uint64_t>(depth_ - it->second);
    std::size_t best = 0;
    for (std::size_t i = 1; i < runnable.size(); ++i)
      if (priority_[runnable[i]] > priority_[runnable[best]]) best = i;
    return best;
  }
  // Priorities order threads, not what a wake-up serves: uniform, as the random walk's.
  std::size_t Choose(std::size_t count) override { return static_cast<std::size_t>(choices_.Below(count)); }

 private:
  Random random_;
  Random choices_;
  int depth_;
  std::map<std::uint64_t, int> changePoints_;  // decision -> change number (1-based)
  std::map<std::uint32_t, std::uint64_t> priority_;
};

}  // namespace

std::unique_ptr<ScheduleStrategy> MakeScheduleStrategy(const Schedule& schedule) {
  if (schedule.strategy == ScheduleStrategyKind::Pct)
    return std::make_unique<Pct>(schedule.seed, schedule.pctDepth, schedule.pctSteps);
  return std::make_unique<RandomWalk>(schedule.seed);
}

std::optional<ScheduleStrategyKind> ParseScheduleStrategy(std::string_view name) {
  if (name == "random") return ScheduleStrategyKind::Random;
  if (name == "pct") return ScheduleStrategyKind::Pct;
  return std::nullopt;
}

const char* ScheduleStrategyName(ScheduleStrategyKind kind) {
  return kind == ScheduleStrategyKind::Pct ? "pct" : "random";
}

std::optional<Schedule> DefaultSchedule() {
#if defined(__SANITIZE_THREAD__)
  return std::nullopt;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
  return std::nullopt;
#else
  return Schedule{};
#endif
#else
  return Schedule{};
#endif
}

}  // namespace sim
